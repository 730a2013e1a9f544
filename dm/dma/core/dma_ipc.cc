/*
 * Event bytes and the TCP event server and client of the state-machine framework (dma_ipc.h).
 *
 * The writer and the reader are the one place where the byte format lives; the Java bridge calls
 * them for both directions and the TCP functions wrap their output in a length-prefixed frame.
 *
 * The reader is bounded throughout: every field read checks the bytes left first, a value count is
 * checked against the least room its values need (12 bytes each) before the first value is made,
 * and a byte run is allocated only after the run was found to lie inside the input. It accepts only
 * the canonical form the writer produces (no trailing bytes, no NUL inside a string), so the bytes
 * of every event it returns are exactly the bytes it was given.
 *
 * The server keeps, per client slot, the part of the frame received so far (length prefix, then
 * body), reads only what a socket holds without blocking, and waits in one poll over the listening
 * socket, the stop pipe and every client. A frame is thus assembled however its bytes are split,
 * and a client that stops in the middle of a frame holds up neither the other clients nor a stop
 * request. Sockets are written with MSG_NOSIGNAL: a peer that went away gives EPIPE, not a signal.
 */
#include "dm/dma/core/dma_ipc.h"

#include <arpa/inet.h>
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>

#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#define IPC_LOG(priority, ...) dma_log((priority), __VA_ARGS__)

namespace {

constexpr int kNoSocket = -1;
constexpr uint8_t kStopByte = 0x41;
constexpr int kListenBacklog = 3;
constexpr int kSendRetryMs = 10;
constexpr const char *kDefaultServerAddress = "127.0.0.1";
// The least room one value takes: its id, its kind and one field of content.
constexpr size_t kMinValueSize = 3 * IPC_FIELD_SIZE;

std::atomic<uint32_t> g_maxFrameLength{IPC_DEFAULT_MAX_FRAME_LENGTH};

// ---- Byte format ---------------------------------------------------------------------------

void storeBe32(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

uint32_t loadBe32(const uint8_t *at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

// Writes fields and byte runs that end within the capacity and counts every byte, so that the
// final position is the event's length whatever the capacity.
class EventWriter {
  public:
    EventWriter(uint8_t *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void field(uint32_t value) {
        if (buffer_ != nullptr && position_ + IPC_FIELD_SIZE <= capacity_) {
            storeBe32(buffer_ + position_, value);
        }
        position_ += IPC_FIELD_SIZE;
    }
    void run(const void *bytes, size_t length) {
        if (buffer_ != nullptr && length > 0 && position_ + length <= capacity_) {
            memcpy(buffer_ + position_, bytes, length);
        }
        position_ += length;
    }
    uint64_t position() const { return position_; }

  private:
    uint8_t *buffer_;
    uint64_t capacity_;
    uint64_t position_ = 0;
};

bool hasByteForm(const DMA_Value *value) {
    return value->kind == DMA_KIND_INT || value->kind == DMA_KIND_STR ||
           value->kind == DMA_KIND_BIN;
}

// Reads fields and byte runs from a bounded input; every read fails rather than pass the end.
class EventReader {
  public:
    EventReader(const uint8_t *bytes, size_t length) : at_(bytes), left_(length) {}

    bool field(uint32_t *value) {
        if (left_ < IPC_FIELD_SIZE) return false;
        *value = loadBe32(at_);
        at_ += IPC_FIELD_SIZE;
        left_ -= IPC_FIELD_SIZE;
        return true;
    }
    bool run(size_t length, const uint8_t **bytes) {
        if (left_ < length) return false;
        *bytes = at_;
        at_ += length;
        left_ -= length;
        return true;
    }
    size_t left() const { return left_; }

  private:
    const uint8_t *at_;
    size_t left_;
};

// Why bytes are no event, for the log.
enum class ParseFault { None, Truncated, Count, Kind, NulInString, Trailing, NoMemory };

const char *parseFaultText(ParseFault fault) {
    switch (fault) {
        case ParseFault::Truncated:
            return "the bytes end inside a field or a byte run";
        case ParseFault::Count:
            return "the value count is larger than the bytes left";
        case ParseFault::Kind:
            return "a value has an unknown kind";
        case ParseFault::NulInString:
            return "a string holds a NUL byte";
        case ParseFault::Trailing:
            return "bytes follow the last value";
        case ParseFault::NoMemory:
            return "out of memory";
        case ParseFault::None:
            break;
    }
    return "";
}

// Fills a zeroed value with its content from the reader.
ParseFault readContent(EventReader &reader, DMA_Value *value) {
    uint32_t field = 0;
    if (!reader.field(&field)) return ParseFault::Truncated;
    if (value->kind == DMA_KIND_INT) {
        value->value.integer = static_cast<int32_t>(field);
        return ParseFault::None;
    }
    const uint8_t *bytes = nullptr;
    if (!reader.run(field, &bytes)) return ParseFault::Truncated;
    // The run lies inside the input, whose length is an int: the count fits into the value.
    const size_t length = field;
    if (value->kind == DMA_KIND_STR) {
        if (length == 0) return ParseFault::None;
        if (memchr(bytes, '\0', length) != nullptr) return ParseFault::NulInString;
        auto *text = static_cast<char *>(QXA_PL_malloc(length + 1));
        if (text == nullptr) return ParseFault::NoMemory;
        memcpy(text, bytes, length);
        text[length] = '\0';
        value->value.text = text;
        return ParseFault::None;
    }
    value->value.size = static_cast<int32_t>(length);
    if (length == 0) return ParseFault::None;
    value->data = static_cast<unsigned char *>(QXA_PL_malloc(length));
    if (value->data == nullptr) {
        // A byte string never keeps a count without its data.
        value->value.size = 0;
        return ParseFault::NoMemory;
    }
    memcpy(value->data, bytes, length);
    return ParseFault::None;
}

// Reads the values into the event, appending in the order read.
ParseFault readValues(EventReader &reader, DMA_Event *event) {
    uint32_t count = 0;
    if (!reader.field(&count)) return ParseFault::Truncated;
    if (count > reader.left() / kMinValueSize) return ParseFault::Count;
    DMA_Value **tail = &event->values;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint32_t kind = 0;
        if (!reader.field(&id) || !reader.field(&kind)) return ParseFault::Truncated;
        if (kind != DMA_KIND_INT && kind != DMA_KIND_STR && kind != DMA_KIND_BIN) {
            return ParseFault::Kind;
        }
        auto *value = static_cast<DMA_Value *>(QXA_PL_malloc(sizeof(DMA_Value)));
        if (value == nullptr) return ParseFault::NoMemory;
        memset(value, 0, sizeof *value);
        value->id = static_cast<int>(id);
        value->kind = static_cast<int>(kind);
        // Linked first, so that the event's release frees it whatever follows.
        *tail = value;
        tail = &value->next;
        ParseFault fault = readContent(reader, value);
        if (fault != ParseFault::None) return fault;
    }
    return reader.left() == 0 ? ParseFault::None : ParseFault::Trailing;
}

// ---- Sockets -------------------------------------------------------------------------------

int negErrno() { return errno != 0 ? -errno : -1; }

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool parseAddress(const char *text, in_addr *address) { return inet_aton(text, address) != 0; }

// The event's bytes in the caller's inline buffer, or in a heap buffer for a longer event; null
// when the event has no byte form or the heap buffer cannot be had (logged).
class OutgoingEvent {
  public:
    OutgoingEvent(const DMA_Event *event, uint8_t (&inlineBuffer)[IPC_INLINE_BUFFER_SIZE]) {
        const int length = ipc_genEvent(event, inlineBuffer, IPC_INLINE_BUFFER_SIZE);
        if (length < 0) return;
        length_ = static_cast<size_t>(length);
        if (length_ <= IPC_INLINE_BUFFER_SIZE) {
            bytes_ = inlineBuffer;
            return;
        }
        IPC_LOG(DMA_LOG_PRIO_DEBUG,
                "overflow, allocating data for the transmitted event buffer, size=%d", length);
        heap_ = static_cast<uint8_t *>(QXA_PL_malloc(length_));
        if (heap_ == nullptr) {
            IPC_LOG(DMA_LOG_PRIO_ERROR, "The transmitted event buffer allocation failed");
            return;
        }
        ipc_genEvent(event, heap_, length);
        bytes_ = heap_;
    }
    ~OutgoingEvent() { QXA_PL_free(heap_); }
    OutgoingEvent(const OutgoingEvent &) = delete;
    OutgoingEvent &operator=(const OutgoingEvent &) = delete;

    const uint8_t *bytes() const { return bytes_; }
    size_t length() const { return length_; }

  private:
    const uint8_t *bytes_ = nullptr;
    uint8_t *heap_ = nullptr;
    size_t length_ = 0;
};

// Sends the bytes that remain of a frame (prefix, then body) from `sent` on; returns the bytes
// sent by this call, or -1 with errno set.
ssize_t sendFrom(int socket, const uint8_t *prefix, const uint8_t *body, size_t bodyLength,
                 size_t sent) {
    if (sent < IPC_FIELD_SIZE) {
        return send(socket, prefix + sent, IPC_FIELD_SIZE - sent,
                    MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    const size_t offset = sent - IPC_FIELD_SIZE;
    return send(socket, body + offset, bodyLength - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// How a sender treats a send of the rest of a frame that would block.
enum class WouldBlock { Fail, RetryUntilStall };

// Sends one frame. The length goes first; when not a byte of it can go, the frame is not sent
// (-errno). The rest is sent in a loop; a send that would block either fails or, for the server,
// is retried every 10 ms until the socket has taken no byte for IPC_SEND_STALL_MS (-ETIMEDOUT).
int sendFrame(int socket, int eventId, const uint8_t *body, size_t length, WouldBlock mode) {
    uint8_t prefix[IPC_FIELD_SIZE];
    storeBe32(prefix, static_cast<uint32_t>(length));
    const size_t total = IPC_FIELD_SIZE + length;
    size_t sent = 0;
    int64_t lastProgress = monotonicMs();
    while (sent < total) {
        const ssize_t n = sendFrom(socket, prefix, body, length, sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            lastProgress = monotonicMs();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool blocked = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (!blocked || sent == 0 || mode == WouldBlock::Fail) return n < 0 ? negErrno() : -EIO;
        IPC_LOG(DMA_LOG_PRIO_DEBUG, "interrupted while sending event %#x to fd %d (%s)", eventId,
                socket, strerror(errno));
        if (monotonicMs() - lastProgress >= IPC_SEND_STALL_MS) return -ETIMEDOUT;
        sleepMs(kSendRetryMs);
    }
    return 0;
}

// Receives up to `length` bytes that the socket holds now: the count (0 for none yet), or -1 with
// errno set, or -2 when the peer closed the connection.
constexpr ssize_t kPeerClosed = -2;
ssize_t receiveAvailable(int socket, uint8_t *into, size_t length) {
    for (;;) {
        const ssize_t n = recv(socket, into, length, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) return kPeerClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Receives exactly `length` bytes, waiting as long as it takes: 0, kPeerClosed, or -1 with errno.
ssize_t receiveAll(int socket, uint8_t *into, size_t length) {
    size_t have = 0;
    while (have < length) {
        const ssize_t n = receiveAvailable(socket, into + have, length - have);
        if (n < 0) return n;
        if (n > 0) {
            have += static_cast<size_t>(n);
            continue;
        }
        pollfd wait{socket, POLLIN, 0};
        if (poll(&wait, 1, -1) < 0 && errno != EINTR) return -1;
    }
    return 0;
}

}  // namespace

// ---- The server's record -------------------------------------------------------------------

namespace {

// One client connection and the part of its current frame received so far.
struct ClientSlot {
    int fd;
    uint8_t prefix[IPC_FIELD_SIZE];
    size_t prefixHave;
    uint32_t frameLength;
    size_t bodyHave;
    uint8_t *heapBody;  // a body longer than the inline buffer, or null
    uint8_t inlineBody[IPC_INLINE_BUFFER_SIZE];

    uint8_t *body() { return heapBody != nullptr ? heapBody : inlineBody; }
};

void resetFrame(ClientSlot &slot) {
    QXA_PL_free(slot.heapBody);
    slot.heapBody = nullptr;
    slot.prefixHave = 0;
    slot.frameLength = 0;
    slot.bodyHave = 0;
}

}  // namespace

struct IpcServer {
    int listenFd;
    int stopRead;
    int stopWrite;
    ClientSlot slots[IPC_MAX_CLIENTS];
};

namespace {

// Puts a new connection into the first free slot; false (logged) when all are in use.
bool fdAdd(IpcServer *server, int fd) {
    for (ClientSlot &slot : server->slots) {
        if (slot.fd == kNoSocket) {
            slot.fd = fd;
            resetFrame(slot);
            return true;
        }
    }
    IPC_LOG(DMA_LOG_PRIO_ERROR, "%s: reached maximum number of IPC clients - %d", "fdAdd",
            IPC_MAX_CLIENTS);
    return false;
}

// Closes a client connection and frees its slot.
void fdRemove(IpcServer *server, int fd) {
    for (ClientSlot &slot : server->slots) {
        if (slot.fd == fd) {
            resetFrame(slot);
            close(fd);
            slot.fd = kNoSocket;
            return;
        }
    }
    IPC_LOG(DMA_LOG_PRIO_ERROR, "%s: cannot find fd %d", "fdRemove", fd);
}

// Accepts every pending connection. One beyond the client limit is closed at once; the server goes
// on with the clients it has. 0, or -errno when accepting fails for another reason than an empty
// queue or a connection that went away before it was accepted.
int acceptPending(IpcServer *server) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = accept4(server->listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength,
                               SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            const int error = negErrno();
            IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: accept %s\n", strerror(-error));
            return error;
        }
        char peerText[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof peerText);
        IPC_LOG(DMA_LOG_PRIO_INFO, "%s:%d connected fd %d\n", peerText, ntohs(peer.sin_port), fd);
        if (!fdAdd(server, fd)) {
            IPC_LOG(DMA_LOG_PRIO_ERROR,
                    "Error allocating space for the new IPC connection(fd=%d), closing it", fd);
            close(fd);
        }
    }
}

// The slots' invariant: a free slot holds no part of a frame; a used one holds at most its length
// prefix, or a body no longer than the length the prefix gave, in the inline buffer up to its size
// and on the heap beyond it.
[[maybe_unused]] bool slotsAreConsistent(const IpcServer *server) {
    for (const ClientSlot &slot : server->slots) {
        if (slot.prefixHave > IPC_FIELD_SIZE) return false;
        if (slot.fd == kNoSocket && (slot.prefixHave != 0 || slot.heapBody != nullptr))
            return false;
        if (slot.prefixHave < IPC_FIELD_SIZE && (slot.bodyHave != 0 || slot.heapBody != nullptr)) {
            return false;
        }
        if (slot.bodyHave > slot.frameLength) return false;
        if ((slot.heapBody != nullptr) != (slot.frameLength > IPC_INLINE_BUFFER_SIZE) &&
            slot.prefixHave == IPC_FIELD_SIZE) {
            return false;
        }
    }
    return true;
}

// What taking in a client's bytes came to.
enum class Intake { Event, Pending, NoEvent, Failed };

// Starts the body once the length prefix is complete: refuses a frame over the maximum length and
// takes a heap buffer for a body longer than the inline one. False when the connection was closed.
bool startBody(IpcServer *server, ClientSlot &slot) {
    slot.frameLength = loadBe32(slot.prefix);
    const uint32_t limit = g_maxFrameLength.load();
    if (slot.frameLength > limit) {
        IPC_LOG(DMA_LOG_PRIO_ERROR,
                "IPC: fd %d announced an event of %u bytes, more than %u, closing the connection",
                slot.fd, slot.frameLength, limit);
        fdRemove(server, slot.fd);
        return false;
    }
    if (slot.frameLength <= IPC_INLINE_BUFFER_SIZE) return true;
    IPC_LOG(DMA_LOG_PRIO_DEBUG, "overflow, allocating data for the received event buffer, size=%d",
            static_cast<int>(slot.frameLength));
    slot.heapBody = static_cast<uint8_t *>(QXA_PL_malloc(slot.frameLength));
    if (slot.heapBody == nullptr) {
        // The body's bytes cannot be taken in, so the stream cannot be followed any further.
        IPC_LOG(DMA_LOG_PRIO_ERROR, "The received event buffer allocation failed");
        fdRemove(server, slot.fd);
        return false;
    }
    return true;
}

// Takes in what the client's socket holds, up to the end of the current frame.
Intake takeIn(IpcServer *server, ClientSlot &slot, DMA_Event **eventOut, int *error) {
    for (;;) {
        const bool inPrefix = slot.prefixHave < IPC_FIELD_SIZE;
        uint8_t *into = inPrefix ? slot.prefix + slot.prefixHave : slot.body() + slot.bodyHave;
        const size_t want =
            inPrefix ? IPC_FIELD_SIZE - slot.prefixHave : slot.frameLength - slot.bodyHave;
        const ssize_t n = want == 0 ? 0 : receiveAvailable(slot.fd, into, want);
        if (n == kPeerClosed) {
            if (slot.prefixHave > 0) {
                IPC_LOG(DMA_LOG_PRIO_WARN, "IPC: fd %d closed in the middle of an event", slot.fd);
            }
            fdRemove(server, slot.fd);
            return Intake::NoEvent;
        }
        if (n < 0) {
            *error = negErrno();
            IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: reading fd %d failed: %s, closing the connection",
                    slot.fd, strerror(-*error));
            fdRemove(server, slot.fd);
            return Intake::Failed;
        }
        if (n == 0 && want != 0) return Intake::Pending;
        if (inPrefix) {
            slot.prefixHave += static_cast<size_t>(n);
            if (slot.prefixHave == IPC_FIELD_SIZE && !startBody(server, slot)) {
                return Intake::NoEvent;
            }
            continue;
        }
        slot.bodyHave += static_cast<size_t>(n);
        if (slot.bodyHave < slot.frameLength) continue;
        *eventOut = ipc_parseEvent(slot.body(), static_cast<int>(slot.frameLength));
        resetFrame(slot);
        return *eventOut != nullptr ? Intake::Event : Intake::NoEvent;
    }
}

// Consumes one stop request.
void takeStopRequest(IpcServer *server) {
    uint8_t byte = 0;
    ssize_t n;
    do {
        n = read(server->stopRead, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) IPC_LOG(DMA_LOG_PRIO_ERROR, "Error reading from stop pipe");
    IPC_LOG(DMA_LOG_PRIO_INFO, "Received a request to interrupt the blocking wait");
}

void closeIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

extern "C" {

// ---- Event bytes ---------------------------------------------------------------------------

int ipc_genEvent(const DMA_Event *event, uint8_t *buffer, int capacity) {
    if (event == nullptr) return -1;
    EventWriter writer(buffer, capacity > 0 ? static_cast<size_t>(capacity) : 0);
    uint32_t count = 0;
    for (const DMA_Value *value = event->values; value != nullptr; value = value->next) {
        if (hasByteForm(value)) count++;
    }
    writer.field(static_cast<uint32_t>(event->id));
    writer.field(count);
    for (const DMA_Value *value = event->values; value != nullptr; value = value->next) {
        if (!hasByteForm(value)) continue;
        writer.field(static_cast<uint32_t>(value->id));
        writer.field(static_cast<uint32_t>(value->kind));
        if (value->kind == DMA_KIND_INT) {
            writer.field(static_cast<uint32_t>(value->value.integer));
        } else if (value->kind == DMA_KIND_STR) {
            const size_t length = value->value.text != nullptr ? strlen(value->value.text) : 0;
            writer.field(static_cast<uint32_t>(length));
            writer.run(value->value.text, length);
        } else {
            const size_t length =
                value->data != nullptr && value->value.size > 0 ? value->value.size : 0;
            writer.field(static_cast<uint32_t>(length));
            writer.run(value->data, length);
        }
        if (writer.position() > INT_MAX) return -1;
    }
    return writer.position() > INT_MAX ? -1 : static_cast<int>(writer.position());
}

DMA_Event *ipc_parseEvent(const uint8_t *bytes, int length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    EventReader reader(bytes, static_cast<size_t>(length));
    uint32_t id = 0;
    if (!reader.field(&id)) {
        IPC_LOG(DMA_LOG_PRIO_WARN, "IPC: no event in %d bytes: %s", length,
                parseFaultText(ParseFault::Truncated));
        return nullptr;
    }
    auto *event = static_cast<DMA_Event *>(QXA_PL_malloc(sizeof(DMA_Event)));
    if (event == nullptr) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: no event in %d bytes: %s", length,
                parseFaultText(ParseFault::NoMemory));
        return nullptr;
    }
    memset(event, 0, sizeof *event);
    event->id = static_cast<int>(id);
    const ParseFault fault = readValues(reader, event);
    if (fault != ParseFault::None) {
        IPC_LOG(fault == ParseFault::NoMemory ? DMA_LOG_PRIO_ERROR : DMA_LOG_PRIO_WARN,
                "IPC: no event %#x in %d bytes: %s", event->id, length, parseFaultText(fault));
        DMA_freeEvent(event);
        return nullptr;
    }
    return event;
}

uint32_t ipc_setMaxFrameLength(uint32_t length) {
    return g_maxFrameLength.exchange(length != 0 ? length : IPC_DEFAULT_MAX_FRAME_LENGTH);
}

// ---- TCP event server ----------------------------------------------------------------------

IpcServer *ipc_initServer(const char *address, int port) {
    auto *server = static_cast<IpcServer *>(QXA_PL_malloc(sizeof(IpcServer)));
    if (server == nullptr) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: Socket %s\n", strerror(ENOMEM));
        return nullptr;
    }
    memset(server, 0, sizeof *server);
    server->listenFd = server->stopRead = server->stopWrite = kNoSocket;
    for (ClientSlot &slot : server->slots) slot.fd = kNoSocket;

    const char *text = address != nullptr ? address : kDefaultServerAddress;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    int pipeEnds[2] = {kNoSocket, kNoSocket};
    const int one = 1;
    server->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->listenFd < 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: Socket %s\n", strerror(errno));
    } else if (setsockopt(server->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: Socket %s\n", strerror(errno));
    } else if (!parseAddress(text, &local.sin_addr)) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: inet_aton %s %s\n", text, strerror(EINVAL));
    } else if (port < 0 || port > 0xFFFF) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: socket--bind %s\n", strerror(EINVAL));
    } else if (local.sin_port = htons(static_cast<uint16_t>(port)),
               bind(server->listenFd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: socket--bind %s\n", strerror(errno));
    } else if (listen(server->listenFd, kListenBacklog) != 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: socket--listen %s\n", strerror(errno));
    } else if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: pipe %s\n", strerror(errno));
    } else {
        server->stopRead = pipeEnds[0];
        server->stopWrite = pipeEnds[1];
        return server;
    }
    ipc_termServer(server);
    return nullptr;
}

int ipc_serverReadEvent(IpcServer *server, DMA_Event **eventOut, int poll) {
    if (eventOut != nullptr) *eventOut = nullptr;
    if (server == nullptr || eventOut == nullptr) return -EINVAL;
    for (;;) {
        // The stop pipe first, the listening socket next, then the clients in slot order.
        pollfd waits[2 + IPC_MAX_CLIENTS];
        int slotOf[2 + IPC_MAX_CLIENTS];
        nfds_t count = 0;
        waits[count++] = {server->stopRead, POLLIN, 0};
        waits[count++] = {server->listenFd, POLLIN, 0};
        for (int i = 0; i < IPC_MAX_CLIENTS; ++i) {
            if (server->slots[i].fd == kNoSocket) continue;
            slotOf[count] = i;
            waits[count++] = {server->slots[i].fd, POLLIN, 0};
        }
        const int ready = ::poll(waits, count, poll != 0 ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return negErrno();
        }
        if (waits[0].revents != 0) {
            takeStopRequest(server);
            return 0;
        }
        if (ready == 0) return 0;
        if (waits[1].revents != 0) {
            const int accepted = acceptPending(server);
            assert(slotsAreConsistent(server));
            if (accepted < 0) return accepted;
            continue;
        }
        for (nfds_t w = 2; w < count; ++w) {
            if (waits[w].revents == 0) continue;
            int error = 0;
            const Intake intake = takeIn(server, server->slots[slotOf[w]], eventOut, &error);
            assert(slotsAreConsistent(server));
            switch (intake) {
                case Intake::Event:
                    return 1;
                case Intake::NoEvent:
                    return 0;
                case Intake::Failed:
                    return error;
                case Intake::Pending:
                    break;
            }
        }
        if (poll != 0) return 0;
    }
}

int ipc_serverStopRead(IpcServer *server) {
    if (server == nullptr) return -EINVAL;
    const uint8_t byte = kStopByte;
    ssize_t n;
    errno = 0;
    do {
        n = write(server->stopWrite, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return 0;
    return n < 0 ? negErrno() : -1;
}

int ipc_serverPostUiEvent(IpcServer *server, const DMA_Event *event) {
    if (server == nullptr || event == nullptr) return 0;
    uint8_t inlineBuffer[IPC_INLINE_BUFFER_SIZE];
    OutgoingEvent bytes(event, inlineBuffer);
    if (bytes.bytes() == nullptr) return 0;
    int result = 1;
    for (ClientSlot &slot : server->slots) {
        if (slot.fd == kNoSocket) continue;
        const int fd = slot.fd;
        IPC_LOG(DMA_LOG_PRIO_DEBUG, "sending event %#x to fd %d", event->id, fd);
        const int sent =
            sendFrame(fd, event->id, bytes.bytes(), bytes.length(), WouldBlock::RetryUntilStall);
        if (sent == 0) continue;
        IPC_LOG(DMA_LOG_PRIO_ERROR, "sending event %#x to fd %d failed with error: %s", event->id,
                fd, strerror(-sent));
        result = sent;
        if (sent == -ETIMEDOUT) {
            // Part of the frame is out: the stream cannot be resumed, so the client goes.
            IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: fd %d took no bytes for %d ms, dropping it", fd,
                    IPC_SEND_STALL_MS);
            fdRemove(server, fd);
        }
    }
    assert(slotsAreConsistent(server));
    return result;
}

int ipc_getNumberOfClients(IpcServer *server) {
    if (server == nullptr) return 0;
    acceptPending(server);
    assert(slotsAreConsistent(server));
    int used = 0;
    for (const ClientSlot &slot : server->slots) {
        if (slot.fd != kNoSocket) used++;
    }
    return used;
}

void ipc_termServer(IpcServer *server) {
    if (server == nullptr) return;
    for (ClientSlot &slot : server->slots) {
        if (slot.fd != kNoSocket) fdRemove(server, slot.fd);
    }
    closeIfOpen(server->listenFd);
    closeIfOpen(server->stopRead);
    closeIfOpen(server->stopWrite);
    QXA_PL_free(server);
}

// ---- TCP event client ----------------------------------------------------------------------

int ipc_initClient(const char *address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "Socket %s\n", strerror(errno));
        return -1;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    if (address == nullptr || !parseAddress(address, &remote.sin_addr) || port < 0 ||
        port > 0xFFFF) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "%s %s\n", QXA_UTL_stringPrintNull(address), strerror(EINVAL));
        close(fd);
        return -1;
    }
    remote.sin_port = htons(static_cast<uint16_t>(port));
    int connected;
    do {
        connected = connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "Connect %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0) {
        IPC_LOG(DMA_LOG_PRIO_INFO, "Initialized client on port %d with fd %d",
                ntohs(local.sin_port), fd);
    } else {
        IPC_LOG(DMA_LOG_PRIO_WARN, "%s: Couldn't get the connected port", "ipc_initClient");
    }
    return fd;
}

int ipc_clientPostEvent(int socket, const DMA_Event *event) {
    if (event == nullptr) return 0;
    uint8_t inlineBuffer[IPC_INLINE_BUFFER_SIZE];
    OutgoingEvent bytes(event, inlineBuffer);
    if (bytes.bytes() == nullptr) return 0;
    const int sent = sendFrame(socket, event->id, bytes.bytes(), bytes.length(), WouldBlock::Fail);
    return sent == 0 ? 1 : sent;
}

int ipc_clientReadUiEvent(int socket, DMA_Event **eventOut, int poll) {
    if (eventOut != nullptr) *eventOut = nullptr;
    if (eventOut == nullptr) return -EINVAL;
    uint8_t prefix[IPC_FIELD_SIZE];
    ssize_t first;
    do {
        first = recv(socket, prefix, sizeof prefix, poll != 0 ? MSG_DONTWAIT : 0);
    } while (first < 0 && errno == EINTR);
    if (first == 0) return 0;
    if (first < 0) {
        if (poll != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return negErrno();
    }
    // Once a byte of the frame is in, the rest is waited for, however it is split.
    ssize_t rest = receiveAll(socket, prefix + first, sizeof prefix - static_cast<size_t>(first));
    if (rest == kPeerClosed) return 0;
    if (rest < 0) return negErrno();

    const uint32_t length = loadBe32(prefix);
    const uint32_t limit = g_maxFrameLength.load();
    if (length > limit) {
        IPC_LOG(DMA_LOG_PRIO_ERROR, "IPC: fd %d announced an event of %u bytes, more than %u",
                socket, length, limit);
        return -EMSGSIZE;
    }
    uint8_t inlineBuffer[IPC_INLINE_BUFFER_SIZE];
    uint8_t *heap = nullptr;
    uint8_t *body = inlineBuffer;
    if (length <= IPC_INLINE_BUFFER_SIZE) {
        memset(inlineBuffer, 0, sizeof inlineBuffer);
    } else {
        IPC_LOG(DMA_LOG_PRIO_DEBUG,
                "overflow, allocating data for the received event buffer, size=%d",
                static_cast<int>(length));
        heap = static_cast<uint8_t *>(QXA_PL_malloc(length));
        if (heap == nullptr) {
            IPC_LOG(DMA_LOG_PRIO_ERROR, "The received event buffer allocation failed");
            return 0;
        }
        body = heap;
    }
    rest = receiveAll(socket, body, length);
    int result;
    if (rest == kPeerClosed) {
        result = 0;
    } else if (rest < 0) {
        result = negErrno();
    } else {
        *eventOut = ipc_parseEvent(body, static_cast<int>(length));
        result = *eventOut != nullptr ? 1 : 0;
    }
    QXA_PL_free(heap);
    return result;
}

int ipc_termClient(int socket) {
    if (socket < 0) return socket;
    return close(socket);
}

}  // extern "C"
