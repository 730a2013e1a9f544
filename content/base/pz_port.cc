// Portability layer: stdio and asset files, time, temporary names, text helpers, threads and
// mutexes. Asset handles dispatch to the Java callback object that was current when they were
// opened; stdio handles are plain C library calls.
#include "content/base/pz_port.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/time.h>

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"

namespace {

// The handle is untyped, and file->kind alone tells what it points to. Callers must test the kind
// before using either cast.
FILE *stdioOf(PZFILE *file) { return static_cast<FILE *>(file->handle); }
CPZAndrFunc *assetOf(PZFILE *file) { return static_cast<CPZAndrFunc *>(file->handle); }

// Copies at most size - 1 bytes of `text` and a terminator; the number of bytes copied.
int copyBounded(char *buffer, int size, const char *text) {
    if (size <= 0) return 0;
    size_t n = strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The number of characters snprintf stored, given its result.
int storedLength(int result, int size) {
    // snprintf returns the length the whole text would have needed. With a size of 8 and a result
    // of 12, 7 characters were stored; a negative result means an error and counts as none.
    if (result < 0) return 0;
    return result < size ? result : size - 1;
}

// Done by hand so that the locale has no say and bytes outside A to Z pass through unchanged.
int asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

#ifdef PZ_FUZZ_OPEN_HOOK
bool (*g_pzOpenHook)(const char *path, const char *mode) = nullptr;
#endif

PZFILE *PZfopen(const char *path, const char *mode) {
    // sizeof counts the terminator of the prefix, which must not take part in the comparison or in
    // the offset into path.
    const size_t prefixLength = sizeof kPzAssetPrefix - 1;
    if (strncmp(path, kPzAssetPrefix, prefixLength) == 0) {
        PZE_INSTANCE *instance = GetCurrentPzeInstance();
        if (instance == nullptr || instance->callbacks == nullptr) return nullptr;
        // The record is allocated before the asset is opened, so running out of memory leaves no
        // open asset behind. calloc also starts the error field at 0.
        auto *file = static_cast<PZFILE *>(calloc(1, sizeof(PZFILE)));
        if (file == nullptr) return nullptr;
        // A result other than 0 means the asset did not open. The callback gets the path without
        // the prefix, and mode is not looked at for assets.
        if (instance->callbacks->assetOpen(path + prefixLength) != 0) {
            free(file);
            return nullptr;
        }
        file->kind = kPzFileAsset;
        // The handle is the instance's callbacks object itself, borrowed and not owned: PZfclose
        // calls assetClose on it and frees just the PZFILE, so the object has to outlive the open
        // file.
        file->handle = instance->callbacks;
        return file;
    }
#ifdef PZ_FUZZ_OPEN_HOOK
    // The hook can refuse a path by returning false. Asset paths have already returned above and
    // never reach it.
    if (g_pzOpenHook != nullptr && !g_pzOpenHook(path, mode)) return nullptr;
#endif
    auto *file = static_cast<PZFILE *>(calloc(1, sizeof(PZFILE)));
    if (file == nullptr) return nullptr;
    FILE *stream = fopen(path, mode);
    if (stream == nullptr) {
        free(file);
        return nullptr;
    }
    file->kind = kPzFileStdio;
    file->handle = stream;
    return file;
}

int PZfclose(PZFILE *file) {
    // Null is accepted, and ini_read_str relies on that: it closes whatever PZfopen returned, even
    // after a failed open.
    if (file == nullptr) return 0;
    int result = -1;
    if (file->kind == kPzFileStdio) {
        result = fclose(stdioOf(file));
    } else if (file->kind == kPzFileAsset) {
        assetOf(file)->assetClose();
        result = 0;
    } else {
        return -1;
    }
    // The record goes even when fclose reported an error, because the stream may not be used again
    // in either case. The caller must drop the pointer whatever the result is.
    free(file);
    return result;
}

// For stdio the result counts items, while for an asset it is what assetReadBuf returns for a
// request in bytes. Callers that need one meaning for both should pass a size of 1, as readWhole
// in pz_ini.cc does.
long PZfread(void *buffer, size_t size, size_t count, PZFILE *file) {
    if (file->kind == kPzFileStdio)
        return static_cast<long>(fread(buffer, size, count, stdioOf(file)));
    if (file->kind == kPzFileAsset) {
        size_t bytes = size * count;
        // Dividing back detects a product that wrapped. With a 64-bit size_t, a size of 2^33 and a
        // count of 2^31 multiply to 0, and 0 / count is not size, so nothing is read.
        if (count != 0 && bytes / count != size) return 0;
        // assetReadBuf takes an int, so a larger request is cut to the largest int and the caller
        // gets a short read.
        if (bytes > static_cast<size_t>(INT32_MAX)) bytes = INT32_MAX;
        return assetOf(file)->assetReadBuf(buffer, static_cast<int>(bytes));
    }
    return -1;
}

size_t PZfwrite(const void *data, size_t size, size_t count, PZFILE *file) {
    if (file->kind == kPzFileStdio) return fwrite(data, size, count, stdioOf(file));
    // Assets cannot be written. The attempt is recorded in the error field, where PZferror finds
    // it later, as it does for PZfputc and PZfputs.
    if (file->kind == kPzFileAsset) file->error = -1;
    return 0;
}

int PZfgetc(PZFILE *file) {
    if (file->kind == kPzFileStdio) return fgetc(stdioOf(file));
    if (file->kind == kPzFileAsset) {
        int c = assetOf(file)->assetReadByte();
        return c < 0 ? -1 : c;
    }
    return 0;
}

char *PZfgets(char *buffer, int size, PZFILE *file) {
    if (size <= 0) return nullptr;
    if (file->kind == kPzFileStdio) return fgets(buffer, size, stdioOf(file));
    if (file->kind != kPzFileAsset) return nullptr;
    CPZAndrFunc *asset = assetOf(file);
    int stored = 0;
    bool readAny = false;
    // One byte is held back for the terminator. Carriage returns are dropped and take no room, so
    // "ab\r\n" comes out as "ab\n".
    while (stored < size - 1) {
        int c = asset->assetReadByte();
        if (c < 0) break;
        // Set before the carriage return is skipped, so a last line made of nothing but carriage
        // returns still counts as read and gives an empty text, not the null that means end of
        // file.
        readAny = true;
        if (c == '\r') continue;
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    // A size of 1 has room for the terminator alone. The loop never runs, and the empty text is
    // returned without anything being read.
    return readAny || size == 1 ? buffer : nullptr;
}

int PZfputc(int c, PZFILE *file) {
    if (file->kind == kPzFileStdio) return fputc(c, stdioOf(file));
    if (file->kind == kPzFileAsset) {
        file->error = -1;
        return -1;
    }
    return 0;
}

int PZfputs(const char *text, PZFILE *file) {
    if (file->kind == kPzFileStdio) return fputs(text, stdioOf(file));
    if (file->kind == kPzFileAsset) {
        file->error = -1;
        return -1;
    }
    return 0;
}

int PZfseek(PZFILE *file, long offset, int whence) {
    if (file->kind == kPzFileStdio) return fseek(stdioOf(file), offset, whence);
    if (file->kind != kPzFileAsset) return -1;
    // The asset callbacks take an int. Where long is 64 bits wide, an offset outside that range
    // would be narrowed to a different position, so it is refused.
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    // Assets can be positioned from the start or from the current place; SEEK_END falls through to
    // -1.
    if (whence == SEEK_SET) return assetOf(file)->assetSeek(static_cast<int>(offset));
    if (whence == SEEK_CUR) return assetOf(file)->assetSkip(static_cast<int>(offset));
    return -1;
}

// *position is written on success only, so a caller's earlier value survives a failure.
int PZfgetpos(PZFILE *file, long *position) {
    if (file->kind == kPzFileStdio) {
        long at = ftell(stdioOf(file));
        if (at < 0) return -1;
        *position = at;
        return 0;
    }
    if (file->kind != kPzFileAsset) return -1;
    int at = assetOf(file)->assetGetPos();
    if (at < 0) return -1;
    *position = at;
    return 0;
}

long PZfgetsize(PZFILE *file) {
    if (file->kind == kPzFileStdio) {
        FILE *stream = stdioOf(file);
        // The size is found by seeking to the end, so the current position is saved first and
        // restored afterwards; a stream that cannot seek gives -1.
        long old = ftell(stream);
        if (old < 0 || fseek(stream, 0, SEEK_END) != 0) return -1;
        long size = ftell(stream);
        fseek(stream, old, SEEK_SET);
        return size;
    }
    if (file->kind == kPzFileAsset) return assetOf(file)->assetGetSize();
    return 0;
}

int PZfeof(PZFILE *file) {
    if (file->kind == kPzFileStdio) return feof(stdioOf(file));
    if (file->kind == kPzFileAsset) return assetOf(file)->assetIsEof() ? 1 : 0;
    return -1;
}

int PZferror(PZFILE *file) {
    if (file->kind == kPzFileStdio) return ferror(stdioOf(file));
    // For assets this is the field that the write functions set to -1. Reads in this layer do not
    // touch it, so a failed asset read shows in the read's own result.
    if (file->kind == kPzFileAsset) return file->error;
    return -1;
}

unsigned int GetTempFileName(const char *directory, const char *prefix, unsigned int number,
                             char *out) {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance == nullptr) return 0;
    if (directory == nullptr) directory = instance->tempDir;
    if (prefix == nullptr) prefix = "";
    size_t dirLength = strlen(directory);
    // The 16 covers a slash, the number and the terminator: %08u pads to eight digits but can
    // print ten, which makes 12 at most. Directory and prefix together may therefore hold up to
    // 1006 bytes.
    if (dirLength + strlen(prefix) + 16 > 1022) return 0;
    if (number == 0) {
        // The counter is stepped as an unsigned value, so it wraps without signed overflow. 0 is
        // skipped because a number of 0 asks for a new one and a result of 0 means failure: a
        // counter of -1 steps to 0 and is then made 1.
        uint32_t next = static_cast<uint32_t>(instance->tempCounter) + 1;
        if (next == 0) next = 1;
        instance->tempCounter = static_cast<int32_t>(next);
        number = next;
    }
    const bool slash = dirLength > 0 && directory[dirLength - 1] == '/';
    // Directory "/tmp", prefix "ab" and number 7 give "/tmp/ab00000007". Only the name is made: no
    // file is created, and nothing checks whether one exists. out must have room for
    // kPzTempNameSize bytes.
    snprintf(out, kPzTempNameSize, slash ? "%s%s%08u" : "%s/%s%08u", directory, prefix, number);
    return number;
}

int PZGetSoLibraryPath(char *buffer, int size) {
    // Emptied first, so that every failure below leaves a valid empty text when there is room for
    // one.
    if (size > 0) buffer[0] = '\0';
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance == nullptr || instance->callbacks == nullptr) return 0;
    char path[kPzAndrPathSize + 2] = {};
    if (instance->callbacks->GetSoLibraryPath(path) == 0) return 0;
    // Ends the text within the array whatever the callback wrote, so that strlen stays inside it.
    path[kPzAndrPathSize - 1] = '\0';
    size_t length = strlen(path);
    // A path that does not fit is refused and not cut, since a shortened path would name a
    // different file.
    if (size <= 0 || length >= static_cast<size_t>(size)) return 0;
    return copyBounded(buffer, size, path);
}

uint32_t (*g_pzGetTimeHook)() = nullptr;

uint32_t PZGetTime() {
    if (g_pzGetTimeHook != nullptr) return g_pzGetTimeHook();
    timeval now{};
    gettimeofday(&now, nullptr);
    // The sum is formed in 64 bits and then cut to 32, so the value wraps about every 49.7 days.
    // Measure spans by unsigned subtraction: from 0xFFFFFFF0 to 0x10 gives 32 ms. The source is
    // the wall clock, so setting the system time moves it.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_usec) / 1000u);
}

void (*g_pzSleepHook)(uint32_t ms) = nullptr;

void PZSleep(uint32_t ms) {
    if (g_pzSleepHook != nullptr) {
        g_pzSleepHook(ms);
        return;
    }
    // Split because the nanosecond field must stay below one second: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the time left in wait, so the next pass
    // sleeps just the remainder.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void TMtoSYSTEMTIME(const struct tm *tm, int milliseconds, SYSTEMTIME *out) {
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the calendar
    // numbers: tm_year 124 and tm_mon 2 become 2024 and 3.
    out->wYear = static_cast<uint16_t>(tm->tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(tm->tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(tm->tm_wday);
    out->wDay = static_cast<uint16_t>(tm->tm_mday);
    out->wHour = static_cast<uint16_t>(tm->tm_hour);
    out->wMinute = static_cast<uint16_t>(tm->tm_min);
    out->wSecond = static_cast<uint16_t>(tm->tm_sec);
    out->wMilliseconds = static_cast<uint16_t>(milliseconds);
}

void SYSTEMTIMEtoTM(const SYSTEMTIME *in, struct tm *tm, int *milliseconds) {
    // Clears the fields that SYSTEMTIME has no counterpart for, such as tm_yday and tm_isdst. A
    // caller going on to mktime must choose tm_isdst itself, as SystemTimeToFileTime does.
    memset(tm, 0, sizeof *tm);
    tm->tm_year = in->wYear - 1900;
    tm->tm_mon = in->wMonth - 1;
    tm->tm_wday = in->wDayOfWeek;
    tm->tm_mday = in->wDay;
    tm->tm_hour = in->wHour;
    tm->tm_min = in->wMinute;
    tm->tm_sec = in->wSecond;
    if (milliseconds != nullptr) *milliseconds = in->wMilliseconds;
}

void GetLocalTime(SYSTEMTIME *out) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    timeval tv{};
    int ms = gettimeofday(&tv, nullptr) == 0 ? static_cast<int>(tv.tv_usec / 1000) : 0;
    TMtoSYSTEMTIME(&local, ms, out);
}

int FileTimeToSystemTime(const FILETIME *in, SYSTEMTIME *out) {
    // In this layer a FILETIME holds whole seconds since the Unix epoch in the high half and
    // milliseconds in the low half, not a single 64-bit count of ticks. The fields produced from
    // it are local time.
    time_t seconds = static_cast<time_t>(in->dwHighDateTime);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    TMtoSYSTEMTIME(&local, static_cast<int>(in->dwLowDateTime), out);
    return 1;
}

int SystemTimeToFileTime(const SYSTEMTIME *in, FILETIME *out) {
    struct tm fields {};
    int ms = 0;
    SYSTEMTIMEtoTM(in, &fields, &ms);
    // The fields are local time as localtime gives it, so mktime decides whether daylight saving
    // applies; forcing it off would move every summer time by the saving.
    fields.tm_isdst = -1;
    // mktime reads the fields as local time and may normalize them, which changes the local copy
    // and not *in. It ignores the weekday.
    time_t seconds = mktime(&fields);
    out->dwHighDateTime = static_cast<uint32_t>(seconds);
    out->dwLowDateTime = static_cast<uint32_t>(ms);
    return 1;
}

void TIME_TtoFILETIME(FILETIME *out, time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    SYSTEMTIME st{};
    TMtoSYSTEMTIME(&local, 0, &st);
    SystemTimeToFileTime(&st, out);
}

long CompareFileTime(const FILETIME *a, const FILETIME *b) {
    // The high half holds the seconds, so it decides first and the milliseconds only break ties:
    // 10 s 900 ms comes before 11 s 5 ms.
    if (a->dwHighDateTime != b->dwHighDateTime)
        return a->dwHighDateTime < b->dwHighDateTime ? -1 : 1;
    if (a->dwLowDateTime != b->dwLowDateTime) return a->dwLowDateTime < b->dwLowDateTime ? -1 : 1;
    return 0;
}

double FileTimeToFloat(const FILETIME *) { return 0.0; }

void FloatToFileTime(double, FILETIME *out) { *out = FILETIME{}; }

bool IntersectRect2(RECT *out, const RECT *a, const RECT *b) {
    // Each side of out depends only on the same side of a and b, so out may be one of the inputs.
    // It is filled in even when the result is false.
    out->left = a->left > b->left ? a->left : b->left;
    out->top = a->top > b->top ? a->top : b->top;
    out->right = a->right < b->right ? a->right : b->right;
    out->bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    // Rectangles that merely touch do not intersect: sides 0 to 10 and 10 to 20 give left 10 and
    // right 10, hence false.
    return out->left < out->right && out->top < out->bottom;
}

char *_strlwr(char *text) {
    for (char *p = text; *p != '\0'; ++p)
        *p = static_cast<char>(asciiLower(static_cast<unsigned char>(*p)));
    return text;
}

char *_strupr(char *text) {
    for (char *p = text; *p != '\0'; ++p) {
        // Restricted to a to z, so the result does not depend on the locale and bytes from 0x80 up
        // stay as they are.
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
    }
    return text;
}

int PZtcsnicmp(const char *a, const char *b, size_t n) {
    size_t limit = strlen(a);
    size_t lengthB = strlen(b);
    // The comparison stops at the end of the shorter text, so a text matches any longer one that
    // begins with it: "Ab" against "abc" gives 0, and an empty text matches everything. Callers
    // that need equality must compare the lengths as well.
    if (lengthB < limit) limit = lengthB;
    if (n < limit) limit = n;
    for (size_t i = 0; i < limit; ++i) {
        int ca = asciiLower(static_cast<unsigned char>(a[i]));
        int cb = asciiLower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

int ChangeSlash(char *text) {
    int i = 0;
    while (text[i] != '\0') {
        // Every byte with the high bit set is taken as the first of a two-byte character, whose
        // second byte may have the value of a backslash and must survive. In the bytes 83 5C 5C 61
        // the first 5C is skipped, the second becomes '/', and the result is the length, 4.
        if (static_cast<unsigned char>(text[i]) & 0x80) {
            // A lead byte: its trail byte is skipped, unless the text ends after the lead byte.
            i += text[i + 1] != '\0' ? 2 : 1;
            continue;
        }
        if (text[i] == '\\') text[i] = '/';
        ++i;
    }
    return i;
}

size_t wcslen(const uint16_t *text) {
    // Counts 16-bit units up to the zero unit, so a character stored as a surrogate pair counts as
    // two. The C library's function works on wchar_t, which is wider on Android.
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int PZsprintfd(char *buffer, int size, const char *format, double value) {
    if (size <= 0) return 0;
    // The caller's format must consume exactly one double. Text that does not fit is cut, and the
    // result is the length really stored, not the length wanted.
    return storedLength(snprintf(buffer, static_cast<size_t>(size), format, value), size);
}

int PZsprintf2(char *buffer, int size, const char *format, int a, int b) {
    if (size <= 0) return 0;
    // Both arguments are passed whatever the format says; one that uses only the first is fine, as
    // surplus arguments are ignored.
    return storedLength(snprintf(buffer, static_cast<size_t>(size), format, a, b), size);
}

int PZsscanff(const char *text, const char *format, float *out) {
    // The format must hold a single float conversion. The result is 1 when it succeeded; with 0 or
    // EOF *out keeps its old value, so callers should set a default first.
    return sscanf(text, format, out);
}

size_t PZwcstombs(char *out, const wchar_t *, size_t) {
    if (out != nullptr) *out = '\0';
    return 0;
}

size_t PZmbstowcs(wchar_t *out, const char *, size_t) {
    if (out != nullptr) *out = 0;
    return 0;
}

short GetKeyState(int) { return 0; }
int DeleteObject(void *) { return 0; }
void FreeLibrary(void *) {}
intptr_t SendMessage(void *, unsigned int, uintptr_t, intptr_t) { return 0; }

pthread_t PZCreateThread(void *(*function)(void *), void *argument) {
    pthread_t thread{};
    // Default attributes make the thread joinable, so its resources are held until PZJoinThread is
    // called. A failed start is reported as a zero pthread_t.
    if (pthread_create(&thread, nullptr, function, argument) != 0) return pthread_t{};
    return thread;
}

int PZJoinThread(pthread_t thread, void **result) {
    // Turns the pthread convention, where 0 is success, into 1 for success and 0 for failure.
    return pthread_join(thread, result) == 0 ? 1 : 0;
}

// Ends the calling thread only; the value passed here is what PZJoinThread stores through its
// result pointer.
void PZExitThread(void *result) { pthread_exit(result); }

pthread_mutex_t *PZCreateMutex() {
    auto *mutex = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread that holds the mutex can lock it again without blocking on itself. It
    // must unlock as many times as it locked before another thread can enter.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int failed = pthread_mutex_init(mutex, &attributes);
    // The attributes are needed only during the initialization, so they are released on both
    // outcomes before the result is checked.
    pthread_mutexattr_destroy(&attributes);
    if (failed != 0) {
        free(mutex);
        return nullptr;
    }
    return mutex;
}

void PZMutexLock(pthread_mutex_t *mutex) { pthread_mutex_lock(mutex); }

void PZMutexUnlock(pthread_mutex_t *mutex) { pthread_mutex_unlock(mutex); }

void PZDeleteMutex(pthread_mutex_t *mutex) {
    if (mutex == nullptr) return;
    // The mutex must be unlocked, with no thread waiting on it, when it is destroyed. The memory
    // came from PZCreateMutex and the pointer is dead afterwards.
    pthread_mutex_destroy(mutex);
    free(mutex);
}
