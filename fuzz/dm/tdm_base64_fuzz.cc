// Fuzzes the Base64 decoder with arbitrary text and buffer sizes: it must never read or write
// out of bounds, and whatever it accepts must survive an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/platform/qxa_pl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // First byte: the buffer size as a share of the text length (0 = none, 255 = all of it).
    const size_t textLength = size - 1;
    const uint32_t bufferSize = static_cast<uint32_t>(textLength * data[0] / 255);
    const char *text = reinterpret_cast<const char *>(data + 1);

    std::vector<uint8_t> buffer(bufferSize);
    uint32_t decoded = 0;
    const uint16_t result =
        TDM_b64Decode(text, static_cast<uint32_t>(textLength),
                      buffer.empty() ? nullptr : buffer.data(), &decoded, bufferSize);
    if (result != 0) {
        if (decoded != 0 || (result != 0x6000 && result != 0x6001)) abort();
        // Malformed text stays malformed with room to spare, also when decoded in place.
        if (result == 0x6001 && !buffer.empty()) {
            std::vector<char> copy(text, text + textLength);
            uint32_t inPlace = 0;
            if (TDM_b64Decode(copy.data(), static_cast<uint32_t>(copy.size()),
                              reinterpret_cast<uint8_t *>(copy.data()), &inPlace,
                              static_cast<uint32_t>(copy.size())) != 0x6001) {
                abort();
            }
        }
        return 0;
    }
    if (decoded > bufferSize || decoded > textLength / 4 * 3) abort();

    char *encoded = nullptr;
    uint32_t encodedLength = 0;
    if (TDM_b64Encode(buffer.data(), decoded, &encoded, &encodedLength) != 0) abort();
    if (encodedLength != (decoded + 2) / 3 * 4 || encoded[encodedLength] != '\0') abort();
    std::vector<uint8_t> back(decoded + 1);
    uint32_t backLength = 0;
    if (TDM_b64Decode(encoded, encodedLength, back.data(), &backLength,
                      static_cast<uint32_t>(back.size())) != 0 ||
        backLength != decoded || std::memcmp(back.data(), buffer.data(), decoded) != 0) {
        abort();
    }
    QXA_PL_free(encoded);
    return 0;
}
