// Region fill and box-noise removal (see region_fill.h).
//
// A remover copies its image into a work image with a zero border (1 on black pixels), seeds a
// fill at every pixel still holding 1 with mark 2, judges the component by the fill's count and
// box, and fills it again with 0 (delete) or 10 (keep). The queue holds (x, y) pairs of 16-bit
// values, so work images stay below 32768 pixels on each side.
#include "ocr/cardvision/analysis/region_fill.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/trace_prep.h"

// Finds connected black pixels with a breadth-first fill that runs on the globals below, then uses
// each component's size and box to decide its fate. cdQueAttach binds a byte image and a queue,
// fillFrom resets marks, count and box, and Que_search passes the seed and then the queued pairs
// to Bound_Que. The three noise removers share removeComponents and differ in limits, seed test
// and verdict, while Del_AreaBoxwidth attaches a work image of its own. Count and box last only
// until the next fill, so callers read them between fills. traceBlock and Onech_Rect use none of
// this state.
unsigned char *QueImg = nullptr;
int tBPL = 0;
int sMARK = 0;
int dMARK = 0;
int tpNum = 0;
int tPos_Limit = 0;
int16_t tPos[4] = {0, 0, 0, 0};
int16_t *coQue = nullptr;
int sQue = 0;
int eQue = 0;
int16_t *nBoxChk = nullptr;
int nBox_LX = 0;
int nBox_LY = 0;

namespace {

// Zero while detached, as is tBPL, so onImage then rejects every coordinate.
int g_queRows = 0;   // rows of the attached work image
int g_quePairs = 0;  // capacity of the attached queue

// Coordinates are stored as int16_t. sizeOk takes 2 off for the border, so a bordered side is at
// most 32767 and its last coordinate 32766.
constexpr int kMaxSide = 32767;

inline bool onImage(int x, int y) { return x >= 0 && y >= 0 && x < tBPL && y < g_queRows; }

inline void lowerBox(int x, int y) {
    if (!nBoxChk) return;
    const int bx = x / 8, by = y / 8;
    if (bx < nBox_LX && by < nBox_LY) --nBoxChk[by * nBox_LX + bx];
}

// A fill from (x, y) of sMARK with dMARK, the box preset to the seed and the count cleared.
int fillFrom(int x, int y, int from, int to) {
    // The two marks must differ: Bound_Que recognises unvisited pixels by sMARK alone, so equal
    // marks would queue the same pixels again.
    sMARK = from;
    dMARK = to;
    tpNum = 0;
    tPos[0] = tPos[2] = static_cast<int16_t>(x);
    tPos[1] = tPos[3] = static_cast<int16_t>(y);
    Que_search(x, y);
    // tpNum keeps rising for queued pairs taken after the limit was reached, so the count is
    // capped here: with a limit of 1400 a larger component reports 1400.
    return std::min(tpNum, tPos_Limit);
}

// The work image of the removers: (width + 2) x (height + 2), 1 on black input pixels, with box
// counts when asked. Owns its arena blocks.
struct WorkImage {
    cdimg::ArenaBlock image, queue, boxes;
    int bpl = 0, rows = 0;
    bool ok = false;

    // ok stays false and nothing is attached when a block is missing. Without counts a one-byte
    // box block is still requested, so one test covers all three. A queue pair takes 4 bytes, two
    // int16_t values.
    WorkImage(const unsigned char *pixels, int width, int height, int pairs, bool counts)
        : image(static_cast<long long>(width + 2) * (height + 2)),
          queue(static_cast<long long>(pairs) * 4),
          boxes(counts ? static_cast<long long>((width + 2) / 8 + 1) * ((height + 2) / 8 + 1) * 2
                       : 1) {
        if (!image || !queue || !boxes) return;
        bpl = width + 2;
        rows = height + 2;
        unsigned char *w = image.get();
        std::memset(w, 0, static_cast<size_t>(bpl) * rows);
        // Input pixel (x, y) lands at (x + 1, y + 1). The zero border left around it means a
        // component never reaches the edge of the work image.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                w[static_cast<long long>(y + 1) * bpl + x + 1] =
                    pixels[static_cast<long long>(y) * width + x] == 0;
        cdQueAttach(w, bpl, rows, reinterpret_cast<int16_t *>(queue.get()), pairs);
        if (counts) {
            // These must match the size requested for the block above. The extra box covers a
            // partial last one: with 20 bytes per line there are 3 boxes, and pixel 19 falls in
            // box 2.
            nBox_LX = bpl / 8 + 1;
            nBox_LY = rows / 8 + 1;
            nBoxChk = reinterpret_cast<int16_t *>(boxes.get());
            std::memset(nBoxChk, 0, static_cast<size_t>(nBox_LX) * nBox_LY * 2);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < bpl; ++x)
                    if (w[static_cast<long long>(y) * bpl + x])
                        ++nBoxChk[(y / 8) * nBox_LX + x / 8];
        }
        ok = true;
    }
    // The body runs before the member blocks are destroyed, so the globals let go of the buffers
    // while these still exist.
    ~WorkImage() {
        cdQueAttach(nullptr, 0, 0, nullptr, 0);
        nBoxChk = nullptr;
    }
    unsigned char at(int x, int y) const {
        return image.get()[static_cast<long long>(y) * bpl + x];
    }
    // The input becomes 0 where the work image is not 0, 255 elsewhere.
    void writeBack(unsigned char *pixels, int width, int height) const {
        // Every non-zero mark is written as black: 10 for kept components, 1 for pixels whose seed
        // was refused and 2 for components left without a refill.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[static_cast<long long>(y) * width + x] = at(x + 1, y + 1) ? 0 : 255;
    }
};

bool sizeOk(const unsigned char *p, int width, int height) {
    return p && width > 0 && height > 0 && width <= kMaxSide - 2 && height <= kMaxSide - 2;
}

// The common remover: seeds at every 1, decides with judge(count) and refills.
template <typename Seed, typename Judge>
void removeComponents(unsigned char *pixels, int width, int height, int limit, int pairs,
                      Seed seedOk, Judge remove) {
    // An unusable size or a missing block returns before any write, which leaves the caller's
    // pixels as they were.
    if (!sizeOk(pixels, width, height)) return;
    WorkImage work(pixels, width, height, pairs, true);
    if (!work.ok) return;
    tPos_Limit = limit;
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x) {
            // Only 1 means undecided; 0, 2 and 10 have been dealt with. A component larger than
            // the limit is handled in pieces, because pixels the fill did not reach still hold 1
            // and seed a fill of their own later.
            if (work.at(x, y) != 1 || !seedOk(x, y)) continue;
            const int count = fillFrom(x, y, 1, 2);
            // The box is inclusive, hence the + 1, and has to be read before the refill, which
            // resets tPos to the seed.
            const int boxW = tPos[2] - tPos[0] + 1, boxH = tPos[3] - tPos[1] + 1;
            const int verdict = remove(count, boxW, boxH);
            // The refill starts from the same seed with mark 2 as its source. A negative verdict
            // skips it, and the component stays at 2, which the scan does not pick up again.
            if (verdict >= 0) fillFrom(x, y, 2, verdict);
        }
    work.writeBack(pixels, width, height);
}

}  // namespace

// nBoxChk is not touched here, so a caller that wants no box counts must clear it itself.
void cdQueAttach(unsigned char *image, int bpl, int rows, int16_t *queue, int pairs) {
    QueImg = image;
    tBPL = image ? bpl : 0;
    g_queRows = image ? rows : 0;
    coQue = queue;
    g_quePairs = queue ? pairs : 0;
    sQue = eQue = 0;
}

extern "C" {

void Que_search(int x, int y) {
    // The queue is linear and restarts at 0 for each fill, so its capacity bounds all pairs put in
    // during one fill, not just those waiting.
    sQue = eQue = 0;
    if (x < 0 || y < 0 || !QueImg || !onImage(x, y)) return;
    Bound_Que(x, y);
    while (sQue < eQue && coQue) {
        const int qx = coQue[2 * sQue], qy = coQue[2 * sQue + 1];
        ++sQue;
        Bound_Que(qx, qy);
    }
}

void Bound_Que(int x, int y) {
    if (!QueImg || !onImage(x, y)) return;
    // The count rises before the test, so exactly tPos_Limit pixels are processed. Pairs taken
    // after that are drained without being expanded or added to the box.
    if (++tpNum > tPos_Limit) return;
    QueImg[static_cast<long long>(y) * tBPL + x] = static_cast<unsigned char>(dMARK);
    tPos[0] = static_cast<int16_t>(std::min<int>(tPos[0], x));
    tPos[1] = static_cast<int16_t>(std::min<int>(tPos[1], y));
    tPos[2] = static_cast<int16_t>(std::max<int>(tPos[2], x));
    tPos[3] = static_cast<int16_t>(std::max<int>(tPos[3], y));
    lowerBox(x, y);
    static constexpr int kNeighbours[8][2] = {{-1, 0}, {1, 0},  {-1, -1}, {0, -1},
                                              {1, -1}, {-1, 1}, {0, 1},   {1, 1}};
    for (const auto &d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (!onImage(nx, ny)) continue;
        unsigned char &p = QueImg[static_cast<long long>(ny) * tBPL + nx];
        if (p != sMARK) continue;
        // Marking at queueing time rather than at processing time keeps a pixel from being queued
        // by several neighbours. A pixel that finds the queue full is still marked, but is neither
        // counted nor expanded.
        p = static_cast<unsigned char>(dMARK);
        if (nBoxChk && dMARK == 0) lowerBox(nx, ny);
        if (coQue && eQue < g_quePairs) {
            coQue[2 * eQue] = static_cast<int16_t>(nx);
            coQue[2 * eQue + 1] = static_cast<int16_t>(ny);
            ++eQue;
        }
    }
}

int check_Bounary(int type) {
    if (!nBoxChk || !QueImg) return 0;
    const int l = std::max<int>(tPos[0], 0), t = std::max<int>(tPos[1], 0);
    const int r = std::min<int>(tPos[2], tBPL - 1), b = std::min<int>(tPos[3], g_queRows - 1);
    // Counts every non-zero pixel within the box of the last fill, including pixels of other
    // components that reach into it.
    long long inside = 0;
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x) inside += QueImg[static_cast<long long>(y) * tBPL + x] != 0;
    if (inside > type + 8) return 0;
    // The searched margin shrinks as type grows: 16 pixels for type 1, 8 for 2 or less otherwise,
    // 4 above. With type 1 and columns 20 to 22 the boxes run from 4 / 8 = 0 to 38 / 8 = 4.
    const int margin = type == 1 ? 16 : type <= 2 ? 8 : 4;
    const int bx0 = std::max(0, (l - margin) / 8), by0 = std::max(0, (t - margin) / 8);
    const int bx1 = std::min(nBox_LX - 1, (r + margin) / 8),
              by1 = std::min(nBox_LY - 1, (b + margin) / 8);
    long long sum = 0;
    for (int by = by0; by <= by1; ++by)
        for (int bx = bx0; bx <= bx1; ++bx) sum += nBoxChk[by * nBox_LX + bx];
    return type + inside >= sum ? 1 : 0;
}

void Delete_BoxNoise(unsigned char *pixels, int width, int height) {
    removeComponents(
        pixels, width, height, 1400, 1600, [](int, int) { return true; },
        [](int count, int w, int h) {
            // Three pixels in a row have a 3 x 1 box and are removed; three on a diagonal have a 3
            // x 3 box and are kept.
            const bool small = count <= 3 && w <= 3 && h <= 3 && !(w == 3 && h == 3);
            return small ? 0 : 10;
        });
}

void Delete_BoxNoise_ByEgdePost(unsigned char *pixels, int width, int height) {
    removeComponents(
        pixels, width, height, 65000, 65536, [](int, int) { return true; },
        [](int count, int w, int h) {
            // The integer division rounds the bound down: a 12 x 10 box gives 120 * 90 / 100 =
            // 108, so 109 pixels count as solid. The product is taken in long long so that large
            // boxes cannot overflow.
            const bool solid = count > static_cast<long long>(w) * h * 90 / 100;
            return count < 100 || solid ? 0 : 10;
        });
}

void Delete_RefNoise(const unsigned char *ref, unsigned char *pixels, int width, int height,
                     int maxSize) {
    if (!ref) return;
    // ref is indexed with work-image coordinates, so its lines include the border. A refused pixel
    // keeps its 1 and the scan tries the component's next pixel, so one position with 255 under
    // any of its pixels is enough to get the component judged.
    const int bpl = width + 2;
    removeComponents(
        pixels, width, height, 1400, 1600,
        [&](int x, int y) { return ref[static_cast<long long>(y) * bpl + x] == 255; },
        [&](int count, int, int) { return count <= maxSize ? 0 : -1; });
}

int Del_AreaBoxwidth(unsigned char *pixels, CdRect *box, int width, int height) {
    // The placeholder box is set before the other checks, so each later failure reports it.
    if (!box) return OCR_FAILED;
    *box = CdRect{1, 1, 2, 2};
    if (!sizeOk(pixels, width, height)) return OCR_FAILED;
    // The queue gets one 4-byte pair per unit of limit, which is more pairs than the image has
    // pixels, so it cannot fill up. Small images are raised to 262144 pairs, 1048576 bytes.
    long long limit = static_cast<long long>(width) * (height + 2);
    long long queueBytes = 4 * limit;
    if (limit <= 262143) {
        limit = 262144;
        queueBytes = 1048576;
    }
    if (queueBytes > INT_MAX) return OCR_FAILED;
    cdimg::ArenaBlock image(static_cast<long long>(width) * height), queue(queueBytes);
    if (!image || !queue) return OCR_FAILED;
    unsigned char *w = image.get();
    // Anything but 255 is an object here, so a gray 128 counts, whereas the removers take only 0
    // as black.
    for (long long i = 0; i < static_cast<long long>(width) * height; ++i) w[i] = pixels[i] != 255;
    // Clearing the outer rows and columns gives the fill its zero frame without enlarging the
    // image. Content on those lines is lost and comes out white.
    for (int x = 0; x < width; ++x) w[x] = w[static_cast<long long>(height - 1) * width + x] = 0;
    for (int y = 0; y < height; ++y)
        w[static_cast<long long>(y) * width] = w[static_cast<long long>(y) * width + width - 1] = 0;
    cdQueAttach(w, width, height, reinterpret_cast<int16_t *>(queue.get()),
                static_cast<int>(queueBytes / 4));
    // With no box counts, lowerBox returns at once.
    nBoxChk = nullptr;
    // This is never below width * height, so no fill is cut short: 100 x 50 gives 262144 - 200 =
    // 261944 against 5000 pixels.
    tPos_Limit = static_cast<int>(limit - 2LL * width);
    CdRect best{width - 1, height - 1, 1, 1};
    int bestCount = 0, bestX = -1, bestY = -1;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            if (w[static_cast<long long>(y) * width + x] != 1) continue;
            const int count = fillFrom(x, y, 1, 2);
            // Copied now because each fillFrom below overwrites tPos.
            const CdRect b{tPos[0], tPos[1], tPos[2], tPos[3]};
            // A candidate must either span at least half the image both ways or stay clear of the
            // edges. At width 100 that means 50 columns, or columns within 2 to 97; a smaller
            // component touching a side is erased however many pixels it has.
            const bool wide =
                b.right - b.left + 1 >= width / 2 && b.bottom - b.top + 1 >= height / 2;
            const bool clear =
                b.right < width - 2 && b.left > 1 && b.bottom < height - 2 && b.top > 2;
            if ((wide || clear) && count > bestCount) {
                // The former best is erased before the new one takes mark 10, so at most one
                // component holds 10 at a time. The strict comparison lets the first of equal
                // counts win.
                if (bestX >= 0) fillFrom(bestX, bestY, 10, 0);
                fillFrom(x, y, 2, 10);
                bestCount = count;
                bestX = x;
                bestY = y;
                best = b;
            } else {
                fillFrom(x, y, 2, 0);
            }
        }
    // A best component under 32 pixels is still kept in the image, but the box remains (1, 1, 2,
    // 2).
    if (bestCount >= 32 && height >= 3) *box = best;
    for (long long i = 0; i < static_cast<long long>(width) * height; ++i)
        pixels[i] = w[i] == 10 ? 0 : 255;
    cdQueAttach(nullptr, 0, 0, nullptr, 0);
    return OCR_OK;
}

int traceBlock(int start, int, CdRect *rects, const unsigned char *pixels, int width, int height,
               int xOffset, int yOffset) {
    if (!rects || !pixels || width < 3 || height < 3 || start < 0 ||
        static_cast<long long>(width) * height > INT_MAX)
        return start;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock plane(size), codes(kCdTraceCodes);
    if (!plane || !codes) return start;
    // Outlines are traced on a copy; the raggedness test further down reads the caller's pixels.
    std::memcpy(plane.get(), pixels, static_cast<size_t>(size));
    cdtrace::prepare(plane.get(), width, width, height);
    std::vector<CdRect> boxes;
    cdtrace::forEach(plane.get(), width, width, height, codes.get(),
                     [&](const cdtrace::Outline &o) {
                         // Holes and outlines of 3 moves or fewer give no box. The cap of 4096
                         // matches the room the caller provides after start, and merging can only
                         // lower the number.
                         if (!o.hole && o.moves > 3) boxes.push_back(o.box);
                         return boxes.size() < 4096;
                     });
    // Pieces of one character: boxes that overlap in columns by half the narrower box and lie
    // within a quarter of the image height of each other (dots, broken strokes) are joined.
    const int gap = std::max(1, height / 4);
    // Each join restarts the search, since the grown box may now reach boxes it missed before and
    // the erase shifts the indices.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes.size() && !merged; ++i)
            for (size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                CdRect &a = boxes[i], &b = boxes[j];
                // Columns 10 to 19 and 15 to 30 overlap by 5, half of the narrower 10, so they
                // qualify. Boxes apart give zero or less and fail. vgap is negative when the rows
                // overlap, which passes.
                const int overlap = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
                const int narrow = std::min(a.right - a.left, b.right - b.left) + 1;
                const int vgap = std::max(a.top, b.top) - std::min(a.bottom, b.bottom);
                if (overlap * 2 < narrow || vgap > gap) continue;
                a = CdRect{std::min(a.left, b.left), std::min(a.top, b.top),
                           std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
                boxes.erase(boxes.begin() + static_cast<long>(j));
                merged = true;
            }
    }
    auto at = [&](int x, int y) { return pixels[static_cast<long long>(y) * width + x] == 0; };
    auto ragged = [&](const CdRect &b) {
        // A narrow box with many rows (or columns) that cross ink more than once is a texture,
        // not a stroke.
        int rows = 0, cols = 0;
        for (int y = b.top; y <= b.bottom; ++y) {
            int changes = 0;
            // Counts black-to-white changes, so ink that runs to the right edge of the box adds
            // none. A row needs three changes to count, a column below needs two.
            for (int x = b.left; x < b.right; ++x) changes += at(x, y) && !at(x + 1, y);
            rows += changes > 2;
        }
        for (int x = b.left; x <= b.right; ++x) {
            int changes = 0;
            for (int y = b.top; y < b.bottom; ++y) changes += at(x, y) && !at(x, y + 1);
            cols += changes > 1;
        }
        // More than a third of the lines must qualify: a box 30 rows high needs 11 such rows.
        return rows * 3 > b.bottom - b.top + 1 || cols * 3 > b.right - b.left + 1;
    };
    int n = start;
    for (const CdRect &b : boxes) {
        const int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
        // Only boxes narrower than a quarter of their height can be dropped: 16 x 70 goes at once
        // for its width over 15, 10 x 50 only if ragged.
        if (w * 4 < h && (w > 15 || ragged(b))) continue;
        rects[n++] =
            CdRect{b.left + xOffset, b.top + yOffset, b.right + xOffset, b.bottom + yOffset};
    }
    return n;
}

int Onech_Rect(const unsigned char *pixels, int bpl, CdRect *rect, int) {
    if (!pixels || !rect || bpl <= 0) return OCR_FAILED;
    CdRect r = *rect;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    // The bottom is not limited, as the image height is not known here; the caller must make sure
    // those rows exist.
    r.right = std::min(r.right, bpl - 1);
    if (r.left > r.right || r.top > r.bottom) return OCR_FAILED;
    auto inkRow = [&](int y) {
        const unsigned char *row = pixels + static_cast<long long>(y) * bpl;
        return static_cast<int>(std::count(row + r.left, row + r.right + 1, 0));
    };
    // Reads r by reference, so once top and bottom have been tightened it counts ink only in the
    // remaining rows.
    auto inkCol = [&](int x) {
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            n += pixels[static_cast<long long>(y) * bpl + x] == 0;
        return n;
    };
    // Walks lines from `from` towards `to`; stops at the first line with two black pixels (the
    // content starts there, a lone pixel before it is noise) or at the second line with any
    // (a thin stroke: the content starts at its first line). Returns the line just outside the
    // content, or `from` unchanged when nothing stops the walk.
    auto side = [](int from, int to, int step, auto ink) {
        int firstAny = -1;
        for (int c = from; step > 0 ? c <= to : c >= to; c += step) {
            const int n = ink(c);
            if (n >= 2) return c - step;
            if (n == 1) {
                if (firstAny >= 0) return firstAny - step;
                firstAny = c;
            }
        }
        return firstAny >= 0 ? firstAny - step : from;
    };
    // Each side stays inside the rectangle it was given.
    const CdRect given = r;
    // Rows come before columns, so ink in the rows cut off no longer holds the sides out. The
    // result keeps one line of margin where there is room: content from row 14 in a rectangle from
    // row 10 gives top 13, while content at row 10 gives 9 and is clamped to 10.
    r.top = std::clamp(side(r.top, r.bottom, 1, inkRow), given.top, given.bottom);
    // The new top serves as the lower bound, so the rectangle cannot turn inside out; the clamp
    // above guarantees that it does not exceed given.bottom.
    r.bottom = std::clamp(side(r.bottom, r.top, -1, inkRow), r.top, given.bottom);
    r.left = std::clamp(side(r.left, r.right, 1, inkCol), given.left, given.right);
    r.right = std::clamp(side(r.right, r.left, -1, inkCol), r.left, given.right);
    *rect = r;
    return OCR_OK;
}

}  // extern "C"
