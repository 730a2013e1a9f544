// The HTTP streaming server (see mn_qos_http.h). One request at a time: the request line names
// a content, the headers may give a start offset and the player's version, and the bytes are
// read packet by packet from the content's partial files, each segment once it has arrived.
#include "wifidirect/engine/mn_qos_http.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

// This is also the array size handed to get_line, so one call yields at most 4095 bytes and the
// terminator.
constexpr int kRequestLine = 4096;
constexpr size_t kMethodMax = 254;
constexpr size_t kUrlMax = 3071;
constexpr int kPeekMax = 1024;
constexpr useconds_t kFirstSegmentWait = 200000;
constexpr useconds_t kSegmentPoll = 100000;

// The port and sock fields are read and written atomically, since the server may be stopped or
// asked for its port while its loop runs. The player version, start time and sent count belong to
// the request being served, which works because requests are handled one after another.
qos_http g_http = {{0}, 0, -1, nullptr, 0.0f, MESHON_STREAMING_CHUNKED_SUPPORT_VERSION, 0.0, 0};

bool sendText(int sock, const std::string &text) {
    // A short count is a failure too: the peer would otherwise wait for text that does not come.
    return mn_util_tcp_send(sock, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string contentType(const char *name) {
    size_t n = strlen(name);
    // The last three letters decide, in either case, and no dot is required. A name shorter than
    // three letters is tested first, so the pointer cannot fall before its start.
    bool audio = n >= 3 && strcasecmp(name + n - 3, "MP3") == 0;
    return audio ? "Content-Type: audio/*\r\n" : "Content-Type: video/*\r\n";
}

const char kCommon[] =
    "Server: http_streamer\r\nETag: \"meshon-stream\"\r\nAccept-Ranges: bytes\r\n";

// With the default threshold of 2.3, a player reporting 4.4 gets a Content-Length, while one
// reporting 2.3 or nothing gets the chunked form.
bool lengthMode() { return g_http.player_version > g_http.chunked_support_version; }

bool headers(int sock, const char *name, uint64_t size) {
    std::string h = std::string("HTTP/1.1 200 OK\r\n") + kCommon + contentType(name);
    char line[64];
    if (lengthMode()) {
        snprintf(line, sizeof line, "Content-Length: %llu\r\n\r\n",
                 static_cast<unsigned long long>(size));
    } else {
        // The whole content is announced as a single chunk, its size in hexadecimal: 1000 bytes
        // give "3e8". The body must then follow in exactly that length, and stream adds the
        // closing chunk.
        snprintf(line, sizeof line, "Transfer-Encoding: chunked\r\n\r\n%llx\r\n",
                 static_cast<unsigned long long>(size));
    }
    return sendText(sock, h + line);
}

// For a start of 100 in a content of 1000 bytes the length is 900 and the range reads
// 100-999/1000. The caller must pass a start below size, or the unsigned subtraction wraps.
bool headers206(int sock, const char *name, uint64_t start, uint64_t size) {
    std::string h = std::string("HTTP/1.1 206 Partial Content\r\n") + kCommon + contentType(name);
    char line[160];
    if (lengthMode()) {
        // The range carries no unit word, as the players of this system expect it.
        snprintf(line, sizeof line, "Content-Length: %llu\r\nContent-Range: %llu-%llu/%llu\r\n\r\n",
                 static_cast<unsigned long long>(size - start),
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(size - 1),
                 static_cast<unsigned long long>(size));
    } else {
        snprintf(line, sizeof line, "Transfer-Encoding: chunked\r\n\r\n%llx\r\n",
                 static_cast<unsigned long long>(size - start));
    }
    return sendText(sock, h + line);
}

void not_found(int sock) {
    sendText(sock,
             "HTTP/1.0 404 NOT FOUND\r\nServer: http_streamer\r\nContent-Type: text/html\r\n\r\n"
             "<HTML><TITLE>Not Found</TITLE><BODY><P>The resource is not available.</P></BODY>"
             "</HTML>\r\n");
}

void unimplemented(int sock) {
    sendText(sock,
             "HTTP/1.1 501 Method Not Implemented\r\nServer: http_streamer\r\n"
             "Content-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>Method Not Implemented</TITLE>"
             "</HEAD><BODY><P>HTTP request method not supported.</P></BODY></HTML>\r\n");
}

[[maybe_unused]] void bad_request(int sock) {
    sendText(
        sock,
        "HTTP/1.0 400 BAD REQUEST\r\nContent-Type: text/html\r\n\r\n"
        "<P>Your browser sent a bad request, such as a POST without a Content-Length.</P>\r\n");
}

// Reads header lines up to the empty line (or the end of the connection).
void drainHeaders(int sock) {
    // A header line longer than the buffer arrives in several pieces, which does no harm here
    // because the text is thrown away.
    char line[kRequestLine];
    while (get_line(sock, line, sizeof line) > 0 && strcmp(line, "\n") != 0) {
    }
}

bool segmentReceived(const mn_sa_meta *r, uint64_t segment) {
    uint64_t chunk = segment / MN_SEGS_PER_CHUNK;
    int sid = static_cast<int>(segment % MN_SEGS_PER_CHUNK);
    if (chunk >= MN_MAX_CHUNKS) return false;
    pthread_mutex_lock(&mc.meta_list_lock);
    // Bits run from the highest down within a byte: segment 10 of a block is in byte 1, shifted
    // right by 7 - 2 = 5. The lock is held for this one read, as the bitmap changes while the
    // content arrives.
    bool got = (r->local_cbm[chunk][sid / 8] >> (7 - sid % 8)) & 1;
    pthread_mutex_unlock(&mc.meta_list_lock);
    return got;
}

// The player closed the connection (a non-blocking peek sees its end or an error).
bool playerGone(int sock) {
    char c;
    // Peeking leaves a waiting byte in place, and not blocking lets the wait loop go on when there
    // is none. "No data yet" and an interrupted call therefore do not count as a departure.
    ssize_t n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Waits, polling every `poll`, until every segment of [first, last] has arrived; false when the
// player left, the content was deleted or the engine is ending.
bool waitSegments(int sock, const mn_sa_meta *r, uint64_t first, uint64_t last,
                  useconds_t poll = kSegmentPoll) {
    for (uint64_t s = first; s <= last; ++s)
        while (!segmentReceived(r, s)) {
            // These tests run once per poll. Without them a segment that does not arrive would
            // hold the server, which handles one connection at a time.
            if (mn_client_is_exiting() || r->bNotUsed || playerGone(sock)) return false;
            usleep(poll);
        }
    return true;
}

// Reads n bytes of the content at offset from its partial file (under the file lock); the
// count read.
ssize_t readAt(const mn_sa_meta *r, uint64_t offset, uint8_t *out, size_t n) {
    // The quotient picks the partial file and the remainder the place in it. A range that crossed
    // into the next file would come back short, so callers keep each read within one.
    uint64_t part = offset / MN_PARTIAL_BYTES;
    if (part >= MN_MAX_PARTIAL_FILES) return -1;
    pthread_mutex_lock(&mc.file_lock);
    int fd = r->partial_fd[part];
    // The descriptor is fetched and used under the same lock, so code that closes it under
    // file_lock cannot do so in the middle of the read. Using pread leaves the file position alone
    // for other users of the descriptor.
    ssize_t got = fd >= 0 ? pread(fd, out, n, static_cast<off_t>(offset % MN_PARTIAL_BYTES)) : -1;
    pthread_mutex_unlock(&mc.file_lock);
    return got;
}

void stream(int sock, mn_sa_meta *r, uint64_t start, const char *name, uint64_t size) {
    // A start at or past the end is not refused; the content is sent whole with a 200 reply.
    if (start >= size) start = 0;
    // The last segment is found from the last byte, size - 1; dividing size itself would name one
    // too many when the content ends exactly on a segment boundary.
    uint64_t last_segment = size == 0 ? 0 : (size - 1) / MN_SEG_BYTES;
    g_http.stream_start = mn_client_now();
    g_http.sent = 0;
    std::vector<uint8_t> packet(MN_PKT_SIZE);
    uint64_t at = start;
    if (start > 0) {
        uint64_t seg = start / MN_SEG_BYTES;
        if (!segmentReceived(r, seg))
            MN_INFO("no I have not: ERROR: FIRST SEGMENT REQUESTED HAS NOT RECEIVED\n");
        // Nothing has been sent yet at this point, so giving up here just closes the connection
        // without a reply. The first segment is polled at 200 ms, the later ones at 100 ms.
        if (!waitSegments(sock, r, seg, seg, kFirstSegmentWait)) return;
        // The first piece runs to the next packet boundary: a start 10 bytes into a packet gives
        // MN_PKT_SIZE - 10. From then on the reads begin on packet boundaries, which the loop
        // below relies on.
        size_t piece = MN_PKT_SIZE - static_cast<size_t>(start % MN_PKT_SIZE);
        if (piece > size - start) piece = static_cast<size_t>(size - start);
        // The data is read before the headers go out, so a failed read does not leave the player
        // with a promised length and no body.
        ssize_t got = readAt(r, start, packet.data(), piece);
        if (got != static_cast<ssize_t>(piece)) {
            MN_WARN("http stream: cannot read at %llu\n", static_cast<unsigned long long>(start));
            return;
        }
        if (!headers206(sock, name, start, size) ||
            !sendText(sock, std::string(packet.begin(), packet.begin() + got)))
            return;
        at += piece;
    } else if (!headers(sock, name, size)) {
        return;
    }
    while (at < size) {
        // Each segment is sent once it, and the one after it, have arrived.
        if (at % MN_SEG_BYTES == 0 || at == start) {
            uint64_t seg = at / MN_SEG_BYTES;
            // The look-ahead stops at the last segment, as there is no later one to wait for.
            uint64_t upto = seg + 1 > last_segment ? last_segment : seg + 1;
            if (!waitSegments(sock, r, seg, upto)) return;
        }
        size_t n = static_cast<size_t>(size - at < MN_PKT_SIZE ? size - at : MN_PKT_SIZE);
        // A packet never crosses a segment, so it never crosses a partial file either.
        ssize_t got = readAt(r, at, packet.data(), n);
        if (got != static_cast<ssize_t>(n)) {
            MN_WARN("http stream: cannot read at %llu\n", static_cast<unsigned long long>(at));
            return;
        }
        ssize_t sent = mn_util_tcp_send(sock, packet.data(), n, 0);
        if (sent != static_cast<ssize_t>(n)) {
            if (sent < 0) MN_INFO("http send error occured! break\n");
            return;
        }
        at += n;
        g_http.sent += n;
    }
    // A chunked body ends with its last, empty chunk.
    if (!lengthMode()) sendText(sock, "\r\n0\r\n\r\n");
}

void serve_file(int sock, mn_sa_meta *r) {
    char peek[kPeekMax + 1];
    // Peeking lets the version be searched for in the raw headers while the same bytes stay in the
    // socket for the line loop below. Just what has arrived by now, up to 1024 bytes, is searched.
    ssize_t n = recv(sock, peek, kPeekMax, MSG_PEEK);
    g_http.player_version = 0.0f;
    if (n > 0) {
        peek[n] = '\0';
        // Eight characters are skipped, the seven letters and one separator, so "Android 4.4.2"
        // gives 4.4: strtod stops at the second dot. The bound keeps the pointer within the
        // received bytes and their terminator.
        if (const char *a = strstr(peek, "Android"); a != nullptr && a + 8 <= peek + n)
            g_http.player_version = static_cast<float>(strtod(a + 8, nullptr));
    }
    uint64_t start = 0;
    char line[kRequestLine];
    while (get_line(sock, line, sizeof line) > 0 && strcmp(line, "\n") != 0) {
        // The comparison ignores case and looks at the first five letters. "Range: bytes=500-"
        // gives 500; an end offset after the dash is not read, and of several such lines the last
        // one counts.
        if (strncasecmp(line, "range", 5) != 0) continue;
        const char *d = line + 5;
        while (*d != '\0' && !isdigit(static_cast<unsigned char>(*d))) ++d;
        MN_INFO("bytes from : %s\n", d);
        // A line without digits leaves d at the terminator, which converts to 0 and so means the
        // whole content.
        start = strtoull(d, nullptr, 10);
    }
    stream(sock, r, start, r->name, r->total_size);
}

}  // namespace

extern "C" {

// A null interface keeps the threshold already in place. The structure is kept by pointer, so it
// must outlive the server's use of it.
void mn_qos_http_init(const mn_qos_http_if *intf) {
    g_http.intf = intf;
    if (intf != nullptr) g_http.chunked_support_version = intf->chunked_support_version;
}

void mn_qos_http_destroy(void) {
    // The exchange hands the descriptor to exactly one caller. An outside stop and the server
    // loop's own call at its end may overlap, and without it the number could be closed twice, the
    // second time perhaps as another file.
    int fd = __atomic_exchange_n(&g_http.sock, -1, __ATOMIC_ACQ_REL);
    if (fd >= 0) {
        // The shutdown wakes a thread blocked in accept, which closing alone does not reliably do
        // on Linux.
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    __atomic_store_n(&g_http.port, 0, __ATOMIC_RELEASE);
}

int httpd_conf(uint16_t *port, int backlog) {
    // The player is local, and message 117 names 127.0.0.1.
    return mn_util_listen_tcp("httpd", htonl(INADDR_LOOPBACK), port, backlog);
}

int get_line(int sock, char *buffer, int size) {
    if (buffer == nullptr || size < 2) return 0;
    int i = 0;
    while (i < size - 1) {
        char c;
        ssize_t n = recv(sock, &c, 1, 0);
        // The end of the connection, an error and the receive timeout all end the line here, and
        // the bytes read so far are still returned. A result of 0 therefore means that nothing
        // came, while an empty line is "\n" with a count of 1.
        if (n <= 0) break;
        if (c == '\r') {
            // A CR LF, or a lone CR, ends the line as LF.
            if (recv(sock, &c, 1, MSG_PEEK) > 0 && c == '\n') recv(sock, &c, 1, 0);
            c = '\n';
        }
        buffer[i++] = c;
        if (c == '\n') break;
    }
    buffer[i] = '\0';
    return i;
}

void accept_request(int sock, int) {
    char line[kRequestLine];
    // The first line has the form "GET /name HTTP/1.1"; the protocol word after the name is not
    // examined.
    if (get_line(sock, line, sizeof line) <= 0) return;
    const char *p = line;
    std::string method, url;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)) && method.size() < kMethodMax)
        method += *p++;
    if (strcasecmp(method.c_str(), "GET") != 0) {
        unimplemented(sock);
        return;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)) && url.size() < kUrlMax)
        url += *p++;
    // The query is cut off before decoding, so an encoded question mark (%3f) stays part of the
    // name.
    url = url.substr(0, url.find('?'));
    // Decoding does not lengthen the text, since three characters become one at most, so the
    // original length plus the terminator is enough. The later resize drops the unused tail, and a
    // decoded zero byte ends the name there.
    std::string decoded(url.size() + 1, '\0');
    mn_util_url_decode(url.c_str(), decoded.data());
    decoded.resize(strlen(decoded.c_str()));
    const char *name = decoded.c_str();
    if (*name == '/') ++name;
    pthread_mutex_lock(&mc.meta_list_lock);
    mn_sa_meta *r = mn_api_sa_meta_manager_search_by_name(mc.meta_head, name);
    // The reference is taken before the list lock is released, so the record found cannot be
    // dropped between the lookup and its use. It is given back at the end, after the reply.
    mn_api_sa_meta_manager_add_ref(r);
    pthread_mutex_unlock(&mc.meta_list_lock);
    if (r == nullptr) {
        fprintf(stderr, "Can't find filename : %s in the contentsTable\n", name);
        return;
    }
    if (r->svckind != MN_SVC_STREAMING || r->bNotUsed) {
        // Only a streaming content keeps the partial files this server reads.
        drainHeaders(sock);
        MN_INFO("not found\n");
        not_found(sock);
    } else {
        serve_file(sock, r);
    }
    mn_api_sa_meta_manager_release(r);
}

int mn_qos_http_streaming_server(void) {
    uint16_t port = 0;
    int srv = httpd_conf(&port, 5);
    if (srv < 0) return MN_FAIL;
    // The socket is published before the port, so whoever reads a nonzero port can already stop
    // the server through mn_qos_http_destroy.
    __atomic_store_n(&g_http.sock, srv, __ATOMIC_RELEASE);
    __atomic_store_n(&g_http.port, port, __ATOMIC_RELEASE);
    printf("httpd running on port %d\n", port);
    int number = 0;
    while (!mn_client_is_exiting()) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int c = accept4(srv, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
        if (c < 0) {
            // A stopped server shows as a sock of -1 or as an error on the closed or shut-down
            // descriptor. Other accept errors, such as a connection that was dropped early, leave
            // the loop running.
            if (__atomic_load_n(&g_http.sock, __ATOMIC_ACQUIRE) < 0 || errno == EBADF ||
                errno == EINVAL)
                break;
            perror("accept");
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        MN_INFO("==========\nHTTP ACCEPTED SOCK: %d ADDR %s port %d\n==========\n", c, text,
                ntohs(from.sin_port));
        // A player that stops reading cannot hold the server for ever.
        timeval tv{30, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        accept_request(c, number++);
        close(c);
    }
    // When the loop ends through the exit flag, this closes the socket; after an outside stop the
    // exchange finds -1 and just the port is reset.
    mn_qos_http_destroy();
    return MN_OK;
}

int mn_qos_get_port(void) { return __atomic_load_n(&g_http.port, __ATOMIC_ACQUIRE); }

int byte_to_pid(uint64_t offset) {
    // Dividing first gives the packet's number in the whole content, and the remainder gives its
    // place in the segment. The next two functions work the same way one and two levels up.
    return static_cast<int>(offset / MN_PKT_SIZE % MN_PKTS_PER_SEG);
}
int byte_to_sid(uint64_t offset) {
    return static_cast<int>(offset / MN_SEG_BYTES % MN_SEGS_PER_CHUNK);
}
uint32_t byte_to_cid(uint64_t offset) {
    return static_cast<uint32_t>(offset /
                                 (static_cast<uint64_t>(MN_SEG_BYTES) * MN_SEGS_PER_CHUNK));
}

void inc_cid_sid(uint32_t *cid, int *sid) {
    if (cid == nullptr || sid == nullptr) return;
    // Passing the last segment of a block moves on to segment 0 of the next block.
    if (++*sid >= MN_SEGS_PER_CHUNK) {
        *sid = 0;
        ++*cid;
    }
}

void dec_cid_sid(uint32_t *cid, int *sid) {
    if (cid == nullptr || sid == nullptr) return;
    if (--*sid < 0) {
        *sid = MN_SEGS_PER_CHUNK - 1;
        if (*cid > 0) --*cid;
    }
}

}  // extern "C"
