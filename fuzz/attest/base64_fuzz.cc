// Fuzzing of the provisioning library's Base64 with fuzzed destination sizes: neither side
// writes past its destination or reports more than it had, and what the encoder wrote decodes
// back to exactly the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "attest/prov/attest_prov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    int encodeRoom = (data[0] | data[1] << 8) % 2048;
    int decodeRoom = (data[2] | data[3] << 8) % 2048;
    const uint8_t *source = data + 4;
    int length = static_cast<int>(size - 4);

    // Exactly sized destinations (never null, even when empty), so that the sanitizer sees any
    // write past them.
    std::unique_ptr<char[]> text(new char[size_t(encodeRoom)]);
    int left = length;
    int written = MLUtilB64Encode(text.get(), encodeRoom, source, &left);
    if (written < 0 || written > encodeRoom || written % 4 != 0 || left < 0 || left > length) {
        abort();
    }
    int consumed = length - left;
    std::unique_ptr<uint8_t[]> back(new uint8_t[size_t(consumed)]);
    int textLeft = written;
    int decoded = MLUtilB64Decode(back.get(), consumed, text.get(), &textLeft);
    if (decoded != consumed || textLeft != 0 || memcmp(back.get(), source, size_t(consumed)) != 0) {
        abort();
    }

    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(decodeRoom)]);
    int rawLeft = length;
    int got =
        MLUtilB64Decode(out.get(), decodeRoom, reinterpret_cast<const char *>(source), &rawLeft);
    if (got < 0 || got > decodeRoom || rawLeft < 0 || rawLeft > length) abort();
    return 0;
}
