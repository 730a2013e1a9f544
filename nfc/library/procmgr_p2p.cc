/*
 * The process manager's NFCIP-1 data paths for the LLCP stack: frames out as initiator (each
 * answered by the target's frame, answer 0xA2) and as target (answer 0x82 only acknowledges),
 * and the end of an initiator link that LLCP asks for. Data for a link that has already ended is
 * dropped with a log and reported as sent: LLCP notices through its own timeout.
 */
#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/library/libtop.h"
#include "nfc/library/procmgr.h"
#include "nfc/library/procmgr_state.h"

namespace {

// LIBTOP_getLlcpMode's report for an initiator link.
constexpr int32_t kReportedInitiator = 1;

}  // namespace

extern "C" int PROCMGR_sendP2pItrData(int size, const uint8_t *bytes) {
    if (PROCMGR_getProcMgrState() != kProcMgrStateActivated) {
        NFC_LOGD(PM_TAG, "PROCMGR_sendP2pItrData() already p2p Itr finish by PROCMGR state");
        return kPmOk;
    }
    int32_t mode = -1;
    if (LIBTOP_getLlcpMode(&mode) != 0 || mode != kReportedInitiator) {
        NFC_LOGD(PM_TAG, "PROCMGR_sendP2pItrData() already p2p Itr finish by LLCP Mode");
        return kPmOk;
    }
    if (size < 0 || size > 0xFFFF || (size > 0 && bytes == nullptr)) return kPmFail;
    pmv().waitResCode = kCmdItrData;
    const int a = AHCONV_sendData_p2pItr(static_cast<uint16_t>(size), bytes);
    return a == kAhcOk ? kPmOk : kPmFail;
}

extern "C" int PROCMGR_deactivateP2pItr(void) {
    if (PROCMGR_getProcMgrState() != kProcMgrStateActivated) {
        NFC_LOGD(PM_TAG, "PROCMGR_deactivateP2pItr() already p2p Itr finish");
        return kPmOk;
    }
    LIBTOP_clearLlcpMode();
    if (LIBTOP_isNfcCheckBoxOn() == 0) return kPmOk;
    LIBTOP_setWaitFlagOn();
    const int rc = PROCMGR_stopRFAction(kStopLlcpEnd);
    if (rc != kPmOk) {  // no stop went out, so no answer will release the mark
        LIBTOP_setWaitFlagOff();
        return rc;
    }
    // The 0xA3 answer of the stop releases the mark (reason kStopLlcpEnd).
    LIBTOP_waitFinishAction();
    return kPmOk;
}

extern "C" int PROCMGR_sendP2pTgtData(int size, const uint8_t *bytes) {
    if (PROCMGR_getProcMgrState() != kProcMgrStateTarget) {
        NFC_LOGD(PM_TAG, "PROCMGR_sendP2pTgtData() already p2p Tgt finish");
        return kPmOk;
    }
    if (size < 0 || size > 0xFFFF || (size > 0 && bytes == nullptr)) return kPmFail;
    pmv().waitResCode = kCmdTgtSendData;
    const int a = AHCONV_sendData_p2pTgt(static_cast<uint16_t>(size), bytes);
    return a == kAhcOk ? kPmOk : kPmFail;
}
