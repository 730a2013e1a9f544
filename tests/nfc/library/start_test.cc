// The library's start, its settings and the single pending call, played by the NFC service over
// the simulated front-end: every packet of the start sequence is checked in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tests/nfc/library/library_env.h"

namespace tavi::test::nfc {
namespace {

testing::Environment *const g_link = testing::AddGlobalTestEnvironment(new LinkEnv);
testing::Environment *const g_library = testing::AddGlobalTestEnvironment(new LibraryEnv);

std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X ", v);
        s += t;
    }
    return s;
}

class StartTest : public LibraryTest {};

TEST_F(StartTest, StartSendsTheLinkThenVersionRfBlockAndListenSettings) {
    const LlcpLinkParam llcp{0x64, 0, 0x0013, 0};
    ASSERT_EQ(LIBTOP_startNfcLib(&llcp, clientAbnormalReset, clientCenCtrl, clientAfterRecovery),
              0);
    const std::vector<Bytes> p = model().hostPackets();
    ASSERT_EQ(p.size(), 17u + 5u);
    EXPECT_EQ(p[0], Bytes({kPipeAdmin, kHciOpenPipe}));
    EXPECT_EQ(p[17], Bytes({kPipeOption, kOptVersion}));
    ASSERT_TRUE(isRf(p[18]));
    const Bytes block(p[18].begin() + 2, p[18].end());
    ASSERT_EQ(block.size(), 18u);
    EXPECT_EQ(block[11], block[5]);
    EXPECT_EQ(block[5], 0xFF);
    EXPECT_EQ(block[14] & 0x08, 0);
    EXPECT_EQ(block[14], 0x55);
    EXPECT_TRUE(isSelRes(p[19], 0x40)) << hex(p[19]);
    EXPECT_EQ(p[20], Bytes({kPipeTgtModeSet, kHciSetParam, 0x01, 0x07})) << hex(p[20]);
    EXPECT_TRUE(isSpd(p[21], 5)) << hex(p[21]);
    EXPECT_EQ(PROCMGR_checkReady() != 0, true);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateInitial);
    EXPECT_EQ(LIBTOP_getSpdTime(), 6);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

TEST_F(StartTest, FirmwareVersionSelectsTheRfBlockLength) {
    struct Case {
        uint32_t firmware, hardware;
        size_t length;
        int vesk;
    } cases[] = {
        {0x000200, 0x0A0B0C, 30, 0},
        {0x0001FF, 0x0A0B0C, 18, -1},
        {0x000201, 0x0A0B0C, 18, -1},
        {0x010203, 0x000200, 30, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.firmware);
        ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
        model().setVersion(c.firmware, c.hardware);
        forget();
        start();
        size_t found = 0;
        for (const Bytes &b : model().hostPackets()) {
            if (isRf(b)) found = b.size() - 2;
        }
        EXPECT_EQ(found, c.length);
        EXPECT_EQ(LIBTOP_isVeskVersion(), c.vesk);
    }
}

TEST_F(StartTest, RefusedOrFailedStartFreesTheFlag) {
    // A start before the links can open (the controller never answers the first packet) ends
    // with the adapter's no-response answer: the call returns a failure and the flag is free.
    model().when({Bytes{kPipeAdmin, kHciOpenPipe}, HciModel::Act::Withhold, {}, 0, 1});
    const LlcpLinkParam llcp{0x64, 0, 0x0013, 0};
    EXPECT_NE(LIBTOP_startNfcLib(&llcp, clientAbnormalReset, clientCenCtrl, clientAfterRecovery),
              0);
    EXPECT_EQ(LIBTOP_getWaitFlagStatus(), kWaitFree);
    EXPECT_EQ(LIBTOP_startNfcLib(nullptr, nullptr, nullptr, nullptr), kPmBadArgument);
}

TEST_F(StartTest, SixteenCallersGetOneRequest) {
    start();
    // The answer is held back until fifteen callers have returned, so that every caller arrives
    // while the first one waits, however the threads are scheduled; then the controller answers.
    model().when({Bytes{kPipeProp, 0x21}, HciModel::Act::Withhold, {}, 0, 1});
    std::atomic<int> go{0};
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    std::vector<int> results(16, -100);
    uint8_t block[18] = {};
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            while (go.load() == 0) {
            }
            results[static_cast<size_t>(i)] = LIBTOP_setRfSetting(18, block);
            ++returned;
        });
    }
    go = 1;
    EXPECT_TRUE(waitUntil([&] { return returned.load() >= 15; }, kGenerousWaitMs));
    // The one request is out and acknowledged: its answer can follow.
    EXPECT_TRUE(waitUntil(
        [&] {
            if (g_URT_readDataMng.ackState.load() != 0) return false;
            for (const Bytes &b : sent())
                if (isRf(b)) return true;
            return false;
        },
        kGenerousWaitMs));
    sim().inject(SimController::frame({kPipeProp, kHciAnyOk, 0x00}));
    for (auto &t : threads) t.join();
    int ok = 0, busy = 0;
    for (int r : results) {
        ok += r == 0;
        busy += r == kLibBusy;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(busy, 15);
    size_t rf = 0;
    for (const Bytes &b : sent()) rf += isRf(b);
    EXPECT_EQ(rf, 1u);
    EXPECT_EQ(LIBTOP_getWaitFlagStatus(), kWaitFree);
}

TEST_F(StartTest, ArgumentsAndReadinessOfTheCalls) {
    uint8_t block[30] = {};
    uint8_t length = 0;
    uint16_t size = 0;
    int32_t out = 0;
    TransceiveBuffer buf{block, 1}, empty{block, 0}, none{nullptr, 1};
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
    } before[] =
        {
            {"rf setting before start", [&] { return LIBTOP_setRfSetting(18, block); },
             kLibNotReady},
            {"discovery before start",
             [&] {
                 return LIBTOP_startDiscover(0, &client().tag.info, &client().role, clientTag,
                                             clientP2p);
             },
             kLibNotReady},
            {"restart before start", [] { return LIBTOP_restartAutoPolling(0); }, kLibNotReady},
            {"presence before start", [] { return LIBTOP_presenceCheck(); }, 0},
        },
      after[] = {
          {"rf block of 17", [&] { return LIBTOP_setRfSetting(17, block); }, kLibFailed},
          {"rf block null", [&] { return LIBTOP_setRfSetting(18, nullptr); }, kLibFailed},
          {"spd 128", [] { return LIBTOP_setSPDTimeSetting(128); }, 0},
          {"spd 129", [] { return LIBTOP_setSPDTimeSetting(129); }, kLibFailed},
          {"type A value without length",
           [&] { return LIBTOP_getRfTypeASetValue(-1, nullptr, block); }, kLibFailed},
          {"transceive null send", [&] { return LIBTOP_transceiveData(0, nullptr, &buf, 0); },
           kLibFailed},
          {"transceive null receive", [&] { return LIBTOP_transceiveData(0, &buf, nullptr, 0); },
           kLibFailed},
          {"transceive empty send", [&] { return LIBTOP_transceiveData(0, &empty, &buf, 0); },
           kLibFailed},
          {"transceive no bytes", [&] { return LIBTOP_transceiveData(0, &none, &buf, 0); },
           kLibFailed},
          {"transceive without the exchange",
           [&] { return LIBTOP_transceiveData(0, &buf, &buf, 0); }, kLibInternal},
          {"max size null", [] { return LIBTOP_getTransceiveMaxDataSize(0, nullptr); }, kLibFailed},
          {"max size without the exchange",
           [&] { return LIBTOP_getTransceiveMaxDataSize(0, &size); }, 2},
          {"cen status null", [] { return LIBTOP_getCenStatus(nullptr); }, kLibFailed},
          {"cen status", [&] { return LIBTOP_getCenStatus(&out); }, 0},
          {"thru without callback", [] { return LIBTOP_enterThruMode(nullptr); }, kLibFailed},
          {"restart before any discovery", [] { return LIBTOP_restartAutoPolling(0); }, kLibBusy},
          {"discovery without info",
           [] { return LIBTOP_startDiscover(0, nullptr, &client().role, clientTag, clientP2p); },
           kLibFailed},
          {"read without buffer", [] { return LIBTOP_readNdefData(nullptr); }, kLibFailed},
          {"check NDEF without the engine", [] { return LIBTOP_checkNdefData(0); }, 0},
          {"llcp mode null", [] { return LIBTOP_getLlcpMode(nullptr); }, kLibFailed},
      };
    for (const Case &c : before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(LIBTOP_getWaitFlagStatus(), kWaitFree);
    }
    start();
    for (const Case &c : after) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(LIBTOP_getWaitFlagStatus(), kWaitFree);
    }
    EXPECT_EQ(out, -1);  // the CEN line is high
    ASSERT_EQ(LIBTOP_getRfTypeASetValue(-1, &length, block), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(block[2], 0x5F);
    ASSERT_EQ(LIBTOP_getRfTypeASetValue(0, &length, block), 0);
    EXPECT_EQ(block[2], 0x1F);
    EXPECT_EQ(block[3], 0x7F);
    int32_t mode = 0;
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 255);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

std::vector<std::pair<int32_t, Bytes>> g_thru;
void thruCallback(int32_t size, uint8_t *bytes) {
    g_thru.emplace_back(size, Bytes(bytes, bytes + size));
}

TEST_F(StartTest, DispatchRefusesEmptyUnknownAndStaleMessages) {
    uint8_t one[2] = {0x71, 0x00};
    EXPECT_EQ(PROCMGR_cmdRes(0, one), kPmBadArgument);
    EXPECT_EQ(PROCMGR_cmdRes(2, nullptr), kPmBadArgument);
    EXPECT_EQ(PROCMGR_notifyData(0, one), kPmBadArgument);
    EXPECT_EQ(PROCMGR_notifyData(2, nullptr), kPmBadArgument);
    for (uint8_t code : {0x7C, 0x86, 0x95, 0xA4, 0xB6, 0xCA, 0xE4, 0xF1, 0x70, 0x60}) {
        SCOPED_TRACE(code);
        uint8_t m[2] = {code, 0x00};
        EXPECT_EQ(PROCMGR_cmdRes(2, m), kPmFail);
    }
    // Answers nobody waits for change nothing: the wait flag stays free, no completion runs.
    for (uint8_t code : {0x71, 0x77, 0x78, 0x79, 0x7A, 0x92, 0xC9, 0xE1}) {
        SCOPED_TRACE(code);
        uint8_t m[8] = {code, 0x00, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(PROCMGR_cmdRes(code == 0xC9 ? 8 : 2, m), kPmFail);
        EXPECT_EQ(LIBTOP_getWaitFlagStatus(), kWaitFree);
    }
    // One-byte messages are never read past.
    for (uint8_t code : {0x71, 0x74, 0x75, 0x82, 0x83, 0x91, 0x94, 0xA1, 0xA2, 0xA3, 0xB5, 0xC3,
                         0xC4, 0xC5, 0xC6, 0xC7, 0xC9, 0xE1}) {
        SCOPED_TRACE(code);
        auto *m = new uint8_t[1]{code};
        PROCMGR_cmdRes(1, m);
        PROCMGR_notifyData(1, m);
        delete[] m;
    }
    EXPECT_EQ(client().count("abnormalReset"), 0u);
}

TEST_F(StartTest, ThruModeHandsEveryEventToTheClient) {
    start();
    g_thru.clear();
    ASSERT_EQ(LIBTOP_enterThruMode(thruCallback), 0);
    EXPECT_EQ(LIBTOP_enterThruMode(thruCallback), kLibBusy);
    uint8_t activated[2] = {0x84, 0x00};
    EXPECT_EQ(PROCMGR_notifyData(2, activated), kPmOk);
    ASSERT_EQ(g_thru.size(), 1u);
    EXPECT_EQ(g_thru[0].second, Bytes({0x84, 0x00}));
    EXPECT_EQ(client().count("p2p"), 0u);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateInitial);
    const uint8_t packet[3] = {kPipeOption, 0x01, 0x00};
    forget();
    EXPECT_EQ(LIBTOP_sendThruData(3, packet), 0);
    EXPECT_TRUE(waitSent(1));
    // The controller's answer to the raw packet comes back to the client whole.
    ASSERT_TRUE(waitUntil([] { return g_thru.size() == 2; }, kGenerousWaitMs));
    EXPECT_EQ(g_thru[1].second[0], kPipeOption);
    EXPECT_EQ(LIBTOP_exitThruMode(), 0);
    EXPECT_EQ(LIBTOP_exitThruMode(), kLibInternal);
    EXPECT_EQ(PROCMGR_exitThruMode(), kPmNotNow);
    EXPECT_EQ(LIBTOP_sendThruData(3, packet), kLibInternal);
    // Outside thru mode the activation is refused while the NFC switch is off.
    EXPECT_EQ(PROCMGR_notifyData(2, activated), kPmFail);
    EXPECT_EQ(g_thru.size(), 2u);
}

TEST_F(StartTest, ResetCompletesOnItsEventAndOtherAbnormalEventsReachTheClient) {
    start();
    forget();
    ASSERT_EQ(LIBTOP_resetNfcLib(), 0);
    EXPECT_EQ(client().count("abnormalReset"), 0u);
    EXPECT_EQ(PROCMGR_isResetAction(), -1);
    EXPECT_EQ(PROCMGR_checkReady(), 0);
    start();
    EXPECT_EQ(PROCMGR_isResetAction(), 0);
    // Outside a reset the adapter ends the process on the controller's abnormal event; a
    // notification that does reach the process manager calls the client.
    uint8_t abnormal[2] = {kCmdAbnormal, 0x01};
    EXPECT_EQ(PROCMGR_notifyData(2, abnormal), kPmOk);
    EXPECT_EQ(client().count("abnormalReset"), 1u);
    uint8_t longer[3] = {kCmdAbnormal, 0x01, 0x00};
    EXPECT_EQ(PROCMGR_notifyData(3, longer), kPmFail);
    EXPECT_EQ(client().count("abnormalReset"), 1u);
}

TEST_F(StartTest, UimConnectivityOnThePlainChipBringsBothCidBitsToTheWantedSetting) {
    start();
    model().setRegister(kRegCidTypeA, 0xFFFFFFFF);
    model().setRegister(kRegCidTypeB, 0);
    forget();
    UimTransactionData record{};
    ASSERT_EQ(LIBTOP_startUimConnectivity(&record, clientUim), 0);
    EXPECT_EQ(LIBTOP_getUimTransactionDataPointer(), &record);
    std::string shape;
    for (const Bytes &p : sent()) {
        if (p.size() < 6 || p[0] != kPipeOption) continue;
        const uint32_t a = static_cast<uint32_t>(p[2]) << 24 | p[3] << 16 | p[4] << 8 | p[5];
        const char reg = a == kRegCidTypeA ? 'A' : a == kRegCidTypeB ? 'B' : '?';
        if (p[1] == kOptReadAdr) shape += std::string("r") + reg;
        if (p[1] == kOptWriteAdr) shape += std::string("w") + reg;
    }
    EXPECT_EQ(shape, "rAwArB");
    EXPECT_EQ(model().reg(kRegCidTypeA) & 0x00010000u, 0u);  // the type A bit, cleared

    // The later variant sends no CID request.
    ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
    model().setVersion(0x000200, 0);
    start();
    ASSERT_EQ(LIBTOP_startUimConnectivity(&record, clientUim), 0);
    for (const Bytes &p : sent()) {
        EXPECT_FALSE(p.size() >= 2 && p[0] == kPipeOption &&
                     (p[1] == kOptReadAdr || p[1] == kOptWriteAdr));
    }
}

TEST_F(StartTest, PinsCenAndStartStatus) {
    driver().clearEvents();
    const struct {
        int (*call)(int);
        int level;
        uint32_t request;
    } pins[] = {{LIBTOP_setHsel, 1, 0xFE06},
                {LIBTOP_setHsel, 0, 0xFE07},
                {LIBTOP_setPon, 1, 0xFE08},
                {LIBTOP_setPon, 0, 0xFE09}};
    for (const auto &p : pins) {
        SCOPED_TRACE(p.request);
        const size_t before = driver().requests(p.request);
        EXPECT_EQ(p.call(p.level), 0);
        EXPECT_EQ(driver().requests(p.request), before + 1);
    }
    uint8_t cen = 9;
    EXPECT_EQ(LIBTOP_setCen(0), 0);
    EXPECT_EQ(driver().level(kVnfcNodeCen), 0);
    EXPECT_EQ(LIBTOP_getCen(&cen), 0);
    EXPECT_EQ(cen, 0);
    EXPECT_EQ(LIBTOP_setCen(1), 0);
    EXPECT_EQ(LIBTOP_getCen(&cen), 0);
    EXPECT_EQ(cen, 1);
    driver().setLevel(kVnfcNodeCen, FakeVnfcDriver::kFail);
    EXPECT_EQ(LIBTOP_getCen(&cen), -1);
    driver().setLevel(kVnfcNodeCen, 1);
    for (uint8_t s : {0, 1, 2, 10}) {
        SCOPED_TRACE(static_cast<int>(s));
        const uint8_t status[4] = {s, 0, 0, 0};
        driver().setStartStatus(status);
        EXPECT_EQ(LIBTOP_CheckAbnormal(), s);
    }
    const uint8_t odd[4] = {7, 0, 0, 0};
    driver().setStartStatus(odd);
    EXPECT_EQ(LIBTOP_CheckAbnormal(), 4);  // any other value: the byte count of the read
    EXPECT_EQ(LIBTOP_writeAbnormal(1), 4);
    EXPECT_EQ(LIBTOP_CheckAbnormal(), 1);

    // The power-down sequence with the CEN line low writes nothing.
    driver().setLevel(kVnfcNodeCen, 0);
    driver().clearEvents();
    LIBTOP_Set_HVDD_Down();
    EXPECT_EQ(driver().count(FakeVnfcDriver::EventKind::Write, kVnfcNodeUartControl), 0u);
    driver().setLevel(kVnfcNodeCen, 1);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

TEST_F(StartTest, SimBootStartsTheLibraryWhenNeededAndClearsItsMark) {
    // Refused openings (the CEN line is low): four tries, the last result, the mark cleared.
    driver().setLevel(kVnfcNodeCen, 0);
    EXPECT_EQ(LIBTOP_waitSimBoot(0), kLibNotReady);
    EXPECT_EQ(LIBTOP_isWaitSimBootAction(), 0);
    EXPECT_EQ(PROCMGR_checkReady(), 0);
    driver().setLevel(kVnfcNodeCen, 1);

    // The lock action touches nothing.
    forget();
    EXPECT_EQ(LIBTOP_waitSimBoot(1), 0);
    EXPECT_TRUE(sent().empty());

    // Accepted: the links, the parameters, the SIM check, the session identity, the CID chain.
    model().setRegister(kRegCidTypeA, 0);
    model().setRegister(kRegCidTypeB, 0);
    EXPECT_EQ(LIBTOP_waitSimBoot(0), 0);
    EXPECT_EQ(LIBTOP_isWaitSimBootAction(), 0);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateInitial);
    std::string shape;
    for (const Bytes &p : sent()) {
        if (p == Bytes{kPipeOption, kOptVersion}) shape += 'V';
        if (isRf(p)) shape += 'F';
        if (isSpd(p, 5)) shape += '5';
        if (p.size() >= 2 && p[0] == kPipeOption && p[1] == kOptStatus) shape += 'S';
        if (p.size() >= 2 && p[0] == kPipeUimMng && p[1] == kHciGetParam) shape += 'I';
        if (p.size() >= 2 && p[0] == kPipeOption && p[1] == kOptReadAdr) shape += 'r';
        if (p.size() >= 2 && p[0] == kPipeOption && p[1] == kOptWriteAdr) shape += 'w';
    }
    EXPECT_EQ(shape, "VF5SIrr") << shape;
    // Discovery on: the SIM boot is refused.
    discover();
    EXPECT_EQ(LIBTOP_waitSimBoot(0), kLibBusy);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

// The power-down with the CEN line high, run on its own thread while the test moves the RF field:
// each step waits for the level the previous one needs, so what has been sent at each point shows
// the order.
class PowerDownTest : public StartTest {
  protected:
    void SetUp() override {
        StartTest::SetUp();
        start();
        driver().setLevel(kVnfcNodeRfs, 0);
        driver().clearEvents();
        forget();
    }
    // The sequence is ended wherever it still waits before its thread is joined, so that a failed
    // check or a lost answer fails the test at once instead of leaving the join waiting for ever:
    // a normal start status ends the wait for a field, no field the wait for it to go, and a
    // freed wait flag the wait for an answer.
    void TearDown() override {
        if (runner_.joinable()) {
            const uint8_t normal[4] = {0, 0, 0, 0};
            driver().setStartStatus(normal);
            driver().setLevel(kVnfcNodeRfs, 0);
            if (!waitUntil([&] { return done_.load(); }, kGenerousWaitMs)) {
                ADD_FAILURE() << "the power-down sequence still waits for an answer";
                const bool ended = waitUntil(
                    [&] {
                        LIBTOP_setWaitFlagOff();
                        return done_.load();
                    },
                    kGenerousWaitMs);
                if (!ended) {
                    // Its thread cannot be joined, nor left running on this fixture.
                    std::fprintf(stderr, "the power-down sequence does not end\n");
                    std::abort();
                }
            }
            runner_.join();
        }
        PROCMGR_setProcMgrState(kProcMgrStateInitial);
        StartTest::TearDown();
    }
    void run() {
        runner_ = std::thread([this] {
            LIBTOP_Set_HVDD_Down();
            done_ = true;
        });
    }
    // The packets sent so far, by shape: 'D' the RF block with the card-disable bit set, 'E' with
    // it clear, 'S' the SIM supply off; anything else is kept as '?'.
    std::string shape() {
        std::string s;
        for (const Bytes &p : sent()) {
            if (isRf(p) && p.size() == 2 + 18)
                s += (p[2 + 14] & 0x08) != 0 ? 'D' : 'E';
            else if (p == Bytes{kPipeUimMng, 0x63})
                s += 'S';
            else
                s += '?';
        }
        return s;
    }
    size_t powerDowns() { return driver().requests(0xFE0D); }

    std::atomic<bool> done_{false};
    std::thread runner_;
};

TEST_F(PowerDownTest, StepsFollowTheRfField) {
    run();
    // The start status says "power-down" first; with no field, the sequence waits for one.
    ASSERT_TRUE(waitUntil([&] { return driver().startStatus() == 10; }, kGenerousWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(shape(), "");
    EXPECT_EQ(powerDowns(), 0u);
    EXPECT_FALSE(done_.load());

    // A field comes: the card is disabled, and the sequence waits for the field to go.
    driver().setLevel(kVnfcNodeRfs, 1);
    ASSERT_TRUE(waitUntil([&] { return !shape().empty(); }, kGenerousWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shape(), "D");
    EXPECT_EQ(powerDowns(), 0u);
    EXPECT_FALSE(done_.load());

    // The field goes: SIM supply off, the power-down request, the card enabled again in state 2,
    // and the SIM supply off once more.
    driver().setLevel(kVnfcNodeRfs, 0);
    ASSERT_TRUE(waitUntil([&] { return done_.load(); }, kGenerousWaitMs));
    EXPECT_EQ(shape(), "DSES");
    EXPECT_EQ(powerDowns(), 1u);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
}

TEST_F(PowerDownTest, NormalStartWhileWaitingForTheFieldEndsIt) {
    run();
    ASSERT_TRUE(waitUntil([&] { return driver().startStatus() == 10; }, kGenerousWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const uint8_t normal[4] = {0, 0, 0, 0};
    driver().setStartStatus(normal);
    ASSERT_TRUE(waitUntil([&] { return done_.load(); }, kGenerousWaitMs));
    EXPECT_EQ(shape(), "");
    EXPECT_EQ(powerDowns(), 0u);
}

}  // namespace
}  // namespace tavi::test::nfc

namespace tavi::test::nfc {
namespace {

TEST_F(StartTest, SimBootAcceptedOnTheThirdOpening) {
    // What a plain start sends, as the reference for the SIM boot's own start.
    start();
    const std::vector<Bytes> plain = model().hostPackets();
    ASSERT_EQ(plain.size(), 17u + 5u);
    ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
    ASSERT_EQ(PROCMGR_checkReady(), 0);

    // The controller leaves the first two openings unanswered; the third is answered.
    model().when({Bytes{kPipeAdmin, kHciOpenPipe}, HciModel::Act::Withhold, {}, 0, 2});
    model().setRegister(kRegCidTypeA, 0);
    model().setRegister(kRegCidTypeB, 0x00000001);
    forget();
    EXPECT_EQ(LIBTOP_waitSimBoot(0), 0);
    EXPECT_EQ(LIBTOP_isWaitSimBootAction(), 0);
    EXPECT_NE(PROCMGR_checkReady(), 0);
    EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateInitial);

    // Each failed opening sent its first packet only; the accepted one is the plain start packet
    // for packet (links, version, RF block, SEL_RES, wait-set, SPD), then the SIM check, the
    // session identity and the CID chain: both registers read, type B's bit written clear.
    std::vector<Bytes> p = sent();
    ASSERT_EQ(p.size(), 2u + plain.size() + 5u);
    for (int refused = 0; refused < 2; ++refused) {
        EXPECT_EQ(p.front(), plain.front());
        p.erase(p.begin());
    }
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(p[i], plain[i]) << i << ": " << hex(p[i]);
    const std::vector<Bytes> after = {
        {kPipeOption, kOptStatus, 0x03},
        {kPipeUimMng, kHciGetParam, 0x01},
        {kPipeOption, kOptReadAdr, 0x02, 0x0E, 0x04, 0x7C},
        {kPipeOption, kOptReadAdr, 0x02, 0x0E, 0x04, 0x94},
        {kPipeOption, kOptWriteAdr, 0x02, 0x0E, 0x04, 0x94, 0x00, 0x00, 0x00, 0x00},
    };
    for (size_t i = 0; i < after.size(); ++i) {
        const size_t at = plain.size() + i;
        EXPECT_EQ(p[at], after[i]) << at << ": " << hex(p[at]);
    }
    EXPECT_EQ(model().reg(kRegCidTypeB), 0u);
}

}  // namespace
}  // namespace tavi::test::nfc
