// Tests of the 16-bit sample ring under the latency queue: its behaviour as a bounded FIFO, the
// count limits, and its invariant across wrap-arounds.
#include "audio/soundfocus/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

using qvutil::RingBuffer;

namespace {

std::vector<short> ramp(int n, short first) {
    std::vector<short> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(RingBuffer, StuffedRingOffersZeros) {
    RingBuffer r(768);
    EXPECT_EQ(r.Stuff(256), 256);
    EXPECT_EQ(r.Size(), 256);
    std::vector<short> out(256, 99);
    EXPECT_EQ(r.Read(out.data(), 256), 256);
    EXPECT_EQ(out, std::vector<short>(256, 0));
    EXPECT_EQ(r.Size(), 0);
}

TEST(RingBuffer, CountLimits) {
    RingBuffer r(16);
    short buf[32] = {};
    struct Case {
        const char *op;
        int n;
        int expect;
    };
    const Case cases[] = {
        {"write", 0, 0},  {"write", -1, -1}, {"write", 17, -1}, {"read", 0, -1},  {"read", -3, -1},
        {"read", 17, -1}, {"stuff", 0, -1},  {"stuff", 17, -1}, {"flush", 0, -1}, {"flush", 17, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.n);
        const std::string op = c.op;
        int got = op == "write"   ? r.Write(buf, c.n)
                  : op == "read"  ? r.Read(buf, c.n)
                  : op == "stuff" ? r.Stuff(c.n)
                                  : r.Flush(c.n);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(r.Size(), 0);
    }
}

TEST(RingBuffer, FullAndEmptyRings) {
    RingBuffer r(8);
    const auto data = ramp(8, 1);
    EXPECT_EQ(r.Write(data.data(), 8), 8);
    EXPECT_EQ(r.Size(), 8);
    EXPECT_EQ(r.Write(data.data(), 3), 0);  // no room: dropped
    std::vector<short> out(8, -1);
    EXPECT_EQ(r.Read(out.data(), 8), 8);
    EXPECT_EQ(out, data);
    std::vector<short> untouched(4, 77);
    EXPECT_EQ(r.Read(untouched.data(), 4), 0);
    EXPECT_EQ(untouched, std::vector<short>(4, 77));
}

TEST(RingBuffer, PartialWritesAndReadsAcrossTheEnd) {
    RingBuffer r(10);
    const auto a = ramp(7, 1);
    ASSERT_EQ(r.Write(a.data(), 7), 7);
    short out[10] = {};
    ASSERT_EQ(r.Read(out, 5), 5);  // 6, 7 stay; read index at 5
    const auto b = ramp(9, 100);
    // 3 slots to the end, then 5 in front of the read index; the last one is dropped.
    EXPECT_EQ(r.Write(b.data(), 9), 8);
    EXPECT_EQ(r.Size(), 10);
    std::vector<short> all(10, -1);
    EXPECT_EQ(r.Read(all.data(), 10), 10);
    const std::vector<short> expect = {6, 7, 100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(all, expect);
    // Asking for more than stored gives what there is and leaves the rest of dst alone.
    ASSERT_EQ(r.Write(a.data(), 3), 3);
    std::vector<short> more(6, -9);
    EXPECT_EQ(r.Read(more.data(), 6), 3);
    EXPECT_EQ(more, (std::vector<short>{1, 2, 3, -9, -9, -9}));
}

TEST(RingBuffer, FlushDropsWithoutCopying) {
    RingBuffer r(6);
    const auto a = ramp(5, 1);
    r.Write(a.data(), 5);
    EXPECT_EQ(r.Flush(2), 2);
    EXPECT_EQ(r.Size(), 3);
    EXPECT_EQ(r.Flush(6), 3);
    EXPECT_EQ(r.Size(), 0);
}

TEST(RingBuffer, StuffReoffersOldSamples) {
    RingBuffer r(8);
    const auto a = ramp(6, 1);
    r.Write(a.data(), 6);
    short out[8];
    r.Read(out, 4);
    EXPECT_EQ(r.Stuff(2), 2);
    std::vector<short> back(4);
    EXPECT_EQ(r.Read(back.data(), 4), 4);
    EXPECT_EQ(back, (std::vector<short>{3, 4, 5, 6}));
}

TEST(RingBuffer, StuffOnARingFilledToItsEndStaysConsistent) {
    // The write index sits exactly at the end of the storage; stuffing may only reclaim the
    // slots in front of the read index.
    RingBuffer r(8);
    const auto a = ramp(8, 1);
    r.Write(a.data(), 8);
    short out[8];
    r.Read(out, 2);
    EXPECT_EQ(r.Stuff(5), 2);
    EXPECT_EQ(r.Size(), 8);
    std::vector<short> all(8);
    EXPECT_EQ(r.Read(all.data(), 8), 8);
    EXPECT_EQ(all, a);
}

// One step of a ring walk: the operation, its count, and the result and fill it must give.
struct RingStep {
    char op;  // 'w'rite, 'r'ead, 's'tuff, 'f'lush
    int n;
    int result;
    int size;
};

int apply(RingBuffer &r, const RingStep &step) {
    std::vector<short> buf(static_cast<size_t>(std::max(step.n, 1)), 5);
    switch (step.op) {
        case 'w':
            return r.Write(buf.data(), step.n);
        case 'r':
            return r.Read(buf.data(), step.n);
        case 's':
            return r.Stuff(step.n);
        default:
            return r.Flush(step.n);
    }
}

TEST(RingBuffer, InvariantHoldsThroughEachWrapAround) {
    // Walks over a ring of 8 that take every operation across the end of the storage and back,
    // with the ring filled to its end, full and empty.
    struct {
        const char *what;
        std::vector<RingStep> steps;
    } walks[] = {
        {"write and read across the end",
         {{'w', 6, 6, 6},
          {'r', 5, 5, 1},
          {'w', 6, 6, 7},
          {'r', 4, 4, 3},
          {'w', 8, 5, 8},
          {'r', 8, 8, 0},
          {'r', 1, 0, 0}}},
        {"filled to the end, then wrapped by a write",
         {{'w', 8, 8, 8}, {'r', 3, 3, 5}, {'w', 4, 3, 8}, {'r', 8, 8, 0}}},
        {"stuff across the start",
         {{'w', 3, 3, 3}, {'r', 2, 2, 1}, {'s', 4, 4, 5}, {'s', 8, 3, 8}, {'r', 8, 8, 0}}},
        {"stuff with the write index at the end",
         {{'w', 8, 8, 8}, {'r', 6, 6, 2}, {'s', 8, 6, 8}, {'f', 8, 8, 0}}},
        {"flush across the end",
         {{'w', 7, 7, 7}, {'r', 6, 6, 1}, {'w', 5, 5, 6}, {'f', 3, 3, 3}, {'f', 8, 3, 0}}},
        {"refused counts change nothing",
         {{'w', 5, 5, 5},
          {'w', 9, RingBuffer::kBadCount, 5},
          {'r', 0, RingBuffer::kBadCount, 5},
          {'s', -1, RingBuffer::kBadCount, 5},
          {'f', 9, RingBuffer::kBadCount, 5}}},
    };
    for (const auto &walk : walks) {
        SCOPED_TRACE(walk.what);
        RingBuffer r(8);
        ASSERT_TRUE(r.isConsistent());
        for (size_t i = 0; i < walk.steps.size(); ++i) {
            const RingStep &step = walk.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << ": " << step.op << " " << step.n);
            EXPECT_EQ(apply(r, step), step.result);
            EXPECT_EQ(r.Size(), step.size);
            ASSERT_TRUE(r.isConsistent());
        }
    }
}

TEST(RingBuffer, InvariantHoldsUnderRandomOperations) {
    // Every operation moves the fill by exactly what it reports, and the ring stays sound, over
    // many laps of rings of several sizes.
    std::mt19937 gen(7);
    for (int capacity : {1, 2, 5, 256, 768}) {
        SCOPED_TRACE(capacity);
        RingBuffer r(capacity);
        std::uniform_int_distribution<int> count(0, capacity), op(0, 3);
        for (int step = 0; step < 4000; ++step) {
            const RingStep s{"wrsf"[op(gen)], count(gen), 0, 0};
            const int before = r.Size();
            const int result = apply(r, s);
            const bool refused = result == RingBuffer::kBadCount;
            ASSERT_EQ(refused, s.n == 0 && s.op != 'w') << s.op << " " << s.n;
            const int moved = refused ? 0 : (s.op == 'w' || s.op == 's') ? result : -result;
            ASSERT_EQ(r.Size(), before + moved) << s.op << " " << s.n;
            ASSERT_TRUE(r.isConsistent()) << "step " << step;
        }
    }
}

TEST(RingBuffer, BehavesLikeABoundedFifo) {
    // Random writes and reads against a model queue: what fits is kept in order, the rest is
    // dropped, and reads give back what was stored.
    std::mt19937 gen(42);
    for (int capacity : {1, 7, 64, 768}) {
        SCOPED_TRACE(capacity);
        RingBuffer r(capacity);
        std::deque<short> model;
        short next = 0;
        std::uniform_int_distribution<int> count(1, capacity);
        for (int step = 0; step < 2000; ++step) {
            const int n = count(gen);
            if (gen() & 1) {
                std::vector<short> src(static_cast<size_t>(n));
                for (auto &s : src) s = next++;
                const int stored = r.Write(src.data(), n);
                const int room = capacity - static_cast<int>(model.size());
                ASSERT_EQ(stored, std::min(n, room));
                for (int i = 0; i < stored; ++i) model.push_back(src[i]);
            } else {
                std::vector<short> dst(static_cast<size_t>(n), -1);
                const int got = r.Read(dst.data(), n);
                ASSERT_EQ(got, std::min(n, static_cast<int>(model.size())));
                for (int i = 0; i < got; ++i) {
                    ASSERT_EQ(dst[i], model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(r.Size(), static_cast<int>(model.size()));
        }
    }
}

}  // namespace
