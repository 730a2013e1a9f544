// Arena operation sequences: Mallok, Zmallok, Mpree (of live, stale, interior and foreign
// pointers), Rememllok and restarts, with the consistency walk after every step and the
// contents of every live block checked.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

// A live block: its pointer lives in a slot of stable address, which compaction may rewrite.
struct Block {
    // Points into the slots deque, whose push_back leaves existing elements where they are, so the
    // address stays good while blocks are added and while this struct is moved about in the
    // vector.
    unsigned char **slot;
    int len;
    unsigned char fill;
    unsigned char *p() const { return *slot; }
};

void check(const std::vector<Block> &live) {
    // Comparing the bytes of all live blocks catches an operation that wrote into, or moved, a
    // block other than its own.
    if (!cdArenaConsistent() || chk_disConMEM(0) != 0) abort();
    for (const Block &b : live)
        for (int i = 0; i < b.len; ++i)
            if (b.p()[i] != b.fill) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    Set_MemSize = 0;
    if (Start_MemMana(in.range(0, 1 << 16) + 64) != 1) return 0;
    std::vector<Block> live;
    std::deque<unsigned char *> slots;
    std::vector<unsigned char *> dead;
    int local = 0;
    for (int step = 0; step < 200 && in.left(); ++step) {
        int op = in.byte() % 7;
        // With no live block any op becomes an allocation, which keeps the later branches from
        // taking a remainder by zero or reading live[0].
        if (op <= 1 || live.empty()) {
            // The remainder keeps its sign, so lengths run from -4095 to 4095: -5000 gives -904. A
            // block returned for a length below 1 is tracked with 0 bytes.
            int len = in.signedWord() % 4096;
            auto *p = static_cast<unsigned char *>(op == 1 ? Zmallok(len) : Mallok(len));
            if (p) {
                int n = len > 0 ? len : 0;
                unsigned char f = in.byte();
                std::memset(p, f, static_cast<size_t>(n));
                slots.push_back(p);
                live.push_back({&slots.back(), n, f});
            }
        } else if (op == 2) {
            size_t i = in.byte() % live.size();
            if (Mpree(live[i].p()) != 1) abort();
            dead.push_back(live[i].p());
            live.erase(live.begin() + static_cast<long>(i));
        } else if (op == 3) {
            size_t i = in.byte() % live.size();
            int len = in.range(0, 5000);
            unsigned char *old = live[i].p();
            auto *q = static_cast<unsigned char *>(Rememllok(old, len));
            // On null the entry is left alone, and check() then expects the old bytes still in
            // place. On success the shorter length counts: 100 bytes resized to 40 compares 40.
            if (q) {
                int kept = len < live[i].len ? len : live[i].len;
                for (int k = 0; k < kept; ++k)
                    if (q[k] != live[i].fill) abort();
                std::memset(q, live[i].fill, static_cast<size_t>(len));
                dead.push_back(old);
                *live[i].slot = q;
                live[i].len = len;
            }
        } else if (op == 4) {
            // Pointers that are not blocks: each is refused and changes nothing.
            const long before = useMsize;
            unsigned char *probe[] = {live[0].p() + 1 + in.byte() % 16,
                                      reinterpret_cast<unsigned char *>(&local), MEM_EP,
                                      dead.empty() ? nullptr : dead[in.byte() % dead.size()]};
            for (unsigned char *p : probe) {
                // A stale address may have been handed out again to a live block; freeing it would
                // then rightly succeed, so such a probe is skipped.
                bool isLive = false;
                for (const Block &b : live) isLive = isLive || b.p() == p;
                if (!isLive && Mpree(p) != 0) abort();
            }
            if (useMsize != before) abort();
        } else if (op == 5) {
            // Only this slot is registered for rewriting, so the other blocks must keep their
            // addresses to pass check().
            setRetptr(reinterpret_cast<void **>(live[in.byte() % live.size()].slot));
            MemoryCompact();
        } else {
            End_MemMana();
            live.clear();
            slots.clear();
            dead.clear();
            if (Start_MemMana(in.range(0, 1 << 16) + 64) != 1) return 0;
        }
        check(live);
    }
    End_MemMana();
    Set_MemSize = 0;
    return 0;
}
