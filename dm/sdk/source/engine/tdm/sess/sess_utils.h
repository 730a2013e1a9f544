/*
 * Account helpers of the session engine: reading a tree leaf below an account, finding the
 * account's credential entry of a level, and replacing that entry's nonce.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest tree URI the helpers build, terminator included. */
#define SESS_UTIL_URI_SIZE 256

/* Reads the leaf at account + "/" + relative (as the unrestricted local caller) into a new buffer
 * (null and 0 for an empty value). 0x6000 when that URI would reach SESS_UTIL_URI_SIZE
 * characters, 0x11 without memory, otherwise the tree's result. */
uint16_t SESS_UTIL_readAccountLeaf(const char *account, const char *relative, uint8_t **value,
                                   uint32_t *length);

/* Reads the leaf entry + "/" + leaf of the account, as SESS_UTIL_readAccountLeaf does. */
uint16_t SESS_UTIL_readEntryLeaf(const char *account, const char *entry, const char *leaf,
                                 uint8_t **value, uint32_t *length);

/* Writes into entry (SESS_UTIL_URI_SIZE bytes) the "AppAuth/<child>" path, relative to the
 * account, of the first of the first two "AppAuth" entries whose "AAuthLevel" equals level
 * exactly. 0x6003 when none does; a failed read of a level is returned. */
uint16_t SESS_UTIL_findAppAuthEntry(const char *account, const char *level, char *entry);

/* Replaces the "AAuthData" of the account's entry of that level with length bytes. 0x6003 when
 * no entry matches, else the tree's result. */
uint16_t SESS_UTIL_setAccountNonce(const char *level, const char *account, const uint8_t *bytes,
                                   uint32_t length);

#ifdef __cplusplus
}
#endif
