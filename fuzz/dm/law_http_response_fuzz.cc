// Fuzzes the lock-and-wipe engine's HTTP receive analysis (header block, status, header lines,
// chunked decoding and the hand-over of each call's bytes) with the response cut into calls where
// the input says (input layout and shared checks: http_response_fuzz_common.h). The same response
// is also analysed in one call: both must report the same failures and, when neither failed,
// deliver the same body. A call that held no body bytes must hand over a cleared buffer, and no
// call may hand over more bytes than it received.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/dm/http_response_fuzz_common.h"

namespace {

// The buffer comes in filled with 0xA5 and the length set to all ones, so that a call that hands
// over nothing is seen to clear both.
void checkCleared(const QXA_HTTP_Context &context, const std::vector<uint8_t> &buffer,
                  uint16_t result, uint32_t dataLength, bool quiet) {
    if (result == 0 && dataLength == 0 && quiet &&
        context.response.bodyState == QXA_HTTP_BODY_NONE) {
        for (uint8_t byte : buffer) {
            if (byte != 0) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const tavi::fuzz::http::Setup kSetup{"http://dm.test:8080", 0xA5, 0xFFFFFFFF,
                                                checkCleared};
    return tavi::fuzz::http::fuzzOneInput(data, size, kSetup);
}
