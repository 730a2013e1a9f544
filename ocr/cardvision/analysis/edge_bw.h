// Edge-driven binarisation of 8-bit gray images and contour measures of black-and-white ones
// (0 black, 255 white). CDimg_IEdgeBW builds min and max maps around dark-stroke edges, as the
// threshold-map binarisers do, but on the process heap and with its own spreading; Edge_Binary
// cuts the gray plane at a level of its centre and keeps the outlines of strong dark edges
// (Get_QuadEdge_forBOX, feat_contour) as ink. Get_MaxValidArea, stdGet_MaxBlock and
// Contour_Anchor measure the boxes of traced outlines. Every memory request is checked: a
// binariser without its memory leaves its output all white, a measure changes nothing and finds
// nothing.
#pragma once

#include <cstddef>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Binarises input into output (same bytes per line and height, pixels of the caller): mode 0
// builds the maps on the input, any other mode on a smoothed copy with averaged spreading, and a
// positive mode also evens out the max map between pixels of similar gray. passes spreading
// passes (mode 0: both maps for the first 4, then the min map alone); level sets the blend weight
// level x 128 / 100; afterwards every level up to the one below which darkHalfPercent / 2 % of the
// black pixels lie turns black, when that level is at most 90.
void CDimg_IEdgeBW(int mode, const CdImage *input, CdImage *output, int threshold, int passes,
                   int level, int darkHalfPercent);
// Equalises gray (bpl x height, in place) and writes into out (the same size) the outlines of its
// strong dark edges as 0 on 255. Without memory gray is left as it was and out is all 255.
void Get_QuadEdge_forBOX(unsigned char *gray, unsigned char *out, int bpl, int height, int level);
// Replaces gray by 0 and 255: white where it is brighter than the level of its centre region
// below which percent + 5.5 % of the pixels lie and off the strong-edge outlines, else black.
// Without memory the plane becomes all 255.
void Edge_Binary(int level, int percent, unsigned char *gray, int bpl, int height);
// Replaces a black-and-white plane by the outlines of its contours of at least 5 moves: those of
// more than limit moves at least 2 across each way, the shorter ones at least 3. 1; 0 with the
// plane unchanged without memory.
int feat_contour(unsigned char *bw, int bpl, int height, int limit);
// Narrows the rectangle (inside an image of the given stride; the caller vouches for its rows) to
// the union of the boxes of the contours inside it that are wider than a third of it; unchanged
// when none is, or when the rectangle is inverted or outside the stride.
void Get_MaxValidArea(const unsigned char *pixels, int stride, int *left, int *top, int *right,
                      int *bottom);
// The number of black pixels inside the box of the largest outer contour of at least 4 moves; 0
// when there is none. The image comes back strictly black and white.
int stdGet_MaxBlock(CdImage *bw);
// Boxes (at most 100, rects must hold 100) of outer contours of at least 81 moves, 20 or more
// across each way, outside the central three fifths in both directions and at least half black.
// Returns their count; the image comes back strictly black and white.
int Contour_Anchor(CdImage *bw, CdRect *rects);

#pragma GCC visibility pop
}  // extern "C"

namespace cdedge {

// The process-heap allocator of CDimg_IEdgeBW, stdGet_MaxBlock and Contour_Anchor (freed with
// free); malloc unless a test replaces it.
extern void *(*heapAlloc)(std::size_t);

// The four planes of CDimg_IEdgeBW's map block, each stride x height bytes.
enum MapPlane { kMin = 0, kMinWork = 1, kMax = 2, kMaxWork = 3 };

// Builds CDimg_IEdgeBW's maps into block (4 x stride x height bytes) from work (the input or
// its smoothed copy; gray is the input, which the equalisation compares).
void buildMaps(int mode, const CdImage *gray, const unsigned char *work, int threshold, int passes,
               unsigned char *block);

}  // namespace cdedge
