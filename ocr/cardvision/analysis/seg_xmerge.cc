// Horizontal merges of the segmentation: chain heads that follow each other along one text line
// are joined, the right end of one chain facing the left end of the next. Wide gaps must be free
// of ink (separator strips drawn as 64 count as ink), so lines are not joined across columns.
#include <algorithm>
#include <cstdlib>

#include "ocr/cardvision/analysis/seg_util.h"

extern "C" {
// Counts the calls of dic_SegxMerge, including one that returns at once for a null buffer.
int dic_segchk = 0;
// Counts the pairs of heads the main merge takes up, before the distance test throws out the far
// ones.
int abc0101 = 0;
}

using namespace cdseg;

namespace {

// The opening merge's candidate rules for i's rear box r facing j's front box f.
bool firstCandidate(int type, const SegBlock &bi, const SegBlock &bj, const CdRect &r,
                    const CdRect &f) {
    // t and o are the taller and the lower chain height. The caller has checked that f starts no
    // further left than r, so uw is the full width of the union and gap the plain distance,
    // negative when the columns overlap.
    const int t = std::max(bi.height, bj.height);
    const int o = std::min(bi.height, bj.height);
    const int uh = unionH(r, f);
    const int uw = std::max(r.right, f.right) - r.left;
    const int gap = f.left - std::min(r.right, f.right);
    const int ov = vOverlap(r, f);
    const bool weak = ov * 10 < 6 * t;
    if (uh >= uw && uh <= t && gap <= 2 && ov * 10 >= 4 * t) return true;
    bool cand = false;
    // A union more than twice as wide as high can pass for type 1 alone; for type 2 the rules
    // further down ask for a narrower shape, so such a pair is refused. With heights 30 and 12,
    // type 1 takes gaps up to 19 (19 * 3 < 60).
    if ((type == 1 || type == 2) && uw > 2 * uh) {
        cand = type == 1 && !weak && (gap <= o || gap * 3 < 2 * t);
    } else if (std::min(r.right, f.right) >= f.left && ov * 2 >= t) {
        if (type == 1) cand = !weak && (gap <= o || gap * 3 < 2 * t);
        // This branch is entered with a gap of zero or less, so the gap bounds hold already and
        // type 0 is decided by the row overlap: 24 rows for a taller height of 30.
        if (type == 0) cand = ov * 10 >= 8 * t && (gap <= 4 || gap * 4 <= o || gap * 6 <= t);
    }
    if (cand) return true;
    // Compact pair for all types: with t = 20 the union may be 24 high and, at that height, 36
    // wide, with 12 shared rows.
    if (uh * 10 <= 12 * t && gap <= 3 && uw * 10 <= 15 * uh && !weak) return true;
    // Type 2 also takes an upright union whose shared rows cover the whole lower height, unless
    // the lower chain is under a third of the taller one and neither chain is wider than t.
    return type == 2 && uh >= uw && uh <= t && gap <= 3 && ov >= o &&
           !(o * 3 < t && bi.width <= t && bj.width <= t);
}

// The sum of the two pieces' heights taken as sizes, in 64 bits: the scale both distance bounds
// below are measured in.
long long heightSpan(const SegBlock &a, const SegBlock &b) {
    // Absolute values keep a negative height from shrinking the bound, which would reject pairs a
    // rule could still accept.
    return std::llabs(static_cast<long long>(a.height)) +
           std::llabs(static_cast<long long>(b.height));
}

// Whether r and f lie too far apart for any rule of firstCandidate: every rule bounds the gap by
// 3 or by a multiple of at most one of the heights, and the vertical overlap from below by a
// fraction of at most one of them. Taken in 64 bits, so that it holds for any values.
bool farApart(const SegBlock &bi, const SegBlock &bj, const CdRect &r, const CdRect &f) {
    // A quick reject that must stay looser than the rules: whoever widens a gap limit in
    // firstCandidate has to widen it here too. Heights 20 and 12 give hs = 32, so a gap of 36 is
    // dropped and 35 still goes to the rules.
    const long long hs = heightSpan(bi, bj);
    const long long gap = static_cast<long long>(f.left) - std::min(r.right, f.right);
    const long long ov =
        static_cast<long long>(std::min(r.bottom, f.bottom)) - std::max(r.top, f.top);
    return gap > 3 + hs || ov < -hs;
}

// The same for the main merge's rules (mainRules, the small-pair and the accent test): the gap is
// bounded by 8, by 2 + the width of j, or by at most four times the two heights; the vertical gap
// by 4 or by 1 + the two heights.
bool farApartMain(const SegBlock &bj, const SegBlock &bk, const CdRect &j, const CdRect &k) {
    // Heights 20 and 12 with a j width of 15 let gaps up to 10 + 128 + 15 = 153 and vertical gaps
    // up to 37 through to the real rules.
    const long long hs = heightSpan(bj, bk);
    const long long gap =
        static_cast<long long>(std::max(j.left, k.left)) - std::min(j.right, k.right);
    const long long vgap =
        static_cast<long long>(std::max(j.top, k.top)) - std::min(j.bottom, k.bottom);
    return gap > 10 + 4 * hs + std::llabs(static_cast<long long>(bj.width)) || vgap > 5 + hs;
}

// Ratio of at most 1.5 either way, in integers: 30 and 20 pass (300 <= 300), 31 and 20 do not.
bool similar(int a, int b) { return a * 10 <= 15 * b && b * 10 <= 15 * a; }
bool within14(int a, int b) { return a * 10 <= 14 * b && b * 10 <= 14 * a; }
// Width between two thirds and one and a half of the height: 20 to 45 for a height of 30.
bool squarish(const SegBlock &b) {
    return b.width * 3 >= 2 * b.height && b.width * 10 <= 15 * b.height;
}

// Measurements of one pair, taken once and shared by the rules. ov1 counts the shared rows with +
// 1, while gap and vgap come without it. Z and aa are the larger and smaller chain height; heights
// and widths are those of the chains, not of the boxes j and k.
struct Pair {
    CdRect j, k;
    int ov1, gap, vgap, Z, aa, vj, vk, wj, wk;
};

// Candidate rules of the main merge; 1 candidate, 0 not yet decided, -1 skipped.
int mainRules(int type, int round, int kind, const SegBlock &bj, const SegBlock &bk,
              const Pair &p) {
    // The rules run from general to type-specific, and the first that holds wins. A result of 0
    // leaves the pair open to the caller's small-pair or accent test; -1 shuts it out of those as
    // well.
    const int H = charH();
    if (type == 2 && round >= 2 && bj.charNum <= 3 && p.ov1 >= 2 && bk.charNum <= 3 &&
        p.ov1 * 4 >= p.aa && p.vj * 10 <= 15 * p.aa && p.gap * 2 <= p.aa)
        return 1;
    const bool sim = similar(p.vj, p.vk);
    // More shared rows buy a wider gap: heights 30 and 24 need 15 shared rows for a gap up to 30,
    // and 18 for a gap up to 60.
    if (p.ov1 * 2 >= p.vj && p.ov1 * 2 >= p.vk && sim && p.gap <= p.Z) return 1;
    if (p.ov1 * 10 >= 6 * p.vj && p.ov1 * 10 >= 6 * p.vk && sim && p.gap <= 2 * p.Z) return 1;
    if (p.ov1 * 10 >= 9 * p.aa && p.vj <= 2 * p.vk && p.vk <= 2 * p.vj &&
        hOverlap(p.j, p.k) * 2 >= p.aa)
        return 1;
    // Near neighbours need no similar heights, just shared rows of 60% of the taller one. Gaps of
    // 5 to 8 must also stay within a third of it, so 8 needs a height of 24.
    if (p.vgap < 2 && p.ov1 * 10 >= 6 * p.Z && (p.gap < 5 || (p.gap <= 8 && p.gap * 3 <= p.Z)))
        return 1;
    if (type < 3) return 0;
    // On equal widths k counts as narrow. The next rule excludes that case, but the type 4 rule
    // after it does not.
    const SegBlock &narrow = p.wj < p.wk ? bj : bk;
    const SegBlock &other = p.wj < p.wk ? bk : bj;
    if (p.wj != p.wk && p.ov1 * 10 >= 8 * narrow.height && narrow.charNum <= 3 && p.gap <= 2 * p.aa)
        return 1;
    if (type == 4 && p.gap <= p.Z && p.vgap < 2 && p.Z * 10 <= 15 * H && p.ov1 * 10 >= 8 * p.aa &&
        narrow.height <= other.height && narrow.charNum <= 3)
        return 1;
    if (type == 3) return 0;
    const bool jSmall = p.wj * 2 < p.wk && bj.height < bk.height;
    const bool kSmall = p.wk * 2 < p.wj && bk.height < bj.height;
    // A chain less than half as wide as its partner, and lower, may lie further off. The test
    // looks from j's side first; unless kind is 2, the same must hold from k's side, and a failure
    // there gives -1, so the wider rules below cannot take the pair back.
    if ((jSmall || kSmall) && p.ov1 * 2 >= p.vj && p.vk * 10 <= 15 * p.vj &&
        (p.gap <= 3 * p.aa || p.gap * 4 < p.Z)) {
        if (kind == 2) return 1;
        return p.ov1 * 2 >= p.vk && p.vj * 10 <= 15 * p.vk ? 1 : -1;
    }
    // Widest reach of the rules: with Z = 20 and 12 shared rows the gap may be 80 if one chain is
    // roughly square, while the rule after it stops at 60.
    if (p.ov1 * 10 >= 6 * p.Z && within14(p.vj, p.vk) && p.gap <= 4 * p.Z &&
        (squarish(bj) || squarish(bk)))
        return 1;
    if (p.ov1 * 10 >= 6 * p.vj && p.ov1 * 10 >= 6 * p.vk && within14(p.vj, p.vk) &&
        p.gap <= 3 * p.Z)
        return 1;
    return 0;
}

// The third-head test: 1 join, 0 skip.
int thirdHead(int type, SegBlock *blocks, const HeadList &heads, int j, int k, const Pair &p) {
    CdRect u = unite(p.j, p.k);
    CdRect cols = u;
    // Type 5 compares whole boxes, so just the columns between them are searched for a third head.
    // If the boxes overlap, the range is reversed and al comes out at zero or less.
    if (type == 5) {
        cols.left = std::min(p.j.right, p.k.right);
        cols.right = std::max(p.j.left, p.k.left);
    }
    for (int li = 0; li < heads.size(); ++li) {
        const int l = heads[li];
        if (l == j || l == k) continue;
        const SegBlock &bl = blocks[l];
        // Short chains cannot object to a join; a third head counts from 4 in charNum or when it
        // is more than three times as wide as high.
        if (!isHead(bl) || !(bl.charNum >= 4 || bl.width > 3 * bl.height)) continue;
        const int al = hOverlap(bl.box, cols) + 1;
        const int aj = vOverlap(bl.box, u) + 1;
        // The first long head with a third of its width in the range and half its height in the
        // union's rows settles the matter: Chk_PartMrgOK's answer is returned and later heads are
        // not asked.
        if (al * 3 >= extW(bl.box) && aj * 2 >= bl.height) return Chk_PartMrgOK(blocks, j, k, l);
        if (aj * 3 >= 2 * bl.height && al * 2 >= extW(bl.box) && bl.height * 2 >= extH(u)) return 0;
    }
    return 1;
}

// The late merge's pair tests of a's rear box against b's front box; shape adds the two shape
// conditions. Returns false or fills the score.
bool afterPair(const SegBlock &a, const SegBlock &b, bool shape, int *score) {
    // The end boxes give overlap and gap, the chains' own heights the scale. score is written on
    // success alone, so the caller must not read it after false.
    const CdRect &r = a.rearBox;
    const CdRect &f = b.frontBox;
    if (a.box.left > b.box.left) return false;
    if (shape && !(a.height <= a.width || unionH(r, f) <= 2 * b.height)) return false;
    const int ov = vOverlap(r, f);
    if (ov <= 1 || ov * 4 < a.height || ov * 4 < b.height) return false;
    const int gap = hGap(r, f);
    if (!(gap <= 2 * a.height || gap < 2 * b.height)) return false;
    const int tall = std::max(extH(r), extH(f));
    const int low = std::min(extH(r), extH(f));
    // When one chain is more than twice as high as the other, the facing boxes must match instead:
    // box heights 24 and 15 pass (25 < 32), provided the gap is at most 16.
    const bool near = a.height <= 2 * b.height && b.height <= 2 * a.height;
    if (!near && !(tall + 1 < 2 * (low + 1) && gap <= low + 1)) return false;
    *score = 4 * ov - gap;
    // In the score one shared row outweighs four columns of gap: 10 rows at gap 25 give 15, 12
    // rows at gap 40 give 8.
    return true;
}

}  // namespace

extern "C" {

// Repeats whole passes until one joins nothing. Only successful merges ask for another pass, and
// the list is retaken then, so that new members drop out of it.
int dicFirst_SegxMerge(int type, CdImage *image, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    HeadList heads(blocks, count);
    bool joined = true;
    while (joined) {
        joined = false;
        heads.retake();
        for (int hi = 0; hi < heads.size(); ++hi) {
            const int i = heads[hi];
            if (!isHead(blocks[i]) || (type == 0 && blocks[i].charNum >= 7)) continue;
            int joins = 0;
            for (int hj = hi + 1; hj < heads.size() && isHead(blocks[i]); ++hj) {
                const int j = heads[hj];
                SegBlock &bi = blocks[i];
                SegBlock &bj = blocks[j];
                if (!isHead(bj) || (type == 0 && bj.charNum > 6)) continue;
                // The partner's rear must reach at least as far right as i's, and its front must
                // not start before i's rear box. firstCandidate's width and gap formulas depend on
                // this order.
                if (bj.rearBox.right < bi.rearBox.right || bj.frontBox.left < bi.rearBox.left)
                    continue;
                const CdRect &r = bi.rearBox;
                const CdRect &f = bj.frontBox;
                if (farApart(bi, bj, r, f) || !firstCandidate(type, bi, bj, r, f)) continue;
                const int gap = f.left - std::min(r.right, f.right);
                // Ink is checked when the gap reaches the character height or both chain heights.
                // The strip keeps clear of the glyph edges: right 40 and left 60 search columns 42
                // to 57. Of 20 shared rows, 10 with ink refuse the join.
                if (gap >= H || (gap >= bi.height && gap >= bj.height)) {
                    const int rows = std::min(r.bottom, f.bottom) - std::max(r.top, f.top);
                    InkRows ink =
                        inkRows(image, std::max(r.top, f.top), std::min(r.bottom, f.bottom),
                                std::min(r.right, f.right) + 2, std::max(r.left, f.left) - 3);
                    if (rows > 0 && ink.inked >= 1 && ink.inked * 2 >= rows) continue;
                }
                int res = Merge_SegBlock(blocks, i, j);
                if (res == 0) continue;
                joined = true;
                // A head takes at most two partners per pass; further ones wait for the next pass.
                // A result of 2 ends the search for i at once.
                if (res == 2 || ++joins == 2) break;
            }
        }
    }
    return 1;
}

// Runs up to four rounds, changing type and kind between them, then hands the buffer to
// dic_includeMerge. A call whose first round is also its last skips that pass.
int dic_SegxMerge(int type, CdImage *image, SegBlock *blocks, int count, int flags, int kind) {
    ++dic_segchk;
    if (!blocks) return 1;
    const int H = charH();
    {
        // The list is given back before the inclusion pass.
        HeadList heads(blocks, count);
        for (int round = 0; round < 4; ++round) {
            bool joined = false;
            heads.retake();
            for (int hj = 0; hj < heads.size(); ++hj) {
                const int j = heads[hj];
                if (!isHead(blocks[j])) continue;
                // k runs over the whole list, not just the heads after j, so each pair can be
                // tried in both orders, as j's rear against k's front and the reverse.
                for (int hk = 0; hk < heads.size() && isHead(blocks[j]); ++hk) {
                    const int k = heads[hk];
                    if (k == j || !isHead(blocks[k])) continue;
                    ++abc0101;
                    const SegBlock &bj = blocks[j];
                    const SegBlock &bk = blocks[k];
                    Pair p;
                    p.j = type == 5 ? bj.box : bj.rearBox;
                    p.k = type == 5 ? bk.box : bk.frontBox;
                    if (farApartMain(bj, bk, p.j, p.k)) continue;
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
                    if (kind == 2) {
                        // The accent test wants j small and high against k: under a third of its
                        // width, at most two columns short of lying inside k's columns, and ending
                        // above the middle of k's own box. With kind 2 other pairs are dropped
                        // here.
                        accent = p.vgap <= 4 && p.vgap * 3 <= p.Z && 3 * p.wj < p.wk &&
                                 hOverlap(p.j, p.k) + 1 >= p.wj - 1 &&
                                 bj.ownBox.bottom < (bk.ownBox.top + bk.ownBox.bottom) / 2 &&
                                 3 * p.aa < p.Z;
                        if (!accent) continue;
                    }
                    // Second-round chance for type 3: two short chains whose union fits a square
                    // of 1.2 character heights (36 for 30), at most 3 rows apart.
                    const bool small = round == 1 && type == 3 && bj.charNum < 5 &&
                                       bk.charNum < 5 && unionW(p.j, p.k) * 10 <= 12 * H &&
                                       unionH(p.j, p.k) * 10 <= 12 * H && vOverlap(p.j, p.k) > -4 &&
                                       hOverlap(p.j, p.k) >= 0;
                    int rule = mainRules(type, round, kind, bj, bk, p);
                    if (rule < 0) continue;
                    if (rule == 0 && !(kind == 2 ? accent : small)) continue;
                    const int v = std::max(p.vj, p.vk);
                    const int m = std::min(p.vj, p.vk);
                    const int tallWidth = p.vj >= p.vk ? p.wj : p.wk;
                    // When one height is less than half the other, the taller chain must be at
                    // least as wide as high; heights 40 and 15 with a taller width of 30 are
                    // refused.
                    if (m * 2 < v && tallWidth < v) continue;
                    // Here a gap as large as either height is enough to ask for the ink test. Lone
                    // inked rows do not count in runSum: with ov1 = 18, runs totalling 6 rows
                    // refuse the join, and 8 rows refuse it at any overlap.
                    if ((p.gap > 3 && p.gap >= H) || p.gap >= p.vj || p.gap >= p.vk) {
                        InkRows ink = inkRows(
                            image, std::max(p.j.top, p.k.top), std::min(p.j.bottom, p.k.bottom),
                            std::min(p.j.right, p.k.right) + 2, std::max(p.j.left, p.k.left) - 2);
                        if (ink.runSum * 3 >= p.ov1 || ink.runSum > 7) continue;
                    }
                    if (thirdHead(type, blocks, heads, j, k, p) == 0) continue;
                    int res = Merge_SegBlock(blocks, j, k);
                    if (res == 0) continue;
                    joined = true;
                    // Below type 3 a head gains one partner per round; from type 3 on it keeps
                    // collecting until the merge returns 2.
                    if (res == 2 || type < 3) break;
                }
            }
            // Type 4 with kind 1 runs as type 4, then type 5, then type 5 with kind 2, whether or
            // not anything was joined. Otherwise type 5 or a round without a join ends the loop.
            if (type == 4) {
                type = 5;
            } else if (kind == 1) {
                kind = 2;
            } else if (type == 5 || !joined) {
                if (round == 0) return 1;
                break;
            }
        }
    }
    dic_includeMerge(0, image, blocks, count, flags);
    return 1;
}

int dicAfter_SegxMerge(int, CdImage *image, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    // Each sweep stops after its first join and the next starts from record 0, since the join
    // changes boxes and scores. One call therefore makes at most three joins.
    for (int join = 0; join < 3; ++join) {
        bool done = false;
        for (int a = 0; a < count && !done; ++a) {
            const SegBlock &ba = blocks[a];
            if (!isHead(ba)) continue;
            int best = -1, bestScore = -100;
            const int mid = (ba.ownBox.left + ba.ownBox.right) / 2;
            for (int b = a + 1; b < count; ++b) {
                const SegBlock &bb = blocks[b];
                if (!isHead(bb) || bb.ownBox.left <= mid) continue;
                int score = 0;
                if (!afterPair(ba, bb, true, &score) || score <= bestScore) continue;
                const int top = std::min(ba.box.top, bb.box.top);
                const int bottom = std::max(ba.box.bottom, bb.box.bottom);
                bool blocked = false;
                // Members count here as well as heads, and just rows are compared: a record with
                // 80% of its height inside the pair's common rows blocks the pair.
                for (int k = 0; k < count && !blocked; ++k) {
                    if (k == a || k == b) continue;
                    const SegBlock &r = blocks[k];
                    int ov = std::min(r.box.bottom, bottom) - std::max(r.box.top, top);
                    blocked = ov * 10 >= 8 * r.height;
                }
                if (blocked) continue;
                best = b;
                bestScore = score;
            }
            if (best < 0) continue;
            const SegBlock &bb = blocks[best];
            bool passOver = false;
            // If a head numbered from 1 to best - 1 scores higher against the chosen partner, a
            // gives it up for this sweep. The shape conditions are waived for that rival.
            for (int c = 1; c < best && !passOver; ++c) {
                int score = 0;
                if (c == a || !isHead(blocks[c])) continue;
                passOver = afterPair(blocks[c], bb, false, &score) && score > bestScore;
            }
            if (passOver) continue;
            const CdRect &r = ba.rearBox;
            const CdRect &f = bb.frontBox;
            const int gap = hGap(r, f);
            bool join2 = false;
            if (gap < H && (gap < ba.height || gap < bb.height)) {
                join2 = true;
            } else if (vOverlap(ba.box, bb.box) < 0) {
                join2 = true;
            } else if (usableGray(image)) {
                const int top = std::max({r.top, f.top, 0});
                const int bottom = std::min({r.bottom, f.bottom, image->height - 1});
                int rows = 0, hits = 0;
                for (int y = top; y <= bottom; ++y) {
                    ++rows;
                    bool hit = false;
                    // Around the two facing edges the glyphs' own ink may lie, so there just the
                    // value 64 counts; in between, anything but 255 does. Without a usable image
                    // the far pair stays apart.
                    for (int x :
                         {r.right - 1, r.right, r.right + 1, f.left - 1, f.left, f.left + 1})
                        if (x >= 0 && x < image->width && pix(image, x, y) == 64) hit = true;
                    for (int x = std::max(r.right + 2, 0);
                         !hit && x <= std::min(f.left - 3, image->width - 1); ++x)
                        hit = pix(image, x, y) != 255;
                    hits += hit;
                }
                // Of 20 rows, 9 hits still join and 10 do not; an empty row range has no hits and
                // joins.
                join2 = hits == 0 || hits * 2 < rows;
            }
            if (join2 && Merge_SegBlock(blocks, a, best) != 0) done = true;
        }
        if (!done) break;
    }
    return 1;
}

}  // extern "C"
