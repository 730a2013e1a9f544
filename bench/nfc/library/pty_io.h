// The plain pty reads and writes of the NFC library benchmarks' yardsticks: whole buffers, with
// interrupted calls retried.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace tavi::test::nfc {

inline bool readExactly(int fd, size_t n) {
    uint8_t buf[512];
    while (n > 0) {
        const ssize_t r = read(fd, buf, std::min(n, sizeof buf));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool writeAll(int fd, const std::vector<uint8_t> &b) {
    size_t off = 0;
    while (off < b.size()) {
        const ssize_t w = write(fd, b.data() + off, b.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace tavi::test::nfc
