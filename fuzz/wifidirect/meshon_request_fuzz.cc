// Fuzz target: one application request, as a Java array or a callback reply would carry it, into
// the request dispatcher with two applications registered.
#include <cstddef>
#include <cstdint>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return -1;
    if (size > 0 && meshon_fuzz::isEngineEndingType(data[0])) return -1;
    mn_client_process_ae_signaling(data, static_cast<int>(size));
    meshon_fuzz::resetApplications();
    return 0;
}
