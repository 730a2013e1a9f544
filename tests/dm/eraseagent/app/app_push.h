// Pushes for the lock-and-wipe application's tests: a notification package (a digest of 16 bytes,
// the 8-byte trigger header, the server id) inside a connectionless WSP Push PDU of content type
// application/vnd.syncml.notification. The digest bytes are a fixed pattern: the application
// checks only the format; verifying the digest is the engine's work.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace law_app_test {

// 02 C8 00 00 00: version field 11, user-interaction mode 0, server initiator, reserved bits 0.
inline std::vector<uint8_t> acceptedHeader() { return {0x02, 0xC8, 0x00, 0x00, 0x00}; }

// The package: 16 digest bytes, the five header bytes given, session id 1, the server id.
inline std::vector<uint8_t> package(const std::vector<uint8_t> &header = acceptedHeader(),
                                    const std::string &serverId = "HBRsrv") {
    std::vector<uint8_t> out;
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
    out.insert(out.end(), header.begin(), header.end());
    out.push_back(0x00);
    out.push_back(0x01);
    out.push_back(static_cast<uint8_t>(serverId.size()));
    out.insert(out.end(), serverId.begin(), serverId.end());
    return out;
}

// The WSP Push PDU around a body: transaction id 1, PDU type 6, headers length 3, content type
// 0xC4, X-Wap-Application-Id syncml.dm.
inline std::vector<uint8_t> wspPush(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out = {0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace law_app_test
