/*
 * SHA-1 (FIPS 180-1) in a caller-owned streaming context, and HMAC-SHA-1 (RFC 2104).
 *
 * The engine checks the MAC of provisioning bootstrap messages with HMAC_SHA. Nothing here keeps
 * state outside the caller's context record.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA_DIGESTSIZE 20
#define SHA_BLOCKSIZE 64

typedef struct SHAContext {
    uint32_t digest[5]; /* chaining words H0..H4 */
    uint32_t countLo;   /* message length in bits, low 32 bits */
    uint32_t countHi;   /* message length in bits, high 32 bits */
    uint16_t index;     /* next free byte in data, 0..63 */
    uint8_t data[64];   /* the block being filled */
} SHAContext;

/* Sets H0..H4 to their initial values and the length and index to 0; returns the context. */
SHAContext *SHAInit(SHAContext *context);

/*
 * Adds length bytes to the message. A message of 2^64 bits or more is an invariant violation
 * that ends the process.
 */
void SHAUpdate(SHAContext *context, const uint8_t *bytes, uint32_t length);

/*
 * Pads, processes the final block(s) and writes the 20-byte digest (H0 first, each word most
 * significant byte first). The block and bit length are cleared afterwards; call SHAInit before
 * reusing the context.
 */
void SHAFinal(uint8_t digest[20], SHAContext *context);

/* Writes the 20-byte HMAC-SHA-1 of data under key into digest. */
void HMAC_SHA(const uint8_t *key, uint32_t keyLength, const uint8_t *data, uint32_t dataLength,
              uint8_t digest[20]);

#ifdef __cplusplus
}
#endif
