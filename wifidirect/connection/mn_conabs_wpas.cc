// The supplicant control channel: probes of the endpoints, the command and event sockets, the
// serialised command exchange (drain, send, wait, normalise) over UDP or a UNIX datagram socket,
// and the supplicant's process-id lookup. Every socket stays on this host: the layer binds to
// 127.0.0.1 and takes an answer only from the endpoint its command went to.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Carries text commands to the supplicant and brings back one answer for each.
// mn_conabs_init_wpa_interface probes which endpoint is held and records the transport in
// meshonEscnData.wpas_intf_type, which must be set, with the socket in wpas_sock, before commands
// can travel. A command then passes the shutdown checks in mn_conabs_send_msg_to_wpas and goes to
// the UDP or UNIX sender, which holds command_lock while it drains, sends and waits. The same bind
// probes later tell a slow supplicant from one that has gone.
constexpr const char *kLoopback = "127.0.0.1";
// One byte less than the buffers, so that a terminator can always be written after a full-length
// read.
constexpr int kReplyMax = kWpasReplySize - 1;

// A variable that is set but empty counts as unset and gives the fallback.
std::string settingOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

// Read at each use, so that a test may point the layer at its own simulated supplicant.
std::string wpasName() { return settingOr("TAVI_MESHON_WPAS_SOCKET", "meshonwpasextension"); }
// The client needs a bound name of its own, because a UNIX datagram peer can answer only to an
// address. The suffix keeps it apart from the supplicant's name.
std::string clientName() { return wpasName() + "_client"; }

sockaddr_in loopbackAddr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, kLoopback, &a.sin_addr);
    return a;
}

// A UNIX address for `name`: a socket file when it begins with '/', else the abstract name
// (a leading NUL byte, the whole address length used).
socklen_t unixAddr(const std::string &name, sockaddr_un *a) {
    // The zeroing matters for abstract names: with the whole length in use, the trailing zero
    // bytes are part of the name, so stray bytes would make a different address.
    memset(a, 0, sizeof(*a));
    a->sun_family = AF_UNIX;
    if (!name.empty() && name[0] == '/') {
        snprintf(a->sun_path, sizeof(a->sun_path), "%s", name.c_str());
        // The length is measured on what was stored, after any truncation. On Linux, where
        // sun_path starts at offset 2, "/tmp/x" gives 2 + 6 + 1 = 9.
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(a->sun_path) + 1);
    }
    snprintf(a->sun_path + 1, sizeof(a->sun_path) - 1, "%s", name.c_str());
    return static_cast<socklen_t>(sizeof(*a));
}

void setReuse(int fd, const char *failMsg) {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) CONAB_LOGE("%s", failMsg);
}

// Needs POLLIN itself: a timeout, a poll failure or a bare error condition all give false.
bool pending(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

// Tests prefixes, so "FAIL-BUSY" is a failure like "FAIL". An empty reply passes as good, which is
// why the UNIX sender checks for that case separately when it gives up.
bool judge(const char *reply) {
    return strncmp(reply, "FAIL", 4) != 0 && strncmp(reply, "NOTREADY", 8) != 0 &&
           strncmp(reply, "WPAS_DOWN", 9) != 0;
}

// Free means that nobody serves the endpoint, in other words that the supplicant is not there. The
// "@" only fills the first character, which mn_check_port_uds skips.
bool wpasEndpointFree() {
    if (meshonEscnData.wpas_intf_type == kWpasIntfUdp)
        return mn_check_port_udp(kWpasCtrlPort, kLoopback) == MN_PORT_FREE;
    return mn_check_port_uds(("@" + wpasName()).c_str()) == MN_PORT_FREE;
}

// Checks that a datagram came from the address the command was sent to, since any local process
// can send to the client socket.
bool sameSource(const sockaddr_storage &from, socklen_t fromLen) {
    if (meshonEscnData.wpas_intf_type == kWpasIntfUdp) {
        if (from.ss_family != AF_INET) return false;
        const auto &in = reinterpret_cast<const sockaddr_in &>(from);
        sockaddr_in want = loopbackAddr(kWpasCtrlPort);
        return in.sin_port == want.sin_port && in.sin_addr.s_addr == want.sin_addr.s_addr;
    }
    sockaddr_un want;
    socklen_t wantLen = unixAddr(wpasName(), &want);
    if (from.ss_family != AF_UNIX) return false;
    const auto &un = reinterpret_cast<const sockaddr_un &>(from);
    size_t base = offsetof(sockaddr_un, sun_path);
    if (want.sun_path[0] == '\0') {
        // abstract: compare the name bytes the peer bound (its length may be shorter than ours)
        size_t n = strlen(want.sun_path + 1);
        // Accepts the bare name as well as one padded with zeros. For "meshonwpasextension", 19
        // characters, the shortest valid length on Linux is 2 + 1 + 19 = 22; a longer address must
        // have a zero byte right after the name, or it would be another name with the same
        // beginning.
        return fromLen >= base + 1 + n && un.sun_path[0] == '\0' &&
               memcmp(un.sun_path + 1, want.sun_path + 1, n) == 0 &&
               (fromLen == base + 1 + n || un.sun_path[1 + n] == '\0');
    }
    (void)wantLen;
    // A sender that never bound a path reports no more than the base length and is refused.
    return fromLen > base && strncmp(un.sun_path, want.sun_path, sizeof(want.sun_path)) == 0;
}

// Returns false on the first error and leaves errno for the caller's log. A length of 0 sends
// nothing and still returns true.
bool sendAll(int fd, const char *cmd, int length, const sockaddr *to, socklen_t toLen, int flags) {
    int sent = 0;
    while (sent < length) {
        ssize_t n = sendto(fd, cmd + sent, static_cast<size_t>(length - sent), flags, to, toLen);
        if (n < 0) return false;
        sent += static_cast<int>(n);
        if (sent < length) CONAB_LOGE("SENT only %d must be %d\n", sent, length);
    }
    return true;
}

// Must run under the command lock and before sending. A late answer to an earlier command comes
// from the right endpoint, so the source check would let it through and it would be taken for the
// answer to the new one.
void drain(int fd, char *work) {
    int wait = 4;
    while (pending(fd, wait)) {
        ssize_t n = recv(fd, work, kReplyMax, 0);
        if (n <= 0) {
            CONAB_LOGD("NO Gabage detected\n");
            return;
        }
        work[n] = '\0';
        CONAB_LOGD("GARBAGE-2: %s\n", work);
        // The first look costs only 4 ms in the usual empty case. Once something stale has turned
        // up, more may follow, so each further look waits up to 100 ms.
        wait = 100;
    }
}

// Answered also covers the replies waitAnswer makes up itself, "NOTREADY" and "WPAS_DOWN"; judge
// afterwards turns those into MN_WPAS_NO_ANSWER.
enum class WaitEnd { Answered, ReadFailed };

// Waits in turns of 500 ms for the answer from the supplicant's endpoint.
WaitEnd waitAnswer(int fd, char *work, char *reply, int patience) {
    // With the endpoint held, the wait ends when turn exceeds patience: patience 5 gives 6 turns,
    // about 3 s. With the endpoint free it ends at the fourth turn, about 2 s, whatever the
    // patience.
    for (int turn = 1;; ++turn) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 500);
        if (r < 0) {
            snprintf(reply, kWpasReplySize, "NOTREADY\n");
            return WaitEnd::Answered;
        }
        if (r > 0) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof(from);
            ssize_t n =
                recvfrom(fd, work, kReplyMax, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
            if (n < 0) return WaitEnd::ReadFailed;
            if (!sameSource(from, fromLen)) {
                CONAB_LOGE("answer from a foreign endpoint dropped\n");
                // Cancels the loop's increment, so a foreign datagram does not use up one of the
                // turns.
                --turn;
                continue;
            }
            work[n] = '\0';
            mn_conabs_normalise_reply(work, static_cast<int>(n));
            // Copies the terminator too. The caller's reply buffer must hold kWpasReplySize bytes,
            // as the made-up answers are written with that limit.
            memcpy(reply, work, static_cast<size_t>(n) + 1);
            CONAB_LOGD("[#CMD RESP]%s", reply);
            return WaitEnd::Answered;
        }
        // The first silent turn is not probed, which spares slow but normal answers the extra
        // bind.
        if (turn < 2) continue;
        if (wpasEndpointFree()) {
            if (turn >= 4) {
                snprintf(reply, kWpasReplySize, "WPAS_DOWN\n");
                CONAB_LOGE("wpas_down\n");
                // Runs while the sender still holds command_lock, so whatever the termination
                // handling does must not wait for that lock.
                mn_handle_term();
                return WaitEnd::Answered;
            }
            CONAB_LOGE("Can't connect to wpas try again.. %d\n", turn);
        } else {
            CONAB_LOGE("wpas_up but not_ready\n");
            if (turn > patience) {
                snprintf(reply, kWpasReplySize, "NOTREADY\n");
                usleep(10 * 1000);
                return WaitEnd::Answered;
            }
        }
    }
}

// Ties the mutex to a scope, so that each early return in the senders releases it. Copying is
// disabled because a copy would unlock a second time.
class CommandLock {
  public:
    CommandLock() { pthread_mutex_lock(&meshonEscnData.command_lock); }
    ~CommandLock() { pthread_mutex_unlock(&meshonEscnData.command_lock); }
    CommandLock(const CommandLock &) = delete;
    CommandLock &operator=(const CommandLock &) = delete;
};

}  // namespace

// The name is compared with /proc/<pid>/comm, where Linux keeps at most 15 characters, so a longer
// configured name would never match; "wpa_supplicant" has 14.
std::string mn_conabs_wpas_process_name() {
    return settingOr("TAVI_MESHON_WPAS_PROCESS", "wpa_supplicant");
}

// Joins a multi-line answer into one line of tokens for mn_conabs_tool_get_opt, and keeps an inner
// NUL from cutting it short. The last three bytes stay as they are: with n = 20 only indexes 0 to
// 16 change, so the final newline survives, and "OK" with its newline is untouched.
void mn_conabs_normalise_reply(char *buf, int n) {
    for (int i = 0; i < n - 3; ++i)
        if (buf[i] == '\0' || buf[i] == '\n') buf[i] = ' ';
}

// The group passphrase never reaches the log: the SSID command shows "****" in its place.
std::string mn_conabs_loggable(const char *command) {
    static const char kSsid[] = "MESHON_CONFIG ssid ";
    std::string text = command;
    if (text.rfind(kSsid, 0) != 0) return text;
    // The search starts at offset 19, just after the prefix, and cuts at the first space.
    // "MESHON_CONFIG ssid home pw" becomes "MESHON_CONFIG ssid home ****"; an SSID that contains a
    // space is shown only up to that space.
    size_t ssidEnd = text.find(' ', sizeof(kSsid) - 1);
    return (ssidEnd == std::string::npos ? text : text.substr(0, ssidEnd)) + " ****";
}

// Probes by binding: success means nobody holds the port. Any failure, even to create the socket,
// is reported as held.
int mn_check_port_udp(int port, const char *address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return MN_PORT_HELD;
    // No SO_REUSEADDR here: with it, the bind would succeed beside a holder that set it too, and
    // the probe would never see the port served.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    int r = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    // Closing at once gives the port back, so the probe does not block a later bind to it.
    close(fd);
    if (r != 0) {
        // In these log lines CLOSED means the port is held and ALIVE means it could be bound.
        CONAB_LOGD("UDP[%d] CLOSED\n", port);
        return MN_PORT_HELD;
    }
    CONAB_LOGD("UDP[%d] ALIVE\n", port);
    return MN_PORT_FREE;
}

// `name`'s first character stands for the NUL byte of an abstract name; a socket file (a name
// beginning with '/' after that character) is served when a datagram connect to it succeeds.
int mn_check_port_uds(const char *name) {
    if (name == nullptr || name[0] == '\0') return MN_PORT_HELD;
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) return MN_PORT_HELD;
    sockaddr_un a;
    socklen_t len = unixAddr(name + 1, &a);
    int served;
    // Binding to a path would create a file, and would fail on a leftover file that nobody serves,
    // so a path is probed by connecting. An abstract name vanishes when its socket is closed and
    // can be probed by bind.
    if (name[1] == '/')
        served = connect(fd, reinterpret_cast<sockaddr *>(&a), len) == 0;
    else
        served = bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0;
    close(fd);
    if (served) {
        CONAB_LOGD("UDS[%s] CLOSED\n", name + 1);
        return MN_PORT_HELD;
    }
    CONAB_LOGD("UDS[%s] ALIVE\n", name + 1);
    return MN_PORT_FREE;
}

// The event port is the one mn_conabs_init_wpa_interface_cb binds, so finding it held is taken as
// a sign of another running instance.
int mn_do_check_multiple_instance() {
    return mn_check_port_udp(kConabsEventPort, kLoopback) == MN_PORT_HELD ? 1 : 0;
}

int mn_conabs_init_wpa_interface_udp() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        CONAB_LOGE("CREATE UDP SOCK FAIL\n");
        return -1;
    }
    setReuse(fd, "setsockopt fail\n");
    sockaddr_in a = loopbackAddr(kConabsCmdPort);
    // A failed bind is only logged. An unbound UDP socket gets a free port from the system at its
    // first send, and the answer comes back to that one.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) CONAB_LOGE("bind fail\n");
    return fd;
}

int mn_conabs_init_wpa_interface_uds() {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) {
        CONAB_LOGE("CREATE UDS SOCK FAIL\n");
        return -1;
    }
    setReuse(fd, "uds setsockopt reuse fail");
    sockaddr_un a;
    socklen_t len = unixAddr(clientName(), &a);
    // A socket file left by an earlier run would make the bind fail, so it is removed first. An
    // abstract name starts with a NUL byte and has no file.
    if (a.sun_path[0] == '/') unlink(a.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) CONAB_LOGE("uds bind fail\n");
    return fd;
}

int mn_conabs_init_wpa_interface_cb() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        CONAB_LOGE("CREATE CB SOCK FAIL\n");
        return -1;
    }
    setReuse(fd, "setsockopt fail\n");
    sockaddr_in a = loopbackAddr(kConabsEventPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) CONAB_LOGE("bind fail\n");
    return fd;
}

// UDP wins when both endpoints are held, and UNIX is the choice when neither is. The transport is
// recorded even if opening the socket fails. The descriptor is only returned; the senders read it
// from wpas_sock.
int mn_conabs_init_wpa_interface() {
    int udp = mn_check_port_udp(kWpasCtrlPort, kLoopback) == MN_PORT_HELD ? 1 : 0;
    int uds = mn_check_port_uds(("@" + wpasName()).c_str()) == MN_PORT_HELD ? 1 : 0;
    CONAB_LOGI("check_udp_intf=%d check_uds_intf=%d\n", udp, uds);
    if (udp) {
        meshonEscnData.wpas_intf_type = kWpasIntfUdp;
        return mn_conabs_init_wpa_interface_udp();
    }
    meshonEscnData.wpas_intf_type = kWpasIntfUds;
    return mn_conabs_init_wpa_interface_uds();
}

int mn_conabs_send_msg_to_wpas(const char *command, int length, char *reply, int patience) {
    if (command == nullptr || reply == nullptr) {
        CONAB_LOGE("param is null : buf[0x%x] resp[0x%x]\n", command != nullptr, reply != nullptr);
        return MN_WPAS_NO_ANSWER;
    }
    // Reports success without sending, so that callers which repeat a command until they see "OK"
    // come to an end during shutdown.
    if ((g_conabsTermHandled && meshonEscnData.trigger_term == 1) ||
        meshonEscnData.hsl_stopped == 1) {
        CONAB_LOGI("SHUTTING DOWN SKIP COMMAND %s\n", mn_conabs_loggable(command).c_str());
        snprintf(reply, kWpasReplySize, "OK\n");
        return MN_WPAS_ANSWERED;
    }
    // Covers only the time between the safe-stop request and trigger_stop. Once trigger_stop is
    // set, commands are sent again, so the stop itself can still talk to the supplicant.
    if (meshonEscnData.safe_stop_trigger && meshonEscnData.trigger_stop == 0) {
        CONAB_LOGI("++++++++++++++++++++++++++++++++++++++++\n");
        CONAB_LOGI("DETECT USER EXIT TRIGGER[%d]. SKIP COMMAND\n",
                   meshonEscnData.safe_stop_trigger.load());
        CONAB_LOGI("++++++++++++++++++++++++++++++++++++++++\n");
        snprintf(reply, kWpasReplySize, "OK\n");
        return MN_WPAS_ANSWERED;
    }
    CONAB_LOGD("[#CMD REQ]%s\n", mn_conabs_loggable(command).c_str());
    if (meshonEscnData.wpas_intf_type == kWpasIntfUdp)
        return mn_conabs_send_msg_to_wpas_udp(command, length, reply, patience);
    if (meshonEscnData.wpas_intf_type == kWpasIntfUds)
        return mn_conabs_send_msg_to_wpas_uds(command, length, reply, patience);
    CONAB_LOGE("[#CMD REQ]not found - %s\n", mn_conabs_loggable(command).c_str());
    return MN_WPAS_ANSWERED;
}

int mn_conabs_send_msg_to_wpas_udp(const char *command, int length, char *reply, int patience) {
    char work[kWpasReplySize];
    int fd = meshonEscnData.wpas_sock;
    if (fd <= 0) {
        CONAB_LOGE("2Library is not initialized[%d]\n", fd);
        snprintf(reply, kWpasReplySize, "OK\n");
        return MN_WPAS_ANSWERED;
    }
    // Held until return, so that draining, sending and waiting form one unit and two threads
    // cannot take each other's answers.
    CommandLock lock;
    drain(fd, work);
    sockaddr_in to = loopbackAddr(kWpasCtrlPort);
    if (!sendAll(fd, command, length, reinterpret_cast<sockaddr *>(&to), sizeof(to), 0)) {
        CONAB_LOGE("sendto ERROR errno %d %s\n", errno, strerror(errno));
        return MN_WPAS_NO_ANSWER;
    }
    if (waitAnswer(fd, work, reply, patience) == WaitEnd::ReadFailed) return MN_WPAS_NO_ANSWER;
    return judge(reply) ? MN_WPAS_ANSWERED : MN_WPAS_NO_ANSWER;
}

int mn_conabs_send_msg_to_wpas_uds(const char *command, int length, char *reply, int patience) {
    char work[kWpasReplySize];
    int fd = meshonEscnData.wpas_sock;
    if (fd <= 0) {
        CONAB_LOGE("1Library is not initialized[%d]\n", fd);
        snprintf(reply, kWpasReplySize, "OK\n");
        return MN_WPAS_ANSWERED;
    }
    CommandLock lock;
    drain(fd, work);
    sockaddr_un to;
    socklen_t toLen = unixAddr(wpasName(), &to);
    for (int failures = 1;; ++failures) {
        if (sendAll(fd, command, length, reinterpret_cast<sockaddr *>(&to), toLen, MSG_NOSIGNAL))
            break;
        // Logged before the probe below, whose own socket calls may overwrite errno.
        CONAB_LOGE("sendto ERROR errno %d %s\n", errno, strerror(errno));
        bool gone = wpasEndpointFree();
        bool giveUp;
        if (gone) {
            CONAB_LOGE("[ipc alive]command retry[%d][%s]\n", failures,
                       mn_conabs_loggable(command).c_str());
            // With no supplicant at the endpoint the caller's patience sets the limit: patience 5
            // gives up at the sixth failure, after five pauses of 200 ms, about 1 s.
            giveUp = failures > patience;
        } else {
            CONAB_LOGE("[ipc none]command retry[%d][%s]\n", failures,
                       mn_conabs_loggable(command).c_str());
            // While the endpoint is still held the limit is fixed and ignores patience: the
            // eleventh failure, about 2 s, or the first one if the layer is already stopping.
            giveUp =
                meshonEscnData.ipc_fin == 1 || meshonEscnData.hsl_stopped == 1 || failures > 10;
            if (giveUp && failures <= 10)
                CONAB_LOGE("[ipc none]hsl fin[%d] or stopped[%d] - [%d][%s]\n",
                           meshonEscnData.ipc_fin.load(), meshonEscnData.hsl_stopped.load(),
                           failures, command);
        }
        if (giveUp) {
            mn_handle_term();
            // Given up without an answer: a failure, whatever the buffer held.
            return (reply[0] != '\0' && judge(reply)) ? MN_WPAS_ANSWERED : MN_WPAS_NO_ANSWER;
        }
        usleep(200 * 1000);
        // Termination may have been handled by another thread during the pause, so the flags are
        // checked again before the next send.
        if (g_conabsTermHandled && meshonEscnData.trigger_term == 1) {
            CONAB_LOGI("SKIP to TX command %s\n", mn_conabs_loggable(command).c_str());
            snprintf(reply, kWpasReplySize, "OK\n");
            return MN_WPAS_ANSWERED;
        }
    }
    if (waitAnswer(fd, work, reply, patience) == WaitEnd::ReadFailed) return MN_WPAS_NO_ANSWER;
    return judge(reply) ? MN_WPAS_ANSWERED : MN_WPAS_NO_ANSWER;
}

// The reply is emptied first so that no earlier text can be taken for an answer if the send gives
// up. Both pointers must be valid, as they are used before the null check in
// mn_conabs_send_msg_to_wpas.
int mn_conabs_send_text(const char *command, char *reply, int patience) {
    reply[0] = '\0';
    return mn_conabs_send_msg_to_wpas(command, static_cast<int>(strlen(command)), reply, patience);
}

// Works on a terminated copy, since the command comes with a length and may lack a NUL. A length
// of kWpasReplySize is refused because the terminator would not fit. With patience 1, a held but
// silent endpoint costs two turns, about 1 s.
int mn_conabs_wpas_snd_command(const char *command, int length, char *reply) {
    char cmd[kWpasReplySize];
    char resp[kWpasReplySize] = {};
    if (command == nullptr || length < 0 || length >= kWpasReplySize) return MN_WPAS_NO_ANSWER;
    memcpy(cmd, command, static_cast<size_t>(length));
    cmd[length] = '\0';
    int r = mn_conabs_send_msg_to_wpas(cmd, length, resp, 1);
    CONAB_LOGD("[#CMD COMMON] CMD[%s] RESP[%s]\n", mn_conabs_loggable(cmd).c_str(), resp);
    // Copies the whole buffer and not just the text, so a reply that is not null must have
    // kWpasReplySize bytes.
    if (reply != nullptr) memcpy(reply, resp, kWpasReplySize);
    return r;
}

// Repeats until the answer begins with expected, so "OK" also matches "OK" followed by a newline;
// a null expected accepts the first answer. Returns 0 on success and -tries otherwise, for example
// -3 after three misses, with the last answer in reply.
int mn_conabs_wpas_snd_command_retry(const char *command, int length, const char *expected,
                                     char *reply, int tries) {
    char resp[kWpasReplySize];
    size_t want = expected != nullptr ? strlen(expected) : 0;
    for (int i = 0; i < tries; ++i) {
        // Cleared on each try, because a refused command leaves resp unwritten and the comparison
        // must not see the previous answer.
        resp[0] = '\0';
        mn_conabs_wpas_snd_command(command, length, resp);
        if (strncmp(resp, expected != nullptr ? expected : "", want) == 0) {
            CONAB_LOGD("[#CMD OK] go ahead\n");
            if (reply != nullptr) memcpy(reply, resp, kWpasReplySize);
            return 0;
        }
        CONAB_LOGD("[#CMD NG] retry command\n");
        usleep(100 * 1000);
    }
    if (reply != nullptr) memcpy(reply, resp, kWpasReplySize);
    return -tries;
}

// Scans /proc and returns the first process whose command name begins with name, or 0 if there is
// none or /proc cannot be opened. As a prefix match it also accepts longer names.
int mn_conabs_tool_get_pid(const char *name) {
    if (name == nullptr) return 0;
    DIR *d = opendir("/proc/");
    if (d == nullptr) return 0;
    size_t nameLen = strlen(name);
    int found = 0;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Keeps only entries that are numbers to the last character, which drops names such as
        // "self" and "net", and passes over process ids up to 200.
        if (end == e->d_name || *end != '\0' || pid <= 200) continue;
        char path[64];
        snprintf(path, sizeof(path), "/proc/%ld/comm", pid);
        FILE *f = fopen(path, "r");
        if (f == nullptr) continue;  // the process ended during the scan
        char line[257];
        if (fgets(line, sizeof(line), f) == nullptr) {
            CONAB_LOGD(" fgets fail[%s:%d] \n", __FILE__, __LINE__);
        } else if (strncmp(line, name, nameLen) == 0) {
            found = static_cast<int>(pid);
        }
        fclose(f);
        // The test comes after fclose, so the file is closed on the successful path as well.
        if (found != 0) break;
    }
    closedir(d);
    return found;
}
