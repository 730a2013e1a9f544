/*
 * Base64 codec of the session engine (RFC 4648, standard alphabet, '=' padding).
 *
 * The encoder never breaks lines. The decoder works quartet by quartet and tolerates blanks and
 * line breaks only in front of a character, so a text that is not a whole number of quartets (or
 * has whitespace after its last quartet) is refused; '=' is accepted only in the last one or two
 * positions of a quartet, and a padded quartet may be followed by more quartets. Each quartet is
 * read completely before its bytes are written, so decoding in place is safe.
 */
#include "dm/sdk/source/engine/tdm/tdm_base64.h"

#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Decoding classes of a byte: 0..63 its value, kPadValue for '=', kSkip for the blanks and line
// breaks skipped in front of a character, kInvalid for anything else.
constexpr uint8_t kPadValue = 64;
constexpr uint8_t kSkip = 0xFE;
constexpr uint8_t kInvalid = 0xFF;

struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kInvalid;
        for (int i = 0; i < 64; ++i)
            value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
        value[static_cast<uint8_t>(kPad)] = kPadValue;
        value[static_cast<uint8_t>(' ')] = kSkip;
        value[static_cast<uint8_t>('\t')] = kSkip;
        value[static_cast<uint8_t>('\r')] = kSkip;
        value[static_cast<uint8_t>('\n')] = kSkip;
    }
};
constexpr DecodeTable kDecode;

// Debug lines of this codec are written only when the engine's debug-flag word enables them.
void debugLine(unsigned line, const char *text) {
    if (!TDM_debugAreaIsOn(TDM_DEBUG_AREA_INIT)) return;
    QXA_Client_PL_diagPrintf("%s.%5u: ", QXA_UTL_Logger_shortPath(__FILE__), line);
    QXA_Client_PL_debugPrintf("%s", text);
}

}  // namespace

extern "C" {

uint16_t TDM_b64Encode(const uint8_t *data, uint32_t length, char **out, uint32_t *outLength) {
    if (out == nullptr || outLength == nullptr) return QXA_ERR_INVALID_ARG;
    if (length > TDM_B64_MAX_ENCODE_LENGTH) return QXA_ERR_BUFFER_TOO_SMALL;
    if (data == nullptr && length != 0) return QXA_ERR_INVALID_ARG;

    const uint32_t textLength = (length + 2) / 3 * 4;
    char *text = static_cast<char *>(QXA_PL_malloc(textLength + 1));
    if (text == nullptr) return QXA_ERR_NO_MEMORY;

    char *p = text;
    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
        const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                               (static_cast<uint32_t>(data[i + 1]) << 8) | data[i + 2];
        p[0] = kAlphabet[(group >> 18) & 0x3F];
        p[1] = kAlphabet[(group >> 12) & 0x3F];
        p[2] = kAlphabet[(group >> 6) & 0x3F];
        p[3] = kAlphabet[group & 0x3F];
        p += 4;
    }
    const uint32_t rest = length - i;
    if (rest != 0) {
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (rest == 2) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        p[0] = kAlphabet[(group >> 18) & 0x3F];
        p[1] = kAlphabet[(group >> 12) & 0x3F];
        p[2] = (rest == 2) ? kAlphabet[(group >> 6) & 0x3F] : kPad;
        p[3] = kPad;
        p += 4;
    }
    *p = '\0';

    *out = text;
    *outLength = textLength;
    return 0;
}

uint16_t TDM_b64Decode(const char *text, uint32_t textLength, uint8_t *buffer,
                       uint32_t *decodedLength, uint32_t bufferSize) {
    if (decodedLength != nullptr) *decodedLength = 0;
    if (decodedLength == nullptr || buffer == nullptr || (text == nullptr && textLength != 0)) {
        return QXA_ERR_INVALID_ARG;
    }

    const uint8_t *in = reinterpret_cast<const uint8_t *>(text);
    uint32_t pos = 0;
    uint32_t written = 0;

    while (pos < textLength) {
        // Fast path: four alphabet characters in a row, the common case of unbroken text.
        if (textLength - pos >= 4) {
            const uint8_t v0 = kDecode.value[in[pos]], v1 = kDecode.value[in[pos + 1]];
            const uint8_t v2 = kDecode.value[in[pos + 2]], v3 = kDecode.value[in[pos + 3]];
            if ((v0 | v1 | v2 | v3) < 64 && bufferSize - written >= 3) {
                const uint32_t group = (static_cast<uint32_t>(v0) << 18) |
                                       (static_cast<uint32_t>(v1) << 12) |
                                       (static_cast<uint32_t>(v2) << 6) | v3;
                buffer[written] = static_cast<uint8_t>(group >> 16);
                buffer[written + 1] = static_cast<uint8_t>(group >> 8);
                buffer[written + 2] = static_cast<uint8_t>(group);
                written += 3;
                pos += 4;
                continue;
            }
        }

        // General path: read one quartet, skipping blanks and line breaks in front of each
        // character, then check padding and room.
        uint8_t raw[4];
        for (int k = 0; k < 4; ++k) {
            while (pos < textLength && kDecode.value[in[pos]] == kSkip) ++pos;
            if (pos >= textLength) {
                debugLine(__LINE__, "premature end of b64 data\n");
                return QXA_ERR_INVALID_ARG;
            }
            raw[k] = in[pos++];
        }

        uint8_t v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = kDecode.value[raw[k]];
            // Bytes with bit 7 set, bytes below '+' and bytes outside the alphabet. (Blanks never
            // get here: they were skipped while reading.)
            if (v[k] == kInvalid) {
                debugLine(__LINE__, "invalid b64 character\n");
                return QXA_ERR_INVALID_ARG;
            }
        }
        // Padding only in the fourth position, or in the third and fourth.
        if (v[0] == kPadValue || v[1] == kPadValue || (v[2] == kPadValue && v[3] != kPadValue)) {
            debugLine(__LINE__, "invalid b64 character\n");
            return QXA_ERR_INVALID_ARG;
        }
        const uint32_t count = (v[3] != kPadValue) ? 3 : (v[2] != kPadValue) ? 2 : 1;

        if (count > bufferSize || written > bufferSize - count) {
            debugLine(__LINE__, "decoded b64 too large to fit buffer\n");
            return QXA_ERR_BUFFER_TOO_SMALL;
        }

        const uint32_t group = (static_cast<uint32_t>(v[0]) << 18) |
                               (static_cast<uint32_t>(v[1]) << 12) |
                               (static_cast<uint32_t>(v[2] & 0x3F) << 6) | (v[3] & 0x3F);
        buffer[written] = static_cast<uint8_t>(group >> 16);
        if (count > 1) buffer[written + 1] = static_cast<uint8_t>(group >> 8);
        if (count > 2) buffer[written + 2] = static_cast<uint8_t>(group);
        written += count;
    }

    *decodedLength = written;
    return 0;
}

}  // extern "C"
