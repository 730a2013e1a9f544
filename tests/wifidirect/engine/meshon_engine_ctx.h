// The engine's core made ready for a test and taken down again (its lists emptied apart): a zeroed
// context with its settings read and an empty application registry, messages to applications handed
// to `tap`.
#pragma once

#include <cstdint>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_util.h"

namespace tavi::test::meshon {

inline bool engineUp(void (*tap)(const uint8_t *, int, void *)) {
    mn_client_reset_ctx();
    mn_client_read_config();
    if (mn_api_app_reg_manager_create() != 0) return false;
    mn_api_jni_set_tap(tap, nullptr);
    return true;
}

// Empties the neighbour and connectivity lists, each under its lock.
inline void clearLists() {
    pthread_mutex_lock(&mc.nbr_lock);
    mn_api_neighbor_manager_del_all();
    pthread_mutex_unlock(&mc.nbr_lock);
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_api_connectivity_manager_del_all();
    pthread_mutex_unlock(&mc.connectivity_lock);
}

inline void engineDown() {
    mn_api_jni_set_tap(nullptr, nullptr);
    mn_api_app_reg_manager_del_all();
    mn_api_app_reg_manager_destroy();
    mn_util_adq_destory(&mc.adq);
}

}  // namespace tavi::test::meshon
