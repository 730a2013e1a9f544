// The layer's run on its core against the simulated supplicant: the run refused before
// initialisation, the launch after an initialised module start under the sharing policy, events
// read and dispatched, the safe stop with the shut-down commands, the farewell and CONAB_FIN
// once, and the end of the run when the supplicant restarts under a new process id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;
using Commands = std::vector<std::string>;

std::mutex g_lock;
std::vector<uint32_t> g_codes;
std::vector<MNHLEvent> g_records;
void recordEvent(MNHLEvent *e) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_codes.push_back(e->code);
    g_records.push_back(*e);
}

// LAUNCHED and CONAB_FIN carry only the own address: every other byte is zero.
void expectOwnAddressOnly(const MNHLEvent &e, const uint8_t *mac) {
    MNHLEvent want{};
    want.code = e.code;
    memcpy(want.own_addr, mac, 6);
    EXPECT_EQ(memcmp(&e, &want, sizeof(e)), 0) << std::hex << e.code;
}
std::vector<uint32_t> codes() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_codes;
}
bool waitCode(uint32_t code, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (uint32_t c : codes())
            if (c == code) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Run : public ::testing::Test {
  protected:
    void SetUp() override {
        name_ = "wd3run" + std::to_string(getpid() % 100000);
        setenv("TAVI_MESHON_WPAS_SOCKET", name_.c_str(), 1);
        setenv("TAVI_MESHON_WPAS_PROCESS", name_.c_str(), 1);
        g_codes.clear();
        g_records.clear();
        g_conabsTermHandled = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.devtype = 3;
        meshonEscnData.sd_policy = 0;
        snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "REQ");
        snprintf(meshonEscnData.sd_resp_str, sizeof(meshonEscnData.sd_resp_str), "RESP");
        snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "SSID");
        snprintf(meshonEscnData.wifi_passphrase, sizeof(meshonEscnData.wifi_passphrase), "PASS");
        mn_conabs_timer_unset(&meshonEscnData.scanTimer);
        MNHLRegCallback(1, recordEvent);
    }
    void TearDown() override {
        mn_conabs_remove_peer_list();
        meshonEscnData.initialized = 0;
        meshonEscnData.notifyEvent = nullptr;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.hsl_stopped = 0;
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        memset(meshonEscnData.myMac, 0, 6);
        unsetenv("TAVI_MESHON_WPAS_PROCESS");
    }
    std::string name_;
};

TEST_F(Run, RefusedBeforeInitialisation) {
    SimWpas sim({true, "", ""});
    meshonEscnData.initialized = 0;
    EXPECT_EQ(MNHLStartHSL(), 0);
    usleep(100 * 1000);
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(meshonEscnData.wpas_sock, -1);
}

TEST_F(Run, InitialisedRunWithEventsAndSafeStop) {
    SimWpas sim({true, "", name_});
    const uint8_t suffix[10] = {0x5e, 0xbe, 0x22, 0x94, 0xec, 0xd0, 0xe0, 0xf0, 0x8e, 0xab};
    const uint16_t tag = 0x1234;
    ASSERT_EQ(MNHLInitMeshonHslModule(suffix, 10, &tag, 1, 5, "wlan0", 1, 0, 1, 3, 0), 0);
    ASSERT_EQ(MNHLSetSdPolicy(2), 1);
    MNHLRegCallback(1, recordEvent);
    std::string req = meshonEscnData.sd_req_str, resp = meshonEscnData.sd_resp_str;
    std::string ssid = meshonEscnData.wifi_ssid, pass = meshonEscnData.wifi_passphrase;
    LogCapture log;
    std::atomic<int> result{-1};
    std::thread loop([&] { result = MNHLStartHSL(); });
    ASSERT_TRUE(waitCode(CB_MESHON_HSL_EVENT_LAUNCHED, 5000));
    ASSERT_TRUE(sim.waitCommands(12, 2000));
    Commands start = sim.commands();
    EXPECT_EQ(start, (Commands{"PING", "STATUS", "SET persistent_reconnect 1",
                               "MESHON_CONFIG meshon " + req + " " + resp,
                               "MESHON_CONFIG ssid " + ssid + " " + pass, "P2P_FLUSH",
                               "LIST_NETWORKS", "ENABLE_VSSD", "SET update_config 0",
                               "MESHON_PR_ON", "LIST_NETWORKS", "P2P_FIND 60 type=social"}));
    EXPECT_EQ(meshonEscnData.wpas_pid, sim.pid());
    // An unprefixed line is read and refused; a device found reaches the engine.
    sim.event("P2P-DEVICE-LOST p2p_dev_addr=02:00:00:00:00:01");
    sim.event(
        "<3>P2P-DEVICE-FOUND 02:aa:00:00:00:01 p2p_dev_addr=02:aa:00:00:00:01 name='Peer One' "
        "config_methods=0x188 dev_capab=0x25 group_capab=0x0 p2p_vs_capab=0x000F01EF8001");
    ASSERT_TRUE(waitCode(CB_MESHON_HSL_EVENT_FOUND_DEV, 3000));
    EXPECT_TRUE(log.contains("[FSM] Illegal operation"));
    // A peer that shares an application is said goodbye to at shut-down.
    mn_conabs_lock();
    meshonEscnData.p2p_neighbor_list->sd_info.common_svc = 1;
    uint8_t tid = meshonEscnData.trans_id;
    mn_conabs_unlock();

    sim.clearCommands();
    MNHLStopHSL_SAFE();
    loop.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(meshonEscnData.hsl_stopped, 1);
    ASSERT_TRUE(sim.waitCommands(4, 1000));
    Commands down = sim.commands();
    ASSERT_EQ(down.size(), 4u);
    EXPECT_EQ(down[0], "P2P_STOP_FIND");
    EXPECT_EQ(down[1],
              "MESHON_CONFIG meshon ffffffffffffffffffffffffff ffffffffffffffffffffffffff");
    // The farewell: the request record with capability 0x100400, version 2.
    char head[64];
    snprintf(head, sizeof(head), "P2P_SERV_DISC_REQ 02:aa:00:00:00:01 1900ff%02x", (tid + 1) & 255);
    EXPECT_EQ(down[2], head + req.substr(0, 20) + "82" + "00100400" + req.substr(30));
    EXPECT_EQ(down[3], "MESHON_PR_OFF");  // policy 2 switches the product's L2 discovery off
    auto got = codes();
    EXPECT_EQ(std::count(got.begin(), got.end(), CB_MESHON_HSL_EVENT_CONAB_FIN), 1);
    EXPECT_EQ(got.back(), CB_MESHON_HSL_EVENT_CONAB_FIN);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};  // the simulator's STATUS address
    expectOwnAddressOnly(g_records.front(), mac);
    EXPECT_EQ(g_records.front().code, CB_MESHON_HSL_EVENT_LAUNCHED);
    expectOwnAddressOnly(g_records.back(), mac);
    EXPECT_EQ(meshonEscnData.wpas_sock, -1);
    EXPECT_EQ(mn_do_check_multiple_instance(), 0);
    // A second shut-down does nothing: the sequence ran once in this run.
    EXPECT_EQ(MNHLStopHSL_Shutdown(), 0);
    got = codes();
    EXPECT_EQ(std::count(got.begin(), got.end(), CB_MESHON_HSL_EVENT_CONAB_FIN), 1);
}

TEST_F(Run, RestartedSupplicantEndsTheRun) {
    SimWpas sim({true, "", name_});
    meshonEscnData.initialized = 1;
    std::thread loop([] { MNHLStartHSL(); });
    ASSERT_TRUE(waitCode(CB_MESHON_HSL_EVENT_LAUNCHED, 5000));
    sim.restart();
    loop.join();  // about 100 idle waits of 50 ms later
    auto got = codes();
    auto pidChange = std::find(got.begin(), got.end(), CB_MESHON_HSL_EVENT_WPAS_PID_CHG);
    ASSERT_NE(pidChange, got.end());
    ASSERT_NE(pidChange + 1, got.end());
    EXPECT_EQ(pidChange[1], CB_MESHON_HSL_EVENT_NODEVICE);
    EXPECT_EQ(meshonEscnData.trigger_term, 1);
    EXPECT_EQ(meshonEscnData.wpas_sock, -1);
}

}  // namespace
