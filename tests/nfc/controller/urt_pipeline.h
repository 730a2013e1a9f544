// The serial-line driver's byte logic without its threads: one reader, one assembler and a
// recording of what they hand on, driven by the tests and the fuzz target. Reads are split the
// way the reader thread splits them (block mode up to the ring's room, byte mode one to three
// bytes), and the assembler runs after every read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nfc/controller/urt.h"

namespace tavi::test::nfc {

using Bytes = std::vector<uint8_t>;

struct UrtPipeline {
    UrtReadDataMng m;
    UrtAssembler a;
    std::vector<Bytes> packets;
    std::vector<uint8_t> notices;
    std::string order;  // 'N' notice, 'P' packet handed up, in the order they happened
    int wakes = 0;
    int closedGateHandUps = 0;  // hand-ups the real assembler would have held at the gate
    bool lengthOver = false;
    bool invariantBroken = false;

    UrtPipeline() {
        URT_resetReadDataMng(&m);
        memset(&a, 0, sizeof a);
    }

    UrtHooks hooks() {
        UrtHooks h{};
        h.context = this;
        h.wakeAssembler = [](void *c) { ++static_cast<UrtPipeline *>(c)->wakes; };
        h.postNotice = [](void *c, uint8_t seq) {
            auto *p = static_cast<UrtPipeline *>(c);
            p->notices.push_back(seq);
            p->order += 'N';
            p->m.gate.store(kUrtFlagClear);  // what the notifier does after the upcall
        };
        h.waitGate = [](void *c) {
            auto *p = static_cast<UrtPipeline *>(c);
            if (p->m.gate.load() == kUrtFlagSet) ++p->closedGateHandUps;
        };
        h.handUp = [](void *c, uint16_t size, uint8_t *packet) {
            auto *p = static_cast<UrtPipeline *>(c);
            p->packets.emplace_back(packet, packet + size);
            p->order += 'P';
        };
        return h;
    }

    // A frame with sequence number `seq` was just written: its acknowledgement is awaited.
    void awaitAck(uint8_t seq) {
        m.seqCounter.store(seq);
        m.ackState.store(kUrtAckAwaited);
        m.gate.store(kUrtFlagSet);
    }

    void drain() {
        const UrtHooks h = hooks();
        while (URT_assemblerTake(&a, &m)) {
            if (URT_assemblerScan(&a, h) == kUrtScanLengthOver) {
                lengthOver = true;
                a.len = 0;  // the process would end here; the fuzz target goes on
            }
        }
        if (!URT_checkReadDataMng(&m) || a.len > sizeof a.buf) invariantBroken = true;
    }

    // Bytes arriving on the line as one burst.
    void read(const uint8_t *d, size_t n) {
        const UrtHooks h = hooks();
        size_t off = 0;
        while (off < n) {
            size_t take;
            if (m.ackState.load() == 0) {
                const size_t room = URT_blockRoom(&m, h);
                if (room == 0) {
                    drain();
                    continue;
                }
                take = n - off < room ? n - off : room;
                URT_blockInput(&m, d + off, take, h);
            } else {
                const size_t want = URT_byteWant(&m);
                take = n - off < want ? n - off : want;
                URT_byteInput(&m, d + off, take, h);
            }
            off += take;
            drain();
        }
    }
    void read(const Bytes &b) { read(b.data(), b.size()); }
};

}  // namespace tavi::test::nfc
