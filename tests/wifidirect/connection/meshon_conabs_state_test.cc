// The connection layer's state on its core: the timers, the module start against the simulated
// supplicant (every command byte for byte, in order), NO_L2 after 21 "NOTREADY" answers, the
// existing-group check, the process check of the idle waits, the stops, and the reading of
// replies (values and hardware addresses).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;

// Global because the layer takes a plain function as its callback. Events are stored as copies, so
// tests can read them after the callback has returned.
std::vector<MNHLEvent> g_events;
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

// Shares the layer's global state between tests, so triggers and recorded events are cleared
// before each one. A test constructs SimWpas before it calls open().
class State : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd3st" + std::to_string(getpid())).c_str(), 1);
        g_events.clear();
        g_conabsTermHandled = 0;
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.hsl_stopped = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.ipc_fin = 0;
        MNHLRegCallback(1, recordEvent);
    }
    void TearDown() override {
        MNHLStopHSL();
        meshonEscnData.notifyEvent = nullptr;
        // The module start fills in the address; left there, it would break the NO_L2 test, which
        // expects zeros in an event raised before STATUS is answered.
        memset(meshonEscnData.myMac, 0, 6);
    }
    void open() {
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        meshonEscnData.wpas_cb_sock = mn_conabs_init_wpa_interface_cb();
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
    }
};

// Times are in milliseconds. An expiry that is reported also unsets the timer, and an unset timer
// keeps reporting expiry, so asking again after it ran out still gives 1.
TEST(Timers, ExpiryAndRemainder) {
    mn_conabs_timer t;
    EXPECT_EQ(mn_conabs_timer_expire(&t), 1);  // never set: expired
    mn_conabs_timer_set(&t, 100);
    EXPECT_TRUE(mn_conabs_is_timer_set(&t));
    EXPECT_EQ(mn_conabs_timer_expire(&t), 0);
    EXPECT_GT(mn_conabs_timer_remained(&t), 50);
    // Ages are unsigned: a start time just before the 32-bit wrap still counts correctly.
    t.inittime = mn_gettime() - 150;
    EXPECT_LT(mn_conabs_timer_remained(&t), 0);
    EXPECT_EQ(mn_conabs_timer_expire(&t), 1);
    EXPECT_FALSE(mn_conabs_is_timer_set(&t));
    mn_conabs_timer_set(&t, 0);
    EXPECT_EQ(mn_conabs_timer_expire(&t), 1);
    mn_conabs_timer_set(&t, 1000);
    mn_conabs_timer_unset(&t);
    EXPECT_EQ(mn_conabs_timer_expire(&t), 1);
}

// A value follows '=' or '>' and runs to the next space or the end of the text, so a line break at
// the end stays in it. An empty value counts as not found.
TEST(Replies, ValuesAndAddresses) {
    struct Case {
        const char *text, *key;
        int result;
        const char *want;
    } cases[] = {
        {"p2p_device_address=02:11:22:33:44:55 wpa_state=COMPLETED\n", "p2p_device_address", 0,
         "02:11:22:33:44:55"},
        {"p2p_device_address=02:11:22:33:44:55 wpa_state=COMPLETED\n", "wpa_state", 0,
         "COMPLETED\n"},
        {"ab=1 cd>2", "cd", 0, "2"},
        {"a=1", "zz", -1, ""},
        {"k=12345678901234567890123456789", "k", 0,
         "12345678901234567890123456789"},                  // 29 characters
        {"k=123456789012345678901234567890", "k", -1, ""},  // 30: too long
        {"k=", "k", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        std::string text = c.text;
        // 30 bytes hold 29 characters and the terminator, which is the limit the two long cases
        // test from either side. A refused value leaves the buffer empty.
        char out[30] = {};
        EXPECT_EQ(mn_conabs_tool_get_opt(text.data(), c.key, out), c.result);
        EXPECT_EQ(std::string(out, strnlen(out, sizeof(out))), c.want);
        EXPECT_EQ(text, c.text);  // the text is left as it was
    }
    // Six pairs of hex digits in either case, separated by colons. The output is compared only on
    // success, so the failing cases give no expected bytes.
    struct Addr {
        const char *text;
        int result;
        uint8_t want[6];
    } addrs[] = {
        {"02:1a:B3:ff:00:9C", 0, {0x02, 0x1a, 0xb3, 0xff, 0x00, 0x9c}},
        {"02:1a:B3:ff:00", -1, {}},
        {"02-1a-B3-ff-00-9C", -1, {}},
        {"0g:1a:B3:ff:00:9C", -1, {}},
        {"", -1, {}},
    };
    for (const auto &a : addrs) {
        SCOPED_TRACE(a.text);
        uint8_t out[6] = {};
        EXPECT_EQ(mn_conabs_tool_hwaddr_aton(a.text, out), a.result);
        if (a.result == 0) {
            EXPECT_EQ(memcmp(out, a.want, 6), 0);
        }
    }
}

// The texts are written into the state by hand, so the expected commands do not depend on
// initialisation or on the derivation.
TEST_F(State, ModuleStartSendsTheConfigurationInOrder) {
    SimWpas sim({true, "", ""});
    open();
    snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "%s", "REQTEXT");
    snprintf(meshonEscnData.sd_resp_str, sizeof(meshonEscnData.sd_resp_str), "%s", "RESPTEXT");
    snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "%s",
             "DIRECT-abMESHON1234");
    snprintf(meshonEscnData.wifi_passphrase, sizeof(meshonEscnData.wifi_passphrase), "%s",
             "0123456789ABCDEF0123");
    meshonEscnData.sd_policy = 2;
    // One refusal makes this command appear twice in the list, and the lower bound of 100 ms on
    // the whole start shows that the layer waits before trying again.
    sim.rule("SET persistent_reconnect 1", 1, {"FAIL\n"});
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mn_conabs_wpas_module_init(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The address comes from the simulator's answer to STATUS, the second command of the sequence.
    EXPECT_EQ(memcmp(meshonEscnData.myMac, mac, 6), 0);
    ASSERT_TRUE(sim.waitCommands(11, 2000));
    EXPECT_EQ(sim.commands(),
              (std::vector<std::string>{
                  "PING", "STATUS", "SET persistent_reconnect 1", "SET persistent_reconnect 1",
                  "MESHON_CONFIG meshon REQTEXT RESPTEXT",
                  "MESHON_CONFIG ssid DIRECT-abMESHON1234 0123456789ABCDEF0123", "P2P_FLUSH",
                  "LIST_NETWORKS", "ENABLE_VSSD", "SET update_config 0", "MESHON_PR_ON"}));
    EXPECT_TRUE(g_events.empty());  // no group on this host, supplicant not associated
    // The passphrase is in no log line; the SSID command is logged with "****".
    EXPECT_EQ(log.count("0123456789ABCDEF0123"), 0u) << log.dump();
    EXPECT_TRUE(log.contains("[#CMD REQ]MESHON_CONFIG ssid DIRECT-abMESHON1234 ****"));
    // TearDown does not reset the policy, so the test does it itself.
    meshonEscnData.sd_policy = 0;
}

TEST_F(State, TwentyFirstNotReadyRaisesNoL2) {
    SimWpas sim({true, "", ""});
    open();
    // The answers turn good after 21 refusals, so the start still completes with 1, and the event
    // is raised once and not again.
    sim.rule("PING", 21, {"NOTREADY\n"});
    EXPECT_EQ(mn_conabs_wpas_module_init(), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_NO_L2);
    const uint8_t mac[6] = {};
    EXPECT_EQ(memcmp(g_events[0].own_addr, mac, 6), 0);  // the address is not known before STATUS
}

TEST_F(State, ModuleStartStopsOnTrigger) {
    SimWpas sim({true, "", ""});
    open();
    // With a count of -1 the refusal never runs out, so only the trigger set by the other thread
    // can end the start, which then returns 0 instead of 1.
    sim.rule("PING", -1, {"FAIL\n"});
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        meshonEscnData.trigger_stop = 1;
    });
    EXPECT_EQ(mn_conabs_wpas_module_init(), 0);
    stopper.join();
}

// The file imitates the kernel's interface table, two heading lines and then one interface per
// line. A name beginning with p2p- is reported whatever the state; without one, a COMPLETED state
// is reported for wlan0.
TEST_F(State, ExistingGroupIsReported) {
    std::string dev = "/tmp/wd3netdev" + std::to_string(getpid());
    struct Case {
        const char *lines, *state;
        bool raised;
        const char *ifname;
    } cases[] = {
        {"  eth0: 1 2 3\n", "INACTIVE", false, ""},
        {"  eth0: 1\np2p-wlan0-3: 4 5\n", "INACTIVE", true, "p2p-wlan0-3"},
        {"p2p-p2p0-1: 0\n", "SCANNING", true, "p2p-p2p0-1"},
        {"  eth0: 1\n", "COMPLETED", true, "wlan0"},
        {"  eth0: 1\n", "COMPLETED\n", true, "wlan0"},  // the last line of a STATUS answer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        std::ofstream(dev) << "Inter-|   Receive\n face |bytes\n" << c.lines;
        g_events.clear();
        // Cleared for each case, so that a name left by the case before cannot pass for a result.
        memset(meshonEscnData.netifname, 0, sizeof(meshonEscnData.netifname));
        mn_conabs_detect_existing_group(c.state, dev.c_str());
        EXPECT_EQ(g_events.size(), c.raised ? 1u : 0u);
        if (c.raised) {
            EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND);
        }
        EXPECT_STREQ(meshonEscnData.netifname, c.ifname);
    }
    unlink(dev.c_str());
}

TEST_F(State, ProcessChangeRaisesPidChangeThenNodevice) {
    std::string name = "wd3pc" + std::to_string(getpid() % 100000);
    setenv("TAVI_MESHON_WPAS_PROCESS", name.c_str(), 1);
    SimWpas sim({true, "", name});
    open();
    // The module start is not run here, so the process id that later checks compare against is
    // recorded by hand.
    meshonEscnData.wpas_pid = mn_conabs_tool_get_pid(name.c_str());
    ASSERT_EQ(meshonEscnData.wpas_pid, sim.pid());
    // With the process unchanged, 150 calls must stay silent; this is more than the 102 allowed
    // below for noticing a change.
    for (int i = 0; i < 150; ++i) EXPECT_EQ(wpas_check_cb(1), 0);
    EXPECT_TRUE(g_events.empty());
    sim.restart();
    // The change need not be noticed on the first call. The loop ends with the first call that
    // raises anything, so finding two events shows that a single call raised both, in this order.
    for (int i = 0; i < 102 && g_events.empty(); ++i) wpas_check_cb(1);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_WPAS_PID_CHG);
    EXPECT_EQ(g_events[1].code, CB_MESHON_HSL_EVENT_NODEVICE);
    EXPECT_EQ(meshonEscnData.trigger_term, 1);
    unsetenv("TAVI_MESHON_WPAS_PROCESS");
}

TEST_F(State, StopsActOnce) {
    SimWpas sim({true, "", ""});
    open();
    LogCapture log;
    // The second stop also returns 1, but the closing message must appear once over both calls,
    // and the sockets stay at -1.
    EXPECT_EQ(MNHLStopHSL(), 1);
    EXPECT_EQ(meshonEscnData.wpas_sock, -1);
    EXPECT_EQ(meshonEscnData.wpas_cb_sock, -1);
    EXPECT_EQ(mn_do_check_multiple_instance(), 0);  // the event port is free again
    EXPECT_EQ(MNHLStopHSL(), 1);
    EXPECT_EQ(log.count("[## STOP HSL ##] IPC CLOSED. RETURN"), 1u);
    // Unlike the plain stop, what is checked here is the request: the trigger is raised and
    // logged.
    MNHLStopHSL_SAFE();
    EXPECT_EQ(meshonEscnData.safe_stop_trigger, 1);
    EXPECT_TRUE(log.contains("SAFE STOP TRIGGER"));
}

}  // namespace
