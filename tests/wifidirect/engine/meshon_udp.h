// Loopback UDP peers of the sharing engine's tests: a socket bound to an address and port (0: any
// port), a send and a receive with a time-out. Used with and without a JVM.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "tests/wifidirect/engine/meshon_messages.h"

namespace tavi::test::meshon {

inline int udpBind(const char *address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << address << ":" << port;
    return fd;
}

inline void udpSend(int fd, const char *address, uint16_t port, const Bytes &data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    EXPECT_EQ(sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              static_cast<ssize_t>(data.size()));
}

inline std::optional<Bytes> udpRecv(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Bytes b(2048);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
}

}  // namespace tavi::test::meshon
