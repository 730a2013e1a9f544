// The text-line segmentation flow: the reverse-video and the normal pass, each tracing its binary
// image into a work buffer of component records and running the fixed merge sequence over it;
// the line records built from the surviving chains (boxes and profiles mapped to the full
// picture); the reconciliation of the passes, the reading order and the areas. Also the two
// reductions that make the segmentation image from the work image.
#include <algorithm>
#include <climits>
#include <cstring>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/seg_util.h"

extern "C" {
// The character height in it is shared by both passes. SegLine_DicProc estimates it anew four
// times per run, and dicCam_SegmentLine leaves the smaller of the two passes' last values there if
// the reverse-video pass ran.
struct SegLineInfo SegLineInfo = {};
}

using namespace cdseg;

namespace {

// Above this many records a trace is repeated with a larger third argument; if the repeat still
// gives more, compactChains thins the buffer.
constexpr int kRetrace = 1600;
// Sizes the allocation of prohibitRect, which Set_ProhibitArea in seg_reverse.cc fills up to its
// own constant of the same name. The two must stay equal, or that function would write past the
// block.
constexpr int kStripRoom = 32;
// Room for the strips of the three Set_ProhibitArea calls in SegLine_DicProc: with at most 32
// strips a call, 96 of the 120 places can be used.
constexpr int kLocalStrips = 120;
// Profile entries are 16-bit rows of the full picture.
constexpr long long kMaxFullSize = 32000;
constexpr long long kBufferBytes = static_cast<long long>(kSegCapacity) * sizeof(SegBlock);

// The scales by which OrderingOfDicSeg maps the separator strips of the segmentation image to the
// full picture: those of the running segmentation, the half image's otherwise.
int g_stripScaleX = 2;
int g_stripScaleY = 2;

// Keeps every chain whose head is more than 4 wide or high, moved to the front of the buffer in
// order and relinked. Without scratch memory the buffer stays as it is.
int compactChains(SegBlock *buffer, int count) {
    cdimg::ArenaBlock hold(static_cast<long long>(count) * sizeof(SegBlock));
    if (!hold) return count;
    auto *out = reinterpret_cast<SegBlock *>(hold.get());
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const SegBlock &h = buffer[i];
        // A head of 4 x 4 is dropped and one of 5 x 2 is kept. Members of a dropped chain go with
        // it, since records are copied only by following a kept head.
        if (!isHead(h) || !(h.width > 4 || h.height > 4)) continue;
        const int start = n;
        forChain(&h, [&](const SegBlock *p) {
            if (n < count) out[n++] = *p;
        });
        for (int k = start; k < n; ++k) {
            // The links name slots of buffer, not of the scratch copy, because the memcpy at the
            // end puts record k into buffer[k]. Links into the scratch memory would dangle once
            // hold is released.
            out[k].prev = k > start ? &buffer[k - 1] : nullptr;
            out[k].next = k + 1 < n ? &buffer[k + 1] : nullptr;
            out[k].last = &buffer[k];
        }
        // The loop has made every record its own last; the head's entry is now replaced by the end
        // of its chain. For a chain of one record both are the same slot.
        out[start].last = &buffer[n - 1];
    }
    // Copied back only after all chains are read: the walk follows pointers into buffer, so
    // writing there earlier could overwrite members still to be visited.
    std::memcpy(buffer, out, static_cast<size_t>(n) * sizeof(SegBlock));
    return n;
}

// Negative rows become 0 and rows above 32767 become 32767, so the cast to 16 bits cannot wrap.
int16_t clamp16(long long v) { return static_cast<int16_t>(std::clamp<long long>(v, 0, SHRT_MAX)); }

// Scales and widens a box in place to the full picture.
void toFull(CdRect &r, int xs, int ys, int w, int h) {
    // With both scales 2, columns 10..20 become 18..43 and rows 10..20 become 19..41, unless the
    // picture's edge is nearer. The box is overwritten, so each box may pass through here only
    // once.
    r.left = std::max(xs * r.left - 2, 0);
    r.top = std::max(ys * r.top - 1, 0);
    r.right = std::min(xs * r.right + 3, xs * (w - 1));
    r.bottom = std::min(ys * r.bottom + 1, ys * (h - 1));
}

// Fills the empty columns (lower 0) between, before and after covered ones.
void bridgeProfiles(int16_t *up, int16_t *low, int width) {
    int prev = -1;
    for (int x = 0; x < width; ++x) {
        // Lower 0 is the mark of an empty column, so this must run on rows of the full picture,
        // before they are made relative to a line's box.
        if (low[x] == 0) continue;
        if (prev < 0) {
            for (int k = 0; k < x; ++k) {
                up[k] = up[x];
                low[k] = low[x];
            }
        } else if (x > prev + 1) {
            // A gap takes the rows that both neighbours share: 10..30 on the left and 20..40 on
            // the right give 20..30. If the left column is a single row high, the right column's
            // range is used instead.
            int16_t u, l;
            u = std::max(up[prev], up[x]);
            l = std::min(low[prev], low[x]);
            // Two neighbours that share no row would give an empty range: the right one's holds.
            if (up[prev] == low[prev] || u > l) {
                u = up[x];
                l = low[x];
            }
            for (int k = prev + 1; k < x; ++k) {
                up[k] = u;
                low[k] = l;
            }
        }
        prev = x;
    }
    // A tail is filled only when at least two columns are empty: at width 10 with column 7 the
    // last covered one, 8 and 9 are filled, but with column 8 the last, 9 stays 0. A last column
    // of a single row is not spread either.
    if (prev >= 0 && width - 1 - prev >= 2 && up[prev] != low[prev]) {
        for (int k = prev + 1; k < width; ++k) {
            up[k] = up[prev];
            low[k] = low[prev];
        }
    }
}

// A line owns one profile block, which begins at upper. lower points into the same block and must
// not be freed by itself.
void freeLines(DicSeg *lines, int count) {
    if (!lines) return;
    for (int i = 0; i < count; ++i)
        if (lines[i].upper) Mpree(lines[i].upper);
    Mpree(lines);
}

// Source pixel with the coordinates held inside the image.
unsigned char at(const CdImage *s, int x, int y) {
    // Only the far edges are held, so callers must pass coordinates of 0 or more.
    x = std::min(x, s->width - 1);
    y = std::min(y, s->height - 1);
    return s->pixels[static_cast<long>(y) * s->bytesPerLine + x];
}

// The pixel counts twice, its right and lower neighbours once each: 100, 60 and 20 give 280 >> 2 =
// 70. The sum is at most 1020, so the result fits a byte.
int weighted(const CdImage *s, int x, int y) {
    return (2 * at(s, x, y) + at(s, x + 1, y) + at(s, x, y + 1)) >> 2;
}

// A white 8-bit target of w x h with 4 spare rows; null when it cannot be had.
unsigned char *newTarget(CdImage *t, long long w, long long h) {
    t->pixels = nullptr;
    // The limits leave room for rounding the row length up to a multiple of 4 and for adding the 4
    // spare rows without leaving the int range. pixels is nulled beforehand, so a refused size
    // leaves no stale pointer in the target.
    if (w <= 0 || h <= 0 || w > INT_MAX - 3 || h > INT_MAX - 4) return nullptr;
    const long long bpl = cdimg::round4(w);
    unsigned char *p = cdimg::arenaBytes(bpl * (h + 4));
    if (!p) return nullptr;
    std::memset(p, 255, static_cast<size_t>(bpl * (h + 4)));
    t->pixels = p;
    t->bytesPerLine = static_cast<int>(bpl);
    t->bitsPerPixel = 8;
    t->width = static_cast<int>(w);
    t->height = static_cast<int>(h);
    return p;
}

// Each target pixel is the 2:1:1 mean of weighted() taken at every second column and row from (x0,
// y0). The direct loop and the held one compute the same value; they differ only in whether the
// reads need clamping.
unsigned char *halfOf(const CdImage *source, int x0, int y0, long long w, long long h,
                      CdImage *target) {
    unsigned char *p = newTarget(target, w, h);
    if (!p) return nullptr;
    const int tw = target->width;
    // Columns whose right neighbour lies inside the source take the direct path; the others hold
    // their reads to the last column.
    const int inner = std::clamp((source->width - 1 - x0) / 2, 0, tw);
    for (int y = 0; y < target->height; ++y) {
        unsigned char *row = p + static_cast<long>(y) * target->bytesPerLine;
        // At an odd height the last target row has no source row below it. With 5 rows, target row
        // 2 reads row 4 both as its own row and as the lower neighbour.
        const int sy = std::min(y0 + 2 * y, source->height - 1);
        const int sy1 = std::min(sy + 1, source->height - 1);
        const unsigned char *r0 =
            source->pixels + static_cast<long>(sy) * source->bytesPerLine + x0;
        const unsigned char *r1 =
            source->pixels + static_cast<long>(sy1) * source->bytesPerLine + x0;
        for (int x = 0; x < inner; ++x)
            row[x] = static_cast<unsigned char>((2 * r0[2 * x] + r0[2 * x + 1] + r1[2 * x]) >> 2);
        for (int x = inner; x < tw; ++x)
            row[x] = static_cast<unsigned char>(weighted(source, x0 + 2 * x, y0 + 2 * y));
    }
    return p;
}

}  // namespace

extern "C" {

int Get_OutCoutourInf(CdImage *, CdImage *binary, SegBlock *buffer) {
    if (!buffer) return 0;
    int n = Contour_SegBlock(binary, buffer, 2, kSegCapacity);
    // The second trace writes over the first in the same buffer. 2000 records lead to a retrace;
    // if that gives 1200 they stay as they are, if it gives 1700 the chains with small heads are
    // dropped.
    if (n > kRetrace) n = Contour_SegBlock(binary, buffer, 4, kSegCapacity);
    if (n > kRetrace) n = compactChains(buffer, n);
    return n;
}

int Rvs_CoutourInf(CdImage *gray, CdImage *work, SegBlock *buffer) {
    // The row lengths must agree as well as the sizes, because the loops below run one index over
    // the whole byte range of gray, inv, tmp and work.
    if (!cdimg::usable(gray, 1) || !work || !work->pixels || !buffer ||
        work->width != gray->width || work->height != gray->height ||
        work->bytesPerLine != gray->bytesPerLine)
        return 0;
    const long long bytes = cdimg::byteSize(gray);
    cdimg::ArenaBlock invHold(bytes), tmpHold(bytes);
    if (!invHold || !tmpHold) return 0;
    // inv and tmp take over gray's geometry but get pixels of their own, so gray stays unchanged
    // for the normal pass and for the later tests on single lines.
    CdImage inv = *gray;
    inv.pixels = invHold.get();
    CdImage tmp = *gray;
    tmp.pixels = tmpHold.get();
    // Black stays black; every other pixel is inverted and held to 250. Branch-free, so that
    // the loop runs on whole vectors.
    for (long long i = 0; i < bytes; ++i) {
        // For example 200 becomes 55, 3 becomes 252 and is held to 250, and 0 stays 0.
        const unsigned char g = gray->pixels[i];
        const unsigned char v = static_cast<unsigned char>(255 - g);
        inv.pixels[i] = g == 0 ? 0 : std::min<unsigned char>(v, 250);
    }
    LH2_HistoEqualizer(&inv, 1, 1);
    BinarizeNiblack(0, &inv, work, 200, 8);
    BinarizeNiblack(0, &inv, &tmp, 25, 35);
    // A pixel ends up black when either of the two binarizations made it black; elsewhere the
    // value of the first one stays.
    for (long long i = 0; i < bytes; ++i)
        work->pixels[i] = tmp.pixels[i] == 0 ? 0 : work->pixels[i];
    int n = Contour_SegBlock(work, buffer, 2, kSegCapacity);
    if (n > kRetrace) n = Contour_SegBlock(work, buffer, 8, kSegCapacity);
    // The limit here is below kRetrace, so a first trace of 1501 to 1600 records is thinned
    // without having been repeated.
    if (n > 1500) n = compactChains(buffer, n);
    return n;
}

// Works in place on the chains in buffer and returns count unchanged: merging alters links and
// heads, not the number of records. The steps depend on their order, as each one takes the chains
// as the step before left them, and the strips are drawn into image between them.
int SegLine_DicProc(int afterMode, CdImage *image, SegBlock *buffer, int count, int flags) {
    file_debug = 0;
    View_Enable = 0;
    if (!buffer || count <= 0) return count;
    // Every Set_ProhibitArea call rewrites prohibitRect, so the strips of all three calls are
    // collected here for Get_BlockArea. Without this memory append does nothing and Get_BlockArea
    // is given null and a count of 0.
    cdimg::ArenaBlock stripHold(static_cast<long long>(kLocalStrips) * sizeof(CdRect));
    auto *strips = reinterpret_cast<CdRect *>(stripHold.get());
    int nStrips = 0;
    auto append = [&]() {
        if (!strips || !prohibitRect) return;
        const int n = std::min(std::clamp(prohibitNum, 0, kStripRoom), kLocalStrips - nStrips);
        for (int i = 0; i < n; ++i) strips[nStrips++] = prohibitRect[i];
    };
    auto show = [&]() { Display_SegBlock(image, buffer, count); };
    SegLineInfo.charHeight = GetHT_SegBlock(0, 80, buffer, count);
    dic_UnvalidSegBlock(0, image, buffer, count);
    dicFirst_SegxMerge(0, image, buffer, count);
    show();
    ChkOverlap_SegBlock(0, buffer, count);
    ChkOverlap_SegBlock(1, buffer, count);
    dicFirst_SegxMerge(1, image, buffer, count);
    dicFirst_SegyMerge(0, image, buffer, count);
    dicFirst_SegxMerge(2, image, buffer, count);
    show();

    // The height is estimated again from the chains as merged so far and must be up to date before
    // Set_ProhibitArea, which derives its gutter width and depth from the character height.
    SegLineInfo.charHeight = GetHT_SegBlock(1, 75, buffer, count);
    Set_ProhibitArea(image, buffer, count);
    append();
    dic_SegxMerge(2, image, buffer, count, flags, 0);
    dic_includeMerge(0, image, buffer, count, flags);
    dicFirst_SegyMerge(1, image, buffer, count);
    show();

    SegLineInfo.charHeight = GetHT_SegBlock(1, 60, buffer, count);
    Set_ProhibitArea(image, buffer, count);
    append();
    ChkOverlap_SegBlock(2, buffer, count);
    dic_UnvalidSegBlock(2, image, buffer, count);
    dic_SegxMerge(3, image, buffer, count, flags, 0);
    dic_includeMerge(1, image, buffer, count, flags);
    ChkOverlap_SegBlock(3, buffer, count);
    dic_SegyMerge(0, image, buffer, count);
    dic_UnvalidSegBlock(1, image, buffer, count);
    dic_SegxMerge(4, image, buffer, count, flags, 0);
    dic_SegyMerge(1, image, buffer, count);
    show();

    SegLineInfo.charHeight = GetHT_SegBlock(1, 75, buffer, count);
    dic_SegyMerge(1, image, buffer, count);
    dicAfter_SegxMerge(afterMode, image, buffer, count);
    dic_SegyMerge(3, image, buffer, count);
    dic_SegxMerge(3, image, buffer, count, flags, 1);
    dicAfter_UnvalidSegBlock(afterMode, image, buffer, count);
    dic_UnvalidSegBlock(4, image, buffer, count);
    // Get_DicSegLine hands its pass number on as afterMode, so this extra step runs for the
    // reverse-video pass (1) and not for the normal one (0).
    if (afterMode != 0) dic_UnvalidSegBlock(5, image, buffer, count);
    show();

    Expand_segBlock(buffer, count);
    // Searched once more with the expanded, final boxes. What this call leaves in prohibitRect is
    // what OrderingOfDicSeg uses later, if this was the last pass to run.
    Set_ProhibitArea(image, buffer, count);
    append();
    Get_BlockArea(image, buffer, count, strips, nStrips);
    file_debug = 1;
    View_Enable = 1;
    show();
    file_debug = 0;
    return count;
}

// Turns each surviving chain into one line record. The caller owns the returned array and, for
// every line, the profile block at upper. On any failure the result is 0 and *lines stays null.
int Get_DicSegLine(int pass, DicSeg **lines, CdImage *image, SegBlock *buffer, int count,
                   int xScale, int yScale, int flags) {
    if (!lines) return 0;
    *lines = nullptr;
    if (!cdimg::usable(image, 1) || !buffer || xScale <= 0 || yScale <= 0 ||
        static_cast<long long>(xScale) * image->width > kMaxFullSize ||
        static_cast<long long>(yScale) * image->height > kMaxFullSize)
        return 0;
    count = std::clamp(count, 0, kSegCapacity);
    SegLine_DicProc(pass, image, buffer, count, flags);
    int heads = 0;
    // Counted after the merge sequence, since merging changes which records are heads; the array
    // then has exactly one place per line.
    for (int i = 0; i < count; ++i) heads += isHead(buffer[i]);
    auto *out = static_cast<DicSeg *>(Mallok(heads * static_cast<int>(sizeof(DicSeg))));
    if (!out) return 0;
    const int W = image->width, V = image->height;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        SegBlock &h = buffer[i];
        if (!isHead(h)) continue;
        // The boxes are scaled inside the record buffer itself. From here on the records mix
        // full-picture boxes with widths and heights of the segmentation image, so the buffer
        // cannot be used for a second conversion.
        toFull(h.box, xScale, yScale, W, V);
        toFull(h.areaBox, xScale, yScale, W, V);
        DicSeg &d = out[n];
        std::memset(&d, 0, sizeof d);
        d.state = 1;
        d.pass = 10 * pass;
        // The width is taken from the widened box, since the profiles need one entry for each of
        // its columns. The height is the head's own, scaled, without the margin that toFull adds.
        d.width = h.box.right - h.box.left + 1;
        d.height = yScale * h.height;
        d.box = h.box;
        d.areaBox = h.areaBox;
        d.areaId = h.areaId;
        d.areaCount = h.areaCount;
        d.edgeRuns = h.edgeRuns;
        d.charNum = h.charNum;
        d.block = &h;
        // One block holds both profiles, each with two spare entries: 4 bytes an entry cover the
        // two 16-bit arrays. It has to arrive zeroed, because lower 0 marks a column that no
        // member has covered yet.
        const long long entries = static_cast<long long>(d.width) + 2;
        auto *prof = static_cast<int16_t *>(Zmallok(static_cast<int>(entries * 4)));
        if (!prof) {
            // A pass without its memory contributes no lines.
            for (int k = 0; k < n; ++k) Mpree(out[k].upper);
            Mpree(out);
            return 0;
        }
        d.upper = prof;
        d.lower = prof + entries;
        int16_t *up = d.upper;
        int16_t *low = d.lower;
        forChain(&h, [&](SegBlock *p) {
            toFull(p->ownBox, xScale, yScale, W, V);
            const int from = std::max(p->ownBox.left, h.box.left);
            const int to = std::min(p->ownBox.right, h.box.right);
            for (int x = from; x <= to; ++x) {
                const int c = x - h.box.left;
                // The first member over a column sets its range and later ones widen it: rows
                // 40..60 and then 50..75 give 40..75.
                if (low[c] == 0) {
                    up[c] = clamp16(p->ownBox.top);
                    low[c] = clamp16(p->ownBox.bottom);
                } else {
                    up[c] = std::min(up[c], clamp16(p->ownBox.top));
                    low[c] = std::max(low[c], clamp16(p->ownBox.bottom));
                }
            }
        });
        bridgeProfiles(up, low, d.width);
        for (int c = 0; c < d.width; ++c) {
            // Columns still empty have lower 0 and stay 0, 0. The others become relative to the
            // box: at top 100, rows 104..120 turn into 4..20.
            if (low[c] < h.box.top) {
                up[c] = low[c] = 0;
            } else {
                up[c] = static_cast<int16_t>(up[c] - h.box.top);
                low[c] = static_cast<int16_t>(low[c] - h.box.top);
            }
        }
        ++n;
    }
    *lines = out;
    return n;
}

void OrderingOfDicSeg(CdImage *, DicSeg *lines, int count) {
    if (!lines || count <= 0) return;
    dicSeg_yQuickSort(lines, 0, count - 1);
    for (int i = 0; i + 1 < count; ++i) {
        int cand = i;
        for (int j = i + 1; j < count; ++j) {
            const DicSeg &c = lines[cand];
            const DicSeg &q = lines[j];
            // Relies on the sort above: once a line starts below the candidate's bottom, the ones
            // after it are taken to start lower still.
            if (q.box.top > c.box.bottom) break;
            const int v = vOverlap(c.box, q.box);
            // Lines compete for a place only if they share rows: at least a quarter of the
            // candidate's height and half of the other's. For heights 40 and 20 both conditions
            // mean 10 rows.
            if (v * 4 < extH(c.box) || v * 2 < extH(q.box)) continue;
            const int h = hOverlap(c.box, q.box);
            // Sharing less than half of either width, the two stand side by side and the left one
            // goes first.
            if (h * 2 < extW(c.box) && h * 2 < extW(q.box)) {
                if (q.box.left < c.box.left) cand = j;
            } else if (h >= 0 && c.upper && q.upper) {
                const int from = std::max(c.box.left, q.box.left);
                const int to = std::min(c.box.right, q.box.right);
                for (int x = from; x <= to; ++x) {
                    const int qu = q.upper[x - q.box.left];
                    if (qu > 0 && qu < c.upper[x - c.box.left]) {
                        cand = j;
                        break;
                    }
                }
            }
        }
        if (cand != i) std::swap(lines[i], lines[cand]);
    }
    if (prohibitNum <= 0 || !prohibitRect) return;
    const int ns = std::min(prohibitNum, kStripRoom);
    if (ns >= 2) RECT_xQuickSort(prohibitRect, 0, ns - 1);
    cdimg::ArenaBlock hold(static_cast<long long>(count) * sizeof(DicSeg));
    auto *tmp = reinterpret_cast<DicSeg *>(hold.get());
    // The strips are taken from right to left so that columns end in reading order. With columns
    // A, B, C, the right strip puts C after A and B, then the left strip puts A before B and C,
    // leaving the order within each side alone.
    for (int s = ns - 1; s >= 0; --s) {
        CdRect &st = prohibitRect[s];
        // The strips are scaled in place, so a set can be ordered by only once; dicCam_SegmentLine
        // frees it right after the call.
        st.left *= g_stripScaleX;
        st.right *= g_stripScaleX;
        st.top *= g_stripScaleY;
        st.bottom *= g_stripScaleY;
        int first = -1, last = -1;
        for (int i = 0; i < count; ++i) {
            // A line belongs to the strip when at least half of its height lies in the strip's
            // rows. Only the first unbroken run of such lines is handled; the search stops at the
            // first line outside it.
            const bool in = vOverlap(lines[i].box, st) * 2 >= extH(lines[i].box);
            if (in && first < 0) first = i;
            if (!in && first >= 0) break;
            if (in) last = i;
        }
        if (first < 0) continue;
        // A line is placed by the point a quarter of the way along it: for columns 100..180 that
        // is 120, so it is right of a strip at 110 and left of one at 130.
        auto right = [&st](const DicSeg &d) {
            return (3 * d.box.left + d.box.right) / 4 >= st.left;
        };
        // A strip with no line left of it (the margin before a column) separates nothing: it
        // leaves the sides that a gutter further right has set.
        bool any = false;
        for (int i = first; i <= last; ++i) any = any || !right(lines[i]);
        if (!any) continue;
        for (int i = first; i <= last; ++i) lines[i].side = right(lines[i]) ? 1 : 0;
        if (!tmp) continue;
        // Side 0 is collected first, then side 1, each in its present order, so the partition is
        // stable. Without the scratch memory the sides are set but the order stays.
        int k = 0;
        for (int want = 0; want < 2; ++want)
            for (int i = first; i <= last; ++i)
                if (lines[i].side == want) tmp[k++] = lines[i];
        std::memcpy(lines + first, tmp, static_cast<size_t>(k) * sizeof(DicSeg));
    }
}

// Runs the reverse-video pass first, since its lines are needed to mark records before the normal
// pass merges them, and then joins both results into one list. The caller owns that list and its
// profiles. The strips and the character height are globals, so two calls must not overlap.
int dicCam_SegmentLine(int xScale, int yScale, CdImage *gray, CdImage *binary, DicSeg **lines,
                       int flags) {
    if (!lines) return 0;
    *lines = nullptr;
    prohibitNum = 0;
    if (!cdimg::usable(gray, 1) || !cdimg::usable(binary, 1) || binary->width != gray->width ||
        binary->height != gray->height || xScale <= 0 || yScale <= 0 ||
        static_cast<long long>(xScale) * gray->width > kMaxFullSize ||
        static_cast<long long>(yScale) * gray->height > kMaxFullSize)
        return 0;
    prohibitRect = static_cast<CdRect *>(Mallok(kStripRoom * static_cast<int>(sizeof(CdRect))));
    if (!prohibitRect) return 0;
    g_stripScaleX = xScale;
    g_stripScaleY = yScale;

    // Reverse-video pass.
    DicSeg *rev = nullptr;
    int nRev = 0;
    bool revRan = false;
    {
        // The scope hands back the work image and the record buffer before the normal pass asks
        // for a buffer of its own.
        CdImage work = *gray;
        cdimg::ArenaBlock workHold(cdimg::byteSize(gray));
        cdimg::ArenaBlock bufHold(kBufferBytes);
        if (workHold && bufHold) {
            work.pixels = workHold.get();
            auto *buffer = reinterpret_cast<SegBlock *>(bufHold.get());
            const int n = Rvs_CoutourInf(gray, &work, buffer);
            if (n > 0) {
                nRev = Get_DicSegLine(1, &rev, &work, buffer, n, xScale, yScale, flags);
                revRan = true;
            }
        }
    }
    // Saved here because the normal pass overwrites it. If the reverse-video pass did not run,
    // this is a leftover value, which is why revRan is checked before it is used.
    const int revHeight = SegLineInfo.charHeight;

    // Normal pass.
    DicSeg *nor = nullptr;
    int nNor = 0;
    // Without this, strips of the reverse-video pass would still order the lines when the normal
    // pass finds no records.
    prohibitNum = 0;
    {
        cdimg::ArenaBlock bufHold(kBufferBytes);
        if (bufHold) {
            auto *buffer = reinterpret_cast<SegBlock *>(bufHold.get());
            const int n = Get_OutCoutourInf(gray, binary, buffer);
            if (n > 0) {
                if (rev && nRev > 0)
                    UnvalidChk_RvsMrgArea(gray, rev, nRev, buffer, n, xScale, yScale);
                // The normal pass gets only the three lowest bits of flags, while the
                // reverse-video pass gets them all: 9 arrives here as 1.
                nNor = Get_DicSegLine(0, &nor, binary, buffer, n, xScale, yScale, flags & 7);
            }
        }
    }
    if (revRan) SegLineInfo.charHeight = std::min(revHeight, SegLineInfo.charHeight);
    if (yScale == 2) SegLineInfo.charHeight *= 2;

    DicSeg *out = nor;
    int nOut = nNor;
    if (rev && nRev > 0) {
        // The count covers lines of both lists whose state is not 0. The tests passed to take()
        // are stricter, so room is an upper bound for what is stored.
        const int room = Chk_ValidRvsDic(gray, xScale, yScale, nor, nNor, rev, nRev);
        out = room > 0 ? static_cast<DicSeg *>(Mallok(room * static_cast<int>(sizeof(DicSeg))))
                       : nullptr;
        nOut = 0;
        // Moves a line: the profile block either passes to the copy in out or is freed. Clearing
        // both pointers in the source keeps it from having two owners.
        auto take = [&](DicSeg &d, bool keep) {
            if (keep && out && nOut < room) {
                out[nOut++] = d;
            } else if (d.upper) {
                Mpree(d.upper);
            }
            d.upper = d.lower = nullptr;
        };
        for (int i = 0; i < nNor; ++i) take(nor[i], nor[i].state != 2 && nor[i].state >= 1);
        // Reverse-video lines survive with state 4 or 8, that is, when checkRvs_SegBlock confirmed
        // them; the refused ones with 2 go, even if nothing else ruled them out.
        for (int i = 0; i < nRev; ++i) take(rev[i], rev[i].state > 3);
        if (nor) Mpree(nor);
        Mpree(rev);
        rev = nullptr;
    } else if (rev) {
        freeLines(rev, nRev);
    }
    // Side 1 is the default, which a line keeps unless OrderingOfDicSeg finds it left of a strip.
    for (int i = 0; i < nOut; ++i) out[i].side = 1;
    OrderingOfDicSeg(gray, out, nOut);
    Mpree(prohibitRect);
    prohibitRect = nullptr;
    if (nOut == 0) {
        if (out) Mpree(out);
        return 0;
    }
    if (mProcessStatus > 0) MrgFwdRvs_DicArea(out, nOut);
    *lines = out;
    return nOut;
}

unsigned char *make_segHalfImage(const CdImage *source, CdImage *target) {
    if (!target) return nullptr;
    target->pixels = nullptr;
    if (!cdimg::usable(source, 1) || source->bitsPerPixel != 8) return nullptr;
    return halfOf(source, 0, 0, (source->width + 1LL) / 2, (source->height + 1LL) / 2, target);
}

unsigned char *makeRect_segHalfImage(const CdImage *source, const CdRect *rect, CdImage *target) {
    if (!target) return nullptr;
    target->pixels = nullptr;
    if (!cdimg::usable(source, 1) || source->bitsPerPixel != 8 || !rect || rect->left < 0 ||
        rect->top < 0 || rect->right >= source->width || rect->bottom >= source->height ||
        rect->left > rect->right || rect->top > rect->bottom)
        return nullptr;
    // The edges of rect are inclusive and an odd extent is rounded down: columns 10..20 give 11 /
    // 2 = 5, where make_segHalfImage would round up. The right and lower neighbours may be read
    // from outside rect, but not from outside the source.
    return halfOf(source, rect->left, rect->top, (rect->right - rect->left + 1LL) / 2,
                  (rect->bottom - rect->top + 1LL) / 2, target);
}

unsigned char *make_segResizeImage(const CdImage *source, const CdRect *rect, CdImage *target,
                                   int xStep, int yStep) {
    if (!target) return nullptr;
    target->pixels = nullptr;
    if (!cdimg::usable(source, 1) || source->bitsPerPixel != 8 || xStep <= 0 || yStep <= 0)
        return nullptr;
    CdRect r{0, 0, source->width - 1, source->height - 1};
    long long w = (source->width + 1LL) / xStep;
    long long h = (source->height + 1LL) / yStep;
    if (rect) {
        if (rect->left < 0 || rect->top < 0 || rect->right >= source->width ||
            rect->bottom >= source->height || rect->left > rect->right || rect->top > rect->bottom)
            return nullptr;
        r = *rect;
        w = (r.right - r.left + 1LL) / xStep;
        h = (r.bottom - r.top + 1LL) / yStep;
    }
    unsigned char *p = newTarget(target, w, h);
    if (!p) return nullptr;
    const int half = xStep / 2;
    // Columns whose samples and right neighbours lie inside the source take the direct path; the
    // others hold their reads to the last column and row.
    const long long room = static_cast<long long>(source->width) - 2 - half - r.left;
    // For width 100, step 4 and left 0, room is 96 and inner 25: column 24 reads up to 96 + 2 + 1
    // = 99, the last one.
    const int inner =
        room < 0 ? 0 : static_cast<int>(std::min<long long>(room / xStep + 1, target->width));
    for (int y = 0; y < target->height; ++y) {
        unsigned char *row = p + static_cast<long>(y) * target->bytesPerLine;
        const long long py = r.top + static_cast<long long>(y) * yStep;
        const int sy = static_cast<int>(std::min<long long>(py, source->height - 1));
        const int sy1 = std::min(sy + 1, source->height - 1);
        const unsigned char *r0 =
            source->pixels + static_cast<long>(sy) * source->bytesPerLine + r.left;
        const unsigned char *r1 =
            source->pixels + static_cast<long>(sy1) * source->bytesPerLine + r.left;
        for (int x = 0; x < inner; ++x) {
            const int c = x * xStep;
            const int a = (2 * r0[c] + r0[c + 1] + r1[c]) >> 2;
            const int b = (2 * r0[c + half] + r0[c + half + 1] + r1[c + half]) >> 2;
            // The darker of two samples half a step apart wins, so that a thin dark stroke between
            // the sampled columns is less easily lost. At step 4 these are columns 0 and 2 of each
            // group; at step 1 both are the same pixel.
            row[x] = static_cast<unsigned char>(std::min(a, b));
        }
        for (int x = inner; x < target->width; ++x) {
            // Held to INT_MAX - 1 because weighted() still adds 1 to each coordinate before at()
            // clamps it.
            const long long px = r.left + static_cast<long long>(x) * xStep;
            const int a = weighted(source, static_cast<int>(std::min<long long>(px, INT_MAX - 1)),
                                   static_cast<int>(std::min<long long>(py, INT_MAX - 1)));
            const int b =
                weighted(source, static_cast<int>(std::min<long long>(px + half, INT_MAX - 1)),
                         static_cast<int>(std::min<long long>(py, INT_MAX - 1)));
            row[x] = static_cast<unsigned char>(std::min(a, b));
        }
    }
    const int tw = target->width, th = target->height, bpl = target->bytesPerLine;
    // The last row and column, whose samples may have been held to the edge, are replaced by their
    // inner neighbours. The row comes first, so the corner ends up with the value one row up and
    // one column in.
    if (th >= 2)
        std::memcpy(p + static_cast<long>(th - 1) * bpl, p + static_cast<long>(th - 2) * bpl,
                    static_cast<size_t>(tw));
    if (tw >= 2)
        for (int y = 0; y < th; ++y)
            p[static_cast<long>(y) * bpl + tw - 1] = p[static_cast<long>(y) * bpl + tw - 2];
    return p;
}

}  // extern "C"
