// Fuzz target: one discovery line from a peer, "P2P-SERV-DISC-REQ" or "P2P-SERV-DISC-RESP", through
// its handler, then the same text through the record parser and both policy steps for one listed
// peer, then the discovery step and the peer list's ageing. The first four bytes set up the layer
// (status, policy, listed peers and targets); byte 4 chooses the line (low bit: response) and the
// peer (bits 1-2: 02:00:00:00:00:01 to :04); the rest is the line's text after its name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/wifidirect/meshon_fuzz_layer.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

int g_pair[2] = {-1, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > 5 + 4000) return 0;
    if (!meshon_fuzz::setUpLayer(g_pair)) return 0;
    meshonEscnData.wpas_cb_sock = g_pair[0];
    meshon_fuzz::resetLayer(data);
    bool response = (data[4] & 1) != 0;
    std::string text(reinterpret_cast<const char *>(data + 5), size - 5);
    text = text.substr(0, text.find('\0'));
    std::string line = std::string(response ? "P2P-SERV-DISC-RESP " : "P2P-SERV-DISC-REQ ") + text;
    mn_conabs_dispatch_line(response ? 7 : 6, line.c_str());
    const uint8_t addr[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(1 + ((data[4] >> 1) & 3))};
    mn_p2p_neighbor *peer = mn_conabs_get_wpas_peer(addr);
    if (peer != nullptr) {
        mn_parse_meshon_sd_header(text.c_str(), peer, response ? 0 : 1);
        if (response)
            mn_handle_sd_resp_policy_specific(peer);
        else
            mn_handle_sd_req_policy_specific(peer);
    }
    mn_do_sd_req();
    mn_conabs_plumb_peer_list();
    return 0;
}
