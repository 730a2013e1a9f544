// Word-space estimation (see word_space.h).
#include "ocr/cardvision/pipeline/word_space.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "ocr/cardvision/pipeline/korean.h"

namespace {

constexpr int kLast = 119;
constexpr int kHistCap = 120;       // larger values are counted in the last bin
constexpr int kHistPairs = 200;     // records that feed the histograms
constexpr int kMaxSpaces = 16;      // most blanks one gap can carry
constexpr int kSyllableNoRise = 2;  // shape type whose height says nothing about a break

int widthOf(const RcgnChar &c) { return c.right - c.left + 1; }
int heightOf(const RcgnChar &c) { return c.bottom - c.top + 1; }
bool isWide(const RcgnChar &c) { return c.scriptClass == 2 || c.scriptClass == 3; }
bool isStop(int code) { return code == ',' || code == '.'; }

// The shape type of a recognised syllable: its UTF-16 code in KS form, read by GET_Wan2Jaso (0
// for anything that is not a KS syllable).
int shapeType(const RcgnChar &c) {
    const uint16_t code[2] = {c.code, 0};
    unsigned char ks[2] = {};
    esUniToKsCode(code, ks);
    int fields[3] = {};
    return GET_Wan2Jaso(ks, fields);
}

// Histograms with room for the capped value: the percentile readings see entries 1 to 119, so
// values at the cap are counted but never read.
using Hist = uint8_t[kHistCap + 1];

// The thresholds of one line, all in pixels.
struct SpaceLimits {
    int m = 0;   // mean width of a narrow character
    int g = 0;   // width of a wide character
    int G = 0;   // gap threshold
    int I = 0;   // the limit for a gap that is a space by its size alone
    int hg = 0;  // line height
};

void setSpace(RcgnChar &c, long long n) {
    if (n > c.blanksAfter) c.blanksAfter = static_cast<int16_t>(n);
}

long long gapOf(const RcgnChar &a, const RcgnChar &b) {
    return static_cast<long long>(b.left) - a.right + 1;
}

// The line height: the 60th percentile of the heights, raised to 95 % of the mean of the tallest
// half when that is more.
int lineHeight(int count, const RcgnChar *chars, uint8_t *heights) {
    int hg = Get_histoCHwidth(heights, 60);
    std::vector<int> all(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) all[i] = heightOf(chars[i]);
    std::sort(all.begin(), all.end(), std::greater<>());
    long long sum = 0;
    int taken = 0;
    for (; taken < count / 2 && all[taken] > 0; ++taken) sum += all[taken];
    if (taken > 0) hg = static_cast<int>(std::max<long long>(hg, sum * 95 / (taken * 100LL)));
    return hg;
}

// Fills the thresholds from the first records' histograms; false when the line has no character
// wide enough to measure.
bool measureLine(int count, const RcgnChar *chars, SpaceLimits &l) {
    Hist heights = {}, gaps = {}, wide = {}, narrow = {};
    long long c = 0, s = 0;
    int ci = 0, si = 0;
    for (int i = 1; i < kHistPairs && i < count; ++i) {
        const RcgnChar &prev = chars[i - 1], &ch = chars[i];
        const int h = heightOf(ch), w = widthOf(ch);
        if (h > 5) ++heights[std::min(h, kHistCap)];
        if (w <= 3) continue;
        ++gaps[std::clamp<long long>(gapOf(prev, ch), 1, kHistCap)];
        const int wc = std::min(w, kHistCap);
        if (isWide(ch)) {
            ++wide[wc], c += wc, ++ci;
        } else if (ch.scriptClass <= 1 && !isStop(ch.code) && ch.code != '1' && ch.code != 'l') {
            ++narrow[wc], s += wc, ++si;
        }
    }
    if (c + s == 0) return false;
    l.hg = lineHeight(count, chars, heights);
    const int div = si + 2 * ci;
    long long m = div > 0 ? (s + c * 5 / 4) / div : 0;
    if (si > 7) m = Get_histoCHwidth(narrow, 70);
    long long g;
    if (c == 0)
        g = std::max(30LL, 8 * m / 5);
    else if (ci == 0 || c / ci <= 5)
        g = 30;
    else
        g = std::max(30, Get_histoCHwidth(wide, 70));
    const long long D = Get_histoSpace(gaps);
    l.m = static_cast<int>(m);
    l.g = static_cast<int>(g);
    l.G = static_cast<int>(std::min(g, std::max(D, (D + m) / 4)));
    l.I = static_cast<int>(std::min(2 * m, std::max<long long>(4 * m / 3, l.hg)));
    return true;
}

// Both syllables wide: a gap of half the wide width, or of the gap threshold and 45 % of it, is a
// space; a smaller one past 54 % is one when the heights jump (a syllable whose shape makes it low
// does not count as a jump).
bool wideBreak(int kind, const RcgnChar &a, const RcgnChar &b, long long O, const SpaceLimits &l) {
    const long long g = l.g, G = l.G;
    if ((O >= G && O >= 45 * g / 100) || O > g / 2) return true;
    if (!(((O > 8 && kind == 0) || (O > g / 3 && kind > 0)) && O > 54 * g / 100)) return false;
    const long long hT = heightOf(a), hN = heightOf(b);
    return (hT < 80 * hN / 100 && shapeType(a) != kSyllableNoRise) ||
           (100 * hN / 75 < hT && shapeType(b) != kSyllableNoRise) || hT < 60 * hN / 100 ||
           2 * hN < hT;
}

// The general rule for latin letters, digits and punctuation.
bool plainBreak(int kind, const RcgnChar &a, const RcgnChar &b, long long O, long long K,
                const SpaceLimits &l) {
    const long long m = l.m, G = l.G;
    bool qualifies;
    if (O < G || O <= 5 * m / 12 || kind > 2)
        qualifies = kind == 5 && O >= 7 * m / 12 && K >= 9 * m / 10;
    else
        qualifies = K >= 8 * m / 10;
    if (!qualifies) return false;
    if (SpaceExpType(a.code) == 2 || SpaceExpType(b.code) == 2)
        return O > 16 * m / 20 && O > 20 * G / 16 && widthOf(b) + O > m + G;
    if (SpaceExpType(a.code) == 1 || SpaceExpType(b.code) == 1)
        return (O > 7 * m / 10 && O > 20 * G / 15 && O >= 6 * (m + G) / 10) ||
               (O > 3 * m / 5 && O > 20 * G / 15 && O >= 2 * G);
    if (a.code == 'f') return true;
    return O > m / 2;
}

// Decides the gap between a and its successor b, raising a's blanks when it holds a space.
void placeSpace(int kind, RcgnChar &a, const RcgnChar &b, SpaceLimits &l) {
    long long O = gapOf(a, b);
    if (a.blanksAfter == 0 && (isStop(a.code) || isStop(b.code))) O = O * 8 / 10;
    const long long m = l.m;
    if (O > 2 * m || O > 3LL * l.I / 4) {
        const long long half = l.I < 2 ? 1 : l.I / 2;
        if (l.I < 2) l.I = 2;
        long long n = O / half;
        setSpace(a, n == 0 ? 1 : n > kMaxSpaces - 1 ? kMaxSpaces : n);
        return;
    }
    const bool wideA = isWide(a), wideB = isWide(b), blankA = a.code == ' ';
    const long long K =
        static_cast<long long>(b.left) - (static_cast<long long>(a.left) + a.right) / 2;
    bool space;
    if (wideA && wideB)
        space = wideBreak(kind, a, b, O, l);
    else if (!blankA && !wideA && wideB)
        space = O > 4 && O >= m / 2 && K >= 9 * m / 10;
    else if (wideA && !blankA && !wideB)
        space = O >= 9LL * l.G / 10 && O >= m / 2 && K >= 9 * m / 10;
    else
        space = plainBreak(kind, a, b, O, K, l);
    if (space) setSpace(a, 1);
}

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

int Add_engWidSpace(int kind, int count, RcgnChar *chars) {
    if (!chars || count <= 2) return 0;
    SpaceLimits l;
    if (!measureLine(count, chars, l)) return 0;
    for (int i = 0; i + 1 < count; ++i) placeSpace(kind, chars[i], chars[i + 1], l);
    return count - 1;
}

int Adjust_SpaceRange(int count, RcgnChar *chars) {
    if (!chars || count < 1) return 0;
    int hmax = 0;
    for (int i = 0; i < count; ++i) hmax = std::max(hmax, heightOf(chars[i]));
    // The widening below measures gaps in line heights: a line with none is left as it is.
    if (hmax <= 0) return 0;
    const int visited = Add_engWidSpace(0, count, chars);
    for (int i = 0; i + 1 < count; ++i) {
        if (chars[i].blanksAfter <= 0) continue;
        const long long v = gapOf(chars[i], chars[i + 1]) * 3 / (2LL * hmax);
        if (v > 1) chars[i].blanksAfter = static_cast<int16_t>(std::min<long long>(v, INT16_MAX));
    }
    return visited;
}

}  // extern "C"
