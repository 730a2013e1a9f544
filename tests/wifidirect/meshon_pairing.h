// The pairing values as a peer computes them from a password: the 10-byte suffix (the start of
// its MD5), the discovery request and response texts, the group passphrase and the SSID, for the
// connection layer's tests on its core and through the engine.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavi::test::meshon_pairing {

struct Constants {
    uint32_t a, b, c, d;
};
// The built-in constants: every device that pairs must share them, so they are pinned here.
constexpr Constants kDefault = {0x6D65A5C3u, 0x3C5Au, 0x9E3779B9u, 0x7F4A7C15u};

inline std::vector<uint8_t> md5Suffix(const std::string &password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(password.data(), password.size(), digest, &n, EVP_md5(), nullptr);
    return std::vector<uint8_t>(digest, digest + 10);
}

inline std::string hexOf(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02X", p[i]);
        s += b;
    }
    return s;
}

// The pairing values as a peer computes them.
struct Derived {
    std::string req, resp, passphrase, ssidPrefix, ssidNumber;
};
inline Derived derive(const std::vector<uint8_t> &s, const Constants &k, int version, uint32_t cap,
                      const std::vector<uint16_t> &tags) {
    auto word = [&](int i) {
        return uint32_t(s[i]) | uint32_t(s[i + 1]) << 8 | uint32_t(s[i + 2]) << 16 |
               uint32_t(s[i + 3]) << 24;
    };
    uint32_t w0 = word(0), w1 = word(4);
    uint16_t w2 = uint16_t(s[8] | s[9] << 8);
    auto bytes = [](uint32_t a, uint32_t b, uint16_t c) {
        std::vector<uint8_t> v(10);
        for (int i = 0; i < 4; ++i) {
            v[i] = uint8_t(a >> (8 * i));
            v[4 + i] = uint8_t(b >> (8 * i));
        }
        v[8] = uint8_t(c);
        v[9] = uint8_t(c >> 8);
        return v;
    };
    std::vector<uint8_t> tail;
    tail.push_back(uint8_t(version | (tags.size() > 3 ? 3 : tags.size()) << 6));
    for (int i = 3; i >= 0; --i) tail.push_back(uint8_t(cap >> (8 * i)));
    for (size_t i = 0; i < 4; ++i) {
        uint16_t t = i < tags.size() ? tags[i] : 0;
        tail.push_back(uint8_t(t));
        tail.push_back(uint8_t(t >> 8));
    }
    Derived d;
    auto req = bytes(w0 + k.a, w1 + k.a, uint16_t(w2 + k.b));
    auto resp = bytes(w0 + k.c, w1 + k.c, uint16_t(w2 + k.c));
    d.req = hexOf(req.data(), 10) + hexOf(tail.data(), tail.size());
    d.resp = hexOf(resp.data(), 10) + hexOf(tail.data(), tail.size());
    uint32_t p0 = w0 + k.c + k.d, p1 = w1 + k.c + k.d;
    auto pass = bytes(p0, p1, uint16_t(w2 + k.c + k.d));
    for (auto &b : pass)
        if (b == 0) b = 0xFE;
    d.passphrase = hexOf(pass.data(), 10);
    d.ssidPrefix = std::string("DIRECT-") + char('a' + p0 % 23) + char('a' + p1 % 23) + "MESHON";
    d.ssidNumber = std::to_string(p0 % 100);
    return d;
}

}  // namespace tavi::test::meshon_pairing
