// Fuzz target: a datagram and its sender through the control port's filter and both dispatchers,
// as the receive thread runs them, then the same bytes as one loader command, with a send and a
// receive content present. Byte 0 chooses the sender (127.0.0.1, the session's peer 127.0.0.2 or
// a third host 127.0.0.3) and whether the receive content streams; byte 1 the transfer status
// (low three bits) and whether the negotiation timer runs; the rest is the datagram. A remote
// progress (137) from the neighbour 127.0.0.2 passes the filter into the echo path.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    // Relayed loader commands go to a port nothing listens on.
    IDLS_PORT = 9;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1502) return -1;
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = meshon_fuzz::loopbackSender(data[0]);
    meshon_fuzz::resetContents((data[0] & 0x80) != 0);
    mc.fsm_status = data[1] & 7;
    if (data[1] & 8)
        mn_client_timer_on("fuzz", 0, 1000);
    else
        mn_client_timer_off("fuzz");
    // The receive thread's buffer: the datagram and one byte after it.
    std::vector<uint8_t> datagram(data + 2, data + size);
    int length = static_cast<int>(datagram.size());
    datagram.push_back(0);
    // A destroy or an unregistration would end the engine for every later input.
    bool ending = length > 0 &&
                  (datagram[0] == MN_CTRL_DESTROY || meshon_fuzz::isEngineEndingType(datagram[0]));
    if (length > 0 && datagram[0] == MN_REQ_ADD_META)
        meshon_fuzz::confinePath(datagram.data(), datagram.size());
    if (!ending && !mn_client_is_ignore_packet(datagram.data(), length, &sender)) {
        mn_client_process_signaling(datagram.data(), length, &sender);
        if (datagram[0] > 100) mn_client_process_ae_signaling(datagram.data(), length);
    }
    if (length > 0 && datagram[0] != 9) mn_loader_handle_command(datagram.data(), length);
    meshon_fuzz::resetApplications();
    return 0;
}
