// Reading and writing a whole NDEF message through the client calls, as the NFC service does, on
// a 2 KB type 2 tag and a 4 KB type 4 file, through the library, the controller link and the pty
// to the simulated front-end and its tag model. The yardstick, in the same run: the host packets
// of the same operation exchanged by a plain write/read loop on a pty pair like the link's: each
// host frame read on the controller side, its acknowledgement, and the answer the same tag model
// gives to its command (any other packet answered by a frame of its own length) read back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bench/nfc/library/bench_world.h"
#include "nfc/controller/hcidc.h"
#include "tests/support/tag_models.h"

namespace tavi::test::nfc {
namespace {

using Clock = std::chrono::steady_clock;

// The answer packet the front-end gives a tag reader data command, from `tag`.
Bytes tagAnswer(TagModel &tag, const Bytes &p) {
    const TagReply r = tag.command(Bytes(p.begin() + 3, p.end()));
    switch (r.kind) {
        case TagReply::Kind::Data: {
            Bytes a = {p[0], kHciAnyOk, 0x00};
            a.insert(a.end(), r.bytes.begin(), r.bytes.end());
            a.push_back(0x00);
            return a;
        }
        case TagReply::Kind::FourBit:
            return {p[0], kHciAnyOk, 0x01, r.bytes.at(0), 0x00};
        default:
            return {p[0], 0xFF};
    }
}

double plainExchangeMs(PtyPair &pty, const std::vector<Bytes> &packets, TagModel &tag) {
    const auto t0 = Clock::now();
    uint8_t seq = 1;
    for (const Bytes &p : packets) {
        const Bytes frame = SimController::frame(p, seq);
        const Bytes ack = {0x53, seq, 0x00};
        const bool data = p.size() >= 3 && p[0] == kPipeTagReader && p[1] == 0x21;
        const Bytes answer = SimController::frame(data ? tagAnswer(tag, p) : p, seq);
        if (!writeAll(pty.slave(), frame) || !readExactly(pty.master(), frame.size())) return -1;
        if (!writeAll(pty.master(), ack) || !readExactly(pty.slave(), ack.size())) return -1;
        if (!writeAll(pty.master(), answer) || !readExactly(pty.slave(), answer.size())) return -1;
        seq = static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Puts `tag` in the field, waits for its activation and checks it as the service does; gives
// the maximum message size, or -1.
int activateAndCheck(World &w, TagModel &tag, Bytes tlvs) {
    client().reset();
    w.model().setTagModel(&tag);
    w.model().setField(tagField(0x0040, std::move(tlvs)));
    w.discover();
    if (!waitUntil([] { return client().count("tag") == 1; }, 4000)) return -1;
    if (LIBTOP_isFormatable() < 0) return -1;
    NdefCheckInfo info{};
    if (LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)) != -1) return -1;
    return info.maxSize;
}

void leave(World &w) {
    LIBTOP_stopReaderAction();
    w.settle();
    w.model().setField({});
    w.model().setTagModel(nullptr);
}

// One iteration: a write of a `size`-byte message, then its read. The yardstick replays the same
// packets against the tag model.
void run(benchmark::State &state, TagModel &tag, Bytes tlvs) {
    World &w = *world_();
    const int max = activateAndCheck(w, tag, std::move(tlvs));
    if (max <= 0) {
        state.SkipWithError("the tag was not activated and checked");
        leave(w);
        return;
    }
    const size_t size = static_cast<size_t>(max);
    Bytes msg(size);
    for (size_t i = 0; i < size; ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes back(size);
    double totalMs = 0;
    std::vector<Bytes> packets;
    for (auto _ : state) {
        w.forget();
        const auto t0 = Clock::now();
        NdefDataBuffer wr{static_cast<uint16_t>(size), msg.data()};
        NdefDataBuffer rd{static_cast<uint16_t>(size), back.data()};
        const bool ok = LIBTOP_writeNdefData(&wr) == 0 && LIBTOP_readNdefData(&rd) == 0;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!ok || back != msg) {
            state.SkipWithError("the write or the read failed");
            break;
        }
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        packets = w.sent();
    }
    leave(w);
    if (state.error_occurred()) return;
    PtyPair pty;
    double plainMs = 0;
    constexpr int kLoops = 5;
    for (int i = 0; i < kLoops; ++i) plainMs += plainExchangeMs(pty, packets, tag) / kLoops;
    const double meanMs = totalMs / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["packets"] = static_cast<double>(packets.size());
    state.counters["mean_ms"] = meanMs;
    state.counters["plain_ms"] = plainMs;
    state.counters["ratio"] = meanMs / plainMs;
}

void BM_Type2TwoKilobytes(benchmark::State &state) {
    Type2Tag tag = Type2Tag::make(2048, {0xE1, 0x10, 0xFE, 0x00}, {0x03, 0x00, 0xFE});
    run(state, tag, type2Tlvs());
}
BENCHMARK(BM_Type2TwoKilobytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Type4FourKilobytes(benchmark::State &state) {
    Bytes file(0x1000, 0);
    Type4Tag tag(Type4Tag::cc(0x00FF, 0x00FF, 0xE104, 0x1000), file, {true, true});
    run(state, tag, type4aTlvs());
}
BENCHMARK(BM_Type4FourKilobytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tavi::test::nfc
