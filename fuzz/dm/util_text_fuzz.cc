// Fuzzes the byte-wise text helpers and the hex decoder on arbitrary bytes: splitting at an
// arbitrary (possibly empty) separator, token reading with small buffers, searches and decimal
// tokens must stay within their inputs, and split pieces must join back to the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/pkg/util/hex.h"
#include "dm/sdk/source/pkg/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // Byte 0: separator length (0..3); byte 1: token buffer size; then separator, then text.
    const size_t separatorLength = data[0] % 4;
    const uint32_t bufferSize = data[1] % 8;
    if (size < 2 + separatorLength) return 0;
    const std::string separator(reinterpret_cast<const char *>(data + 2), separatorLength);
    const uint8_t *body = data + 2 + separatorLength;
    const size_t bodyLength = size - 2 - separatorLength;

    // The raw bytes, exactly sized, for the functions that take a length.
    std::vector<char> raw(body, body + bodyLength);
    std::vector<uint8_t> bytes(bodyLength / 2 + 1);
    QXA_UTL_hexDecode(raw.data(), bytes.data(), static_cast<uint32_t>(bodyLength));
    QXA_UTL_utf8nstr(raw.data(), separator.c_str(), static_cast<uint32_t>(bodyLength));

    // Terminated copies for the text functions (they stop at the first NUL).
    const std::string text(raw.begin(), raw.end());
    const std::string sep(separator.c_str());

    char **pieces = nullptr;
    uint32_t count = 0;
    if (QXA_UTL_utf8split(text.c_str(), sep.c_str(), &pieces, &count) == 0) {
        std::string joined;
        for (uint32_t i = 0; i < count; ++i) {
            if (i != 0) joined += sep;
            joined += pieces[i];
        }
        if (joined != std::string(text.c_str())) abort();
        QXA_UTL_utf8splitFree(pieces, count);
    }

    if (bufferSize > 0) {
        std::vector<char> token(bufferSize);
        uint32_t position = 0;
        const uint32_t length = static_cast<uint32_t>(std::strlen(text.c_str()));
        for (int guard = 0; guard <= static_cast<int>(length) + 1; ++guard) {
            QXA_UTL_utf8getNextSubstr(text.c_str(), sep.empty() ? ';' : sep[0], &position,
                                      token.data(), bufferSize);
            if (std::strlen(token.data()) >= bufferSize) abort();
            if (position > length) break;
        }
        if (position <= length) abort();  // every call moves forward
    }

    QXA_UTL_utf8casestr(text.c_str(), sep.c_str());
    bool ok = false;
    QXA_UTL_getDecNumber(text.c_str(), &ok);
    QXA_UTL_isPureDecNumber(text.c_str());
    return 0;
}
