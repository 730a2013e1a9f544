/*
 * Memory and string wrappers of the SyncML toolkit.
 *
 * Every allocation of the toolkit goes through TG_smlLibMalloc and TG_smlLibFree, so that a record
 * made by one module (the decoder, a session callback) can be released by another. The wrappers
 * sit on the platform layer (platform/qxa_pl.h) and keep its null handling.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *TG_smlLibMalloc(size_t size);
void TG_smlLibFree(void *p); /* null is ignored */
void *TG_smlLibMemset(void *dest, int value, size_t length);
void *TG_smlLibMemcpy(void *dest, const void *src, size_t length);
void *TG_smlLibMemmove(void *dest, const void *src, size_t length);
int TG_smlLibMemcmp(const void *a, const void *b, size_t length);
char *TG_smlLibStrcpy(char *dest, const char *src);
char *TG_smlLibStrncpy(char *dest, const char *src, size_t n);
char *TG_smlLibStrcat(char *dest, const char *src);
int TG_smlLibStrcmp(const char *a, const char *b);
int TG_smlLibStrncmp(const char *a, const char *b, size_t n);
char *TG_smlLibStrchr(const char *text, int character);
/* Length of a text; 0 for null (the platform's strlen does not accept null). */
size_t TG_smlLibStrlen(const char *text);
/* New copy of a text (length + 1 bytes); null for null text or when memory runs out. */
char *TG_smlLibStrdup(const char *text);

#ifdef __cplusplus
}
#endif
