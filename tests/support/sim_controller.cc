// The simulated front-end of sim_controller.h: one thread reads the pty master, decodes host
// frames and answers them as scripted.
#include "tests/support/sim_controller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tavi::test {

// Plays the device end of the serial line on a thread of its own. run() gathers bytes from the pty
// master and cuts them into frames; onFrame() records each one, acknowledges it as scripted and
// then sends the responder's packets. The test's thread meets this one at two mutexes: lock_
// guards the script and the records, writeLock_ the output. The PtyPair is held by reference and
// must outlive the simulator.
SimController::SimController(PtyPair &pty) : pty_(pty) {
    thread_ = std::thread([this] { run(); });
}

SimController::~SimController() {
    stop_.store(true);
    // The loop sees stop_ only between rounds, so the join may wait out a poll or a late
    // acknowledgement's delay.
    if (thread_.joinable()) thread_.join();
}

// Adds the bytes, folds the carries back in until one byte is left, and inverts it: FF 02 sums to
// 0x101, folds to 0x02 and gives FD.
uint8_t SimController::checksum(const uint8_t *data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum += data[i];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    while ((sum & 0xFF00) != 0) sum = (sum & 0xFF) + (sum >> 8);
    return static_cast<uint8_t>(~sum);
}

Bytes SimController::frame(const Bytes &packet, uint8_t seq, bool badChecksum) {
    // The length counts the sequence byte and the checksum besides the packet, so a one-byte
    // packet gives 00 03.
    const size_t l = packet.size() + 2;
    Bytes f = {0x53, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), seq};
    f.insert(f.end(), packet.begin(), packet.end());
    uint8_t c = checksum(f.data() + 1, f.size() - 1);
    // XOR with a non-zero constant changes any value, so the result cannot be right by chance.
    if (badChecksum) c = static_cast<uint8_t>(c ^ 0x5A);
    f.push_back(c);
    return f;
}

Bytes SimController::portReady() { return {0x00, 0xF5, 0x55, 0x00}; }

void SimController::writeAll(const Bytes &b) {
    // Held for the whole buffer, so that bytes injected by the test cannot land inside an
    // acknowledgement or frame being written here.
    std::lock_guard<std::mutex> g(writeLock_);
    size_t off = 0;
    while (off < b.size()) {
        const ssize_t n = write(pty_.master(), b.data() + off, b.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

void SimController::inject(const Bytes &bytes) { writeAll(bytes); }

void SimController::injectSplit(const Bytes &bytes, const std::vector<size_t> &cuts, int pauseMs) {
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are ascending offsets; one that would make an empty piece is skipped. Five bytes
        // with cuts 2, 2, 9 go out as two and three.
        if (cut <= from || cut >= bytes.size()) continue;
        writeAll(
            Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(cut)));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        from = cut;
    }
    writeAll(Bytes(bytes.begin() + static_cast<long>(from), bytes.end()));
}

void SimController::setDefaultAck(const AckSpec &spec) {
    std::lock_guard<std::mutex> g(lock_);
    default_ = spec;
}

void SimController::scriptAck(const AckSpec &spec) {
    std::lock_guard<std::mutex> g(lock_);
    script_.push_back(spec);
}

void SimController::setResponder(Responder responder) {
    std::lock_guard<std::mutex> g(lock_);
    responder_ = std::move(responder);
}

std::vector<SimController::HostFrame> SimController::frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

Bytes SimController::received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

bool SimController::waitFrames(size_t n, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Counts every frame since the start, and is tested before the deadline, so a timeout of 0
        // still checks once.
        if (frames().size() >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SimController::onFrame(const HostFrame &f) {
    AckSpec spec;
    Responder responder;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the acknowledgement goes out, so a host that has seen it can rely on the
        // frame being in frames().
        frames_.push_back(f);
        if (!script_.empty()) {
            spec = script_.front();
            script_.pop_front();
        } else {
            spec = default_;
        }
        // Copied so that it runs without lock_; a responder may therefore call scriptAck() or
        // frames() without deadlock.
        responder = responder_;
    }
    const Bytes ack = {0x53, f.seq, 0x00};
    switch (spec.mode) {
        case AckMode::Now:
            writeAll(ack);
            break;
        case AckMode::Late:
            std::this_thread::sleep_for(std::chrono::milliseconds(spec.delayMs));
            writeAll(ack);
            break;
        case AckMode::Never:
            break;
        case AckMode::NonZero:
            writeAll({0x53, f.seq, spec.status == 0 ? uint8_t{1} : spec.status});
            break;
        case AckMode::ResetForm:
            writeAll({0x53, 0x00, 0xFE});
            break;
        case AckMode::Twice:
            writeAll(ack);
            writeAll(ack);
            break;
        case AckMode::FrameFirst:
            writeAll(spec.before);
            writeAll(ack);
            break;
    }
    if (!responder) return;
    for (const Bytes &p : responder(f)) {
        uint8_t seq;
        {
            std::lock_guard<std::mutex> g(lock_);
            seq = nextSeq_++;
        }
        writeAll(frame(p, seq));
    }
}

void SimController::run() {
    // Bytes carry over between reads, since one read may end inside a frame or hold several.
    Bytes pending;
    while (!stop_.load()) {
        pollfd p{pty_.master(), POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        uint8_t buf[1024];
        const ssize_t n = read(pty_.master(), buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            received_.insert(received_.end(), buf, buf + n);
        }
        pending.insert(pending.end(), buf, buf + n);
        for (;;) {
            if (pending.empty()) break;
            if (pending[0] != 0x53) {
                ADD_FAILURE() << "host wrote a byte outside a frame: " << int(pending[0]);
                ++bad_;
                // Drops a single byte and looks again, so the search resumes at the next 0x53.
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < 3) break;
            const size_t l = (size_t{pending[1]} << 8) | pending[2];
            if (l < 3) {
                ADD_FAILURE() << "host frame with length " << l;
                ++bad_;
                pending.erase(pending.begin());
                continue;
            }
            // Start byte and length field add three to L: with L = 3 the frame has 6 bytes and its
            // checksum is at index 5.
            if (pending.size() < l + 3) break;
            if (checksum(pending.data() + 1, l + 1) != pending[l + 2]) {
                ADD_FAILURE() << "host frame with a wrong checksum";
                // The frame is still recorded and answered like any other.
                ++bad_;
            }
            HostFrame f{pending[3],
                        Bytes(pending.begin() + 4, pending.begin() + static_cast<long>(l + 2)),
                        std::chrono::steady_clock::now()};
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(l + 3));
            onFrame(f);
        }
    }
}

}  // namespace tavi::test
