// Rotation of gray and colour images in their own buffers: exact quarter and half turns for
// orientation changes, and turns by any angle about the image centre with 12-bit fixed-point
// bilinear sampling for deskewing. A positive angle turns the picture clockwise on screen. Every
// operation returns 1 when it turned the image and 0 when nothing changed: an angle in the
// no-change window (-0.01 to 0.02), an angle that is not finite or beyond +-10000 degrees, an
// unsupported depth, an image without pixels, or a work buffer the arena cannot give.
//
// Quarter turns keep the buffer: the turned image takes the width, height and bytes per line that
// fit into the old byte size, so a wide image whose turned rows need more bytes than it holds loses
// its last columns. Everything a turn by any angle does not cover gets the fill byte, and so do the
// outermost rows and columns.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

int DegreeAngleCW_RotationCD8(int fill, float angle, CdImage *image);
int DegreeAngleCW_RotationCD24(int fill, float angle, CdImage *image);
int DegreeAngleCW_KeepRotationCD8(int fill, float angle, CdImage *image);
int DegreeAngleCW_KeepRotationCD24(int fill, float angle, CdImage *image);
// Raw 8-bit buffer of rows lines of rowBytes bytes. Quarter turns transpose it without padding
// (rows bytes a line, rowBytes lines; the caller takes over that geometry). With mode 8 a buffer
// holding only 0 and 255 stays two-level through a turn by any angle.
int DegreeAngleCW_RotationImage(int mode, int fill, float angle, unsigned char *buffer,
                                int rowBytes, int rows);
int DegreeAngleCW_RotationImage24bit(int unused, int fill, float angle, unsigned char *buffer,
                                     int width, int height);
// Three planes of width x height bytes, one after another, each turned with fill 255.
int Rotate_RGBrawImage(float angle, unsigned char *buffer, int width, int height);
int CD8_RotationImage(CdImage *image, float angle);
// Exact turn (90, 180 or 270) of a width x height buffer; the new width is the old height.
void DegAng90(int angle, unsigned char *buffer, int width, int height);

#pragma GCC visibility pop
}  // extern "C"

// How a rotation ended, for the deskews, which must tell a refused turn from a failed one.
enum class CdTurn { kTurned, kUnchanged, kNoMemory };

// The rotations behind the exported operations. bytesPerPixel is 1, 3 or 4; snap is the fraction
// (out of 4096) below which the lower sample is taken unblended; exact enables the quarter turns;
// binaryMode keeps a two-level 8-bit buffer two-level.
struct CdTurnParams {
    int fill;
    float angle;
    int bytesPerPixel;
    int snap;
    bool exact;
    bool padRows;  // quarter turns pad the new rows to 4 bytes (records) or not (raw buffers)
    bool binaryMode;
};
CdTurn cdRotate(CdImage *image, const CdTurnParams &how);
