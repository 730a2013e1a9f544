// Tests of the emoji bitmap cache through its six exported functions, with the wrapper library
// loaded from the build tree: frame counts, widths and frames of real animated GIFs, cache hits,
// least-recently-used eviction, tags, hash collisions, bad images and bad arguments.
//
// Whether an entry is cached is asked with undecodable bytes: such a request succeeds only when
// it is served from the cache, and a miss with them inserts nothing.
#include "emoji/pictobitmap/pictobitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/emoji/pictobitmap/cache_test_support.h"
#include "tests/emoji/pictobitmap/gif_builder.h"
#include "tests/support/log_capture.h"

namespace tavi::test::emoji {
namespace {

constexpr int kFrameMs = 100;  // the solid animations' frames are 10 cs long

class PictoBitmapTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_EMOJI_WRAPPER_SYSTEM_PATH", WRAPPER_PATH, 1);
        SetBitmapCacheSize(100);
        ASSERT_EQ(Initialize(), 0);
    }
    void TearDown() override { Finalize(); }

    // A request for frame `frame` of `bytes`; the bitmap gets the frame on success.
    int get(const std::vector<uint8_t> &bytes, unsigned id, int frame, float tag = 0.0f,
            OwnedBitmap *out = nullptr) {
        OwnedBitmap scratch;
        return GetBitmap(bytes.data(), static_cast<int>(bytes.size()),
                         out != nullptr ? out->get() : scratch.get(), id, frame, tag, kFrameMs);
    }
    bool cached(unsigned id, int frame, float tag = 0.0f) {
        return get(undecodable(), id, frame, tag) == 0;
    }
    bool countCached(unsigned id) {
        return GetFrameCount(undecodable().data(), static_cast<int>(undecodable().size()), id,
                             kFrameMs) > 0;
    }

    const std::vector<uint8_t> anim_ = solidAnimation(7, 5, 4);
};

TEST_F(PictoBitmapTest, FrameCountIsDurationOverFrameDuration) {
    struct {
        int frames, delayCs, frameMs, expected;
    } cases[] = {
        {4, 10, 100, 4},  // exactly one frame per frame duration
        {4, 10, 50, 8},   // a shorter frame duration counts more frames
        {3, 7, 100, 2},   // 210 ms / 100 ms, truncated
        {1, 5, 100, 1},   // shorter than one frame: still one frame
        {3, 0, 100, 1},   // no duration at all
    };
    unsigned id = 1000;
    for (const auto &c : cases) {
        std::vector<uint8_t> gif = solidAnimation(3, 3, c.frames, c.delayCs);
        EXPECT_EQ(GetFrameCount(gif.data(), static_cast<int>(gif.size()), id++, c.frameMs),
                  c.expected)
            << c.frames << " frames of " << c.delayCs << " cs at " << c.frameMs << " ms";
    }
}

TEST_F(PictoBitmapTest, FrameCountOfAVeryLongAnimationStaysPositive) {
    // 3300 frames of the longest delay (655.35 s) last longer than INT_MAX milliseconds.
    std::vector<GifFrame> frames(3300, solidFrame(0, 0, 1, 1, 1, 65535));
    std::vector<uint8_t> gif = makeGif(1, 1, testPalette(), frames);
    EXPECT_EQ(GetFrameCount(gif.data(), static_cast<int>(gif.size()), 30, 1),
              std::numeric_limits<int>::max());
    EXPECT_EQ(GetFrameCount(gif.data(), static_cast<int>(gif.size()), 31, 655350), 3300);
    // The last frame starts beyond what a frame index times a duration can reach in 32 bits
    // of milliseconds; asking for it still gives a frame.
    OwnedBitmap out;
    EXPECT_EQ(
        GetBitmap(gif.data(), static_cast<int>(gif.size()), out.get(), 32, 3299, 0.0f, 655350), 0);
    EXPECT_EQ(out.width(), 1);
}

TEST_F(PictoBitmapTest, FrameCountIsCachedByIdAlone) {
    std::vector<uint8_t> longer = solidAnimation(3, 3, 9);
    EXPECT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 7, kFrameMs), 4);
    // Another frame duration, other bytes, or none decodable: the count cached for id 7 stands.
    EXPECT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 7, 25), 4);
    EXPECT_EQ(GetFrameCount(longer.data(), static_cast<int>(longer.size()), 7, kFrameMs), 4);
    EXPECT_EQ(GetFrameCount(undecodable().data(), 9, 7, kFrameMs), 4);
    EXPECT_EQ(GetFrameCount(longer.data(), static_cast<int>(longer.size()), 8, kFrameMs), 9);
}

TEST_F(PictoBitmapTest, FrameCountRefusesFrameDurationsThatCannotDivide) {
    tavi::test::LogCapture log;
    for (int bad : {0, -1, -100, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 20, bad), -1) << bad;
    }
    EXPECT_TRUE(log.contains("GetFrameCount() Invalid frame duration 0")) << log.dump();
    EXPECT_FALSE(countCached(20));
}

TEST_F(PictoBitmapTest, FramesAreTheDecodedFrames) {
    // A solid animation, and one of partial frames with transparency and every disposal rule.
    std::vector<GifFrame> layered = {solidFrame(0, 0, 7, 5, 1), solidFrame(1, 1, 3, 3, 2),
                                     solidFrame(2, 0, 4, 2, 3), solidFrame(0, 3, 7, 2, 4)};
    layered[1].disposal = 3;
    layered[2].disposal = 2;
    layered[2].indices[0] = 7;
    layered[2].transparent = 7;
    layered[3].disposal = 1;
    struct {
        const char *what;
        std::vector<uint8_t> gif;
    } cases[] = {{"solid", anim_}, {"layered", makeGif(7, 5, testPalette(), layered)}};
    unsigned id = 1;
    for (const auto &c : cases) {
        for (int frame = 0; frame < 4; frame++) {
            SCOPED_TRACE(std::string(c.what) + " frame " + std::to_string(frame));
            OwnedBitmap out;
            ASSERT_EQ(get(c.gif, id, frame, 0.0f, &out), 0);
            ASSERT_EQ(out.width(), 7);
            ASSERT_EQ(out.height(), 5);
            // Every pixel, compared with the wrapper's own movie at the frame's instant.
            WrapperMovie *movie = wrapper_SkMovie_DecodeMemory(c.gif.data(), c.gif.size());
            ASSERT_NE(movie, nullptr);
            wrapper_SkMovie_setTime(movie, static_cast<uint32_t>(frame * kFrameMs));
            OwnedBitmap expected;
            ASSERT_TRUE(wrapper_SkBitmap_copy(expected.get(), wrapper_SkMovie_bitmap(movie)));
            wrapper_SkMovie_SkDELETE(movie);
            EXPECT_EQ(out.bytes(), expected.bytes());
            // The bottom-right pixel is drawn by frame 0 and, in the layered case, by frame 3.
            int last = std::string(c.what) == "solid" || frame == 3 ? frame : 0;
            EXPECT_EQ(out.pixel(6, 4), solidColour(last));
        }
        id++;
    }
}

TEST_F(PictoBitmapTest, FrameIndicesOutsideTheAnimation) {
    struct {
        int frame, shown;
    } cases[] = {{4, 3},
                 {1000, 3},
                 {std::numeric_limits<int>::max(), 3},
                 {-1, 0},
                 {std::numeric_limits<int>::min(), 0}};
    for (const auto &c : cases) {
        OwnedBitmap out;
        ASSERT_EQ(get(anim_, 2, c.frame, 0.0f, &out), 0) << c.frame;
        EXPECT_EQ(out.pixel(0, 0), solidColour(c.shown)) << c.frame;
    }
}

TEST_F(PictoBitmapTest, HitsServeTheCachedFrameWithoutDecoding) {
    OwnedBitmap first;
    ASSERT_EQ(get(anim_, 3, 2, 0.0f, &first), 0);
    // The same key with other bytes, or bytes that cannot decode at all, gets the cached frame.
    std::vector<uint8_t> other = solidAnimation(2, 2, 4);
    const std::vector<uint8_t> *sources[] = {&other, &undecodable()};
    for (const std::vector<uint8_t> *bytes : sources) {
        OwnedBitmap again;
        ASSERT_EQ(get(*bytes, 3, 2, 0.0f, &again), 0);
        EXPECT_EQ(again.width(), 7);
        EXPECT_EQ(again.bytes(), first.bytes());
    }
    // The id, the frame and the tag each make another entry.
    EXPECT_FALSE(cached(4, 2));
    EXPECT_FALSE(cached(3, 1));
    EXPECT_FALSE(cached(3, 2, 1.5f));
}

TEST_F(PictoBitmapTest, LeastRecentlyUsedFrameIsEvicted) {
    SetBitmapCacheSize(2);
    ASSERT_EQ(get(anim_, 5, 0), 0);
    ASSERT_EQ(get(anim_, 5, 1), 0);
    ASSERT_EQ(get(anim_, 5, 2), 0);
    EXPECT_FALSE(cached(5, 0));
    EXPECT_TRUE(cached(5, 1));
    EXPECT_TRUE(cached(5, 2));
    // Frame 0 decodes again, evicting frame 1 (used before frame 2).
    ASSERT_EQ(get(anim_, 5, 0), 0);
    EXPECT_FALSE(cached(5, 1));
    EXPECT_TRUE(cached(5, 0));
}

TEST_F(PictoBitmapTest, HitMovesTheEntryToTheNewestEnd) {
    SetBitmapCacheSize(2);
    ASSERT_EQ(get(anim_, 6, 0), 0);
    ASSERT_EQ(get(anim_, 6, 1), 0);
    ASSERT_EQ(get(anim_, 6, 0), 0);  // hit
    ASSERT_EQ(get(anim_, 6, 2), 0);  // evicts frame 1
    EXPECT_FALSE(cached(6, 1));
    EXPECT_TRUE(cached(6, 0));
    EXPECT_TRUE(cached(6, 2));
}

TEST_F(PictoBitmapTest, FrameCountCacheEvictsLeastRecentlyUsed) {
    SetBitmapCacheSize(2);
    auto count = [&](unsigned id) {
        return GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), id, kFrameMs);
    };
    ASSERT_EQ(count(1), 4);
    ASSERT_EQ(count(2), 4);
    ASSERT_EQ(count(1), 4);  // hit: id 2 is now the oldest
    ASSERT_EQ(count(3), 4);
    EXPECT_FALSE(countCached(2));
    EXPECT_TRUE(countCached(1));
    EXPECT_TRUE(countCached(3));
}

TEST_F(PictoBitmapTest, TagsCompareAsFloats) {
    // +0 and -0 are equal floats but hash differently: two entries.
    ASSERT_EQ(get(anim_, 9, 0, 0.0f), 0);
    EXPECT_FALSE(cached(9, 0, -0.0f));
    ASSERT_EQ(get(anim_, 9, 0, -0.0f), 0);
    EXPECT_TRUE(cached(9, 0, -0.0f));
    EXPECT_TRUE(cached(9, 0, 0.0f));

    // A NaN tag never finds its own entry; its entries still leave the cache by eviction and at
    // Finalize without being lost or freed twice (the sanitizers watch).
    SetBitmapCacheSize(3);
    const float nan = std::nanf("");
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(get(anim_, 10, 0, nan), 0);
        EXPECT_FALSE(cached(10, 0, nan));
    }
    EXPECT_FALSE(cached(9, 0, 0.0f));  // pushed out by the NaN entries
}

TEST_F(PictoBitmapTest, KeysSharingAHashStayApart) {
    // Two ids whose frame keys collide: each keeps its own frame, a hit moves the right entry,
    // and eviction removes the right one.
    auto [a, b] = collidingIds([](uint32_t id) { return frameKeyHash(id, 0, 0.0f); });
    std::vector<uint8_t> gifA = solidAnimation(3, 3, 1);
    std::vector<uint8_t> gifB = makeGif(3, 3, testPalette(), {solidFrame(0, 0, 3, 3, 9)});
    SetBitmapCacheSize(2);
    ASSERT_EQ(get(gifA, a, 0), 0);
    ASSERT_EQ(get(gifB, b, 0), 0);
    OwnedBitmap hitA, hitB;
    ASSERT_EQ(get(undecodable(), b, 0, 0.0f, &hitB), 0);
    ASSERT_EQ(get(undecodable(), a, 0, 0.0f, &hitA), 0);  // a is now the newest
    EXPECT_EQ(hitA.pixel(1, 1), solidColour(0));
    EXPECT_EQ(hitB.pixel(1, 1), solidColour(8));
    ASSERT_EQ(get(anim_, a + b, 0), 0);  // evicts b
    EXPECT_FALSE(cached(b, 0));
    EXPECT_TRUE(cached(a, 0));

    auto [c, d] = collidingIds(countKeyHash);
    std::vector<uint8_t> nine = solidAnimation(2, 2, 9);
    ASSERT_EQ(GetFrameCount(gifA.data(), static_cast<int>(gifA.size()), c, kFrameMs), 1);
    ASSERT_EQ(GetFrameCount(nine.data(), static_cast<int>(nine.size()), d, kFrameMs), 9);
    EXPECT_EQ(GetFrameCount(undecodable().data(), 9, d, kFrameMs), 9);
    EXPECT_EQ(GetFrameCount(undecodable().data(), 9, c, kFrameMs), 1);
    ASSERT_EQ(GetFrameCount(nine.data(), static_cast<int>(nine.size()), c + d, kFrameMs), 9);
    EXPECT_FALSE(countCached(d));
    EXPECT_TRUE(countCached(c));
}

TEST_F(PictoBitmapTest, WidthIsFrameOnesAndCachesIt) {
    EXPECT_EQ(GetWidth(anim_.data(), static_cast<int>(anim_.size()), 11, 2.0f, kFrameMs), 7);
    OwnedBitmap out;
    ASSERT_EQ(get(undecodable(), 11, 1, 2.0f, &out), 0);
    EXPECT_EQ(out.pixel(0, 0), solidColour(1));
    EXPECT_EQ(GetWidth(undecodable().data(), 9, 11, 2.0f, kFrameMs), 7);

    tavi::test::LogCapture log;
    EXPECT_EQ(GetWidth(undecodable().data(), 9, 12, 2.0f, kFrameMs), -1);
    EXPECT_TRUE(log.contains("GetWidth() Failed to GetBitmap()")) << log.dump();
}

TEST_F(PictoBitmapTest, BadImagesFailAndLeaveNothingCached) {
    std::vector<uint8_t> good = solidAnimation(4, 4, 3);
    std::vector<uint8_t> wrongTrailer = good;
    wrongTrailer.back() = 0x00;
    struct {
        const char *what;
        const uint8_t *bytes;
        int length;
    } cases[] = {
        {"null bytes", nullptr, 100},
        {"empty", good.data(), 0},
        {"negative length", good.data(), -5},
        {"header only", good.data(), 13},
        {"cut in the first image", good.data(), static_cast<int>(good.size() / 3)},
        {"cut before the trailer", good.data(), static_cast<int>(good.size() - 1)},
        {"wrong trailer", wrongTrailer.data(), static_cast<int>(wrongTrailer.size())},
        {"not a GIF", undecodable().data(), static_cast<int>(undecodable().size())},
    };
    unsigned id = 500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedBitmap out;
        EXPECT_EQ(GetBitmap(c.bytes, c.length, out.get(), id, 0, 0.0f, kFrameMs), -1);
        EXPECT_EQ(out.width(), 0);
        EXPECT_EQ(GetWidth(c.bytes, c.length, id, 0.0f, kFrameMs), -1);
        EXPECT_EQ(GetFrameCount(c.bytes, c.length, id, kFrameMs), -1);
        EXPECT_FALSE(cached(id, 0));
        EXPECT_FALSE(cached(id, 1));
        EXPECT_FALSE(countCached(id));
        id++;
    }
}

TEST_F(PictoBitmapTest, NoBitmapToFillIsRefused) {
    EXPECT_EQ(
        GetBitmap(anim_.data(), static_cast<int>(anim_.size()), nullptr, 13, 0, 0.0f, kFrameMs),
        -1);
    EXPECT_FALSE(cached(13, 0));
}

TEST_F(PictoBitmapTest, CacheSizesOfZeroOrBelowKeepOneEntry) {
    for (int size : {0, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(size);
        Finalize();
        EXPECT_EQ(SetBitmapCacheSize(size), size);
        ASSERT_EQ(Initialize(), 0);
        ASSERT_EQ(get(anim_, 14, 0), 0);
        ASSERT_EQ(get(anim_, 14, 1), 0);
        EXPECT_FALSE(cached(14, 0));
        EXPECT_TRUE(cached(14, 1));
        ASSERT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 1, kFrameMs), 4);
        ASSERT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 2, kFrameMs), 4);
        EXPECT_FALSE(countCached(1));
        EXPECT_TRUE(countCached(2));
    }
}

TEST_F(PictoBitmapTest, LoweredBoundEvictsOneEntryPerInsertion) {
    SetBitmapCacheSize(4);
    for (int f = 0; f < 4; f++) ASSERT_EQ(get(anim_, 15, f), 0);
    EXPECT_EQ(SetBitmapCacheSize(2), 2);
    // Each insertion evicts one entry and adds one: the four newest frames stay.
    ASSERT_EQ(get(anim_, 15, 4), 0);
    ASSERT_EQ(get(anim_, 15, 5), 0);
    EXPECT_FALSE(cached(15, 0));
    EXPECT_FALSE(cached(15, 1));
    for (int f = 2; f < 6; f++) EXPECT_TRUE(cached(15, f)) << f;
}

TEST_F(PictoBitmapTest, FinalizeEmptiesTheCachesAndInitializeStartsAgain) {
    ASSERT_EQ(get(anim_, 16, 0), 0);
    ASSERT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 16, kFrameMs), 4);
    Finalize();
    // Uninitialised: every frame function refuses instead of touching released caches.
    OwnedBitmap out;
    EXPECT_EQ(
        GetBitmap(anim_.data(), static_cast<int>(anim_.size()), out.get(), 16, 0, 0.0f, kFrameMs),
        -1);
    EXPECT_EQ(GetWidth(anim_.data(), static_cast<int>(anim_.size()), 16, 0.0f, kFrameMs), -1);
    EXPECT_EQ(GetFrameCount(anim_.data(), static_cast<int>(anim_.size()), 16, kFrameMs), -1);
    Finalize();  // twice is harmless

    ASSERT_EQ(Initialize(), 0);
    EXPECT_FALSE(cached(16, 0));
    EXPECT_FALSE(countCached(16));
}

TEST_F(PictoBitmapTest, RepeatedInitializeKeepsTheCaches) {
    ASSERT_EQ(get(anim_, 17, 0), 0);
    ASSERT_EQ(Initialize(), 0);
    EXPECT_TRUE(cached(17, 0));
}

}  // namespace
}  // namespace tavi::test::emoji
