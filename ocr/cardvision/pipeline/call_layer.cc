// The call layer (see call_layer.h): ProcParams into module state, the frame or page into the
// screen's orientation, the guide rectangle into a work area, one arena per call, the flows, and
// the result coordinates back into the caller's.
#include "ocr/cardvision/pipeline/call_layer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/pipeline/document.h"
#include "ocr/cardvision/pipeline/focus.h"
#include "ocr/cardvision/pipeline/frame_convert.h"
#include "ocr/cardvision/pipeline/frame_measure.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"

extern "C" {
int Jpg_status[32];
int ScreenDirection = 0;
// Pixels are held only during the still-page set-up; between calls just the size stays, and
// Ostrel_imgLibJNI_cdDocuRcgnProcess maps its work area from it.
CdImage CDdocu = {};
// Grey page that the still-page set-up leaves on the heap for Ostrel_imgLibJNI_CdImage2DocuArea,
// which frees it.
CdImage CDi8docu = {};
JpgData jpgDt = {};
int fontLoadflg = 0;
char DLLPath[1024] = "/sdcard/Orvanta/";
char External_OCRPath[512] = "/sdcard";
const float HeXa_magnif[16] = {1.0f, 1.2f, 1.5f, 1.75f, 2.0f, 2.25f, 2.5f, 2.75f,
                               3.0f, 3.5f, 4.0f, 4.5f,  5.0f, 6.25f, 7.5f, 0.0f};
}

namespace {

using tavi::cardvision::heapAlloc;
using tavi::cardvision::kProcParamsLen;
using tavi::cardvision::procParam;
using tavi::cardvision::procStatus;
using tavi::cardvision::sizesUsable;
using tavi::cardvision::WorkArea;

constexpr int kFocusOnlyBit = 0x04;
constexpr int kMagnifyBit = 0x80;
constexpr int kOneLineBit = 0x1000;
constexpr int kSkipCode = 39;
constexpr int kMaxMargin = 20;
constexpr long long kArenaExtra = 0x80000;
constexpr long long kStillArenaExtra = 4 << 20;
// Entries start at index 40 and take five ints each; mapResults clamps the caller's count to this
// so it cannot index past the array.
constexpr int kMaxEntries = (kProcParamsLen - 40) / 5;

bool g_cardOpened = false;
// Whether the running preview frame reached the pipeline: a frame that only had its focus
// measured wrote no results, so none are mapped.
bool g_frameRecognised = false;

// Saturating float to int, truncating toward zero.
int toInt(float v) {
    // NaN is the one value unequal to itself. It and the two limits are handled first because
    // casting a float outside the int range is undefined; 2147483520 is the largest float below
    // 2^31.
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT_MAX;
    if (v <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(v);
}

void clearTexts() {
    for (int k = 0; k < 4; ++k) TransWord[k * kLineStrUnits] = 0;
    TransLineStr[0] = 0;
}

// Binds the call's arrays and loads the mode, direction and statuses.
void loadParams(int *params, int *status) {
    // The arrays stay the caller's, while the mode, direction and statuses are copied; a change to
    // mProcessStatus reaches the caller only when an entry point's finish writes it back to
    // params[20].
    T_datas = params;
    T_status = status;
    Tch_Mode = params[10];
    ScreenDirection = params[27];
    mProcessStatus = params[20];
    m2ProcessStatus = params[17];
}

// The caller's arrays may be gone after the call returns, so every entry point that binds them
// clears the pointers on its way out.
void unbind() { T_datas = T_status = nullptr; }

// The clockwise quarter turn that brings a frame into the screen's orientation.
int turnFor(int direction) {
    switch (direction) {
        case 90:
            return 270;
        case 180:
            return 180;
        case 270:
            return 90;
        default:
            return 0;
    }
}

// Turns a 32-bit image for the screen direction; false when the turn could not get memory.
bool turnToScreen(CdImage &im) {
    const int angle = turnFor(ScreenDirection);
    if (angle == 0) return true;
    return DegreeAngleCW_RotationCD24(0, static_cast<float>(angle), &im) == 1;
}

long long mapX(long long v, const WorkArea &a) {
    return toInt(static_cast<float>(v + a.guide.left) * a.sx);
}
long long mapY(long long v, const WorkArea &a) {
    // The work area starts margin rows above the guide, hence the subtraction: top 100, margin 20
    // and sy 0.5 take row 50 to frame row 130 and then to 65.
    return toInt(static_cast<float>(v + a.guide.top - a.margin) * a.sy);
}

// Result rectangle, points or entries from work-area into caller coordinates.
template <typename MapX, typename MapY>
void mapResults(MapX mx, MapY my) {
    // Values are rewritten in place, so a result may be mapped once only; a second pass would
    // scale it again.
    auto x = [&](int i) { procParam(i) = static_cast<int>(mx(procParam(i))); };
    auto y = [&](int i) { procParam(i) = static_cast<int>(my(procParam(i))); };
    if (procParam(25) > 0) {
        x(22);
        y(23);
        x(24);
        y(25);
    }
    if (Tch_Mode & kOneLineBit) {
        // One-line mode holds three points at 40 to 45 in place of the entry list, so the loop
        // over entries is skipped.
        for (int i = 40; i <= 44; i += 2) {
            x(i);
            y(i + 1);
        }
        return;
    }
    const int entries = std::clamp(procParam(30), 0, kMaxEntries);
    // Four of an entry's five ints are coordinates; for k = 1 indices 45 to 48 are mapped and 49
    // is left alone.
    for (int k = 0; k < entries; ++k) {
        x(40 + 5 * k);
        y(41 + 5 * k);
        x(42 + 5 * k);
        y(43 + 5 * k);
    }
}

void mapWorkResults(const WorkArea &a) {
    mapResults([&](long long v) { return mapX(v, a); }, [&](long long v) { return mapY(v, a); });
}

// An 8-bit arena image of the work area's size, or pixels null.
CdImage arenaWork(const WorkArea &a) {
    CdImage w{nullptr, a.bytesPerLine, 8, a.width, a.height, 0};
    w.pixels = cdimg::arenaBytes(static_cast<long long>(a.bytesPerLine) * a.height);
    return w;
}

long long arenaSize(const WorkArea &a) {
    // Computed in 64 bits because Start_MemMana takes an int and callers compare with INT_MAX
    // first. A stride of 400 and 200 rows give (80000 + 524288) * 8 = 4834304 bytes.
    return (static_cast<long long>(a.height) * a.bytesPerLine + kArenaExtra) * 8;
}

// The frame's heap buffer, freed at the end of the preview call.
struct FrameBuffer {
    int *pixels = nullptr;
    // Set only for a buffer allocated by the preview call itself; the caller's argbOut is used
    // without being freed.
    bool owned = false;
    ~FrameBuffer() {
        if (owned) std::free(pixels);
    }
};

// The preview road's processing once the work area is known; false when memory cannot be had.
bool previewWork(const CdImage &frame, const WorkArea &area, int *result) {
    const long long size = arenaSize(area);
    if (size > INT_MAX) return false;
    stdCD_OpenCard(0);
    if (!Start_MemMana(static_cast<int>(size))) return false;
    CdImage work = arenaWork(area);
    if (work.pixels == nullptr) {
        End_MemMana();
        return false;
    }
    const CdRect r = area.rect();
    const int guide[4] = {area.guide.left, area.guide.top, area.guide.right, area.guide.bottom};
    // The document road gets a white image and does not read the frame, whose pixels are null at
    // status 3 and up.
    if (mProcessStatus >= 3) {
        std::memset(work.pixels, 255, static_cast<size_t>(cdimg::byteSize(&work)));
        *result = Ostrel_DocumentProcessing(&work, area.sx, area.sy, guide, procParam(11),
                                            procParam(12), procParam(13));
    } else {
        float scratch = 0;
        GetColorHueGray(&frame, &r, &work);
        Ostrel_ImageProcessing(&r, &work, area.sx, area.sy, guide, procParam(11), procParam(12),
                               procParam(13), &scratch);
        *result = 0;
    }
    Mpree(work.pixels);
    End_MemMana();
    return true;
}

void freeHeapImage(CdImage &im) {
    // Only the pixel pointer is cleared. A second call then frees null, which does nothing, and
    // the size of CDdocu stays readable for the later document call.
    std::free(im.pixels);
    im.pixels = nullptr;
}

}  // namespace

namespace tavi::cardvision {

bool sizesUsable(long long w, long long h) { return w > 0 && h > 0 && w * 4 * h <= INT_MAX; }

bool mapWorkArea(const int *params, int width, int height, WorkArea *out) {
    if (params[2] <= 0 || params[3] <= 0 || width <= 0 || height <= 0) return false;
    WorkArea a{};
    // Scales go from image to caller, so the guide is divided by them here and results are
    // multiplied by them later: a 540-wide screen over a 1080-wide image gives sx 0.5, and a guide
    // left of 100 becomes column 200.
    a.sx = static_cast<float>(params[2]) / static_cast<float>(width);
    a.sy = static_cast<float>(params[3]) / static_cast<float>(height);
    CdRect g{
        toInt(static_cast<float>(params[4]) / a.sx), toInt(static_cast<float>(params[5]) / a.sy),
        toInt(static_cast<float>(params[6]) / a.sx), toInt(static_cast<float>(params[7]) / a.sy)};
    g.left = std::max(g.left, 0);
    g.top = std::max(g.top, 0);
    g.right = std::min(g.right, width - 1);
    g.bottom = std::min(g.bottom, height - 1);
    // Clamping can leave nothing when the guide lies outside the image; out is written only after
    // this test has passed.
    if (g.right < g.left || g.bottom < g.top) return false;
    int m = std::min(g.top, kMaxMargin);
    if (height - g.bottom < m) m = height - g.bottom - 1;
    a.guide = g;
    a.margin = m;
    a.width = g.right - g.left + 1;
    a.bytesPerLine = static_cast<int>(cdimg::round4(a.width));
    a.height = g.bottom - g.top + 2 * m + 1;
    *out = a;
    return true;
}

void resetCallLayer() {
    g_cardOpened = false;
    freeHeapImage(CDdocu);
    freeHeapImage(CDi8docu);
    CDdocu = CDi8docu = CdImage{};
    jpgDt = JpgData{};
    MarginTopDn = kMaxMargin;
}

}  // namespace tavi::cardvision

extern "C" {

int CD_OpenCard(const char *dir, int) {
    if (dir == nullptr || dir[0] == 0) {
        DLLPath[0] = 0;
        return OCR_OK;
    }
    // Two bytes are held back for a separator and the terminator, so a longer path is cut at 1022
    // characters.
    const size_t n = strnlen(dir, sizeof DLLPath - 2);
    std::memcpy(DLLPath, dir, n);
    size_t end = n;
    if (dir[n - 1] != '/' && dir[n - 1] != '\\') DLLPath[end++] = '/';
    DLLPath[end] = 0;
    return OCR_OK;
}

int stdCD_OpenCard(int) {
    // Sets the default directory once. A CD_OpenCard made after that keeps its directory, while
    // one made before the first call here is replaced.
    if (!g_cardOpened) {
        CD_OpenCard("/sdcard/Orvanta/", 0);
        g_cardOpened = true;
    }
    return OCR_OK;
}

int CD_EndMemMana(void) {
    End_MemMana();
    return OCR_OK;
}

int Ostrel_SetInit(int storage) {
    whichDBStorage = storage;
    stdCD_OpenCard(0);
    fontLoadflg += Font_Load("gulrim16.fnt", 16);
    KelVAREng_able = 1;
    return fontLoadflg;
}

int Ostrel_SetClose(int level) {
    KelVAREng_able = 0;
    // Levels above 9 release the engine as well as what Free_CapData drops; 1 to 9 do only the
    // latter, and 0 or less just clears the flag above.
    if (level > 9) {
        ocrEngineRelease();
        Free_CapData();
    } else if (level >= 1) {
        Free_CapData();
    }
    return OCR_OK;
}

int Ostrel_ImageProcessing(const CdRect *, CdImage *gray, float, float, const int *,
                           int magnifIndex, int, int, float *scratch) {
    const float magnification = (Tch_Mode & kMagnifyBit) ? HeXa_magnif[magnifIndex & 0xF] : 1.0f;
    tavi::cardvision::writeFocusStatus(gray, magnification);
    clearTexts();
    procStatus(14) = procStatus(15) = procStatus(16) = 0;
    DocuLnNum = 0;
    if (Tch_Mode & kFocusOnlyBit) return 0;
    if (procParam(39) == kSkipCode) return 0;
    // A status 13 of 20 or more passes at once. Below that the frame needs status 10 of at least
    // 1000 and status 11 of at most 50: 15, 1200 and 40 go on, 15, 1200 and 60 stop.
    if (procStatus(13) < 20 && (procStatus(10) < 1000 || procStatus(11) > 50)) return 0;
    // Set only past all the refusals, since the preview call maps coordinates on the strength of
    // this flag.
    g_frameRecognised = true;
    Dic_PreViewProcess(gray, 10, scratch);
    return 0;
}

int Ostrel_imgLibJNI_cdYuvImageProcess(int *argbOut, const unsigned char *nv21, int *params,
                                       int *status) {
    if (params == nullptr || status == nullptr) return OCR_NO_BUFFER;
    loadParams(params, status);
    clearTexts();
    int w = params[0], h = params[1];
    auto finish = [&](int result) {
        params[20] = mProcessStatus;
        params[17] = m2ProcessStatus;
        unbind();
        // The frame's turn may have started an arena before a refusal: no arena outlives the call.
        End_MemMana();
        return result;
    };
    if (!sizesUsable(w, h) || (mProcessStatus < 3 && nv21 == nullptr)) return finish(OCR_NO_BUFFER);
    FrameBuffer buf;
    CdImage frame{nullptr, 4 * w, 32, w, h, 0};
    if (mProcessStatus < 3) {
        // With argbOut given, the converted frame is written straight into the caller's buffer,
        // which must hold w * h ints.
        buf.pixels = argbOut;
        if (buf.pixels == nullptr) {
            buf.pixels = static_cast<int *>(heapAlloc(static_cast<size_t>(w) * 4 * h));
            buf.owned = true;
            if (buf.pixels == nullptr) return finish(OCR_NO_BUFFER);
        }
        Yuv420Data32(buf.pixels, nv21, w, h);
        frame.pixels = reinterpret_cast<unsigned char *>(buf.pixels);
        if (!turnToScreen(frame)) return finish(OCR_NO_BUFFER);
    } else if (ScreenDirection == 90 || ScreenDirection == 270) {
        // No frame is turned on this road, so the sides are swapped by hand to match what a
        // quarter turn would give.
        std::swap(frame.width, frame.height);
        frame.bytesPerLine = 4 * frame.width;
    }
    WorkArea area{};
    if (!tavi::cardvision::mapWorkArea(params, frame.width, frame.height, &area))
        return finish(OCR_NO_BUFFER);
    MarginTopDn = area.margin;
    // The document call needs this size later, but the pixels belong to the caller or to buf and
    // may be gone after this call.
    CDdocu = frame;
    CDdocu.pixels = nullptr;

    int result = 0;
    g_frameRecognised = mProcessStatus >= 3;
    // At status 1 or 2 the stored data is dropped before the frame is worked on, except at status
    // 2 with okProcessStatus 1.
    if (mProcessStatus >= 1 && mProcessStatus <= 2 &&
        !(mProcessStatus == 2 && okProcessStatus == 1))
        Free_CapData();
    if (mProcessStatus == 0) Free_CapData();
    if (!previewWork(frame, area, &result)) {
        mProcessStatus = std::min(mProcessStatus, 2);
        return finish(OCR_NO_BUFFER);
    }
    if (mProcessStatus >= 1 && mProcessStatus < 3) mProcessStatus = 2;
    if (g_frameRecognised) mapWorkResults(area);
    if (mProcessStatus <= 2 && okProcessStatus != 1) Free_CapData();
    return finish(result);
}

int Ostrel_imgLibJNI_JpgImg32CdImage(const unsigned char *jpeg, int *pixels, int, int *params) {
    if (params == nullptr) return OCR_NO_BUFFER;
    // A page left from an earlier set-up is dropped before the checks below, so a refused call
    // leaves nothing to recognise.
    freeHeapImage(CDi8docu);
    loadParams(params, Jpg_status);
    mProcessStatus = 3;
    params[30] = 0;
    Free_CapData();
    freeHeapImage(CDdocu);
    auto finish = [&](int result) {
        params[20] = mProcessStatus;
        unbind();
        return result;
    };
    if (jpeg != nullptr) return finish(OCR_FAILED);
    const int w = params[0], h = params[1], sw = params[2], shh = params[3];
    if (pixels == nullptr || !sizesUsable(w, h) || !sizesUsable(sw, shh))
        return finish(OCR_NO_BUFFER);
    CdImage page{nullptr, 4 * w, 32, w, h, 0};
    // The page needs a buffer of its own: the turn and the crop may replace it, and pixels is
    // overwritten with the screen-sized copy at the end.
    page.pixels = static_cast<unsigned char *>(heapAlloc(static_cast<size_t>(w) * 4 * h));
    if (page.pixels == nullptr) return finish(OCR_NO_BUFFER);
    std::memcpy(page.pixels, pixels, static_cast<size_t>(w) * 4 * h);
    CDdocu = page;
    if (!turnToScreen(CDdocu)) {
        freeHeapImage(CDdocu);
        return finish(OCR_NO_BUFFER);
    }
    // Cut the page to the screen's aspect.
    CdRect cut{0, 0, CDdocu.width - 1, CDdocu.height - 1};
    if (ScreenDirection == 90 || ScreenDirection == 270) {
        // The width that has the screen's aspect at the page's height. An 800 x 500 screen and a
        // 2000 x 1000 page give 1600, so 200 columns go from each side.
        const int fit = toInt(static_cast<float>(sw) /
                              (static_cast<float>(shh) / static_cast<float>(CDdocu.height)));
        if (fit < CDdocu.width) {
            const int l = (CDdocu.width - fit) / 2;
            cut.left = l;
            cut.right = CDdocu.width - 1 - l;
        }
    } else {
        const int fit = toInt(static_cast<float>(shh) /
                              (static_cast<float>(sw) / static_cast<float>(CDdocu.width)));
        if (fit < CDdocu.height) {
            const int t = (CDdocu.height - fit) / 2;
            cut.top = t;
            cut.bottom = CDdocu.height - 1 - t;
        }
    }
    if (cut.left > 0 || cut.top > 0) {
        CdImage cropped{};
        if (!GetRectCDmalloc(&CDdocu, &cut, &cropped) || cropped.pixels == nullptr) {
            freeHeapImage(CDdocu);
            return finish(OCR_NO_BUFFER);
        }
        freeHeapImage(CDdocu);
        CDdocu = cropped;
    }
    WorkArea area{};
    if (!tavi::cardvision::mapWorkArea(params, CDdocu.width, CDdocu.height, &area)) {
        freeHeapImage(CDdocu);
        return finish(OCR_NO_BUFFER);
    }
    MarginTopDn = area.margin;
    const CdRect r = area.rect();
    // Heap rather than arena memory, as this image has to outlive the call until recognition reads
    // it.
    CdImage gray{nullptr, area.bytesPerLine, 8, area.width, area.height, 0};
    gray.pixels = static_cast<unsigned char *>(
        heapAlloc(static_cast<size_t>(area.bytesPerLine) * static_cast<size_t>(area.height)));
    if (gray.pixels == nullptr) {
        freeHeapImage(CDdocu);
        return finish(OCR_NO_BUFFER);
    }
    const int bpp = CDdocu.bitsPerPixel / 8;
    for (int y = 0; y < area.height; ++y) {
        const unsigned char *s = CDdocu.pixels +
                                 static_cast<long>(r.top + y) * CDdocu.bytesPerLine +
                                 static_cast<long>(r.left) * bpp;
        unsigned char *d = gray.pixels + static_cast<long>(y) * gray.bytesPerLine;
        // Plain mean of the first three bytes, 10, 20 and 60 giving 30; a fourth byte is stepped
        // over.
        for (int x = 0; x < area.width; ++x, s += bpp)
            d[x] = static_cast<unsigned char>((s[0] + s[1] + s[2]) / 3);
        std::memset(d + area.width, 255, static_cast<size_t>(gray.bytesPerLine - area.width));
    }
    CDi8docu = gray;
    // Points at the global image, not the local gray, and keeps the scales and offsets that the
    // recognition call maps its results with.
    jpgDt = JpgData{&CDi8docu, area.sx,  area.sy,    r.left,     r.top,
                    r.right,   r.bottom, params[12], params[13], params[11]};
    CdImage screen{reinterpret_cast<unsigned char *>(pixels), 4 * sw, 32, sw, shh, 0};
    // The input has been copied by now, so pixels can receive the picture at screen size; it must
    // hold sw * shh ints as well as the page.
    stdImage2432_ResizeConverter(&CDdocu, &screen, 255);
    freeHeapImage(CDdocu);
    return finish(OCR_OK);
}

int Ostrel_JpgCDProcessing(CdImage *gray, float, float, const int *, int, int, int,
                           float *scratch) {
    clearTexts();
    procStatus(14) = procStatus(15) = procStatus(16) = 0;
    DocuLnNum = 0;
    cblkNum = 0;
    // No focus test stands in the way here, unlike in Ostrel_ImageProcessing: a still page goes
    // straight to recognition.
    Dic_PreViewProcess(gray, 10, scratch);
    return OCR_OK;
}

int Ostrel_imgLibJNI_CdImage2DocuArea(int *params) {
    if (params == nullptr) return OCR_NO_BUFFER;
    // Without a stored page (no set-up since the last recognition, or one with jpeg bytes)
    // there is nothing to recognise.
    if (CDi8docu.pixels == nullptr) {
        End_MemMana();  // the arena a set-up's turn left ends with this call
        return OCR_NO_BUFFER;
    }
    loadParams(params, Jpg_status);
    mProcessStatus = 3;
    params[30] = 0;
    auto finish = [&](int result) {
        params[20] = mProcessStatus;
        unbind();
        return result;
    };
    stdCD_OpenCard(0);
    // Seven times the page plus 4 MiB: a stride of 400 and 300 rows need 840000 + 4194304 =
    // 5034304 bytes.
    const long long size = cdimg::byteSize(&CDi8docu) * 7 + kStillArenaExtra;
    if (size > INT_MAX || !Start_MemMana(static_cast<int>(size))) {
        freeHeapImage(CDi8docu);
        return finish(OCR_NO_BUFFER);
    }
    float scratch = 0;
    const int cropLeftTop[2] = {jpgDt.cropLeft, jpgDt.cropTop};
    Ostrel_JpgCDProcessing(&CDi8docu, jpgDt.xScale, jpgDt.yScale, cropLeftTop, jpgDt.magnifIndex,
                           jpgDt.touchX, jpgDt.touchY, &scratch);
    // The page serves one recognition; a second call without a new set-up returns OCR_NO_BUFFER.
    freeHeapImage(CDi8docu);
    End_MemMana();
    const JpgData d = jpgDt;
    // cropTop comes from the work rectangle itself, so no margin is subtracted as mapY does.
    mapResults([&](long long v) { return toInt(static_cast<float>(v + d.cropLeft) * d.xScale); },
               [&](long long v) { return toInt(static_cast<float>(v + d.cropTop) * d.yScale); });
    return finish(OCR_OK);
}

int Ostrel_DocumentProcessing(CdImage *work, float, float, const int *, int, int, int) {
    procStatus(14) = procStatus(15) = procStatus(16) = 0;
    Dic_DocumentProcessing(work, 10);
    return OCR_OK;
}

int Ostrel_imgLibJNI_cdDocuRcgnProcess(int *params) {
    if (params == nullptr) return OCR_FAILED;
    loadParams(params, Jpg_status);
    auto finish = [&](int result) {
        unbind();
        return result;
    };
    // Relies on the size an earlier preview frame or still-page set-up left in CDdocu; with no
    // such call the size is 0 and mapWorkArea refuses it.
    WorkArea area{};
    if (!tavi::cardvision::mapWorkArea(params, CDdocu.width, CDdocu.height, &area)) {
        End_MemMana();
        return finish(OCR_FAILED);
    }
    MarginTopDn = area.margin;
    stdCD_OpenCard(0);
    const long long size = arenaSize(area);
    if (size > INT_MAX || !Start_MemMana(static_cast<int>(size))) return finish(OCR_FAILED);
    CdImage work = arenaWork(area);
    if (work.pixels == nullptr) {
        End_MemMana();
        return finish(OCR_FAILED);
    }
    std::memset(work.pixels, 255, static_cast<size_t>(cdimg::byteSize(&work)));
    const int guide[4] = {area.guide.left, area.guide.top, area.guide.right, area.guide.bottom};
    Ostrel_DocumentProcessing(&work, area.sx, area.sy, guide, params[11], params[12], params[13]);
    Mpree(work.pixels);
    End_MemMana();
    mapWorkResults(area);
    return finish(OCR_OK);
}

int Ostrel_GetRectCDImage(const CdImage *src, const CdRect *r, CdImage *out) {
    if (src == nullptr || r == nullptr || out == nullptr || src->bitsPerPixel % 8 != 0)
        return OCR_FAILED;
    const int bpp = src->bitsPerPixel / 8;
    if (bpp < 1 || bpp > 4 || !cdimg::usable(src, bpp)) return OCR_FAILED;
    const CdRect c{std::max(r->left, 0), std::max(r->top, 0), std::min(r->right, src->width - 1),
                   std::min(r->bottom, src->height - 1)};
    // A rectangle outside the image gives a size of 0 or less and is refused together with single
    // rows and columns.
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    if (w <= 1 || h <= 1) return OCR_FAILED;
    const long long rowBytes = static_cast<long long>(w) * bpp;
    const long long bpl = cdimg::round4(rowBytes);
    // Four spare rows follow the image and, like the row padding, stay white. The caller owns the
    // buffer on success.
    auto *p = static_cast<unsigned char *>(heapAlloc(static_cast<size_t>(bpl * (h + 4))));
    if (p == nullptr) return OCR_FAILED;
    std::memset(p, 255, static_cast<size_t>(bpl * (h + 4)));
    for (int y = 0; y < h; ++y)
        std::memcpy(p + y * bpl,
                    src->pixels + static_cast<long>(c.top + y) * src->bytesPerLine +
                        static_cast<long>(c.left) * bpp,
                    static_cast<size_t>(rowBytes));
    *out = CdImage{p, static_cast<int32_t>(bpl), src->bitsPerPixel, w, h, src->reserved};
    return OCR_OK;
}

int Ostrel_CD2CD_Resizing(const CdImage *src, CdImage *dst, float fx, float fy) {
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr)
        return OCR_FAILED;
    // At factor 1 the bytes are copied as they lie, up to the smaller of the two sizes, with
    // strides not compared. Other factors are not passed on; they only select the converter.
    if (fx == 1.0f && fy == 1.0f) {
        const long long n = std::min(cdimg::byteSize(dst), cdimg::byteSize(src));
        if (n > 0) std::memcpy(dst->pixels, src->pixels, static_cast<size_t>(n));
        return OCR_OK;
    }
    return stdImage2432_ResizeConverter(src, dst, 0);
}

}  // extern "C"
