// Block areas of the segmentation: for captures, stills and documents the line chains of one pass
// are grouped into areas (paragraphs, columns, blocks of a card), first chain by chain and then
// area by area, never across a separator strip; the delivered lines of both passes are then
// numbered together and reverse-video areas inside normal areas folded into them. An area is
// described on its leader, the chain whose index is the area's number.
#include <algorithm>
#include <cstdlib>

#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/seg_util.h"

using namespace cdseg;

namespace {

// Two strips close enough, overlapping enough and without ink between them are one strip.
bool sameStrip(const CdImage *image, const CdRect &a, const CdRect &b) {
    // Distance is capped at 20 and at four character heights. Of the rows, one strip must be
    // covered to 60 percent and both to half: with extents 100 and 180 a shared 90 passes, with
    // 100 and 200 it fails on the longer one.
    const int H = charH();
    const int dist = hGap(a, b);
    const int ov = vOverlap(a, b);
    if (dist > 20 || dist > 4 * H) return false;
    if (!(ov * 10 >= 6 * extH(a) || ov * 10 >= 6 * extH(b))) return false;
    if (ov * 2 < extH(a) || ov * 2 < extH(b)) return false;
    // Without a usable gray image the geometry alone decides.
    if (!usableGray(image)) return true;
    // Only the rows both strips share are searched, and only the columns between them, two pixels
    // clear of each edge: strips 10..14 and 20..24 leave columns 16..18. Strips that overlap
    // sideways give from above to, so no pixel is read.
    const int top = std::max({a.top, b.top, 0});
    const int bottom = std::min({a.bottom, b.bottom, image->height - 1});
    const int from = std::max(std::min(a.right, b.right) + 2, 0);
    const int to = std::min(std::max(a.left, b.left) - 2, image->width - 1);
    for (int y = top; y <= bottom; y += 4)
        for (int x = from; x <= to; ++x)
            if (pix(image, x, y) <= 2) return false;
    return true;
}

// Whether a strip crosses the inner seven eighths of u.
bool stripCrosses(const CdRect *strips, int n, const CdRect &u) {
    // For u from 0 to 80 the band is 10..70, so a strip that only grazes an outer eighth does not
    // keep two chains or areas apart.
    CdRect band{(7 * u.left + u.right) / 8, u.top, (u.left + 7 * u.right) / 8, u.bottom};
    for (int s = 0; s < n; ++s)
        if (hOverlap(strips[s], band) > 0 && vOverlap(strips[s], u) > 0) return true;
    return false;
}

// View on the record array in which membership is the areaId of each record. Only the leader's
// areaBox and areaCount are kept current during grouping, so read them through leader(), and call
// that only after validId().
struct Areas {
    SegBlock *b;
    int count;
    SegBlock &leader(const SegBlock &r) const { return b[r.areaId]; }
    bool validId(const SegBlock &r) const { return r.areaId >= 0 && r.areaId < count; }
    // Every record of d's area (state below 2) joins c's area.
    void join(const SegBlock &c, SegBlock &d, bool raise) {
        // Both numbers are copied first because the loop below overwrites d.areaId.
        const int from = d.areaId;
        const int to = c.areaId;
        b[to].areaBox = unite(b[to].areaBox, b[from].areaBox);
        for (int i = 0; i < count; ++i)
            if (b[i].state < 2 && b[i].areaId == from) b[i].areaId = to;
        // State 1 stops d from starting further joins, but it can still be picked as a partner and
        // carry its whole area along.
        d.state = 1;
        // The count rises by one per join, however many chains came over; the true size is counted
        // at the end of Get_BlockArea.
        if (raise) ++b[to].areaCount;
    }
    // A third record (state at most 1, in neither area) overlapping u; between limits it to the
    // rows from top to bottom.
    bool thirdOver(int idA, int idB, const CdRect &u, bool between, int top, int bottom) const {
        // With a character height of 20 a third record counts as in the way once it shares 20
        // across and 10 down with u; lighter contact is ignored.
        const int H = charH();
        for (int i = 0; i < count; ++i) {
            const SegBlock &e = b[i];
            if (e.state > 1 || e.areaId == idA || e.areaId == idB) continue;
            const int ov = vOverlap(e.box, u);
            if (hOverlap(e.box, u) < H || ov <= 1 || ov * 2 < H) continue;
            if (between && !(e.box.bottom >= top && e.box.top <= bottom)) continue;
            return true;
        }
        return false;
    }
};

}  // namespace

extern "C" {

// Makes each head an area of its own, then merges areas by relabelling. It returns the number of
// areas, or 0 when it stops before grouping. The strips array is merged in place, and only its
// first ns entries are used afterwards.
int Get_BlockArea(CdImage *image, SegBlock *blocks, int count, CdRect *strips, int stripCount) {
    if (!blocks || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        SegBlock &h = blocks[i];
        if (!isHead(h)) continue;
        h.edgeRuns = 0;
        // blockNo keeps the chain's own index while areaId changes with the joins; comparing the
        // two later tells leaders from members.
        h.blockNo = h.areaId = i;
        h.areaBox = h.box;
        h.areaCount = 1;
    }
    // In this mode the one-chain areas set up above are the result.
    if (mProcessStatus == 0) return 0;
    const int H = charH();
    const int V = usableGray(image) ? image->height : 0;
    int ns = strips ? std::max(stripCount, 0) : 0;
    for (int i = 0; i < ns; ++i) {
        for (int j = i + 1; j < ns; ++j) {
            if (!sameStrip(image, strips[i], strips[j])) continue;
            strips[i] = unite(strips[i], strips[j]);
            strips[j] = strips[ns - 1];
            --ns;
            // The strip moved in from the end has not been compared yet, and the grown strip may
            // now reach one that was refused before, so the scan for i starts again at i + 1.
            j = i;
        }
    }
    for (int i = 0; i < count; ++i) {
        SegBlock &h = blocks[i];
        if (!isHead(h)) {
            // State 10 keeps pieces inside chains out of the grouping and survives the reset of
            // states below 3.
            h.state = 10;
            continue;
        }
        const int bh = extH(h.box), bw = extW(h.box);
        // Tall narrow or very high chains are set aside. With an image height of 600, a box 150
        // high and 400 wide gets state 2 and returns to state 0 after grouping, while one 250 high
        // and 400 wide gets 10 and stays out.
        if (bh > 2 * bw || bh > V / 3 || bh > V / 5) {
            h.blockNo = 0;
            h.edgeRuns = 10;
            h.state = bh <= 2 * bw && bh > V / 3 ? 10 : 2;
            continue;
        }
        if (!usableGray(image)) continue;
        // Looks along the rows just outside the box for separate stretches of black. A row with a
        // single stretch adds nothing, so one run above and three below give an edgeRuns of 3.
        for (int y : {h.box.top - 1, h.box.bottom + 1}) {
            if (y < 0 || y >= image->height) continue;
            int runs = 0;
            bool in = false;
            for (int x = std::max(h.box.left, 0); x <= std::min(h.box.right, image->width - 1);
                 ++x) {
                bool dark = pix(image, x, y) == 0;
                if (dark && !in) ++runs;
                in = dark;
            }
            if (runs > 1) h.edgeRuns += runs;
        }
    }
    Areas ar{blocks, count};
    // Tells whether the chain's area has taken in nothing yet.
    auto single = [&ar](const SegBlock &r) { return ar.leader(r).areaCount < 2; };
    // Chain by chain.
    for (int round = 0; round < 3; ++round) {
        bool joined = false;
        for (int c = 0; c < count; ++c) {
            SegBlock &bc = blocks[c];
            if (bc.state != 0 || !ar.validId(bc)) continue;
            if (!(extH(bc.box) * 4 < V || bc.edgeRuns == 0)) continue;
            for (int d = 0; d < count; ++d) {
                SegBlock &bd = blocks[d];
                if (d == c || bd.state > 1 || !ar.validId(bd) || bd.areaId == bc.areaId) continue;
                // A larger chain with broken ink along its edge is not taken as a partner; at an
                // image height of 600 this starts at a height of 75.
                if (extH(bd.box) * 8 >= V && bd.edgeRuns > 0) continue;
                const int hc = extH(bc.box), hd = extH(bd.box);
                const int hmin = std::min(hc, hd);
                const int vg = vGap(bc.box, bd.box);
                // For a smaller height of 20 the first round allows a gap of 30, the later rounds
                // 40.
                if (round == 0 ? vg * 10 > 15 * hmin : vg > 2 * hmin) continue;
                const int hov = hOverlap(bc.box, bd.box);
                const int wc = extW(bc.box), wd = extW(bd.box);
                // True only if the overlap is weak for both: 50 shared by widths 100 and 60 is
                // enough for the narrower one, so this is false.
                const bool below8 = hov * 10 < 8 * wc && hov * 10 < 8 * wd;
                if (round == 0) {
                    if (hov * 10 < 7 * wc || hov * 10 < 7 * wd) continue;
                } else {
                    const SegBlock &first = bc.box.left <= bd.box.left ? bc : bd;
                    // Left edges count as aligned when they differ by no more than the height of
                    // the chain that starts further left.
                    const bool a = below8 || std::abs(bc.box.left - bd.box.left) > extH(first.box);
                    const bool b = (single(bc) && single(bd)) || below8;
                    const int ov = vOverlap(bc.box, bd.box);
                    const int gap = hGap(bc.box, bd.box);
                    // Matters in the last round only, where chains sharing at least half of each
                    // height, with a sideways gap not wider than both heights, pass although their
                    // columns hardly overlap. This is how pieces side by side get together.
                    const bool c2 = (hc < gap && hd < gap) || ov * 2 < hc || ov * 2 < hd;
                    if (a && b && (round != 2 || c2)) continue;
                }
                // Heights of 20 and 30 differ by more than 1.4 times and keep two lone chains
                // apart. Once either area has grown, the difference no longer counts.
                if ((hc * 10 > 14 * hd || hd * 10 > 14 * hc) && single(bc) && single(bd)) continue;
                // The checks from here on use the union of the whole areas, since a join moves
                // whole areas and not just these two chains.
                const CdRect u = unite(ar.leader(bc).areaBox, ar.leader(bd).areaBox);
                if (stripCrosses(strips, ns, u)) continue;
                if (round == 1 && ar.thirdOver(bc.areaId, bd.areaId, u, false, 0, 0)) continue;
                ar.join(bc, bd, true);
                joined = true;
            }
        }
        // A round without a join ends the pass, so a looser round runs only after one that joined
        // something.
        if (!joined) break;
    }
    // Area by area.
    for (int round = 0; round < 2; ++round) {
        bool joined = false;
        for (int c = 0; c < count; ++c) {
            SegBlock &bc = blocks[c];
            if (bc.state != 0 || !ar.validId(bc)) continue;
            for (int d = 0; d < count; ++d) {
                SegBlock &bd = blocks[d];
                if (d == c || bd.state > 1 || !ar.validId(bd) || bd.areaId == bc.areaId) continue;
                const CdRect &A = ar.leader(bc).areaBox;
                const CdRect &B = ar.leader(bd).areaBox;
                // These counts come from the chain pass; joins in this pass do not raise them.
                const int na = ar.leader(bc).areaCount, nb = ar.leader(bd).areaCount;
                const int vg = vGap(A, B);
                // The floor of one and a half character heights helps low areas: with a character
                // height of 20 and areas 12 and 60 high, the limit is 30 rather than 24.
                if (vg > std::max(2 * std::min(extH(A), extH(B)), 15 * H / 10)) continue;
                const int hov = hOverlap(A, B), vov = vOverlap(A, B);
                // An area covered by the other joins at once, without the strip and third-record
                // checks.
                const bool inside =
                    (hov >= extW(A) && vov >= extH(A)) || (hov >= extW(B) && vov >= extH(B));
                if (!inside) {
                    if (na < 2 && nb < 2) continue;
                    if (hov * 10 < 8 * extW(A) && hov * 10 < 8 * extW(B)) continue;
                    // For widths 200 and 100 an overlap of 90 satisfies only the narrower area, so
                    // the counts must decide, three and two or more; an overlap of 95 is enough by
                    // itself.
                    const bool enough = (hov * 10 >= 8 * extW(A) && hov * 10 >= 8 * extW(B)) ||
                                        hov * 20 >= 19 * extW(A) || hov * 20 >= 19 * extW(B) ||
                                        (na >= 3 && nb >= 2) || (na == 2 && nb >= 3);
                    if (!enough) continue;
                    const CdRect u = unite(A, B);
                    if (stripCrosses(strips, ns, u)) continue;
                    // For areas at rows 0..50 and 60..90 this gives 50 and 60, so only a third
                    // record reaching into the space between them blocks the join.
                    const int top = std::min(A.bottom, B.bottom);
                    const int bottom = std::max(A.top, B.top);
                    if (ar.thirdOver(bc.areaId, bd.areaId, u, true, top, bottom)) continue;
                }
                ar.join(bc, bd, false);
                joined = true;
            }
        }
        if (!joined) break;
    }
    // Joined and set-aside chains become state 0 again; the records at 10 stay out of the result.
    for (int i = 0; i < count; ++i)
        if (blocks[i].state < 3) blocks[i].state = 0;
    int leaders = 0;
    for (int i = 0; i < count; ++i) {
        SegBlock &h = blocks[i];
        if (h.state != 0) continue;
        // A member's count is cleared so that only the leader carries the size of the area.
        if (h.blockNo != h.areaId) {
            h.areaCount = 0;
            continue;
        }
        int n = 0;
        for (int k = 0; k < count; ++k) n += blocks[k].state == 0 && blocks[k].areaId == h.areaId;
        h.areaCount = n;
        ++leaders;
    }
    return leaders;
}

// Renumbers the areas from 1, the normal pass first and the reverse one (pass above 9) after it,
// so that equal numbers from the two passes no longer clash: normal areas 4 and 9 and a reverse
// area 4 become 1, 2 and 3.
void MrgFwdRvs_DicArea(DicSeg *lines, int count) {
    if (!lines || count <= 0) return;
    // State 1 means the line still has its old number. Without the mark, a new number equal to an
    // old one would be renumbered again.
    for (int i = 0; i < count; ++i) lines[i].state = 1;
    int counter = 1;
    for (int reverse = 0; reverse < 2; ++reverse) {
        auto ofPass = [reverse](const DicSeg &d) { return (d.pass > 9) == (reverse == 1); };
        for (int i = 0; i < count; ++i) {
            DicSeg &p = lines[i];
            if (!ofPass(p) || p.areaCount <= 0 || p.state != 1) continue;
            // Copied because p itself is renumbered in the loop.
            const int old = p.areaId;
            for (int k = 0; k < count; ++k) {
                DicSeg &q = lines[k];
                if (ofPass(q) && q.state == 1 && q.areaId == old) {
                    q.areaId = counter;
                    q.state = 0;
                }
            }
            ++counter;
        }
    }
    // An area of either pass can take in one of the other pass, provided it is at least as wide
    // and covers it to within 2 in both directions. Of two equal boxes, the one earlier in the
    // list takes the other.
    for (int i = 0; i < count; ++i) {
        DicSeg &p = lines[i];
        for (int k = 0; k < count && p.areaCount > 0; ++k) {
            DicSeg &s = lines[k];
            if ((s.pass > 9) == (p.pass > 9) || s.areaCount <= 0) continue;
            const CdRect &P = p.areaBox;
            const CdRect &S = s.areaBox;
            if (hOverlap(P, S) < extW(S) - 2 || vOverlap(P, S) < extH(S) - 2 || extW(P) < extW(S))
                continue;
            const int from = s.areaId;
            const bool sReverse = s.pass > 9;
            for (int m = 0; m < count; ++m)
                if ((lines[m].pass > 9) == sReverse && lines[m].areaId == from)
                    lines[m].areaId = p.areaId;
            // Counts one per area folded in, not one per line. Clearing the other count keeps that
            // area from being folded twice or from taking in others later.
            ++p.areaCount;
            s.areaCount = 0;
        }
    }
}

}  // extern "C"
