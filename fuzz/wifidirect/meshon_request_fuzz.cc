// Fuzz target: one application request, as a Java array or a callback reply would carry it, into
// the request dispatcher with two applications registered and a send and a receive content
// present. An add-content request's path is pointed at a file of the scratch directory, so that
// no input reads, creates or removes a file outside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return -1;
    if (size > 0 && meshon_fuzz::isEngineEndingType(data[0])) return -1;
    meshon_fuzz::resetContents(size > 1 && (data[1] & 1));
    std::vector<uint8_t> request(data, data + size);
    if (size > 0 && data[0] == 120) meshon_fuzz::confinePath(request.data(), request.size());
    mn_client_process_ae_signaling(request.data(), static_cast<int>(size));
    meshon_fuzz::resetApplications();
    return 0;
}
