// The library tests' world for the NFC library benchmarks, set up once outside a test run (the
// link, the configuration files, the library started from closed links).
#pragma once

#include "bench/nfc/library/pty_io.h"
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

}  // namespace tavi::test::nfc
