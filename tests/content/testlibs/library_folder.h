// The Java side's answer to the native-library directory question for tests that load generator
// plug-ins: the folder of the build tree that holds the test plug-ins and the shipped
// tile-repeat library. The including test target defines PRISM_TESTLIBS_DIR.
#pragma once

#include <cstring>

#include "tests/content/support/andr_func_stub.h"

namespace tavi::test::content {

class TestLibraryFolder : public AndrFuncStub {
  public:
    int GetSoLibraryPath(char *buf) override {
        std::strncpy(buf, PRISM_TESTLIBS_DIR, 1000);
        return 1;
    }
};

}  // namespace tavi::test::content
