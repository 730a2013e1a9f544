/*
 * What the process manager calls of the part of the library built later: the LLCP glue. Each is
 * declared weak, and where one is absent the caller takes that function's own failure case, never
 * a faked success: an LLCP upcall reports 3, no general bytes are made (and an activation that
 * brings the initiator's is refused).
 */
#pragma once

#include <cstdint>

#include "nfc/library/nfc_lib_types.h"
#include "nfc/library/procmgr.h"

extern "C" {
// The LLCP glue.
int LLCP_notifyRcvP2pTgtData(int result, int size, const uint8_t *bytes) __attribute__((weak));
int LLCP_notifyRcvP2pItrData(int result, int size, const uint8_t *bytes) __attribute__((weak));
int LLCP_notifyRcvP2pTgtDeactivated(void) __attribute__((weak));
void *LLCP_getLLCPParam(int32_t role, int32_t *error) __attribute__((weak));
int LLCP_createGeneralBytes(uint8_t *buffer, uint8_t *length, const LlcpLinkParam *param)
    __attribute__((weak));
}

constexpr int kLlcpAbsent = 3;
constexpr size_t kGeneralBytesMax = 48;
