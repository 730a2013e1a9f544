// Packet framing of the scan daemon's client protocol: every message is a 4-byte head (payload
// length and type, big-endian 16-bit numbers) followed by its payload. A `Connection` buffers
// what a client has sent until a whole packet is there, so a packet that arrives in pieces is
// assembled over several reads; it is used only by the thread of its session.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanbroker {

enum PacketType : uint16_t {
    CMD_READY = 0x2400,
    CMD_CONFIG = 0x2800,
    CMD_SCAN_FILE = 0x2a00,
    CMD_SCAN_DIR = 0x2a01,
    CMD_CLEAR_DATA = 0x2a20,
    CMD_CAN_SCAN_FILE = 0x2a40,
    CMD_UPDATE = 0x2a80,
    CMD_UPDATE_FILE = 0x2a90,
    RSP_SCAN_FILE = 0x2b00,
    RSP_SCAN_DIR = 0x2b01,
    RSP_CLEAR_DATA = 0x2b20,
    RSP_CAN_SCAN_FILE = 0x2b40,
    RSP_UPDATE = 0x2b80,
    RSP_UPDATE_FILE = 0x2b90,
    CMD_STOP_SCAN = 0x2c00,
    CMD_STOP_UPDATE = 0x2c02,
    MSG_SCAN_PROGRESS = 0x2d00,
    MSG_SCAN_ERROR = 0x2d02,
    MSG_UPDATE_PROGRESS = 0x2d03,
    MSG_DETECTION = 0x2e00,
    CMD_DETECTION_ANSWER = 0x2e80,
    MSG_REMOVE_RESULT = 0x2f00,
};

constexpr size_t kHeaderSize = 4;
constexpr size_t kInitialCapacity = 4096;
constexpr size_t kMaxPayload = 65535;

struct Packet {
    uint16_t length;
    uint16_t type;
    const unsigned char *payload;  // inside the connection's buffer, valid until the next receive
};

struct Connection {
    int socket;       // -1 once closed
    size_t filled;    // bytes buffered so far
    size_t capacity;  // size of buffer
    unsigned char *buffer;
    Packet current;
};

Connection *connNew(int socket);
void connFree(Connection *c);
void connClose(Connection *c);
bool sendPacket(Connection *c, uint16_t type, size_t length, const void *payload);
Packet *receivePacket(Connection *c);
bool connHasPacket(Connection *c);
bool connBroken(Connection *c);

// Cursor over a payload: returns the next NUL-terminated string and moves past it, or null when
// no NUL lies within the remaining bytes.
const char *takeString(const unsigned char **cursor, size_t *remaining);
uint64_t hostToNet64(uint64_t value);

// Big-endian writers for building payloads.
void putU16(unsigned char *p, uint16_t v);
void putU32(unsigned char *p, uint32_t v);
void putU64(unsigned char *p, uint64_t v);

}  // namespace scanbroker
