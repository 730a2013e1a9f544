/*
 * Occupation of the controller's serial line and the driver nodes beside it.
 *
 * Before the stack sends anything it holds an occupation of one UartOccupationKind, granted by the
 * driver through a request on the control node, and gives it back afterwards
 * (VNFC_local_startProc / VNFC_local_endProc). Beside them: the control requests (UrtCc_), the
 * condition checks of the RF-field, CEN and availability nodes (CONDCHK_), the node wrappers
 * (NFCDev_) and the common functions (LIBCOM_), among them LIBCOM_exitNfc, the stack's one way
 * to end the process.
 *
 * The start lock is one atomic word taken by compare-and-swap (others retry every 50 us); the
 * check for a holder, the driver request and the recording of the grant happen under it, so two
 * starts of different kinds never both pass the check. Holder, end flag and duplicate count are
 * atomics.
 *
 * Results of the occupation calls: 0 held, 1 bad kind, 2 error, 5 refused by the RF field or the
 * CEN line, 7 an occupation is ending, 8 another kind holds the line.
 *
 * Locks (vnfc_occupation.cc): the start lock, an atomic flag spun on, makes the check, the request
 * and the record of an occupation start one step; under it the line may be opened (the link
 * control's g_uartStartLock) and its check timer started or stopped (tim.h). g_ctrlOpenLock guards
 * the control node's descriptor (g_ctrlFd) across its open and close, and is taken alone.
 */
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "nfc/controller/nfc_export.h"
#include "platform/vnfc/vnfc_node.h"

enum UartOccupationKind : int {
    kOccSetting = 0,
    kOccAutoPolling = 1,
    kOccReaderWriter = 2,
    kOccTarget = 3,
    kOccInterrupt = 4,
    kOccWaitSimBoot = 5,
};
// Pin requests of the same family (no occupation), the end request and the power-down request.
constexpr int kUrtCcHselHigh = 6;
constexpr int kUrtCcHselLow = 7;
constexpr int kUrtCcPonHigh = 8;
constexpr int kUrtCcPonLow = 9;
constexpr unsigned long kUrtCcRequestBase = 0xFE00;
constexpr unsigned long kUrtCcEndRequest = 0xFE0C;
constexpr unsigned long kUrtCcPowerDownRequest = 0xFE0D;
constexpr int kUrtCcGranted = 0;
constexpr int kUrtCcBusy = -1;

constexpr int kOccHolderNone = INT_MAX;
constexpr int kOccOk = 0;
constexpr int kOccBadKind = 1;
constexpr int kOccError = 2;
constexpr int kOccRefused = 5;
constexpr int kOccEnding = 7;
constexpr int kOccDuplicate = 8;
constexpr int kOccDuplicateForceEnd = 20;
// A failed read of the CEN node that CONDCHK_readCen reports as CEN high with result 0, as it
// does a last read of -1.
constexpr int kCondCenReadErrHigh = -10;

extern "C" {
int VNFC_local_startProc(int kind, int retry);
int VNFC_local_endProc(int kind);
int VNFC_getStartProcStatus(void);
int VNFC_checkCen_errRestartAutoPolling(int kind);
int VNFC_restartAutoPolling(int flag);

int UrtCc_VNFC_startProc(int request);
int UrtCc_VNFC_endProc(void);
int __urtcc_vnfc_check_open(void);

int CONDCHK_openRfs(void);
int CONDCHK_openCen(void);
int CONDCHK_openVnfcAvailable(void);
int CONDCHK_readRfs(int *out);
int CONDCHK_readCen(int *out);
int CONDCHK_notifyVnfcAvailable(void);
int CONDCHK_closeVnfcAvailable(void);
int CONDCHK_isReadVnfcAvailable(void);

int NFCDev_open(VnfcNode node, int flags);
ssize_t NFCDev_read(int fd, void *buf, size_t size);
int NFCDev_close(int fd);

void *LIBCOM_malloc(size_t size);
void LIBCOM_free(void *block);
int LIBCOM_isAllFree(void);
[[noreturn]] void LIBCOM_exitNfc(void);

// One body under six names: returns its argument and does nothing else.
NFC_EXPORT intptr_t LIBCOM_printDB(intptr_t value);
NFC_EXPORT intptr_t UrtCc_VNFC_init(intptr_t value);
NFC_EXPORT intptr_t __urtcc_vnfc_check_close(intptr_t value);
NFC_EXPORT intptr_t phOsalNfc_DbgString(intptr_t value);
NFC_EXPORT intptr_t phOsalNfc_DbgTrace(intptr_t value);
NFC_EXPORT intptr_t kve_nfc_tavi_boot_swp_act(intptr_t value);
}

// -1 while an occupation is being ended, else 0 (received packets are dropped, sends refused).
int VNFC_isEndProcDoing(void);
// True while a start holds the start lock.
bool VNFC_isStartLocked(void);
// Forgets the recorded holder without a request (link start, after the end request was issued).
void VNFC_forgetHolder(void);
// Forgets the holder and the condition nodes' state (tests, between cases; nothing is requested).
void VNFC_resetOccupationForTest(void);
