// Two sharing engines as two devices, A and B, for the tests and the benchmark that run them so:
// each device is a process of its own (a phase of the program) inside a network namespace of
// its own, and the two namespaces are joined by a veth pair. What each device is and its
// application's registration, the namespace pair, what a formed or removed group gives a device's
// end of the pair, the meeting files through which the two phases wait for each other's steps, and
// the runner of both phases.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_phase.h"
#include "tests/wifidirect/engine/meshon_messages.h"

namespace tavi::test::meshon_pair {

// How long a phase waits for the other's step before it gives up.
constexpr int kMeetingMs = 120000;

// What each device is: its role letter, its group address, its interface MAC, the first byte of
// its application's device id, its application's name and its device address (the interface
// MAC with its first byte less 2).
struct Device {
    char role;
    const char *address;
    const char *macText;
    uint8_t mac[6];
    uint8_t uid0;
    const char *name;
    const char *deviceAddress;
};
inline const Device kA = {
    'A',  "10.0.0.1", "02:aa:11:22:33:01", {0x02, 0xAA, 0x11, 0x22, 0x33, 0x01},
    0xA0, "deviceA",  "00:aa:11:22:33:01"};
inline const Device kB = {
    'B',  "10.0.0.2", "02:bb:44:55:66:02", {0x02, 0xBB, 0x44, 0x55, 0x66, 0x02},
    0xB0, "deviceB",  "00:bb:44:55:66:02"};

// The registration of the device's application of `tag`, with the device's id and name.
inline meshon::Bytes registrationOf(const Device &d, uint16_t tag, uint32_t pid,
                                    const std::string &options, int count) {
    meshon::Bytes reg = meshon::registration(1, tag, pid, options, count);
    for (int i = 0; i < 16; ++i) reg[6 + 4 + i] = static_cast<uint8_t>(d.uid0 + i);
    std::fill(reg.begin() + 6 + 20, reg.begin() + 6 + 148, 0);
    memcpy(reg.data() + 6 + 20, d.name, strlen(d.name));
    return reg;
}

inline bool sh(const std::string &command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool waitFor(const std::function<bool()> &done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// ---- the two network namespaces and their veth pair ----

// What a formed group gives the device: the group interface with its MAC and address, up. `ip`
// is the command that reaches the device's namespace. A group formed `again` finds the interface
// named already.
inline bool configureGroup(const std::string &ip, const Device &d, bool again = false) {
    return (again || sh(ip + "link set veth0 name p2p-wlan0-0")) &&
           sh(ip + "link set p2p-wlan0-0 address " + d.macText) &&
           sh(ip + "addr add " + d.address + "/8 brd 10.255.255.255 dev p2p-wlan0-0") &&
           sh(ip + "link set p2p-wlan0-0 up");
}

// What a removed group leaves: the interface down, without its address.
inline bool endGroup(const std::string &ip) {
    return sh(ip + "addr flush dev p2p-wlan0-0") && sh(ip + "link set p2p-wlan0-0 down");
}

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

    bool formGroup(const Device &d) { return configureGroup("ip -n " + ns(d) + " ", d); }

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

// The phases' meeting point: marks and waits in the scratch directory.
class Meeting {
  public:
    Meeting() = default;
    Meeting(const std::string &dir, char self, char other)
        : dir_(dir), self_(self), other_(other) {}
    void mark(const std::string &step) const {
        std::ofstream(dir_ + "/" + self_ + "." + step) << "done\n";
    }
    bool await(const std::string &step) const {
        const std::string path = dir_ + "/" + other_ + "." + step;
        return waitFor([&] { return access(path.c_str(), F_OK) == 0; }, kMeetingMs);
    }

  private:
    std::string dir_;
    char self_ = '?', other_ = '?';
};

inline bool enterNamespace(const std::string &name) {
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// Runs both devices' phases (this program again with `filter`, started in `workDir`), each with
// its role, its namespace and the meeting directory `dir` in its environment and its output in
// "<dir>/<role>.log", and waits for both. Returns, per device that did not get through (it did
// not start or ended with another status than 0), one text with its status and its log.
inline std::vector<std::string> runPhases(const NetPair &net, const std::string &filter,
                                          const std::string &workDir, const std::string &dir,
                                          int timeoutMs) {
    Phase phases[2];
    const Device *devices[2] = {&kA, &kB};
    bool started[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const Device &d = *devices[i];
        started[i] = phases[i].start(filter, workDir, dir + "/" + d.role + ".log",
                                     {"MESHON_PAIR_ROLE=" + std::string(1, d.role),
                                      "MESHON_PAIR_NS=" + net.ns(d), "MESHON_PAIR_DIR=" + dir});
    }
    std::vector<std::string> failed;
    for (int i = 0; i < 2; ++i) {
        const int rc = started[i] ? phases[i].wait(timeoutMs) : -1;
        if (rc == 0) continue;
        std::ifstream in(dir + "/" + devices[i]->role + ".log");
        failed.push_back(std::string("device ") + devices[i]->role + " ended with " +
                         std::to_string(rc) + ":\n" +
                         std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return failed;
}

}  // namespace tavi::test::meshon_pair
