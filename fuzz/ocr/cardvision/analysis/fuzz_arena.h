// The arena each fuzz input runs on. A heap block of 1 MiB, taken and laid out afresh for every
// input, cost more than most operations on the small fuzzed images (under the sanitizers each such
// block is mapped and its shadow written anew), so one 1 MiB arena is taken per process and laid
// out again in place for each input. An input that asks for a smaller arena gets the same one with
// all but that many bytes held by a filler block, which the operations cannot reach.
#pragma once

#include "ocr/cardvision/analysis/mem_mana.h"

namespace cvfuzz {

constexpr int kKeptArena = 1 << 20;

class FuzzArena {
  public:
    // Starts the input's arena, free and consistent, with about len bytes to hand out (the whole
    // 1 MiB for len >= kKeptArena). An arena that an operation starts on its own (when this one
    // is too small) is 1 MiB too, not the 64 MiB default.
    void start(int len) {
        Set_MemSize = kKeptArena;
        filler_ = nullptr;
        if (!running() || !MemllocReStart()) {
            if (!Start_MemMana(kKeptArena)) return;
            block_ = MemMana_Ptr;
            span_ = MEM_EP - MEM_SP;
        }
        // The filler is taken without Mallok's growth rule, which would start a larger arena. The
        // fresh arena's one free node spans all but two headers; the filler takes a header and
        // its rounded size from it.
        constexpr long kHeader = sizeof(MemNode);
        const long fill = (span_ - 3 * kHeader - len) / 8 * 8;
        if (len < kKeptArena && fill > 0)
            filler_ = memlloc_withData(nullptr, static_cast<int>(fill));
    }

    // Ends the input: true when every block the operations took came back and the arena is
    // consistent. The kept arena stays for the next input; any other one is given back.
    bool finish() {
        if (filler_ && running()) Mpree(filler_);
        filler_ = nullptr;
        const bool sound = useMsize == 0 && cdArenaConsistent();
        if (!running()) End_MemMana();
        return sound;
    }

  private:
    // The kept arena is the running one (an operation may have replaced it by an arena of its
    // own, possibly in a heap block at the same address: the span tells them apart).
    bool running() const { return block_ && MemMana_Ptr == block_ && MEM_EP - MEM_SP == span_; }

    unsigned char *block_ = nullptr;
    long span_ = 0;
    void *filler_ = nullptr;
};

inline FuzzArena &fuzzArena() {
    static FuzzArena arena;
    return arena;
}

}  // namespace cvfuzz
