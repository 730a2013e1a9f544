/*
 * The driver-node layer of vnfc_node.h: plain system calls on devices and terminals, one message
 * and its answer on the test driver's sockets.
 */
#include "platform/vnfc/vnfc_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by VnfcNode, so the order must follow the enum.
constexpr const char *kNodeNames[kVnfcNodeCount] = {"vnfc_uart",      "vnfc_uart_control",
                                                    "vnfc_cen",       "vnfc_rfs",
                                                    "vnfc_intu_poll", "vnfc_available_poll"};

// Per descriptor: 0 when not a driver socket, else node + 1.
constexpr int kMaxFds = 4096;
// Static storage starts at zero, so a descriptor counts as an ordinary one until vnfcOpen marks
// it.
std::atomic<uint8_t> g_socketNode[kMaxFds];

int socketNode(int fd) {
    if (fd < 0 || fd >= kMaxFds) return -1;
    const int v = g_socketNode[fd].load();
    return v == 0 ? -1 : v - 1;
}

// On these nodes the bytes arrive without being asked for, so vnfcRead receives directly; a read
// on the other socket nodes sends a request and waits for its answer.
bool pushNode(int node) { return node == kVnfcNodeIntuPoll || node == kVnfcNodeAvailablePoll; }

int connectSocket(const char *path, int flags) {
    // SOCK_SEQPACKET keeps message boundaries, which lets exchange() treat one recv as one whole
    // answer.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `>=` leaves room for the terminating zero, which the copy below includes.
    if (strlen(path) >= sizeof addr.sun_path) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved because close() may change errno, and the caller should see why the connect
        // failed.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // Non-blocking matters only for the pushed bytes: a read there returns EAGAIN when none wait.
    if ((flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One request message and its answer; false (errno EIO) when either cannot be moved whole.
bool exchange(int fd, const VnfcWireRequest &req, VnfcWireAnswer *ans) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    if (send(fd, &req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) {
        errno = EIO;
        return false;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Waits without a time limit, also on a non-blocking socket, so a request always blocks
        // until the answer comes or the connection fails.
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const ssize_t n = recv(fd, ans, sizeof *ans, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Covers a closed peer (0 bytes) and a short answer as well as a recv error.
        if (n != static_cast<ssize_t>(sizeof *ans)) {
            errno = EIO;
            return false;
        }
        return true;
    }
}

}  // namespace

// TAVI_VNFC_UART gives the terminal's full path, and TAVI_VNFC_DEV_DIR moves only the other nodes.
// With the folder set to /tmp/n and no UART path, "vnfc_cen" becomes /tmp/n/vnfc_cen but the
// terminal stays /dev/vnfc_uart.
const char *vnfcNodePath(VnfcNode node, char *buf, size_t size) {
    if (node >= kVnfcNodeCount) return nullptr;
    int n;
    const char *uart = getenv("TAVI_VNFC_UART");
    if (node == kVnfcNodeUart && uart != nullptr && uart[0] != '\0') {
        n = snprintf(buf, size, "%s", uart);
    } else {
        const char *dir = getenv("TAVI_VNFC_DEV_DIR");
        if (node == kVnfcNodeUart || dir == nullptr || dir[0] == '\0') dir = "/dev";
        n = snprintf(buf, size, "%s/%s", dir, kNodeNames[node]);
    }
    // snprintf returns the length it needed, so a result equal to `size` already means the path
    // was cut, and null is returned.
    return n >= 0 && static_cast<size_t>(n) < size ? buf : nullptr;
}

const char *vnfcEtcPath(const char *name, char *buf, size_t size) {
    const char *dir = getenv("TAVI_VNFC_ETC_DIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/system/etc/vnfc";
    const int n = snprintf(buf, size, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < size ? buf : nullptr;
}

int vnfcOpen(VnfcNode node, int flags) {
    char path[512];
    if (vnfcNodePath(node, path, sizeof path) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat st {};
    // The file type picks the route: a socket gets the message protocol, and anything else,
    // including a failed stat, goes to open(), which then sets errno.
    if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        const int fd = connectSocket(path, flags);
        // A descriptor beyond the table could not be marked and would later be treated as a plain
        // device.
        if (fd >= kMaxFds) {
            close(fd);
            errno = EMFILE;
            return -1;
        }
        if (fd >= 0) g_socketNode[fd].store(static_cast<uint8_t>(node + 1));
        return fd;
    }
    return open(path, flags | O_CLOEXEC);
}

ssize_t vnfcRead(int fd, void *buf, size_t size) {
    const int node = socketNode(fd);
    if (node < 0) return read(fd, buf, size);
    if (pushNode(node)) {
        const ssize_t n = recv(fd, buf, size, 0);
        // A closed peer is reported as an error, so callers do not see an end of file here.
        if (n == 0) errno = EIO;
        return n == 0 ? -1 : n;
    }
    VnfcWireRequest req{};
    req.op = kVnfcWireRead;
    req.node = static_cast<uint8_t>(node);
    req.arg = static_cast<uint32_t>(size < kVnfcWireDataMax ? size : kVnfcWireDataMax);
    VnfcWireAnswer ans{};
    if (!exchange(fd, req, &ans)) return -1;
    if (ans.result < 0) {
        errno = EIO;
        return -1;
    }
    // Limited to what was asked for, so an answer claiming more cannot write past `buf`.
    const size_t n = static_cast<size_t>(ans.result) < req.arg ? ans.result : req.arg;
    memcpy(buf, ans.data, n);
    return static_cast<ssize_t>(n);
}

ssize_t vnfcWrite(int fd, const void *buf, size_t size) {
    const int node = socketNode(fd);
    if (node < 0) return write(fd, buf, size);
    VnfcWireRequest req{};
    req.op = kVnfcWireWrite;
    req.node = static_cast<uint8_t>(node);
    // Longer data is cut to one message, so the caller must handle a short count as with write().
    req.arg = static_cast<uint32_t>(size < kVnfcWireDataMax ? size : kVnfcWireDataMax);
    memcpy(req.data, buf, req.arg);
    VnfcWireAnswer ans{};
    if (!exchange(fd, req, &ans)) return -1;
    if (ans.result < 0) errno = EIO;
    return ans.result;
}

int vnfcRequest(int fd, unsigned long request) {
    const int node = socketNode(fd);
    if (node < 0) return ioctl(fd, request);
    VnfcWireRequest req{};
    req.op = kVnfcWireRequest;
    req.node = static_cast<uint8_t>(node);
    req.arg = static_cast<uint32_t>(request);
    VnfcWireAnswer ans{};
    if (!exchange(fd, req, &ans)) return -1;
    return ans.result;
}

// Returns 1 when readable, 0 on timeout and -1 on error. A hang-up also returns 1, leaving the
// next read to report it. An interrupted wait starts again with the full timeout.
int vnfcWaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        if ((p.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        return 1;
    }
}

int vnfcClose(int fd) {
    // Cleared before close(): afterwards another thread could be given the same number, and a late
    // clear would wipe its new mark.
    if (fd >= 0 && fd < kMaxFds) g_socketNode[fd].store(0);
    return close(fd);
}
