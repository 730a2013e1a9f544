/*
 * Functions of the library's client interface that the controller link calls (the HCI receive
 * routing and the adapter's SIM-boot wait are in hcidc.h and ahconv.h). The library defines them
 * (nfc/library/libtop.cc); the link's own tests link recording doubles in their place.
 */
#pragma once

#include <cstdint>

extern "C" {
// The client's NFC switch: -1 on, 0 off.
int LIBTOP_isNfcCheckBoxOn(void);
// Restarts the library's autopolling; 0 ready, non-zero failure.
int LIBTOP_restartAutoPolling(int32_t flag);
// Cancels the library's current action; 0 done, non-zero failure.
int LIBTOP_cancelNfc(void);
}
