/*
 * Hexadecimal encoding and decoding of byte strings.
 *
 * The engine writes hex in upper case, two digits per byte, most significant nibble first and
 * without a terminator (digests in log dumps, nonces); it reads hex of either case.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "0123456789ABCDEF" */
extern const char CONST_hexDigits[17];

/*
 * Writes 2 * count hex digits for the bytes into out (no terminator).
 * Returns 0; 0x6001 when bytes or out is null.
 */
uint16_t QXA_UTL_hexEncode(const uint8_t *bytes, char *out, uint32_t count);

/*
 * Reads charCount hex digits of either case into charCount / 2 bytes of out.
 * Returns 0; 0x6001 for an odd count, a null pointer, or a character that is not a hex digit
 * (the bytes before it are already written).
 */
uint16_t QXA_UTL_hexDecode(const char *text, uint8_t *out, uint32_t charCount);

#ifdef __cplusplus
}
#endif
