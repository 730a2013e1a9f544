// Portability layer of the content engine: the Win32-style records and functions the engine is
// written against, stdio wrappers over a file handle that is either a stdio file or an asset of
// the current instance's Java object, time and sleep, temporary file names, text helpers, and
// threads and recursive mutexes over POSIX threads.
//
// Asset files reach Java through the current instance's callback object (pze_instance.h,
// pz_andr_func.h), so they may only be used on the thread of the native call that opened them.
// Nothing here logs or locks. Functions that write text into a caller's buffer take the buffer's
// size and never write past it; a size of 0 or less stores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <pthread.h>

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct POINT {
    int32_t x;
    int32_t y;
};

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;      // 1 to 12
    uint16_t wDayOfWeek;  // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// A file time of this layer: milliseconds (0 to 999) first, then seconds since 1970-01-01 UTC.
struct FILETIME {
    uint32_t dwLowDateTime;   // milliseconds
    uint32_t dwHighDateTime;  // seconds since 1970
};

// Kinds of PZFILE.
constexpr int32_t kPzFileStdio = 0;
constexpr int32_t kPzFileAsset = 1;

// Paths naming an asset of the current instance begin with this.
constexpr char kPzAssetPrefix[] = "/assets/";

struct PZFILE {
    int32_t kind;   // kPzFileStdio or kPzFileAsset
    void *handle;   // FILE* for stdio, the instance's CPZAndrFunc* for an asset
    int32_t error;  // assets only: 0, or -1 after a write was refused
};

// Opens a stdio file, or an asset of the current instance for a path beginning with "/assets/"
// (read-only; the mode is ignored). Null when it cannot be opened or, for an asset, without a
// current instance.
PZFILE *PZfopen(const char *path, const char *mode);
#ifdef PZ_FUZZ_OPEN_HOOK
// Fuzzing builds only: while set, PZfopen opens only the stdio paths this function accepts, so
// that a fuzzed script naming any path cannot reach files outside the run's scratch folder.
extern bool (*g_pzOpenHook)(const char *path, const char *mode);
#endif
// Closes and frees the handle; 0 for null, fclose's result for stdio, 0 for an asset, -1 for a
// handle of another kind.
int PZfclose(PZFILE *file);
// The number of items (stdio) or bytes (asset) read; -1 for another kind.
long PZfread(void *buffer, size_t size, size_t count, PZFILE *file);
// Items written; an asset writes nothing, sets its error flag and gives 0.
size_t PZfwrite(const void *data, size_t size, size_t count, PZFILE *file);
int PZfgetc(PZFILE *file);
// Reads a line into `buffer` of `size` bytes (a line feed is kept, an asset's carriage returns
// are dropped); the buffer, or null at the end or for size <= 0.
char *PZfgets(char *buffer, int size, PZFILE *file);
int PZfputc(int c, PZFILE *file);
int PZfputs(const char *text, PZFILE *file);
// whence 0 sets, 1 moves from the current position; 2 (end) works for stdio only. 0 on success.
int PZfseek(PZFILE *file, long offset, int whence);
// The current position into *position; 0 on success, -1 otherwise.
int PZfgetpos(PZFILE *file, long *position);
long PZfgetsize(PZFILE *file);
int PZfeof(PZFILE *file);
int PZferror(PZFILE *file);

// Room GetTempFileName's output must have, terminator included.
constexpr int kPzTempNameSize = 1022;

// Writes "<directory>[/]<prefix><8-digit number>" into `out` (kPzTempNameSize bytes). A null
// directory is the current instance's temporary directory, a null prefix the empty text; a number
// of 0 takes the next number of the instance's counter. Returns the number, or 0 without a
// current instance or when the name would not fit.
unsigned int GetTempFileName(const char *directory, const char *prefix, unsigned int number,
                             char *out);
// The application's native-library directory into `buffer` of `size` bytes; its length, or 0
// (with an empty buffer when size > 0) without a current instance or when it does not fit.
int PZGetSoLibraryPath(char *buffer, int size);

// Milliseconds since 1970, wrapping in 32 bits.
uint32_t PZGetTime();
// Tests replace the clock: while set, PZGetTime answers this function's value.
extern uint32_t (*g_pzGetTimeHook)();
void PZSleep(uint32_t ms);
// Tests replace the sleep beside the clock: while set, PZSleep calls this function instead of
// waiting (a test clock advances by the asked time, so sleeps cost nothing).
extern void (*g_pzSleepHook)(uint32_t ms);
void GetLocalTime(SYSTEMTIME *out);
int FileTimeToSystemTime(const FILETIME *in, SYSTEMTIME *out);
int SystemTimeToFileTime(const SYSTEMTIME *in, FILETIME *out);
void TIME_TtoFILETIME(FILETIME *out, time_t t);
void TMtoSYSTEMTIME(const struct tm *tm, int milliseconds, SYSTEMTIME *out);
void SYSTEMTIMEtoTM(const SYSTEMTIME *in, struct tm *tm, int *milliseconds);
// -1, 0 or 1 by the seconds, then by the milliseconds.
long CompareFileTime(const FILETIME *a, const FILETIME *b);
// File times as floats are not supported: 0.0 and the zero file time.
double FileTimeToFloat(const FILETIME *in);
void FloatToFileTime(double value, FILETIME *out);

// out = the intersection, written in every case; true when it is not empty.
bool IntersectRect2(RECT *out, const RECT *a, const RECT *b);
char *_strlwr(char *text);
char *_strupr(char *text);
// Compares at most min(length a, length b, n) bytes, ASCII letters folded to lower case; -1, 0
// or 1. A prefix of the other text compares equal.
int PZtcsnicmp(const char *a, const char *b, size_t n);
// Turns every '\' into '/' in place, skipping the second byte of each two-byte SJIS character;
// returns the length.
int ChangeSlash(char *text);
// The number of 16-bit units before the first zero unit (the C library's wcslen stays for
// wchar_t).
size_t wcslen(const uint16_t *text);
// snprintf with one double or two ints into `buffer` of `size` bytes; the number of characters
// stored (0 and nothing stored for size <= 0).
int PZsprintfd(char *buffer, int size, const char *format, double value);
int PZsprintf2(char *buffer, int size, const char *format, int a, int b);
int PZsscanff(const char *text, const char *format, float *out);
// No conversion between 8-bit and wide text is available: the output (when given) is emptied
// and 0 returned.
size_t PZwcstombs(char *out, const wchar_t *wide, size_t n);
size_t PZmbstowcs(wchar_t *out, const char *text, size_t n);

// Win32 substitutes without an effect here.
short GetKeyState(int key);
int DeleteObject(void *object);
void FreeLibrary(void *library);
intptr_t SendMessage(void *window, unsigned int message, uintptr_t wparam, intptr_t lparam);

// Threads: the POSIX thread id, 0 when the thread cannot start.
pthread_t PZCreateThread(void *(*function)(void *), void *argument);
// 1 when the join succeeded (the thread's result into *result when given), else 0.
int PZJoinThread(pthread_t thread, void **result);
[[noreturn]] void PZExitThread(void *result);

// Recursive mutexes on the heap; null when one cannot be made.
pthread_mutex_t *PZCreateMutex();
void PZMutexLock(pthread_mutex_t *mutex);
void PZMutexUnlock(pthread_mutex_t *mutex);
void PZDeleteMutex(pthread_mutex_t *mutex);
