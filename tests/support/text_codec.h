// Base64 (RFC 4648, with padding) and lower-case hexadecimal for tests that build or read what a
// peer puts on the wire: nonces, credentials and digests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tavi::test {

inline constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64Digits[(n >> 18) & 63];
        out += kBase64Digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64Digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64Digits[n & 63] : '=';
    }
    return out;
}

// The bytes of a Base64 text; padding, line breaks and other characters are skipped.
inline std::string unbase64(const std::string &text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char *at = c != '\0' ? std::strchr(kBase64Digits, c) : nullptr;
        if (at == nullptr) continue;
        bits = (bits << 6) | static_cast<uint32_t>(at - kBase64Digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The bytes of a hexadecimal text (either case); a trailing odd digit is ignored.
inline std::string unhex(const std::string &text) {
    auto val = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(val(text[i]) << 4 | val(text[i + 1])));
    return out;
}

}  // namespace tavi::test
