// Tests of the emoji wrapper library's GIF movies: frame timing, composition of frames with
// transparency and the three disposal rules, interlaced and clipped frames, bitmaps, and refusal
// of damaged or oversized images.
#include <emojiwrapper/emojisyswrapper.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/emoji/pictobitmap/gif_builder.h"

namespace tavi::test::emoji {
namespace {

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel kClear = {0, 0, 0, 0};

struct MovieDeleter {
    void operator()(WrapperMovie *m) const { wrapper_SkMovie_SkDELETE(m); }
};
using MoviePtr = std::unique_ptr<WrapperMovie, MovieDeleter>;

MoviePtr decode(const std::vector<uint8_t> &bytes) {
    return MoviePtr(wrapper_SkMovie_DecodeMemory(bytes.data(), bytes.size()));
}

Pixel pixelAt(const WrapperBitmap *bitmap, int x, int y) {
    const auto *p = static_cast<const uint8_t *>(wrapper_SkBitmap_getPixels(bitmap)) +
                    y * wrapper_SkBitmap_rowBytes(bitmap) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

Pixel opaque(const Rgb &c) { return {c[0], c[1], c[2], 255}; }

// The frame shown at `msec`, as one pixel of each solid frame's colour.
Pixel shownAt(WrapperMovie *movie, uint32_t msec) {
    wrapper_SkMovie_setTime(movie, msec);
    return pixelAt(wrapper_SkMovie_bitmap(movie), 0, 0);
}

TEST(WrapperMovie, TimingSelectsTheFrameShownAtEachInstant) {
    // Delays 100, 200, 0 and 300 ms: frame 2 has no time of its own and is never shown.
    auto palette = testPalette();
    std::vector<GifFrame> frames = {solidFrame(0, 0, 2, 2, 1, 10), solidFrame(0, 0, 2, 2, 2, 20),
                                    solidFrame(0, 0, 2, 2, 3, 0), solidFrame(0, 0, 2, 2, 4, 30)};
    MoviePtr movie = decode(makeGif(2, 2, palette, frames));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(wrapper_SkMovie_duration(movie.get()), 600u);
    EXPECT_EQ(wrapper_SkGIFMovie_fGIF_size(movie.get()), 4);
    EXPECT_EQ(wrapper_SkMovie_width(movie.get()), 2);
    EXPECT_EQ(wrapper_SkMovie_height(movie.get()), 2);
    struct {
        uint32_t msec;
        int frame;
    } cases[] = {{0, 0},   {99, 0},  {100, 1},    {299, 1}, {300, 3},
                 {599, 3}, {600, 3}, {100000, 3}, {150, 1}, {0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(shownAt(movie.get(), c.msec), solidColour(c.frame)) << "at " << c.msec << " ms";
    }
}

TEST(WrapperMovie, SetTimeReportsWhetherTheFrameChanged) {
    MoviePtr movie = decode(solidAnimation(3, 3, 3, 10));
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(wrapper_SkMovie_setTime(movie.get(), 50));
    EXPECT_TRUE(wrapper_SkMovie_setTime(movie.get(), 100));
    EXPECT_FALSE(wrapper_SkMovie_setTime(movie.get(), 199));
    EXPECT_TRUE(wrapper_SkMovie_setTime(movie.get(), 0));
}

TEST(WrapperMovie, ImagesWithoutControlBlocksHaveNoDuration) {
    std::vector<GifFrame> frames = {solidFrame(0, 0, 2, 2, 1), solidFrame(0, 0, 2, 2, 2)};
    for (auto &f : frames) f.writeControlBlock = false;
    MoviePtr movie = decode(makeGif(2, 2, testPalette(), frames));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(wrapper_SkMovie_duration(movie.get()), 0u);
    // Every instant shows the last frame.
    EXPECT_EQ(shownAt(movie.get(), 0), solidColour(1));
}

// Canvas 6 × 6: frame 0 fills it with colour 1; frame 1 puts a 2 × 2 square of colour 2 at (2, 2)
// and is disposed of as the case says; frame 2 puts one pixel of colour 3 at (0, 0).
std::vector<uint8_t> disposalAnimation(int disposal) {
    std::vector<GifFrame> frames = {solidFrame(0, 0, 6, 6, 1), solidFrame(2, 2, 2, 2, 2),
                                    solidFrame(0, 0, 1, 1, 3)};
    frames[1].disposal = disposal;
    return makeGif(6, 6, testPalette(), frames);
}

TEST(WrapperMovie, DisposalRulesDecideWhatTheNextFrameIsDrawnOver) {
    auto palette = testPalette();
    struct {
        int disposal;
        Pixel squareAfter;  // the square's pixels once frame 2 is shown
    } cases[] = {
        {0, opaque(palette[2])}, {1, opaque(palette[2])}, {2, kClear}, {3, opaque(palette[1])}};
    for (const auto &c : cases) {
        SCOPED_TRACE("disposal " + std::to_string(c.disposal));
        MoviePtr movie = decode(disposalAnimation(c.disposal));
        ASSERT_NE(movie, nullptr);
        // Frame 1 itself always shows the square.
        wrapper_SkMovie_setTime(movie.get(), 100);
        EXPECT_EQ(pixelAt(wrapper_SkMovie_bitmap(movie.get()), 2, 2), opaque(palette[2]));
        wrapper_SkMovie_setTime(movie.get(), 200);
        const WrapperBitmap *shown = wrapper_SkMovie_bitmap(movie.get());
        for (int y = 2; y < 4; y++) {
            for (int x = 2; x < 4; x++) EXPECT_EQ(pixelAt(shown, x, y), c.squareAfter);
        }
        EXPECT_EQ(pixelAt(shown, 0, 0), opaque(palette[3]));
        EXPECT_EQ(pixelAt(shown, 5, 5), opaque(palette[1]));
        // Going back to frame 0 composes again from the start.
        wrapper_SkMovie_setTime(movie.get(), 0);
        shown = wrapper_SkMovie_bitmap(movie.get());
        EXPECT_EQ(pixelAt(shown, 2, 2), opaque(palette[1]));
        EXPECT_EQ(pixelAt(shown, 0, 0), opaque(palette[1]));
    }
}

TEST(WrapperMovie, TransparentIndexShowsTheFrameBelow) {
    auto palette = testPalette();
    GifFrame top = solidFrame(0, 0, 2, 1, 2);
    top.indices = {5, 2};  // index 5 is transparent
    top.transparent = 5;
    MoviePtr movie = decode(makeGif(2, 1, palette, {solidFrame(0, 0, 2, 1, 1), top}));
    ASSERT_NE(movie, nullptr);
    EXPECT_FALSE(wrapper_SkMovie_isOpaque(movie.get()));
    wrapper_SkMovie_setTime(movie.get(), 100);
    const WrapperBitmap *shown = wrapper_SkMovie_bitmap(movie.get());
    EXPECT_EQ(pixelAt(shown, 0, 0), opaque(palette[1]));
    EXPECT_EQ(pixelAt(shown, 1, 0), opaque(palette[2]));

    // Alone on an empty canvas, a transparent pixel stays clear.
    MoviePtr single = decode(makeGif(2, 1, palette, {top}));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(pixelAt(wrapper_SkMovie_bitmap(single.get()), 0, 0), kClear);
}

TEST(WrapperMovie, OpaqueOnlyWhenNothingCanBeTransparent) {
    MoviePtr full = decode(solidAnimation(4, 4, 2));
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(wrapper_SkMovie_isOpaque(full.get()));
    MoviePtr partial = decode(makeGif(4, 4, testPalette(), {solidFrame(1, 1, 2, 2, 1)}));
    ASSERT_NE(partial, nullptr);
    EXPECT_FALSE(wrapper_SkMovie_isOpaque(partial.get()));
    EXPECT_EQ(pixelAt(wrapper_SkMovie_bitmap(partial.get()), 0, 0), kClear);
    MoviePtr cleared = decode(disposalAnimation(2));
    ASSERT_NE(cleared, nullptr);
    EXPECT_FALSE(wrapper_SkMovie_isOpaque(cleared.get()));
}

TEST(WrapperMovie, InterlacedRowsComeBackInOrder) {
    // 11 rows, each its own index, so that any row out of place shows.
    GifFrame plain = solidFrame(0, 0, 3, 11, 0);
    for (int y = 0; y < 11; y++) {
        for (int x = 0; x < 3; x++) plain.indices[y * 3 + x] = static_cast<uint8_t>(y + 1);
    }
    GifFrame interlaced = plain;
    interlaced.interlace = true;
    auto palette = testPalette();
    MoviePtr a = decode(makeGif(3, 11, palette, {plain}));
    MoviePtr b = decode(makeGif(3, 11, palette, {interlaced}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const WrapperBitmap *pa = wrapper_SkMovie_bitmap(a.get());
    const WrapperBitmap *pb = wrapper_SkMovie_bitmap(b.get());
    for (int y = 0; y < 11; y++) {
        EXPECT_EQ(pixelAt(pb, 1, y), opaque(palette[y + 1])) << "row " << y;
    }
    EXPECT_EQ(0,
              memcmp(wrapper_SkBitmap_getPixels(pa), wrapper_SkBitmap_getPixels(pb), 3 * 11 * 4));
}

TEST(WrapperMovie, LocalPaletteAndOutOfRangeIndices) {
    std::vector<Rgb> local = {Rgb{1, 2, 3}, Rgb{200, 100, 50}};
    GifFrame f = solidFrame(0, 0, 3, 1, 1);
    f.localPalette = local;
    f.indices = {1, 0, 7};  // 7 is outside the two-entry palette: nothing is drawn
    MoviePtr movie = decode(makeGif(3, 1, testPalette(), {f}));
    ASSERT_NE(movie, nullptr);
    const WrapperBitmap *shown = wrapper_SkMovie_bitmap(movie.get());
    EXPECT_EQ(pixelAt(shown, 0, 0), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(pixelAt(shown, 1, 0), (Pixel{1, 2, 3, 255}));
    EXPECT_EQ(pixelAt(shown, 2, 0), kClear);

    // Each frame keeps its own palette.
    GifFrame second = solidFrame(1, 0, 1, 1, 0);
    second.localPalette = {Rgb{50, 60, 70}, Rgb{0, 0, 0}};
    MoviePtr two = decode(makeGif(3, 1, testPalette(), {f, second, solidFrame(2, 0, 1, 1, 3)}));
    ASSERT_NE(two, nullptr);
    wrapper_SkMovie_setTime(two.get(), 200);
    shown = wrapper_SkMovie_bitmap(two.get());
    EXPECT_EQ(pixelAt(shown, 0, 0), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(pixelAt(shown, 1, 0), (Pixel{50, 60, 70, 255}));
    EXPECT_EQ(pixelAt(shown, 2, 0), opaque(testPalette()[3]));

    // Without any palette a frame draws nothing. The encoder insists on one, so the global
    // table is cut out of the file afterwards: flag bit 0x80 of byte 10, then its 2 × 3 bytes.
    std::vector<uint8_t> bareGif =
        makeGif(2, 2, {Rgb{9, 9, 9}, Rgb{8, 8, 8}}, {solidFrame(0, 0, 2, 2, 1)});
    ASSERT_EQ(bareGif[10] & 0x80, 0x80);
    bareGif[10] &= 0x7F;
    bareGif.erase(bareGif.begin() + 13, bareGif.begin() + 19);
    MoviePtr bare = decode(bareGif);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(pixelAt(wrapper_SkMovie_bitmap(bare.get()), 1, 1), kClear);
}

TEST(WrapperMovie, FramesReachingPastTheCanvasAreClipped) {
    auto palette = testPalette();
    MoviePtr movie =
        decode(makeGif(4, 4, palette, {solidFrame(2, 3, 5, 5, 1), solidFrame(0, 0, 9, 1, 2)}));
    ASSERT_NE(movie, nullptr);
    wrapper_SkMovie_setTime(movie.get(), 100);
    const WrapperBitmap *shown = wrapper_SkMovie_bitmap(movie.get());
    ASSERT_EQ(wrapper_SkBitmap_width(shown), 4);
    ASSERT_EQ(wrapper_SkBitmap_height(shown), 4);
    EXPECT_EQ(pixelAt(shown, 3, 3), opaque(palette[1]));
    EXPECT_EQ(pixelAt(shown, 1, 3), kClear);
    EXPECT_EQ(pixelAt(shown, 3, 0), opaque(palette[2]));
}

TEST(WrapperMovie, DamagedImagesAreRefused) {
    std::vector<uint8_t> good = solidAnimation(5, 4, 3);
    ASSERT_NE(decode(good), nullptr);
    // Every proper prefix is a truncated file: none of them may decode, or crash.
    for (size_t n = 0; n < good.size(); n++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_EQ(decode(cut), nullptr) << "prefix of " << n << " bytes";
    }
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
    EXPECT_EQ(decode(text), nullptr);
    EXPECT_EQ(wrapper_SkMovie_DecodeMemory(nullptr, 10), nullptr);
    EXPECT_EQ(wrapper_SkMovie_DecodeMemory(good.data(), 0), nullptr);

    // A damaged record type after the first image.
    std::vector<uint8_t> bad = good;
    bad[bad.size() - 1] = 'x';
    EXPECT_EQ(decode(bad), nullptr);

    // No image at all: header, palette and trailer only.
    EXPECT_EQ(decode(makeGif(4, 4, testPalette(), {})), nullptr);
}

TEST(WrapperMovie, ImpossibleSizesAreRefused) {
    // A zero-sized canvas, and a canvas too large to allocate for an emoji.
    EXPECT_EQ(decode(makeGif(0, 4, testPalette(), {solidFrame(0, 0, 1, 1, 1)})), nullptr);
    std::vector<uint8_t> huge = makeGif(2, 2, testPalette(), {solidFrame(0, 0, 1, 1, 1)});
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // logical screen 65535 × 65535
    EXPECT_EQ(decode(huge), nullptr);
}

TEST(WrapperMovie, StreamDecodingMatchesMemoryDecoding) {
    std::vector<uint8_t> gif = solidAnimation(3, 2, 2);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], gif.data(), gif.size()), static_cast<ssize_t>(gif.size()));
    close(fds[1]);
    MoviePtr fromStream(wrapper_SkMovie_decodeStream(fds[0]));
    close(fds[0]);
    ASSERT_NE(fromStream, nullptr);
    MoviePtr fromMemory(wrapper_SkMovie_decodeMemoryStream(gif.data(), gif.size()));
    ASSERT_NE(fromMemory, nullptr);
    EXPECT_EQ(wrapper_SkMovie_duration(fromStream.get()),
              wrapper_SkMovie_duration(fromMemory.get()));
    EXPECT_EQ(shownAt(fromStream.get(), 100), shownAt(fromMemory.get(), 100));
    EXPECT_EQ(wrapper_SkMovie_decodeStream(-1), nullptr);
}

TEST(WrapperBitmap, CopyIsDeepAndDrawClips) {
    WrapperBitmap *empty = wrapper_SkBitmap_SkNEW();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(wrapper_SkBitmap_width(empty), 0);
    EXPECT_EQ(wrapper_SkBitmap_getPixels(empty), nullptr);
    EXPECT_FALSE(wrapper_SkBitmap_copy(nullptr, empty));
    EXPECT_FALSE(wrapper_SkBitmap_copy(empty, nullptr));

    MoviePtr red = decode(solidAnimation(4, 3, 1));
    MoviePtr small = decode(makeGif(2, 2, testPalette(), {solidFrame(0, 0, 2, 2, 5)}));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(small, nullptr);
    WrapperBitmap *copy = wrapper_SkBitmap_SkNEW();
    ASSERT_TRUE(wrapper_SkBitmap_copy(copy, wrapper_SkMovie_bitmap(red.get())));
    EXPECT_EQ(wrapper_SkBitmap_width(copy), 4);
    EXPECT_EQ(wrapper_SkBitmap_height(copy), 3);
    EXPECT_EQ(wrapper_SkBitmap_rowBytes(copy), 16u);
    // The copy outlives the movie it came from.
    red.reset();
    EXPECT_EQ(pixelAt(copy, 3, 2), solidColour(0));

    // Drawn at (3, -1): only the column x = 3, rows 0 of the destination are covered.
    ASSERT_TRUE(wrapper_SkMovie_draw(small.get(), copy, 3, -1));
    auto palette = testPalette();
    EXPECT_EQ(pixelAt(copy, 3, 0), opaque(palette[5]));
    EXPECT_EQ(pixelAt(copy, 2, 0), solidColour(0));
    EXPECT_EQ(pixelAt(copy, 3, 1), solidColour(0));
    EXPECT_FALSE(wrapper_SkMovie_draw(small.get(), nullptr, 0, 0));

    wrapper_SkBitmap_SkDELETE(copy);
    wrapper_SkBitmap_SkDELETE(empty);
}

}  // namespace
}  // namespace tavi::test::emoji
