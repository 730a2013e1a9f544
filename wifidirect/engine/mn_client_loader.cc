// The loader channel: a loader process on this host learns the engine's process id at start-up
// and sends two commands to the listener on 127.0.0.1: close (relayed to the engine's own control
// port as a destroy message) and status (answered on the status port). Any local process may send
// them; the loader relies on that.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "wifidirect/engine/mn_client.h"

namespace {

constexpr int kCommandSize = 512;
constexpr int kPollMs = 100;

int sendLoopback(const void *data, size_t size, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("fail socket");
        return MN_FAIL;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ssize_t n = sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
    if (n != static_cast<ssize_t>(size)) {
        perror("send error");
        return MN_FAIL;
    }
    return MN_OK;
}

int sendKind(uint8_t kind) {
    mn_loader_msg m{};
    static_assert(sizeof m == 24, "the loader message is 24 bytes on the wire");
    m.kind = kind;
    m.one = 1;
    uint32_t pid = htonl(static_cast<uint32_t>(getpid()));
    memcpy(m.pid_be, &pid, 4);
    snprintf(m.text, sizeof m.text, "%s", "P2P_PRIVATE_PID");
    return sendLoopback(&m, sizeof m, MESHON_LOADER_PORT);
}

}  // namespace

extern "C" {

int mn_client_send_pid_to_loader(void) { return sendKind(MN_LOADER_KIND_PID); }
int mn_client_send_engine_ready_stat_to_loader(void) { return sendKind(MN_LOADER_KIND_READY); }
int mn_client_send_engine_close_stat_to_loader(void) { return sendKind(MN_LOADER_KIND_CLOSED); }

int mn_loader_send_engine_close_to_engine(const uint8_t *command) {
    uint8_t m[2] = {MN_CTRL_DESTROY, command[1]};
    return sendLoopback(m, sizeof m, IDLS_PORT);
}

int mn_loader_send_engine_stat_to_jni(uint8_t status, uint8_t kind) {
    uint8_t m[2] = {kind, status};
    return sendLoopback(m, sizeof m, MN_LOADER_STATUS_PORT);
}

void mn_loader_set_app_port(uint16_t port) { g_app_port = port; }

int mn_loader_send_engine_stat_to_app(uint8_t status) {
    uint8_t m[2] = {176, status};
    return sendLoopback(m, sizeof m, g_app_port);
}

int mn_loader_handle_command(const uint8_t *command, int length) {
    if (command == nullptr || length < 1) return -1;
    switch (command[0]) {
        case MN_LOADER_CMD_CLOSE:
            if (length < 2) return -1;  // the close command carries its reason in byte 1
            return mn_loader_send_engine_close_to_engine(command);
        case MN_LOADER_CMD_STATUS:
            return mn_loader_send_engine_stat_to_jni(1, MN_ENGINE_STATUS_ANSWER);
        default:
            return 0;
    }
}

void *mn_loader_listener(void *) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_FATAL("error exit");
        return nullptr;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        close(fd);
        MN_FATAL("error exit");
        return nullptr;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(MESHON_LOADER_PORT);
    bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);  // a failure leaves it deaf
    uint8_t command[kCommandSize];
    while (!mn_client_is_exiting()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        ssize_t n = recv(fd, command, sizeof command, 0);
        if (n < 0) {
            perror("recvfrom");
            continue;
        }
        mn_loader_handle_command(command, static_cast<int>(n));
    }
    close(fd);
    return nullptr;
}

}  // extern "C"
