/*
 * Hexadecimal encoding and decoding (see hex.h).
 */
#include "dm/sdk/source/pkg/util/hex.h"

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Value of a hex digit of either case, or -1.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Adding 10 maps 'A' to 10 and 'F' to 15, so a valid digit is never negative.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" {

// A namespace-scope const is file-local in C++ unless already declared extern, so this definition
// relies on the header's declaration.
const char CONST_hexDigits[17] = "0123456789ABCDEF";

uint16_t QXA_UTL_hexEncode(const uint8_t *bytes, char *out, uint32_t count) {
    if (bytes == nullptr || out == nullptr) return QXA_ERR_INVALID_ARG;
    for (uint32_t i = 0; i < count; ++i) {
        // The index is widened first because 2 * i in 32 bits would wrap once i reaches 2^31.
        out[2 * static_cast<size_t>(i)] = CONST_hexDigits[bytes[i] >> 4];
        out[2 * static_cast<size_t>(i) + 1] = CONST_hexDigits[bytes[i] & 0x0F];
    }
    return 0;
}

uint16_t QXA_UTL_hexDecode(const char *text, uint8_t *out, uint32_t charCount) {
    if (text == nullptr || out == nullptr || (charCount & 1) != 0) return QXA_ERR_INVALID_ARG;
    // The even count checked above keeps text[i + 1] within charCount.
    for (uint32_t i = 0; i < charCount; i += 2) {
        const int high = digitValue(text[i]);
        if (high < 0) return QXA_ERR_INVALID_ARG;
        const int low = digitValue(text[i + 1]);
        if (low < 0) return QXA_ERR_INVALID_ARG;
        // "3a" gives 3 and 10, stored as 0x3A.
        out[i / 2] = static_cast<uint8_t>((high << 4) | low);
    }
    return 0;
}

}  // extern "C"
