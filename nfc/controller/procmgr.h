/*
 * The process manager's calls that the adapter makes. The process manager is built later; until
 * then each is declared weak and the adapter takes its failure case when one is absent: a
 * forwarded answer or notification gives 2, the state reads 0 and every flag clear, and a
 * transaction finds no record (2).
 */
#pragma once

#include <cstdint>

// The client's record of a SIM transaction. The client registers two buffers of
// kUimTransactionBufferSize bytes each; the adapter writes at most that many into either.
struct UimTransactionData {
    uint8_t aidLength;
    uint8_t *aid;
    uint8_t parameterLength;
    uint8_t *parameter;
};
constexpr unsigned kUimTransactionBufferSize = 255;

constexpr int kProcMgrStateInitial = 0;
constexpr int kProcMgrStateDiscovering = 1;
constexpr int kProcMgrStateActivated = 2;
constexpr int kProcMgrStateIdle = 3;
constexpr int kProcMgrStateTarget = 4;

extern "C" {
int PROCMGR_cmdRes(int size, uint8_t *msg) __attribute__((weak));
int PROCMGR_notifyData(unsigned size, uint8_t *msg) __attribute__((weak));
int PROCMGR_getProcMgrState(void) __attribute__((weak));
int PROCMGR_isResetAction(void) __attribute__((weak));
int PROCMGR_isWaitSimBootAction(void) __attribute__((weak));
int PROCMGR_isThruMode(void) __attribute__((weak));
UimTransactionData *PROCMGR_getUimTransactionDataPointer(void) __attribute__((weak));
int PROCMGR_notifyPni_propSend(unsigned pni) __attribute__((weak));
int PROCMGR_notifyCenCtrl(void) __attribute__((weak));
}
