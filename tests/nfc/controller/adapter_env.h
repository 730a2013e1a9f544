// The adapter's test world: the controller link's pty, fake driver and simulated front-end
// (LinkEnv), an HCI model answering on the front-end, and the recording process manager. Each
// test starts with the links marked open, no occupation, no timers and fresh recordings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/vnfc_occupation.h"
#include "tests/nfc/controller/link_env.h"
#include "tests/nfc/controller/procmgr_double.h"
#include "tests/support/hci_model.h"

namespace tavi::test::nfc {

class AdapterTest : public testing::Test {
  protected:
    FakeVnfcDriver &driver() { return *world().driver; }
    SimController &sim() { return *world().sim; }
    HciModel &model() { return *model_; }

    void SetUp() override {
        ASSERT_NE(world().sim, nullptr);
        settle();
        recovery_running.store(kRecoveryIdle);
        URT_flush();
        VNFC_stopUartAckWait();
        sim().setDefaultAck({});
        model_ = std::make_unique<HciModel>(sim());
        model_->attach();
        resetDriverPins(driver());
        pm().reset();
        ASSERT_EQ(AHCONV_init(), 0);
        AHCONV_clearParam();
        HCIDC_setStateForTest({0, 0, 0, -1, 0, 0, 0});
        driver().clearEvents();
    }
    void TearDown() override {
        settle();
        sim().setResponder(nullptr);
        EXPECT_EQ(sim().badHostFrames(), 0u);
        EXPECT_EQ(model().badGuards(), 0u);
    }
    // Stops the adapter's timers and gives back any occupation, after in-flight answers landed.
    // The last frame's acknowledgement is awaited first: ending the occupation ends the wait for
    // it, and an acknowledgement read after that is taken for the head of an oversized frame,
    // which ends the process.
    static void settle() {
        waitUntil([] { return g_URT_readDataMng.ackState.load() == 0; }, kGenerousWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        AHCONV_checkNoRespose_stopTimer();
        AHCONV_checkNoRespose_async_stopTimer();
        if (VNFC_getStartProcStatus() != kOccHolderNone)
            VNFC_local_endProc(VNFC_getStartProcStatus());
    }
    // The driver reports the line available once: the next autopolling occupation is granted.
    void grantAutoPolling() { driver().push(kVnfcNodeAvailablePoll, 1); }
    // An unsolicited controller packet, as the controller sends one: it raises its interrupt line
    // (the host opens the serial line under an interrupt occupation), then writes the frame.
    // The raise waits until the line is idle: an interrupt noticed while another occupation still
    // holds or is ending the line is dropped as a duplicate (that occupation reads the line), and
    // the controller here writes its frame only once the host has taken the interrupt.
    void controllerEvent(const Bytes &packet) {
        waitUntil(
            [] {
                return VNFC_getStartProcStatus() == kOccHolderNone && VNFC_isEndProcDoing() == 0 &&
                       !VNFC_isStartLocked() && VNFC_isUartAckWaiting() == 0;
            },
            kGenerousWaitMs);
        driver().push(kVnfcNodeIntuPoll, 0);
        ASSERT_TRUE(waitUntil([] { return g_VNFC_intuFlag.load() == -1; }, kGenerousWaitMs));
        model().event(packet);
        ASSERT_TRUE(waitUntil([] { return g_VNFC_intuFlag.load() == 0; }, kGenerousWaitMs));
    }
    // The host packets the model saw from index `from` on.
    std::vector<Bytes> sent(size_t from = 0) {
        auto all = model().hostPackets();
        return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                  all.end());
    }
    bool waitSent(size_t n, int timeoutMs = kGenerousWaitMs) {
        return waitUntil([&] { return model().hostPackets().size() >= n; }, timeoutMs);
    }
    static Bytes lastMessage() {
        auto all = pm().all();
        return all.empty() ? Bytes{} : all.back().bytes;
    }

  private:
    std::unique_ptr<HciModel> model_;
};

}  // namespace tavi::test::nfc
