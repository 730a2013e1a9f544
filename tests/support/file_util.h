// Whole-file reads and writes for tests that check what a component stored on disk.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tavi::test {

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
