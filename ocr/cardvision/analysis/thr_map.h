// Threshold-map binarisation of 8-bit gray images. Around pixels that look like part of a dark
// stroke, a min map and a max map record the darkest and brightest values of the 3x3 window; the
// maps are spread to nearby pixels and a pixel turns black (0) when its gray value is at or below
// a blend of its min and max. Output images are filled with 255 first; a binariser that cannot get
// its memory leaves the output all white.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// The map block while CDimg_2thBW or CDimg_2thPureBW runs; null otherwise.
extern unsigned char *rpt_thdata;
// When nonzero, the percentage of CDimg_2thBW's white cut for its next call only (else 80).
extern int DelWhiteBalance;

// Map builders. Each returns an arena block (freed by the caller with Mpree) of
// 2 x bytesPerLine x height bytes, the min map followed by the max map, or null for an unusable
// image (not 8-bit, null pixels, empty) or when the arena cannot supply the block.
unsigned char *GetTh_MinMaxData(int twoPasses, const CdImage *image, int threshold);
unsigned char *GetTh_BWThData(const CdImage *image, int threshold);
unsigned char *GetTh_FastBWThData(const CdImage *image, int threshold);
unsigned char *GetTh4_BWThPatt(const CdImage *image, int threshold);
// Writes the min map into dst's pixels (same geometry as image) and returns the max map alone
// (bytesPerLine x height bytes).
unsigned char *GetTh8_BWThPatt(const CdImage *image, CdImage *dst, int threshold);
// The first half of the block is an edge mask: 0 at pixels whose pattern measure reaches the
// threshold, else 255. The second half is 0.
unsigned char *GetTh_BWThPatt0(const CdImage *image, int threshold);
unsigned char *new_GetTh_BWThData(int unused, const CdImage *image, int threshold);
// Fills gaps of up to 2 bytes beside set values in both maps, in place; the save buffers (each
// stride x height bytes) receive the maps as they were.
void DistMinMax(unsigned char *minMap, unsigned char *maxMap, unsigned char *saveMin,
                unsigned char *saveMax, int stride, int width, int height);

// Binarisers: image is the 8-bit input, dst an output of the same geometry (pixels allocated by
// the caller). level is the blend level (weight level x 160 / 100, capped at 255).
void CDimg_PattBW(const CdImage *image, CdImage *dst, int threshold, int level);
void CDimg_EdgeBW(const CdImage *image, CdImage *dst, int threshold, int level);
void CDimg_2thPureBW(const CdImage *image, CdImage *dst, int threshold, int level, int minContrast);
// Binarises, closes white gaps of up to gapLength pixels (0: none), blackens the darkest 5 % of
// the black pixels' levels over the whole image and whitens levels at or above twice the white
// cut's level.
void CDimg_2thBW(int unused, const CdImage *image, CdImage *dst, int threshold, int level,
                 int minContrast, int gapLength);
void CDimg_EdgeThBW(int unused, const CdImage *image, CdImage *dst, int threshold, int unused2,
                    int level);
// Gives out image's record with new arena pixels (freed by the caller) and binarises into them.
// 1, or 0 with null pixels when the image is unusable or the arena is short.
int Get2CDimg_EdgeThBW(int unused, const CdImage *image, CdImage *out, int threshold, int unused2,
                       int level);
// Binarises the rectangle grown by 8 pixels (inside the image) and copies only the rectangle's
// pixels into out at the same positions; the rest of out is left as it was.
void CDimg_2thRectBW(int unused, const CdImage *image, const CdRect *rect, CdImage *out,
                     int threshold, int level, int minContrast, int gapLength);
// Maps built on a half-size copy; after binarising, every pixel at or below the level under
// which darkCutPercent % of the black pixels lie turns black.
void CDHalfimg_2thBW(const CdImage *image, CdImage *dst, int threshold, int level, int minContrast,
                     int darkCutPercent);

#pragma GCC visibility pop
}  // extern "C"

namespace cdthr {

// The threshold between a pixel's min L and max H for blend weight k (256ths of the way from L to
// H); weights 0 and 128 give the midpoint.
inline long long blend(long long k, int L, int H) {
    if (k == 0 || k == 128) return (L + H) >> 1;
    return ((256 - k) * L + k * H) >> 8;
}

// The first level below `levels` at which the running sum of hist exceeds limit, or -1.
inline int firstLevelOver(const long long hist[256], long long limit, int levels) {
    long long sum = 0;
    for (int j = 0; j < levels && j < 256; ++j) {
        sum += hist[j];
        if (sum > limit) return j;
    }
    return -1;
}

}  // namespace cdthr
