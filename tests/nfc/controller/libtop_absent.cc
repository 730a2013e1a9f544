// The client interface as the controller link's own tests see it when they play no part of it:
// the NFC switch is off, and a restart or a cancel fails. A static library: a test that links
// its own double (neighbour_double.cc) never pulls this object.
#include "nfc/controller/neighbours.h"

extern "C" int LIBTOP_isNfcCheckBoxOn(void) { return 0; }
extern "C" int LIBTOP_restartAutoPolling(int32_t) { return -1; }
extern "C" int LIBTOP_cancelNfc(void) { return -1; }
