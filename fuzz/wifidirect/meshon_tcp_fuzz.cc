// Fuzz target: one TCP connection's byte stream into the connection's thread, as the accept
// thread hands it over, over a socket pair: application messages (with file names and sizes for
// the download folder, kept connections), remote progress-completed messages and data packets,
// with the two applications, their neighbour 127.0.0.2 and a send and a receive record present.
// Byte 0 chooses the sender (127.0.0.1, the neighbour 127.0.0.2 or a third host) and whether the
// receive record streams; the rest is the stream. Files land in a folder of the scratch directory.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

std::string g_down;

void pointDownloadFolders() {
    for (uint16_t tag : {0x0101, 0x0202}) {
        mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(tag);
        if (app != nullptr) snprintf(app->down_path, sizeof app->down_path, "%s", g_down.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    std::string f0 = meshon_fuzz::scratchFile(0);
    g_down = f0.substr(0, f0.rfind('/')) + "/down";
    mkdir(g_down.c_str(), 0700);
    IDLS_PORT = 9;  // ack data fins and reports go to a port nothing listens on
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return -1;
    meshon_fuzz::resetApplications();
    pointDownloadFolders();
    meshon_fuzz::resetContents((data[0] & 0x80) != 0);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    auto *p = static_cast<mn_tcp_client_param *>(malloc(sizeof(mn_tcp_client_param)));
    p->sock = pair[0];
    p->ip = meshon_fuzz::loopbackSender(data[0]);
    p->port = 40000;
    pthread_t t;
    if (pthread_create(&t, nullptr, mn_client_handle_tcp_client, p) != 0) {
        free(p);
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    for (size_t sent = 1; sent < size;) {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the thread stopped reading and closed its end
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    pthread_join(t, nullptr);
    close(pair[1]);
    mn_client_set_fsm_status("fuzz", MN_FSM_INIT);
    return 0;
}
