// Fuzzes the HTTP client's receive analysis (header block, status, header lines, chunked body)
// with the response cut into calls where the input says (input layout and checks:
// http_response_fuzz_common.h). The same response is also analysed in one call: both must report
// the same failures, and when neither failed, deliver the same body.
#include <cstddef>
#include <cstdint>

#include "fuzz/dm/http_response_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const tavi::fuzz::http::Setup kSetup{"https://server.test", 0, 0, nullptr};
    return tavi::fuzz::http::fuzzOneInput(data, size, kSetup);
}
