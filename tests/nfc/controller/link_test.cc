// The controller link over a pty with the simulated front-end and the fake driver: frames byte
// for byte, acknowledgement waits, reception through the driver's threads, recovery from lost or
// odd acknowledgements, occupations, the interrupt line, the recovery marker and pseudo responses.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/nfc/controller/link_env.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test;
using namespace tavi::test::nfc;
using AckMode = SimController::AckMode;

testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new LinkEnv);

TEST_F(LinkTest, InitOpensTheLineRawAtFullSpeedWithItsNodesAndInterruptThread) {
    ASSERT_GE(fd(), 0);
    EXPECT_EQ(g_HBS_uartfd.load(), fd());
    termios t{};
    ASSERT_EQ(tcgetattr(world().pty->slave(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B460800));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The condition nodes and the interrupt node stay open from the start.
    EXPECT_EQ(VNFC_init(), 0);  // a second start reuses everything
    EXPECT_EQ(driver().count(FakeVnfcDriver::EventKind::Open, kVnfcNodeIntuPoll), 0u);
    int rf = 5;
    EXPECT_EQ(VNFC_getRfStatus(&rf), 0);
    EXPECT_EQ(rf, 0);
    EXPECT_EQ(VNFC_getRfStatus(nullptr), 1);
}

TEST_F(LinkTest, FramesCarryLengthSequenceAndChecksumByteForByte) {
    LogCapture log;
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    clear_send_data();
    size_t base = sim().received().size();
    ASSERT_EQ(send({0x81, 0x03}), 0);
    ASSERT_TRUE(waitUntil([&] { return sim().received().size() >= base + 7; }, kGenerousWaitMs));
    Bytes raw = sim().received();
    EXPECT_EQ(Bytes(raw.begin() + static_cast<long>(base), raw.end()),
              Bytes({0x53, 0x00, 0x04, 0x02, 0x81, 0x03, 0x75}));
    ASSERT_TRUE(ackSettled());
    uint8_t seq = 0;
    ASSERT_EQ(send({0x81, 0x03}, &seq), 0);
    EXPECT_EQ(seq, 3);
    ASSERT_TRUE(ackSettled());
    g_URT_readDataMng.seqCounter.store(255);
    ASSERT_EQ(send({0x81, 0x03}, &seq), 0);
    EXPECT_EQ(seq, 255);
    ASSERT_TRUE(ackSettled());
    ASSERT_EQ(send({0x81, 0x03}, &seq), 0);
    EXPECT_EQ(seq, 2);
    ASSERT_TRUE(ackSettled());
    clear_send_data();
    ASSERT_EQ(send({0x81, 0x03}, &seq), 0);
    EXPECT_EQ(seq, 2);
    ASSERT_TRUE(ackSettled());

    base = sim().received().size();
    const Bytes longest(315, 0xA5);
    ASSERT_EQ(send(longest), 0);
    ASSERT_TRUE(waitUntil([&] { return sim().received().size() >= base + 320; }, kGenerousWaitMs));
    raw = sim().received();
    EXPECT_EQ(raw[base + 1], 0x01);
    EXPECT_EQ(raw[base + 2], 0x3D);
    ASSERT_TRUE(ackSettled());
    EXPECT_EQ(send(Bytes(316, 0xA5)), -1);
    EXPECT_TRUE(log.contains("SEND:len over(13c)"));
    EXPECT_EQ(send({}), -1);
    EXPECT_TRUE(sim().waitFrames(sim().frames().size(), 10));
}

TEST_F(LinkTest, LostAcknowledgementGivesNotAckedAndPauseEndsWithANotice) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    ASSERT_TRUE(ackSettled());
    sim().scriptAck({AckMode::Never});
    const uint8_t lost = nextSeq();
    ASSERT_EQ(send({0x81, 0x03}), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send({0x81, 0x03}), kUrtNotAcked);
    EXPECT_GE(msSince(t0), 145);
    EXPECT_EQ(g_URT_readDataMng.seqCounter.load(), lost);  // nothing was acknowledged
    ASSERT_EQ(VNFC_startUartAckWait(), 0);
    g_VNFC_expectedSeqNo.store(lost);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(URT_recvStop(), 0);
    EXPECT_GE(msSince(t0), 100);  // the 101st idle period of 1 ms
    EXPECT_TRUE(waitUntil([] { return neighbours().pseudoCalls.load() == 1; }, kGenerousWaitMs));
    // Paused with the acknowledgement still outstanding: one wait, then refused.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send({0x81, 0x03}), kUrtNotAcked);
    EXPECT_GE(msSince(t0), 45);
    EXPECT_LT(msSince(t0), 140);
    URT_flush();
    URT_recvStart();
}

TEST_F(LinkTest, ReceivedStreamsComeUpThroughTheThreads) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const Bytes a = {0x81, 0x80};
    const Bytes b = {0x89, 0x80, 0x01, 0x02};
    const Bytes fa = SimController::frame(a);
    const Bytes fb = SimController::frame(b);
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<size_t> cuts;
        std::vector<Bytes> expected;
    } cases[] = {
        {"port-ready then frame",
         [&] {
             Bytes s = SimController::portReady();
             s.insert(s.end(), fa.begin(), fa.end());
             return s;
         }(),
         {},
         {a}},
        {"port-ready alone", SimController::portReady(), {}, {}},
        {"two frames in one write",
         [&] {
             Bytes s = fa;
             s.insert(s.end(), fb.begin(), fb.end());
             return s;
         }(),
         {},
         {a, b}},
        {"frame split in three reads", fb, {1, 5}, {b}},
        {"leading garbage",
         [&] {
             Bytes s = {0x07, 0x00, 0x21};
             s.insert(s.end(), fa.begin(), fa.end());
             return s;
         }(),
         {},
         {a}},
        {"bad checksum, then the next frame",
         [&] {
             Bytes s = SimController::frame(a, 1, true);
             s.insert(s.end(), fb.begin(), fb.end());
             return s;
         }(),
         {},
         {b}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        neighbours().reset();
        sim().injectSplit(c.stream, c.cuts);
        if (c.expected.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            ASSERT_TRUE(waitUntil([&] { return neighbours().packetCount() >= c.expected.size(); },
                                  kGenerousWaitMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(neighbours().packets(), c.expected);
    }
}

// Waits until the latest packet handed up is `packet`.
bool lastPacketBecomes(const Bytes &packet) {
    return waitUntil(
        [&] {
            const auto p = neighbours().packets();
            return !p.empty() && p.back() == packet;
        },
        kGenerousWaitMs);
}

TEST_F(LinkTest, LineClosedWhileAFrameIsHandedUpLeavesTheAssemblerSound) {
    // The idle check closes the line while the receiving thread is handing up the first of two
    // frames that arrived together. The rest of that scan must not read past what it holds: the
    // second frame comes up whole (or not at all), and the reopened line carries frames again.
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const Bytes a = {0x81, 0x80};
    const Bytes b = {0x89, 0x80, 0x01, 0x02};
    const Bytes c = {0x85, 0x80, 0x07};
    std::atomic<bool> fired{false};
    std::atomic<bool> closed{false};
    neighbours().onHciPacket = [&](const Bytes &p) {
        if (p != a || fired.exchange(true)) return;
        const int line = g_VNFC_UART_fileDiscriptor.exchange(-1);
        EXPECT_EQ(URT_close(line), kUrtOk);
        closed = true;
    };
    Bytes both = SimController::frame(a);
    const Bytes fb = SimController::frame(b);
    both.insert(both.end(), fb.begin(), fb.end());
    sim().inject(both);
    ASSERT_TRUE(waitUntil([&] { return closed.load(); }, kGenerousWaitMs));

    ASSERT_EQ(VNFC_checkUartOpen(kCheckUartOpenStart), 0);
    ASSERT_NE(fd(), -1);
    sim().inject(SimController::frame(c));
    // One thread hands the frames up in order, so once c is up the scan of the first two is over.
    ASSERT_TRUE(lastPacketBecomes(c));
    const auto packets = neighbours().packets();
    if (packets.size() == 2) {
        EXPECT_EQ(packets, std::vector<Bytes>({a, c}));
    } else {
        EXPECT_EQ(packets, std::vector<Bytes>({a, b, c}));
    }
}

// The reader's step hook, armed once: it closes the line just before the reader waits on it (the
// wait then fails on the closed descriptor) and reopens it right after that failure, before the
// reader judges it. The reopened line normally takes the same descriptor number.
std::atomic<bool> g_reopenArmed{false};
std::atomic<int> g_reopenClosedFd{-2};
std::atomic<int> g_reopenNewFd{-2};
std::atomic<bool> g_reopenDone{false};

void closeAndReopenAroundTheWait(UrtReaderStep step, int fd) {
    if (step == kUrtReaderBeforeWait) {
        if (fd < 0 || !g_reopenArmed.exchange(false)) return;
        const int line = g_VNFC_UART_fileDiscriptor.exchange(-1);
        g_reopenClosedFd = line;
        EXPECT_EQ(URT_close(line), kUrtOk);
    } else if (g_reopenClosedFd.load() == fd && !g_reopenDone.load()) {
        EXPECT_EQ(VNFC_checkUartOpen(kCheckUartOpenStart), 0);
        g_reopenNewFd = g_VNFC_UART_fileDiscriptor.load();
        g_reopenDone = true;
    }
}

TEST_F(LinkTest, LineReopenedUnderTheSameNumberDuringAFailedWaitKeepsTheReaderGoing) {
    // A wait that failed because the line was closed is the close, not a fault of the line, even
    // when the line is back under the same number by the time the reader looks: the process
    // carries on and the reopened line carries frames.
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const Bytes c = {0x85, 0x80, 0x07};
    g_reopenClosedFd = -2;
    g_reopenNewFd = -2;
    g_reopenDone = false;
    URT_setReaderStepHookForTest(closeAndReopenAroundTheWait);
    g_reopenArmed = true;
    const bool reopened = waitUntil([] { return g_reopenDone.load(); }, kGenerousWaitMs);
    URT_setReaderStepHookForTest(nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(g_reopenNewFd.load(), g_reopenClosedFd.load()) << "the window needs the same number";
    ASSERT_EQ(fd(), g_reopenNewFd.load());

    sim().inject(SimController::frame(c));
    ASSERT_TRUE(lastPacketBecomes(c));
}

TEST_F(LinkTest, AcknowledgementFormsAndAnswers) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const Bytes answer = {0x81, 0x80};
    sim().setResponder(
        [&](const SimController::HostFrame &) { return std::vector<Bytes>{answer}; });
    struct Case {
        const char *name;
        SimController::AckSpec ack;
        std::string order;  // pseudo response 'A' and packets 'P'
        int counterStep;    // how far the sequence counter moves
    } cases[] = {
        {"accepted: the acknowledgement before its answer", {AckMode::Now}, "AP", 1},
        {"late acknowledgement still comes first", {AckMode::Late, 40}, "AP", 1},
        {"non-zero status: no notice, the answer still arrives", {AckMode::NonZero, 0, 2}, "P", 1},
        {"reset form: no notice, counter kept", {AckMode::ResetForm}, "P", 0},
        // The frame comes up whole, held at the gate until the acknowledgement was handled.
        {"controller frame inside the awaited acknowledgement",
         {AckMode::FrameFirst, 0, 0, SimController::frame({0x8A, 0x11})},
         "APP",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ackSettled());
        neighbours().reset();
        sim().scriptAck(c.ack);
        ASSERT_EQ(VNFC_startUartAckWait(), 0);
        const uint8_t seq = nextSeq();
        g_VNFC_expectedSeqNo.store(seq);
        ASSERT_EQ(send({0x81, 0x03}), 0);
        ASSERT_TRUE(waitUntil([&] { return neighbours().callOrder().size() >= c.order.size(); },
                              kGenerousWaitMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(neighbours().callOrder(), c.order);
        EXPECT_EQ(g_URT_readDataMng.seqCounter.load(), static_cast<uint8_t>(seq + c.counterStep));
        EXPECT_EQ(g_URT_readDataMng.gate.load(), kUrtFlagClear);
        VNFC_stopUartAckWait();
    }
    // A duplicated answer comes up twice.
    neighbours().reset();
    sim().setResponder([&](const SimController::HostFrame &) {
        return std::vector<Bytes>{answer, answer};
    });
    ASSERT_EQ(send({0x81, 0x03}), 0);
    EXPECT_TRUE(waitUntil([] { return neighbours().packetCount() == 2; }, kGenerousWaitMs));
}

TEST_F(LinkTest, ReceivedLengthAbove314EndsTheProcessAfterReleasingTheLine) {
    EXPECT_EXIT(
        {
            driver().trace(true);
            if (VNFC_local_startProc(kOccSetting, 0) == kOccOk) {
                sim().inject({0x53, 0x01, 0x3B, 0x02, 0x00});
                std::this_thread::sleep_for(std::chrono::seconds(3));
            }
            _exit(7);
        },
        testing::ExitedWithCode(1), "fake driver: request 0xfe0c(.|\n)*call_exit!!");
}

TEST_F(LinkTest, FatalErrorOnTheReaderThreadReleasesTheLineWithoutWaitingForItself) {
    // The descriptor vanishes under the reader's poll: the reader ends the process itself, and
    // the held occupation is given back to the driver first.
    EXPECT_EXIT(
        {
            driver().trace(true);
            if (VNFC_local_startProc(kOccSetting, 0) == kOccOk) {
                close(fd());
                std::this_thread::sleep_for(std::chrono::seconds(3));
            }
            _exit(7);
        },
        testing::ExitedWithCode(1),
        "RECV:select fail(.|\n)*fake driver: request 0xfe0c(.|\n)*call_exit!!");
}

TEST_F(LinkTest, DuplicatedAcknowledgementReadsAsAFatalLength) {
    // Outside the wait, 53 <seq> 00 with a sequence number of 2 or more is the head of a frame
    // longer than 314 bytes: the process ends, as for any such length.
    EXPECT_EXIT(
        {
            if (VNFC_local_startProc(kOccSetting, 0) == kOccOk) {
                sim().scriptAck({AckMode::Twice});
                send({0x81, 0x03});
                std::this_thread::sleep_for(std::chrono::seconds(3));
            }
            _exit(7);
        },
        testing::ExitedWithCode(1), "call_exit!!");
}

// The reader's step hook, armed once: at the block read of an injected frame it has the test
// thread send a frame, then holds the read back long enough for the acknowledgement to arrive
// behind the frame, were the send not to wait for the read.
std::atomic<bool> g_sendArmed{false};
std::atomic<bool> g_sendStarted{false};
std::atomic<int> g_sendResult{1};

void sendDuringTheBlockRead(UrtReaderStep step, int fd) {
    if (step != kUrtReaderBeforeBlockRead || !g_sendArmed.exchange(false)) return;
    std::thread([fd] {
        const uint8_t packet[] = {0x81, 0x03};
        uint8_t seq = 0;
        g_sendStarted = true;
        g_sendResult = URT_send(fd, sizeof packet, packet, &seq);
    }).detach();
    waitUntil([] { return g_sendStarted.load(); }, kGenerousWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(LinkTest, FrameSentWhileTheReaderReadsABlockGetsItsAcknowledgement) {
    // A frame goes out while the reader is reading the line in block mode. Its acknowledgement
    // must still be read as one: taken into the ring behind the block's bytes, 53 <seq> 00 would
    // read as the head of a frame longer than 314 bytes and end the process.
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    ASSERT_TRUE(ackSettled());
    const Bytes event = {0x85, 0x80, 0x07};
    const uint8_t seq = nextSeq();
    g_sendStarted = false;
    g_sendResult = 1;
    URT_setReaderStepHookForTest(sendDuringTheBlockRead);
    g_sendArmed = true;
    sim().inject(SimController::frame(event));
    const bool sent = waitUntil([] { return g_sendResult.load() != 1; }, kGenerousWaitMs);
    URT_setReaderStepHookForTest(nullptr);
    ASSERT_TRUE(sent);
    EXPECT_EQ(g_sendResult.load(), 0);
    ASSERT_TRUE(lastPacketBecomes(event));
    EXPECT_TRUE(ackSettled());
    EXPECT_EQ(g_URT_readDataMng.seqCounter.load(), static_cast<uint8_t>(seq + 1));
    EXPECT_EQ(sim().frames().back().seq, seq);
}

TEST_F(LinkTest, Occupations) {
    struct Case {
        const char *name;
        std::function<void()> setup;
        int kind;
        int retry;
        int expected;
        uint32_t request;  // the grant request issued, 0 when none may be
        int restartFlag;   // autopolling restart expected with this flag, 99 when none
    } cases[] = {
        {"setting with CEN high", [] {}, kOccSetting, 0, kOccOk, 0xFE00, 99},
        {"setting with CEN low is refused without a request",
         [&] { driver().setLevel(kVnfcNodeCen, 0); }, kOccSetting, 0, kOccRefused, 0, 99},
        {"three failed CEN reads count as high",
         [&] { driver().setLevel(kVnfcNodeCen, FakeVnfcDriver::kFail); }, kOccSetting, 0, kOccOk,
         0xFE00, 99},
        {"CEN byte out of range is an error", [&] { driver().setLevel(kVnfcNodeCen, 7); },
         kOccSetting, 0, kOccError, 0, 99},
        {"SIM-boot wait", [] {}, kOccWaitSimBoot, 0, kOccOk, 0xFE05, 99},
        {"reader/writer with the field off", [] {}, kOccReaderWriter, 0, kOccOk, 0xFE02, 99},
        {"reader/writer with the field on restarts autopolling",
         [&] { driver().setLevel(kVnfcNodeRfs, 1); }, kOccReaderWriter, 0, kOccRefused, 0, -1},
        {"reader/writer with the field on, restart failing",
         [&] {
             driver().setLevel(kVnfcNodeRfs, 1);
             neighbours().restartResult = 6;
         },
         kOccReaderWriter, 0, kOccError, 0, -1},
        {"reader/writer with NFC switched off",
         [&] {
             driver().setLevel(kVnfcNodeRfs, 1);
             neighbours().checkBox = 0;
         },
         kOccReaderWriter, 0, kOccError, 0, 99},
        {"reader/writer refused busy", [&] { driver().scriptAnswers(0xFE02, {-1}); },
         kOccReaderWriter, 0, kOccRefused, 0xFE02, -1},
        {"target with the field off", [] {}, kOccTarget, 0, kOccRefused, 0, 99},
        {"target with the field on", [&] { driver().setLevel(kVnfcNodeRfs, 1); }, kOccTarget, 0,
         kOccOk, 0xFE03, 99},
        {"target with CEN low restarts autopolling with 0",
         [&] { driver().setLevel(kVnfcNodeCen, 0); }, kOccTarget, 0, kOccRefused, 0, 0},
        {"autopolling once the line is available",
         [&] { driver().push(kVnfcNodeAvailablePoll, 1); }, kOccAutoPolling, 0, kOccOk, 0xFE01, 99},
        {"autopolling colliding with a SIM-boot wait",
         [&] {
             driver().push(kVnfcNodeAvailablePoll, 1);
             neighbours().waitSimBoot = -1;
         },
         kOccAutoPolling, 0, kOccEnding, 0, 99},
        {"kind out of range", [] {}, 6, 0, kOccBadKind, 0, 99},
        {"negative kind", [] {}, -1, 0, kOccBadKind, 0, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup();
        EXPECT_EQ(VNFC_local_startProc(c.kind, c.retry), c.expected);
        if (c.request != 0) {
            EXPECT_EQ(driver().requests(c.request), 1u);
        }
        if (c.expected == kOccOk) {
            EXPECT_EQ(VNFC_getStartProcStatus(), c.kind);
            EXPECT_EQ(VNFC_local_endProc(c.kind), 0);
            EXPECT_EQ(driver().requests(0xFE0C), 1u);
        } else {
            EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
            for (uint32_t code = 0xFE00; code <= 0xFE05; ++code) {
                if (code != c.request) {
                    EXPECT_EQ(driver().requests(code), 0u) << code;
                }
            }
        }
        const std::vector<int> flags = [] {
            std::lock_guard<std::mutex> g(neighbours().lock);
            return neighbours().restartFlags;
        }();
        if (c.restartFlag == 99) {
            EXPECT_TRUE(flags.empty());
        } else {
            EXPECT_EQ(flags, std::vector<int>{c.restartFlag});
        }
    }
    const size_t before = driver().events().size();
    EXPECT_EQ(UrtCc_VNFC_startProc(12), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(driver().events().size(), before);  // no request for a value above 9
}

TEST_F(LinkTest, SettingStartGivesUpAfterThreeAbnormalAnswers) {
    driver().scriptAnswers(0xFE00, {5, 5, 5});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccError);
    EXPECT_GE(msSince(t0), 2900);
    EXPECT_EQ(driver().requests(0xFE00), 3u);
}

TEST_F(LinkTest, DuplicatesRetryAndTheTwentiethForcesTheHoldersEnd) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    LogCapture log;
    const char *retried = "VNFC_local_startProc() retry because startProc duplicate";
    EXPECT_EQ(VNFC_local_startProc(kOccWaitSimBoot, 0), kOccDuplicate);
    EXPECT_EQ(log.count(retried), 0u);  // one pass, no pause
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VNFC_local_startProc(kOccWaitSimBoot, 1), kOccDuplicate);  // three passes
    EXPECT_GE(msSince(t0), 95);
    EXPECT_EQ(log.count(retried), 2u);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccSetting);
    EXPECT_EQ(VNFC_local_endProc(kOccTarget), 0);  // another kind: nothing changes
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccSetting);
    EXPECT_EQ(driver().requests(0xFE0C), 0u);
    for (int i = 4; i < 19; ++i)
        EXPECT_EQ(VNFC_local_startProc(kOccWaitSimBoot, 0), kOccDuplicate) << i;
    EXPECT_EQ(driver().requests(0xFE0C), 0u);
    EXPECT_EQ(VNFC_local_startProc(kOccWaitSimBoot, 0), kOccDuplicate);  // the 20th
    EXPECT_EQ(driver().requests(0xFE0C), 1u);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    EXPECT_EQ(VNFC_local_startProc(kOccWaitSimBoot, 0), kOccOk);
}

TEST_F(LinkTest, StartDuringAnEndBacksOffWithEnding) {
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    sim().scriptAck({AckMode::Never});
    ASSERT_EQ(send({0x81, 0x03}), 0);  // the end now waits for the reader and sleeps in the flush
    std::thread ender([] { EXPECT_EQ(VNFC_local_endProc(kOccSetting), 0); });
    ASSERT_TRUE(waitUntil([] { return VNFC_isEndProcDoing() != 0; }, kGenerousWaitMs));
    EXPECT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccEnding);
    ender.join();
    EXPECT_EQ(driver().requests(0xFE02), 0u);
}

TEST_F(LinkTest, TwoStartsAtOnceLeaveOneHolder) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> go{0};
        int results[2] = {-1, -1};
        const int kinds[2] = {kOccSetting, kOccWaitSimBoot};
        std::thread t[2];
        for (int i = 0; i < 2; ++i) {
            t[i] = std::thread([&, i] {
                while (go.load() == 0) {
                }
                results[i] = VNFC_local_startProc(kinds[i], 0);
            });
        }
        go = 1;
        for (auto &th : t) th.join();
        const int granted = (results[0] == kOccOk) + (results[1] == kOccOk);
        ASSERT_EQ(granted, 1) << "round " << round;
        const int winner = results[0] == kOccOk ? kinds[0] : kinds[1];
        EXPECT_EQ(VNFC_getStartProcStatus(), winner);
        EXPECT_EQ(results[0] == kOccOk ? results[1] : results[0], kOccDuplicate);
        EXPECT_EQ(VNFC_local_endProc(winner), 0);
    }
}

TEST_F(LinkTest, InterruptTakesKindFourUntilTheFirstFrame) {
    driver().push(kVnfcNodeIntuPoll, 0);
    ASSERT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccInterrupt; }, kGenerousWaitMs));
    EXPECT_EQ(driver().requests(0xFE04), 1u);
    const Bytes packet = {0x82, 0x08, 0x01};
    sim().inject(SimController::frame(packet));
    ASSERT_TRUE(waitUntil([] { return neighbours().packetCount() == 1; }, kGenerousWaitMs));
    EXPECT_EQ(driver().requests(0xFE0C), 1u);
    {
        std::lock_guard<std::mutex> g(neighbours().lock);
        EXPECT_EQ(neighbours().holderAtPacket, std::vector<int>{kOccHolderNone});  // ended first
    }
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
    EXPECT_EQ(neighbours().packets()[0], packet);
    EXPECT_EQ(g_VNFC_intuFlag.load(), 0);
}

TEST_F(LinkTest, InterruptWithoutDataEndsAfter600Ms) {
    const auto t0 = std::chrono::steady_clock::now();
    driver().push(kVnfcNodeIntuPoll, 0);
    ASSERT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccInterrupt; }, kGenerousWaitMs));
    ASSERT_TRUE(
        waitUntil([] { return VNFC_getStartProcStatus() == kOccHolderNone; }, kGenerousWaitMs));
    EXPECT_GE(msSince(t0), 590);
    EXPECT_EQ(driver().requests(0xFE0C), 1u);
    EXPECT_EQ(g_VNFC_intuFlag.load(), 0);
    driver().push(kVnfcNodeIntuPoll, 5);  // other bytes are ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(driver().requests(0xFE04), 1u);
}

TEST_F(LinkTest, InterruptWhileAnotherKindHoldsLeavesTheHolder) {
    LogCapture log;
    ASSERT_EQ(VNFC_local_startProc(kOccReaderWriter, 0), kOccOk);
    driver().push(kVnfcNodeIntuPoll, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("intu startProc duplicate other source already executed"); },
        kGenerousWaitMs));
    // The flag is lowered just after that line is logged.
    EXPECT_TRUE(waitUntil([] { return g_VNFC_intuFlag.load() == 0; }, kGenerousWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccReaderWriter);
    EXPECT_EQ(driver().requests(0xFE04), 0u);
    const Bytes packet = {0x81, 0x80};
    sim().inject(SimController::frame(packet));
    EXPECT_TRUE(waitUntil([] { return neighbours().packetCount() == 1; }, kGenerousWaitMs));
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccReaderWriter);  // the holder receives the data
}

TEST_F(LinkTest, RecoveryMarkerSendsPacketsToTheBootSequence) {
    LogCapture log;
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    recovery_running.store(kRecoveryRunning);
    sim().inject(SimController::frame({0x81, 0x80}));
    ASSERT_TRUE(waitUntil([&] { return log.contains("VNFC_recvUartData() recovery end success"); },
                          kGenerousWaitMs));
    EXPECT_TRUE(log.contains("HBS_R_recvData() seq already finish"));
    EXPECT_EQ(neighbours().packetCount(), 0u);
    recovery_running.store(kRecoveryIdle);
    sim().inject(SimController::frame({0x81, 0x80}));
    EXPECT_TRUE(waitUntil([] { return neighbours().packetCount() == 1; }, kGenerousWaitMs));
}

TEST_F(LinkTest, PseudoResponsesOnlyForTheExpectedSequenceNumber) {
    LogCapture log;
    EXPECT_EQ(VNFC_recvUartAckEnd(7), 0);
    EXPECT_TRUE(log.contains("VNFC_recvUartAckEnd() no action"));
    EXPECT_EQ(VNFC_startUartAckWait(), 0);
    EXPECT_EQ(VNFC_startUartAckWait(), kVnfcAlready);
    g_VNFC_expectedSeqNo.store(7);
    EXPECT_EQ(VNFC_recvUartAckEnd(8), 0);
    EXPECT_TRUE(log.contains("VNFC_recvUartAckEnd() ack end notify but seqNo different"));
    EXPECT_EQ(neighbours().pseudoCalls.load(), 0);
    EXPECT_EQ(VNFC_recvUartAckEnd(7), 0);
    EXPECT_EQ(neighbours().pseudoCalls.load(), 1);
    EXPECT_EQ(VNFC_recvUartAckEnd(7), 0);  // the wait has ended
    EXPECT_EQ(neighbours().pseudoCalls.load(), 1);
    neighbours().pseudoResult = 3;
    EXPECT_EQ(VNFC_startUartAckWait(), 0);
    EXPECT_EQ(VNFC_recvUartAckEnd(0), -1);
    EXPECT_TRUE(log.contains("VNFC_recvUartAckEnd() upper layer error"));
}

TEST_F(LinkTest, StatusCallsAndCancel) {
    int cen = 0;
    EXPECT_EQ(VNFC_getCenStatus(&cen), 0);
    EXPECT_EQ(cen, -1);
    driver().setLevel(kVnfcNodeRfs, FakeVnfcDriver::kFail);
    int rf = 0;
    EXPECT_EQ(VNFC_getRfStatus(&rf), 2);
    EXPECT_EQ(VNFC_clearVnfcAvailableDevice(), 0);
    EXPECT_EQ(VNFC_isAutoPollDoing(), 0);
    EXPECT_EQ(VNFC_cancel(), 0);
    EXPECT_EQ(neighbours().cancelCalls.load(), 1);
    neighbours().cancelResult = 6;
    EXPECT_EQ(VNFC_cancel(), -1);
    neighbours().checkBox = 0;
    EXPECT_EQ(VNFC_cancel(), 0);
    EXPECT_EQ(neighbours().cancelCalls.load(), 2);
}

}  // namespace
