// Packet framing over one client socket (see packet.h). The socket stays non-blocking except
// while receivePacket waits for a whole packet, so that the polls made during a scan never block
// the scan.
#include "scan/scanbroker/packet.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace scanbroker {

namespace {

// Sends and receives whole packets over a stream socket that may take or deliver them in pieces.
// connFill gathers bytes in the connection's buffer and never reads past the size asked for;
// connHasPacket calls it for the head and then for head plus payload, and receivePacket hands the
// finished packet out and empties the buffer. Sends wait in sendAll until there is room. End of
// stream or a hard read error in connFill closes the socket, after which sends and receives fail
// at once.
bool setNonBlocking(int socket, int on) { return ioctl(socket, FIONBIO, &on) == 0; }

bool waitWritable(int socket) {
    struct pollfd p = {socket, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, -1);
    } while (ready < 0 && errno == EINTR);
    // poll also returns 1 for an error or hang-up alone; without POLLOUT the caller must give up
    // rather than retry the send.
    return ready == 1 && (p.revents & POLLOUT) != 0;
}

// Sends one run of bytes completely. A socket that takes only part of the run gets the rest
// once it is writable again: a packet is never left half sent on the stream.
bool sendAll(int socket, const unsigned char *bytes, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the whole process.
        ssize_t n = send(socket, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(socket)) return false;
            continue;
        }
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `size` bytes are buffered or no more are available now.
bool connFill(Connection *c, size_t size) {
    // realloc may move the buffer, so a payload pointer from an earlier packet must not be used
    // once a new fill starts.
    if (c->capacity < size) {
        auto *grown = static_cast<unsigned char *>(realloc(c->buffer, size));
        if (grown == nullptr) return false;
        c->buffer = grown;
        c->capacity = size;
    }
    while (c->filled < size) {
        ssize_t n = read(c->socket, c->buffer + c->filled, size - c->filled);
        if (n > 0) {
            c->filled += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        connClose(c);  // end of stream or a real error
        break;
    }
    return c->filled >= size;
}

}  // namespace

// When this returns null the caller still owns the socket; on success the connection owns it and
// connFree closes it.
Connection *connNew(int socket) {
    if (!setNonBlocking(socket, 1)) return nullptr;
    auto *c = static_cast<Connection *>(calloc(1, sizeof(Connection)));
    if (c == nullptr) return nullptr;
    c->buffer = static_cast<unsigned char *>(malloc(kInitialCapacity));
    if (c->buffer == nullptr) {
        free(c);
        return nullptr;
    }
    c->socket = socket;
    c->filled = 0;
    c->capacity = kInitialCapacity;
    return c;
}

void connFree(Connection *c) {
    if (c == nullptr) return;
    if (c->socket >= 0) close(c->socket);
    free(c->buffer);
    free(c);
}

// Closes the socket but keeps the buffer until connFree. The -1 makes a second call do nothing.
void connClose(Connection *c) {
    if (c->socket >= 0) close(c->socket);
    c->socket = -1;
}

bool sendPacket(Connection *c, uint16_t type, size_t length, const void *payload) {
    if (c == nullptr || c->socket < 0 || length > kMaxPayload) return false;
    unsigned char header[kHeaderSize];
    putU16(header, static_cast<uint16_t>(length));
    putU16(header + 2, type);
    if (!sendAll(c->socket, header, sizeof header)) return false;
    return length == 0 || sendAll(c->socket, static_cast<const unsigned char *>(payload), length);
}

bool connHasPacket(Connection *c) {
    if (c->socket < 0) return false;
    if (!connFill(c, kHeaderSize)) return false;
    // Head bytes 01 02 mean 258 payload bytes, so the second fill asks for 262 bytes in total.
    size_t length = (static_cast<size_t>(c->buffer[0]) << 8) | c->buffer[1];
    if (c->socket < 0) return false;
    return connFill(c, kHeaderSize + length);
}

Packet *receivePacket(Connection *c) {
    if (c == nullptr || c->socket < 0) return nullptr;
    setNonBlocking(c->socket, 0);
    bool whole = connHasPacket(c);
    if (c->socket >= 0) setNonBlocking(c->socket, 1);
    if (!whole) return nullptr;
    c->current.length = static_cast<uint16_t>((c->buffer[0] << 8) | c->buffer[1]);
    c->current.type = static_cast<uint16_t>((c->buffer[2] << 8) | c->buffer[3]);
    c->current.payload = c->buffer + kHeaderSize;
    // Nothing is lost here: connFill stopped at this packet's last byte, so the next packet is
    // still in the socket. The payload stays readable until the next fill overwrites it.
    c->filled = 0;
    return &c->current;
}

bool connBroken(Connection *c) {
    if (c->socket < 0) return true;
    ssize_t n = read(c->socket, nullptr, 0);
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

const char *takeString(const unsigned char **cursor, size_t *remaining) {
    if (*remaining == 0) return nullptr;
    // With the five bytes "ab", NUL, "cd" the first call returns "ab" and leaves 2 remaining; the
    // second finds no NUL, returns null and leaves cursor and count as they were.
    const void *nul = memchr(*cursor, '\0', *remaining);
    if (nul == nullptr) return nullptr;
    const char *text = reinterpret_cast<const char *>(*cursor);
    size_t used = static_cast<size_t>(static_cast<const unsigned char *>(nul) - *cursor) + 1;
    *cursor += used;
    *remaining -= used;
    return text;
}

uint64_t hostToNet64(uint64_t value) {
    uint64_t out;
    putU64(reinterpret_cast<unsigned char *>(&out), value);
    return out;
}

void putU16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void putU32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

void putU64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

}  // namespace scanbroker
