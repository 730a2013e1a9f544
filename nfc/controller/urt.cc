/*
 * Serial-line frame driver (see urt.h): frame building and sending, the reader's block and byte
 * modes, the frame assembler, the acknowledgement notifier, pause and resume.
 *
 * Shared words (acknowledgement state, gate, sequence counter, reception flag) are atomics: the
 * sender, the reader, the assembler and the notifier all touch them without a common lock.
 */
#include "nfc/controller/urt.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "nfc/controller/nfc_log.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"
#include "platform/vnfc/vnfc_node.h"

#define URT_TAG "URT"

extern "C" const uint8_t g_URT_portReadyData[4] = {0x00, 0xF5, 0x55, 0x00};

UrtReadDataMng g_URT_readDataMng;

namespace {

constexpr int kOpenRetries = 10;
constexpr useconds_t kOpenRetrySleepUs = 100 * 1000;
constexpr useconds_t kAckWaitUs = 50 * 1000;
constexpr int kAckWaitTries = 3;
constexpr int kIdleLimit = 100;
constexpr useconds_t kFlushSleepUs = 100 * 1000;
constexpr size_t kNoticeSlots = 16;

struct KeepData {
    int32_t len;
    uint8_t data[kUrtKeepDataSize];
};
KeepData g_keep_data;
uint8_t g_send_data[kUrtSendBufSize];

std::atomic<int> g_fd{-1};
// Counts the closes of the line. The number of a closed descriptor can come back at once with
// the next open, so the reader tells a wait that failed on a line closed meanwhile from a real
// failure by this count, not by the number.
std::atomic<unsigned> g_lineGeneration{0};
std::atomic<UrtReaderStepHook> g_readerStepHook{nullptr};
std::atomic<bool> g_open{false};
std::atomic<int> g_receptionFlag{kUrtFlagClear};  // -1 running, 0 paused
int g_pauseCount;                                 // under g_stopLock
// Locks of the serial line. g_sendLock: one frame sent and its acknowledgement armed at a time
// (the ack state and gate are set under it). g_stopLock: g_pauseCount and the pause and resume of
// reception. g_ringLock: the read ring and the frame assembler, and the arming of an
// acknowledgement (so that the reader's choice of mode and its read see one ack state). A stop
// takes g_sendLock, then g_stopLock; a send takes g_sendLock, then g_ringLock; apart from those
// pairs no lock is taken under another of these, nor under the notice queue's lock, which guards
// that queue alone.
std::mutex g_sendLock;
std::mutex g_stopLock;
std::mutex g_ringLock;
sem_t g_startSem, g_entrySem, g_resumeSem, g_noticeSem, g_pauseDoneSem;
std::atomic<bool> g_threadsStarted{false};
std::atomic<pthread_t> g_readerThread{};
std::atomic<bool> g_readerKnown{false};

// Notices wait in a small queue, so that two acknowledgements in a row are both delivered.
struct NoticeQueue {
    std::mutex lock;
    uint8_t seq[kNoticeSlots];
    size_t head, count;
};
NoticeQueue g_URT_notifyInfo;

// The assembler belongs to the analyzer thread, which scans it outside g_ringLock (a hand-up can
// take the line again). A close does not touch it: it sets g_assemblerStale under g_ringLock, and
// the analyzer empties the assembler before it next takes from the ring.
UrtAssembler g_assembler;
bool g_assemblerStale;  // under g_ringLock

void fatal() { LIBCOM_exitNfc(); }

// --- ring helpers ---

bool ringCanAdvance(const UrtReadDataMng *m) {
    return (m->writeIndex + 1) % kUrtEntryCount != m->readIndex;
}

void advanceWrite(UrtReadDataMng *m, const UrtHooks &hooks) {
    assert(ringCanAdvance(m));
    m->writeIndex = static_cast<uint8_t>((m->writeIndex + 1) % kUrtEntryCount);
    m->entries[m->writeIndex].count = 0;
    m->waitingBytes = false;
    if (hooks.wakeAssembler != nullptr) hooks.wakeAssembler(hooks.context);
}

// Appends bytes to the write entry. A full entry is finished early when the ring has room; with
// all entries full the bytes are given up, counted and logged.
void appendBytes(UrtReadDataMng *m, const uint8_t *data, size_t n, const UrtHooks &hooks) {
    while (n > 0) {
        UrtReadEntry &e = m->entries[m->writeIndex];
        if (e.count == kUrtEntrySize) {
            if (!ringCanAdvance(m)) {
                m->droppedBytes += static_cast<uint32_t>(n);
                NFC_LOGE(URT_TAG, "RECV:ring full, %zu bytes dropped\n", n);
                return;
            }
            advanceWrite(m, hooks);
            continue;
        }
        const size_t room = kUrtEntrySize - e.count;
        const size_t take = n < room ? n : room;
        memcpy(e.data + e.count, data, take);
        e.count = static_cast<uint16_t>(e.count + take);
        data += take;
        n -= take;
    }
}

void moveHeld(UrtReadDataMng *m, const UrtHooks &hooks) {
    if (m->heldCount > 0) appendBytes(m, m->held, m->heldCount, hooks);
    m->heldCount = 0;
    m->holding = 0;
}

void finishWaiting(UrtReadDataMng *m, const UrtHooks &hooks) {
    if (m->waitingBytes && m->entries[m->writeIndex].count > 0 && ringCanAdvance(m)) {
        advanceWrite(m, hooks);
    }
}

// An acknowledgement of the current frame: the counter advances, the wait ends; status 0 posts a
// notice, any other status opens the gate at once (nobody else would).
void acceptAck(UrtReadDataMng *m, uint8_t status, const UrtHooks &hooks) {
    const uint8_t next = static_cast<uint8_t>(m->seqCounter.load() + 1);
    m->seqCounter.store(next);
    m->ackState.store(0);
    if (status == kUrtAckStatusOk) {
        if (hooks.postNotice != nullptr)
            hooks.postNotice(hooks.context, static_cast<uint8_t>(next - 1));
    } else {
        m->gate.store(kUrtFlagClear);
    }
}

void interleavedCount(UrtReadDataMng *m, size_t n, const UrtHooks &hooks) {
    if (m->interleavedExpected == 0) return;
    m->interleavedTaken = static_cast<uint16_t>(m->interleavedTaken + n);
    if (m->interleavedTaken >= m->interleavedExpected) {
        moveHeld(m, hooks);
        m->interleavedTaken = 0;
        m->interleavedExpected = 0;
        if (m->entries[m->writeIndex].count > 0 && ringCanAdvance(m)) {
            advanceWrite(m, hooks);
        } else {
            m->waitingBytes = true;
        }
    }
}

void byteModeOne(UrtReadDataMng *m, uint8_t b, const UrtHooks &hooks) {
    // Inside a controller frame whose head was read, every byte is frame data: a 53 in its body
    // is no acknowledgement, since the controller never puts one inside a frame.
    if (m->interleavedExpected != 0) {
        appendBytes(m, &b, 1, hooks);
        m->waitingBytes = true;
        interleavedCount(m, 1, hooks);
        return;
    }
    if (b == kUrtStartByte && m->holding == 0) {
        moveHeld(m, hooks);
        m->ackData[0] = b;
        m->ackState.store(2);
        return;
    }
    if (b == 0x00 || m->holding != 0) {
        m->holding = 1;
        m->held[m->heldCount++] = b;
        if (m->heldCount == sizeof m->held) {
            if (memcmp(m->held, g_URT_portReadyData, sizeof m->held) == 0) {
                m->heldCount = 0;
                m->holding = 0;
            } else {
                moveHeld(m, hooks);
                m->waitingBytes = true;
            }
        }
        return;
    }
    appendBytes(m, &b, 1, hooks);
    m->waitingBytes = true;
}

void judgeAck(UrtReadDataMng *m, const UrtHooks &hooks) {
    const uint8_t *a = m->ackData;
    if (a[1] == m->seqCounter.load()) {
        acceptAck(m, a[2], hooks);
        finishWaiting(m, hooks);
    } else if (a[1] == kUrtResetForm[1] && a[2] == kUrtResetForm[2]) {
        m->ackState.store(0);
        m->gate.store(kUrtFlagClear);
        finishWaiting(m, hooks);
    } else if (a[1] == kUrtStartByte) {
        appendBytes(m, a, 1, hooks);
        m->waitingBytes = true;
        m->ackData[0] = a[1];
        m->ackData[1] = a[2];
        m->ackState.store(1);
    } else {
        appendBytes(m, a, 3, hooks);
        m->interleavedExpected = static_cast<uint16_t>((a[1] << 8) | a[2]);
        m->interleavedTaken = 0;
        m->waitingBytes = true;
        m->ackState.store(kUrtAckAwaited);
        if (m->interleavedExpected == 0) finishWaiting(m, hooks);
    }
}

}  // namespace

void URT_resetReadDataMng(UrtReadDataMng *m) {
    m->writeIndex = 0;
    for (auto &e : m->entries) e.count = 0;
    m->readIndex = 0;
    memset(m->ackData, 0, sizeof m->ackData);
    m->ackState.store(0);
    m->heldCount = 0;
    memset(m->held, 0, sizeof m->held);
    m->holding = 0;
    m->seqCounter.store(0);
    m->gate.store(kUrtFlagClear);
    m->waitingBytes = false;
    m->interleavedTaken = 0;
    m->interleavedExpected = 0;
    m->droppedBytes = 0;
}

bool URT_checkReadDataMng(const UrtReadDataMng *m) {
    if (m->writeIndex >= kUrtEntryCount || m->readIndex >= kUrtEntryCount) return false;
    for (const auto &e : m->entries) {
        if (e.count > kUrtEntrySize) return false;
    }
    if (m->heldCount >= sizeof m->held) return false;
    if (m->holding == 0 && m->heldCount != 0) return false;
    if (m->ackState.load() > kUrtAckAwaited) return false;
    return true;
}

size_t URT_blockRoom(UrtReadDataMng *m, const UrtHooks &hooks) {
    if (!ringCanAdvance(m)) return 0;
    if (m->entries[m->writeIndex].count == kUrtEntrySize) {
        advanceWrite(m, hooks);
        if (!ringCanAdvance(m)) return 0;
    }
    return kUrtEntrySize - m->entries[m->writeIndex].count;
}

void URT_blockInput(UrtReadDataMng *m, const uint8_t *data, size_t n, const UrtHooks &hooks) {
    if (n >= sizeof g_URT_portReadyData && memcmp(data, g_URT_portReadyData, 4) == 0) {
        data += 4;
        n -= 4;
    }
    if (n >= 3 && m->ackState.load() != 0 && data[0] == kUrtStartByte &&
        data[1] == m->seqCounter.load()) {
        acceptAck(m, data[2], hooks);
        data += 3;
        n -= 3;
    }
    if (n == 0) return;
    appendBytes(m, data, n, hooks);
    if (m->entries[m->writeIndex].count > 0 && ringCanAdvance(m)) advanceWrite(m, hooks);
    assert(URT_checkReadDataMng(m));
}

size_t URT_byteWant(const UrtReadDataMng *m) {
    const uint8_t s = m->ackState.load();
    return s == kUrtAckAwaited ? 1 : s;
}

void URT_byteInput(UrtReadDataMng *m, const uint8_t *data, size_t n, const UrtHooks &hooks) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t s = m->ackState.load();
        if (s == 0) {
            // The wait ended (flush) while bytes were in flight: they are ordinary data.
            appendBytes(m, data + i, 1, hooks);
            m->waitingBytes = true;
        } else if (s == kUrtAckAwaited) {
            byteModeOne(m, data[i], hooks);
        } else {
            m->ackData[3 - s] = data[i];
            m->ackState.store(static_cast<uint8_t>(s - 1));
            if (s == 1) judgeAck(m, hooks);
        }
    }
    assert(URT_checkReadDataMng(m));
}

bool URT_assemblerTake(UrtAssembler *a, UrtReadDataMng *m) {
    if (m->readIndex == m->writeIndex) return false;
    UrtReadEntry &e = m->entries[m->readIndex];
    assert(a->len + e.count <= sizeof a->buf);
    const size_t room = sizeof a->buf - a->len;
    const size_t take = e.count < room ? e.count : room;
    memcpy(a->buf + a->len, e.data, take);
    a->len += take;
    if (take < e.count) {
        // Cannot happen while unfinished frames stay below 317 bytes; kept bounded regardless.
        memmove(e.data, e.data + take, e.count - take);
        e.count = static_cast<uint16_t>(e.count - take);
        return true;
    }
    e.count = 0;
    m->readIndex = static_cast<uint8_t>((m->readIndex + 1) % kUrtEntryCount);
    return true;
}

UrtScanResult URT_assemblerScan(UrtAssembler *a, const UrtHooks &hooks) {
    size_t pos = 0;
    UrtScanResult result = kUrtScanNeedMore;
    for (;;) {
        while (pos < a->len && a->buf[pos] != kUrtStartByte) ++pos;
        const size_t avail = a->len - pos;
        if (avail < 3) break;
        const uint8_t *f = a->buf + pos;
        const uint16_t len = static_cast<uint16_t>((f[1] << 8) | f[2]);
        if (len > kUrtRecvLenMax) {
            result = kUrtScanLengthOver;
            break;
        }
        if (len < 2) {
            // No room for a sequence byte and a checksum: not a frame; look behind its 53.
            ++a->badFrames;
            NFC_LOGE(URT_TAG, "ANA:bad length(%x), start byte skipped\n", len);
            ++pos;
            continue;
        }
        if (avail < static_cast<size_t>(len) + 3) break;
        if (cal_chk_sum(f + 1, len + 1) != f[len + 2]) {
            ++a->badFrames;
            NFC_LOGE(URT_TAG, "ANA:checksum error, start byte skipped\n");
            ++pos;
            continue;
        }
        if (hooks.waitGate != nullptr) hooks.waitGate(hooks.context);
        if (hooks.handUp != nullptr) {
            hooks.handUp(hooks.context, static_cast<uint16_t>(len - 2), a->buf + pos + 4);
        }
        pos += static_cast<size_t>(len) + 3;
        if (hooks.pauseRequested != nullptr && hooks.pauseRequested(hooks.context)) {
            pos = a->len;
            break;
        }
    }
    memmove(a->buf, a->buf + pos, a->len - pos);
    a->len -= pos;
    return result;
}

// --- checksum and last-packet buffer ---

extern "C" uint8_t cal_chk_sum(const uint8_t *data, int len) {
    if (len < 0) return 0xFF;
    if (len == 0) return 0;
    uint32_t sum = 0;
    for (int i = 0; i < len; ++i) sum += data[i];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    while ((sum & 0xFF00) != 0) sum = (sum & 0xFF) + (sum >> 8);
    return static_cast<uint8_t>(~sum & 0xFF);
}

extern "C" int keep_send_data(const uint8_t *packet, int len) {
    if (packet == nullptr) return kUrtBadArg;
    const int n =
        len < 0
            ? 0
            : (len > static_cast<int>(kUrtKeepDataSize) ? static_cast<int>(kUrtKeepDataSize) : len);
    memcpy(g_keep_data.data, packet, static_cast<size_t>(n));
    g_keep_data.len = n;
    return kUrtOk;
}

extern "C" int clear_send_data(void) {
    memset(&g_keep_data, 0, sizeof g_keep_data);
    g_URT_readDataMng.seqCounter.store(0);
    return kUrtOk;
}

// --- threads ---

namespace {

void wakeAssemblerHook(void *) {
    if (sem_post(&g_entrySem) != 0) NFC_LOGE(URT_TAG, "RECV:sem post fail(errno=%d)\n", errno);
}

void postNoticeHook(void *, uint8_t seq) {
    {
        std::lock_guard<std::mutex> guard(g_URT_notifyInfo.lock);
        if (g_URT_notifyInfo.count == kNoticeSlots) {
            NFC_LOGE(URT_TAG, "RECV:notice queue full\n");
            return;
        }
        g_URT_notifyInfo.seq[(g_URT_notifyInfo.head + g_URT_notifyInfo.count) % kNoticeSlots] = seq;
        ++g_URT_notifyInfo.count;
    }
    if (sem_post(&g_noticeSem) != 0) NFC_LOGE(URT_TAG, "RECV:sem post fail(errno=%d)\n", errno);
}

void waitGateHook(void *) {
    while (g_URT_readDataMng.gate.load() == kUrtFlagSet) usleep(1);
}

void handUpHook(void *, uint16_t size, uint8_t *packet) {
    VNFC_recvUartEnd();
    VNFC_recvUartData(size, packet);
}

bool pauseRequestedHook(void *) {
    std::lock_guard<std::mutex> guard(g_stopLock);
    return g_pauseCount > 0;
}

const UrtHooks kThreadHooks = {nullptr,      wakeAssemblerHook, postNoticeHook,
                               waitGateHook, handUpHook,        pauseRequestedHook};

void semWaitOrExit(sem_t *sem, const char *prefix) {
    while (sem_wait(sem) != 0) {
        if (errno == EINTR) continue;
        NFC_LOGE(URT_TAG, "%s:sem wait fail(errno=%d), call exit()\n", prefix, errno);
        fatal();
    }
}

// One idle period of the reader; true when the reader paused (and has been resumed since).
bool readerIdle(int *idle) {
    std::unique_lock<std::mutex> guard(g_stopLock);
    if (g_pauseCount == 0) return false;
    if (g_URT_readDataMng.ackState.load() != 0) {
        if (++*idle <= kIdleLimit) return false;
        // The acknowledgement never came: finish the pause as if it had.
        postNoticeHook(nullptr, g_URT_readDataMng.seqCounter.load());
    }
    --g_pauseCount;
    guard.unlock();
    if (sem_post(&g_pauseDoneSem) != 0) NFC_LOGE(URT_TAG, "RECV:sem post fail(errno=%d)\n", errno);
    semWaitOrExit(&g_resumeSem, "RECV");
    return true;
}

void readerStep(UrtReaderStep step, int fd) {
    const UrtReaderStepHook hook = g_readerStepHook.load();
    if (hook != nullptr) hook(step, fd);
}

// Reads what the line holds; false when the ring is full and the bytes stay in the device.
bool readerReadable(int fd) {
    UrtReadDataMng *m = &g_URT_readDataMng;
    // The mode is chosen and the read done under the ring lock, and a send arms its
    // acknowledgement under the same lock: a block read never holds an acknowledgement behind
    // other bytes, where it would be taken for the head of an over-long frame.
    std::lock_guard<std::mutex> guard(g_ringLock);
    if (m->ackState.load() == 0) {
        const size_t room = URT_blockRoom(m, kThreadHooks);
        if (room == 0) return false;
        readerStep(kUrtReaderBeforeBlockRead, fd);
        uint8_t buf[kUrtEntrySize];
        const ssize_t n = vnfcRead(fd, buf, room);
        if (n > 0) URT_blockInput(m, buf, static_cast<size_t>(n), kThreadHooks);
    } else {
        uint8_t buf[3];
        const size_t want = URT_byteWant(m);
        const ssize_t n = vnfcRead(fd, buf, want);
        if (n > 0) URT_byteInput(m, buf, static_cast<size_t>(n), kThreadHooks);
    }
    return true;
}

void *recvThread(void *) {
    g_readerThread.store(pthread_self());
    g_readerKnown.store(true);
    sem_post(&g_startSem);
    semWaitOrExit(&g_resumeSem, "RECV");
    for (;;) {
        int idle = 0;
        for (;;) {
            const unsigned generation = g_lineGeneration.load();
            const int fd = g_fd.load();
            readerStep(kUrtReaderBeforeWait, fd);
            const int r = fd < 0 ? 0 : vnfcWaitReadable(fd, 1);
            if (fd < 0) usleep(1000);
            if (r < 0) readerStep(kUrtReaderWaitFailed, fd);
            // The line was closed (and maybe reopened under the same number) since the load.
            if (r < 0 && (g_lineGeneration.load() != generation || g_fd.load() != fd)) continue;
            if (r < 0) {
                NFC_LOGE(URT_TAG, "RECV:select fail(errno=%d), call exit()\n", errno);
                fatal();
            }
            if (r == 0) {
                if (readerIdle(&idle)) break;
                continue;
            }
            if (!readerReadable(fd)) usleep(1000);
        }
    }
    return nullptr;
}

void *analyzeThread(void *) {
    for (;;) {
        semWaitOrExit(&g_entrySem, "RECV");
        {
            std::lock_guard<std::mutex> guard(g_ringLock);
            if (g_assemblerStale) {
                // What is left of the closed line's bytes: an unfinished frame, never completed.
                g_assembler.len = 0;
                g_assemblerStale = false;
            }
            while (URT_assemblerTake(&g_assembler, &g_URT_readDataMng)) {
                if (g_assembler.len + kUrtEntrySize > sizeof g_assembler.buf) break;
            }
        }
        if (URT_assemblerScan(&g_assembler, kThreadHooks) == kUrtScanLengthOver) {
            NFC_LOGE(URT_TAG, "ANA:receive length over, call exit()\n");
            fatal();
        }
    }
    return nullptr;
}

void *notifyThread(void *) {
    for (;;) {
        semWaitOrExit(&g_noticeSem, "NOTIFY");
        uint8_t seq;
        {
            std::lock_guard<std::mutex> guard(g_URT_notifyInfo.lock);
            if (g_URT_notifyInfo.count == 0) continue;
            seq = g_URT_notifyInfo.seq[g_URT_notifyInfo.head];
            g_URT_notifyInfo.head = (g_URT_notifyInfo.head + 1) % kNoticeSlots;
            --g_URT_notifyInfo.count;
        }
        VNFC_recvUartAckEnd(seq);
        g_URT_readDataMng.gate.store(kUrtFlagClear);
    }
    return nullptr;
}

bool startThread(void *(*fn)(void *)) {
    pthread_t t;
    const int rc = pthread_create(&t, nullptr, fn, nullptr);
    if (rc != 0) {
        NFC_LOGE(URT_TAG, "RECV:thread create fail(errno=%d)\n", rc);
        return false;
    }
    pthread_detach(t);
    return true;
}

}  // namespace

bool URT_isReceptionRunning(void) { return g_receptionFlag.load() == kUrtFlagSet; }

bool URT_isReaderThread(void) {
    return g_readerKnown.load() && pthread_equal(g_readerThread.load(), pthread_self()) != 0;
}

void URT_setReaderStepHookForTest(UrtReaderStepHook hook) { g_readerStepHook.store(hook); }

extern "C" int URT_open(void) {
    if (g_open.load()) {
        NFC_LOGW(URT_TAG, "duplication open error\n");
        return kUrtBadArg;
    }
    int fd = -1;
    for (int retry = 0;; ++retry) {
        fd = vnfcOpen(kVnfcNodeUart, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd > 0) break;
        char path[512];
        NFC_LOGE(URT_TAG, "open URAT device fail(%s)(retrycnt=%d)(ret=%d)(errno=%d)\n",
                 vnfcNodePath(kVnfcNodeUart, path, sizeof path), retry, fd, errno);
        if (fd == 0) vnfcClose(fd);
        if (retry + 1 >= kOpenRetries) return kUrtSysErr;
        usleep(kOpenRetrySleepUs);
    }
    termios old{};
    if (tcgetattr(fd, &old) != 0) {
        NFC_LOGE(URT_TAG, "tcgetattr fail\n");
        vnfcClose(fd);
        return kUrtBadArg;
    }
    termios t{};
    t.c_line = old.c_line;
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = B460800 | CS8 | CREAD | CLOCAL;
    cfsetispeed(&t, B460800);
    cfsetospeed(&t, B460800);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    NFC_LOGD(URT_TAG, "[URT_open] UART Baud rate is 460800\n");
    if (tcflush(fd, TCIFLUSH) != 0) {
        NFC_LOGE(URT_TAG, "tcflush fail(errno=%d)\n", errno);
        vnfcClose(fd);
        return kUrtBadArg;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        NFC_LOGE(URT_TAG, "tcsetattr fail(errno=%d)\n", errno);
        vnfcClose(fd);
        return kUrtBadArg;
    }
    g_fd.store(fd);
    g_open.store(true);
    return fd;
}

extern "C" int URT_close(int fd) {
    if (!g_open.load() || fd != g_fd.load()) return kUrtSysErr;
    if (g_threadsStarted.load()) {
        while (sem_trywait(&g_entrySem) == 0) {
        }
        if (errno != EAGAIN) return kUrtBadArg;
    }
    g_fd.store(-1);
    const int rc = vnfcClose(fd);
    {
        std::lock_guard<std::mutex> guard(g_ringLock);
        // Before the open that may reuse the number: a reader that sees the new line sees this.
        g_lineGeneration.fetch_add(1);
        const uint8_t seq = g_URT_readDataMng.seqCounter.load();
        URT_resetReadDataMng(&g_URT_readDataMng);
        g_URT_readDataMng.seqCounter.store(seq);
        g_assemblerStale = true;
    }
    g_open.store(false);
    return rc == 0 ? kUrtOk : kUrtBadArg;
}

extern "C" int URT_recvWait(int fd) {
    if (!g_open.load() || fd != g_fd.load()) return kUrtBadArg;
    if (g_threadsStarted.load()) return kUrtOk;
    sem_t *sems[] = {&g_startSem, &g_entrySem, &g_resumeSem, &g_noticeSem, &g_pauseDoneSem};
    for (sem_t *s : sems) {
        if (sem_init(s, 0, 0) != 0) {
            NFC_LOGE(URT_TAG, "RECV:sem init fail(errno=%d)\n", errno);
            return kUrtBadArg;
        }
    }
    if (!startThread(recvThread) || !startThread(analyzeThread) || !startThread(notifyThread)) {
        return kUrtBadArg;
    }
    while (sem_wait(&g_startSem) != 0) {
        if (errno == EINTR) continue;
        NFC_LOGE(URT_TAG, "RECV:sem wait fail(errno=%d)\n", errno);
        return kUrtBadArg;
    }
    if (sem_destroy(&g_startSem) != 0) {
        NFC_LOGE(URT_TAG, "RECV:sem destroy fail(errno=%d)\n", errno);
        return kUrtBadArg;
    }
    g_threadsStarted.store(true);
    return kUrtOk;
}

extern "C" int URT_send(int fd, uint16_t len, const uint8_t *packet, uint8_t *seqOut) {
    if (fd < 0 || len == 0 || packet == nullptr) return kUrtBadArg;
    UrtReadDataMng *m = &g_URT_readDataMng;
    int waits = 0;
    while (m->ackState.load() != 0) {
        usleep(kAckWaitUs);
        ++waits;
        if (!URT_isReceptionRunning() || waits == kAckWaitTries) return kUrtNotAcked;
    }
    if (len >= kUrtSendLenLimit) {
        NFC_LOGE(URT_TAG, "SEND:len over(%x)\n", len);
        return kUrtBadArg;
    }
    keep_send_data(packet, len);
    memset(g_send_data, 0, sizeof g_send_data);
    uint8_t seq = m->seqCounter.load();
    if (seq == 0) {
        seq = 2;
        m->seqCounter.store(2);
    }
    const uint16_t l = static_cast<uint16_t>(len + 2);
    g_send_data[0] = kUrtStartByte;
    g_send_data[1] = static_cast<uint8_t>(l >> 8);
    g_send_data[2] = static_cast<uint8_t>(l & 0xFF);
    g_send_data[3] = seq;
    memcpy(g_send_data + 4, g_keep_data.data, len);
    g_send_data[len + 4] = cal_chk_sum(g_send_data + 1, len + 3);

    std::lock_guard<std::mutex> guard(g_sendLock);
    if (!URT_isReceptionRunning()) return kUrtNotAcked;
    {
        // A block read under way finishes first; every read after this one is in byte mode.
        std::lock_guard<std::mutex> ring(g_ringLock);
        m->ackState.store(kUrtAckAwaited);
        m->gate.store(kUrtFlagSet);
    }
    if (seqOut != nullptr) *seqOut = seq;
    const size_t total = static_cast<size_t>(len) + 5;
    if (vnfcWrite(fd, g_send_data, total) != static_cast<ssize_t>(total)) {
        NFC_LOGE(URT_TAG, "SEND:write fail(errno=%d)\n", errno);
        m->ackState.store(0);
        m->gate.store(kUrtFlagClear);
        return kUrtBadArg;
    }
    return kUrtOk;
}

extern "C" int URT_recvStart(void) {
    std::lock_guard<std::mutex> guard(g_stopLock);
    if (g_pauseCount > 0) {
        --g_pauseCount;
        if (sem_post(&g_pauseDoneSem) != 0) {
            NFC_LOGE(URT_TAG, "sem post fail(errno=%d)", errno);
            return kUrtSemErr;
        }
    } else if (!URT_isReceptionRunning()) {
        g_receptionFlag.store(kUrtFlagSet);
        if (g_threadsStarted.load() && sem_post(&g_resumeSem) != 0) {
            NFC_LOGE(URT_TAG, "sem post fail(errno=%d)", errno);
            return kUrtSemErr;
        }
    }
    return kUrtOk;
}

extern "C" int URT_recvStop(void) {
    {
        std::lock_guard<std::mutex> send(g_sendLock);
        std::lock_guard<std::mutex> stop(g_stopLock);
        if (g_pauseCount > 0 || !URT_isReceptionRunning()) return kUrtOk;
        g_receptionFlag.store(kUrtFlagClear);
        g_pauseCount = 1;
    }
    while (sem_wait(&g_pauseDoneSem) != 0) {
        if (errno == EINTR) continue;
        NFC_LOGE(URT_TAG, "sem_wait fail(errno=%d)", errno);
        break;
    }
    return kUrtOk;
}

extern "C" int URT_flush(void) {
    std::lock_guard<std::mutex> guard(g_sendLock);
    if (!URT_isReceptionRunning() && g_URT_readDataMng.ackState.load() != 0) usleep(kFlushSleepUs);
    g_URT_readDataMng.ackState.store(0);
    g_URT_readDataMng.gate.store(kUrtFlagClear);
    return kUrtOk;
}

extern "C" int URT_notifyReadReady(void) { return kUrtOk; }
extern "C" int URT_notifyReadNotReady(void) { return kUrtOk; }
