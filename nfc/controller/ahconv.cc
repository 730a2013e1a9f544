/*
 * The adapter's requests, its two no-response timers and its pseudo responses (see ahconv.h).
 * The answer handlers, notifications and the raw-frame exchange are in ahconv_res.cc.
 */
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "nfc/controller/ahconv_state.h"
#include "nfc/controller/hbs.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/procmgr.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"

namespace {

// Stands in for an occupation kind wherever a request holds none of its own. pseudo() tests for it
// and skips VNFC_local_endProc, so an answer to a request that was never granted an occupation
// does not end somebody else's.
constexpr int kNoKind = INT_MAX;  // pseudo responses: end no occupation
// Expiries tolerated without a stop in between. Both stop functions set expiryCount back to 0, so
// ten in a row are still answered with pseudo responses and the eleventh (10 + 1 > 10) ends the
// process.
constexpr int kExpiryLimit = 10;
constexpr useconds_t kSessionSourceSleepUs = 50 * 1000;
constexpr int kRetry = 1;
constexpr int kNoRetry = 0;

// The adapter's no-response timers: the ids in the adapter state (timerId, asyncTimerId), so that
// a start, a stop and an expiry see one id. The timer module's locks are taken under it.
std::mutex g_timerLock;

AhconvState &st() { return ahconvState(); }

// Every request in this file asks for its occupation here. kRetry or kNoRetry is passed straight
// through, and callers tell apart kOccOk, kOccRefused, kOccDuplicate and the rest.
int occupy(int kind, int retry) { return VNFC_local_startProc(kind, retry); }

// Refusal by the RF field or the CEN line gives 4, anything else 2.
int occupationResult(int rc) { return rc == kOccRefused ? kAhcRefused : kAhcFail; }

// Does not return, so callers need no cleanup after it: timers and occupations are left as they
// are. It is used where a request can neither be completed nor reported as failed.
[[noreturn]] void exitWith(const char *text) {
    NFC_LOGE(AHCONV_TAG, "%s", text);
    LIBCOM_exitNfc();
}

// Picks the no-response period from the pending request code. The parts are kept separate, with
// nsec below one second: a tag data exchange waits 5 s + 500,000,000 ns = 5.5 s, and a code not
// listed waits 1.3 s. The return value is always 0; the answer is in the two out parameters.
int timeoutFor(uint8_t code, int *sec, int *nsec) {
    switch (code) {
        case kCmdTagSense:
        case kCmdItrSense:
            *sec = 0, *nsec = 600 * 1000 * 1000;
            break;
        case kCmdTgtSet:
        case kCmdSelRes:
        case kCmdTestPoll:
        case kCmdWriteAdr:
        case kCmdTgtOptions:
        case kCmdClfStatus:
            *sec = 0, *nsec = 300 * 1000 * 1000;
            break;
        case kCmdTagData:
        case kCmdTagDataT1:
            *sec = 5, *nsec = 500 * 1000 * 1000;
            break;
        default:
            *sec = 1, *nsec = 300 * 1000 * 1000;
            break;
    }
    return 0;
}

// Declared ahead because expired() hands it to pthread_create, while its body follows below.
void *expiryAction(void *);

// Runs when the no-response timer fires. It claims the timer id under g_timerLock, counts the
// expiry, and leaves the pseudo response to a detached thread, so the timer callback itself does
// not wait for the occupation to end or the answer to be forwarded.
void expired(TimerId timerId) {
    {
        std::lock_guard<std::mutex> g(g_timerLock);
        const TimerId current = st().timerId.load();
        if (current != timerId) {
            NFC_LOGE(AHCONV_TAG,
                     "AHCONV_expiredTimerAction_checkNoResponse() err timerId unknown, timerId = "
                     "%x, g_timerId_checkNoResponse = %x",
                     static_cast<unsigned>(timerId), static_cast<unsigned>(current));
            // Stopped (its answer came) or replaced while it fired: one answer per request.
            return;
        }
        // Clearing the id here marks the timer as spent. A stop that comes later finds
        // kTimerIdNone and leaves the timer module alone, and a start does not try to stop a timer
        // that has already fired.
        st().timerId.store(kTimerIdNone);
    }
    // Counted after the lock is released. An expiry that lost the race above has already returned,
    // so an answered request does not count towards the limit.
    if (st().expiryCount.fetch_add(1) + 1 > kExpiryLimit)
        exitWith("AHCONV_expiredTimerAction_checkNoResponse() over 10 times error so exit()");
    pthread_t t;
    if (pthread_create(&t, nullptr, expiryAction, nullptr) != 0) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_expiredTimerAction_checkNoResponse() "
                 "expiredTimerActionListenThread create error");
        return;
    }
    // Nobody joins this thread, so it is detached to let its resources go when it ends. If that
    // fails the thread still runs and still answers, hence only a log entry.
    if (pthread_detach(t) != 0) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_expiredTimerAction_checkNoResponse() "
                 "expiredTimerActionListenThread detach error");
    }
}

// Answers the pending request in the controller's place. The code decides the shape of the pseudo
// response, its result byte and the occupation to end, which must match the one the request took.
// A new request code that uses the synchronous timer needs a case here, otherwise its expiry ends
// in the default branch with no answer and its occupation still held.
void *expiryAction(void *) {
    const uint8_t code = st().pendingCode.load();
    // Read before any answer goes out, because some codes are sent under different occupations and
    // the code alone does not tell which one to end.
    const int held = VNFC_getStartProcStatus();
    switch (code) {
        case kCmdReadyHost:
        case kCmdReadAdr:
        case kCmdClfVersion:
            AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, kOccSetting);
            break;
        case kCmdTgtSet:
        case kCmdSelRes:
        case kCmdTgtOptions:
            // These settings start the synchronous timer only when listenSetting() took
            // kOccAutoPolling, so that is the occupation to end. The result byte is 0, as it is
            // when their send fails.
            AHCONV_pseudoOnlyOkNgResponse(0, kOccAutoPolling);
            break;
        case kCmdAdjustValue:
        case kCmdSimSessionId:
        case kCmdSwpStatus:
        case kCmdClfStatus:
            // The occupation varies here: a SIM session check runs under kOccSetting or
            // kOccWaitSimBoot depending on its source, and a status query may also run under
            // kOccAutoPolling. Whatever is held at the moment is ended.
            AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, held);
            break;
        case kCmdWriteAdr:
            // Register writes run under kOccAutoPolling from AHCONV_resetHwState() and under
            // kOccSetting from AHCONV_setCidSupport(), so the held kind is used here too.
            AHCONV_pseudoOnlyOkNgResponse(0, held);
            break;
        case kCmdTagSense:
        case kCmdItrSense:
            AHCONV_pseudoStartReaderRes(kOccReaderWriter);
            break;
        case kCmdTagData:
        case kCmdTagDataT1:
            // readerData() takes no occupation, so there is none to end; the one taken by the
            // earlier sense request stays in place.
            AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, kNoKind);
            break;
        case kCmdTestPoll:
            // The mark is set before PROCMGR_notifyCenCtrl() so that it is already in place for
            // whatever that call sets off. AHCONV_init() and AHCONV_clearParam() reset it.
            st().ignoreNextAbnormal.store(-1);
            PROCMGR_notifyCenCtrl();
            AHCONV_pseudoTestPollingRes(kOccAutoPolling);
            break;
        default:
            break;
    }
    return nullptr;
}

// Runs when the asynchronous timer fires. The compare-and-exchange and the exchange in the stop
// function compete for the same id, so only one of them gets it: either the stop wins and this
// returns, or this wins and the process ends. On a mismatch `expected` receives the current id,
// which is what the log prints.
void expiredAsync(TimerId timerId) {
    TimerId expected = timerId;
    if (!st().asyncTimerId.compare_exchange_strong(expected, kTimerIdNone)) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_expiredTimerAction_checkNoResponse_async() err timerId unknown, timerId = "
                 "%x, g_timerId_checkNoResponse_async = %x",
                 static_cast<unsigned>(timerId), static_cast<unsigned>(expected));
        return;  // stopped by its answer while it fired
    }
    // Unlike the synchronous timer there is no pseudo response and no count: the first unanswered
    // asynchronous request ends the process.
    exitWith("AHCONV_expiredTimerAction_checkNoResponse_async() exit()");
}

// Ends the occupation first and forwards the message second, so whoever receives the answer can
// start a new request at once. If the occupation cannot be ended, nothing is forwarded and the
// caller gets kAhcFail.
int pseudo(uint8_t *msg, int size, int kind) {
    if (kind != kNoKind && VNFC_local_endProc(kind) != 0) return kAhcFail;
    return ahconvForward(size, msg);
}

// The common shape of a request that takes an occupation and starts the no-response timer.
// `send` gives 0 when the packet went out. On a failed send the timer stops and the occupation
// ends.
template <typename Send>
int simpleRequest(uint8_t code, int kind, int retry, bool timer, bool async, Send send) {
    // Must come before the timer starts, since AHCONV_checkNoRespose_startTimer() chooses its
    // period from pendingCode, and an expiry builds its answer from it.
    st().pendingCode.store(code);
    const int rc = occupy(kind, retry);
    if (rc != kOccOk) return occupationResult(rc);
    if (timer && AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    if (async && AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    // The timer is already running when the packet leaves, so an answer that arrives immediately
    // finds a timer to stop. After a successful send the occupation stays held; it ends with the
    // answer or the expiry, not here.
    if (send() != 0) {
        if (timer) AHCONV_checkNoRespose_stopTimer();
        if (async) AHCONV_checkNoRespose_async_stopTimer();
        VNFC_local_endProc(kind);
        return kAhcFail;
    }
    return kAhcOk;
}

bool discovering() { return ahconvState_pm() == kProcMgrStateDiscovering; }
bool waitSimBoot() { return AHCONV_isWaitSimBootAction() != 0; }

// Sends a listen-mode setting in one of two ways. With `synchronous` non-zero it takes
// kOccAutoPolling without retry, uses the synchronous timer and reports trouble as a pseudo
// response with result 0. With zero it takes kOccSetting with retry, uses the asynchronous timer,
// and a refusal or a failed send ends the process through exitWith(exitText).
template <typename Send>
int listenSetting(uint8_t code, int synchronous, const char *exitText, Send send) {
    st().borrowedOccupation.store(0);
    st().pendingCode.store(code);
    const int rc =
        synchronous != 0 ? occupy(kOccAutoPolling, kNoRetry) : occupy(kOccSetting, kRetry);
    if (rc != kOccOk) {
        // No occupation was granted, so the pseudo response must end none.
        if (synchronous != 0) return AHCONV_pseudoOnlyOkNgResponse(0, kNoKind);
        if (rc != kOccDuplicate) exitWith(exitText);
        // On kOccDuplicate the setting goes out under the occupation that is already held. The
        // flag records that this request took none of its own; it is cleared at the start of each
        // setting and again if the send fails.
        st().borrowedOccupation.store(-1);
        if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    } else if (synchronous != 0) {
        if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    } else if (AHCONV_checkNoRespose_async_startTimer() != 0) {
        return kAhcFail;
    }
    if (send() != 0) {
        st().borrowedOccupation.store(0);
        // The asynchronous case leaves the process here, so the lines below deal only with the
        // synchronous timer and kOccAutoPolling.
        if (synchronous == 0) exitWith(exitText);
        AHCONV_checkNoRespose_stopTimer();
        return AHCONV_pseudoOnlyOkNgResponse(0, kOccAutoPolling);
    }
    return kAhcOk;
}

int readRegister(uint32_t address) {
    // All register reads share the code kCmdReadAdr, so the address kept here is what tells one
    // read from another once the request is out.
    st().registerAddress.store(address);
    return simpleRequest(kCmdReadAdr, kOccSetting, kRetry, true, false,
                         [address] { return HCIDC_readAdr(address); });
}

// Writes one register under the given occupation. Only kOccRefused is returned directly as
// kAhcRefused; any other failure to occupy, and a failed send, are reported as a pseudo response
// with result 0. That response ends `kind` only in the send case, where the occupation had been
// taken.
int writeRegister(uint32_t address, uint32_t value, int kind, int retry) {
    st().registerAddress.store(address);
    st().pendingCode.store(kCmdWriteAdr);
    const int rc = occupy(kind, retry);
    if (rc == kOccRefused) return kAhcRefused;
    if (rc != kOccOk) return AHCONV_pseudoOnlyOkNgResponse(0, kNoKind);
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    if (HCIDC_writeAdr(address, value) != 0) {
        AHCONV_checkNoRespose_stopTimer();
        return AHCONV_pseudoOnlyOkNgResponse(0, kind);
    }
    return kAhcOk;
}

// Starts a search for a tag or a peer under kOccReaderWriter. Apart from a refusal, a request that
// cannot be sent is answered like an expired one, with the three-byte pseudo reader response, so
// the framework sees the same message in both cases.
template <typename Send>
int senseRequest(uint8_t code, Send send) {
    st().pendingCode.store(code);
    const int rc = occupy(kOccReaderWriter, kNoRetry);
    if (rc == kOccRefused) return kAhcRefused;
    if (rc != kOccOk) return AHCONV_pseudoStartReaderRes(kNoKind);
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    // Set before the send, so that the answer cannot arrive while expectedCode still names an
    // earlier exchange. A failed send puts it back to 0.
    st().expectedCode.store(code);
    if (send() != 0) {
        AHCONV_checkNoRespose_stopTimer();
        st().expectedCode.store(0);
        return AHCONV_pseudoStartReaderRes(kOccReaderWriter);
    }
    return kAhcOk;
}

// Sends data to a tag that was already found. It takes no occupation, and an rfTimeout of 0 means
// no timer at all: such an exchange is never ended by a pseudo response from expiryAction().
template <typename Send>
int readerData(uint8_t code, uint8_t rfTimeout, Send send) {
    if (rfTimeout != 0) {
        st().pendingCode.store(code);
        if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    }
    st().expectedCode.store(code);
    if (send() != 0) {
        const int stop = AHCONV_checkNoRespose_stopTimer();
        if (stop != 0) return stop;
        st().expectedCode.store(0);
        // With rfTimeout 0 the code was not stored above, yet the pseudo response takes its first
        // byte from pendingCode. Without this line it would carry the code of an earlier request.
        st().pendingCode.store(code);
        return AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, kNoKind);
    }
    return kAhcOk;
}

}  // namespace

// --- timers and pseudo responses -------------------------------------------------------------

extern "C" int AHCONV_checkNoRespose_startTimer(void) {
    // Held until the new id is stored. expired() takes the same lock, so even a timer that fires
    // at once waits here and then finds its own id instead of treating itself as unknown.
    std::lock_guard<std::mutex> g(g_timerLock);
    const TimerId running = st().timerId.load();
    // There is one synchronous timer at most: a running one is stopped and replaced. If it cannot
    // be stopped, its id is kept and no second timer is started.
    if (running != kTimerIdNone) {
        if (TIM_stopTimer(running) != 0) return kAhcFail;
        st().timerId.store(kTimerIdNone);
    }
    int sec = 0;
    int nsec = 0;
    // The caller must have stored its code in pendingCode by now. With kCmdTagSense pending the
    // timer runs 600 ms, with kCmdReadAdr 1.3 s.
    timeoutFor(st().pendingCode.load(), &sec, &nsec);
    TimerId id = kTimerIdNone;
    const int rc = TIM_startTimer(&id, sec, nsec, expired);
    if (rc != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_checkNoRespose_startTimer() timer err, return = %d", rc);
        LIBCOM_exitNfc();
    }
    st().timerId.store(id);
    return 0;
}

// May be called with no timer running; it then only resets the expiry count. The id is taken out
// before the timer is stopped, so if TIM_stopTimer fails and the timer fires anyway, expired()
// sees a different id and drops it. That is why a stop error is only logged and 0 is returned.
extern "C" int AHCONV_checkNoRespose_stopTimer(void) {
    std::lock_guard<std::mutex> g(g_timerLock);
    const TimerId id = st().timerId.exchange(kTimerIdNone);
    if (id != kTimerIdNone && TIM_stopTimer(id) != 0)
        NFC_LOGE(AHCONV_TAG, "AHCONV_checkNoRespose_stopTimer() timer stop err");
    st().expiryCount.store(0);
    return 0;
}

extern "C" int AHCONV_checkNoRespose_async_startTimer(void) {
    std::lock_guard<std::mutex> g(g_timerLock);
    const TimerId running = st().asyncTimerId.load();
    if (running != kTimerIdNone) {
        if (TIM_stopTimer(running) != 0) return kAhcFail;
        st().asyncTimerId.store(kTimerIdNone);
    }
    TimerId id = kTimerIdNone;
    // A fixed period of one second whatever the request, so pendingCode plays no part here.
    const int rc = TIM_startTimer(&id, 1, 0, expiredAsync);
    if (rc != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_checkNoRespose_async_startTimer() timer err, return = %d", rc);
        LIBCOM_exitNfc();
    }
    st().asyncTimerId.store(id);
    return 0;
}

extern "C" int AHCONV_checkNoRespose_async_stopTimer(void) {
    std::lock_guard<std::mutex> g(g_timerLock);
    const TimerId id = st().asyncTimerId.exchange(kTimerIdNone);
    if (id != kTimerIdNone && TIM_stopTimer(id) != 0)
        NFC_LOGE(AHCONV_TAG, "AHCONV_checkNoRespose_async_stopTimer() timer stop err");
    // The count is shared with the synchronous timer, so stopping either one starts the row of
    // expiries afresh.
    st().expiryCount.store(0);
    return 0;
}

// Answers a sense request in the controller's place. Any kind other than kNoKind is taken as
// kOccReaderWriter, the only occupation senseRequest() uses. After a tag search the message is
// kCmdTagSense, 0xFF, 0x01.
extern "C" int AHCONV_pseudoStartReaderRes(int kind) {
    uint8_t msg[3] = {st().pendingCode.load(), 0xFF, 0x01};
    return pseudo(msg, sizeof msg, kind == kNoKind ? kNoKind : kOccReaderWriter);
}

// Two bytes: the pending code and the result. For example, an expired register read gives
// kCmdReadAdr, kPseudoNg and ends kOccSetting. pendingCode must still be that of the request being
// answered.
extern "C" int AHCONV_pseudoOnlyOkNgResponse(uint8_t result, int kind) {
    uint8_t msg[2] = {st().pendingCode.load(), result};
    return pseudo(msg, sizeof msg, kind);
}

// Carries its own code instead of pendingCode. A kAhcRefused from forwarding is turned into
// kAhcOk, so the caller does not take a refused pseudo answer for a refused poll; other results
// pass through.
extern "C" int AHCONV_pseudoTestPollingRes(int kind) {
    uint8_t msg[4] = {kCmdTestPoll, 0xC2, 0x00, 0x01};
    const int rc = pseudo(msg, sizeof msg, kind);
    return rc == kAhcRefused ? kAhcOk : rc;
}

// --- link and SIM ----------------------------------------------------------------------------

extern "C" int AHCONV_init(void) {
    // The exchange state is put back to its start values before HCIDC_init() brings up the layer
    // below, so nothing from a previous run is left when frames can arrive. Timers and the expiry
    // count are not touched.
    st().expectedCode.store(0);
    st().ignoreNextAbnormal.store(0);
    st().pni.store(kPniNone);
    st().propMode.store(0);
    AHCONV_clearDiscoverParam();
    return HCIDC_init() == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_startAhconv(void) {
    return simpleRequest(kCmdReadyHost, kOccSetting, kNoRetry, true, false,
                         [] { return HCIDC_openLink(); });
}

// A refusal ends the process while any other failure to occupy is returned as kAhcFail. Once the
// occupation is held, a failed send also ends the process, so neither the timer nor the occupation
// is undone here.
extern "C" int AHCONV_stopAhconv(void) {
    const int rc = occupy(kOccSetting, kRetry);
    if (rc == kOccRefused) exitWith("AHCONV_stopAhconv() startProc err exit()");
    if (rc != kOccOk) return kAhcFail;
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    if (HCIDC_closeLink() != 0) exitWith("AHCONV_stopAhconv() HCIDC send err exit()");
    return kAhcOk;
}

// Passes the current pendingCode back in, so it stays unchanged, and starts no timer. After
// success kOccSetting remains held with nothing to time it out; AHCONV_cancelUimConnectivity() is
// the call that gives it up.
extern "C" int AHCONV_startUimConnectivity(void) {
    return simpleRequest(st().pendingCode.load(), kOccSetting, kRetry, false, false,
                         [] { return HCIDC_uimOpenLink(); });
}

extern "C" int AHCONV_cancelUimConnectivity(void) { return VNFC_local_endProc(kOccSetting); }

// Runs under kOccWaitSimBoot with the asynchronous timer: no answer within a second ends the
// process, while a failed send only gives kAhcFail.
extern "C" int AHCONV_clearIdRefData(void) {
    return simpleRequest(kCmdClearIdRefData, kOccWaitSimBoot, kRetry, false, true,
                         [] { return HCIDC_clearIdRefData(); });
}

extern "C" int AHCONV_setWhiteList(int on) {
    return simpleRequest(kCmdWhiteList, kOccWaitSimBoot, kRetry, false, true,
                         [on] { return HCIDC_setWhiteList(on != 0); });
}

// While discovering, the request takes kOccAutoPolling without retry and failures are answered
// with a pseudo response; otherwise it takes kOccWaitSimBoot with retry and failures are returned.
// The state is read once, so the occupation ended on failure is the one taken, even if the state
// has changed since.
extern "C" int AHCONV_reactivateSwio(int on) {
    const bool disc = discovering();
    const int kind = disc ? kOccAutoPolling : kOccWaitSimBoot;
    st().pendingCode.store(kCmdReactivateSwio);
    const int rc = occupy(kind, disc ? kNoRetry : kRetry);
    if (rc != kOccOk) return disc ? AHCONV_pseudoOnlyOkNgResponse(0, kNoKind) : kAhcFail;
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    if (HCIDC_reactivateSwio(on != 0) != 0) {
        AHCONV_checkNoRespose_async_stopTimer();
        VNFC_local_endProc(kind);
        // The occupation was ended just above, so the pseudo response is given kNoKind to avoid
        // ending it twice.
        return disc ? AHCONV_pseudoOnlyOkNgResponse(0, kNoKind) : kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_resetAhconv(void) {
    st().pendingCode.store(kCmdAllReset);
    const int rc = occupy(kOccSetting, kRetry);
    if (rc != kOccOk) return occupationResult(rc);
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    // The asynchronous timer and the occupation are not undone on a failed reset, because the
    // process ends.
    if (HCIDC_allReset() != 0) exitWith("AHCONV_resetAhconv() exit()");
    return kAhcOk;
}

// `source` selects the occupation: 0 takes kOccSetting, 1 takes kOccWaitSimBoot. Any other value
// is turned down before any state changes.
extern "C" int AHCONV_checkSimSessionId(int source) {
    if (source != 0 && source != 1) return kAhcArg;
    st().pendingCode.store(kCmdSimSessionId);
    const int kind = source == 0 ? kOccSetting : kOccWaitSimBoot;
    const int rc = occupy(kind, kRetry);
    if (rc != kOccOk) return occupationResult(rc);
    // The 50 ms pause is made with the occupation already held but before the timer starts, so it
    // does not use up any of the 1.3 s allowed for the answer.
    if (source == 1) usleep(kSessionSourceSleepUs);
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    if (HCIDC_getSimSessionId() != 0) {
        AHCONV_checkNoRespose_stopTimer();
        VNFC_local_endProc(kind);
        return kAhcFail;
    }
    return kAhcOk;
}

// Serves two callers through `code`. kCmdSwpStatus runs under kOccWaitSimBoot or kOccSetting with
// retry, and failures are returned. Any other code runs under kOccAutoPolling without retry, and
// failures become a kPseudoNg response. The code also sets the wait: 1.3 s for kCmdSwpStatus, 300
// ms for kCmdClfStatus.
extern "C" int AHCONV_checkSwpStatus(uint8_t code) {
    const bool swp = code == kCmdSwpStatus;
    const int kind = swp ? (waitSimBoot() ? kOccWaitSimBoot : kOccSetting) : kOccAutoPolling;
    st().pendingCode.store(code);
    const int rc = occupy(kind, swp ? kRetry : kNoRetry);
    if (rc != kOccOk)
        return kind == kOccAutoPolling ? AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, kNoKind)
                                       : kAhcFail;
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    if (HCIDC_sendGetClfStatus(3, 0, 0, code) != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_checkSwpStatus() error");
        AHCONV_checkNoRespose_stopTimer();
        VNFC_local_endProc(kind);
        return kind == kOccAutoPolling ? AHCONV_pseudoOnlyOkNgResponse(kPseudoNg, kNoKind)
                                       : kAhcFail;
    }
    return kAhcOk;
}

// Starts no timer and leaves pendingCode alone, so no pseudo response follows if the answer stays
// away. Failures give -1, not one of the kAhc results.
extern "C" int AHCONV_rebootSim(void) {
    const int rc = occupy(kOccSetting, kNoRetry);
    if (rc != kOccOk) {
        NFC_LOGE(AHCONV_TAG, rc == kOccRefused ? "AHCONV_rebootSim() startProc not start"
                                               : "AHCONV_rebootSim() startProc error");
        return -1;
    }
    st().rebootSim.store(-1);
    if (HCIDC_rebootSim() != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_rebootSim() reactivate error");
        VNFC_local_endProc(kOccSetting);
        return -1;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendGetClfStatus(uint8_t kind, uint8_t first, uint8_t second) {
    const int rc = occupy(kOccSetting, kNoRetry);
    if (rc != kOccOk) {
        NFC_LOGE(AHCONV_TAG, rc == kOccRefused ? "AHCONV_rebootSim() startProc not start"
                                               : "AHCONV_rebootSim() startProc error");
        return -1;
    }
    // Set before the send so that it already applies when the answer comes, and taken back if
    // nothing was sent. Like AHCONV_rebootSim(), this request starts no timer and returns -1 on
    // failure.
    st().statusIgnore.store(-1);
    if (HCIDC_sendGetClfStatus(kind, first, second, kCmdClfStatus) != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_getClfStatus() error");
        st().statusIgnore.store(0);
        VNFC_local_endProc(kOccSetting);
        return -1;
    }
    return kAhcOk;
}

extern "C" int AHCONV_getClfVersion(void) {
    return simpleRequest(kCmdClfVersion, kOccSetting, kRetry, true, false,
                         [] { return HCIDC_getClfVersion(); });
}

// --- registers -------------------------------------------------------------------------------

extern "C" int AHCONV_checkNfcLock(void) { return readRegister(kRegNfcLock); }

extern "C" int AHCONV_checkCIDSupport(int type) {
    if (type != 0 && type != 1) return kAhcArg;
    return readRegister(type == 0 ? kRegCidTypeA : kRegCidTypeB);
}

// Runs under kOccAutoPolling without retry, so if polling is busy the caller gets a pseudo
// response with result 0 at once instead of waiting.
extern "C" int AHCONV_resetHwState(void) {
    return writeRegister(kRegHwState, 2, kOccAutoPolling, kNoRetry);
}

// Changes one bit of the register value held in the adapter state and writes the whole word: bit
// 16 for type 0, bit 0 for type 1. With a held value of 0x3, switching type 0 on writes 0x10003.
// The other bits go out as they were held, so that value must be current before this is called; it
// is not updated here.
extern "C" int AHCONV_setCidSupport(int type, int on) {
    if (type == 0) {
        const uint32_t v = st().cidTypeA.load();
        return writeRegister(kRegCidTypeA, on != 0 ? (v | 0x10000u) : (v & ~0x10000u), kOccSetting,
                             kRetry);
    }
    if (type == 1) {
        const uint32_t v = st().cidTypeB.load();
        return writeRegister(kRegCidTypeB, on != 0 ? (v | 1u) : (v & ~1u), kOccSetting, kRetry);
    }
    return kAhcArg;
}

// --- settings --------------------------------------------------------------------------------

extern "C" int AHCONV_setRfSetting(uint16_t length, const uint8_t *block) {
    // State and SIM boot are sampled once, so the choice of occupation and the handling of
    // failures below rest on the same values.
    const int state = ahconvState_pm();
    const bool simBoot = waitSimBoot();
    int kind = kNoKind;
    int retry = kRetry;
    // The order of these tests matters. An activated link takes no occupation at all, even during
    // SIM boot; SIM boot then goes before discovering; only discovering does without retry.
    if (state == kProcMgrStateActivated) {
        kind = kNoKind;
    } else if (simBoot) {
        kind = kOccWaitSimBoot;
    } else if (state == kProcMgrStateDiscovering) {
        kind = kOccAutoPolling;
        retry = kNoRetry;
    } else {
        kind = kOccSetting;
    }
    st().pendingCode.store(kCmdAdjustValue);
    if (kind != kNoKind) {
        const int rc = occupy(kind, retry);
        if (rc == kOccRefused) return kAhcRefused;
        if (rc != kOccOk)
            return state == kProcMgrStateDiscovering ? AHCONV_pseudoOnlyOkNgResponse(0, kNoKind)
                                                     : kAhcFail;
    }
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    const int sent = HCIDC_setAdjustValue(length, block);
    if (sent != 0) {
        if (sent == 2) NFC_LOGE(AHCONV_TAG, "AHCONV_setRfSetting() err end invalid parameter");
        AHCONV_checkNoRespose_stopTimer();
        // Ended here and not by the pseudo response below, which therefore gets kNoKind. In the
        // activated state there is nothing to end.
        if (kind != kNoKind) VNFC_local_endProc(kind);
        if ((state == kProcMgrStateDiscovering || state == kProcMgrStateActivated) && !simBoot)
            return AHCONV_pseudoOnlyOkNgResponse(0, kNoKind);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_setSPDTime(uint8_t value, int synchronous) {
    return listenSetting(kCmdTgtOptions, synchronous, "AHCONV_setSPDTime() exit()",
                         [value] { return HCIDC_setTgtOptions(value); });
}

extern "C" int AHCONV_setP2PTgtParam_selRes(uint8_t selRes, int synchronous) {
    return listenSetting(kCmdSelRes, synchronous, "AHCONV_setP2PTgtParam_selRes() exit()",
                         [selRes] { return HCIDC_setP2PTgtParam_selRes(selRes); });
}

extern "C" int AHCONV_setWaitSet(uint8_t mask, int synchronous) {
    // Only the low five bits are passed on: a mask of 0xFF is sent as 0x1F.
    return listenSetting(kCmdTgtSet, synchronous, "AHCONV_setWaitSet() exit()",
                         [mask] { return HCIDC_setWait(mask & 0x1F); });
}

// Sends nothing and takes no occupation, so no answer follows. The target's parameters go out
// through AHCONV_setP2PTgtParam_selRes() and AHCONV_setWaitSet().
extern "C" int AHCONV_setP2PTgtParam(void) { return kAhcOk; }

// --- reader, initiator, target ----------------------------------------------------------------

extern "C" int AHCONV_startTagReader(const TagReaderSenseParam *param) {
    if (param == nullptr || (param->mode != 0 && param->mode != 1)) return kAhcArg;
    TagReaderHciParam h{};
    if (param->mode == 1) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_convertHcidcParam_tagRw_techSense() start");
        const uint8_t t = param->targetTypes;
        // In mode 1 a single target type is sent, and later tests overwrite earlier ones. With
        // 0x03 the result is 0x10; with 0x0B it passes through 0x0B and 0x10 and ends as 0x04,
        // with typeFSpeeds 0x04 because bit 0x08 is set.
        if (t & 0x01) h.targetTypes = 0x0B;
        if (t & 0x02) h.targetTypes = 0x10;
        if (t & 0x0C) {
            h.targetTypes = 0x04;
            h.optionFlags |= 0xC0;
            h.typeFRequest = 1;
            h.typeFSpeeds = (t & 0x08) ? 0x04 : 0x02;
        }
    } else {
        static const uint8_t kCodes[5] = {0x01, 0x02, 0x04, 0x08, 0x10};
        // The loop keeps going after a match, so the highest of the five bits wins: 0x05 gives
        // 0x04. Bits above 0x10 are ignored, and with none set targetTypes stays 0.
        for (int b = 0; b < 5; ++b)
            if (param->targetTypes & (1u << b)) h.targetTypes = kCodes[b];
    }
    h.trailerFlags = 0x01;
    h.option = param->option;
    // Capturing `h` by reference works because senseRequest() calls the lambda before it returns
    // and does not keep it.
    return senseRequest(kCmdTagSense, [&h] { return HCIDC_TagReader_senseTarget(&h); });
}

extern "C" int AHCONV_startP2PItr(const P2pItrSenseParam *param) {
    if (param == nullptr) return kAhcArg;
    P2pItrHciParam h{};
    if (param->speeds & 0x01) h.speedCode = 1;
    // Overrides the choice made for bit 0x01, and within it 0x04 goes before 0x02. Speeds of 0x07
    // therefore give speedCode 2 and speeds 0x04.
    if (param->speeds & 0x06) {
        h.speedCode = 2;
        h.optionFlags |= 0x08;
        h.speeds = (param->speeds & 0x04) ? 0x04 : 0x02;
    }
    if (param->generalBytesWanted != 0) {
        h.optionFlags |= 0x10;
        h.generalBytesLength = param->generalBytesLength;
        h.generalBytes = param->generalBytes;
    }
    // Set for every search. With both optional parts present optionFlags becomes 0x08 | 0x10 |
    // 0x20 = 0x38.
    h.optionFlags |= 0x20;
    h.option = param->option;
    return senseRequest(kCmdItrSense, [&h] { return HCIDC_P2PItr_senseTarget(&h); });
}

extern "C" int AHCONV_stopTagReader(void) {
    // Takes no occupation, since the search being ended has its own. A failed send ends the
    // process, as does a missing answer after one second. AHCONV_stopP2PItr() follows the same
    // pattern.
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    if (HCIDC_TagReader_endOperation() != 0) exitWith("AHCONV_stopTagReader() exit()");
    return kAhcOk;
}

extern "C" int AHCONV_stopP2PItr(void) {
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    if (HCIDC_P2PItr_endOperation() != 0) exitWith("AHCONV_stopP2PItr() exit()");
    return kAhcOk;
}

extern "C" int AHCONV_sendData_tagRw(uint16_t size, const uint8_t *data, uint8_t rfTimeout) {
    // targetType 0 belongs to AHCONV_sendData_tagRw_tag1(), every other value to this function, so
    // a given tag is served by just one of the two.
    if (st().tag.targetType == 0) return kAhcNotApplicable;
    // An empty frame is accepted here, even with a null pointer; only a frame with bytes needs
    // data.
    if (size > 261 || (size > 0 && data == nullptr)) return kAhcArg;
    return readerData(kCmdTagData, rfTimeout,
                      [=] { return HCIDC_TagReader_sendData(size, data, rfTimeout); });
}

extern "C" int AHCONV_sendData_tagRw_tag1(uint16_t size, const uint8_t *data, uint8_t rfTimeout) {
    if (st().tag.targetType != 0) return kAhcNotApplicable;
    // The first byte is the command code, so an empty frame has nothing to send.
    if (size == 0 || size > 255 || data == nullptr) return kAhcArg;
    return readerData(kCmdTagDataT1, rfTimeout, [=] {
        // The frame is split into command and payload: 7 bytes go out as data[0] plus 6 bytes from
        // data + 1. The limit of 255 above keeps size - 1 within the uint8_t.
        return HCIDC_TagReader_sendData_Tag1(data[0], static_cast<uint8_t>(size - 1), data + 1,
                                             rfTimeout);
    });
}

extern "C" int AHCONV_sendData_p2pItr(uint16_t size, const uint8_t *data) {
    if (size > 261 || data == nullptr) return kAhcArg;
    if (HCIDC_P2PItr_sendData(size, data) != 0) {
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendData_p2pTgt(uint16_t size, const uint8_t *data) {
    if (size > 261 || data == nullptr) return kAhcArg;
    // Set before the send, so that the peer's reply is already expected when it comes. There is no
    // timer and no pseudo response here: a failed send clears the expectation and is returned.
    st().expectedCode.store(kCmdTgtRecvData);
    if (HCIDC_sendP2PTgtData(size, data) != 0) {
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendGt_p2pTgt(uint8_t n, const uint8_t *generalBytes) {
    // Zero general bytes are allowed, and the pointer may then be null.
    if (n > 237 || (n > 0 && generalBytes == nullptr)) return kAhcArg;
    st().expectedCode.store(kCmdTgtSendGt);
    if (HCIDC_sendP2PTgtGT(n, generalBytes) != 0) {
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendPolling(uint16_t technology, uint16_t rfOnToPollTime) {
    // Exactly one of the four values is accepted, not a combination: 2 | 4 = 6 gives kAhcArg
    // before any state is touched.
    if (technology != 2 && technology != 4 && technology != 64 && technology != 1024)
        return kAhcArg;
    st().pendingCode.store(kCmdTestPoll);
    const int rc = occupy(kOccAutoPolling, kNoRetry);
    if (rc == kOccRefused) return kAhcRefused;
    // The occupation was not granted, so the pseudo answer ends none; after a failed send below it
    // ends kOccAutoPolling.
    if (rc != kOccOk) return AHCONV_pseudoTestPollingRes(kNoKind);
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    TestPollingParam p{};
    p.technology = technology;
    p.count = 1;
    p.reserved = 0;
    p.rfOnToPollTime = rfOnToPollTime;
    p.finalByte = 1;
    if (HCIDC_testPolling(&p) != 0) {
        AHCONV_checkNoRespose_stopTimer();
        return AHCONV_pseudoTestPollingRes(kOccAutoPolling);
    }
    return kAhcOk;
}

// --- thru mode and state ---------------------------------------------------------------------

extern "C" int AHCONV_enterThruMode(void) {
    // On success kOccSetting stays held for the whole of thru mode, until AHCONV_exitThruMode()
    // ends it. Each successful entry therefore needs its exit. A refusal and any other failure
    // both give kAhcNotApplicable.
    if (occupy(kOccSetting, kNoRetry) != kOccOk) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_enterThruMode() startProc NG");
        return kAhcNotApplicable;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendThruCmd(uint16_t size, const uint8_t *packet) {
    // Takes no occupation and starts no timer; it relies on the one taken by
    // AHCONV_enterThruMode().
    return HCIDC_sendThruData(size, packet) == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_exitThruMode(void) {
    if (VNFC_local_endProc(kOccSetting) != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_exitThruMode() endProc NG");
        return kAhcFail;
    }
    return kAhcOk;
}

// Ends whichever occupation is held, without regard to who took it. No timer is stopped and no
// answer is sent, so the request behind it gets no result from here.
extern "C" int AHCONV_checkAhconvStop(void) {
    const int held = VNFC_getStartProcStatus();
    if (held == kOccHolderNone) return kAhcOk;
    NFC_LOGD(AHCONV_TAG, "AHCONV_checkAhconvStop() force endProc");
    return VNFC_local_endProc(held) == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_clearUartCcDevice(void) {
    return VNFC_clearVnfcAvailableDevice() == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_isAutoPollDoing(void) { return VNFC_isAutoPollDoing(); }

extern "C" int AHCONV_isTestPollingSending_afterCheckDevice(void) {
    // Gives -1 for any held occupation, not just kOccAutoPolling.
    return VNFC_getStartProcStatus() != kOccHolderNone ? -1 : 0;
}

extern "C" int AHCONV_getRfStatus(int *out) {
    if (out == nullptr) return kAhcArg;
    return VNFC_getRfStatus(out) == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_getCenStatus(int *out) {
    if (out == nullptr) return kAhcArg;
    return VNFC_getCenStatus(out) == 0 ? kAhcOk : kAhcFail;
}

extern "C" int AHCONV_checkReadyDriver(void) { return HCIDC_checkReadyDriver(); }
extern "C" int AHCONV_clearReadyDriver(void) { return HCIDC_clearReadyDriver(); }

extern "C" int AHCONV_clearParam(void) {
    // Takes back the mark that expiryAction() sets for an unanswered test poll; the rest of the
    // state is kept.
    st().ignoreNextAbnormal.store(0);
    return kAhcOk;
}

namespace {
// Runs `body` with kOccSetting held and recovery_running set. The flag is raised before the
// occupation is requested and lowered on both ways out, after the occupation has ended, so it
// covers the whole recovery. The result of `body` is returned even if ending the occupation fails.
template <typename Body>
int recovery(Body body) {
    recovery_running.store(kRecoveryRunning);
    const int rc = occupy(kOccSetting, kNoRetry);
    if (rc != kOccOk) {
        recovery_running.store(kRecoveryIdle);
        return occupationResult(rc);
    }
    const int result = body();
    VNFC_local_endProc(kOccSetting);
    NFC_LOGD(AHCONV_TAG, "AHCONV_startRecovery() end");
    recovery_running.store(kRecoveryIdle);
    return result;
}
}  // namespace

extern "C" int AHCONV_startRecovery(void) {
    return recovery([] { return kve_nfc_tavi_boot_pre() == kHbsResultOk ? kAhcOk : kAhcFail; });
}

extern "C" int AHCONV_startRecovery_swp_activation(void) {
    NFC_LOGD(AHCONV_TAG, "AHCONV_startRecovery() start");
    return recovery([] { return static_cast<int>(LIBCOM_printDB(kAhcOk)); });
}

extern "C" int AHCONV_isWaitSimBootAction(void) { return PROCMGR_isWaitSimBootAction(); }

extern "C" int AHCONV_isThruMode(void) { return PROCMGR_isThruMode(); }
