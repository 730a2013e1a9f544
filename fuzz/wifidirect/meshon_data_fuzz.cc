// Fuzz target: one datagram of any length into the data-packet handler, as the data receive
// thread hands it over, with a send record and a receive record (plain or streaming) whose files
// lie in the scratch directory. Byte 0 chooses the sender (127.0.0.1, the session's peer
// 127.0.0.2 or a third host 127.0.0.3) and whether the receive record streams; the rest is the
// datagram.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    IDLS_PORT = 9;  // ack data fins go to a port nothing listens on
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1501) return -1;
    meshon_fuzz::resetContents((data[0] & 0x80) != 0);
    mn_client_set_fsm_status("fuzz", data[0] & 0x40 ? MN_FSM_WAIT_P2P_DATA : MN_FSM_P2P_RECV);
    // The receive thread's buffer: the datagram and one byte after it.
    std::vector<uint8_t> datagram(data + 1, data + size);
    datagram.push_back(0);
    int length = static_cast<int>(size - 1);
    mn_client_data_recv_process(-1, length > 0 ? datagram[0] : 0, datagram.data(), length,
                                meshon_fuzz::loopbackSender(data[0]));
    mn_client_timer_off("fuzz");
    return 0;
}
