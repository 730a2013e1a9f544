// Supplicant events on the layer's core: recognising lines read from the event socket, splitting
// them into tokens (quoted names, the token cap), the dispatch of each event over one table of
// lines with the peer list and the event records they leave (every byte beyond a record's
// fields zero), ageing after 30 s with times set, stations of an owned group and the requests
// that new peers get by policy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;

// Holds whole records rather than just codes, because several tests compare them byte by byte.
std::vector<MNHLEvent> g_events;
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

const uint8_t kMe[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// A malformed address is reported as a test failure, but the six bytes are returned all the same,
// so the caller carries on.
std::vector<uint8_t> mac(const char *text) {
    std::vector<uint8_t> m(6);
    EXPECT_EQ(mn_conabs_tool_hwaddr_aton(text, m.data()), 0) << text;
    return m;
}

// The address goes in twice, as sender and as device address. The name is passed with its own
// quotes and is followed directly by config_methods, which the splitter needs to keep a name with
// blanks in one piece. The last pair in rest ends the line.
std::string found(const char *addr, const char *name, const char *rest) {
    return std::string("<3>P2P-DEVICE-FOUND ") + addr + " p2p_dev_addr=" + addr +
           " pri_dev_type=10-0050F204-5 name=" + name + " config_methods=0x188 " + rest;
}

// Dispatches one line as the event loop does: recognised, split, handled.
void feed(const std::string &line) {
    // Indices 1 to 23 are events that can be dispatched. 24 means the line was not recognised, so
    // such a line goes no further.
    int index = mn_conabs_match_event(line.c_str());
    if (index > 0 && index <= 23) mn_conabs_dispatch_line(index, line.c_str());
}

// Walks the list from its head, so the result shows the sort order as well as the members.
std::vector<std::string> listOrder() {
    std::vector<std::string> out;
    char b[18];
    for (const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p; p = p->next) {
        const uint8_t *a = p->p2p_neighbor;
        snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        out.push_back(b);
    }
    return out;
}

// These tests share the global meshonEscnData, so each starts from status 1 and policy 2 with the
// stop flags down, and leaves an empty peer list behind.
class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", ("wd3ev" + std::to_string(getpid())).c_str(), 1);
        g_events.clear();
        g_conabsTermHandled = 0;
        // A terminating event raises trigger_term and nothing in that test lowers it again, so the
        // flags are cleared here for whichever test runs next.
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.hsl_stopped = 0;
        meshonEscnData.ipc_fin = 0;
        meshonEscnData.status = 1;
        meshonEscnData.last_status = 1;
        meshonEscnData.sd_policy = 2;
        meshonEscnData.be_go = 1;
        // The own address appears in found and lost records, and a peer reported under it is
        // ignored.
        memcpy(meshonEscnData.myMac, kMe, 6);
        MNHLRegCallback(1, recordEvent);
    }
    void TearDown() override {
        MNHLStopHSL();
        mn_conabs_remove_peer_list();
        mn_init_sd_target_addrs();
        meshonEscnData.notifyEvent = nullptr;
        meshonEscnData.sd_policy = 0;
        meshonEscnData.be_go = 0;
        memset(meshonEscnData.myMac, 0, 6);
    }
};

// Needs no fixture: it calls the matching, splitting and flag functions directly, without a socket
// or a peer list.
TEST(EventLines, PrefixesAndTokens) {
    struct Case {
        const char *line;
        // 24 stands for no match. Some prefixes include the blank after the name and some do not:
        // P2P-DEVICE-FOUNDX fails, while AP-STA-CONNECTED matches with the address joined on. A
        // leading "<3>" may be absent, but "<x>" is not accepted in its place.
        int index;
    } cases[] = {
        {"P2P-DEVICE-FOUND 02:00:00:00:00:01 p2p_dev_addr=02:00:00:00:00:01", 10},
        {"<3>P2P-DEVICE-FOUND 02:00:00:00:00:01", 10},
        {"<3>AP-STA-CONNECTED02:00:00:00:00:01", 22},  // no blank needed
        {"AP-STA-DISCONNECTED 02:00:00:00:00:01", 23},
        {"<3>P2P-GO-NEG-REQUEST 02:00:00:00:00:01 dev_passwd_id=4", 12},
        {"<3>WPAS-EVEN-NULL", 24},  // index 0 is never recognised
        {"<x>P2P-DEVICE-FOUND 02:00:00:00:00:01", 24},
        {"CTRL-EVENT-SCAN-RESULTS ", 24},
        {"P2P-DEVICE-FOUNDX", 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(mn_conabs_match_event(c.line), c.index);
    }
    // A quoted name with blanks is one token, quotes included, when " config_methods" follows.
    std::string line = found("02:00:00:00:00:01", "'My  Phone'", "dev_capab=0x25");
    // Blank, '=' and '>' all separate tokens, so "<3>" leaves "<3" as token 0 and the event name
    // becomes token 1.
    mnc_arg_buf *t = alloc_mnc_arg_buf(line.c_str(), "= >");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->argv[0], "<3");
    EXPECT_STREQ(t->argv[1], "P2P-DEVICE-FOUND");
    // Gives the index of the key; its value is the token after it.
    int name = getopt_idx_mnc_arg_buf(t, "name");
    ASSERT_GE(name, 0);
    EXPECT_STREQ(t->argv[name + 1], "'My  Phone'");
    // dev_capab=0x25 ends the line, so the key is the last token but one.
    EXPECT_EQ(get_idx_mnc_arg_buf(t, "dev_capab"), t->argc - 2);
    EXPECT_EQ(getopt_idx_mnc_arg_buf(t, "0x25"), -1);  // the last token has no value
    free_mnc_arg_buf(t);
    // Without " config_methods" the token stays as split.
    t = alloc_mnc_arg_buf("<3>X name='a b' dev_capab=1", "= >");
    // The blank inside the quotes splits the name into 'a and b', and the key's value is just the
    // first part.
    EXPECT_STREQ(t->argv[getopt_idx_mnc_arg_buf(t, "name") + 1], "'a");
    free_mnc_arg_buf(t);
    // At most 100 tokens; an empty line has none.
    std::string many;
    // 150 tokens, k0 to k149; those from k100 on are dropped, so k99 is the last one kept.
    for (int i = 0; i < 150; ++i) many += "k" + std::to_string(i) + " ";
    t = alloc_mnc_arg_buf(many.c_str(), "= >");
    EXPECT_EQ(t->argc, 100);
    EXPECT_STREQ(t->argv[99], "k99");
    free_mnc_arg_buf(t);
    t = alloc_mnc_arg_buf("  = >", "= >");
    // A line made of separators alone still gives a buffer, with a count of 0, and it has to be
    // freed like any other.
    EXPECT_EQ(t->argc, 0);
    free_mnc_arg_buf(t);
    EXPECT_EQ(mn_conabs_tool_has_string("a=1 wpa_state=COMPLETED", "wpa_state"), 1);
    EXPECT_EQ(mn_conabs_tool_has_string("a=1 wpa_state=COMPLETED", "ssid"), 0);
    // The arguments are the device and the group capability. Between 0x09 and 0x01 the bit 0x08
    // makes the difference, so the group side must have it. Between 0x25 and 0x27 it is the bit
    // 0x02, which rules the peer out on the device side.
    EXPECT_EQ(mn_is_go(0x25, 0x09), 1);
    EXPECT_EQ(mn_is_go(0x21, 0x0B), 1);
    EXPECT_EQ(mn_is_go(0x25, 0x01), 0);
    EXPECT_EQ(mn_is_go(0x27, 0x09), 0);
}

// Reads real datagrams through the event socket: a normal line, one too short to be an event and
// one longer than the buffer.
TEST_F(Events, ReadFromTheSocket) {
    SimWpas sim({true, "", ""});
    meshonEscnData.wpas_cb_sock = mn_conabs_init_wpa_interface_cb();
    char buf[kWpasEventSize];
    sim.event("<3>P2P-DEVICE-LOST p2p_dev_addr=02:00:00:00:00:01");
    // Waits up to 2000 ms for the line to arrive, so that the read after it finds data.
    ASSERT_EQ(wpas_check_cb(2000), 1);
    // 11 is the index of P2P-DEVICE-LOST.
    EXPECT_EQ(wpas_read_cb(buf), 11);
    sim.event("ab");  // two bytes: dropped
    ASSERT_EQ(wpas_check_cb(2000), 1);
    // 0 is not the index of an event, so it can stand for a dropped message.
    EXPECT_EQ(wpas_read_cb(buf), 0);
    sim.event("<3>P2P-DEVICE-LOST " + std::string(4000, 'x'));  // kept up to 2999 bytes
    ASSERT_EQ(wpas_check_cb(2000), 1);
    // The name stands at the start of the line, so cutting off the tail does not hinder
    // recognition.
    EXPECT_EQ(wpas_read_cb(buf), 11);
    // The cut text still ends in a zero byte, which strlen relies on here.
    EXPECT_EQ(strlen(buf), 2999u);
}

// All rows work on one peer list, in order: the update and the lost rows need the peers that
// earlier rows added. Each line has to raise exactly the one record described, or no event at all.
TEST_F(Events, DispatchTable) {
    struct Expect {
        uint32_t code;  // 0: no event
        uint32_t role;
        const char *peer;
        // Quotes belong to the name. The long one keeps its first 32 bytes: the opening quote, 26
        // letters and 01234, with the closing quote cut off.
        const char *name;  // nullptr: as in the line
        // These are 16 bits wide, so larger numbers keep just their low 16 bits: 70000 becomes
        // 4464 and 65537 becomes 1.
        uint16_t port, thpt, info;
        // common and auth are both 1 for a vendor capability such as 0x000F01EF8001. Without bit
        // 15 (0x000F01EF0001), or with another start (0x000A...), both stay 0.
        int32_t category, common, auth;
    };
    struct Case {
        const char *what;
        std::string line;
        Expect want;
    } cases[] = {
        {"unprefixed line refused",
         "P2P-DEVICE-FOUND 02:00:00:00:00:07 p2p_dev_addr=02:00:00:00:00:07 name='x' "
         "config_methods=0 dev_capab=0x25 group_capab=0x0",
         {}},
        {"plain peer",
         found("02:00:00:00:00:01", "'One'", "dev_capab=0x25 group_capab=0x0"),
         {0x2001, 0, "02:00:00:00:00:01", "'One'", 0, 0, 0, 3, 0, 0}},
        {"group owner, quoted name with a blank",
         found("02:00:00:00:00:02", "'Two Phone'", "dev_capab=0x25 group_capab=0x9"),
         {0x2001, 1, "02:00:00:00:00:02", "'Two Phone'", 0, 0, 0, 3, 0, 0}},
        {"valid vendor capability",
         found("02:00:00:00:00:03", "'Three'",
               "dev_capab=0x25 group_capab=0x0 p2p_vs_capab=0x000F01EF8001"),
         {0x2002, 0, "02:00:00:00:00:03", "'Three'", 0, 0, 0, 3, 1, 1}},
        {"vendor capability without bit 15",
         found("02:00:00:00:00:04", "'Four'",
               "dev_capab=0x25 group_capab=0x0 p2p_vs_capab=0x000F01EF0001"),
         {0x2001, 0, "02:00:00:00:00:04", "'Four'", 0, 0, 0, 3, 0, 0}},
        {"foreign vendor capability",
         found("02:00:00:00:00:05", "'Five'",
               "dev_capab=0x25 group_capab=0x0 p2p_vs_capab=0x000A01EF8001"),
         {0x2001, 0, "02:00:00:00:00:05", "'Five'", 0, 0, 0, 3, 0, 0}},
        {"display peer, category 9",
         found("02:00:00:00:00:06", "'Six'",
               "dev_capab=0x21 group_capab=0x0a wfd_dev_info=0x0110 wfd_ctrl_port=7236 "
               "wfd_max_tput=300"),
         {0x200A, 0, "02:00:00:00:00:06", "'Six'", 300, 7236, 0x10, 9, 0, 0}},
        {"display product peer",
         found("02:00:00:00:00:08", "'Eight'",
               "dev_capab=0x23 group_capab=0x0 wfd_dev_info=0x0100 wfd_ctrl_port=70000 "
               "wfd_max_tput=65537 p2p_vs_capab=0x000F01EF8001"),
         {0x2007, 0, "02:00:00:00:00:08", "'Eight'", 1, 4464, 0, 3, 1, 1}},
        {"name over 32 bytes",
         found("02:00:00:00:00:09", "'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'",
               "dev_capab=0x25 group_capab=0x0"),
         {0x2001, 0, "02:00:00:00:00:09", "'ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0, 0, 0, 3, 0, 0}},
        {"a key missing",
         "<3>P2P-DEVICE-FOUND 02:00:00:00:00:0a p2p_dev_addr=02:00:00:00:00:0a "
         "name='n' config_methods=0 dev_capab=0x25",
         {}},
        {"own address", found("02:11:22:33:44:55", "'Me'", "dev_capab=0x25 group_capab=0x0"), {}},
        {"update of a listed peer",
         found("02:00:00:00:00:01", "'One again'", "dev_capab=0x25 group_capab=0x9"),
         {0x2001, 1, "02:00:00:00:00:01", "'One again'", 0, 0, 0, 3, 0, 0}},
        {"device lost",
         "<3>P2P-DEVICE-LOST p2p_dev_addr=02:00:00:00:00:02",
         {0x2004, 0, "02:00:00:00:00:02", "", 0, 0, 0, 0, 0, 0}},
        {"device lost, unknown", "<3>P2P-DEVICE-LOST p2p_dev_addr=02:00:00:00:00:77", {}},
        {"station joined",
         "<3>AP-STA-CONNECTED 02:00:00:00:55:01 p2p_dev_addr=02:00:00:00:99:01",
         {0x1004, 1, "02:00:00:00:99:01", "", 0, 0, 0, 0, 0, 0}},
        {"station left",
         "<3>AP-STA-DISCONNECTED 02:00:00:00:00:01",
         {0x1009, 0, "02:00:00:00:00:01", "", 0, 0, 0, 0, 0, 0}},
        {"station without address", "<3>AP-STA-DISCONNECTED", {}},
        {"state change", "<3>CTRL-EVENT-STATE-CHANGE id=0 state=9 BSSID=00:00:00:00:00:00", {}},
    };
    // Lives across the whole loop, so the check after it sees the log of all rows.
    LogCapture log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        feed(c.line);
        if (c.want.code == 0) {
            // g_events[0] is read just when the check fails, and then the list is not empty.
            EXPECT_TRUE(g_events.empty()) << std::hex << g_events[0].code;
            continue;
        }
        ASSERT_EQ(g_events.size(), 1u);
        // Starts all zero, so a byte the layer fills without a matching expectation makes the
        // comparison fail.
        MNHLEvent want{};
        want.code = c.want.code;
        want.role = c.want.role;
        auto peer = mac(c.want.peer);
        memcpy(want.peer_addr, peer.data(), 6);
        // True for the found codes of the table, 0x2001, 0x2002, 0x2007 and 0x200A, which fill in
        // the peer's details. The lost code 0x2004 shares the group 0x2000 but carries addresses
        // alone, and the station codes 0x1004 and 0x1009 just the peer address.
        bool foundCode = (c.want.code & 0xF000) == 0x2000 && c.want.code != 0x2004;
        if (foundCode || c.want.code == 0x2004) {
            memcpy(want.own_addr, kMe, 6);  // go_addr is the (zero) group owner's address
        }
        if (foundCode) {
            // Copies at most 32 bytes and no terminator, so a name of full length fills the field
            // to its end.
            memcpy(want.peer_name, c.want.name, strnlen(c.want.name, 32));
            want.wfd_port = c.want.port;
            want.wfd_max_thpt = c.want.thpt;
            want.wfd_info = c.want.info;
            want.category = c.want.category;
            want.common_svc = c.want.common;
            want.auth_passwd = c.want.auth;
        }
        EXPECT_EQ(memcmp(&g_events[0], &want, sizeof(want)), 0)
            << std::hex << g_events[0].code << " role " << g_events[0].role << " name "
            << std::string(g_events[0].peer_name, 32) << " cat " << std::dec
            << g_events[0].category;
    }
    EXPECT_TRUE(log.contains("[FSM] Illegal operation"));
    // Taken from state=9 in the last row, which raises no event.
    EXPECT_EQ(meshonEscnData.current_wpas_status, 9);
    // Largest address first; a lost peer stays, in state LOST.
    EXPECT_EQ(listOrder(), (std::vector<std::string>{"02:00:00:00:00:09", "02:00:00:00:00:08",
                                                     "02:00:00:00:00:06", "02:00:00:00:00:05",
                                                     "02:00:00:00:00:04", "02:00:00:00:00:03",
                                                     "02:00:00:00:00:02", "02:00:00:00:00:01"}));
    // The peers ending in 01 to 06, 08 and 09. Not listed are the unprefixed line, the one with a
    // missing key, the own address and the unknown lost peer.
    EXPECT_EQ(meshonEscnData.p2p_neighbor_cnt, 8);
    EXPECT_EQ(mn_conabs_get_wpas_peer(mac("02:00:00:00:00:02").data())->status, MN_PEER_LOST);
    const mn_p2p_neighbor *one = mn_conabs_get_wpas_peer(mac("02:00:00:00:00:01").data());
    EXPECT_STREQ(one->dev_name, "'One again'");
    // The joining station's device address ends in 99:01 and so matches this peer when the fifth
    // byte is ignored; the leaving station gives the exact address.
    EXPECT_EQ(one->connected, 0);  // set by the fifth-byte-blind lookup, cleared by the exact one
    EXPECT_EQ(mn_conabs_get_wpas_peer(mac("02:00:00:00:00:03").data())->vs_capab, 0x000F01EF8001u);
    // A vendor capability without bit 15 is not stored, so the field stays 0 instead of holding
    // 0x000F01EF0001.
    EXPECT_EQ(mn_conabs_get_wpas_peer(mac("02:00:00:00:00:04").data())->vs_capab, 0u);
    // A peer reported again after being lost is active again.
    feed(found("02:00:00:00:00:02", "'Two'", "dev_capab=0x25 group_capab=0x0"));
    EXPECT_EQ(mn_conabs_get_wpas_peer(mac("02:00:00:00:00:02").data())->status, MN_PEER_ACTIVE);
}

// Ageing differs from a device lost event: the old peer is taken off the list and reported, where
// the event leaves it listed in state LOST.
TEST_F(Events, AgeingAfterThirtySeconds) {
    feed(found("02:00:00:00:00:01", "'Old'", "dev_capab=0x25 group_capab=0x0"));
    feed(found("02:00:00:00:00:02", "'Recent'", "dev_capab=0x25 group_capab=0x0"));
    uint32_t now = mn_gettime();
    // 30001 is just past the limit of 30000 ms, while the other peer, at 29000, has a second to
    // spare for the time the test itself takes.
    mn_conabs_get_wpas_peer(mac("02:00:00:00:00:01").data())->last_shown_time = now - 30001;
    mn_conabs_get_wpas_peer(mac("02:00:00:00:00:02").data())->last_shown_time = now - 29000;
    // Drops the two found events, so that the one left afterwards comes from ageing.
    g_events.clear();
    mn_conabs_plumb_peer_list();
    EXPECT_EQ(listOrder(), std::vector<std::string>{"02:00:00:00:00:02"});
    EXPECT_EQ(meshonEscnData.p2p_neighbor_cnt, 1);
    ASSERT_EQ(g_events.size(), 1u);
    // A lost record carries the code and two addresses; the rest has to be zero.
    MNHLEvent want{};
    want.code = CB_MESHON_HSL_EVENT_LOST_DEV;
    memcpy(want.own_addr, kMe, 6);
    memcpy(want.peer_addr, mac("02:00:00:00:00:01").data(), 6);
    EXPECT_EQ(memcmp(&g_events[0], &want, sizeof(want)), 0);
}

// Each row sets the policy and the status, feeds one line and checks the status it leads to. A
// negotiation request leads to 9 and a started group to 10.
TEST_F(Events, StateEventsAndStatus) {
    struct Case {
        const char *line;
        int policy, status, wantStatus;
        uint32_t code;
    } cases[] = {
        {"<3>P2P-GO-NEG-REQUEST 02:00:00:00:00:01 dev_passwd_id=4", 2, 1, 9, 0},
        {"<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"SSIDx\"", 2, 1, 10, 0x1001},
        {"<3>P2P-DEVICE-FOUND 02:00:00:00:00:01 p2p_dev_addr=02:00:00:00:00:01 name='x' "
         "config_methods=0 dev_capab=0x25 group_capab=0x0",
         2, 9, 9, 0},  // not while forming a group
        {"<3>AP-STA-CONNECTED 02:00:00:00:00:01 p2p_dev_addr=02:00:00:00:00:01", 3, 10, 10, 0xA006},
        {"<3>AP-STA-CONNECTED 02:00:00:00:00:01 p2p_dev_addr=02:00:00:00:00:01", 3, 10, 10,
         0},  // accepted once
        {"<3>CTRL-EVENT-TERMINATING ", 2, 1, 1, 0x9001},
    };
    // Cleared once before the loop and not for each row, because the second of the two equal
    // station lines has to meet what the first one left.
    meshonEscnData.notified = 0;
    snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "SSID");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        g_events.clear();
        meshonEscnData.sd_policy = c.policy;
        meshonEscnData.status = c.status;
        feed(c.line);
        EXPECT_EQ(meshonEscnData.status, c.wantStatus);
        // last_status follows on every line, even an ignored one. The third row starts with 10
        // left in it by the second, and it has to read 9 although the found line does nothing.
        EXPECT_EQ(meshonEscnData.last_status, c.wantStatus);
        if (c.code == 0) {
            EXPECT_TRUE(g_events.empty());
        } else {
            ASSERT_EQ(g_events.size(), 1u);
            EXPECT_EQ(g_events[0].code, c.code);
        }
    }
    // Left at 1 when the test ends; SetUp lowers it again.
    EXPECT_EQ(meshonEscnData.trigger_term, 1);
    EXPECT_EQ(meshonEscnData.p2p_neighbor_list, nullptr);
}

// Shows when a newly found peer is asked at once. Policy 0 goes by address and group ownership,
// policy 2 asks the chosen target alone, and policy 4 does not even ask the target.
TEST_F(Events, NewPeersGetRequestsByPolicy) {
    SimWpas sim({true, "", ""});
    meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
    // A short request text lets the commands be compared in full rather than by prefix.
    snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "REQ0");
    struct Case {
        int policy;
        const char *addr, *groupcap;
        bool target;
        int state;
    } cases[] = {
        {0, "02:11:22:33:44:56", "0x0", false, MN_PEER_SD_PENDING},  // larger than mine
        {0, "02:11:22:33:44:54", "0x0", false, MN_PEER_SD_SKIP},     // smaller
        {0, "02:11:22:33:44:53", "0x9", false, MN_PEER_SD_PENDING},  // smaller, group owner
        {2, "02:00:00:00:00:01", "0x0", false, MN_PEER_ACTIVE},
        {2, "02:00:00:00:00:02", "0x0", true, MN_PEER_SD_PENDING},
        {4, "02:00:00:00:00:03", "0x0", true, MN_PEER_ACTIVE},
    };
    std::vector<std::string> want;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        meshonEscnData.sd_policy = c.policy;
        // The target has to be set before the line is fed, because the request goes out while the
        // found event is handled.
        if (c.target) memcpy(meshonEscnData.sd_target, mac(c.addr).data(), 6);
        // The id is advanced before use, so 0x40 here gives the 41 in 0400ff41REQ0. Resetting it
        // for each row makes the expected commands differ in the address alone.
        meshonEscnData.trans_id = 0x40;
        feed(found(c.addr, "'p'",
                   (std::string("dev_capab=0x25 group_capab=") + c.groupcap).c_str()));
        EXPECT_EQ(mn_conabs_get_wpas_peer(mac(c.addr).data())->status, c.state);
        // Just the peers left waiting for an answer were sent a request, three of the six rows.
        if (c.state == MN_PEER_SD_PENDING)
            want.push_back(std::string("P2P_SERV_DISC_REQ ") + c.addr + " 0400ff41REQ0");
        // A found line is not handled in every status, so the next row starts from 1 again.
        meshonEscnData.status = 1;
    }
    ASSERT_TRUE(sim.waitCommands(want.size(), 2000));
    EXPECT_EQ(sim.commands(), want);
    meshonEscnData.sd_req_str[0] = '\0';
}

// Removes the obstacles to listening one at a time: first there is no peer, then the timer runs,
// then a peer awaits its answer.
TEST_F(Events, ListenOnlyWhilePeersArePresentAndNoneWaits) {
    SimWpas sim({true, "", ""});
    meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
    // A running timer blocks listening, so one left over would hide what the test looks for.
    mn_conabs_timer_unset(&meshonEscnData.listenTimer);
    int sent = 0;
    // Each permitted call would send with a chance of one half, so 40 silent calls in a row are
    // practically proof that listening is blocked.
    for (int i = 0; i < 40; ++i) sent += mn_do_listen();  // no peers: never
    EXPECT_EQ(sent, 0);
    feed(found("02:00:00:00:00:01", "'p'", "dev_capab=0x25 group_capab=0x0"));
    // Stops at the first command sent, so the count is exactly 1 from here on.
    for (int i = 0; i < 40 && sent == 0; ++i) sent += mn_do_listen();  // a 50 % chance each
    ASSERT_EQ(sent, 1);
    ASSERT_TRUE(sim.waitCommands(1, 2000));
    std::string cmd = sim.commands()[0];
    ASSERT_EQ(cmd.substr(0, 11), "P2P_LISTEN ");
    // "P2P_LISTEN " has 11 characters and the duration in milliseconds follows. It is drawn anew
    // each time, so the test checks a range of 3000 to 3999.
    int ms = std::stoi(cmd.substr(11));
    EXPECT_GE(ms, 3000);
    EXPECT_LT(ms, 4000);
    EXPECT_GT(mn_conabs_timer_remained(&meshonEscnData.listenTimer), 2000);
    for (int i = 0; i < 40; ++i) sent += mn_do_listen();  // the timer runs: no second listen
    EXPECT_EQ(sent, 1);
    // With the timer out of the way, the pending peer set next is the one thing left that can hold
    // listening back.
    mn_conabs_timer_unset(&meshonEscnData.listenTimer);
    mn_conabs_get_wpas_peer(mac("02:00:00:00:00:01").data())->status = MN_PEER_SD_PENDING;
    for (int i = 0; i < 40; ++i) sent += mn_do_listen();  // a discovery answer is awaited
    EXPECT_EQ(sent, 1);
}

}  // namespace
