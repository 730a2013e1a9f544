// Scan daemon test harness (see daemon_harness.h).
#include "tests/scan/scanbroker/daemon_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "scan/scanbroker/config.h"
#include "scan/scanbroker/packet.h"
#include "scan/scanbroker/settings.h"
#include "tests/support/file_util.h"

namespace tavi::test::scan {

const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The cast keeps the low eight bits, so 0x1234 is appended as 0x12, 0x34.
void appendU16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

void appendU32(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void appendString(Bytes &b, const std::string &s) {
    b.reserve(b.size() + s.size() + 1);
    for (char c : s) b.push_back(static_cast<unsigned char>(c));
    b.push_back(0);
}

// at() throws std::out_of_range when the payload is too short. A truncated reply therefore ends
// the test with an error instead of yielding stray bytes, and the wider readers below inherit
// this.
uint16_t readU16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}

uint32_t readU32(const Bytes &b, size_t at) {
    return (static_cast<uint32_t>(readU16(b, at)) << 16) | readU16(b, at + 2);
}

uint64_t readU64(const Bytes &b, size_t at) {
    return (static_cast<uint64_t>(readU32(b, at)) << 32) | readU32(b, at + 4);
}

// A string counts only once its NUL is seen. The bytes "a", 0, 0, "b" give "a" and an empty
// string, and the unterminated "b" is left out.
std::vector<std::string> readStrings(const Bytes &b, size_t at) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = at; i < b.size(); i++) {
        if (b[i] == 0) {
            out.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(b[i]);
        }
    }
    return out;
}

Bytes makePackage(const std::string &version, const std::map<std::string, std::string> &entries,
                  bool reset) {
    // The header is four letters, a byte 1, the reset flag and a 16-bit entry count. Each entry
    // then carries a 16-bit name length, the name, a 32-bit body length and the body. Version "7"
    // without further entries makes 8 + 14 = 22 bytes.
    Bytes b = {'M', 'P', 'K', 'G', 1, static_cast<unsigned char>(reset ? 1 : 0)};
    // One more than the map holds, for the VERSION entry that is written first. Callers should not
    // put a VERSION key in the map, or the package would contain it twice.
    appendU16(b, static_cast<uint16_t>(entries.size() + 1));
    auto entry = [&b](const std::string &name, const std::string &body) {
        appendU16(b, static_cast<uint16_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        appendU32(b, static_cast<uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
    };
    entry("VERSION", version);
    for (const auto &[name, body] : entries) entry(name, body);
    return b;
}

// Passes a C string, so the digest covers the text up to its first NUL. Contents given to
// hdbLine() must be free of NUL bytes, because the size there counts the full string.
std::string md5Hex(const std::string &text) {
    char out[33];
    scanbroker::md5HexOfString(text.c_str(), out);
    return out;
}

std::string hdbLine(const std::string &content, const std::string &name) {
    return md5Hex(content) + ":" + std::to_string(content.size()) + ":" + name + "\n";
}

void writeFile(const std::string &path, const std::string &content, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
    out.close();
    // Sets the mode explicitly because the one given at creation is reduced by the umask, and an
    // existing file would keep its old mode.
    chmod(path.c_str(), mode);
}

std::string readFile(const std::string &path) { return tavi::test::slurp(path.c_str()); }

// lstat() does not follow links, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string &path) {
    std::string prefix;
    for (size_t i = 0; i < path.size(); i++) {
        prefix += path[i];
        // Creates one level at each slash and the last one at the end of the path: "/a/b" calls
        // mkdir for "/a/" and "/a/b". The leading slash is skipped, and levels that exist already
        // simply make mkdir fail, which is ignored.
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) mkdir(prefix.c_str(), 0755);
    }
}

// The same operation scrambles and restores, so tests can also use it to read scrambled text. It
// reseeds the generator shared by the whole process, which makes each call independent of earlier
// ones.
std::string scramble(const std::string &text, const std::string &seed) {
    scanbroker::seedDescrambler(seed.c_str());
    std::string out(text.size(), '\0');
    scanbroker::descramble(reinterpret_cast<const unsigned char *>(text.data()),
                           reinterpret_cast<unsigned char *>(out.data()), text.size());
    return out;
}

Client::Client(const std::string &socketPath) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path has to fit into sun_path with its NUL. A longer one is cut and would name a
    // different socket.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    // A refused connection does not throw. It leaves fd_ at -1, which the caller sees through
    // connected().
    if (connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Client::~Client() { close(); }

// May be called repeatedly: the reset to -1 keeps the destructor from closing a descriptor number
// that has been reused since.
void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Client::sendRaw(const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the daemon into an error return; without it SIGPIPE would end the
        // test program.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

Bytes Client::packet(uint16_t type, const Bytes &payload) {
    Bytes b;
    // The length counts the payload without the four header bytes: type 1 with three bytes begins
    // 00 03 00 01. It is a 16-bit field, so a payload can have at most 65535 bytes. Tests that
    // need a wrong length build the bytes themselves and use sendRaw().
    appendU16(b, static_cast<uint16_t>(payload.size()));
    appendU16(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

bool Client::send(uint16_t type, const Bytes &payload) { return sendRaw(packet(type, payload)); }

namespace {

bool readExactly(int fd, unsigned char *out, size_t size,
                 std::chrono::steady_clock::time_point end) {
    size_t done = 0;
    while (done < size) {
        // The remaining time is worked out anew on each round, so data trickling in byte by byte
        // cannot extend the deadline. Less than one millisecond rounds down to 0 and counts as
        // expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the stream; bytes already read are then of no use to the
        // caller.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<Reply> Client::receive(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return std::nullopt;
    // One deadline covers header and payload together. If it passes in the middle of a packet, the
    // bytes read so far are lost and the connection no longer stands at a packet boundary.
    auto end = std::chrono::steady_clock::now() + timeout;
    unsigned char header[4];
    if (!readExactly(fd_, header, 4, end)) return std::nullopt;
    Reply reply;
    size_t length = (static_cast<size_t>(header[0]) << 8) | header[1];
    reply.type = static_cast<uint16_t>((header[2] << 8) | header[3]);
    reply.payload.resize(length);
    if (length > 0 && !readExactly(fd_, reply.payload.data(), length, end)) return std::nullopt;
    return reply;
}

bool Client::closedWithoutReply(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    unsigned char byte;
    ssize_t n = read(fd_, &byte, 1);
    // Linux reports ECONNRESET instead of an end of stream when the peer closes a UNIX socket with
    // unread data in it, as happens when a request is dropped early. A byte that does arrive is
    // consumed, so the connection is not usable for receive() afterwards.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

Bytes Client::scanFile(const std::string &path, uint16_t flags) {
    Bytes b;
    appendU16(b, flags);
    appendString(b, path);
    return b;
}

Bytes Client::scanDir(const std::string &path, const std::vector<std::string> &exclusions,
                      uint16_t flags) {
    // A directory request starts exactly like a file request. The exclusions follow as
    // NUL-terminated strings without a count, so the end of the payload ends the list.
    Bytes b = scanFile(path, flags);
    for (const std::string &e : exclusions) appendString(b, e);
    return b;
}

std::vector<Reply> Client::exchange(uint16_t type, const Bytes &payload, uint16_t replyType,
                                    int answer) {
    std::vector<Reply> replies;
    if (!send(type, payload)) return replies;
    for (;;) {
        // The default time-out applies to each packet, not to the whole exchange. On a time-out or
        // closed connection the replies so far are returned, so callers should check that the last
        // one has the expected type.
        std::optional<Reply> reply = receive();
        if (!reply) return replies;
        replies.push_back(*reply);
        // Handled before the end condition, so a detection is answered even when it is itself the
        // awaited type.
        if (reply->type == scanbroker::MSG_DETECTION) {
            Bytes a;
            appendU16(a, static_cast<uint16_t>(answer));
            send(scanbroker::CMD_DETECTION_ANSWER, a);
        }
        if (reply->type == replyType) return replies;
    }
}

Counters countersOf(const Reply &reply) {
    // Five 64-bit numbers at steps of 8 bytes, in the order of the struct's fields. A payload
    // shorter than 40 bytes throws through at().
    return {readU64(reply.payload, 0), readU64(reply.payload, 8), readU64(reply.payload, 16),
            readU64(reply.payload, 24), readU64(reply.payload, 32)};
}

Daemon::Daemon() {
    static std::atomic<int> counter{0};
    const char *base = getenv("TAVI_TEST_TMPDIR");
    // The process id separates test programs running in parallel and the counter separates daemons
    // within one program, for example /tmp/d1234_0.
    root_ = std::string(base != nullptr ? base : "/tmp") + "/d" + std::to_string(getpid()) + "_" +
            std::to_string(counter++);
    makeDirs(root_);
    // The directory named by temp() is not created here; a test that needs it beforehand has to
    // make it.
    makeDirs(home() + "/sdb");
    makeDirs(data());
    engineDir_ = ZRS_ENGINE_DIR;
}

Daemon::~Daemon() { stop(); }

void Daemon::writeSignatures(const std::string &lines) {
    writeFile(home() + "/sdb/main.hdb", lines);
}

void Daemon::writeConfig(const std::string &plainText) {
    // The seed has to be the one the daemon falls back to, or it would read noise instead of
    // settings.
    writeFile(configPath(), scramble(plainText, scanbroker::kDefaultConfigSeed));
}

pid_t Daemon::spawn() {
    // A socket file left by an earlier run would make bind() fail, and SIGKILL gives the daemon no
    // chance to remove it.
    unlink(socketPath().c_str());
    // Created without SOCK_CLOEXEC on purpose, since the descriptor must survive execve(). It is
    // only bound here; clients can connect once the program has called listen() on it.
    listenFd_ = socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by the program
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath().c_str());
    if (bind(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind failed");
    }
    std::string logPath = root_ + "/daemon.log";
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++) {
        // Drops inherited values that would compete with those set below. The lengths 15 and 16
        // cover the prefixes exactly, the second including its equals sign.
        if (strncmp(*e, "ANDROID_SOCKET_", 15) == 0 || strncmp(*e, "LD_LIBRARY_PATH=", 16) == 0) {
            continue;
        }
        env.emplace_back(*e);
    }
    // Without an override the variable holds the number of the inherited descriptor. A test may
    // set another text to hand over a bad value, or "-" to leave the variable out altogether.
    std::string socketValue = socketEnv_.value_or(std::to_string(listenFd_));
    if (socketEnv_ != std::optional<std::string>("-")) {
        env.push_back("ANDROID_SOCKET_scanbrokerd=" + socketValue);
    }
    // A variable set by the test replaces the layout's default.
    auto layout = [&](const std::string &name, const std::string &value) {
        if (extraEnv_.count(name) == 0) env.push_back(name + "=" + value);
    };
    layout("LD_LIBRARY_PATH", engineDir_);
    layout("TAVI_ZRS_HOME", home());
    layout("TAVI_SCANBROKERD_TEMP", temp());
    layout("TAVI_SCANBROKERD_CONF", configPath());
    for (const auto &[name, value] : extraEnv_) env.push_back(name + "=" + value);
    // Holds pointers into the strings of env, so it is filled only after env is complete: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC gives each run its own log, so searches and counts do not include the run
        // before. If the file cannot be opened, the program keeps the test's standard error.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 2);
            ::close(log);
        }
        const char *program = SCANBROKERD_PATH;
        char *argv[] = {const_cast<char *>(program), nullptr};
        execve(program, argv, envp.data());
        // _exit() rather than exit(), so that a failed execve() does not run the test program's
        // exit handlers or flush its buffers a second time. runToExit() then returns 127.
        _exit(127);
    }
    ::close(listenFd_);
    // The child has its own copy of the descriptor. With the parent's closed, the socket goes away
    // together with the daemon and clients notice its end.
    listenFd_ = -1;
    return pid;
}

bool Daemon::start() {
    pid_ = spawn();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (logContains("scanbrokerd has booted up")) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has been reaped and its id may be reused, so stop() must not signal it.
            // After a time-out, by contrast, pid_ stays set and stop() can still end the program.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int Daemon::runToExit() {
    // Kept in a local variable, so stop() knows nothing of this process and it has to be reaped
    // here on every path.
    pid_t pid = spawn();
    int status;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Death by a signal gives -1, the same result as the time-out below.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

void Daemon::stop() {
    // The check matters because kill() with -1 would signal every process the user may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        // Waits without a time limit until the process is gone, so a following start() does not
        // overlap with the old daemon.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string Daemon::log() const { return readFile(root_ + "/daemon.log"); }

bool Daemon::logContains(const std::string &text) const {
    return log().find(text) != std::string::npos;
}

bool Daemon::waitForLog(const std::string &text, std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    // Looks at the log at least once, even with a time-out of zero.
    do {
        if (logContains(text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

size_t Daemon::logCount(const std::string &text) const {
    std::string all = log();
    size_t count = 0;
    // Continues one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) count++;
    return count;
}

}  // namespace tavi::test::scan
