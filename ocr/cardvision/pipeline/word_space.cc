// Word-space estimation (see word_space.h).
#include "ocr/cardvision/pipeline/word_space.h"

namespace {

constexpr int kLast = 119;

}  // namespace

extern "C" {

int SpaceExpType(int ch) {
    switch (ch) {
        case '!':
        case '(':
        case ')':
        case '1':
        case ':':
        case ';':
        case '[':
        case ']':
        case 'i':
        case 'l':
        case '|':
            return 1;
        case ',':
        case '.':
            return 2;
        default:
            return 0;
    }
}

int Get_histoCHwidth(uint8_t *hist, int percent) {
    if (!hist) return 2;
    int total = 0;
    for (int i = 1; i <= kLast; ++i) total += hist[i];
    for (int i = 2; i <= kLast; ++i) hist[i] = static_cast<uint8_t>(hist[i - 1] + hist[i]);
    int limit = percent * total / 100, i = kLast;
    while (i > 1 && hist[i] >= limit) --i;
    return i + 1;
}

int Get_histoSpace(const uint8_t *hist) {
    if (!hist) return 120;
    int run[kLast + 1] = {}, total = 0;
    for (int i = 1; i <= kLast; ++i) run[i] = total += hist[i];
    // run[kLast] is the total, so the median is found by kLast at the latest.
    int median = 1;
    while (run[median] < total / 2) ++median;
    for (int j = median + 1; j <= kLast; ++j)
        if (run[j] > total * 70 / 100 && j * 10 > median * 12) return j;
    return 120;
}

}  // extern "C"
