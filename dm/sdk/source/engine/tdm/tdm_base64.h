/*
 * Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks).
 *
 * The session engine uses it for binary item data in XML messages, large-object chunks,
 * authentication digests and nonces, the tree file's binary values, notification digests and
 * Basic credentials.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest input whose encoding (with its terminator) still has a 32-bit size. */
#define TDM_B64_MAX_ENCODE_LENGTH 3221225466u

/*
 * Encodes length bytes into a new NUL-terminated text that the caller frees with QXA_PL_free;
 * *outLength receives the text's length (without the terminator).
 * Returns 0; 0x11 when the text cannot be allocated; 0x6000 when length exceeds
 * TDM_B64_MAX_ENCODE_LENGTH; 0x6001 when an out pointer is null, or data is null with a non-zero
 * length.
 */
uint16_t TDM_b64Encode(const uint8_t *data, uint32_t length, char **out, uint32_t *outLength);

/*
 * Decodes textLength characters into buffer (at most bufferSize bytes). Space, tab, CR and LF
 * before each character of a quartet are skipped. The buffer may be the text's own storage
 * (decoding in place).
 * *decodedLength is set to 0 at entry and receives the decoded length only on success.
 * Returns 0; 0x6001 for malformed input or a null pointer; 0x6000 when the result does not fit
 * (the bytes of the quartets before the failing one may already be written).
 */
uint16_t TDM_b64Decode(const char *text, uint32_t textLength, uint8_t *buffer,
                       uint32_t *decodedLength, uint32_t bufferSize);

#ifdef __cplusplus
}
#endif
