// Component records of the contour cleaners (see contour_clean.h): the plate members, which list
// the outlines of a plate image and clear the long bars across it, the line components with the
// removal of a line from the letters it crosses, and the binariser that works from a half-size
// copy. The contour members trace with the shared pass of trace_prep.h.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/line_mask.h"
#include "ocr/cardvision/analysis/trace_prep.h"

namespace {

using cdtrace::contourPass;
using cdtrace::Verdict;

constexpr int kPlateRecords = 1020;
// Outlines longer than this are never line components, so no record's codes need more room.
constexpr int kComponentMoves = 799;

using cdimg::rowOf;

int width(const CdRect &b) { return b.right - b.left + 1; }
int height(const CdRect &b) { return b.bottom - b.top + 1; }

bool overlap(const CdRect &a, const CdRect &b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Black runs along the rows (or the columns) of an image.
long long countRuns(const CdImage *im, bool vertical) {
    long long runs = 0;
    if (vertical) {
        for (int x = 0; x < im->width; ++x)
            for (int y = 0; y < im->height; ++y)
                runs += rowOf(im, y)[x] == 0 && (y == 0 || rowOf(im, y - 1)[x] != 0);
    } else {
        for (int y = 0; y < im->height; ++y) {
            const unsigned char *r = rowOf(im, y);
            for (int x = 0; x < im->width; ++x) runs += r[x] == 0 && (x == 0 || r[x - 1] != 0);
        }
    }
    return runs;
}

// The outline's highest and lowest row in each column of its box (box.left at index 0); columns
// it never visits keep top > bottom. Points outside the box (codes that do not belong to it) are
// left out.
void columnProfile(const CdLineComponent &rec, int *top, int *bottom) {
    const int w = width(rec.box);
    std::fill(top, top + w, INT_MAX);
    std::fill(bottom, bottom + w, INT_MIN);
    cdtrace::walk(rec.x, rec.y, rec.codes, rec.length, [&](int x, int y) {
        const int c = x - rec.box.left;
        if (c >= 0 && c < w && y >= rec.box.top && y <= rec.box.bottom) {
            top[c] = std::min(top[c], y);
            bottom[c] = std::max(bottom[c], y);
        }
    });
}

}  // namespace

extern "C" {

int Contour_GreenLineUDClear(CdImage *out, CdImage *image, int, int) {
    if (!cdimg::usable(image, 1) || !cdimg::usable(out, 1) || out->width != image->width ||
        out->height != image->height || image->width < 3 || image->height < 3)
        return OCR_FAILED;
    const int w = image->width, h = image->height;
    // The lengthened image and its copy that is traced; the input changes only once the trace
    // has had its memory.
    cdimg::ArenaBlock longer(static_cast<long long>(w) * h);
    cdimg::ArenaBlock traced(cdimg::byteSize(image));
    if (!longer || !traced) return OCR_FAILED;
    unsigned char *L = longer.get();
    for (int y = 0; y < h; ++y) std::memcpy(L + static_cast<long long>(y) * w, rowOf(image, y), w);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            if (rowOf(image, y)[x] != 0) continue;
            if (y > 0 && rowOf(image, y - 1)[x] != 0) L[static_cast<long long>(y - 1) * w + x] = 0;
            if (y + 1 < h && rowOf(image, y + 1)[x] != 0)
                L[static_cast<long long>(y + 1) * w + x] = 0;
        }
    std::memset(traced.get(), 255, static_cast<size_t>(cdimg::byteSize(image)));
    for (int y = 0; y < h; ++y)
        std::memcpy(traced.get() + static_cast<long long>(y) * image->bytesPerLine,
                    L + static_cast<long long>(y) * w, w);
    CdImage work{traced.get(), image->bytesPerLine, image->bitsPerPixel, w, h, 0};
    std::vector<CdRect> bars;
    const bool ok =
        contourPass(&work, 1, false, [&](const cdtrace::Outline &o, const unsigned char *) {
            if (o.moves > 100 && o.box.bottom - o.box.top <= 16 && o.box.right - o.box.left >= 100)
                bars.push_back(o.box);
            return Verdict::Keep;
        });
    if (!ok) return OCR_FAILED;
    for (int y = 0; y < h; ++y) std::memcpy(rowOf(image, y), L + static_cast<long long>(y) * w, w);
    for (const CdRect &b : bars) {
        const int t = std::max(b.top - 1, 0), bt = std::min(b.bottom + 1, h - 1);
        for (int y = t; y <= bt; ++y)
            for (int x = std::max(b.left + 16, 0); x <= std::min(b.right - 16, w - 1); ++x)
                if (L[static_cast<long long>(y) * w + x] == 0) rowOf(out, y)[x] = 255;
    }
    return OCR_OK;
}

int Contour_CarNumRcgn(CdImage *image, CdPlateRecord *records, int *traces, int *density) {
    if (traces) *traces = 0;
    if (density) *density = 0;
    if (!records || !cdimg::usable(image, 1)) return 0;
    const long long across = countRuns(image, false), upDown = countRuns(image, true);
    int count = 0, outlines = 0;
    const bool ok =
        contourPass(image, 1, false, [&](const cdtrace::Outline &o, const unsigned char *) {
            ++outlines;
            if (o.moves <= 3) return Verdict::Erase;
            const int ex = o.box.right - o.box.left, ey = o.box.bottom - o.box.top;
            if (o.moves >= 21 && o.moves <= 799 && (o.moves < 600 || (ey < 120 && ex < 200)) &&
                count < kPlateRecords) {
                CdPlateRecord &r = records[count++];
                r = CdPlateRecord{};
                r.box = r.workBox = o.box;
                r.x = o.x;
                r.y = o.y;
                r.length = o.moves;
            }
            return Verdict::Keep;
        });
    if (!ok) return 0;
    if (traces) *traces = outlines;
    if (density)
        *density = static_cast<int>(
            std::min<long long>((across / image->width) * (upDown / image->height), INT_MAX));
    return count;
}

int Contour_CarNumRect(CdImage *image, CdLineComponent **records, int capacity, int minlen) {
    if (!records) return 0;
    *records = nullptr;
    if (!cdimg::usable(image, 1) || capacity <= 0) return 0;
    // One block: the records, then the store of their codes (each record at most 799 moves).
    const long long recordBytes =
        static_cast<long long>(capacity) * static_cast<long long>(sizeof(CdLineComponent));
    const long long storeBytes = static_cast<long long>(capacity) * (kComponentMoves + 1);
    cdimg::ArenaBlock block(recordBytes + storeBytes);
    if (!block) return 0;
    auto *recs = reinterpret_cast<CdLineComponent *>(block.get());
    unsigned char *store = block.get() + recordBytes;
    long long used = 0;
    int count = 0;
    bool full = false;
    const bool ok =
        contourPass(image, 1, false, [&](const cdtrace::Outline &o, const unsigned char *codes) {
            // An isolated pixel (one move) is never a component.
            if (full || o.moves <= 1 || o.moves < minlen || o.moves > kComponentMoves)
                return Verdict::Keep;
            if (o.box.right - o.box.left >= 160 || o.box.bottom - o.box.top >= 160 || o.box.top < 0)
                return Verdict::Keep;
            // Near capacity the short records go, once: minlen then keeps them out.
            if (minlen < 16 && count >= capacity - 200) {
                int kept = 0;
                for (int i = 0; i < count; ++i)
                    if (recs[i].length > 15) recs[kept++] = recs[i];
                count = kept;
                minlen = 16;
                if (o.moves < minlen) return Verdict::Keep;
            }
            if (count >= capacity || used + o.moves > storeBytes) {
                full = true;
                return Verdict::Keep;
            }
            std::memcpy(store + used, codes, static_cast<size_t>(o.moves));
            recs[count++] = CdLineComponent{o.x, o.y, o.box, o.moves, store + used};
            used += o.moves;
            return Verdict::Keep;
        });
    if (!ok) return 0;
    *records = reinterpret_cast<CdLineComponent *>(block.release());
    return count;
}

int Del_LineComponent(CdImage *bw, CdLineComponent *record, CdLineComponent *split) {
    if (!record || record->length <= 0) return 0;
    if (!cdimg::usable(bw, 1) || !record->codes) return 1;
    const CdRect box = record->box;
    if (box.left < 0 || box.top < 0 || box.right >= bw->width || box.bottom >= bw->height ||
        box.left > box.right || box.top > box.bottom)
        return 1;
    // Profiles of the box's columns, one arena block: top, bottom, the line-only columns nearest
    // on each side, what ink remains, and the column heights.
    const int w = width(box), h = height(box);
    cdimg::ArenaBlock block((7LL * w + h + 1) * static_cast<long long>(sizeof(int)));
    if (!block) return 1;
    int *top = reinterpret_cast<int *>(block.get()), *bottom = top + w, *nearLeft = bottom + w,
        *nearRight = nearLeft + w, *inkTop = nearRight + w, *inkBottom = inkTop + w,
        *starts = inkBottom + w, *heights = starts + w;
    columnProfile(*record, top, bottom);
    // The line's thickness: the most common column height. Columns no taller than it (and one
    // pixel of slack) are crossed by the line alone and fix its rows.
    std::fill(heights, heights + h + 1, 0);
    for (int c = 0; c < w; ++c)
        if (bottom[c] >= top[c]) ++heights[bottom[c] - top[c] + 1];
    const int thick = static_cast<int>(std::max_element(heights + 1, heights + h + 1) - heights);
    auto lineOnly = [&](int c) {
        return bottom[c] >= top[c] && bottom[c] - top[c] + 1 <= thick + 1;
    };
    for (int c = 0, last = -1; c < w; ++c) nearLeft[c] = last = lineOnly(c) ? c : last;
    for (int c = w - 1, last = -1; c >= 0; --c) nearRight[c] = last = lineOnly(c) ? c : last;
    for (int c = 0; c < w; ++c) {
        if (bottom[c] < top[c]) continue;
        int from = top[c], to = bottom[c];
        if (!lineOnly(c)) {
            // A letter crosses here: the line's rows come from the line-only columns beside it,
            // weighted by distance.
            const int l = nearLeft[c], r = nearRight[c];
            if (l < 0 && r < 0) continue;
            if (l >= 0 && r >= 0 && r != l) {
                from = top[l] + (top[r] - top[l]) * (c - l) / (r - l);
                to = bottom[l] + (bottom[r] - bottom[l]) * (c - l) / (r - l);
            } else {
                const int k = l >= 0 ? l : r;
                from = top[k];
                to = bottom[k];
            }
        }
        for (int y = std::max(from, box.top); y <= std::min(to, box.bottom); ++y)
            rowOf(bw, y)[box.left + c] = 255;
    }
    // What remains of the component, column by column inside its outline's span, and the starts
    // of its runs of columns with ink.
    int runs = 0;
    for (int c = 0; c < w; ++c) {
        inkTop[c] = INT_MAX;
        inkBottom[c] = INT_MIN;
        for (int y = std::max(top[c], box.top); y <= std::min(bottom[c], box.bottom); ++y)
            if (rowOf(bw, y)[box.left + c] == 0) {
                inkTop[c] = std::min(inkTop[c], y);
                inkBottom[c] = std::max(inkBottom[c], y);
            }
        if (inkBottom[c] >= inkTop[c] && (c == 0 || inkBottom[c - 1] < inkTop[c - 1]))
            starts[runs++] = c;
    }
    int lastInk = w - 1;
    while (lastInk >= 0 && inkBottom[lastInk] < inkTop[lastInk]) --lastInk;
    if (runs == 0) {
        record->length = 0;
        return 0;
    }
    // The box of the ink in columns from to to (inclusive, box-relative).
    auto part = [&](int from, int to) {
        CdRect b{box.left + from, INT_MAX, box.left + to, INT_MIN};
        for (int c = from; c <= to; ++c)
            if (inkBottom[c] >= inkTop[c]) {
                b.top = std::min(b.top, inkTop[c]);
                b.bottom = std::max(b.bottom, inkBottom[c]);
            }
        return b;
    };
    record->codes = nullptr;
    if (runs == 1 || !split) {
        record->box = part(starts[0], lastInk);
        return 1;
    }
    int firstEnd = starts[1] - 1;
    while (inkBottom[firstEnd] < inkTop[firstEnd]) --firstEnd;
    record->box = part(starts[0], firstEnd);
    *split = *record;
    split->box = part(starts[1], lastInk);
    split->x = split->box.left;
    split->y = split->box.top;
    return 2;
}

int Del_OvrpHLine(CdImage *bw, CdLineComponent *records, int count, int capacity) {
    if (!records || count <= 0) return 0;
    capacity = std::max(capacity, count);
    const int original = count;
    for (int i = 0; i < original; ++i) {
        CdLineComponent &r = records[i];
        if (r.length <= 0 || !r.codes) continue;
        const int w = width(r.box), h = height(r.box);
        if (w < 20 || h <= 7) continue;
        CdRect u{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int j = 0; j < count; ++j) {
            if (j == i || records[j].length <= 0 || !overlap(records[j].box, r.box)) continue;
            u.left = std::min(u.left, records[j].box.left);
            u.top = std::min(u.top, records[j].box.top);
            u.right = std::max(u.right, records[j].box.right);
            u.bottom = std::max(u.bottom, records[j].box.bottom);
        }
        if (u.left > u.right) continue;
        if (10LL * height(u) < 7LL * h || 2LL * width(u) < h) continue;
        CdLineComponent *slot = count < capacity ? &records[count] : nullptr;
        if (Del_LineComponent(bw, &r, slot) == 2 && slot) ++count;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (records[i].length > 0) records[kept++] = records[i];
    return kept;
}

int Binary_zation(int level, int margin, unsigned char *gray, int bpl, int height) {
    if (!gray || bpl < 2 || height < 2 || static_cast<long long>(bpl) * height > INT_MAX)
        return OCR_FAILED;
    CdImage src{gray, bpl, 8, bpl, height, 0};
    CdImage half{};
    if (!CD_Halfimage(&src, &half)) return OCR_FAILED;
    const int hw = half.width, hh = half.height;
    const long long hsize = static_cast<long long>(hw) * hh;
    cdimg::ArenaBlock packed(hsize), edge(hsize), dark(hsize), cells(hsize);
    const bool ok = packed && edge && dark && cells;
    if (ok)
        for (int y = 0; y < hh; ++y)
            std::memcpy(packed.get() + static_cast<long long>(y) * hw,
                        half.pixels + static_cast<long long>(y) * half.bytesPerLine,
                        static_cast<size_t>(hw));
    Mpree(half.pixels);
    if (!ok) return OCR_FAILED;
    const unsigned char *hp = packed.get();
    // Dark pixels and dark edges of the half image, cleared of specks, and the cells' own ink.
    if (hw >= 3 && hh >= 3) {
        if (!Get_edge(hp, edge.get(), hw, hh)) return OCR_FAILED;
    } else {
        std::memset(edge.get(), 255, static_cast<size_t>(hsize));
    }
    for (long long i = 0; i < hsize; ++i)
        dark.get()[i] = hp[i] <= 71 || edge.get()[i] <= 71 ? 0 : 255;
    if (!Delete_Noise1(dark.get(), hw, hh)) return OCR_FAILED;
    if (!binary_QuadArea(hp, cells.get(), hw, hh, 0, 1)) return OCR_FAILED;
    margin = std::max(margin, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < bpl; ++x) {
            const long long at = static_cast<long long>(y / 2) * hw + x / 2;
            unsigned char &v = gray[static_cast<long long>(y) * bpl + x];
            const bool inkBlock = dark.get()[at] == 0 || cells.get()[at] == 0;
            const int edgeDist = std::min({x, y, bpl - 1 - x, height - 1 - y});
            const long long depth = edgeDist < margin ? margin - edgeDist : 0;
            const long long limit = static_cast<long long>(level) + hp[at] - 2 * depth;
            v = inkBlock && v <= limit ? 0 : 255;
        }
    return OCR_OK;
}

}  // extern "C"
