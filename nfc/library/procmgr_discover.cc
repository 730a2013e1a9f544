/*
 * The process manager's discovery cycle, sense steps and stops (see procmgr.h). While NFC is on
 * and nothing is activated, each step asks the timing activity for the next technology, sends
 * its test poll (after the listen parameters when the step asks for them) and, when nothing
 * answers, lets the controller listen on the listen timer before the next step. A test poll that
 * finds something starts the sense steps; a sensed remote is activated (state 2) and reported.
 * Every end of discovery runs the stop sequence (SEL_RES, wait-set, SPD time), which leaves the
 * controller listening on its own (state 3).
 *
 * Each step has exactly one answer or one timer outstanding; the answers run on the serial line's
 * frame-assembler thread, the listen action on a detached thread, the start on the client thread.
 */
#include <pthread.h>
#include <unistd.h>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/vnfc_occupation.h"
#include "nfc/library/libtop.h"
#include "nfc/library/neighbours.h"
#include "nfc/library/procmgr.h"
#include "nfc/library/procmgr_state.h"

namespace {

// Indexed by the step's pollType. PROCMGR_startPoll checks the index first and sends 0 for a value
// outside the table.
constexpr uint16_t kTestPollParam[kPollTypes] = {0x0040, 0x0400, 0x0002, 0x0004};
constexpr uint8_t kSpdStopSequence = 5;
// The limit is inclusive: 128 is accepted and 129 is rejected, so the cast to uint8_t in
// PROCMGR_setSPDTime loses nothing.
constexpr unsigned kSpdMax = 128;
// Size of the block that sendRfTypeA lends to LIBTOP_getRfTypeASetValue. No capacity is passed
// along, so it must cover the longest entry that call can write.
constexpr uint8_t kRfTypeAEntry = 6;
// Compared with the second byte of a sense answer; every other value there counts as a remote
// found.
constexpr uint8_t kSenseNothing = 0xFF;
// Third byte of a sense answer that ends the sense steps at once, even if the timing activity
// still has a technology to try.
constexpr uint8_t kSenseStatusEnd = 3;

int state() { return PROCMGR_getProcMgrState(); }
bool nfcOn() { return LIBTOP_isNfcCheckBoxOn() != 0; }

// --- start --------------------------------------------------------------------------------------

void *discoverThread(void *) {
    NFC_LOGD(PM_TAG, "PROCMGR_local_startDiscover() start");
    // The wait, the restart of the timing activity and the check for a running cycle are done
    // again here, because things may have changed since the client thread did them.
    PROCMGR_waitDisableAction();
    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    if (AHCONV_isAutoPollDoing() != 0) {
        NFC_LOGD(PM_TAG, "PROCMGR_local_startDiscover() already available exist");
        // Each way out of this thread has to clear the handshake, since PROCMGR_startDiscover
        // polls it without a time limit.
        pmv().handshake = 0;
        return nullptr;
    }
    // The state is set before the handshake is released, so the client's call does not return
    // before discovery is visible in the state. The first step runs after the release, so its
    // failure is not reported to the client.
    PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    pmv().handshake = 0;
    PROCMGR_startPollListen();
    NFC_LOGD(PM_TAG, "PROCMGR_local_startDiscover() end");
    return nullptr;
}

// --- listen timer -------------------------------------------------------------------------------

void *listenAction(void *) {
    NFC_LOGD(PM_TAG, "PROCMGR_expiredTimerAction_Listen_action() start(end log nothing)");
    // A remote may have been activated between the expiry and the start of this thread; a new poll
    // step would then disturb it.
    if (state() != kProcMgrStateActivated) PROCMGR_startPollListen();
    return nullptr;
}

// pmExpired lets the action run only if this id is still the outstanding listen timer. The step
// itself goes to a detached thread, which keeps the timer callback short.
void expiredListen(TimerId id) {
    if (pmExpired(pmv().timerListen, id, "PROCMGR_expiredTimerAction_Listen"))
        pmDetach(listenAction, "PROCMGR_expiredTimerAction_Listen");
}

// One step of the type F confirmation at each long listen: the mark of an ignored type F answer
// becomes an ignore count, which stands for two long listens.
void kestraBlockParamAction() {
    ProcMgrVars &v = pmv();
    // Example, with the loop count starting at 0: a marked answer makes the ignore count 1 and the
    // loop count 1 in the same long listen. The next long listen gives 2, and the third gives 3,
    // which is above 2 and drops the confirmation. A type F answer in between finds the ignore
    // count set and is sensed.
    if (v.kestraMark.load() == -1) {
        v.kestraMark = 0;
        ++v.kestraIgnore;
    }
    if (v.kestraIgnore.load() != 0) {
        if (++v.kestraLoop > 2) PROCMGR_clearKestraBlockParam();
    }
}

// --- test polling -------------------------------------------------------------------------------

int continueTestPollingAction() {
    if (pmStep().listenUnit == kListenUnit100Ms) {
        // Only every second long listen asks for the SWP status: the first raises the count to 1
        // and just listens, the second reaches 2, resets it and sends the request.
        if (++pmv().swpCheckCnt < 2) return PROCMGR_startListenTimer();
        pmv().swpCheckCnt = 0;
        pmv().waitResCode = kCmdClfStatus;
        // If the request cannot be sent, no answer will carry the cycle on, so the listen timer
        // has to do it.
        if (AHCONV_checkSwpStatus(kCmdClfStatus) != kAhcOk) return PROCMGR_startListenTimer();
        return kPmOk;
    }
    return PROCMGR_startListenTimer();
}

// Sends the type A RF block chosen by flag and records what should follow. The reason and the
// awaited code are stored before the send because the answer arrives on another thread and
// PROCMGR_rfSettingAnswer acts on the reason. If no block can be had, nothing is sent and nothing
// is changed.
int sendRfTypeA(int32_t flag, int32_t reason) {
    uint8_t length = 0;
    uint8_t block[kRfTypeAEntry] = {};
    if (LIBTOP_getRfTypeASetValue(flag, &length, block) != kLibOk) return kPmFail;
    pmv().rfSettingReason = reason;
    pmv().waitResCode = kCmdAdjustValue;
    return pmResult("PROCMGR_setRfSetting", AHCONV_setRfSetting(length, block));
}

int testPollingSuccessAction() {
    NFC_LOGD(PM_TAG, "PROCMGR_testPolling_successAction() start");
    // A valid find breaks the run of invalid answers that testPollingFailAction counts.
    pmv().invalidResCnt = 0;
    // Type A needs its RF block (flag -1) in place before sensing, so the sense starts from that
    // block's answer. The restart and stop paths send the block for flag 0 again.
    if (pmStep().pollType == kPollTypeA) return sendRfTypeA(-1, kRfReasonSense);
    return PROCMGR_startSense();
}

int testPollingFailAction(uint8_t resCode) {
    ProcMgrVars &v = pmv();
    // Code 0 means that nobody answered and ends the run of invalid answers. kCmdOptOther neither
    // counts nor ends it; any other code adds one.
    if (resCode == 0) {
        v.invalidResCnt = 0;
    } else if (resCode != kCmdOptOther) {
        const uint8_t count = static_cast<uint8_t>(v.invalidResCnt.load() + 1);
        v.invalidResCnt = count;
        NFC_LOGD(PM_TAG,
                 "PROCMGR_testPolling_failAction() g_PROCMGR_testPolling_invalidRes_cnt = %d",
                 count);
        // The test is met by the thirteenth invalid answer in a row, as 12 is not above 12.
        if (count > 12) {
            NFC_LOGE(PM_TAG, "PROCMGR_testPolling_failAction() resCode invalid continue 12 times");
            LIBCOM_exitNfc();
        }
        // The third and the ninth invalid answer in a row trigger a hardware reset. The cycle then
        // resumes from the reset's answer in PROCMGR_recoveryWriteAnswer, or from the listen timer
        // if the reset could not be sent.
        if (count == 3 || count == 9) {
            v.waitResCode = kCmdWriteAdr;
            if (AHCONV_resetHwState() == kAhcOk) return kPmOk;
            return PROCMGR_startListenTimer();
        }
    }
    return continueTestPollingAction();
}

// --- the listen-mode chain outside the cycle ------------------------------------------------

int setWaitSet() {
    const int s = state();
    pmv().waitResCode = kCmdTgtSet;
    // 0x1F keeps the five bits that the cycle's own wait-set mask can use: 0x01, 0x02, 0x04, 0x08
    // and 0x10.
    const uint8_t mask =
        static_cast<uint8_t>(NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenParam() & 0x1F);
    const int a = AHCONV_setWaitSet(mask, s == kProcMgrStateActivated ? 1 : 0);
    if (a == kAhcOk) return kPmOk;
    int rc = kPmFail;
    // A refused request gets no answer, so the awaited code is withdrawn.
    if (a == kAhcRefused) {
        pmv().waitResCode = 0;
        rc = kPmRefused;
    }
    // In the initial state the client is waiting for this chain, whose completion normally comes
    // with the SPD answer. The chain breaks here, so the completion has to be given now.
    if (s == kProcMgrStateInitial) LIBTOP_notifyFinish_setTgtWaitSetting(0);
    return rc;
}

// Tells whether an answer belongs to the poll cycle or to the listen-mode chain. The target state
// counts as the cycle because polling steps go on while the controller acts as a target.
bool inCycle() {
    const int s = state();
    return s == kProcMgrStateDiscovering || s == kProcMgrStateTarget;
}

int restartCycle() {
    if (pmCancelled()) return kPmOk;
    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    PROCMGR_clearParam();
    PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    // pmStep() still holds the step whose sensing ended without a remote, because the next one is
    // fetched only in PROCMGR_startPollListen. After type A the RF block goes out first, and its
    // answer starts that fetch.
    if (pmStep().pollType == kPollTypeA) return sendRfTypeA(0, kRfReasonRestart);
    return PROCMGR_startPollListen();
}

// The answer to a sense step, for both the tag reader (0x91) and the initiator (0xA1).
int senseAnswer(int size, uint8_t *msg, bool initiator, const char *name) {
    // The length is tested first, so the bytes read below are known to exist.
    if (size != 3 || !pmCodeCheck(name, msg)) return kPmBadArgument;
    if (msg[1] != kSenseNothing) {
        // The state changes before the cancel is looked at: a stop arriving after that look finds
        // the activated state and ends the RF side itself, while an earlier one is caught here.
        PROCMGR_setProcMgrState(kProcMgrStateActivated);
        if (pmCancelled()) {
            NFC_LOGD(PM_TAG, "%s() stopReader already call", name);
            return PROCMGR_stopRFAction(kStopRequest);
        }
        NFCSPEC_PROP_ACTIVITY_notifyActivation();
        if (initiator) {
            LIBTOP_notifyFinish_startDiscover_p2pItr(0, AHCONV_getDiscoverParam_p2pItr());
        } else {
            TagReaderDiscoverParam *param = AHCONV_getDiscoverParam_tagReader();
            if (param != nullptr) pmv().targetType = param->targetType;
            LIBTOP_notifyFinish_startDiscover_tagRw(0, param);
        }
        return kPmOk;
    }
    // Without the end status the next sense step is tried. Any result other than kPmNoStep is
    // final; with no step left, control falls through to a new cycle.
    if (msg[2] != kSenseStatusEnd) {
        // This pause runs on the frame-assembler thread, so no other answer is handled during
        // these 40 ms.
        if (initiator) usleep(40000);
        const int rc = PROCMGR_startSense();
        if (rc != kPmNoStep) return rc;
    }
    return restartCycle();
}

}  // namespace

// Starts the cycle on its own thread and returns once that thread has set the state or found a
// cycle already running. Finding discovery already under way is also a success, so repeated starts
// are harmless to the caller.
extern "C" int PROCMGR_startDiscover(int32_t arg) {
    NFC_LOGD(PM_TAG, "PROCMGR_startDiscover() start");
    pmv().discoverArg = arg;
    PROCMGR_waitDisableAction();
    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    if (AHCONV_isAutoPollDoing() != 0) {
        NFC_LOGD(PM_TAG,
                 "PROCMGR_startDiscover() already available exist, so new AutoPolling "
                 "thread end");
        return kPmOk;
    }
    if (state() == kProcMgrStateDiscovering) {
        NFC_LOGD(PM_TAG,
                 "PROCMGR_startDiscover() already state is AutoPolling, so new AutoPolling thread "
                 "end");
        return kPmOk;
    }
    // Raised before the thread exists. Were it set afterwards, a fast thread could have cleared it
    // already and the loop below would never end.
    pmv().handshake = -1;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, discoverThread, nullptr) != 0) {
        NFC_LOGE(PM_TAG, "PROCMGR_startDiscover() thread error");
        pmv().handshake = 0;
        return kPmFail;
    }
    while (pmv().handshake.load() != 0) usleep(500);
    if (pthread_detach(thread) != 0) {
        NFC_LOGE(PM_TAG, "PROCMGR_startDiscover() discoverThread detach error");
        return kPmFail;
    }
    NFC_LOGD(PM_TAG, "PROCMGR_startDiscover() end");
    return kPmOk;
}

extern "C" int PROCMGR_restartDiscover(void) {
    return PROCMGR_startDiscover(pmv().discoverArg.load());
}

extern "C" int PROCMGR_clearDiscoverParam(void) {
    AHCONV_clearDiscoverParam();
    return kPmOk;
}

int PROCMGR_startPollListen(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_startPollListen() start");
    // Taking the timer keeps an expiry that is still pending from starting a second step beside
    // this one.
    pmTakeTimer(pmv().timerListen);
    NextPollListenParam step{};
    const int a = NFCSPEC_PROP_ACTIVITY_requestNextPollListen(&step);
    // When the timing activity is disabled the stop sequence runs, except in the target state,
    // where the step just ends and the link is left alone.
    if (a == kActivityDisabled) {
        if (state() == kProcMgrStateTarget) return kPmFail;
        return pmStopDiscovery();
    }
    if (a != kActivityOk) return kPmFail;
    // Stored before anything is sent, because the answer handlers read the step through pmStep()
    // and may run before this function returns.
    pmSetStep(step);
    if (!nfcOn()) return pmStopDiscovery();
    if (state() != kProcMgrStateTarget) PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    // With -1 the listen parameters go first, and the poll follows from their answers: SEL_RES,
    // then the wait-set, then the SPD time if it has not been sent yet. Otherwise the poll is sent
    // directly.
    if (step.listenParam == -1) {
        pmv().waitResCode = kCmdSelRes;
        if (AHCONV_setP2PTgtParam_selRes(step.selRes, 1) != kAhcOk) return kPmFail;
    } else {
        const int rc = PROCMGR_startPoll();
        if (rc != kPmOk) return rc;
    }
    // Read afresh, since the answer may already have arrived on the other thread and activated a
    // remote; that state must not be overwritten.
    const int s = state();
    if (s != kProcMgrStateTarget && s != kProcMgrStateActivated && nfcOn())
        PROCMGR_setProcMgrState(kProcMgrStateDiscovering);
    return kPmOk;
}

int PROCMGR_startPoll(void) {
    const NextPollListenParam step = pmStep();
    const uint16_t parameter =
        step.pollType >= 0 && step.pollType < kPollTypes ? kTestPollParam[step.pollType] : 0;
    pmv().waitResCode = kCmdTestPoll;
    const int a = AHCONV_sendPolling(parameter, static_cast<uint16_t>(step.rfOnToPoll));
    if (a == kAhcOk) return kPmOk;
    // No answer follows a refusal, so nothing may stay marked as awaited.
    if (a == kAhcRefused) {
        pmv().waitResCode = 0;
        return kPmRefused;
    }
    return kPmFail;
}

int PROCMGR_startListenTimer(void) {
    const NextPollListenParam step = pmStep();
    int sec = 0;
    int nsec = 0;
    if (step.listenUnit == kListenUnit100Ms) {
        kestraBlockParamAction();
        // In this unit listenTime counts tenths of a second: 25 becomes 2 s and 500000000 ns.
        sec = step.listenTime / 10;
        nsec = (step.listenTime % 10) * 100000000;
    } else {
        // Here listenTime is in milliseconds and the seconds stay 0: 30 becomes 30000000 ns. The
        // value has to stay below 1000 for the nanoseconds to remain under a full second.
        nsec = step.listenTime * 1000000;
    }
    NFC_LOGD(PM_TAG, "PROCMGR_startListenTimer() timerValue_sec = %d", sec);
    NFC_LOGD(PM_TAG, "PROCMGR_startListenTimer() timerValue_nsec = %d", nsec);
    pmStartTimer(pmv().timerListen, sec, nsec, expiredListen, "PROCMGR_startListenTimer");
    return kPmOk;
}

// First link of the listen-mode chain outside the cycle. The SEL_RES answer sends the wait-set,
// the wait-set answer sends the SPD time, and the SPD answer gives the completion that fits the
// state.
extern "C" int PROCMGR_setTgtWaitSetting(int32_t w) {
    NFC_LOGD(PM_TAG, "PROCMGR_setTgtWaitSetting() start");
    // Makes later starts wait in PROCMGR_waitDisableAction until the chain's last answer, handled
    // in the idle state, clears the mark.
    if (w == -1) PROCMGR_setStartDisableAction();
    const int s = state();
    const uint8_t selRes = static_cast<uint8_t>(NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenSelRes());
    pmv().waitResCode = kCmdSelRes;
    const int a = AHCONV_setP2PTgtParam_selRes(
        selRes, s != kProcMgrStateInitial && s != kProcMgrStateIdle ? 1 : 0);
    if (a == kAhcRefused) pmv().waitResCode = 0;
    return pmResult("PROCMGR_setTgtWaitSetting", a);
}

extern "C" int PROCMGR_setSPDTime(unsigned t) {
    NFC_LOGD(PM_TAG, "PROCMGR_setSPDTime() start");
    if (t > kSpdMax) {
        NFC_LOGE(PM_TAG, "PROCMGR_setSPDTime() err parameter, spdTime = %x", t);
        return kPmBadArgument;
    }
    const int s = state();
    pmv().waitResCode = kCmdTgtOptions;
    return pmResult("PROCMGR_setSPDTime",
                    AHCONV_setSPDTime(static_cast<uint8_t>(t),
                                      s != kProcMgrStateInitial && s != kProcMgrStateIdle ? 1 : 0));
}

// --- answers of the cycle and of the listen-mode chain ------------------------------------------

int PROCMGR_cmdResAction_waitSet_p2pTgtParam_selRes(int size, uint8_t *msg) {
    static const char kName[] = "PROCMGR_cmdResAction_waitSet_p2pTgtParam_selRes";
    if (!pmCodeCheck(kName, msg)) return kPmBadArgument;
    // A bad result is only logged; the chain goes on, because stopping here would leave no answer
    // or timer to continue from.
    if (size != 2 || msg[1] != 0) NFC_LOGE(PM_TAG, "%s() response error", kName);
    if (!inCycle()) return setWaitSet();
    if (pmCancelled()) return pmStopDiscovery();
    const NextPollListenParam step = pmStep();
    static constexpr uint8_t kTypeABits[4] = {0x01, 0x08, 0x09, 0x00};
    static constexpr uint8_t kTypeFBits[3] = {0x04, 0x10, 0x00};
    uint8_t mask = 0;
    // The mask joins one entry per technology, and a mode outside its table adds no bit. Example:
    // typeAWaitMode 2, typeFWait 0 and typeBWait 1 give 0x09 | 0x04 | 0x02 = 0x0F.
    if (step.typeAWaitMode >= 0 && step.typeAWaitMode < 4) mask |= kTypeABits[step.typeAWaitMode];
    if (step.typeFWait >= 0 && step.typeFWait < 3) mask |= kTypeFBits[step.typeFWait];
    if (step.typeBWait == 1) mask |= 0x02;
    pmv().waitResCode = kCmdTgtSet;
    return AHCONV_setWaitSet(mask, 1) == kAhcOk ? kPmOk : kPmFail;
}

int PROCMGR_cmdResAction_waitSet_tgtSet(int size, uint8_t *msg) {
    static const char kName[] = "PROCMGR_cmdResAction_waitSet_tgtSet";
    if (!pmCodeCheck(kName, msg)) return kPmBadArgument;
    if (size != 2 || msg[1] != 0) NFC_LOGE(PM_TAG, "%s() response error", kName);
    if (!inCycle()) {
        const int rc = PROCMGR_setSPDTime(kSpdStopSequence);
        // If the last request of the chain is not sent, its answer cannot complete the client's
        // request, so that is done here.
        if (rc != kPmOk && state() == kProcMgrStateInitial)
            LIBTOP_notifyFinish_setTgtWaitSetting(0);
        return rc;
    }
    if (pmCancelled()) return pmStopDiscovery();
    // While spdSet stays set, later steps skip the SPD time and poll at once. When it is sent, the
    // default branch of its answer starts the poll instead.
    if (pmv().spdSet.load() == 0) {
        pmv().spdSet = -1;
        return PROCMGR_setSPDTime(static_cast<unsigned>(LIBTOP_getSpdTime()));
    }
    return PROCMGR_startPoll();
}

int PROCMGR_cmdResAction_option_setSPDTime(int size, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_option_setSPDTime", msg)) return kPmBadArgument;
    // The same answer closes three different sequences, and only the state tells them apart: the
    // client's wait setting, the stop sequence, or a step of the cycle.
    switch (state()) {
        case kProcMgrStateInitial:
            LIBTOP_notifyFinish_setTgtWaitSetting(pmOk(size, msg));
            return kPmOk;
        case kProcMgrStateIdle:
            PROCMGR_clearStartDisableAction();
            PROCMGR_clearParam();
            PROCMGR_setProcMgrState(kProcMgrStateIdle);
            AHCONV_checkAhconvStop();
            // Given last, when the parameters are cleared and the state is idle again, so the
            // client is not told of the stop before it is complete.
            LIBTOP_notifyFinish_stopReaderAction();
            return kPmOk;
        default:
            return PROCMGR_startPoll();
    }
}

int PROCMGR_cmdResAction_option_sendPolling(int size, uint8_t *msg) {
    static const char kName[] = "PROCMGR_cmdResAction_option_sendPolling";
    if (!pmCodeCheck(kName, msg)) return kPmBadArgument;
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "%s() stopReader already call", kName);
        return pmStopDiscovery();
    }
    // An answer of the wrong length is treated as nobody answering, so it also resets the count of
    // invalid answers.
    if (size != 4) {
        NFC_LOGE(PM_TAG, "%s()  invalid response", kName);
        return testPollingFailAction(0);
    }
    // Only three zero bytes mean a find. The first of them decides how the failure is counted, so
    // an answer with 0 there and something else behind it does not count as invalid.
    if (msg[1] != 0 || msg[2] != 0 || msg[3] != 0) return testPollingFailAction(msg[1]);
    const int32_t pollType = pmStep().pollType;
    if (pollType == kPollTypeF424 || pollType == kPollTypeF212) {
        pmv().kestraMark = -1;
        // The first answer of a type F card only marks it; it is sensed when it answers again
        // while the ignore count from the next long listen stands.
        if (pmv().kestraIgnore.load() == 0) return testPollingFailAction(0);
    }
    // Any find that gets this far, of whatever type, ends a pending type F confirmation; the next
    // type F card starts again with a first, ignored answer.
    PROCMGR_clearKestraBlockParam();
    return testPollingSuccessAction();
}

int PROCMGR_recoveryWriteAnswer(int, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_option_writeAdr", msg)) return kPmBadArgument;
    if (pmCancelled()) return pmStopDiscovery();
    // The result of the reset is not examined; the cycle goes on either way.
    return continueTestPollingAction();
}

int PROCMGR_periodicSimCheckAnswer(int size, uint8_t *msg) {
    static const char kName[] = "PROCMGR_cmdResAction_option_checkSimExist";
    if (!pmCodeCheck(kName, msg)) return kPmBadArgument;
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "%s() stopReader already call", kName);
        return pmStopDiscovery();
    }
    ProcMgrVars &v = pmv();
    if (pmOk(size, msg) != 0) {
        v.swioErrCnt = 0;
        return PROCMGR_startListenTimer();
    }
    // One failed check is tolerated and a good one sets the count back to 0. The second failure in
    // a row clears the count and reactivates SWIO, whose answer then starts the listen timer.
    const uint32_t count = ++v.swioErrCnt;
    if (count < 2) {
        NFC_LOGD(PM_TAG, "%s() swio err cnt = %x", kName, count);
        return PROCMGR_startListenTimer();
    }
    NFC_LOGD(PM_TAG, "%s() over swio err cnt = %x", kName, count);
    v.swioErrCnt = 0;
    v.waitResCode = kCmdReactivateSwio;
    if (AHCONV_reactivateSwio(0) != kAhcOk) return PROCMGR_startListenTimer();
    return kPmOk;
}

int PROCMGR_cmdResAction_waitSet_reactivateSwio(int, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_reactivateSwio", msg)) return kPmBadArgument;
    if (pmCancelled()) return pmStopDiscovery();
    return PROCMGR_startListenTimer();
}

// --- sense --------------------------------------------------------------------------------------

int PROCMGR_startSense(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_startSense() start");
    int32_t type = 0;
    const int a = NFCSPEC_PROP_ACTIVITY_requestNextActivation(&type);
    if (a == kActivityDisabled) {
        if (state() == kProcMgrStateTarget) return kPmFail;
        return pmStopDiscovery();
    }
    if (a == kActivityNoStep) {
        // No technology is left to sense. kPmNoStep is what makes senseAnswer begin a new cycle
        // instead of returning.
        PROCMGR_clearParam();
        return kPmNoStep;
    }
    if (a != kActivityOk) return kPmFail;
    if (!nfcOn()) {
        pmStopDiscovery();
        // Returned whatever the stop gave, so that senseAnswer hands it on and does not restart
        // the cycle.
        return kPmRefused;
    }
    int rc;
    if (type <= kSenseTagF424) {
        static constexpr uint8_t kTargetBits[4] = {0x01, 0x02, 0x04, 0x08};
        // The sense type is the table index: type 2 gives the target bit 0x04.
        const TagReaderSenseParam param{1, kTargetBits[type], 3};
        // Remembered for PROCMGR_local_stopRFAction, which ends a tag reader for a nonzero value
        // and an initiator for 0.
        pmv().tagP2pSelector = -1;
        pmv().waitResCode = kCmdTagSense;
        rc = AHCONV_startTagReader(&param);
    } else {
        static constexpr uint8_t kSpeedBits[3] = {0x01, 0x02, 0x04};
        uint8_t generalBytes[kGeneralBytesMax] = {};
        uint8_t length = 0;
        LlcpLinkParam llcp;
        {
            // The parameters are copied under the lock so that the general bytes are built from
            // one consistent set without holding it.
            std::lock_guard<std::mutex> g(pmv().llcpLock);
            llcp = pmv().llcp;
        }
        LLCP_createGeneralBytes(generalBytes, &length, &llcp);
        if (length > sizeof generalBytes) length = 0;
        // With length 0 the request says that there are no general bytes: the flag is 0 and the
        // pointer null. The speed bit is picked by the distance from kSenseItr106, which must be 0
        // to 2.
        const P2pItrSenseParam param{kSpeedBits[type - kSenseItr106], length != 0 ? -1 : 0, length,
                                     length != 0 ? generalBytes : nullptr, 3};
        pmv().tagP2pSelector = 0;
        pmv().waitResCode = kCmdItrSense;
        rc = AHCONV_startP2PItr(&param);
    }
    // These adapter codes are passed up unchanged and read by the callers as kPm results, so the
    // two sets have to agree on them.
    if (rc == kAhcOk || rc == kAhcRefused) return rc;
    pmv().waitResCode = 0;
    return kPmFail;
}

int PROCMGR_cmdResAction_TagRw_senseTgt(int size, uint8_t *msg) {
    return senseAnswer(size, msg, false, "PROCMGR_cmdResAction_TagRw_senseTgt");
}

int PROCMGR_cmdResAction_p2pItr_senseTgt(int size, uint8_t *msg) {
    return senseAnswer(size, msg, true, "PROCMGR_cmdResAction_p2pItr_senseTgt");
}

int PROCMGR_rfSettingAnswer(int32_t reason, int, uint8_t *msg) {
    if (!pmCodeCheck("PROCMGR_cmdResAction_waitSet_setRfSetting", msg)) return kPmBadArgument;
    switch (reason) {
        case kRfReasonSense:
            return PROCMGR_startSense();
        case kRfReasonRestart:
            return PROCMGR_startPollListen();
        case kRfReasonStop:
            return PROCMGR_local_stopRFAction();
        // kRfReasonClient has no follow-up step here and ends in this branch like an unknown
        // reason.
        default:
            return kPmFail;
    }
}

// --- stop ---------------------------------------------------------------------------------------

int PROCMGR_stopRFAction(int32_t reason) {
    // Kept until the end-of-operation answer, which chooses the completion or the next step by it.
    pmv().stopRfReason = reason;
    // For type A the RF block for flag 0 goes out first; its answer, with kRfReasonStop, calls
    // PROCMGR_local_stopRFAction.
    if (pmStep().pollType == kPollTypeA) return sendRfTypeA(0, kRfReasonStop);
    return PROCMGR_local_stopRFAction();
}

int PROCMGR_local_stopRFAction(void) {
    const int32_t selector = pmv().tagP2pSelector.load();
    NFC_LOGD(PM_TAG, "PROCMGR_local_stopRFAction() g_b_tag_p2p_selector = %x", selector);
    int a;
    if (selector != 0) {
        pmv().waitResCode = kCmdTagEnd;
        a = AHCONV_stopTagReader();
    } else {
        pmv().waitResCode = kCmdItrEnd;
        a = AHCONV_stopP2PItr();
    }
    return a == kAhcOk ? kPmOk : kPmFail;
}

int PROCMGR_cmdResAction_TagRw_endOperation(int size, uint8_t *msg) {
    if (size != 2 || msg[1] != 0 || !pmCodeCheck("PROCMGR_cmdResAction_TagRw_endOperation", msg))
        return kPmBadArgument;
    // The reason given to PROCMGR_stopRFAction decides here. After a timeout or a cancel the
    // pending exchange is completed and the state becomes idle without the stop sequence; a
    // client's stop goes on into that sequence, which gives its completion.
    switch (pmv().stopRfReason.load()) {
        case kStopTransceiveTimeout:
            PROCMGR_setProcMgrState(kProcMgrStateIdle);
            AHCONV_clearDiscoverParam();
            LIBTOP_notifyFinish_transceiveData(kTransceiveNoAnswer);
            return kPmOk;
        case kStopTransceiveCancel:
            PROCMGR_setProcMgrState(kProcMgrStateIdle);
            LIBTOP_notifyFinish_cancelTransceiveData();
            return kPmOk;
        case kStopLlcpEnd:
            return kPmOk;
        default:
            return pmStopDiscovery();
    }
}

int PROCMGR_cmdResAction_p2pItr_endOperation(int size, uint8_t *msg) {
    if (size != 2 || msg[1] != 0 || !pmCodeCheck("PROCMGR_cmdResAction_p2pItr_endOperation", msg))
        return kPmBadArgument;
    if (pmv().stopRfReason.load() == kStopLlcpEnd) {
        LIBTOP_clearLlcpMode();
        // Set before the wait flag is released, so that whoever was waiting already finds the
        // initiator marked as ended. PROCMGR_stopReaderAction reads the mark to avoid a second
        // stop.
        pmv().itrEndedByLlcp = true;
        LIBTOP_setWaitFlagOff();
        return kPmOk;
    }
    return pmStopDiscovery();
}

extern "C" int PROCMGR_stopReaderAction(void) {
    NFC_LOGD(PM_TAG, "PROCMGR_stopReaderAction() start");
    // The cancel comes before the state is looked at, so an answer arriving from now on can see it
    // and turn into the stop sequence.
    NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    if (pmCancelTagOpe() != 0) {
        NFC_LOGE(PM_TAG, "NFCSPEC_TAGOPE_requestNextCmd() cancel err");
        return kPmFail;
    }
    const int s = state();
    switch (s) {
        case kProcMgrStateDiscovering:
            // Getting the timer means that no request is outstanding and its expiry will not act,
            // so this thread must start the stop sequence itself.
            if (pmTakeTimer(pmv().timerListen)) {
                if (pmStopDiscovery() != kPmOk) return kPmFail;
            } else {
                // A request of the cycle is in flight: its answer sees the cancel and runs the
                // stop sequence; a new start waits for that sequence.
                if (AHCONV_isTestPollingSending_afterCheckDevice() != 0)
                    PROCMGR_setStartDisableAction();
                LIBTOP_notifyFinish_stopReaderAction();
            }
            break;
        case kProcMgrStateActivated: {
            if (pmv().itrEndedByLlcp.load()) {
                // LLCP has already stopped the initiator and the line is given back: a second
                // stop would be sent without the line, which ends the process. Nothing is left
                // on the RF side, so the stop completes as from the idle state.
                PROCMGR_setProcMgrState(kProcMgrStateIdle);
                PROCMGR_clearParam();
                AHCONV_checkAhconvStop();
                LIBTOP_notifyFinish_stopReaderAction();
                break;
            }
            // Only the request is sent here. The completion comes later, after the
            // end-of-operation answer and the stop sequence.
            const int rc = PROCMGR_stopRFAction(kStopRequest);
            if (rc != kPmOk) return rc;
            break;
        }
        case kProcMgrStateIdle:
            // A stop sequence may still be running in the idle state; it has to finish before the
            // parameters are cleared.
            PROCMGR_waitDisableAction();
            [[fallthrough]];
        case kProcMgrStateInitial:
            PROCMGR_clearParam();
            AHCONV_checkAhconvStop();
            LIBTOP_notifyFinish_stopReaderAction();
            break;
        case kProcMgrStateTarget: {
            PROCMGR_deactivateP2pTgt();
            const int rc = LLCP_notifyRcvP2pTgtDeactivated();
            // LLCP not being there is no failure, as it then has no link to close.
            if (rc != 0 && rc != kLlcpAbsent) return kPmFail;
            // The cycle's request or listen timer still outstanding sees the cancel and runs the
            // stop sequence, which completes this stop.
            break;
        }
        default:
            return kPmNotNow;
    }
    // Uses the state found on entry. When NFC is being switched off the state becomes idle at
    // once, so the answers still to come take the idle branches. An activated remote is left out
    // because its end-of-operation answer is still to come and drives the rest of the stop.
    if (LIBTOP_isCancelNfc() != 0 && s != kProcMgrStateActivated)
        PROCMGR_setProcMgrState(kProcMgrStateIdle);
    NFC_LOGD(PM_TAG, "PROCMGR_stopReaderAction() end");
    return kPmOk;
}
