/*
 * Controller link control (see vnfc_ctrl.h): link start, the serial line's open check, the
 * interrupt line, the receive entry and the acknowledgement wait.
 */
#include "nfc/controller/vnfc_ctrl.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "nfc/controller/hbs.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/neighbours.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_occupation.h"

#define VNFC_TAG "VNFC"
#define INTU_TAG "INTU"

// Holds -1 while the line is closed; uartStart and uartStop change it under g_uartStartLock.
std::atomic<int> g_VNFC_UART_fileDiscriptor{-1};
std::atomic<int> g_HBS_uartfd{-1};
// While this is kRecoveryRunning, VNFC_recvUartData sends packets to the recovery code instead of
// the HCI layer.
std::atomic<int> recovery_running{kRecoveryIdle};
// Frames are numbered 2 to 255, so the idle value 0 matches no acknowledged frame.
std::atomic<uint8_t> g_VNFC_expectedSeqNo{0};
// -1 from an interrupt until its first frame, the no-data timeout or a failed start puts it back
// to 0. Whoever swaps -1 for 0 in VNFC_recvUartEnd ends the interrupt's procedure.
std::atomic<int> g_VNFC_intuFlag{0};

namespace {

constexpr useconds_t kClosingSleepUs = 500;
constexpr int kUartCheckSeconds = 2;
constexpr int kIntuNoDataNs = 600 * 1000 * 1000;
// Counts attempts, not pauses: 26 attempts have 25 pauses of 20 ms between them, 500 ms in all,
// which is less than the 600 ms no-data timer started before them.
constexpr int kIntuRetries = 26;
constexpr useconds_t kIntuRetrySleepUs = 20 * 1000;
constexpr int kIntuOpens = 3;
constexpr useconds_t kIntuFailSleepUs = 100 * 1000;
constexpr uint8_t kIntuRaised = 0;

// The serial line's start and stop: one at a time, with g_VNFC_UART_fileDiscriptor (the line's
// open and close run under it).
std::mutex g_uartStartLock;
std::atomic<int> g_threadsStarted{0};  // -1 once the serial-line threads run
// kTimerIdNone means no check period is running. The next VNFC_checkUartOpen then starts one.
std::atomic<TimerId> g_timerId_checkUartOpen{kTimerIdNone};
// True from the moment someone claims the right to start the check thread until that thread has
// recorded its timer. It keeps two callers from starting two timers.
std::atomic<bool> g_checkThreadPending{false};
// -1 when the line was asked for again during the current period. The expiry then keeps the line
// open for another period.
std::atomic<int> g_lineUsed{0};
// -1 while an expiry decides about the line. VNFC_checkUartOpen sleeps in 500 us steps until it is
// 0 again, so it does not take a descriptor that is about to be closed.
std::atomic<int> g_closing{0};
std::atomic<TimerId> g_timerId_checkIntuNoData{kTimerIdNone};
std::atomic<int> g_ackWait{-1};  // -1 not waiting, 0 waiting

struct IntuThreadParam {
    int fd;
    IntuCallback callback;
};
std::atomic<bool> g_INTU_open{false};
// Both fields are written before pthread_create, which is what makes them visible to the interrupt
// thread without a lock.
IntuThreadParam g_INTU_threadParam{-1, nullptr};

void *checkUartOpenCtrlTimer(void *);

// The thread function gets a null argument, so it has to work from the globals. The caller
// supplies both error texts.
bool startDetached(void *(*fn)(void *), const char *createErr, const char *detachErr) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) {
        NFC_LOGE(VNFC_TAG, "%s", createErr);
        return false;
    }
    if (pthread_detach(t) != 0) {
        NFC_LOGE(VNFC_TAG, "%s", detachErr);
        return false;
    }
    return true;
}

// Opens the line when it is closed; false on failure.
bool uartStart() {
    std::lock_guard<std::mutex> guard(g_uartStartLock);
    // Tested under the lock, so of two callers that find the line closed one opens it and the
    // other returns true with the line open.
    if (g_VNFC_UART_fileDiscriptor.load() != -1) return true;
    NFC_LOGD(VNFC_TAG, "VNFC_uartStart() start");
    const int fd = URT_open();
    if (fd < 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_uartStart() err = %d", fd);
        return false;
    }
    g_VNFC_UART_fileDiscriptor.store(fd);
    g_HBS_uartfd.store(fd);
    // The serial threads outlive a close, so a later reopen skips this and just publishes the new
    // descriptor.
    if (g_threadsStarted.load() == 0) {
        if (URT_recvWait(fd) != 0) {
            NFC_LOGE(VNFC_TAG, "VNFC_uartStart() error URT_recvWait()");
            return false;
        }
        g_threadsStarted.store(-1);
    }
    NFC_LOGD(VNFC_TAG, "VNFC_uartStart() end, fileDiscriptor = %d", fd);
    return true;
}

void uartStop() {
    NFC_LOGD(VNFC_TAG, "VNFC_uartStop() start");
    std::lock_guard<std::mutex> guard(g_uartStartLock);
    const int fd = g_VNFC_UART_fileDiscriptor.load();
    if (fd == -1) {
        NFC_LOGE(VNFC_TAG, "VNFC_uartStop() already uart stop. file discriptor nothing");
        NFC_LOGE(VNFC_TAG, "VNFC_expiredTimerAction_uartOpenCheck() UART stop err");
        return;
    }
    if (URT_close(fd) != 0) NFC_LOGE(VNFC_TAG, "VNFC_uartStop() URT_close error");
    // Cleared even when URT_close reports an error, so the next uartStart opens the node afresh
    // instead of taking the old descriptor for an open line.
    g_VNFC_UART_fileDiscriptor.store(-1);
    NFC_LOGD(VNFC_TAG, "VNFC_uartStop() end");
}

// Ends one check period by closing an idle line or starting another period. Example: a check at 0
// s starts the timer and a second at 1 s sets g_lineUsed to -1; the expiry at 2 s keeps the line
// and starts a new period with g_lineUsed 0; with no further use and no holder, the expiry at 4 s
// closes it.
void expiredUartOpenCheck(TimerId timer) {
    const TimerId recorded = g_timerId_checkUartOpen.load();
    if (timer != recorded) {
        NFC_LOGE(VNFC_TAG,
                 "VNFC_expiredTimerAction_uartOpenCheck() err timerId unknown, timerId = %x, "
                 "g_timerId_checkUartOpen = %x",
                 timer, recorded);
    }
    // Set before the timer id is cleared. In the other order, VNFC_checkUartOpen could see no
    // timer and no closing, and start a second check thread beside this expiry.
    g_closing.store(-1);
    g_timerId_checkUartOpen.store(kTimerIdNone);
    // The line is closed if nobody holds the occupation, nobody asked for the line in this period,
    // no end procedure runs and no start is locked. One failed condition keeps it open.
    if (VNFC_getStartProcStatus() == kOccHolderNone && g_lineUsed.load() == 0 &&
        VNFC_isEndProcDoing() == 0 && !VNFC_isStartLocked()) {
        NFC_LOGD(VNFC_TAG, "VNFC_expiredTimerAction_uartOpenCheck() stop UART open");
        uartStop();
        g_closing.store(0);
        return;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_expiredTimerAction_uartOpenCheck() not stop UART open");
    // g_closing stays -1 here on purpose: the new thread clears it once its timer is recorded, so
    // waiting callers go on with a period already running.
    g_checkThreadPending.store(true);
    if (!startDetached(
            checkUartOpenCtrlTimer,
            "VNFC_expiredTimerAction_uartOpenCheck() uartOpenCheckThread create error",
            "VNFC_expiredTimerAction_uartOpenCheck() uartOpenCheckThread detach error")) {
        // Without a new period nobody would clear the flag, and every start would wait for ever.
        g_checkThreadPending.store(false);
        g_closing.store(0);
    }
}

// Thread body that starts a two-second check period, or marks the line as used if a period already
// runs. A timer that cannot start ends the process, since nothing would then close an idle line.
void *checkUartOpenCtrlTimer(void *) {
    if (g_timerId_checkUartOpen.load() == kTimerIdNone) {
        NFC_LOGD(VNFC_TAG, "VNFC_checkUartOpen_ctrlTimer() timer start");
        TimerId id = kTimerIdNone;
        const int rc = TIM_startTimer(&id, kUartCheckSeconds, 0, expiredUartOpenCheck);
        if (rc != 0) {
            NFC_LOGE(VNFC_TAG, "VNFC_checkUartOpen_ctrlTimer() timer err, return = %d", rc);
            LIBCOM_exitNfc();
        }
        g_timerId_checkUartOpen.store(id);
        g_lineUsed.store(0);
    } else {
        NFC_LOGD(VNFC_TAG, "VNFC_checkUartOpen_ctrlTimer() timer already start");
        g_lineUsed.store(-1);
    }
    // Cleared after the timer id is stored, so a caller that finds the flag free also finds the
    // timer and does not start another.
    g_checkThreadPending.store(false);
    g_closing.store(0);
    return nullptr;
}

void expiredIntuNoData(TimerId timer) {
    const TimerId recorded = g_timerId_checkIntuNoData.load();
    if (timer != recorded) {
        NFC_LOGE(VNFC_TAG,
                 "VNFC_expiredTimerAction_checkIntuNoData() err timerId unknown, timerId = %x, "
                 "g_timerId_checkIntuNoData = %x",
                 timer, recorded);
    }
    // Cleared before VNFC_recvUartEnd, which would otherwise try to stop the timer that has just
    // expired.
    g_timerId_checkIntuNoData.store(kTimerIdNone);
    NFC_LOGD(VNFC_TAG,
             "VNFC_expiredTimerAction_checkIntuNoData() call pseudo recvEnd because intu timer "
             "expired");
    // Acts as if a frame had arrived: if the interrupt flag is still -1, this ends the procedure
    // that the interrupt started. If a frame came first, the flag is 0 and nothing happens.
    VNFC_recvUartEnd();
}

int checkIntuNoDataStopTimer() {
    // The exchange hands the id to one caller, so a frame and a new interrupt arriving together do
    // not stop the same timer twice. With no timer running this does nothing.
    const TimerId id = g_timerId_checkIntuNoData.exchange(kTimerIdNone);
    if (id != kTimerIdNone) {
        const int rc = TIM_stopTimer(id);
        if (rc != 0) {
            NFC_LOGE(VNFC_TAG, "VNFC_checkIntuNoData_stopTimer() timer stop err, return = %d", rc);
        }
    }
    return 0;
}

void checkIntuNoDataStartTimer() {
    NFC_LOGD(VNFC_TAG, "VNFC_checkIntuNoData_startTimer() start");
    TimerId id = kTimerIdNone;
    // Zero seconds plus 600,000,000 ns, so 600 ms. Without this timer, an interrupt that brings no
    // frame would leave its procedure open, which is why a failure here ends the process.
    const int rc = TIM_startTimer(&id, 0, kIntuNoDataNs, expiredIntuNoData);
    if (rc != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_checkIntuNoData_startTimer() timer err, return = %d", rc);
        LIBCOM_exitNfc();
    }
    g_timerId_checkIntuNoData.store(id);
    NFC_LOGD(VNFC_TAG, "VNFC_checkIntuNoData_startTimer() end");
}

// Runs for the life of the process and calls the callback on this same thread, so while
// VNFC_intUCallBackFunc retries, no further interrupt byte is read.
void *intuCheckThread(void *) {
    NFC_LOGD(INTU_TAG, "INTU_checkThread:start");
    const int fd = g_INTU_threadParam.fd;
    for (;;) {
        // The node is non-blocking: wait in poll until the driver pushes a byte.
        if (vnfcWaitReadable(fd, -1) < 0) {
            // The pause keeps a node that fails at once from turning the loop into a busy one.
            usleep(kIntuFailSleepUs);
            continue;
        }
        uint8_t v = 0xFF;
        const ssize_t r = NFCDev_read(fd, &v, 1);
        if (r == 1) {
            // A byte of 0 counts as an interrupt; other values are read and dropped.
            if (v == kIntuRaised) {
                NFC_LOGD(INTU_TAG, "INTU_checkThread:read intu val 0");
                g_INTU_threadParam.callback();
            }
        } else if (!(r < 0 && errno == EAGAIN)) {
            NFC_LOGE(INTU_TAG, "read INTU readSize fail(ret=%d)\n", static_cast<int>(r));
            usleep(kIntuFailSleepUs);
        }
    }
    return nullptr;
}

}  // namespace

// Ends a procedure still held, resets the link state, then opens the devices in turn. The first
// failure skips the rest, and what is already open stays open. A repeated call can succeed,
// because kVnfcAlready from the interrupt handler and 2 from the CONDCHK opens count as success.
extern "C" int VNFC_init(void) {
    NFC_LOGD(VNFC_TAG, "VNFC_init() start");
    if (VNFC_getStartProcStatus() != kOccHolderNone) UrtCc_VNFC_endProc();
    g_VNFC_expectedSeqNo.store(0);
    VNFC_forgetHolder();
    g_VNFC_intuFlag.store(0);
    VNFC_stopUartAckWait();
    UrtCc_VNFC_init(0);
    int result = kVnfcOk;
    if (VNFC_checkUartOpen(kCheckUartOpenStart) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_init() UART start err");
        result = kVnfcError;
    } else if (const int r = INTU_intHandler(VNFC_intUCallBackFunc); r != 0 && r != kVnfcAlready) {
        NFC_LOGE(VNFC_TAG, "VNFC_init() INTU start err");
        result = kVnfcError;
    } else if (const int rf = CONDCHK_openRfs(); rf != 0 && rf != 2) {
        NFC_LOGE(VNFC_TAG, "VNFC_init() RFS open err");
        result = kVnfcError;
    } else if (const int cen = CONDCHK_openCen(); cen != 0 && cen != 2) {
        NFC_LOGE(VNFC_TAG, "VNFC_init() CEN open err");
        result = kVnfcError;
    } else if (const int av = CONDCHK_openVnfcAvailable(); av != 0 && av != 2) {
        NFC_LOGE(VNFC_TAG, "VNFC_init() VNFC available open err");
        result = kVnfcError;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_init() end");
    return result;
}

// Makes sure the line is open and a check period covers it. A failed open ends the process in
// kCheckUartOpenOccupy mode and returns kVnfcError in kCheckUartOpenStart mode; a failed thread
// start returns kVnfcError in either.
extern "C" int VNFC_checkUartOpen(int mode) {
    NFC_LOGD(VNFC_TAG, "VNFC_checkUartOpen() start");
    while (g_closing.load() != 0) usleep(kClosingSleepUs);
    const bool opened = uartStart();
    if (!opened && mode == kCheckUartOpenOccupy) {
        NFC_LOGE(VNFC_TAG, "VNFC_local_startProc() UART start err, proccess reboot");
        LIBCOM_exitNfc();
    }
    bool expected = false;
    // The exchange comes last so that the flag is claimed only when a thread will really be
    // started. A claim without a thread would block later periods.
    if (g_timerId_checkUartOpen.load() == kTimerIdNone && g_closing.load() == 0 &&
        g_checkThreadPending.compare_exchange_strong(expected, true)) {
        if (!startDetached(checkUartOpenCtrlTimer,
                           "VNFC_local_startProc() uartOpenCheckThread create error",
                           "VNFC_local_startProc() uartOpenCheckThread detach error")) {
            g_checkThreadPending.store(false);
            return kVnfcError;
        }
    } else {
        NFC_LOGD(VNFC_TAG, "VNFC_local_startProc() checkUartOpen timer already start");
        // A period is running or about to run, so this use is noted for its expiry.
        g_lineUsed.store(-1);
    }
    NFC_LOGD(VNFC_TAG, "VNFC_checkUartOpen() end");
    return (!opened && mode == kCheckUartOpenStart) ? kVnfcError : kVnfcOk;
}

// Recovery takes precedence over the end-procedure test, so its packets get through even then.
// Outside recovery, packets that arrive during an end procedure are dropped, and the result is
// still 0.
extern "C" int VNFC_recvUartData(uint16_t size, uint8_t *packet) {
    if (recovery_running.load() == kRecoveryRunning) {
        NFC_LOGD(VNFC_TAG, "VNFC_recvUartData() recovery start");
        HBS_R_internal_recvData(HBS_R_getStatus(), size, packet);
        NFC_LOGD(VNFC_TAG, "VNFC_recvUartData() recovery end success");
        return 0;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_recvUartData() start");
    if (VNFC_isEndProcDoing() != 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_recvUartData() ignore receive data");
    } else {
        HCIDC_recvData_FromHCI(size, packet);
    }
    NFC_LOGD(VNFC_TAG, "VNFC_recvUartData() end success");
    return 0;
}

// Called for received frames and by the no-data timer. The swap from -1 to 0 lets one of them end
// the interrupt's procedure; later calls find 0 and return 0.
extern "C" int VNFC_recvUartEnd(void) {
    NFC_LOGD(VNFC_TAG, "VNFC_recvUartEnd() start");
    int result = 0;
    int expected = -1;
    if (g_VNFC_intuFlag.compare_exchange_strong(expected, 0)) {
        checkIntuNoDataStopTimer();
        if (VNFC_local_endProc(kOccInterrupt) != 0) result = -1;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_recvUartEnd() end");
    return result;
}

// Claims the single wait: a second call before the wait is stopped returns kVnfcAlready and
// changes nothing.
extern "C" int VNFC_startUartAckWait(void) {
    int expected = -1;
    if (g_ackWait.compare_exchange_strong(expected, 0)) {
        NFC_LOGD(VNFC_TAG, "VNFC_startUartAckWait() start success");
        return 0;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_startUartAckWait() start fail");
    return kVnfcAlready;
}

extern "C" int VNFC_stopUartAckWait(void) {
    // Cleared before the wait itself, so an acknowledgement that still sees the wait active finds
    // no matching number.
    g_VNFC_expectedSeqNo.store(0);
    g_ackWait.store(-1);
    return 0;
}

// Flag style result: -1 means waiting, 0 means not.
extern "C" int VNFC_isUartAckWaiting(void) { return g_ackWait.load() == 0 ? -1 : 0; }

// Runs on the serial driver's notifier thread. An acknowledgement with no wait active, or with
// another number, is ignored with result 0, and a wait in progress goes on.
extern "C" int VNFC_recvUartAckEnd(uint8_t seq) {
    if (g_ackWait.load() != 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_recvUartAckEnd() no action");
        return 0;
    }
    if (seq != g_VNFC_expectedSeqNo.load()) {
        NFC_LOGD(VNFC_TAG, "VNFC_recvUartAckEnd() ack end notify but seqNo different");
        return 0;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_recvUartAckEnd() ack end notify action execute");
    // The wait ends before the upper layer is told, so a new wait can be started from within that
    // call. Stopping afterwards would wipe it out.
    VNFC_stopUartAckWait();
    if (HCIDC_pseudoSendCmdRes() != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_recvUartAckEnd() upper layer error");
        return -1;
    }
    return 0;
}

// Returns 1 for a null pointer and 2 for a failed read, so callers can tell the two apart.
extern "C" int VNFC_getRfStatus(int *out) {
    if (out == nullptr) return 1;
    return CONDCHK_readRfs(out) == 0 ? 0 : 2;
}

extern "C" int VNFC_getCenStatus(int *out) {
    NFC_LOGD(VNFC_TAG, "VNFC_getCenStatus() start");
    const int r = out == nullptr ? 1 : (CONDCHK_readCen(out) == 0 ? 0 : 2);
    NFC_LOGD(VNFC_TAG, "VNFC_getCenStatus() end");
    return r;
}

extern "C" int VNFC_clearVnfcAvailableDevice(void) {
    NFC_LOGD(VNFC_TAG, "VNFC_clearVnfcAvailableDevice() start");
    int r = 0;
    // A failed close skips the reopen. After a good close, a nonzero open result is an error,
    // including the 2 that VNFC_init accepts.
    if (CONDCHK_closeVnfcAvailable() != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_clearVnfcAvailableDevice() VNFC available close err");
        r = 2;
    } else if (CONDCHK_openVnfcAvailable() != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_clearVnfcAvailableDevice() VNFC available open err");
        r = 2;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_clearVnfcAvailableDevice() end");
    return r;
}

extern "C" int VNFC_isAutoPollDoing(void) {
    NFC_LOGD(VNFC_TAG, "VNFC_isAutoPollDoing() start(end log nothing)");
    return CONDCHK_isReadVnfcAvailable();
}

// With the check box off there is nothing to cancel and this counts as success; a failure of
// LIBTOP_cancelNfc becomes -1.
extern "C" int VNFC_cancel(void) {
    if (LIBTOP_isNfcCheckBoxOn() == 0) return 0;
    return LIBTOP_cancelNfc() == 0 ? 0 : -1;
}

extern "C" int INTU_intHandler(IntuCallback callback) {
    NFC_LOGD(INTU_TAG, "INTU_intHandler:start");
    // Set once the thread runs and not reset in this file, so one interrupt thread serves the
    // process and later calls leave its callback untouched.
    if (g_INTU_open.load()) {
        NFC_LOGW(INTU_TAG, "duplication open error\n");
        return kVnfcAlready;
    }
    g_INTU_threadParam.callback = callback;
    int fd = -1;
    char path[512];
    for (int i = 0; i < kIntuOpens && fd < 0; ++i) {
        fd = vnfcOpen(kVnfcNodeIntuPoll, O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            NFC_LOGE(INTU_TAG, "open INTU device fail(%s)(ret=%d)\n",
                     vnfcNodePath(kVnfcNodeIntuPoll, path, sizeof path), fd);
        }
    }
    // A null callback is refused here, after the open, so the descriptor has to be closed again.
    if (fd < 0 || callback == nullptr) {
        if (fd >= 0) vnfcClose(fd);
        g_INTU_threadParam.callback = nullptr;
        return kVnfcError;
    }
    g_INTU_threadParam.fd = fd;
    pthread_t t;
    if (pthread_create(&t, nullptr, intuCheckThread, nullptr) != 0) {
        vnfcClose(fd);
        g_INTU_threadParam.callback = nullptr;
        return kVnfcError;
    }
    pthread_detach(t);
    g_INTU_open.store(true);
    NFC_LOGD(INTU_TAG, "INTU_intHandler:end");
    return 0;
}

// Handles one interrupt on the interrupt thread: holds off serial reading, arms the no-data timer,
// occupies the controller for the interrupt, then lets reading go on.
extern "C" void VNFC_intUCallBackFunc(void) {
    NFC_LOGD(VNFC_TAG, "VNFC_intUCallBackFunc() start");
    if (URT_notifyReadNotReady() != 0) {
        NFC_LOGE(VNFC_TAG, "URT_notifyReadNotReady(), error response");
        return;
    }
    // Set before the start procedure, so that a frame arriving as soon as it succeeds finds the
    // flag and ends the procedure.
    g_VNFC_intuFlag.store(-1);
    // Stopping first gives a second interrupt a full new 600 ms and leaves no older timer behind.
    checkIntuNoDataStopTimer();
    checkIntuNoDataStartTimer();
    for (int attempt = 1;; ++attempt) {
        const int r = VNFC_local_startProc(kOccInterrupt, 0);
        if (r == kOccOk) {
            NFC_LOGD(VNFC_TAG, "VNFC_intUCallBackFunc() intu startProc success");
            break;
        }
        // kOccEnding means an end procedure is still under way, so the start is tried again after
        // 20 ms. If the 26th attempt still gets it, the process ends.
        if (r == kOccEnding && attempt < kIntuRetries) {
            usleep(kIntuRetrySleepUs);
            NFC_LOGD(VNFC_TAG, "VNFC_intUCallBackFunc() intu startProc retry");
            continue;
        }
        if (r == kOccEnding) {
            NFC_LOGE(VNFC_TAG, "VNFC_intUCallBackFunc(), intu startProc error");
            LIBCOM_exitNfc();
        }
        if (r == kOccDuplicate) {
            NFC_LOGD(VNFC_TAG,
                     "VNFC_intUCallBackFunc() intu startProc duplicate other source already "
                     "executed");
        } else {
            NFC_LOGE(VNFC_TAG, "VNFC_intUCallBackFunc() INTU startProc error = %x", r);
        }
        // This interrupt did not get the occupation, so the flag is withdrawn; otherwise the next
        // frame would run an end procedure for a start that never took place.
        g_VNFC_intuFlag.store(0);
        checkIntuNoDataStopTimer();
        break;
    }
    // Reached after success, duplicate and error alike, to undo the URT_notifyReadNotReady above.
    if (URT_notifyReadReady() != 0) NFC_LOGE(VNFC_TAG, "URT_notifyReadReady(), error response");
}
