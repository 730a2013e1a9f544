// Application messages as the sharing engine's tests send them: the 6-byte head, the
// registration and settings requests with their fixed layouts (identifier 0xA0.. 0xAF, message
// "hello", tab-separated options), the content requests, and data packets as a peer sends them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavi::test::meshon {

using Bytes = std::vector<uint8_t>;

// Builds messages as byte vectors with numbers stored high byte first at fixed offsets. The
// request builders fill a zeroed body and pass it to head, which prefixes type, identifier, tag
// and body length: tag 0x1234 and a one-byte body give 0x12, 0x34, 0, 1. The length has 16 bits,
// so a body must stay below 65536 bytes. dataPacket bypasses head and writes its own ten-byte
// header.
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
    // 666 counts the head too, so the offsets below are message offsets less 6.
    Bytes body(666 - 6, 0);
    body[0] = static_cast<uint8_t>(pid >> 24);
    body[1] = static_cast<uint8_t>(pid >> 16);
    body[2] = static_cast<uint8_t>(pid >> 8);
    body[3] = static_cast<uint8_t>(pid);
    for (int i = 0; i < 16; ++i) body[4 + i] = static_cast<uint8_t>(0xA0 + i);
    const std::string msg = "hello";
    std::copy(msg.begin(), msg.end(), body.begin() + 20);
    // The count is the caller's and covers names and values: "-port\t7034" counts as 2.
    body[148] = static_cast<uint8_t>(option_count);
    // 149 + 511 = 660, the end of the body; longer options are cut there.
    std::copy_n(options.begin(), std::min<size_t>(options.size(), 511), body.begin() + 149);
    return head(101, ueatid, tag, body);
}

// The registration layout without the four pid bytes, so offsets are four lower; 145 + 511 = 656
// again ends the body. The text field stays zero.
inline Bytes settings(uint8_t ueatid, uint16_t tag, const std::string &options, int option_count) {
    Bytes body(662 - 6, 0);
    for (int i = 0; i < 16; ++i) body[i] = static_cast<uint8_t>(0xA0 + i);
    body[144] = static_cast<uint8_t>(option_count);
    std::copy_n(options.begin(), std::min<size_t>(options.size(), 511), body.begin() + 145);
    return head(105, ueatid, tag, body);
}

// Content geometry of an add request (defaults: 580660 bytes in three segments).
struct Geometry {
    uint32_t cid_first = 0, cid_last = 0;
    uint8_t sid_start = 0, sid_last = 2, pid_last = 10;
    uint16_t epsize = 100;
    // Full packets before the last one, times 1416, plus the last one's size: (2 * 200 + 10) *
    // 1416 + 100 = 580660. Widening cid_last first keeps the product in 64 bits.
    uint64_t total() const {
        return ((uint64_t{cid_last} - cid_first) * 40000 + sid_last * 200u + pid_last) * 1416 +
               epsize;
    }
};

inline Bytes addMeta(uint16_t tag, uint8_t mode, uint32_t ctid, const std::string &path, Geometry g,
                     uint8_t svckind = 0, uint8_t duid0 = 0xA0) {
    Bytes b(1070, 0);
    b[0] = mode;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(ctid >> (24 - 8 * i));
    for (int i = 0; i < 16; ++i) b[5 + i] = static_cast<uint8_t>(duid0 + i);
    // The path must end before offset 1049, where svckind is written, so it may have at most 1024
    // bytes.
    std::copy(path.begin(), path.end(), b.begin() + 25);
    b[1049] = svckind;
    for (int i = 0; i < 4; ++i) b[1051 + i] = static_cast<uint8_t>(g.cid_first >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[1055 + i] = static_cast<uint8_t>(g.cid_last >> (24 - 8 * i));
    b[1059] = g.sid_start;
    b[1060] = g.sid_last;
    b[1061] = g.pid_last;
    b[1062] = static_cast<uint8_t>(g.epsize >> 8);
    b[1063] = static_cast<uint8_t>(g.epsize);
    return head(120, 1, tag, b);
}

inline Bytes control(uint8_t type, uint16_t tag, uint8_t all, uint32_t ctid) {
    Bytes b(7, 0);
    b[0] = all;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<uint8_t>(ctid >> (24 - 8 * i));
    return head(type, 2, tag, b);
}

inline Bytes dataPacket(int type, uint16_t tag, uint32_t cid, uint8_t sid, uint8_t pid, uint8_t fin,
                        uint8_t fill) {
    // Ten header bytes and 1416 bytes of `fill`, the packet size Geometry::total counts with.
    Bytes p(1426, fill);
    p[0] = static_cast<uint8_t>(type);
    p[1] = static_cast<uint8_t>(tag >> 8);
    p[2] = static_cast<uint8_t>(tag);
    p[3] = sid;
    p[4] = pid;
    p[5] = fin;
    for (int i = 0; i < 4; ++i) p[6 + i] = static_cast<uint8_t>(cid >> (24 - 8 * i));
    return p;
}

}  // namespace tavi::test::meshon
