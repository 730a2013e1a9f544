// Platform C-library layer: the engine's only door to the C library, the clock, the random
// generator and plain mutexes. See qxa_pl.h for the conventions it fixes.
#include "dm/sdk/source/platform/qxa_pl.h"

#include <ctype.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "dm/sdk/source/platform/qxa_pl_log.h"  // QXA_UTL_Logger_shortPath

struct QXA_PL_Mutex {
    pthread_mutex_t mutex;
};

namespace {
// The clock set by QXA_PL_setClock; null reads the system's.
std::atomic<QXA_PL_Clock> g_clock{nullptr};
}  // namespace

extern "C" {

void *QXA_PL_malloc(size_t size) { return malloc(size); }

void QXA_PL_free(void *block) { free(block); }

void *QXA_PL_memset(void *buffer, int fill, size_t length) {
    if (buffer != nullptr) memset(buffer, fill & 0xFF, length);
    return buffer;
}

void QXA_PL_wipe(void *block, size_t length) {
    if (block == nullptr) return;
    volatile auto *bytes = static_cast<volatile unsigned char *>(block);
    for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

void QXA_PL_wipeFree(void *block, size_t length) {
    if (block == nullptr) return;
    QXA_PL_wipe(block, length);
    QXA_PL_free(block);
}

void *QXA_PL_memcpy(void *dest, const void *src, size_t length) {
    if (dest != nullptr && src != nullptr) memcpy(dest, src, length);
    return dest;
}

void *QXA_PL_memmove(void *dest, const void *src, size_t length) {
    if (dest != nullptr && src != nullptr) memmove(dest, src, length);
    return dest;
}

int QXA_PL_memcmp(const void *a, const void *b, size_t length) {
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    return memcmp(a, b, length);
}

size_t QXA_PL_strlen(const char *text) { return strlen(text); }

// Declared with the log output (qxa_pl_log.h); defined here, beside the string calls, so that the
// log output of every engine release shares one copy.
const char *QXA_UTL_Logger_shortPath(const char *path) {
    if (path == nullptr) return "";
    size_t length = strlen(path);
    return length > 20 ? path + (length - 20) : path;
}

// The platform's copy and append are the C library's own, unbounded by contract: every caller
// sizes dest for the result.
char *QXA_PL_strcpy(char *dest, const char *src) {
    if (dest != nullptr && src != nullptr) strcpy(dest, src);  // checker: allow strcpy
    return dest;
}

char *QXA_PL_strncpy(char *dest, const char *src, size_t n) {
    if (dest != nullptr && src != nullptr) strncpy(dest, src, n);
    return dest;
}

char *QXA_PL_strcat(char *dest, const char *src) {
    if (dest != nullptr && src != nullptr) strcat(dest, src);  // checker: allow strcat
    return dest;
}

size_t QXA_PL_strlcpy(char *dest, const char *src, size_t size) {
    if (dest == nullptr || src == nullptr) return 0;
    size_t length = strlen(src);
    if (size == 0) return length;
    // Copy at most size-1 characters, pad the rest of the first size-1 bytes with NUL, and always
    // terminate at size-1.
    strncpy(dest, src, size - 1);
    dest[size - 1] = '\0';
    return length;
}

size_t QXA_PL_strlcat(char *dest, const char *src, size_t size) {
    if (dest == nullptr) return 0;
    size_t destLength = strlen(dest);
    if (src == nullptr) return destLength;
    size_t srcLength = strlen(src);
    if (destLength < size) QXA_PL_strlcpy(dest + destLength, src, size - destLength);
    return destLength + srcLength;
}

int QXA_PL_strcmp(const char *a, const char *b) {
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    return strcmp(a, b);
}

int QXA_PL_strncmp(const char *a, const char *b, size_t n) {
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    return strncmp(a, b, n);
}

int QXA_PL_strcasecmp(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (;; ++p, ++q) {
        int d = tolower(*p) - tolower(*q);
        if (d != 0 || *p == '\0') return d;
    }
}

int QXA_PL_strncasecmp(const char *a, const char *b, size_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; n > 0; --n, ++p, ++q) {
        int d = tolower(*p) - tolower(*q);
        if (d != 0 || *p == '\0') return d;
    }
    return 0;
}

char *QXA_PL_strchr(const char *text, int character) {
    if (text == nullptr) return nullptr;
    return const_cast<char *>(strchr(text, character & 0xFF));
}

char *QXA_PL_strstr(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    return const_cast<char *>(strstr(text, pattern));
}

char *QXA_PL_strlwr(char *text) {
    if (text == nullptr) return text;
    for (char *p = text; *p != '\0'; ++p) {
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    return text;
}

int QXA_PL_snprintf(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    // A negative result (formatter failure) or one that did not fit is reported as -1; the
    // comparison is unsigned, as callers expect.
    if (length < 0 || static_cast<size_t>(length) >= size) return -1;
    return length;
}

char *QXA_PL_strjoin(const char *separator, const char *first, ...) {
#if QXA_ENGINE_RELEASE_LAW
    // The lock-and-wipe client's engine joins without a separator when it is null.
    if (separator == nullptr) separator = "";
#else
    if (separator == nullptr) return nullptr;
#endif
    if (first == nullptr) {
        char *empty = static_cast<char *>(QXA_PL_malloc(2));
        if (empty != nullptr) empty[0] = '\0';
        return empty;
    }
    size_t separatorLength = strlen(separator);
    size_t total = strlen(first) + 1;
    va_list args;
    va_start(args, first);
    for (const char *text = va_arg(args, const char *); text != nullptr;
         text = va_arg(args, const char *)) {
        total += separatorLength + strlen(text);
    }
    va_end(args);

    char *result = static_cast<char *>(QXA_PL_malloc(total));
    if (result == nullptr) return nullptr;
    size_t used = strlen(first);
    memcpy(result, first, used);
    va_start(args, first);
    for (const char *text = va_arg(args, const char *); text != nullptr;
         text = va_arg(args, const char *)) {
        memcpy(result + used, separator, separatorLength);
        used += separatorLength;
        size_t length = strlen(text);
        memcpy(result + used, text, length);
        used += length;
    }
    va_end(args);
    result[used] = '\0';
    return result;
}

void QXA_PL_IU32toa(uint32_t value, char *buffer, uint8_t radix) {
    if (buffer == nullptr) return;
    const uint32_t base = radix == 16 ? 16 : 10;
    static const char kDigits[] = "0123456789ABCDEF";
    // Count the digits first, write the terminator, then fill from the end.
    size_t digits = 1;
    for (uint32_t rest = value / base; rest != 0; rest /= base) ++digits;
    buffer[digits] = '\0';
    do {
        buffer[--digits] = kDigits[value % base];
        value /= base;
    } while (digits > 0);
}

uint32_t QXA_PL_atoIU32(const char *text, uint8_t radix, bool *success) {
    if (text == nullptr) return 0;
    uint32_t value = 0;
    const char *p = text;
    bool ok = false;
    if (radix == 10) {
        while (*p >= '0' && *p <= '9') {
            unsigned digit = static_cast<unsigned>(*p - '0');
            // Stop before the digit that would take the value past 4294967295.
            if (value > 429496729u || (value == 429496729u && digit > 5)) break;
            value = value * 10 + digit;
            ++p;
        }
        ok = p != text && *p == '\0';
    } else {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        int digits = 0;
        while (digits < 8) {
            char c = *p;
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else {
                break;
            }
            value = (value << 4) | digit;
            ++digits;
            ++p;
        }
        ok = digits >= 1 && *p == '\0';
    }
    if (success != nullptr) *success = ok;
    return value;
}

int32_t QXA_PL_getCurrentThreadId(void) {
    // The kernel's thread id: a 32-bit number unique among the live threads of the system, so it
    // fits the engine's 32-bit owner fields without truncating anything. Every engine mutex
    // operation asks for it, so each thread asks the kernel once, as the phone's C library does.
    // Zero-initialised and filled on first use (no live thread has id 0): a thread-local with a
    // dynamic initialiser would add a guard test and a second thread-local look-up to every call.
    static thread_local int32_t id = 0;
    if (id == 0) id = static_cast<int32_t>(syscall(SYS_gettid));
    return id;
}

void QXA_PL_exit(int status) {
    // Flush what was logged through stdio, then end at once: running static destructors while
    // other threads (the worker, a hosting VM) still run could crash instead of exiting.
    fflush(nullptr);
    _exit(status);
}

uint16_t QXA_PL_getCurrentTime(QXA_Time *seconds) {
    if (QXA_PL_Clock clock = g_clock.load(std::memory_order_acquire); clock != nullptr) {
        QXA_Time value = 0;
        const uint16_t r = clock(&value);
        if (r == 0 && seconds != nullptr) *seconds = value;
        return r;
    }
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        int error = errno;
        return static_cast<uint16_t>(error != 0 ? error : EINVAL);
    }
    if (seconds != nullptr) *seconds = static_cast<QXA_Time>(now.tv_sec);
    return 0;
}

int32_t QXA_PL_getTimeZoneUtcOffset(void) {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) return 0;
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff already includes the daylight-saving state in force.
    return static_cast<int32_t>(local.tm_gmtoff);
}

namespace {

std::once_flag g_randSeeded;

void seedRandom() {
    unsigned short state[3];
    ssize_t got = getrandom(state, sizeof state, 0);
    if (got != static_cast<ssize_t>(sizeof state)) {
        // No random source: fall back to something that at least differs between runs.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^
                       (static_cast<uint64_t>(now.tv_sec) << 20) ^
                       (static_cast<uint64_t>(getpid()) << 40);
        state[0] = static_cast<unsigned short>(mix);
        state[1] = static_cast<unsigned short>(mix >> 16);
        state[2] = static_cast<unsigned short>(mix >> 32);
    }
    seed48(state);
}

}  // namespace

int32_t QXA_PL_rand(void) {
    std::call_once(g_randSeeded, seedRandom);
    return static_cast<int32_t>(lrand48());
}

void QXA_PL_srand(uint32_t seed) {
    // The first-use seeding is spent first, so that it never overwrites this seed later.
    std::call_once(g_randSeeded, [] {});
    srand48(static_cast<long>(seed));
}

void QXA_PL_setClock(QXA_PL_Clock clock) { g_clock.store(clock, std::memory_order_release); }

QXA_PL_Mutex *QXA_PL_Mutex_create(void) {
    // Allocated through the engine's own heap wrapper like every other engine block, so that an
    // out-of-memory condition reaches the mutex handle too.
    QXA_PL_Mutex *handle = static_cast<QXA_PL_Mutex *>(QXA_PL_malloc(sizeof(QXA_PL_Mutex)));
    if (handle == nullptr) return nullptr;
    if (pthread_mutex_init(&handle->mutex, nullptr) != 0) {
        QXA_PL_free(handle);
        return nullptr;
    }
    return handle;
}

int QXA_PL_Mutex_lock(QXA_PL_Mutex *mutex) {
    if (mutex == nullptr) return 0;
    return pthread_mutex_lock(&mutex->mutex);
}

int QXA_PL_Mutex_unlock(QXA_PL_Mutex *mutex) {
    if (mutex == nullptr) return 0;
    return pthread_mutex_unlock(&mutex->mutex);
}

void QXA_PL_Mutex_close(QXA_PL_Mutex *mutex) {
    if (mutex == nullptr) return;
    pthread_mutex_destroy(&mutex->mutex);
    QXA_PL_free(mutex);
}

}  // extern "C"
