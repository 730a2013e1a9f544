// Test harness for the scan daemon: a scratch layout (engine home, temporary directory, data),
// the real program started on a listening UNIX socket handed over in its environment, its log
// captured from standard error, and a client that speaks the packet protocol byte for byte.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test::scan {

extern const char kEicar[];  // the standard anti-malware test file, 68 bytes

using Bytes = std::vector<unsigned char>;

struct Reply {
    uint16_t type = 0;
    Bytes payload;
};

// Payload building and reading, big-endian as on the wire.
void appendU16(Bytes &b, uint16_t v);
void appendU32(Bytes &b, uint32_t v);
void appendString(Bytes &b, const std::string &s);  // with its NUL
uint16_t readU16(const Bytes &b, size_t at);
uint32_t readU32(const Bytes &b, size_t at);
uint64_t readU64(const Bytes &b, size_t at);
std::vector<std::string> readStrings(const Bytes &b, size_t at);

// An update package in the engine's format.
Bytes makePackage(const std::string &version, const std::map<std::string, std::string> &entries,
                  bool reset = false);

std::string md5Hex(const std::string &text);
std::string hdbLine(const std::string &content, const std::string &name);
void writeFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string readFile(const std::string &path);
bool exists(const std::string &path);
void makeDirs(const std::string &path);
std::string scramble(const std::string &text, const std::string &seed);

class Client {
  public:
    explicit Client(const std::string &socketPath);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool sendRaw(const Bytes &bytes);
    bool send(uint16_t type, const Bytes &payload = {});
    static Bytes packet(uint16_t type, const Bytes &payload = {});
    // Next packet, or nothing on end of stream or time-out.
    std::optional<Reply> receive(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // True when the daemon closed the connection without sending anything more.
    bool closedWithoutReply(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void close();

    Bytes scanFile(const std::string &path, uint16_t flags = 0);
    Bytes scanDir(const std::string &path, const std::vector<std::string> &exclusions = {},
                  uint16_t flags = 0);
    // Sends a request and collects packets up to one of `replyType`; detections are answered
    // with `answer`.
    std::vector<Reply> exchange(uint16_t type, const Bytes &payload, uint16_t replyType,
                                int answer = 0);

  private:
    int fd_ = -1;
};

struct Counters {
    uint64_t status, scanned, failed, total, events;
};
Counters countersOf(const Reply &reply);

class Daemon {
  public:
    Daemon();  // makes the layout under the test's temporary directory
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    const std::string &root() const { return root_; }
    std::string home() const { return root_ + "/home"; }
    std::string temp() const { return root_ + "/temp"; }
    std::string data() const { return root_ + "/data"; }
    std::string socketPath() const { return root_ + "/sock"; }
    std::string configPath() const { return root_ + "/scanbrokerd.conf"; }

    void writeSignatures(const std::string &lines);  // sdb/main.hdb
    void writeConfig(const std::string &plainText);  // scrambled with the default seed
    void setEnv(const std::string &name, const std::string &value) { extraEnv_[name] = value; }
    void setEngineDir(const std::string &dir) { engineDir_ = dir; }
    void setSocketEnv(std::optional<std::string> value) { socketEnv_ = std::move(value); }

    // Starts the program; true once it logged that it has booted.
    bool start();
    // Starts the program and waits for it to end; its exit status, or -1.
    int runToExit();
    void stop();

    std::string log() const;
    bool logContains(const std::string &text) const;
    bool waitForLog(const std::string &text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    size_t logCount(const std::string &text) const;

  private:
    pid_t spawn();

    std::string root_;
    std::string engineDir_;
    std::optional<std::string> socketEnv_;
    std::map<std::string, std::string> extraEnv_;
    int listenFd_ = -1;
    pid_t pid_ = -1;
};

}  // namespace tavi::test::scan
