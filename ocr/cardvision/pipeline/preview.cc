// The preview pipeline of one camera frame (see preview.h): the road choice from the two process
// statuses, the frame comparison, deskew, binarisation, segmentation, the line choice in the
// phrase band, the capture decision and store, the recognition flows and the mapping of result
// boxes back into the unrotated crop. Every arena block of a frame is held by FrameWork and given
// back on every path.
#include "ocr/cardvision/pipeline/preview.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/analysis/segment.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/pipeline/focus.h"
#include "ocr/cardvision/pipeline/frame_measure.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/word_fit.h"

extern "C" {
// Holds the status of the second road, used while mProcessStatus is 0: the first frame makes it 1,
// a recorded comparison leaves it at 2, and a matching one raises it to 3. A frame with a nonzero
// mProcessStatus sets it back to 0.
int m2ProcessStatus = 0;
// Remembers across frames that one steady view has been accepted. With procParam(19) at 1, the
// next frame that reaches status 3 finds it set, clears it and ends with return value 3.
int okProcessStatus = 0;
// Focus value of the preceding frame that got this far; the next comparison counts only if the
// focus has not fallen below nine tenths of it.
int t1_vfocus = 0;
// The captured work image. Its pixels are a heap block that outlives the frame's arena, and
// Free_CapData clears just that pointer, so null pixels, not zero geometry, mean no capture.
CdImage capCDgs = {};
float capCDgs_fdeg = 0.0f;
// Heap records of the captured lines. Each record's upper owns one block holding both profiles,
// lower points into the same block, and block is null.
DicSeg *capDic = nullptr;
int capDic_cnt = 0;
int capDic_idx = 0;
int capDic_iblk = 0;
int PhraseBox_wd = 0;
int PhraseBox_ht = 0;
// Distance from the top and bottom edges within which lines are deselected; each frame that
// reaches the line choice first clamps it to 0..20.
int MarginTopDn = 20;
}

namespace tavi::cardvision {

// Every block taken through this pointer is given back with std::free, so a replacement must
// return memory that std::free accepts, or null to refuse.
HeapAlloc heapAlloc = std::malloc;

// Leaves mProcessStatus, MarginTopDn and the phrase box size as they are; a caller that wants the
// first road restarted has to set mProcessStatus itself.
void resetPreviewState() {
    Free_CapData();
    m2ProcessStatus = okProcessStatus = t1_vfocus = 0;
    t1_CmpAreaNum = CmpAreaNum = cblkNum = t1_cblkNum = 0;
    capDic_idx = capDic_iblk = 0;
    capCDgs_fdeg = 0.0f;
}

}  // namespace tavi::cardvision

namespace {

using tavi::cardvision::procParam;
using tavi::cardvision::procStatus;

constexpr int kWordViewBit = 0x800;
constexpr int kOneLineBit = 0x1000;
constexpr int kSmoothTwiceBit = 0x20000;
// Each box takes five procParam slots from 40 on, so the last one, number 181, fills slots 945 to
// 949. Raising the limit needs a longer parameter table and longer box arrays.
constexpr int kMaxResultBoxes = 182;
constexpr int kMinCoreHeight = 8;
constexpr int kEdgeBand = 40;
constexpr float kDeskewLow = -0.2f;
constexpr float kDeskewHigh = 0.2f;
constexpr double kDegPerRad = 57.29577951;

// Selection marks kept in the line record's side field.
constexpr int kMarkDropped = 0;
constexpr int kMarkSelected = 1;
// A provisional mark: the pass after the widest hit is known turns it into selected or dropped, so
// it does not outlive selectPhraseLines.
constexpr int kMarkNotHit = 2;

bool gray8(const CdImage *im) { return cdimg::usable(im, 1) && im->bitsPerPixel == 8; }

// Takes the pointer by reference and nulls it, so a block can be returned early in a frame and the
// FrameWork destructor then passes over it.
void freeArena(unsigned char *&p) {
    if (p != nullptr) Mpree(p);
    p = nullptr;
}

void fillImage(CdImage &im, unsigned char v) {
    std::memset(im.pixels, v, static_cast<size_t>(cdimg::byteSize(&im)));
}

// A new arena image of like's geometry.
bool newLike(const CdImage &like, CdImage &out) {
    // Copies the geometry even when the arena refuses, leaving pixels null. The new pixels are not
    // set here, so a caller that needs a background fills it.
    out = like;
    out.pixels = cdimg::arenaBytes(cdimg::byteSize(&like));
    return out.pixels != nullptr;
}

// The arena blocks of one frame, given back when the frame ends.
struct FrameWork {
    CdImage w{};  // the work image (replaced by its rotated copy when deskewed)
    // Used several times per frame. It has to be freed before the next make_seg call stores a new
    // block in it, or the earlier block is lost to the arena.
    CdImage s{};  // reduced image of the comparison, the skew estimate or the segmentation
    CdImage b1{}, b2{};
    CdImage canvas{};  // the enlarged output canvas of a deskewed frame
    DicSeg *segs = nullptr;
    int n = 0;
    ~FrameWork() {
        freeSegs();
        freeArena(canvas.pixels);
        freeArena(b2.pixels);
        freeArena(b1.pixels);
        freeArena(s.pixels);
        freeArena(w.pixels);
    }
    // Frees just upper of each record, then the array. The null check lets the frame call this
    // early and the destructor call it again.
    void freeSegs() {
        if (segs == nullptr) return;
        for (int i = 0; i < n; ++i)
            if (segs[i].upper != nullptr) Mpree(segs[i].upper);
        Mpree(segs);
        segs = nullptr;
        n = 0;
    }
};

// A frame that cannot get memory: no result, no capture, status 2 at most.
int frameFailed() {
    // Lowers a 3 to 2 so that a frame without memory is not taken for a capture, while 0 and 1
    // stay. The return value is that of an ordinary frame.
    mProcessStatus = std::min(mProcessStatus, 2);
    for (int i = 22; i <= 25; ++i) procParam(i) = 0;
    procParam(30) = procParam(31) = 0;
    cblkNum = 0;
    TransLineStr[0] = 0;
    return 2;
}

int coreHeight(const DicSeg &g) { return g.areaBox.bottom - g.areaBox.top; }

// True when the core box misses the band (left..right, top..bottom) by the overlap rules of the
// phrase box.
bool missesBand(const CdRect &c, int left, int right, int top, int bottom, int percent) {
    // Overlaps go negative when the boxes are apart, which fails both tests below.
    const int ow = std::min(c.right, right) - std::max(c.left, left);
    const int oh = std::min(c.bottom, bottom) - std::max(c.top, top);
    const int l = c.right - c.left, h = c.bottom - c.top;
    // A line misses only if it fails both rules: enough of the line lies in the band, or the
    // overlap covers enough of the phrase box. With percent 50, a 600-pixel line over a 200-pixel
    // box overlaps 200, less than 300, but 200 is above the box's 140, so with enough height in
    // common it still hits.
    const bool lineMiss = ow < l * percent / 100 || oh < h * 60 / 100;
    const bool boxMiss = ow < PhraseBox_wd * 70 / 100 || oh < PhraseBox_ht * 70 / 100;
    return lineMiss && boxMiss;
}

// Changes this record alone; other lines of the same area keep their marks, and the last pass of
// selectPhraseLines settles the area.
void drop(DicSeg &g) {
    g.areaCount = 0;
    g.side = kMarkDropped;
}

}  // namespace

namespace tavi::cardvision {

// Works on areas: a record with a positive areaCount speaks for the lines sharing its areaId. The
// passes build on each other: mark the lines, find the widest hit, judge the misses against it,
// deselect lines at the margins, then retire areas with no selected line. The order matters, since
// each pass reads the side marks left by the one before.
void selectPhraseLines(DicSeg *segs, int n, const CdImage &img, const CdRect &centre) {
    const int cx = (centre.left + centre.right) / 2;
    // Only the horizontal middle of centre is used. With centre 300..339 and a phrase box 200
    // wide, cx is 319 and the band runs from 219 to 419; vertically it spans the image less one
    // row at each end.
    const int bandL = cx - PhraseBox_wd / 2, bandR = cx + PhraseBox_wd / 2;
    const int bandT = 1, bandB = img.height - 2;
    const int p = procParam(35);
    for (int i = 0; i < n; ++i) segs[i].side = kMarkDropped;
    for (int i = 0; i < n; ++i) {
        if (segs[i].areaCount <= 0) continue;
        for (int j = 0; j < n; ++j)
            if (segs[j].areaId == segs[i].areaId) segs[j].side = kMarkSelected;
    }
    // With no hit, hitL and hitR stay 0, so a pending line can overlap that range by 0 pixels at
    // most.
    int best = 0, hitL = 0, hitR = 0;
    for (int i = 0; i < n; ++i) {
        DicSeg &g = segs[i];
        if (g.areaCount <= 0) continue;
        if (coreHeight(g) < kMinCoreHeight) {
            drop(g);
            continue;
        }
        // A miss is put off rather than dropped, because the widest hit it must be compared with
        // is known only after this loop.
        if (missesBand(g.areaBox, bandL, bandR, bandT, bandB, p)) {
            g.side = kMarkNotHit;
            continue;
        }
        g.side = kMarkSelected;
        if (g.areaBox.right - g.areaBox.left > best) {
            best = g.areaBox.right - g.areaBox.left;
            hitL = g.areaBox.left;
            hitR = g.areaBox.right;
        }
    }
    for (int i = 0; i < n; ++i) {
        DicSeg &g = segs[i];
        if (g.areaCount <= 0 || g.side != kMarkNotHit) continue;
        const CdRect &c = g.areaBox;
        const int mid = (c.left + c.right) / 2;
        // A line reaching within 40 pixels of the left or right side must also have its middle
        // inside the widest hit; elsewhere the overlap with that hit decides alone.
        const bool atEdge = c.left <= kEdgeBand || c.right >= img.width - kEdgeBand;
        if ((atEdge && (mid < hitL || mid > hitR)) || missesBand(c, hitL, hitR, bandT, bandB, p)) {
            drop(g);
            continue;
        }
        g.side = kMarkSelected;
    }
    for (int i = 0; i < n; ++i) {
        DicSeg &g = segs[i];
        // Tests the line's own box, not the area's core box. With a margin of 20 and a height of
        // 480, a line goes when its top is at 24 or less or its bottom at 456 or more.
        if (g.side > 0 &&
            (g.box.top <= MarginTopDn + 4 || g.box.bottom >= img.height - 4 - MarginTopDn))
            g.side = kMarkDropped;
    }
    for (int i = 0; i < n; ++i) {
        DicSeg &g = segs[i];
        if (g.areaCount <= 0) continue;
        // An area whose leading record was deselected at the margin survives if another of its
        // lines is still selected. Clearing areaCount here does not disturb later turns, which
        // look at side.
        bool alive = false;
        for (int j = 0; j < n && !alive; ++j)
            alive = segs[j].areaId == g.areaId && segs[j].side == kMarkSelected;
        if (!alive) g.areaCount = 0;
    }
}

// The range is half open: -0.2 counts as straight, 0.2 is deskewed. NaN would count as straight,
// but the caller has already replaced it by 0.
bool previewDeskews(float degrees) { return degrees < kDeskewLow || degrees >= kDeskewHigh; }

}  // namespace tavi::cardvision

namespace {

// Accepts on the first of three grounds: an area with areaCount above 2 and a core at least half
// the image wide (320 of 640), a language of 10 or more, which has no dictionary here, or a
// spelling check that finds something. Without a dictionary even a frame with no lines is
// accepted. It must follow selectPhraseLines, which zeroes the areaCount of dropped areas.
bool acceptCapture(const CdImage &work, DicSeg *segs, int n, const CdImage &img, int lang) {
    for (int i = 0; i < n; ++i)
        if (segs[i].areaCount > 2 &&
            segs[i].areaBox.right - segs[i].areaBox.left + 1 >= img.width / 2)
            return true;
    if (lang >= 10) return true;
    return CheckLine_SpellWord(&work, segs, n, lang, 3) != 0;
}

// Heap copies of the work image and the line records as the new capture; false (nothing kept)
// when the heap refuses.
bool storeCapture(const CdImage &w, const DicSeg *segs, int n, float angle) {
    using tavi::cardvision::heapAlloc;
    Free_CapData();
    capCDgs_fdeg = angle;
    CdImage cap = w;
    // The copy comes from the heap because the frame's arena blocks are given back when FrameWork
    // goes out of scope, while the capture has to last into later frames.
    cap.pixels = static_cast<unsigned char *>(heapAlloc(static_cast<size_t>(cdimg::byteSize(&w))));
    if (cap.pixels == nullptr) return false;
    std::memcpy(cap.pixels, w.pixels, static_cast<size_t>(cdimg::byteSize(&w)));
    capCDgs = cap;
    // A capture without lines is valid: the image is kept and capDic stays null.
    if (n <= 0) return true;
    auto *copy = static_cast<DicSeg *>(heapAlloc(sizeof(DicSeg) * static_cast<size_t>(n)));
    if (copy == nullptr) {
        Free_CapData();
        return false;
    }
    std::memcpy(copy, segs, sizeof(DicSeg) * static_cast<size_t>(n));
    // The copied records still point into the arena. The pointers must be nulled before capDic
    // takes the array, because Free_CapData hands each upper to std::free if a later allocation
    // fails.
    for (int i = 0; i < n; ++i) copy[i].upper = copy[i].lower = nullptr, copy[i].block = nullptr;
    capDic = copy;
    capDic_cnt = n;
    for (int i = 0; i < n; ++i) {
        const int width = std::max(segs[i].width, 0);
        // One block holds both profiles, each with two spare values that stay zero. For width 100
        // that is 204 values or 408 bytes, with lower starting at value 102. A line lacking either
        // profile gets zeros throughout.
        auto *prof =
            static_cast<int16_t *>(heapAlloc(static_cast<size_t>(width + 2) * 2 * sizeof(int16_t)));
        if (prof == nullptr) {
            Free_CapData();
            return false;
        }
        std::memset(prof, 0, static_cast<size_t>(width + 2) * 2 * sizeof(int16_t));
        if (segs[i].upper != nullptr && segs[i].lower != nullptr) {
            std::memcpy(prof, segs[i].upper, static_cast<size_t>(width) * sizeof(int16_t));
            std::memcpy(prof + width + 2, segs[i].lower,
                        static_cast<size_t>(width) * sizeof(int16_t));
        }
        capDic[i].upper = prof;
        capDic[i].lower = prof + width + 2;
    }
    return true;
}

}  // namespace

namespace tavi::cardvision {

// Adds one box for each selected line of an area, but the box is the area's core box, so an area
// with three selected lines gives three equal boxes. It appends at cblkNum, which the caller must
// have cleared, and starts its inner loop at capDic_idx, which it resets for the next walk.
void walkCaptureStore() {
    int pairs = 0;
    for (int i = 0; i < capDic_cnt; ++i) {
        if (capDic[i].areaCount <= 0) continue;
        for (int j = capDic_idx; j < capDic_cnt; ++j) {
            if (capDic[j].areaId != capDic[i].areaId || capDic[j].side != kMarkSelected) continue;
            // Counts on past the box limit, so procParam(31) can exceed procParam(30).
            ++pairs;
            if (cblkNum < kMaxResultBoxes) {
                rblkPhrase[cblkNum] = capDic[i].areaBox;
                rblkType[cblkNum] = 1;
                ++cblkNum;
            }
        }
    }
    procParam(30) = cblkNum;
    procParam(31) = pairs;
    capDic_idx = capDic_iblk = t1_cblkNum = 0;
}

}  // namespace tavi::cardvision

namespace {

void clipBox(CdRect &r, int w, int h) {
    // The inner max keeps the upper bound at 1 or more for images narrower than 3 pixels;
    // std::clamp is undefined when its bounds cross.
    r.left = std::clamp(r.left, 1, std::max(1, w - 2));
    r.right = std::clamp(r.right, 1, std::max(1, w - 2));
    r.top = std::clamp(r.top, 1, std::max(1, h - 2));
    r.bottom = std::clamp(r.bottom, 1, std::max(1, h - 2));
}

void clearTransWords() {
    for (int k = 0; k < 4; ++k) TransWord[k * kLineStrUnits] = 0;
}

}  // namespace

namespace tavi::cardvision {

void BackTurn::map(int &x, int &y) const {
    const float fx = static_cast<float>(x - cx), fy = static_cast<float>(y - cy);
    const int nx = static_cast<int>(fx * c + fy * s) + cx - dx;
    const int ny = static_cast<int>(c * fy - s * fx) + cy - dy;
    x = nx;
    y = ny;
}

// Turns the top left corner only and shifts the opposite corner by the same step, so the box keeps
// its size and stays parallel to the axes. If (10,20) maps to (12,17), the box 10,20,50,40 becomes
// 12,17,52,37.
void BackTurn::mapBox(int &l, int &t, int &r, int &b) const {
    int x = l, y = t;
    map(x, y);
    r += x - l;
    b += y - t;
    l = x;
    t = y;
}

BackTurn backTurn(float angle, const CdImage &img, int dx, int dy) {
    const double r = angle / kDegPerRad;
    return BackTurn{static_cast<float>(std::cos(r)),
                    static_cast<float>(std::sin(r)),
                    img.width / 2,
                    img.height / 2,
                    dx,
                    dy};
}

}  // namespace tavi::cardvision

extern "C" {

// The caller supplies out, and its width and height set how much is read; rect gives the origin,
// and its full extent goes just to the edge measurement. Colour sources are reduced to gray by a
// channel mix picked from edge counts and strengths, and each road ends with an equalised image.
int GetColorHueGray(const CdImage *src, const CdRect *rect, CdImage *out) {
    if (src == nullptr || rect == nullptr || !gray8(out)) return OCR_FAILED;
    const int bpp = src->bitsPerPixel / 8;
    if ((bpp != 1 && bpp != 3 && bpp != 4) || src->bitsPerPixel % 8 != 0 ||
        !cdimg::usable(src, bpp))
        return OCR_FAILED;
    // The sums are widened to 64 bits so that a huge left or top cannot wrap around and pass the
    // bounds check.
    if (rect->left < 0 || rect->top < 0 ||
        static_cast<long long>(rect->left) + out->width > src->width ||
        static_cast<long long>(rect->top) + out->height > src->height)
        return OCR_FAILED;
    auto srcAt = [&](int x, int y) {
        return src->pixels + static_cast<long>(rect->top + y) * src->bytesPerLine +
               static_cast<long>(rect->left + x) * bpp;
    };
    auto fill = [&](auto pixelValue) {
        for (int y = 0; y < out->height; ++y) {
            unsigned char *o = out->pixels + static_cast<long>(y) * out->bytesPerLine;
            for (int x = 0; x < out->width; ++x)
                o[x] = static_cast<unsigned char>(std::clamp(pixelValue(srcAt(x, y)), 0, 255));
        }
    };
    if (bpp == 1) {
        fill([](const unsigned char *p) { return static_cast<int>(p[0]); });
        LH2_HistoEqualizer(out, 1, 1);
        return OCR_OK;
    }
    int edges[9] = {}, strength[4] = {};
    const int d = GetValue_ColorEdge(src, rect, 80, 120, 160, edges, strength);
    int e = -1, f = -1;
    // Goes from the last level down and stops at the first whose best channel reaches 40. e is
    // that channel and f the better of the other two; ties go to the lower index. Counts 10, 70,
    // 50 give e = 1 and f = 2.
    for (int level = 2; level >= 0 && e < 0; --level) {
        const int *m = edges + 3 * level;
        if (std::max({m[0], m[1], m[2]}) < 40) continue;
        e = 0;
        for (int c = 1; c < 3; ++c)
            if (m[c] > m[e]) e = c;
        for (int c = 0; c < 3; ++c)
            if (c != e && (f < 0 || m[c] > m[f])) f = c;
    }
    // The range test on d must stand before strength[d] is read. Weak or spread-out edges fall
    // back to the mean of the second and third bytes.
    if (e < 0 || d < 0 || d > 2 || strength[d] <= 100 || strength[d] < strength[3] / 3) {
        fill([](const unsigned char *p) { return (p[1] + p[2]) / 2; });
        LH2_HistoEqualizer(out, 1, 1);
        return OCR_OK;
    }
    int o = -1;
    for (int c = 0; c < 3; ++c)
        if (c != d && (o < 0 || strength[c] > strength[o])) o = c;
    if (strength[o] <= 100) {
        // With one strong channel, the runner-up counts for a quarter: 200 in d and 100 in o give
        // 175.
        fill([d, o](const unsigned char *p) { return (3 * p[d] + p[o]) / 4; });
        LH2_HistoEqualizer(out, 1, 1);
        return OCR_OK;
    }
    // Gives a channel other than d in either case, since f was picked from the channels that are
    // not e.
    const int q = e == d ? f : e;
    if (d == 0) {
        // The offset and halving bring a difference of -255..255 into 0..255: equal channels give
        // 127, and 200 against 100 gives 177.
        fill([d, q](const unsigned char *p) { return (p[q] - p[d] + 255) / 2; });
        LH2_HistoEqualizer(out, 1, 1);
        Smooth_CDIMG_gmem(out);
    } else {
        fill([d, q](const unsigned char *p) { return (3 * p[d] + p[q]) / 4; });
        LH2_HistoEqualizer(out, 1, 1);
    }
    return OCR_OK;
}

// Averages each inner pixel with its four direct neighbours. Reading from a copy keeps already
// smoothed pixels out of the next sums. The outermost rows and columns are unchanged, and so is
// the whole image when the heap refuses the copy.
int Smooth_CDIMG_gmem(CdImage *img) {
    if (!gray8(img)) return OCR_FAILED;
    const size_t bytes = static_cast<size_t>(cdimg::byteSize(img));
    auto *copy = static_cast<unsigned char *>(tavi::cardvision::heapAlloc(bytes));
    if (copy == nullptr) return OCR_FAILED;
    std::memcpy(copy, img->pixels, bytes);
    const int bpl = img->bytesPerLine;
    for (int y = 1; y < img->height - 1; ++y) {
        const unsigned char *s = copy + static_cast<long>(y) * bpl;
        unsigned char *d = img->pixels + static_cast<long>(y) * bpl;
        for (int x = 1; x < img->width - 1; ++x)
            d[x] = static_cast<unsigned char>(
                (s[x] + s[x - 1] + s[x + 1] + s[x - bpl] + s[x + bpl]) / 5);
    }
    std::free(copy);
    return OCR_OK;
}

// Returns -1 only when the arena has no room, which the caller turns into a failed frame; 0 means
// no blocks or unusable input.
int get_CmpAreaBlock(const CdImage *img, CdRect *boxes) {
    if (!gray8(img) || boxes == nullptr) return 0;
    cdimg::ArenaBlock buf(cdimg::byteSize(img));
    if (!buf) return -1;
    unsigned char *edge = buf.get();
    if (!CDimg_kEdge(img, &edge, 60)) return 0;
    const int w = img->width, h = img->height, bpl = img->bytesPerLine;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = edge + static_cast<long>(y) * bpl;
        // Blanks the outer eighth on every side so that blocks come from the middle. For 160 by
        // 120 this covers rows 0 to 14 and 105 to 119, and columns 0 to 19 and 140 to 159.
        if (y < h / 8 || y >= h - h / 8) {
            std::memset(row, 255, static_cast<size_t>(w));
            continue;
        }
        std::memset(row, 255, static_cast<size_t>(w / 8));
        std::memset(row + w - w / 8, 255, static_cast<size_t>(w / 8));
    }
    CdImage gray = *img, map = *img;
    map.pixels = edge;
    // A negative block count becomes 0 so that it cannot be mistaken for the memory failure.
    return std::max(0, Char_BasicBlock(boxes, &gray, &map));
}

int ExpCD_DegAngle(const CdImage *src, CdImage *dst, float degrees) {
    if (dst == nullptr) return OCR_FAILED;
    // Cleared before src is checked, so each failure leaves dst without a block; for the same
    // reason dst must not be the same object as src.
    dst->pixels = nullptr;
    if (src == nullptr || src->bitsPerPixel % 8 != 0 || src->bitsPerPixel < 8 ||
        src->bitsPerPixel > 32 || !cdimg::usable(src, src->bitsPerPixel / 8) ||
        !cdimg::usableAngle(degrees))
        return OCR_FAILED;
    const int bpp = src->bitsPerPixel / 8;
    const float r = static_cast<float>(degrees / kDegPerRad);
    const float c = std::cos(r), s = std::fabs(std::sin(r));
    const long long w = src->width, h = src->height;
    // The canvas grows to hold the turned image, but by at most a fifth in width and a tenth in
    // height, and it does not shrink. For 640 by 480 at 10 degrees the width becomes 713; the
    // height would be 583 but is capped at 528.
    const long long nw = std::max(w, std::min(static_cast<long long>(w * c + h * s), w * 12 / 10));
    const long long nh = std::max(h, std::min(static_cast<long long>(h * c + w * s), h * 11 / 10));
    const long long bpl = cdimg::round4(nw * bpp);
    const long long rows = cdimg::round4(nh);
    unsigned char *p = cdimg::arenaBytes(bpl * rows);
    if (p == nullptr) return OCR_FAILED;
    std::memset(p, 0, static_cast<size_t>(bpl * rows));
    // Centres the source on the canvas, by 36 and 24 in that example. Dic_PreViewProcess
    // recomputes the same offsets from the sizes, so the two formulas must stay alike.
    const long long ox = (nw - w) / 2, oy = (nh - h) / 2;
    for (long long y = 0; y < h; ++y)
        std::memcpy(p + (y + oy) * bpl + ox * bpp, src->pixels + y * src->bytesPerLine,
                    static_cast<size_t>(w * bpp));
    *dst = *src;
    dst->pixels = p;
    dst->bytesPerLine = static_cast<int32_t>(bpl);
    dst->width = static_cast<int32_t>(nw);
    dst->height = static_cast<int32_t>(nh);
    if (bpp >= 3)
        DegreeAngleCW_RotationCD24(0, degrees, dst);
    else
        DegreeAngleCW_RotationCD8(0, degrees, dst);
    return OCR_OK;
}

// Turns a point about the middle of img, cutting fractions toward zero. About (100,100), the point
// (110,100) at 90 degrees goes to (100,90).
void Adjust_degRect(const CdImage *img, float degrees, int *x, int *y) {
    if (img == nullptr || x == nullptr || y == nullptr) return;
    const float r = static_cast<float>(degrees / kDegPerRad);
    const float c = std::cos(r), s = std::sin(r);
    const int cx = img->width / 2, cy = img->height / 2;
    const float fx = static_cast<float>(*x - cx), fy = static_cast<float>(*y - cy);
    const int nx = cx + static_cast<int>(fx * c + fy * s);
    const int ny = cy + static_cast<int>(c * fy - s * fx);
    *x = nx;
    *y = ny;
}

// The profiles are freed before the array that holds their pointers, and capDic_cnt must match the
// array until then. A call with no capture has no effect, which storeCapture uses to undo a
// half-built one.
void Free_CapData(void) {
    std::free(capCDgs.pixels);
    capCDgs.pixels = nullptr;
    if (capDic != nullptr) {
        for (int i = 0; i < capDic_cnt; ++i) std::free(capDic[i].upper);
        std::free(capDic);
        capDic = nullptr;
    }
    capDic_cnt = 0;
}

// Passes one frame through comparison, skew, segmentation and then capture or recognition. Status
// 1 or 2 compares the frame with the last one and usually ends there with 2; status 3 skips the
// comparison. The work image replaces img as the source, and img may be overwritten with white.
// Only the confirmation step after a comparison returns 3; other endings, failures included,
// return 2.
int Dic_PreViewProcess(CdImage *img, int mode, float *angle) {
    if (angle != nullptr) *angle = 0.0f;
    if (!gray8(img)) return frameFailed();
    const int lang = ValidDictLang();
    const bool hasDict = lang < 10;
    // The status on entry, replaced by m2ProcessStatus on the second road. Comparing it with the
    // present status tells a frame that has just reached 3 from one that came in with 3.
    int ms0 = mProcessStatus;
    const int w = img->width, h = img->height;
    CdRect centre{(w - 40) / 2, (h - 32) / 2, (w - 40) / 2 + 39, (h - 32) / 2 + 31};
    const CdRect full{0, 0, w - 1, h - 1};
    const int focus = procStatus(10);

    // A step that went short of arena memory (segmentation, a line's recognition) degrades
    // instead of failing; such a frame is refused as a whole rather than captured or reported.
    const unsigned long refusals = cdArenaRefusals();
    const auto wentShort = [refusals] { return cdArenaRefusals() != refusals; };
    FrameWork f;
    Get_SegLineWorkCD(img, &f.w);
    if (f.w.pixels == nullptr) return frameFailed();
    if (Tch_Mode & kSmoothTwiceBit) {
        Smooth_CDIMG(&f.w);
        Smooth_CDIMG(&f.w);
    }

    if (mProcessStatus < 2 && m2ProcessStatus < 2) {
        t1_CmpAreaNum = t1_vfocus = okProcessStatus = 0;
        // The old capture is dropped with its records (clearing only the count would lose their
        // profile blocks).
        Free_CapData();
    }
    TransLineStr[0] = 0;
    procParam(30) = procParam(31) = 0;
    cblkNum = 0;

    bool compare;
    if (mProcessStatus == 0) {
        ms0 = m2ProcessStatus;
        if (m2ProcessStatus == 0) m2ProcessStatus = 1;
        compare = m2ProcessStatus == 1 || m2ProcessStatus == 2;
    } else {
        m2ProcessStatus = 0;
        compare = mProcessStatus == 1 || mProcessStatus == 2;
    }

    if (compare) {
        // Leaves out a sixth of the width at each side, and an eighth of the height on the second
        // road or a sixth on the first: 60 or 80 rows of 480.
        const int top = mProcessStatus < 1 ? f.w.height / 8 : f.w.height / 6;
        const CdRect r{f.w.width / 6, top, f.w.width - f.w.width / 6, f.w.height - top};
        if (make_segResizeImage(&f.w, &r, &f.s, 4, 3) == nullptr) return frameFailed();
        const int t = hasDict ? procParam(34) : procParam(33);
        const int blocks = get_CmpAreaBlock(&f.s, rCmpArea);
        freeArena(f.s.pixels);
        if (blocks < 0) return frameFailed();
        CmpAreaNum = std::min(blocks, 2000);
        // Allows a fall of a tenth: after a focus of 100, 90 still counts and 89 does not. The
        // product is widened so that a large focus value cannot overflow.
        const bool focusHeld = static_cast<long long>(t1_vfocus) * 9 / 10 <= focus;
        if (mProcessStatus == 2 && focusHeld) {
            if (Chk_CmpAreaBlock(t) != 0) mProcessStatus = 3;
        } else if (ms0 > 0 && m2ProcessStatus > 0 && focusHeld) {
            if (Chk_CmpAreaBlock(t) != 0) m2ProcessStatus = 3;
        }
        // The present blocks become the previous ones only after the check above; copying them
        // earlier would make the frame match itself.
        t1_CmpAreaNum = CmpAreaNum;
        std::copy(rCmpArea, rCmpArea + CmpAreaNum, t1_rCmpArea);
        t1_vfocus = focus;
        if (mProcessStatus < 3 && m2ProcessStatus < 3) {
            if (m2ProcessStatus > 0) m2ProcessStatus = 2;
            return 2;
        }
        // With procParam(19) at 1, a steady view must be reached twice. Without a dictionary the
        // first time sets okProcessStatus and drops back to 2 here; with one, the capture step
        // further down does so. The second time ends with 3 before any skew or segmentation work.
        if (ms0 < 3 && mProcessStatus == 3 && procParam(19) == 1) {
            if (okProcessStatus == 1) {
                okProcessStatus = 0;
                return 3;
            }
            if (!hasDict) {
                okProcessStatus = 1;
                mProcessStatus = 2;
                return 2;
            }
        }
    }

    // Skew.
    if (make_segHalfImage(&f.w, &f.s) == nullptr) return frameFailed();
    t1_vfocus = focus;
    float a = GetAngle_ForSegBlockImage(&f.s);
    if (!std::isfinite(a)) a = 0.0f;
    freeArena(f.s.pixels);
    const CdRect wholeW{0, 0, f.w.width - 1, f.w.height - 1};
    if (tavi::cardvision::previewDeskews(a)) {
        CD_RectFill(&f.w, &full, 0);
        CdImage turned{};
        if (!ExpCD_DegAngle(&f.w, &turned, a)) return frameFailed();
        // The old work image is freed before turned takes its place, as FrameWork holds a single
        // pointer for it.
        freeArena(f.w.pixels);
        f.w = turned;
        const CdRect wholeT{0, 0, f.w.width - 1, f.w.height - 1};
        if (make_segResizeImage(&f.w, &wholeT, &f.s, 4, 3) == nullptr) return frameFailed();
    } else {
        if (make_segResizeImage(&f.w, &wholeW, &f.s, 4, 3) == nullptr) return frameFailed();
        fillImage(*img, 255);
        // From here on a nonzero a means the frame was deskewed; without this reset, an estimate
        // of 0.15 would later be mapped back although nothing was turned.
        a = 0.0f;
    }
    if (angle != nullptr) *angle = a;
    const CdRect wholeS{0, 0, f.s.width - 1, f.s.height - 1};
    CD_RectFill(&f.s, &wholeS, 0);
    DocuLnNum = 0;

    // Binarisation: the fine threshold, with the ink of the coarse one added.
    if (!newLike(f.s, f.b1) || !newLike(f.s, f.b2)) return frameFailed();
    BinarizeNiblack(0, &f.s, &f.b1, 200, 8);
    BinarizeNiblack(0, &f.s, &f.b2, 25, 35);
    // Ink is 0 in both maps, so the result is dark wherever either threshold found ink.
    for (long long i = 0, e = cdimg::byteSize(&f.s); i < e; ++i)
        if (f.b2.pixels[i] == 0) f.b1.pixels[i] = 0;
    freeArena(f.b2.pixels);

    for (int i = 22; i <= 25; ++i) procParam(i) = 0;
    procParam(26) = -1;
    clearTransWords();

    f.n = std::max(0, dicCam_SegmentLine(4, 3, &f.s, &f.b1, &f.segs, mode));
    if (f.segs == nullptr) f.n = 0;
    freeArena(f.b1.pixels);
    freeArena(f.s.pixels);
    const int n = f.n;
    DicSeg *segs = f.segs;

    // Percentages of the input frame, not of the enlarged work image: 50 percent of 640 gives 320.
    // selectPhraseLines reads both sizes, so they must be set before it runs.
    PhraseBox_wd = static_cast<int>(static_cast<long long>(procParam(36)) * w / 100);
    PhraseBox_ht = static_cast<int>(static_cast<long long>(procParam(37)) * h / 100);
    cblkNum = CmpAreaNum = 0;
    MarginTopDn = std::clamp(MarginTopDn, 0, 20);

    if (mProcessStatus > 0 && n > 0) tavi::cardvision::selectPhraseLines(segs, n, *img, centre);

    // Judges a capture only in the frame that has just reached 3. An accepted one under
    // procParam(19) goes back to 2 but sets okProcessStatus, so it is still stored below; a
    // refused one also goes back to 2.
    if (ms0 <= 2 && mProcessStatus == 3) {
        if (acceptCapture(f.w, segs, n, *img, lang)) {
            okProcessStatus = 1;
            if (procParam(19) == 1) {
                mProcessStatus = 2;
                cblkNum = 0;
            }
        } else {
            mProcessStatus = 2;
            cblkNum = 0;
        }
    }

    for (int i = 0; i < n; ++i) {
        CdRect &b = segs[i].box;
        b.left = std::max(b.left, 1);
        b.top = std::max(b.top, 1);
        b.right = std::min(b.right, f.w.width - 2);
        b.bottom = std::min(b.bottom, f.w.height - 2);
    }

    // Without deskew this shares the pixels of img, so output goes straight into the caller's
    // image; otherwise it is a view of the canvas, which f owns.
    CdImage out = *img;
    int dx = 0, dy = 0;
    if (a != 0.0f) {
        if (!newLike(f.w, f.canvas)) return frameFailed();
        fillImage(f.canvas, 255);
        out = f.canvas;
        dx = (f.w.width - w) / 2;
        dy = (f.w.height - h) / 2;
        centre.left += dx;
        centre.right += dx;
        centre.top += dy;
        centre.bottom += dy;
    }

    if (mProcessStatus < 2 && m2ProcessStatus < 2) {
        std::free(capCDgs.pixels);
        capCDgs.pixels = nullptr;
    }
    CdRect res{};
    const bool oneLine = (Tch_Mode & kOneLineBit) != 0;
    bool oneLineRan = false;
    // Checked before storing, so that lines from a segmentation short of memory do not replace the
    // capture already held.
    if (wentShort()) return frameFailed();
    bool stored = false;
    if (mProcessStatus == 3 || (okProcessStatus == 1 && mProcessStatus == 2)) {
        if (!storeCapture(f.w, segs, n, a)) return frameFailed();
        stored = true;
        tavi::cardvision::walkCaptureStore();
    } else if (n > 0 && (Tch_Mode & (kWordViewBit | kOneLineBit)) != 0) {
        clearTransWords();
        TransLineStr[0] = 0;
        // The word view wins when both bits are set.
        if (Tch_Mode & kWordViewBit) {
            CdRect box{};
            Rcgn_DicWordViewDicLine(&out, &f.w, &centre, &box, segs, n, mode);
        } else {
            // A band 40 pixels high around the middle row. With w 640, dx 36 and a work height of
            // 528 it is 86, 244, 616, 284.
            res = CdRect{dx + 50, f.w.height / 2 - 20, w - 60 + dx, f.w.height / 2 + 20};
            if (a != 0.0f) {
                int x0 = res.left, y0 = res.top, x1 = res.right, y1 = res.bottom;
                Adjust_degRect(&f.w, -a, &x0, &y0);
                Adjust_degRect(&f.w, -a, &x1, &y1);
                res.top = y0;
                res.bottom = y1;
            }
            // The line rectangle is the touch: the line-choice rule wants a touch that covers
            // more than half of a line, which the 40-pixel centre box never does.
            const CdRect band = res;
            Rcgn_TranslatorOneLine(&f.w, &band, &res, segs, n, mode);
            procParam(40) = res.left;
            procParam(41) = res.top;
            procParam(42) = res.right;
            procParam(43) = res.bottom;
            procParam(44) = res.right;
            procParam(45) = res.top;
            oneLineRan = true;
        }
        if (m2ProcessStatus == 1) m2ProcessStatus = 2;
        procParam(17) = m2ProcessStatus;
    } else {
        fillImage(out, out.bitsPerPixel == 8 ? 255 : 0);
    }
    if (wentShort()) {
        // Recognition results and captures are both refused here; the flag keeps a capture from an
        // earlier frame from being freed.
        if (stored) Free_CapData();
        return frameFailed();
    }

    for (int k = 0; k < cblkNum; ++k) clipBox(rblkPhrase[k], out.width, out.height);

    if (a != 0.0f) {
        const tavi::cardvision::BackTurn turn = tavi::cardvision::backTurn(a, *img, dx, dy);
        // The slots were zeroed before segmentation, so a positive bottom shows that a box was
        // written in this frame.
        if (procParam(25) > 0)
            turn.mapBox(procParam(22), procParam(23), procParam(24), procParam(25));
        if (oneLine && oneLineRan && res.right > 0) {
            int x = res.left, y = res.top;
            turn.map(x, y);
            procParam(40) = x;
            procParam(41) = y;
            procParam(42) = res.right + 1 - res.left + x;
            procParam(43) = res.bottom + 1 - res.top + y;
            // The top right corner is turned by itself, so slots 40, 41 and 44, 45 give the two
            // ends of the slanted top edge, whereas 42 and 43 only carry the size over from the
            // turned left corner.
            int px = res.right, py = res.top;
            turn.map(px, py);
            procParam(44) = px;
            procParam(45) = py;
        }
        for (int k = 0; k < cblkNum; ++k) {
            CdRect &b = rblkPhrase[k];
            turn.mapBox(b.left, b.top, b.right, b.bottom);
        }
    }

    f.freeSegs();

    for (int k = 0; k < cblkNum; ++k) {
        // Clips a copy to the input frame, so rblkPhrase keeps the mapped box as it was. Box 2
        // fills slots 50 to 54.
        CdRect b = rblkPhrase[k];
        clipBox(b, w, h);
        procParam(40 + 5 * k) = b.left;
        procParam(41 + 5 * k) = b.top;
        procParam(42 + 5 * k) = b.right;
        procParam(43 + 5 * k) = b.bottom;
        procParam(44 + 5 * k) = rblkType[k];
    }
    return 2;
}

// Runs skew, threshold and segmentation without comparing frames, capturing or touching the
// process statuses, and returns 2 on every path. A failure before the fill leaves img as it came.
int Detect_PreViewProcess(CdImage *img, int mode) {
    if (!gray8(img)) return 2;
    FrameWork f;
    Get_SegLineWorkCD(img, &f.w);
    if (f.w.pixels == nullptr) return 2;
    if (Tch_Mode & kSmoothTwiceBit) {
        Smooth_CDIMG(&f.w);
        Smooth_CDIMG(&f.w);
    }
    if (make_segHalfImage(&f.w, &f.s) == nullptr) return 2;
    float a = GetAngle_ForSegBlockImage(&f.s);
    if (!std::isfinite(a)) a = 0.0f;
    // Turns the image for any nonzero angle, without the dead zone of previewDeskews.
    if (a != 0.0f) {
        const CdRect wholeW{0, 0, f.w.width - 1, f.w.height - 1};
        CD_RectFill(&f.w, &wholeW, 0);
        CdImage turned{};
        if (!ExpCD_DegAngle(&f.w, &turned, a)) return 2;
        freeArena(f.w.pixels);
        f.w = turned;
        // The half image was made before the turn, so it is freed and made again from the turned
        // work image.
        freeArena(f.s.pixels);
        if (make_segHalfImage(&f.w, &f.s) == nullptr) return 2;
    }
    const CdRect wholeS{0, 0, f.s.width - 1, f.s.height - 1};
    CD_RectFill(&f.s, &wholeS, 0);
    if (!newLike(f.s, f.b1)) return 2;
    BinarizeNiblack(0, &f.s, &f.b1, 200, 10);
    clearTransWords();
    fillImage(*img, 255);
    for (int i = 22; i <= 25; ++i) procParam(i) = 0;
    procParam(26) = -1;
    // The pass only segments: its lines are dropped with the images.
    f.n = std::max(0, dicCam_SegmentLine(4, 3, &f.s, &f.b1, &f.segs, mode));
    if (f.segs == nullptr) f.n = 0;
    return 2;
}

}  // extern "C"
