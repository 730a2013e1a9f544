// LLCP turnaround with the phone as target at LTO 100 ms: from the peer's PDU on the wire (the
// initiator's data event written by the simulated front-end on the pty) to the phone's answer
// (its target-data command read back by the front-end), through the controller link, the process
// manager, the LLCP lower layer and mailbox, the client's LLCP thread and the link layer. The
// yardstick, in the same run: one frame of the event's length, its acknowledgement and an answer
// of the command's length exchanged by a plain write/read loop on a pty pair like the link's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/nfc/library/bench_world.h"
#include "tests/nfc/library/llcp_world.h"  // the client's LLCP thread

namespace tavi::test::nfc {
namespace {

using Clock = std::chrono::steady_clock;

const Bytes kPeerSymm = {kPipeTgt, 0x63, 0x00, 0x00};   // the initiator's SYMM as target data
const Bytes kPhoneSymm = {kPipeTgt, 0x61, 0x00, 0x00};  // the phone's SYMM answer

void linkStatus(void *, uint32_t) {}
void checked(void *, NFCSTATUS) {}

size_t countSent(World &w, const Bytes &packet) {
    const auto all = w.sent();
    return static_cast<size_t>(std::count(all.begin(), all.end(), packet));
}

// The plain loop: the peer's frame from the controller side to the host side, the host's
// acknowledgement and its answer back.
double plainTurnMs(PtyPair &pty) {
    const Bytes event = SimController::frame(kPeerSymm, 1);
    const Bytes answer = SimController::frame(kPhoneSymm, 2);
    const auto t0 = Clock::now();
    const Bytes ack = {0x53, 1, 0x00};
    if (!writeAll(pty.master(), event) || !readExactly(pty.slave(), event.size())) return -1;
    if (!writeAll(pty.slave(), ack) || !readExactly(pty.master(), ack.size())) return -1;
    if (!writeAll(pty.slave(), answer) || !readExactly(pty.master(), answer.size())) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_LlcpTurnAsTarget(benchmark::State &state) {
    World &w = *world_();
    // An initiator's field activates the phone as target with LTO 100 ms in its general bytes.
    World::pollFile("01");
    w.start();
    w.discover();
    if (!waitUntil([&] { return !w.testPolls().empty(); }, 3000)) {
        state.SkipWithError("the discovery cycle sent no test poll");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    w.driver().setLevel(kVnfcNodeRfs, 1);
    // The attribute request: NFCID3 1..10, then 9 general bytes (the magic, VERSION 1.1, LTO).
    w.controllerEvent({kPipeTgt, 0x61, 0x82, 0x01, 0x05, 0x32, 0x0A, 1,    2,    3,
                       4,        5,    6,    7,    8,    9,    10,   0x35, 0x09, 0x46,
                       0x66,     0x6D, 0x01, 0x01, 0x11, 0x04, 0x01, 0x64});
    if (!waitUntil([] { return client().count("p2p") == 1; }, 2000)) {
        state.SkipWithError("no P2P activation");
        return;
    }

    static llcp::ServiceLink t;
    t = {};
    llcp::LlcpThread thread;
    thread.start();
    if (t.activate(thread, true, linkStatus, checked) != 0) {
        state.SkipWithError("the LLCP link did not activate");
        thread.stop();
        return;
    }

    std::vector<double> turns;
    for (auto _ : state) {
        const size_t before = countSent(w, kPhoneSymm);
        const auto t0 = Clock::now();
        w.model().event(kPeerSymm);
        // Watched every 20 us: the shared wait's 1 ms naps would be most of what is measured.
        bool answered = false;
        while (!(answered = countSent(w, kPhoneSymm) > before) &&
               Clock::now() - t0 < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!answered) {
            state.SkipWithError("the phone did not answer within the LTO");
            break;
        }
        state.SetIterationTime(ms / 1000);
        turns.push_back(ms);
    }
    // DISC ends the link; the library goes back to discovery.
    w.model().event({kPipeTgt, 0x63, 0x01, 0x40});
    waitUntil([] { return PROCMGR_getProcMgrState() == kProcMgrStateDiscovering; }, 2000);
    thread.work([] { phFriNfc_LlcpMac_Deactivate(&t.link.MAC); });
    thread.stop();
    LLCP_releaseLowerContext(&t.ovr);
    LIBTOP_stopReaderAction();
    w.driver().setLevel(kVnfcNodeRfs, 0);
    w.settle();
    if (state.error_occurred() || turns.empty()) return;

    PtyPair pty;
    std::vector<double> plain;
    for (int i = 0; i < 200; ++i) plain.push_back(plainTurnMs(pty));
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double medianMs = median(turns), plainMs = median(plain);
    state.counters["median_ms"] = medianMs;
    state.counters["worst_ms"] = *std::max_element(turns.begin(), turns.end());
    state.counters["plain_median_ms"] = plainMs;
    state.counters["ratio"] = medianMs / plainMs;
}
BENCHMARK(BM_LlcpTurnAsTarget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace tavi::test::nfc
