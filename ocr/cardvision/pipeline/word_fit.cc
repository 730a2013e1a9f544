// Touch-point line fitting, the dictionary language table, the page-table comparisons and the
// spelling check of the central line.
#include "ocr/cardvision/pipeline/word_fit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/line_image.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/word_dict.h"

namespace {

// Codes are looked up as code minus 11, so the table below covers 11 to 37 and its first entry
// belongs to code 11.
constexpr int kLangFirst = 11;
// Word-list index (or 60, 70, 100 for none) of the recognition language codes 11 to 37.
constexpr int kDictLang[27] = {0,   100, 100, 1,   2,   100, 100, 100, 100, 100, 4,   100, 70, 100,
                               100, 100, 100, 100, 100, 100, 5,   100, 60,  100, 100, 100, 3};
constexpr int kMaxFitHeight = 241;
constexpr int kMatrixSide = 128;
// Saturation limit of a matrix cell, kept below 255 so that adding a word length cannot wrap the
// byte.
constexpr int kMatrixCap = 250;
constexpr int kLineChars = 512;
constexpr int kMinSpellWidth = 40;
constexpr int kSpellOverlap = 20;
constexpr int kFarAway = 1000;

// Bounds a table counter before it is used as a loop limit, since the page tables hold kPageDicMax
// entries.
int clampCount(int n) { return std::clamp(n, 0, kPageDicMax); }

// Length shared by two intervals, negative when there is a gap: 0..10 against 20..30 gives -10.
int overlap(int a0, int a1, int b0, int b1) { return std::min(a1, b1) - std::max(a0, b0); }

}  // namespace

extern "C" {

// Code 15 reads element 4 and gives list 2. The values 60, 70 and 100 lie beyond the nine lists,
// so a caller has to rule them out before using the result as a list index.
int ValidDictLang() {
    if (IS_LangType < kLangFirst || IS_LangType >= kLangFirst + 27) {
        return kNoWordList;
    }
    return kDictLang[IS_LangType - kLangFirst];
}

// Scores each line by its vertical overlap with the touch rectangle, provided the touch centre
// lies in the line's box widened by 2 above and below. Both output arrays need count elements:
// score stays indexed by line, order lists the line indices by falling score. Returns -1 when no
// line holds the centre or the input is unusable.
int Get_wordFitIdx(const CdRect *touch, DicSeg *lines, int count, int16_t *order, int16_t *score) {
    if (touch == nullptr || lines == nullptr || order == nullptr || score == nullptr ||
        count <= 0) {
        return -1;
    }
    // Line indices are stored in order as int16_t, so larger counts are cut to 32767.
    count = std::min(count, static_cast<int>(INT16_MAX));
    const int cx = (touch->left + touch->right) / 2, cy = (touch->top + touch->bottom) / 2;
    int best = -20, bestIdx = -1, wideBest = -20, wideIdx = -1;
    for (int i = 0; i < count; ++i) {
        order[i] = static_cast<int16_t>(i);
        score[i] = kFitScoreNone;
        DicSeg &s = lines[i];
        // A box this tall is rejected outright and its state cleared, which the caller sees in its
        // own array.
        if (s.box.bottom - s.box.top >= kMaxFitHeight) {
            s.state = 0;
            continue;
        }
        if (cy < s.box.top - 2 || cy > s.box.bottom + 2 || cx < s.box.left || cx > s.box.right) {
            continue;
        }
        // For a line from 100 to 130 and a touch from 90 to 121 this is min(132, 121) - max(98,
        // 90) = 23.
        const int sc =
            std::min(s.box.bottom + 2, touch->bottom) - std::max(s.box.top - 2, touch->top);
        score[i] = static_cast<int16_t>(std::clamp(sc, -32000, 32000));
        if (sc > best) {
            best = sc;
            bestIdx = i;
        }
        // A second winner is kept among lines that also cover more than half the touch width.
        if (overlap(s.box.left, s.box.right, touch->left, touch->right) >
                (touch->right - touch->left) / 2 &&
            sc > wideBest) {
            wideBest = sc;
            wideIdx = i;
        }
    }
    for (int p = 0; p < count; ++p) {
        int top = p;
        for (int q = p + 1; q < count; ++q) {
            if (score[order[q]] > score[order[top]]) {
                top = q;
            }
        }
        std::swap(order[p], order[top]);
    }
    // The wide winner goes first even if a narrow line scored higher, so the result can differ
    // from order[0].
    return wideIdx >= 0 ? wideIdx : bestIdx;
}

// Finds the inclusive bounding box of the nonzero bytes. With no ink or no pixels the box comes
// out inverted: a 10 by 5 image gives {10, 5, 9, 4}, so width and height computed as difference
// plus one are 0.
void Get_CDCompactRange(const CdImage *image, CdRect *box) {
    if (image == nullptr || box == nullptr) {
        return;
    }
    const int w = std::max(image->width, 0), h = std::max(image->height, 0);
    auto ink = [&](int x, int y) {
        return image->pixels[static_cast<size_t>(y) * image->bytesPerLine + x] != 0;
    };
    auto columnInk = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (ink(x, y)) return true;
        return false;
    };
    int left = w;
    for (int x = 0; image->pixels != nullptr && x < w; ++x) {
        if (columnInk(x)) {
            left = x;
            break;
        }
    }
    int right = left;
    // Stops short of left, which is known to hold ink; a single inked column therefore keeps right
    // equal to left.
    for (int x = w - 1; x > left; --x) {
        if (columnInk(x)) {
            right = x;
            break;
        }
    }
    if (left == w) {
        right = w - 1;
    }
    auto rowInk = [&](int y) {
        for (int x = left; x <= right && x < w; ++x)
            if (ink(x, y)) return true;
        return false;
    };
    int top = h;
    for (int y = 0; image->pixels != nullptr && left < w && y < h; ++y) {
        if (rowInk(y)) {
            top = y;
            break;
        }
    }
    int bottom = top;
    for (int y = h - 1; y > top; --y) {
        if (rowInk(y)) {
            bottom = y;
            break;
        }
    }
    if (top == h) {
        bottom = h - 1;
    }
    *box = {left, top, right, bottom};
}

// Sorts order[lo, hi) by falling value without moving the values. Equal values may change their
// relative order.
void Quick_idxValSort(const int16_t *values, int16_t *order, int lo, int hi) {
    while (values != nullptr && order != nullptr && hi - lo > 1) {
        const int pivot = values[order[lo]];
        int i = lo + 1, j = hi - 1;
        while (true) {
            while (i <= j && values[order[i]] > pivot) ++i;
            while (j >= i && values[order[j]] <= pivot) --j;
            if (i >= j) break;
            std::swap(order[i], order[j]);
        }
        // Here j is the last index above the pivot, or lo if there is none, so the swap puts the
        // pivot in its final place. Values 3, 5, 1 with order 0, 1, 2 become order 1, 0, 2.
        std::swap(order[lo], order[j]);
        Quick_idxValSort(values, order, lo, j);
        lo = j + 1;
    }
}

// Pairs words of the two page tables by position and returns twice the summed lengths of the
// matches. A word can match several partners and counts for each. The matrix, if given, needs 128
// by 128 bytes and is added to, not cleared; dx and dy stay untouched when nothing matches.
int check_SamePage(unsigned char *matrix, int *dx, int *dy) {
    int total = 0;
    long long weight = 0, sumX = 0, sumY = 0;
    const int nc = clampCount(thisDicnum), nb = clampCount(boardDicNum);
    for (int ci = 0; ci < nc; ++ci) {
        const PageDicEntry &c = thisPageDic[ci];
        if (GetUnitStrlen(c.word) <= 3) continue;
        for (int bi = 0; bi < nb; ++bi) {
            const PageDicEntry &b = boardPageDic[bi];
            if (GetUnitStrlen(b.word) <= 3) continue;
            const CdRect &cb = c.imageBox, &bb = b.imageBox;
            const int cw = cb.right - cb.left, ch = cb.bottom - cb.top;
            const int bw = bb.right - bb.left, bh = bb.bottom - bb.top;
            const int ox = overlap(cb.left, cb.right, bb.left, bb.right);
            const int oy = overlap(cb.top, cb.bottom, bb.top, bb.bottom);
            if (!(ox > cw / 2 && ox > bw / 2 && oy > 3 && oy > ch / 3 && oy > bh / 3)) continue;
            // Over three quarters of overlap is accepted without reading the text; a looser pair
            // must also pass chk_cmpstr. With both widths 100, an overlap of 60 is loose and 76
            // can be tight.
            const bool tight =
                ox > cw * 3 / 4 && ox > bw * 3 / 4 && oy > ch * 3 / 4 && oy > bh * 3 / 4;
            if (!tight && !chk_cmpstr(c.word, b.word)) continue;
            if (c.lineValue < 0 || c.lineValue >= kMatrixSide || b.lineValue < 0 ||
                b.lineValue >= kMatrixSide) {
                continue;  // the matrix has 128 rows and columns
            }
            if (matrix != nullptr) {
                unsigned char &cell = matrix[c.lineValue * kMatrixSide + b.lineValue];
                cell = static_cast<unsigned char>(std::min(cell + c.wordLength, kMatrixCap));
            }
            total += 2 * c.wordLength;
            weight += ox;
            // Offsets are weighted by horizontal overlap: 4 with weight 30 and 8 with weight 10
            // average to 200 / 40 = 5. Positive means this page's word lies further right or down.
            sumX +=
                static_cast<long long>((cb.left + cb.right) / 2 - (bb.left + bb.right) / 2) * ox;
            sumY +=
                static_cast<long long>((cb.top + cb.bottom) / 2 - (bb.top + bb.bottom) / 2) * ox;
        }
    }
    if (total > 0 && weight > 0) {
        if (dx != nullptr) *dx = static_cast<int>(sumX / weight);
        if (dy != nullptr) *dy = static_cast<int>(sumY / weight);
    }
    return total;
}

// Folds the entries [first, mid) into [mid, end) and closes the gap, returning the new end: 10,
// 14, 20 leaves six entries at 10 to 15 and returns 16. Boxes come from boardPageDic at the same
// indices, and that table is not shifted; thisDicnum is left to the caller.
int replace_MoreValidWord(int first, int mid, int end) {
    first = clampCount(first);
    end = clampCount(end);
    mid = std::clamp(mid, first, end);
    for (int e = mid; e < end; ++e) {
        if (thisPageDic[e].state != 0) continue;
        const CdRect &eb = boardPageDic[e].imageBox;
        const int ew = eb.right - eb.left, eh = eb.bottom - eb.top;
        for (int s = first; s < mid; ++s) {
            const CdRect &sb = boardPageDic[s].imageBox;
            if (thisPageDic[s].scriptClass == 2 &&
                overlap(sb.left, sb.right, eb.left, eb.right) > ew * 2 / 3 &&
                overlap(sb.top, sb.bottom, eb.top, eb.bottom) > eh * 2 / 3) {
                // There is no break, so the last overlapping source wins.
                thisPageDic[e] = thisPageDic[s];
            }
        }
    }
    // Must follow the copying, as it overwrites the sources; the ranges can overlap, hence
    // memmove.
    std::memmove(&thisPageDic[first], &thisPageDic[mid],
                 sizeof(PageDicEntry) * static_cast<size_t>(end - mid));
    return first + end - mid;
}

int check_UnValidString() { return 0; }

// Recognises one line and sums the dictionary matches of its words. It also overwrites thisDicnum
// and, when characters are found, TransLineStr and the next free DocuLnStr slot.
int Rcgn_CheckWordValue(int row, const CdImage *work, DicSeg *segs, int count, int lang,
                        int minMatch) {
    if (work == nullptr || segs == nullptr || row < 0 || row >= count) {
        return 0;
    }
    // A 40 by 32 rectangle at the image centre; for 640 by 480 it spans 300..339 and 224..255.
    const CdRect touch{(work->width - 40) / 2, (work->height - 32) / 2, (work->width - 40) / 2 + 39,
                       (work->height - 32) / 2 + 31};
    const bool slotFree = DocuLnNum >= 0 && DocuLnNum < kDocuLines;
    if (slotFree) {
        DocuLnStr[DocuLnNum][0] = 0;
    }
    CdImage gray{}, bin{};
    CdRect box{};
    if (!Get_DicLine_CDbw(work, &gray, &bin, nullptr, &box, segs, row, -1, count)) {
        return 0;
    }
    // Reset so that words left from an earlier line cannot enter the sum below.
    thisDicnum = 0;
    NetCDImages *saved = NetCDp;
    NetCDImages set{&gray, gray, &bin};
    // The global points at a local object during recognition, so it must be restored before this
    // function returns.
    NetCDp = &set;
    std::vector<RcgnChar> chars(kLineChars);
    RcgnLineInfo info{0, chars.data()};
    const CdRect whole{0, 0, bin.width - 1, bin.height - 1};
    const int n = ZTCDP_Recog_RectLine(0, &info, 7, &whole, 7, 100, 0, chars.data());
    NetCDp = saved;
    int sum = 0;
    if (n > 0) {
        for (int i = 0; i < n; ++i) {
            if (chars[i].code == 0) {
                // Bytes 0x30 and 0x42 combine to 0x3042; codes already set are kept.
                chars[i].code = static_cast<uint16_t>(chars[i].highCode << 8 | chars[i].lowCode);
            }
        }
        uint16_t text[kLineStrUnits];
        Make_UniStr_Space(0, n - 1, chars.data(), text);
        UniStrCopy(TransLineStr, text, sizeof TransLineStr);
        if (slotFree) {
            UniStrCopy(DocuLnStr[DocuLnNum], text, sizeof DocuLnStr[0]);
            ++DocuLnNum;
        }
        Extract_LineStr(0, n - 1, chars.data(), &box, &touch, text, segs[row].pass > 9 ? 1 : 0, n);
        for (int i = 0; i < thisDicnum; ++i) {
            if (thisPageDic[i].state == 0) continue;
            uint16_t key[kWordUnits + 1];
            // The look-up lower-cases its key in place, so it works on a copy and the table keeps
            // its spelling.
            UniStrCopy(key, thisPageDic[i].word, sizeof key);
            int m = 0;
            Checkidx_cDict(key, &m, lang);
            // With minMatch 3, matches of 5, 2 and 4 add up to 9.
            if (m >= minMatch) sum += m;
        }
    }
    Mpree(bin.pixels);
    Mpree(gray.pixels);
    return sum;
}

int CheckLine_SpellWord(const CdImage *work, DicSeg *segs, int count, int lang, int minMatch) {
    if (work == nullptr || segs == nullptr || count <= 0) {
        return 0;
    }
    const int w = work->width, h = work->height;
    int best = -1, bestDist = kFarAway;
    for (int i = 0; i < count; ++i) {
        const CdRect &b = segs[i].box;
        // The line must reach more than 20 pixels into the middle half of the width, which is 160
        // to 480 for a width of 640.
        if (overlap(b.left, b.right, w / 4, 3 * w / 4) <= kSpellOverlap ||
            b.right - b.left + 1 < kMinSpellWidth) {
            continue;
        }
        const int dist = std::abs((b.top + b.bottom) / 2 - h / 2);
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    return best < 0 ? 0 : Rcgn_CheckWordValue(best, work, segs, count, lang, minMatch);
}

}  // extern "C"
