// Fuzz target: one supplicant answer of any length through the connection layer's normalisation,
// the value lookup for the keys the layer reads, the hardware-address parser and the reading of
// the STATUS answer. Nothing is sent; no thread runs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The transport reads at most 999 bytes and terminates them.
    char reply[kWpasReplySize];
    size_t n = size < kWpasReplySize - 1 ? size : kWpasReplySize - 1;
    memcpy(reply, data, n);
    reply[n] = '\0';
    mn_conabs_normalise_reply(reply, static_cast<int>(n));
    for (const char *key : {"p2p_device_address", "wpa_state", "p2p_dev_addr", "name", "x"}) {
        char value[30] = {};
        if (mn_conabs_tool_get_opt(reply, key, value) == 0) {
            char text[31] = {};
            memcpy(text, value, sizeof(value));
            uint8_t mac[6];
            mn_conabs_tool_hwaddr_aton(text, mac);
        }
    }
    uint8_t mac[6];
    char state[30];
    mn_conabs_read_status(reply, mac, state);
    return 0;
}
