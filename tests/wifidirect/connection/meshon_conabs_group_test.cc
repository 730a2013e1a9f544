// Group formation on the layer's core, against the simulated supplicant: the connect step's
// candidate choice, group start as owner and client (the owner flag follows each start and is
// cleared by the removal), removal reasons, the remove-group retries, invitation results and the
// forced removal of a group found at start with its "DIRECT" networks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/connection/meshon_conabs_test_util.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::SimWpas;
using tavi::test::conabs::mac;

// The tests here run no event loop: feed() hands a supplicant line to the layer on the calling
// thread, so state and events can be checked as soon as it returns.
void feed(const std::string &line) { tavi::test::conabs::feedLine(line); }
mn_p2p_neighbor *addPeer(const char *addr, const char *groupcap) {
    return tavi::test::conabs::addFoundPeer(addr, groupcap);
}

// Events are copied by value so their fields stay readable after the callback returns. No lock is
// needed, since the tests read the list after the feeding call has returned on the same thread.
std::vector<MNHLEvent> g_events;
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

const uint8_t kMe[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// rfind with position 0 can match only at the start of the string, so this is a starts-with test
// whose true result adds 1.
size_t countPrefix(const std::vector<std::string> &commands, const std::string &prefix) {
    size_t n = 0;
    for (const auto &c : commands) n += c.rfind(prefix, 0) == 0;
    return n;
}

// The layer keeps its state in the process-wide meshonEscnData, which outlives each test. SetUp
// therefore writes the fields these tests depend on, and TearDown undoes what a test may leave
// behind. A test that changes another global must have it reset here as well.
class Group : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd4grp" + std::to_string(getpid())).c_str(), 1);
        g_events.clear();
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.status = 1;
        meshonEscnData.sd_policy = 0;
        meshonEscnData.devtype = 3;
        meshonEscnData.ispeer = 0;
        meshonEscnData.be_go = 0;
        meshonEscnData.connection_type = MnConnectionType{};
        snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "DIRECT-abMESHON7");
        memcpy(meshonEscnData.myMac, kMe, 6);
        MNHLRegCallback(1, recordEvent);
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        // Drops whatever opening the interface sent, so that a test can index its own commands
        // from 0.
        sim_.clearCommands();
    }
    void TearDown() override {
        MNHLStopHSL();
        mn_conabs_remove_peer_list();
        mn_init_sd_target_addrs();
        meshonEscnData.notifyEvent = nullptr;
        meshonEscnData.be_go = 0;
        meshonEscnData.netifname[0] = '\0';
        // The forced-removal test points this at the buffer of a local string and does not put it
        // back itself, so the default path is restored here before another test reads it.
        g_conabsNetDevPath = "/proc/net/dev";
        // Starting a join arms a timer, as the connect test shows with invTimer; one left set
        // would still count as set in the next test.
        for (auto *t : {&meshonEscnData.invTimer, &meshonEscnData.joinTimer,
                        &meshonEscnData.waitAssocTimer, &meshonEscnData.sdOndemandTimer})
            mn_conabs_timer_unset(t);
    }
    SimWpas sim_{{true, "", ""}};
};

TEST_F(Group, ConnectStepChoosesByPolicy) {
    // Under policy 0 an enabled group owner is chosen before an enabled larger address.
    mn_p2p_neighbor *larger = addPeer("02:11:22:33:44:66", "0x0");
    // Bit 0 of the group capability marks a group owner, and 0x9 has it set. This address ends in
    // 10, below the own address ending in 55, so the larger-address rule alone would not pick it.
    mn_p2p_neighbor *owner = addPeer("02:11:22:33:44:10", "0x9");
    larger->meshon_enabled = owner->meshon_enabled = 1;
    larger->status = MN_PEER_SD_COMPLETE;
    sim_.clearCommands();
    EXPECT_EQ(mn_conabs_get_wpas_peer_to_connect(), owner);
    // With the owner disabled the choice falls back to the address ending in 66, which is above
    // the own 55.
    owner->meshon_enabled = 0;
    EXPECT_EQ(mn_conabs_get_wpas_peer_to_connect(), larger);
    larger->sd_info.ver = 2;  // only version-1 peers are joined by address
    EXPECT_EQ(mn_conabs_get_wpas_peer_to_connect(), nullptr);
    // The owner is now the only candidate, because the other peer still has version 2. The join
    // must move the status to 6, arm invTimer and name the owner's address in the command.
    owner->meshon_enabled = 1;
    mn_do_connect();
    EXPECT_EQ(meshonEscnData.status, 6);
    EXPECT_EQ(mn_conabs_is_timer_set(&meshonEscnData.invTimer), 1);
    ASSERT_TRUE(sim_.waitCommands(1, 2000));
    EXPECT_EQ(sim_.commands()[0], "MESHON_CONFIG connect DIRECT-abMESHON7 02:11:22:33:44:10\n");
    // Under policy 2 with `ispeer` 0 the connect step never joins by itself.
    sim_.clearCommands();
    meshonEscnData.status = 1;
    meshonEscnData.sd_policy = 2;
    mn_do_connect();
    // A command that must not come cannot be waited for, so a fixed pause gives a stray one time
    // to arrive before the count.
    usleep(100 * 1000);
    EXPECT_EQ(countPrefix(sim_.commands(), "MESHON_CONFIG connect"), 0u);
    EXPECT_EQ(meshonEscnData.status, 1);
    // Nothing in status 6, 9 or 10.
    meshonEscnData.sd_policy = 0;
    for (int status : {6, 9, 10}) {
        meshonEscnData.status = status;
        mn_do_connect();
        EXPECT_EQ(meshonEscnData.status, status);
    }
}

// The rows run in order on the same state, each one a start followed by its removal. The third row
// starts as client after two owner rows, which shows that an earlier owner role does not stick.
TEST_F(Group, StartAndRemoval) {
    struct Case {
        const char *what;
        std::string started;
        // Expected owner flag after the start. It is also the role expected in both events, and it
        // picks the word "GO" or "client" in the removal line.
        int beGo;
        // False for the foreign SSID: that start still moves the status to 10 but raises no event,
        // because its name is not the one in wifi_ssid.
        bool connected;
        // True only for the owner on 5180 MHz. The owner on 2437 MHz and the client on 5180 MHz
        // must not start this find, so both the role and the frequency matter.
        bool socialFind;
        // Given in upper and in lower case, since both spellings of the frequency conflict must
        // lead to the same event code.
        const char *reason;
        uint32_t removed;
    } cases[] = {
        {"owner on 5180 MHz",
         "<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"DIRECT-abMESHON7\" freq=5180 "
         "go_dev_addr=02:11:22:33:44:55",
         1, true, true, "FREQ_CONFLICT", CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT},
        {"owner on 2437 MHz",
         "<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"DIRECT-abMESHON7\" freq=2437 "
         "go_dev_addr=02:11:22:33:44:55",
         1, true, false, "REQUESTED", CB_MESHON_HSL_EVENT_DISCONNECTED},
        {"client after owning",
         "<3>P2P-GROUP-started p2p-wlan0-0 client ssid=\"DIRECT-abMESHON7\" freq=5180 "
         "go_dev_addr=02:aa:00:00:00:01",
         0, true, false, "freq_conflict", CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT},
        {"foreign SSID",
         "<3>P2P-GROUP-STARTED p2p-wlan0-0 client ssid=\"DIRECT-zzOTHER\" freq=2437 "
         "go_dev_addr=02:aa:00:00:00:01",
         0, false, false, "GO_ENDING_SESSION", CB_MESHON_HSL_EVENT_DISCONNECTED},
    };
    meshonEscnData.sd_policy = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = c.started;
        // One row spells the word in lower case. Both spellings have seven letters, so it is
        // replaced in place and the layer is always fed the upper-case form.
        if (line.find("started") != std::string::npos)
            line.replace(line.find("started"), 7, "STARTED");
        // Set again for each row, because the previous removal left the status at 0 or 1.
        meshonEscnData.status = 9;
        sim_.clearCommands();
        g_events.clear();
        feed(line);
        EXPECT_EQ(meshonEscnData.status, 10);
        EXPECT_EQ(meshonEscnData.be_go, c.beGo);
        if (c.connected) {
            ASSERT_EQ(g_events.size(), 1u);
            EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_CONNECTED);
            EXPECT_EQ(g_events[0].role, static_cast<uint32_t>(c.beGo));
            EXPECT_STREQ(g_events[0].group_ifname, "p2p-wlan0-0");
        } else {
            EXPECT_TRUE(g_events.empty());
        }
        usleep(50 * 1000);
        EXPECT_EQ(countPrefix(sim_.commands(), "P2P_FIND 10 type=social"), c.socialFind ? 1u : 0u);
        g_events.clear();
        feed(std::string("<3>P2P-GROUP-REMOVED p2p-wlan0-0 ") + (c.beGo ? "GO" : "client") +
             " reason=" + c.reason);
        ASSERT_FALSE(g_events.empty());
        EXPECT_EQ(g_events[0].code, c.removed);
        EXPECT_EQ(g_events[0].role, static_cast<uint32_t>(c.beGo));
        EXPECT_EQ(meshonEscnData.be_go, 0);  // the owner flag goes with the group
        // A removed owner ends in status 0, a removed client in status 1, the foreign group's
        // client included.
        EXPECT_EQ(meshonEscnData.status, c.beGo ? 0 : 1);
    }
    // Outside status 1 and 10 a removal is not handled.
    meshonEscnData.status = 6;
    g_events.clear();
    feed("<3>P2P-GROUP-REMOVED p2p-wlan0-0 GO reason=REQUESTED");
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Group, RemoveRetriesAndInvitation) {
    // Every removal refused: the retries stop once the group's removal has been dispatched.
    sim_.rule("P2P_GROUP_REMOVE", -1, {"FAIL\n"});
    // Status 10 with a known interface name makes this a removal by name, unlike the forced
    // removal in the last test.
    meshonEscnData.status = 10;
    snprintf(meshonEscnData.netifname, sizeof(meshonEscnData.netifname), "p2p-wlan0-0");
    std::atomic<bool> done{false};
    // MNHLRemoveGroup blocks this thread while it retries, so a second thread has to report the
    // group as gone. It does so after 450 ms by setting the flag directly.
    std::thread removed([&] {
        usleep(450 * 1000);
        g_conabsGroupRemoved = 1;
        done = true;
    });
    // The result is 1 although the supplicant accepted none of the attempts: the group being gone
    // is what counts.
    EXPECT_EQ(MNHLRemoveGroup(), 1);
    removed.join();
    EXPECT_TRUE(done);
    size_t tries = countPrefix(sim_.commands(), "P2P_GROUP_REMOVE p2p-wlan0-0");
    // The number of attempts before the flag is seen depends on timing, so only a range of 1 to 4
    // is checked.
    EXPECT_GE(tries, 1u);
    EXPECT_LT(tries, 5u);
    // The call clears the flag again, so a later removal does not take this one as its own.
    EXPECT_EQ(g_conabsGroupRemoved, 0);
    EXPECT_STREQ(meshonEscnData.netifname, "p2p-wlan0-0");  // kept: the group went by itself

    // Invitation results: status 0 in status 6 moves to 9; anything else back to 1.
    struct Case {
        int status;
        const char *line;
        int after;
    } cases[] = {
        {6, "<3>P2P-INVITATION-RESULT status=0", 9},
        {6, "<3>P2P-INVITATION-RESULT status=1", 1},
        {1, "<3>P2P-INVITATION-RESULT status=0", 1},
        {6, "<3>P2P-INVITATION-RESULT bssid=02:00:00:00:00:01", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        meshonEscnData.status = c.status;
        feed(c.line);
        EXPECT_EQ(meshonEscnData.status, c.after);
    }
}

TEST_F(Group, ForcedRemovalOfAGroupFoundAtStart) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char dir[] = "/tmp/wd4grpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/dev";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("Inter-|   Receive\n    lo: 0 0\n p2p-wlan0-0: 1 2 3\n", f);
    fclose(f);
    // The global keeps only a pointer, so the string `path` must stay alive and unchanged until
    // the removal has read the file.
    g_conabsNetDevPath = path.c_str();
    sim_.rule("LIST_NETWORKS", 1,
              {"network id / ssid / bssid / flags\n0\tHome\tany\t\n3\tDIRECT-abMESHON7\tany\t"
               "[DISABLED][P2P-PERSISTENT]\n7\tDIRECT-xyWFD1234\tany\t\n"});
    // No start was reported and the interface name is empty, so the group's name has to come from
    // the file. Of the listed networks 3 and 7 begin with "DIRECT" and are removed; network 0,
    // "Home", must stay.
    meshonEscnData.status = 1;
    EXPECT_EQ(MNHLRemoveGroup(), 1);
    std::vector<std::string> want = {"P2P_GROUP_REMOVE p2p-wlan0-0", "P2P_FLUSH", "LIST_NETWORKS",
                                     "REMOVE_NETWORK 3\n", "REMOVE_NETWORK 7\n"};
    ASSERT_TRUE(sim_.waitCommands(want.size(), 2000));
    EXPECT_EQ(sim_.commands(), want);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
