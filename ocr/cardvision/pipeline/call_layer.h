// The call layer between the Java natives and the processing flows: the recognition session, and
// the three roads of a processing call. The preview road converts one NV21 camera frame, turns it
// to the screen's orientation, cuts the guide rectangle (with a small vertical margin) as the gray
// work image and runs the focus measures and the preview pipeline, or, from process status 3 on,
// one document step; the still-page road keeps a 32-bit picture as a gray page and recognises it
// at the touch point; the document road reads the captured page one line per call. Every
// processing call opens an arena sized for its work area and ends it before returning (the
// still-page set-up keeps the arena its rotation started), and maps the result coordinates from
// the work area back to the caller's.
//
// The params array handed in must hold tavi::cardvision::kProcParamsLen ints and the status array
// kProcStatusLen ints (the natives pass copies of that size); argbOut and pixels must hold the
// frame's or the screen's pixels and nv21 the whole frame: the natives check those lengths. Sizes
// whose byte counts overflow, screens and frames without pixels and guide rectangles that leave
// no work area are refused here. T_datas and T_status point at the arrays only during a call.
//
// Debug dumps (mode bit 0x08) are not written: they would put personal data on shared storage.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/ocr_result.h"

extern "C" {
#pragma GCC visibility push(default)

// Geometry of the still page: the gray page, the screen pixels per page pixel across and down,
// the crop of the gray page in the turned page (left, top, right, bottom), the touch point and
// the magnification index of the set-up call.
struct JpgData {
    CdImage *gray;
    float xScale;
    float yScale;
    int32_t cropLeft;
    int32_t cropTop;
    int32_t cropRight;
    int32_t cropBottom;
    int32_t touchX;
    int32_t touchY;
    int32_t magnifIndex;
};

extern int Jpg_status[32];
extern int ScreenDirection;
extern CdImage CDdocu;
extern CdImage CDi8docu;
extern JpgData jpgDt;
extern int fontLoadflg;
extern char DLLPath[1024];
extern char External_OCRPath[512];
extern const float HeXa_magnif[16];

// Session. Ostrel_SetInit returns the running total of font loads; Ostrel_SetClose returns 1.
int Ostrel_SetInit(int storage);
int Ostrel_SetClose(int level);
int stdCD_OpenCard(int unused);
int CD_OpenCard(const char *dir, int unused);
int CD_EndMemMana(void);

// The preview road: 0, the document step's OCR_OK from status 3 on, or OCR_NO_BUFFER when memory
// cannot be had or the sizes are refused. argbOut may be null.
int Ostrel_imgLibJNI_cdYuvImageProcess(int *argbOut, const unsigned char *nv21, int *params,
                                       int *status);
int Ostrel_ImageProcessing(const CdRect *crop, CdImage *gray, float sx, float sy, const int *guide,
                           int magnifIndex, int touchX, int touchY, float *scratch);
// The still-page road: set-up (OCR_OK, OCR_FAILED when jpeg bytes are given, OCR_NO_BUFFER for
// refused sizes or memory), recognition at the touch point (OCR_OK, or OCR_NO_BUFFER without a
// stored page or memory) and the work step.
int Ostrel_imgLibJNI_JpgImg32CdImage(const unsigned char *jpeg, int *pixels, int jpegLength,
                                     int *params);
int Ostrel_imgLibJNI_CdImage2DocuArea(int *params);
int Ostrel_JpgCDProcessing(CdImage *gray, float sx, float sy, const int *cropLeftTop,
                           int magnifIndex, int touchX, int touchY, float *scratch);
// The document road: OCR_OK, or OCR_FAILED when the arena cannot be started or there is no work
// area.
int Ostrel_imgLibJNI_cdDocuRcgnProcess(int *params);
int Ostrel_DocumentProcessing(CdImage *work, float sx, float sy, const int *guide, int magnifIndex,
                              int touchX, int touchY);

// Helpers without a caller: a clamped heap crop filled with white (OCR_OK, or OCR_FAILED when the
// crop is 1 pixel wide or high or the heap refuses), and a copy or resize.
int Ostrel_GetRectCDImage(const CdImage *src, const CdRect *r, CdImage *out);
int Ostrel_CD2CD_Resizing(const CdImage *src, CdImage *dst, float fx, float fy);

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// The work area of a processing call: the guide rectangle in image pixels, its margin and the
// size of the work image cut from it.
struct WorkArea {
    CdRect guide;
    int margin;
    int width, height, bytesPerLine;
    float sx, sy;
    // The area in the image: the guide's columns, its rows widened by the margin.
    CdRect rect() const {
        return CdRect{guide.left, guide.top - margin, guide.right, guide.bottom + margin};
    }
};

// True when a w x h image has pixels and its 32-bit byte count fits an int.
bool sizesUsable(long long w, long long h);

// Maps the guide rectangle of params (screen pixels) into an image of width x height; false when
// the screen or image has no pixels or no work area remains.
bool mapWorkArea(const int *params, int width, int height, WorkArea *out);

// Forgets the session's one-time set-up (tests).
void resetCallLayer();

}  // namespace tavi::cardvision
