// A simulated Wi-Fi supplicant for the connection layer's tests: serves the control endpoint on
// UDP 127.0.0.1:20000, on a UNIX datagram name, on both or on neither, answers every command
// (by default PONG, STATUS, a handle to each discovery request, OK) or as scripted, records each
// command byte for byte, and sends events to the layer's event port. Controlled over standard
// input, one line per order; reports on standard output. The protocol is spoken by SimWpas
// (sim_wpas.h).
//
// Orders (texts hex-encoded, so that any byte can pass):
//   rule PREFIX COUNT ANSWER[,ANSWER...]  the next COUNT commands beginning with PREFIX get these
//                                         datagrams in turn ("-" sends nothing); COUNT -1: always
//   event TEXT                            one datagram to 127.0.0.1:20001
//   on PREFIX COUNT EVENT[,EVENT...]      after answering the next COUNT commands beginning with
//                                         PREFIX, these events in turn, as the supplicant's own
//                                         events follow a command (COUNT -1: always)
//   quit                                  leave at once (the supplicant vanishes)
// Reports: "ready PID", "cmd HEX" for every command received.
//
// With --relay SELF PEER (socket files) the simulator speaks for one device of two (its address
// from --address, its name from --device-name): every "P2P_FIND" tells the other simulator, which
// reports this device found; a "P2P_SERV_DISC_REQ ADDR TLV" reaches the other device as
// "P2P-SERV-DISC-REQ", and the other simulator answers it with the response text its layer
// configured ("MESHON_CONFIG meshon REQ RESP"), which arrives here as "P2P-SERV-DISC-RESP". Each
// simulator greets the other when it starts, so that a find already running sees the newcomer.
// Groups go through the relay as well: "P2P_GROUP_ADD" makes this end ("veth0") the owner's
// interface "p2p-wlan0-0" (the device address with its first byte + 2 as MAC, 10.0.0.1/8, up)
// with "P2P-GROUP-STARTED … GO", and the other device sees an owner; "MESHON_CONFIG connect SSID
// ADDR" is taken by the other simulator only with the SSID of the group it owns: the joining end
// becomes 10.0.0.2/8 with "P2P-GROUP-STARTED … client", and the owner's layer gets
// "AP-STA-CONNECTED"; "P2P_GROUP_REMOVE" takes both ends down, with "P2P-GROUP-REMOVED" on both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/text_codec.h"

namespace {

struct Rule {
    std::string prefix;
    int count;
    std::vector<std::string> answers;  // "-" for silence
};

using tavi::test::hex;
using tavi::test::unhex;

std::string g_address = "02:11:22:33:44:55";

std::string defaultAnswer(const std::string &cmd) {
    if (cmd.rfind("PING", 0) == 0) return "PONG\n";
    if (cmd.rfind("STATUS", 0) == 0)
        return "p2p_device_address=" + g_address + "\nwpa_state=INACTIVE\n";
    // A discovery request is answered with its handle, in hex, counting from 0x5501.
    static unsigned nextHandle = 0x5501;
    if (cmd.rfind("P2P_SERV_DISC_REQ ", 0) == 0) {
        char handle[16];
        snprintf(handle, sizeof(handle), "%x\n", nextHandle++);
        return handle;
    }
    return "OK\n";
}

socklen_t unixAddr(const std::string &name, sockaddr_un *a) {
    memset(a, 0, sizeof(*a));
    a->sun_family = AF_UNIX;
    if (name[0] == '/') {
        snprintf(a->sun_path, sizeof(a->sun_path), "%s", name.c_str());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(a->sun_path) + 1);
    }
    snprintf(a->sun_path + 1, sizeof(a->sun_path) - 1, "%s", name.c_str());
    return static_cast<socklen_t>(sizeof(*a));
}

// The relay's side of this simulator: what the other device's simulator is told, and what this
// one tells its own layer in turn.
struct Relay {
    int fd = -1;
    sockaddr_un peer{};
    socklen_t peerLen = 0;
    std::string deviceName = "device";
    std::string response;  // the response text the layer configured
    bool finding = false;  // between "P2P_FIND" and "P2P_STOP_FIND"
    std::string ssid;      // the group SSID the layer configured
    std::string owned;     // the SSID of the group this device owns, if any
    bool inGroup = false;

    void tell(const std::string &text) const {
        if (fd >= 0)
            sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&peer),
                   peerLen);
    }

    // A command of this device's layer that the other device sees; the events that follow it
    // here.
    std::vector<std::string> command(const std::string &cmd) {
        std::istringstream in(cmd);
        std::string word, arg1, arg2, arg3;
        in >> word >> arg1 >> arg2 >> arg3;
        if (word == "MESHON_CONFIG" && arg1 == "meshon") response = arg3;
        if (word == "MESHON_CONFIG" && arg1 == "ssid") ssid = arg2;
        if (word == "P2P_STOP_FIND") finding = false;
        if (word == "P2P_FIND") {
            finding = true;
            tell("found " + g_address + " " + deviceName);
        }
        if (word == "P2P_SERV_DISC_REQ") tell("sdreq " + g_address + " " + arg2);
        if (word == "P2P_GROUP_ADD" && fd >= 0) {
            // An autonomous group: this end becomes its owner's interface.
            groupEnd("10.0.0.1");
            owned = ssid;
            tell("owner " + g_address + " " + deviceName);
            return {"<3>P2P-GROUP-STARTED p2p-wlan0-0 GO ssid=\"" + ssid +
                    "\" freq=2437 go_dev_addr=" + g_address};
        }
        if (word == "MESHON_CONFIG" && arg1 == "connect") tell("join " + g_address + " " + arg2);
        if (word == "P2P_GROUP_REMOVE" && fd >= 0 && inGroup) {
            tell("removed " + g_address);
            return leave(owned.empty() ? "client" : "GO");
        }
        return {};
    }

    // What a formed group gives this device's end of the link: its group name, its MAC (the
    // device address with its first byte + 2) and the address, up.
    void groupEnd(const char *address) {
        unsigned first =
            static_cast<unsigned>(strtoul(g_address.substr(0, 2).c_str(), nullptr, 16));
        char mac[18];
        snprintf(mac, sizeof(mac), "%02x%s", (first + 2) & 0xFF, g_address.substr(2).c_str());
        shell("ip link set veth0 name p2p-wlan0-0");
        shell(std::string("ip link set p2p-wlan0-0 address ") + mac);
        shell(std::string("ip addr add ") + address + "/8 brd 10.255.255.255 dev p2p-wlan0-0");
        shell("ip link set p2p-wlan0-0 up");
        inGroup = true;
    }

    std::vector<std::string> leave(const char *role) {
        shell("ip addr flush dev p2p-wlan0-0");
        shell("ip link set p2p-wlan0-0 down");
        inGroup = false;
        owned.clear();
        return {std::string("<3>P2P-GROUP-REMOVED p2p-wlan0-0 ") + role +
                " reason=GO_ENDING_SESSION"};
    }

    static void shell(const std::string &command) {
        if (system((command + " >/dev/null 2>&1").c_str()) != 0)
            fprintf(stderr, "simulated supplicant: %s failed\n", command.c_str());
    }

    // A message of the other device's simulator: the events this device's layer gets.
    std::vector<std::string> heard(const std::string &text) {
        std::istringstream in(text);
        std::string word, from, rest;
        in >> word >> from >> rest;
        // The other simulator has just started: a find that runs here sees its device now.
        if (word == "hello") {
            if (finding) tell("found " + g_address + " " + deviceName);
            return {};
        }
        if (word == "found")
            return {"<3>P2P-DEVICE-FOUND " + from + " p2p_dev_addr=" + from +
                    " pri_dev_type=10-0050F204-5 name='" + rest +
                    "' config_methods=0x188 dev_capab=0x25 group_capab=0x0"};
        if (word == "sdreq") {
            // The answer carries the request's transaction id (its bytes 4 and 5 of text).
            const std::string tid = rest.size() >= 8 ? rest.substr(6, 2) : "00";
            char length[8];
            snprintf(length, sizeof(length), "%04x",
                     static_cast<unsigned>(3 + response.size() / 2));
            tell("sdresp " + g_address + " " + length + "ff" + tid + "00" + response);
            return {"<3>P2P-SERV-DISC-REQ 2437 " + from + " 1 0 " + rest};
        }
        if (word == "sdresp") return {"<3>P2P-SERV-DISC-RESP " + from + " 0 " + rest};
        if (word == "owner")
            return {"<3>P2P-DEVICE-FOUND " + from + " p2p_dev_addr=" + from +
                    " pri_dev_type=10-0050F204-5 name='" + rest +
                    "' config_methods=0x188 dev_capab=0x25 group_capab=0x9"};
        // A join is taken only with the SSID of the group this device owns.
        if (word == "join") {
            if (owned.empty() || rest != owned) return {};
            tell("accepted " + g_address + " " + owned);
            return {"<3>AP-STA-CONNECTED " + from + " p2p_dev_addr=" + from};
        }
        if (word == "accepted") {
            groupEnd("10.0.0.2");
            return {"<3>P2P-GROUP-STARTED p2p-wlan0-0 client ssid=\"" + rest +
                    "\" freq=2437 go_dev_addr=" + from};
        }
        if (word == "removed" && inGroup) return leave(owned.empty() ? "client" : "GO");
        return {};
    }
};

}  // namespace

int main(int argc, char **argv) {
    bool udp = false;
    std::string uds;
    Relay relay;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--udp") udp = true;
        if (a == "--uds" && i + 1 < argc) uds = argv[++i];
        if (a == "--name" && i + 1 < argc) prctl(PR_SET_NAME, argv[++i]);
        if (a == "--address" && i + 1 < argc) g_address = argv[++i];
        if (a == "--device-name" && i + 1 < argc) relay.deviceName = argv[++i];
        if (a == "--relay" && i + 2 < argc) {
            relay.fd = socket(AF_UNIX, SOCK_DGRAM, 0);
            sockaddr_un self;
            socklen_t len = unixAddr(argv[++i], &self);
            unlink(self.sun_path);
            if (bind(relay.fd, reinterpret_cast<sockaddr *>(&self), len) != 0) return 3;
            relay.peerLen = unixAddr(argv[++i], &relay.peer);
            relay.tell("hello");  // lost when the other one is not there yet: it says hello then
        }
    }
    std::vector<int> socks;
    if (udp) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(20000);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) return 3;
        socks.push_back(fd);
    }
    if (!uds.empty()) {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a;
        socklen_t len = unixAddr(uds, &a);
        if (a.sun_path[0] == '/') unlink(a.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) return 3;
        socks.push_back(fd);
    }
    int ev = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in evTo{};
    evTo.sin_family = AF_INET;
    evTo.sin_port = htons(20001);
    inet_pton(AF_INET, "127.0.0.1", &evTo.sin_addr);

    std::vector<Rule> rules, follow;
    printf("ready %d\n", static_cast<int>(getpid()));
    fflush(stdout);
    std::string input;
    for (;;) {
        std::vector<pollfd> p{{0, POLLIN, 0}};
        for (int fd : socks) p.push_back({fd, POLLIN, 0});
        p.push_back({relay.fd, POLLIN, 0});  // last; a negative descriptor is never ready
        if (poll(p.data(), p.size(), -1) < 0) continue;
        if (p.back().revents & POLLIN) {
            char buf[4096];
            ssize_t n = recv(relay.fd, buf, sizeof(buf), 0);
            if (n > 0)
                for (const auto &e : relay.heard(std::string(buf, static_cast<size_t>(n))))
                    sendto(ev, e.data(), e.size(), 0, reinterpret_cast<sockaddr *>(&evTo),
                           sizeof(evTo));
        }
        p.pop_back();
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof(buf));
            if (n <= 0) return 0;
            input.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = input.find('\n')) != std::string::npos) {
                std::istringstream line(input.substr(0, nl));
                input.erase(0, nl + 1);
                std::string order;
                line >> order;
                if (order == "quit") return 0;
                if (order == "event") {
                    std::string h;
                    line >> h;
                    std::string text = unhex(h);
                    sendto(ev, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&evTo),
                           sizeof(evTo));
                } else if (order == "rule" || order == "on") {
                    Rule r;
                    std::string prefix, answers;
                    line >> prefix >> r.count >> answers;
                    r.prefix = unhex(prefix);
                    std::stringstream as(answers);
                    std::string one;
                    while (std::getline(as, one, ','))
                        r.answers.push_back(one == "-" ? one : unhex(one));
                    (order == "rule" ? rules : follow).push_back(r);
                }
                printf("ack\n");
                fflush(stdout);
            }
        }
        for (size_t i = 1; i < p.size(); ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            char buf[4096];
            sockaddr_storage from{};
            socklen_t fromLen = sizeof(from);
            ssize_t n = recvfrom(p[i].fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from),
                                 &fromLen);
            if (n < 0) continue;
            std::string cmd(buf, static_cast<size_t>(n));
            printf("cmd %s\n", hex(cmd).c_str());
            fflush(stdout);
            const std::vector<std::string> follows = relay.command(cmd);
            std::vector<std::string> answers{defaultAnswer(cmd)};
            for (auto &r : rules) {
                if (r.count == 0 || cmd.compare(0, r.prefix.size(), r.prefix) != 0) continue;
                if (r.count > 0) --r.count;
                answers = r.answers;
                break;
            }
            for (const auto &a : answers) {
                if (a == "-") continue;
                sendto(p[i].fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from),
                       fromLen);
            }
            for (const auto &e : follows)
                sendto(ev, e.data(), e.size(), 0, reinterpret_cast<sockaddr *>(&evTo),
                       sizeof(evTo));
            for (auto &f : follow) {
                if (f.count == 0 || cmd.compare(0, f.prefix.size(), f.prefix) != 0) continue;
                if (f.count > 0) --f.count;
                for (const auto &e : f.answers)
                    sendto(ev, e.data(), e.size(), 0, reinterpret_cast<sockaddr *>(&evTo),
                           sizeof(evTo));
                break;
            }
        }
    }
}
