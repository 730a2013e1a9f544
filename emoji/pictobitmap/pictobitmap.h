/*
 * Animated emoji bitmap cache: the plain C interface through which the emoji manager asks for the
 * frames, widths and frame counts of animated emoji images in decorated e-mail. Images are given
 * as encoded bytes with the caller's identifier; frames are decoded through the platform's emoji
 * wrapper library (loaded by name at Initialize) and kept, with the images' frame counts, in two
 * least-recently-used caches so that a frame already seen is not decoded again.
 *
 * Bitmaps are the wrapper library's bitmap objects; the caller makes and frees the one it passes
 * to GetBitmap, which receives a copy of the frame. The library takes no locks: one thread at a
 * time.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* What Initialize, GetBitmap and the cache's own steps answer. */
enum { PICTO_OK = 0, PICTO_FAILED = -1 };

/* Makes both caches and binds the wrapper library. 0, or -1 when either fails. */
int Initialize(void);

/* Releases both caches and every cached bitmap. Only Initialize may follow. */
void Finalize(void);

/*
 * Sets the number of entries each cache keeps (100 at load) and returns it. Before Initialize it
 * also sizes the caches' maps; afterwards a smaller bound is reached one eviction per insertion.
 */
int SetBitmapCacheSize(int size);

/*
 * Copies frame `frame` of the image into `bitmap`: the frame shown at frame × frameDuration
 * milliseconds. Entries are told apart by (id, frame, tag). 0, or -1 when the image cannot be
 * decoded, memory runs out or the library is not initialised.
 */
int GetBitmap(const void *bytes, int length, void *bitmap, unsigned int id, int frame, float tag,
              int frameDuration);

/* Width in pixels of frame 1 of the image (which thereby enters the bitmap cache), or -1. */
int GetWidth(const void *bytes, int length, unsigned int id, float tag, int frameDuration);

/*
 * Number of frames of the image: its duration divided by frameDuration (at least 1), cached by
 * id alone. -1 when the image cannot be decoded or frameDuration is not positive.
 */
int GetFrameCount(const void *bytes, int length, unsigned int id, int frameDuration);

#ifdef __cplusplus
}
#endif
