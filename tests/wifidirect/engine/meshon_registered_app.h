// One application registered with the sharing engine, its messages caught by a tap, as the
// engine's transfer tests start from; and the tidy-up that empties the engine's tables again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/wifidirect/engine/meshon_messages.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_util.h"

namespace meshon_test {

// Creates the registry, sets `tap` and registers one application (pid 8) under `tag`.
inline void registerApp(mn_api_jni_tap_fn tap, uint16_t tag, const std::string &options = "",
                        int option_count = 0) {
    ASSERT_EQ(mn_api_app_reg_manager_create(), 0);
    mn_api_jni_set_tap(tap, nullptr);
    ASSERT_EQ(mn_client_process_ae_signaling(
                  tavi::test::meshon::registration(1, tag, 8, options, option_count).data(), 666),
              0);
}

// Drops the tap, the neighbours, the applications and the delivery queue.
inline void unregisterAll() {
    mn_api_jni_set_tap(nullptr, nullptr);
    mn_api_neighbor_manager_del_all();
    mn_api_app_reg_manager_del_all();
    mn_api_app_reg_manager_destroy();
    mn_util_adq_destory(&mc.adq);
}

}  // namespace meshon_test
