// The per-frame recognition pipeline of the camera preview and its capture store. The call layer
// hands it the 8-bit gray work image of the guide-rectangle crop; depending on the process
// statuses it compares the frame with the previous one (a steady camera), takes the frame as the
// capture that the document flow reads later, or deskews, binarises, segments and recognises the
// text at the centre of the crop, writing the result boxes into ProcParams (T_datas) in the
// coordinates of the unrotated crop. Every image of a frame comes from the running arena; only
// the capture store lives on the process heap, taken through heapAlloc so that tests can refuse
// it. A frame that cannot get memory gives back what it took, stores no capture, writes no result
// and leaves the process status at 2 at most.
#pragma once

#include <cstddef>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Second process status (ProcParams element 17): 0 off, 1 starting, 2 comparing, 3 steady.
extern int m2ProcessStatus;
// 1 while an accepted capture waits for its confirmation frame.
extern int okProcessStatus;
// Focus value (ProcStatus element 10) of the previous compared frame.
extern int t1_vfocus;
// The capture: the deskewed work image (heap pixels), its skew in degrees, and heap copies of the
// frame's line records (each with a heap profile block) with the cursor of the walk over them.
extern CdImage capCDgs;
extern float capCDgs_fdeg;
extern DicSeg *capDic;
extern int capDic_cnt;
extern int capDic_idx;
extern int capDic_iblk;
// Phrase box of the frame in pixels, and the rows of margin the call layer left above and below
// the guide rectangle (0 to 20).
extern int PhraseBox_wd;
extern int PhraseBox_ht;
extern int MarginTopDn;

// One preview frame (see the file comment). img is overwritten with white when the frame is not
// deskewed; angle gets the removed skew (0 when none). Returns 3 when a confirmed capture ends
// the frame early, else 2.
int Dic_PreViewProcess(CdImage *img, int mode, float *angle);
// The detection-only pass: deskews and binarises the frame and segments it into lines, which it
// drops; img becomes white and the result fields are cleared. Returns 2.
int Detect_PreViewProcess(CdImage *img, int mode);
// Gray work image out (8-bit, width and height set by the caller, pixels given) from the area of
// src starting at rect's left and top; colour sources choose their channels by the colour found.
// 1, or 0 when an image is unusable or the area does not lie in src.
int GetColorHueGray(const CdImage *src, const CdRect *rect, CdImage *out);
// Five-point cross mean of an 8-bit image in place (border pixels keep their values). 1, or 0 when
// the image is unusable or the heap refuses the copy.
int Smooth_CDIMG_gmem(CdImage *img);
// Character blocks of an 8-bit image (boxes needs room for 2000); their count, or -1 when the
// arena refuses the edge map.
int get_CmpAreaBlock(const CdImage *img, CdRect *boxes);
// dst becomes an arena copy of src on an enlarged canvas (0 where the rotation uncovers it),
// turned by degrees. 1, or 0 (dst's pixels null) when src is unusable or the arena refuses.
int ExpCD_DegAngle(const CdImage *src, CdImage *dst, float degrees);
// Turns the point (x, y) about img's centre by degrees, in place.
void Adjust_degRect(const CdImage *img, float degrees, int *x, int *y);
// Frees the capture store.
void Free_CapData(void);

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// The allocator of the capture store and of the smoothing copy; malloc unless a test replaces it.
using HeapAlloc = void *(*)(std::size_t);
extern HeapAlloc heapAlloc;

// The line choice of a frame: the lines of the phrase band through centre keep mark (side) 1,
// lines missing it get mark 0 or lose their block count (areaCount), core boxes under 8 rows
// drop out; a group keeps its block count only while one of its lines is marked.
void selectPhraseLines(DicSeg *segs, int n, const CdImage &img, const CdRect &centre);
// The result boxes of the stored capture (rblkPhrase, kind 1): each line with a positive block
// count once per marked line of its group; ProcParams 30 and 31 get the box and pair counts.
void walkCaptureStore();
// Whether a measured skew (degrees) is turned out of the frame.
bool previewDeskews(float degrees);

// The turn of a point of a deskewed (enlarged) image back into the unrotated image: about the
// unrotated image's centre (cx, cy), less the enlargement margins dx and dy.
struct BackTurn {
    float c, s;
    int cx, cy, dx, dy;
    void map(int &x, int &y) const;
    // Moves the box so that its left and top land on their mapped point, keeping its size.
    void mapBox(int &l, int &t, int &r, int &b) const;
};
// The back-turn of a deskew by angle degrees of img, enlarged by dx and dy.
BackTurn backTurn(float angle, const CdImage &img, int dx, int dy);

// Forgets the statuses and comparison state of the preview (session start).
void resetPreviewState();

}  // namespace tavi::cardvision
