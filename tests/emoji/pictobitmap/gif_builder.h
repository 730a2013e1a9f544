// Builds animated GIFs in memory with giflib's encoder, for the emoji tests: frames with their
// rectangles, delays, transparency, disposal, interlacing and palettes, plus the colours the
// decoder is expected to produce for simple solid-colour animations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tavi::test::emoji {

using Rgb = std::array<uint8_t, 3>;

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;  // width × height, rows top-down
    int delayCs = 10;              // hundredths of a second
    int transparent = -1;          // palette index, -1 for none
    int disposal = 0;              // 0 unspecified, 1 keep, 2 background, 3 previous
    bool interlace = false;
    bool writeControlBlock = true;
    std::vector<Rgb> localPalette;  // empty: use the global palette; size a power of two
};

// The whole GIF89a file. `palette` (a power of two entries, or empty for none) is the global
// colour table.
std::vector<uint8_t> makeGif(int width, int height, const std::vector<Rgb> &palette,
                             const std::vector<GifFrame> &frames);

// A frame covering (left, top, width, height) filled with one palette index.
GifFrame solidFrame(int left, int top, int width, int height, uint8_t index, int delayCs = 10);

// The 16-colour palette of the solid animations: index 0 black, index i a distinct colour.
std::vector<Rgb> testPalette();

// An animation of `count` full-canvas frames, frame k filled with palette index k + 1 (so at most
// 15 frames), each `delayCs` long.
std::vector<uint8_t> solidAnimation(int width, int height, int count, int delayCs = 10);

// The RGBA colour of frame k of a solid animation.
std::array<uint8_t, 4> solidColour(int frame);

}  // namespace tavi::test::emoji
