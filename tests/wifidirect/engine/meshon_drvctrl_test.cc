// The engine's interface helpers and its password refresh. The interface cases run in a network
// namespace of their own (loopback, then a veth pair whose end is named as the layer's group
// interface); the refresh runs against the connection layer and its simulated supplicant, and
// its failure ends the engine (its own test entry).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/engine/meshon_engine_ctx.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/meshon_pairing.h"
#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;
using tavi::test::LogCapture;
using tavi::test::SimWpas;

// Messages are copied here as the engine hands them out, so a test can look at them after the call
// has returned.
std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

// ---- helpers without an interface ----

TEST(Helpers, TimeDifferencesFileSizesAndTheChannelHook) {
    // The first pair is the time subtracted from, the second the time taken away, each as seconds
    // and microseconds. The first row is 5.0001 - 3.9 = 1.1001, so the microseconds must borrow
    // from the seconds. The second row swaps the pairs and must come out negative, not clamped to
    // zero.
    struct Diff {
        long ls, lu, es, eu;
        double want;
    } diffs[] = {
        {5, 100, 3, 900000, 1.1001},
        {3, 900000, 5, 100, -1.1001},
        {7, 0, 7, 0, 0.0},
        {10, 999999, 0, 0, 10.999999},
    };
    for (const Diff &d : diffs)
        EXPECT_NEAR(mn_client_get_timediff(d.ls, d.lu, d.es, d.eu), d.want, 1e-12) << d.ls;

    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    std::string body(70001, 'x');
    // Writing leaves the position at 70001, so the offset of 0 checked below can only come from
    // the size helper moving it back.
    ASSERT_EQ(fwrite(body.data(), 1, body.size(), file), body.size());
    EXPECT_EQ(mn_conabs_get_filesize(file), 70001);
    EXPECT_EQ(ftello(file), 0);  // rewound for the reader
    fclose(file);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *stream = fdopen(fds[0], "r");
    EXPECT_EQ(mn_conabs_get_filesize(stream), -1);  // not seekable
    // fclose also closes fds[0], which fdopen took over, so only the write end is left to close by
    // hand.
    fclose(stream);
    close(fds[1]);

    mn_client_reset_ctx();
    mc.home_channel = 6;
    mc.freq_swt_cool_t = 1000;
    // Both calls ask for channel 3 and differ only in this flag. With it set, the home channel
    // becomes MN_NO_CHANNEL, not 3.
    mc.freq_swt_enable = 0;
    mn_conabs_freq_ch_to(3);
    EXPECT_EQ(mc.home_channel, 6);  // the switch is off
    mc.freq_swt_enable = 1;
    mn_conabs_freq_ch_to(3);
    EXPECT_EQ(mc.home_channel, MN_NO_CHANNEL);

    int sock = mn_conabs_sockets_open();
    ASSERT_GE(sock, 0);
    int domain = 0;
    socklen_t len = sizeof domain;
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len), 0);
    EXPECT_EQ(domain, AF_INET);
    close(sock);
}

// ---- interfaces, in a namespace of this process ----

bool sh(const std::string &command) { return system((command + " 2>&1").c_str()) == 0; }

// Each case gets a network namespace of its own, so its interface names and addresses cannot clash
// with the machine's or with those of the case before. A new namespace holds just a loopback that
// is down, hence the command that brings it up.
class Iface : public ::testing::Test {
  protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up"))
            GTEST_SKIP() << "no network namespace on this machine: " << strerror(errno);
        mn_client_reset_ctx();
        // A socket belongs to the namespace it was created in, so it must be opened after unshare;
        // an earlier one would query the machine's own interfaces.
        mc.sock_ifq = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GT(mc.sock_ifq, 0);
    }
    void TearDown() override {
        // A case may close the socket itself and leave -1 here, which this check passes over, so
        // no descriptor is closed twice.
        if (mc.sock_ifq > 0) close(mc.sock_ifq);
    }
    // Plays the layer's part: it writes the name that the lookup compares with the interfaces it
    // finds.
    static void report(const char *name) {
        snprintf(mc.hsl_ifname, sizeof mc.hsl_ifname, "%s", name);
    }
};

TEST_F(Iface, TheUpInterfaceIsTheOneTheLayerNamed) {
    char out[16];
    // Loopback alone never fits, even when the layer named it.
    for (const char *name : {"", "lo"}) {
        report(name);
        // The marker text shows that a failed lookup leaves the caller's buffer as it was.
        snprintf(out, sizeof out, "unchanged");
        EXPECT_EQ(mn_client_find_up_interface_name(out), 0) << name;
        EXPECT_STREQ(out, "unchanged");
    }
    // A veth link always comes as a pair. The far end, peer0, never gets an address and so serves
    // as the named but unaddressed row below.
    ASSERT_TRUE(sh("ip link add p2p-wlan0-0 type veth peer name peer0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 address 02:11:22:33:44:55"));
    ASSERT_TRUE(sh("ip addr add 10.0.0.1/24 brd 10.0.0.255 dev p2p-wlan0-0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 up"));
    struct Row {
        const char *reported;
        int fits;
    } rows[] = {
        {"", 0},             // the layer has not reported a name yet
        {"p2p-wlan0-0", 1},  // addressed and named
        {"peer0", 0},        // named, but without an IPv4 address
        {"p2p-wlan0", 0},    // a prefix is not the name
        {"lo", 0},
    };
    for (const Row &r : rows) {
        report(r.reported);
        // Cleared for each row, or the name found by the second row could pass for a result of a
        // later one.
        memset(out, 0, sizeof out);
        EXPECT_EQ(mn_client_find_up_interface_name(out), r.fits) << r.reported;
        EXPECT_STREQ(out, r.fits ? r.reported : "") << r.reported;
    }

    uint8_t mac[6] = {};
    EXPECT_EQ(mn_conabs_get_my_mac_addr("p2p-wlan0-0", mac), 1);
    const uint8_t want[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(mac, want, 6), 0);
    LogCapture log;
    // The filler would show any byte written by a query that fails.
    memset(mac, 0xee, sizeof mac);
    EXPECT_EQ(mn_conabs_get_my_mac_addr("nosuch0", mac), 0);
    EXPECT_TRUE(log.contains("##### [#MY_MAC][FAIL]get interface info[nosuch0]")) << log.dump();
    EXPECT_EQ(mac[0], 0xee);

    // A closed query socket: nothing is asked.
    close(mc.sock_ifq);
    mc.sock_ifq = -1;
    log.clear();
    report("p2p-wlan0-0");
    EXPECT_EQ(mn_client_find_up_interface_name(out), 0);
    EXPECT_EQ(mn_conabs_get_my_mac_addr("p2p-wlan0-0", mac), 0);
    // The log was cleared after the socket was closed, so the two lines come from the two calls
    // above.
    EXPECT_EQ(log.count("control socket is [-1]"), 2u) << log.dump();
}

TEST_F(Iface, TheBroadcastAddressReplacesTheTextWhole) {
    ASSERT_TRUE(sh("ip link add p2p-wlan0-0 type veth peer name peer0"));
    ASSERT_TRUE(sh("ip addr add 10.0.0.1/24 brd 10.0.0.255 dev p2p-wlan0-0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 up"));
    snprintf(g_broadcast_ip, sizeof g_broadcast_ip, "10.255.255.255");

    // An interface that does not exist changes nothing.
    snprintf(ifname, sizeof ifname, "nosuch0");
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(mn_conabs_get_broadcast_addr(out), -1);
    EXPECT_STREQ(g_broadcast_ip, "10.255.255.255");
    EXPECT_EQ(out[0], 1);

    // The helper takes its interface from this global, not from a parameter, so the name must be
    // set before the call.
    snprintf(ifname, sizeof ifname, "p2p-wlan0-0");
    EXPECT_EQ(mn_conabs_get_broadcast_addr(out), 0);
    // The initialiser pads the array with zeros, and all 16 bytes are compared. The old text has
    // 14 characters and the new one 10, so a plain string copy would leave "255" at positions 11
    // to 13, which a string comparison would miss.
    char want[16] = "10.0.0.255";
    EXPECT_EQ(memcmp(g_broadcast_ip, want, sizeof want), 0) << g_broadcast_ip;
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[3], 255);
}

TEST_F(Iface, TheHelpersNotCalledByTheEngineSetAddressesAndFlags) {
    ASSERT_TRUE(sh("ip link add peer0 type veth peer name peer1"));
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "peer0");
    EXPECT_EQ(mn_conabs_ifconfig("peer0", "10.0.0.9", 1), 0);
    ASSERT_EQ(ioctl(mc.sock_ifq, SIOCGIFADDR, &ifr), 0);
    EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr,
              inet_addr("10.0.0.9"));
    // The address and the flags share a union in ifreq, so the address has to be checked before
    // this query overwrites it. The name lies outside the union and serves every query.
    ASSERT_EQ(ioctl(mc.sock_ifq, SIOCGIFFLAGS, &ifr), 0);
    EXPECT_TRUE(ifr.ifr_flags & IFF_UP);
    // A null address is accepted and leaves just the up or down change to be made.
    EXPECT_EQ(mn_conabs_ifconfig("peer0", nullptr, 0), 0);
    ASSERT_EQ(ioctl(mc.sock_ifq, SIOCGIFFLAGS, &ifr), 0);
    EXPECT_FALSE(ifr.ifr_flags & IFF_UP);
    EXPECT_EQ(mn_conabs_ifconfig("peer0", "not an address", 1), -1);
    EXPECT_EQ(set_if_flags("peer0", 1), 0);
    // For a missing interface this helper returns -2 while mn_conabs_ifconfig returns -1, so a
    // caller cannot test both for one value.
    EXPECT_EQ(set_if_flags("nosuch0", 1), -2);
    EXPECT_EQ(mn_conabs_ifconfig("nosuch0", "10.0.0.9", 1), -1);
    uint8_t mac[6];
    EXPECT_EQ(mn_conabs_get_mac_addr(inet_addr("10.0.0.77"), "peer0", mac), 0);  // no ARP entry
    EXPECT_EQ(mn_conabs_update_idls_table(), 1);
}

// ---- the password refresh ----

class Password : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side off each other's
        // socket.
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd4pw" + std::to_string(getpid())).c_str(), 1);
        unsetenv("MESHON_PAIRING_CONSTANTS");
        // The layer's group removal runs outside a group: it finds no interface, sends nothing.
        g_conabsNetDevPath = "/nonexistent/net/dev";
        g_delivered.clear();
        ASSERT_TRUE(engineUp(tap));
    }
    void TearDown() override {
        MNHLStopHSL();
        // Reset by hand, since this flag is global and would otherwise carry over into a later
        // case.
        meshonEscnData.initialized = 0;
        engineDown();
    }
    // Registers with "old" as the password: the option text is "-pass", a tab and "old", hence the
    // count of 2. The checks are EXPECTs because ASSERT needs a function returning void, so
    // callers must test the result for null.
    mn_app_node *registerWithPassword() {
        EXPECT_EQ(
            mn_client_process_ae_signaling(registration(1, 0x55, 9, "-pass\told", 2).data(), 666),
            0);
        mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(0x55);
        EXPECT_NE(app, nullptr);
        return app;
    }
};

TEST_F(Password, AChangedPasswordReachesTheLayerAfterTheGroupIsRemoved) {
    SimWpas sim({true, "", ""});
    meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
    meshonEscnData.wpas_cb_sock = mn_conabs_init_wpa_interface_cb();
    ASSERT_GT(meshonEscnData.wpas_sock, 0);
    // The layer starts with the hash of the same password the application registers with, so the
    // later settings message brings the first real change.
    std::vector<uint8_t> old = tavi::test::meshon_pairing::md5Suffix("old");
    uint16_t tags[] = {0x55};
    ASSERT_EQ(MNHLInitMeshonHslModule(old.data(), 10, tags, 1, 5, "wlan0", 1, 0, 1, 3, 1), 0);
    meshonEscnData.status = 1;
    mn_app_node *app = registerWithPassword();
    ASSERT_NE(app, nullptr);
    // This flag and the state below are set to values the refresh has to change, so the checks
    // after it cannot pass by chance.
    app->leaving = 1;
    mc.fsm_status = MN_FSM_INIT;
    // Drops the commands sent during initialisation, so the counts below cover the refresh alone.
    sim.clearCommands();
    // The first try is refused by the supplicant; the second, 500 ms later, is taken.
    sim.rule("MESHON_CONFIG ssid", 5, {"FAIL\n"});
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(mn_client_process_ae_signaling(settings(2, 0x55, "-pass\tnew", 2).data(), 662), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One pause of 500 ms lies between the two tries; the bound leaves some room for timer error.
    EXPECT_GE(took, 0.45);

    EXPECT_EQ(mc.fsm_status, MN_FSM_NOT_ASSOC);
    EXPECT_EQ(app->leaving, 0);
    EXPECT_EQ(log.count("MNHLSetSdAuthPin is success[0]"), 1u) << log.dump();
    EXPECT_LT(log.dump().find("[#PWD CHG]SET FSM"),
              log.dump().find("[#PWD CHG]call MNHLRemoveGroup"));
    std::vector<uint8_t> fresh = tavi::test::meshon_pairing::md5Suffix("new");
    // The new hash must reach the layer without being written to the log.
    EXPECT_EQ(log.count(tavi::test::meshon_pairing::hexOf(fresh.data(), 10)), 0u) << log.dump();
    EXPECT_EQ(memcmp(mc.hsl_param.pass_hash, fresh.data(), 10), 0);
    EXPECT_EQ(mc.hsl_param.apptag, 0x55);
    // Try 1: meshon, five refused ssid; try 2: meshon, ssid; then the forced find.
    ASSERT_TRUE(sim.waitCommands(9, 3000));
    std::vector<std::string> seen = sim.commands();
    size_t meshon = 0, ssid = 0;
    for (const std::string &c : seen) {
        // rfind with position 0 matches only at the start of the command, and the bool adds 0 or
        // 1.
        meshon += c.rfind("MESHON_CONFIG meshon ", 0) == 0;
        ssid += c.rfind("MESHON_CONFIG ssid ", 0) == 0;
    }
    EXPECT_EQ(meshon, 2u);
    EXPECT_EQ(ssid, 6u);
    EXPECT_EQ(seen.back(), "P2P_FIND 60 type=social");
    EXPECT_FALSE(mn_client_exit_requested());
    // The same password again changes nothing.
    log.clear();
    ASSERT_EQ(mn_client_process_ae_signaling(settings(2, 0x55, "-pass\tnew", 2).data(), 662), 0);
    EXPECT_EQ(log.count("[#PWD CHG]"), 0u) << log.dump();
    // A null record is refused before anything is done.
    log.clear();
    // Set back to the starting state, because the refresh above moved it and a second move would
    // not show.
    mc.fsm_status = MN_FSM_INIT;
    mn_client_refresh_password_apptags_hsl_looip(nullptr);
    EXPECT_TRUE(log.contains("param error"));
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
}

TEST_F(Password, FiveRefusalsEndTheEngine) {
    ASSERT_NE(registerWithPassword(), nullptr);
    meshonEscnData.status = 10;  // in a group: the layer refuses a new suffix every time
    // Drops what registration delivered, so an alarm found below belongs to the refresh.
    g_delivered.clear();
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    mn_client_process_ae_signaling(settings(2, 0x55, "-pass\tnew", 2).data(), 662);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Four pauses make 2.0 s, and the bound allows a little less. A pause after the fifth try is
    // not required.
    EXPECT_GE(took, 1.9);  // four pauses of 500 ms between the five tries
    EXPECT_EQ(log.count("MNHLSetSdAuthPin is success"), 0u);
    EXPECT_TRUE(log.contains("MNHLSetSdAuthPin is not good")) << log.dump();
    EXPECT_TRUE(mn_client_exit_requested());
    EXPECT_EQ(mc.exit_reason, MN_EXIT_REASON_ERROR);
    bool alarmed = false;
    // The size is tested before byte 6 is read, so a short message is not read past its end.
    for (const Bytes &m : g_delivered) alarmed |= m[0] == 150 && m.size() > 6 && m[6] == 2;
    EXPECT_TRUE(alarmed);
    // The checks after the status was set are EXPECTs, so this line is reached even when one fails
    // and teardown does not see the group status.
    meshonEscnData.status = 0;
}

}  // namespace
