/*
 * Functions of the NFC stack's upper layers (HCI receive routing, the adapter, the library's
 * client interface) that the controller link calls but that are built later. They are declared
 * weak: where one is absent the caller takes that function's own failure case (the packet is
 * dropped with a log, the NFC switch counts as off, no SIM-boot wait), never a faked success.
 * Tests link recording doubles that define them.
 */
#pragma once

#include <cstdint>

extern "C" {
// Routes one received HCI packet; 0 handled, non-zero refused.
int HCIDC_recvData_FromHCI(uint16_t size, uint8_t *packet) __attribute__((weak));
// Reports the pending command's pseudo response; 0 done.
int HCIDC_pseudoSendCmdRes(void) __attribute__((weak));
// -1 while the process manager waits for the SIM to boot, else 0.
int AHCONV_isWaitSimBootAction(void) __attribute__((weak));
// The client's NFC switch: -1 on, 0 off.
int LIBTOP_isNfcCheckBoxOn(void) __attribute__((weak));
// Restarts the library's autopolling; 0 ready, non-zero failure.
int LIBTOP_restartAutoPolling(int32_t flag) __attribute__((weak));
// Cancels the library's current action; 0 done, non-zero failure.
int LIBTOP_cancelNfc(void) __attribute__((weak));
}
