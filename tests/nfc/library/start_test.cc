// The library's start, its settings and the single pending call, played by the NFC service over
// the simulated front-end: every packet of the start sequence is checked in order.
#include <gtest/gtest.h>

#include <cstdio>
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
    // The answer comes late, so that every caller arrives while the first one waits.
    model().when({Bytes{kPipeProp, 0x21}, HciModel::Act::Delay, {}, 300, 1});
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    std::vector<int> results(16, -100);
    uint8_t block[18] = {};
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            while (go.load() == 0) {
            }
            results[static_cast<size_t>(i)] = LIBTOP_setRfSetting(18, block);
        });
    }
    go = 1;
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
    EXPECT_EQ(block[2], 0xFF);
    ASSERT_EQ(LIBTOP_getRfTypeASetValue(0, &length, block), 0);
    EXPECT_EQ(block[2], 0xFF);
    EXPECT_EQ(block[3], 0x7F);
    int32_t mode = 0;
    LIBTOP_getLlcpMode(&mode);
    EXPECT_EQ(mode, 255);
}

}  // namespace
}  // namespace tavi::test::nfc
