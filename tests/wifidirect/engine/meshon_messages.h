// Application messages as the sharing engine's tests send them: the 6-byte head and the
// registration and settings requests with their fixed layouts (identifier 0xA0.. 0xAF, message
// "hello", tab-separated options).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavi::test::meshon {

using Bytes = std::vector<uint8_t>;

inline Bytes head(uint8_t type, uint8_t ueatid, uint16_t tag, const Bytes &body) {
    Bytes m = {type,
               ueatid,
               static_cast<uint8_t>(tag >> 8),
               static_cast<uint8_t>(tag),
               static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline Bytes registration(uint8_t ueatid, uint16_t tag, uint32_t pid,
                          const std::string &options = "", int option_count = 0) {
    Bytes body(666 - 6, 0);
    body[0] = static_cast<uint8_t>(pid >> 24);
    body[1] = static_cast<uint8_t>(pid >> 16);
    body[2] = static_cast<uint8_t>(pid >> 8);
    body[3] = static_cast<uint8_t>(pid);
    for (int i = 0; i < 16; ++i) body[4 + i] = static_cast<uint8_t>(0xA0 + i);
    const std::string msg = "hello";
    std::copy(msg.begin(), msg.end(), body.begin() + 20);
    body[148] = static_cast<uint8_t>(option_count);
    std::copy_n(options.begin(), std::min<size_t>(options.size(), 511), body.begin() + 149);
    return head(101, ueatid, tag, body);
}

inline Bytes settings(uint8_t ueatid, uint16_t tag, const std::string &options, int option_count) {
    Bytes body(662 - 6, 0);
    for (int i = 0; i < 16; ++i) body[i] = static_cast<uint8_t>(0xA0 + i);
    body[144] = static_cast<uint8_t>(option_count);
    std::copy_n(options.begin(), std::min<size_t>(options.size(), 511), body.begin() + 145);
    return head(105, ueatid, tag, body);
}

}  // namespace tavi::test::meshon
