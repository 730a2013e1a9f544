/*
 * Small text and memory helpers used throughout the engine.
 *
 * Zero-filled allocation and string copies over the platform heap, a null-safe string for log
 * arguments, the test that separates fatal from non-fatal communication errors, and the byte-wise
 * "utf8" text functions: they work on bytes and fold case for ASCII letters only, so multi-byte
 * UTF-8 sequences pass through unchanged.
 *
 * Everything returned as new memory here is released with QXA_PL_free (or QXA_UTL_utf8splitFree
 * for split results).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True for the non-fatal communication errors 0x6303 to 0x633F inclusive. */
bool QXA_UTL_ERR_isCommsErrorNonFatal(uint16_t result);

/* Zero-filled block, or null for size 0 or when out of memory. */
void *QXA_UTL_calloc(uint32_t size);

/* New zero-filled block of n + 1 bytes holding at most the first n bytes of text; null for null. */
char *QXA_UTL_strndup(const char *text, uint32_t n);

/* New copy of text, or null for a null text (or out of memory). */
char *QXA_UTL_strdup(const char *text);

/* The text itself, or "[null]" for a null pointer. */
const char *QXA_UTL_stringPrintNull(const char *text);

/*
 * Copies the token that starts at *position and runs to the next separator byte (or the end)
 * into buffer, cut to bufferSize - 1 bytes and terminated, and moves *position past the token and
 * its separator (one past the end when the text ended). Returns true when a separator ended the
 * token. At or beyond the end it yields an empty token and false. False, with nothing written, for
 * a null text, position or buffer, or a buffer size of 0.
 */
bool QXA_UTL_utf8getNextSubstr(const char *text, char separator, uint32_t *position, char *buffer,
                               uint32_t bufferSize);

/*
 * Splits text at every non-overlapping occurrence of separator into a new array of new texts
 * (one more than the number of occurrences; the last may be empty). An empty separator yields a
 * single piece equal to the text.
 * Returns 0; 0x12 when the text, the separator, the pieces out or the count out is null; 0x11 out
 * of memory (nothing is left allocated and the count out is 0).
 */
uint16_t QXA_UTL_utf8split(const char *text, const char *separator, char ***pieces,
                           uint32_t *count);

/* Frees every piece and the array returned by QXA_UTL_utf8split. A null array is ignored. */
void QXA_UTL_utf8splitFree(char **pieces, uint32_t count);

/* First position where pattern occurs in text ignoring ASCII case; null for an empty pattern. */
char *QXA_UTL_utf8casestr(const char *text, const char *pattern);

/*
 * First position where pattern occurs wholly within the first byteCount bytes (which need no
 * terminator); null for an empty pattern or one longer than byteCount.
 */
char *QXA_UTL_utf8nstr(const char *bytes, const char *pattern, uint32_t byteCount);

/*
 * Reads the first blank-delimited token of text as an unsigned decimal number. *success (when
 * given) tells whether it was one; the result is the value, or 0 when it was not.
 */
uint32_t QXA_UTL_getDecNumber(const char *text, bool *success);

/* True for a non-empty text of decimal digits whose first digit is not 0. */
bool QXA_UTL_isPureDecNumber(const char *text);

#ifdef __cplusplus
}
#endif
