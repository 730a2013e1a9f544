// A peer on one accepted TCP connection of the sharing engine: the connection's thread runs on a
// socket pair, the peer writes its bytes and ends its side, and the thread must end by itself.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "wifidirect/engine/mn_client_tcp.h"

namespace meshon_test {

// Feeds `bytes` from `from` and waits for the thread; then the peer reads end-of-stream, since
// the thread closed its end.
inline void runTcpConnection(const std::vector<uint8_t> &bytes, uint32_t from) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto *p = static_cast<mn_tcp_client_param *>(malloc(sizeof(mn_tcp_client_param)));
    p->sock = pair[0];
    p->ip = from;
    p->port = 40000;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, mn_client_handle_tcp_client, p), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(pair[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the thread may stop reading early
        sent += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    pthread_join(t, nullptr);
    char c;
    EXPECT_LE(recv(pair[1], &c, 1, 0), 0);
    close(pair[1]);
}

}  // namespace meshon_test
