// The connection layer's finds and small public calls against the simulated supplicant: every
// command byte for byte, the scan-drop flag, the find timer after success and after seven misses,
// and the calls that only touch the state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::SimWpas;
using Commands = std::vector<std::string>;

// Calls the connection layer's public functions and checks what the simulated supplicant received,
// what was returned and what meshonEscnData holds afterwards. The Api cases talk to the simulator
// over a command socket, while the ScanFilter cases work on a scan list in memory and on files in
// a scratch folder. meshonEscnData and g_conabsScanDrop are globals that outlive a test, so the
// fixtures set the fields they depend on and several tests put back what they changed. Where one
// test makes several checks on sent commands, it clears the simulator's record in between and
// gives the commands time to arrive before reading it.
class Api : public ::testing::Test {
  protected:
    // Relies on sim_ being up already: as a member it is constructed before SetUp and destroyed
    // after TearDown, so it is there both when the socket is opened and when MNHLStopHSL runs. The
    // stop, status and drop fields are set first because an earlier test in the same process may
    // have left other values in them.
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd3api" + std::to_string(getpid())).c_str(), 1);
        meshonEscnData.ipc_fin = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.status = 1;
        g_conabsScanDrop = 0;
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        // If this fails, gtest skips the test body but still runs TearDown.
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
    }
    void TearDown() override {
        MNHLStopHSL();
        meshonEscnData.status = 0;
    }
    // UDP is on and the Unix socket name and process name are empty, so UDP is the one endpoint on
    // offer.
    SimWpas sim_{{true, "", ""}};
};

// The rows fix the limits as well as the wording: a go intent of 0 is raised to 1 and 99 is
// lowered to 15, while 7 passes unchanged. Debug level 3 sends nothing and yet returns 1 like the
// others. The last two rows must stay in this order, as the check after the loop reads the drop
// flag that the stop sets and the start clears.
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

// After an accepted find the next one is held off for about 15 seconds; after seven refusals the
// timer is set to at most one second, so the layer tries again soon.
TEST_F(Api, PeriodicFindFollowsTimerStatusAndDropFlag) {
    mn_conabs_timer_unset(&meshonEscnData.scanTimer);
    mn_conabs_wpas_find_social();
    ASSERT_TRUE(sim_.waitCommands(1, 1000));
    EXPECT_EQ(sim_.commands(), Commands{"P2P_FIND 60 type=social"});
    EXPECT_GE(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 14900);
    EXPECT_LT(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 20000);
    // Clears once for the whole stretch down to the empty check below, so a command slipping out
    // of a running timer, one of the three statuses or the drop flag would show up there.
    sim_.clearCommands();
    mn_conabs_wpas_find_social();  // the timer runs: nothing
    for (int status : {6, 9, 10}) {
        meshonEscnData.status = status;
        // Without the unset, the timer started by the first find would hold the command back and
        // the status would not be tested.
        mn_conabs_timer_unset(&meshonEscnData.scanTimer);
        mn_conabs_wpas_find_social();
    }
    meshonEscnData.status = 1;
    g_conabsScanDrop = 1;
    mn_conabs_wpas_find_social();
    EXPECT_EQ(mn_conabs_wpas_find_social_force(), 0);
    g_conabsScanDrop = 0;
    // Gives a wrongly sent command 100 ms to arrive; an immediate look at the record could miss
    // it.
    usleep(100 * 1000);
    EXPECT_TRUE(sim_.commands().empty());

    // The rule names just P2P_FIND, yet it has to catch the full command with its arguments. Seven
    // refusals cover the seven tries of one periodic call. That call sends at all because the loop
    // above left the timer unset and the suppressed calls did not start it.
    sim_.rule("P2P_FIND", 7, {"FAIL\n"});
    mn_conabs_wpas_find_social();
    sim_.waitCommands(7, 1000);
    EXPECT_EQ(sim_.commands().size(), 7u);
    EXPECT_LE(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 1000);
    EXPECT_GT(mn_conabs_timer_remained(&meshonEscnData.scanTimer), 900);
}

// Five refusals use up the tries and give 0. With two refusals the third try is accepted, so the
// call gives 1 after three commands instead of going on to five.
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
    // The nines make a write visible: while the own address is all zero the call must return 0 and
    // leave the buffer as it was.
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    memset(meshonEscnData.myMac, 0, 6);
    EXPECT_EQ(MNHLGetMyMacAddress(out), 0);
    EXPECT_EQ(out[0], 9);
    const uint8_t mac[6] = {2, 3, 4, 5, 6, 7};
    memcpy(meshonEscnData.myMac, mac, 6);
    // A null buffer is refused even though an address is now set, so this 0 comes from the pointer
    // and not from a missing address.
    EXPECT_EQ(MNHLGetMyMacAddress(nullptr), 0);
    EXPECT_EQ(MNHLGetMyMacAddress(out), 1);
    EXPECT_EQ(memcmp(out, mac, 6), 0);
    memset(meshonEscnData.myMac, 0, 6);
    EXPECT_EQ(MNHLSetSdTarget(mac, 3), 1);
    EXPECT_EQ(memcmp(meshonEscnData.sd_target, mac, 6), 0);
    EXPECT_EQ(meshonEscnData.sd_policy, 3);
    meshonEscnData.sd_policy = 0;
}

// Methods 1, 2 and 3 give 0, while 0, 4 and the unknown 99 give 1. The two rows for method 1
// differ in the interactive flag alone and expect the same result.
TEST_F(Api, ConnectionTypeCheck) {
    struct Case {
        uint32_t method;
        bool interactive;
        int expected;
    } cases[] = {{0, false, 1}, {1, false, 0}, {1, true, 0}, {2, false, 0},
                 {3, false, 0}, {4, false, 1}, {99, true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        meshonEscnData.connection_type.method = c.method;
        meshonEscnData.connection_type.interactive_triggered = c.interactive;
        EXPECT_EQ(mn_conabs_check_connection_type(), c.expected);
    }
    // A push-button target arms the interactive connect; a new connection type disarms it.
    EXPECT_EQ(MNHLConnectTo("02:11:22:33:44:55"), 1);
    EXPECT_EQ(meshonEscnData.connection_type.interactive_triggered, 1);
    // hexmac holds six raw bytes, not text: "02:11:22:33:44:55" becomes 2, 0x11, 0x22 and so on.
    const uint8_t target[6] = {2, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(meshonEscnData.connection_type.hexmac, target, 6), 0);
    MnConnectionType type;
    type.method = 1;
    type.val = 7;
    EXPECT_EQ(MNHLSetConnectionType(&type), 1);
    EXPECT_EQ(meshonEscnData.connection_type.method, 1u);
    EXPECT_EQ(meshonEscnData.connection_type.val, 7u);
    EXPECT_EQ(meshonEscnData.connection_type.interactive_triggered, 0);
    // Setting a new type replaces method and val but keeps the target address from the earlier
    // connect call.
    EXPECT_EQ(memcmp(meshonEscnData.connection_type.hexmac, target, 6), 0);
    meshonEscnData.connection_type = MnConnectionType{};
}

// The tail comes from the last three address bytes, printed in hex without leading zeros: 0x0a,
// 0x0b and 0x1c give "a", "b" and "1c", hence "ab1c". Padded digits would give a longer name.
TEST_F(Api, DeviceNameCarriesNumberAndMacTail) {
    meshonEscnData.myname_rnd = 4321;
    const uint8_t mac[6] = {2, 3, 4, 0x0a, 0x0b, 0x1c};
    memcpy(meshonEscnData.myMac, mac, 6);
    mn_conabs_wpas_set_name();
    ASSERT_TRUE(sim_.waitCommands(1, 1000));
    EXPECT_EQ(sim_.commands(), Commands{"SET device_name ICS_Tidepool-4321-ab1c"});
    memset(meshonEscnData.myMac, 0, 6);
}

// A call makes at most six tries and returns 0 once one is accepted, or 4 when all six are
// refused. The row with nine refusals leaves three of them unused, which disturbs nothing because
// it is the last row and the simulator belongs to this test alone.
TEST_F(Api, L2DiscoverySwitchRetriesUntilAcceptedAndGivesUpAfterSixRefusals) {
    struct Case {
        int (*call)();
        const char *command;
        int refusals;
        int expected;
    } cases[] = {
        {MNHLEnableL2MeshonDisc, "MESHON_PR_ON", 0, 0},
        {MNHLEnableL2MeshonDisc, "MESHON_PR_ON", 3, 0},
        {MNHLEnableL2MeshonDisc, "MESHON_PR_ON", 6, 4},
        {MNHLDisableL2MeshonDisc, "MESHON_PR_OFF", 0, 0},
        {MNHLDisableL2MeshonDisc, "MESHON_PR_OFF", 9, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " refused " + std::to_string(c.refusals));
        sim_.clearCommands();
        if (c.refusals > 0) sim_.rule(c.command, c.refusals, {"FAIL\n"});
        EXPECT_EQ(c.call(), c.expected);
        // One command per refusal plus the accepted one, capped at six: 0 refusals give 1, 3 give
        // 4, and both 6 and 9 give 6.
        const size_t sent = std::min(c.refusals, 5) + 1;
        sim_.waitCommands(sent, 1000);
        // The parentheses build a vector of that many copies of the command; braces would mean a
        // list of elements.
        EXPECT_EQ(sim_.commands(), Commands(sent, c.command));
    }
}

// Gives the filter a private folder through TAVI_MESHON_SDCARD and a known own SSID and
// passphrase. The initialized flag is left to the tests, since one of them needs it to be 0.
class ScanFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/wd5scan.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TAVI_MESHON_SDCARD", dir_.c_str(), 1);
        snprintf(meshonEscnData.wifi_ssid, sizeof meshonEscnData.wifi_ssid, "DIRECT-abMESHON7");
        snprintf(meshonEscnData.wifi_passphrase, sizeof meshonEscnData.wifi_passphrase, "pw-1234");
    }
    void TearDown() override {
        meshonEscnData.initialized = 0;
        memset(meshonEscnData.wifi_ssid, 0, sizeof meshonEscnData.wifi_ssid);
        memset(meshonEscnData.wifi_passphrase, 0, sizeof meshonEscnData.wifi_passphrase);
        unsetenv("TAVI_MESHON_SDCARD");
        // rmdir removes only an empty folder, so the files go first. Names a test did not create
        // make unlink fail without effect, and for a symbolic link it removes the link itself.
        for (const char *f : {"out.txt", "out_found.txt", "victim"})
            unlink((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    // Appends one scan entry as the engine hands it over: SSID, channel in host order, BSSID.
    void entry(const char *ssid, uint32_t channel, uint8_t b4, uint8_t b5) {
        // Starts from zeros because the SSID is copied without its terminator; the bytes after it
        // end the string.
        uint8_t e[MN_SCAN_ENTRY_SIZE] = {};
        memcpy(e, ssid, strlen(ssid));
        memcpy(e + kScanEntryChannel, &channel, 4);
        const uint8_t bssid[6] = {0x02, 0x10, 0x20, 0x30, b4, b5};
        memcpy(e + kScanEntryBssid, bssid, 6);
        list_.insert(list_.end(), e, e + sizeof e);
        // The first byte of the list is the entry count, which is why list_ starts as a single 0.
        // Appending can move the storage, so take list_.data() after the last entry.
        ++list_[0];
    }
    // A missing file gives an empty string, just like an empty file, so a test that cares about
    // existence has to use stat.
    std::string read(const char *name) {
        std::ifstream f(dir_ + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Copies the bytes since p may not be aligned for a 32-bit read; the value is taken in host
    // order.
    static uint32_t word(const uint8_t *p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    std::string dir_;
    std::vector<uint8_t> list_{0};
    const uint8_t own_[6] = {0x02, 0xaa, 0xbb, 0xcc, 0x01, 0x02};
};

TEST_F(ScanFilter, OwnGroupFillsTheResultAndBothListsAreWritten) {
    meshonEscnData.initialized = 1;
    entry("HomeNet", 6, 9, 9);
    entry("DIRECT-abMESHON7-x", 11, 0x05, 0x06);
    entry("DIRECT-ab", 1, 7, 7);  // shorter than the own SSID: no match
    uint8_t out[kScanResultSize];
    // Filling with 0xEE instead of zeros means the string checks below pass only if the filter
    // writes the terminators itself.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(MNHLFilterScanResults(list_.data(), out, own_), 1);
    EXPECT_STREQ(reinterpret_cast<char *>(out + kScanResultSsid), "DIRECT-abMESHON7-x");
    EXPECT_STREQ(reinterpret_cast<char *>(out + kScanResultPassphrase), "pw-1234");
    EXPECT_EQ(word(out + kScanResultChannel), 11u);
    EXPECT_EQ(word(out + kScanResultNetmask), 0xFF000000u);
    EXPECT_EQ(word(out + kScanResultNetmask + 4), 0x0A000102u);  // 10.0.1.2 from the own MAC
    EXPECT_EQ(word(out + kScanResultNetmask + 8), 0x0A000506u);  // 10.0.5.6 from the BSSID
    EXPECT_EQ(read("out.txt"),
              "Entry Count :3 of scan results received\n"
              "id: 0 ssid:HomeNet on channel: 6\n"
              "id: 1 ssid:DIRECT-abMESHON7-x on channel: 11\n"
              "id: 2 ssid:DIRECT-ab on channel: 1\n");
    struct stat st;
    EXPECT_EQ(stat((dir_ + "/out_found.txt").c_str(), &st), 0);
}

// The call still returns 1, so the return value does not tell whether a result was filled; the
// note in out_found.txt and the untouched buffer do.
TEST_F(ScanFilter, UninitialisedLayerFillsNothing) {
    entry("DIRECT-abMESHON7", 11, 5, 6);
    uint8_t out[kScanResultSize] = {};
    EXPECT_EQ(MNHLFilterScanResults(list_.data(), out, own_), 1);
    EXPECT_EQ(read("out_found.txt"), "yet initialized\n");
    for (uint8_t b : out) ASSERT_EQ(b, 0);
}

TEST_F(ScanFilter, PlantedLinkIsNotFollowedAndMissingFolderIsHarmless) {
    meshonEscnData.initialized = 1;
    { std::ofstream(dir_ + "/victim") << "keep"; }
    // Puts a link where the filter writes its first list. Following it would overwrite the
    // victim's "keep".
    ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/out.txt").c_str()), 0);
    entry("DIRECT-abMESHON7", 3, 5, 6);
    uint8_t out[kScanResultSize] = {};
    EXPECT_EQ(MNHLFilterScanResults(list_.data(), out, own_), 1);
    EXPECT_EQ(read("victim"), "keep");
    EXPECT_EQ(word(out + kScanResultChannel), 3u);  // the filter still ran

    setenv("TAVI_MESHON_SDCARD", (dir_ + "/absent").c_str(), 1);
    // The call above filled the buffer, so without this the old channel 3 would still be there.
    // TearDown cleans up through dir_, which the changed variable does not affect.
    memset(out, 0, sizeof out);
    EXPECT_EQ(MNHLFilterScanResults(list_.data(), out, own_), 1);
    EXPECT_EQ(word(out + kScanResultChannel), 0u);  // without the found list nothing is filled
}

}  // namespace
