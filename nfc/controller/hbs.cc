/*
 * Handset boot sequence (see hbs.h): the step and check tables, the command builders, the wait
 * of the caller and the pin functions.
 *
 * The finished flag is taken by compare-and-swap before every wake-up, so exactly one of the
 * final answer, a rejection, the time-out or an abnormal end wakes the caller, and anything that
 * arrives later does nothing.
 */
#include "nfc/controller/hbs.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "platform/vnfc/vnfc_node.h"

// Runs a fixed series of commands over a UART, one step at a time, while the calling thread blocks
// on a semaphore. HBS_R_startHandsetBootSeq resets the shared state, starts a timer and sends step
// 0. From then on a packet handed to HBS_R_recvData is checked against the step held in g_status,
// and an accepted one causes the next step to be sent. finish stores the result and wakes the
// caller, which stops the timer and tears the run down. The HBS_D functions stand apart: they open
// a device node for the call and share no state with the sequence.
#define HBS_TAG ""

namespace {

// Limits the whole run, not a single step: the timer is started once and answers do not restart
// it.
constexpr int kNoResponseSeconds = 5;
constexpr useconds_t kSimOffPauseUs = 10 * 1000;
constexpr uint8_t kPipeBit = 0x80;

std::atomic<int> g_status{0};
// First byte of the last recorded command, with kPipeBit set; checkAnyOk and checkAdjust require
// the answer to begin with the same byte.
std::atomic<uint8_t> g_expectedPipe{0};
// 0 while a run is active, -1 before it and once it has ended.
std::atomic<int> g_finished{-1};
std::atomic<int> g_bootResult{kHbsResultFail};
// Whoever exchanges the id out owns it: the expiry handler or the woken caller, so an expired
// timer is not stopped again.
std::atomic<TimerId> g_timerId_checkNoResponse{kTimerIdNone};
sem_t g_sem;

// Wakes the caller once per run; false when the run had already ended.
bool semPost() {
    int expected = 0;
    if (!g_finished.compare_exchange_strong(expected, -1)) return false;
    if (sem_post(&g_sem) != 0)
        NFC_LOGE(HBS_TAG, "HBS_R_semPost() : sem post fail(errno=%d)\n", errno);
    return true;
}

// The result is stored before the post, so the woken caller already finds it in g_bootResult.
void finish(int result) {
    if (g_finished.load() != 0) return;
    g_bootResult.store(result);
    semPost();
}

// After the end of a run nothing is sent, yet true is returned, so that a late step is not taken
// for a send failure.
bool localUartSend(const uint8_t *cmd, uint16_t size) {
    if (g_finished.load() == -1) {
        NFC_LOGD(HBS_TAG, "HBS_R_localUartSend() seq already finish \n");
        return true;
    }
    uint8_t seq = 0;
    const int rc = URT_send(g_HBS_uartfd.load(), size, cmd, &seq);
    if (rc != 0) {
        NFC_LOGE(HBS_TAG, "HBS_R_localUartSend() uart send err = %x \n", rc);
        return false;
    }
    return true;
}

// The pipe byte is recorded before the send because the answer may be handled on another thread
// before localUartSend returns.
bool sendRecorded(const uint8_t *cmd, uint16_t size) {
    g_expectedPipe.store(cmd[0]);
    return localUartSend(cmd, size);
}

// Pipe 9, for example, gives 0x89 as first byte, and the same 0x89 is then expected in the answer.
bool pipeOpen(uint8_t pipe) {
    const uint8_t cmd[] = {static_cast<uint8_t>(pipe | kPipeBit), kHciOpenPipe};
    return sendRecorded(cmd, sizeof cmd);
}

bool pipeCreate(uint8_t gate) {
    static const uint8_t kGate2[] = {0x81, 0x10, 0x20, 0x00, 0x02};
    static const uint8_t kGate50[] = {0x81, 0x10, 0x32, 0x00, 0x32};
    if (gate == 2) return sendRecorded(kGate2, sizeof kGate2);
    if (gate == 50) return sendRecorded(kGate50, sizeof kGate50);
    return false;
}

// Accepts only the three pipe and index pairs that the sequence uses; any other pair returns false
// and sends nothing. The buffer fits the longest one, pipe 9 index 1, with 3 + 8 = 11 bytes; pipe
// 1 index 3 sends 3 + 1 = 4.
bool paramSet(uint8_t pipe, uint8_t index) {
    uint8_t cmd[3 + 8] = {static_cast<uint8_t>(pipe | kPipeBit), kHciSetParam, index};
    size_t dataLen = 0;
    if (pipe == 9 && index == 3) {
        dataLen = 2;
        memset(cmd + 3, 0xFF, dataLen);
    } else if (pipe == 9 && index == 1) {
        dataLen = 8;
        memset(cmd + 3, 0xFF, dataLen);
    } else if (pipe == 1 && index == 3) {
        dataLen = 1;
        cmd[3] = 0x02;
    } else {
        return false;
    }
    return sendRecorded(cmd, static_cast<uint16_t>(3 + dataLen));
}

enum SimControl { kSimOff, kSimOn, kSimReactivate };
// Uses localUartSend directly, since no answer is checked against g_expectedPipe for these
// commands.
bool simControl(SimControl what) {
    static const uint8_t kOff[] = {0x89, 0x63};
    static const uint8_t kOn[] = {0x89, 0x62};
    static const uint8_t kReactivate[] = {0x89, 0x61, 0x01, 0x01, 0x01};
    switch (what) {
        case kSimOff:
            return localUartSend(kOff, sizeof kOff);
        case kSimOn:
            return localUartSend(kOn, sizeof kOn);
        default:
            return localUartSend(kReactivate, sizeof kReactivate);
    }
}

// Sends the command of one status. The numbers must stay in line with the cases in checkAnswer,
// which judges the answer to the same status.
bool runStep(int status) {
    static const uint8_t kAdjust[] = {0x8A, 0x21, 0x00, 0x34, 0x68, 0x00, 0x00, 0x00};
    switch (status) {
        case 0:
            return pipeOpen(1);
        case 1:
            return pipeCreate(2);
        case 2:
            return pipeOpen(10);
        case 3:
            return sendRecorded(kAdjust, sizeof kAdjust);
        case 4:
            return pipeCreate(50);
        case 5:
            return pipeOpen(9);
        case 6:
            return paramSet(9, 3);
        case 7:
            return paramSet(1, 3);
        case 8:
            return paramSet(9, 1);
        case 9: {
            const bool ok = simControl(kSimOff);
            // Status 10 follows in the same loop of HBS_R_internal_recvData without waiting for an
            // answer, so this pause is what separates off from on. It holds up the thread that
            // delivered the previous answer.
            usleep(kSimOffPauseUs);
            return ok;
        }
        case 10:
            return simControl(kSimOn);
        default:
            NFC_LOGD(HBS_TAG, "handset boot sequence command action end \n");
            // The only place that reports success. It is reached with status 11, so kHbsStatusEnd
            // must not be lower than 11, or the loop in HBS_R_internal_recvData would break before
            // getting here.
            finish(kHbsResultOk);
            return true;
    }
}

int checkAnyOk(uint16_t size, const uint8_t *p) {
    if (p == nullptr || size == 0) return kHbsErrNoPacket;
    if (size != 2) return kHbsErrSize;
    if (p[0] != g_expectedPipe.load()) return kHbsErrPipe;
    if (p[1] != kHciAnyOk) return kHbsErrCode;
    return 0;
}

// An already existing pipe counts as success, so a pipe left from earlier does not stop the
// sequence. Of a 7-byte answer only the first two bytes are examined.
int checkCreatePipe(uint16_t size, const uint8_t *p) {
    if (p == nullptr || size == 0) return kHbsErrNoPacket;
    if (size != 2 && size != 7) return kHbsErrSize;
    if (p[0] != kPipeAdmin) return kHbsErrPipe;
    if (p[1] != kHciAnyOk && p[1] != kHciPipeExists) return kHbsErrCode;
    return 0;
}

int checkAdjust(uint16_t size, const uint8_t *p) {
    if (p == nullptr || size == 0) return kHbsErrNoPacket;
    if (size != 3) return kHbsErrSize;
    if (p[0] != g_expectedPipe.load()) return kHbsErrPipe;
    if (p[1] != kHciAnyOk) return kHbsErrCode;
    if (p[2] != 0x00) return kHbsErrThirdByte;
    return 0;
}

// Only an empty answer passes; the packet pointer is not looked at and may be null.
int checkNoRes(uint16_t size, const uint8_t *) { return size == 0 ? 0 : kHbsErrSize; }

// Applies the check of the answered status; 0 accepted, else the logged error number.
int checkAnswer(int status, uint16_t size, const uint8_t *p) {
    int err;
    switch (status) {
        case 1:
        case 4:
            err = checkCreatePipe(size, p);
            if (err != 0) NFC_LOGE(HBS_TAG, "HBS_R_recvAction_createPipeRes() errNo = %x \n", err);
            return err;
        case 3:
            err = checkAdjust(size, p);
            if (err != 0) {
                NFC_LOGE(HBS_TAG, "HBS_R_recvAction_setAdjustValue_anyOkRes() errNo = %x \n", err);
            }
            return err;
        case 9:
        case 10:
            err = checkNoRes(size, p);
            if (err != 0) NFC_LOGE(HBS_TAG, "HBS_R_recvAction_noRes() errNo = %x \n", err);
            return err;
        case 0:
        case 2:
        case 5:
        case 6:
        case 7:
        case 8:
            err = checkAnyOk(size, p);
            if (err != 0) NFC_LOGE(HBS_TAG, "HBS_R_recvAction_anyOkRes() errNo = %x \n", err);
            return err;
        default:
            NFC_LOGE(HBS_TAG, "HBS_R_recvAction_noRes() errNo = %x \n", kHbsErrNoPacket);
            return kHbsErrNoPacket;
    }
}

// An id that differs from the recorded one is only logged; the run is ended as failed either way.
// If the run has already ended, finish does nothing.
void expiredNoResponse(TimerId timer) {
    const TimerId recorded = g_timerId_checkNoResponse.exchange(kTimerIdNone);
    if (timer != recorded) {
        NFC_LOGE(HBS_TAG,
                 "HBS_R_expiredTimerAction_checkNoResponse() err timerId unknown, timerId = %x, "
                 "g_timerId_checkNoResponse = %x \n",
                 timer, recorded);
    }
    finish(kHbsResultFail);
}

// The flag is set to -1 before the semaphore is destroyed, so that a later finish returns without
// posting to it. g_bootResult is left alone because the caller reads it afterwards.
void endSetting() {
    g_status.store(0);
    g_finished.store(-1);
    if (sem_destroy(&g_sem) != 0) {
        NFC_LOGE(HBS_TAG, "HBS_R_semDestroy() : sem destroy fail(errno=%d)\n", errno);
        NFC_LOGE(HBS_TAG, "HBS_R_endSetting() HBS_R_semDestroy err \n");
    }
}

}  // namespace

extern "C" int kve_nfc_tavi_boot_pre(void) { return HBS_R_startHandsetBootSeq(0); }

// Blocks until the run ends, so the answers must come in on another thread; called from the thread
// that delivers them, it would wait for the time-out. Only one run may be active at a time, as the
// semaphore and the state are shared. The argument is ignored.
extern "C" int HBS_R_startHandsetBootSeq(int) {
    NFC_LOGD(HBS_TAG, "HBS_R_startHandsetBootSeq() start \n");
    NFC_LOGD(HBS_TAG, "HBS_R_startSetting() start \n");
    if (sem_init(&g_sem, 0, 0) != 0) {
        NFC_LOGE(HBS_TAG, "HBS_R_semInit() : sem init fail(errno=%d)\n", errno);
        return kHbsResultFail;
    }
    g_status.store(0);
    g_bootResult.store(kHbsResultFail);
    // Set last, so that packets are turned away until status and result have been reset.
    g_finished.store(0);
    TimerId id = kTimerIdNone;
    const int rc = TIM_startTimer(&id, kNoResponseSeconds, 0, expiredNoResponse);
    if (rc != 0) {
        NFC_LOGE(HBS_TAG, "HBS_R_checkNoRespose_startTimer() timer err, return = %d \n", rc);
        endSetting();
        return kHbsResultFail;
    }
    g_timerId_checkNoResponse.store(id);
    // If the first send fails, finish posts before the wait begins; the semaphore keeps the count
    // and sem_wait returns at once.
    if (!runStep(0)) finish(kHbsResultFail);
    while (sem_wait(&g_sem) != 0) {
        // A signal may interrupt the wait without the run having ended, so it is resumed. Any
        // other error leaves the loop with the result stored so far, initially kHbsResultFail.
        if (errno == EINTR) continue;
        NFC_LOGE(HBS_TAG, "HBS_R_semWait() : sem wait fail(errno=%d)\n", errno);
        NFC_LOGE(HBS_TAG, "HBS_R_startHandsetBootSeq() HBS_R_semWait err \n");
        break;
    }
    const TimerId running = g_timerId_checkNoResponse.exchange(kTimerIdNone);
    if (running == kTimerIdNone) {
        NFC_LOGD(HBS_TAG, "HBS_R_checkNoRespose_stopTimer() timer already stop \n");
    } else if (const int stop = TIM_stopTimer(running); stop != 0) {
        NFC_LOGE(HBS_TAG, "HBS_R_checkNoRespose_stopTimer() timer stop err, return = %d \n", stop);
    }
    endSetting();
    const int result = g_bootResult.load();
    NFC_LOGD(HBS_TAG, "HBS_R_getBootResult() result = %d \n", result);
    NFC_LOGW(HBS_TAG, "HBS_R_startHandsetBootSeq() end, result = %d \n", result);
    return result;
}

// Returns 1 when the answer is rejected or the next command cannot be sent, both of which end the
// run as failed. Returns 0 otherwise, also for packets arriving after the end.
extern "C" int HBS_R_internal_recvData(int status, uint16_t size, const uint8_t *packet) {
    NFC_LOGD(HBS_TAG, "HBS_R_recvData() start \n");
    if (g_finished.load() == -1) {
        NFC_LOGD(HBS_TAG, "HBS_R_recvData() seq already finish \n");
        return 0;
    }
    NFC_LOGD(HBS_TAG, "HBS_R_recvData() routingSize = %x \n", size);
    for (uint16_t i = 0; packet != nullptr && i < size; ++i) {
        NFC_LOGD(HBS_TAG, "HBS_R_recvData() routingData = %x \n", packet[i]);
    }
    if (checkAnswer(status, size, packet) != 0) {
        finish(kHbsResultFail);
        return 1;
    }
    int next = status;
    // Normally one pass per answer: the answer to status 0 sends step 1 and breaks. The answer to
    // status 8 runs 9, then 10, then goes on to 11, because 9 and 10 do not wait.
    for (;;) {
        ++next;
        // Stored before the step is sent, so that a fast answer is checked against the new status
        // and not the previous one.
        g_status.store(next);
        NFC_LOGD(HBS_TAG, "HBS_R_setIncrementNextStatus() = %x \n", next);
        if (next > kHbsStatusEnd) break;
        if (!runStep(next)) {
            finish(kHbsResultFail);
            return 1;
        }
        if (next != 9 && next != 10) break;  // the SIM supply commands get no answer
    }
    NFC_LOGD(HBS_TAG, "HBS_R_recvData() end \n");
    return 0;
}

// Always returns 0; a rejected packet shows only in the result that the waiting caller gets.
extern "C" int HBS_R_recvData(uint16_t size, const uint8_t *packet) {
    HBS_R_internal_recvData(g_status.load(), size, packet);
    return 0;
}

extern "C" int HBS_R_recvUartAbnormal(void) {
    finish(kHbsResultAbnormal);
    return 0;
}

// Reads 0 both during the first step and after a run has been torn down, so 0 alone does not tell
// whether a run is active.
extern "C" int HBS_R_getStatus(void) { return g_status.load(); }
extern "C" int HBS_R_recvUartEnd(void) { return 0; }
extern "C" int HBS_R_recvUartAckEnd(void) { return 0; }

extern "C" int HBS_D_getCen(uint8_t *level) {
    const int fd = vnfcOpen(kVnfcNodeCen, O_RDONLY);
    if (fd < 0) {
        NFC_LOGE(HBS_TAG, "UrtCc_VNFC Open Err\n");
        return -1;
    }
    // Preset to a value that is neither 0 nor 1, so an untouched byte cannot pass for a level.
    uint8_t v = 0xFF;
    const ssize_t r = vnfcRead(fd, &v, 1);
    int result = -1;
    if (r != 1) {
        NFC_LOGE(HBS_TAG, "read CEN readSize fail(ret=%d)\n", static_cast<int>(r));
    } else if (v == 0) {
        NFC_LOGD(HBS_TAG, "HBS_D_getCen CEN Low\n");
        result = 0;
    } else if (v == 1) {
        NFC_LOGD(HBS_TAG, "HBS_D_getCen CEN High\n");
        result = 0;
    } else {
        NFC_LOGE(HBS_TAG, "read CEN value fail(val=%d)\n", v);
    }
    if (result == 0 && level != nullptr) *level = v;
    // With a null pointer the node is still read and logged, but the call reports -1 as no level
    // can be handed back.
    if (level == nullptr) result = -1;
    vnfcClose(fd);
    return result;
}

extern "C" int HBS_D_setCen(int level) {
    const int fd = vnfcOpen(kVnfcNodeCen, O_RDWR);
    if (fd < 0) {
        NFC_LOGE(HBS_TAG, "UrtCc_VNFC Open Err\n");
        return -1;
    }
    NFC_LOGD(HBS_TAG, level != 0 ? "HBS_D_getCen CEN High\n" : "HBS_D_getCen CEN Low\n");
    // Exactly one byte is written, the form in which HBS_D_getCen reads it back; that function
    // accepts only 0 and 1.
    const uint8_t v = static_cast<uint8_t>(level);
    const ssize_t r = vnfcWrite(fd, &v, 1);
    int result = 0;
    if (r == 1) {
        NFC_LOGD(HBS_TAG, "read CEN readSize Success(ret=%d)\n", static_cast<int>(r));
    } else {
        NFC_LOGE(HBS_TAG, "read CEN readSize fail(ret=%d)\n", static_cast<int>(r));
        result = -1;
    }
    vnfcClose(fd);
    return result;
}

namespace {
// Returns 0 once the node could be opened, -1 if not. The texts are passed through "%s", so they
// are not interpreted as formats.
int pinOpenClose(const char *high, const char *low, int level) {
    const int fd = vnfcOpen(kVnfcNodeUartControl, O_RDWR);
    if (fd < 0) {
        NFC_LOGE(HBS_TAG, "UrtCc_VNFC Open Err\n");
        return -1;
    }
    NFC_LOGD(HBS_TAG, "%s", level != 0 ? high : low);
    vnfcClose(fd);
    return 0;
}
}  // namespace

extern "C" int HBS_D_setHsel(int level) {
    return pinOpenClose("HBS_D_setHsel high\n", "HBS_D_setHsel low\n", level);
}

extern "C" int HBS_D_setPon(int level) {
    return pinOpenClose("HBS_D_setPon high\n", "HBS_D_setPon low\n", level);
}
