// Line-rectangle binarisation: the first binarisation, the kept distance map and the adaptive
// pass (cleaning by the map, a column profile of the map's black runs, block thresholds from the
// variance search blended over two shifted block grids, and the final column-wise threshold).
#include "ocr/cardvision/analysis/rect_line_bw.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"

extern "C" {
CdImage rdCD = {};
CdImage FrdCD = {};
}

namespace {

unsigned long g_mapGeneration = 0;  // the arena generation the kept map was made in

// One entry of the column profile: the black run of the map in one half-size column.
struct ProfileEntry {
    // last - first + 1; 0 or less means that no black was found in the column.
    short extent;
    short first;
    short last;
};

// Frees the map only while its own arena runs; later the same address may belong to a block of a
// newer arena.
void releaseMap() {
    if (rdCD.pixels && g_mapGeneration == cdArenaGeneration()) Mpree(rdCD.pixels);
    rdCD.pixels = nullptr;
}

// Goes row by row so that the padding behind width stays untouched.
void whiten(CdImage *dst) {
    for (int y = 0; y < dst->height; ++y) {
        std::memset(dst->pixels + static_cast<long>(y) * dst->bytesPerLine, 255,
                    static_cast<size_t>(dst->width));
    }
}

// First binarisation into dst and the kept map from it. False (dst all background) when the
// arena cannot give the map.
bool makeMap(CdImage *src, CdImage *dst, int edge, int percentage, int contrast, int distance) {
    CDimg_HalfEdgeThBW(src, dst, edge, percentage, contrast, distance);
    CdImage half{};
    if (!MakeDivCDImg(0, dst, &half, 2)) {
        whiten(dst);
        return false;
    }
    const long long bytes = static_cast<long long>(half.bytesPerLine) * (half.height + 4);
    auto *scratch =
        bytes <= INT_MAX ? static_cast<unsigned char *>(Mallok(static_cast<int>(bytes))) : nullptr;
    if (!scratch) {
        Mpree(half.pixels);
        whiten(dst);
        return false;
    }
    // half is to hold the finished map, so its binarised pixels move to a scratch copy that serves
    // as the source.
    std::memcpy(scratch, half.pixels, static_cast<size_t>(half.bytesPerLine) * half.height);
    CdImage copy = half;
    copy.pixels = scratch;
    Get_GwDistPattern(&copy, &half, 0);
    Mpree(scratch);
    rdCD = half;
    // Kept to compare address and size in later calls; the pixels are not read through this copy.
    FrdCD = *src;
    g_mapGeneration = cdArenaGeneration();
    return true;
}

struct Area {
    int left, top, right, bottom;
};

// The steps depend on their order: blocks measures the pixels that clean has left in dst, and
// finish replaces those greys with 0 and 255. thr must arrive zeroed, because 0 means that a
// column has no threshold yet.
class AdaptivePass {
  public:
    AdaptivePass(int level, const CdImage *src, const CdImage *ref, CdImage *dst, int percentage,
                 Area a, unsigned char *thr, unsigned char *wgt, ProfileEntry *profile)
        : level_(level),
          src_(src),
          ref_(ref),
          dst_(dst),
          pct_(percentage),
          a_(a),
          thr_(thr),
          wgt_(wgt),
          profile_(profile) {}

    void run() {
        clean();
        buildProfile();
        blocks();
        finish();
    }

  private:
    // The map has half the size: pixel (7, 5) reads column 3 of row 2.
    int map(int x, int y) const {
        return rdCD.pixels[static_cast<long>(y / 2) * rdCD.bytesPerLine + x / 2];
    }
    unsigned char &out(int x, int y) {
        return dst_->pixels[static_cast<long>(y) * dst_->bytesPerLine + x];
    }
    const ProfileEntry &prof(int x) const { return profile_[x / 2]; }

    void clean() {
        for (int y = a_.top; y <= a_.bottom; ++y) {
            for (int x = a_.left; x <= a_.right; ++x) {
                int p = src_->pixels[static_cast<long>(y) * src_->bytesPerLine + x];
                int d = map(x, y);
                // Darker pixels may lie further from the map's black and still be kept. At level 1
                // a grey of 20 survives up to a map value of 12, a grey of 100 up to 8 and a grey
                // of 220 up to 3.
                int reach = p <= 31 ? level_ + 11 : p <= 199 ? level_ + 7 : level_ + 2;
                if (d <= reach) {
                    out(x, y) = static_cast<unsigned char>(p);
                } else {
                    out(x, y) = 255;
                    whitened_ = true;
                }
            }
        }
    }

    // Searches from both ends in steps of 2, one map row each. With rows 0 to 9 and black in map
    // rows 1 to 3, first is 2, last is 7 and extent is 6. In a column without black the two pass
    // each other, which gives an extent of 0 or less.
    void buildProfile() {
        for (int x = a_.left; x <= a_.right; x += 2) {
            int first = a_.top;
            while (first < a_.bottom && map(x, first) != 0) first += 2;
            int last = a_.bottom;
            while (last >= first && map(x, last) != 0) last -= 2;
            ProfileEntry &e = profile_[x / 2];
            e.extent = static_cast<short>(std::clamp(last - first + 1, -32768, 32767));
            e.first = static_cast<short>(std::clamp(first, -32768, 32767));
            e.last = static_cast<short>(std::clamp(last, -32768, 32767));
        }
    }

    void blocks() {
        const int n = a_.right - a_.left + 1;
        const int span = a_.bottom - a_.top;
        // span must not be 0, which RectLineCDBW ensures. For n = 600 and span = 40, q is 1200 /
        // 120 = 10; at level 1 that gives 10 blocks of 60 columns.
        const int q = 2 * n / (3 * span);
        int k = ((level_ > 1 && span > 100) || (q > 3 && level_ > 0)) ? q : n / 100;
        if (k <= 0) k = 1;
        const int bw = std::max(n / k, 1);
        const int nb = n / bw;
        // The second pass shifts the grid by half a block, so that a column near a block edge in
        // one pass lies nearer the middle in the other.
        for (int pass = 0; pass < 2; ++pass) {
            for (int b = 0; b < nb; ++b) {
                int x0 = a_.left + b * bw + (pass == 1 ? bw / 2 : 0);
                int x1 = x0 + bw;
                bool last = false;
                // A rest of less than half a block is added to this one. With 600 columns and
                // blocks of 60, the shifted pass ends at its ninth block, which runs from 510 to
                // 599.
                if (x1 + bw / 2 > a_.right) {
                    x1 = a_.right;
                    last = true;
                }
                block(pass, x0, x1);
                if (last) break;
            }
        }
    }

    // Finds one threshold for the part of the block that contains black, then stores it per column
    // from xs to xe.
    void block(int pass, int x0, int x1) {
        int xa = x1;
        for (int x = x0; x < x1; ++x) {
            if (prof(x).extent > 0) {
                xa = x;
                break;
            }
        }
        int xb = xa;
        for (int x = x1; x > xa; --x) {
            if (prof(x).extent > 0) {
                xb = x;
                break;
            }
        }
        int yT = a_.bottom;
        int yB = a_.top;
        for (int x = xa; x <= xb; ++x) {
            if (prof(x).extent <= 0) continue;
            yT = std::min<int>(yT, prof(x).first);
            yB = std::max<int>(yB, prof(x).last);
        }
        // Too little black: the columns keep what they have, and one left at 0 by both passes
        // becomes background in finish.
        if (xb - xa <= 4 || yB - yT <= 0) return;
        const int xs = xa - 4 > x0 ? xa - 4 : xa;
        const int xe = xb + 4 < x1 ? xb + 4 : xb;
        if (yT - 4 > a_.top) yT -= 4;
        if (yB + 4 < a_.bottom) yB += 4;
        const int bpl = dst_->bytesPerLine;
        int thr = whitened_ ? GetBasicThr254(dst_->pixels, bpl, xs, yT, xe, yB, 1)
                            : GetBasicThr(dst_->pixels, bpl, xs, yT, xe, yB, 1);
        // The brightest pixel that lies on the map's black and is darker than thr, sampled at
        // every second row and column.
        int ink = 0;
        for (int y = yT; y <= yB; y += 2) {
            for (int x = xs; x <= xe; x += 2) {
                int p = out(x, y);
                if (p <= 249 && map(x, y) == 0 && p < thr) ink = std::max(ink, p);
            }
        }
        // With thr 150 and ink 90 the limit is 100. If no ink was found it is at most 10.
        const int thr2 = std::min({thr, 220, ink + 10});
        long long hist[256] = {};
        long long count = 0;
        for (int y = yT; y <= yB; ++y) {
            for (int x = xs; x <= xe; x += 2) {
                int p = out(x, y);
                ++hist[p];
                if (p < thr2) ++count;
            }
        }
        // Picks the grey level at which the running count passes pct_ percent of the pixels below
        // thr2. With 400 such pixels and 80 percent, it is the first level with more than 320
        // pixels at or below it; 230 stands if none is reached.
        int t = 230;
        long long run = 0;
        for (int L = 0; L <= 229; ++L) {
            run += hist[L];
            if (run > count * pct_ / 100) {
                t = L;
                break;
            }
        }
        // 0 is reserved for columns without a threshold.
        if (t == 0) t = 1;
        const int c = (xs + xe) / 2;
        const int w = xe - xs + 1;
        for (int x = xs; x <= xe; ++x) {
            // Falls from 100 at the centre to about 50 at the edges: for columns 0 to 59 the
            // centre is 29, and column 0 gets 100 - 48 = 52.
            int weight = 100 + (-100 * std::abs(x - c)) / w;
            if (pass == 0) {
                thr_[x] = static_cast<unsigned char>(t);
                wgt_[x] = static_cast<unsigned char>(weight);
            } else if (thr_[x] == 0) {
                thr_[x] = static_cast<unsigned char>(t);
            } else {
                // Weighted mean of both passes: 120 at weight 100 and 90 at weight 52 give 16680 /
                // 152 = 109.
                int sum = weight + wgt_[x];
                thr_[x] =
                    static_cast<unsigned char>(sum ? (t * weight + thr_[x] * wgt_[x]) / sum : t);
            }
        }
    }

    // A column with threshold 0 turns white, since no grey is below 0.
    void finish() {
        for (int y = a_.top; y <= a_.bottom; ++y) {
            for (int x = a_.left; x <= a_.right; ++x) {
                int T = thr_[x];
                int p = out(x, y);
                int v;
                if (!ref_) {
                    v = p < T ? 0 : 255;
                } else {
                    // The reference value is added before the comparison, so a bright reference
                    // pixel suppresses ink: with T = 120 and p = 60, r = 50 stays black and r = 70
                    // turns white.
                    int r = ref_->pixels[static_cast<long>(y) * ref_->bytesPerLine + x];
                    v = p >= T ? 255 : (p + r < T ? 0 : 255);
                }
                out(x, y) = static_cast<unsigned char>(v);
            }
        }
        for (int x = a_.left; x <= a_.right; ++x) {
            out(x, a_.top) = 255;
            out(x, a_.bottom) = 255;
        }
    }

    int level_;
    const CdImage *src_;
    const CdImage *ref_;
    CdImage *dst_;
    int pct_;
    Area a_;
    unsigned char *thr_;
    unsigned char *wgt_;
    ProfileEntry *profile_;
    bool whitened_ = false;
};

bool sameGeometry(const CdImage *a, const CdImage *b) {
    return b && b->pixels && a->width == b->width && a->height == b->height &&
           a->bytesPerLine == b->bytesPerLine;
}

}  // namespace

extern "C" {

// Level 0 makes the first binarisation and a new map; other levels run the adaptive pass on the
// kept map, made first if it belongs to another source. A null src just drops the map.
int RectLineCDBW(int level, CdImage *src, const CdImage *ref, const CdRect *rect, CdImage *dst,
                 int edge, int percentage, int contrast, int distance) {
    // A map made in an arena that has since ended is gone: forget it, never read or free it.
    if (rdCD.pixels && g_mapGeneration != cdArenaGeneration()) rdCD.pixels = nullptr;
    if (!src) {
        releaseMap();
        return OCR_FAILED;
    }
    if (!src->pixels || src->width <= 0 || src->height <= 0 || src->bytesPerLine < src->width ||
        !sameGeometry(src, dst)) {
        return OCR_FAILED;
    }
    // An image that is already black and white is copied as it is, and the kept map stays.
    if (ZTcheck_BWImageType(src)) {
        std::memcpy(dst->pixels, src->pixels, static_cast<size_t>(src->bytesPerLine) * src->height);
        return OCR_OK;
    }
    Area area{0, 0, src->width - 1, src->height - 1};
    if (level == 0) {
        releaseMap();
        return makeMap(src, dst, edge, percentage, contrast, distance) ? OCR_OK : OCR_FAILED;
    }
    // Compares address and size, not content: when new pixels arrive in the same buffer, the
    // caller must use level 0 or a null src first, or the old map is used.
    const bool hit = rdCD.pixels && FrdCD.pixels == src->pixels && FrdCD.width == src->width &&
                     FrdCD.height == src->height;
    // rect counts only when the map was already there; after a fresh map the whole image is
    // processed. On a hit, pixels of dst outside rect keep their values.
    if (hit) {
        if (rect) {
            if (rect->left < 0 || rect->top < 0 || rect->left > rect->right ||
                rect->top > rect->bottom || rect->right >= src->width ||
                rect->bottom >= src->height) {
                return OCR_FAILED;
            }
            area = {rect->left, rect->top, rect->right, rect->bottom};
        }
    } else {
        releaseMap();
        if (!makeMap(src, dst, edge, percentage, contrast, distance)) return OCR_FAILED;
    }
    // The block count divides by the area's row span: a one-row area keeps the first binarisation.
    if (area.bottom == area.top) return OCR_FAILED;
    // A reference of another size is not read.
    if (ref && (!ref->pixels || ref->width < src->width || ref->height < src->height))
        ref = nullptr;
    // One zeroed block holds two rows: the column thresholds first, the weights of the first pass
    // behind them. The kept map is a live block, so these requests cannot replace the arena it
    // lies in.
    const long long rowBytes = 2LL * src->bytesPerLine;
    auto *rows = rowBytes <= INT_MAX
                     ? static_cast<unsigned char *>(Zmallok(static_cast<int>(rowBytes)))
                     : nullptr;
    const long long profBytes = (static_cast<long long>(rdCD.bytesPerLine) + 4) *
                                static_cast<long long>(sizeof(ProfileEntry));
    auto *profile = rows && profBytes <= INT_MAX
                        ? static_cast<ProfileEntry *>(Zmallok(static_cast<int>(profBytes)))
                        : nullptr;
    // The map survives this failure, so a later call can still use it.
    if (!rows || !profile) {
        if (rows) Mpree(rows);
        return OCR_FAILED;
    }
    AdaptivePass(level, src, ref, dst, percentage, area, rows, rows + src->bytesPerLine, profile)
        .run();
    Mpree(profile);
    Mpree(rows);
    return OCR_OK;
}

}  // extern "C"
