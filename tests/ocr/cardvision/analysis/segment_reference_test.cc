// The segmentation's separator search, horizontal and vertical merges and reverse-video
// binarisation against a verbatim copy of their straightforward earlier form, kept here as the
// reference. The faster forms (row-wise column runs, head lists, distance pre-filters) must leave
// every output as it was: the block buffer byte for byte (links compared as positions), the binary
// image with its strips, the strip list and count, return values and the counters. The check runs
// the segmentation's fixed sequence over traced buffers of drawn cards and pages, random binary
// images and tiny ones, calling both forms at each step of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/seg_util.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace reference {

using namespace cdseg;

// When the first reverse-video trace returns more records than this, rvsCoutourInf traces again
// with 8 in place of 2 as the third argument.
constexpr int kRetrace = 1600;
// Entries splitStrips may fill in the strip list. Whatever prohibitRect points at must hold this
// many; both() supplies arrays of 32.
constexpr int kStripRoom = 32;
// Passed to the rectangle search as its last argument. Set against kStripRoom it leaves 12 entries
// for the pieces that splitting appends.
constexpr int kStripsFound = 20;

// Keeps every chain whose head is more than 4 wide or high, moved to the front of the buffer in
// order and relinked. Without scratch memory the buffer stays as it is.
int compactChains(SegBlock *buffer, int count) {
    cdimg::ArenaBlock hold(static_cast<long long>(count) * sizeof(SegBlock));
    if (!hold) return count;
    auto *out = reinterpret_cast<SegBlock *>(hold.get());
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const SegBlock &h = buffer[i];
        // Size is tested on the head alone, so a chain is kept or dropped whole: a head 5 wide and
        // 1 high stays, one 4 by 4 goes with all its members.
        if (!isHead(h) || !(h.width > 4 || h.height > 4)) continue;
        const int start = n;
        forChain(&h, [&](const SegBlock *p) {
            // The bound keeps the scratch array from being overrun, since it has room for exactly
            // count records.
            if (n < count) out[n++] = *p;
        });
        // The links are addresses in buffer, not in out, because record k is copied back to
        // buffer[k] below. Each record's last first points at itself; the line after the loop then
        // makes the head's last point at the chain's tail.
        for (int k = start; k < n; ++k) {
            out[k].prev = k > start ? &buffer[k - 1] : nullptr;
            out[k].next = k + 1 < n ? &buffer[k + 1] : nullptr;
            out[k].last = &buffer[k];
        }
        out[start].last = &buffer[n - 1];
    }
    // Records from n on keep their old contents and links, so callers must go on with the returned
    // count.
    std::memcpy(buffer, out, static_cast<size_t>(n) * sizeof(SegBlock));
    return n;
}

// A strip narrowed to the three columns around c.
CdRect narrowed(const CdRect &s, int c) { return {c - 1, s.top, c + 1, s.bottom}; }

// Reach of the black run that starts at a strip's top (down) or bottom (up) row in each column,
// with the first column reaching furthest and how many columns reach it.
struct Reach {
    // A count of 0 means that no column is black at the starting row; row and first then carry no
    // result.
    int row = 0, first = 0, count = 0;
};

// Turns the bounding boxes of the found gutters into narrow strips that follow the black area.
// Each entry is rewritten in place and extra pieces are appended at *total. The loop stops at
// found, so appended pieces are not split again.
void splitStrips(const CdImage &work, CdRect *list, int found, int *total) {
    auto black = [&work](int x, int y) {
        // Positions outside the image read as not black, so a strip may reach over the border
        // without a read out of bounds.
        return x >= 0 && y >= 0 && x < work.width && y < work.height && pix(&work, x, y) == 0;
    };
    for (int s = 0; s < found; ++s) {
        CdRect &st = list[s];
        // Two rows are cut off at either end. A strip too short for that collapses to one row:
        // rows 10 to 12 become 12 to 10 and are then set to 12 to 12.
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
                if (down.count == 0 || y > down.row) {
                    // A column that reaches further starts the count anew; columns that reach the
                    // same row add to it below, whether or not they are neighbours.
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
        // Without black at the shortened top or bottom row there is no run to follow, so the strip
        // is kept at full height around its middle column.
        if (down.count == 0 || up.count == 0) {
            st = narrowed(st, (st.left + st.right) / 2);
            continue;
        }
        // Centre of the columns with the furthest reach, taken as the first one plus half the
        // count. Then both centres move by one column: with e = 42 and f = 51 they become 43 and
        // 50, and mid is 46; with both at 42 they become 41 and 43, and mid stays 42.
        int e = down.first + down.count / 2;
        int f = up.first + up.count / 2;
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
                // The link shares its end rows with the upper and lower pieces, so the three
                // together cover the strip's height without a break.
                const CdRect link{mid - 1, down.row, mid + 1, up.row};
                st = upper;
                list[(*total)++] = lower;
                list[(*total)++] = link;
            } else {
                // With no room for two more entries, one strip over the full height stands in for
                // the three pieces.
                st = narrowed(st, mid);
            }
        } else if ((down.row - st.top) * 10 < 8 * (st.bottom - st.top)) {
            // Here the two runs meet or overlap in rows, but the upper one covers less than 80% of
            // the height. With top 0 and bottom 100, a run ending at row 79 is split in two, one
            // ending at row 80 stays a single strip. No link is needed, as the pieces already
            // share rows.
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
    // Counting stops at the third matching head, which settles the answer.
    for (int i = 0; i < count && n <= 2; ++i) {
        const SegBlock &h = blocks[i];
        // Line-like heads only: at least 1.5 times as wide as high, and at least a third of the
        // character height tall.
        if (!isHead(h) || h.width * 10 < 15 * h.height || h.height * 3 < H) continue;
        // The head may begin up to 8 columns left of the strip's left edge, and at least half its
        // height must lie in the strip's rows.
        if (h.box.left < s.left - 8 || vOverlap(h.box, s) * 2 < h.height) continue;
        const int gap = hGap(h.box, s);
        // The gap may be up to 2.5 character heights. A head at least twice as wide as high may
        // stand up to 3 away, provided the gap is within 1.5 of its own height: with H = 20, a gap
        // of 60 needs a head 40 high and 80 wide.
        if (gap * 2 <= 5 * H ||
            (h.width >= 2 * h.height && gap <= 3 * H && gap * 10 <= 15 * h.height))
            ++n;
    }
    return n > 2;
}

// The opening merge's candidate rules for i's rear box r facing j's front box f.
bool firstCandidate(int type, const SegBlock &bi, const SegBlock &bj, const CdRect &r,
                    const CdRect &f) {
    // The heights come from the two heads, while the union, gap and overlap come from the boxes
    // that face each other. For long chains these can differ a good deal.
    const int t = std::max(bi.height, bj.height);
    const int o = std::min(bi.height, bj.height);
    const int uh = unionH(r, f);
    const int uw = std::max(r.right, f.right) - r.left;
    // Zero or negative once the boxes touch or overlap in columns.
    const int gap = f.left - std::min(r.right, f.right);
    const int ov = vOverlap(r, f);
    const bool weak = ov * 10 < 6 * t;
    // Upright union no taller than the taller head, such as two parts of one character. Here 40%
    // row overlap is enough: with t = 20, 8 rows and a gap of at most 2.
    if (uh >= uw && uh <= t && gap <= 2 && ov * 10 >= 4 * t) return true;
    bool cand = false;
    if ((type == 1 || type == 2) && uw > 2 * uh) {
        // In a union more than twice as wide as high only type 1 can become a candidate. Type 2
        // enters this branch too but leaves cand false, and so depends on the rules further down.
        cand = type == 1 && !weak && (gap <= o || gap * 3 < 2 * t);
    } else if (std::min(r.right, f.right) >= f.left && ov * 2 >= t) {
        if (type == 1) cand = !weak && (gap <= o || gap * 3 < 2 * t);
        if (type == 0) cand = ov * 10 >= 8 * t && (gap <= 4 || gap * 4 <= o || gap * 6 <= t);
    }
    if (cand) return true;
    // Compact union, open to every type: at most 1.2 times the taller height and at most 1.5 times
    // as wide as high, with at least 60% row overlap.
    if (uh * 10 <= 12 * t && gap <= 3 && uw * 10 <= 15 * uh && !weak) return true;
    // Last chance for type 2: the upright union again, but with the smaller head's full height
    // shared. It is refused when one head is under a third of the other's height and neither is
    // wider than the taller height.
    return type == 2 && uh >= uw && uh <= t && gap <= 3 && ov >= o &&
           !(o * 3 < t && bi.width <= t && bj.width <= t);
}

// True up to a ratio of 1.5 either way: 20 and 30 pass, 20 and 31 do not.
bool similar(int a, int b) { return a * 10 <= 15 * b && b * 10 <= 15 * a; }
// The same test with a ratio of 1.4: 20 and 28 pass, 20 and 29 do not.
bool within14(int a, int b) { return a * 10 <= 14 * b && b * 10 <= 14 * a; }
// Width from two thirds to 1.5 times the height: for a height of 12, from 8 to 18.
bool squarish(const SegBlock &b) {
    return b.width * 3 >= 2 * b.height && b.width * 10 <= 15 * b.height;
}

// Measures of one ordered pair, filled in by dicSegxMerge. ov1 is the row overlap plus one, Z the
// larger and aa the smaller height; vj and vk are the heads' heights, wj and wk their widths. The
// boxes may be the rear and front boxes, so they need not agree with those sizes.
struct Pair {
    CdRect j, k;
    int ov1, gap, vgap, Z, aa, vj, vk, wj, wk;
};

// Candidate rules of the main merge; 1 candidate, 0 not yet decided, -1 skipped.
int mainRules(int type, int round, int kind, const SegBlock &bj, const SegBlock &bk,
              const Pair &p) {
    const int H = charH();
    // Open only to type 2 from the third round on: small heads with little row overlap, a quarter
    // of the lower height, may join when the gap is at most half that height.
    if (type == 2 && round >= 2 && bj.charNum <= 3 && p.ov1 >= 2 && bk.charNum <= 3 &&
        p.ov1 * 4 >= p.aa && p.vj * 10 <= 15 * p.aa && p.gap * 2 <= p.aa)
        return 1;
    const bool sim = similar(p.vj, p.vk);
    // The wider the gap, the more overlap is asked for. With heights 20 and 24, an overlap of 12
    // allows a gap up to 24; the next rule allows up to 48 but wants an overlap of 15.
    if (p.ov1 * 2 >= p.vj && p.ov1 * 2 >= p.vk && sim && p.gap <= p.Z) return 1;
    if (p.ov1 * 10 >= 6 * p.vj && p.ov1 * 10 >= 6 * p.vk && sim && p.gap <= 2 * p.Z) return 1;
    // Heads that also overlap in columns by half the lower height. Their heights may differ by a
    // factor of 2, as the rows of the lower one are almost fully shared.
    if (p.ov1 * 10 >= 9 * p.aa && p.vj <= 2 * p.vk && p.vk <= 2 * p.vj &&
        hOverlap(p.j, p.k) * 2 >= p.aa)
        return 1;
    if (p.vgap < 2 && p.ov1 * 10 >= 6 * p.Z && (p.gap < 5 || (p.gap <= 8 && p.gap * 3 <= p.Z)))
        return 1;
    // Types 0 to 2 end here. Type 3 gets one more rule, type 4 a further one, and types 4 and 5 go
    // on to the rules at the end.
    if (type < 3) return 0;
    // On equal widths bk counts as the narrow one. The first rule below excludes that case, the
    // type 4 rule does not.
    const SegBlock &narrow = p.wj < p.wk ? bj : bk;
    const SegBlock &other = p.wj < p.wk ? bk : bj;
    if (p.wj != p.wk && p.ov1 * 10 >= 8 * narrow.height && narrow.charNum <= 3 && p.gap <= 2 * p.aa)
        return 1;
    if (type == 4 && p.gap <= p.Z && p.vgap < 2 && p.Z * 10 <= 15 * H && p.ov1 * 10 >= 8 * p.aa &&
        narrow.height <= other.height && narrow.charNum <= 3)
        return 1;
    if (type == 3) return 0;
    // A head is small beside the other when it is less than half as wide and also lower.
    const bool jSmall = p.wj * 2 < p.wk && bj.height < bk.height;
    const bool kSmall = p.wk * 2 < p.wj && bk.height < bj.height;
    if ((jSmall || kSmall) && p.ov1 * 2 >= p.vj && p.vk * 10 <= 15 * p.vj &&
        (p.gap <= 3 * p.aa || p.gap * 4 < p.Z)) {
        if (kind == 2) return 1;
        // Returning -1 drops the pair outright: the rules below are not tried, and the caller's
        // exception for small pairs cannot bring it back.
        return p.ov1 * 2 >= p.vk && p.vj * 10 <= 15 * p.vk ? 1 : -1;
    }
    // Nearly equal heights allow the widest gap, 4 times the taller height, if at least one head
    // is about square; otherwise the last rule allows 3 times.
    if (p.ov1 * 10 >= 6 * p.Z && within14(p.vj, p.vk) && p.gap <= 4 * p.Z &&
        (squarish(bj) || squarish(bk)))
        return 1;
    if (p.ov1 * 10 >= 6 * p.vj && p.ov1 * 10 >= 6 * p.vk && within14(p.vj, p.vk) &&
        p.gap <= 3 * p.Z)
        return 1;
    return 0;
}

// The third-head test: 1 join, 0 skip.
int thirdHead(int type, SegBlock *blocks, int count, int j, int k, const Pair &p) {
    // Looks for a line-like third head that the join would cut into. The first one to meet either
    // test in the loop decides, and later heads are not looked at; with none the join is allowed.
    CdRect u = unite(p.j, p.k);
    CdRect cols = u;
    if (type == 5) {
        // For type 5 only the space between the two boxes counts: with j ending at column 20 and k
        // starting at 30, the range is 20 to 30.
        cols.left = std::min(p.j.right, p.k.right);
        cols.right = std::max(p.j.left, p.k.left);
    }
    for (int l = 0; l < count; ++l) {
        if (l == j || l == k) continue;
        const SegBlock &bl = blocks[l];
        if (!isHead(bl) || !(bl.charNum >= 4 || bl.width > 3 * bl.height)) continue;
        const int al = hOverlap(bl.box, cols) + 1;
        const int aj = vOverlap(bl.box, u) + 1;
        // The third head lies across the columns with a third of its width and shares rows with
        // half its height. That is not refused at once but left to Chk_PartMrgOK.
        if (al * 3 >= extW(bl.box) && aj * 2 >= bl.height) return Chk_PartMrgOK(blocks, j, k, l);
        // More of it lies inside, two thirds of its height and half its width, and it is at least
        // half as high as the union, so the join is refused.
        if (aj * 3 >= 2 * bl.height && al * 2 >= extW(bl.box) && bl.height * 2 >= extH(u)) return 0;
    }
    return 1;
}

// Finds the vertical white gutters left of text lines and draws them into the binary image as
// strips of value 64. It marks margins in a work map, keeps the wide and tall ones, takes their
// bounding boxes, splits these and keeps those with enough heads beside them. A null prohibitRect
// switches it off. The strips end up in prohibitRect, their number in prohibitNum and the return
// value.
int setProhibitArea(CdImage *binary, SegBlock *blocks, int count) {
    if (!prohibitRect || !usableGray(binary) || !blocks) {
        prohibitNum = 0;
        return 0;
    }
    const int W = binary->width, V = binary->height;
    const int H = charH();
    // This rewrites the caller's image, and does so before the scratch memory is checked, so it
    // holds even when the function then gives up.
    for (int y = 0; y < V; ++y) {
        unsigned char *row = binary->pixels + static_cast<long>(y) * binary->bytesPerLine;
        for (int x = 0; x < W; ++x)
            if (row[x] == 128) row[x] = 255;
    }
    // The work map has its own line length, which may differ from the binary image's. Rows must
    // therefore be addressed separately in each.
    CdImage work{nullptr, static_cast<int>(cdimg::round4(W)), 8, W, V, 0};
    cdimg::ArenaBlock workHold(cdimg::byteSize(&work));
    cdimg::ArenaBlock boxHold(static_cast<long long>(std::max(count, 1)) * sizeof(CdRect));
    if (!workHold || !boxHold) {
        prohibitNum = 0;
        return 0;
    }
    work.pixels = workHold.get();
    auto at = [&work](int x, int y) -> unsigned char & {
        return work.pixels[static_cast<long>(y) * work.bytesPerLine + x];
    };
    // Strips drawn by an earlier call count as white, so that the gutter they mark is found again.
    for (int y = 0; y < V; ++y) {
        const unsigned char *in = binary->pixels + static_cast<long>(y) * binary->bytesPerLine;
        unsigned char *out = work.pixels + static_cast<long>(y) * work.bytesPerLine;
        // The values change meaning here: in the work map 128 is background that may become
        // margin, and 255 is everything else, ink included.
        for (int x = 0; x < W; ++x) out[x] = in[x] == 255 || in[x] == 64 ? 128 : 255;
        // The padding gets the value for not free, since a later pass runs over whole lines and
        // would otherwise read bytes never set.
        std::memset(out + W, 255, static_cast<size_t>(work.bytesPerLine - W));
    }
    // Widths must exceed o and heights t, five times as much. For H = 20 that is 20 and 100; the
    // floor of 5 keeps tiny or zero character heights from letting every speck through.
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
            // Boxes on one line: a gap no larger than the taller one, and a row overlap above half
            // of both heights and above 60% of at least one.
            if (gap <= std::max(ha, hb) && ov * 2 > ha && ov * 2 > hb &&
                (ov * 10 > 6 * ha || ov * 10 > 6 * hb)) {
                box[i] = unite(box[i], box[j]);
                // The last box fills the hole, and j is set back to i so that the grown box is
                // compared again with all the boxes after it.
                box[j] = box[--nb];
                j = i;
            }
        }
    }
    for (int i = 0; i < nb; ++i) {
        const CdRect &b = box[i];
        const int c = extH(b);
        // Groups lower than half a character, or not wider than 1.5 times their height, do not
        // count as lines and get no margin.
        if (c * 2 < H || extW(b) * 10 <= 15 * c) continue;
        const int cc = std::max(c, H);
        // The margin reaches 2 * cc above, below and to the left of the group, up to its left
        // edge. Only free background turns to 0, so ink cuts into it. The first and last rows stay
        // untouched.
        for (int y = std::max(b.top - 2 * cc, 1); y <= std::min(b.bottom + 2 * cc, V - 2); ++y)
            for (int x = std::max(b.left - 2 * cc, 1); x <= std::min(b.left, W - 1); ++x)
                if (at(x, y) == 128) at(x, y) = 0;
    }
    // Keep the margins that are wide and run down far.
    const long bpl = work.bytesPerLine;
    // Each round drops narrow row runs and then short column runs. Dropping columns can leave rows
    // that are now too narrow, which the second round removes.
    for (int round = 0; round < 2; ++round) {
        for (int y = 1; y < V - 1; ++y) {
            unsigned char *row = work.pixels + y * bpl;
            int x = 1;
            while (x < W - 1) {
                if (row[x] >= 128) {
                    ++x;
                    continue;
                }
                int e = x;
                while (e < W - 1 && row[e] < 128) ++e;
                // Wide runs are marked 2; narrower ones keep their 0, which the column pass does
                // not count.
                if (e - x > o) std::memset(row + x, 2, static_cast<size_t>(e - x));
                x = e;
            }
        }
        for (int x = 1; x < W - 1; ++x) {
            unsigned char *col = work.pixels + x;
            int y = 1;
            while (y < V - 1) {
                if (col[y * bpl] != 2) {
                    ++y;
                    continue;
                }
                int e = y;
                while (e < V - 1 && col[e * bpl] == 2) ++e;
                // Long enough columns get 4. Marking them does not disturb the columns still to
                // come, since each column reads only its own pixels.
                if (e - y > t)
                    for (int k = y; k < e; ++k) col[k * bpl] = 4;
                y = e;
            }
        }
        unsigned char *p = work.pixels;
        const long n = bpl * V;
        // Back to two values, 0 for kept margin and 255 for the rest, as the next round and the
        // rectangle search need them.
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
        // The dropped strip moves to the place the kept one leaves. As kept never exceeds s, no
        // strip still to be tested is overwritten. The entries beyond kept matter as well, because
        // both() compares the whole array.
        list[s] = list[kept];
        list[kept++] = k;
    }
    // Drawing waits until all strips are chosen. The value replaces whatever is there, clipped to
    // the image, and a later call reads it as background again.
    for (int s = 0; s < kept; ++s) {
        const CdRect &k = list[s];
        for (int y = std::max(k.top, 0); y <= std::min(k.bottom, V - 1); ++y)
            for (int x = std::max(k.left, 0); x <= std::min(k.right, W - 1); ++x)
                binary->pixels[static_cast<long>(y) * binary->bytesPerLine + x] = 64;
    }
    prohibitNum = kept;
    return kept;
}

// Makes a binary image in which light writing on dark becomes ink, and traces its contours into
// buffer. The gray image is only read. Returns the number of records, or 0 for unusable arguments
// or missing scratch memory.
int rvsCoutourInf(CdImage *gray, CdImage *work, SegBlock *buffer) {
    // The line lengths must agree too, because one byte index runs through all the images, padding
    // included.
    if (!cdimg::usable(gray, 1) || !work || !work->pixels || !buffer ||
        work->width != gray->width || work->height != gray->height ||
        work->bytesPerLine != gray->bytesPerLine)
        return 0;
    const long long bytes = cdimg::byteSize(gray);
    cdimg::ArenaBlock invHold(bytes), tmpHold(bytes);
    if (!invHold || !tmpHold) return 0;
    CdImage inv = *gray;
    inv.pixels = invHold.get();
    CdImage tmp = *gray;
    tmp.pixels = tmpHold.get();
    for (long long i = 0; i < bytes; ++i) {
        int v = 255 - gray->pixels[i];
        // Pure black, inverted to 255, becomes 0 and not the brightest value; 251 to 254 are cut
        // to 250. So gray 0 gives 0, gray 3 gives 250 and gray 100 gives 155.
        if (v == 255) v = 0;
        if (v > 250) v = 250;
        inv.pixels[i] = static_cast<unsigned char>(v);
    }
    LH2_HistoEqualizer(&inv, 1, 1);
    BinarizeNiblack(0, &inv, work, 200, 8);
    BinarizeNiblack(0, &inv, &tmp, 25, 35);
    // A pixel is ink when either threshold finds it black; the second result only ever adds ink.
    for (long long i = 0; i < bytes; ++i)
        if (tmp.pixels[i] == 0) work->pixels[i] = 0;
    int n = Contour_SegBlock(work, buffer, 2, kSegCapacity);
    if (n > kRetrace) n = Contour_SegBlock(work, buffer, 8, kSegCapacity);
    // This limit is below the retrace limit, so 1550 records from the first trace are thinned
    // without a second trace, while a retrace that still leaves more than 1500 is thinned as well.
    if (n > 1500) n = compactChains(buffer, n);
    return n;
}

// Joins heads side by side, i's rear box to j's front box, and repeats the whole pass until one
// brings no join. The return value is 1 in every case.
int dicFirstSegxMerge(int type, CdImage *image, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    bool joined = true;
    while (joined) {
        joined = false;
        for (int i = 0; i < count; ++i) {
            if (!isHead(blocks[i]) || (type == 0 && blocks[i].charNum >= 7)) continue;
            int joins = 0;
            // The condition tests blocks[i] again because a merge may leave it no longer a head.
            for (int j = i + 1; j < count && isHead(blocks[i]); ++j) {
                SegBlock &bi = blocks[i];
                SegBlock &bj = blocks[j];
                if (!isHead(bj) || (type == 0 && bj.charNum > 6)) continue;
                // j has to continue i to the right: its front box may not begin left of i's rear
                // box, nor its rear box end before it.
                if (bj.rearBox.right < bi.rearBox.right || bj.frontBox.left < bi.rearBox.left)
                    continue;
                const CdRect &r = bi.rearBox;
                const CdRect &f = bj.frontBox;
                if (!firstCandidate(type, bi, bj, r, f)) continue;
                const int gap = f.left - std::min(r.right, f.right);
                // A gap as large as a character, or as both heads, is only bridged when the space
                // between is fairly empty.
                if (gap >= H || (gap >= bi.height && gap >= bj.height)) {
                    const int rows = std::min(r.bottom, f.bottom) - std::max(r.top, f.top);
                    InkRows ink =
                        inkRows(image, std::max(r.top, f.top), std::min(r.bottom, f.bottom),
                                std::min(r.right, f.right) + 2, std::max(r.left, f.left) - 3);
                    // Ink in at least half of the shared rows stands against the join: with 10
                    // shared rows, 5 inked rows stop it.
                    if (rows > 0 && ink.inked >= 1 && ink.inked * 2 >= rows) continue;
                }
                int res = Merge_SegBlock(blocks, i, j);
                if (res == 0) continue;
                joined = true;
                // At most two joins for one i in a pass. Since joined is set, another pass follows
                // and can take up the rest.
                if (res == 2 || ++joins == 2) break;
            }
        }
    }
    return 1;
}

// The main horizontal merge, in at most four rounds. A pair must pass mainRules or an exception,
// then the shape test, the ink test and the third-head test before it is merged. type and kind
// change between rounds and so select other rules.
int dicSegxMerge(int type, CdImage *image, SegBlock *blocks, int count, int flags, int kind) {
    // Counted even for a null buffer. The counters belong to the compared state, so their place in
    // the code matters.
    ++dic_segchk;
    if (!blocks) return 1;
    const int H = charH();
    for (int round = 0; round < 4; ++round) {
        bool joined = false;
        for (int j = 0; j < count; ++j) {
            if (!isHead(blocks[j])) continue;
            // k starts at 0, not after j, because the pair is ordered: j gives its rear box and k
            // its front box, so each two heads are tried both ways round.
            for (int k = 0; k < count && isHead(blocks[j]); ++k) {
                if (k == j || !isHead(blocks[k])) continue;
                // Counts pairs looked at, not merges. A faster form that filters pairs early still
                // has to arrive at the same number.
                ++abc0101;
                const SegBlock &bj = blocks[j];
                const SegBlock &bk = blocks[k];
                Pair p;
                p.j = type == 5 ? bj.box : bj.rearBox;
                p.k = type == 5 ? bk.box : bk.frontBox;
                p.ov1 = vOverlap(p.j, p.k) + 1;
                p.gap = hGap(p.j, p.k);
                p.vgap = vGap(p.j, p.k);
                p.Z = std::max(bj.height, bk.height);
                p.aa = std::min(bj.height, bk.height);
                p.vj = bj.height;
                p.vk = bk.height;
                p.wj = bj.width;
                p.wk = bk.width;
                bool accent = false;
                // A mark above a character: with k 30 high and 40 wide, j may be 8 high and 10
                // wide, at most 4 rows away, almost wholly within k's columns and ending above k's
                // middle.
                if (kind == 2) {
                    accent = p.vgap <= 4 && p.vgap * 3 <= p.Z && 3 * p.wj < p.wk &&
                             hOverlap(p.j, p.k) + 1 >= p.wj - 1 &&
                             bj.ownBox.bottom < (bk.ownBox.top + bk.ownBox.bottom) / 2 &&
                             3 * p.aa < p.Z;
                    if (!accent) continue;
                }
                // Exception for the second round of type 3: two short heads whose union stays
                // within 1.2 character heights both ways may join without a rule. That round is
                // only reached when the first one joined something.
                const bool small = round == 1 && type == 3 && bj.charNum < 5 && bk.charNum < 5 &&
                                   unionW(p.j, p.k) * 10 <= 12 * H &&
                                   unionH(p.j, p.k) * 10 <= 12 * H && vOverlap(p.j, p.k) > -4 &&
                                   hOverlap(p.j, p.k) >= 0;
                int rule = mainRules(type, round, kind, bj, bk, p);
                if (rule < 0) continue;
                if (rule == 0 && !(kind == 2 ? accent : small)) continue;
                const int v = std::max(p.vj, p.vk);
                const int m = std::min(p.vj, p.vk);
                const int tallWidth = p.vj >= p.vk ? p.wj : p.wk;
                // When one head is under half the other's height, the taller must be at least as
                // wide as high. Heights 30 and 12 with the taller one 20 wide are skipped.
                if (m * 2 < v && tallWidth < v) continue;
                if ((p.gap > 3 && p.gap >= H) || p.gap >= p.vj || p.gap >= p.vk) {
                    InkRows ink = inkRows(
                        image, std::max(p.j.top, p.k.top), std::min(p.j.bottom, p.k.bottom),
                        std::min(p.j.right, p.k.right) + 2, std::max(p.j.left, p.k.left) - 2);
                    // The limit grows with the overlap but ends at 7: an overlap of 12 stops at a
                    // sum of 4, one of 60 stops at 8.
                    if (ink.runSum * 3 >= p.ov1 || ink.runSum > 7) continue;
                }
                if (thirdHead(type, blocks, count, j, k, p) == 0) continue;
                int res = Merge_SegBlock(blocks, j, k);
                if (res == 0) continue;
                joined = true;
                // Types below 3 take one join per j and round; the others go on collecting
                // partners until the result is 2 or j is no longer a head.
                if (res == 2 || type < 3) break;
            }
        }
        // Type 4 moves on to 5, and kind 1 to 2, even when nothing was joined. Otherwise the
        // rounds end at type 5 or when a round joins nothing.
        if (type == 4) {
            type = 5;
        } else if (kind == 1) {
            kind = 2;
        } else if (type == 5 || !joined) {
            // Ending in the first round skips the closing include merge. A call with type 5 and
            // kind 2 always leaves this way, while type 4 with kind 0 ends in its second round and
            // gets the include merge.
            if (round == 0) return 1;
            break;
        }
    }
    dic_includeMerge(0, image, blocks, count, flags);
    return 1;
}

// A wide head other than j and k standing beside the union u of a stacked pair.
bool wideLineBeside(const SegBlock *blocks, int count, int j, int k, const CdRect &u) {
    const int uh = extH(u);
    for (int l = 0; l < count; ++l) {
        if (l == j || l == k) continue;
        const SegBlock &bl = blocks[l];
        if (!isHead(bl) || extW(bl.box) * 10 < 15 * extH(bl.box)) continue;
        const int gap = hGap(bl.box, u);
        const int ov = vOverlap(bl.box, u);
        // The neighbour has to be about as high as the union and level with it. For a union 40
        // high this allows heights from 32 to 50, with a gap of at most 20.
        if (gap * 2 <= uh && gap <= bl.height && ov * 10 >= 8 * bl.height && ov * 10 >= 8 * uh &&
            bl.height * 10 >= 8 * uh)
            return true;
    }
    return false;
}

// Joins small heads standing one above the other, such as the parts of a character, and repeats
// until a pass joins nothing. The image is not used; the parameter keeps the signature alike for
// all steps.
int dicFirstSegyMerge(int mode, CdImage *, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    bool joined = true;
    while (joined) {
        joined = false;
        for (int j = 0; j < count; ++j) {
            if (!isHead(blocks[j]) || blocks[j].charNum > 4) continue;
            for (int k = j + 1; k < count && isHead(blocks[j]); ++k) {
                const SegBlock &bj = blocks[j];
                const SegBlock &bk = blocks[k];
                if (!isHead(bk) || bk.charNum > 4) continue;
                const CdRect &a = bj.box;
                const CdRect &b = bk.box;
                const CdRect u = unite(a, b);
                int M = hOverlap(a, b);
                const int uh = extH(u);
                const int uw = extW(u);
                int g = vGap(a, b);
                const int o = std::max(bj.width, bk.width);
                const int m = std::min(bj.width, bk.width);
                const int hmin = std::min(bj.height, bk.height);
                const bool vov = vOverlap(a, b) >= 0;
                // In mode 0 every pair has to pass the stricter checks below. Otherwise only pairs
                // with little column overlap, a large row gap or two long flat heads do.
                bool pre = mode == 0 || (M * 10 < 8 * bj.width && M * 10 < 8 * bk.width) ||
                           g * 2 > hmin ||
                           (bj.width >= 2 * uh && bk.width >= 2 * uh && uw * 10 > 15 * uh);
                if (pre) {
                    if (!(vov || uh <= 2 * H) || bj.charNum + bk.charNum >= 7) continue;
                    if (mode == 0 && !(uw < 2 * uh || uw * 10 < 12 * o)) continue;
                }
                const bool wide = uw * 10 > 15 * uh;
                const bool broad = uw * 10 > 12 * o;
                // Column overlap of 80% of the narrower or half of the wider width, or somewhat
                // less if the rows overlap. With widths 20 and 30, 15 columns are enough.
                const bool close =
                    (M * 10 >= 8 * m || M * 2 >= o || (vov && M * 2 >= m && M * 3 >= o)) &&
                    g <= 2 && (!broad || (vov && uw * 10 <= 15 * o));
                if (!(wide && broad) && close) {
                    const SegBlock *line = nullptr;
                    // Only heads before j are searched. A match is less than half as high as the
                    // union, near it and mostly within its rows: a sign that the pair may be two
                    // lines of text and not one character.
                    for (int q = 0; q < j && !line; ++q) {
                        const SegBlock &bq = blocks[q];
                        if (!isHead(bq) || bq.charNum <= 2) continue;
                        const CdRect &r = bq.rearBox;
                        if (hGap(r, u) <= uh && vOverlap(r, u) * 10 >= 6 * extH(r) &&
                            extH(r) * 2 < uh)
                            line = &bq;
                    }
                    if (!line) {
                        if (Merge_VerticalSegBlock(blocks, j, k) != 0) joined = true;
                        // The search for a partner of j ends here even if the merge was refused;
                        // no further k is tried in this pass.
                        break;
                    }
                    // Measure against the neighbouring line's rear box clipped to the union.
                    M = hOverlap(line->rearBox, u);
                    g = vGap(line->rearBox, u);
                }
                bool accepted = ((M * 10 >= 8 * m || M * 2 >= o) &&
                                 (g < 3 || g <= bj.height || g <= bk.height)) ||
                                (!(wide && broad) && g < 3 && M * 2 >= m && M * 3 >= o &&
                                 (!broad || (vov && uw * 10 <= 15 * o))) ||
                                (mode == 1 && M * 2 >= m && M * 10 >= 3 * o &&
                                 (g < 5 || g <= bj.height || g < bk.height));
                if (!accepted) continue;
                // Passing the measures is not enough: the pair must also be small and compact in
                // mode 1, or have a wide line of about its own height beside it.
                bool join =
                    (mode == 1 && bj.charNum + bk.charNum < 5 && uw * 10 <= 14 * uh && vov) ||
                    wideLineBeside(blocks, count, j, k, u);
                if (!join) continue;
                if (Merge_VerticalSegBlock(blocks, j, k) != 0) joined = true;
                break;
            }
        }
    }
    return 1;
}

// Joins stacked heads of any length in two fixed rounds, the second being more lenient about small
// row overlaps. Y and Z are the column and row overlaps plus one.
int dicSegyMerge(int mode, CdImage *, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    for (int round = 1; round <= 2; ++round) {
        for (int q = 0; q < count; ++q) {
            if (!isHead(blocks[q])) continue;
            for (int s = q + 1; s < count && isHead(blocks[q]); ++s) {
                const SegBlock &bq = blocks[q];
                const SegBlock &bs = blocks[s];
                if (!isHead(bs) || (bq.charNum >= 20 && bs.charNum >= 20)) continue;
                const CdRect &a = bq.box;
                const CdRect &b = bs.box;
                const CdRect u = unite(a, b);
                const int Y = hOverlap(a, b) + 1;
                const int Z = vOverlap(a, b) + 1;
                const int uw = extW(u);
                const int uh = extH(u);
                const int R = bq.width < bs.width ? std::min(bq.height, bs.height) : bs.width;
                if (round == 2 && mode == 3 && bq.width < bs.width &&
                    hOverlap(a, b) * 10 >= 7 * bq.width && vGap(a, b) <= H && uw * 10 <= 15 * uh) {
                    for (int l = 0; l < count; ++l) {
                        if (l == q || l == s) continue;
                        const SegBlock &bl = blocks[l];
                        if (!isHead(bl) || extW(bl.box) * 10 < 15 * extH(bl.box)) continue;
                        const int ov = vOverlap(bl.box, u);
                        if (bl.height > uh && hGap(bl.box, u) <= H && ov * 10 >= 8 * uw &&
                            ov * 10 >= 6 * bl.height) {
                            Merge_VerticalSegBlock(blocks, q, s);
                            break;
                        }
                    }
                    // This branch ends the search for q whether or not a third head led to a
                    // merge, so the rules below are not applied to the pair.
                    break;
                }
                // In mode 3 a row overlap below 6 is only enough for heads so low that it makes up
                // half of one of them.
                if (mode == 3 && Z < 6 && !(Z * 2 >= bq.height || Z * 2 >= bs.height)) continue;
                auto close = [&](int c) {
                    const int ea = extW(a), eb = extW(b);
                    // With widths 20 and 40, a union of 42 and Y = 18, half the union is missed
                    // but 90% of the narrower head is reached, and the 80% test below passes too.
                    if (!(Y * 2 >= uw || Y * 10 >= 9 * ea || Y * 10 >= 9 * eb)) return false;
                    if (!(Y * 10 >= 8 * ea || Y * 10 >= 8 * eb)) return false;
                    if (c == 1) {
                        // On equal widths bq counts as the wider one.
                        const SegBlock &wider = bq.width >= bs.width ? bq : bs;
                        const SegBlock &other = &wider == &bq ? bs : bq;
                        CdRect lr, rr;
                        LR_OvrpRange(&wider, std::max(a.left, b.left), std::min(a.right, b.right),
                                     &lr, &rr);
                        // The other head must share rows with both ranges; overlapping one side
                        // alone is not enough.
                        if (vOverlap(lr, other.box) < 2 || vOverlap(rr, other.box) < 2)
                            return false;
                    }
                    return vMrgChk_Frontier(blocks, q, s) == 1;
                };
                bool joined = false;
                if (mode == 1 || mode == 3) {
                    if (bq.charNum <= 4 && bs.charNum <= 4 &&
                        (Y * 10 >= 8 * bq.width || Y * 10 >= 8 * bs.width) &&
                        (vGap(a, b) - 1) * 2 <= R &&
                        !(bq.width >= 2 * uh && bs.width >= 2 * uh && uw * 10 > 15 * uh) &&
                        close(2))
                        joined = Merge_VerticalSegBlock(blocks, q, s) != 0;
                }
                // Runs also when the rule above passed but its merge was refused. A thin overlap,
                // Z from 3 to 5, between longer heads has to wait for the second round.
                if (!joined && Z > 2 &&
                    (Z >= 6 || round == 2 || (bq.charNum <= 7 && bs.charNum <= 7)) && close(1))
                    joined = Merge_VerticalSegBlock(blocks, q, s) != 0;
                if (joined) break;
            }
        }
    }
    return 1;
}

}  // namespace reference

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// A block buffer whose links point into itself, copied with its links moved along. The copy
// has one spare record, so that even an empty buffer is a real one.
std::vector<SegBlock> copyOf(const SegBlock *src, int n) {
    std::vector<SegBlock> out(static_cast<size_t>(n) + 1);
    std::copy(src, src + n, out.begin());
    // Non-null links must point into the array at src: they are carried over as offsets. The spare
    // record is zeroed, so its links stay null.
    auto move = [&](SegBlock *p) -> SegBlock * { return p ? out.data() + (p - src) : nullptr; };
    for (SegBlock &b : out) {
        b.next = move(b.next);
        b.prev = move(b.prev);
        b.last = move(b.last);
    }
    return out;
}

// Position in the buffer, with -1 for null, which no real record can have.
long linkOf(const SegBlock *base, const SegBlock *p) { return p ? p - base : -1; }

// Links hold addresses and would differ between two buffers, so they are compared as positions and
// then cleared in the local copies. The rest is compared as bytes, which takes in any field added
// to the record later.
testing::AssertionResult sameBuffers(const SegBlock *a, const SegBlock *b, int n) {
    for (int i = 0; i < n; ++i) {
        SegBlock x = a[i], y = b[i];
        if (linkOf(a, x.next) != linkOf(b, y.next) || linkOf(a, x.prev) != linkOf(b, y.prev) ||
            linkOf(a, x.last) != linkOf(b, y.last))
            return testing::AssertionFailure() << "links of record " << i << " differ";
        x.next = x.prev = x.last = y.next = y.prev = y.last = nullptr;
        if (std::memcmp(&x, &y, sizeof x) != 0)
            return testing::AssertionFailure() << "record " << i << " differs";
    }
    return testing::AssertionSuccess();
}

// A snapshot of the four global counters the merge steps leave behind.
struct Counters {
    int segchk, pairs, vertical, merges;
    static Counters now() { return {dic_segchk, abc0101, mrgVtn, Mnum11}; }
    // Writes the snapshot back to the globals; the object itself does not change, hence const.
    void set() const {
        dic_segchk = segchk;
        abc0101 = pairs;
        mrgVtn = vertical;
        Mnum11 = merges;
    }
    bool operator==(const Counters &) const = default;
};

// Runs the earlier and the current form of one step on equal copies of the buffer and the
// image and checks that they leave the same state; the run goes on from the current form's.
template <typename Ref, typename Cur>
void both(const std::string &step, CdImage *image, SegBlock *buf, int count, Ref ref, Cur cur) {
    SCOPED_TRACE(step);
    const size_t bytes = static_cast<size_t>(image->bytesPerLine) * image->height;
    // Image and buffer are copied before either form runs, as both forms write to them. The
    // earlier form works on the copies, the current one on the caller's data.
    std::vector<unsigned char> pixels(image->pixels, image->pixels + bytes);
    std::vector<SegBlock> blocks = copyOf(buf, count);
    CdImage im2 = *image;
    im2.pixels = pixels.data();
    const Counters before = Counters::now();
    CdRect refStrips[32], curStrips[32];
    // Both arrays start with the same filler, so entries neither form touches compare equal and a
    // stray write by one of them shows up.
    std::fill(std::begin(refStrips), std::end(refStrips), CdRect{7, 7, 7, 7});
    std::fill(std::begin(curStrips), std::end(curStrips), CdRect{7, 7, 7, 7});
    prohibitRect = refStrips;
    prohibitNum = 0;
    const int r = ref(&im2, blocks.data(), count);
    const int refNum = prohibitNum;
    const Counters after = Counters::now();
    // Rewinds the counters to where the earlier form started, so that both forms count from the
    // same values.
    before.set();
    prohibitRect = curStrips;
    prohibitNum = 0;
    const int c = cur(image, buf, count);
    // The strip arrays live on this stack frame, so the global pointer must not outlast the call.
    prohibitRect = nullptr;
    EXPECT_EQ(r, c);
    EXPECT_TRUE(after == Counters::now());
    EXPECT_EQ(refNum, prohibitNum);
    EXPECT_EQ(0, std::memcmp(refStrips, curStrips, sizeof refStrips));
    const auto diff = std::mismatch(pixels.begin(), pixels.end(), image->pixels);
    // The differing bytes are read only when the check fails. On a match diff.first is the end of
    // the copy and must not be dereferenced.
    EXPECT_TRUE(diff.first == pixels.end()) << "pixel " << diff.first - pixels.begin() << ": "
                                            << int(*diff.first) << " against " << int(*diff.second);
    EXPECT_TRUE(sameBuffers(blocks.data(), buf, count));
}

// The segmentation's fixed sequence of one pass, with both forms of each changed step.
void checkedSequence(CdImage *image, SegBlock *buf, int count, int flags, int after) {
    // Each of these helpers returns the earlier form first and the current one second; run passes
    // them to both() in that order.
    auto first = [](int type) {
        return std::pair{
            [type](CdImage *im, SegBlock *b, int n) {
                return reference::dicFirstSegxMerge(type, im, b, n);
            },
            [type](CdImage *im, SegBlock *b, int n) { return dicFirst_SegxMerge(type, im, b, n); }};
    };
    auto xmerge = [flags](int type, int kind) {
        return std::pair{[=](CdImage *im, SegBlock *b, int n) {
                             return reference::dicSegxMerge(type, im, b, n, flags, kind);
                         },
                         [=](CdImage *im, SegBlock *b, int n) {
                             return dic_SegxMerge(type, im, b, n, flags, kind);
                         }};
    };
    auto ymerge = [](int mode) {
        return std::pair{
            [mode](CdImage *im, SegBlock *b, int n) {
                return reference::dicSegyMerge(mode, im, b, n);
            },
            [mode](CdImage *im, SegBlock *b, int n) { return dic_SegyMerge(mode, im, b, n); }};
    };
    auto firstY = [](int mode) {
        return std::pair{
            [mode](CdImage *im, SegBlock *b, int n) {
                return reference::dicFirstSegyMerge(mode, im, b, n);
            },
            [mode](CdImage *im, SegBlock *b, int n) { return dicFirst_SegyMerge(mode, im, b, n); }};
    };
    auto run = [&](const std::string &name, auto fs) {
        both(name, image, buf, count, fs.first, fs.second);
    };
    auto strips = [&]() {
        both("separators", image, buf, count, reference::setProhibitArea, Set_ProhibitArea);
    };
    // The character height is global state, set here outside both(), so the two forms of a step
    // start from the same value. It is estimated anew as heads grow together.
    SegLineInfo.charHeight = GetHT_SegBlock(0, 80, buf, count);
    // Steps with one form only are called directly and move the live buffer on to the state the
    // next compared step expects.
    dic_UnvalidSegBlock(0, image, buf, count);
    run("first x 0", first(0));
    ChkOverlap_SegBlock(0, buf, count);
    ChkOverlap_SegBlock(1, buf, count);
    run("first x 1", first(1));
    run("first y 0", firstY(0));
    run("first x 2", first(2));
    SegLineInfo.charHeight = GetHT_SegBlock(1, 75, buf, count);
    strips();
    run("x 2", xmerge(2, 0));
    dic_includeMerge(0, image, buf, count, flags);
    run("first y 1", firstY(1));
    SegLineInfo.charHeight = GetHT_SegBlock(1, 60, buf, count);
    strips();
    ChkOverlap_SegBlock(2, buf, count);
    dic_UnvalidSegBlock(2, image, buf, count);
    run("x 3", xmerge(3, 0));
    dic_includeMerge(1, image, buf, count, flags);
    ChkOverlap_SegBlock(3, buf, count);
    run("y 0", ymerge(0));
    dic_UnvalidSegBlock(1, image, buf, count);
    run("x 4", xmerge(4, 0));
    run("y 1", ymerge(1));
    SegLineInfo.charHeight = GetHT_SegBlock(1, 75, buf, count);
    // Not a repetition by mistake of order: the same mode runs again under the new height, which
    // changes the limits.
    run("y 1", ymerge(1));
    dicAfter_SegxMerge(after, image, buf, count);
    run("y 3", ymerge(3));
    // Starts with kind 1 and switches to kind 2 after its first round, so this call covers both
    // sets of rules.
    run("x 3 kind 1", xmerge(3, 1));
    run("x 5 kind 2", xmerge(5, 2));
    dicAfter_UnvalidSegBlock(after, image, buf, count);
    dic_UnvalidSegBlock(4, image, buf, count);
    Expand_segBlock(buf, count);
    strips();
}

// The flows' binary twin of a gray image: two local thresholds combined.
Image binaryOf(const Image &gray) {
    Image a(gray.width, gray.height), b(gray.width, gray.height);
    // view() needs a non-const image; g serves as the source of both thresholds.
    CdImage g = const_cast<Image &>(gray).view(), av = a.view(), bv = b.view();
    BinarizeNiblack(0, &g, &av, 200, 8);
    BinarizeNiblack(0, &g, &bv, 25, 35);
    for (size_t i = 0; i < a.data.size(); ++i)
        if (b.data[i] == 0) a.data[i] = 0;
    return a;
}

// A drawn picture reduced as the flows reduce it.
Image reducedOf(const tavi::test::cv::Picture &pic, int xs, int ys) {
    Image src = pic.toImage();
    CdImage s = src.view(), red{};
    make_segResizeImage(&s, nullptr, &red, xs, ys);
    Image out(red.width, red.height);
    // Copied row by row, since the reduced image and the new one may have different line lengths.
    for (int y = 0; y < red.height; ++y)
        std::memcpy(out.data.data() + static_cast<size_t>(y) * out.bpl,
                    red.pixels + static_cast<size_t>(y) * red.bytesPerLine,
                    static_cast<size_t>(red.width));
    // The pixels were allocated by the resize call, so they are given back here once copied.
    Mpree(red.pixels);
    return out;
}

// Random gray images of four kinds (specks, a grid of bars, glyph-like blocks, rings), dark
// where the binary twin is ink.
Image randomGray(std::mt19937 &rng, int w, int h) {
    Image im(w, h);
    const int dens = static_cast<int>(rng() % 100), kind = static_cast<int>(rng() % 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool ink;
            if (kind == 0) {
                // dens is the percentage of ink here, from 0 to 99; in the other kinds it sets
                // sizes or is not used.
                ink = static_cast<int>(rng() % 100) < dens;
            } else if (kind == 1) {
                // With dens = 10 the columns come in groups of 4, one inked group out of three,
                // and three of every four rows are inked.
                ink = (x / (1 + dens % 7)) % 3 == 0 && (y / (1 + dens % 5)) % 4 != 0;
            } else if (kind == 2) {
                // Blocks of 12 by 7 pixels in cells of 17 by 11, with about a tenth of their
                // pixels left out.
                ink = x % 17 < 12 && y % 11 < 7 && rng() % 100 < 90;
            } else {
                ink = (x * x + y * y) / (3 + dens) % 2 == 0;
            }
            // Ink lies from 0 to 89 and background from 160 to 255, so the two never overlap.
            im.data[static_cast<size_t>(y) * im.bpl + x] =
                static_cast<unsigned char>(ink ? rng() % 90 : 160 + rng() % 96);
        }
    }
    return im;
}

// The common input of two tests: 5 drawn pictures, 40 random ones and 9 all-black images with a
// side of 1 to 3 pixels.
std::vector<Image> pictures() {
    using namespace tavi::test::cv;
    std::vector<Image> out;
    out.push_back(reducedOf(drawCard(1280, 720), 4, 3));
    out.push_back(reducedOf(drawCard(640, 480), 2, 2));
    out.push_back(reducedOf(drawPage(1280, 960), 4, 3));
    out.push_back(reducedOf(drawPage(800, 1200), 2, 2));
    out.push_back(reducedOf(drawForm(1024, 768), 4, 3));
    // The fixed seed gives the same pictures in each run of a build, so the picture number in a
    // failure message can be followed up.
    std::mt19937 rng(2024);
    for (int i = 0; i < 40; ++i)
        out.push_back(
            randomGray(rng, 1 + static_cast<int>(rng() % 200), 1 + static_cast<int>(rng() % 160)));
    for (int s : {1, 2, 3}) {
        out.emplace_back(s, s, 0);
        out.emplace_back(s, 40, 0);
        out.emplace_back(40, s, 0);
    }
    return out;
}

TEST(SegmentReference, SequenceStepsMatchTheEarlierForms) {
    ScopedArena arena(64 << 20);
    ASSERT_TRUE(arena.ok());
    int traced = 0;
    std::vector<Image> all = pictures();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        Image bin = binaryOf(all[i]);
        CdImage b = bin.view();
        std::vector<SegBlock> buf(cdseg::kSegCapacity);
        const int n = Get_OutCoutourInf(nullptr, &b, buf.data());
        // Counts pictures that yield records, so that the check at the end can tell a real
        // comparison from a run over empty buffers.
        traced += n > 0;
        if (n <= 0) continue;
        // Two variants, flags 4 with after 0 and flags 10 with after 1. Each starts from fresh
        // copies, because the sequence changes both image and buffer.
        for (int after : {0, 1}) {
            Image again = bin;
            CdImage im = again.view();
            std::vector<SegBlock> work = copyOf(buf.data(), n);
            checkedSequence(&im, work.data(), n, after ? 10 : 4, after);
            // Stops at the first failing sequence, which keeps the report to one picture.
            if (HasFailure()) return;
        }
    }
    // At least 21 of the 54 pictures must have given something to merge.
    EXPECT_GT(traced, 20);
}

TEST(SegmentReference, SeparatorSearchOnTinyAndBlankImages) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    // A few hand-made heads over white, black and striped images of the smallest sizes.
    std::vector<SegBlock> heads(3);
    // Three single-record chains, 21 wide and 5 high, starting at columns 0, 3 and 6. They are
    // wider than most of the images, so the clipping to the image border is put to use.
    for (int i = 0; i < 3; ++i) {
        SegBlock &h = heads[i];
        std::memset(&h, 0, sizeof h);
        h.box = h.ownBox = h.frontBox = h.rearBox = {i * 3, 0, i * 3 + 20, 4};
        h.width = 21;
        h.height = 5;
        h.charNum = 4;
        // The links are null from the memset; last points at the record itself, as in any chain of
        // one.
        h.last = &h;
    }
    SegLineInfo.charHeight = 5;
    for (int w : {1, 2, 3, 9, 17, 64}) {
        for (int h : {1, 2, 3, 40}) {
            // Ink, white, the value of drawn strips, the value the search rewrites to 255, and -1
            // for white with a black column every 5 pixels.
            for (int fill : {0, 255, 64, 128, -1}) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " fill " +
                             std::to_string(fill));
                Image im(w, h, fill < 0 ? 255 : fill);
                if (fill < 0)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; x += 5)
                            im.data[static_cast<size_t>(y) * im.bpl + x] = 0;
                // The three counts run on one image in turn, so a fill of 128 is already 255 after
                // the first.
                CdImage v = im.view();
                for (int count : {0, 1, 3})
                    both("separators", &v, heads.data(), count, reference::setProhibitArea,
                         Set_ProhibitArea);
            }
        }
    }
}

TEST(SegmentReference, ReverseVideoBinaryMatchesTheEarlierForm) {
    ScopedArena arena(64 << 20);
    ASSERT_TRUE(arena.ok());
    std::vector<Image> all = pictures();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        CdImage g = all[i].view();
        // Both outputs start with the same filler, so bytes that neither form writes are equal and
        // a byte written by only one form is noticed.
        Image w1(g.width, g.height, 7), w2(g.width, g.height, 7);
        CdImage v1 = w1.view(), v2 = w2.view();
        std::vector<SegBlock> b1(cdseg::kSegCapacity), b2(cdseg::kSegCapacity);
        const int n1 = reference::rvsCoutourInf(&g, &v1, b1.data());
        const int n2 = Rvs_CoutourInf(&g, &v2, b2.data());
        // Fatal, because n1 is used below as the length of both buffers.
        ASSERT_EQ(n1, n2);
        EXPECT_TRUE(w1.data == w2.data);
        EXPECT_TRUE(sameBuffers(b1.data(), b2.data(), n1));
    }
}

}  // namespace
