// I-PDU throughput of one LLCP connection through the shipped libnfc_tavi.so, with the phone as
// initiator: the service's legacy calls on the client's LLCP thread send a block in I PDUs of the
// link MIU to the peer's echo service and take it back, through the library's LLCP transport and
// link, the process manager, the controller link and the serial line's pty, to the HCI model's
// target and the LLCP peer behind it. The yardstick, in the same run: the same bytes in frames of
// the same size (each I PDU as an exchange command, its acknowledgement and the echo's answer)
// by a plain write/read loop on a pty pair like the link's. Arguments: MIU, RW.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/nfc/library/pty_io.h"
#include "bench/support/compare.h"
#include "nfc/controller/hcidc.h"
#include "nfc/library/libtop.h"
#include "nfc/library/phlibnfc.h"
#include "tests/nfc/library/shipped_world.h"

namespace tavi::test::nfc {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kEchoName = "urn:nfc:sn:echo";
constexpr uint8_t kEchoSap = 0x21;
constexpr size_t kBlock = 4096;  // bytes echoed per iteration

std::atomic<int> g_p2ps{0};
std::atomic<uint32_t> g_linkStatus{0};
std::atomic<int> g_connects{0};
std::atomic<NFCSTATUS> g_connectStatus{0xFFFF};
void onAbnormal() {}
void onTag() {}
void onP2p() { g_p2ps++; }
void onInit(void *, NFCSTATUS) {}
void onConfig(void *, NFCSTATUS) {}
void onCheck(void *, NFCSTATUS) {}
void onLink(void *, uint32_t status) { g_linkStatus = status; }
void onSocketError(void *, uint8_t) {}
void onConnected(void *, uint8_t, NFCSTATUS status) {
    g_connectStatus = status;
    g_connects++;
}
void onDisconnected(void *, NFCSTATUS) {}

// The plain loop over one block: per I PDU, the exchange command from the host side, the
// controller's acknowledgement, and the answer carrying the echo back, with its acknowledgement.
bool plainBlock(PtyPair &pty, size_t miu) {
    uint8_t seq = 1;
    for (size_t off = 0; off < kBlock; off += miu) {
        const size_t n = std::min(miu, kBlock - off);
        Bytes packet = {kPipeItr, 0x62, 0x83, 0x04, 0x00};  // pipe, exchange, I PDU header
        packet.resize(packet.size() + n, static_cast<uint8_t>(off));
        const Bytes frame = SimController::frame(packet, seq++);
        const Bytes ack = {0x53, seq, 0x00};
        if (!writeAll(pty.slave(), frame) || !readExactly(pty.master(), frame.size())) return false;
        if (!writeAll(pty.master(), ack) || !readExactly(pty.slave(), ack.size())) return false;
        if (!writeAll(pty.master(), frame) || !readExactly(pty.slave(), frame.size())) return false;
        if (!writeAll(pty.slave(), ack) || !readExactly(pty.master(), ack.size())) return false;
    }
    return true;
}

bool waitUntil(const std::function<bool()> &pred, int ms = kGenerousWaitMs) {
    return FakeVnfcDriver::waitFor(pred, ms);
}

// The session's set-up and end around the timed loop; the first failed step is the error.
class Session {
  public:
    Session(size_t miu, uint8_t rw) : miu_(miu), rw_(rw) {}

    const char *up() {
        ShippedWorld &w = shippedWorld();
        w.peer->reset();
        w.peer->setMiu(static_cast<uint16_t>(miu_));
        w.peer->setWindow(rw_);
        if (LIBTOP_initNfcLib(onAbnormal, onAbnormal, onAbnormal) != 0) return "init";
        const LlcpLinkParam llcp{0x64, 0, 0x0013, 0};
        if (LIBTOP_startNfcLib(&llcp, onAbnormal, onAbnormal, onAbnormal) != 0) return "start";
        LIBTOP_setSPDTimeSetting(0);
        if (phLibNfc_Mgt_Initialize(&hw_, onInit, nullptr) != kLegacyOk) return "Initialize";
        const phFriNfc_Llcp_sLinkParameters_t params{static_cast<uint16_t>(miu_), 0x0013, 100, 0};
        if (phLibNfc_Mgt_SetLlcp_ConfigParams(&params, onConfig, nullptr) != kLegacyPending)
            return "SetLlcp_ConfigParams";
        // VERSION 1.1, the peer's link MIU, and the longest link timeout (2.55 s).
        const uint16_t miux = static_cast<uint16_t>(miu_ - 128);
        w.model->setField(
            nfcipTargetField({0x01, 0x01, 0x11, 0x02, 0x02, static_cast<uint8_t>(miux >> 8),
                              static_cast<uint8_t>(miux), 0x04, 0x01, 0xFF}));
        const int before = g_p2ps.load();
        DiscoveredTagInfo info{};
        int32_t role = 0;
        if (LIBTOP_startDiscover(0, &info, &role, onTag, onP2p) != 0) return "startDiscover";
        if (!waitUntil([before] { return g_p2ps.load() == before + 1; })) return "no peer found";
        int32_t error = -1;
        device_ = reinterpret_cast<phLibNfc_Handle>(LIBTOP_getLlcpHandle(&error));
        if (error != 0) return "getLlcpHandle";
        g_linkStatus = 0;
        thread_.start([this] {
            phLibNfc_Llcp_CheckLlcp(device_, onCheck, onLink, nullptr);
            phLibNfc_Llcp_Activate(device_);
        });
        if (!waitUntil([] { return g_linkStatus.load() == kLinkActivated; })) return "link";
        echo_ = std::make_unique<LlcpEcho>();
        echo_->device = device_;
        echo_->piece = miu_;
        echo_->recvSize = miu_;
        for (size_t i = 0; i < kBlock; ++i) echo_->out.push_back(static_cast<uint8_t>(i * 7 + 3));
        working_.assign(miu_ * (1u + rw_), 0);
        NFCSTATUS rc = 0xFFFF;
        const int connects = g_connects.load();
        phNfc_sData_t uri{reinterpret_cast<uint8_t *>(const_cast<char *>(kEchoName.data())),
                          static_cast<uint32_t>(kEchoName.size())};
        if (!thread_.work([&] {
                phNfc_sData_t buffer{working_.data(), static_cast<uint32_t>(working_.size())};
                phFriNfc_LlcpTransport_sSocketOptions_t options{static_cast<uint16_t>(miu_), rw_};
                rc = phLibNfc_Llcp_Socket(kSocketConnectionOriented, &options, &buffer,
                                          &echo_->socket, onSocketError, nullptr);
                if (rc == kLegacyOk)
                    rc = phLibNfc_Llcp_ConnectByUri(device_, echo_->socket, &uri, onConnected,
                                                    nullptr);
            }) ||
            rc != kLegacyPending)
            return "socket";
        if (!waitUntil([connects] { return g_connects.load() > connects; }) ||
            g_connectStatus.load() != kLegacyOk)
            return "connect";
        return nullptr;
    }

    // One block sent and as many bytes back; false on a failure or when they did not come.
    bool block() {
        if (!thread_.work([this] { echo_->begin(); })) return false;
        // Watched every 20 us: the shared wait's 1 ms naps would be a large part of a block.
        const auto end = Clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
        while (echo_->received.load() < kBlock && echo_->failures.load() == 0) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return echo_->failures.load() == 0;
    }
    // After block(): whether the block came back equal. The LLCP thread leaves `in` alone once
    // the whole block is back (it stored `received` last), so it is read here without a round
    // trip through that thread.
    bool echoedEqual() const { return echo_->in == echo_->out; }

    void down() {
        if (echo_ && echo_->socket) {
            thread_.work([this] {
                phLibNfc_Llcp_Disconnect(device_, echo_->socket, onDisconnected, nullptr);
            });
            shippedWorld().peer->waitFor(
                [] { return !shippedWorld().peer->pdus(false, LlcpPeer::kDm).empty(); },
                kGenerousWaitMs);
        }
        if (g_linkStatus.load() == kLinkActivated) {
            thread_.work([this] { phLibNfc_Llcp_Deactivate(device_); });
            waitUntil([this] { return thread_.marker(); });
            thread_.join();
        }
        LIBTOP_stopReaderAction();
        LIBTOP_stopNfcLib();
        phLibNfc_Mgt_DeInitialize(&hw_, nullptr, nullptr);
    }

  private:
    size_t miu_;
    uint8_t rw_;
    phLibNfc_Handle device_ = 0;
    ClientLlcpThread thread_;
    std::unique_ptr<LlcpEcho> echo_;
    std::vector<uint8_t> working_;
    static inline int hw_ = 0;
};

void BM_LlcpThroughput(benchmark::State &state) {
    static std::string why;
    static const bool made = makeShippedWorld("llcp_bench", kEchoName, kEchoSap, why);
    if (!made) {
        state.SkipWithError(why.c_str());
        return;
    }
    const size_t miu = static_cast<size_t>(state.range(0));
    Session session(miu, static_cast<uint8_t>(state.range(1)));
    if (const char *failed = session.up()) {
        state.SkipWithError(failed);
        session.down();
        return;
    }
    PtyPair pty;
    bench::PairedTimes times;
    const auto timed = [](auto &&run) {
        const auto t0 = Clock::now();
        const bool ok = run();
        return ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1.0;
    };
    for (auto _ : state) {
        double ours = 0, plain = 0;
        if (bench::PairedTimes::peerFirst(times.size())) {
            plain = timed([&] { return plainBlock(pty, miu); });
            ours = timed([&] { return session.block(); });
        } else {
            ours = timed([&] { return session.block(); });
            plain = timed([&] { return plainBlock(pty, miu); });
        }
        if (ours < 0 || plain < 0 || !session.echoedEqual()) {
            state.SkipWithError(ours < 0    ? "the echo failed"
                                : plain < 0 ? "the plain loop failed"
                                            : "the block came back changed");
            break;
        }
        state.SetIterationTime(ours);
        times.add(ours, plain);
    }
    session.down();
    if (state.error_occurred()) return;
    // The goal reads as a rate: ours at least half the plain loop's, i.e. ratio (time) at most 2.
    const double ratio = times.report(state, "plain");
    state.counters["rate_vs_plain"] = ratio > 0 ? 1 / ratio : 0;
    // The information field of the phone's largest I PDU: the MIU, or the run measured less.
    size_t largest = 0;
    for (const Bytes &p : shippedWorld().peer->pdus(true, LlcpPeer::kI))
        largest = std::max(largest, p.size() - 3);
    state.counters["largest_i"] = static_cast<double>(largest);
    state.SetBytesProcessed(static_cast<int64_t>(kBlock * times.size()));
}
BENCHMARK(BM_LlcpThroughput)
    ->ArgNames({"miu", "rw"})
    ->Args({128, 1})
    ->Args({128, 4})
    ->Args({258, 1})
    ->Args({258, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace
}  // namespace tavi::test::nfc
