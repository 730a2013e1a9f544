// Drop rules of the segmentation: between the merge passes, chain heads that cannot be text lines
// by shape and position (flat rules, tall or wide frames, border strokes, tall heads over several
// text chains, small leftovers) get state 1, which takes them out of every later pass and out of
// the line list.
#include <algorithm>

#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/seg_util.h"

using namespace cdseg;

namespace {

// Every rule here walks the block array and tests a head's box, size and character count against
// the height from charH(), the image size or other heads, then marks it through this one setter.
// Only the state changes, so records keep their places and indexes stay valid between passes. A
// drop takes effect at once: a head dropped early in a loop no longer supports or condemns later
// ones, so array order matters. Get_BasicDictBlock stores the character height before the first
// rules run. The three entry points return 1 in every case, so the result tells a caller nothing.
void drop(SegBlock &b) { b.state = 1; }

// Whether another head with more than minChars characters stands over q (type 1 to 3 rule).
int coveringHeads(const SegBlock *blocks, int count, int q, int minChars) {
    // Another head counts when it shares at least its own height in width with q and at least 80%
    // of its height lies in q's rows.
    int n = 0;
    const SegBlock &bq = blocks[q];
    for (int o = 0; o < count; ++o) {
        const SegBlock &bo = blocks[o];
        if (o == q || !isHead(bo) || bo.charNum <= minChars) continue;
        if (hOverlap(bq.box, bo.box) >= bo.height && vOverlap(bq.box, bo.box) * 10 >= 8 * bo.height)
            ++n;
    }
    return n;
}

}  // namespace

extern "C" {

int dic_UnvalidSegBlock(int mode, CdImage *image, SegBlock *blocks, int count) {
    if (!blocks || !usableGray(image)) return 1;
    const int H = charH();
    const int W = image->width;
    const int V = image->height;
    switch (mode) {
        case 0:
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                if (isHead(b) && 4 * b.height <= b.width && b.height * 2 <= H &&
                    (b.width >= 2 * H || b.width * 4 >= W))
                    drop(b);
            }
            // Sees only what the flat rule left. Half the image width near a side drops a head
            // whatever its character count; all later tests here spare heads with more than two
            // characters.
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                if (!isHead(b)) continue;
                const CdRect &r = b.box;
                const int bw = extW(r), bh = extH(r);
                // The tighter of two margins decides: at W = 200 the 5% test allows left up to 10,
                // while at W = 1000 the pixel test allows only up to 16.
                const bool nearSide = (r.left * 20 <= W || r.right * 20 >= 19 * W) &&
                                      (r.left < 17 || r.right >= W - 16);
                if (bw * 2 >= W && nearSide) {
                    drop(b);
                    continue;
                }
                if (b.charNum > 2) continue;
                if (bw * 2 >= W) {
                    drop(b);
                } else if (bh * 2 < V) {
                    // Smaller pieces must also hug an edge. With W = 640 and V = 400, a head 214
                    // wide goes if its top is at row 25 or above.
                    if ((bw * 3 >= W && (r.top * 16 <= V || r.bottom * 16 >= 15 * V)) ||
                        (bh * 3 >= V && (r.left * 20 <= W || r.right * 20 >= 19 * W))) {
                        View_CDimg(image, &b);
                        drop(b);
                    }
                } else {
                    drop(b);
                }
            }
            break;
        case 1:
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                // The height test must stay ahead of the division, which a zero height would
                // break.
                if (isHead(b) && b.height > 0 && b.mergeNum > 7 && b.width * 4 < 3 * b.height &&
                    b.mergeNum >= 4 * b.width / b.height)
                    drop(b);
            }
            break;
        case 2:
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                // Tall heads survive this loop only beside a head of four or more characters; the
                // next loop drops those at six times their width regardless.
                if (!isHead(b) || b.height < 3 * b.width || b.height < 4 * H) continue;
                bool beside = false;
                for (int o = 0; o < count && !beside; ++o) {
                    const SegBlock &bo = blocks[o];
                    if (o == i || !isHead(bo) || bo.charNum <= 3) continue;
                    const int gap = hGap(b.box, bo.box);
                    beside = (gap * 2 <= b.height || gap * 2 <= bo.height) &&
                             vOverlap(b.box, bo.box) * 10 >= 6 * b.height;
                }
                if (!beside) drop(b);
            }
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                if (isHead(b) && b.height >= 6 * b.width && b.height >= 4 * H) drop(b);
            }
            break;
        case 4:
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                if (!isHead(b) || b.charNum >= 2) continue;
                for (int o = 0; o < count; ++o) {
                    const SegBlock &bo = blocks[o];
                    // A head 60 high falls to a text head 25 high when the gap is at most 30 and
                    // they share at least 20 rows.
                    if (o == i || !isHead(bo) || bo.charNum <= 3 || bo.height * 2 >= b.height)
                        continue;
                    if (hGap(b.box, bo.box) * 2 <= b.height &&
                        vOverlap(b.box, bo.box) * 10 >= 8 * bo.height) {
                        drop(b);
                        break;
                    }
                }
            }
            break;
        case 5:
            for (int i = 0; i < count; ++i) {
                SegBlock &b = blocks[i];
                if (isHead(b) && b.charNum < 3 && (b.width * 2 <= H || b.height * 3 <= 2 * H))
                    drop(b);
            }
            break;
        default:
            break;
    }
    return 1;
}

int ChkOverlap_SegBlock(int type, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    if (type == 0) {
        for (int i = 0; i < count; ++i) {
            SegBlock &b = blocks[i];
            if (!isHead(b) || b.charNum > 2 || b.height < 2 * H) continue;
            int sum = 0;
            // Only later records are weighed, so the result depends on array order.
            for (int r = i + 1; r < count; ++r) {
                const SegBlock &br = blocks[r];
                if (!isHead(br)) continue;
                if (hOverlap(b.box, br.box) >= extW(br.box) &&
                    vOverlap(b.box, br.box) * 10 >= 9 * br.height)
                    sum += extH(br.box) * 3 >= 2 * H ? 2 : 1;
                if (sum > 4 && (sum > 7 || b.charNum == 1)) {
                    drop(b);
                    break;
                }
            }
        }
        return 1;
    }
    if (type < 1 || type > 3) return 1;
    const int minChars = type == 2 ? 3 : 2;
    const int minHeight = type == 3 ? H : 2 * H;
    for (int q = 0; q < count; ++q) {
        SegBlock &b = blocks[q];
        if (!isHead(b) || b.height < minHeight) continue;
        const int n = coveringHeads(blocks, count, q, minChars);
        // One covering head suffices against at most one character; otherwise two are needed.
        if (n >= 2 || (n >= 1 && b.charNum <= 1)) drop(b);
    }
    return 1;
}

int dicAfter_UnvalidSegBlock(int afterMode, CdImage *image, SegBlock *blocks, int count) {
    if (!blocks) return 1;
    const int H = charH();
    for (int i = 0; i < count; ++i) {
        SegBlock &b = blocks[i];
        if (!isHead(b)) continue;
        // Low heads also go when too wide for their characters: at height 10 with two characters,
        // the limit is 120.
        if (b.height <= 2 || b.width <= 4 || (b.height == 3 && b.charNum <= 3)) {
            drop(b);
        } else if (b.height < H && 6 * b.height * b.charNum < b.width) {
            drop(b);
        } else if (afterMode != 0 && b.charNum <= 2) {
            // With H = 40, a two-character head 18 high must be at least 18 wide, because it
            // misses both height alternatives in the last test.
            const bool keep = b.height > 10 && b.width != 5 && b.width * 20 >= 12 * b.height &&
                              b.charNum != 1 && (b.height >= H || b.width * 4 >= 3 * b.height) &&
                              (b.height >= 20 || b.height * 2 >= H || b.width >= b.height);
            if (!keep) drop(b);
        }
    }
    Display_SegBlock(image, blocks, count);
    for (int i = 0; i < count; ++i) {
        SegBlock &b = blocks[i];
        if (!isHead(b)) continue;
        const bool narrow =
            b.width * 20 < 12 * b.height || (b.height * 10 < 8 * H && b.width * 20 < 15 * b.height);
        // Only widths under a third of the height need a neighbour: at height 30, width 9 is
        // checked and 10 passes.
        if (!narrow || b.width * 3 >= b.height) continue;
        bool kept = false;
        for (int o = 0; o < count && !kept; ++o) {
            const SegBlock &bo = blocks[o];
            if (o == i || !isHead(bo) || !(bo.charNum > 3 || bo.width * 2 > bo.height)) continue;
            const int ov = vOverlap(b.box, bo.box);
            const int gap = hGap(b.box, bo.box);
            // The shared rows must reach a third of both heights, but the gap need only fit 1.5
            // times either one.
            kept = ov * 3 >= b.height && ov * 3 >= bo.height &&
                   (gap * 10 <= 15 * b.height || gap * 10 <= 15 * bo.height);
        }
        if (!kept) drop(b);
    }
    return 1;
}

}  // extern "C"
