// The library tests' world for the NFC library benchmarks, set up once outside a test run (the
// link, the configuration files, the library started from closed links), and the plain pty
// reads and writes of their yardsticks.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/nfc/library/library_env.h"

namespace tavi::test::nfc {

class World : public LibraryTest {
  public:
    void TestBody() override {}
    using LibraryTest::controllerEvent;
    using LibraryTest::discover;
    using LibraryTest::driver;
    using LibraryTest::forget;
    using LibraryTest::model;
    using LibraryTest::pollFile;
    using LibraryTest::sent;
    using LibraryTest::settle;
    using LibraryTest::SetUp;
    using LibraryTest::sim;
    using LibraryTest::start;
    using LibraryTest::testPolls;
};

inline World *world_() {
    static World *w = [] {
        LinkEnv().SetUp();
        LibraryEnv().SetUp();
        auto *made = new World;  // never destroyed: the link's threads outlive main
        made->SetUp();
        made->start();
        return made;
    }();
    return w;
}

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

inline bool writeAll(int fd, const Bytes &b) {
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
