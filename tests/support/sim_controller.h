// A simulated contactless front-end on the master side of a PtyPair, for tests of the NFC serial
// line and everything above it.
//
// Contract:
//   - Every host frame (53, 16-bit big-endian length L, sequence byte, packet, checksum over
//     offsets 1 to L + 1) is decoded and checked; a frame with a wrong checksum or a length below
//     3 fails the running test (ADD_FAILURE) and is counted in badHostFrames().
//   - Each host frame is acknowledged as the next scripted AckSpec says (scriptAck), else as the
//     default (setDefaultAck; at once with status 0): at once, after a delay, never, with a
//     non-zero status, with the reset form 53 00 FE, twice, or after some bytes of its own (a
//     controller frame inside the awaited acknowledgement).
//   - After the acknowledgement the responder (setResponder) may answer with packets; each is
//     sent as one controller frame. Frames the simulator sends carry sequence numbers 1, 2, ...
//   - inject() writes raw bytes: the port-ready pattern, split or merged frames, garbage, a frame
//     with a bad checksum or length (frame() and portReady() build them). injectSplit() writes the
//     pieces with a pause between them, so that the reader sees each piece on its own.
//   - Everything the host wrote is recorded (received()), and every decoded frame with the time it
//     arrived (frames()).
// All methods are thread-safe; the simulator's thread runs until destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/pty_pair.h"

namespace tavi::test {

using Bytes = std::vector<uint8_t>;

class SimController {
  public:
    enum class AckMode { Now, Late, Never, NonZero, ResetForm, Twice, FrameFirst };
    struct AckSpec {
        AckSpec() = default;
        AckSpec(AckMode m, int delay = 0, uint8_t st = 0, Bytes pre = {})
            : mode(m), delayMs(delay), status(st), before(std::move(pre)) {}
        AckMode mode = AckMode::Now;
        int delayMs = 0;     // Late
        uint8_t status = 0;  // NonZero (0 would be an ordinary acknowledgement)
        Bytes before;        // FrameFirst: written before the acknowledgement
    };
    struct HostFrame {
        uint8_t seq;
        Bytes packet;
        std::chrono::steady_clock::time_point at;
    };
    using Responder = std::function<std::vector<Bytes>(const HostFrame &)>;

    explicit SimController(PtyPair &pty);
    ~SimController();
    SimController(const SimController &) = delete;
    SimController &operator=(const SimController &) = delete;

    void setDefaultAck(const AckSpec &spec);
    void scriptAck(const AckSpec &spec);
    void setResponder(Responder responder);

    void inject(const Bytes &bytes);
    void injectSplit(const Bytes &bytes, const std::vector<size_t> &cuts, int pauseMs = 5);

    // A controller frame carrying `packet`; a wrong checksum when `badChecksum`.
    static Bytes frame(const Bytes &packet, uint8_t seq = 1, bool badChecksum = false);
    static Bytes portReady();
    static uint8_t checksum(const uint8_t *data, size_t len);

    std::vector<HostFrame> frames();
    Bytes received();
    size_t badHostFrames() const { return bad_.load(); }
    bool waitFrames(size_t n, int timeoutMs);

  private:
    void run();
    void onFrame(const HostFrame &f);
    void writeAll(const Bytes &b);

    PtyPair &pty_;
    std::mutex lock_;
    std::mutex writeLock_;
    AckSpec default_;
    std::deque<AckSpec> script_;
    Responder responder_;
    std::vector<HostFrame> frames_;
    Bytes received_;
    uint8_t nextSeq_ = 1;
    std::atomic<size_t> bad_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavi::test
