// The layer's module start in a network namespace of this process where the group interface
// "p2p-wlan0-0" already exists, as after a crash that left a group behind: the start reads the
// system's own interface list, raises EXISTING_P2P_GROUP_FOUND, and the removal that answers it
// (as the engine's callback does) is forced: the group's removal by name, a flush, and every
// "DIRECT" network of the supplicant's list removed. Skips where no namespace can be made.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::SimWpas;

bool sh(const std::string &command) { return system((command + " 2>&1").c_str()) == 0; }

std::vector<uint32_t> g_codes;
void removeOnExistingGroup(MNHLEvent *e) {
    g_codes.push_back(e->code);
    if (e->code == CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND) MNHLRemoveGroup();
}

TEST(ExistingGroup, FoundAtModuleStartAndRemovedByForce) {
    if (unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up"))
        GTEST_SKIP() << "no network namespace on this machine: " << strerror(errno);
    ASSERT_TRUE(sh("ip link add p2p-wlan0-0 type veth peer name peer0"));
    ASSERT_TRUE(sh("ip link set p2p-wlan0-0 up"));
    setenv("TAVI_MESHON_WPAS_SOCKET", ("wd4exg" + std::to_string(getpid())).c_str(), 1);

    // The supplicant of this namespace (started after the namespace, so it serves inside it).
    SimWpas sim({true, "", ""});
    sim.rule("LIST_NETWORKS", -1,
             {"network id / ssid / bssid / flags\n0\tHome\tany\t\n3\tDIRECT-abMESHON7\tany\t"
              "[DISABLED][P2P-PERSISTENT]\n7\tDIRECT-xyWFD1234\tany\t\n"});
    meshonEscnData.status = 1;
    meshonEscnData.trigger_stop = 0;
    meshonEscnData.trigger_term = 0;
    meshonEscnData.netifname[0] = '\0';
    snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "00");
    snprintf(meshonEscnData.sd_resp_str, sizeof(meshonEscnData.sd_resp_str), "00");
    snprintf(meshonEscnData.wifi_ssid, sizeof(meshonEscnData.wifi_ssid), "DIRECT-abMESHON7");
    snprintf(meshonEscnData.wifi_passphrase, sizeof(meshonEscnData.wifi_passphrase), "0102");
    MNHLRegCallback(1, removeOnExistingGroup);
    meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
    ASSERT_GT(meshonEscnData.wpas_sock, 0);

    ASSERT_EQ(mn_conabs_wpas_module_init(), 1);
    EXPECT_EQ(g_codes, std::vector<uint32_t>{CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND});
    EXPECT_STREQ(meshonEscnData.netifname, "");  // the removed group's name goes with it

    // What the start sent up to its last setting, then what the removal sent.
    const std::vector<std::string> start = {"PING",
                                            "STATUS",
                                            "SET persistent_reconnect 1",
                                            "MESHON_CONFIG meshon 00 00",
                                            "MESHON_CONFIG ssid DIRECT-abMESHON7 0102",
                                            "P2P_FLUSH",
                                            "LIST_NETWORKS",
                                            "REMOVE_NETWORK 3\n",
                                            "REMOVE_NETWORK 7\n",
                                            "ENABLE_VSSD",
                                            "SET update_config 0"};
    const std::vector<std::string> removal = {"P2P_GROUP_REMOVE p2p-wlan0-0", "P2P_FLUSH",
                                              "LIST_NETWORKS", "REMOVE_NETWORK 3\n",
                                              "REMOVE_NETWORK 7\n"};
    std::vector<std::string> want = start;
    want.insert(want.end(), removal.begin(), removal.end());
    ASSERT_TRUE(sim.waitCommands(want.size(), 10000));
    EXPECT_EQ(sim.commands(), want);

    MNHLStopHSL();
    meshonEscnData.notifyEvent = nullptr;
}

}  // namespace
