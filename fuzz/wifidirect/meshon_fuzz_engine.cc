// The fuzz targets' engine context (see meshon_fuzz_engine.h).
#include "fuzz/wifidirect/meshon_fuzz_engine.h"

#include <android/log.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"

namespace meshon_fuzz {
namespace {

void dropLine(int, const char *, const char *, void *) {}
void dropMessage(const uint8_t *, int, void *) {}

void registerApp(uint16_t tag, uint16_t port) {
    std::vector<uint8_t> m(666, 0);
    m[0] = MN_REQ_REGISTER;
    m[2] = static_cast<uint8_t>(tag >> 8);
    m[3] = static_cast<uint8_t>(tag);
    uint32_t pid = htonl(1000u + tag);
    memcpy(m.data() + MN_REG_PID, &pid, 4);
    char options[32];
    int n = snprintf(options, sizeof options, "-port\t%u\t-pass\tp", port);
    memcpy(m.data() + MN_REG_OPT, options, static_cast<size_t>(n));
    m[MN_REG_OPTCNT] = 4;
    mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
}

}  // namespace

void setUpEngine() {
    tavi_log_set_sink(dropLine, nullptr);
    mn_api_jni_set_tap(dropMessage, nullptr);
    setenv("TAVI_MESHON_CONABS_LIB", "/", 1);  // present: no warning after each registration
    mn_client_reset_ctx();
    mn_client_read_config();
    mn_api_app_reg_manager_create();
    resetApplications();
}

void resetApplications() {
    mn_api_app_reg_manager_del_all();
    mn_util_adq_destory(&mc.adq);
    registerApp(0x0101, 0);
    registerApp(0x0202, 11100);
}

bool isEngineEndingType(uint8_t type) { return type == MN_REQ_UNREGISTER; }

}  // namespace meshon_fuzz
