// Older preview entries and the page capture (see preview_entries.h).
#include "ocr/cardvision/pipeline/preview_entries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/document.h"
#include "ocr/cardvision/pipeline/focus.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"

using tavi::cardvision::procStatus;

namespace {

// Both low bits of mode must be set for the full pipeline: mode 3 or 7 takes it, while 1 or 2
// alone leaves the choice to the Tch_Mode masks below.
constexpr int kFullPipeline = 3;          // mode bits that always take the full pipeline
constexpr int kPreviewBits = 0x3c80;      // Tch_Mode bits of the full pipeline
constexpr int kTestPreviewBits = 0x3c00;  // the same for the test entry
constexpr int kCaptureLineBits = 0x3000;  // the picked word is its capture line
constexpr int kAllLinesBit = 0x2000;
constexpr int kDocuLineBit = 0x8000;
constexpr int kWordDicBit = 0x400;
constexpr int kWordMeaningBit = 0x800;
constexpr int kCaptureLineBit = 0x1000;
constexpr int kStrMax = 490;  // bytes read of a string at most
constexpr int kHistory = 3;   // picked words kept in TransWord, newest first

// The copy is of the image record alone, so a changed size or pixel pointer stays in here while
// pixel writes reach the caller's image. The document flow is tested first and wins over any mode
// bits. Focus is written before the full pipeline runs, because that pipeline compares the frame's
// focus value with the previous one. The removed angle is dropped.
int preview(const CdImage *image, int mode, int mask) {
    if (image == nullptr) return 0;
    CdImage copy = *image;
    if (mProcessStatus > 3) {
        Dic_DocumentProcessing(&copy, mode);
        return 0;
    }
    if ((mode & kFullPipeline) == kFullPipeline || (Tch_Mode & mask)) {
        if (mProcessStatus != 3) tavi::cardvision::writeFocusStatus(&copy, 1.0f);
        float angle = 0.0f;
        return Dic_PreViewProcess(&copy, mode, &angle);
    }
    return Detect_PreViewProcess(&copy, mode);
}

// The byte string of a UTF-16 string: its bytes up to the first zero byte, at most kStrMax.
std::string_view bytesOf(const uint16_t *s) {
    // The view points into s and copies nothing, so it must not outlive the string. A null s gives
    // an empty view.
    if (s == nullptr) return {};
    const auto *p = reinterpret_cast<const char *>(s);
    const int len = GetUnitStrlen(s);
    return std::string_view(p, std::find(p, p + len, '\0') - p);
}

bool holds(std::string_view text, std::string_view pattern) {
    return text.find(pattern) != std::string_view::npos;
}

uint16_t *transWord(int k) { return TransWord + k * kLineStrUnits; }

// Appends the UTF-16 string src (or the ASCII text) to dst, which holds units units.
void append(uint16_t *dst, int units, const uint16_t *src) {
    // GetUnitStrlen counts bytes, hence the halving to units. dst must already be terminated,
    // because the text goes on from its present end; callers write a 0 into the first unit of a
    // fresh buffer.
    int n = GetUnitStrlen(dst) / 2;
    // The test n + 1 < units keeps the last unit for the terminator, so text that does not fit is
    // cut. A null src appends nothing.
    for (int i = 0; src != nullptr && n + 1 < units && i < kStrMax / 2 && src[i] != 0; ++i)
        dst[n++] = src[i];
    dst[std::min(n, units - 1)] = 0;
}
void append(uint16_t *dst, int units, std::string_view ascii) {
    int n = GetUnitStrlen(dst) / 2;
    // The cast to unsigned char keeps a byte above 0x7f from being sign-extended into a unit such
    // as 0xffe9.
    for (char c : ascii)
        if (n + 1 < units) dst[n++] = static_cast<unsigned char>(c);
    dst[std::min(n, units - 1)] = 0;
}

// The next DocuLnStr slot, or null when all are in use.
uint16_t *nextDocuLine() {
    // The slot counts as used as soon as it is handed out, so a line that then gets no text still
    // adds to DocuLnNum.
    if (DocuLnNum < 0 || DocuLnNum >= kDocuLines) return nullptr;
    uint16_t *line = DocuLnStr[DocuLnNum++];
    line[0] = 0;
    return line;
}

void copyCaptureLines() {
    // Once DocuLnStr is full, nextDocuLine gives null and the remaining capture lines are dropped.
    for (int i = 0; i < std::min(captureLnNum, kCaptureLines); ++i)
        if (uint16_t *line = nextDocuLine()) append(line, kDocuLineUnits, captureLnStr[i]);
}

const uint16_t *captureLineOf(const PageDicEntry &e) {
    static const uint16_t kEmpty[1] = {0};
    // fourth is the capture slot that Rcgn_CaptureDicLine stored in the entry. One out of range
    // gives the static empty string, so callers can append the result without a test.
    return e.fourth >= 0 && e.fourth < kCaptureLines ? captureLnStr[e.fourth] : kEmpty;
}

// The word of the pick: the entry's capture line under the capture-line bits, else the word of
// the same index in thisPageDic, with its dictionary text when meanings are on.
void pickedWord(int index, const PageDicEntry &board, uint16_t *out, int units) {
    // Emptied first because append continues after whatever the buffer holds, and the caller
    // passes an uninitialised one.
    out[0] = 0;
    if (Tch_Mode & kCaptureLineBits) {
        append(out, units, captureLineOf(board));
        return;
    }
    const PageDicEntry &e = thisPageDic[index];
    if (e2k_means_qtr) {
        append(out, units, ">> ");
        append(out, units, e.word);
        append(out, units, ": ");
        append(out, units, e.dicText);
    } else {
        append(out, units, e.word);
    }
}

// The picked word becomes the newest of the history unless one of the kept words holds it.
void remember(const uint16_t *word) {
    // The test runs over the byte strings as cmpstr reads them, so a new word that is only part of
    // a kept one is not added either.
    for (int k = 0; k < kHistory; ++k)
        if (cmpstr(transWord(k), word)) return;
    // The shift runs from the oldest slot down: slot 1 goes to 2, then 0 to 1. In the other order
    // slot 0 would be copied over both.
    for (int k = kHistory - 1; k > 0; --k)
        std::memcpy(transWord(k), transWord(k - 1), kLineStrUnits * sizeof(uint16_t));
    transWord(0)[0] = 0;
    append(transWord(0), kLineStrUnits, word);
}

void addDocuLine(int index, const PageDicEntry &board, bool picked) {
    // The bits are tried in a fixed order and the first one set decides: all lines, word with
    // dictionary string, word with meaning, capture line. Only the all-lines case works without a
    // picked word.
    if (Tch_Mode & kAllLinesBit) {
        copyCaptureLines();
        return;
    }
    if (!picked) return;
    const PageDicEntry &e = thisPageDic[index];
    uint16_t *line = nullptr;
    if (Tch_Mode & kWordDicBit) {
        if (!(line = nextDocuLine())) return;
        append(line, kDocuLineUnits, e.word);
        // The bracketed string follows only a word with a nonzero state, so other words stand
        // alone.
        if (e.state) {
            append(line, kDocuLineUnits, " (");
            append(line, kDocuLineUnits, e.dicString);
            append(line, kDocuLineUnits, ")");
        }
    } else if (Tch_Mode & kWordMeaningBit) {
        if (!(line = nextDocuLine())) return;
        append(line, kDocuLineUnits, e.word);
        if (e2k_means_qtr) {
            append(line, kDocuLineUnits, ": ");
            append(line, kDocuLineUnits, e.dicText);
        }
    } else if (Tch_Mode & kCaptureLineBit) {
        if ((line = nextDocuLine())) append(line, kDocuLineUnits, captureLineOf(board));
    }
}

// Only left and top move, and not below 0: {1, 10, 50, 30} moved by 2 becomes {0, 8, 50, 30}.
CdRect movedOut(const CdRect &r, int by) {
    return CdRect{std::max(r.left - by, 0), std::max(r.top - by, 0), r.right, r.bottom};
}

}  // namespace

extern "C" {

int stdDic_PreViewProcessing(const CdImage *image, int mode) {
    return preview(image, mode, kPreviewBits);
}

// The masks differ in bit 0x80. With mode 0 and Tch_Mode 0x80, stdDic_PreViewProcessing runs the
// full pipeline and this entry the detection-only pass.
int TestCNS_PreViewProcessing(const CdImage *image, int mode) {
    return preview(image, mode, kTestPreviewBits);
}

// With mode 0 the low mode bits can't ask for the full pipeline, so below the document statuses
// only Tch_Mode decides.
int stdSSdocu_PreProc(const CdImage *image) {
    stdDic_PreViewProcessing(image, 0);
    return 0;
}

int Docu_PreViewProcess(CdImage *image, int mode, float *angle) {
    return Dic_PreViewProcess(image, mode, angle);
}

int cmpstr(const uint16_t *text, const uint16_t *pattern) {
    if (GetUnitStrlen(text) <= 2 || GetUnitStrlen(pattern) <= 2) return 0;
    return holds(bytesOf(text), bytesOf(pattern)) ? 1 : 0;
}

int chk_Expcmpstr(const uint16_t *text, const uint16_t *pattern) {
    const int tl = GetUnitStrlen(text), pl = GetUnitStrlen(pattern);
    bool found = cmpstr(text, pattern) != 0;
    if (!found && pl > 4 && tl > 2) {
        const std::string_view t = bytesOf(text), p = bytesOf(pattern);
        // The empty test stands first because substr(1) throws on an empty view.
        found = !p.empty() && (holds(t, p.substr(1)) || holds(t, p.substr(0, p.size() - 1)));
    }
    if (!found) return 0;
    return std::abs(tl - pl) <= 1 ? 2 : 1;
}

CdPoint Get_ExpRotRect(float degrees, const CdImage *target, const CdImage *from, CdRect *rect) {
    // A degree value that is not finite is turned away too, since casting the resulting NaN to an
    // integer would be undefined.
    if (target == nullptr || from == nullptr || rect == nullptr || !std::isfinite(degrees))
        return CdPoint{0, 0};
    const double r = degrees * M_PI / 180.0;
    // At 90 degrees c is 0 and s is 1024. With from 200 x 100 and target 100 x 200, the corner (0,
    // 0) lies (-100, -50) off the centre and lands on (0, 200), while (200, 100) lands on (100,
    // 0). The rectangle 0, 0, 200, 100 thus becomes 0, 0, 100, 200.
    const long long c = static_cast<long long>(std::cos(r) * 1024),
                    s = static_cast<long long>(std::sin(r) * 1024);
    const long long scx = from->width / 2, scy = from->height / 2;
    const long long tcx = target->width / 2, tcy = target->height / 2;
    const int xs[2] = {rect->left, rect->right}, ys[2] = {rect->top, rect->bottom};
    // The inverted start box lets the first corner set all four sides. Since y is the outer loop,
    // the corner visited last is right and bottom, which is the one returned.
    CdRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    CdPoint last{0, 0};
    for (int y : ys)
        for (int x : xs) {
            const long long dx = x - scx, dy = y - scy;
            const long long nx = tcx + (dx * c + dy * s) / 1024;
            const long long ny = tcy + (dy * c - dx * s) / 1024;
            last = CdPoint{static_cast<int32_t>(std::clamp<long long>(nx, INT32_MIN, INT32_MAX)),
                           static_cast<int32_t>(std::clamp<long long>(ny, INT32_MIN, INT32_MAX))};
            box = CdRect{std::min(box.left, last.x), std::min(box.top, last.y),
                         std::max(box.right, last.x), std::max(box.bottom, last.y)};
        }
    *rect = box;
    return last;
}

int Get_CapturePageDicLine(CdImage *canvas, const CdRect *touch) {
    // The results are cleared before the arguments are checked, so a call with a null argument
    // leaves no pick or line of an earlier call behind.
    DocuLnNum = 0;
    TransLineStr[0] = 0;
    procStatus(14) = 0;
    if (canvas == nullptr || touch == nullptr) return 0;
    const int n = std::clamp(boardDicNum, 0, kPageDicMax);
    int chosen = -1;
    long long best = 0;
    for (int i = 0; i < n; ++i) {
        const PageDicEntry &e = boardPageDic[i];
        const CdRect box = movedOut(e.imageBox, 2);
        Draw_TBoxMarkCD24(canvas, &box, e.state ? 1 : 3, 2);
        // Edges are inclusive, hence the + 1: a box ending at 20 and a touch starting at 18 share
        // 3 columns. Both extents must be positive on their own, because two negative ones would
        // multiply to a positive area. On equal areas the earlier entry stays chosen.
        const long long ow = static_cast<long long>(std::min(e.imageBox.right, touch->right)) -
                             std::max(e.imageBox.left, touch->left) + 1;
        const long long oh = static_cast<long long>(std::min(e.imageBox.bottom, touch->bottom)) -
                             std::max(e.imageBox.top, touch->top) + 1;
        if (ow > 0 && oh > 0 && ow * oh > best) {
            best = ow * oh;
            chosen = i;
        }
    }
    if (chosen >= 0) {
        const PageDicEntry &e = boardPageDic[chosen];
        const CdRect box = movedOut(e.imageBox, 4);
        // The pick is marked after the loop, so no entry box is drawn over its mark.
        SetWordMarkCD24(canvas, &box, 1);
        procStatus(14) = 1;
        uint16_t word[kLineStrUnits];
        pickedWord(chosen, e, word, kLineStrUnits);
        remember(word);
        if (Tch_Mode & kCaptureLineBits) append(TransLineStr, kLineStrUnits, captureLineOf(e));
    }
    // Without a pick entry 0 only fills the reference parameter; picked is false then, and
    // addDocuLine reads neither index nor entry.
    if (Tch_Mode & kDocuLineBit)
        addDocuLine(std::max(chosen, 0), chosen >= 0 ? boardPageDic[chosen] : boardPageDic[0],
                    chosen >= 0);
    return DocuLnNum;
}

}  // extern "C"
