// The NFC controller's kernel driver as tests see it: UNIX sockets in a scratch folder in place of
// the five driver nodes beside the serial line, answered by one thread.
//
// Contract (what the node layer, platform/vnfc/vnfc_node.h, relies on):
//   - every node is a sequenced-packet socket "<dir>/vnfc_uart_control", "vnfc_cen", "vnfc_rfs",
//     "vnfc_intu_poll", "vnfc_available_poll"; point TAVI_VNFC_DEV_DIR at dir() before the code
//     opens a node;
//   - control requests (0xFE00-0xFE0D) get the scripted answers in order, then the default answer
//     of that code (0 unless set): 0 granted, -1 busy, anything else abnormal;
//   - a 4-byte read or write on the control node reads or sets the start status;
//   - a read of the RF-field or CEN node gets the current level as one byte, or fails when the
//     level is kFail; any other level value is returned as that byte (a faulty driver); a one-byte
//     CEN write sets the level;
//   - the interrupt and availability nodes carry only what push() sends, queued until the node is
//     opened;
//   - every open, close, request, read and write is logged in order (events()); with trace() on,
//     each request is also written to standard error as "fake driver: request 0x<code>", which a
//     death test can match after the process has ended.
// All methods are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vnfc/vnfc_node.h"

namespace tavi::test {

// How long a test waits for something the system is expected to do. Generous on purpose: a wait
// that holds returns as soon as its condition does, so the bound only costs time when something is
// already wrong, and a sanitized build on a loaded two-core machine can take seconds to get there.
constexpr int kGenerousWaitMs = 10000;

class FakeVnfcDriver {
  public:
    static constexpr int kFail = -1;

    enum class EventKind { Open, Close, Request, Read, Write };
    struct Event {
        EventKind kind;
        VnfcNode node;
        uint32_t arg;  // request code, byte count
    };

    // Creates the sockets in `dir` (which must exist) and starts answering.
    explicit FakeVnfcDriver(const std::string &dir);
    ~FakeVnfcDriver();
    FakeVnfcDriver(const FakeVnfcDriver &) = delete;
    FakeVnfcDriver &operator=(const FakeVnfcDriver &) = delete;

    const std::string &dir() const { return dir_; }
    bool ok() const { return ok_; }

    void scriptAnswers(uint32_t code, const std::vector<int> &answers);
    void setDefaultAnswer(uint32_t code, int answer);
    void setLevel(VnfcNode node, int level);
    int level(VnfcNode node);
    void push(VnfcNode node, uint8_t byte);
    // Whether a byte push() sent to `node` is still waiting: queued until the node opens, or in
    // the node's socket, not yet read.
    bool unread(VnfcNode node);
    void setStartStatus(const uint8_t status[4]);
    // The start status as last written or set, as a little-endian 32-bit value.
    uint32_t startStatus();
    void trace(bool on);

    std::vector<Event> events();
    size_t count(EventKind kind, VnfcNode node);
    size_t requests(uint32_t code);
    void clearEvents();
    // Polls `pred` every millisecond until it holds or `timeoutMs` pass; its last value.
    static bool waitFor(const std::function<bool()> &pred, int timeoutMs);

  private:
    struct Client {
        int fd;
        VnfcNode node;
    };
    void serve();
    void handle(Client &c);
    void flushPending(VnfcNode node);
    void record(EventKind kind, VnfcNode node, uint32_t arg);

    std::string dir_;
    bool ok_ = false;
    int listeners_[kVnfcNodeCount] = {-1, -1, -1, -1, -1, -1};
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<Client> clients_;
    std::map<uint32_t, std::deque<int>> scripted_;
    std::map<uint32_t, int> defaults_;
    int levels_[kVnfcNodeCount] = {0, 0, 1, 0, 0, 0};
    std::deque<uint8_t> pending_[kVnfcNodeCount];
    uint8_t startStatus_[4] = {};
    bool trace_ = false;
    std::vector<Event> events_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tavi::test
