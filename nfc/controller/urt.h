/*
 * Serial-line frame driver: carries HCI packets between the host and the contactless front-end
 * over the driver's serial node.
 *
 * A frame is 53, a 16-bit big-endian length L (packet size + 2), a sequence byte, the packet and
 * a checksum over offsets 1 to L + 1 (cal_chk_sum). The controller acknowledges every host frame
 * with 53, the sequence number and a status byte (0 accepted); 53 00 FE is a reset form. The host
 * acknowledges nothing and retransmits nothing.
 *
 * Three threads, started once per process by URT_recvWait and kept across closes and opens:
 *   - the reader polls the line every millisecond; with no acknowledgement awaited it reads blocks
 *     into the receive ring (block mode), while one is awaited it reads one to three bytes at a
 *     time and picks the acknowledgement out of the stream (byte mode);
 *   - the frame assembler joins ring entries into frames and hands each packet up through
 *     VNFC_recvUartEnd and VNFC_recvUartData, but never before the acknowledgement of the last
 *     written frame has been handled (the hand-over gate);
 *   - the notifier calls VNFC_recvUartAckEnd for each accepted acknowledgement, then opens the
 *     gate.
 *
 * The byte logic of the reader and of the assembler are plain functions over a UrtReadDataMng and
 * a UrtAssembler, with their effects reported through UrtHooks; the threads call them under the
 * ring lock, and tests and the fuzz target drive them directly. No input can make them read or
 * write outside their buffers: bytes that find no room stay in the device (block mode) or are
 * dropped with an error line (byte mode with all ten entries full).
 *
 * Results: 0 success, -1 bad argument or state, -2 system failure, -8 not acknowledged in time or
 * reception paused, -9 semaphore failure. Fatal conditions end the process via LIBCOM_exitNfc.
 *
 * Locks (urt.cc): g_sendLock, one frame sent and its acknowledgement armed at a time (the ack
 * state and gate); g_stopLock, the pause count and the pause and resume of reception; g_ringLock,
 * the receive ring, the assembler's stale mark and the arming of an acknowledgement; the notice
 * queue's own lock, that queue alone. Order: g_sendLock, then g_stopLock (a stop) or g_ringLock (a
 * send); no other pair is nested. Above them callers may hold the HCI layer's g_openStepLock (a
 * procedure step's send) and the link control's g_uartStartLock (a close), never the reverse.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint8_t kUrtStartByte = 0x53;
constexpr size_t kUrtEntryCount = 10;
constexpr size_t kUrtEntrySize = 512;
constexpr size_t kUrtSendBufSize = 512;
constexpr size_t kUrtKeepDataSize = 320;
constexpr uint16_t kUrtSendLenLimit = 316;  // a packet must be shorter than this
constexpr uint16_t kUrtRecvLenMax = 314;    // a received length field above this is fatal
constexpr uint8_t kUrtAckStatusOk = 0;
constexpr uint8_t kUrtResetForm[3] = {0x53, 0x00, 0xFE};
constexpr uint8_t kUrtAckAwaited = 3;  // acknowledgement state right after a write

constexpr int kUrtOk = 0;
constexpr int kUrtBadArg = -1;
constexpr int kUrtSysErr = -2;
constexpr int kUrtNotAcked = -8;
constexpr int kUrtSemErr = -9;
// A result of URT_notifyReadNotReady that its callers take as no failure.
constexpr int kUrtNotReadyIgnored = -7;
constexpr int kUrtFlagSet = -1;
constexpr int kUrtFlagClear = 0;

extern "C" const uint8_t g_URT_portReadyData[4];

struct UrtReadEntry {
    uint16_t count;
    uint8_t data[kUrtEntrySize];
};

// The receive ring with the reader's byte-mode state.
struct UrtReadDataMng {
    uint8_t writeIndex;
    UrtReadEntry entries[kUrtEntryCount];
    uint8_t readIndex;
    uint8_t ackData[3];
    std::atomic<uint8_t> ackState;  // acknowledgement bytes still to read; 0 none awaited
    uint8_t heldCount;
    uint8_t held[4];
    uint8_t holding;
    // Beside the ring: shared with the sender and the other threads.
    std::atomic<uint8_t> seqCounter;  // 0 before the first frame, then 2..255
    std::atomic<int> gate;            // hand-over gate: -1 closed, 0 open
    // Reader-only state.
    bool waitingBytes;             // bytes of an unfinished entry wait in the write entry
    uint16_t interleavedTaken;     // bytes taken of a controller frame read in byte mode
    uint16_t interleavedExpected;  // its length field; 0 while none is being read
    uint32_t droppedBytes;         // bytes given up for lack of room (each logged)
};

// Effects of the byte logic; every pointer may be null.
struct UrtHooks {
    void *context;
    void (*wakeAssembler)(void *context);            // one finished ring entry
    void (*postNotice)(void *context, uint8_t seq);  // an acknowledgement with status 0
    void (*waitGate)(void *context);                 // block until the gate opens
    void (*handUp)(void *context, uint16_t size, uint8_t *packet);
    bool (*pauseRequested)(void *context);
};

// The assembler's unconsumed bytes: a whole entry plus the longest unfinished frame.
struct UrtAssembler {
    uint8_t buf[kUrtEntrySize + kUrtRecvLenMax + 3 + 1];
    size_t len;
    uint32_t badFrames;  // frames dropped for a wrong checksum or a length below 2
};

enum UrtScanResult { kUrtScanNeedMore = 0, kUrtScanLengthOver = 1 };

// Resets a ring and its reader state (sequence counter 0, gate open).
void URT_resetReadDataMng(UrtReadDataMng *m);
// The ring's invariants (indexes, counts, held buffer); true when they hold.
bool URT_checkReadDataMng(const UrtReadDataMng *m);

// Block mode: bytes that may be read now (0 when the ring is full); the caller reads at most that.
size_t URT_blockRoom(UrtReadDataMng *m, const UrtHooks &hooks);
// Block mode: takes `n` bytes just read (n <= URT_blockRoom); may pick a raced acknowledgement.
void URT_blockInput(UrtReadDataMng *m, const uint8_t *data, size_t n, const UrtHooks &hooks);
// Byte mode: how many bytes to read next (1 to 3); only while an acknowledgement is awaited.
size_t URT_byteWant(const UrtReadDataMng *m);
// Byte mode: takes `n` bytes just read (1 <= n <= URT_byteWant).
void URT_byteInput(UrtReadDataMng *m, const uint8_t *data, size_t n, const UrtHooks &hooks);

// Moves the read entry into the assembler (the reader has signalled it); false when the ring
// holds no finished entry.
bool URT_assemblerTake(UrtAssembler *a, UrtReadDataMng *m);
// Hands up every complete frame in the assembler; stops at an incomplete one, or at a length
// field above 314 (which the thread turns into the end of the process).
UrtScanResult URT_assemblerScan(UrtAssembler *a, const UrtHooks &hooks);

extern "C" {
int URT_open(void);
int URT_close(int fd);
int URT_recvWait(int fd);
int URT_send(int fd, uint16_t len, const uint8_t *packet, uint8_t *seqOut);
int URT_recvStart(void);
int URT_recvStop(void);
int URT_flush(void);
int URT_notifyReadReady(void);
int URT_notifyReadNotReady(void);
uint8_t cal_chk_sum(const uint8_t *data, int len);
int keep_send_data(const uint8_t *packet, int len);
int clear_send_data(void);
}

// The driver's ring and state, for the controller link and for tests.
extern UrtReadDataMng g_URT_readDataMng;
// True while reception runs (not paused); the thread that calls URT_recvStop sees false at once.
bool URT_isReceptionRunning(void);
// The thread id of the reader (0 before URT_recvWait); LIBCOM_exitNfc must not wait on itself.
bool URT_isReaderThread(void);

// Where the reader is in one pass of its wait on the line, for a test that acts on the line at
// that point. The hook runs on the reader thread (before a block read: under the ring lock, which
// a send waits for); null (the default) calls nothing.
enum UrtReaderStep { kUrtReaderBeforeWait, kUrtReaderWaitFailed, kUrtReaderBeforeBlockRead };
using UrtReaderStepHook = void (*)(UrtReaderStep step, int fd);
void URT_setReaderStepHookForTest(UrtReaderStepHook hook);
