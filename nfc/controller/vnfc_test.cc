/*
 * The factory tests over the library's thru mode. A test call enters thru mode with
 * VNFCTEST_recvThruData as receive callback, sends its first option-pipe command and waits on a
 * semaphore; the answers arrive on the serial line's thread, where the handler of the running
 * test judges them, may send the next command of the SWP self test, and finally sets the result
 * and wakes the caller.
 */
#include "nfc/controller/vnfc_test.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "nfc/controller/nfc_log.h"

// The library's thru mode: weak, so that the controller link also builds and runs alone (its
// own tests); absent, each call fails (-1).
extern "C" {
using VnfcThruCallback = void (*)(int32_t size, uint8_t *bytes);
int LIBTOP_enterThruMode(VnfcThruCallback callback) __attribute__((weak));
int LIBTOP_sendThruData(int32_t size, const uint8_t *bytes) __attribute__((weak));
int LIBTOP_exitThruMode(void) __attribute__((weak));
}

namespace {

constexpr char kTag[] = "VNFCTEST";
// The high four bits choose the handler in VNFCTEST_recvThruData and the low four the stage within
// it: 0x10, 0x11 and 0x12 all shift to 1, while 0x40 gives 4 and 0x50 gives 5.
constexpr uint32_t kStatusSwpInfo = 0x10;
constexpr uint32_t kStatusHciRegA = 0x11;
constexpr uint32_t kStatusHciRegB = 0x12;
constexpr uint32_t kStatusRegRead = 0x40;
constexpr uint32_t kStatusRegWrite = 0x50;
constexpr uint8_t kPipe = 0x82;
constexpr uint8_t kInsStatus = 0x09;
constexpr uint8_t kInsRegRead = 0x4A;
constexpr uint8_t kInsRegWrite = 0x4B;
// The controller answers within milliseconds; a test whose answer never comes ends as a
// failure after this long instead of blocking its caller for ever.
constexpr int kAnswerTimeoutSeconds = 10;

// 0 means no test and 0xFF a test that is claimed but not yet sending; other values name the stage
// whose answer is awaited.
std::atomic<uint32_t> g_status{0};
std::atomic<int> g_result{-1};
// Written on the receiving thread before the semaphore is posted and read by the caller after its
// wait, so the semaphore orders the two accesses.
uint32_t g_regValue = 0;
sem_t g_sem;

// An undefined weak function has a null address, so each wrapper tests the name before calling it.
int enterThru(VnfcThruCallback cb) { return LIBTOP_enterThruMode ? LIBTOP_enterThruMode(cb) : -1; }
int sendThru(const uint8_t *bytes, int32_t size) {
    return LIBTOP_sendThruData ? LIBTOP_sendThruData(size, bytes) : -1;
}
int exitThru() { return LIBTOP_exitThruMode ? LIBTOP_exitThruMode() : -1; }

void semPost() {
    if (sem_post(&g_sem) != 0)
        NFC_LOGE(kTag, "VNFCTEST_semPost() : sem post fail(errno=%d)\n", errno);
}

// 0 when the packet answers instruction `ins`, else the error number.
int checkCmdResponse(int32_t size, const uint8_t *packet, uint8_t ins) {
    int err = 0;
    // Must come first, since the later checks read bytes 0 to 2. Handlers that read further have
    // to check the size themselves.
    if (packet == nullptr || size < 3) {
        err = 1;
    } else if (packet[0] != kPipe) {
        err = 3;
    } else if (packet[1] != ins) {
        err = 4;
    } else if (packet[2] != 0) {
        err = 5;
    }
    if (err != 0) NFC_LOGE(kTag, "VNFCTEST_checkCmdResponse() errNo = %x", err);
    return err;
}

int commonStart() {
    uint32_t expected = 0;
    // The status is claimed here (any non-zero mark) so that two tests cannot both start.
    if (!g_status.compare_exchange_strong(expected, 0xFF)) {
        NFC_LOGE(kTag, "VNFCTEST_commonTestStartAction() status err");
        return -1;
    }
    // The semaphore exists before thru mode can deliver a packet. Each later failure undoes the
    // earlier steps and puts the status back to 0, or no further test could start.
    if (sem_init(&g_sem, 0, 0) != 0) {
        NFC_LOGE(kTag, "VNFCTEST_semInit() : sem init fail(errno=%d)\n", errno);
        g_status = 0;
        return -1;
    }
    if (enterThru(VNFCTEST_recvThruData) != 0) {
        NFC_LOGE(kTag, "VNFCTEST_commonTestStartAction() enterThruMode err");
        sem_destroy(&g_sem);
        g_status = 0;
        return -1;
    }
    return 0;
}

int commonEnd() {
    NFC_LOGD(kTag, "VNFCTEST_clearStatus() start");
    g_status = 0;
    int result = 0;
    if (exitThru() != 0) {
        NFC_LOGE(kTag, "VNFCTEST_getRegValue() exitThruMode err");
        result = -1;
    }
    if (sem_destroy(&g_sem) != 0)
        NFC_LOGE(kTag, "VNFCTEST_semDestroy() : sem destroy fail(errno=%d)\n", errno);
    return result;
}

bool semWait() {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The deadline is absolute and set once, so a wait interrupted by a signal resumes with the
    // time that is left. sem_timedwait measures against CLOCK_REALTIME, hence that clock above.
    deadline.tv_sec += kAnswerTimeoutSeconds;
    for (;;) {
        if (sem_timedwait(&g_sem, &deadline) == 0) return true;
        if (errno == EINTR) continue;
        NFC_LOGE(kTag, "VNFCTEST_semWait() : sem wait fail(errno=%d)\n", errno);
        return false;
    }
}

// Runs one test: status, first command, wait, end. The test's result, or -1.
int runTest(uint32_t status, const uint8_t *command, int32_t size, const char *sendError) {
    if (commonStart() != 0) return -1;
    g_result = -1;
    // The real status replaces the 0xFF mark before the command goes out; an answer arriving while
    // the mark still stood would be dropped. The result is preset to -1 for the same reason.
    g_status = status;
    bool ok = sendThru(command, size) == 0;
    if (!ok) NFC_LOGE(kTag, "%s", sendError);
    if (ok) ok = semWait();
    const int end = commonEnd();
    // A failure to leave thru mode outweighs the test's own result, even a successful one.
    if (end != 0) return end;
    return ok ? g_result.load() : -1;
}

// Each SWP stage handler: true when the test is finished (the result set).
bool swpInfo(int32_t size, const uint8_t *packet) {
    // Bytes 4 to 6 are read below, so seven bytes are needed, more than checkCmdResponse
    // guarantees.
    if (checkCmdResponse(size, packet, kInsStatus) != 0 || size < 7) {
        g_result = -1;
        return true;
    }
    const uint8_t mainState = packet[4];
    // High byte first: bytes 0x00 0x03 give subState 3, which together with mainState 0x10 leads
    // to the first registry query.
    const uint16_t subState = static_cast<uint16_t>(packet[5] << 8 | packet[6]);
    NFC_LOGD(kTag, "VNFCTEST_testAction_swpSelfTest_swpInfo() mainState = %x, subState = %x",
             mainState, subState);
    static const uint8_t kStatusRequest[] = {kPipe, kInsStatus, 0x03};
    static const uint8_t kRegistryA[] = {kPipe, kInsStatus, 0x02, 0x25, 0x01};
    if (mainState == 1) {
        g_result = 1;
    } else if (mainState == 2 && subState == 0) {
        // The status stays at kStatusSwpInfo, so the next answer comes back to this handler and
        // the query repeats while the state is 2/0. The caller's single ten-second wait covers the
        // whole exchange and so bounds the repetition.
        if (sendThru(kStatusRequest, sizeof kStatusRequest) == 0) return false;
        g_result = -1;
    } else if (mainState == 2 || mainState == 4) {
        g_result = 2;
    } else if (mainState == 0x10 && subState == 3) {
        // Moved on before sending, so that the answer is judged by hciRegA however quickly it
        // arrives.
        g_status = kStatusHciRegA;
        if (sendThru(kRegistryA, sizeof kRegistryA) == 0) return false;
        g_result = -1;
    } else {
        g_result = -1;
    }
    return true;
}

bool modeReady(int32_t size, const uint8_t *packet, const char *stage) {
    if (size < 5) return false;
    NFC_LOGD(kTag, "%s() modeSize = %x, modeValue = %x", stage, packet[3], packet[4]);
    // Byte 3 is the length of the value and byte 4 the value: only a one-byte value of 2 counts as
    // ready. A shorter packet is simply not ready, not an error.
    return packet[3] == 1 && packet[4] == 2;
}

bool hciRegA(int32_t size, const uint8_t *packet) {
    if (checkCmdResponse(size, packet, kInsStatus) != 0) {
        g_result = -1;
        return true;
    }
    if (modeReady(size, packet, "VNFCTEST_testAction_swpSelfTest_HciReg_TypeA")) {
        // One ready registry is enough, so the second is not queried; it is asked only when the
        // first answers without being ready.
        g_result = 0;
        return true;
    }
    static const uint8_t kRegistryB[] = {kPipe, kInsStatus, 0x02, 0x26, 0x01};
    g_status = kStatusHciRegB;
    if (sendThru(kRegistryB, sizeof kRegistryB) == 0) return false;
    g_result = -1;
    return true;
}

bool hciRegB(int32_t size, const uint8_t *packet) {
    if (checkCmdResponse(size, packet, kInsStatus) != 0) {
        g_result = -1;
        return true;
    }
    // The last stage: a valid answer that is not ready gives 3, which tells it apart from the -1
    // of a failed exchange.
    g_result = modeReady(size, packet, "VNFCTEST_testAction_swpSelfTest_HciReg_TypeB") ? 0 : 3;
    return true;
}

// Most significant byte first: 0x12345678 is stored as 12 34 56 78. Writes exactly four bytes to
// out.
void putBigEndian(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

}  // namespace

extern "C" {

void VNFCTEST_recvThruData(int32_t size, uint8_t *packet) {
    const uint32_t status = g_status.load();
    if (status == 0 || status == 0xFF) {
        NFC_LOGD(kTag, "VNFCTEST_recvThruData() test not start");
        return;
    }
    switch (status >> 4) {
        case kStatusSwpInfo >> 4: {
            bool finished = true;
            if (status == kStatusSwpInfo) {
                finished = swpInfo(size, packet);
            } else if (status == kStatusHciRegA) {
                finished = hciRegA(size, packet);
            } else if (status == kStatusHciRegB) {
                finished = hciRegB(size, packet);
            }
            // The caller is woken only when a stage reports the end; after a follow-up command it
            // goes on waiting for the next answer.
            if (finished) semPost();
            break;
        }
        case kStatusRegRead >> 4:
            // Three leading bytes plus a four-byte value make seven. The value is read high byte
            // first, so 00 00 01 02 gives 0x102.
            if (checkCmdResponse(size, packet, kInsRegRead) == 0 && size >= 7) {
                g_regValue = static_cast<uint32_t>(packet[3]) << 24 |
                             static_cast<uint32_t>(packet[4]) << 16 |
                             static_cast<uint32_t>(packet[5]) << 8 | packet[6];
                g_result = 0;
            } else {
                g_result = -1;
            }
            semPost();
            break;
        case kStatusRegWrite >> 4:
            g_result = checkCmdResponse(size, packet, kInsRegWrite) == 0 ? 0 : -1;
            semPost();
            break;
        default:  // no handler: the answer is ignored
            break;
    }
}

// Returns 0 when either registry is ready, 3 when neither is, 1 for main state 1, 2 for main state
// 4 or for main state 2 with a non-zero sub-state, and -1 for other states, errors and timeouts.
int VNFCTEST_swpSelfTest(void) {
    static const uint8_t kStatusRequest[] = {kPipe, kInsStatus, 0x03};
    const int result = runTest(kStatusSwpInfo, kStatusRequest, sizeof kStatusRequest,
                               "VNFCTEST_sendGetStatus() libnfc err");
    NFC_LOGD(kTag, "VNFCTEST_swpSelfTest() return value = %d", result);
    return result;
}

int VNFCTEST_getRegValue(uint32_t address, uint32_t *value) {
    if (value == nullptr) return -1;
    uint8_t command[6] = {kPipe, kInsRegRead};
    putBigEndian(command + 2, address);
    const int result =
        runTest(kStatusRegRead, command, sizeof command, "NFCTEST_sendGetRegValue() libnfc err");
    // *value is left unchanged unless the test succeeded.
    if (result == 0) *value = g_regValue;
    NFC_LOGD(kTag, "VNFCTEST_getRegValue() return value = %d", result);
    return result;
}

int VNFCTEST_setRegValue(uint32_t address, uint32_t value) {
    // Two command bytes, then the address at offset 2 and the value at offset 6, four bytes each,
    // fill the ten exactly.
    uint8_t command[10] = {kPipe, kInsRegWrite};
    putBigEndian(command + 2, address);
    putBigEndian(command + 6, value);
    const int result =
        runTest(kStatusRegWrite, command, sizeof command, "NFCTEST_sendSetRegValue() libnfc err");
    NFC_LOGD(kTag, "VNFCTEST_setRegValue() return value = %d", result);
    return result;
}

void VNFCTEST_startCWE(void) {
    NFC_LOGD(kTag, "VNFCTEST_startCWE() start");
    NFC_LOGD(kTag, "VNFCTEST_startCWE() end");
}

void VNFCTEST_stopCWE(void) {
    NFC_LOGD(kTag, "VNFCTEST_stopCWE() start");
    NFC_LOGD(kTag, "VNFCTEST_stopCWE() end");
}

}  // extern "C"
