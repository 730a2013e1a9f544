// Two sharing engines, A and B, as two devices: each runs in a process of its own (a phase of this
// program), inside a network namespace of its own, and the two namespaces are joined by a veth
// pair. Each namespace has its loopback and one end of the pair; the test gives that end what a
// formed group gives the device: the name "p2p-wlan0-0", a MAC, the owner's 10.0.0.1/8 (A) or the
// client's 10.0.0.2/8 (B) with broadcast 10.255.255.255, up. Each engine runs its real beacon
// threads and its periodic reports on it with one application of the same tag, finds the
// interface, beacons, lists the other device and reports it to its application (and answers 112
// and 161 from its list); a listener beside each device reads the other's beacons. Then B's
// application changes its name (a burst, and A's report names B anew), or leaves (bye beacons,
// and A drops B).
//
// The two phases meet through files in a scratch directory: each writes "<role>.<step>" once it
// has checked a step, and waits for the other's file before it goes on. Where the machine cannot
// make network namespaces (no root), the test skips with one line saying so.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_phase.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/engine/meshon_engine_ctx.h"
#include "tests/wifidirect/engine/meshon_jvm.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/meshon_pair_harness.h"
#include "tests/wifidirect/meshon_pairing.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

using namespace tavi::test::meshon_pair;

namespace {

using namespace tavi::test::meshon;
using tavi::test::environment;

constexpr uint16_t kSpare = 0x5555;  // kTag (meshon_jvm.h) is the shared application's tag

// Generous bounds: the test waits on conditions, and these only end a wait that would never end.
constexpr int kStepMs = 60000;
constexpr int kPhaseMs = 240000;

std::string hexId(uint8_t uid0) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        const uint8_t v = static_cast<uint8_t>(uid0 + i);
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// The report line of a device, as either engine writes it.
std::string line(const Device &d, char state, const char *name = nullptr) {
    return hexId(d.uid0) + "\t" + d.macText + "\t" + state + "\t" + (d.role == 'A' ? "GO" : "GC") +
           "\t" + (name != nullptr ? name : d.name) + "\n";
}

// ---- inside one phase: the engine of one device ----

std::mutex g_lock;  // guards g_delivered (the engine's threads deliver, the phase reads)
std::vector<Bytes> g_delivered;

void tap(const uint8_t *m, int n, void *) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_delivered.emplace_back(m, m + n);
}

// The neighbour reports (113) that kTag's application got.
std::vector<Bytes> reports() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m.size() >= 7 && m[0] == MN_SIG_NEIGHBOR_REPORT && (m[2] << 8 | m[3]) == kTag)
            out.push_back(m);
    return out;
}

// One report's lines, in their order.
std::vector<std::string> lines(const Bytes &m) {
    std::vector<std::string> out;
    const int n = m[6];
    for (int i = 0; i < n && 7 + MN_NBR_ENTRY * (i + 1) <= static_cast<int>(m.size()); ++i) {
        const char *text = reinterpret_cast<const char *>(m.data() + 7 + MN_NBR_ENTRY * i + 2);
        out.emplace_back(text, strnlen(text, MN_NBR_LINE));
    }
    return out;
}

int nodeCount() {
    pthread_mutex_lock(&mc.nbr_lock);
    const int n = mc.nbr_count;
    pthread_mutex_unlock(&mc.nbr_lock);
    return n;
}

class Engine {
  public:
    // The engine's beacon threads and its periodic reports, with one application of kTag (and,
    // with `spare`, a second one of kSpare, so that the first one's leaving is not the last).
    bool start(const Device &d, bool spare = false) {
        if (!engineUp(tap)) return false;
        mn_client_init_mc();
        mc.sock_ifq = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Bytes reg = registrationOf(d, kTag, 100, "-port\t7034", 2);
        if (mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())) != 0)
            return false;
        if (spare) {
            Bytes other = registration(3, kSpare, 101, "-port\t7035", 2);
            if (mn_client_process_ae_signaling(other.data(), static_cast<int>(other.size())) != 0)
                return false;
        }
        snprintf(mc.hsl_ifname, sizeof mc.hsl_ifname, "p2p-wlan0-0");
        if (pthread_create(&sender_, nullptr, mn_client_idls_beacon_send, nullptr) != 0)
            return false;
        started_ = 1;
        if (pthread_create(&receiver_, nullptr, mn_client_idls_beacon_recv, nullptr) != 0)
            return false;
        started_ = 2;
        if (pthread_create(&reporter_, nullptr, mn_client_send_auto_neighbor_to_app_thr, nullptr) !=
            0)
            return false;
        started_ = 3;
        return true;
    }

    ~Engine() {
        __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
        if (mc.sock_bcn > 0) shutdown(mc.sock_bcn, SHUT_RDWR);
        if (started_ >= 1) pthread_join(sender_, nullptr);
        if (started_ >= 2) pthread_join(receiver_, nullptr);
        if (started_ >= 3) pthread_join(reporter_, nullptr);
        if (mc.sock_bcn > 0) close(mc.sock_bcn);
        if (mc.sock_ifq > 0) close(mc.sock_ifq);
        clearLists();
        engineDown();
    }

  private:
    pthread_t sender_{}, receiver_{}, reporter_{};
    int started_ = 0;
};

// Runs both devices' phases in their namespaces and waits for both; each phase's log is shown
// when it fails.
void runPair(NetPair &net, const std::string &scenario,
             const std::string &suite = "DISABLED_Device") {
    char scratch[] = "pair.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string dir = std::string(here) + "/" + scratch;
    for (const std::string &failure : runPhases(net, suite + "." + scenario, ".", dir, kPhaseMs))
        ADD_FAILURE() << failure;
}

class Pair : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!net_.up()) GTEST_SKIP() << "no network namespaces on this machine: " << net_.why();
        ASSERT_TRUE(net_.formGroup(kA));
        ASSERT_TRUE(net_.formGroup(kB));
    }
    NetPair net_;
};

// The phase's own device and the other one, from the environment the test gave it.
struct Roles {
    const Device *self = nullptr, *other = nullptr;
    std::string dir;
    bool load() {
        const std::string role = environment("MESHON_PAIR_ROLE");
        if (role != "A" && role != "B") return false;
        self = role == "A" ? &kA : &kB;
        other = role == "A" ? &kB : &kA;
        dir = environment("MESHON_PAIR_DIR");
        return enterNamespace(environment("MESHON_PAIR_NS"));
    }
};

// Each engine finds the group interface, leaves "MESHON_NOT_ASSOC", beacons, lists the other
// device by its address, MAC, tag and name, and reports it: own line first, the other's with C.
void joinAndSee(const Roles &r) {
    // The periodic reports start the beacons (state 1 -> 2) once the interface is found.
    ASSERT_TRUE(waitFor([] { return mn_client_get_bcn_status() >= MN_BCN_READY; }, kStepMs));
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_INIT));
    EXPECT_STREQ(ifname, "p2p-wlan0-0");
    EXPECT_STREQ(g_broadcast_ip, "10.255.255.255");
    EXPECT_EQ(mc.my_ip, ip(r.self->address));
    EXPECT_EQ(memcmp(mc.my_mac, r.self->mac, 6), 0);
    ASSERT_TRUE(waitFor([] { return nodeCount() == 1; }, kStepMs));
    pthread_mutex_lock(&mc.nbr_lock);
    const mn_neighbor_node *n = mn_api_neighbor_manager_find_by_key(r.other->mac, kTag);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ip, ip(r.other->address));
    EXPECT_STREQ(n->name, r.other->name);
    EXPECT_EQ(n->is_go, r.other->role == 'A' ? 1 : 0);
    pthread_mutex_unlock(&mc.nbr_lock);
    const std::vector<std::string> expected = {line(*r.self, 'C'), line(*r.other, 'C')};
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Bytes &m : reports())
                if (lines(m) == expected) return true;
            return false;
        },
        kStepMs))
        << "no report with " << expected[0] << expected[1];
}

// A listener beside the engine on the beacon port: every beacon datagram that reaches the
// device, unscrambled, with its sender and the kernel's arrival time (not the time this reader
// got to it, which a loaded machine delays and bunches).
class BeaconListener {
  public:
    struct Heard {
        uint32_t from;
        std::chrono::nanoseconds at;
        Bytes beacon;
    };
    bool open() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        timeval tv{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(BCN_PORT);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) return false;
        reader_ = std::thread([this] { read(); });
        return true;
    }
    // The beacons heard so far from `sender` (of kTag) that `pick` accepts.
    std::vector<Heard> from(const char *sender,
                            const std::function<bool(const Bytes &)> &pick = nullptr) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Heard> out;
        for (const Heard &h : heard_)
            if (h.from == ip(sender) && (pick == nullptr || pick(h.beacon))) out.push_back(h);
        return out;
    }
    ~BeaconListener() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }

  private:
    void read() {
        while (!stop_) {
            Bytes b(1500);
            sockaddr_in sender{};
            iovec part{b.data(), b.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr m{};
            m.msg_name = &sender;
            m.msg_namelen = sizeof sender;
            m.msg_iov = &part;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(fd_, &m, 0);
            if (got <= 0) continue;
            timespec arrived{};
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                    memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
            b.resize(static_cast<size_t>(got));
            mn_util_pkt_bidirection_cryption(b.data(), static_cast<int>(b.size()));
            std::lock_guard<std::mutex> hold(lock_);
            heard_.push_back(
                {sender.sin_addr.s_addr,
                 std::chrono::seconds(arrived.tv_sec) + std::chrono::nanoseconds(arrived.tv_nsec),
                 b});
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::vector<Heard> heard_;
};

std::string nameOf(const Bytes &b) {
    return std::string(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_NAME),
                       strnlen(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_NAME), 128));
}

// A beacon of the device `d`, as a listener beside the other device reads it.
void expectBeaconOf(const Device &d, const Bytes &b) {
    ASSERT_EQ(b.size(), 197u);
    EXPECT_EQ(b[0], 0x0A);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 1), 23),
              "MESHON_NEIGHBOR_PROBING");
    const uint32_t own = ip(d.address);
    EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_IP, &own, 4), 0);
    EXPECT_EQ(memcmp(b.data() + MN_BCN_OFF_MAC, d.mac, 6), 0);
    EXPECT_EQ(b[MN_BCN_OFF_STATUS], 244);
    const std::string opdev(reinterpret_cast<const char *>(b.data() + MN_BCN_OFF_OPDEV), 5);
    EXPECT_TRUE(opdev.size() == 5 && opdev[4] == '\0' && opdev.find_first_not_of("0123456789") == 4)
        << "the operation text is not two two-digit numbers";
    EXPECT_EQ(b[MN_BCN_OFF_TAG] << 8 | b[MN_BCN_OFF_TAG + 1], kTag);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[MN_BCN_OFF_UID + i], d.uid0 + i);
    EXPECT_EQ(nameOf(b), d.name);
}

bool reported(const std::vector<std::string> &expected) {
    for (const Bytes &m : reports())
        if (lines(m) == expected) return true;
    return false;
}

// The application's settings request with its name and options.
Bytes settingsOf(const Device &d, const char *name, const std::string &options = "",
                 int count = 0) {
    Bytes m = settings(1, kTag, options, count);
    for (int i = 0; i < 16; ++i) m[6 + i] = static_cast<uint8_t>(d.uid0 + i);
    memcpy(m.data() + 6 + 16, name, strlen(name) + 1);
    return m;
}

// The application's message that changes only its name (a settings request without options).
Bytes rename(const Device &d, const char *name) { return settingsOf(d, name); }

}  // namespace

// The same two namespaces with nothing configured: each device's phase starts a simulated
// supplicant inside its namespace, and the group is formed and ended through the supplicants.
class LayerPair : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!net_.up()) GTEST_SKIP() << "no network namespaces on this machine: " << net_.why();
    }
    NetPair net_;
};

TEST_F(LayerPair, DiscoveryAuthenticatesEachDevice) {
    runPair(net_, "Discovery", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, AConnectRequestFormsTheGroupThroughTheSupplicants) {
    runPair(net_, "Connect", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, APasswordMismatchIsNotAuthenticated) {
    runPair(net_, "Mismatch", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, TheOwnerEndingTheGroupIsReportedOnBothSides) {
    runPair(net_, "GroupEnds", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, TheGroupLostMidwayAndFormedAgainResumesTheDownload) {
    runPair(net_, "Resume", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, AnNfcHandOverFormsTheGroupAtTheSenderAndJoinsItAtTheReceiver) {
    runPair(net_, "Handover", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, TheShippedLibraryCarriesAShare) {
    runPair(net_, "Shipped", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, AFileAndAMessageCrossOverTcp) {
    runPair(net_, "Transfer", "DISABLED_LayerDevice");
}
TEST_F(LayerPair, APasswordChangeWhileConnectedLeavesTheGroup) {
    runPair(net_, "PasswordChanges", "DISABLED_LayerDevice");
}

TEST_F(Pair, TwoEnginesListAndReportEachOther) { runPair(net_, "Join"); }
TEST_F(Pair, ANameChangeIsBurstAndReportedAtOnce) { runPair(net_, "Rename"); }
TEST_F(Pair, AnApplicationThatLeavesIsDropped) { runPair(net_, "Leave"); }

// ---- the phases, run only by the tests above, each in its own namespace ----

// One device's phase: its namespace entered, its engine up (B's with a second application where
// `spareOnB`), a listener beside it, and the other device listed and reported.
class DISABLED_Device : public ::testing::Test {
  protected:
    void join(bool spareOnB = false) {
        ASSERT_TRUE(r.load()) << "not started by the pair test, or its namespace is gone";
        meet = Meeting(r.dir, r.self->role, r.other->role);
        ASSERT_TRUE(engine.start(*r.self, spareOnB && r.self->role == 'B'));
        ASSERT_TRUE(beside.open());
        joinAndSee(r);
    }
    Roles r;
    Meeting meet;
    Engine engine;
    BeaconListener beside;
};

TEST_F(DISABLED_Device, Join) {
    join();
    if (HasFatalFailure()) return;
    // 112 for all gives the report's lines; 161 the other's address by its device id.
    Bytes all = head(111, 7, kTag, {1});
    mn_client_process_ae_signaling(all.data(), static_cast<int>(all.size()));
    Bytes id(16);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(r.other->uid0 + i);
    Bytes q = head(161, 8, kTag, id);
    mn_client_process_ae_signaling(q.data(), static_cast<int>(q.size()));
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ASSERT_GE(g_delivered.size(), 2u);
        const Bytes &a112 = g_delivered[g_delivered.size() - 2];
        const Bytes &a162 = g_delivered.back();
        ASSERT_EQ(a112[0], 112);
        EXPECT_EQ(lines(a112), (std::vector<std::string>{line(*r.self, 'C'), line(*r.other, 'C')}));
        ASSERT_EQ(a162[0], 162);
        const uint32_t want = ip(r.other->address);
        EXPECT_EQ(Bytes(a162.end() - 4, a162.end()),
                  Bytes(reinterpret_cast<const uint8_t *>(&want),
                        reinterpret_cast<const uint8_t *>(&want) + 4));
    }
    // The other device's beacons, as read beside this one.
    ASSERT_TRUE(waitFor([&] { return !beside.from(r.other->address).empty(); }, kStepMs));
    for (const auto &h : beside.from(r.other->address)) {
        SCOPED_TRACE("a beacon heard beside " + std::string(1, r.self->role));
        expectBeaconOf(*r.other, h.beacon);
    }
    // Both stay up until each has seen the other.
    meet.mark("seen");
    EXPECT_TRUE(meet.await("seen"));
}

// B's application changes its name: B sends a burst of seven beacons with it, 150 ms apart, and
// A's application gets a report with the new name at once.
TEST_F(DISABLED_Device, Rename) {
    join();
    if (HasFatalFailure()) return;
    meet.mark("seen");
    ASSERT_TRUE(meet.await("seen"));
    const char *renamed = "deviceB-renamed";
    if (r.self->role == 'B') {
        Bytes m = rename(*r.self, renamed);
        ASSERT_EQ(mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size())), 0);
        auto withName = [&](const Bytes &b) { return b.size() == 197 && nameOf(b) == renamed; };
        ASSERT_TRUE(
            waitFor([&] { return beside.from(r.self->address, withName).size() >= 7; }, kStepMs));
        const auto burst = beside.from(r.self->address, withName);
        for (size_t i = 1; i < 7; ++i)
            EXPECT_GE(burst[i].at - burst[i - 1].at, std::chrono::milliseconds(140))
                << "burst beacon " << i << " came too soon";
    } else {
        // A's application hears of B's new name (the report that B's beacons set off).
        const std::vector<std::string> expected = {line(*r.self, 'C'),
                                                   line(*r.other, 'C', renamed)};
        EXPECT_TRUE(waitFor([&] { return reported(expected); }, kStepMs))
            << "no report with " << expected[1];
    }
    meet.mark("renamed");
    EXPECT_TRUE(meet.await("renamed"));
}

// B's application unregisters: B sends its bye beacons (status 255), A drops B, and A's next
// report holds A's own line alone, with D.
TEST_F(DISABLED_Device, Leave) {
    join(/*spareOnB=*/true);
    if (HasFatalFailure()) return;
    meet.mark("seen");
    ASSERT_TRUE(meet.await("seen"));
    if (r.self->role == 'B') {
        Bytes bye = head(103, 2, kTag, {});
        ASSERT_EQ(mn_client_process_ae_signaling(bye.data(), static_cast<int>(bye.size())), 0);
        auto leaving = [](const Bytes &b) {
            return b.size() == 197 && b[MN_BCN_OFF_STATUS] == 255 &&
                   (b[MN_BCN_OFF_TAG] << 8 | b[MN_BCN_OFF_TAG + 1]) == kTag;
        };
        EXPECT_TRUE(
            waitFor([&] { return beside.from(r.self->address, leaving).size() >= 7; }, kStepMs));
    } else {
        EXPECT_TRUE(waitFor([] { return nodeCount() == 0; }, kStepMs));
        const std::vector<std::string> alone = {line(*r.self, 'D')};
        EXPECT_TRUE(waitFor([&] { return reported(alone); }, kStepMs))
            << "no report with " << alone[0] << "alone";
    }
    meet.mark("left");
    EXPECT_TRUE(meet.await("left"));
}

// ---- devices with their connection layer and a JVM, each with a simulated supplicant ----

// The pairing texts of a password, with this engine's built-in tag and capability beside kTag.
tavi::test::meshon_pairing::Derived pairing(const std::string &password) {
    using namespace tavi::test::meshon_pairing;
    return derive(md5Suffix(password), kDefault, 2, 0x1401, {0x1010, kTag});
}

std::string ssidOf(const std::string &password) {
    const auto d = pairing(password);
    return d.ssidPrefix + d.ssidNumber;
}

// The supplicant's events of a group of A's: its start (as owner or client) and its end.
std::string groupStarted(const char *role) {
    return std::string("<3>P2P-GROUP-STARTED p2p-wlan0-0 ") + role + " ssid=\"" + ssidOf("secret") +
           "\" freq=2437 go_dev_addr=" + kA.deviceAddress;
}
std::string groupRemoved(const char *role) {
    return std::string("<3>P2P-GROUP-REMOVED p2p-wlan0-0 ") + role + " reason=GO_ENDING_SESSION";
}

// The reports (113) that kTag's application got through the JVM, as lines.
bool reportedToApplication(const std::vector<std::string> &expected) {
    for (const Bytes &m : signals())
        if (m.size() >= 7 && m[0] == MN_SIG_NEIGHBOR_REPORT && (m[2] << 8 | m[3]) == kTag &&
            lines(m) == expected)
            return true;
    return false;
}

// Whether the application got engine warning `number` naming `text`.
bool warned(uint8_t number, const char *text) {
    for (const Bytes &m : signals()) {
        if (m.size() < 6 + 19 || m[0] != MN_SIG_ENGINE_WARNING || m[6] != number) continue;
        const char *said = reinterpret_cast<const char *>(m.data() + 6 + 18);
        if (std::string(said, strnlen(said, m.size() - 6 - 18)) == text) return true;
    }
    return false;
}

size_t indexOf(const std::vector<std::string> &commands, const std::string &prefix) {
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i].rfind(prefix, 0) == 0) return i;
    return commands.size();
}

// ---- what the device's own sockets show (its namespace's socket tables) ----

// One TCP or UDP socket of this namespace: local and remote port and the kernel's state code.
struct SocketEntry {
    int localPort, remotePort, state;
};
constexpr int kTcpEstablished = 0x01, kTcpListen = 0x0A;

// The IPv4 sockets of `table` ("tcp" or "udp") in the namespace of the calling thread.
std::vector<SocketEntry> socketTable(const char *table) {
    std::ifstream in(std::string("/proc/thread-self/net/") + table);
    std::vector<SocketEntry> out;
    std::string row;
    std::getline(in, row);  // the column names
    while (std::getline(in, row)) {
        unsigned local = 0, remote = 0, state = 0;
        if (sscanf(row.c_str(), " %*d: %*8x:%x %*8x:%x %x", &local, &remote, &state) == 3)
            out.push_back(
                {static_cast<int>(local), static_cast<int>(remote), static_cast<int>(state)});
    }
    return out;
}

// The remote ports of the established TCP connections whose local port is `port`, and whether
// any established connection has `port` at either end.
std::vector<int> peersOnPort(int port) {
    std::vector<int> out;
    for (const SocketEntry &e : socketTable("tcp"))
        if (e.state == kTcpEstablished && e.localPort == port) out.push_back(e.remotePort);
    return out;
}
bool connectedOnPort(int port) {
    for (const SocketEntry &e : socketTable("tcp"))
        if (e.state == kTcpEstablished && (e.localPort == port || e.remotePort == port))
            return true;
    return false;
}
bool listensOn(const char *table, int port) {
    for (const SocketEntry &e : socketTable(table))
        if (e.localPort == port && (e.state == kTcpListen || std::string(table) == "udp"))
            return true;
    return false;
}

constexpr int kTcpMessagePort = 12000;  // the engines' TCP port of data and messages

// The content A shares with B: 3 MiB in 11 whole segments and a part of a twelfth (21 packets
// and 792 bytes).
constexpr uint32_t kShareCtid = 0x00C0FFEE;
const Geometry kShare = {0, 0, 0, 11, 21, 792};

Bytes connectRequest(const Device &to, uint8_t seconds);

// One device's phase: its namespace entered, a simulated supplicant of its own inside it (with
// the device's address), the engine started through the JVM on the group interface's name, and
// its application registered with "-rtype CW" and the shared password.
class DISABLED_LayerDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(r.load()) << "not started by the pair test, or its namespace is gone";
        meet = Meeting(r.dir, r.self->role, r.other->role);
        const std::string own = r.dir + "/" + r.self->role + ".tmp";
        ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
        setenv("TAVI_TEST_TMPDIR", own.c_str(), 1);
        // The layer finds its supplicant by process name among all processes of the machine, so
        // the name is this phase's own.
        const std::string name = std::string("wd4") + r.self->role + std::to_string(getpid());
        setenv("TAVI_MESHON_WPAS_SOCKET", name.c_str(), 1);
        setenv("TAVI_MESHON_WPAS_PROCESS", name.c_str(), 1);
        tavi::test::SimWpas::Device device = {r.self->deviceAddress, r.self->name, "", ""};
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (test == "Discovery" || test == "Mismatch" || test == "Connect" || test == "Resume") {
            device.relaySelf = r.dir + "/" + r.self->role + ".relay";
            device.relayPeer = r.dir + "/" + r.other->role + ".relay";
        }
        sim = std::make_unique<tavi::test::SimWpas>(tavi::test::SimWpas::Options{true, "", name},
                                                    device);
        const std::string password =
            test == "Mismatch" && r.self->role == 'B' ? "another" : "secret";
        // The hand-over scenario runs both engines and applications for NFC: A sends, B receives.
        nfc = test == "Handover";
        startEngine(nfc ? "meshon -rtype NFC" : "meshon", nullptr, "p2p-wlan0-0");
        if (HasFatalFailure()) return;
        started = true;
        // The transfer scenarios give each application a download folder of its own.
        downDir = own + "/down";
        ASSERT_EQ(mkdir(downDir.c_str(), 0700), 0);
        const bool withDown = test == "Transfer" || test == "Resume" || test == "Shipped";
        std::string options = std::string("-rtype\t") + (nfc ? "NFC" : "CW") + "\t-pass\t" +
                              password + (withDown ? "\t-down\t" + downDir : "");
        if (nfc) options += r.self->role == 'A' ? "\t-mode\tS" : "\t-mode\tR";
        auto reply = callNative(
            "AppReg", registrationOf(*r.self, kTag, kPid, options, withDown || nfc ? 6 : 4));
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ((*reply)[6], 0);
        ASSERT_TRUE(waitSignal(MN_SIG_CONNECT_READY, kStepMs).has_value());
        ASSERT_TRUE(beside.open());
    }
    void TearDown() override {
        if (!started) return;
        // The last application leaves: the layer switches the product's discovery off and
        // finishes, and the engine ends (its natives answer nothing), while the JVM goes on.
        callNative("AppUnreg", head(103, 2, kTag, {}));
        EXPECT_TRUE(waitFor(
            [] { return !callNative("AppStatus", head(107, 3, kTag, {})).has_value(); }, kStepMs));
        // The product's discovery is switched only for connections of the "CW" type.
        if (!nfc) {
            EXPECT_TRUE(waitFor(
                [&] {
                    const auto sent = sim->commands();
                    return std::find(sent.begin(), sent.end(), "MESHON_PR_OFF") != sent.end();
                },
                kStepMs));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads' last poll
    }

    // The group as the supplicants form it: A's makes it and owns it, then B's joins it; each
    // end is configured before its supplicant reports the start, and A's sees B associate. Then
    // each engine finds the interface, lists the other device and reports it.
    // `round` names the meeting steps of a group formed again.
    // With `readEngine` false nothing of the engine's state is read, only what its application
    // is told: the shipped library's state is not this program's.
    void formGroup(const std::string &round = "", bool readEngine = true) {
        if (r.self->role == 'A') {
            ASSERT_TRUE(configureGroup("ip ", *r.self, !round.empty()));
            sim->event(groupStarted("GO"));
            meet.mark("owner" + round);
            ASSERT_TRUE(meet.await("joined" + round));
            sim->event(std::string("<3>AP-STA-CONNECTED ") + kB.macText +
                       " p2p_dev_addr=" + kB.deviceAddress);
        } else {
            ASSERT_TRUE(meet.await("owner" + round));
            ASSERT_TRUE(configureGroup("ip ", *r.self, !round.empty()));
            sim->event(groupStarted("client"));
            meet.mark("joined" + round);
        }
        if (readEngine) {
            ASSERT_TRUE(waitFor([] { return nodeCount() == 1; }, kStepMs));
            // A group formed again may find a transfer going on at once.
            if (round.empty()) {
                EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_INIT));
            }
            EXPECT_EQ(mc.my_ip, ip(r.self->address));
        }
        const std::vector<std::string> both = {line(*r.self, 'C'), line(*r.other, 'C')};
        ASSERT_TRUE(waitFor([&] { return reportedToApplication(both); }, kStepMs))
            << "no report with " << both[0] << both[1];
        meet.mark("formed" + round);
        ASSERT_TRUE(meet.await("formed" + round));
    }

    // The group as A's application asks for it: A's 163 naming B, and the simulated supplicants
    // carry the rest (A owns the group, B joins it); both applications then report both devices.
    // `round` names the meeting steps of a group formed again.
    void connectFromA(const std::string &round) {
        if (r.self->role == 'A') {
            auto reply = callNative("ConnectDevice", connectRequest(kB, 10));
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ((*reply)[6], 0);
        }
        const std::vector<std::string> both = {line(*r.self, 'C'), line(*r.other, 'C')};
        ASSERT_TRUE(waitFor([&] { return reportedToApplication(both); }, kStepMs))
            << "no report with " << both[0] << both[1];
        meet.mark("connected" + round);
        ASSERT_TRUE(meet.await("connected" + round));
    }

    // A's side of a share: the file in its folder, added as mode 1.
    void shareFile(const std::string &content) {
        const std::string path = downDir + "/shared.bin";
        tavi::test::put(path.c_str(), content);
        auto reply = callNative("AddMeta", addMeta(kTag, 1, kShareCtid, path, kShare));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[6], 0);
        meet.mark("added");
    }
    // B's side: once A has added it, the download into `target` with A's device id (mode 2).
    void downloadFile(const std::string &target) {
        ASSERT_TRUE(meet.await("added"));
        auto reply =
            callNative("AddMeta", addMeta(kTag, 2, kShareCtid, target, kShare, 0, kA.uid0));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[6], 0);
    }

    Roles r;
    Meeting meet;
    std::unique_ptr<tavi::test::SimWpas> sim;
    BeaconListener beside;
    bool started = false;
    bool nfc = false;
    std::string downDir;
};

// A's supplicant ends the group (and B's follows): both applications are warned 26 with the
// owner's address, and get a report of kind 1 with D on every line.
TEST_F(DISABLED_LayerDevice, GroupEnds) {
    formGroup();
    if (HasFatalFailure()) return;
    if (r.self->role == 'A') {
        ASSERT_TRUE(endGroup("ip "));
        sim->event(groupRemoved("GO"));
        meet.mark("removed");
    } else {
        ASSERT_TRUE(meet.await("removed"));
        ASSERT_TRUE(endGroup("ip "));
        sim->event(groupRemoved("client"));
    }
    EXPECT_TRUE(
        waitFor([] { return warned(MN_WARN_GROUP_DISCONNECTED, kA.deviceAddress); }, kStepMs));
    const std::vector<std::string> down = {line(*r.self, 'D'), line(*r.other, 'D')};
    EXPECT_TRUE(waitFor([&] { return reportedToApplication(down); }, kStepMs))
        << "no report with " << down[0] << down[1];
    meet.mark("ended");
    EXPECT_TRUE(meet.await("ended"));
}

// B's application changes its password while connected: B says goodbye (status 255), removes
// the group and empties its list, and its layer is given the new pairing texts; A drops B, and
// when its own supplicant ends the group too, A is warned 26.
TEST_F(DISABLED_LayerDevice, PasswordChanges) {
    // B's supplicant reports the removal it is asked for, as a real one does.
    if (r.self->role == 'B') sim->follow("P2P_GROUP_REMOVE", 1, {groupRemoved("client")});
    formGroup();
    if (HasFatalFailure()) return;
    if (r.self->role == 'B') {
        sim->clearCommands();
        auto reply =
            callNative("AppSetting", settingsOf(*r.self, r.self->name, "-pass\tchanged", 2));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[6], 0);
        const auto fresh = pairing("changed");
        const std::string ssid = "MESHON_CONFIG ssid " + ssidOf("changed") + " " + fresh.passphrase;
        ASSERT_TRUE(waitFor(
            [&] {
                const auto c = sim->commands();
                return indexOf(c, ssid) < c.size();
            },
            kStepMs));
        const auto c = sim->commands();
        const size_t removal = indexOf(c, "P2P_GROUP_REMOVE p2p-wlan0-0");
        const size_t meshon = indexOf(c, "MESHON_CONFIG meshon " + fresh.req + " " + fresh.resp);
        EXPECT_LT(removal, meshon);
        EXPECT_LT(meshon, indexOf(c, ssid));
        ASSERT_TRUE(endGroup("ip "));
        EXPECT_TRUE(waitFor([] { return nodeCount() == 0; }, kStepMs));
        meet.mark("removed");
    } else {
        auto leaving = [](const Bytes &b) {
            return b.size() == 197 && b[MN_BCN_OFF_STATUS] == 255 &&
                   (b[MN_BCN_OFF_TAG] << 8 | b[MN_BCN_OFF_TAG + 1]) == kTag;
        };
        EXPECT_TRUE(waitFor([&] { return !beside.from(kB.address, leaving).empty(); }, kStepMs));
        EXPECT_TRUE(waitFor([] { return nodeCount() == 0; }, kStepMs));
        ASSERT_TRUE(meet.await("removed"));
        ASSERT_TRUE(endGroup("ip "));
        sim->event(groupRemoved("GO"));
        EXPECT_TRUE(
            waitFor([] { return warned(MN_WARN_GROUP_DISCONNECTED, kA.deviceAddress); }, kStepMs));
    }
    meet.mark("done");
    EXPECT_TRUE(meet.await("done"));
}

// The newest device report (169) of the other device that `pick` accepts.
std::optional<Bytes> deviceReport(const Device &other,
                                  const std::function<bool(const Bytes &)> &pick) {
    uint8_t mac[6];
    sscanf(other.deviceAddress, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
           &mac[4], &mac[5]);
    std::optional<Bytes> found;
    for (const Bytes &m : signals())
        if (m.size() == 6 + MN_DEVICE_INFO_SIZE && m[0] == MN_SIG_DEVICE_INFO &&
            memcmp(m.data() + 6 + 69, mac, 6) == 0 && pick(m))
            found = m;
    return found;
}

// The application's connect request (163) naming one device, with its time-out in seconds.
Bytes connectRequest(const Device &to, uint8_t seconds) {
    Bytes body(1 + 71, 0);
    body[0] = 1;
    sscanf(to.deviceAddress, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &body[1 + 64], &body[1 + 65],
           &body[1 + 66], &body[1 + 67], &body[1 + 68], &body[1 + 69]);
    body[1 + 70] = seconds;
    return head(163, 4, kTag, body);
}

std::vector<uint8_t> warnings();

// Each device finds the other through the relay and their discovery exchange authenticates it:
// its application gets the other's device report with bytes 3 and 4 set.
TEST_F(DISABLED_LayerDevice, Discovery) {
    auto authenticated = [](const Bytes &m) { return m[6] == 0 && m[6 + 3] == 1 && m[6 + 4] == 1; };
    ASSERT_TRUE(waitFor([&] { return deviceReport(*r.other, authenticated).has_value(); }, kStepMs))
        << "no authenticated report of " << r.other->name;
    EXPECT_EQ((*deviceReport(*r.other, authenticated))[6 + 75], 1);
    // The exchange ran: A, the smaller address, probed B.
    if (r.self->role == 'A') {
        const auto c = sim->commands();
        EXPECT_LT(indexOf(c, std::string("P2P_SERV_DISC_REQ ") + kB.deviceAddress), c.size());
    }
    meet.mark("found");
    EXPECT_TRUE(meet.await("found"));
}

// With two passwords the devices still find each other, but the exchange never authenticates:
// byte 3 of every report of the other device stays 0.
TEST_F(DISABLED_LayerDevice, Mismatch) {
    ASSERT_TRUE(waitFor(
        [&] {
            return deviceReport(*r.other, [](const Bytes &m) { return m[6] == 0; }).has_value();
        },
        kStepMs));
    // A, the smaller address, probes B.
    if (r.self->role == 'A') {
        ASSERT_TRUE(waitFor(
            [&] {
                const auto c = sim->commands();
                return indexOf(c, "P2P_SERV_DISC_REQ ") < c.size();
            },
            kStepMs));
    }
    meet.mark("asked");
    ASSERT_TRUE(meet.await("asked"));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the answers to both requests are in
    EXPECT_FALSE(deviceReport(*r.other, [](const Bytes &m) { return m[6 + 3] == 1; }).has_value())
        << "a report of " << r.other->name << " says authenticated";
    meet.mark("checked");
    ASSERT_TRUE(meet.await("checked"));
    // A's connect request naming B (time-out 1 s): B's answer fails authentication (177), and
    // when the time-out ends B has not responded as a usable peer (175); no group forms.
    if (r.self->role == 'A') {
        ASSERT_TRUE(callNative("ConnectDevice", connectRequest(kB, 1)).has_value());
        const std::vector<uint8_t> want = {177, 175};
        EXPECT_TRUE(waitFor(
            [&] {
                const std::vector<uint8_t> got = warnings();
                return std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
            },
            kStepMs))
            << "warnings so far: " << ::testing::PrintToString(warnings());
        EXPECT_EQ(indexOf(sim->commands(), "P2P_GROUP_ADD"), sim->commands().size());
        meet.mark("refused");
    } else {
        ASSERT_TRUE(meet.await("refused"));
        EXPECT_EQ(indexOf(sim->commands(), "MESHON_CONFIG connect"), sim->commands().size());
    }
    EXPECT_EQ(nodeCount(), 0);
}

// The numbers of the engine warnings (151) that the application got, in their order.
std::vector<uint8_t> warnings() {
    std::vector<uint8_t> out;
    for (const Bytes &m : signals())
        if (m.size() > 6 && m[0] == MN_SIG_ENGINE_WARNING) out.push_back(m[6]);
    return out;
}

// A's application asks to connect to B (163): B is asked on demand (the query carries the
// connect capability) and prepares to join A
// ("snk_config" with A's address in upper case), A makes the group as its owner ("src_config",
// then "P2P_GROUP_ADD persistent=0"), B joins it with its SSID and A's address, and both engines
// then list and report each other.
TEST_F(DISABLED_LayerDevice, Connect) {
    tavi::test::LogCapture log;
    auto authenticated = [](const Bytes &m) { return m[6] == 0 && m[6 + 3] == 1 && m[6 + 4] == 1; };
    ASSERT_TRUE(
        waitFor([&] { return deviceReport(*r.other, authenticated).has_value(); }, kStepMs));
    meet.mark("found");
    ASSERT_TRUE(meet.await("found"));
    auto sent = [&](const std::string &prefix) {
        return waitFor(
            [&] {
                const auto c = sim->commands();
                return indexOf(c, prefix) < c.size();
            },
            kStepMs);
    };
    std::string upperA = kA.deviceAddress;
    for (char &c : upperA) c = static_cast<char>(toupper(c));
    if (r.self->role == 'A') {
        sim->clearCommands();
        auto reply = callNative("ConnectDevice", connectRequest(kB, 10));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[6], 0);
        // The on-demand query to B carries the connect capability 0x88401 in its record.
        EXPECT_TRUE(waitFor(
            [&] {
                for (const std::string &c : sim->commands())
                    if (c.rfind(std::string("P2P_SERV_DISC_REQ ") + kB.deviceAddress, 0) == 0 &&
                        c.find("00088401") != std::string::npos)
                        return true;
                return false;
            },
            kStepMs));
        EXPECT_TRUE(sent("MESHON_CONFIG src_config "));
        EXPECT_TRUE(sent("P2P_GROUP_ADD persistent=0"));
        const auto c = sim->commands();
        EXPECT_LT(indexOf(c, "MESHON_CONFIG src_config "),
                  indexOf(c, "P2P_GROUP_ADD persistent=0"));
    } else {
        // The layer tells the engine that a peer asks for a connection on demand.
        char rx[48];
        snprintf(rx, sizeof rx, "ONDEMAND REQ[0x%x]", CB_MESHON_HSL_EVENT_MN_RX_ONDEMAND_REQ);
        EXPECT_TRUE(waitFor([&] { return log.contains(rx); }, kStepMs)) << "no " << rx;
        EXPECT_TRUE(sent("MESHON_CONFIG snk_config " + upperA + "\n"));
        EXPECT_TRUE(sent("MESHON_CONFIG connect " + ssidOf("secret") + " " + upperA));
    }
    ASSERT_TRUE(waitFor([] { return nodeCount() == 1; }, kStepMs));
    const std::vector<std::string> both = {line(*r.self, 'C'), line(*r.other, 'C')};
    EXPECT_TRUE(waitFor([&] { return reportedToApplication(both); }, kStepMs))
        << "no report with " << both[0] << both[1];
    meet.mark("connected");
    EXPECT_TRUE(meet.await("connected"));
}

// ---- a content and an application message between the two engines, over TCP 12000 ----

std::string shareContent() {
    std::string s(kShare.total(), '\0');
    uint32_t x = 0x2545F491u;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

uint64_t be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

// The application status answer's byte (108 to 107).
int appStatus() {
    auto reply = callNative("AppStatus", head(107, 3, kTag, {}));
    return reply.has_value() && reply->size() > 6 ? (*reply)[6] : -1;
}

// The bytes moved of one content, from the manual progress answer (115 to 114).
uint64_t bytesMoved(uint32_t ctid) {
    auto reply =
        callNative("ManualProgress",
                   head(114, 4, kTag,
                        {0, static_cast<uint8_t>(ctid >> 24), static_cast<uint8_t>(ctid >> 16),
                         static_cast<uint8_t>(ctid >> 8), static_cast<uint8_t>(ctid)}));
    return reply.has_value() && reply->size() >= 6 + 14 ? be64(reply->data() + 6 + 5) : 0;
}

std::vector<Bytes> signalsOf(uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes &m : signals())
        if (!m.empty() && m[0] == type) out.push_back(m);
    return out;
}

// A shares a file and B downloads it: requests go out as TCP data requests, the segments come
// over TCP 12000 and B's file equals A's; B's application sees the download running (108 answers
// 0x03), pauses it (the bytes moved stay put) and resumes it, and follows it (116, then 138)
// and A's hears of it from B's engine (137 and 140).
// Then A's application sends B's one message with a file attached (240, send data type 1): B's
// application gets 241 with A's identifier, and the file is in B's download folder; and three
// more on one kept connection (types 2, 2, 3), which is closed after the last.
TEST_F(DISABLED_LayerDevice, Transfer) {
    formGroup("", false);
    if (HasFatalFailure()) return;
    const std::string content = shareContent();
    if (r.self->role == 'A') {
        shareFile(content);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(meet.await("received"));
        EXPECT_TRUE(waitFor([] { return appStatus() == 0; }, kStepMs));
        // B's engine told A's of its progress (137, through the echo path) and of the end (140).
        ASSERT_TRUE(waitFor([] { return !signalsOf(MN_SIG_REMOTE_COMPLETED).empty(); }, kStepMs));
        const Bytes ended = signalsOf(MN_SIG_REMOTE_COMPLETED).front();
        ASSERT_EQ(ended.size(), 6u + MN_REMOTE_COMPLETED_BODY);
        EXPECT_EQ(ended[6], kB.uid0);
        EXPECT_EQ(be64(ended.data() + 6 + 20), kShare.total());
        const uint32_t bAddress = ip(kB.address);
        EXPECT_EQ(memcmp(ended.data() + 6 + 29, &bAddress, 4), 0);
        const auto remote = signalsOf(MN_REQ_ECHO);
        ASSERT_FALSE(remote.empty()) << "no remote progress reached A's application";
        EXPECT_EQ(remote.front().size(), 6u + MN_REMOTE_PROGRESS_BODY);
        EXPECT_EQ(remote.front()[6], kB.uid0);
        // One message with a file for B's application.
        const std::string note = "a note for B\n";
        tavi::test::put((downDir + "/note.txt").c_str(), note);
        Bytes body(23, 0);
        body[0] = 1;  // with a file
        body[1] = 0;  // to one peer
        for (int i = 0; i < 16; ++i) body[2 + i] = static_cast<uint8_t>(kB.uid0 + i);
        const std::string name = "note.txt";
        body.insert(body.end(), name.begin(), name.end());
        auto sent = callNative("SendToTCPMsg", head(240, 5, kTag, body));
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ((*sent)[0], 242);
        EXPECT_EQ((*sent)[6], 0);
        ASSERT_TRUE(meet.await("noted"));
        // Three messages on one kept connection (send data types 2, 2, 3), each sent once B's
        // application has the one before; after the last the connection is closed.
        const struct {
            uint8_t type;
            const char *text;
        } kept[] = {{2, "one"}, {2, "two!"}, {3, "three"}};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(kept[k].text);
            Bytes m(23, 0);
            m[0] = kept[k].type;
            for (int i = 0; i < 16; ++i) m[2 + i] = static_cast<uint8_t>(kB.uid0 + i);
            m.insert(m.end(), kept[k].text, kept[k].text + strlen(kept[k].text));
            auto answer = callNative("SendToTCPMsg", head(240, 6, kTag, m));
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ((*answer)[6], 0);
            ASSERT_TRUE(meet.await("kept." + std::to_string(k)));
        }
        EXPECT_TRUE(waitFor([] { return !connectedOnPort(kTcpMessagePort); }, kStepMs))
            << "the kept connection is still open";
    } else {
        const std::string target = downDir + "/received.bin";
        downloadFile(target);
        if (HasFatalFailure()) return;
        // While the download runs the application status is 0x03 (active, downloading). Paused
        // midway, the bytes moved stay put for a second; resumed, the file completes.
        bool running = false, overTcp = false;
        ASSERT_TRUE(waitFor(
            [&] {
                running = running || appStatus() == (MN_APP_STAT_ACTIVE | MN_APP_STAT_DOWNLOADING);
                overTcp = overTcp || connectedOnPort(kTcpMessagePort);
                return running && overTcp && bytesMoved(kShareCtid) > 0;
            },
            kStepMs))
            << "the download was not seen running over TCP " << kTcpMessagePort;
        EXPECT_EQ(callNative("PauseMeta", control(126, kTag, 0, kShareCtid))->at(6), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a packet in flight lands
        const uint64_t paused = bytesMoved(kShareCtid);
        EXPECT_LT(paused, kShare.total()) << "the download ended before it could be paused";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(bytesMoved(kShareCtid), paused);
        EXPECT_EQ(callNative("ResumeMeta", control(124, kTag, 0, kShareCtid))->at(6), 0);
        ASSERT_TRUE(
            waitFor([&] { return tavi::test::slurp(target.c_str()) == content; }, 4 * kStepMs))
            << "the file differs";
        // Local progress every 200 packets and once with the whole size, then the completion.
        ASSERT_TRUE(waitFor([] { return !signalsOf(MN_SIG_LOCAL_COMPLETED).empty(); }, kStepMs));
        const Bytes done = signalsOf(MN_SIG_LOCAL_COMPLETED).front();
        ASSERT_EQ(done.size(), 6u + MN_LOCAL_COMPLETED_BODY);
        EXPECT_EQ(be64(done.data() + 6 + 4), kShare.total());
        const auto progress = signalsOf(MN_SIG_LOCAL_PROGRESS);
        ASSERT_GE(progress.size(), 11u);
        EXPECT_EQ(be64(progress.back().data() + 6 + 4), kShare.total());
        EXPECT_EQ(progress.back()[6 + 20], MN_PROGRESS_RECV);
        // No data connection is left open once the download is done.
        EXPECT_TRUE(waitFor([] { return !connectedOnPort(kTcpMessagePort); }, kStepMs));
        EXPECT_TRUE(waitFor([] { return appStatus() == 0; }, kStepMs));
        meet.mark("received");
        ASSERT_TRUE(waitFor([] { return !signalsOf(241).empty(); }, kStepMs));
        const Bytes got = signalsOf(241).front();
        ASSERT_GE(got.size(), 24u);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(got[8 + i], static_cast<uint8_t>(kA.uid0 + i));
        EXPECT_EQ(tavi::test::slurp((downDir + "/note.txt").c_str()), "a note for B\n");
        meet.mark("noted");
        // The kept connection's three messages, in their order, each with A's identifier, all
        // from one connection of A's (one remote port on 12000), which is gone after the last.
        const char *texts[] = {"one", "two!", "three"};
        std::vector<int> from;
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(texts[k]);
            ASSERT_TRUE(waitFor([&] { return signalsOf(241).size() >= 2 + k; }, kStepMs));
            const Bytes m = signalsOf(241)[1 + k];
            ASSERT_EQ(m.size(), 6u + 23u + strlen(texts[k]));
            EXPECT_EQ(std::string(m.begin() + 29, m.end()), texts[k]);
            EXPECT_EQ(m[8], kA.uid0);
            if (k < 2) {
                const std::vector<int> peers = peersOnPort(kTcpMessagePort);
                EXPECT_EQ(peers.size(), 1u) << "not one kept connection";
                if (!peers.empty()) from.push_back(peers.front());
            }
            meet.mark("kept." + std::to_string(k));
        }
        EXPECT_EQ(signalsOf(241).size(), 4u);
        ASSERT_EQ(from.size(), 2u);
        EXPECT_EQ(from[0], from[1]) << "the kept messages came on two connections";
        EXPECT_TRUE(waitFor([] { return !connectedOnPort(kTcpMessagePort); }, kStepMs))
            << "the kept connection was not closed after its last message";
    }
}

// The group ends midway through B's download: no TCP connection on port 12000 remains and both
// applications are told the group is gone (warning 26, every line D). A's application asks for
// B again (a new 163) and the supplicants form the group anew; B's download goes on from its
// bitmap (a complete segment sent again would end B's engine) and its file ends byte for byte.
// Only what the applications are told, the sockets and the files are looked at.
TEST_F(DISABLED_LayerDevice, Resume) {
    auto authenticated = [](const Bytes &m) { return m[6] == 0 && m[6 + 3] == 1 && m[6 + 4] == 1; };
    ASSERT_TRUE(
        waitFor([&] { return deviceReport(*r.other, authenticated).has_value(); }, kStepMs));
    meet.mark("found");
    ASSERT_TRUE(meet.await("found"));
    connectFromA("");
    if (HasFatalFailure()) return;
    const std::string content = shareContent();
    const std::string target = downDir + "/received.bin";
    if (r.self->role == 'A') {
        shareFile(content);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(meet.await("midway"));
        ASSERT_TRUE(endGroup("ip "));
        sim->event(groupRemoved("GO"));
        meet.mark("removed");
    } else {
        downloadFile(target);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([] { return bytesMoved(kShareCtid) > 0; }, kStepMs));
        meet.mark("midway");
        ASSERT_TRUE(meet.await("removed"));
        ASSERT_TRUE(endGroup("ip "));
        sim->event(groupRemoved("client"));
    }
    EXPECT_TRUE(waitFor([] { return !connectedOnPort(kTcpMessagePort); }, kStepMs))
        << "a connection on port " << kTcpMessagePort << " remains";
    EXPECT_TRUE(
        waitFor([] { return warned(MN_WARN_GROUP_DISCONNECTED, kA.deviceAddress); }, kStepMs))
        << "the application was not told the group is gone";
    const std::vector<std::string> down = {line(*r.self, 'D'), line(*r.other, 'D')};
    EXPECT_TRUE(waitFor([&] { return reportedToApplication(down); }, kStepMs))
        << "no report with " << down[0] << down[1];
    const uint64_t before = r.self->role == 'B' ? bytesMoved(kShareCtid) : 0;
    if (r.self->role == 'B') {
        EXPECT_GT(before, 0u);
        EXPECT_LT(before, kShare.total()) << "the download ended before the group did";
    }
    meet.mark("lost");
    ASSERT_TRUE(meet.await("lost"));
    connectFromA(".again");
    if (HasFatalFailure()) return;
    if (r.self->role == 'B') {
        ASSERT_TRUE(
            waitFor([&] { return tavi::test::slurp(target.c_str()) == content; }, 4 * kStepMs))
            << "the file differs";
        EXPECT_GE(bytesMoved(kShareCtid), before);
        EXPECT_EQ(bytesMoved(kShareCtid), kShare.total());
    }
    meet.mark("resumed");
    ASSERT_TRUE(meet.await("resumed"));
}

// An NFC hand-over: both engines on the NFC ports; A's application sends, B's receives. On the
// layer's start A's engine forms a group as its owner; B's application asks to connect to A's
// device address, B's layer is given A's interface address (the first byte + 2) as the source,
// and once that owner is seen B joins its group.
TEST_F(DISABLED_LayerDevice, Handover) {
    // The engine listens on the NFC ports: its control port and its TCP port.
    EXPECT_TRUE(waitFor([] { return listensOn("udp", 21000) && listensOn("tcp", 22000); }, kStepMs))
        << "the engine is not on the NFC ports";
    EXPECT_FALSE(listensOn("tcp", kTcpMessagePort));
    const auto sent = [&](const std::string &prefix) {
        return waitFor(
            [&] {
                const auto c = sim->commands();
                return indexOf(c, prefix) < c.size();
            },
            kStepMs);
    };
    if (r.self->role == 'A') {
        EXPECT_TRUE(sent("MESHON_CONFIG src_config \n"));
        EXPECT_TRUE(sent("P2P_GROUP_ADD persistent=0\n"));
        const auto c = sim->commands();
        EXPECT_LT(indexOf(c, "MESHON_CONFIG src_config "), indexOf(c, "P2P_GROUP_ADD"));
        meet.mark("owner");
        ASSERT_TRUE(meet.await("joined"));
    } else {
        ASSERT_TRUE(meet.await("owner"));
        const auto c = sim->commands();
        EXPECT_EQ(indexOf(c, "P2P_GROUP_ADD"), c.size()) << "the receiver formed a group";
        auto reply = callNative("ConnectDevice", connectRequest(*r.other, 10));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ((*reply)[6], 0);
        EXPECT_TRUE(sent(std::string("MESHON_CONFIG snk_config ") + r.other->macText + "\n"));
        // The source's group owner appears on the air.
        sim->event(std::string("<3>P2P-DEVICE-FOUND ") + r.other->macText +
                   " p2p_dev_addr=" + r.other->macText +
                   " pri_dev_type=10-0050F204-5 name='A' config_methods=0x188 dev_capab=0x25 "
                   "group_capab=0x9");
        std::string upper = r.other->macText;
        for (char &ch : upper) ch = static_cast<char>(toupper(ch));
        EXPECT_TRUE(waitFor(
            [&] {
                for (const std::string &cmd : sim->commands())
                    if (cmd.rfind("MESHON_CONFIG connect ", 0) == 0 &&
                        cmd.find(upper) != std::string::npos)
                        return true;
                return false;
            },
            kStepMs))
            << "B did not join A's group";
        meet.mark("joined");
    }
}

// The same share through the shipped library (the entry that loads it): only what the
// applications are told and the files are looked at. B's file equals A's, B's application is
// told of the end (138), and both status answers are 0 afterwards.
TEST_F(DISABLED_LayerDevice, Shipped) {
    formGroup("", false);
    if (HasFatalFailure()) return;
    const std::string content = shareContent();
    if (r.self->role == 'A') {
        shareFile(content);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(meet.await("received"));
        ASSERT_TRUE(waitFor([] { return !signalsOf(MN_SIG_REMOTE_COMPLETED).empty(); }, kStepMs));
    } else {
        const std::string target = downDir + "/received.bin";
        downloadFile(target);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(
            waitFor([&] { return tavi::test::slurp(target.c_str()) == content; }, 4 * kStepMs))
            << "the file differs";
        ASSERT_TRUE(waitFor([] { return !signalsOf(MN_SIG_LOCAL_COMPLETED).empty(); }, kStepMs));
        EXPECT_EQ(be64(signalsOf(MN_SIG_LOCAL_COMPLETED).front().data() + 6 + 4), kShare.total());
        meet.mark("received");
    }
    EXPECT_TRUE(waitFor([] { return appStatus() == 0; }, kStepMs));
    meet.mark("done");
    ASSERT_TRUE(meet.await("done"));
}
