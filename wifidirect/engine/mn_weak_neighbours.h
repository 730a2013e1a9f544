// What the engine's core calls of its neighbours that are built later: the transfer, beacon,
// neighbour, connectivity, content, TCP and report modules of the engine, and the connection
// layer's public calls. Each is declared weak: where one is absent its thread is not started, its
// handler ignores the message, its list is empty and its query finds nothing; the caller then
// takes that function's own failure case, never a faked success. The module that defines a
// function removes it from here.
#pragma once

#include <stdint.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client_tcp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MN_WEAK __attribute__((weak))

// The connection layer's public calls.
int MNHLNfcSrcInvoke(void) MN_WEAK;
int MNHLNfcSinkInvoke(const uint8_t *addr) MN_WEAK;

#ifdef __cplusplus
}
#endif
