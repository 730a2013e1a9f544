/*
 * MD5 message digest (RFC 1321) in a caller-owned streaming context.
 *
 * Used for MD5 digest credentials and for the digest of server notifications.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_UTL_MD5_DIGEST_SIZE 16

typedef struct QXA_UTL_MD5 {
    uint32_t state[4];  /* A, B, C, D */
    uint32_t count[2];  /* message length in bits, low word first */
    uint8_t buffer[64]; /* the block being filled */
} QXA_UTL_MD5;

/* Resets the context. Returns 0; 0x6001 for a null context. */
uint16_t QXA_UTL_MD5_init(QXA_UTL_MD5 *context);

/* Adds length bytes. Returns 0; 0x6001 when the context or the bytes are null. */
uint16_t QXA_UTL_MD5_update(QXA_UTL_MD5 *context, const uint8_t *bytes, uint32_t length);

/*
 * Pads, writes the 16-byte digest and then overwrites the whole context with zeros.
 * Returns 0; 0x6001 for a null context (or a null digest out).
 */
uint16_t QXA_UTL_MD5_final(uint8_t digest[16], QXA_UTL_MD5 *context);

#ifdef __cplusplus
}
#endif
