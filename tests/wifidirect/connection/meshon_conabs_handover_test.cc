// The layer's direct operations on its core, against the simulated supplicant: the NFC hand-over
// source and sink with their policy checks and give-ups, the display controls, the display
// module's settings and the handling of a station's disconnection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/connection/meshon_conabs_test_util.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;
using tavi::test::conabs::mac;
using Commands = std::vector<std::string>;

std::vector<MNHLEvent> g_events;
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

const uint8_t kMe[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// The first and last bytes are below 0x10, which shows the two address formats apart: commands
// carry 06:aa:bb:cc:dd:0e, while the owner's log line in the last test prints 6:aa:bb:cc:dd:e.
const uint8_t kSource[6] = {0x06, 0xaa, 0xbb, 0xcc, 0xdd, 0x0e};

// The commands that matter here: the network listing and removal that precede most operations
// are left out.
Commands essential(const Commands &all) {
    Commands out;
    for (const auto &c : all)
        if (c.rfind("LIST_NETWORKS", 0) != 0 && c.rfind("REMOVE_NETWORK", 0) != 0) out.push_back(c);
    return out;
}

// Joins command lists in order, so that a table row can state repeats briefly: five copies of one
// command followed by a list of two make seven expected commands.
Commands cat(std::initializer_list<Commands> parts) {
    Commands out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every test begins idle in status 1, not invoked and under policy 4, one of the two policies (3
// and 4) that the hand-over calls accept here. As the layer's state is global, a test that needs
// other values sets them itself and TearDown puts back the ones that would disturb a later test.
class Handover : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd5hov" + std::to_string(getpid())).c_str(), 1);
        g_events.clear();
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.status = 1;
        meshonEscnData.sd_policy = 4;
        meshonEscnData.devtype = 3;
        meshonEscnData.invoked = 0;
        // Starts at 1 so that the source's clearing of it to 0 can be seen; the sink test starts
        // from 0 for the opposite reason.
        meshonEscnData.ispeer = 1;
        meshonEscnData.be_go = 0;
        meshonEscnData.wfd_accept = 0;
        meshonEscnData.wfd_config = MnWfdConfig{};
        memcpy(meshonEscnData.myMac, kMe, 6);
        MNHLRegCallback(1, recordEvent);
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
        sim_.clearCommands();
    }
    void TearDown() override {
        MNHLStopHSL();
        mn_conabs_remove_peer_list();
        mn_init_sd_target_addrs();
        meshonEscnData.notifyEvent = nullptr;
        meshonEscnData.sd_policy = 0;
        meshonEscnData.invoked = meshonEscnData.ispeer = 0;
        meshonEscnData.status = 0;
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.wfd_config = MnWfdConfig{};
        for (auto *t : {&meshonEscnData.joinTimer, &meshonEscnData.sdOndemandTimer})
            mn_conabs_timer_unset(t);
    }
    // Waits until the essential commands number `n`, then returns them.
    Commands sent(size_t n) {
        // Polls for up to 400 times 50 ms, 20 seconds, which leaves room for pauses between
        // retries. On a timeout it returns what has arrived, so the caller's comparison shows the
        // difference. It also returns as soon as `n` commands are there, so a test that must rule
        // out a further one has to pause and look again.
        for (int i = 0; i < 400 && essential(sim_.commands()).size() < n; ++i) usleep(50 * 1000);
        return essential(sim_.commands());
    }
    SimWpas sim_{{true, "", ""}};
};

TEST_F(Handover, NfcSourceFormsAGroupAsOwnerOnce) {
    EXPECT_EQ(MNHLNfcSrcInvoke(), 0);
    EXPECT_EQ(sent(3), (Commands{"MESHON_CONFIG src_config \n", "P2P_STOP_FIND",
                                 "P2P_GROUP_ADD persistent=0\n"}));
    EXPECT_EQ(meshonEscnData.invoked, 1);
    EXPECT_EQ(meshonEscnData.ispeer, 0);
    EXPECT_EQ(meshonEscnData.status, 9);
    // A lower bound in milliseconds, because part of the time has already run while the commands
    // were awaited.
    EXPECT_GT(mn_conabs_timer_remained(&meshonEscnData.joinTimer), 27000);
    // A second invoke while invoked sends nothing.
    sim_.clearCommands();
    // Set by hand so that a second invoke that went ahead would show, as it would move the status
    // to 9.
    meshonEscnData.status = 10;
    // The result is 0 here as well, so only the empty command list and the kept status prove that
    // nothing was done.
    EXPECT_EQ(MNHLNfcSrcInvoke(), 0);
    usleep(100 * 1000);
    EXPECT_TRUE(sim_.commands().empty());
    EXPECT_EQ(meshonEscnData.status, 10);
}

TEST_F(Handover, NfcSourceGivesUpAfterFiveRefusals) {
    const std::string config = "MESHON_CONFIG src_config \n", add = "P2P_GROUP_ADD persistent=0\n";
    // Five attempts are allowed for each command. Four refusals leave the fifth accepted, so five
    // configs are followed by the stop and the group add, ending in status 9. Five refusals of the
    // config end the call before the stop; five of the group add end it after one config and one
    // stop. Giving up leaves `invoked` at 0 and the status at 1.
    struct Case {
        const char *command;
        int refusals;
        Commands expected;
        int invoked, status;
    } cases[] = {
        {"MESHON_CONFIG src_config", 4, cat({Commands(5, config), {"P2P_STOP_FIND", add}}), 1, 9},
        {"MESHON_CONFIG src_config", 5, Commands(5, config), 0, 1},
        {"P2P_GROUP_ADD", 5, cat({{config, "P2P_STOP_FIND"}, Commands(5, add)}), 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " refused " + std::to_string(c.refusals));
        meshonEscnData.invoked = 0;
        meshonEscnData.status = 1;
        sim_.clearCommands();
        // Each row uses up its refusals (4 of 5 attempts, then 5 of 5 twice), so none are left
        // over to disturb the next row.
        sim_.rule(c.command, c.refusals, {"FAIL\n"});
        // Giving up also returns 0, so the outcome has to be read from `invoked` and the status.
        EXPECT_EQ(MNHLNfcSrcInvoke(), 0);
        EXPECT_EQ(sent(c.expected.size()), c.expected);
        EXPECT_EQ(meshonEscnData.invoked, c.invoked);
        EXPECT_EQ(meshonEscnData.status, c.status);
        EXPECT_EQ(meshonEscnData.ispeer, 0);  // cleared before the first command
    }
}

// The first half checks an accepted hand-over: the sink becomes a peer, remembers the source as
// its target, arms the on-demand timer and starts a find. The second half checks that a refused
// one leaves none of this behind.
TEST_F(Handover, NfcSinkTargetsTheSourceAndForcesAFind) {
    meshonEscnData.ispeer = 0;
    meshonEscnData.sd_policy = 3;
    EXPECT_EQ(MNHLNfcSinkInvoke(kSource), 0);
    EXPECT_EQ(sent(2), (Commands{"MESHON_CONFIG snk_config 06:aa:bb:cc:dd:0e\n",
                                 "P2P_FIND 60 type=social"}));
    EXPECT_EQ(meshonEscnData.ispeer, 1);
    EXPECT_EQ(memcmp(meshonEscnData.sd_target, kSource, 6), 0);
    EXPECT_GT(mn_conabs_timer_remained(&meshonEscnData.sdOndemandTimer), 19000);
    EXPECT_EQ(meshonEscnData.invoked, 0);  // the join happens in the connect step

    // Four refusals end the call before the target is set.
    mn_init_sd_target_addrs();
    // The first half armed this timer; unless it is cleared, the last check would see that one.
    mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
    meshonEscnData.ispeer = 0;
    sim_.clearCommands();
    sim_.rule("MESHON_CONFIG snk_config", 4, {"FAIL\n"});
    EXPECT_EQ(MNHLNfcSinkInvoke(kSource), 0);
    EXPECT_EQ(sent(4), Commands(4, "MESHON_CONFIG snk_config 06:aa:bb:cc:dd:0e\n"));
    // sent(4) returns at the fourth command, so the pause and the recount are what rule out a
    // fifth attempt or a find.
    usleep(100 * 1000);
    EXPECT_EQ(essential(sim_.commands()).size(), 4u);
    EXPECT_EQ(meshonEscnData.ispeer, 0);
    EXPECT_EQ(mn_conabs_is_timer_set(&meshonEscnData.sdOndemandTimer), 0);
}

TEST_F(Handover, HandOverIsRefusedOutsideItsPoliciesAndWhileInvoked) {
    struct Case {
        // The first two rows fail by policy although nothing is invoked; the last two have an
        // accepted policy but are already invoked. Either condition alone must be enough to
        // refuse.
        int policy, invoked;
    } cases[] = {{2, 0}, {0, 0}, {3, 1}, {4, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy) + " invoked " +
                     std::to_string(c.invoked));
        meshonEscnData.sd_policy = c.policy;
        meshonEscnData.invoked = c.invoked;
        meshonEscnData.ispeer = 1;
        sim_.clearCommands();
        LogCapture log;
        // Even when refused, the NFC calls return 0 and the display calls 1, the same as on
        // success. Callers cannot tell a refusal from the result, so the test looks at commands,
        // state and log.
        EXPECT_EQ(MNHLNfcSinkInvoke(kSource), 0);
        EXPECT_EQ(MNHLNfcSrcInvoke(), 0);
        EXPECT_EQ(MNHLWfdSrcInvoke(), 1);
        EXPECT_EQ(MNHLWfdSinkInvoke(kSource), 1);
        usleep(100 * 1000);
        EXPECT_TRUE(sim_.commands().empty());
        EXPECT_EQ(meshonEscnData.ispeer, 1);
        // Has to match the layer's log text letter for letter, its spelling included.
        const std::string refusal =
            "[INFO] could't connect to 06:aa:bb:cc:dd:0e policy: " + std::to_string(c.policy) +
            " invoke: " + std::to_string(c.invoked);
        // The NFC sink's line ends in "wrong policy" and the display sink's does not. The shorter
        // text is contained in both lines, hence one match with the tail and two without.
        EXPECT_EQ(log.count(refusal + " wrong policy"), 1u) << log.dump();
        EXPECT_EQ(log.count(refusal), 2u) << log.dump();  // the display sink's has no tail
    }
}

TEST_F(Handover, DisplaySourceAndSink) {
    EXPECT_EQ(MNHLWfdSrcInvoke(), 1);
    EXPECT_EQ(sent(3), (Commands{"MESHON_CONFIG src_config \n", "P2P_STOP_FIND",
                                 "P2P_GROUP_ADD persistent=0\n"}));
    EXPECT_EQ(meshonEscnData.invoked, 1);
    EXPECT_EQ(meshonEscnData.status, 9);

    // The source call left this at 1, and the sink would be refused while it is set.
    meshonEscnData.invoked = 0;
    sim_.clearCommands();
    // Seven refusals go past the four at which the NFC sink gives up; the eighth attempt is
    // accepted, which makes eight equal commands.
    sim_.rule("MESHON_CONFIG snk_config", 7, {"FAIL\n"});  // repeated until accepted
    EXPECT_EQ(MNHLWfdSinkInvoke(kSource), 1);
    EXPECT_EQ(sent(8), Commands(8, "MESHON_CONFIG snk_config 06:aa:bb:cc:dd:0e\n"));

    EXPECT_EQ(MNHLSendMnWfdAcceptReq(), 1);
    EXPECT_EQ(meshonEscnData.wfd_accept, 1);
}

TEST_F(Handover, DisplayCancelRejectAndRequestNeedAListedPeer) {
    // The same address as kSource, so that the stored target can be compared with it further down.
    mn_p2p_neighbor *peer = tavi::test::conabs::addFoundPeer("06:aa:bb:cc:dd:0e", "0x9");
    peer->meshon_enabled = 1;
    peer->status = MN_PEER_SD_COMPLETE;
    sim_.clearCommands();
    // Cancelling must move the policy from 2 to 3, so it starts at 2 here.
    meshonEscnData.sd_policy = 2;
    EXPECT_EQ(MNHLCancelWFDGroupFormation("06:aa:bb:cc:dd:0e"), 1);
    Commands c = sent(2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].rfind("P2P_SERV_DISC_REQ 06:aa:bb:cc:dd:0e ", 0), 0u) << c[0];
    // The cancel and the reject send the same kind of query; this marker, and "FFCC" for the
    // reject, tell them apart.
    EXPECT_NE(c[0].find("F6CC"), std::string::npos) << c[0];
    EXPECT_EQ(c[1], "P2P_FIND 60 type=social");
    EXPECT_EQ(meshonEscnData.sd_policy, 3);
    // A cancel puts the peer back from completed discovery to merely active and disables it, so it
    // is no longer a candidate for a join.
    EXPECT_EQ(peer->status, MN_PEER_ACTIVE);
    EXPECT_EQ(peer->meshon_enabled, 0);

    // Three refused queries: no find, result 0.
    sim_.clearCommands();
    // The cancel makes three attempts. With all three refused it returns 0 and leaves out the find
    // that follows an accepted query.
    sim_.rule("P2P_SERV_DISC_REQ", 3, {"FAIL\n"});
    EXPECT_EQ(MNHLCancelWFDGroupFormation("06:aa:bb:cc:dd:0e"), 0);
    EXPECT_EQ(sent(3).size(), 3u);
    usleep(100 * 1000);
    EXPECT_EQ(essential(sim_.commands()).size(), 3u);

    // The reject repeats its query until accepted and starts no find.
    sim_.clearCommands();
    // The cancel above disabled the peer; it is enabled again so that the reject's own clearing
    // can be seen.
    peer->meshon_enabled = 1;
    // One refusal more than the cancel tolerates: the fifth query is the accepted one, and it is
    // the one inspected as c[4].
    sim_.rule("P2P_SERV_DISC_REQ", 4, {"FAIL\n"});
    EXPECT_EQ(MNHLSendMnWfdRejectReq("06:aa:bb:cc:dd:0e"), 1);
    c = sent(5);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_NE(c[4].find("FFCC"), std::string::npos) << c[4];
    EXPECT_EQ(peer->meshon_enabled, 0);

    // The display request names the target and ends with a find.
    sim_.clearCommands();
    // A null second argument is accepted for a listed peer.
    EXPECT_EQ(MNHLSendMnWfdReq("06:aa:bb:cc:dd:0e", nullptr), 1);
    c = sent(3);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c.back(), "P2P_FIND 60 type=social");
    EXPECT_EQ(memcmp(meshonEscnData.sd_target, kSource, 6), 0);

    // Unlisted or malformed addresses.
    for (const char *addr : {"06:aa:bb:cc:dd:0f", "not an address"}) {
        // The first address differs from the listed peer only in its last digit, the second does
        // not parse. Both must end the same way, with one log line from each of the three calls
        // and nothing sent.
        SCOPED_TRACE(addr);
        sim_.clearCommands();
        LogCapture log;
        EXPECT_EQ(MNHLCancelWFDGroupFormation(addr), 0);
        EXPECT_EQ(MNHLSendMnWfdRejectReq(addr), 0);
        EXPECT_EQ(MNHLSendMnWfdReq(addr, "qr"), 0);
        EXPECT_EQ(log.count("UNKNOWN TARGET"), 3u);
        usleep(50 * 1000);
        EXPECT_TRUE(essential(sim_.commands()).empty());
    }
}

TEST_F(Handover, CommonInvokesThroughTheRetryingWrapper) {
    EXPECT_EQ(mnhl_common_src_invoke(), 0);
    // Unlike the NFC and display sources, this path sends no P2P_STOP_FIND between the two
    // commands.
    EXPECT_EQ(sent(2), (Commands{"MESHON_CONFIG src_config \n", "P2P_GROUP_ADD persistent=0\n"}));
    EXPECT_EQ(meshonEscnData.status, 9);

    struct Case {
        const char *what;
        int invoked;
        const char *refused;
        // A plain function pointer is enough, because the lambdas capture nothing; kSource has
        // namespace scope and needs no capture.
        int (*call)();
        // -1 stands for a call made while invoked or a refused config, -2 for a refused group add
        // after an accepted config. A call that fails on a refusal leaves `invoked` at 0, while
        // one turned away because it was already 1 leaves it at 1.
        int expected, invokedAfter;
    } cases[] = {
        {"source while invoked", 1, nullptr, [] { return mnhl_common_src_invoke(); }, -1, 1},
        {"source config refused", 0, "MESHON_CONFIG src_config",
         [] { return mnhl_common_src_invoke(); }, -1, 0},
        {"group add refused", 0, "P2P_GROUP_ADD", [] { return mnhl_common_src_invoke(); }, -2, 0},
        {"sink", 0, nullptr, [] { return mnhl_common_sink_invoke(kSource); }, 0, 1},
        {"sink while invoked", 1, nullptr, [] { return mnhl_common_sink_invoke(kSource); }, -1, 1},
        {"sink refused", 0, "MESHON_CONFIG snk_config",
         [] { return mnhl_common_sink_invoke(kSource); }, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        meshonEscnData.invoked = c.invoked;
        meshonEscnData.status = 1;
        // Ten refusals outlast the wrapper's own retries, so the call itself fails.
        if (c.refused != nullptr) sim_.rule(c.refused, 10, {"FAIL\n"});
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(meshonEscnData.invoked, c.invokedAfter);
        // Holds for the successful sink too: it sets `invoked` but leaves the status alone.
        EXPECT_EQ(meshonEscnData.status, 1);
    }
}

TEST_F(Handover, DisplayModuleSettings) {
    {
        // SetUp emptied the display settings, so this must come before they are given below.
        // Without them the start returns 0, sends nothing and raises no event.
        LogCapture log;
        EXPECT_EQ(mn_conabs_wpas_module_wfd_init(), 0);
        EXPECT_TRUE(log.contains("#### YET Initialized ####")) << log.dump();
        usleep(50 * 1000);
        EXPECT_TRUE(sim_.commands().empty());
        EXPECT_TRUE(g_events.empty());
    }
    EXPECT_EQ(MNHLInitMeshonHslWfdModule(nullptr, nullptr, 7236, 50), 1);
    // The update calls below send 0x0013 when `available` is 1 and 0x0003 when it is 0, so
    // availability is the 0x0010 bit. The initial settings have it on.
    EXPECT_EQ(meshonEscnData.wfd_config.dev_info, 0x0013);
    usleep(50 * 1000);
    EXPECT_TRUE(sim_.commands().empty());  // only set

    const Commands tail = {"WFD_SET ctrl_port 7236", "WFD_SET max_tput 50"};
    const std::string enable = "WFD_SET enable 1";
    struct Case {
        int available;
        const char *refused;
        // A single setting is tried three times in a round. Two refusals are absorbed, so the
        // enable goes out three times; a third sends the layer back to the ping, and the settings
        // already accepted are sent again.
        int refusals;
        // In these lists {3, enable} means three copies and not two elements, because 3 cannot
        // become a string.
        Commands expected;
    } cases[] = {
        {1, nullptr, 0, cat({{"PING", "WFD_SET dev_info 0x0013"}, tail, {enable}})},
        {0, "WFD_SET enable", 2, cat({{"PING", "WFD_SET dev_info 0x0003"}, tail, {3, enable}})},
        // Three refusals of one setting start the round again.
        {0, "WFD_SET ctrl_port", 3,
         cat({{"PING", "WFD_SET dev_info 0x0003"},
              {3, tail[0]},
              {"PING", "WFD_SET dev_info 0x0003"},
              tail,
              {enable}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refused != nullptr ? c.refused : "accepted");
        g_events.clear();
        sim_.clearCommands();
        if (c.refused != nullptr) sim_.rule(c.refused, c.refusals, {"FAIL\n"});
        LogCapture log;
        EXPECT_EQ(MNHLUpdateMeshonHslWfdModule(nullptr, nullptr, 7236, 50, c.available), 1);
        EXPECT_EQ(sent(c.expected.size()), c.expected);
        // Exactly one success event, even in the row where the round had to start again.
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_WFD_INIT_SUCCESS);
        if (c.refused != nullptr && std::string(c.refused) == "WFD_SET enable") {
            EXPECT_EQ(log.count("ERR RETRY after sleep"), 2u) << log.dump();
        }
    }

    // A supplicant that never answers the ping, and a layer that stops: nothing is raised.
    g_events.clear();
    sim_.rule("PING", -1, {"FAIL\n"});
    // The ping is refused for good, so the stop flag must be set before the call: it is what ends
    // the wait.
    meshonEscnData.trigger_stop = 1;
    EXPECT_EQ(mn_conabs_wpas_module_wfd_init(), 0);
    EXPECT_TRUE(g_events.empty());

    sim_.clearCommands();
    // Switching off is not retried inside the call. The one refusal gives result 0, the caller's
    // second call gives 1, and two commands are sent in all.
    sim_.rule("WFD_SET enable 0", 1, {"FAIL\n"});
    EXPECT_EQ(MNHLDenitWpasWfd(), 0);
    EXPECT_EQ(MNHLDenitWpasWfd(), 1);
    EXPECT_EQ(sent(2), Commands(2, "WFD_SET enable 0"));
}

TEST_F(Handover, StationDisconnection) {
    mn_p2p_neighbor *peer = tavi::test::conabs::addFoundPeer("06:aa:bb:cc:dd:0e", "0x9");
    peer->status = MN_PEER_CONNECTED;
    // The group owner, the listed peer and the bssid in the line are one and the same device, so
    // for a client this line means that its owner is gone.
    memcpy(meshonEscnData.goAddr, kSource, 6);
    char line[] = "CTRL-EVENT-DISCONNECTED bssid=06:aa:bb:cc:dd:0e reason=3";
    // One token buffer serves all three rows and is freed once after the loop.
    mnc_arg_buf *tokens = alloc_mnc_arg_buf(line, " ");
    ASSERT_NE(tokens, nullptr);

    // The client row has to stay last: it marks the peer as lost, while the rows before it expect
    // the peer to be still connected.
    struct Case {
        const char *what;
        int status, beGo;
        const char *logged;
        bool migrates;
    } cases[] = {
        {"not in a group", 1, 0, nullptr, false},
        {"owner", 10, 1, "##### NON_GO REMOVED bssid=06:aa:bb:cc:dd:0e GO: 6:aa:bb:cc:dd:e", false},
        {"client", 10, 0, "##### START GO MIGRATION bssid=06:aa:bb:cc:dd:0e", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        sim_.clearCommands();
        meshonEscnData.status = c.status;
        meshonEscnData.be_go = c.beGo;
        LogCapture log;
        mn_handle_disconnected(tokens);
        EXPECT_TRUE(log.contains("RETURN mn_handle_disconnected"));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        }
        // Outside a group, or as the owner losing a station, the layer keeps its status, raises
        // nothing and leaves the peer's entry alone.
        if (!c.migrates) {
            EXPECT_EQ(meshonEscnData.status, c.status);
            EXPECT_TRUE(g_events.empty());
            EXPECT_EQ(peer->status, MN_PEER_CONNECTED);
            continue;
        }
        // A client that loses its owner goes back to status 1, reports the disconnection with role
        // 0 and the old owner's address, and tells the supplicant to disconnect.
        EXPECT_EQ(meshonEscnData.status, 1);
        EXPECT_EQ(peer->status, MN_PEER_LOST);
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_DISCONNECTED);
        EXPECT_EQ(g_events[0].role, 0u);
        EXPECT_EQ(memcmp(g_events[0].go_addr, kSource, 6), 0);
        Commands sentNow = sent(1);
        ASSERT_FALSE(sentNow.empty());
        EXPECT_EQ(sentNow[0], "DISCONNECT");
    }
    free_mnc_arg_buf(tokens);
}

}  // namespace
