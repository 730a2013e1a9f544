// Fuzzes the "x-syncml-hmac" header parser with arbitrary header text: the parse must stay within
// the text, leave either all three fields set or none, and what it parsed must come out of the
// writer and parse back to the same user name and MAC.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "dm/sdk/source/platform/qxa_pl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The header is text: it ends at the first NUL.
    const std::string header(reinterpret_cast<const char *>(data), size);
    SESS_HMAC record{};
    const uint16_t r = SESS_HMAC_createFromHeader(header.c_str(), &record);
    const bool all =
        record.algorithm != nullptr && record.username != nullptr && record.mac != nullptr;
    const bool none =
        record.algorithm == nullptr && record.username == nullptr && record.mac == nullptr;
    if (r == 0 ? !all : !none) abort();
    if (r != 0 && r != 0x6303 && r != 0x11) abort();
    if (r == 0) {
        const std::string user = record.username;
        const std::string mac = record.mac;
        const std::string algorithm = record.algorithm;
        char *written = SESS_HMAC_getHeader(&record);
        if (written == nullptr) abort();
        // A value the writer puts back in quotes or unchanged parses back when it holds no comma
        // or quote of its own.
        if (user.find_first_of(",\"\\") == std::string::npos &&
            mac.find_first_of(",\"\\") == std::string::npos &&
            algorithm.find_first_of(",\"\\") == std::string::npos) {
            SESS_HMAC again{};
            if (SESS_HMAC_createFromHeader(written, &again) != 0) abort();
            if ("\"" + user + "\"" != again.username || mac != again.mac) abort();
            SESS_HMAC_destroy(&again);
        }
        QXA_PL_free(written);
    }
    SESS_HMAC_destroy(&record);
    return 0;
}
