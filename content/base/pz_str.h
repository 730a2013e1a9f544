// Reference-counted strings of the content engine: CPZStr (8-bit text) and CPZWStr (wide text,
// one 32-bit wchar_t per character). A string is one pointer to a shared payload; copying shares
// it, and every count change is made under the recursive mutex of that string kind's manager.
//
// Payload (PZREFSTR, PZWREFSTR): one heap block of an int32 count, an int32 capacity in
// characters (terminator included) and the characters, with 3 spare bytes behind them. No payload
// exists for a capacity below 2, nor for one whose block would not fit in 31 bits: such requests
// give no payload, as a failed allocation does, and the string stays empty. A null payload is
// the empty string; reading it gives the class's static one-character empty buffer.
//
// Payloads are shared without copy-on-write: ptr() gives writable access to shared characters,
// so a caller writes only into a payload it alone holds (made fresh or through set_capacity).
// Creating, reading and comparing take no lock; only AddRef and Release do.
//
// The managers are made on first use and live to the end of the process, so strings held by
// other static objects may be built and destroyed at any point of start-up and exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

struct PZREFSTR {
    int32_t refCount;
    int32_t capacity;  // characters, terminator included; the characters follow
};

struct PZWREFSTR {
    int32_t refCount;
    int32_t capacity;
};

// Allocation of every payload block; tests replace them to count or refuse allocations.
extern void *(*g_pzStrMalloc)(size_t size);
extern void (*g_pzStrFree)(void *block);

PZREFSTR *PZRS_Create(int capacity);
PZREFSTR *PZRS_Create(const char *text);
PZREFSTR *PZRS_Create(const char *text, int start, int count);
PZREFSTR *PZRS_Create(const char *a, const char *b);
PZREFSTR *PZRS_Create(const wchar_t *wide);
int PZRS_AddRef(PZREFSTR *p);
void PZRS_Release(PZREFSTR *p);
void PZRS_Free(PZREFSTR *p);

PZWREFSTR *PZWRS_Create(int capacity);
PZWREFSTR *PZWRS_Create(const wchar_t *text);
PZWREFSTR *PZWRS_Create(const wchar_t *text, int start, int count);
PZWREFSTR *PZWRS_Create(const wchar_t *a, const wchar_t *b);
PZWREFSTR *PZWRS_Create(const char *text);
int PZWRS_AddRef(PZWREFSTR *p);
void PZWRS_Release(PZWREFSTR *p);
void PZWRS_Free(PZWREFSTR *p);

// The payload invariant: a live count, a capacity of at least 2 and a terminator within the
// capacity. Checked under assert after every payload is built, and by the tests.
bool pzPayloadValid(const PZREFSTR *p);
bool pzPayloadValid(const PZWREFSTR *p);

// What both string managers hold: the recursive mutex of their kind's counts, deleted with the
// manager.
class PZStrLock {
  public:
    pthread_mutex_t *mutex() const { return mutex_; }
    void notice_leak() {}

  protected:
    PZStrLock();
    ~PZStrLock();

  private:
    pthread_mutex_t *mutex_;
};

// The manager of 8-bit string counts.
class CStrManager : public PZStrLock {
  public:
    virtual ~CStrManager() { notice_leak(); }
    // The process's one manager, made on first use and never destroyed.
    static CStrManager &instance();
};

// The manager of wide string counts.
class CWStrManager : public PZStrLock {
  public:
    virtual ~CWStrManager() { notice_leak(); }
    static CWStrManager &instance();
};

// The managers once made (null before the first string count change).
extern CStrManager *g_strmgr;
extern CWStrManager *g_wsmgr;

// The members both string kinds share, over the character type Ch, the payload record Rec and
// the string class Self that derives from it (CPZStr or CPZWStr).
template <class Ch, class Rec, class Self>
class PZStrBase {
  public:
    PZStrBase() : p_(nullptr) {}
    // A payload of `capacity` when it is at least 2, else the empty string; the second argument
    // is not used.
    PZStrBase(int capacity, int);
    PZStrBase(const Ch *text);
    PZStrBase(const Ch *text, int start, int count);
    PZStrBase(const Ch *a, const Self &b) : p_(create(a, b.const_ptr())) {}
    PZStrBase(const Self &a, const Ch *b) : p_(create(a.const_ptr(), b)) {}
    PZStrBase(const Self &a, const Self &b) : p_(create(a.const_ptr(), b.const_ptr())) {}
    PZStrBase(const PZStrBase &other);
    ~PZStrBase();

    PZStrBase &operator=(const PZStrBase &other);

    int get_capacity() const { return p_ != nullptr ? p_->capacity : 0; }
    const Ch *get_safe_buf() const { return const_ptr(); }
    const Ch *const_ptr() const { return p_ != nullptr ? text(p_) : null_buf; }
    Ch *ptr() { return p_ != nullptr ? text(p_) : null_buf; }
    int length() const;

    Self duplicate() const { return adopt(create(const_ptr())); }
    Self left(int n) const { return sub(0, n); }
    Self sub(int start, int n) const;
    // The last n characters; for n >= length the same payload, shared.
    Self right(int n) const;

    Self operator+(const Self &other) const {
        return adopt(create(const_ptr(), other.const_ptr()));
    }
    Self operator+(const Ch *t) const { return adopt(create(const_ptr(), t)); }
    friend Self operator+(const Ch *t, const Self &s) { return adopt(create(t, s.const_ptr())); }

    // Comparisons by the characters; a null text compares as the empty string.
    bool operator==(const PZStrBase &o) const { return compare(o.const_ptr()) == 0; }
    bool operator!=(const PZStrBase &o) const { return compare(o.const_ptr()) != 0; }
    bool operator<(const PZStrBase &o) const { return compare(o.const_ptr()) < 0; }
    bool operator>(const PZStrBase &o) const { return compare(o.const_ptr()) > 0; }
    bool operator<=(const PZStrBase &o) const { return compare(o.const_ptr()) <= 0; }
    bool operator>=(const PZStrBase &o) const { return compare(o.const_ptr()) >= 0; }
    bool operator==(const Ch *t) const { return compare(t) == 0; }
    bool operator!=(const Ch *t) const { return compare(t) != 0; }
    bool operator<(const Ch *t) const { return compare(t) < 0; }
    bool operator>(const Ch *t) const { return compare(t) > 0; }
    bool operator<=(const Ch *t) const { return compare(t) <= 0; }
    bool operator>=(const Ch *t) const { return compare(t) >= 0; }
    friend bool operator==(const Ch *t, const Self &s) { return s.compare(t) == 0; }
    friend bool operator!=(const Ch *t, const Self &s) { return s.compare(t) != 0; }
    friend bool operator<(const Ch *t, const Self &s) { return s.compare(t) > 0; }
    friend bool operator>(const Ch *t, const Self &s) { return s.compare(t) < 0; }
    friend bool operator<=(const Ch *t, const Self &s) { return s.compare(t) >= 0; }
    friend bool operator>=(const Ch *t, const Self &s) { return s.compare(t) <= 0; }

    // Gives the string a payload of its own of `capacity`, keeping min(new, old) - 1 characters;
    // nothing when the capacity is the current one. A capacity below 2 leaves the empty string
    // (the old payload released); 8-bit strings count a negative capacity as 0.
    void set_capacity(int capacity);

    // The payload, for tests and the invariant checker (null for the empty string).
    Rec *payload() const { return p_; }

    static Ch null_buf[1];

  protected:
    static Self adopt(Rec *p) {
        Self s;
        static_cast<PZStrBase &>(s).p_ = p;
        return s;
    }
    static Ch *text(Rec *p) { return reinterpret_cast<Ch *>(p + 1); }
    static Rec *create(const Ch *t);
    static Rec *create(const Ch *a, const Ch *b);
    int compare(const Ch *t) const;

    Rec *p_;
};

class CPZWStr;

class CPZStr : public PZStrBase<char, PZREFSTR, CPZStr> {
  public:
    using PZStrBase::PZStrBase;
    CPZStr() = default;
    // Conversions from wide text: one '?' per character, as no converter is available.
    explicit CPZStr(const wchar_t *wide);
    explicit CPZStr(const CPZWStr &wide);
};

class CPZWStr : public PZStrBase<wchar_t, PZWREFSTR, CPZWStr> {
  public:
    using PZStrBase::PZStrBase;
    CPZWStr() = default;
    // Conversions from 8-bit text: one '?' per character, as no converter is available.
    explicit CPZWStr(const char *text);
    explicit CPZWStr(const CPZStr &text);
};

extern template class PZStrBase<char, PZREFSTR, CPZStr>;
extern template class PZStrBase<wchar_t, PZWREFSTR, CPZWStr>;
