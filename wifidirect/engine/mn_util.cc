// The engine's utility functions: sockets and one-shot senders, the reply cache, the send-message
// queue, text and numbers, MD5 and HMAC-MD5, the beacon scrambler and the timed condition wait.
// The reply cache keeps a lock of its own; everything else works on what it is handed.
#include "wifidirect/engine/mn_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"

namespace {

// The reply cache takes identifiers below this value; from 100 on, adding and sending are refused.
constexpr uint8_t kEngineUeatidFirst = 100;
constexpr char kDefaultScramblerKey[] = "sb.beacon.scramble.k22";
// The array size counts the terminating zero, hence 23 for 22 characters.
static_assert(sizeof kDefaultScramblerKey == 23, "the built-in scrambler key has 22 characters");

// Holds the cache lock for the length of a scope, so the early returns in the functions below
// release it too. Copying is forbidden because a copy would unlock a second time.
class AdqGuard {
  public:
    explicit AdqGuard(mn_adq *cache) : cache_(cache) { pthread_mutex_lock(&cache_->lock); }
    ~AdqGuard() { pthread_mutex_unlock(&cache_->lock); }
    AdqGuard(const AdqGuard &) = delete;
    AdqGuard &operator=(const AdqGuard &) = delete;

  private:
    mn_adq *cache_;
};

// The caller must hold the cache lock. Both parts of the key must match in a used slot; at most
// one slot can, because mn_util_adq_add reuses the slot of a known key.
int adqIndexLocked(const mn_adq *cache, uint16_t ueatid, uint16_t apptag) {
    for (int i = 0; i < MN_ADQ_SLOTS; ++i) {
        if (cache->used[i] && cache->slot[i].ueatid == ueatid && cache->slot[i].apptag == apptag)
            return i;
    }
    return -1;
}

// The address is expected in network order already, while the port comes in host order and is
// converted here.
sockaddr_in inetAddress(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return to;
}

}  // namespace

extern "C" {

int mn_util_adq_get_index(mn_adq *cache, uint16_t ueatid, uint16_t apptag) {
    if (cache == nullptr) return -1;
    // The lock ends with the return, so the index is a snapshot: by the time the caller uses it
    // the slot may hold another reply.
    AdqGuard hold(cache);
    return adqIndexLocked(cache, ueatid, apptag);
}

int mn_util_adq_is_exist_data(mn_adq *cache, uint16_t ueatid, uint16_t apptag) {
    return mn_util_adq_get_index(cache, ueatid, apptag) >= 0 ? 1 : 0;
}

int mn_util_adq_add(mn_adq *cache, uint16_t ueatid, uint16_t apptag, uint32_t size,
                    const uint8_t *message) {
    if (cache == nullptr || ueatid >= kEngineUeatidFirst) return 0;
    uint8_t *copy = nullptr;
    if (message != nullptr && size != 0) {
        // The copy is made before the lock is taken, which keeps allocation and copying of a large
        // reply from holding up other users of the cache.
        copy = static_cast<uint8_t *>(malloc(size));
        if (copy == nullptr) {
            MN_WARN("[ADQ] no memory for a reply of %u bytes\n", size);
            size = 0;
        } else {
            memcpy(copy, message, size);
        }
    }
    AdqGuard hold(cache);
    int at = adqIndexLocked(cache, ueatid, apptag);
    // A new key takes the slot at index, and index moves on round the ring, so once the slots are
    // full the oldest insertion is replaced. A known key stays where it is and keeps its resend
    // count.
    if (at < 0) {
        at = cache->index;
        cache->index = static_cast<uint8_t>((cache->index + 1) % MN_ADQ_SLOTS);
        cache->slot[at].resend_cnt = 0;
    }
    mn_adq_slot &slot = cache->slot[at];
    // The cache owns its messages: the former one is freed here, whether it belonged to this key
    // or to the one being replaced.
    free(slot.data);
    slot.ueatid = ueatid;
    slot.apptag = apptag;
    // Data and size are set as a pair. A reply without a body, or one for which memory ran out,
    // still takes a slot, with a null pointer and size 0.
    slot.size = copy != nullptr ? size : 0;
    slot.data = copy;
    cache->used[at] = 1;
    assert(mn_util_adq_check(cache));
    return 1;
}

int mn_util_adq_send_data(mn_adq *cache, uint16_t ueatid, uint16_t apptag) {
    if (cache == nullptr || ueatid >= kEngineUeatidFirst) return 0;
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    // The port is copied while the registry lock is held. After the unlock the node may be gone,
    // so the pointer is compared with null and not followed.
    uint16_t port = app != nullptr ? app->port : 0;
    mn_api_app_reg_unlock();
    if (app == nullptr) {
        MN_WARN("[ADQ-SEND] Not found node - appTag[%d]\n", apptag);
        return 0;
    }
    uint8_t *copy = nullptr;
    uint32_t size = 0;
    {
        AdqGuard hold(cache);
        int at = adqIndexLocked(cache, ueatid, apptag);
        if (at < 0) {
            MN_WARN("[ADQ-SEND] Not found data - ueatid[%d]\n", ueatid);
            return 0;
        }
        const mn_adq_slot &slot = cache->slot[at];
        // A slot without a body has nothing to send and counts as a failure, although
        // mn_util_adq_is_exist_data reports it as present.
        if (slot.size == 0 || slot.data == nullptr) return 0;
        copy = static_cast<uint8_t *>(malloc(slot.size));
        if (copy == nullptr) return 0;
        // The private copy keeps the message valid after the lock is released, when another thread
        // may replace or free the slot's data.
        memcpy(copy, slot.data, slot.size);
        size = slot.size;
    }
    // Sent outside the cache lock: the bridge may run the callback, whose reply re-enters here.
    int rc = mn_util_send_udp_pkt(copy, static_cast<int>(size), 0, port);
    free(copy);
    if (rc != MN_OK) {
        MN_WARN("[ADQ-SEND] Send error - ueatid[%d]\n", ueatid);
        return 0;
    }
    AdqGuard hold(cache);
    // The slot is searched again because the cache was unlocked during the send. If the key has
    // been replaced meanwhile, no count is raised, but the send still succeeded.
    int at = adqIndexLocked(cache, ueatid, apptag);
    if (at >= 0) cache->slot[at].resend_cnt++;
    return 1;
}

void mn_util_adq_destory(mn_adq *cache) {
    if (cache == nullptr) return;
    AdqGuard hold(cache);
    for (int i = 0; i < MN_ADQ_SLOTS; ++i) {
        free(cache->slot[i].data);
        // The slot is reset right after its data is freed, so a second call finds null pointers
        // and the empty cache can be filled again. The lock itself is not destroyed.
        cache->slot[i] = mn_adq_slot{};
        cache->used[i] = 0;
    }
    cache->index = 0;
}

// Takes no lock: mn_util_adq_add calls it while already holding it, and locking a default mutex
// again from the same thread would block. Another caller must hold the lock itself.
int mn_util_adq_check(const mn_adq *cache) {
    if (cache->index >= MN_ADQ_SLOTS) return 0;
    for (int i = 0; i < MN_ADQ_SLOTS; ++i) {
        const mn_adq_slot &slot = cache->slot[i];
        // A message pointer and a nonzero size go together; one without the other is an
        // inconsistent slot.
        if ((slot.data == nullptr) != (slot.size == 0)) return 0;
        // An unused slot must not own memory, or that message would be lost to the lookup.
        if (!cache->used[i] && slot.data != nullptr) return 0;
        if (cache->used[i] && slot.ueatid >= kEngineUeatidFirst) return 0;
        for (int j = i + 1; j < MN_ADQ_SLOTS; ++j) {
            if (cache->used[i] && cache->used[j] && slot.ueatid == cache->slot[j].ueatid &&
                slot.apptag == cache->slot[j].apptag)
                return 0;  // one slot per key
        }
    }
    return 1;
}

int mn_util_push_send_msg_queue(const uint8_t *, int, uint32_t, uint16_t) { return -1; }

int mn_util_pop_send_msg_queue(uint16_t apptag, uint8_t ueatid) {
    mn_send_queue &q = mc.sendq;
    for (int i = 0; i < q.count && i < MN_SENDQ_SLOTS; ++i) {
        if (q.entry[i] == nullptr) continue;
        const uint8_t *m = q.entry[i]->message;
        // The tag is stored high byte first: 0x12 and 0x34 give 0x1234. Byte 1 holds the ueatid.
        uint16_t tag = static_cast<uint16_t>(m[2] << 8 | m[3]);
        if (tag != apptag || m[1] != ueatid) continue;
        free(q.entry[i]);
        // The later entries move down one place so that the used ones stay together and in order.
        // Removing the first of three moves two, clears place 2 and leaves a count of 2. Only the
        // first match is removed.
        for (int j = i; j + 1 < q.count; ++j) q.entry[j] = q.entry[j + 1];
        q.entry[--q.count] = nullptr;
        return MN_OK;
    }
    return MN_FAIL;
}

void mn_util_clear_send_msg_queue(void) {
    // The loop covers the whole array and not just count entries; freeing the null ones does
    // nothing.
    for (auto &e : mc.sendq.entry) {
        free(e);
        e = nullptr;
    }
    mc.sendq.count = 0;
}

void mn_util_show_send_msg_queue(void) {
    for (int i = 0; i < mc.sendq.count && i < MN_SENDQ_SLOTS; ++i) {
        if (mc.sendq.entry[i] == nullptr) continue;
        const uint8_t *m = mc.sendq.entry[i]->message;
        MN_INFO("queue[%d] = [%p] - #type[%d]#tag[0x%x]#ueatid[%d]#bodylen[%d]\n", i,
                static_cast<const void *>(m), m[0], m[2] << 8 | m[3], m[1], m[4] << 8 | m[5]);
    }
}

int mn_util_create_udp_sock(int reuse, int broadcast) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_FATAL("error exit");
        return -1;
    }
    int on = 1;
    // A failed option is reported but the socket is still returned, so a caller that depends on
    // broadcast sees the failure later, when sending.
    if (reuse == 1 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        perror("error reuse addr option\n");
    if (broadcast == 1 && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        perror("error broadcast option\n");
    return fd;
}

void mn_util_destroy_udp_sock(int *fd) {
    if (fd == nullptr) return;
    // The caller's variable becomes -1 even when close fails, so a repeated call cannot close a
    // number that has since been given to another file.
    if (*fd >= 0 && close(*fd) < 0) perror("error mn_util_destroy_udp_sock\n");
    *fd = -1;
}

int mn_util_create_tcp_socket(int domain, int type, int protocol, int flags) {
    int fd = socket(domain, type, protocol);
    if (fd < 0) {
        MN_FATAL("error exit");
        return -1;
    }
    int on = 1;
    // Bit 0x80 asks for address reuse, 0x40 for sending small packets without delay and 0x20 for
    // lingering. As with the UDP socket, a refused option gives a warning and not a failure.
    if ((flags & 0x80) && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        MN_WARN("SO_REUSEADDR\n");
    if ((flags & 0x40) && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0)
        MN_WARN("TCP_NODELAY\n");
    if (flags & 0x20) {
        // Lingering is on with a limit of three seconds: closing the socket waits up to that long
        // for unsent data.
        linger lg{1, 3};
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0) MN_WARN("SO_LINGER\n");
    }
    return fd;
}

int mn_util_send_udp_pkt(const uint8_t *message, int length, uint32_t address, uint16_t port) {
    if (message == nullptr || length < 0) return MN_FAIL;
    // Address 0 stands for the application on this device: the message goes through the JNI bridge
    // and the port is ignored. This path reports success whatever happens to the message further
    // on.
    if (address == 0) {
        mn_api_jni_send_to_app(message, length);
        return MN_OK;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_WARN("fail socket\n");
        return MN_FAIL;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An address whose last octet is 255 is treated as a broadcast address, and sending to one
    // fails without this option. The conversion to host order puts that octet in the low byte.
    if ((ntohl(address) & 0xff) == 0xff) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to = inetAddress(address, port);
    ssize_t n = sendto(fd, message, static_cast<size_t>(length), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
    if (n != length) {
        MN_WARN("sendto\n");
        return MN_FAIL;
    }
    return MN_OK;
}

int mn_util_listen_tcp(const char *who, uint32_t address, uint16_t *port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    printf("%s: socket created\n", who);
    // Address reuse lets the server bind its port again soon after a restart, while old
    // connections are still in TIME_WAIT.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        close(fd);
        MN_FATAL("error exit");
        return -1;
    }
    sockaddr_in at = inetAddress(address, *port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        perror("bind");
        close(fd);
        return -1;
    }
    printf("%s: bound\n", who);
    // With port 0 the kernel picks a free port during bind, so the number has to be asked for
    // afterwards and is written back to the caller.
    if (*port == 0) {
        socklen_t len = sizeof at;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
            perror("getsockname");
            close(fd);
            return -1;
        }
        *port = ntohs(at.sin_port);
    }
    if (listen(fd, backlog) != 0) {
        perror("listen");
        close(fd);
        return -1;
    }
    printf("%s: listening on %u\n", who, *port);
    return fd;
}

int mn_util_send_tcp_pkt(const uint8_t *message, int length, uint32_t address, uint16_t port) {
    if (message == nullptr || length < 0) return MN_FAIL;
    // Each message gets a connection of its own, which is closed after the send. The flags ask for
    // address reuse and no send delay.
    int fd = mn_util_create_tcp_socket(AF_INET, SOCK_STREAM, 0, 0x80 | 0x40);
    if (fd < 0) return MN_FAIL;
    sockaddr_in to = inetAddress(address, port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        MN_WARN("connect\n");
        close(fd);
        return MN_FAIL;
    }
    ssize_t n = mn_util_tcp_send(fd, message, static_cast<size_t>(length), 0);
    close(fd);
    // A partial send counts as failure, though the receiver may already hold the first n bytes.
    if (n != length) {
        MN_WARN("tcp send %zd of %d\n", n, length);
        return MN_FAIL;
    }
    return MN_OK;
}

// The caller keeps the connection open and owns the socket, also after a failure. The stream may
// then have stopped in the middle of a message.
int mn_util_send_keep_tcp_pkt(int sock, const uint8_t *message, int length) {
    if (message == nullptr || length < 0) return MN_FAIL;
    return mn_util_tcp_send(sock, message, static_cast<size_t>(length), 0) == length ? MN_OK
                                                                                     : MN_FAIL;
}

// Moves length bytes in pieces of at most MN_TCP_PIECE bytes, handing the kernel up to
// kPiecesPerCall pieces per call as one scatter/gather list: the byte stream is the one that
// piece-by-piece sends and receives give, in a fraction of the system calls. A receive asks for no
// more than the remaining length, so bytes after it stay in the socket for the next reader. A
// call that moves nothing (a send of 0 bytes, the peer closing) ends the loop with the count so
// far; an error gives -1, or with retry set, EINTR and EAGAIN are tried again. 128 pieces
// (192,000 bytes, 2 KiB of gather list on the stack) let one call fill or drain a socket
// buffer of the usual size, so the buffer rather than the call count sets the pace.
static ssize_t tcpLoop(int sock, void *data, size_t length, int flags, bool sending, bool retry) {
    constexpr size_t kPiecesPerCall = 128;
    iovec pieces[kPiecesPerCall];
    size_t done = 0;
    auto *p = static_cast<uint8_t *>(data);
    while (done < length) {
        size_t count = 0;
        // The list is rebuilt from done in each round, so a call that stopped in the middle of a
        // piece simply goes on from that byte. With 1500-byte pieces, 4000 remaining bytes become
        // 1500, 1500 and 1000.
        for (size_t at = done; at < length && count < kPiecesPerCall; ++count) {
            size_t piece = std::min(length - at, size_t{MN_TCP_PIECE});
            pieces[count] = iovec{p + at, piece};
            at += piece;
        }
        msghdr m{};
        m.msg_iov = pieces;
        m.msg_iovlen = count;
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; the default
        // SIGPIPE would end the process.
        ssize_t n = sending ? sendmsg(sock, &m, flags | MSG_NOSIGNAL) : recvmsg(sock, &m, flags);
        if (n < 0) {
            if (retry && (errno == EINTR || errno == EAGAIN)) continue;
            // The count of bytes already moved is lost here, so after -1 the caller cannot tell
            // where the stream stands.
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t mn_util_tcp_send(int sock, const void *data, size_t length, int flags) {
    // The cast drops const because sending and receiving share one loop; when sending, the bytes
    // are only read.
    return tcpLoop(sock, const_cast<void *>(data), length, flags, true, false);
}
ssize_t mn_util_tcp_recv(int sock, void *buffer, size_t length, int flags) {
    return tcpLoop(sock, buffer, length, flags, false, false);
}
// Here EAGAIN leads straight to another attempt, without a pause, so on a non-blocking socket with
// a full buffer the call keeps the processor busy until there is room.
ssize_t mn_util_tcp_send_nonblock(int sock, const void *data, size_t length, int flags) {
    return tcpLoop(sock, const_cast<void *>(data), length, flags, true, true);
}
ssize_t mn_util_tcp_recv_nonblock(int sock, void *buffer, size_t length, int flags) {
    return tcpLoop(sock, buffer, length, flags, false, true);
}

void mn_util_rtrim(char *text) {
    if (text == nullptr || text[0] == '\0') return;
    size_t n = strlen(text);
    while (n > 1 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

void mn_util_to_lower(const char *text, char *out) {
    // No terminator is written, so the caller must provide one. Each character is read before its
    // place is written, so out may be text itself.
    for (size_t i = 0; text[i] != '\0'; ++i)
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
}

void mn_util_to_upper(const char *text, char *out) {
    for (size_t i = 0; text[i] != '\0'; ++i)
        out[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
}

int mn_util_is_same_ext_name(const char *name, const char *ext) {
    if (name == nullptr || ext == nullptr) return 0;
    size_t n = strlen(name), e = strlen(ext);
    // Extensions of eight or more characters do not match. For shorter ones the end of the name is
    // compared without regard to case, so "song.MP3" matches "mp3"; an empty ext matches any name.
    if (e >= 8 || n < e) return 0;
    return strcasecmp(name + n - e, ext) == 0 ? 1 : 0;
}

int mn_util_from_hex(char ch) {
    if (isdigit(static_cast<unsigned char>(ch))) return ch - '0';
    // Subtracting 87 maps 'a' (97) to 10 and 'f' (102) to 15. The caller must check that the
    // character is a hexadecimal digit, as mn_util_url_decode does.
    return tolower(static_cast<unsigned char>(ch)) - 87;
}

char mn_util_to_hex(int v) { return "0123456789abcdef"[v & 15]; }

// A character may grow to three, so out needs three times the text's length plus one. A space
// becomes '+', and a real plus sign becomes "%2b", which mn_util_url_decode turns back.
void mn_util_url_encode(const char *text, char *out) {
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (isalnum(*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~') {
            out[o++] = static_cast<char>(*p);
        } else if (*p == ' ') {
            out[o++] = '+';
        } else {
            out[o++] = '%';
            out[o++] = mn_util_to_hex(*p >> 4);
            out[o++] = mn_util_to_hex(*p & 15);
        }
    }
    out[o] = '\0';
}

void mn_util_url_decode(const char *text, char *out) {
    size_t o = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == '%') {
            // Two hexadecimal digits; a missing or bad digit gives '?' and the digits that are
            // present are consumed (never past the terminator).
            unsigned char a = static_cast<unsigned char>(text[i + 1]);
            unsigned char b = a != '\0' ? static_cast<unsigned char>(text[i + 2]) : 0;
            if (isxdigit(a) && isxdigit(b)) {
                // The first digit gives the upper four bits: "%4a" becomes 4 x 16 + 10 = 74, the
                // letter J.
                out[o++] = static_cast<char>(mn_util_from_hex(static_cast<char>(a)) << 4 |
                                             mn_util_from_hex(static_cast<char>(b)));
            } else {
                out[o++] = '?';
            }
            // Together with the loop's own step this passes over the percent sign and up to two
            // characters, so "%zz" gives one '?' and a lone "%" at the end stops at the
            // terminator.
            if (a != '\0') ++i;
            if (b != '\0') ++i;
        } else if (text[i] == '+') {
            out[o++] = ' ';
        } else {
            out[o++] = text[i];
        }
    }
    out[o] = '\0';
}

void mn_util_get_path_and_name_from_fullpath(const char *path, char *dir, char *name) {
    if (path == nullptr) return;
    const char *cut = nullptr;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    // The separator stays with the directory: "a/b/c.txt" splits into "a/b/" and "c.txt". Without
    // a separator the directory is empty and the whole text is the name.
    size_t split = cut != nullptr ? static_cast<size_t>(cut - path) + 1 : 0;
    if (dir != nullptr) {
        memcpy(dir, path, split);
        dir[split] = '\0';
    }
    // The length includes the terminator, and memmove allows name to overlap the path it is taken
    // from.
    if (name != nullptr) memmove(name, path + split, strlen(path + split) + 1);
}

char *mn_util_omit_string(const char *text, char *out, int size) {
    if (text == nullptr || out == nullptr || size <= 0) return nullptr;
    size_t n = strlen(text);
    // A text of exactly size characters is kept whole with its terminator, so out must hold size +
    // 1 bytes.
    if (static_cast<size_t>(size) >= n) {
        memcpy(out, text, n + 1);
        return out;
    }
    // Two places are set aside for the full stops: size 6 turns "abcdefghij" into "abcd..".
    int keep = size - 2;
    if (keep < 0) keep = 0;
    // Counting the bytes with the high bit set shows whether the cut falls inside a two-byte
    // character. One plain letter, a full pair and the first half of another give 3, so one byte
    // fewer is kept.
    int high = 0;
    for (int i = 0; i < keep; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) ++high;
    if (high % 2 == 1 && keep > 0) --keep;  // do not cut a two-byte character in half
    memcpy(out, text, static_cast<size_t>(keep));
    // The two full stops always fit in size + 1 bytes: keep <= size - 2.
    out[keep] = '.';
    out[keep + 1] = size >= 2 ? '.' : '\0';
    out[size >= 2 ? keep + 2 : keep + 1] = '\0';
    return out;
}

int mn_util_string_to_argv(int count, char *text, char **words, size_t word_size,
                           const char *delimiters) {
    if (text == nullptr || words == nullptr || delimiters == nullptr || word_size == 0)
        return MN_FAIL;
    char *save = nullptr;
    char *word = strtok_r(text, delimiters, &save);
    for (int i = 0; i < count; ++i) {
        // Too few words is a failure, but the words found before it have already been stored.
        // Words beyond count are ignored.
        if (word == nullptr) return MN_FAIL;
        // A word longer than word_size - 1 is cut. The input text is changed too, because strtok_r
        // writes terminators into it.
        snprintf(words[i], word_size, "%s", word);
        word = strtok_r(nullptr, delimiters, &save);
    }
    return MN_OK;
}

uint64_t mn_util_htonll(uint32_t lo, uint32_t hi) {
    // The halves are joined and the eight bytes reversed: lo 1 with hi 0 gives 0x0100000000000000,
    // which a little-endian machine stores as seven zero bytes and then 1. Reversing twice
    // restores the order, so the opposite direction uses the same function.
    return __builtin_bswap64(static_cast<uint64_t>(hi) << 32 | lo);
}
uint64_t mn_util_ntohll(uint32_t lo, uint32_t hi) { return mn_util_htonll(lo, hi); }

uint64_t mn_util_available_size_fs(const char *path) {
    struct statfs st {};
    if (path == nullptr || statfs(path, &st) != 0) {
        perror("#usage error : ");
        return 0;
    }
    // The count is of blocks open to ordinary users, without the reserve kept for root. Both
    // factors are widened first so that the product does not overflow 32 bits.
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
}

int mn_util_fseek64(FILE *file, int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence);
}

int mn_util_append_file(FILE *source, FILE *destination) {
    if (source == nullptr || destination == nullptr) return 0;
    // The source is read from its beginning wherever it stood; the destination is written from its
    // current position, so the caller places it.
    rewind(source);
    uint8_t piece[1416];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, source)) > 0) {
        if (fwrite(piece, 1, n, destination) != n) return 0;
    }
    // A read count of 0 means either the end or an error, and this test tells them apart. An empty
    // source is a success.
    return ferror(source) ? 0 : 1;
}

int mn_util_create_hash_val(const char *text) {
    uint32_t h = 0;
    // The hash is 31 times the former value plus the next byte, so "ab" gives 97 x 31 + 98 = 3105.
    // Bytes from 0x80 up count as negative, which fixes the result regardless of the platform's
    // plain char. Unsigned arithmetic makes overflow wrap in a defined way.
    for (const signed char *p = reinterpret_cast<const signed char *>(text); *p; ++p)
        h = h * 31u + static_cast<uint32_t>(static_cast<int>(*p));
    return static_cast<int>(h);
}

// A unit takes one to three bytes, so out needs up to 3 x count + 1. For example 0x00E9 becomes C3
// A9 and 0x20AC becomes E2 82 AC. The returned length leaves out the terminator.
int mn_util_ucs2_to_utf8(const uint16_t *units, int count, char *out) {
    int o = 0;
    for (int i = 0; i < count; ++i) {
        uint16_t u = units[i];
        if (u < 0x80) {
            out[o++] = static_cast<char>(u);
        } else if (u < 0x800) {
            out[o++] = static_cast<char>(0xC0 | u >> 6);
            out[o++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xE0 | u >> 12);
            out[o++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    out[o] = '\0';
    return o;
}

// Stores no terminator; the returned count tells how many units are valid. Out needs at most one
// unit per input byte.
int mn_util_utf8_to_ucs2(const char *text, uint16_t *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    int n = 0;
    while (*p) {
        if (*p < 0x80) {
            out[n++] = *p++;
        } else if (*p < 0xE0) {
            if (p[1] == '\0') break;  // a sequence cut by the terminator ends the text
            out[n++] = static_cast<uint16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else {
            if (p[1] == '\0' || p[2] == '\0') break;
            // The lead byte gives four bits and the next two give six each: E2 82 AC yields 0x2000
            // + 0x80 + 0x2C = 0x20AC.
            out[n++] =
                static_cast<uint16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        }
    }
    return n;
}

void mn_util_debug_mac_to_string(const char *label, const uint8_t *mac) {
    char line[96];
    snprintf(line, sizeof line, "[%s]%02x:%02x:%02x:%02x:%02x:%02x", label ? label : "", mac[0],
             mac[1], mac[2], mac[3], mac[4], mac[5]);
    (void)line;
}

int mn_util_mac_pton(const char *text, uint8_t *out) {
    if (text == nullptr || out == nullptr) return MN_FAIL;
    long v = strtol(text, nullptr, 16);
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v);
    return MN_OK;
}

void mn_util_linked_list_add(mn_util_list_node **head, mn_util_list_node *node) {
    if (head == nullptr || node == nullptr) return;
    node->next = nullptr;
    // Walking along the addresses of the links makes the empty list an ordinary case: the head
    // pointer is then the link that gets set.
    mn_util_list_node **at = head;
    while (*at != nullptr) at = &(*at)->next;
    *at = node;
}

int mn_util_linked_list_del(mn_util_list_node **head, mn_util_list_node *node) {
    if (head == nullptr) return MN_FAIL;
    for (mn_util_list_node **at = head; *at != nullptr; at = &(*at)->next) {
        if (*at == node) {
            *at = node->next;
            // The list frees its nodes, so they must come from malloc and must not be used after
            // this call. A node is found by address, and one that is not in the list is left
            // alone.
            free(node);
            return MN_OK;
        }
    }
    return MN_FAIL;
}

int mn_util_linked_list_get_num(mn_util_list_node *head) {
    int n = 0;
    for (; head != nullptr; head = head->next) ++n;
    return n;
}

mn_util_list_node *mn_util_linked_list_get_at(mn_util_list_node *head, int index) {
    // A negative index or one past the end matches no position and gives null.
    for (int i = 0; head != nullptr; head = head->next, ++i)
        if (i == index) return head;
    return nullptr;
}

void mn_util_linked_list_delAll(mn_util_list_node **head) {
    if (head == nullptr) return;
    while (*head != nullptr) {
        // The link is read before the node is freed, since the node's memory may not be touched
        // afterwards.
        mn_util_list_node *next = (*head)->next;
        free(*head);
        *head = next;
    }
}

// Works in place and in both directions: applying the same key twice gives the original bytes
// back, so both sides need the same key.
int mn_util_pkt_bidirection_cryption(uint8_t *data, int length) {
    if (data == nullptr) {
        MN_WARN("null packet to scramble\n");
        return MN_FAIL;
    }
    const char *key = getenv("MESHON_SCRAMBLER_KEY");
    // An empty setting counts as none. This also keeps the key length above zero, which the
    // remainder below divides by.
    if (key == nullptr || key[0] == '\0') key = kDefaultScramblerKey;
    size_t n = strlen(key);
    for (int i = 0; i < length; ++i)
        data[i] ^= static_cast<uint8_t>(key[static_cast<size_t>(i) % n]);
    return MN_OK;
}

int mn_util_cond_wait(pthread_mutex_t *mutex, pthread_cond_t *cond, long seconds,
                      long microseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The sum may pass one second: 900,000 us now plus 200,000 us gives 1,100,000,000 ns, which
    // becomes one more second and 100,000,000 ns. Without the carry, tv_nsec could leave its valid
    // range and the wait would fail with EINVAL.
    int64_t nsec = (static_cast<int64_t>(now.tv_usec) + microseconds) * 1000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + seconds + static_cast<time_t>(nsec / 1000000000);
    deadline.tv_nsec = static_cast<long>(nsec % 1000000000);
    pthread_mutex_lock(mutex);
    // The deadline is a wall-clock time, which fits a condition created with the default clock.
    // The result is 0 after a wake-up, which may be spurious, and ETIMEDOUT when the time has
    // passed, so the caller should check its condition again.
    int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    pthread_mutex_unlock(mutex);
    return rc;
}

int mn_util_cond_signal(pthread_mutex_t *mutex, pthread_cond_t *cond) {
    // The mutex is taken here, as in mn_util_cond_wait, so the caller must not already hold it. A
    // signal sent while no thread is waiting has no effect later.
    pthread_mutex_lock(mutex);
    int rc = pthread_cond_signal(cond);
    pthread_mutex_unlock(mutex);
    return rc;
}

}  // extern "C"
