// Line choice and line images, and the recognition of one line image: Get_LineFitIdx picks the
// group of segmented line pieces under the touch rectangle and orders it left to right;
// Get_DicLine_CDbw and Get_DicWord_CDbw cut a line out of the deskewed work image, binarise it and
// erase what belongs to neighbouring lines; ZTCDP_Recog_RectLine pads a part of the binarised
// line, removes its residual slant, has the OCR engine read it and maps the character boxes back,
// marking wide gaps as word spaces.
//
// Every image made here comes from the arena; a request the arena refuses refuses the line and
// everything already taken is given back. The images a builder returns are the caller's.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"

extern "C" {
#pragma GCC visibility push(default)

// The line-image set of the running flow; the recognition reads only binLine.
struct NetCDImages {
    CdImage *grayLine;
    CdImage grayRecord;
    CdImage *binLine;
};
extern NetCDImages *NetCDp;

// The flow's line-recognition record: characters of the last line and the flow's buffer.
struct RcgnLineInfo {
    int32_t count;
    RcgnChar *chars;
};

constexpr int kLineFitChosen = 100;  // flag of a chosen entry after Get_LineFitIdx

int ZTCDP_Recog_RectLine(int lang, RcgnLineInfo *info, int sizeA, const CdRect *box, int sizeB,
                         int hundred, int unused, RcgnChar *out);
int ZTCDP_AndroidRectLineOCR(int unused, RcgnLineInfo *info, const CdRect *box, RcgnChar *out);
// The box of src (clipped) with a white margin of its height on both sides and 4 spare rows;
// 1, or 0 when the crop would be 1 pixel or less either way or the arena has no room.
int GetRectCDImage_expForVorn(const CdImage *src, const CdRect *box, CdImage *out);

int Get_LineFitIdx(const CdImage *work, const CdRect *touch, DicSeg *segs, int count,
                   int16_t *index, int16_t *flag);
int Get_DicLine_CDbw(const CdImage *work, CdImage *gray, CdImage *bin, CdImage *dist,
                     CdRect *outBox, DicSeg *segs, int row, int row2, int count);
int Get_DicWord_CDbw(const CdImage *work, CdImage *gray, CdImage *bin, CdImage *dist,
                     CdRect *outBox, DicSeg *segs, int row, int row2, int count);

#pragma GCC visibility pop
}

// Whether a measured line slant (degrees) is turned out before recognition.
bool lineSlantTurns(float degrees);
