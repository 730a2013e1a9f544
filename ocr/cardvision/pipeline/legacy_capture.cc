// The legacy capture entry and the stubs (see legacy_capture.h).
#include "ocr/cardvision/pipeline/legacy_capture.h"

#include <chrono>
#include <climits>
#include <cmath>

#include "ocr/cardvision/pipeline/focus.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/preview_entries.h"

extern "C" {
// 0x13 contains bit 0x10, so from load road 0 goes to the dictionary preview and road 4 runs the
// lens search. Road 0 reaches its PreView_Focus branch only once that bit has been cleared.
int PreView_Opt = 0x13;
int PreView_Focus = 0;
}

namespace {

constexpr int kDicPreviewBit = 0x10;
constexpr int kFocusRoad = 4;
constexpr int kGuideRoad = 0;
constexpr int kTuningValue = 16;

tavi::cardvision::LegacyCapture g_capture;

int clockReading() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // The remainder keeps the 64-bit count within 0 to INT_MAX - 1. It starts again at 0 after
    // about 24.8 days, so a later reading can be smaller than an earlier one.
    return static_cast<int>(ms % INT_MAX);
}

// Sets a guard for a scope; false when it was already set.
class Guard {
  public:
    // owner_ takes the old state before the body sets the flag. A nested guard is therefore no
    // owner, and its destructor leaves the flag set for the outer one.
    explicit Guard(bool &flag) : flag_(flag), owner_(!flag) { flag_ = true; }
    ~Guard() {
        if (owner_) flag_ = false;
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    bool owner() const { return owner_; }

  private:
    bool &flag_;
    bool owner_;
};

void guideFrames(CdImage *frame) {
    const bool small = PreView_Focus < 2;
    const int w = small ? 200 : 240, h = small ? 150 : 180;
    // Right and bottom are inclusive, hence the - 1: a 640 x 480 frame with the small box gives
    // 220, 165 to 419, 314.
    const CdRect box{(frame->width - w) / 2, (frame->height - h) / 2,
                     (frame->width - w) / 2 + w - 1, (frame->height - h) / 2 + h - 1};
    Draw_GuideCornersCD24(frame, &box, 1);
    const CdRect out{box.left - 4, box.top - 4, box.right + 4, box.bottom + 4};
    Draw_GuideCornersCD24(frame, &out, 2);
}

bool inRange(const unsigned char *code2, int low, int high) {
    if (code2 == nullptr) return false;
    const int v = code2[0] << 8 | code2[1];
    return v >= low && v <= high;
}

}  // namespace

namespace tavi::cardvision {

LegacyCapture &legacyCapture() { return g_capture; }

}  // namespace tavi::cardvision

extern "C" {

int PELICAN_ImageCapture(CdImage *frame, int, int road) {
    if (!g_capture.started) {
        g_capture.started = true;
        g_capture.firstClock = clockReading();
    }
    if (frame != nullptr) {
        if (road == kFocusRoad) {
            if (PreView_Opt & kDicPreviewBit) {
                ++g_capture.focusFrames;
                AppFocus_PreView(frame, g_capture.focusFrames);
            }
        } else if (road == kGuideRoad) {
            if (PreView_Opt & kDicPreviewBit) {
                AppDic_PreView(frame, 0, 0);
            } else if (PreView_Focus != 0) {
                // The count is passed on as road 4 left it. The guides are drawn after the search
                // so that it reads the frame without them.
                AppFocus_PreView(frame, g_capture.focusFrames);
                guideFrames(frame);
            }
        }
    }
    return g_capture.lastClock = clockReading();
}

void AppFocus_PreView(const CdImage *frame, int count) {
    Guard g(g_capture.focusRunning);
    if (!g.owner()) return;
    int stable = 0;
    if (stdDic_PreViewFocussing(frame, PreView_Focus, count, &stable) >= 0)
        SetCam_ISPdatas(kTuningValue);
}

void AppDic_PreView(const CdImage *frame, int mode, int skip) {
    // A skipped call leaves before the guard and the counter, so dicFrames counts only previews
    // handed on.
    if (skip) return;
    Guard g(g_capture.dicRunning);
    if (!g.owner()) return;
    ++g_capture.dicFrames;
    stdDic_PreViewProcessing(frame, mode);
}

int Check_Button(float scale, int x, int y) {
    if (!std::isfinite(scale) || scale <= 0.0f) return 0;
    const double s = scale;
    // Adding half the scale before dividing rounds to the nearest unscaled position. With scale 2,
    // y = 345 gives 173, just past the limit of 172, and x = 100 gives 50, so the button is 50 /
    // 16 + 10 = 13.
    const double yd = (y + s / 2) / s, xd = (x + s / 2) / s;
    // Positions beyond any screen are no button.
    if (!(std::fabs(yd) < INT_MAX) || !(std::fabs(xd) < INT_MAX)) return 0;
    const int ys = static_cast<int>(yd), xs = static_cast<int>(xd);
    if (ys <= 172) return 0;
    if (xs <= 16) return 100;
    if (xs < 112) return xs / 16 + 10;
    return 0;
}

int SetCam_ISPdatas(int) { return 1; }

int is_hanja(const unsigned char *code2) { return inRange(code2, 0xCAA0, 0xFDFF) ? 1 : 0; }

int is_hangul(const unsigned char *code2) { return inRange(code2, 0xB0A1, 0xC8FE) ? 1 : 0; }

void View_img(const unsigned char *, int, ...) {}

int UnsharpMask(void) { return 0; }
int NNrcgn_CdNum(void) { return 0; }
int stdCD2Rect_PCRrcgn(void) { return 0; }
int LinesRecognize_Rcg2(void) { return 0; }

}  // extern "C"
