// Payloads and string classes of both kinds, written once over the character type. Block sizes
// and substring bounds are computed in 64 bits: a capacity near the int32 limit asks for a block
// that the caller cannot have, and gets no payload instead of a short one.
#include "content/base/pz_str.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "content/base/pz_port.h"

// Builds, shares and frees the counted payloads behind the 8-bit and wide string classes. The
// create templates all end in one allocation function, which sets the count to 1; a string takes
// that count over and later hands it to release, which frees the block when the last one goes.
// Null stands for the empty text throughout, so refused sizes, failed allocations and empty
// results need no separate path. Count changes go through the mutex of the kind's manager, made on
// first use.
void *(*g_pzStrMalloc)(size_t size) = malloc;
// Replace both hooks together: a block is freed by the hook in place at that moment, not by the
// one that belonged to its allocation.
void (*g_pzStrFree)(void *block) = free;

CStrManager *g_strmgr = nullptr;
CWStrManager *g_wsmgr = nullptr;

namespace {

// The largest payload block: what the phone's 32-bit allocator could be asked for. Fuzzing builds
// set a smaller one, so that scripts asking for the longest texts fail as quickly as a refused
// allocation does.
#ifdef PZ_STR_CEILING_MIB
constexpr uint64_t kMaxPayloadBlock = uint64_t{PZ_STR_CEILING_MIB} << 20;
#else
constexpr uint64_t kMaxPayloadBlock = INT32_MAX;
#endif
constexpr uint64_t kPayloadSpare = 3;

// These overload pairs let the templates below serve both character types. They need a terminated,
// non-null text, so callers test for null first.
size_t lengthOf(const char *t) { return strlen(t); }
size_t lengthOf(const wchar_t *t) { return wcslen(t); }
int compareText(const char *a, const char *b) { return strcmp(a, b); }
int compareText(const wchar_t *a, const wchar_t *b) { return wcscmp(a, b); }

// The argument only selects the overload by its type and is not read. The first count change of a
// kind makes its manager here.
pthread_mutex_t *mutexOf(PZREFSTR *) { return CStrManager::instance().mutex(); }
pthread_mutex_t *mutexOf(PZWREFSTR *) { return CWStrManager::instance().mutex(); }

template <class Ch, class Rec>
Ch *textOf(Rec *p) {
    // The characters start right behind the two int32 fields, so p + 1 is their address.
    return reinterpret_cast<Ch *>(p + 1);
}

// A payload's invariant: a live count, a capacity of at least 2 and a terminator inside it.
template <class Ch, class Rec>
bool payloadValid(const Rec *p) {
    if (p->refCount < 1 || p->capacity < 2) return false;
    const Ch *t = reinterpret_cast<const Ch *>(p + 1);
    for (int32_t i = 0; i < p->capacity; ++i) {
        if (t[i] == 0) return true;
    }
    return false;
}

// A payload of `capacity` characters holding the empty text; null below 2 or when the block is
// too large or cannot be had.
template <class Ch, class Rec>
Rec *createCapacity(int64_t capacity) {
    // Tested while still signed: converted to unsigned, a negative capacity would become a huge
    // number.
    if (capacity < 2) return nullptr;
    // For 5 wide characters of 4 bytes and their terminator, capacity is 6 and the block 8 + 24 +
    // 3 = 35 bytes.
    uint64_t block = sizeof(Rec) + static_cast<uint64_t>(capacity) * sizeof(Ch) + kPayloadSpare;
    // Besides limiting the request, this keeps the later casts to size_t and int32_t from losing
    // bits.
    if (block > kMaxPayloadBlock) return nullptr;
    auto *p = static_cast<Rec *>(g_pzStrMalloc(static_cast<size_t>(block)));
    if (p == nullptr) return nullptr;
    p->refCount = 1;
    p->capacity = static_cast<int32_t>(capacity);
    textOf<Ch>(p)[0] = 0;
    return p;
}

// A payload holding the n characters at `t` (n > 0) and a terminator.
template <class Ch, class Rec>
Rec *createCopy(const Ch *t, uint64_t n) {
    if (n >= kMaxPayloadBlock) return nullptr;
    Rec *p = createCapacity<Ch, Rec>(static_cast<int64_t>(n) + 1);
    if (p == nullptr) return nullptr;
    memcpy(textOf<Ch>(p), t, n * sizeof(Ch));
    textOf<Ch>(p)[n] = 0;
    assert((payloadValid<Ch, Rec>(p)));
    return p;
}

template <class Ch, class Rec>
Rec *createText(const Ch *t) {
    if (t == nullptr || t[0] == 0) return nullptr;
    return createCopy<Ch, Rec>(t, lengthOf(t));
}

// A negative start counts as 0 and does not shorten the count: "hello" with start -2 and count 3
// gives "hel". A start at or past the end gives null.
template <class Ch, class Rec>
Rec *createSub(const Ch *t, int start, int count) {
    if (t == nullptr || t[0] == 0 || count <= 0) return nullptr;
    uint64_t from = start < 0 ? 0 : static_cast<uint64_t>(start);
    uint64_t length = lengthOf(t);
    if (from >= length) return nullptr;
    uint64_t rest = length - from;
    // Comparing with the rest avoids adding start and count, which could overflow an int. "hello"
    // with start 3 and count 10 has a rest of 2, so n is 2 and the result "lo".
    uint64_t n = rest < static_cast<uint64_t>(count) ? rest : static_cast<uint64_t>(count);
    return createCopy<Ch, Rec>(t + from, n);
}

// When one side is null or empty the other is still copied into a fresh payload, not shared; when
// both are, the result is null.
template <class Ch, class Rec>
Rec *createConcat(const Ch *a, const Ch *b) {
    if (a == nullptr || a[0] == 0) return createText<Ch, Rec>(b);
    if (b == nullptr || b[0] == 0) return createText<Ch, Rec>(a);
    uint64_t la = lengthOf(a);
    uint64_t lb = lengthOf(b);
    if (la + lb >= kMaxPayloadBlock) return nullptr;
    Rec *p = createCapacity<Ch, Rec>(static_cast<int64_t>(la + lb) + 1);
    if (p == nullptr) return nullptr;
    memcpy(textOf<Ch>(p), a, la * sizeof(Ch));
    memcpy(textOf<Ch>(p) + la, b, lb * sizeof(Ch));
    textOf<Ch>(p)[la + lb] = 0;
    assert((payloadValid<Ch, Rec>(p)));
    return p;
}

size_t convertedLength(const wchar_t *from) { return PZwcstombs(nullptr, from, 0); }
size_t convertedLength(const char *from) { return PZmbstowcs(nullptr, from, 0); }
void convertInto(char *out, const wchar_t *from, size_t n) { PZwcstombs(out, from, n); }
void convertInto(wchar_t *out, const char *from, size_t n) { PZmbstowcs(out, from, n); }

// Text of the other kind: what the converter gives, or one '?' per character when it converts
// nothing.
template <class Ch, class Rec, class From>
Rec *createConverted(const From *from) {
    if (from == nullptr || from[0] == 0) return nullptr;
    // A first pass without an output buffer asks for the length; the second, in convertInto,
    // writes into a payload of exactly that length plus the terminator.
    size_t n = convertedLength(from);
    if (n > 0) {
        if (n >= kMaxPayloadBlock) return nullptr;
        Rec *p = createCapacity<Ch, Rec>(static_cast<int64_t>(n) + 1);
        if (p != nullptr) {
            convertInto(textOf<Ch>(p), from, n + 1);
            textOf<Ch>(p)[n] = 0;
        }
        return p;
    }
    uint64_t length = lengthOf(from);
    if (length >= kMaxPayloadBlock) return nullptr;
    Rec *p = createCapacity<Ch, Rec>(static_cast<int64_t>(length) + 1);
    if (p == nullptr) return nullptr;
    Ch *t = textOf<Ch>(p);
    for (uint64_t i = 0; i < length; ++i) t[i] = '?';
    t[length] = 0;
    return p;
}

// Returns the new count, read under the lock. The caller must already hold a count on p, otherwise
// the payload could be freed before the lock is taken.
template <class Rec>
int addRef(Rec *p) {
    pthread_mutex_t *mutex = mutexOf(p);
    if (mutex != nullptr) PZMutexLock(mutex);
    int count = ++p->refCount;
    if (mutex != nullptr) PZMutexUnlock(mutex);
    return count;
}

template <class Rec>
void release(Rec *p) {
    pthread_mutex_t *mutex = mutexOf(p);
    if (mutex != nullptr) PZMutexLock(mutex);
    assert(p->refCount >= 1);
    // The test sees the count before the decrement, so 1 means the last holder. Decrement and test
    // share one locked step; apart, two releasing threads could both free the block or both leave
    // it. After this call the caller must not touch p.
    if (p->refCount-- == 1) g_pzStrFree(p);
    if (mutex != nullptr) PZMutexUnlock(mutex);
}

}  // namespace

// Each create function returns a payload with a count of 1 that the caller owns, or null. AddRef
// and Release read through p, so a null must be filtered out before them.
PZREFSTR *PZRS_Create(int capacity) { return createCapacity<char, PZREFSTR>(capacity); }
PZREFSTR *PZRS_Create(const char *text) { return createText<char, PZREFSTR>(text); }
PZREFSTR *PZRS_Create(const char *text, int start, int count) {
    return createSub<char, PZREFSTR>(text, start, count);
}
PZREFSTR *PZRS_Create(const char *a, const char *b) { return createConcat<char, PZREFSTR>(a, b); }
PZREFSTR *PZRS_Create(const wchar_t *wide) { return createConverted<char, PZREFSTR>(wide); }
int PZRS_AddRef(PZREFSTR *p) { return addRef(p); }
void PZRS_Release(PZREFSTR *p) { release(p); }
// Frees the block whatever its count and without the lock, so no other string may still point to
// it.
void PZRS_Free(PZREFSTR *p) { g_pzStrFree(p); }

PZWREFSTR *PZWRS_Create(int capacity) { return createCapacity<wchar_t, PZWREFSTR>(capacity); }
PZWREFSTR *PZWRS_Create(const wchar_t *text) { return createText<wchar_t, PZWREFSTR>(text); }
PZWREFSTR *PZWRS_Create(const wchar_t *text, int start, int count) {
    return createSub<wchar_t, PZWREFSTR>(text, start, count);
}
PZWREFSTR *PZWRS_Create(const wchar_t *a, const wchar_t *b) {
    return createConcat<wchar_t, PZWREFSTR>(a, b);
}
PZWREFSTR *PZWRS_Create(const char *text) { return createConverted<wchar_t, PZWREFSTR>(text); }
int PZWRS_AddRef(PZWREFSTR *p) { return addRef(p); }
void PZWRS_Release(PZWREFSTR *p) { release(p); }
void PZWRS_Free(PZWREFSTR *p) { g_pzStrFree(p); }

bool pzPayloadValid(const PZREFSTR *p) { return payloadValid<char, PZREFSTR>(p); }
bool pzPayloadValid(const PZWREFSTR *p) { return payloadValid<wchar_t, PZWREFSTR>(p); }

PZStrLock::PZStrLock() : mutex_(PZCreateMutex()) {}

PZStrLock::~PZStrLock() { PZDeleteMutex(mutex_); }

namespace {

// Makes a manager on first use and never destroys it, so that a string in another static object
// may be built before, or destroyed after, any other static of this file.
template <class Manager>
Manager &madeOnce(Manager *&global) {
    // The static belongs to the template instance, so each manager type has its own, and the
    // language runs its initializer once even when threads arrive together. The global is set in
    // the same step, for code that reads the pointer directly.
    static Manager *const manager = [&global] {
        global = new Manager;
        return global;
    }();
    return *manager;
}

}  // namespace

CStrManager &CStrManager::instance() { return madeOnce(g_strmgr); }

CWStrManager &CWStrManager::instance() { return madeOnce(g_wsmgr); }

// One buffer serves all empty strings of a kind, and ptr() hands it out as writable. It has to
// stay 0: another value would show up in every empty string and leave the text without a
// terminator.
template <class Ch, class Rec, class Self>
Ch PZStrBase<Ch, Rec, Self>::null_buf[1] = {0};

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self>::PZStrBase(int capacity, int) : p_(createCapacity<Ch, Rec>(capacity)) {}

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self>::PZStrBase(const Ch *t) : p_(createText<Ch, Rec>(t)) {}

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self>::PZStrBase(const Ch *t, int start, int count)
    : p_(createSub<Ch, Rec>(t, start, count)) {}

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self>::PZStrBase(const PZStrBase &other) : p_(other.p_) {
    if (p_ != nullptr) addRef(p_);
}

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self>::~PZStrBase() {
    if (p_ != nullptr) release(p_);
}

template <class Ch, class Rec, class Self>
PZStrBase<Ch, Rec, Self> &PZStrBase<Ch, Rec, Self>::operator=(const PZStrBase &other) {
    // Covers self-assignment, two strings already sharing a payload and two empty strings, all
    // without taking the lock.
    if (p_ == other.p_) return *this;
    Rec *old = p_;
    if (other.p_ != nullptr) addRef(other.p_);
    p_ = other.p_;
    if (old != nullptr) release(old);
    return *this;
}

template <class Ch, class Rec, class Self>
int PZStrBase<Ch, Rec, Self>::length() const {
    // Counts up to the terminator on each call, so it follows text written through ptr() and may
    // be far below the capacity.
    return static_cast<int>(lengthOf(const_ptr()));
}

template <class Ch, class Rec, class Self>
Self PZStrBase<Ch, Rec, Self>::sub(int start, int n) const {
    return adopt(createSub<Ch, Rec>(const_ptr(), start, n));
}

template <class Ch, class Rec, class Self>
Self PZStrBase<Ch, Rec, Self>::right(int n) const {
    // Must come before the cast to size_t, where a negative n would turn huge and return the whole
    // string.
    if (n <= 0) return Self();
    size_t len = lengthOf(const_ptr());
    if (static_cast<size_t>(n) >= len) return static_cast<const Self &>(*this);
    // right(2) of "hello" copies 2 characters from offset 5 - 2 = 3, giving "lo".
    return adopt(createCopy<Ch, Rec>(const_ptr() + (len - static_cast<size_t>(n)),
                                     static_cast<uint64_t>(n)));
}

template <class Ch, class Rec, class Self>
Rec *PZStrBase<Ch, Rec, Self>::create(const Ch *t) {
    return createText<Ch, Rec>(t);
}

template <class Ch, class Rec, class Self>
Rec *PZStrBase<Ch, Rec, Self>::create(const Ch *a, const Ch *b) {
    return createConcat<Ch, Rec>(a, b);
}

template <class Ch, class Rec, class Self>
int PZStrBase<Ch, Rec, Self>::compare(const Ch *t) const {
    static const Ch empty[1] = {0};
    return compareText(const_ptr(), t != nullptr ? t : empty);
}

template <class Ch, class Rec, class Self>
void PZStrBase<Ch, Rec, Self>::set_capacity(int capacity) {
    if (sizeof(Ch) == 1 && capacity < 0) capacity = 0;
    if (p_ == nullptr) {
        p_ = createCapacity<Ch, Rec>(capacity);
        return;
    }
    if (capacity == p_->capacity) return;
    Rec *fresh = createCapacity<Ch, Rec>(capacity);
    if (fresh != nullptr) {
        // Shrinking "hello" from capacity 6 to 4 copies "hell", and the terminator at index 3
        // leaves "hel". Growing it to 10 copies all 6, and index 5 already held the terminator.
        int32_t keep = capacity < p_->capacity ? capacity : p_->capacity;
        memcpy(text(fresh), text(p_), static_cast<size_t>(keep) * sizeof(Ch));
        text(fresh)[keep - 1] = 0;
        assert((payloadValid<Ch, Rec>(fresh)));
    }
    // Reached also when no new payload could be had: the old text is then given up and the string
    // becomes empty. Other holders of the old payload keep it.
    release(p_);
    p_ = fresh;
}

// The header declares these two instances extern, so the members defined here are compiled once,
// in this place. Another character type would need its own line in both files.
template class PZStrBase<char, PZREFSTR, CPZStr>;
template class PZStrBase<wchar_t, PZWREFSTR, CPZWStr>;

// The base constructor has left p_ null, so plain assignment loses nothing, and the string takes
// over the new payload's count of 1 without an AddRef.
CPZStr::CPZStr(const wchar_t *wide) { p_ = PZRS_Create(wide); }
CPZStr::CPZStr(const CPZWStr &wide) { p_ = PZRS_Create(wide.const_ptr()); }
CPZWStr::CPZWStr(const char *text) { p_ = PZWRS_Create(text); }
CPZWStr::CPZWStr(const CPZStr &text) { p_ = PZWRS_Create(text.const_ptr()); }
