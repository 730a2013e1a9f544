// Reverse-video lines and separator strips. The segmentation builds lines twice, from the normal
// binary image and from a reverse-video one; checkRvs_SegBlock tests one line for light text on
// dark ground, UnvalidChk_RvsMrgArea tests the reverse-video lines before the normal pass merges
// and Chk_ValidRvsDic reconciles the two line lists. Set_ProhibitArea finds the white gutters
// between columns of text and draws them into the binary image (value 64), so that no horizontal
// merge joins lines across them and the lines of both sides can be ordered.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "ocr/cardvision/analysis/seg_util.h"

using namespace cdseg;

namespace {

// The capacity of the block that dicCam_SegmentLine allocates; it must equal the constant of the
// same name in seg_flow.cc.
constexpr int kStripRoom = 32;  // prohibitRect's capacity
// Leaves 12 of the 32 places for the pieces that splitStrips appends, enough for six strips that
// are each cut in three.
constexpr int kStripsFound = 20;
constexpr int kBoxRoom = 1000;

// A record of im's geometry with arena pixels held by hold.
bool twin(const CdImage &im, cdimg::ArenaBlock &hold, CdImage *out) {
    if (!hold) return false;
    *out = im;
    out->pixels = hold.get();
    return true;
}

// Summed box area of the black components of bw after dropping enclosed boxes, joining boxes of
// one line and dropping a frame that hangs from the top.
long long componentArea(CdImage *bw) {
    cdimg::ArenaBlock boxHold(static_cast<long long>(kBoxRoom) * sizeof(CdRect));
    cdimg::ArenaBlock liveHold(kBoxRoom);
    if (!boxHold || !liveHold) return 0;
    auto *box = reinterpret_cast<CdRect *>(boxHold.get());
    unsigned char *live = liveHold.get();
    const int n = Contour_bRect(bw, box, 4, kBoxRoom);
    RECT_xQuickSort(box, 0, n - 1);
    std::memset(live, 1, kBoxRoom);
    auto inside = [](const CdRect &p, const CdRect &s) {
        return hOverlap(p, s) == extW(p) && vOverlap(p, s) == extH(p);
    };
    for (int p = 0; p < n; ++p) {
        for (int s = 0; s < n && live[p]; ++s) {
            if (s == p || !live[s]) continue;
            // Of two identical boxes the one at p dies and the other stays, so their area is
            // counted once.
            if (inside(box[p], box[s])) {
                live[p] = 0;
            } else if (inside(box[s], box[p])) {
                live[s] = 0;
            } else if (hGap(box[p], box[s]) < bw->height &&
                       vOverlap(box[p], box[s]) * 2 >= extH(box[p]) &&
                       vOverlap(box[p], box[s]) * 2 >= extH(box[s])) {
                // The joined box stays at p and is compared with the remaining boxes at its new
                // size. The absorbed one is marked dead so that its area is not added again.
                box[p] = unite(box[p], box[s]);
                live[s] = 0;
            }
        }
    }
    long long area = 0;
    for (int p = 0; p < n; ++p) {
        if (!live[p]) continue;
        const CdRect &b = box[p];
        // A box that nearly fills the picture is either text or a frame. The mean row of the first
        // black pixel per column decides: 40 columns with a sum of 60 give 1, so the black starts
        // at the top edge and the box is skipped.
        if (extW(b) + 3 >= bw->width && extH(b) + 3 >= bw->height) {
            long long sum = 0, cols = 0;
            for (int x = std::max(b.left, 0); x <= std::min(b.right, bw->width - 1); ++x) {
                for (int y = std::max(b.top, 0); y <= std::min(b.bottom, bw->height - 1); ++y) {
                    if (pix(bw, x, y) == 0) {
                        sum += y;
                        ++cols;
                        break;
                    }
                }
            }
            if (cols > 0 && sum / cols <= 2) continue;
        }
        area += static_cast<long long>(extH(b)) * extW(b);
    }
    return area;
}

// The box of a full-picture line mapped to the segmentation image, clamped.
CdRect toSegmentation(const CdRect &b, const CdImage *gray, int xs, int ys, int widen) {
    // At scale 2 and widen 1, columns 20..61 become 9..31. The margin counts in pixels of the
    // segmentation image, and the clamping leaves at least one pixel even for a box outside it.
    CdRect r{b.left / xs - widen, b.top / ys - widen, b.right / xs + widen, b.bottom / ys + widen};
    r.left = std::clamp(r.left, 0, gray->width - 1);
    r.top = std::clamp(r.top, 0, gray->height - 1);
    r.right = std::clamp(r.right, 0, gray->width - 1);
    r.bottom = std::clamp(r.bottom, 0, gray->height - 1);
    return r;
}

// It is enough for q to be smaller in one direction: a longer but lower line passes. One that is
// equal or larger in both does not.
bool fits(const DicSeg &q, const DicSeg &p) { return q.height < p.height || q.width < p.width; }

// Adds one covering line to each column, held to the counter's range. The counter is indexed by
// columns of the full picture.
void raise(int16_t *counter, int size, int from, int to) {
    for (int x = std::max(from, 0); x <= std::min(to, size - 1); ++x) ++counter[x];
}
// Only the columns of the line about to be tested are reset, which is enough because both raising
// and summing are limited to that line's own columns.
void clear(int16_t *counter, int size, int from, int to) {
    for (int x = std::max(from, 0); x <= std::min(to, size - 1); ++x) counter[x] = 0;
}
long long columnsAbove0(const int16_t *counter, int size, int from, int to) {
    long long n = 0;
    for (int x = std::max(from, 0); x <= std::min(to, size - 1); ++x) n += counter[x] > 0;
    return n;
}
// Columns covered more than once count more than once here: two lines over the same 50 columns
// give 100, while columnsAbove0 gives 50.
long long columnSum(const int16_t *counter, int size, int from, int to) {
    long long n = 0;
    for (int x = std::max(from, 0); x <= std::min(to, size - 1); ++x) n += counter[x];
    return n;
}

// Lines that were ruled out give up their profiles here, while their records stay in the list. The
// nulled pointers tell dicCam_SegmentLine that nothing is left to free.
void dropProfiles(DicSeg *lines, int count) {
    for (int i = 0; i < count; ++i) {
        if (lines[i].state == 0 && lines[i].upper) {
            Mpree(lines[i].upper);
            lines[i].upper = lines[i].lower = nullptr;
        }
    }
}

using cdimg::load8;

constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of w that equals v, and of no other (exact, no carries between
// bytes).
uint64_t bytesEqual(uint64_t w, unsigned char v) {
    // A matching byte becomes 0. Adding 0x7f to the low seven bits sets the high bit unless they
    // are all 0, and the sum is at most 0xfe, so nothing carries over. Or-ing x in covers a set
    // high bit, and the inversion leaves 0x80 only for the zero bytes.
    const uint64_t x = w ^ (0x0101010101010101ULL * v);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first index from x on, below end, whose byte is 128 or above when light, below 128
// otherwise (end if none).
int nextOfShade(const unsigned char *row, int x, int end, bool light) {
    // Inverting the word for the dark search turns bytes below 128 into bytes with the high bit
    // set, so one mask serves both shades.
    const uint64_t flip = light ? 0 : ~uint64_t{0};
    for (; x + 8 <= end; x += 8) {
        const uint64_t m = (load8(row + x) ^ flip) & kHigh;
        // The lowest marked bit belongs to the first matching pixel, given that load8 puts row[x]
        // into the lowest byte. A mask of 0x800000 has 23 zeros below its bit, and 23 / 8 = 2
        // gives x + 2.
        if (m) return x + std::countr_zero(m) / 8;
    }
    while (x < end && (row[x] >= 128) != light) ++x;
    return x;
}

// A strip narrowed to the three columns around c.
CdRect narrowed(const CdRect &s, int c) { return {c - 1, s.top, c + 1, s.bottom}; }

// Reach of the black run that starts at a strip's top (down) or bottom (up) row in each column,
// with the first column reaching furthest and how many columns reach it.
struct Reach {
    int row = 0, first = 0, count = 0;
};

// Reduces each found region to pieces three columns wide that follow its black area. New pieces go
// to the end of list and total grows with them; the loop covers only the strips first found, so
// pieces are not cut again.
void splitStrips(const CdImage &work, CdRect *list, int found, int *total) {
    auto black = [&work](int x, int y) {
        return x >= 0 && y >= 0 && x < work.width && y < work.height && pix(&work, x, y) == 0;
    };
    for (int s = 0; s < found; ++s) {
        CdRect &st = list[s];
        // Two rows are taken off at each end. A strip too low for that collapses to one row:
        // 10..12 turns into 12..10 and is then set to 12..12.
        st.top += 2;
        st.bottom -= 2;
        if (st.bottom < st.top) st.bottom = st.top;
        Reach down, up;
        down.row = st.top - 1;
        up.row = st.bottom + 1;
        for (int x = st.left; x <= st.right; ++x) {
            if (black(x, st.top)) {
                int y = st.top;
                while (y + 1 <= st.bottom && black(x, y + 1)) ++y;
                // A column that reaches further starts a new record with a count of 1; one that
                // reaches equally far only raises the count. first therefore stays at the leftmost
                // of the furthest columns.
                if (down.count == 0 || y > down.row) {
                    down = {y, x, 1};
                } else if (y == down.row) {
                    ++down.count;
                }
            }
            if (black(x, st.bottom)) {
                int y = st.bottom;
                while (y - 1 >= st.top && black(x, y - 1)) --y;
                if (up.count == 0 || y < up.row) {
                    up = {y, x, 1};
                } else if (y == up.row) {
                    ++up.count;
                }
            }
        }
        // With no black in the top or the bottom row there is nothing to follow from that end, so
        // the strip is simply narrowed to its middle.
        if (down.count == 0 || up.count == 0) {
            st = narrowed(st, (st.left + st.right) / 2);
            continue;
        }
        // The middle of the furthest columns when they are adjacent: first 40 and count 5 give 42.
        int e = down.first + down.count / 2;
        int f = up.first + up.count / 2;
        // The two centres are moved by one column each, towards each other when f is larger: 42
        // and 50 become 43 and 49, with mid at 46. Equal centres are moved apart, 42 becoming 41
        // and 43, and mid stays 42.
        if (f > e) {
            ++e;
            --f;
        } else {
            --e;
            ++f;
        }
        const int mid = (e + f) / 2;
        const CdRect upper{e - 1, st.top, e + 1, down.row};
        const CdRect lower{f - 1, up.row, f + 1, st.bottom};
        if (down.row < up.row) {
            // Not black through: an upper, a lower and a connecting piece, when they fit.
            if (*total + 2 <= kStripRoom) {
                const CdRect link{mid - 1, down.row, mid + 1, up.row};
                st = upper;
                list[(*total)++] = lower;
                list[(*total)++] = link;
            } else {
                // With no places left, a single strip over the full height stands in for the three
                // pieces, so the list cannot outgrow its capacity.
                st = narrowed(st, mid);
            }
        } else if ((down.row - st.top) * 10 < 8 * (st.bottom - st.top)) {
            // The two runs overlap in height, but the one from the top covers less than 80 percent
            // of the strip. In a strip of rows 100..200 a run down to 170 leads to two pieces, one
            // down to 180 to a single narrowed strip.
            if (*total + 1 <= kStripRoom) {
                st = upper;
                list[(*total)++] = lower;
            } else {
                st = narrowed(st, mid);
            }
        } else {
            st = narrowed(st, mid);
        }
    }
}

// More than two text heads stand just right of the strip.
bool headsBeside(const SegBlock *blocks, int count, const CdRect &s) {
    const int H = charH();
    int n = 0;
    for (int i = 0; i < count && n <= 2; ++i) {
        const SegBlock &h = blocks[i];
        // Only line-like heads count: at least 1.5 times as wide as high, so 30 columns at 20
        // rows, and at least a third of the character height.
        if (!isHead(h) || h.width * 10 < 15 * h.height || h.height * 3 < H) continue;
        if (h.box.left < s.left - 8 || vOverlap(h.box, s) * 2 < h.height) continue;
        const int gap = hGap(h.box, s);
        // The head may stand up to 2.5 character heights from the strip. One at least twice as
        // wide as high may stand 3 character heights away, provided that is within 1.5 times its
        // own height.
        if (gap * 2 <= 5 * H ||
            (h.width >= 2 * h.height && gap <= 3 * H && gap * 10 <= 15 * h.height))
            ++n;
    }
    return n > 2;
}

}  // namespace

extern "C" {

// Allocated and freed by dicCam_SegmentLine, so it is null outside its run and Set_ProhibitArea
// then finds nothing. The first prohibitNum entries are valid, in segmentation coordinates until
// OrderingOfDicSeg scales them.
CdRect *prohibitRect = nullptr;
int prohibitNum = 0;

// Binarizes the line's surroundings as they are and inverted, and compares the black of the two.
// Text covers less than its ground, so clearly less black in the inverted picture means light text
// on dark, and the result is 1. Failures give 0, the same as a refusal.
int checkRvs_SegBlock(int mode, CdImage *gray, int xScale, int yScale, DicSeg *lines, int index) {
    if (!lines || index < 0 || !usableGray(gray) || xScale <= 0 || yScale <= 0) return 0;
    const DicSeg &line = lines[index];
    CdRect r = toSegmentation(line.box, gray, xScale, yScale, 1);
    const int h = extH(r);
    // The first box serves only to measure the line; the crop is then cut with 4 or 6 more pixels
    // around it. A height of 25 gets 4 at width 60 but 6 at width 40, and any height above 30 gets
    // 4.
    const int m = h > 20 && (h > 30 || (extW(r) > 30 && extW(r) >= 2 * h)) ? 4 : 6;
    r = toSegmentation(line.box, gray, xScale, yScale, 1 + m);
    CdImage crop{};
    if (GetRectCDImage(gray, &r, &crop) != 1) return 0;
    // GetRectCDImage has allocated the crop's pixels, and this guard frees them on every return
    // below.
    struct Freer {
        unsigned char *p;
        ~Freer() {
            if (p) Mpree(p);
        }
    } cropFree{crop.pixels};
    LH2_HistoEqualizer(&crop, 1, 1);
    const long long bytes = cdimg::byteSize(&crop);
    cdimg::ArenaBlock normalHold(bytes), invertedHold(bytes);
    CdImage normal{}, inverted{};
    if (!twin(crop, normalHold, &normal) || !twin(crop, invertedHold, &inverted)) return 0;
    RectLineCDBW(0, &crop, nullptr, nullptr, &normal, 10, 120, 20, 8);
    // The crop is inverted in place, so the normal picture must be made from it first. The inverse
    // is equalized again before its own binarization.
    for (long long i = 0; i < bytes; ++i)
        crop.pixels[i] = static_cast<unsigned char>(255 - crop.pixels[i]);
    LH2_HistoEqualizer(&crop, 1, 1);
    RectLineCDBW(0, &crop, nullptr, nullptr, &inverted, 10, 120, 20, 8);

    // Band counts over the columns that the line's profiles cover.
    long long dn = 0, di = 0, t = 0;
    const int ch = crop.height;
    for (int c = 0; c < crop.width && line.upper; ++c) {
        // Maps the crop's column back to the full picture to find its profile entry. Columns in
        // the added margin have none and are skipped.
        const long long x = static_cast<long long>(xScale) * (r.left + c);
        if (x < line.box.left || x > line.box.right) continue;
        const long long idx = x - line.box.left;
        if (idx >= line.width) continue;
        const int up = line.upper[idx] / yScale;
        const int low = line.lower[idx] / yScale;
        // The band may start no lower than an eighth of the crop and end no higher than seven
        // eighths. For ch = 40, an upper of 6 starts it at row 2, and a lower of 26 ends it at 44
        // - 7 = 37.
        const int top = std::min(std::max(up - 4, 0), ch / 8);
        int bottom = (ch + 4) - (ch - low) / 2;
        bottom = std::max(std::min(bottom, ch - 1), 7 * ch / 8);
        for (int y = top; y <= bottom; ++y) {
            dn += pix(&normal, c, y) == 0;
            di += pix(&inverted, c, y) == 0;
        }
        // If no column was counted, because the line has no profiles for instance, t, dn and di
        // are all 0. No ratio test holds then, and the box areas below decide.
        t += bottom - top + 1;
    }
    int result = 0;
    // More than 95 percent black in either picture means that the binarization did not separate
    // text from ground, so the line is refused.
    if (19 * t / 20 < dn || 19 * t / 20 < di) {
        result = 0;
    } else if (di * 15 < dn * 10) {
        // Less than two thirds as much black in the inverted picture: dn = 600 and di = 300 give
        // 4500 < 6000.
        result = 1;
    } else if (mode == 1 && di * 12 < dn * 10 && line.charNum > 3) {
        // In mode 1 a line of more than 3 characters needs a smaller difference, di below five
        // sixths of dn.
        result = 1;
    } else if (dn * 15 >= di * 10 && (dn * 12 >= di * 10 || mode == 1 || line.charNum <= 3)) {
        // The black counts are too close to decide, so the areas of the character boxes do. na =
        // 300 and ia = 700 give 1. In mode 1, with more than 7 characters, an ia of 400 is enough,
        // as 3600 < 4000.
        int ia = 0, na = 0;
        Check_ChAreaRvs(&normal, &inverted, &ia, &na);
        if (2LL * na < ia || (mode == 1 && line.charNum > 7 && na * 12LL < ia * 10LL)) result = 1;
    }
    RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    return result;
}

// Mind the order: the pictures come as normal, inverted, but the results as inverted, normal. An
// unusable picture counts as area 0, and either result pointer may be null.
int Check_ChAreaRvs(CdImage *normalBW, CdImage *invertedBW, int *invertedArea, int *normalArea) {
    long long na = usableGray(normalBW) ? componentArea(normalBW) : 0;
    long long ia = usableGray(invertedBW) ? componentArea(invertedBW) : 0;
    na = std::min<long long>(na, INT_MAX);
    ia = std::min<long long>(ia, INT_MAX);
    if (invertedArea) *invertedArea = static_cast<int>(ia);
    if (normalArea) *normalArea = static_cast<int>(na);
    return static_cast<int>(std::clamp<long long>(na - ia, INT_MIN, INT_MAX));
}

int UnvalidChk_RvsMrgArea(CdImage *gray, DicSeg *reverseLines, int reverseCount, SegBlock *blocks,
                          int blockCount, int xScale, int yScale) {
    if (!reverseLines || xScale <= 0 || yScale <= 0) return 0;
    // Every reverse-video line gets a fresh state: 4 if the mode 1 test confirms it, 2 if not.
    // This happens before blocks is checked, so the states are set even when the function returns
    // 0.
    for (int i = 0; i < reverseCount; ++i)
        reverseLines[i].state =
            checkRvs_SegBlock(1, gray, xScale, yScale, reverseLines, i) == 1 ? 4 : 2;
    if (!blocks) return 0;
    for (int bi = 0; bi < blockCount; ++bi) {
        SegBlock &b = blocks[bi];
        if (!isHead(b)) continue;
        for (int i = 0; i < reverseCount; ++i) {
            DicSeg &p = reverseLines[i];
            if (p.state == 0) continue;
            const CdRect pb{p.box.left / xScale, p.box.top / yScale, p.box.right / xScale,
                            p.box.bottom / yScale};
            const int d = extH(pb);
            const int pw = extW(pb);
            // Short lines are left as tested: those at most 40 wide, and those up to 20 high whose
            // width is at most three times the height.
            if ((d <= 20 && 3 * d >= pw) || pw <= 40) continue;
            const int o = hOverlap(pb, b.box);
            const int e = vOverlap(pb, b.box);
            const int bw = extW(b.box), bh = extH(b.box);
            const bool covers = (d < bw && o * 5 >= 4 * bw && e * 4 >= 3 * bh && e * 4 >= 3 * d) ||
                                (o * 3 >= 2 * pw && (e * 2 >= d || (e >= 8 && e * 3 >= d)));
            if (!covers) continue;
            if (p.state > 3) {
                // A confirmed line wins over the head, and 8 still counts as confirmed, so it can
                // mark further heads. A refused line loses to the head and is skipped from then
                // on.
                p.state = 8;
                b.state = 1;
            } else if (p.state == 2) {
                p.state = 0;
            }
        }
    }
    return 1;
}

// Settles which of two overlapping lines stays, by setting the loser's state to 0. First the
// reverse-video lines are compared with the normal ones, then the remaining normal lines with the
// remaining reverse-video ones. Returns how many lines of both lists have a state other than 0,
// which the caller uses to size the joined list.
int Chk_ValidRvsDic(CdImage *gray, int xScale, int yScale, DicSeg *normalLines, int normalCount,
                    DicSeg *reverseLines, int reverseCount) {
    if (!normalLines) normalCount = 0;
    if (!reverseLines) reverseCount = 0;
    const int H = charH();
    // One 16-bit entry per column of the full picture, with 8 to spare. An unusable gray image
    // asks for 0 bytes.
    const long long size = usableGray(gray) ? static_cast<long long>(gray->width) * xScale + 8 : 0;
    cdimg::ArenaBlock hold(size > 0 && size < INT_MAX / 2 ? size * 2 : 0);
    if (!hold) {
        // Without the counter nothing can be reconciled: the reverse-video lines go.
        for (int i = 0; i < reverseCount; ++i) reverseLines[i].state = 0;
    } else {
        auto *counter = reinterpret_cast<int16_t *>(hold.get());
        const int cs = static_cast<int>(size);
        std::memset(counter, 0, static_cast<size_t>(cs) * 2);
        for (int pi = 0; pi < reverseCount; ++pi) {
            DicSeg &p = reverseLines[pi];
            if (p.state == 0) continue;
            const int pw = extW(p.box), ph = extH(p.box);
            // A reverse-video line of about one character is not trusted by itself. At a character
            // height of 16, one 20 wide and 24 high is dropped, one 21 wide is not.
            if (pw <= 20 && ph * 10 <= 15 * H && pw <= 2 * H) {
                p.state = 0;
                continue;
            }
            clear(counter, cs, p.box.left, p.box.right);
            for (int qi = 0; qi < normalCount && p.state != 0; ++qi) {
                DicSeg &q = normalLines[qi];
                if (q.state == 0 || !fits(q, p)) continue;
                const int ho = hOverlap(p.box, q.box), vo = vOverlap(p.box, q.box);
                if (ho * 10 >= 8 * q.width && vo * 10 > 8 * q.height && p.state > 3) {
                    // At least 80 percent of the normal line's width and more than 80 percent of
                    // its height lie in a confirmed reverse-video line, so the normal reading
                    // gives way.
                    q.state = 0;
                } else if (p.width < 41 && ho * 10 >= 8 * p.width && vo * 10 > 8 * p.height) {
                    // A reverse-video line up to 40 wide that is covered to the same degree by a
                    // normal line is the one to go.
                    p.state = 0;
                } else if (ho * 2 >= q.width && vo * 3 > q.height) {
                    // With half the width and a third of the height shared, a refused
                    // reverse-video line goes. Otherwise the normal line is tested itself: 0 if it
                    // turns out to be light on dark, 4 if it holds. The first such overlap ends
                    // the search for p.
                    if (p.state == 2) {
                        p.state = 0;
                    } else {
                        q.state = checkRvs_SegBlock(0, gray, xScale, yScale, normalLines, qi) == 1
                                      ? 0
                                      : 4;
                    }
                    break;
                } else if (ho * 10 >= 8 * q.width && vo * 10 > 8 * q.height) {
                    raise(counter, cs, std::max(p.box.left, q.box.left),
                          std::min(p.box.right, q.box.right));
                }
            }
            if (p.state == 0) continue;
            const long long n = columnsAbove0(counter, cs, p.box.left, p.box.right);
            if (n * 3 >= 2LL * pw) {
                p.state = 0;
            } else if (n >= p.height) {
                if (p.charNum < 2) {
                    p.state = 0;
                } else {
                    for (int ri = 0; ri < normalCount; ++ri) {
                        DicSeg &r = normalLines[ri];
                        if (r.state != 1 || !fits(r, p)) continue;
                        const int ho = hOverlap(p.box, r.box), vo = vOverlap(p.box, r.box);
                        if (ho * 10 >= 8 * r.width && ho >= H && vo * 10 > 8 * H)
                            r.state =
                                checkRvs_SegBlock(0, gray, xScale, yScale, normalLines, ri) == 1
                                    ? 0
                                    : 4;
                    }
                }
            }
        }
        for (int qi = 0; qi < normalCount; ++qi) {
            DicSeg &q = normalLines[qi];
            if (q.state != 1 && q.state != 4) continue;
            clear(counter, cs, q.box.left, q.box.right);
            int charSum = 0;
            for (int ri = 0; ri < reverseCount && q.state != 0; ++ri) {
                const DicSeg &r = reverseLines[ri];
                if (r.state == 0 || !fits(r, q)) continue;
                const int ho = hOverlap(q.box, r.box), vo = vOverlap(q.box, r.box);
                // One reverse-video line over two thirds of the normal line's width is enough, if
                // the shared rows exceed 80 percent of the character height or number more than
                // 15.
                if (ho * 3 >= 2 * q.width && (vo * 10 > 8 * H || vo > 15)) {
                    q.state = 0;
                } else if (ho * 10 >= 8 * r.width && vo * 10 > 8 * r.height) {
                    raise(counter, cs, std::max(q.box.left, r.box.left),
                          std::min(q.box.right, r.box.right));
                    // Only lines more than three times as wide as high contribute characters, so
                    // that small fragments cannot reach the count of 8 required below.
                    if (r.width > 3 * r.height) charSum += r.charNum;
                }
            }
            if (q.state == 0) continue;
            const long long total = columnSum(counter, cs, q.box.left, q.box.right);
            const long long qw = extW(q.box);
            // Several pieces together can replace the line. For a width of 200, 160 covered
            // columns are enough if the long pieces have at least 8 characters; otherwise 180 are
            // needed.
            if ((charSum >= 8 && total * 10 >= 8 * qw) || total * 10 >= 9 * qw) {
                q.state = 0;
            } else if (total >= q.height) {
                if (q.charNum < 2) {
                    q.state = 0;
                } else {
                    for (int ri = 0; ri < reverseCount; ++ri) {
                        const DicSeg &r = reverseLines[ri];
                        if (r.state != 1 || !fits(r, q)) continue;
                        const int ho = hOverlap(q.box, r.box), vo = vOverlap(q.box, r.box);
                        if (ho * 10 >= 8 * r.width && ho >= H && vo * 10 > 8 * H) {
                            q.state = 1;
                            q.state =
                                checkRvs_SegBlock(0, gray, xScale, yScale, normalLines, qi) == 1
                                    ? 0
                                    : 4;
                            if (q.state == 0) break;
                        }
                    }
                }
            }
        }
    }
    // Must come after both loops, since checkRvs_SegBlock reads the profiles of normal lines while
    // the states are still being decided.
    dropProfiles(normalLines, normalCount);
    dropProfiles(reverseLines, reverseCount);
    int n = 0;
    for (int i = 0; i < normalCount; ++i) n += normalLines[i].state != 0;
    for (int i = 0; i < reverseCount; ++i) n += reverseLines[i].state != 0;
    return n;
}

// Marks the white left of line-like groups, keeps what is wide and deep enough, cuts it into
// narrow strips and keeps those with several heads to their right. The strips go into prohibitRect
// and into binary. The result is the number of strips, 0 also when memory is lacking.
int Set_ProhibitArea(CdImage *binary, SegBlock *blocks, int count) {
    if (!prohibitRect || !usableGray(binary) || !blocks) {
        prohibitNum = 0;
        return 0;
    }
    const int W = binary->width, V = binary->height;
    const int H = charH();
    // Takes back the lines that Insert_ProhibitVline draws with 128, so that they read as white
    // again.
    for (int y = 0; y < V; ++y) {
        unsigned char *row = binary->pixels + static_cast<long>(y) * binary->bytesPerLine;
        // Written for every pixel so that the loop runs on whole vectors.
        for (int x = 0; x < W; ++x) row[x] = row[x] == 128 ? 255 : row[x];
    }
    CdImage work{nullptr, static_cast<int>(cdimg::round4(W)), 8, W, V, 0};
    // The work image, then per column a run start and an in-run flag for the column search.
    const long long workBytes = cdimg::byteSize(&work);
    cdimg::ArenaBlock workHold(workBytes + static_cast<long long>(W) * (sizeof(int) + 1));
    cdimg::ArenaBlock boxHold(static_cast<long long>(std::max(count, 1)) * sizeof(CdRect));
    if (!workHold || !boxHold) {
        prohibitNum = 0;
        return 0;
    }
    work.pixels = workHold.get();
    // The row length is a multiple of 4, hence workBytes too, and the int array can follow the
    // image without padding.
    int *runStart = reinterpret_cast<int *>(workHold.get() + workBytes);
    unsigned char *inRun = reinterpret_cast<unsigned char *>(runStart + W);
    auto at = [&work](int x, int y) -> unsigned char & {
        return work.pixels[static_cast<long>(y) * work.bytesPerLine + x];
    };
    // Strips drawn by an earlier call count as white, so that the gutter they mark is found again.
    for (int y = 0; y < V; ++y) {
        const unsigned char *in = binary->pixels + static_cast<long>(y) * binary->bytesPerLine;
        unsigned char *out = work.pixels + static_cast<long>(y) * work.bytesPerLine;
        // In the work image 128 is white that may become a margin and 255 is everything else. The
        // row padding is set to 255 as well, so it cannot pass for a gutter.
        for (int x = 0; x < W; ++x) out[x] = in[x] == 255 || in[x] == 64 ? 128 : 255;
        std::memset(out + W, 255, static_cast<size_t>(work.bytesPerLine - W));
    }
    // A gutter must be wider than o columns and deeper than t rows: at a character height of 12,
    // more than 12 columns and more than 60 rows. Tiny heights are raised to 5.
    const int o = H <= 4 ? 5 : H;
    const int t = 5 * o;

    // The white margin left of every line-like group of heads.
    auto *box = reinterpret_cast<CdRect *>(boxHold.get());
    int nb = 0;
    for (int i = 0; i < count; ++i)
        if (isHead(blocks[i]) && blocks[i].width * 2 >= blocks[i].height) box[nb++] = blocks[i].box;
    for (int i = 0; i < nb; ++i) {
        for (int j = i + 1; j < nb; ++j) {
            const int ha = extH(box[i]), hb = extH(box[j]);
            const int gap = hGap(box[i], box[j]);
            const int ov = vOverlap(box[i], box[j]);
            if (gap <= std::max(ha, hb) && ov * 2 > ha && ov * 2 > hb &&
                (ov * 10 > 6 * ha || ov * 10 > 6 * hb)) {
                box[i] = unite(box[i], box[j]);
                // The last box fills the gap, and setting j to i starts the comparison over,
                // because the larger box may now reach ones that failed before. It ends because nb
                // shrinks with each join.
                box[j] = box[--nb];
                j = i;
            }
        }
    }
    for (int i = 0; i < nb; ++i) {
        const CdRect &b = box[i];
        const int c = extH(b);
        if (c * 2 < H || extW(b) * 10 <= 15 * c) continue;
        const int cc = std::max(c, H);
        // For a character height of 12, a group 16 high and starting at column 100 marks columns
        // 68..100, from 32 rows above it to 32 below. The outermost rows and columns stay
        // unmarked, and pixels of text are not touched.
        const int x0 = std::max(b.left - 2 * cc, 1), x1 = std::min(b.left, W - 1);
        for (int y = std::max(b.top - 2 * cc, 1); y <= std::min(b.bottom + 2 * cc, V - 2); ++y) {
            unsigned char *row = &at(0, y);
            for (int x = x0; x <= x1; ++x) row[x] = row[x] == 128 ? 0 : row[x];
        }
    }
    // Keep the margins that are wide and run down far.
    const long bpl = work.bytesPerLine;
    // The second round repeats the tests on what the first one kept, because removing shallow
    // columns can leave a row run too narrow.
    for (int round = 0; round < 2; ++round) {
        for (int y = 1; y < V - 1; ++y) {
            unsigned char *row = work.pixels + y * bpl;
            int x = 1;
            while (x < W - 1) {
                // White outside the margins is still 128 and counts as light, so a run begins only
                // at a marked pixel.
                x = nextOfShade(row, x, W - 1, false);
                if (x >= W - 1) break;
                const int e = nextOfShade(row, x, W - 1, true);
                if (e - x > o) std::memset(row + x, 2, static_cast<size_t>(e - x));
                x = e;
            }
        }
        // The columns' runs of 2 are followed row by row: each column keeps the row its current
        // run started at and whether it is inside one. A run that ends after more than t rows
        // is marked 4 upwards. A column reads only its own pixels and marks only rows already
        // passed, so the order of the walk does not change the result.
        std::memset(inRun, 0, static_cast<size_t>(W));
        auto endRun = [&](int x, int e) {
            const int y0 = runStart[x];
            if (e - y0 > t)
                for (int k = y0; k < e; ++k) work.pixels[k * bpl + x] = 4;
            inRun[x] = 0;
        };
        auto step = [&](const unsigned char *row, int x, int y) {
            if (row[x] == 2) {
                if (!inRun[x]) {
                    runStart[x] = y;
                    inRun[x] = 1;
                }
            } else if (inRun[x]) {
                endRun(x, y);
            }
        };
        for (int y = 1; y < V - 1; ++y) {
            const unsigned char *row = work.pixels + y * bpl;
            int x = 1;
            // Eight columns at a time where none changes state: no 2 and no run, or 2 in every
            // column and a run in every one.
            for (; x + 8 <= W - 1; x += 8) {
                const uint64_t twos = bytesEqual(load8(row + x), 2);
                // inRun holds 0 or 1, so the product has 0x80 in each running column, the same
                // form as twos. Equal words mean that no column starts or ends a run.
                const uint64_t runs = load8(inRun + x) * 0x80;
                if (twos == runs) continue;
                for (int k = x; k < x + 8; ++k) step(row, k, y);
            }
            for (; x < W - 1; ++x) step(row, x, y);
        }
        // Runs that reach the last inner row have met no other pixel to close them, so they are
        // ended here.
        for (int x = 1; x < W - 1; ++x)
            if (inRun[x]) endRun(x, V - 1);
        unsigned char *p = work.pixels;
        const long n = bpl * V;
        // Only the deep runs return to black; all else, the row padding included, becomes 255. The
        // next round and Contour_bRect thus see a plain two-valued picture.
        for (long i = 0; i < n; ++i) p[i] = p[i] == 4 ? 0 : 255;
    }
    CdRect *list = prohibitRect;
    const int found = Contour_bRect(&work, list, 2 * t, kStripsFound);
    int total = found;
    splitStrips(work, list, found, &total);
    int kept = 0;
    for (int s = 0; s < total; ++s) {
        if (!headsBeside(blocks, count, list[s])) continue;
        const CdRect k = narrowed(list[s], (list[s].left + list[s].right) / 2);
        // kept never exceeds s, so the entry moved to s has been examined already and no unread
        // strip is lost. The accepted one goes to the front.
        list[s] = list[kept];
        list[kept++] = k;
    }
    for (int s = 0; s < kept; ++s) {
        const CdRect &k = list[s];
        // The strip overwrites whatever lies under it, black pixels included, but only inside the
        // picture.
        for (int y = std::max(k.top, 0); y <= std::min(k.bottom, V - 1); ++y)
            for (int x = std::max(k.left, 0); x <= std::min(k.right, W - 1); ++x)
                binary->pixels[static_cast<long>(y) * binary->bytesPerLine + x] = 64;
    }
    prohibitNum = kept;
    return kept;
}

// Draws a thin line just left of columns of long text lines, where the space before them is white
// over a good height. Returns how many lines were drawn.
int Insert_ProhibitVline(CdImage *binary, SegBlock *blocks, int count) {
    if (!usableGray(binary) || !blocks) return 0;
    const int H = charH();
    auto longHead = [H](const SegBlock &b) {
        return isHead(b) && b.charNum >= 4 && b.width > 3 * b.height && b.height * 3 > 2 * H &&
               b.height > 5 && b.frontBox.left >= 10;
    };
    auto white = [binary](int x, int y) {
        return x >= 0 && y >= 0 && x < binary->width && y < binary->height &&
               pix(binary, x, y) == 255;
    };
    int drawn = 0;
    for (int i = 0; i < count; ++i) {
        const SegBlock &b = blocks[i];
        if (!longHead(b)) continue;
        int beside = 0;
        for (int j = 0; j < count; ++j)
            if (j != i && longHead(blocks[j]) &&
                std::abs(blocks[j].frontBox.left - b.frontBox.left) <= b.height)
                ++beside;
        // At least two other long heads must begin within one line height of the same left edge,
        // so a single line does not get a separator.
        if (beside < 2) continue;
        // The gutter is as wide as the head is high and ends right before its front box. Columns
        // outside the picture do not count as white, so a head too near the left edge gets no
        // line.
        auto gutterWhite = [&](int y) {
            for (int x = b.frontBox.left - b.height; x < b.frontBox.left; ++x)
                if (!white(x, y)) return false;
            return true;
        };
        bool clear = true;
        for (int y = b.box.top; y <= b.box.bottom && clear; ++y) clear = gutterWhite(y);
        if (!clear) continue;
        int top = b.box.top, bottom = b.box.bottom;
        while (top - 1 >= 0 && gutterWhite(top - 1)) --top;
        while (bottom + 1 < binary->height && gutterWhite(bottom + 1)) ++bottom;
        // The white has to reach well beyond the line itself: for a head 20 high, bottom - top
        // must be at least 100.
        if (bottom - top < 5 * b.height) continue;
        // The line takes the columns 5 and 4 left of the front box. Its value 128 no longer counts
        // as white, so a later head whose gutter includes these pixels in its own rows does not
        // draw there again.
        const int x = b.frontBox.left - 4;
        for (int y = top; y <= bottom; ++y)
            for (int dx = 0; dx < 2; ++dx)
                if (x - dx >= 0 && x - dx < binary->width)
                    binary->pixels[static_cast<long>(y) * binary->bytesPerLine + x - dx] = 128;
        ++drawn;
    }
    return drawn;
}

}  // extern "C"
