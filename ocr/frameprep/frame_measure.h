// Measurements on an 8-bit gray preview frame that tell the OCR reader when to take a picture:
// contrast stretch of a mostly dark or mostly bright frame, a blur test of the frame's centre, and
// a test of which card borders lie in four strips along a rectangle.
//
// Frames are width x height bytes with rows back to back. Rectangles are half-open. Like the
// conversions, these routines trust their sizes; the JNI layer checks them against the arrays.
// The border test keeps its strips and threshold in module state, so one call runs at a time.
#pragma once

#include <cstdint>

#include "ocr/ocr_result.h"

struct KelRect {
    int left;
    int top;
    int right;
    int bottom;
};

// Which strip of the border test is which: also the bit of the side in the result mask.
enum KelSide { KEL_SIDE_LEFT = 0, KEL_SIDE_TOP = 1, KEL_SIDE_RIGHT = 2, KEL_SIDE_BOTTOM = 3 };

extern "C" {

// Answers of glyphContrastStrech: which stretch it made, if any.
enum GlyphStretch { GLYPH_FRAME_KEPT = 1, GLYPH_STRETCHED_DARK = 2, GLYPH_STRETCHED_BRIGHT = 3 };

// Stretches a mostly dark (GLYPH_STRETCHED_DARK) or mostly bright (GLYPH_STRETCHED_BRIGHT) frame
// to the full range in place; answers GLYPH_FRAME_KEPT and leaves the frame alone otherwise.
int glyphContrastStrech(uint8_t *gray, int width, int height);

// 0 when the centre of the frame holds enough sharp transitions, 1 when it is blurred.
int checkBlurredFields(const uint8_t *gray, int width, int height, int threshold, int countLimit,
                       int lineLimit);

// Side mask of the card borders found in the strips along (left, top, right, bottom): bit 0 left,
// bit 1 top, bit 2 right, bit 3 bottom. OCR_NO_BUFFER when the strips' memory cannot be had.
int EdgeDetection(const uint8_t *gray, int width, int height, int left, int top, int right,
                  int bottom, int stripHeight, int stripWidth, int percent, int edgeThreshold);

// Lays out the four strips in m_pSidesRect; OCR_OK on success.
int Set_edge_area(int left, int top, int right, int bottom, int stripHeight, int stripWidth);

// Fills a rectangle: OCR_FAILED for a null rectangle, else OCR_OK.
int KelSetRect(KelRect *rect, int left, int top, int right, int bottom);

// 1 when the strip holds a border, 0 when not, OCR_NO_BUFFER when its mark map cannot be had.
// Compares edge responses with invalidateEdgeValue, which EdgeDetection sets for its call.
int IsEdgeDetected(const uint8_t *strip, int width, int height, int percent);

// Mean level of the image's inner area (every other row, one eighth of margin on each side).
int Get_avgValueCard(const uint8_t *img, int width, int height);

}  // extern "C"

// Module state of the border test (the threshold of the running call, the strip rectangles and the
// strip copies, which are freed before EdgeDetection returns).
extern int invalidateEdgeValue;
extern KelRect m_pSidesRect[4];
extern uint8_t *m_pSideData[4];
