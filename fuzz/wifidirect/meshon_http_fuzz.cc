// Fuzz target: one HTTP request over a socket pair into the streaming server's request handler,
// with a streaming receive record named "clip.mp4" whose segments have all arrived and whose
// partial files lie in the scratch directory: methods, encoded names, Range values and long
// lines. The answer is read to its end, as a player would.
#include <pthread.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/wifidirect/meshon_fuzz_engine.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_qos_http.h"

namespace {

void *serve(void *arg) {
    int sock = *static_cast<int *>(arg);
    accept_request(sock, 0);
    close(sock);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    meshon_fuzz::setUpEngine();
    mn_client_qos_http_interface_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return -1;
    meshon_fuzz::resetContents(true);
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (r->mode != MN_MODE_RECV) continue;
        snprintf(r->name, sizeof r->name, "clip.mp4");
        r->local_cbm[0][0] = 0xE0;  // segments 0 to 2 have arrived
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // A request without its empty line ends at the read time-out instead of waiting.
    timeval tv{0, 50000};
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    pthread_t t;
    if (pthread_create(&t, nullptr, serve, &pair[0]) != 0) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    char buf[65536];
    while (recv(pair[1], buf, sizeof buf, 0) > 0) {
    }
    pthread_join(t, nullptr);
    close(pair[1]);
    return 0;
}
