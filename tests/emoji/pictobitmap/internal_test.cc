// Tests of the emoji cache's internals: the lists stay in step with the maps through any mix of
// requests (checked against a model of least-recently-used caches), the cache's invariant checker,
// list order under hash collisions, out-of-memory at every allocation, and the debug dumps.
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "emoji/pictobitmap/pictobitmap_cache.h"
#include "tests/emoji/pictobitmap/cache_test_support.h"
#include "tests/emoji/pictobitmap/gif_builder.h"
#include "tests/support/fault_injection.h"
#include "tests/support/log_capture.h"

namespace tavi::test::emoji {
namespace {

// Sends requests through a fixture that makes the cache before each test and frees it afterwards,
// then looks straight at the cache's global maps and linked lists. Requests with real GIF bytes
// fill the cache, while undecodable bytes can succeed only on a hit, which is how a test asks
// whether a key is cached. Recency is read from list order: the oldest entry follows the head and
// the newest is the tail. Tests that swap in the failing allocator rely on TearDown to put malloc
// back.
constexpr int kFrameMs = 100;

// Both caches are made and hold the cache's invariant (map and list with the same keys, the
// sentinel pointing to itself, the tail on the last key node, keys holding their own hashes).
void expectConsistent() {
    // A failed ASSERT returns only from this helper, so callers that must not go on wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(g_bitmapMap, nullptr);
    ASSERT_NE(g_frameNumMap, nullptr);
    EXPECT_TRUE(pictoCacheIsConsistent());
}

// Gives the ids oldest first. The head carries no key and is skipped; the sentinel points to
// itself, so the walk has to stop on reaching it rather than on null. The list must have been
// made.
std::vector<uint32_t> listedIds() {
    std::vector<uint32_t> ids;
    for (const _Bitmap_Node *node = g_bitmapHead->next; node != g_bitmapSentinel;
         node = node->next) {
        ids.push_back(node->key->id);
    }
    return ids;
}

class CacheInternals : public testing::Test {
  protected:
    void SetUp() override {
        // The path has to be in place before Initialize looks for the wrapper library.
        setenv("TAVI_EMOJI_WRAPPER_SYSTEM_PATH", WRAPPER_PATH, 1);
        SetBitmapCacheSize(100);
        ASSERT_EQ(Initialize(), 0);
    }
    void TearDown() override {
        // The allocator is put back first, so a test cut short by an ASSERT doesn't pass a pending
        // failure on to Finalize or to the next test.
        g_pictoMalloc = malloc;
        tavi::test::allocFaults().disarm();
        Finalize();
        EXPECT_EQ(g_bitmapMap, nullptr);
        EXPECT_EQ(g_frameNumMap, nullptr);
    }
    // The frame is drawn into a bitmap that dies with the call, so tests see only the result: 0
    // when served, -1 when refused.
    int get(const std::vector<uint8_t> &bytes, unsigned id, int frame, float tag = 0.0f) {
        OwnedBitmap out;
        return GetBitmap(bytes.data(), static_cast<int>(bytes.size()), out.get(), id, frame, tag,
                         kFrameMs);
    }
    int frameCount(const std::vector<uint8_t> &bytes, unsigned id) {
        return GetFrameCount(bytes.data(), static_cast<int>(bytes.size()), id, kFrameMs);
    }
    // Three frames, so requests may use frames 0 to 2 and a successful count is 3.
    const std::vector<uint8_t> anim_ = solidAnimation(4, 4, 3);
};

// Sizes 0 and -7 must still give room for at least one entry, and the upper bound of 8 shows that
// a negative size isn't taken for a huge unsigned one. The lower bound is checked on the bitmap
// map, the upper on the frame-count map.
TEST_F(CacheInternals, MapsStartAtTheCacheSize) {
    Finalize();
    struct {
        int size;
        size_t atLeast, atMost;
    } cases[] = {{1000, 1000, 4096}, {0, 1, 8}, {-7, 1, 8}};
    for (const auto &c : cases) {
        SetBitmapCacheSize(c.size);
        ASSERT_EQ(Initialize(), 0);
        EXPECT_GE(hashmapCurrentCapacity(g_bitmapMap), c.atLeast) << c.size;
        EXPECT_LE(hashmapCurrentCapacity(g_frameNumMap), c.atMost) << c.size;
        Finalize();
    }
    SetBitmapCacheSize(100);
    ASSERT_EQ(Initialize(), 0);
}

// Random requests against a model: a frame request with undecodable bytes succeeds exactly
// when the model holds the key; with real bytes it always succeeds and inserts on a miss,
// evicting the model's oldest entry when the model was at the bound.
TEST_F(CacheInternals, RandomRequestsMatchALeastRecentlyUsedModel) {
    struct Key {
        uint32_t id;
        int frame;
        float tag;
        bool operator==(const Key &) const = default;
    };
    // In both models the front is the oldest entry and the back the most recently used.
    std::list<Key> frames;
    std::list<uint32_t> counts;
    // The fixed seed makes a failing step come up again on the next run.
    std::mt19937 rng(20240601);
    int bound = 3;
    SetBitmapCacheSize(bound);
    for (int step = 0; step < 3000; step++) {
        SCOPED_TRACE("step " + std::to_string(step));
        int op = static_cast<int>(rng() % 10);
        bool real = rng() % 2 == 0;
        const std::vector<uint8_t> &bytes = real ? anim_ : undecodable();
        // A new bound trims nothing by itself, in the model as in the cache. After shrinking from
        // 4 entries to a bound of 1, a miss drops one and adds one, so the size stays 4.
        if (op == 0) {
            bound = static_cast<int>(rng() % 5);
            SetBitmapCacheSize(bound);
        } else if (op < 7) {
            // There are 3 * 3 * 2 = 18 possible keys against a bound of at most 4, so hits, misses
            // and evictions all come up often.
            Key k{static_cast<uint32_t>(rng() % 3), static_cast<int>(rng() % 3),
                  rng() % 2 ? 1.0f : 2.0f};
            auto it = std::find(frames.begin(), frames.end(), k);
            bool hit = it != frames.end();
            // Reads as (hit || real) ? 0 : -1, so only a miss with undecodable bytes is refused.
            ASSERT_EQ(get(bytes, k.id, k.frame, k.tag), hit || real ? 0 : -1);
            if (hit) {
                // A hit makes the entry the newest whichever bytes came with it.
                frames.erase(it);
                frames.push_back(k);
            } else if (real) {
                // The empty check matters at bound 0, where 0 >= 0 would pop from an empty list.
                // The outcome is that a bound of 0 still keeps one entry.
                if (!frames.empty() && static_cast<int>(frames.size()) >= bound) frames.pop_front();
                frames.push_back(k);
            }
        } else {
            uint32_t id = static_cast<uint32_t>(rng() % 5);
            auto it = std::find(counts.begin(), counts.end(), id);
            bool hit = it != counts.end();
            ASSERT_EQ(frameCount(bytes, id), hit || real ? 3 : -1);
            if (hit) {
                counts.erase(it);
                counts.push_back(id);
            } else if (real) {
                // The frame-count cache follows the same eviction rule and bound, but keeps its
                // own order.
                if (!counts.empty() && static_cast<int>(counts.size()) >= bound) counts.pop_front();
                counts.push_back(id);
            }
        }
        // Checked after every step, so a mismatch is reported at the request that caused it.
        ASSERT_NO_FATAL_FAILURE(expectConsistent());
        ASSERT_EQ(hashmapSize(g_bitmapMap), frames.size());
        ASSERT_EQ(hashmapSize(g_frameNumMap), counts.size());
    }
}

// The invariant checker itself: each way of breaking the structure is caught, and undoing it
// makes the cache sound again (which the library's own asserts then rely on).
TEST_F(CacheInternals, CheckerCatchesEachBrokenInvariant) {
    for (unsigned id = 1; id <= 3; id++) ASSERT_EQ(get(anim_, id, 0), 0);
    for (unsigned id = 1; id <= 2; id++) ASSERT_EQ(frameCount(anim_, id), 3);
    ASSERT_TRUE(pictoCacheIsConsistent());
    // These pointers are taken while the list is whole; both the corruptions and their undoing go
    // through them, since a broken list can't be walked to find the nodes again.
    _Bitmap_Node *first = g_bitmapHead->next, *second = first->next, *third = second->next;
    ASSERT_EQ(third, g_bitmapTail);
    _FrameNum_Node *count = g_frameNumHead->next;
    // The copy has the same hash and fields at another address. It is declared outside the cases
    // so that it outlives the corruption that lists it.
    Bitmap_Key twin = *first->key;  // a separate key equal to the oldest one

    using Restore = std::function<void()>;
    struct {
        const char *what;
        std::function<Restore()> corrupt;  // breaks one thing and returns what undoes it
    } cases[] = {
        {"tail short of the last node",
         [&]() -> Restore {
             g_bitmapTail = second;
             return [=] { g_bitmapTail = third; };
         }},
        {"sentinel leading back into the list",
         [&]() -> Restore {
             g_bitmapSentinel->next = first;
             return [] { g_bitmapSentinel->next = g_bitmapSentinel; };
         }},
        {"head holding a key",
         [&]() -> Restore {
             g_bitmapHead->key = first->key;
             return [] { g_bitmapHead->key = nullptr; };
         }},
        {"listed key missing from the map",
         [&]() -> Restore {
             // The node stays listed while its entry is gone. The undoing lambdas capture by copy
             // because locals such as bitmap no longer exist once corrupt has returned.
             void *bitmap = hashmapRemove(g_bitmapMap, second->key);
             return [=] { hashmapPut(g_bitmapMap, second->key, bitmap); };
         }},
        {"map key missing from the list",
         [&]() -> Restore {
             // Skips the oldest node: the map still has three keys, but the list reaches only two.
             g_bitmapHead->next = second;
             return [=] { g_bitmapHead->next = first; };
         }},
        {"one key listed twice",
         [&]() -> Restore {
             Bitmap_Key *own = third->key;
             // The list still has as many nodes as the map has entries, so comparing counts can't
             // reveal this; the keys themselves have to be checked.
             third->key = first->key;
             return [=] { third->key = own; };
         }},
        {"two equal keys listed",
         [&]() -> Restore {
             Bitmap_Key *own = third->key;
             // Here the repeated key sits at a different address, so comparing pointers wouldn't
             // reveal it either.
             third->key = &twin;
             return [=] { third->key = own; };
         }},
        {"list looping before the sentinel",
         [&]() -> Restore {
             // A walk that only waits for the sentinel would never end here, so the checker has to
             // limit its steps.
             third->next = first;
             return [=] { third->next = g_bitmapSentinel; };
         }},
        {"key holding a stale hash",
         [&]() -> Restore {
             // Flipping the lowest bit changes the stored hash, and flipping it again brings the
             // old value back.
             second->key->hash ^= 1;
             return [=] { second->key->hash ^= 1; };
         }},
        {"frame count below 1",
         [&]() -> Restore {
             count->key->count = 0;
             // 3 is the count that anim_ gave this entry.
             return [=] { count->key->count = 3; };
         }},
        {"frame-count entry holding another key",
         [&]() -> Restore {
             // hashmapPut on a key already present replaces the value and returns the old one,
             // which the undoing puts back.
             void *own = hashmapPut(g_frameNumMap, count->key, count->next->key);
             return [=] { hashmapPut(g_frameNumMap, count->key, own); };
         }},
        {"half-made cache",
         [&]() -> Restore {
             _FrameNum_Node *sentinel = g_frameNumSentinel;
             // One missing pointer among otherwise complete structures must count as broken, not
             // as a cache that was never made.
             g_frameNumSentinel = nullptr;
             return [=] { g_frameNumSentinel = sentinel; };
         }},
        {"list without its map",
         [&]() -> Restore {
             Hashmap *map = g_frameNumMap;
             g_frameNumMap = nullptr;
             return [=] { g_frameNumMap = map; };
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Restore restore = c.corrupt();
        EXPECT_FALSE(pictoCacheIsConsistent());
        restore();
        // Stops the test if the undoing failed, because later cases would then be judged on an
        // already broken cache.
        ASSERT_TRUE(pictoCacheIsConsistent());
    }
}

// Needs two ids whose keys hash alike, so that only a full key comparison tells their nodes apart.
// The order goes from a, b, 1 to a, 1, b and then 1, b, a. Matching nodes by hash alone would move
// a's node on the hit for b, as a comes first in the list.
TEST_F(CacheInternals, CollidingKeysMoveAndLeaveByTheirOwnNode) {
    auto [a, b] = collidingIds([](uint32_t id) { return frameKeyHash(id, 0, 0.0f); });
    ASSERT_EQ(get(anim_, a, 0), 0);
    ASSERT_EQ(get(anim_, b, 0), 0);
    ASSERT_EQ(get(anim_, 1, 0), 0);
    EXPECT_EQ(listedIds(), (std::vector<uint32_t>{a, b, 1}));
    ASSERT_EQ(get(undecodable(), b, 0), 0);  // hit on the newer of the two
    EXPECT_EQ(listedIds(), (std::vector<uint32_t>{a, 1, b}));
    ASSERT_EQ(get(undecodable(), a, 0), 0);
    EXPECT_EQ(listedIds(), (std::vector<uint32_t>{1, b, a}));
    expectConsistent();
}

// NaN never equals itself under ==. A map comparing tags that way couldn't find the key to remove
// on eviction, and would keep growing over the six requests while the list stayed at 2. The test
// doesn't fix whether a repeat is a hit or a new entry, as the bound of 2 holds either way.
TEST_F(CacheInternals, NanTagsLeaveTheMapWhenEvicted) {
    SetBitmapCacheSize(2);
    const float nan = std::nanf("");
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(get(anim_, 3, 0, nan), 0);
        ASSERT_NO_FATAL_FAILURE(expectConsistent());
        EXPECT_LE(hashmapSize(g_bitmapMap), 2u);
    }
}

TEST_F(CacheInternals, OutOfMemoryAtEachAllocationOfAFrameRequest) {
    g_pictoMalloc = tavi::test::faultyMalloc;
    // A miss allocates the key, then the list node; a hit allocates the lookup key, then the
    // node it is moved into. Each failure either refuses the request or serves the frame
    // without caching it, and never leaves map and list apart.
    struct {
        const char *what;
        bool primeFirst;  // the key is cached before the failing request
        // Counts allocations from the moment of arming, starting at 0: 0 fails the key and 1 the
        // node.
        long failAt;
        int result;
        const char *message;
        bool cachedAfter;
    } cases[] = {
        {"miss, key", false, 0, -1, "GetBitmap() Failed to malloc", false},
        {"miss, node", false, 1, 0, "AddBitmapNode() Failed to malloc", false},
        {"hit, key", true, 0, -1, "GetBitmap() Failed to malloc", true},
        {"hit, node", true, 1, 0, "AddBitmapNode() Failed to malloc", false},
    };
    // A new id for each case keeps an entry left by an earlier one from turning a miss into a hit.
    unsigned id = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.primeFirst) {
            ASSERT_EQ(get(anim_, id, 0), 0);
        }
        tavi::test::LogCapture log;
        tavi::test::allocFaults().failOnce(c.failAt);
        // Primed cases send undecodable bytes, so a result of 0 there can only come from the
        // cache; misses need real bytes to get as far as the node.
        EXPECT_EQ(get(c.primeFirst ? undecodable() : anim_, id, 0), c.result);
        // Proves that the failure was really reached; otherwise a result of 0 could just mean that
        // nothing went wrong.
        EXPECT_TRUE(tavi::test::allocFaults().failed());
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
        tavi::test::allocFaults().disarm();
        ASSERT_NO_FATAL_FAILURE(expectConsistent());
        // The probe itself can't change the answer: with undecodable bytes, a key that isn't
        // cached is refused and not inserted.
        EXPECT_EQ(get(undecodable(), id, 0) == 0, c.cachedAfter);
        id++;
    }
}

// Follows the frame-request test, but success shows as the count 3 instead of 0. A lost node still
// returns the right count and only costs the entry its place in the cache.
TEST_F(CacheInternals, OutOfMemoryAtEachAllocationOfACountRequest) {
    g_pictoMalloc = tavi::test::faultyMalloc;
    struct {
        const char *what;
        bool primeFirst;
        long failAt;
        int result;
        const char *message;
        bool cachedAfter;
    } cases[] = {
        {"miss, key", false, 0, -1, "GetFrameCount() Failed to malloc", false},
        {"miss, node", false, 1, 3, "AddFrameNumNode() Failed to malloc", false},
        {"hit, key", true, 0, -1, "GetFrameCount() Failed to malloc", true},
        {"hit, node", true, 1, 3, "AddFrameNumNode() Failed to malloc", false},
    };
    unsigned id = 60;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.primeFirst) {
            ASSERT_EQ(frameCount(anim_, id), 3);
        }
        tavi::test::LogCapture log;
        tavi::test::allocFaults().failOnce(c.failAt);
        EXPECT_EQ(frameCount(c.primeFirst ? undecodable() : anim_, id), c.result);
        EXPECT_TRUE(tavi::test::allocFaults().failed());
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
        tavi::test::allocFaults().disarm();
        ASSERT_NO_FATAL_FAILURE(expectConsistent());
        EXPECT_EQ(frameCount(undecodable(), id) == 3, c.cachedAfter);
        id++;
    }
}

TEST_F(CacheInternals, OutOfMemoryWhileMakingTheLists) {
    // The fixture's lists have to go first, or Initialize would have none to allocate.
    Finalize();
    g_pictoMalloc = tavi::test::faultyMalloc;
    // Initialize allocates the bitmap list's head and sentinel, then the frame-count list's.
    struct {
        // For 2 and 3 the bitmap list is already complete when the failure strikes, so those cases
        // also cover releasing it.
        long failAt;
        const char *message;
        const char *final;
    } cases[] = {
        {0, "InitBitmapList(BitmapHead) Failed to malloc",
         "Initialize() Failed to InitBitmapList()"},
        {1, "InitBitmapList() Failed to malloc", "Initialize() Failed to InitBitmapList()"},
        {2, "InitFrameNumList(FrameNumHead) Failed to malloc",
         "Initialize() Failed to InitFrameNumList()"},
        {3, "InitFrameNumList() Failed to malloc", "Initialize() Failed to InitFrameNumList()"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        tavi::test::LogCapture log;
        tavi::test::allocFaults().failOnce(c.failAt);
        EXPECT_EQ(Initialize(), -1);
        EXPECT_TRUE(tavi::test::allocFaults().failed());
        tavi::test::allocFaults().disarm();
        bool atError = false;
        for (const auto &line : log.lines()) {
            // The allocation message has to be logged as an error, while the summary from
            // Initialize is checked by text alone.
            if (line.text == c.message && line.prio == ANDROID_LOG_ERROR) atError = true;
        }
        EXPECT_TRUE(atError) << log.dump();
        EXPECT_TRUE(log.contains(c.final)) << log.dump();
        // Nothing half-made is left behind (the leak checker watches), and a retry completes.
        Finalize();
    }
    ASSERT_EQ(Initialize(), 0);
    expectConsistent();
}

TEST_F(CacheInternals, DumpsListTheHashesOldestFirst) {
    ASSERT_EQ(get(anim_, 1, 0), 0);
    ASSERT_EQ(get(anim_, 2, 0), 0);
    ASSERT_EQ(frameCount(anim_, 5), 3);
    // Capturing starts after the requests, so that only the dump's lines are compared.
    tavi::test::LogCapture log;
    PrintBitmapList(g_bitmapHead);
    PrintFrameNumList(g_frameNumHead);
    std::vector<std::string> texts;
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.prio, ANDROID_LOG_DEBUG);
        EXPECT_EQ(line.tag, "PictoBitmapLibrary");
        texts.push_back(line.text);
    }
    // The dumps print hashes as signed numbers: a hash of 0xFFFFFFFF is expected as "-1".
    auto asInt = [](uint32_t h) { return std::to_string(static_cast<int>(h)); };
    // Comparing the whole vector fixes the order and rules out extra lines.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "BitmapList Start --------", asInt(frameKeyHash(1, 0, 0.0f)),
                         asInt(frameKeyHash(2, 0, 0.0f)), "BitmapList End --------",
                         "FrameNumList Start --------", asInt(countKeyHash(5)),
                         "FrameNumList End --------"}));
}

// The new entries are the tails, so their keys can be read there. The frame-count key stores 3 yet
// hashes as if its count were 1: a lookup doesn't know the count beforehand, so a hash that
// included the real one would never be found again.
TEST_F(CacheInternals, KeysHashWithTheirHashFieldCleared) {
    ASSERT_EQ(get(anim_, 77, 2, 0.5f), 0);
    ASSERT_EQ(frameCount(anim_, 77), 3);
    EXPECT_EQ(g_bitmapTail->key->hash, frameKeyHash(77, 2, 0.5f));
    EXPECT_EQ(g_frameNumTail->key->hash, countKeyHash(77));
    EXPECT_EQ(g_frameNumTail->key->count, 3);
}

}  // namespace
}  // namespace tavi::test::emoji
