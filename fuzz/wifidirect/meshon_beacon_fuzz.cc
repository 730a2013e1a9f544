// Fuzz target: one datagram of any length through the beacon receive path, with two applications
// registered and neighbours listed, then the list's ageing with a liveness-probe double. Byte 0
// chooses the sender (bits 0-1: 127.0.0.1 to .3), whether the target scrambles the datagram as a
// peer would (bit 2), how many neighbours are listed beforehand (bits 3-4), whether they were
// silent for a minute (bit 5), the owner's bye flag (bit 6) and the probe's answer (bit 7); the
// rest is the datagram. Beacons announced to a newcomer go to a port nothing listens on.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

int g_probeAnswer;
int probe(const mn_neighbor_node *) { return g_probeAnswer; }

void listNeighbours(uint8_t selector) {
    static const uint16_t kTags[] = {0x0101, 0x0202};
    pthread_mutex_lock(&mc.nbr_lock);
    mn_api_neighbor_manager_del_all();
    int count = (selector >> 3) & 3;
    double now = mn_client_now();
    for (int i = 0; i < count; ++i) {
        mn_neighbor_node n{};
        n.mac[0] = 0x02;
        n.mac[5] = static_cast<uint8_t>(i + 1);
        n.apptag = kTags[i & 1];
        n.ip = htonl(0x7F000001u + static_cast<uint32_t>(i));  // 127.0.0.1 (an owner) and on
        n.is_go = i == 0;
        n.last_rx = (selector & 0x20) ? now - 60 : now;
        mn_api_neighbor_manager_add(&n);
    }
    pthread_mutex_unlock(&mc.nbr_lock);
    // Every newcomer leaves a connectivity record; the beacon thread clears them when it starts
    // over, here each input does.
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_api_connectivity_manager_del_all();
    pthread_mutex_unlock(&mc.connectivity_lock);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    BCN_PORT = 9;
    mn_client_set_liveness_probe(probe);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 1500) return -1;
    uint8_t selector = data[0];
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = meshon_fuzz::loopbackSender(selector & 3);
    mc.my_ip = htonl(0x7F000005u);
    mc.my_bcast = htonl(0x7FFFFFFFu);
    static const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x05};
    memcpy(mc.my_mac, kMac, 6);
    meshon_rx_bye_from_go = (selector >> 6) & 1;
    g_probeAnswer = selector >> 7;
    listNeighbours(selector);
    std::vector<uint8_t> datagram(data + 1, data + size);
    // A peer's beacon arrives scrambled; unscrambled inputs reach the same checks.
    if (selector & 4)
        mn_util_pkt_bidirection_cryption(datagram.data(), static_cast<int>(datagram.size()));
    mn_client_handle_bcn_datagram(datagram.data(), static_cast<int>(datagram.size()), &sender);
    mn_client_get_number_neighbor();
    meshon_fuzz::resetApplications();
    return 0;
}
