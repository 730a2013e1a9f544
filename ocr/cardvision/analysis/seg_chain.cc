// Block chains of the segmentation: joining two chains (re-sorting their pieces, or appending one
// behind the other), absorbing the pieces of one chain into another, smoothing own boxes, the
// typical character height, the geometric tests for stacked chains and third chains, and a few
// routines of the same family that the flow does not call.
#include <algorithm>
#include <cstring>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/seg_util.h"

extern "C" {
// Calls of the two merge routines, counted before their arguments are checked. A Merge_SegBlock
// call that falls back to re-sorting raises both counters.
int mrgVtn = 0;
int Mnum11 = 0;
}

namespace cdseg {

// Looks for ink, meaning a pixel other than 255, row by row. rowTo is exclusive but colTo is
// inclusive. inked counts each row with ink, runSum only rows in runs of two or more: ink in rows
// 3, 5, 6 and 7 gives 4 and 3, so single-row specks drop out of runSum.
InkRows inkRows(const CdImage *image, int rowFrom, int rowTo, int colFrom, int colTo) {
    InkRows r;
    if (!usableGray(image)) return r;
    rowFrom = std::max(rowFrom, 0);
    rowTo = std::min(rowTo, image->height);
    colFrom = std::max(colFrom, 0);
    colTo = std::min(colTo, image->width - 1);
    int run = 0;
    for (int y = rowFrom; y < rowTo; ++y) {
        bool ink = false;
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = colFrom; x <= colTo && !ink; ++x) ink = row[x] != 255;
        if (ink) {
            ++r.inked;
            ++run;
        } else {
            if (run >= 2) r.runSum += run;
            run = 0;
        }
    }
    // Closes a run that reaches the last row.
    if (run >= 2) r.runSum += run;
    return r;
}

namespace {

// An end box lower than 90 % of the character height grows towards the chain box, top and bottom
// in proportion to the room on each side.
void correctHeight(CdRect &end, const SegBlock &h) {
    // Example: height 40, end box rows 20..40 and chain box rows 10..50 give d = 36 - 20 = 16 and
    // k = 20, so both sides move by 8 and the end box becomes 12..48.
    int d = h.height * 9 / 10 + end.top - end.bottom;
    if (d <= 2) return;
    // At least 1, since the division below would fail for an end box as tall as the chain box.
    int k = std::max((h.box.bottom - h.box.top) - (end.bottom - end.top), 1);
    int top = end.top - d * (end.top - h.box.top) / k;
    int bottom = end.bottom + d * (h.box.bottom - end.bottom) / k;
    end.top = top;
    end.bottom = bottom;
}

}  // namespace

// Rebuilds the front and rear box of a chain by uniting pieces from each end until the box spans
// factor tenths of the height: height 30 with factor 16 asks for 48. It reads links, last, height
// and box, so a merge must set these before calling it.
void refreshEnds(SegBlock *h, int factor, bool widenLeft) {
    const int reach = h->ownBox.left + h->height * factor / 10;
    h->frontBox = h->ownBox;
    int guard = 0;
    // The guard ends the walk even if the links form a ring.
    for (SegBlock *p = h->next; p && h->frontBox.right < reach && guard < kSegCapacity;
         p = p->next, ++guard) {
        h->frontBox.top = std::min(h->frontBox.top, p->ownBox.top);
        h->frontBox.bottom = std::max(h->frontBox.bottom, p->ownBox.bottom);
        h->frontBox.right = std::max(h->frontBox.right, p->ownBox.right);
        if (widenLeft) h->frontBox.left = std::min(h->frontBox.left, p->ownBox.left);
    }
    // A missing last pointer is taken as a chain of one piece.
    SegBlock *last = h->last ? h->last : h;
    h->rearBox = last->ownBox;
    const int from = last->ownBox.right - h->height * factor / 10;
    guard = 0;
    for (SegBlock *p = last->prev; p && from < h->rearBox.left && guard < kSegCapacity;
         p = p->prev, ++guard) {
        h->rearBox = unite(h->rearBox, p->ownBox);
    }
    correctHeight(h->frontBox, *h);
    correctHeight(h->rearBox, *h);
}

}  // namespace cdseg

using namespace cdseg;

extern "C" {

// Merges two chains whose pieces interleave: overlapping pieces are united, the rest are sorted by
// left edge and linked anew. It returns 1 if a is the head afterwards, 2 if b is, and 0 if nothing
// was merged, so callers must go on with the head named by the result.
int Merge_VerticalSegBlock(SegBlock *blocks, int a, int b) {
    ++mrgVtn;
    if (!blocks || a == b) return 0;
    SegBlock *ha = &blocks[a];
    SegBlock *hb = &blocks[b];
    // The chain starting further left supplies the head; on a tie it is a.
    SegBlock *head = hb->box.left < ha->box.left ? hb : ha;
    SegBlock *other = head == ha ? hb : ha;
    int n = 0;
    forChain(head, [&](SegBlock *) { ++n; });
    // Pieces below this index belong to the head's chain, those from it on to the other.
    int nHead = n;
    forChain(other, [&](SegBlock *) { ++n; });
    cdimg::ArenaBlock hold(static_cast<long long>(n) * static_cast<long long>(sizeof(SegBlock *)));
    // Neither chain has been changed yet, so a failed allocation leaves both intact.
    if (!hold) return 0;
    auto **pieces = reinterpret_cast<SegBlock **>(hold.get());
    const int mergeSum = ha->mergeNum + hb->mergeNum;
    head->box = unite(head->box, other->box);
    head->width = head->box.right - head->box.left + 1;
    int k = 0;
    // The pieces are collected before relinking because the walk depends on the old links.
    forChain(head, [&](SegBlock *p) { pieces[k++] = p; });
    forChain(other, [&](SegBlock *p) { pieces[k++] = p; });
    // During the merge state 1 means still separate and 4 means united into another piece. The
    // head is at index 0 and only higher indices are absorbed, so it always survives.
    for (int i = 0; i < n; ++i) pieces[i]->state = 1;

    auto absorb = [](SegBlock *o, SegBlock *h) {
        o->ownBox = unite(o->ownBox, h->ownBox);
        h->state = 4;
    };
    for (int i = 0; i < nHead; ++i) {
        for (int j = nHead; j < n; ++j) {
            if (pieces[i]->state != 1 || pieces[j]->state != 1) continue;
            // Across the two chains, contact in the columns is enough. A piece grown this way is
            // tested with its new box against the pieces that follow.
            if (hOverlap(pieces[i]->ownBox, pieces[j]->ownBox) >= 0) absorb(pieces[i], pieces[j]);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            SegBlock *o = pieces[i];
            SegBlock *h = pieces[j];
            if (o->state != 1 || h->state != 1) continue;
            int ov = hOverlap(o->ownBox, h->ownBox);
            // Among the remaining pieces, the overlap must reach a quarter of either width: for 40
            // and 12, an overlap of 3 is enough because of the narrower one.
            if (ov >= 0 && (ov >= extW(o->ownBox) / 4 || ov >= extW(h->ownBox) / 4)) absorb(o, h);
        }
    }
    int live = 0;
    for (int i = 0; i < n; ++i) {
        if (pieces[i]->state == 1) pieces[live++] = pieces[i];
    }
    idxSegBlock_xQuickSort(pieces, 0, live - 1);
    // The head stays first whatever the order of equal lefts.
    auto at = std::find(pieces, pieces + live, head);
    // Moves the head to the front and shifts the pieces before it by one, keeping their order.
    if (at != pieces + live) std::rotate(pieces, at, at + 1);
    int height = head->height;
    for (int i = 0; i < live; ++i) {
        SegBlock *p = pieces[i];
        p->prev = i > 0 ? pieces[i - 1] : nullptr;
        p->next = i + 1 < live ? pieces[i + 1] : nullptr;
        height = std::max(height, p->ownBox.bottom - p->ownBox.top);
    }
    // Only the head returns to state 0; the other linked pieces stay at 1.
    head->state = 0;
    head->charNum = live;
    head->mergeNum = mergeSum;
    head->height = height;
    head->last = pieces[live - 1];
    // Comes after height, last and the links, which it reads.
    refreshEnds(head, 16, false);
    head->width = head->box.right - head->box.left + 1;
    return head == ha ? 1 : 2;
}

// Joins chain b to chain a. If b lies wholly behind a it is linked to the end and a stays the
// head; otherwise the pieces are re-sorted, and the result 2 then says that b has become the head.
int Merge_SegBlock(SegBlock *blocks, int a, int b) {
    ++Mnum11;
    if (!blocks || a == b) return 0;
    SegBlock *ha = &blocks[a];
    SegBlock *hb = &blocks[b];
    bool append = true;
    forChain(hb, [&](const SegBlock *s) {
        if (!append || s->charNum <= 0) return;
        forChain(ha, [&](const SegBlock *p) {
            int mid = (p->ownBox.left + p->ownBox.right) / 2;
            // Each counted piece of b must start at or past the middle of each piece of a and end
            // further right. Against 10..30, a piece 22..40 qualifies, while 18..40 starts too
            // early and 22..30 ends too early.
            if (s->ownBox.left < mid || s->ownBox.right <= p->ownBox.right) append = false;
        });
    });
    if (!append) return Merge_VerticalSegBlock(blocks, a, b);
    SegBlock *lastA = ha->last ? ha->last : ha;
    lastA->next = hb;
    hb->prev = lastA;
    ha->last = hb->last ? hb->last : hb;
    ha->mergeNum += hb->mergeNum;
    ha->charNum += hb->charNum;
    ha->box = unite(ha->box, hb->box);
    ha->width = ha->box.right - ha->box.left + 1;
    // b is now an inner piece and no longer heads a chain.
    hb->state = 1;
    ha->height = std::max(ha->height, hb->height);
    refreshEnds(ha, 12, true);
    return 1;
}

// Unites pieces of the inner chain with the container pieces they overlap, as long as the result
// is not too high, and returns how many were taken. The container gains no pieces, so its charNum
// stays as it is.
int IncludeChkMerge_SegBlock(SegBlock *blocks, int container, int inner) {
    if (!blocks || container == inner) return 0;
    SegBlock *c = &blocks[container];
    SegBlock *in = &blocks[inner];
    // Fixed from the height at the start, so growth during the loop does not loosen it: height 30
    // allows unions up to 36.
    const int limit = c->height * 12 / 10;
    int absorbed = 0;
    int maxUnion = c->height;
    bool again = true;
    // A grown container piece may now overlap an inner piece refused before, hence another round.
    // It ends because a further round needs an absorption, and each one uses up an inner piece.
    while (again) {
        again = false;
        forChain(in, [&](SegBlock *s) {
            if (s->charNum <= 0) return;
            int guard = 0;
            // Stops at the first container piece beginning right of s, which relies on the pieces
            // being ordered by left edge.
            for (SegBlock *p = c; p && p->ownBox.left <= s->ownBox.right && guard < kSegCapacity;
                 p = p->next, ++guard) {
                int u = unionH(p->ownBox, s->ownBox);
                if (hOverlap(s->ownBox, p->ownBox) > 0 && u <= limit) {
                    p->ownBox = unite(p->ownBox, s->ownBox);
                    c->box = unite(c->box, p->ownBox);
                    // A charNum of 0 marks the piece as taken, so later rounds pass over it.
                    s->charNum = 0;
                    maxUnion = std::max(maxUnion, u);
                    ++absorbed;
                    again = true;
                    break;
                }
            }
        });
    }
    // Nothing has been written to either chain in this case.
    if (absorbed == 0) return 0;
    c->width = c->box.right - c->box.left + 1;
    c->mergeNum += in->mergeNum;
    in->state = 1;
    SegBlock *rest = nullptr;
    // The first piece left over is looked up while the links still exist; the loop below removes
    // them.
    forChain(in, [&](SegBlock *s) {
        if (!rest && s->charNum > 0) rest = s;
    });
    // Unlink the inner chain so that no record of it is reached from another chain.
    SegBlock *p = in;
    for (int guard = 0; p && guard < kSegCapacity; ++guard) {
        SegBlock *nx = p->next;
        p->next = p->prev = nullptr;
        p = nx;
    }
    if (rest) {
        // Must follow the setting of in->state to 1, since the leftover piece may be the inner
        // head itself. It becomes a chain of one, with its boxes and sizes taken from its own box.
        rest->state = 0;
        rest->charNum = 1;
        rest->next = rest->prev = nullptr;
        rest->last = rest;
        rest->box = rest->frontBox = rest->rearBox = rest->ownBox;
        rest->height = rest->ownBox.bottom - rest->ownBox.top + 1;
        rest->width = rest->box.right - rest->box.left + 1;
    }
    c->height = std::max(c->height, maxUnion);
    refreshEnds(c, 16, false);
    return absorbed;
}

// Evens out pieces lower than their neighbours, chain by chain. Only own boxes move; the chain's
// box and its front and rear boxes are not updated here.
void Expand_segBlock(SegBlock *blocks, int count) {
    if (!blocks) return;
    for (int i = 0; i < count; ++i) {
        SegBlock *h = &blocks[i];
        if (!isHead(*h) || !h->next) continue;
        SegBlock *last = h;
        forChain(h, [&](SegBlock *p) {
            last = p;
            if (!p->prev || !p->next) return;
            const CdRect &a = p->prev->ownBox;
            const CdRect &b = p->next->ownBox;
            // Acts only if both neighbours reach higher, and goes two thirds of the way to the
            // nearer edge: top 30 between tops 12 and 18 becomes 22. The left neighbour has
            // already been smoothed at this point.
            if (p->ownBox.top > a.top && p->ownBox.top > b.top)
                p->ownBox.top = (p->ownBox.top + 2 * std::max(a.top, b.top)) / 3;
            if (p->ownBox.bottom < a.bottom && p->ownBox.bottom < b.bottom)
                p->ownBox.bottom = (p->ownBox.bottom + 2 * std::min(a.bottom, b.bottom)) / 3;
        });
        // The end pieces have one neighbour only, so they go halfway, and only for a difference
        // above 4: top 30 beside top 20 becomes 25.
        auto pull = [](CdRect &end, const CdRect &nb) {
            if (nb.top < end.top - 4) end.top = (end.top + nb.top) / 2;
            if (end.bottom < nb.bottom - 4) end.bottom = (end.bottom + nb.bottom) / 2;
        };
        pull(h->ownBox, h->next->ownBox);
        if (last != h && last->prev) pull(last->ownBox, last->prev->ownBox);
    }
}

// Picks a typical height from a histogram of chain heights, reading from the tallest down until
// the share above percent is reached. Mode 1 weights clearly wide chains by their width; mode 0
// counts chains that have a similar one beside them. Without blocks it returns 250.
int GetHT_SegBlock(int mode, int percent, SegBlock *blocks, int count) {
    static constexpr int kTop = 250;
    long long hist[kTop + 1] = {};
    if (!blocks || count <= 0) return kTop;
    // Taller chains are gathered in the top class of 250. Class 0 is left out by both the total
    // and the final scan.
    auto at = [](int h) { return std::clamp(h, 0, kTop); };
    auto within4 = [](const SegBlock &b) {
        return b.height <= 4 * b.width && b.width <= 4 * b.height;
    };
    long long posSum = 0;
    if (mode == 1) {
        for (int i = 0; i < count; ++i) {
            const SegBlock &b = blocks[i];
            if (isHead(b) && b.width * 10 >= b.height * 15) hist[at(b.height)] += b.width;
        }
    } else if (mode == 0) {
        cdimg::ArenaBlock mark(count);
        // If the marks can't be allocated, the histogram stays empty and the width-weighted count
        // below takes over.
        if (mark) {
            unsigned char *counted = mark.get();
            std::memset(counted, 0, static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                const SegBlock &bi = blocks[i];
                if (!isHead(bi) || !within4(bi) || bi.height <= 3 || bi.width <= 3) continue;
                for (int j = i + 1; j < count; ++j) {
                    const SegBlock &bj = blocks[j];
                    if (!isHead(bj) || !within4(bj) || bj.height <= 3 || bj.width <= 3) continue;
                    int gap = hGap(bi.box, bj.box);
                    int ov = vOverlap(bi.box, bj.box);
                    // The gap may be at most twice either height and the shared rows at least two
                    // thirds of both, so only neighbours on one text line support each other.
                    if (gap > 2 * bi.height || gap > 2 * bj.height) continue;
                    if (ov * 3 < 2 * bi.height || ov * 3 < 2 * bj.height) continue;
                    // The marks let a chain count once, however many partners it has.
                    if (!counted[i]) {
                        counted[i] = 1;
                        hist[at(bi.height + 1)] += 1;
                        posSum += bi.height + 1;
                    }
                    if (!counted[j]) {
                        counted[j] = 1;
                        hist[at(bj.height)] += 1;
                        posSum += bj.height;
                    }
                }
            }
        }
    }
    auto total = [&hist]() {
        long long t = 0;
        for (int h = 1; h <= kTop; ++h) t += hist[h];
        return t;
    };
    // Too little evidence: chains of moderate proportions are added by width. In mode 0 a few tall
    // chains are enough to avoid this, since eight of height 30 already sum to more than 200.
    if (total() < 20 && (mode != 0 || posSum < 200)) {
        for (int i = 0; i < count; ++i) {
            const SegBlock &b = blocks[i];
            if (isHead(b) && within4(b)) hist[at(b.height)] += b.width;
        }
    }
    const long long t = total();
    // With 10 at height 40, 50 at height 20 and percent 70, the threshold is 18; the 10 at height
    // 40 miss it and the result is 20. A threshold of 0, as from an empty histogram, returns 250
    // at the first step.
    const long long threshold = t * (100 - percent) / 100;
    long long acc = 0;
    for (int h = kTop; h >= 1; --h) {
        acc += hist[h];
        if (acc >= threshold) return h;
    }
    return 1;
}

// Decides whether two stacked chains belong together by comparing, column by column, the lower
// edge of the upper chain with the upper edge of the lower one. It returns 1 to merge.
int vMrgChk_Frontier(SegBlock *blocks, int a, int b) {
    if (!blocks) return 0;
    SegBlock *ha = &blocks[a];
    SegBlock *hb = &blocks[b];
    // The right edge of both boxes is first widened to their pieces. This change stays in the
    // blocks whatever the answer.
    for (SegBlock *h : {ha, hb}) {
        int right = h->box.right;
        forChain(h, [&](const SegBlock *p) { right = std::max(right, p->ownBox.right); });
        h->box.right = right;
    }
    SegBlock *up = hb->box.top < ha->box.top ? hb : ha;
    SegBlock *low = up == ha ? hb : ha;
    const int from = std::min(ha->box.left, hb->box.left);
    const int to = std::max(ha->box.right, hb->box.right);
    const int uh = unionH(ha->box, hb->box);
    // u counts columns where both chains have a piece, n those in contact and c those in contact
    // or nearly so; the gap pair gives the mean distance.
    long long u = 0, c = 0, n = 0, gapSum = 0, gapCount = 0;
    for (int x = from; x <= to; ++x) {
        bool hasUp = false, hasLow = false;
        int uf = 0, lf = 0;
        forChain(up, [&](const SegBlock *p) {
            // Pieces reach one column further on each side, which closes narrow spaces between
            // neighbours.
            if (x < p->ownBox.left - 1 || x > p->ownBox.right + 1) return;
            uf = hasUp ? std::max(uf, p->ownBox.bottom + 1) : p->ownBox.bottom + 1;
            hasUp = true;
        });
        if (!hasUp) continue;
        forChain(low, [&](const SegBlock *p) {
            if (x < p->ownBox.left - 1 || x > p->ownBox.right + 1) return;
            lf = hasLow ? std::min(lf, p->ownBox.top - 1) : p->ownBox.top - 1;
            hasLow = true;
        });
        if (!hasLow) continue;
        ++u;
        // uf is the row below the upper piece, lf the row above the lower one. With a bottom of 50
        // and a top of 53 they are 51 and 52, which still counts as contact. A top of 54 counts
        // only towards c, and only if the union is higher than 34.
        if (uf >= lf - 1) {
            ++c;
            ++n;
        } else if (uh > 34 && uf >= lf - 2) {
            ++c;
        }
        // Columns where the chains run into each other are left out, so they cannot cancel real
        // gaps in the mean.
        if (lf >= uf) {
            gapSum += lf - uf;
            ++gapCount;
        }
    }
    long long t = gapCount ? gapSum / gapCount : 0;
    const long long v = u / 2;
    const bool few = c * 10 < 6 * u;
    const bool smallChain = ha->charNum <= 4 || hb->charNum <= 4;
    // From here the tests go from clear contact to weaker evidence. The first asks for no mean
    // gap, contact in half of the shared columns and near contact in 60 percent.
    if (t <= 0 && n >= v && !few) return 1;
    if (t <= 1 && c >= v && smallChain) return 1;
    if (uh > 25) {
        // Taller pairs may stand further apart: a union height of 60 takes 2 off the mean gap.
        t -= uh / 25;
        if (t > 1) return 0;
        if (t <= 0 && !few) return 1;
        if (c >= v && smallChain) return 1;
    } else if (t > 1) {
        return 0;
    }
    // Last chance: the first pieces of the two chains overlap by at least 4 rows and half of the
    // shared columns are in contact.
    return up->ownBox.bottom >= low->ownBox.top + 4 && n >= v ? 1 : 0;
}

// Collects the rows of pieces ending by right into leftRange and of those starting from left into
// rightRange; a piece within both limits enters both. The ranges start with top and bottom
// exchanged and stay so if no piece qualifies.
void LR_OvrpRange(const SegBlock *chain, int left, int right, CdRect *leftRange,
                  CdRect *rightRange) {
    if (!chain || !leftRange || !rightRange) return;
    *leftRange = {left, chain->ownBox.bottom, right, chain->ownBox.top};
    *rightRange = *leftRange;
    forChain(chain, [&](const SegBlock *p) {
        if (p->ownBox.right <= right) {
            leftRange->top = std::min(leftRange->top, p->ownBox.top);
            leftRange->bottom = std::max(leftRange->bottom, p->ownBox.bottom);
        }
        if (p->ownBox.left >= left) {
            rightRange->top = std::min(rightRange->top, p->ownBox.top);
            rightRange->bottom = std::max(rightRange->bottom, p->ownBox.bottom);
        }
    });
}

// Judges from the end boxes of l whether j and k may be joined in part. The first case is a k less
// than half as wide as j, for example 40 against 100, where l's rear and j's front must share half
// of each height.
int Chk_PartMrgOK(SegBlock *blocks, int j, int k, int l) {
    if (!blocks) return 0;
    const SegBlock &bj = blocks[j];
    const SegBlock &bk = blocks[k];
    const SegBlock &bl = blocks[l];
    if (2 * bk.width < bj.width) {
        const CdRect &r = bl.rearBox;
        // An inverted or all-zero rear box counts as not set and refuses the join.
        bool empty = r.right < r.left || r.bottom < r.top ||
                     (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0);
        if (bk.height >= bj.height || bj.ownBox.left >= bl.ownBox.left || empty) return 0;
        int ov = vOverlap(r, bj.frontBox);
        return ov * 2 >= extH(r) && ov * 2 >= extH(bj.frontBox) ? 1 : 0;
    }
    if (bj.width < 2 * bk.width) {
        if (bj.height >= bk.height || bl.ownBox.left >= bk.ownBox.left) return 0;
        if (hOverlap(bl.frontBox, bj.frontBox) < 0) return 0;
        // Only the rows of this union are used, so its columns are left at 0.
        CdRect u{0, std::min(bl.frontBox.top, bj.frontBox.top), 0,
                 std::max(bl.frontBox.bottom, bj.frontBox.bottom)};
        int ov = vOverlap(bl.rearBox, u);
        return ov * 2 >= extH(bl.rearBox) && ov * 2 >= extH(u) ? 1 : 0;
    }
    return 0;
}

// Returns 1 if ink stands between chains j and k. The right limit comes before the left one in the
// arguments, and lastRow itself is not searched.
int ChkDisterb_SegMrg(const CdImage *image, SegBlock *blocks, int j, int k, int right, int left,
                      int firstRow, int lastRow) {
    if (!blocks || !usableGray(image)) return 0;
    const int gap = right - left;
    const int h = charH();
    // A gap under 4, or one smaller than the character height and both chain heights, is ordinary
    // spacing and is not searched.
    if (gap < 4 || (gap < h && gap < blocks[j].height && gap < blocks[k].height)) return 0;
    // Two columns are left free on each side so that the edges of the chains themselves are not
    // taken for ink between them.
    InkRows r = inkRows(image, firstRow, lastRow, left + 2, right - 2);
    const int rows = lastRow - firstRow;
    // Runs filling a third of the rows are enough, and so are more than 7 rows in any case: of 12
    // rows 4 suffice, of 60 rows 8.
    return r.runSum * 3 >= rows || r.runSum > 7 ? 1 : 0;
}

// Cuts a chain off below the deeper of the two chains named in pairs, which must hold two valid
// indices. If that row is not inside the chain, nothing changes and the result is 0.
int Split_SegBlock(SegBlock *blocks, int index, const int *pairs) {
    if (!blocks || !pairs) return 0;
    SegBlock *h = &blocks[index];
    const int row = std::max(blocks[pairs[0]].box.bottom, blocks[pairs[1]].box.bottom);
    if (row < h->box.top || row >= h->box.bottom) return 0;
    forChain(h, [&](SegBlock *p) {
        // A piece starting below the cut stays linked but shrinks to its top row.
        if (p->ownBox.bottom > row) p->ownBox.bottom = std::max(row, p->ownBox.top);
    });
    h->box.bottom = row;
    h->height = row - h->box.top + 1;
    // The end boxes were built from the uncut pieces and the old height.
    refreshEnds(h, 16, false);
    return 1;
}

// Finds narrow chains of at most two pieces that stand taller than the text on both sides, such as
// a stroke running on below the line, and trims them to their neighbours. It returns the number of
// cuts made.
int SplityBlock_Segx2xBlock(SegBlock *blocks, int count) {
    if (!blocks) return 0;
    int cuts = 0;
    for (int i = 0; i < count; ++i) {
        const SegBlock &h = blocks[i];
        if (!isHead(h) || h.charNum > 2 || h.width >= h.height) continue;
        int pair[2] = {-1, -1};
        for (int j = 0; j < count; ++j) {
            const SegBlock &o = blocks[j];
            // Neighbours need at least three pieces and less than two thirds of the height: beside
            // a chain 60 high, 39 qualifies and 40 does not.
            if (j == i || !isHead(o) || o.charNum <= 2 || o.height * 3 >= 2 * h.height) continue;
            if (vOverlap(o.box, h.box) * 2 < o.height) continue;
            int side = o.box.right < h.box.left ? 0 : o.box.left > h.box.right ? 1 : -1;
            // The first match by index is kept for each side, not the nearest one.
            if (side >= 0 && pair[side] < 0) pair[side] = j;
        }
        if (pair[0] >= 0 && pair[1] >= 0) cuts += Split_SegBlock(blocks, i, pair);
    }
    return cuts;
}

// Drops chains of one or two pieces that lie outside rect in either direction by setting state 1,
// and returns how many. Longer chains stay wherever they are.
int Unvalid_rmSegBlock(const CdRect *rect, int, SegBlock *blocks, int count) {
    if (!rect || !blocks) return 0;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        SegBlock &h = blocks[i];
        if (!isHead(h) || h.charNum > 2) continue;
        if (hOverlap(h.box, *rect) < 0 || vOverlap(h.box, *rect) < 0) {
            h.state = 1;
            ++n;
        }
    }
    return n;
}

// Paints neighbouring chains and the space between them black, so that they form one solid area in
// the image. The records are only read; the pixels are overwritten.
int Expand_SegMerge(CdImage *image, SegBlock *blocks, int count) {
    if (!blocks || !usableGray(image)) return 0;
    // Boxes are clipped to the image first; one that lies outside turns inverted and paints
    // nothing.
    auto paint = [image](CdRect r) {
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, image->width - 1);
        r.bottom = std::min(r.bottom, image->height - 1);
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                image->pixels[static_cast<long>(y) * image->bytesPerLine + x] = 0;
    };
    for (int i = 0; i < count; ++i) {
        const SegBlock &a = blocks[i];
        if (!isHead(a)) continue;
        int taken = 0;
        for (int j = i + 1; j < count && taken < 2; ++j) {
            const SegBlock &b = blocks[j];
            if (!isHead(b)) continue;
            int big = std::max(a.height, b.height);
            int ov = vOverlap(a.box, b.box);
            // The gap must be smaller than the larger height, and 60 percent of both heights must
            // be shared.
            if (hGap(a.box, b.box) >= big || ov * 10 < 6 * a.height || ov * 10 < 6 * b.height)
                continue;
            // Each chain gets at most two later partners. One that touches it in the columns uses
            // up a place although nothing is painted for it.
            ++taken;
            if (hOverlap(a.box, b.box) >= 0) continue;
            paint(a.box);
            paint(b.box);
            // The bridge runs from the nearer right edge to the farther left edge, over the shared
            // rows only.
            paint({std::min(a.box.right, b.box.right), std::max(a.box.top, b.box.top),
                   std::max(a.box.left, b.box.left), std::min(a.box.bottom, b.box.bottom)});
        }
    }
    return 1;
}

// Replaces the image by solid areas of its neighbouring blocks and returns the number of blocks
// found. A block without a neighbour is not painted back.
int Expand_BlockCHarea(CdImage *image) {
    if (!usableGray(image)) return 0;
    cdimg::ArenaBlock buf(static_cast<long long>(kSegCapacity) * sizeof(SegBlock));
    if (!buf) return 0;
    auto *blocks = reinterpret_cast<SegBlock *>(buf.get());
    // Must come before the image is wiped, since the blocks are found in its pixels.
    int n = Contour_SegBlock(image, blocks, 2, kSegCapacity);
    // Clears the visible width only; padding bytes at the end of each row keep their values.
    for (int y = 0; y < image->height; ++y)
        std::memset(image->pixels + static_cast<long>(y) * image->bytesPerLine, 255,
                    static_cast<size_t>(image->width));
    Expand_SegMerge(image, blocks, n);
    return n;
}

}  // extern "C"
