// Vertical and inclusion merges of the segmentation: chain heads stacked above each other (split
// characters, accents, two-level glyphs) and small heads inside or against a larger one are
// joined into one chain.
#include <algorithm>

#include "ocr/cardvision/analysis/seg_util.h"

using namespace cdseg;

namespace {

// A wide head other than j and k standing beside the union u of a stacked pair.
bool wideLineBeside(const SegBlock *blocks, const HeadList &heads, int j, int k, const CdRect &u) {
    // Finds evidence of a text line as tall as the pair. For a union 30 high, a head 28 high must
    // share 24 rows with it and lie at most 15 columns away; heads that overlap its columns pass
    // the gap test too.
    const int uh = extH(u);
    for (int li = 0; li < heads.size(); ++li) {
        const int l = heads[li];
        if (l == j || l == k) continue;
        const SegBlock &bl = blocks[l];
        if (!isHead(bl) || extW(bl.box) * 10 < 15 * extH(bl.box)) continue;
        const int gap = hGap(bl.box, u);
        const int ov = vOverlap(bl.box, u);
        if (gap * 2 <= uh && gap <= bl.height && ov * 10 >= 8 * bl.height && ov * 10 >= 8 * uh &&
            bl.height * 10 >= 8 * uh)
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

// Passes repeat until one brings no successful merge. Each visit to j makes at most one merge
// attempt, and a refused attempt does not ask for another pass, so the loop ends.
int dicFirst_SegyMerge(int mode, CdImage *, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    HeadList heads(blocks, count);
    bool joined = true;
    while (joined) {
        joined = false;
        heads.retake();
        for (int hj = 0; hj < heads.size(); ++hj) {
            const int j = heads[hj];
            if (!isHead(blocks[j]) || blocks[j].charNum > 4) continue;
            for (int hk = hj + 1; hk < heads.size() && isHead(blocks[j]); ++hk) {
                const int k = heads[hk];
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
                // Outside mode 0, a pair with good column overlap, a small gap and no two long
                // flat chains skips the limits below. The others must share rows or fit into two
                // character heights, with fewer than 7 in charNum together.
                bool pre = mode == 0 || (M * 10 < 8 * bj.width && M * 10 < 8 * bk.width) ||
                           g * 2 > hmin ||
                           (bj.width >= 2 * uh && bk.width >= 2 * uh && uw * 10 > 15 * uh);
                if (pre) {
                    if (!(vov || uh <= 2 * H) || bj.charNum + bk.charNum >= 7) continue;
                    if (mode == 0 && !(uw < 2 * uh || uw * 10 < 12 * o)) continue;
                }
                // wide describes the shape of the union; broad tells that the pieces are shifted
                // sideways, so that the union exceeds the wider one by more than a fifth.
                const bool wide = uw * 10 > 15 * uh;
                const bool broad = uw * 10 > 12 * o;
                // For widths 20 and 12, ten shared columns are enough, or seven if the rows meet
                // as well. The gap may be at most 2.
                const bool close =
                    (M * 10 >= 8 * m || M * 2 >= o || (vov && M * 2 >= m && M * 3 >= o)) &&
                    g <= 2 && (!broad || (vov && uw * 10 <= 15 * o));
                if (!(wide && broad) && close) {
                    const SegBlock *line = nullptr;
                    // Looks among the heads before j for a longer chain beside the union but less
                    // than half as high. Such a neighbour suggests that the two boxes belong to
                    // two text lines, so the direct merge is withheld.
                    for (int hq = 0; hq < hj && !line; ++hq) {
                        const SegBlock &bq = blocks[heads[hq]];
                        if (!isHead(bq) || bq.charNum <= 2) continue;
                        const CdRect &r = bq.rearBox;
                        if (hGap(r, u) <= uh && vOverlap(r, u) * 10 >= 6 * extH(r) &&
                            extH(r) * 2 < uh)
                            line = &bq;
                    }
                    if (!line) {
                        if (Merge_VerticalSegBlock(blocks, j, k) != 0) joined = true;
                        // Leaves j even if the merge was refused; u, M and g describe the boxes
                        // before the merge and must not be used after it.
                        break;
                    }
                    // Measure against the neighbouring line's rear box clipped to the union.
                    M = hOverlap(line->rearBox, u);
                    g = vGap(line->rearBox, u);
                }
                // From here on M and g may refer to the neighbouring line instead of the pair.
                // Mode 1 is the loosest: half of the narrower width and 30% of the wider one
                // suffice.
                bool accepted = ((M * 10 >= 8 * m || M * 2 >= o) &&
                                 (g < 3 || g <= bj.height || g <= bk.height)) ||
                                (!(wide && broad) && g < 3 && M * 2 >= m && M * 3 >= o &&
                                 (!broad || (vov && uw * 10 <= 15 * o))) ||
                                (mode == 1 && M * 2 >= m && M * 10 >= 3 * o &&
                                 (g < 5 || g <= bj.height || g < bk.height));
                if (!accepted) continue;
                // Passing the overlap test is not enough. The pair must also be a compact one of
                // few characters with meeting rows, which mode 1 alone permits, or stand beside a
                // line of about its own height.
                bool join =
                    (mode == 1 && bj.charNum + bk.charNum < 5 && uw * 10 <= 14 * uh && vov) ||
                    wideLineBeside(blocks, heads, j, k, u);
                if (!join) continue;
                if (Merge_VerticalSegBlock(blocks, j, k) != 0) joined = true;
                break;
            }
        }
    }
    return 1;
}

// Two rounds over the heads, in which q gains at most one partner per round. The second round
// admits longer chains with a thin row overlap and, in mode 3, the test against a neighbouring
// line.
int dic_SegyMerge(int mode, CdImage *, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    HeadList heads(blocks, count);
    for (int round = 1; round <= 2; ++round) {
        heads.retake();
        for (int hq = 0; hq < heads.size(); ++hq) {
            const int q = heads[hq];
            if (!isHead(blocks[q])) continue;
            for (int hs = hq + 1; hs < heads.size() && isHead(blocks[q]); ++hs) {
                const int s = heads[hs];
                const SegBlock &bq = blocks[q];
                const SegBlock &bs = blocks[s];
                if (!isHead(bs) || (bq.charNum >= 20 && bs.charNum >= 20)) continue;
                const CdRect &a = bq.box;
                const CdRect &b = bs.box;
                // Boxes two or more columns apart pass no test below (each asks for a share of
                // a width as horizontal overlap) and reach none of its checks.
                if (hOverlap(a, b) < -1 && extW(a) >= 0 && extW(b) >= 0 && bq.width >= 0) continue;
                const CdRect u = unite(a, b);
                // Y and Z count shared columns and rows with + 1, unlike the helpers: columns 10
                // to 20 against 15 to 30 give Y = 6.
                const int Y = hOverlap(a, b) + 1;
                const int Z = vOverlap(a, b) + 1;
                const int uw = extW(u);
                const int uh = extH(u);
                const int R = bq.width < bs.width ? std::min(bq.height, bs.height) : bs.width;
                if (round == 2 && mode == 3 && bq.width < bs.width &&
                    hOverlap(a, b) * 10 >= 7 * bq.width && vGap(a, b) <= H && uw * 10 <= 15 * uh) {
                    for (int hl = 0; hl < heads.size(); ++hl) {
                        const int l = heads[hl];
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
                    // This case closes q's search for the round, whether or not a neighbouring
                    // head led to a merge.
                    break;
                }
                // In mode 3 fewer than 6 shared rows must still be half of one chain's height: 4
                // rows do for a height of 8, not for two heights of 9 or more.
                if (mode == 3 && Z < 6 && !(Z * 2 >= bq.height || Z * 2 >= bs.height)) continue;
                // Final test shared by both merge attempts. Columns are checked first; with c = 1
                // the other chain must also share two rows with both boxes that LR_OvrpRange fills
                // for the wider chain, and vMrgChk_Frontier has the last word.
                auto close = [&](int c) {
                    const int ea = extW(a), eb = extW(b);
                    if (!(Y * 2 >= uw || Y * 10 >= 9 * ea || Y * 10 >= 9 * eb)) return false;
                    if (!(Y * 10 >= 8 * ea || Y * 10 >= 8 * eb)) return false;
                    if (c == 1) {
                        const SegBlock &wider = bq.width >= bs.width ? bq : bs;
                        const SegBlock &other = &wider == &bq ? bs : bq;
                        CdRect lr, rr;
                        LR_OvrpRange(&wider, std::max(a.left, b.left), std::min(a.right, b.right),
                                     &lr, &rr);
                        if (vOverlap(lr, other.box) < 2 || vOverlap(rr, other.box) < 2)
                            return false;
                    }
                    return vMrgChk_Frontier(blocks, q, s) == 1;
                };
                bool joined = false;
                if (mode == 1 || mode == 3) {
                    // Short chains may be joined across a gap, which R limits: R = 20 allows 11
                    // rows, since (11 - 1) * 2 = 20. Two long flat chains stacked on each other
                    // are kept apart.
                    if (bq.charNum <= 4 && bs.charNum <= 4 &&
                        (Y * 10 >= 8 * bq.width || Y * 10 >= 8 * bs.width) &&
                        (vGap(a, b) - 1) * 2 <= R &&
                        !(bq.width >= 2 * uh && bs.width >= 2 * uh && uw * 10 > 15 * uh) &&
                        close(2))
                        joined = Merge_VerticalSegBlock(blocks, q, s) != 0;
                }
                // Open to all modes, and also tried after a failed first attempt, but the rows
                // must really overlap. With 3 to 5 shared rows, chains above 7 in charNum have to
                // wait for round 2.
                if (!joined && Z > 2 &&
                    (Z >= 6 || round == 2 || (bq.charNum <= 7 && bs.charNum <= 7)) && close(1))
                    joined = Merge_VerticalSegBlock(blocks, q, s) != 0;
                if (joined) break;
            }
        }
    }
    return 1;
}

// Offers each short head i to heads r with at least as many characters. r takes i in, so it is
// passed first to both merge functions.
int dic_includeMerge(int mode, CdImage *, SegBlock *blocks, int count, int flags) {
    if (!blocks) return 1;
    const int H = charH();
    for (int i = 1; i < count; ++i) {
        if (!isHead(blocks[i]) || blocks[i].charNum >= 7) continue;
        for (int r = 0; r < count && isHead(blocks[i]); ++r) {
            if (r == i || !isHead(blocks[r]) || blocks[r].charNum < blocks[i].charNum) continue;
            const SegBlock &bi = blocks[i];
            const SegBlock &br = blocks[r];
            // Unless bit 4 of flags is set, r must reach at least as far down as i.
            if (!(flags & 4) && br.box.bottom < bi.box.bottom) continue;
            const int t = hOverlap(bi.box, br.box);
            const int u = vOverlap(bi.box, br.box);
            const int D = extH(br.box);
            const int L = unionH(bi.box, br.box);
            bool piece = false;
            // First way in: the boxes touch or overlap in both directions and their union fits 1.2
            // character heights each way. Boxes that meet just at a corner (t and u both 0) do not
            // qualify.
            if (t >= 0 && u >= 0 && t + u > 0 && unionW(bi.box, br.box) * 10 <= 12 * H &&
                L * 10 <= 12 * H) {
                piece = true;
            } else {
                // Second way: 80% of i lies inside r on both axes and r's height hardly grows. The
                // 32-row cap takes over above a height of 160: for D = 200 the limit is 232, not
                // 240.
                if (!(t * 10 >= 8 * extW(bi.box) && u * 10 >= 8 * extH(bi.box) &&
                      L * 10 <= 12 * D && L <= D + 32))
                    continue;
                if (u >= bi.height && L <= D + 2 && br.charNum >= 4) {
                    piece = true;
                } else if (mode == 0) {
                    // In mode 0 the remaining cases are left to IncludeChkMerge_SegBlock; the
                    // piece test below is not reached for them.
                    if (L <= D + 1 && IncludeChkMerge_SegBlock(blocks, r, i) > 0) break;
                    continue;
                } else if (bi.height * 2 < br.height) {
                    piece = true;
                } else {
                    continue;
                }
            }
            if (!piece) continue;
            // r's box can enclose i although none of its pieces is close, so one single record
            // must lie within 4 columns of i and share a third of its rows, 4 for a height of 12.
            bool near = false;
            forChain(&br, [&](const SegBlock *p) {
                if (hOverlap(p->ownBox, bi.box) > -5 &&
                    vOverlap(p->ownBox, bi.box) * 3 >= extH(bi.box))
                    near = true;
            });
            // A refused merge lets the next r try; a successful one ends the search for i.
            if (near && Merge_VerticalSegBlock(blocks, r, i) != 0) break;
        }
    }
    return 1;
}

}  // extern "C"
