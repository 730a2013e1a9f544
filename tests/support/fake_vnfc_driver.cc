// The test driver of fake_vnfc_driver.h: one poll loop over the listening sockets, the connected
// nodes and a wake-up pipe.
#include "tests/support/fake_vnfc_driver.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tavi::test {

namespace {
// Indexed by VnfcNode value. The loops over the nodes start at kVnfcNodeUartControl, which keeps
// the null first slot out of the path building.
constexpr const char *kSocketNames[kVnfcNodeCount] = {
    nullptr, "vnfc_uart_control", "vnfc_cen", "vnfc_rfs", "vnfc_intu_poll", "vnfc_available_poll"};
}

// The sockets listen before the constructor returns, so a client may connect at once and wait in
// the backlog until the thread accepts it. A node that cannot be set up clears ok_ while the
// others are still served; only a failed pipe leaves the driver without a thread.
FakeVnfcDriver::FakeVnfcDriver(const std::string &dir) : dir_(dir) {
    if (pipe(wake_) != 0) return;
    ok_ = true;
    for (int n = kVnfcNodeUartControl; n < kVnfcNodeCount; ++n) {
        const std::string path = dir_ + "/" + kSocketNames[n];
        // bind fails on a path that already exists, such as a socket file left by an earlier run.
        unlink(path.c_str());
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero must fit as well, hence >=: with a 108-byte sun_path, a path of 107
        // characters is the longest accepted.
        if (fd < 0 || path.size() >= sizeof addr.sun_path) {
            ok_ = false;
            if (fd >= 0) close(fd);
            continue;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
            ok_ = false;
            close(fd);
            continue;
        }
        listeners_[n] = fd;
    }
    thread_ = std::thread([this] { serve(); });
}

// The order matters: stop_ is set, the pipe byte ends the poll, and the join waits for serve to
// return. After that no other thread uses clients_ or the descriptors, so they are closed without
// the lock.
FakeVnfcDriver::~FakeVnfcDriver() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    // A failed write only delays the stop, because the poll in serve times out after 50 ms and
    // stop_ is checked again.
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    for (Client &c : clients_) close(c.fd);
    for (int n = kVnfcNodeUartControl; n < kVnfcNodeCount; ++n) {
        if (listeners_[n] >= 0) {
            close(listeners_[n]);
            unlink((dir_ + "/" + kSocketNames[n]).c_str());
        }
    }
    for (int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

// The caller must hold lock_; taking it here would deadlock, since handle and serve log while
// holding it.
void FakeVnfcDriver::record(EventKind kind, VnfcNode node, uint32_t arg) {
    events_.push_back({kind, node, arg});
}

// Needs lock_ held. Sends one packet per byte, oldest first, to the first client listed for the
// node. A byte leaves the queue only once send has accepted it; with no client the queue stays as
// it is until serve accepts one.
void FakeVnfcDriver::flushPending(VnfcNode node) {
    for (Client &c : clients_) {
        if (c.node != node) continue;
        while (!pending_[node].empty()) {
            const uint8_t b = pending_[node].front();
            if (send(c.fd, &b, 1, MSG_NOSIGNAL) != 1) break;
            pending_[node].pop_front();
        }
        return;
    }
}

// Takes one packet, logs it and answers it. `c` is the caller's copy, so an fd of -1 is how serve
// learns that the connection was closed here.
void FakeVnfcDriver::handle(Client &c) {
    VnfcWireRequest req{};
    const ssize_t n = recv(c.fd, &req, sizeof req, 0);
    std::lock_guard<std::mutex> g(lock_);
    if (n <= 0) {
        record(EventKind::Close, c.node, 0);
        close(c.fd);
        c.fd = -1;
        return;
    }
    // A packet of any other size is dropped without an event or an answer.
    if (n != static_cast<ssize_t>(sizeof req)) return;
    VnfcWireAnswer ans{};
    switch (req.op) {
        case kVnfcWireRequest: {
            record(EventKind::Request, c.node, req.arg);
            if (trace_) fprintf(stderr, "fake driver: request 0x%x\n", req.arg);
            // Scripted answers are used up first. With {-1, -1} scripted and no default set, three
            // requests get -1, -1 and 0.
            auto &q = scripted_[req.arg];
            if (!q.empty()) {
                ans.result = q.front();
                q.pop_front();
            } else {
                auto it = defaults_.find(req.arg);
                ans.result = it == defaults_.end() ? 0 : it->second;
            }
            break;
        }
        case kVnfcWireRead:
            record(EventKind::Read, c.node, req.arg);
            // Only a read of exactly 4 bytes reaches the start status; other lengths on this node
            // fall through to the level rules below.
            if (c.node == kVnfcNodeUartControl && req.arg == 4) {
                memcpy(ans.data, startStatus_, 4);
                ans.result = 4;
            } else if (levels_[c.node] == kFail || req.arg == 0) {
                ans.result = -1;
            } else {
                // One byte is returned however many were asked for, and only the low 8 bits of the
                // level survive: 0x1FF reads as 0xFF.
                ans.data[0] = static_cast<uint8_t>(levels_[c.node]);
                ans.result = 1;
            }
            break;
        case kVnfcWireWrite:
            record(EventKind::Write, c.node, req.arg);
            if (c.node == kVnfcNodeUartControl && req.arg == 4) {
                memcpy(startStatus_, req.data, 4);
                ans.result = 4;
            } else if (c.node == kVnfcNodeCen && req.arg == 1) {
                levels_[c.node] = req.data[0];
                ans.result = 1;
            } else {
                ans.result = -1;
            }
            break;
        default:
            ans.result = -1;
    }
    // The event was logged before this send, so a test that has its answer also finds the event in
    // events(). MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would
    // end the test program.
    send(c.fd, &ans, sizeof ans, MSG_NOSIGNAL);
}

// Each pass lists the descriptors under the lock, then polls without it so that tests can call the
// other methods meanwhile. Only this thread changes the clients_ list; it appends during a pass
// and erases at the end, so the indices in owners stay valid throughout.
void FakeVnfcDriver::serve() {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> owners;  // -1 wake, -2-n listener n, else client index
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return;
            fds.push_back({wake_[0], POLLIN, 0});
            owners.push_back(-1);
            for (int n = kVnfcNodeUartControl; n < kVnfcNodeCount; ++n) {
                if (listeners_[n] < 0) continue;
                fds.push_back({listeners_[n], POLLIN, 0});
                // The offset keeps listeners clear of -1 and of client indices: node 1 is stored
                // as -3 and decoded as -2 - (-3) = 1.
                owners.push_back(-2 - n);
            }
            for (size_t i = 0; i < clients_.size(); ++i) {
                // Pushed nodes carry no requests; only their hang-up matters.
                fds.push_back({clients_[i].fd, POLLIN, 0});
                owners.push_back(static_cast<int>(i));
            }
        }
        if (poll(fds.data(), fds.size(), 50) < 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] == -1) {
                char b[16];
                if (read(wake_[0], b, sizeof b) < 0) {
                }
                continue;
            }
            if (owners[i] <= -2) {
                const auto node = static_cast<VnfcNode>(-2 - owners[i]);
                const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard<std::mutex> g(lock_);
                // The new client is not in fds, so its requests are first looked at in the next
                // pass. Bytes pushed before the node was opened go out right here, after the Open
                // event.
                clients_.push_back({fd, node});
                record(EventKind::Open, node, 0);
                flushPending(node);
                continue;
            }
            Client c;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Copied out because handle takes lock_ itself, and a std::mutex must not be
                // locked twice by one thread.
                c = clients_[static_cast<size_t>(owners[i])];
            }
            handle(c);
            if (c.fd < 0) {
                std::lock_guard<std::mutex> g(lock_);
                // Marks the entry only; erasing it now would shift the clients behind it and make
                // later indices in owners wrong.
                clients_[static_cast<size_t>(owners[i])].fd = -1;
            }
        }
        std::lock_guard<std::mutex> g(lock_);
        std::erase_if(clients_, [](const Client &c) { return c.fd < 0; });
    }
}

void FakeVnfcDriver::scriptAnswers(uint32_t code, const std::vector<int> &answers) {
    std::lock_guard<std::mutex> g(lock_);
    // Replaces whatever was left of an earlier script; an empty list brings the default answer
    // back at once.
    scripted_[code].assign(answers.begin(), answers.end());
}

void FakeVnfcDriver::setDefaultAnswer(uint32_t code, int answer) {
    std::lock_guard<std::mutex> g(lock_);
    defaults_[code] = answer;
}

void FakeVnfcDriver::setLevel(VnfcNode node, int level) {
    std::lock_guard<std::mutex> g(lock_);
    levels_[node] = level;
}

int FakeVnfcDriver::level(VnfcNode node) {
    std::lock_guard<std::mutex> g(lock_);
    return levels_[node];
}

void FakeVnfcDriver::push(VnfcNode node, uint8_t byte) {
    std::lock_guard<std::mutex> g(lock_);
    // Queued first even when a client is connected, so the byte cannot overtake earlier ones still
    // waiting.
    pending_[node].push_back(byte);
    flushPending(node);
}

bool FakeVnfcDriver::unread(VnfcNode node) {
    std::lock_guard<std::mutex> g(lock_);
    if (!pending_[node].empty()) return true;
    for (const Client &c : clients_) {
        if (c.node != node || c.fd < 0) continue;
        int queued = 0;  // what this end sent that the other end has not read
        if (ioctl(c.fd, SIOCOUTQ, &queued) == 0 && queued > 0) return true;
    }
    return false;
}

void FakeVnfcDriver::setStartStatus(const uint8_t status[4]) {
    std::lock_guard<std::mutex> g(lock_);
    memcpy(startStatus_, status, 4);
}

uint32_t FakeVnfcDriver::startStatus() {
    std::lock_guard<std::mutex> g(lock_);
    // The bytes 01 02 03 04 give 0x04030201. The top byte is cast before its shift so that a value
    // of 0x80 or more does not run into the sign bit of int.
    return static_cast<uint32_t>(startStatus_[0]) | startStatus_[1] << 8 | startStatus_[2] << 16 |
           static_cast<uint32_t>(startStatus_[3]) << 24;
}

void FakeVnfcDriver::trace(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    trace_ = on;
}

std::vector<FakeVnfcDriver::Event> FakeVnfcDriver::events() {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy, which the test can walk through while the thread goes on logging.
    return events_;
}

size_t FakeVnfcDriver::count(EventKind kind, VnfcNode node) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Event &e : events_) n += (e.kind == kind && e.node == node) ? 1 : 0;
    return n;
}

size_t FakeVnfcDriver::requests(uint32_t code) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Event &e : events_) n += (e.kind == EventKind::Request && e.arg == code) ? 1 : 0;
    return n;
}

void FakeVnfcDriver::clearEvents() {
    std::lock_guard<std::mutex> g(lock_);
    // Clears the log alone; scripts, defaults, levels and queued bytes stay in force.
    events_.clear();
}

// Runs pred without holding lock_, so pred may call the driver's own locking methods such as
// count() or requests().
bool FakeVnfcDriver::waitFor(const std::function<bool()> &pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        // One last check after the deadline catches a condition that came true during the final
        // sleep; even a timeout of 0 evaluates pred.
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tavi::test
