// Base64 (standard alphabet, "=" padding) for the provisioning library, bounded by the caller's
// destination: the encoder writes only whole 4-character groups that fit, the decoder only whole
// groups whose bytes fit, and both report how much of the source is left.
#include <cstring>

#include "attest/prov/attest_prov.h"

#define PROV_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;      // value of '='
constexpr int kInvalid = -1;  // stops decoding
constexpr int kSkipped = -2;  // CR and LF

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kPad;
    if (c == '\r' || c == '\n') return kSkipped;
    return kInvalid;
}

// Bytes a group of four values gives: 3, 2 or 1 with padding at its end, 0 when the padding is
// misplaced.
int groupBytes(const int v[4]) {
    if (v[0] == kPad || v[1] == kPad) return 0;
    if (v[2] == kPad) return v[3] == kPad ? 1 : 0;
    return v[3] == kPad ? 2 : 3;
}

}  // namespace

PROV_API int MLUtilB64Encode(char *destination, int destinationSize, const uint8_t *source,
                             int *sourceLength) {
    if (destination == nullptr || source == nullptr || sourceLength == nullptr ||
        destinationSize < 0 || *sourceLength < 0) {
        return ATTEST_FAILED;
    }
    int left = *sourceLength;
    int written = 0;
    const uint8_t *in = source;
    while (left > 0 && destinationSize - written >= 4) {
        uint32_t b0 = in[0], b1 = left > 1 ? in[1] : 0, b2 = left > 2 ? in[2] : 0;
        uint32_t bits = b0 << 16 | b1 << 8 | b2;
        char *out = destination + written;
        out[0] = kAlphabet[(bits >> 18) & 63];
        out[1] = kAlphabet[(bits >> 12) & 63];
        out[2] = left > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
        out[3] = left > 2 ? kAlphabet[bits & 63] : '=';
        int taken = left < 3 ? left : 3;
        in += taken;
        left -= taken;
        written += 4;
    }
    *sourceLength = left;
    return written;
}

PROV_API int MLUtilB64Decode(uint8_t *destination, int destinationSize, const char *source,
                             int *sourceLength) {
    if (destination == nullptr || source == nullptr || sourceLength == nullptr ||
        destinationSize < 0 || *sourceLength < 0) {
        return ATTEST_FAILED;
    }
    const int length = *sourceLength;
    int consumed = 0;  // characters up to the end of the last decoded group
    int written = 0;
    int pos = 0;
    while (true) {
        int v[4];
        int have = 0;
        while (have < 4 && pos < length) {
            int s = sextet(source[pos]);
            if (s == kInvalid) break;
            ++pos;
            if (s != kSkipped) v[have++] = s;
        }
        if (have < 4) {
            if (have == 0) consumed = pos;  // only line breaks after the last group
            break;
        }
        int bytes = groupBytes(v);
        if (bytes == 0 || destinationSize - written < bytes) break;
        uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2] & 63) << 6 |
                        uint32_t(v[3] & 63);
        uint8_t group[3] = {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
        memcpy(destination + written, group, size_t(bytes));
        written += bytes;
        consumed = pos;
        if (bytes < 3) break;  // a padded group ends the data
    }
    *sourceLength = length - consumed;
    return written;
}
