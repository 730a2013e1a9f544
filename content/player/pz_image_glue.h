// Picture decoding for the loader over libjpeg and libpng, with C linkage. Every failure of the
// libraries comes back to the caller as a result; none ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "content/base/cast_records.h"

extern "C" {

// Opens this thread's JPEG decoder over the file at `path`, or (path null) over `size` bytes at
// `data`, which must stay valid until the data call, and fills `header` as a 24-bit bottom-up
// bitmap. 1 on success, 0 on failure (nothing stays open). An image still open on the thread is
// closed first.
int JPEGtoBMPHeader(const char *path, const uint8_t *data, int size, BITMAPINFOHEADER *header);
// Decodes every row of the open image into the rows that end at `end` (the first decoded row is
// the last row of the buffer), as blue, green, red bytes, then closes the decoder. Rows the data do
// not reach stay as they are. 1 when every row was decoded, 0 otherwise.
int JPEGtoBMPData(const BITMAPINFOHEADER *header, uint8_t *end);
// Closes this thread's open image, if any, without decoding it.
void JPEGtoBMPCancel(void);

// The answers of ReadPngFromMemory: decoded (the caller frees the pixels); no PNG signature, or
// data that end early or are corrupt; the decoder or its header record cannot be made; a depth
// other than 8; no memory for the pixels (or an image past the loader's ceiling).
enum PngReadResult {
    kPngDecoded = 0,
    kPngCorrupt = 1,
    kPngNoDecoder = 2,
    kPngNoHeaderRecord = 3,
    kPngNotEightBit = 4,
    kPngNoMemory = 5,
};

// Decodes a PNG of `size` bytes: 8-bit depth only; gray becomes RGB, colour comes out as BGR(A);
// rows bottom-up, each padded to a multiple of 4 bytes (`*rowBytes`). A PngReadResult.
int ReadPngFromMemory(const uint8_t *data, int size, int *width, int *height, int *rowBytes,
                      int *bitsPerPixel, uint8_t **pixels);
// Decodes and frees; the same result.
int ReadPngTest(const uint8_t *data, int size);

// count items of `size` bytes from `file` into `buffer`; the number of whole items read.
size_t fread_streem(void *buffer, size_t size, size_t count, FILE *file);
}
