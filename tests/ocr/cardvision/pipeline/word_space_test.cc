// Word-space estimation: the character classes and the histogram percentiles on small drawn
// histograms, empty ones included.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "ocr/cardvision/pipeline/word_space.h"

namespace {

TEST(WordSpace, CharacterClasses) {
    for (int ch = 0; ch < 256; ++ch) {
        int expected =
            std::string_view("!():;[]1il|").find(static_cast<char>(ch)) != std::string_view::npos &&
                    ch
                ? 1
            : ch == ',' || ch == '.' ? 2
                                     : 0;
        EXPECT_EQ(SpaceExpType(ch), expected) << ch;
    }
    EXPECT_EQ(SpaceExpType('l'), 1);
    EXPECT_EQ(SpaceExpType(','), 2);
    EXPECT_EQ(SpaceExpType('a'), 0);
}

TEST(WordSpace, HistogramPercentiles) {
    std::array<uint8_t, 120> h{};
    h[20] = 10, h[40] = 10;
    std::array<uint8_t, 120> copy = h;
    EXPECT_EQ(Get_histoCHwidth(copy.data(), 60), 40);
    EXPECT_EQ(copy[119], 20);  // running sums, in place
    copy = h;
    EXPECT_EQ(Get_histoCHwidth(copy.data(), 50), 20);
    std::array<uint8_t, 120> empty{};
    EXPECT_EQ(Get_histoCHwidth(empty.data(), 60), 2);
    std::array<uint8_t, 120> gaps{};
    gaps[5] = 10, gaps[20] = 10;
    EXPECT_EQ(Get_histoSpace(gaps.data()), 20);
    // The answer lies past 1.2 times the median even when the counts end sooner.
    gaps = {};
    gaps[10] = 10, gaps[11] = 10;
    EXPECT_EQ(Get_histoSpace(gaps.data()), 13);
    EXPECT_EQ(Get_histoSpace(empty.data()), 120);
}

}  // namespace
