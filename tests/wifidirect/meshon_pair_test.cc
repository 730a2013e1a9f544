// Two sharing engines, A and B, as two devices: each runs in a process of its own (a phase of this
// program), inside a network namespace of its own, and the two namespaces are joined by a veth
// pair. Each namespace has its loopback and one end of the pair; the test gives that end what a
// formed group gives the device: the name "p2p-wlan0-0", a MAC, the owner's 10.0.0.1/8 (A) or the
// client's 10.0.0.2/8 (B) with broadcast 10.255.255.255, up. Each engine runs its real beacon
// threads on it with one application of the same tag, finds the interface, beacons, lists the
// other device and reports it to its application.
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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_phase.h"
#include "tests/wifidirect/engine/meshon_engine_ctx.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

using namespace tavi::test::meshon;
using tavi::test::environment;
using tavi::test::Phase;

constexpr uint16_t kTag = 0x4321;

// What each device is: its role letter, its group address, its interface MAC, the first byte of
// its application's device id and its application's name.
struct Device {
    char role;
    const char *address;
    const char *macText;
    uint8_t mac[6];
    uint8_t uid0;
    const char *name;
};
const Device kA = {'A',  "10.0.0.1", "02:aa:11:22:33:01", {0x02, 0xAA, 0x11, 0x22, 0x33, 0x01},
                   0xA0, "deviceA"};
const Device kB = {'B',  "10.0.0.2", "02:bb:44:55:66:02", {0x02, 0xBB, 0x44, 0x55, 0x66, 0x02},
                   0xB0, "deviceB"};

// Generous bounds: the test waits on conditions, and these only end a wait that would never end.
constexpr int kStepMs = 60000;
constexpr int kPhaseMs = 240000;

bool sh(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool waitFor(const std::function<bool()> &done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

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

// ---- the two network namespaces and their veth pair ----

class NetPair {
  public:
    // False where no namespace can be made; why() says then what failed.
    bool up() {
        const std::string pid = std::to_string(getpid());
        a_ = "mnpairA" + pid;
        b_ = "mnpairB" + pid;
        if (!sh("ip netns add " + a_)) {
            why_ = "ip netns add refused (network namespaces need root)";
            return false;
        }
        made_a_ = true;
        if (!sh("ip netns add " + b_)) {
            why_ = "a second namespace was refused";
            return false;
        }
        made_b_ = true;
        // One end in each namespace under a neutral name, down and without an address.
        if (!sh("ip -n " + a_ + " link add veth0 type veth peer name veth0 netns " + b_)) {
            why_ = "no veth pair across the namespaces";
            return false;
        }
        return sh("ip -n " + a_ + " link set lo up") && sh("ip -n " + b_ + " link set lo up");
    }

    // What a formed group gives the device: the group interface with its MAC and address, up.
    bool formGroup(const Device &d) {
        const std::string n = "ip -n " + ns(d) + " ";
        return sh(n + "link set veth0 name p2p-wlan0-0") &&
               sh(n + "link set p2p-wlan0-0 address " + d.macText) &&
               sh(n + "addr add " + d.address + "/8 brd 10.255.255.255 dev p2p-wlan0-0") &&
               sh(n + "link set p2p-wlan0-0 up");
    }

    std::string ns(const Device &d) const { return d.role == 'A' ? a_ : b_; }
    const std::string &why() const { return why_; }

    ~NetPair() {
        if (made_a_) sh("ip netns del " + a_);
        if (made_b_) sh("ip netns del " + b_);
    }

  private:
    std::string a_, b_, why_;
    bool made_a_ = false, made_b_ = false;
};

// ---- inside one phase: the engine of one device ----

std::mutex g_lock;  // guards g_delivered (the engine's threads deliver, the phase reads)
std::vector<Bytes> g_delivered;

void tap(const uint8_t *m, int n, void *) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_delivered.emplace_back(m, m + n);
}

std::vector<Bytes> reports() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m.size() >= 7 && m[0] == MN_SIG_NEIGHBOR_REPORT) out.push_back(m);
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

// The phases' meeting point: marks and waits in the scratch directory.
class Meeting {
  public:
    Meeting(const std::string &dir, char self, char other)
        : dir_(dir), self_(self), other_(other) {}
    void mark(const std::string &step) const {
        std::ofstream(dir_ + "/" + self_ + "." + step) << "done\n";
    }
    bool await(const std::string &step) const {
        const std::string path = dir_ + "/" + other_ + "." + step;
        return waitFor([&] { return access(path.c_str(), F_OK) == 0; }, kStepMs * 2);
    }

  private:
    std::string dir_;
    char self_, other_;
};

class Engine {
  public:
    bool start(const Device &d) {
        if (!engineUp(tap)) return false;
        mn_client_init_mc();
        mc.sock_ifq = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Bytes reg = registration(1, kTag, 100, "-port\t7034", 2);
        for (int i = 0; i < 16; ++i) reg[6 + 4 + i] = static_cast<uint8_t>(d.uid0 + i);
        std::fill(reg.begin() + 6 + 20, reg.begin() + 6 + 148, 0);
        memcpy(reg.data() + 6 + 20, d.name, strlen(d.name));
        if (mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())) != 0)
            return false;
        snprintf(mc.hsl_ifname, sizeof mc.hsl_ifname, "p2p-wlan0-0");
        if (pthread_create(&sender_, nullptr, mn_client_idls_beacon_send, nullptr) != 0)
            return false;
        started_ = 1;
        if (pthread_create(&receiver_, nullptr, mn_client_idls_beacon_recv, nullptr) != 0)
            return false;
        started_ = 2;
        return true;
    }

    ~Engine() {
        __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
        if (mc.sock_bcn > 0) shutdown(mc.sock_bcn, SHUT_RDWR);
        if (started_ >= 1) pthread_join(sender_, nullptr);
        if (started_ >= 2) pthread_join(receiver_, nullptr);
        if (mc.sock_bcn > 0) close(mc.sock_bcn);
        if (mc.sock_ifq > 0) close(mc.sock_ifq);
        clearLists();
        engineDown();
    }

  private:
    pthread_t sender_{}, receiver_{};
    int started_ = 0;
};

bool enterNamespace(const std::string &name) {
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// Runs both devices' phases in their namespaces and waits for both; each phase's log is shown
// when it fails.
void runPair(NetPair &net, const std::string &scenario) {
    char scratch[] = "pair.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string dir = std::string(here) + "/" + scratch;
    Phase phases[2];
    const Device *devices[2] = {&kA, &kB};
    for (int i = 0; i < 2; ++i) {
        const Device &d = *devices[i];
        const std::string log = dir + "/" + d.role + ".log";
        ASSERT_TRUE(phases[i].start("DISABLED_Device." + scenario, ".", log,
                                    {"MESHON_PAIR_ROLE=" + std::string(1, d.role),
                                     "MESHON_PAIR_NS=" + net.ns(d), "MESHON_PAIR_DIR=" + dir}));
    }
    for (int i = 0; i < 2; ++i) {
        const int rc = phases[i].wait(kPhaseMs);
        if (rc != 0) {
            std::ifstream in(phases[i].logPath());
            std::stringstream text;
            text << in.rdbuf();
            ADD_FAILURE() << "device " << devices[i]->role << " ended with " << rc << ":\n"
                          << text.str();
        }
    }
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
    ASSERT_TRUE(waitFor([] { return mn_client_get_bcn_status() == MN_BCN_READY; }, kStepMs));
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_INIT));
    EXPECT_STREQ(ifname, "p2p-wlan0-0");
    EXPECT_STREQ(g_broadcast_ip, "10.255.255.255");
    EXPECT_EQ(mc.my_ip, ip(r.self->address));
    EXPECT_EQ(memcmp(mc.my_mac, r.self->mac, 6), 0);
    ASSERT_EQ(mn_client_start_bcn(), 0);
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
    for (const Bytes &m : reports()) EXPECT_EQ(m[2] << 8 | m[3], kTag);
}

}  // namespace

TEST_F(Pair, TwoEnginesListAndReportEachOther) { runPair(net_, "Join"); }

// ---- the phases, run only by the tests above, each in its own namespace ----

TEST(DISABLED_Device, Join) {
    Roles r;
    ASSERT_TRUE(r.load()) << "not started by the pair test, or its namespace is gone";
    Meeting meet(r.dir, r.self->role, r.other->role);
    Engine engine;
    ASSERT_TRUE(engine.start(*r.self));
    joinAndSee(r);
    if (HasFatalFailure()) return;
    // Both stay up until each has seen the other.
    meet.mark("seen");
    EXPECT_TRUE(meet.await("seen"));
}
