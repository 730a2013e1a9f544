/*
 * The process manager's state, requests and dispatch (see procmgr.h): the module variables, the
 * life-cycle entries, the getters, the stop-sequence guard, the three timers, the UIM-link, SIM,
 * SWP, option and thru-mode entries, and the two dispatchers that take every answer and event
 * from the adapter. The discovery cycle, the sense steps and the stops are in procmgr_discover.cc.
 */
#include "nfc/library/procmgr.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"
#include "nfc/library/libtop.h"
#include "nfc/library/neighbours.h"
#include "nfc/library/procmgr_state.h"

// The variables are built on the first call, and C++ makes that first construction thread-safe, so
// no other static object can reach them too early. Every caller gets the same object. Single
// fields are atomic or have a lock, but a sequence over several fields is not one atomic step.
ProcMgrVars &pmv() {
    static ProcMgrVars v;
    return v;
}

// Hands out a copy taken under the lock, so changes to it have no effect until pmSetStep writes
// them back. Reading, changing and writing back are separate steps, and a write from another
// thread in between would be overwritten.
NextPollListenParam pmStep() {
    std::lock_guard<std::mutex> g(pmv().stepLock);
    return pmv().step;
}

void pmSetStep(const NextPollListenParam &step) {
    std::lock_guard<std::mutex> g(pmv().stepLock);
    pmv().step = step;
}

// Narrows the adapter's results to three: ok, refused and failed. Refused is kept apart so that
// callers can tell it from an error; every other adapter value becomes kPmFail.
int pmResult(const char *name, int adapterResult) {
    if (adapterResult == kAhcOk) {
        NFC_LOGD(PM_TAG, "%s() end", name);
        return kPmOk;
    }
    return adapterResult == kAhcRefused ? kPmRefused : kPmFail;
}

// Compares only the first byte, which PROCMGR_cmdRes has already checked to exist. A late answer
// to an abandoned request fails here, because waitResCode has moved on to another code or to 0.
bool pmCodeCheck(const char *name, const uint8_t *msg) {
    if (msg[0] == pmv().waitResCode.load()) return true;
    NFC_LOGE(PM_TAG, "%s() invalid timing receive", name);
    return false;
}

// Yields the flag convention used for the LIBTOP notifications, -1 for success and 0 for failure.
// A two-byte answer with status 0 gives -1; status 1, or a length of 3, gives 0. The size is
// tested first, so a one-byte answer is not read past its end.
int32_t pmOk(int size, const uint8_t *msg) { return size == 2 && msg[1] == 0 ? -1 : 0; }

bool pmCancelled(void) { return NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction() != 0; }

int pmStopDiscovery(void) {
    PROCMGR_setProcMgrState(kProcMgrStateIdle);
    return PROCMGR_setTgtWaitSetting(-1);
}

// Re-enters the tag operation with the cancel command and the shared record. The result is zeroed
// first so that a value left by an earlier step is not taken for the outcome of the cancel.
int pmCancelTagOpe(void) {
    TagOpeData &ope = pmv().tagOpe;
    ope.result = 0;
    return NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &ope);
}

// Stops a timer still held in the slot before starting the new one, so one slot stands for at most
// one running timer. The new id is stored only after the start call has returned. A failed start
// has no return path to the caller and leads to LIBCOM_exitNfc instead.
void pmStartTimer(std::atomic<TimerId> &id, int sec, int nsec, TimerCallback callback,
                  const char *name) {
    pmTakeTimer(id);
    TimerId fresh = kTimerIdNone;
    const int rc = TIM_startTimer(&fresh, sec, nsec, callback);
    if (rc != 0) {
        NFC_LOGE(PM_TAG, "%s() timer err, return = %d", name, rc);
        LIBCOM_exitNfc();
    }
    id.store(fresh);
}

// Returns true when this caller took the id out of the slot, even if stopping the timer then
// reports an error. That makes it the counterpart of pmExpired: of an answer and an expiry racing
// for the same id, just one gets true and may finish the operation.
bool pmTakeTimer(std::atomic<TimerId> &id) {
    const TimerId old = id.exchange(kTimerIdNone);
    if (old == kTimerIdNone) return false;
    const int rc = TIM_stopTimer(old);
    if (rc != 0) NFC_LOGE(PM_TAG, "timer stop err, return = %d", rc);
    return true;
}

bool pmExpired(std::atomic<TimerId> &id, TimerId expired, const char *name) {
    TimerId stored = id.load();
    if (stored != expired) {
        NFC_LOGE(PM_TAG, "%s() err timerId unknown %d %d", name, stored, expired);
        if (stored == kTimerIdNone) return false;
    }
    // Whoever swaps the id out owns the operation; an answer that got there first has left it
    // to none ("uart receive and timeout at same time").
    return id.compare_exchange_strong(stored, kTimerIdNone);
}

// Runs the action on a thread of its own, so the timer callback returns without waiting for a stop
// or cancel. The action gets a null argument and has to take its data from pmv(). Nobody joins the
// thread, so it is detached to free its resources when it ends.
void pmDetach(void *(*action)(void *), const char *name) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, action, nullptr) != 0) {
        NFC_LOGE(PM_TAG, "%s() create error", name);
        return;
    }
    if (pthread_detach(thread) != 0) NFC_LOGE(PM_TAG, "%s() detach error", name);
}

// --- life cycle ---------------------------------------------------------------------------------

extern "C" void PROCMGR_clearKestraBlockParam(void) {
    pmv().kestraMark = 0;
    pmv().kestraIgnore = 0;
    pmv().kestraLoop = 0;
}

// Puts the values of the running operation back to their start. The manager state, thru mode, the
// disable mark, the poll step, the LLCP parameters and the two timer ids are not touched here, so
// callers that need those reset must do it themselves.
extern "C" void PROCMGR_clearParam(void) {
    ProcMgrVars &v = pmv();
    v.discoverArg = 0;
    v.rfSettingReason = 0;
    v.tagOpeCmdType = kTagOpeNone;
    v.stopRfReason = 0;
    // Zero matches no code group in handlerOf, so after a clear no answer that passes through
    // pmCodeCheck is accepted until a new request sets its code.
    v.waitResCode = 0;
    // The reset value here is -1, and targetType below goes to 255, while the neighbouring fields
    // go to 0. A test for "nothing selected" has to use these values.
    v.tagP2pSelector = -1;
    v.pChckStatus = 0;
    v.targetType = 255;
    v.spdSet = 0;
    v.invalidResCnt = 0;
    PROCMGR_clearKestraBlockParam();
    AHCONV_clearParam();
}

// Each state change also clears itrEndedByLlcp, so code that wants that mark to last must set it
// after the state and not before. Only the low byte of the argument is kept, which is why the log
// masks it as well.
extern "C" void PROCMGR_setProcMgrState(int state) {
    pmv().state = static_cast<uint8_t>(state);
    pmv().itrEndedByLlcp = false;
    NFC_LOGD(PM_TAG, "PROCMGR_setProcMgrState() state = %d", state & 0xFF);
}

extern "C" int PROCMGR_getProcMgrState(void) { return pmv().state.load(); }

extern "C" int PROCMGR_init(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_init() start");
    AHCONV_clearReadyDriver();
    PROCMGR_setProcMgrState(kProcMgrStateInitial);
    PROCMGR_clearParam();
    // The adapter comes first, and the || stops at its failure, so the activity module is not
    // initialised when the adapter could not be.
    if (AHCONV_init() != kAhcOk || NFCSPEC_PROP_ACTIVITY_init() != kActivityOk) return kPmFail;
    NFC_LOGD(PM_TAG, "PROCMGR_init() end");
    return kPmOk;
}

extern "C" int PROCMGR_start(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_start() start");
    // With the driver already up no request is sent and so no answer will follow. Success is
    // reported right here, through the same notification that readyHost would use, and the caller
    // can wait for one event in both cases.
    if (AHCONV_checkReadyDriver() != 0) {
        LIBTOP_notifyFinish_startNfcLib(-1);
        NFC_LOGD(PM_TAG, "PROCMGR_start() end");
        return kPmOk;
    }
    // The awaited code is set before the request goes out. The answer comes in on another path and
    // may arrive before the adapter call returns; with the old code still in place pmCodeCheck
    // would turn it away. The other request entries keep the same order.
    pmv().waitResCode = kCmdReadyHost;
    return pmResult("PROCMGR_start", AHCONV_startAhconv());
}

extern "C" int PROCMGR_stop(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_stop() start");
    // closeLink takes this answer, clears the driver-ready mark and reports the end of the stop.
    pmv().waitResCode = kCmdCloseLink;
    return pmResult("PROCMGR_stop", AHCONV_stopAhconv());
}

extern "C" int PROCMGR_reset(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_reset() start");
    PROCMGR_setProcMgrState(kProcMgrStateInitial);
    PROCMGR_clearParam();
    // Must follow PROCMGR_clearParam, which zeroes waitResCode. While this code is set,
    // PROCMGR_isResetAction returns -1 and abnormal() treats the incoming message as the end of a
    // requested reset and not as an unexpected one.
    pmv().waitResCode = kCmdAbnormal;
    return pmResult("PROCMGR_reset", AHCONV_resetAhconv());
}

extern "C" int PROCMGR_checkReady(void) { return AHCONV_checkReadyDriver(); }
extern "C" int PROCMGR_isResetAction(void) {
    return pmv().waitResCode.load() == kCmdAbnormal ? -1 : 0;
}
// -1 while thru mode is on and 0 otherwise, so test against 0 or -1 and not against 1.
extern "C" int PROCMGR_isThruMode(void) { return pmv().thruMode.load(); }
extern "C" int PROCMGR_isWaitSimBootAction(void) { return LIBTOP_isWaitSimBootAction(); }
extern "C" UimTransactionData *PROCMGR_getUimTransactionDataPointer(void) {
    return LIBTOP_getUimTransactionDataPointer();
}

extern "C" int PROCMGR_getCenStatus(int32_t *out) {
    if (out == nullptr) return kPmBadArgument;
    // Read into a local first, so the caller's variable keeps its old value when the adapter
    // fails.
    int level = 0;
    if (AHCONV_getCenStatus(&level) != kAhcOk) return kPmFail;
    *out = level;
    return kPmOk;
}

// Raises both lines, runs the adapter's recovery while they are high, then lowers them in the same
// order. The int argument is unused, and the returned value is that of the final LIBTOP_setPon(0),
// not of the recovery step.
extern "C" int PROCMGR_Recovery(int) {
    NFC_LOGD(PM_TAG, "PROCMGR_Recovery() start");
    LIBTOP_setHsel(1);
    LIBTOP_setPon(1);
    AHCONV_startRecovery();
    LIBTOP_setHsel(0);
    return LIBTOP_setPon(0);
}

extern "C" int PROCMGR_Recovery_swp_activation(void) {
    // Blocks the calling thread for 250 ms and then reports success unconditionally; no answer is
    // awaited.
    usleep(250000);
    return kPmOk;
}

extern "C" int PROCMGR_notifyCenCtrl(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_notifyCenCtrl() start");
    LIBTOP_notify_cenCtrl();
    // The receiver is stopped before its descriptor is closed, so it does not read from a closed
    // or reused one. URT_recvStart takes no argument, so the new descriptor has to be stored
    // before reception resumes.
    URT_recvStop();
    URT_close(g_VNFC_UART_fileDiscriptor.load());
    g_VNFC_UART_fileDiscriptor.store(URT_open());
    URT_recvStart();
    NFC_LOGD(PM_TAG, "PROCMGR_notifyCenCtrl() end");
    return kPmOk;
}

// --- the stop-sequence guard --------------------------------------------------------------------

extern "C" void PROCMGR_setStartDisableAction(void) {
    // Set before waiting for the SIM boot, so a thread entering PROCMGR_waitDisableAction during
    // that wait already sees the mark. PROCMGR_clearStartDisableAction has to follow, or such
    // waiters sit out their full time limit.
    pmv().startDisable = -1;
    LIBTOP_waitSimBootAction();
}

extern "C" void PROCMGR_clearStartDisableAction(void) { pmv().startDisable = 0; }

// Polls the mark up to 501 times at 10 ms, about 5.01 s in all, and returns as soon as it is no
// longer -1. After the limit it logs and returns as well; there is no result, so the caller goes
// on either way and cannot tell the two cases apart.
extern "C" void PROCMGR_waitDisableAction(void) {
    for (int i = 0; i < 501; ++i) {
        if (pmv().startDisable.load() != -1) return;
        usleep(10000);
    }
    NFC_LOGE(PM_TAG, "PROCMGR_waitDisableAction() disable wait over 5s. so recovery escape");
}

// --- timers of the data exchange and the presence check ---------------------------------------

namespace {

// Runs once the exchange timer has been claimed, and ends the exchange along one of two routes: a
// proprietary exchange is cancelled in the adapter, any other one is ended by stopping the RF
// field. The result is used only for the log line.
void *transceiveAction(void *) {
    NFC_LOGD(PM_TAG, "PROCMGR_expiredTimerAction_transceive_action() start");
    int rc = kPmOk;
    if (pmv().waitResCode.load() == kCmdPropData) {
        // Switched before the cancel is sent, because the next answer expected is the exit of the
        // proprietary mode, which exitProp checks against this code.
        pmv().waitResCode = kCmdPropExit;
        const int a = AHCONV_cancelSendItrPropData();
        // Nothing was left to cancel, so no exit answer will arrive to finish the exchange. The
        // client is told here, or it would go on waiting.
        if (a == kAhcNotApplicable)
            LIBTOP_notifyFinish_transceiveData(kTransceiveNoAnswer);
        else if (a != kAhcOk && a != kAhcFail)
            rc = kPmFail;
    } else {
        rc = PROCMGR_stopRFAction(kStopTransceiveTimeout);
    }
    // Cleared only after the cancel or stop has been requested, so until then the flag still shows
    // the timeout as being handled.
    pmv().transceiveTimerFlag = 0;
    if (rc != kPmOk && rc != kPmRefused)
        NFC_LOGE(PM_TAG,
                 "PROCMGR_expiredTimerAction_transceive_action() stop RF or cancel Prop error");
    return nullptr;
}

// Like transceiveAction, but for the presence check: the outcome is decided by pmPropExitDecision,
// either here or after the exit answer, and not reported as a failed exchange.
void *pChckAction(void *) {
    NFC_LOGD(PM_TAG, "PROCMGR_expiredTimerAction_pChck_action() start");
    pmv().waitResCode = kCmdPropExit;
    // Without a proprietary exchange left to cancel, decide as its exit answer would.
    if (AHCONV_cancelSendItrPropData() == kAhcNotApplicable) pmPropExitDecision();
    return nullptr;
}

}  // namespace

// The work is started only if this expiry still owns the timer. If an answer took the id first,
// pmExpired returns false and nothing more happens, so the exchange is not finished twice.
extern "C" void PROCMGR_expiredTimerAction_transceive(TimerId id) {
    if (pmExpired(pmv().timerTransceive, id, "PROCMGR_expiredTimerAction_transceive"))
        pmDetach(transceiveAction, "PROCMGR_expiredTimerAction_transceive");
}

// Same ownership rule as for the exchange timer, applied to the separate presence-check slot, so
// the two timers can run and expire independently.
extern "C" void PROCMGR_expiredTimerAction_pChck(TimerId id) {
    if (pmExpired(pmv().timerPchck, id, "PROCMGR_expiredTimerAction_pChck"))
        pmDetach(pChckAction, "PROCMGR_expiredTimerAction_pChck");
}

// --- UIM link, SIM, SWP and option commands -----------------------------------------------------

extern "C" int PROCMGR_startUimConnectivity(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_uimStartConnectivity() start");
    // The answer goes to readyUim, which reports through the start notification of the library and
    // not through one of its own.
    pmv().waitResCode = kCmdReadyUim;
    return pmResult("PROCMGR_uimStartConnectivity", AHCONV_startUimConnectivity());
}

extern "C" int PROCMGR_cancelUimConnectivity(void) { return AHCONV_cancelUimConnectivity(); }

extern "C" int PROCMGR_clearIdRefData(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_clearIdRefData() start");
    pmv().waitResCode = kCmdClearIdRefData;
    return pmResult("PROCMGR_clearIdRefData", AHCONV_clearIdRefData());
}

extern "C" int PROCMGR_setWhiteList(int on) {
    NFC_LOGD(PM_TAG, "PROCMGR_setWhiteList() start");
    pmv().waitResCode = kCmdWhiteList;
    return pmResult("PROCMGR_setWhiteList", AHCONV_setWhiteList(on));
}

extern "C" int PROCMGR_reactivateSwio(int flag) {
    NFC_LOGD(PM_TAG, "PROCMGR_reactivateSwio() start");
    pmv().waitResCode = kCmdReactivateSwio;
    return pmResult("PROCMGR_reactivateSwio", AHCONV_reactivateSwio(flag));
}

extern "C" int PROCMGR_checkSimExist(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_checkSimExist() start");
    // The code is also passed to the adapter. The checkSimExist handler serves two codes and uses
    // this one to tell a client's question from the periodic check, which answers with
    // kCmdClfStatus.
    pmv().waitResCode = kCmdSwpStatus;
    return pmResult("PROCMGR_checkSimExist", AHCONV_checkSwpStatus(kCmdSwpStatus));
}

extern "C" int PROCMGR_checkSessionId(int source) {
    NFC_LOGD(PM_TAG, "PROCMGR_checkSessionId() start");
    pmv().waitResCode = kCmdSimSessionId;
    return pmResult("PROCMGR_checkSessionId", AHCONV_checkSimSessionId(source));
}

extern "C" int PROCMGR_checkNfcLock(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_checkNfcLock() start");
    // The lock check and the CID chain await the same code. The readAdr handler separates them by
    // the register byte of the answer, where 0 means the lock.
    pmv().waitResCode = kCmdReadAdr;
    return pmResult("PROCMGR_checkNfcLock", AHCONV_checkNfcLock());
}

extern "C" int PROCMGR_setCIDSetting(int wanted) {
    NFC_LOGD(PM_TAG, "PROCMGR_setCIDSetting() start");
    // Any non-zero request becomes -1. The wish is stored because the chain runs over several
    // answers, and readAdr consults it at each of them.
    pmv().cidWanted = wanted != 0 ? -1 : 0;
    pmv().waitResCode = kCmdReadAdr;
    return pmResult("PROCMGR_setCIDSetting", AHCONV_checkCIDSupport(0));
}

extern "C" int PROCMGR_getClfVersion(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_getClfVersion() start");
    pmv().waitResCode = kCmdClfVersion;
    return pmResult("PROCMGR_getClfVersion", AHCONV_getClfVersion());
}

extern "C" int PROCMGR_setRfSetting(int length, const uint8_t *block) {
    NFC_LOGD(PM_TAG, "PROCMGR_setRfSetting() start");
    // The length is cut to 16 bits below, so 65536 would turn into 0; the limit of 0xFFFF keeps
    // the length sent equal to the one given.
    if (block == nullptr || length <= 0 || length > 0xFFFF) return kPmBadArgument;
    pmv().waitResCode = kCmdAdjustValue;
    // Names the requester, since the same answer code also serves settings made inside the
    // library. setRfSettingAnswer reads the reason to decide between the client notification and
    // the internal continuation.
    pmv().rfSettingReason = kRfReasonClient;
    return pmResult("PROCMGR_setRfSetting",
                    AHCONV_setRfSetting(static_cast<uint16_t>(length), block));
}

extern "C" int PROCMGR_setPollSetting(unsigned flags, unsigned selectPollType,
                                      const int16_t times[4]) {
    // Only hands the values to the activity module; no answer code is set, so no controller answer
    // is awaited for this call.
    return NFCSPEC_PROP_ACTIVITY_setPollSetting(flags, selectPollType, times) == kActivityOk
               ? kPmOk
               : kPmFail;
}

extern "C" int PROCMGR_setListenSetting(PollListenRecord record) {
    return NFCSPEC_PROP_ACTIVITY_setListenSetting(record) == kActivityOk ? kPmOk : kPmFail;
}

// --- thru mode ----------------------------------------------------------------------------------

extern "C" int PROCMGR_enterThruMode(void) {
    // A second entry is refused, and the || means the adapter is not asked again in that case. The
    // mark is set only after the adapter has agreed, so a failed entry leaves normal dispatch in
    // place.
    if (pmv().thruMode.load() == -1 || AHCONV_enterThruMode() != kAhcOk) return kPmNotNow;
    pmv().thruMode = -1;
    return kPmOk;
}

extern "C" int PROCMGR_sendThruCmd(int size, const uint8_t *bytes) {
    if (pmv().thruMode.load() != -1) return kPmNotNow;
    if (bytes == nullptr || size <= 0 || size > 0xFFFF) return kPmBadArgument;
    AHCONV_sendThruCmd(static_cast<uint16_t>(size), bytes);
    return kPmOk;
}

extern "C" int PROCMGR_exitThruMode(void) {
    if (pmv().thruMode.load() != -1) return kPmNotNow;
    // On failure the mark stays set, so messages still go to the client as raw data and the exit
    // can be tried again.
    if (AHCONV_exitThruMode() != kAhcOk) return kPmFail;
    pmv().thruMode = 0;
    return kPmOk;
}

// --- LLCP parameters and the P2P target ---------------------------------------------------------

extern "C" int PROCMGR_setLlcpParam(const LlcpLinkParam *param) {
    if (param == nullptr) return kPmBadArgument;
    // The record is copied whole under the lock; tgtActivated reads it on the answer side, and
    // without the lock it could see half of the old and half of the new parameters.
    std::lock_guard<std::mutex> g(pmv().llcpLock);
    pmv().llcp = *param;
    return kPmOk;
}

extern "C" void *PROCMGR_getLlcpParam(int32_t role, int32_t *error) {
    // Asks the LLCP module by role. The record stored by PROCMGR_setLlcpParam is not what is
    // returned from here directly.
    return LLCP_getLLCPParam(role, error);
}

extern "C" int PROCMGR_getLlcpMode(int32_t *out) { return LIBTOP_getLlcpMode(out); }

// Acts only in the target state and returns to discovering. A repeated call finds another state,
// logs it and still returns kPmOk, so the caller need not track whether the peer has already gone.
extern "C" int PROCMGR_deactivateP2pTgt(void) {
    if (PROCMGR_getProcMgrState() == kProcMgrStateTarget) {
        LIBTOP_clearLlcpMode();
        AHCONV_checkAhconvStop();
        PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    } else {
        NFC_LOGD(PM_TAG, "PROCMGR_deactivateP2pTgt() already p2p Tgt finish");
    }
    return kPmOk;
}

extern "C" void *PROCMGR_getP2pItr_discoverParam(void) { return AHCONV_getDiscoverParam_p2pItr(); }
extern "C" void *PROCMGR_getP2pTgt_activatedParam(void) {
    return AHCONV_getActivatedParam_p2pTgt();
}

// --- answers ------------------------------------------------------------------------------------

namespace {

using Handler = int (*)(int size, uint8_t *msg);

// Fills table rows for codes that are known but need no work. The result is kPmOk, whereas a code
// without any row makes PROCMGR_cmdRes fail.
int noAction(int, uint8_t *) { return kPmOk; }

int readyHost(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_readyHost", msg)) return kPmBadArgument;
    // A failed start is reported to the client as 0, yet the handler returns kPmOk: its result
    // says that the message was handled, not that the request succeeded.
    LIBTOP_notifyFinish_startNfcLib(pmOk(size, msg));
    return kPmOk;
}

int setRfSettingAnswer(int size, uint8_t *msg) {
    const int32_t reason = pmv().rfSettingReason.load();
    if (reason == kRfReasonClient) {
        LIBTOP_notifyFinish_setRfSetting(pmOk(size, msg));
        return kPmOk;
    }
    return PROCMGR_rfSettingAnswer(reason, size, msg);
}

// Accepts just the two-byte success answer. Clearing the ready mark makes the next PROCMGR_start
// go through the whole start request instead of its short cut.
int allReset(int size, uint8_t *msg) {
    if (size != 2 || msg[0] != kCmdAllReset || msg[1] != 0) return kPmBadArgument;
    AHCONV_clearReadyDriver();
    return kPmOk;
}

int checkSessionId(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_checkSessionId", msg)) return kPmBadArgument;
    LIBTOP_notifyFinish_checkSessionId(pmOk(size, msg));
    return kPmOk;
}

int closeLink(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_closeLink", msg)) return kPmBadArgument;
    // Cleared even when the answer carries an error, and before the notification, so a client that
    // starts again on being notified does not find the old ready mark.
    AHCONV_clearReadyDriver();
    LIBTOP_notifyFinish_stopNfcLib(pmOk(size, msg));
    return kPmOk;
}

int clearIdRefData(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_clearIdRefdata", msg)) return kPmBadArgument;
    LIBTOP_notifyFinish_clearIdRefData(pmOk(size, msg));
    return kPmOk;
}

int setWhiteList(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_setWhiteList", msg)) return kPmBadArgument;
    LIBTOP_notifyFinish_setWhiteList(pmOk(size, msg));
    return kPmOk;
}

int tgtSendData(int size, uint8_t *msg) {
    if (size != 2 || !pmCodeCheck("PROCMGR_cmdResAction_p2pTgt_sendData", msg))
        return kPmBadArgument;
    return msg[1] == 0 ? kPmOk : kPmFail;
}

// Second half of the activation begun in tgtActivated. The target state is entered and the client
// told only after our general bytes have been accepted, with the activation data read afresh from
// the adapter.
int tgtSendGt(int size, uint8_t *msg) {
    if (size != 2 || !pmCodeCheck("PROCMGR_cmdResAction_p2pTgt_sendGt", msg)) return kPmBadArgument;
    if (msg[1] != 0) return kPmFail;
    PROCMGR_setProcMgrState(kProcMgrStateTarget);
    LIBTOP_notifyFinish_startDiscover_p2pTgt(0, AHCONV_getActivatedParam_p2pTgt());
    return kPmOk;
}

int tagRecvData(int size, uint8_t *msg) {
    // The size includes the code and status bytes, so the limit of 317 data bytes means a message
    // of at most 319.
    if (size - 2 > 317 || !pmCodeCheck("PROCMGR_cmdResAction_TagRw_recvData", msg))
        return kPmBadArgument;
    if (pmv().tagOpeCmdType.load() != kTagOpeNone) return pmTagOpeAnswer(size, msg, false);
    return PROCMGR_local_recvData_transceive(size, msg);
}

int tagRecvDataTag1(int size, uint8_t *msg) {
    if (size - 2 > 317 || !pmCodeCheck("PROCMGR_cmdResAction_TagRw_recvData_tag1", msg))
        return kPmBadArgument;
    // An answer that belongs to a presence check goes to the exchange path even though a tag
    // operation may still be recorded; without the second test it would be fed to that operation
    // as its next step.
    if (pmv().tagOpeCmdType.load() != kTagOpeNone && pmv().pChckStatus.load() == 0)
        return pmTagOpeAnswer(size, msg, true);
    return PROCMGR_local_recvData_transceive(size, msg);
}

// Passes peer data on to LLCP without the two leading bytes: a message of 12 bytes yields 10. A
// bad status is passed on too, as an error with length 0, so the link layer learns of it. After a
// cancel the data is dropped and counted as handled.
int itrRecvData(int size, uint8_t *msg) {
    if (size > 320 || !pmCodeCheck("PROCMGR_cmdResAction_p2pItr_recvData", msg))
        return kPmBadArgument;
    if (pmCancelled()) return kPmOk;
    uint8_t *buffer = pmv().receiveBuffer;
    int rc;
    if (size >= 2 && msg[1] == 0) {
        const int n = size - 2;
        std::memcpy(buffer, msg + 2, static_cast<size_t>(n));
        rc = LLCP_notifyRcvP2pItrData(0, n, buffer);
    } else {
        NFC_LOGE(PM_TAG, "PROCMGR_cmdResAction_p2pItr_recvData() receive error");
        rc = LLCP_notifyRcvP2pItrData(1, 0, buffer);
    }
    return rc == 0 ? kPmOk : kPmFail;
}

int exitProp(int size, uint8_t *msg) {
    if (size != 2 || !pmCodeCheck("PROCMGR_cmdResAction_propMode_exitProp", msg) || msg[1] != 0)
        return kPmBadArgument;
    return PROCMGR_local_exitProp(size, msg);
}

// The CID support chain: both CID-support bits (type A register 1, type B register 2) are
// brought to the wanted setting, reading each first and writing only what differs.
int cidFinish(int32_t result) {
    LIBTOP_notifyFinish_setCIDSetting(result);
    return kPmOk;
}

// If the adapter did not take the request, no answer will come to continue the chain, so the
// client gets its failure notification here.
int cidRequest(uint8_t awaited, int adapterResult) {
    pmv().waitResCode = awaited;
    if (adapterResult == kAhcOk) return kPmOk;
    cidFinish(0);
    return adapterResult == kAhcRefused ? kPmRefused : kPmFail;
}

// The message is code, value, register. Example with CID wanted: register 1 reads 0, so
// AHCONV_setCidSupport(0, -1) is sent; its answer for register 1 makes writeAdr read the second
// one; register 2 reads 1, which is as wanted, and cidFinish(-1) reports success.
int readAdr(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_option_readAdr", msg) || size != 3)
        return kPmBadArgument;
    const uint8_t value = msg[1];
    const uint8_t reg = msg[2];
    if (reg == 0) {
        LIBTOP_notifyFinish_checkNfcLock(value == 0 ? -1 : 0);
        return kPmOk;
    }
    if (reg != 1 && reg != 2) return kPmFail;
    // This value ends the chain as failed for either register, before any comparison with the
    // wanted setting.
    if (value == 2) return cidFinish(0);
    const bool wanted = pmv().cidWanted.load() != 0;
    NFC_LOGD(PM_TAG, wanted ? "PROCMGR_checkCidSupportResult_for_cidSupport() start"
                            : "PROCMGR_checkCidSupportResult_for_cidNotSupport() start");
    // Compares two truth values: with value 1 and wanted true, or value 0 and wanted false,
    // nothing has to be written.
    const bool asWanted = (value == 1) == wanted;
    if (reg == 1) {
        if (asWanted) return cidRequest(kCmdReadAdr, AHCONV_checkCIDSupport(1));
        return cidRequest(kCmdWriteAdr, AHCONV_setCidSupport(0, wanted ? -1 : 0));
    }
    if (asWanted) return cidFinish(-1);
    return cidRequest(kCmdWriteAdr, AHCONV_setCidSupport(1, wanted ? -1 : 0));
}

// The register byte decides where the answer belongs: 0 to the recovery write, 1 and 2 to the CID
// chain. The adapter's argument is one lower than the register, so after register 1 the call with
// 1 reads register 2.
int writeAdr(int size, uint8_t *msg) {
    if (size != 3 || msg[1] != 0) return kPmBadArgument;
    switch (msg[2]) {
        case 0:
            return PROCMGR_recoveryWriteAnswer(size, msg);
        case 1:
            return cidRequest(kCmdReadAdr, AHCONV_checkCIDSupport(1));
        case 2:
            return cidFinish(-1);
        default:
            return kPmFail;
    }
}

int checkSimExist(int size, uint8_t *msg) {
    if (msg[0] == kCmdSwpStatus) {
        LIBTOP_notifyFinish_checkSimExist(pmOk(size, msg));
        return kPmOk;
    }
    if (msg[0] == kCmdClfStatus) return PROCMGR_periodicSimCheckAnswer(size, msg);
    return kPmBadArgument;
}

// Each byte is widened to 32 bits before it is shifted. The bytes 01 02 03 give 0x010203, or
// 66051.
uint32_t be24(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

int clfVersion(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_option_getClfVersion", msg)) return kPmBadArgument;
    // Eight bytes are code, status and two three-byte numbers at offsets 2 and 5. The bytes 00 01
    // 02 00 03 04 after the status give 258 and 772. Any other length or status is reported as a
    // failure with both numbers 0.
    if (size == 8 && msg[1] == 0)
        LIBTOP_notifyFinish_getClfVersion(-1, static_cast<int32_t>(be24(msg + 2)),
                                          static_cast<int32_t>(be24(msg + 5)));
    else
        LIBTOP_notifyFinish_getClfVersion(0, 0, 0);
    return kPmOk;
}

int readyUim(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_connectivity_readyUim", msg)) return kPmBadArgument;
    LIBTOP_notifyFinish_startNfcLib(pmOk(size, msg));
    return kPmOk;
}

// This and the following one-line functions give entries from elsewhere the Handler signature, so
// they can stand in the tables below.
int tgtSet(int size, uint8_t *msg) { return PROCMGR_cmdResAction_waitSet_tgtSet(size, msg); }
int selRes(int size, uint8_t *msg) {
    return PROCMGR_cmdResAction_waitSet_p2pTgtParam_selRes(size, msg);
}
int reactivateSwio(int size, uint8_t *msg) {
    return PROCMGR_cmdResAction_waitSet_reactivateSwio(size, msg);
}
int tagSense(int size, uint8_t *msg) { return PROCMGR_cmdResAction_TagRw_senseTgt(size, msg); }
int tagEnd(int size, uint8_t *msg) { return PROCMGR_cmdResAction_TagRw_endOperation(size, msg); }
int itrSense(int size, uint8_t *msg) { return PROCMGR_cmdResAction_p2pItr_senseTgt(size, msg); }
int itrEnd(int size, uint8_t *msg) { return PROCMGR_cmdResAction_p2pItr_endOperation(size, msg); }
int sendPolling(int size, uint8_t *msg) {
    return PROCMGR_cmdResAction_option_sendPolling(size, msg);
}
int setSpdTime(int size, uint8_t *msg) { return PROCMGR_cmdResAction_option_setSPDTime(size, msg); }

// One table per code group, indexed by (low nibble - 1).
constexpr Handler kWaitSet[11] = {readyHost,          tgtSet,       noAction,       selRes,
                                  setRfSettingAnswer, allReset,     checkSessionId, closeLink,
                                  clearIdRefData,     setWhiteList, reactivateSwio};
// The position in a table is the meaning of the row: code 0x82 has low nibble 2 and reaches index
// 1, tgtSendData. Adding a row in the middle shifts all later codes, so codes without work need
// noAction to hold their place.
constexpr Handler kP2pTgt[5] = {noAction, tgtSendData, tgtSendGt, noAction, noAction};
constexpr Handler kTagRw[4] = {tagSense, tagRecvData, tagRecvDataTag1, tagEnd};
constexpr Handler kP2pItr[3] = {itrSense, itrRecvData, itrEnd};
constexpr Handler kPropMode[5] = {noAction, noAction, noAction, noAction, exitProp};
constexpr Handler kOption[9] = {noAction,   noAction,      sendPolling,   readAdr,   writeAdr,
                                setSpdTime, checkSimExist, checkSimExist, clfVersion};
constexpr Handler kConnectivity[3] = {readyUim, noAction, noAction};

// The count is written by hand next to each table and bounds the index in handlerOf. It has to
// change together with the length of the table it describes.
struct Group {
    uint8_t high;
    const Handler *rows;
    uint8_t count;
};
constexpr Group kGroups[] = {
    {0x70, kWaitSet, 11}, {0x80, kP2pTgt, 5}, {0x90, kTagRw, 4},        {0xA0, kP2pItr, 3},
    {0xB0, kPropMode, 5}, {0xC0, kOption, 9}, {0xE0, kConnectivity, 3},
};

// Splits the code into group and row: 0x94 finds the 0x90 group and row 4, tagEnd. Low nibble 0,
// or one above the count such as 0x7C in an 11-row group, gives null, as does an unknown group.
Handler handlerOf(uint8_t code) {
    const uint8_t low = code & 0x0F;
    for (const Group &g : kGroups) {
        if ((code & 0xF0) == g.high) return low >= 1 && low <= g.count ? g.rows[low - 1] : nullptr;
    }
    return nullptr;
}

// --- notifications ------------------------------------------------------------------------------

int tgtData(unsigned size, uint8_t *msg) {
    if (size > 320) return kPmFail;
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "PROCMGR_notifyAction_p2pTgt_recvData() unexpect recv");
        return kPmOk;
    }
    // Only the code byte precedes the data here, with no status byte as in the initiator's
    // answers. PROCMGR_notifyData has ruled out size 0, so n cannot be negative; the largest
    // message, 320 bytes, gives 319.
    const int n = static_cast<int>(size) - 1;
    std::memcpy(pmv().receiveBuffer, msg + 1, static_cast<size_t>(n));
    // Asked a second time because a cancel may arrive while the data is being copied, and LLCP
    // should then not be handed data of a discovery that has ended.
    if (pmCancelled()) return kPmOk;
    const int rc = LLCP_notifyRcvP2pTgtData(0, n, pmv().receiveBuffer);
    return rc == 0 ? kPmOk : kPmFail;
}

int tgtActivated(unsigned size, uint8_t *msg) {
    if (LIBTOP_isNfcCheckBoxOn() == 0) {
        NFC_LOGE(PM_TAG,
                 "PROCMGR_notifyAction_p2pTgt_activated() now NFC check off but p2p Tgt "
                 "activated");
        return kPmFail;
    }
    if (size != 2 || msg[1] != 0) return kPmFail;
    P2pTgtActivatedParam *param = AHCONV_getActivatedParam_p2pTgt();
    // A peer that sent general bytes gets ours in return, and the activation is completed later in
    // tgtSendGt. Without them there is nothing to exchange, so the target state is entered and the
    // client told at once.
    if (param != nullptr && param->generalBytesLength != 0) {
        uint8_t bytes[kGeneralBytesMax] = {};
        uint8_t length = 0;
        LlcpLinkParam llcp;
        {
            // The copy keeps the lock short: it is released before the general bytes are built and
            // sent.
            std::lock_guard<std::mutex> g(pmv().llcpLock);
            llcp = pmv().llcp;
        }
        LLCP_createGeneralBytes(bytes, &length, &llcp);
        if (length > sizeof bytes) return kPmFail;
        pmv().waitResCode = kCmdTgtSendGt;
        return AHCONV_sendGt_p2pTgt(length, bytes) == kAhcOk ? kPmOk : kPmFail;
    }
    PROCMGR_setProcMgrState(kProcMgrStateTarget);
    LIBTOP_notifyFinish_startDiscover_p2pTgt(0, param);
    return kPmOk;
}

int tgtDeactivated(unsigned size, uint8_t *msg) {
    if (size != 2 || msg[1] != 0) return kPmFail;
    // Done before the cancel check, so the LLCP mode does not outlive the link even when the
    // discovery has been cancelled.
    LIBTOP_clearLlcpMode();
    if (pmCancelled()) return kPmOk;
    PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    const int rc = LLCP_notifyRcvP2pTgtDeactivated();
    // Result 3 is not an error: the manager goes to idle instead of staying in discovering. Other
    // non-zero results are reported as failures and leave the discovering state set above.
    if (rc == 3) {
        PROCMGR_setProcMgrState(kProcMgrStateIdle);
        return kPmOk;
    }
    return rc == 0 ? kPmOk : kPmFail;
}

int propData(unsigned size, uint8_t *msg) {
    // The dispatcher sends the whole 0xB0 group here, so the exact code is checked again. The size
    // test for at least 2 comes before the subtraction, which on an unsigned value would otherwise
    // wrap round to a huge number.
    if (msg[0] != kCmdPropData || size < 2 || size - 2 > 317) return kPmFail;
    if (pmCancelled()) return kPmOk;
    return PROCMGR_local_recvPropData(size, msg);
}

int abnormal(unsigned size, uint8_t *msg) {
    if (size != 2 || msg[0] != kCmdAbnormal) return kPmFail;
    // The same message ends a requested reset and announces an unexpected one. PROCMGR_reset left
    // its code in waitResCode, and that alone tells the two apart.
    if (pmv().waitResCode.load() == kCmdAbnormal)
        LIBTOP_notifyFinish_resetNfcLib();
    else
        LIBTOP_notify_abnormalReset();
    return kPmOk;
}

}  // namespace

// Takes the answers to requests. A handler's kPmBadArgument comes out as kPmFail, so the adapter
// sees kPmBadArgument only for an empty or null message and otherwise ok, refused or failed.
extern "C" int PROCMGR_cmdRes(int size, uint8_t *msg) {
    NFC_LOGD(PM_TAG, "PROCMGR_cmdRes() start");
    if (size <= 0 || msg == nullptr) return kPmBadArgument;
    const Handler h = handlerOf(msg[0]);
    if (h == nullptr) return kPmFail;
    const int rc = h(size, msg);
    NFC_LOGD(PM_TAG, "PROCMGR_cmdRes() end");
    return rc == kPmOk || rc == kPmRefused ? rc : kPmFail;
}

extern "C" int PROCMGR_notifyData(unsigned size, uint8_t *msg) {
    NFC_LOGD(PM_TAG, "PROCMGR_notifyData() start");
    if (size == 0 || msg == nullptr) return kPmBadArgument;
    // Tested before the code byte is looked at: in thru mode the bytes belong to the client, and
    // one that happens to equal an event code must not trigger that event.
    if (pmv().thruMode.load() == -1) {
        LIBTOP_notify_recvThruData(static_cast<int32_t>(size), msg);
        return kPmOk;
    }
    const uint8_t code = msg[0];
    switch (code) {
        case kCmdTgtRecvData:
            return tgtData(size, msg);
        case kCmdTgtActivated:
            return tgtActivated(size, msg);
        case kCmdTgtDeactivated:
            return tgtDeactivated(size, msg);
        // Known events without work here; naming them keeps them from reaching the failure return
        // at the end.
        case kCmdOptOther:
        case kCmdConnNotice:
            return kPmOk;
        case kCmdTransaction:
            LIBTOP_notifyFinish_uimTransaction();
            return kPmOk;
        default:
            break;
    }
    // The exact codes are handled above, so only what is left is sorted by its high nibble, and
    // the two functions check the full code themselves.
    if ((code & 0xF0) == 0xB0) return propData(size, msg);
    if ((code & 0xF0) == 0xD0) return abnormal(size, msg);
    return kPmFail;
}

// Applies only while the presence check is in status 0x80. The full value is kept in
// blockNumberBit, and its lowest bit is put into the first frame byte, so 3 sets the bit and 2
// does not. OR can only set it, so the frame has to start with that bit clear for a 0 to take
// effect.
extern "C" int PROCMGR_notifyPni_propSend(unsigned pni) {
    if (pmv().pChckStatus.load() == 0x80) {
        pmv().blockNumberBit = pni;
        pmv().presenceFrame[0] = static_cast<uint8_t>(pmv().presenceFrame[0] | (pni & 1));
    }
    return kPmOk;
}
