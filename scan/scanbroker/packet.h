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

// Flags of CMD_SCAN_FILE and CMD_SCAN_DIR (u16); any other bit makes the request invalid.
constexpr uint16_t kScanFlagRemove = 1;  // remove every detected item without asking the client
constexpr uint16_t kScanFlagOption = 2;  // switch on the engine's scan option
constexpr uint16_t kScanFlagsKnown = kScanFlagRemove | kScanFlagOption;

// Result codes on the wire: the status (first u64) of RSP_SCAN_FILE and RSP_SCAN_DIR, and the u16
// result of the other replies and of MSG_REMOVE_RESULT. Clients compare these exact numbers.
constexpr uint16_t kResultOk = 0;  // scan completed, data reset, path scannable, item removed
constexpr uint16_t kResultFailed = 1000;     // any request that did not succeed
constexpr uint16_t kResultStopped = 1001;    // scan replies: the scan was stopped
constexpr uint16_t kResultUpdated = 1;       // RSP_UPDATE, RSP_UPDATE_FILE: new data installed
constexpr uint16_t kResultNothingNewer = 2;  // RSP_UPDATE, RSP_UPDATE_FILE: data already current
constexpr uint16_t kResultServerUnreachable = 1001;  // RSP_UPDATE: the download itself failed

// Answers of CMD_DETECTION_ANSWER (u16, the whole payload).
constexpr uint16_t kAnswerGoOn = 0;
constexpr uint16_t kAnswerRemove = 1;
constexpr uint16_t kAnswerStop = 2;
constexpr size_t kAnswerSize = 2;

// Fixed parts of the daemon's payloads: RSP_SCAN_FILE and RSP_SCAN_DIR are five u64 (status,
// scanned, failed, total, events); MSG_SCAN_PROGRESS has four u64 and MSG_DETECTION three u16
// before their strings; MSG_UPDATE_PROGRESS is two u32.
constexpr size_t kScanReplySize = 40;
constexpr size_t kProgressFixedSize = 32;
constexpr size_t kDetectionFixedSize = 6;
constexpr size_t kUpdateProgressSize = 8;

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
