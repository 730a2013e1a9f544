/*
 * Functions of the library's client interface that the controller link calls but that are
 * built later (the HCI receive routing and the adapter's SIM-boot wait are in hcidc.h and
 * ahconv.h). They are declared weak: where one is absent the caller takes that function's own
 * failure case (the NFC switch counts as off, no restart, no cancel), never a faked success.
 * Tests link recording doubles that define them.
 */
#pragma once

#include <cstdint>

extern "C" {
// The client's NFC switch: -1 on, 0 off.
int LIBTOP_isNfcCheckBoxOn(void) __attribute__((weak));
// Restarts the library's autopolling; 0 ready, non-zero failure.
int LIBTOP_restartAutoPolling(int32_t flag) __attribute__((weak));
// Cancels the library's current action; 0 done, non-zero failure.
int LIBTOP_cancelNfc(void) __attribute__((weak));
}
