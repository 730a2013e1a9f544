/*
 * Platform C-library layer of the device-management engine.
 *
 * Every engine module reaches memory, strings, number conversion, the clock, the random generator
 * and plain mutexes through these QXA_PL_ functions, never through the C library directly. The
 * layer is thin but fixes conventions the rest of the engine relies on:
 *   - the memory and string wrappers tolerate null pointers (they do nothing, or order a null
 *     string before every other string);
 *   - number conversion has exact overflow and radix rules and reports success separately;
 *   - bounded formatting returns -1 whenever the output had to be cut.
 *
 * Result codes of the whole engine are unsigned 16-bit numbers, 0 for success; the common ones are
 * named below so that every module spells them the same way.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Engine result codes shared by every module: the one name of each of these values (a module's
 * own header names only the codes no other module returns). */
#define QXA_ERR_OK 0x0000
#define QXA_ERR_FAILURE 0x0010    /* general failure or bad value (a malformed ACL) */
#define QXA_ERR_NO_MEMORY 0x0011  /* out of memory */
#define QXA_ERR_NO_CONTEXT 0x0012 /* missing context or object; a protected node */
#define QXA_ERR_BUSY 0x0013       /* busy or invalid toolkit call */
/* The message toolkit failed: no such workspace block, a stack of size 0; TNDS data that is not
 * XML or does not encode. */
#define QXA_ERR_TOOLKIT 0x0020
/* The bytes do not fit in the workspace: the message is full. */
#define QXA_ERR_WORKSPACE_FULL 0x2002
#define QXA_ERR_BUFFER_TOO_SMALL 0x6000 /* the needed size is returned */
#define QXA_ERR_INVALID_ARG 0x6001      /* invalid argument or malformed input; no such object */
#define QXA_ERR_NODE_MISSING 0x6003     /* node not found */
/* The operation is refused: an access type the node does not allow, a duplicate key, a property
 * URI. */
#define QXA_ERR_OPERATION_REFUSED 0x6009
/* A session or download ended by the engine (terminating, aborted), or nothing left to run. */
#define QXA_ERR_ENDED_BY_ENGINE 0x600A
/* Storage failures of a stored file (registry, tree, downloads): reading, writing, opening it,
 * committing what was written. The scheduler stops its dispatch pass on a read, write or commit
 * failure. */
#define QXA_ERR_STORAGE_READ 0x600F
#define QXA_ERR_STORAGE_WRITE 0x6010
#define QXA_ERR_STORAGE_OPEN 0x6016
#define QXA_ERR_STORAGE_COMMIT 0x6017
#define QXA_ERR_HTTP_AUTH 0x6011 /* HTTP 401 or 407; the server refused the credentials */
/* An optional feature that is off or not supported (status 406): a refused authentication level,
 * a structure listing while it is disabled. It does not fail a Sequence. */
#define QXA_ERR_NOT_SUPPORTED 0x6103
/* An option that is not understood: a target attribute other than the known ones, a bad option
 * of a user-interaction alert (which the alert ignores). */
#define QXA_ERR_BAD_OPTION 0x6105
/* A record without a field it needs: a choice item without data, a challenge without its type. */
#define QXA_ERR_FIELD_MISSING 0x6107
/* A value with a part missing: a data record with a length and no bytes, a URI without the
 * separator that its ancestor needs. */
#define QXA_ERR_PART_MISSING 0x6108
/* A negative answer: a user-interaction answer rejected, cancelled, timed out or missing; a
 * queued session cancelled before it ran. */
#define QXA_ERR_ANSWER_NEGATIVE 0x6109
/* Bootstrap refusals that several modules return: a PIN of a bad length or key material that is
 * too long; a malformed bootstrap message or an account it may not write. */
#define QXA_ERR_BOOT_KEY_LENGTH 0x6205
#define QXA_ERR_BAD_BOOTSTRAP 0x6208
/* A pushed message refused at this entry point (a bootstrap pushed as a notification). */
#define QXA_ERR_PUSH_REFUSED 0x6211
/* A bootstrap refused for a second server of a tree that allows a single account (or with
 * bootstrap disabled for it). */
#define QXA_ERR_SINGLE_ACCOUNT 0x6212
#define QXA_ERR_COMM_FATAL 0x6302 /* fatal transport failure: the connection cannot go on */
/* The non-fatal communication errors run from QXA_ERR_COMM_NOT_FATAL to the _LAST one; the first
 * is the peer closing before a message was whole, or a server answer without the parameters it
 * must carry. */
#define QXA_ERR_COMM_NOT_FATAL 0x6303
#define QXA_ERR_COMM_NOT_FATAL_LAST 0x633F
#define QXA_ERR_HTTP_NOT_FOUND 0x6306 /* HTTP 404 (non-fatal) */
#define QXA_ERR_HTTP_EXCHANGE 0x6340  /* any other failed HTTP exchange or unexpected status */
/* The last value of the communication errors' block, which runs from QXA_ERR_COMM_FATAL. */
#define QXA_ERR_COMM_LAST 0x63FF
/* An event or call that the current step or state does not handle; a callback missing. */
#define QXA_ERR_UNEXPECTED_EVENT 0x6401
/* Storage failure: persistent data (the registry) or a download package that cannot be read or
 * written. */
#define QXA_ERR_STORAGE 0x6402
#define QXA_ERR_CANCELLED 0x6404 /* cancelled */
/* A redirect or server address change that cannot be followed: no URL, too many, or one that
 * would leave https or use http while HTTPS is mandatory. */
#define QXA_ERR_BAD_REDIRECT 0x6406
/* A download descriptor that does not parse or is refused, or an object whose size or type does
 * not match it. */
#define QXA_ERR_BAD_DESCRIPTOR 0x6407
#define QXA_ERR_NOT_HANDLED 0x6500   /* not ready or not handled; no context, download or handle */
#define QXA_ERR_REG_NOT_FOUND 0x8001 /* registry value not found */
#define QXA_ERR_INDEX_RANGE 0x8003   /* index out of range or empty map */

/* Seconds since 1970-01-01 00:00 UTC. Kept 64 bits wide in memory so that it does not wrap in
 * 2038; code that stores a time in a fixed 32-bit field narrows it explicitly. */
typedef int64_t QXA_Time;

/* Plain, non-recursive operating-system mutex (the recursive QXA_UTL_Mutex is built on it). */
typedef struct QXA_PL_Mutex QXA_PL_Mutex;

/* ---- Memory ---------------------------------------------------------------------------------- */

void *QXA_PL_malloc(size_t size);
void QXA_PL_free(void *block);                              /* null is ignored */
void *QXA_PL_memset(void *buffer, int fill, size_t length); /* null: nothing */
/* Zeroes a block that held a secret, in stores the optimiser keeps; null: nothing. */
void QXA_PL_wipe(void *block, size_t length);
/* Wipes the block, then frees it; null: nothing. */
void QXA_PL_wipeFree(void *block, size_t length);
void *QXA_PL_memcpy(void *dest, const void *src, size_t length);  /* either null: nothing */
void *QXA_PL_memmove(void *dest, const void *src, size_t length); /* either null: nothing */
/* A null first pointer gives -1, else a null second pointer gives 1, else the byte comparison. */
int QXA_PL_memcmp(const void *a, const void *b, size_t length);

/* ---- Strings --------------------------------------------------------------------------------- */

size_t QXA_PL_strlen(const char *text);                      /* text must not be null */
char *QXA_PL_strcpy(char *dest, const char *src);            /* either null: nothing */
char *QXA_PL_strncpy(char *dest, const char *src, size_t n); /* either null: nothing */
char *QXA_PL_strcat(char *dest, const char *src);            /* either null: nothing */
/* Copies at most size-1 bytes, NUL-padded, always terminated at size-1; returns strlen(src).
 * Either pointer null: 0 and nothing copied. */
size_t QXA_PL_strlcpy(char *dest, const char *src, size_t size);
/* Appends within size; returns the length it tried to create. Null dest: 0; null src: strlen(dest).
 */
size_t QXA_PL_strlcat(char *dest, const char *src, size_t size);
/* Null strings are equal to each other and sort before every other string. */
int QXA_PL_strcmp(const char *a, const char *b);
int QXA_PL_strncmp(const char *a, const char *b, size_t n);
/* ASCII-case-insensitive comparison; neither text may be null. n = 0 gives 0. */
int QXA_PL_strcasecmp(const char *a, const char *b);
int QXA_PL_strncasecmp(const char *a, const char *b, size_t n);
char *QXA_PL_strchr(const char *text, int character);       /* null text: null */
char *QXA_PL_strstr(const char *text, const char *pattern); /* either null: null */
char *QXA_PL_strlwr(char *text);                            /* in place; null returned unchanged */

/* Bounded formatting, always terminated when size >= 1. Returns the formatted length when it fits,
 * -1 when the output was cut or the formatter failed. */
int QXA_PL_snprintf(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* New text: first, then each further text after the separator, up to a null argument. A null
 * separator gives null (in the lock-and-wipe client's engine: counts as empty); a null first text
 * gives a new empty text; null without memory. Free with QXA_PL_free. */
char *QXA_PL_strjoin(const char *separator, const char *first, ...) __attribute__((sentinel));

/* Radix 16: upper-case hex without prefix (buffer of 9 bytes); any other radix: decimal (11). */
void QXA_PL_IU32toa(uint32_t value, char *buffer, uint8_t radix);

/* Radix 10: digits with overflow stop; any other radix: hex with optional 0x, at most 8 digits.
 * *success (when given) is true only when the whole text was a number; a null text returns 0 and
 * leaves *success untouched. Returns the value accumulated so far. */
uint32_t QXA_PL_atoIU32(const char *text, uint8_t radix, bool *success);

/* ---- Process, time and chance ---------------------------------------------------------------- */

/* The kernel's id of the calling thread (never -1; the engine uses -1 for "no thread"). */
int32_t QXA_PL_getCurrentThreadId(void);

/* Ends the process with the status (the engine passes -1 after a fatal assertion). */
void QXA_PL_exit(int status) __attribute__((noreturn));

/* Current time in whole seconds since 1970. 0 on success, else the clock's error number with
 * *seconds left untouched. */
uint16_t QXA_PL_getCurrentTime(QXA_Time *seconds);

/* The clock that QXA_PL_getCurrentTime reads: the system's wall clock by default. A clock set here
 * (tests set one) takes its place for every caller until null restores the system's. */
typedef uint16_t (*QXA_PL_Clock)(QXA_Time *seconds);
void QXA_PL_setClock(QXA_PL_Clock clock);

/* Local time minus UTC in seconds (positive east), daylight saving included; 0 on failure. */
int32_t QXA_PL_getTimeZoneUtcOffset(void);

/* Next value of the process's 48-bit generator, 0 <= value < 2^31. The generator is seeded once
 * from the system's random source on first use. Not for secrets: nonces and session ids that must
 * be unpredictable take their bytes from the system's random source instead. */
int32_t QXA_PL_rand(void);

/* Seeds the generator of QXA_PL_rand, so that the sequence that follows is the same for the same
 * seed (tests use it); the first-use seeding from the system's random source then no longer runs.
 */
void QXA_PL_srand(uint32_t seed);

/* ---- Plain mutex ----------------------------------------------------------------------------- */

QXA_PL_Mutex *QXA_PL_Mutex_create(void);      /* null when out of memory */
int QXA_PL_Mutex_lock(QXA_PL_Mutex *mutex);   /* 0 or the system's error; null ignored (0) */
int QXA_PL_Mutex_unlock(QXA_PL_Mutex *mutex); /* 0 or the system's error; null ignored (0) */
void QXA_PL_Mutex_close(QXA_PL_Mutex *mutex); /* null is ignored */

#ifdef __cplusplus
}
#endif
