// The NV21 to RGB565 crop checked against an independent converter (libyuv) on frames of random
// bytes: any slip in the pairing of luma with chroma, the chroma row of a luma row, the stride or
// the crop offsets shows as large differences, while the two converters' own rounding and clamping
// of out-of-gamut colours stays within a few steps.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "ocr/frameprep/frame_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FramePrepAgainstLibyuv, Rgb565CropOfRandomFrames) {
    struct Case {
        int w, h, stride;
        int left, top, right, bottom;
        uint32_t seed;
    } cases[] = {
        {64, 48, 64, 0, 0, 64, 48, 1},
        {64, 48, 80, 8, 6, 56, 40, 2},  // padded rows, inner crop
        {62, 46, 62, 2, 1, 61, 45, 3},  // odd top, odd width
        {640, 480, 640, 0, 0, 640, 480, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride);
        const int frame_size = c.stride * c.h * 3 / 2;
        Bytes nv21(static_cast<size_t>(frame_size));
        uint32_t seed = c.seed;
        for (uint8_t &b : nv21) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        // libyuv takes the chroma bytes in the other order.
        Bytes nv12 = nv21;
        for (size_t i = static_cast<size_t>(c.stride) * c.h; i + 1 < nv12.size(); i += 2) {
            std::swap(nv12[i], nv12[i + 1]);
        }
        Bytes peer(static_cast<size_t>(c.w) * c.h * 2);
        const uint8_t *uv = nv12.data() + static_cast<size_t>(c.stride) * c.h;
        ASSERT_EQ(libyuv::NV12ToRGB565(nv12.data(), c.stride, uv, c.stride, peer.data(), c.w * 2,
                                       c.w, c.h),
                  0);

        const int cw = c.right - c.left;
        Bytes ours(static_cast<size_t>(cw) * (c.bottom - c.top) * 2);
        glyphYUV422SPtoRGB565(nv21.data(), frame_size, ours.data(), c.stride, c.left, c.top,
                              c.right, c.bottom);

        int worst[3] = {0, 0, 0};
        for (int y = c.top; y < c.bottom; y++) {
            for (int x = c.left; x < c.right; x++) {
                const size_t o = (static_cast<size_t>(y - c.top) * cw + (x - c.left)) * 2;
                const size_t p = (static_cast<size_t>(y) * c.w + x) * 2;
                const int a = ours[o] | ours[o + 1] << 8;
                const int b = peer[p] | peer[p + 1] << 8;
                const int diff[3] = {std::abs((a >> 11) - (b >> 11)),
                                     std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
                                     std::abs((a & 31) - (b & 31))};
                for (int k = 0; k < 3; k++) worst[k] = std::max(worst[k], diff[k]);
            }
        }
        EXPECT_LE(worst[0], 3) << "red";
        EXPECT_LE(worst[1], 5) << "green";
        EXPECT_LE(worst[2], 3) << "blue";
    }
}

}  // namespace
