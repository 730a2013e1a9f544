// Reading the request log of the scripted DM server's download side (dm_server_dl.py), one line a
// request: "DL <method> <path> range=<v> ifrange=<v> ... status=<n> sent=<n>". Header only and
// without GoogleTest, so that tests of several folders and the benchmarks can use it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace tavi::test::dm {

// The value of the field in one log line ("?" when the line has none).
inline std::string downloadLogField(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "?";
    const size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// Every GET of the path in the log, in order: the named fields' values joined by single spaces
// ("- - 200 1048576" for range, ifrange, status and sent; "-" stands for a header not sent).
inline std::vector<std::string> downloadGets(const std::string &logPath, const std::string &path,
                                             const std::vector<std::string> &fields) {
    std::vector<std::string> out;
    std::ifstream in(logPath);
    const std::string prefix = "DL GET " + path + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string joined;
        for (size_t i = 0; i < fields.size(); ++i) {
            joined += (i == 0 ? "" : " ") + downloadLogField(line, fields[i]);
        }
        out.push_back(joined);
    }
    return out;
}

}  // namespace tavi::test::dm
