// Fuzz target: one supplicant event datagram of any length through the connection layer's read,
// tokenising and dispatch, then the peer list's ageing. The first bytes choose the layer status,
// the policy, how many peers are listed beforehand and which of them are targets; the rest is
// the datagram, read from a socket pair as from the event socket. Commands the handlers send are
// answered "OK" in-process (the layer's uninitialised channel), so nothing leaves the process
// and no thread runs.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz/wifidirect/meshon_fuzz_layer.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

int g_pair[2] = {-1, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > 4 + 4000) return 0;
    if (!meshon_fuzz::setUpLayer(g_pair)) return 0;
    meshonEscnData.wpas_cb_sock = g_pair[0];
    meshon_fuzz::resetLayer(data);
    if (send(g_pair[1], data + 4, size - 4, 0) < 0) return 0;
    char line[kWpasEventSize];
    int index = wpas_read_cb(line);
    if (index > 0 && index <= 23) mn_conabs_dispatch_line(index, line);
    mn_conabs_plumb_peer_list();
    return 0;
}
