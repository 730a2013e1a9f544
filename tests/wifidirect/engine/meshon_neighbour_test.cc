// The neighbour beacons, the neighbour list and the neighbour reports on the engine's core,
// without the engine's threads: datagrams handed to the receive path with a chosen sender, times
// set in the nodes, a liveness-probe double, the beacon states, one send pass on a socket pair of
// loopback ports, and the reports (113) and answers (112, 161) seen through the bridge's tap.
// Peers are 127.0.0.2 and 127.0.0.3 (a third host); the unicast answers to a newcomer are read
// on 127.0.0.2 at the beacon port, which the test points at an ephemeral port. The beacon threads
// run in a network namespace of the process's own, on a veth end named as the layer's group
// interface (that entry skips where no namespace can be made).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/wifidirect/engine/meshon_engine_ctx.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

using namespace tavi::test::meshon;
using tavi::test::LogCapture;

// Exercises the neighbour code mostly on the test's own thread: beacon builds a datagram, deliver
// hands it to the receive path under a chosen sender, and the results are read from the shared
// state mc, from the messages tap collects and from sockets emptied by drain. That state, BCN_PORT
// and the probe settings are global, so the fixture sets them before a test and puts them back
// after it. The test at the end does without the fixture and starts the real send and receive
// threads, which therefore have to be stopped and joined before its sockets close.
constexpr uint16_t kTag = 0x1234, kOther = 0x2222;
const uint8_t kMyMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};

std::vector<Bytes> g_delivered;
// Copies the bytes, so a message can be examined after the engine's call has returned.
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

int g_probeCalls;
int g_probeAnswer;
// Answers with what the test chose, 1 meaning alive, and counts the calls, so ageing can be tested
// without a peer.
int probe(const mn_neighbor_node *) {
    ++g_probeCalls;
    return g_probeAnswer;
}

// The result is in network byte order, as sockets and the nodes hold it, so it is compared and
// copied without conversion.
uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Port 40000 receives nothing: a newcomer's answers go to its address at BCN_PORT, not back to the
// sending port.
sockaddr_in from(const char *text) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = ip(text);
    s.sin_port = htons(40000);
    return s;
}

int udpBind(const char *address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip(address);
    int on = 1;
    // Must be set before bind. It lets a wildcard socket and one on a specific address share
    // BCN_PORT, which the bye test and the thread test both need.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Finds the port the kernel picked when udpBind was given 0.
uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

// Datagrams waiting on fd within the wait, unscrambled.
std::vector<Bytes> drain(int fd, int wait_ms) {
    std::vector<Bytes> got;
    pollfd p{fd, POLLIN, 0};
    // The caller's wait applies to the first datagram; after that, 50 ms of quiet end the burst. A
    // caller expecting silence pays just its own wait.
    while (poll(&p, 1, wait_ms) > 0) {
        Bytes b(1500);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        if (n <= 0) break;
        b.resize(static_cast<size_t>(n));
        // The routine is its own inverse: deliver scrambles with it and this call restores the
        // text.
        mn_util_pkt_bidirection_cryption(b.data(), static_cast<int>(b.size()));
        got.push_back(b);
        wait_ms = 50;
    }
    return got;
}

// The defaults form a beacon that gets listed, so a test overrides just what it is about. The
// pointers are not copied; their targets must live until beacon has run.
struct BeaconSpec {
    const char *address = "127.0.0.2";
    const uint8_t *mac = kPeerMac;
    uint8_t status = MN_BEACON_PRESENT;
    uint16_t tag = kTag;
    std::string name = "peer";
    uint32_t seq = 5;
    const char *opdev = "0103";
};

Bytes beacon(const BeaconSpec &s) {
    Bytes b(MN_BEACON_SIZE, 0);
    b[0] = MN_BEACON_TYPE;
    // The 23 characters go in without a NUL, since the next bytes belong to other fields.
    memcpy(b.data() + MN_BCN_OFF_TEXT, MN_BEACON_TEXT, 23);
    mn_client_put_be32(b.data() + MN_BCN_OFF_SEQ, s.seq);
    // Already in network order and therefore copied as it is, while the sequence number is
    // converted.
    uint32_t a = ip(s.address);
    memcpy(b.data() + MN_BCN_OFF_IP, &a, 4);
    memcpy(b.data() + MN_BCN_OFF_MAC, s.mac, 6);
    b[MN_BCN_OFF_STATUS] = s.status;
    memcpy(b.data() + MN_BCN_OFF_OPDEV, s.opdev, strlen(s.opdev));
    b[MN_BCN_OFF_TAG] = static_cast<uint8_t>(s.tag >> 8);
    b[MN_BCN_OFF_TAG + 1] = static_cast<uint8_t>(s.tag);
    for (int i = 0; i < 16; ++i) b[MN_BCN_OFF_UID + i] = static_cast<uint8_t>(0xB0 + i);
    // A name of 128 characters fills the field and leaves no zero byte, a case the renaming test
    // uses.
    memcpy(b.data() + MN_BCN_OFF_NAME, s.name.data(), std::min<size_t>(s.name.size(), 128));
    return b;
}

// Takes the datagram by value, as scrambling works in place. `sender` is separate from the address
// inside the beacon, so a test can make the two disagree.
void deliver(Bytes b, const char *sender = "127.0.0.2", bool scramble = true) {
    if (scramble) mn_util_pkt_bidirection_cryption(b.data(), static_cast<int>(b.size()));
    sockaddr_in s = from(sender);
    mn_client_handle_bcn_datagram(b.data(), static_cast<int>(b.size()), &s);
}

int nodeCount() {
    // The thread test polls this count while the receive thread may be adding a node, hence the
    // lock.
    pthread_mutex_lock(&mc.nbr_lock);
    int n = mc.nbr_count;
    pthread_mutex_unlock(&mc.nbr_lock);
    return n;
}

// A node is keyed by MAC and tag, so one device running two applications takes two nodes. The
// pointer is good only while the node stays listed.
mn_neighbor_node *peerNode(uint16_t tag = kTag) {
    return mn_api_neighbor_manager_find_by_key(kPeerMac, tag);
}

// One report's lines (113 or 112): (tag, line) per entry.
std::vector<std::pair<uint16_t, std::string>> entries(const Bytes &m) {
    std::vector<std::pair<uint16_t, std::string>> out;
    if (m.size() < 7) return out;
    int n = m[6];
    // Bounded by the announced count and by the real length, so a message cut short yields fewer
    // entries instead of a read past its end.
    for (int i = 0; i < n && 7 + MN_NBR_ENTRY * (i + 1) <= static_cast<int>(m.size()); ++i) {
        const uint8_t *e = m.data() + 7 + MN_NBR_ENTRY * i;
        uint16_t tag = static_cast<uint16_t>(e[0] << 8 | e[1]);
        out.emplace_back(tag, std::string(reinterpret_cast<const char *>(e + 2),
                                          strnlen(reinterpret_cast<const char *>(e + 2), 168)));
    }
    return out;
}

class Neighbours : public ::testing::Test {
  protected:
    void SetUp() override {
        g_delivered.clear();
        g_probeCalls = 0;
        g_probeAnswer = 0;
        ASSERT_TRUE(engineUp(tap));
        mn_client_set_liveness_probe(probe);
        for (uint16_t tag : {kTag, kOther}) {
            // The port differs by application: 0x1234 is 4660, giving 7060, and 0x2222 is 8738,
            // giving 7038.
            Bytes reg =
                registration(1, tag, 100u + tag, "-port\t" + std::to_string(7000 + tag % 100), 2);
            ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())), 0);
        }
        // No thread looks up an interface here, so the own addresses are filled in by hand; with
        // one of them zero the receive path drops beacons.
        mc.my_ip = ip("127.0.0.5");
        mc.my_bcast = ip("127.255.255.255");
        memcpy(mc.my_mac, kMyMac, 6);
        answers_ = udpBind("127.0.0.2", 0);
        ASSERT_GE(answers_, 0);
        saved_port_ = BCN_PORT;
        // Redirects the newcomer answers to a port the kernel chose, so the test does not depend
        // on the engine's usual port being free.
        BCN_PORT = portOf(answers_);
        // Drops whatever the registrations delivered, so a test counts just its own messages.
        g_delivered.clear();
    }
    void TearDown() override {
        BCN_PORT = saved_port_;
        close(answers_);
        mn_client_set_liveness_probe(nullptr);
        clearLists();
        // A flag left set would turn later reports to D and make ageing skip the probe.
        meshon_rx_bye_from_go = 0;
        engineDown();
    }
    std::vector<Bytes> reports(uint16_t tag) const {
        std::vector<Bytes> out;
        // The tag stands in bytes 2 and 3, high byte first; the filter keeps apart the reports of
        // the two applications.
        for (const Bytes &m : g_delivered)
            if (m[0] == MN_SIG_NEIGHBOR_REPORT && (m[2] << 8 | m[3]) == tag) out.push_back(m);
        return out;
    }
    int answers_ = -1;
    uint16_t saved_port_ = 0;
};

}  // namespace

// ---- the receive path ----

TEST_F(Neighbours, ANewcomerIsListedReportedAndAnsweredSevenTimes) {
    deliver(beacon({}));
    ASSERT_EQ(nodeCount(), 1);
    mn_neighbor_node *n = peerNode();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ip, ip("127.0.0.2"));
    EXPECT_EQ(n->seq, 5u);
    EXPECT_EQ(n->is_go, 0);
    EXPECT_STREQ(n->name, "peer");
    EXPECT_EQ(std::string(n->opdev, 4), "0103");
    auto r = reports(kTag);
    ASSERT_EQ(r.size(), 1u);
    // The report comes unasked and carries 255 in the identifier byte.
    EXPECT_EQ(r[0][1], 255);
    auto e = entries(r[0]);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, kTag);
    EXPECT_EQ(e[0].second, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\t02:11:22:33:44:01\tC\tGC\thello\n");
    EXPECT_EQ(e[1].second, "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf\t02:aa:bb:cc:dd:02\tC\tGC\tpeer\n");
    // The beacon named kTag, so the second application hears nothing of it.
    EXPECT_TRUE(reports(kOther).empty());
    // The seven answers carry this engine's beacon of the application.
    auto got = drain(answers_, 2000);
    ASSERT_EQ(got.size(), 7u);
    for (const Bytes &b : got) {
        ASSERT_EQ(b.size(), 197u);
        EXPECT_EQ(b[0], 10);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 1), 23),
                  "MESHON_NEIGHBOR_PROBING");
        EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_IP, &mc.my_ip, 4), 0);
        EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_MAC, kMyMac, 6), 0);
        EXPECT_EQ(b[MN_BCN_OFF_STATUS], 244);
        // The lowest operation type among this engine (1) and its neighbour ("01").
        EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_OPDEV), "0103");
        EXPECT_EQ(b[MN_BCN_OFF_TAG] << 8 | b[MN_BCN_OFF_TAG + 1], kTag);
        EXPECT_EQ(b[MN_BCN_OFF_UID], 0xA0);
        EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_NAME), "hello");
        EXPECT_EQ(b[196], 0);
    }
}

TEST_F(Neighbours, DatagramsThatChangeNothing) {
    uint8_t ownMac[6];
    memcpy(ownMac, kMyMac, 6);
    // Bytes 2 to 4 are zero while both ends are set, so the drop shows that the middle is looked
    // at by itself.
    const uint8_t oddMac[6] = {0x02, 0x01, 0, 0, 0, 0x07};
    struct Case {
        const char *what;
        Bytes datagram;
        const char *sender;
        bool scramble;
    } cases[] = {
        {"196 bytes",
         [] {
             Bytes b = beacon({});
             b.pop_back();
             return b;
         }(),
         "127.0.0.2", true},
        {"198 bytes",
         [] {
             Bytes b = beacon({});
             b.push_back(0);
             return b;
         }(),
         "127.0.0.2", true},
        {"not scrambled", beacon({}), "127.0.0.2", false},
        {"own address",
         [] {
             BeaconSpec s;
             // The sender changes along with the address; otherwise the mismatch of the two would
             // already drop the beacon and hide the check for the own address.
             s.address = "127.0.0.5";
             return beacon(s);
         }(),
         "127.0.0.5", true},
        {"own MAC",
         [&] {
             BeaconSpec s;
             s.mac = ownMac;
             return beacon(s);
         }(),
         "127.0.0.2", true},
        {"MAC with zero middle",
         [&] {
             BeaconSpec s;
             s.mac = oddMac;
             return beacon(s);
         }(),
         "127.0.0.2", true},
        {"unknown apptag",
         [] {
             BeaconSpec s;
             s.tag = 0x7777;
             return beacon(s);
         }(),
         "127.0.0.2", true},
        {"another host's address", beacon({}), "127.0.0.3", true},
        {"leaving, not listed",
         [] {
             BeaconSpec s;
             s.status = 255;
             return beacon(s);
         }(),
         "127.0.0.2", true},
    };
    // The cases share one engine, and each needs the list still empty: a node left by an earlier
    // case would spoil the counts and turn "leaving, not listed" into a real removal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_delivered.clear();
        deliver(c.datagram, c.sender, c.scramble);
        EXPECT_EQ(nodeCount(), 0);
        EXPECT_TRUE(g_delivered.empty());
    }
    // Checked once for all cases: a dropped datagram must not draw the seven answers either.
    EXPECT_TRUE(drain(answers_, 100).empty());
}

TEST_F(Neighbours, IncompleteOwnAddressesDropEveryBeacon) {
    LogCapture log;
    // One missing value is enough to drop a beacon that would otherwise be listed.
    mc.my_bcast = 0;
    deliver(beacon({}));
    EXPECT_EQ(nodeCount(), 0);
    EXPECT_TRUE(log.contains("[#NG]self network check"));
    EXPECT_EQ(mn_client_self_check_net_stat(), -2);
    // The broadcast address is restored so that the check gets as far as the MAC. Clearing the
    // address afterwards gives -1 although the MAC is still zero, so the address is tested first.
    mc.my_bcast = ip("127.255.255.255");
    memset(mc.my_mac, 0, 6);
    EXPECT_EQ(mn_client_self_check_net_stat(), -3);
    mc.my_ip = 0;
    EXPECT_EQ(mn_client_self_check_net_stat(), -1);
}

TEST_F(Neighbours, AForgedByeFromAThirdHostRemovesNobody) {
    BeaconSpec owner;
    owner.address = "127.0.0.2";
    deliver(beacon(owner));
    ASSERT_EQ(nodeCount(), 1);
    BeaconSpec bye = owner;
    bye.status = 255;
    deliver(beacon(bye), "127.0.0.3");
    EXPECT_EQ(nodeCount(), 1);
    deliver(beacon(bye), "127.0.0.2");
    EXPECT_EQ(nodeCount(), 0);
}

TEST_F(Neighbours, PresentBeaconsReportOnlyANewName) {
    deliver(beacon({}));
    // Empties the seven answers to the newcomer; the check at the end would otherwise count them.
    drain(answers_, 1000);
    g_delivered.clear();
    BeaconSpec again;
    again.seq = 6;
    deliver(beacon(again));
    EXPECT_TRUE(reports(kTag).empty());
    // The node is refreshed although nothing is reported, since the name is the same.
    EXPECT_EQ(peerNode()->seq, 6u);
    again.name = "renamed";
    deliver(beacon(again));
    auto r = reports(kTag);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(entries(r[0])[1].second.find("\trenamed\n"), std::string::npos);
    // A name of 128 bytes without its NUL is cut at byte 196.
    again.name = std::string(128, 'n');
    deliver(beacon(again));
    // The node keeps 127 characters and a NUL.
    EXPECT_EQ(std::string(peerNode()->name), std::string(127, 'n'));
    // Neither a repeated beacon nor a renamed one makes a listed peer a newcomer again.
    EXPECT_TRUE(drain(answers_, 100).empty());
}

TEST_F(Neighbours, SignalSamplesFillTheRing) {
    deliver(beacon({}));
    BeaconSpec s;
    // The status byte carries the sample here. The three values fill three places of the ring, the
    // last one becomes `signal`, and the mean is (150 + 160 + 170) / 3 = 160.
    for (uint8_t v : {150, 160, 170}) {
        s.status = v;
        deliver(beacon(s));
    }
    mn_neighbor_node *n = peerNode();
    EXPECT_EQ(n->rssi_count, 3);
    EXPECT_EQ(n->rssi_index, 3);
    EXPECT_EQ(n->signal, 170);
    EXPECT_EQ(mn_client_get_avg_rssi(n), 160);
    // 244 is not taken as a sample: it sets the current signal to 0.
    s.status = 244;
    deliver(beacon(s));
    EXPECT_EQ(n->signal, 0);
}

TEST_F(Neighbours, TheOwnersLeavingBeaconEndsItsNode) {
    // Two neighbours; the owner (address .1 of its network) leaves.
    BeaconSpec owner;
    owner.address = "127.0.0.1";
    const uint8_t ownerMac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    owner.mac = ownerMac;
    deliver(beacon(owner), "127.0.0.1");
    deliver(beacon({}));
    ASSERT_EQ(nodeCount(), 2);
    // The owner is recognised by its address ending in .1; the same MAC and tag under another
    // address would leave is_go at 0.
    EXPECT_EQ(mn_api_neighbor_manager_find_by_key(ownerMac, kTag)->is_go, 1);
    g_delivered.clear();
    owner.status = 255;
    deliver(beacon(owner), "127.0.0.1");
    // The owner leaving ends the group: every neighbour goes with it, and the engine is apart.
    EXPECT_EQ(nodeCount(), 0);
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_NOT_ASSOC));
    auto r = reports(kTag);
    // Two nodes went, yet the application gets a single report, with D on its own line as well.
    ASSERT_EQ(r.size(), 1u);
    for (const auto &e : entries(r[0])) EXPECT_NE(e.second.find("\tD\t"), std::string::npos);
}

// ---- ageing ----

TEST_F(Neighbours, AgeingBySilenceAndProbe) {
    // The rows sit on both sides of the limits: a node with an address is questioned somewhere
    // between 19 and 21 s of silence, one with address 0 between 49 and 51 s. Below the limit the
    // probe must not run at all.
    struct Case {
        const char *what;
        const char *address;
        double silent;
        int alive;
        bool stays;
        int probes;
    } cases[] = {
        {"19 s", "127.0.0.2", 19, 0, true, 0},
        {"21 s, probe fails", "127.0.0.2", 21, 0, false, 1},
        {"21 s, probe answers", "127.0.0.2", 21, 1, true, 1},
        {"address 0, 49 s", "0.0.0.0", 49, 0, true, 0},
        {"address 0, 51 s", "0.0.0.0", 51, 0, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mn_neighbor_node node{};
        memcpy(node.mac, kPeerMac, 6);
        node.apptag = kTag;
        node.ip = ip(c.address);
        double now = mn_client_now();
        // Moving the last reception into the past stands for the silence, so no row has to wait.
        node.last_rx = now - c.silent;
        pthread_mutex_lock(&mc.nbr_lock);
        mn_api_neighbor_manager_del_all();
        mn_api_neighbor_manager_add(&node);
        pthread_mutex_unlock(&mc.nbr_lock);
        g_probeCalls = 0;
        g_probeAnswer = c.alive;
        // Asking for the number is what ages the list: silent nodes are probed and removed during
        // this call.
        int left = mn_client_get_number_neighbor();
        EXPECT_EQ(left, c.stays ? 1 : 0);
        EXPECT_EQ(g_probeCalls, c.probes);
        if (c.stays && c.probes > 0) {
            // A probe that succeeds counts as a reception, so the node gets a full new period.
            EXPECT_GE(peerNode()->last_rx, now);
        }
    }
}

TEST_F(Neighbours, AByeFromTheOwnerSkipsTheProbe) {
    mn_neighbor_node node{};
    memcpy(node.mac, kPeerMac, 6);
    node.apptag = kTag;
    node.ip = ip("127.0.0.2");
    node.last_rx = mn_client_now() - 30;
    mn_api_neighbor_manager_add(&node);
    meshon_rx_bye_from_go = 1;
    // 30 s of silence is past the limit, and this answer would keep the node; it goes all the
    // same, because the flag decides before the probe is asked.
    g_probeAnswer = 1;
    EXPECT_EQ(mn_client_get_number_neighbor(), 0);
    EXPECT_EQ(g_probeCalls, 0);
}

TEST(Ping, ARefusedPortCountsAsAnAnswer) {
    // Nothing listens on port 3 of the loopback address: the refusal is an answer.
    EXPECT_EQ(mn_client_ping_host(ip("127.0.0.1")), 0);
}

// ---- beacon states and the send pass ----

TEST_F(Neighbours, BeaconStateMoves) {
    // A refused move returns -1, logs the current state and leaves it as it was. States 1 and 3
    // may start, 2 and 5 may stop, 4 and 5 may say bye.
    struct Case {
        int from;
        int (*op)(void);
        int rc;
        int to;
        const char *refusal;
    } cases[] = {
        {1, mn_client_start_bcn, 0, 2, nullptr},
        {3, mn_client_start_bcn, 0, 2, nullptr},
        {4, mn_client_start_bcn, -1, 4, "can not start beacon : current beacon status[4]"},
        {2, mn_client_stop_bcn, 0, 3, nullptr},
        {5, mn_client_stop_bcn, 0, 3, nullptr},
        {1, mn_client_stop_bcn, -1, 1, "can not stop beacon : current beacon status[1]"},
        {4, mn_client_bye_bcn, 0, 6, nullptr},
        {5, mn_client_bye_bcn, 0, 6, nullptr},
        {2, mn_client_bye_bcn, -1, 2, "can not set bye beacon : current beacon status[2]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        // A new capture for each row keeps the lines of an earlier row from satisfying this one.
        LogCapture log;
        mn_client_set_bcn_status(c.from);
        EXPECT_EQ(c.op(), c.rc);
        EXPECT_EQ(mn_client_get_bcn_status(), c.to);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(log.contains(c.refusal)) << log.dump();
        } else {
            EXPECT_TRUE(log.contains("[## MN_BEACON_STAT ##] ==[" + std::to_string(c.to) + "]=="));
        }
    }
}

TEST_F(Neighbours, SendPassesByState) {
    int rx = udpBind("127.0.0.1", 0);
    ASSERT_GE(rx, 0);
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(portOf(rx));
    // A loopback receiver takes the place of the broadcast address, as the pass sends to whatever
    // address it is given.
    to.sin_addr.s_addr = ip("127.0.0.1");
    // Start requested: the first beacon goes out one pass later.
    mn_client_set_bcn_status(MN_BCN_START);
    mn_client_bcn_send_pass(tx, &to, 0);
    // This pass changes the state and sends nothing, so both the state and the silence are
    // checked.
    EXPECT_EQ(mn_client_get_bcn_status(), MN_BCN_SENDING);
    EXPECT_TRUE(drain(rx, 100).empty());
    mn_client_bcn_send_pass(tx, &to, 1);
    auto got = drain(rx, 1000);
    ASSERT_EQ(got.size(), 2u);  // one per application, in list order
    EXPECT_EQ(mn_client_be32(got[0].data() + MN_BCN_OFF_SEQ), 1u);
    // A burst: seven per application, 150 ms apart, then back to sending.
    mn_client_set_bcn_status(MN_BCN_BURST);
    auto began = std::chrono::steady_clock::now();
    mn_client_bcn_send_pass(tx, &to, 2);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Seven beacons have six gaps, and the two applications are served one after the other: 2 * 6
    // * 0.150 = 1.8 s at least.
    EXPECT_GE(took, 2 * 6 * 0.150);
    // The pass has returned, so the 2 * 7 datagrams are already waiting in the socket.
    EXPECT_EQ(drain(rx, 1000).size(), 14u);
    EXPECT_EQ(mn_client_get_bcn_status(), MN_BCN_SENDING);
    // Bye: the beacons leave.
    mn_client_set_bcn_status(MN_BCN_BYE);
    mn_client_bcn_send_pass(tx, &to, 3);
    got = drain(rx, 1000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][MN_BCN_OFF_STATUS], 255);
    for (int s : {MN_BCN_READY, MN_BCN_STOPPED}) {
        mn_client_set_bcn_status(s);
        mn_client_bcn_send_pass(tx, &to, 4);
        EXPECT_TRUE(drain(rx, 100).empty());
    }
    close(tx);
    close(rx);
}

TEST_F(Neighbours, ByeBeaconsOfOneApplication) {
    int rx = udpBind("0.0.0.0", BCN_PORT);
    ASSERT_GE(rx, 0);
    // The byes go to the engine's broadcast address, pointed at loopback here and cleared at the
    // end because it is global.
    snprintf(g_broadcast_ip, sizeof g_broadcast_ip, "127.0.0.1");
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(kTag);
    ASSERT_NE(app, nullptr);
    mn_client_byemsg_to_all_by_reg_one_app_node(app);
    // The application is marked as leaving by the same call that sends its byes.
    EXPECT_EQ(app->leaving, 1);
    auto got = drain(rx, 1000);
    ASSERT_EQ(got.size(), 7u);
    for (const Bytes &b : got) {
        EXPECT_EQ(b[MN_BCN_OFF_STATUS], 255);
        EXPECT_EQ(mn_client_be32(b.data() + MN_BCN_OFF_SEQ), 0u);
        EXPECT_EQ(b[MN_BCN_OFF_TAG] << 8 | b[MN_BCN_OFF_TAG + 1], kTag);
    }
    memset(g_broadcast_ip, 0, sizeof g_broadcast_ip);
    close(rx);
}

// ---- reports and answers ----

TEST_F(Neighbours, ReportLines) {
    mn_app_node app{};
    app.apptag = kTag;
    for (int i = 0; i < 16; ++i) app.app_uid[i] = static_cast<uint8_t>(i);
    mn_neighbor_node node{};
    memcpy(node.mac, kPeerMac, 6);
    // The node carries another tag than the application, yet it turns the application's own line
    // to C: that state follows the whole list, not the neighbours of one tag.
    node.apptag = kOther;
    const std::string uid = "000102030405060708090a0b0c0d0e0f";
    // Kind 1 gives D whatever the list holds; with kind 0 an empty list gives D and a filled one
    // C. GO or GC follows from the own address ending in .1 or not, and an empty name is written
    // as NULL.
    struct Case {
        const char *what;
        const char *my_ip;
        int neighbours;
        int kind;
        const char *name;
        const char *line;
    } cases[] = {
        {"alone", "10.0.0.2", 0, 0, "dev", "\t02:11:22:33:44:01\tD\tGC\tdev\n"},
        {"with neighbours", "10.0.0.2", 1, 0, "dev", "\t02:11:22:33:44:01\tC\tGC\tdev\n"},
        {"disconnected", "10.0.0.1", 1, 1, "dev", "\t02:11:22:33:44:01\tD\tGO\tdev\n"},
        {"no name", "10.0.0.1", 1, 0, "", "\t02:11:22:33:44:01\tC\tGO\tNULL\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pthread_mutex_lock(&mc.nbr_lock);
        mn_api_neighbor_manager_del_all();
        for (int i = 0; i < c.neighbours; ++i) mn_api_neighbor_manager_add(&node);
        pthread_mutex_unlock(&mc.nbr_lock);
        mc.my_ip = ip(c.my_ip);
        snprintf(app.app_msg, sizeof app.app_msg, "%s", c.name);
        char line[MN_NBR_LINE] = {};
        EXPECT_EQ(mn_client_make_ea_host_str_info(line, &app, c.kind), kTag);
        EXPECT_EQ(std::string(line), uid + c.line);
    }
    // A neighbour's line: C, or D in a disconnected report; GO for an address ending in .1.
    node.ip = ip("10.0.0.1");
    snprintf(node.name, sizeof node.name, "peer");
    char line[MN_NBR_LINE] = {};
    EXPECT_EQ(mn_client_make_ea_nbr_str_info(line, &node, 0), kOther);
    EXPECT_EQ(std::string(line).substr(32), "\t02:aa:bb:cc:dd:02\tC\tGO\tpeer\n");
    EXPECT_EQ(mn_client_make_ea_nbr_str_info(line, &node, 1), kOther);
    EXPECT_EQ(std::string(line).substr(32), "\t02:aa:bb:cc:dd:02\tD\tGO\tpeer\n");
    // Without a node or a buffer the result is 0 instead of a tag.
    EXPECT_EQ(mn_client_make_ea_nbr_str_info(nullptr, &node, 0), 0);
    EXPECT_EQ(mn_client_make_ea_host_str_info(line, nullptr, 0), 0);
    // A 127-byte name is cut so that the line and its NUL fit in 168 bytes, and ends its line.
    memset(node.name, 'x', 127);
    node.name[127] = '\0';
    char wide[MN_NBR_LINE + 32];
    // The bytes past MN_NBR_LINE act as a guard: the first of them must still be 0x7F after the
    // call, or the line was written beyond its size.
    memset(wide, 0x7F, sizeof wide);
    mn_client_make_ea_nbr_str_info(wide, &node, 0);
    size_t n = strlen(wide);
    // The fields before the name take 56 bytes with their tabs and the newline one, so 167 leaves
    // 110 of the 127 characters.
    EXPECT_EQ(n, 167u);
    EXPECT_EQ(wide[n - 1], '\n');
    EXPECT_EQ(static_cast<uint8_t>(wide[MN_NBR_LINE]), 0x7F);
    // A cut never splits a two-byte character.
    std::string accents;
    while (accents.size() < 126) accents += "\xC3\xA9";
    snprintf(node.name, sizeof node.name, "%s", accents.c_str());
    mn_client_make_ea_nbr_str_info(line, &node, 0);
    std::string text(line);
    size_t start = text.rfind('\t') + 1;
    // The newline is taken off before counting; an odd number of name bytes would mean half a
    // character was left.
    EXPECT_EQ((text.size() - 1 - start) % 2, 0u);
}

TEST_F(Neighbours, PeriodicReportOfTwentyFiveNeighbours) {
    // The own line counts as an entry, and space comes in blocks of ten entries of 170 bytes plus
    // one byte. Nine neighbours make ten lines, one block; twenty-five make twenty-six lines,
    // three blocks, 5101 bytes.
    EXPECT_EQ(mn_client_report_buffer_size(0), 1701);
    EXPECT_EQ(mn_client_report_buffer_size(9), 1701);
    EXPECT_EQ(mn_client_report_buffer_size(25), 2 * 1700 + 1701);
    for (int i = 0; i < 25; ++i) {
        mn_neighbor_node node{};
        node.mac[0] = 0x02;
        // MACs must differ, as MAC and tag together identify a node.
        node.mac[5] = static_cast<uint8_t>(i + 1);
        node.apptag = kTag;
        node.ip = ip("10.0.0.9");
        node.last_rx = mn_client_now();
        mn_api_neighbor_manager_add(&node);
    }
    ASSERT_EQ(mn_client_send_periodic_neighbor_to_app(kTag), 0);
    auto r = reports(kTag);
    ASSERT_EQ(r.size(), 1u);
    // Head 6, count byte 1 and 26 entries of 170 bytes: 4427 in all. The size follows the entries,
    // not the larger buffer.
    EXPECT_EQ(r[0].size(), 6u + 26 * 170 + 1);
    auto e = entries(r[0]);
    ASSERT_EQ(e.size(), 26u);
    EXPECT_NE(e[0].second.find("\tC\t"), std::string::npos);
    // The nodes were added without a name, which the report shows as NULL.
    EXPECT_NE(e[25].second.find("\tNULL\n"), std::string::npos);
    // Another application of the engine sees its own line alone, C since the engine has
    // neighbours; the bye flag makes every line D.
    ASSERT_EQ(mn_client_send_periodic_neighbor_to_app(kOther), 0);
    auto o = entries(reports(kOther).back());
    ASSERT_EQ(o.size(), 1u);
    EXPECT_NE(o[0].second.find("\tC\t"), std::string::npos);
    meshon_rx_bye_from_go = 1;
    mn_client_send_periodic_neighbor_to_app(kTag);
    for (const auto &x : entries(reports(kTag).back()))
        EXPECT_NE(x.second.find("\tD\t"), std::string::npos);
}

TEST_F(Neighbours, ImmediateReportNeedsANeighbour) {
    LogCapture log;
    // With an empty list the immediate report is refused and nothing is delivered, so it is the
    // periodic report that tells the application it is alone.
    EXPECT_EQ(mn_client_send_immediate_neighbor_to_app(kTag, 0), -1);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_TRUE(log.contains("[#WARN] not exist pDestAM[0x1234] total neighbor[0]"));
    // The last neighbour gone: the next periodic report holds the own line alone, with D.
    ASSERT_EQ(mn_client_send_periodic_neighbor_to_app(kTag), 0);
    auto e = entries(reports(kTag).back());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].second.find("\tD\t"), std::string::npos);
}

TEST_F(Neighbours, AnswersFromTheList) {
    deliver(beacon({}));
    // The same device under the second tag: a second node that must stay out of the answer for
    // kTag.
    BeaconSpec other;
    other.tag = kOther;
    deliver(beacon(other));
    g_delivered.clear();
    // 112 for all: the same lines as the report.
    Bytes all = head(111, 7, kTag, {1});
    mn_client_process_ae_signaling(all.data(), static_cast<int>(all.size()));
    ASSERT_FALSE(g_delivered.empty());
    // A copy, because the next send appends to g_delivered and may move its elements.
    const Bytes answer = g_delivered.back();
    EXPECT_EQ(answer[0], 112);
    auto e = entries(answer);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].second, "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf\t02:aa:bb:cc:dd:02\tC\tGC\tpeer\n");
    mn_client_send_immediate_neighbor_to_app(kTag, 0);
    EXPECT_EQ(entries(g_delivered.back()), e);
    // 161: the neighbour's address by its device id.
    Bytes uid(16);
    for (int i = 0; i < 16; ++i) uid[i] = static_cast<uint8_t>(0xB0 + i);
    Bytes q = head(161, 8, kTag, uid);
    mn_client_process_ae_signaling(q.data(), static_cast<int>(q.size()));
    const Bytes &a = g_delivered.back();
    ASSERT_EQ(a[0], 162);
    uint32_t want = ip("127.0.0.2");
    // The address ends the answer in network order, byte for byte as the node holds it.
    EXPECT_EQ(Bytes(a.end() - 4, a.end()),
              Bytes(reinterpret_cast<uint8_t *>(&want), reinterpret_cast<uint8_t *>(&want) + 4));
    // The list lookups of other modules.
    uint8_t out[16];
    EXPECT_EQ(mn_api_neighbor_manager_matching_duid_find_one_by_apptag_ip(kTag, want, out), 0);
    EXPECT_EQ(out[0], 0xB0);
    EXPECT_EQ(mn_api_neighbor_manager_matching_duid_find_one_by_apptag_ip(kTag, 1, out), -1);
    // A failed lookup clears the output, so an identifier from an earlier call cannot be taken for
    // a result.
    EXPECT_EQ(out[0], 0);
    // Tag 0 counts the nodes of all applications, here one for each of the two tags.
    EXPECT_EQ(mn_api_neighbor_manager_total_nbr_count(0), 2);
    EXPECT_EQ(mn_api_neighbor_manager_total_nbr_count(kOther), 1);
    drain(answers_, 1000);
}

TEST_F(Neighbours, TheRealProbeWantsTheBeaconPortToTakeItsBeacon) {
    // Null removes the test's probe and brings back the engine's own.
    mn_client_set_liveness_probe(nullptr);
    mn_neighbor_node node{};
    memcpy(node.mac, kPeerMac, 6);
    node.apptag = kTag;
    node.ip = ip("127.0.0.2");
    // Port 3 refuses (an answer), and the beacon port takes both beacons.
    EXPECT_EQ(mn_client_Is_live_neighbor(&node), 1);
    EXPECT_EQ(drain(answers_, 1000).size(), 2u);
    // Nothing at the beacon port: the second beacon is refused.
    int gone = udpBind("127.0.0.2", 0);
    BCN_PORT = portOf(gone);
    close(gone);
    EXPECT_EQ(mn_client_Is_live_neighbor(&node), 0);
    // No registered application of the tag, or no address: not alive, without a probe.
    node.apptag = 0x7777;
    EXPECT_EQ(mn_client_Is_live_neighbor(&node), 0);
    node.apptag = kTag;
    node.ip = 0;
    EXPECT_EQ(mn_client_Is_live_neighbor(&node), 0);
}

// ---- the beacon threads, in a namespace of this process ----

namespace {

// True only if the shell exits with 0, so a missing tool counts as a failure as well.
bool sh(const std::string &command) { return system((command + " 2>&1").c_str()) == 0; }

}  // namespace

TEST(Threads, TheInterfaceIsFoundBeaconsGoOutAndANewcomerIsAnswered) {
    // unshare moves just the calling thread, and threads inherit the namespace of their creator,
    // so this comes before the beacon threads are made. A new namespace starts with its loopback
    // interface down.
    if (unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up"))
        GTEST_SKIP() << "no network namespace on this machine: " << strerror(errno);
    // Both ends of the pair stay in this namespace: one plays the group interface, the other holds
    // the peer's address.
    ASSERT_TRUE(sh("ip link add p2p-wlan0-0 type veth peer name peer0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 address 02:11:22:33:44:55"));
    ASSERT_TRUE(sh("ip addr add 10.0.0.1/8 brd 10.255.255.255 dev p2p-wlan0-0"));
    ASSERT_TRUE(sh("ip addr add 10.0.0.2/8 brd 10.255.255.255 dev peer0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 up"));
    ASSERT_TRUE(sh("ip link set peer0 up"));
    g_delivered.clear();
    ASSERT_TRUE(engineUp(tap));
    mn_client_init_mc();
    mc.sock_ifq = socket(AF_INET, SOCK_DGRAM, 0);
    Bytes reg = registration(1, kTag, 100, "-port\t7034", 2);
    ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())), 0);
    ASSERT_TRUE(mn_client_is_fsm_status(MN_FSM_NOT_ASSOC));
    // Set after the registration, so the engine is first seen unassociated and the sender thread
    // then has an interface to find.
    snprintf(mc.hsl_ifname, sizeof mc.hsl_ifname, "p2p-wlan0-0");
    int listener = udpBind("0.0.0.0", BCN_PORT);
    ASSERT_GE(listener, 0);
    pthread_t sender, receiver;
    ASSERT_EQ(pthread_create(&sender, nullptr, mn_client_idls_beacon_send, nullptr), 0);
    ASSERT_EQ(pthread_create(&receiver, nullptr, mn_client_idls_beacon_recv, nullptr), 0);
    // Checks every 20 ms and once more at the end: 5000 allows at most 250 sleeps, and a condition
    // met earlier returns early.
    auto waitFor = [](auto done, int ms) {
        for (int i = 0; i < ms / 20 && !done(); ++i) usleep(20000);
        return done();
    };
    // The interface the layer named is found: the engine leaves "MESHON_NOT_ASSOC".
    EXPECT_TRUE(waitFor([] { return mn_client_get_bcn_status() == MN_BCN_READY; }, 5000));
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_INIT));
    EXPECT_STREQ(ifname, "p2p-wlan0-0");
    EXPECT_STREQ(g_broadcast_ip, "10.255.255.255");
    EXPECT_EQ(mn_client_self_check_net_stat(), 0);
    // Beacons start one pass after the start request.
    EXPECT_EQ(mn_client_start_bcn(), 0);
    std::vector<Bytes> got = drain(listener, 4000);
    // How many beacons arrive in the time depends on the threads, so just the first is examined.
    ASSERT_FALSE(got.empty());
    const Bytes &b = got[0];
    ASSERT_EQ(b.size(), 197u);
    EXPECT_EQ(b[0], 10);
    uint32_t own = ip("10.0.0.1");
    EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_IP, &own, 4), 0);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_MAC, mac, 6), 0);
    EXPECT_EQ(b[MN_BCN_OFF_STATUS], 244);
    EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_OPDEV), "0103");
    EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_NAME), "hello");
    // A peer at 10.0.0.2 announces itself: it is listed, reported and answered.
    int peer = udpBind("10.0.0.2", 0);
    ASSERT_GE(peer, 0);
    BeaconSpec spec;
    spec.address = "10.0.0.2";
    Bytes announce = beacon(spec);
    mn_util_pkt_bidirection_cryption(announce.data(), static_cast<int>(announce.size()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(BCN_PORT);
    to.sin_addr.s_addr = own;
    // The answers come to the peer's own address at the beacon port.
    int answers = udpBind("10.0.0.2", BCN_PORT);
    ASSERT_GE(answers, 0);
    ASSERT_EQ(sendto(peer, announce.data(), announce.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              static_cast<ssize_t>(announce.size()));
    EXPECT_TRUE(waitFor([] { return nodeCount() == 1; }, 3000));
    got = drain(answers, 2000);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(memcmp(got[0].data() + MN_BCN_OFF_IP, &own, 4), 0);
    close(answers);
    EXPECT_TRUE(waitFor(
        [] {
            for (const Bytes &m : g_delivered)
                if (m[0] == MN_SIG_NEIGHBOR_REPORT) return true;
            return false;
        },
        3000));
    // The exit: both threads end.
    __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
    shutdown(mc.sock_bcn, SHUT_RDWR);
    pthread_join(sender, nullptr);
    pthread_join(receiver, nullptr);
    // Closed after both joins, so no thread can still be using the descriptor.
    close(mc.sock_bcn);
    close(peer);
    close(listener);
    close(mc.sock_ifq);
    // This test has no fixture, so it empties the lists and takes the engine down itself.
    clearLists();
    engineDown();
}
