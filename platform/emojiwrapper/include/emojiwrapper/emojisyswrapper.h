/*
 * Emoji wrapper library of the platform: plain C functions over the platform's image decoder, so
 * that code outside the framework can decode an animated image as a "movie", pick the frame shown
 * at a given time and copy it into bitmaps. The emoji cache loads this library by name at run
 * time and binds the functions by symbol; the emoji manager's own code links it to make, read and
 * free the bitmaps it hands to the cache.
 *
 * Images are GIF87a/GIF89a. Times are milliseconds (GIF frame delays are hundredths of a second).
 * Bitmaps hold 32-bit pixels, bytes red, green, blue, alpha in memory order, alpha 0 or 255;
 * transparent pixels are all zero.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WrapperMovie WrapperMovie;
typedef struct WrapperBitmap WrapperBitmap;

/* Size of the image's canvas in pixels; 0 for NULL. */
int wrapper_SkMovie_width(WrapperMovie *movie);
int wrapper_SkMovie_height(WrapperMovie *movie);
/* True when the first frame covers the canvas and no frame has a transparent colour or clears
 * its area to the background: then no pixel of any frame is transparent. */
bool wrapper_SkMovie_isOpaque(WrapperMovie *movie);
/* Sum of the frames' delays in milliseconds. */
uint32_t wrapper_SkMovie_duration(WrapperMovie *movie);
/*
 * Selects the frame shown at `msec` (clamped to the duration): the last frame that starts at or
 * before that time. Returns whether the selected frame changed.
 */
bool wrapper_SkMovie_setTime(WrapperMovie *movie, uint32_t msec);
/* Draws the current frame over `dest` with its top-left corner at (x, y), clipped to `dest`. */
bool wrapper_SkMovie_draw(WrapperMovie *movie, WrapperBitmap *dest, int x, int y);
/* Decodes a whole image read from `fd` up to its end; NULL when it cannot be decoded. */
WrapperMovie *wrapper_SkMovie_decodeStream(int fd);
/* Decodes an image from memory; the bytes are not kept. NULL when they cannot be decoded. */
WrapperMovie *wrapper_SkMovie_decodeMemoryStream(const void *data, size_t length);
WrapperMovie *wrapper_SkMovie_DecodeMemory(const void *data, size_t length);
void wrapper_SkMovie_SkDELETE(WrapperMovie *movie);
/*
 * The current frame composed over the earlier ones as the image's disposal rules say. The bitmap
 * belongs to the movie and changes with the next setTime; NULL when composing runs out of memory.
 */
WrapperBitmap *wrapper_SkMovie_bitmap(WrapperMovie *movie);
/* Number of images (frames) in the decoded GIF. */
int wrapper_SkGIFMovie_fGIF_size(WrapperMovie *movie);

/* A new empty (0 by 0) bitmap; NULL when memory runs out. */
WrapperBitmap *wrapper_SkBitmap_SkNEW(void);
void wrapper_SkBitmap_SkDELETE(WrapperBitmap *bitmap);
/* Makes `dest` a copy of `src` (size and pixels). False when either is NULL or memory runs out. */
bool wrapper_SkBitmap_copy(WrapperBitmap *dest, const WrapperBitmap *src);
int wrapper_SkBitmap_width(const WrapperBitmap *bitmap);
int wrapper_SkBitmap_height(const WrapperBitmap *bitmap);
/* Bytes from one row to the next (4 × width). */
size_t wrapper_SkBitmap_rowBytes(const WrapperBitmap *bitmap);
/* First byte of the top row; NULL for an empty bitmap. */
const void *wrapper_SkBitmap_getPixels(const WrapperBitmap *bitmap);

#ifdef __cplusplus
}
#endif
