// Fuzzes the WSP push header parser: any bytes must parse within their own length, and what it
// accepts must describe a body that lies inside the input and a MAC ended by its zero byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exactly sized copy, so that any read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    QXA_WSP_Header header;
    const uint16_t result =
        QXA_WSP_parse(input.data(), static_cast<uint32_t>(input.size()), &header);
    if (result != 0) {
        if (result != 0x6001 && result != 0x10 && result != 0x12) abort();
        return 0;
    }
    const uint8_t *end = input.data() + input.size();
    if (header.body == nullptr || header.bodyLength == 0) abort();
    if (header.body < input.data() || header.body + header.bodyLength != end) abort();
    if (header.mac != nullptr) {
        const auto *mac = reinterpret_cast<const uint8_t *>(header.mac);
        if (mac < input.data() || mac + 40 >= header.body || mac[40] != 0) abort();
    }
    if (header.securityType < -1 || header.securityType > 3) abort();
    return 0;
}
