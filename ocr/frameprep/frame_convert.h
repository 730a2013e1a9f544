// Camera preview frame conversions of the preview helpers: packed RGB565, RGBA 8888, YUYV and UYVY
// pixels to 8-bit gray, and crops of a semi-planar (NV21) frame to gray or to RGB565.
//
// These routines trust their arguments: they read and write exactly the pixels that the counts and
// crop rectangles name. The JNI layer (frameprep_jni.cc) checks every size against the Java arrays
// before it calls them.
#pragma once

#include <cstdint>

extern "C" {

// Gray from packed pixels, count pixels each. Gray weights have 10 fraction bits:
// gray = (306 R + 601 G + 117 B) >> 10.
void glyphRGB565toGRAY(const uint8_t *src, uint8_t *dst, int count);   // 2 bytes, little-endian
void glyphRGB8888toGRAY(const uint8_t *src, uint8_t *dst, int count);  // bytes R, G, B, A
void glyphYUYVtoGRAY(const uint8_t *src, uint8_t *dst, int count);     // dst[i] = src[2i]
void glyphUYVYtoGRAY(const uint8_t *src, uint8_t *dst, int count);     // dst[i] = src[2i + 1]

// Luma of the half-open crop [left, right) x [top, bottom) of a frame whose rows are stride bytes
// apart; dst receives (right - left) x (bottom - top) bytes, row after row.
void glyphYUV422SPtoGRAY(const uint8_t *src, uint8_t *dst, int stride, int left, int top, int right,
                         int bottom);

// RGB565 (16-bit little-endian values) of the same crop of an NV21 frame: frameSize is the whole
// buffer (1.5 bytes a pixel), so the chroma plane starts at (frameSize / 3) * 2 with rows of stride
// bytes, one chroma row for two luma rows, V before U. left must be even.
void glyphYUV422SPtoRGB565(const uint8_t *src, int frameSize, uint8_t *dst, int stride, int left,
                           int top, int right, int bottom);

// Address of the chroma pair of pixel (x, y) in an NV21 frame of w x h. Exported for callers of
// the library; nothing in it uses this.
__attribute__((visibility("default"))) unsigned char *GetUV(unsigned char *base, int x, int y,
                                                            int w, int h);

}  // extern "C"
