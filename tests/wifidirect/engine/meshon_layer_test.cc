// The sharing engine with its connection layer through a real JVM, against the simulated
// supplicant on this host: registration starts the layer with the texts derived from the
// password and the tag and tells the application it may connect (171); found and lost devices
// reach it as device reports (169); a connect request for a listed peer forces a find; the last
// unregistration stops the layer and the engine exits in time; a restarted supplicant warns 180.
// One engine per process, so each suite is its own test entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/sim_wpas.h"
#include "tests/wifidirect/engine/meshon_jvm.h"
#include "tests/wifidirect/meshon_pairing.h"

namespace {

using namespace tavi::test::meshon;
using tavi::test::SimWpas;
using Commands = std::vector<std::string>;

const char *const kPeer = "02:aa:00:00:00:01";
const char *const kOther = "02:aa:00:00:00:02";

std::string simName() { return "wd3jvm" + std::to_string(getpid() % 100000); }

SimWpas::Options simOptions() {
    setenv("TAVI_MESHON_WPAS_SOCKET", simName().c_str(), 1);
    setenv("TAVI_MESHON_WPAS_PROCESS", simName().c_str(), 1);
    return {true, "", simName()};
}

std::string found(const char *addr, const char *name, const char *vs) {
    return std::string("<3>P2P-DEVICE-FOUND ") + addr + " p2p_dev_addr=" + addr +
           " pri_dev_type=10-0050F204-5 name='" + name +
           "' config_methods=0x188 dev_capab=0x25 group_capab=0x9" + vs;
}

Bytes macBytes(const char *text) {
    Bytes m(6);
    for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(strtoul(text + 3 * i, nullptr, 16));
    return m;
}

// The newest signal of the type that satisfies `match`, waited for.
std::optional<Bytes> waitFor(uint8_t type, bool (*match)(const Bytes &), int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (const Bytes &s : signals())
            if (s[0] == type && match(s)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

void registerCw() {
    clearSignals();
    auto reply = callNative("AppReg", registration(1, kTag, kPid, "-rtype\tCW\t-pass\tsecret", 4));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ((*reply)[0], 102);
    ASSERT_EQ((*reply)[6], 0);
    auto ready = waitSignal(171, 10000);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(Bytes(ready->begin() + 2, ready->end()), (Bytes{0x12, 0x34, 0, 1, 0}));
}

void expectReport(const Bytes &m, uint8_t lost, uint8_t role, uint8_t product, const char *name,
                  const char *addr) {
    ASSERT_EQ(m.size(), 6u + 76);
    Bytes body(m.begin() + 6, m.end());
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), (Bytes{lost, role, 0, product, product}));
    Bytes wantName(64, 0);
    std::copy(name, name + strlen(name), wantName.begin());
    EXPECT_EQ(Bytes(body.begin() + 5, body.begin() + 69), wantName);
    EXPECT_EQ(Bytes(body.begin() + 69, body.begin() + 75), macBytes(addr));
    EXPECT_EQ(body[75], lost ? 0 : 1);
}

TEST(Layer, RegistrationDevicesConnectAndUnregistration) {
    SimWpas sim(simOptions());
    startEngine("meshon");
    registerCw();
    using namespace tavi::test::meshon_pairing;
    Derived d = derive(md5Suffix("secret"), kDefault, 2, 0x1401, {0x1010, kTag});
    ASSERT_TRUE(sim.waitCommands(12, 3000));
    EXPECT_EQ(sim.commands(),
              (Commands{"PING", "STATUS", "SET persistent_reconnect 1",
                        "MESHON_CONFIG meshon " + d.req + " " + d.resp,
                        "MESHON_CONFIG ssid " + d.ssidPrefix + d.ssidNumber + " " + d.passphrase,
                        "P2P_FLUSH", "LIST_NETWORKS", "ENABLE_VSSD", "SET update_config 0",
                        "MESHON_PR_ON", "LIST_NETWORKS", "P2P_FIND 60 type=social"}));

    // A product peer (valid vendor capability) and a plain one.
    sim.event(found(kPeer, "Peer One", " p2p_vs_capab=0x000F01EF8001"));
    auto one = waitFor(
        169, [](const Bytes &m) { return m.size() == 82 && m[6 + 69 + 5] == 0x01; }, 3000);
    ASSERT_TRUE(one.has_value());
    expectReport(*one, 0, 1, 1, "'Peer One'", kPeer);
    sim.event(found(kOther, "Peer Two", ""));
    auto two = waitFor(
        169, [](const Bytes &m) { return m.size() == 82 && m[6 + 69 + 5] == 0x02; }, 3000);
    ASSERT_TRUE(two.has_value());
    expectReport(*two, 0, 1, 0, "'Peer Two'", kOther);

    // A connect request (CW) for the listed peer: the layer targets it and forces a find.
    sim.clearCommands();
    Bytes body(1 + 71, 0);
    body[0] = 1;
    Bytes mac = macBytes(kPeer);
    std::copy(mac.begin(), mac.end(), body.begin() + 1 + 64);
    body[1 + 70] = 10;
    auto reply = callNative("ConnectDevice", head(163, 4, kTag, body));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (Bytes{164, 4, 0x12, 0x34, 0, 1, 0}));
    ASSERT_TRUE(sim.waitCommands(1, 3000));
    EXPECT_EQ(sim.commands()[0], "P2P_FIND 60 type=social");

    // The supplicant reports the other peer lost.
    clearSignals();
    sim.event(std::string("<3>P2P-DEVICE-LOST p2p_dev_addr=") + kOther);
    auto lost = waitSignal(169, 3000);
    ASSERT_TRUE(lost.has_value());
    ASSERT_EQ(lost->size(), 82u);
    EXPECT_EQ((*lost)[6], 1);
    EXPECT_EQ((*lost)[6 + 75], 0);
    EXPECT_EQ(Bytes(lost->begin() + 6 + 69, lost->begin() + 6 + 75), macBytes(kOther));

    // The last unregistration stops the layer: its shut-down commands arrive and the engine is
    // gone within 2.5 s.
    sim.clearCommands();
    unregisterLastAndExpectExit(2500);
    ASSERT_TRUE(sim.waitCommands(2, 2000));
    Commands down = sim.commands();
    EXPECT_NE(std::find(down.begin(), down.end(), "MESHON_PR_OFF"), down.end());
    EXPECT_EQ(
        Commands(down.begin(), down.begin() + 2),
        (Commands{"P2P_STOP_FIND",
                  "MESHON_CONFIG meshon ffffffffffffffffffffffffff ffffffffffffffffffffffffff"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads' last poll
}

TEST(Pid, ARestartedSupplicantWarns180) {
    SimWpas sim(simOptions());
    startEngine("meshon");
    registerCw();
    sim.restart();  // about 100 idle waits of 50 ms later the layer sees the new process
    auto warning = waitFor(
        151, [](const Bytes &m) { return m.size() > 7 && m[6] == 180; }, 15000);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ((*warning)[7], 'W');
    auto reply = callNative("AppUnreg", head(103, 2, kTag, {}));
    ASSERT_TRUE(reply.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the exit path's waits
}

}  // namespace
