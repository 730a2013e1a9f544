// The controller link's test world, one per test program: a fake driver behind the node sockets
// in a scratch folder, a pty pair for the serial line with the simulated front-end on its master,
// and the link started once (its threads live until the program ends, as on the phone). Each test
// resets the scripts, the recordings and the occupation through LinkTest.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"
#include "tests/nfc/controller/neighbour_double.h"
#include "tests/support/fake_vnfc_driver.h"
#include "tests/support/file_util.h"
#include "tests/support/sim_controller.h"

namespace tavi::test::nfc {

struct LinkWorld {
    FakeVnfcDriver *driver = nullptr;
    PtyPair *pty = nullptr;
    SimController *sim = nullptr;
};

inline LinkWorld &world() {
    static LinkWorld w;
    return w;
}

// Made once and never destroyed: the link's threads use them until the process ends.
class LinkEnv : public testing::Environment {
  public:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const std::string dir = scratchDir("vnfc");
        ASSERT_FALSE(dir.empty());
        setenv("TAVI_VNFC_DEV_DIR", dir.c_str(), 1);
        setenv("TAVI_VNFC_ETC_DIR", dir.c_str(), 1);
        world().driver = new FakeVnfcDriver(dir);
        ASSERT_TRUE(world().driver->ok());
        world().pty = new PtyPair();
        ASSERT_TRUE(world().pty->ok());
        setenv("TAVI_VNFC_UART", world().pty->slavePath().c_str(), 1);
        world().sim = new SimController(*world().pty);
        ASSERT_EQ(VNFC_init(), 0);
        // The driver sees the opens on its own thread: let them land before the first test.
        FakeVnfcDriver &d = *world().driver;
        ASSERT_TRUE(FakeVnfcDriver::waitFor(
            [&d] {
                for (VnfcNode n :
                     {kVnfcNodeCen, kVnfcNodeRfs, kVnfcNodeIntuPoll, kVnfcNodeAvailablePoll}) {
                    if (d.count(FakeVnfcDriver::EventKind::Open, n) != 1) return false;
                }
                return true;
            },
            kGenerousWaitMs));
    }
};

inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs) {
    return FakeVnfcDriver::waitFor(pred, timeoutMs);
}

inline long msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

// Puts the driver's pins as a freshly booted handset has them (CEN high, no RF field), with
// every pin request answered 0 and nothing scripted.
inline void resetDriverPins(FakeVnfcDriver &driver) {
    driver.setLevel(kVnfcNodeCen, 1);
    driver.setLevel(kVnfcNodeRfs, 0);
    for (uint32_t code = 0xFE00; code <= 0xFE0D; ++code) {
        driver.scriptAnswers(code, {});
        driver.setDefaultAnswer(code, 0);
    }
}

class LinkTest : public testing::Test {
  protected:
    FakeVnfcDriver &driver() { return *world().driver; }
    SimController &sim() { return *world().sim; }

    void SetUp() override {
        ASSERT_NE(world().sim, nullptr);
        recovery_running.store(kRecoveryIdle);
        if (VNFC_getStartProcStatus() != kOccHolderNone)
            VNFC_local_endProc(VNFC_getStartProcStatus());
        URT_flush();
        VNFC_stopUartAckWait();
        waitUntil([] { return g_VNFC_intuFlag.load() == 0; }, kGenerousWaitMs);
        sim().setResponder(nullptr);
        sim().setDefaultAck({});
        resetDriverPins(driver());
        driver().clearEvents();
        neighbours().reset();
    }
    void TearDown() override {
        if (VNFC_getStartProcStatus() != kOccHolderNone)
            VNFC_local_endProc(VNFC_getStartProcStatus());
        EXPECT_EQ(sim().badHostFrames(), 0u);
    }

    int fd() { return g_VNFC_UART_fileDiscriptor.load(); }
    bool ackSettled(int timeoutMs = kGenerousWaitMs) {
        return waitUntil([] { return g_URT_readDataMng.ackState.load() == 0; }, timeoutMs);
    }
    int send(const Bytes &packet, uint8_t *seq = nullptr) {
        uint8_t s = 0;
        return URT_send(fd(), static_cast<uint16_t>(packet.size()), packet.data(),
                        seq != nullptr ? seq : &s);
    }
    // The sequence number the next frame will carry.
    static uint8_t nextSeq() {
        const uint8_t c = g_URT_readDataMng.seqCounter.load();
        return c == 0 ? 2 : c;
    }
};

}  // namespace tavi::test::nfc
