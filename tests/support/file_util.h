// Whole-file reads and writes for tests that check what a component stored on disk, and the
// scratch directories such tests work in.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tavi::test {

// A new, empty directory below the test program's scratch directory (TAVI_TEST_TMPDIR, else /tmp)
// whose name starts with `prefix`; empty when it cannot be made.
inline std::string scratchDir(const char *prefix) {
    const char *base = getenv("TAVI_TEST_TMPDIR");
    char templ[256];
    snprintf(templ, sizeof templ, "%s/%sXXXXXX", base != nullptr ? base : "/tmp", prefix);
    return mkdtemp(templ) != nullptr ? std::string(templ) : std::string();
}

inline std::string slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put(const char *path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavi::test
