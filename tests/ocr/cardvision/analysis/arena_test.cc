// Arena memory: rounding and first-fit placement, merges on free, automatic starts and restarts,
// rejected frees, resizing, and a long random run checked against a model of the live blocks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::nodeAt;
using tavi::test::cv::ScopedArena;

// Drives the arena allocator through its calls, then checks its globals and block headers as well
// as the returned pointers. That state is global, so the fixture, and the loop over the edge
// cases, close any arena and set Set_MemSize back to 0 before each run. The function here steps
// back NODEsize bytes from a data pointer to the block's header and returns a copy, so a value
// read earlier does not follow later changes. The random run keeps its own map of live blocks and
// compares the arena with it after each step.
MemNode node(void *p) {
    return nodeAt(reinterpret_cast<MemNode *>(static_cast<unsigned char *>(p) - NODEsize));
}

// A request that opens an arena by itself can leave Set_MemSize at 80000000 or 268435456, while 0
// is the value under which the default size applies. Both the arena and this setting are therefore
// reset before and after each test.
class ArenaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        End_MemMana();
        Set_MemSize = 0;
    }
    void TearDown() override {
        End_MemMana();
        Set_MemSize = 0;
    }
};

TEST_F(ArenaTest, RequestsAreRoundedToAlignedSpans) {
    struct Case {
        int request;
        size_t span;
    };
    // Positive requests are rounded up to a multiple of 8 and get 8 more bytes: 9 becomes 16 + 8 =
    // 24 and 100 becomes 104 + 8 = 112. Zero and negative lengths still give a block, of span 24.
    const Case cases[] = {{0, 24}, {-5, 24}, {1, 16},  {7, 16},
                          {8, 16}, {9, 24},  {16, 24}, {100, 112}};
    ScopedArena arena(1 << 16);
    ASSERT_TRUE(arena.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        void *p = Mallok(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(cdArenaBlockSpan(p), c.span);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    EXPECT_TRUE(cdArenaConsistent());
}

// The edge cases of the arena, one row each; every row runs with no arena and the default
// automatic size to begin with.
TEST_F(ArenaTest, EdgeCases) {
    struct EdgeCase {
        const char *what;
        void (*run)();
    };
    const EdgeCase edgeCases[] = {
        {"fresh arena layout",
         [] {
             ASSERT_EQ(Start_MemMana(4096), 1);
             EXPECT_EQ(NODEsize, static_cast<int>(sizeof(MemNode)));
             EXPECT_EQ(nodenum, 2);
             EXPECT_EQ(MemID, 2);
             EXPECT_EQ(useMsize, 0);
             EXPECT_EQ(nodeAt(memp_sp).id, 1);
             EXPECT_EQ(nodeAt(memp_ep).data, MEM_EP);
             EXPECT_EQ(reinterpret_cast<unsigned char *>(memp_ep) + NODEsize, MEM_EP);
             // The first block is the start node's own data area, and the start node's free size
             // decides.
             int fits = nodeAt(memp_sp).freeSize - NODEsize - 8 -
                        8;  // rounded size + header must stay below it
             void *first = Mallok(fits);
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(first, nodeAt(memp_sp).data);
             EXPECT_EQ(node(first).id, 2);
             End_MemMana();
             ASSERT_EQ(Start_MemMana(4096), 1);
             // This asks for 8 bytes more than fits did: header plus span now equals the free size
             // instead of staying 8 below it, and a request is served only when the sum is
             // strictly less.
             EXPECT_EQ(Mallok(nodeAt(memp_sp).freeSize - NODEsize - 8),
                       nullptr);      // exactly header + span: refused
             EXPECT_EQ(useMsize, 0);  // a failed request does not count
         }},
        {"freeing merges with free neighbours but not into the start node",
         [] {
             ScopedArena arena(1 << 16);
             void *a = Mallok(32);
             void *b = Mallok(32);
             void *c = Mallok(32);
             void *d = Mallok(32);
             ASSERT_TRUE(a && b && c && d);
             // Six nodes at this point: the four blocks, the free rest and the end node. Freeing a
             // and b leaves the count alone, d joins the free rest (5), and c joins b on one side
             // and that rest on the other (3).
             const int nodes = nodenum;
             EXPECT_EQ(Mpree(a), 1);
             EXPECT_EQ(Mpree(b), 1);  // a is the start node: b stays a node of its own
             EXPECT_EQ(nodenum, nodes);
             EXPECT_GT(node(a).freeSize, 0);
             EXPECT_GT(node(b).freeSize, 0);
             EXPECT_EQ(Mpree(d), 1);  // merges with the free remainder behind it
             EXPECT_EQ(nodenum, nodes - 1);
             EXPECT_EQ(Mpree(c), 1);  // between two free nodes, the earlier not the start: one node
             EXPECT_EQ(nodenum, 3);
             EXPECT_EQ(node(b).next, memp_ep);
             EXPECT_EQ(node(b).data + node(b).freeSize, reinterpret_cast<unsigned char *>(memp_ep));
             EXPECT_EQ(useMsize, 0);
             EXPECT_EQ(chk_disConMEM(0), 0);
             EXPECT_TRUE(cdArenaConsistent());
         }},
        {"rejected frees change nothing",
         [] {
             ScopedArena arena(1 << 16);
             auto *p = static_cast<unsigned char *>(Mallok(64));
             ASSERT_NE(p, nullptr);
             int local = 0;
             std::vector<unsigned char> heap(256);
             const long used = useMsize;
             const int nodes = nodenum;
             struct Case {
                 const char *what;
                 void *ptr;
             };
             // The interior pointer is aligned and inside the arena, so only the missing header
             // gives it away. The stack, heap and outside addresses have no arena header in front
             // of them at all. MEM_EP does have one, that of the end node, which is not a block to
             // free.
             const Case cases[] = {{"null", nullptr},           {"interior", p + 8},
                                   {"unaligned", p + 3},        {"stack", &local},
                                   {"heap", heap.data()},       {"end node", MEM_EP},
                                   {"below the arena", MEM_SP}, {"beyond", MEM_EP + 4096}};
             for (const Case &c : cases) {
                 SCOPED_TRACE(c.what);
                 EXPECT_EQ(Mpree(c.ptr), 0);
                 EXPECT_EQ(useMsize, used);
                 EXPECT_EQ(nodenum, nodes);
             }
             EXPECT_EQ(Mpree(p), 1);
             EXPECT_EQ(Mpree(p), 0);  // stale: already free
             EXPECT_EQ(useMsize, 0);
             End_MemMana();
             EXPECT_EQ(Mpree(p), 0);  // no arena
         }},
        {"automatic starts and restarts",
         [] {
             // No arena: the default 64 MiB serves a small request.
             void *p = Mallok(100);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(Set_MemSize, 0);
             EXPECT_EQ(MEM_EP - MemMana_Ptr, 67108864);
             End_MemMana();
             // No arena and 8 x len beyond 256 MiB: exactly 256 MiB.
             p = Mallok(40000000);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(Set_MemSize, 268435456);
             EXPECT_EQ(MEM_EP - MemMana_Ptr, 268435456);
             End_MemMana();
             Set_MemSize = 0;
             // An empty arena is replaced by one of 8 x len when that exceeds the limit...
             ASSERT_EQ(Start_MemMana(1000000), 1);
             p = Mallok(10000000);
             ASSERT_NE(p, nullptr);
             // The arena of 1000000 bytes cannot hold the request, and 8 x 10000000 = 80000000 is
             // more than the 67108864 of the default.
             EXPECT_EQ(Set_MemSize, 80000000);
             EXPECT_EQ(MEM_EP - MemMana_Ptr, 80000000);
             End_MemMana();
             Set_MemSize = 0;
             // ...but not while a block is handed out, and a failed request keeps it empty for
             // later.
             ASSERT_EQ(Start_MemMana(1000000), 1);
             void *held = Mallok(10);
             ASSERT_NE(held, nullptr);
             // Replacing the arena now would pull the memory out from under held, so the request
             // fails instead.
             EXPECT_EQ(Mallok(10000000), nullptr);
             EXPECT_EQ(Mpree(held), 1);
             EXPECT_EQ(Mallok(2000000), nullptr)
                 << "fits neither the arena nor the 64 MiB limit check";
             EXPECT_EQ(useMsize, 0);
             EXPECT_NE(Mallok(10000000), nullptr) << "the empty arena is replaced";
             // Requests whose size cannot be computed in an int give null.
             EXPECT_EQ(Mallok(INT_MAX), nullptr);
         }},
        {"resize copies the smaller of the old span and the new length",
         [] {
             ScopedArena arena(1 << 16);
             auto *p = static_cast<unsigned char *>(Mallok(10));  // span 24
             ASSERT_NE(p, nullptr);
             std::memset(p, 0xAB, 10);
             // Here min(24, 100) = 24 bytes are copied, the full old span and not just the 10
             // bytes asked for; going down to 5 further on copies 5.
             auto *big = static_cast<unsigned char *>(Rememllok(p, 100));
             ASSERT_NE(big, nullptr);
             EXPECT_EQ(Mpree(p), 0) << "the old block was freed";
             for (int i = 0; i < 10; ++i) EXPECT_EQ(big[i], 0xAB);
             std::memset(big, 0x11, 100);
             auto *small = static_cast<unsigned char *>(Rememllok(big, 5));
             ASSERT_NE(small, nullptr);
             for (int i = 0; i < 5; ++i) EXPECT_EQ(small[i], 0x11);
             // A failed resize leaves the block alone; a null or foreign pointer is a plain
             // allocation.
             EXPECT_EQ(Rememllok(small, 1 << 20), nullptr);
             EXPECT_EQ(cdArenaBlockSpan(small), 16u);
             int local = 0;
             EXPECT_NE(Rememllok(&local, 8), nullptr);
             // With a null pointer a length of 0 gives null, although Mallok(0) hands out a block.
             EXPECT_EQ(Mreallok(nullptr, 0), nullptr);
             EXPECT_NE(Mreallok(nullptr, 4), nullptr);
             EXPECT_TRUE(cdArenaConsistent());
         }},
    };
    for (const EdgeCase &c : edgeCases) {
        SCOPED_TRACE(c.what);
        End_MemMana();
        Set_MemSize = 0;
        c.run();
    }
}

TEST_F(ArenaTest, ZeroedBlocksRowArraysAndCompaction) {
    ScopedArena arena(1 << 16);
    auto *z = static_cast<unsigned char *>(Zmallok(40));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(z[i], 0);
    unsigned char **rows = ZmemArray_BYTE(3, 10);
    ASSERT_NE(rows, nullptr);
    // mAray counts the row arrays still held, so it must be back at 0 after the release. Rows
    // follow one another in steps of 12 bytes, 10 rounded up to a multiple of 4.
    EXPECT_EQ(mAray, 1);
    EXPECT_EQ(rows[1] - rows[0], 12);
    EXPECT_EQ(rows[2][9], 0);
    EXPECT_EQ(MfreeArray(rows), 1);
    EXPECT_EQ(mAray, 0);
    // Compaction moves a registered block down into the free space before it.
    void *gap = Mallok(64);
    auto *moved = static_cast<unsigned char *>(Mallok(16));
    std::memcpy(moved, "compaction moves", 16);
    // Registers the address of the variable, not of the block: compaction writes the block's new
    // address into moved, so the variable must still exist when MemoryCompact runs. The copy in
    // before is not updated and serves for the comparison only.
    ASSERT_EQ(setRetptr(reinterpret_cast<void **>(&moved)), 1);
    unsigned char *before = moved;
    EXPECT_EQ(Mpree(gap), 1);
    EXPECT_EQ(MemoryCompact(), 1);
    EXPECT_LT(moved, before);
    EXPECT_EQ(std::memcmp(moved, "compaction moves", 16), 0);
    EXPECT_TRUE(cdArenaConsistent());
    EXPECT_EQ(chk_disConMEM(1), 0);
}

TEST_F(ArenaTest, RandomRunAgainstAModel) {
    ScopedArena arena(1 << 20);
    struct Live {
        int len;
        unsigned char seed;
    };
    std::map<unsigned char *, Live> live;
    std::mt19937 rng(2024);
    // 7 and 256 have no common factor, so the pattern repeats only every 256 bytes, and content
    // shifted by a few bytes does not match.
    auto fill = [](unsigned char *p, int len, unsigned char seed) {
        for (int i = 0; i < len; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
    };
    auto check = [&]() {
        unsigned char *end = nullptr;
        // The map is ordered by address, so each block has to be checked against its predecessor
        // only. The gap between them must leave room for the header that sits NODEsize bytes
        // before p.
        for (auto &[p, b] : live) {
            ASSERT_GE(p, MEM_SP);
            ASSERT_LE(p + b.len, MEM_EP);
            if (end) {
                ASSERT_LE(end, p - NODEsize) << "blocks overlap";
            }
            end = p + b.len;
            for (int i = 0; i < b.len; ++i)
                ASSERT_EQ(p[i], static_cast<unsigned char>(b.seed + i * 7));
        }
        ASSERT_EQ(chk_disConMEM(0), 0);
        ASSERT_TRUE(cdArenaConsistent());
    };
    for (int step = 0; step < 4000; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (op < 4 || live.empty()) {
            // Lengths run from -5 to 2994, so empty and negative requests occur too; the model
            // stores those with 0 usable bytes.
            int len = static_cast<int>(rng() % 3000) - 5;
            bool zero = op == 1;
            auto *p = static_cast<unsigned char *>(zero ? Zmallok(len) : Mallok(len));
            if (p) {
                int n = len > 0 ? len : 0;
                if (zero) {
                    for (int i = 0; i < n; ++i) ASSERT_EQ(p[i], 0);
                }
                unsigned char seed = static_cast<unsigned char>(rng());
                fill(p, n, seed);
                ASSERT_EQ(live.count(p), 0u);
                live[p] = {n, seed};
            }
        } else if (op < 8) {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            ASSERT_EQ(Mpree(it->first), 1);
            live.erase(it);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            int len = static_cast<int>(rng() % 4000);
            Live old = it->second;
            auto *q = static_cast<unsigned char *>(Rememllok(it->first, len));
            if (q) {
                // Only bytes that the model filled can be compared, so the old length counts here
                // and not the larger span that the resize may copy.
                int kept = std::min(old.len, len);
                for (int i = 0; i < kept; ++i)
                    ASSERT_EQ(q[i], static_cast<unsigned char>(old.seed + i * 7));
                // The old entry is erased before q is stored, so the model stays right even if q
                // is the old address.
                live.erase(it);
                unsigned char seed = static_cast<unsigned char>(rng());
                fill(q, len, seed);
                live[q] = {len, seed};
            }
        }
        check();
        // A failed ASSERT inside check() returns from the lambda only, so the loop has to ask for
        // the failure and stop by itself.
        if (HasFatalFailure()) return;
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ArenaTest, OverrunsOfABlockAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A request of 10 has a span of 24, so byte 10 still lies inside the block and the write harms
    // no neighbour or header; only poisoned slack can reveal it. The volatile pointer keeps the
    // compiler from dropping the store.
    EXPECT_DEATH(
        {
            Start_MemMana(1 << 16);
            auto *p = static_cast<volatile unsigned char *>(Mallok(10));
            p[10] = 1;  // the rounding slack
        },
        "use-after-poison");
    // The freed bytes still belong to the arena's own memory, so the expected report is
    // use-after-poison and not the heap's use-after-free.
    EXPECT_DEATH(
        {
            Start_MemMana(1 << 16);
            auto *p = static_cast<volatile unsigned char *>(Mallok(16));
            Mpree(const_cast<unsigned char *>(p));
            p[0] = 1;  // freed
        },
        "use-after-poison");
}
#endif

}  // namespace
