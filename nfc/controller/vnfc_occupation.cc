/*
 * Occupation of the serial line (see vnfc_occupation.h): the per-kind starts and their common
 * action, the end, the control requests, the condition nodes and the common functions.
 */
#include "nfc/controller/vnfc_occupation.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/neighbours.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"

// Occupation of the serial line runs through VNFC_local_startProc, which picks a start routine by
// kind, repeats it on a conflict and starts receiving once the driver has granted. Most kinds
// reach the driver through commonAction, while the interrupt kind has its own shorter path. Both
// record the grant in g_holder under the start lock, and VNFC_local_endProc gives the line back
// only for the kind recorded there. The CEN, RF and availability nodes decide whether a start may
// ask at all, so they have to be opened before the starts that read them. The control node opens
// itself on the first request.
#define VNFC_TAG "VNFC"
#define CONDCHK_TAG "CONDCHK"
#define LIBCOM_TAG "LIBCOM"
#define NO_TAG ""

namespace {

constexpr int kPasses = 3;
constexpr useconds_t kPassSleepUs = 50 * 1000;
constexpr useconds_t kStartLockRetryUs = 50;
constexpr int kSettingTries = 5;
constexpr int kSettingAbnormalLimit = 3;
constexpr useconds_t kSettingSleepUs = 1000 * 1000;
constexpr int kCondReads = 3;
constexpr int kCondOpens = 3;
constexpr int kAvailableOpens = 10;
constexpr useconds_t kAvailableOpenSleepUs = 100 * 1000;

// The kind that holds the line. The empty value is INT_MAX because 0 is already a real kind,
// kOccSetting.
std::atomic<int> g_holder{kOccHolderNone};
std::atomic<int> g_startLock{0};
std::atomic<int> g_endFlag{0};
// Counts starts turned away since a start last found the line free; checkDuplicate uses it to
// break an occupation that is never given back.
std::atomic<int> g_dupCount{0};

std::mutex g_ctrlOpenLock;  // g_ctrlFd: its open and close; taken alone
int g_ctrlFd = -1;

// The descriptor is valid only while open is true. condOpen stores fd before it sets open, so a
// thread that sees open set also finds the descriptor.
struct CondNode {
    const char *name;
    VnfcNode node;
    std::atomic<bool> open;
    std::atomic<int> fd;
};
CondNode g_rfs{"RFS", kVnfcNodeRfs, {false}, {-1}};
CondNode g_cen{"CEN", kVnfcNodeCen, {false}, {-1}};
CondNode g_avail{"Available", kVnfcNodeAvailablePoll, {false}, {-1}};
std::atomic<int> g_availReading{0};

// The start lock: check, request and record under one atomic word.
class StartLock {
  public:
    // Spins until the word goes from 0 to -1. A failed exchange overwrites expected with the value
    // it found, so it must be reset to 0, or the next try would succeed against a lock someone
    // else holds. The lock is not recursive: a thread that constructs a second StartLock while
    // holding one waits for ever.
    StartLock() {
        int expected = 0;
        while (!g_startLock.compare_exchange_weak(expected, -1)) {
            expected = 0;
            usleep(kStartLockRetryUs);
        }
    }
    ~StartLock() { g_startLock.store(0); }
    StartLock(const StartLock &) = delete;
    StartLock &operator=(const StartLock &) = delete;
};

// Call with the start lock held, so that the holder seen here cannot be replaced by another start
// before the driver request is made. The result is kOccDuplicate even after a forced end, and the
// line is then taken by a later attempt.
int checkDuplicate(int kind) {
    const int holder = g_holder.load();
    if (holder == kOccHolderNone) {
        g_dupCount.store(0);
        return kOccOk;
    }
    NFC_LOGD(VNFC_TAG,
             "VNFC_checkStartProcDuplicate() startProc duplicate, now source is %x, duplicate "
             "source is %x",
             holder, kind);
    // fetch_add returns the old value, hence the + 1: the call that finds 19 makes it 20 and
    // forces the end. A retrying VNFC_local_startProc can add three, so six such calls reach 18
    // and the second pass of the seventh forces the end, leaving its third pass to find the line
    // free if the end succeeded.
    if (g_dupCount.fetch_add(1) + 1 >= kOccDuplicateForceEnd) {
        NFC_LOGE(VNFC_TAG,
                 "VNFC_checkStartProcDuplicate() startProc duplicate retry 20 times, force endProc "
                 "= %x",
                 holder);
        g_dupCount.store(0);
        VNFC_local_endProc(holder);
    }
    return kOccDuplicate;
}

// Asks the reader to pause. kUrtNotReadyIgnored counts as success here, so only the remaining
// non-zero results stop the caller.
bool notReadyFails() {
    const int r = URT_notifyReadNotReady();
    if (r != 0 && r != kUrtNotReadyIgnored) {
        NFC_LOGE(VNFC_TAG, "URT_notifyReadNotReady(), error response");
        return true;
    }
    return false;
}

// The return value says whether the driver could be asked, and *answer holds what it said. kOccOk
// alone therefore does not mean the line is held: callers must also compare *answer with
// kUrtCcGranted. *answer is written only when the request is really made, so callers preset it to
// busy.
int commonAction(int kind, int *answer) {
    if (notReadyFails()) return kOccError;
    // An interrupt is being served and its own occupation takes precedence. kOccDuplicate lets
    // VNFC_local_startProc try again, and because this return comes before checkDuplicate the
    // attempt does not count towards the forced end.
    if (g_VNFC_intuFlag.load() != 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_local_startProc_commonAction() now intu doing so startProc NG");
        return kOccDuplicate;
    }
    {
        // The block limits the lock to the check, the request and the record; the reader is
        // resumed after it is released.
        StartLock lock;
        VNFC_checkUartOpen(kCheckUartOpenOccupy);
        const int dup = checkDuplicate(kind);
        if (dup != kOccOk) return dup;
        *answer = UrtCc_VNFC_startProc(kind);
        if (*answer == kUrtCcGranted) g_holder.store(kind);
    }
    if (URT_notifyReadReady() != 0) {
        NFC_LOGE(VNFC_TAG, "URT_notifyReadReady(), error response");
        return kOccError;
    }
    return kOccOk;
}

// Needs CEN high, then asks the driver up to five times with a second's sleep after each refusal,
// so a line that stays busy costs about five seconds and gives kOccRefused. That result is not
// repeated by VNFC_local_startProc. Unlike the reader/writer and target starts, a refusal here
// does not restart auto polling.
int settingSimBootCommon(int kind) {
    NFC_LOGD(VNFC_TAG, "VNFC_local_setting_simBoot_commonStartProc() start");
    int result = kOccError;
    int cen = 0;
    if (CONDCHK_readCen(&cen) != 0) {
        NFC_LOGE(VNFC_TAG, "CONDCHK_readCen(), error response");
        result = kOccError;
    } else if (cen == 0) {
        NFC_LOGD(VNFC_TAG, "CONDCHK_readCen(), CEN disable");
        result = kOccRefused;
    } else {
        NFC_LOGD(VNFC_TAG, "CONDCHK_readCen(), CEN enable");
        int abnormal = 0;
        for (int t = 0; t < kSettingTries; ++t) {
            int answer = kUrtCcBusy;
            // A conflict or a reader error leaves the loop at once, because the passes in
            // VNFC_local_startProc already repeat conflicts at a much shorter interval.
            const int r = commonAction(kind, &answer);
            if (r != kOccOk) {
                result = r;
                break;
            }
            if (answer == kUrtCcGranted) {
                NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), NFC start");
                result = kOccOk;
                break;
            }
            if (answer == kUrtCcBusy) {
                NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), NFC not start");
                result = kOccRefused;
                usleep(kSettingSleepUs);
            } else {
                NFC_LOGE(VNFC_TAG, "UrtCc_VNFC_startProc(), abnormal response");
                result = kOccError;
                usleep(kSettingSleepUs);
                // The abnormal answers are counted over the whole loop, not in a row: abnormal,
                // busy, abnormal, abnormal stops after the fourth request with kOccError.
                if (++abnormal == kSettingAbnormalLimit) break;
            }
        }
    }
    NFC_LOGD(VNFC_TAG, "VNFC_local_setting_simBoot_commonStartProc() end, return_value = %x",
             result);
    return result;
}

// Used when a start cannot go ahead, so it never yields kOccOk. A restart that works gives
// kOccRefused, and one that fails, or is skipped because the NFC check box is off, gives
// kOccError. Only the reader/writer kind passes -1 on to the restart.
int restartResult(int kind) {
    return VNFC_restartAutoPolling(kind == kOccReaderWriter ? -1 : 0) != 0 ? kOccError
                                                                           : kOccRefused;
}

// Makes a single request; a busy or abnormal answer is not repeated but hands the line back to
// auto polling through restartResult.
int rwTargetCommon(int kind) {
    int answer = kUrtCcBusy;
    const int r = commonAction(kind, &answer);
    if (r != kOccOk) return r;
    if (answer == kUrtCcGranted) {
        NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), OK");
        return kOccOk;
    }
    if (answer == kUrtCcBusy) {
        NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), BUSY response");
    } else {
        NFC_LOGE(VNFC_TAG, "UrtCc_VNFC_startProc(), abnormal response");
    }
    return restartResult(kind);
}

// Has no limit on its rounds: it ends with a grant, a failed wait, a pending wait-for-SIM-boot
// action or an error from commonAction. Each round first blocks in CONDCHK_notifyVnfcAvailable,
// which paces the loop in place of a sleep. The caller's thread may therefore stay here for a long
// time.
int autoPollingStart() {
    NFC_LOGD(VNFC_TAG, "VNFC_local_autoPolling_startProc() start");
    for (;;) {
        if (CONDCHK_notifyVnfcAvailable() != 0) {
            NFC_LOGE(VNFC_TAG, "CONDCHK_notifyVnfcAvailable(), error response");
            return kOccError;
        }
        // Checked after the wait, since the other action may have begun while this thread was
        // blocked. kOccEnding coming from a start routine is not retried, so auto polling gives
        // way to it.
        if (AHCONV_isWaitSimBootAction() != 0) {
            NFC_LOGD(VNFC_TAG,
                     "VNFC_local_autoPolling_startProc() AutoPolling action and waitSimBoot Action "
                     "collision");
            return kOccEnding;
        }
        int answer = kUrtCcBusy;
        const int r = commonAction(kOccAutoPolling, &answer);
        if (r != kOccOk) return r;
        if (answer == kUrtCcGranted) {
            NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), NFC start");
            NFC_LOGD(VNFC_TAG, "VNFC_local_autoPolling_startProc() end");
            return kOccOk;
        }
        if (answer == kUrtCcBusy) {
            NFC_LOGD(VNFC_TAG, "UrtCc_VNFC_startProc(), NFC not start");
        } else {
            NFC_LOGE(VNFC_TAG, "UrtCc_VNFC_startProc(), abnormal response");
        }
    }
}

// Needs CEN high and the RF field off; each failed condition restarts auto polling before the
// start is refused.
int rwStart() {
    NFC_LOGD(VNFC_TAG, "VNFC_local_rw_startProc() start(end log nothing)");
    const int cen = VNFC_checkCen_errRestartAutoPolling(kOccReaderWriter);
    if (cen != 0) return cen;
    int rf = 0;
    if (CONDCHK_readRfs(&rf) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_local_rw_startProc(), readRfs error response");
        return restartResult(kOccReaderWriter);
    }
    if (rf != 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_local_rw_startProc(), readRfs RFON");
        return restartResult(kOccReaderWriter);
    }
    NFC_LOGD(VNFC_TAG, "VNFC_local_rw_startProc(), readRfs RFOFF");
    return rwTargetCommon(kOccReaderWriter);
}

// The mirror of rwStart: the target kind needs the RF field on. A missing field or a failed field
// read is refused directly, without restarting auto polling.
int targetStart() {
    NFC_LOGD(VNFC_TAG, "VNFC_local_target_startProc() start(end log nothing)");
    const int cen = VNFC_checkCen_errRestartAutoPolling(kOccTarget);
    if (cen != 0) return cen;
    int rf = 0;
    if (CONDCHK_readRfs(&rf) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_local_target_startProc(), readRfs error response");
        return kOccRefused;
    }
    if (rf == 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_local_target_startProc(), readRfs RFOFF");
        return kOccRefused;
    }
    NFC_LOGD(VNFC_TAG, "VNFC_local_target_startProc(), readRfs RFON");
    return rwTargetCommon(kOccTarget);
}

// Does not go through commonAction, because g_VNFC_intuFlag is set from the interrupt until its
// occupation ends and the check there would turn this very start away. It also leaves the reader
// unpaused, and reports a busy line as kOccError like other refusals.
int intuStart() {
    NFC_LOGD(VNFC_TAG, "VNFC_local_intU_startProc() start");
    StartLock lock;
    VNFC_checkUartOpen(kCheckUartOpenOccupy);
    const int dup = checkDuplicate(kOccInterrupt);
    if (dup != kOccOk) return dup;
    const int answer = UrtCc_VNFC_startProc(kOccInterrupt);
    if (answer != kUrtCcGranted) {
        NFC_LOGE(VNFC_TAG, "VNFC_local_intU_startProc() startProc error return = %d", answer);
        return kOccError;
    }
    g_holder.store(kOccInterrupt);
    NFC_LOGD(VNFC_TAG, "VNFC_local_intU_startProc() end");
    return kOccOk;
}

int kindStart(int kind) {
    switch (kind) {
        case kOccSetting: {
            NFC_LOGD(VNFC_TAG, "VNFC_local_setting_startProc() start");
            const int r = settingSimBootCommon(kind);
            NFC_LOGD(VNFC_TAG, "VNFC_local_setting_startProc() end");
            return r;
        }
        case kOccWaitSimBoot: {
            NFC_LOGD(VNFC_TAG, "VNFC_local_waitSimBoot_startProc() start");
            const int r = settingSimBootCommon(kind);
            NFC_LOGD(VNFC_TAG, "VNFC_local_waitSimBoot_startProc() end");
            return r;
        }
        case kOccAutoPolling:
            return autoPollingStart();
        case kOccReaderWriter:
            return rwStart();
        case kOccTarget:
            return targetStart();
        // VNFC_local_startProc has already limited kind to 0 to 5, so only kOccInterrupt arrives
        // here.
        default:
            return intuStart();
    }
}

// Indexed by the request number, so the order must follow UartOccupationKind and then the pin
// requests 6 to 9.
const char *const kRequestLogs[] = {"[UrtCc_VNFC_startProc] vnfc start setting\n",
                                    "[UrtCc_VNFC_startProc] vnfc start autopoll\n",
                                    "[UrtCc_VNFC_startProc] vnfc start rw\n",
                                    "[UrtCc_VNFC_startProc] vnfc start target\n",
                                    "[UrtCc_VNFC_startProc] vnfc start intu\n",
                                    "[UrtCc_VNFC_startProc] vnfc start waitsimboot\n",
                                    "[UrtCc_VNFC_startProc] vnfc hsel up\n",
                                    "[UrtCc_VNFC_startProc] vnfc hsel down\n",
                                    "[UrtCc_VNFC_startProc] vnfc pon up\n",
                                    "[UrtCc_VNFC_startProc] vnfc pon down\n"};

// Returns 0 when opened, 1 when each attempt failed and 2 when the node was already open, in which
// case the existing descriptor is kept. The sleep falls only between attempts: ten attempts at 100
// ms wait at most 900 ms.
int condOpen(CondNode &n, int attempts, useconds_t sleepUs) {
    if (n.open.load()) {
        NFC_LOGW(CONDCHK_TAG, "duplication open error\n");
        return 2;
    }
    char path[512];
    for (int i = 0; i < attempts; ++i) {
        const int fd = NFCDev_open(n.node, O_RDONLY);
        if (fd >= 0) {
            n.fd.store(fd);
            n.open.store(true);
            return 0;
        }
        NFC_LOGE(CONDCHK_TAG, "open %s device fail(%s)(ret=%d)\n", n.name,
                 vnfcNodePath(n.node, path, sizeof path), fd);
        if (sleepUs != 0 && i + 1 < attempts) usleep(sleepUs);
    }
    n.open.store(false);
    return 1;
}

// Three one-byte reads of a level node; the last read's result through lastRet.
int condReadLevel(CondNode &n, int *out, int *lastRet) {
    // *lastRet is left as the caller set it when the node is not open, so the caller has to test
    // open itself before giving that value a meaning.
    if (!n.open.load()) {
        NFC_LOGE(CONDCHK_TAG, "not open error\n");
        return 1;
    }
    for (int i = 0; i < kCondReads; ++i) {
        uint8_t v = 0xFF;
        const ssize_t r = NFCDev_read(n.fd.load(), &v, 1);
        *lastRet = static_cast<int>(r);
        // The byte is turned into the stack's flag convention: 1 becomes -1 (set) and 0 stays 0.
        // Other values and sizes use up one of the three reads, and *out is untouched if none
        // succeeds.
        if (r == 1 && (v == 0 || v == 1)) {
            *out = v == 0 ? 0 : -1;
            return 0;
        }
        if (r == 1) {
            NFC_LOGE(CONDCHK_TAG, "read %s value fail(val=%d)\n", n.name, v);
        } else {
            NFC_LOGE(CONDCHK_TAG, "read %s readSize fail(ret=%d)\n", n.name, static_cast<int>(r));
        }
    }
    return 1;
}

}  // namespace

// Makes up to three passes, 50 ms apart. A pass that meets a running end is always repeated, while
// one that meets another holder is repeated only if retry is non-zero. Other results, success
// included, leave the loop at once.
extern "C" int VNFC_local_startProc(int kind, int retry) {
    NFC_LOGD(VNFC_TAG, "VNFC_local_startProc() start request = %d", kind);
    if (kind < kOccSetting || kind > kOccWaitSimBoot) {
        NFC_LOGD(VNFC_TAG, "VNFC_local_startProc() end request = %d", kind);
        return kOccBadKind;
    }
    int result = kOccError;
    for (int pass = 1; pass <= kPasses; ++pass) {
        if (g_endFlag.load() != 0) {
            NFC_LOGI(VNFC_TAG,
                     "VNFC_local_startProc() endProc process doing so now startProc can't call");
            result = kOccEnding;
        } else {
            result = kindStart(kind);
            if (result != kOccDuplicate || retry == 0) break;
        }
        if (pass < kPasses) {
            usleep(kPassSleepUs);
            NFC_LOGD(VNFC_TAG,
                     "VNFC_local_startProc() retry because startProc duplicate or endProc process "
                     "doing, retryCnt = %d",
                     pass);
        }
    }
    if (result == kOccOk) {
        // An end may have begun after the check at the top of the pass, so the flag is looked at
        // again before receiving starts. The grant is then handed back, and the holder is cleared
        // only if it is still this kind, so that a record made by another start survives.
        if (g_endFlag.load() != 0) {
            NFC_LOGI(VNFC_TAG,
                     "VNFC_local_startProc() endProc process doing so now startProc can't call");
            if (UrtCc_VNFC_endProc() != 0) NFC_LOGE(VNFC_TAG, "UrtCc_VNFC_endProc(), error");
            int expected = kind;
            g_holder.compare_exchange_strong(expected, kOccHolderNone);
            result = kOccEnding;
        } else if (URT_recvStart() != 0) {
            // Without the receiver the occupation is of no use, so it is ended again before the
            // error is reported.
            NFC_LOGE(VNFC_TAG, "URT_recvStart() error");
            VNFC_local_endProc(kind);
            result = kOccError;
        }
    }
    NFC_LOGD(VNFC_TAG, "VNFC_local_startProc() end request = %d", kind);
    return result;
}

// Ending a line that nobody holds, or that another kind holds, does nothing and still returns
// kOccOk, so a late or repeated end cannot take the line from its present holder.
extern "C" int VNFC_local_endProc(int kind) {
    NFC_LOGD(VNFC_TAG, "VNFC_local_endProc() start");
    const int holder = g_holder.load();
    if (holder == kOccHolderNone) {
        NFC_LOGD(VNFC_TAG, "VNFC_local_endProc() endProc call but not call startProc");
        return kOccOk;
    }
    if (holder != kind) {
        NFC_LOGD(
            VNFC_TAG,
            "VNFC_local_endProc() endProc other source, now source is %x, reuqest source is %x",
            holder, kind);
        return kOccOk;
    }
    // The order matters: the reader is paused first, the end flag covers the stop, the driver's
    // release and the flush, and the holder is cleared only once the reader runs again. Until that
    // last step other starts still find a holder and are turned away.
    if (notReadyFails()) return kOccError;
    g_endFlag.store(-1);
    URT_recvStop();
    if (UrtCc_VNFC_endProc() != 0) NFC_LOGE(VNFC_TAG, "UrtCc_VNFC_endProc(), error");
    URT_flush();
    g_endFlag.store(0);
    if (URT_notifyReadReady() == 0) {
        g_holder.store(kOccHolderNone);
        NFC_LOGD(VNFC_TAG, "VNFC_local_endProc() end");
        return kOccOk;
    }
    NFC_LOGE(VNFC_TAG, "URT_notifyReadReady(), error response");
    // The holder stays recorded on this path, so VNFC_getStartProcStatus still reports it.
    if (URT_recvStart() != 0) NFC_LOGE(VNFC_TAG, "URT_recvStart() error");
    return kOccError;
}

extern "C" int VNFC_getStartProcStatus(void) { return g_holder.load(); }

// Returns 0 only when CEN reads high. A failed read and a low line are treated alike: auto polling
// is restarted and the non-zero restartResult becomes the caller's own result.
extern "C" int VNFC_checkCen_errRestartAutoPolling(int kind) {
    int cen = 0;
    if (CONDCHK_readCen(&cen) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_checkCen_errRestartAutoPolling(), readCen error response");
    } else if (cen != 0) {
        NFC_LOGD(VNFC_TAG, "VNFC_checkCen_errRestartAutoPolling(), readCen CEN=H");
        return kOccOk;
    } else {
        NFC_LOGD(VNFC_TAG, "VNFC_checkCen_errRestartAutoPolling(), readCen CEN=L");
    }
    return restartResult(kind);
}

// Returns -2 when the NFC check box is off and nothing was restarted, -1 when the restart failed,
// and 0 when it worked.
extern "C" int VNFC_restartAutoPolling(int flag) {
    if (LIBTOP_isNfcCheckBoxOn() == 0) return -2;
    return LIBTOP_restartAutoPolling(flag) == 0 ? 0 : -1;
}

int VNFC_isEndProcDoing(void) { return g_endFlag.load(); }
bool VNFC_isStartLocked(void) { return g_startLock.load() != 0; }
void VNFC_forgetHolder(void) { g_holder.store(kOccHolderNone); }

void VNFC_resetOccupationForTest(void) {
    g_holder.store(kOccHolderNone);
    g_endFlag.store(0);
    g_dupCount.store(0);
    for (CondNode *n : {&g_rfs, &g_cen, &g_avail}) {
        if (n->open.load()) NFCDev_close(n->fd.load());
        n->open.store(false);
        n->fd.store(-1);
    }
    std::lock_guard<std::mutex> guard(g_ctrlOpenLock);
    if (g_ctrlFd >= 0) vnfcClose(g_ctrlFd);
    g_ctrlFd = -1;
}

// --- control requests ---

extern "C" int __urtcc_vnfc_check_open(void) {
    std::lock_guard<std::mutex> guard(g_ctrlOpenLock);
    // The descriptor is opened on first use and kept for later requests. After a failure it is
    // still negative, so the next request tries the open again.
    if (g_ctrlFd < 0) {
        NFC_LOGD(NO_TAG, "UrtCc_VNFC Open\n");
        g_ctrlFd = vnfcOpen(kVnfcNodeUartControl, O_RDWR | O_NONBLOCK);
        if (g_ctrlFd < 0) {
            NFC_LOGE(NO_TAG, "UrtCc_VNFC Open Err\n");
            return -1;
        }
        NFC_LOGD(NO_TAG, "UrtCc_VNFC Open Success, Fd=%d\n", g_ctrlFd);
    }
    return g_ctrlFd;
}

extern "C" int UrtCc_VNFC_startProc(int request) {
    NFC_LOGD(NO_TAG, "UrtCc_VNFC_startProc start\n");
    // Also keeps the index into kRequestLogs within its ten entries.
    if (request < 0 || request > kUrtCcPonLow) return 0;
    const int fd = __urtcc_vnfc_check_open();
    if (fd < 0) {
        NFC_LOGE(NO_TAG, "[UrtCc_VNFC_startProc] Check Open Err\n");
        // Differs from kUrtCcBusy (-1), so the start routines treat a control node that cannot be
        // opened as an abnormal answer and not as a busy line.
        return -2;
    }
    NFC_LOGD(NO_TAG, "%s", kRequestLogs[request]);
    // The request code is the base plus the number: kOccTarget (3) is sent as 0xFE03 and
    // kUrtCcPonLow (9) as 0xFE09.
    const int answer = vnfcRequest(fd, kUrtCcRequestBase + static_cast<unsigned long>(request));
    NFC_LOGD(NO_TAG, "UrtCc_VNFC_startProc end\n");
    return answer;
}

extern "C" int UrtCc_VNFC_endProc(void) {
    NFC_LOGD(NO_TAG, "UrtCc_VNFC_endProc start\n");
    const int fd = __urtcc_vnfc_check_open();
    if (fd >= 0) vnfcRequest(fd, kUrtCcEndRequest);
    NFC_LOGD(NO_TAG, "UrtCc_VNFC_endProc end\n");
    return 0;
}

// --- condition nodes ---

extern "C" int CONDCHK_openRfs(void) {
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_openRfs:start\n");
    const int r = condOpen(g_rfs, kCondOpens, 0);
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_openRfs:end\n");
    return r;
}

extern "C" int CONDCHK_openCen(void) {
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_openCen:start\n");
    const int r = condOpen(g_cen, kCondOpens, 0);
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_openCen:end\n");
    return r;
}

extern "C" int CONDCHK_openVnfcAvailable(void) {
    return condOpen(g_avail, kAvailableOpens, kAvailableOpenSleepUs);
}

extern "C" int CONDCHK_readRfs(int *out) {
    int last = 0;
    return out == nullptr ? 1 : condReadLevel(g_rfs, out, &last);
}

extern "C" int CONDCHK_readCen(int *out) {
    if (out == nullptr) return 1;
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_readCen:start\n");
    int last = 0;
    int r = condReadLevel(g_cen, out, &last);
    // A last read of -1 or -10 on an open node counts as CEN high with success, so starts go on in
    // spite of it. A last read of one byte with a bad value, or of zero bytes, remains a failure,
    // as does a node that was never opened.
    if (r != 0 && g_cen.open.load() && (last == -1 || last == kCondCenReadErrHigh)) {
        if (last == -1) NFC_LOGE(CONDCHK_TAG, "vnfc_cen check three times failed!!\n");
        *out = -1;
        r = 0;
    }
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_readCen:end\n");
    return r;
}

// Blocks without a time limit until the node delivers a byte, and succeeds only if that byte is 1.
// While it waits, CONDCHK_isReadVnfcAvailable returns -1.
extern "C" int CONDCHK_notifyVnfcAvailable(void) {
    NFC_LOGD(CONDCHK_TAG, "CONDCHCK_notifyVnfcAvailable:start\n");
    if (!g_avail.open.load()) {
        NFC_LOGE(CONDCHK_TAG, "not open error\n");
        return 1;
    }
    g_availReading.store(-1);
    const int fd = g_avail.fd.load();
    uint8_t v = 0;
    ssize_t r = -1;
    // The node is non-blocking; the driver delivers its byte when the line is available.
    while (vnfcWaitReadable(fd, -1) == 1) {
        r = NFCDev_read(fd, &v, 1);
        // EAGAIN means the wake-up brought no data, so the wait is repeated; other errors end it.
        // If the wait itself fails before a read, r is still -1 and the call reports an error.
        if (r >= 0 || errno != EAGAIN) break;
    }
    g_availReading.store(0);
    NFC_LOGD(CONDCHK_TAG, "CONDCHCK_notifyVnfcAvailable:end\n");
    if (r != 1 || v != 1) {
        NFC_LOGE(CONDCHK_TAG, "read Available(ret=%d)(val=%d)\n", static_cast<int>(r), v);
        return 1;
    }
    return 0;
}

extern "C" int CONDCHK_closeVnfcAvailable(void) {
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_closeVnfcAvailable:start\n");
    if (!g_avail.open.load()) {
        NFC_LOGD(CONDCHK_TAG, "CONDCHK_closeVnfcAvailable:not open, nothing to do\n");
        return 0;
    }
    NFCDev_close(g_avail.fd.load());
    g_avail.fd.store(-1);
    g_avail.open.store(false);
    NFC_LOGD(CONDCHK_TAG, "CONDCHK_closeVnfcAvailable:end\n");
    return 0;
}

extern "C" int CONDCHK_isReadVnfcAvailable(void) { return g_availReading.load(); }

// --- node wrappers ---

extern "C" int NFCDev_open(VnfcNode node, int flags) { return vnfcOpen(node, flags | O_NONBLOCK); }
extern "C" ssize_t NFCDev_read(int fd, void *buf, size_t size) { return vnfcRead(fd, buf, size); }
extern "C" int NFCDev_close(int fd) {
    vnfcClose(fd);
    return 0;
}

// --- common functions ---

extern "C" void *LIBCOM_malloc(size_t size) {
    if (size == 0) {
        NFC_LOGE(LIBCOM_TAG, "LIBCOM malloc err. size is less than 0\n");
        return nullptr;
    }
    void *p = malloc(size);
    if (p == nullptr) {
        NFC_LOGE(LIBCOM_TAG, "LIBCOM malloc err. ptr is NULL\n");
        return nullptr;
    }
    // The cast keeps the low 32 bits of the address, so on a 64-bit build the logged value is not
    // the whole pointer.
    NFC_LOGD(LIBCOM_TAG, "LIBCOM malloc: adr=0x%x, size=%d\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)), static_cast<int>(size));
    return p;
}

extern "C" void LIBCOM_free(void *block) {
    NFC_LOGD(LIBCOM_TAG, "LIBCOM free: adr=0x%x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
    if (block == nullptr) {
        NFC_LOGD(LIBCOM_TAG, "LIBCOM free: argument is NULL!\n");
        return;
    }
    free(block);
    NFC_LOGD(LIBCOM_TAG, "LIBCOM free done!\n");
}

extern "C" int LIBCOM_isAllFree(void) { return 0; }

// Gives the line back first, because the driver's occupation is requested separately from the
// process's own state. _exit then ends the process without running exit handlers or static
// destructors, which other threads might still depend on.
extern "C" void LIBCOM_exitNfc(void) {
    const int holder = g_holder.load();
    if (holder != kOccHolderNone) {
        if (URT_isReaderThread()) {
            // The reader cannot wait for itself to pause: release the driver's occupation directly.
            g_endFlag.store(-1);
            UrtCc_VNFC_endProc();
            g_holder.store(kOccHolderNone);
        } else if (VNFC_local_endProc(holder) != 0) {
            NFC_LOGE(LIBCOM_TAG, "endProc fail!!");
        }
    }
    NFC_LOGE(LIBCOM_TAG, "call_exit!!");
    _exit(1);
}

extern "C" intptr_t LIBCOM_printDB(intptr_t value) { return value; }
// An alias needs its target defined in the same translation unit, and names it by its symbol, so
// LIBCOM_printDB must stay here with C linkage.
extern "C" intptr_t UrtCc_VNFC_init(intptr_t) __attribute__((alias("LIBCOM_printDB")));
extern "C" intptr_t __urtcc_vnfc_check_close(intptr_t) __attribute__((alias("LIBCOM_printDB")));
extern "C" intptr_t phOsalNfc_DbgString(intptr_t) __attribute__((alias("LIBCOM_printDB")));
extern "C" intptr_t phOsalNfc_DbgTrace(intptr_t) __attribute__((alias("LIBCOM_printDB")));
extern "C" intptr_t kve_nfc_tavi_boot_swp_act(intptr_t) __attribute__((alias("LIBCOM_printDB")));
