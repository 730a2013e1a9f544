// The NFC library's test world: the controller link's pty, fake driver and simulated front-end
// (LinkEnv), an HCI model answering on the front-end, short configuration files, and a recording
// client playing the NFC service (every callback with its thread, a DiscoveredTagInfo followed
// by guard bytes). The library is initialised once with the client's callbacks; each test starts
// it again from closed links.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/tim.h"
#include "nfc/library/libtop.h"
#include "nfc/library/procmgr.h"
#include "tests/nfc/controller/link_env.h"
#include "tests/nfc/library/library_fixtures.h"
#include "tests/support/hci_model.h"

namespace tavi::test::nfc {

// A type 4A tag's sense answer: UID 01 02 03 04, SAK 0x20, a short ATS and the FWI byte 0x40.
inline Bytes type4aTlvs() {
    return {0x82, 0x01, 0x04, 0x32, 0x04, 1,    2,    3,    4,    0x33,
            0x01, 0x20, 0x34, 0x02, 0x04, 0x00, 0x35, 0x02, 0x05, 0x78,
            0x36, 0x01, 0x40, 0x51, 0x01, 0x00, 0x89, 0x01, 0x00};
}

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

struct ClientCall {
    std::string name;
    std::thread::id thread;
    int32_t state;  // the process manager's state during the call
};

struct RecordingClient {
    std::mutex lock;
    std::vector<ClientCall> calls;
    struct {
        DiscoveredTagInfo info;
        uint8_t guard[kGuardBytes];
    } tag;
    int32_t role = 0x5A5A;

    void reset() {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
        std::memset(&tag.info, 0xEE, sizeof tag.info);
        std::memset(tag.guard, kGuard, sizeof tag.guard);
        role = 0x5A5A;
    }
    void record(const char *name) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back({name, std::this_thread::get_id(), PROCMGR_getProcMgrState()});
    }
    std::vector<ClientCall> all() {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    size_t count(const std::string &name) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const ClientCall &c : calls) n += c.name == name;
        return n;
    }
    bool guardIntact() {
        for (uint8_t b : tag.guard)
            if (b != kGuard) return false;
        return true;
    }
    int32_t int32At(size_t offset) {
        int32_t v;
        std::memcpy(&v, tag.info.bytes + offset, sizeof v);
        return v;
    }
};

inline RecordingClient &client() {
    static RecordingClient c;
    return c;
}

inline void clientAbnormalReset() { client().record("abnormalReset"); }
inline void clientCenCtrl() { client().record("cenCtrl"); }
inline void clientAfterRecovery() { client().record("afterRecovery"); }
inline void clientTag() { client().record("tag"); }
inline void clientP2p() { client().record("p2p"); }
inline void clientUim() { client().record("uim"); }

// After the link's environment: the configuration files and the library's initialisation.
class LibraryEnv : public testing::Environment {
  public:
    void SetUp() override {
        const char *dir = getenv("TAVI_VNFC_ETC_DIR");
        ASSERT_NE(dir, nullptr);
        put((std::string(dir) + "/auto_polling.cfg").c_str(), pollConfig());
        put((std::string(dir) + "/rf.cfg").c_str(), rfConfig());
        ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
    }
};

class LibraryTest : public testing::Test {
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
        const char *dir = getenv("TAVI_VNFC_ETC_DIR");
        put((std::string(dir) + "/auto_polling.cfg").c_str(), pollConfig());
        client().reset();
        ASSERT_EQ(LIBTOP_initNfcLib(clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
        LIBTOP_setSPDTimeSetting(0);
        HCIDC_setStateForTest({0, 0, 0, 0, 0, 0, 0});
        driver().clearEvents();
        granting_ = true;
        granter_ = std::thread([this] { grant(); });
    }
    void TearDown() override {
        if (PROCMGR_getProcMgrState() != kProcMgrStateInitial && PROCMGR_checkReady() != 0)
            LIBTOP_stopReaderAction();
        settle();
        granting_ = false;
        granter_.join();
        sim().setResponder(nullptr);
        EXPECT_EQ(sim().badHostFrames(), 0u);
        EXPECT_EQ(model().badGuards(), 0u);
    }
    static void settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        AHCONV_checkNoRespose_stopTimer();
        AHCONV_checkNoRespose_async_stopTimer();
        if (VNFC_getStartProcStatus() != kOccHolderNone)
            VNFC_local_endProc(VNFC_getStartProcStatus());
        // A test starts only once the line is free and no end of an occupation is under way.
        waitUntil([] { return VNFC_isEndProcDoing() == 0 && !VNFC_isStartLocked(); },
                  kGenerousWaitMs);
    }
    // Starts the library from closed links as the NFC service does; the packets before the
    // discovery are forgotten.
    void start() {
        const LlcpLinkParam llcp{0x64, 0, 0x0013, 0};
        ASSERT_EQ(
            LIBTOP_startNfcLib(&llcp, clientAbnormalReset, clientCenCtrl, clientAfterRecovery), 0);
        from_ = model().hostPackets().size();
    }
    void discover() {
        ASSERT_EQ(LIBTOP_startDiscover(0, &client().tag.info, &client().role, clientTag, clientP2p),
                  0);
    }
    std::vector<Bytes> sent() {
        auto all = model().hostPackets();
        return std::vector<Bytes>(all.begin() + static_cast<long>(std::min(from_, all.size())),
                                  all.end());
    }
    void forget() { from_ = model().hostPackets().size(); }
    // Starts the library with `tag` behind the tag reader, puts it in the field (answering the type
    // A test poll with `tlvs`) and waits for its activation; the packets sent are forgotten.
    void activateTag(TagModel &tag, Bytes tlvs) {
        model().setTagModel(&tag);
        start();
        model().setField(tagField(0x0040, std::move(tlvs)));
        discover();
        ASSERT_TRUE(waitUntil([] { return client().count("tag") == 1; }, kGenerousWaitMs));
        forget();
    }
    bool waitSent(size_t n, int timeoutMs = kGenerousWaitMs) {
        return waitUntil([&] { return sent().size() >= n; }, timeoutMs);
    }
    // The test polls among the packets sent since the last forget(), as their technologies.
    std::vector<uint16_t> testPolls() {
        std::vector<uint16_t> out;
        for (const Bytes &p : sent())
            if (isTestPoll(p)) out.push_back(static_cast<uint16_t>(p[2] << 8 | p[3]));
        return out;
    }
    static bool isTestPoll(const Bytes &p) {
        return p.size() >= 4 && p[0] == kPipeOption && p[1] == kOptTestPoll;
    }
    static bool isSelRes(const Bytes &p, uint8_t v) {
        return p == Bytes{kPipeTgt, kHciSetParam, 0x03, v};
    }
    static bool isSpd(const Bytes &p, uint8_t v) {
        return p == Bytes{kPipeOption, kOptTgtOptions, v};
    }
    static bool isRf(const Bytes &p) { return p.size() >= 2 && p[0] == kPipeProp && p[1] == 0x21; }
    static bool isWaitSet(const Bytes &p) { return p.size() >= 2 && p[0] == kPipeTgtModeSet; }

    // An unsolicited controller packet: the controller raises its interrupt line, then writes.
    void controllerEvent(const Bytes &packet) {
        driver().push(kVnfcNodeIntuPoll, 0);
        ASSERT_TRUE(waitUntil([] { return g_VNFC_intuFlag.load() == -1; }, kGenerousWaitMs));
        model().event(packet);
        ASSERT_TRUE(waitUntil([] { return g_VNFC_intuFlag.load() == 0; }, kGenerousWaitMs));
    }
    // Rewrites the poll and listen file (read at the next start).
    static void pollFile(const std::string &selectPollType) {
        const char *dir = getenv("TAVI_VNFC_ETC_DIR");
        put((std::string(dir) + "/auto_polling.cfg").c_str(), pollConfig(selectPollType));
    }
    // The driver reports the line available whenever the link waits for it (no RF field).
    std::atomic<bool> grantLine{true};

  private:
    void grant() {
        while (granting_.load()) {
            if (grantLine.load() && CONDCHK_isReadVnfcAvailable() == -1) {
                driver().push(kVnfcNodeAvailablePoll, 1);
                // Watched closely: the link can take the byte and wait again within a
                // millisecond, and a coarser look would miss that and leave the second wait
                // ungranted until the timeout.
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (CONDCHK_isReadVnfcAvailable() != 0 && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::unique_ptr<HciModel> model_;
    size_t from_ = 0;
    std::atomic<bool> granting_{false};
    std::thread granter_;
};

}  // namespace tavi::test::nfc
