// The connection layer made ready for one fuzz input: status, policy and owner flag from the
// first two configuration bytes, up to four listed peers 02:00:00:00:00:0N from the third and
// fourth (which are targets, which offer a group), and commands answered "OK" in-process (the
// layer's uninitialised channel), so that nothing leaves the process and no thread runs.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"

namespace meshon_fuzz {

inline void ignoreEvent(MNHLEvent *) {}

// Once per process: the event socket pair (its write end in pair[1]).
inline bool setUpLayer(int pair[2]) {
    if (pair[0] >= 0) return true;
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) return false;
    meshonEscnData.wpas_intf_type = kWpasIntfUdp;
    meshonEscnData.wpas_sock = -1;  // every command is answered "OK" without being sent
    meshonEscnData.devtype = 3;
    MNHLRegCallback(1, ignoreEvent);
    return true;
}

inline void resetLayer(const uint8_t *cfg) {
    static const int kStatus[] = {0, 1, 3, 6, 9, 10};
    mn_conabs_remove_peer_list();
    mn_init_sd_target_addrs();
    g_conabsTermHandled = 0;
    meshonEscnData.trigger_term = 0;
    meshonEscnData.trigger_stop = 0;
    meshonEscnData.hsl_stopped = 0;
    meshonEscnData.safe_stop_trigger = 0;
    meshonEscnData.notified = 0;
    meshonEscnData.status = kStatus[cfg[0] % 6];
    meshonEscnData.last_status = meshonEscnData.status;
    meshonEscnData.sd_policy = cfg[1] % 5;
    meshonEscnData.be_go = cfg[1] >> 7;
    static const uint8_t me[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(meshonEscnData.myMac, me, 6);
    snprintf(meshonEscnData.sd_req_str, sizeof(meshonEscnData.sd_req_str), "00");
    // Peers 02:00:00:00:00:0N (N = 1..4), some of them targets; addresses in events may match.
    int peers = cfg[2] % 5;
    for (int i = peers; i >= 1; --i) {
        uint8_t addr[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i)};
        mn_conabs_update_peer(addr, 0x25, (cfg[3] >> i) & 1 ? 0x09 : 0x00, "'peer'", 0, 0, 0, 0, 0);
        if ((cfg[2] >> (3 + i)) & 1) {
            int n = meshonEscnData.sd_target_len;
            memcpy(meshonEscnData.sd_target_multi[n], addr, 6);
            meshonEscnData.sd_target_len = n + 1;
        }
    }
}

}  // namespace meshon_fuzz
