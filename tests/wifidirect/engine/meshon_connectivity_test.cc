// The engine's connection-layer callback on its core, one table of events: the device reports
// (169), the launch (171), the warnings to the current application and to all, the connectivity
// records they change, the group removal after a failed targeted connection (a recording double
// of the layer's call) only while the own address is set, and events dropped without
// applications. Also the records' comparison key, the connect and disconnect requests, and a
// failed layer initialisation warning everyone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_udp.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

// The tap fills this from the bridge in delivery order. Byte 0 of a message is its type, bytes 2
// and 3 carry the application tag with the high byte first, and the body starts at offset 6. The
// fixture clears it, and so does each table row that counts messages.
std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

const uint8_t kPeer[6] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
const uint8_t kGo[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Returns copies, so the result stays valid after g_delivered is cleared or grows. It reads byte 0
// without a size check and so relies on the bridge delivering no empty message.
std::vector<Bytes> ofType(uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m[0] == type) out.push_back(m);
    return out;
}

// The value-initialised event leaves names, role, flags and interface zero unless a row sets them.
// The peer and group owner addresses differ, so a test can tell which of the two the callback put
// into a message.
MNHLEvent event(uint32_t code) {
    MNHLEvent e{};
    e.code = code;
    memcpy(e.peer_addr, kPeer, 6);
    memcpy(e.go_addr, kGo, 6);
    return e;
}

// The template is a local that dies on return, while the tests keep reading the returned record;
// they rely on the manager holding its own copy until del_all.
mn_connectivity_node *addRecord(const uint8_t *req, uint8_t established) {
    mn_connectivity_node r{};
    memcpy(r.req_con_mac, req, 6);
    r.est_flg = established;
    return mn_api_connectivity_manager_add(&r);
}

class Connectivity : public ::testing::Test {
  protected:
    // The context is a global shared by the tests, so it is reset before anything is built on it.
    // The tap goes in last, which keeps set-up traffic out of g_delivered.
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        ASSERT_EQ(mn_api_app_reg_manager_create(), 0);
        g_delivered.clear();
        // The layer's group removal runs outside a group here: it finds no interface and sends
        // nothing; each call leaves one log line.
        g_conabsNetDevPath = "/nonexistent/net/dev";
        mn_api_jni_set_tap(tap, nullptr);
    }
    // The tap comes off first, so messages caused by the clean-up are not recorded. The
    // applications are deleted before the registry that lists them is destroyed, and googletest
    // runs this even when an assertion in SetUp failed.
    void TearDown() override {
        mn_api_jni_set_tap(nullptr, nullptr);
        mn_api_connectivity_manager_del_all();
        mn_api_app_reg_manager_del_all();
        mn_api_app_reg_manager_destroy();
        mn_util_adq_destory(&mc.adq);
    }
    // Registers 0x71 and then 0x70. With two applications a warning to all arrives twice and one
    // to the current application once, and the tests expect 0x70 to be the current one. The final
    // clear drops what the registrations themselves sent.
    void registerApps() {
        ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x71, 8, "").data(), 666), 0);
        ASSERT_EQ(
            mn_client_process_ae_signaling(registration(1, 0x70, 9, "-rtype\tCW", 2).data(), 666),
            0);
        g_delivered.clear();
    }
};

// The rows run in order on the same two records, so what one row writes is still there for the
// next and for the checks after the loop. Moving a row can change the expected failure number.
TEST_F(Connectivity, CallbackRows) {
    // Without applications only CONAB_FIN is handled.
    MNHLEvent found = event(CB_MESHON_HSL_EVENT_FOUND_DEV);
    mn_client_cb_rx_event_from_hsl_lib(&found);
    MNHLEvent fin = event(CB_MESHON_HSL_EVENT_CONAB_FIN);
    mn_client_cb_rx_event_from_hsl_lib(&fin);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_EQ(mc.hsl_fin_flag, 1);
    registerApps();
    // This record carries the address that event() puts in by default, so most rows act on it.
    mn_connectivity_node *plain = addRecord(kPeer, 0);
    // It differs from kPeer in bytes that the comparison key keeps, so events for one record
    // cannot match the other. No record is made for kGo, which the row without a record depends
    // on.
    const uint8_t other[6] = {0x02, 0x99, 0, 0, 0, 7};
    mn_connectivity_node *established = addRecord(other, 1);

    struct Row {
        const char *what;
        uint32_t code;
        const uint8_t *peer;
        uint32_t myIp;
        uint8_t type;     // message expected (0: none)
        uint8_t warning;  // its warning number, for type 151
        size_t count;     // how many such messages
        int removes;      // group removals
    } rows[] = {
        {"launch", CB_MESHON_HSL_EVENT_LAUNCHED, kPeer, 0, 171, 0, 1, 0},
        {"disconnected", CB_MESHON_HSL_EVENT_DISCONNECTED, kPeer, 0, 151, 26, 1, 1},
        {"not responding, no address", CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND, kPeer, 0, 151, 175,
         1, 0},
        {"not responding, address set", CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND, kPeer, 0x0100000a,
         151, 175, 1, 1},
        {"disappeared, established", CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR, other, 0x0100000a, 0,
         0, 0, 0},
        {"auth failure, no record", CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL, kGo, 0x0100000a, 0, 0,
         0, 0},
        {"auth failure", CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL, kPeer, 0, 151, 177, 1, 0},
        {"frequency conflict", CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT, kPeer, 0, 151, 178,
         2, 0},
        {"connect limit", CB_MESHON_HSL_EVENT_FAIL_TO_CONNECT_LIMIT, kPeer, 0, 151, 30, 2, 0},
        {"process change", CB_MESHON_HSL_EVENT_WPAS_PID_CHG, kPeer, 0, 151, 180, 1, 0},
        {"existing group", CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND, kPeer, 0, 0, 0, 0, 1},
        {"no device", CB_MESHON_HSL_EVENT_NODEVICE, kPeer, 0, 0, 0, 0, 0},
        {"unknown code", 0x7777, kPeer, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        g_delivered.clear();
        // Set anew for each row, so an address given to one row does not leak into the next. The
        // two "not responding" rows differ only here: with 0 no removal is expected, with an
        // address exactly one.
        mc.my_ip = r.myIp;
        MNHLEvent e = event(r.code);
        memcpy(e.peer_addr, r.peer, 6);
        tavi::test::LogCapture log;
        mn_client_cb_rx_event_from_hsl_lib(&e);
        // The removal is counted through the line it logs when no group interface exists, so this
        // text must match the layer's message letter for letter. The capture lives for one row and
        // counts that row's event alone.
        EXPECT_EQ(log.count("remove group request but not vaild state"),
                  static_cast<size_t>(r.removes));
        // Silent rows stop here, because the checks below index got[0].
        if (r.type == 0) {
            EXPECT_TRUE(g_delivered.empty());
            continue;
        }
        // Comparing the count by type and then the total shows that the expected messages came and
        // that no message of another type came with them.
        auto got = ofType(r.type);
        ASSERT_EQ(got.size(), r.count);
        EXPECT_EQ(g_delivered.size(), r.count);
        if (r.type == 171) {
            // The whole launch message is compared. Its second byte is an id that varies from run
            // to run, so the expected value borrows it from the message itself.
            EXPECT_EQ(got[0], (Bytes{171, got[0][1], 0, 0x70, 0, 1, 0}));
        } else {
            EXPECT_EQ(got[0][6], r.warning);
            EXPECT_EQ(got[0][7], 'W');
        }
        // A single warning goes to the current application. The rows with a count of 2, warnings
        // 178 and 30, reach both registered applications and skip this block.
        if (r.count == 1 && r.type == 151) {
            EXPECT_EQ(got[0][3], 0x70);  // the current application
            // The address text starts at body offset 18. The two neighbour failures name the peer,
            // while the disconnect and process change rows name the group owner.
            const char *want = r.code == CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND ||
                                       r.code == CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL
                                   ? "12:34:56:78:9a:bc"
                                   : "02:00:00:00:00:01";
            EXPECT_STREQ(reinterpret_cast<const char *>(got[0].data() + 6 + 18), want);
        }
    }
    // The auth failure row is the last one meant to write this. The later rows use the same peer,
    // so the value also shows that they leave the failure number alone.
    EXPECT_EQ(plain->fail_num, CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL);
    EXPECT_NE(plain->fail_occur_time.sec, 0u);
    EXPECT_EQ(established->fail_num, 0u);  // left alone
    EXPECT_EQ(established->fail_occur_time.sec, 0u);

    // Stations set and clear the established mark; a group start stores its interface name.
    MNHLEvent join = event(CB_MESHON_HSL_EVENT_NEW_STA_JOIN);
    // The event carries kPeer, so it reaches the plain record, whose mark was 0 until now.
    mn_client_cb_rx_event_from_hsl_lib(&join);
    EXPECT_EQ(plain->est_flg, 1);
    MNHLEvent left = event(CB_MESHON_HSL_EVENT_STA_LEFT);
    mn_client_cb_rx_event_from_hsl_lib(&left);
    EXPECT_EQ(plain->est_flg, 0);
    EXPECT_NE(plain->left_time.sec, 0u);
    MNHLEvent up = event(CB_MESHON_HSL_EVENT_CONNECTED);
    snprintf(up.group_ifname, sizeof up.group_ifname, "p2p-wlan0-7");
    mn_client_cb_rx_event_from_hsl_lib(&up);
    EXPECT_STREQ(ifname, "p2p-wlan0-7");
    EXPECT_NE(plain->connected_time.sec, 0u);
}

TEST_F(Connectivity, DeviceReports) {
    registerApps();
    struct Row {
        uint32_t code;
        int32_t auth, common;
        uint8_t role;
        Bytes head5;
        uint8_t last;
    } rows[] = {
        {CB_MESHON_HSL_EVENT_FOUND_DEV, 1, 1, 1, {0, 1, 0, 1, 1}, 1},
        {CB_MESHON_HSL_EVENT_FOUND_DEV_NON, 1, 1, 0, {0, 0, 0, 0, 0}, 1},
        {CB_MESHON_HSL_EVENT_LOST_DEV, 0, 0, 0, {1, 0, 0, 0, 0}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        g_delivered.clear();
        MNHLEvent e = event(r.code);
        e.auth_passwd = r.auth;
        e.common_svc = r.common;
        e.role = r.role;
        // Copies the 32 characters without the literal's terminator, so the name field is
        // completely full. The callback has to bound its copy by the field size; the check for 32
        // zero bytes behind the name would show anything that ran over.
        memcpy(e.peer_name, "'A name of exactly 32 bytes....'", 32);  // not terminated
        mn_client_cb_rx_event_from_hsl_lib(&e);
        auto got = ofType(169);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 6u + 76);
        EXPECT_EQ(got[0][3], 0x70);
        // The body adds up to 76 bytes: 5 leading flags, 32 of name, 32 of zeros, 6 of address and
        // 1 closing flag. The slices below follow that order.
        Bytes body(got[0].begin() + 6, got[0].end());
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), r.head5);
        EXPECT_EQ(std::string(body.begin() + 5, body.begin() + 37),
                  "'A name of exactly 32 bytes....'");
        EXPECT_EQ(Bytes(body.begin() + 37, body.begin() + 69), Bytes(32, 0));
        EXPECT_EQ(Bytes(body.begin() + 69, body.begin() + 75), Bytes(kPeer, kPeer + 6));
        EXPECT_EQ(body[75], r.last);
    }
}

TEST_F(Connectivity, RecordsAndRequests) {
    // The comparison key ignores the first and fifth bytes.
    mn_connectivity_node *n = addRecord(kPeer, 0);
    EXPECT_EQ(Bytes(n->cmp_con_mac, n->cmp_con_mac + 6),
              (Bytes{0xff, 0x34, 0x56, 0x78, 0xff, 0xbc}));
    // The second address differs from kPeer only in bytes one and five and must still be found.
    // The last two differ in byte two and in byte six, which the key keeps, and must not be found.
    struct Case {
        Bytes addr;
        bool found;
    } cases[] = {
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}, true},
        {{0x10, 0x34, 0x56, 0x78, 0x00, 0xbc}, true},
        {{0x12, 0x35, 0x56, 0x78, 0x9a, 0xbc}, false},
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbd}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mn_api_connectivity_manager_find_by_cmp_mac(c.addr.data()) != nullptr, c.found);
    mn_connectivity_node beacon{};
    memcpy(beacon.est_con_mac, kGo, 6);
    memcpy(beacon.req_con_mac, kPeer, 6);  // the established address wins
    mn_api_connectivity_manager_add(&beacon);
    EXPECT_EQ(mc.conn_count, 2);
    EXPECT_EQ(mn_api_connectivity_manager_find_by_cmp_mac(kGo), mc.conn_head);

    // Connect (CW): the record is reset for the request; an unknown device gets a new one.
    registerApps();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(0x70);
    n->est_flg = 1;
    // Two entries lie back to back, each with its address at offset 64, so the second address sits
    // at MN_CONNECT_ENTRY + 64. The established mark was set to 1 just before so that its reset
    // becomes visible.
    Bytes entries(2 * MN_CONNECT_ENTRY, 0);
    memcpy(entries.data() + 64, kPeer, 6);
    entries[70] = 5;
    // Matches no listed key, so the request has to add a record and the count goes from 2 to 3.
    const uint8_t fresh[6] = {0x02, 0x55, 0, 0, 0, 9};
    memcpy(entries.data() + MN_CONNECT_ENTRY + 64, fresh, 6);
    mn_client_connect_request(app, entries.data(), 2, MN_CONNECT_ENTRY);
    EXPECT_EQ(n->est_flg, 0);
    EXPECT_EQ(n->req_flg, 1);
    EXPECT_NE(n->app_con_req_time.sec, 0u);
    mn_connectivity_node *added = mn_api_connectivity_manager_find_by_cmp_mac(fresh);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->req_flg, 1);
    EXPECT_EQ(mc.conn_count, 3);
    // Disconnect stamps the request time of a listed record.
    Bytes dis(MN_DISCONNECT_ENTRY, 0);
    memcpy(dis.data() + 64, kPeer, 6);
    mn_client_disconnect_request(app, dis.data(), 1, MN_DISCONNECT_ENTRY);
    EXPECT_NE(n->app_dis_req_time.sec, 0u);
}

TEST_F(Connectivity, FailedLayerInitialisationWarnsEveryone) {
    registerApps();
    // Another process holds the layer's event port: initialisation fails.
    int holder = tavi::test::meshon::udpBind("127.0.0.1", 20001);
    ASSERT_GE(holder, 0);
    // Cleared first, so that a 1 afterwards can only come from the failed start. The layer's
    // thread function is then called directly on the test's thread and must return by itself.
    mc.hsl_fin_flag = 0;
    EXPECT_EQ(mn_client_hsl_main(nullptr), nullptr);
    close(holder);
    auto got = ofType(151);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][6], 179);
    EXPECT_EQ(got[1][6], 179);
    EXPECT_EQ(mc.hsl_fin_flag, 1);  // nothing runs: the unregistration need not wait
}

}  // namespace
