// The process manager as the controller link's own tests see it when they play no part of it:
// every call takes its failure case (an answer or notification is refused with 2, the state
// reads 0 with every flag clear, a transaction finds no record). A static library: a test that
// links its own double (procmgr_double.cc) never pulls this object.
#include "nfc/controller/procmgr.h"

extern "C" int PROCMGR_cmdRes(int, uint8_t *) { return 2; }
extern "C" int PROCMGR_notifyData(unsigned, uint8_t *) { return 2; }
extern "C" int PROCMGR_getProcMgrState(void) { return 0; }
extern "C" int PROCMGR_isResetAction(void) { return 0; }
extern "C" int PROCMGR_isWaitSimBootAction(void) { return 0; }
extern "C" int PROCMGR_isThruMode(void) { return 0; }
extern "C" UimTransactionData *PROCMGR_getUimTransactionDataPointer(void) { return nullptr; }
extern "C" int PROCMGR_notifyPni_propSend(unsigned) { return 2; }
extern "C" int PROCMGR_notifyCenCtrl(void) { return 0; }
