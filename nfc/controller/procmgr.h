/*
 * The process manager's calls that the adapter makes. The library defines them
 * (nfc/library/procmgr.cc); the adapter's own tests link a recording double in their place.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/uim_transaction.h"

constexpr int kProcMgrStateInitial = 0;
constexpr int kProcMgrStateDiscovering = 1;
constexpr int kProcMgrStateActivated = 2;
constexpr int kProcMgrStateIdle = 3;
constexpr int kProcMgrStateTarget = 4;

extern "C" {
int PROCMGR_cmdRes(int size, uint8_t *msg);
int PROCMGR_notifyData(unsigned size, uint8_t *msg);
int PROCMGR_getProcMgrState(void);
int PROCMGR_isResetAction(void);
int PROCMGR_isWaitSimBootAction(void);
int PROCMGR_isThruMode(void);
UimTransactionData *PROCMGR_getUimTransactionDataPointer(void);
int PROCMGR_notifyPni_propSend(unsigned pni);
int PROCMGR_notifyCenCtrl(void);
}
