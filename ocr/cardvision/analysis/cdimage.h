// Records shared by every part of the card image analysis and by the recognition pipeline above
// it: the image record, the inclusive rectangle, the arena's block header and the component record
// of contour tracing. On this 64-bit host the records take their natural layouts (pointers are 8
// bytes); the field order is the system's own.
#pragma once

#include <cstdint>

#include "ocr/ocr_result.h"

extern "C" {
#pragma GCC visibility push(default)

// An image: rows top to bottom, bytesPerLine a multiple of 4, 8-bit gray (0 black, 255 white),
// 24-bit or 32-bit (B, G, R, A) colour. reserved is never read; record copies carry it along.
struct CdImage {
    unsigned char *pixels;
    int32_t bytesPerLine;
    int32_t bitsPerPixel;
    int32_t width;
    int32_t height;
    uint32_t reserved;
};

// Rectangle of image pixels; right and bottom are inclusive.
struct CdRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The header in front of every arena block (see mem_mana.h).
struct MemNode {
    void **retptr;        // caller's variable holding this block's pointer, rewritten by compaction
    int32_t id;           // allocation number while in use, 0 when free, 1 on a fresh start node
    int32_t freeSize;     // bytes behind the header of a free node; 0 in use and on the end node
    MemNode *next;        // null on the end node
    MemNode *prev;        // null on the start node
    unsigned char *data;  // the address right behind the header; null once absorbed by a merge
};

// One connected component (or one piece of a cut component) found by contour tracing; a chain of
// records whose head describes the whole chain. Fields below edgeRuns' neighbours that the
// tracing does not write belong to the segmentation.
struct SegBlock {
    SegBlock *next;
    SegBlock *prev;
    SegBlock *last;
    CdRect frontBox;
    CdRect rearBox;
    CdRect box;
    CdRect areaBox;
    CdRect ownBox;
    int32_t areaId;
    int32_t areaCount;
    int32_t blockNo;
    int32_t traceHeight;
    int32_t height;
    int32_t width;
    int32_t charNum;
    int32_t mergeNum;
    int32_t state;
    int32_t edgeRuns;
};

// One text line found by the segmentation, in full-picture coordinates. state: 1 when built, 0
// dropped, 2 dropped or doubtful, 4 or 8 a kept reverse-video line; pass: 0 normal, 10 reverse
// video; side: 1, or 0 for a line left of a column separator; areaCount: chains of the line's area
// on its leader, 0 on the area's other lines. block points into the segmentation's work buffer and
// is stale once the segmentation has returned. upper and lower share one arena block of
// (width + 2) x 4 bytes that the record owns (free it through upper): per column of box, the
// highest and lowest covered row relative to box.top, 0 and 0 for an empty column.
struct DicSeg {
    int32_t state;
    int32_t pass;
    int32_t side;
    int32_t charNum;
    int32_t edgeRuns;
    int32_t areaId;
    int32_t areaCount;
    int32_t width;
    int32_t height;
    CdRect box;
    CdRect areaBox;
    SegBlock *block;
    int16_t *upper;
    int16_t *lower;
};

// Segmentation state kept between calls: the typical character height of the last segmentation
// image. The remaining words are unused.
struct SegLineInfo {
    int32_t charHeight;
    int32_t reserved[7];
};

#pragma GCC visibility pop
}  // extern "C"
