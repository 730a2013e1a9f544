// The connection layer's finds and small public calls against the simulated supplicant: every
// command byte for byte, the scan-drop flag, the find timer after success and after seven misses,
// and the calls that only touch the state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::SimWpas;
using Commands = std::vector<std::string>;

class Api : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd3api" + std::to_string(getpid())).c_str(), 1);
        meshonEscnData.ipc_fin = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.status = 1;
        g_conabsScanDrop = 0;
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
    }
    void TearDown() override {
        MNHLStopHSL();
        meshonEscnData.status = 0;
    }
    SimWpas sim_{{true, "", ""}};
};

TEST_F(Api, WrappedCommands) {
    struct Case {
        const char *what;
        int (*call)();
        Commands sent;
    } cases[] = {
        {"cancel", [] { return MNHLRunP2pCancel(); }, {"P2P_CANCEL"}},
        {"debug 1", [] { return MNHLSetDebugLevel(1); }, {"LOG_LEVEL INFO"}},
        {"debug 2", [] { return MNHLSetDebugLevel(2); }, {"LOG_LEVEL DEBUG"}},
        {"debug 3", [] { return MNHLSetDebugLevel(3); }, {}},
        {"intent 0", [] { return MNHLSetGoIntent(0); }, {"SET p2p_go_intent 1"}},
        {"intent 7", [] { return MNHLSetGoIntent(7); }, {"SET p2p_go_intent 7"}},
        {"intent 99", [] { return MNHLSetGoIntent(99); }, {"SET p2p_go_intent 15"}},
        {"stop find", [] { return MNHLStopP2pFind(); }, {"P2P_STOP_FIND"}},
        {"start find", [] { return MNHLStartP2pFind(); }, {"P2P_FIND 60 type=social"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim_.clearCommands();
        EXPECT_EQ(c.call(), 1);
        sim_.waitCommands(c.sent.size(), 1000);
        EXPECT_EQ(sim_.commands(), c.sent);
    }
    EXPECT_EQ(g_conabsScanDrop, 0);  // the start cleared what the stop set
}

TEST_F(Api, PeriodicFindFollowsTimerStatusAndDropFlag) {
    mn_conabs_timer_unset(&meshonEscnData.scanTimer);
    mn_conabs_wpas_find_social();
    ASSERT_TRUE(sim_.waitCommands(1, 1000));
    EXPECT_EQ(sim_.commands(), Commands{"P2P_FIND 60 type=social"});
    EXPECT_GE(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 14900);
    EXPECT_LT(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 20000);
    sim_.clearCommands();
    mn_conabs_wpas_find_social();  // the timer runs: nothing
    for (int status : {6, 9, 10}) {
        meshonEscnData.status = status;
        mn_conabs_timer_unset(&meshonEscnData.scanTimer);
        mn_conabs_wpas_find_social();
    }
    meshonEscnData.status = 1;
    g_conabsScanDrop = 1;
    mn_conabs_wpas_find_social();
    EXPECT_EQ(mn_conabs_wpas_find_social_force(), 0);
    g_conabsScanDrop = 0;
    usleep(100 * 1000);
    EXPECT_TRUE(sim_.commands().empty());

    sim_.rule("P2P_FIND", 7, {"FAIL\n"});
    mn_conabs_wpas_find_social();
    sim_.waitCommands(7, 1000);
    EXPECT_EQ(sim_.commands().size(), 7u);
    EXPECT_LE(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 1000);
    EXPECT_GT(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 900);
}

TEST_F(Api, ForcedFindTriesFiveTimes) {
    sim_.rule("P2P_FIND", 5, {"FAIL\n"});
    EXPECT_EQ(mn_conabs_wpas_find_social_force(), 0);
    sim_.waitCommands(5, 1000);
    EXPECT_EQ(sim_.commands().size(), 5u);
    sim_.clearCommands();
    sim_.rule("P2P_FIND", 2, {"FAIL\n"});
    EXPECT_EQ(mn_conabs_wpas_find_social_force(), 1);
    sim_.waitCommands(3, 1000);
    EXPECT_EQ(sim_.commands().size(), 3u);
}

TEST_F(Api, StateCalls) {
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    memset(meshonEscnData.myMac, 0, 6);
    EXPECT_EQ(MNHLGetMyMacAddress(out), 0);
    EXPECT_EQ(out[0], 9);
    const uint8_t mac[6] = {2, 3, 4, 5, 6, 7};
    memcpy(meshonEscnData.myMac, mac, 6);
    EXPECT_EQ(MNHLGetMyMacAddress(nullptr), 0);
    EXPECT_EQ(MNHLGetMyMacAddress(out), 1);
    EXPECT_EQ(memcmp(out, mac, 6), 0);
    memset(meshonEscnData.myMac, 0, 6);
    EXPECT_EQ(MNHLSetSdTarget(mac, 3), 1);
    EXPECT_EQ(memcmp(meshonEscnData.sd_target, mac, 6), 0);
    EXPECT_EQ(meshonEscnData.sd_policy, 3);
    meshonEscnData.sd_policy = 0;
}

}  // namespace
