// Fuzz target of the emoji cache and its GIF decoding: arbitrary image bytes (as they arrive in
// e-mail) with arbitrary ids, frames, tags, frame durations and cache sizes. The caches persist
// across inputs, so hits, evictions and bound changes are exercised along with decoding.
//
// Input: id (1 byte, few values so that entries are hit again), frame (1 byte, signed), tag
// choice (1 byte), frame duration (2 bytes, signed), cache size (1 byte), then the image.
#include <emojiwrapper/emojisyswrapper.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "emoji/pictobitmap/pictobitmap.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TAVI_EMOJI_WRAPPER_SYSTEM_PATH", WRAPPER_PATH, 1);
    SetBitmapCacheSize(3);
    if (Initialize() != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    unsigned id = data[0] % 8;
    int frame = static_cast<int8_t>(data[1]);
    static const float kTags[] = {0.0f, -0.0f, 1.0f, NAN};
    float tag = kTags[data[2] % 4];
    int frameDuration = static_cast<int16_t>(data[3] | data[4] << 8);
    SetBitmapCacheSize(static_cast<int8_t>(data[5]) % 5);
    const uint8_t *image = data + 6;
    int length = static_cast<int>(size - 6);

    GetFrameCount(image, length, id, frameDuration);
    WrapperBitmap *out = wrapper_SkBitmap_SkNEW();
    if (GetBitmap(image, length, out, id, frame, tag, frameDuration) == 0) {
        // The frame must be a whole bitmap: touch every byte.
        const auto *p = static_cast<const uint8_t *>(wrapper_SkBitmap_getPixels(out));
        size_t n =
            wrapper_SkBitmap_rowBytes(out) * static_cast<size_t>(wrapper_SkBitmap_height(out));
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < n; i++) sink = sink ^ p[i];
    }
    wrapper_SkBitmap_SkDELETE(out);
    GetWidth(image, length, id, tag, frameDuration);

    // The decoder directly, stepping through its frames forwards and back.
    WrapperMovie *movie = wrapper_SkMovie_DecodeMemory(image, static_cast<size_t>(length));
    if (movie != nullptr) {
        uint32_t duration = wrapper_SkMovie_duration(movie);
        for (uint32_t t : {0u, duration / 2, duration, duration / 3, UINT32_MAX}) {
            wrapper_SkMovie_setTime(movie, t);
            wrapper_SkMovie_bitmap(movie);
        }
        wrapper_SkMovie_isOpaque(movie);
        wrapper_SkMovie_SkDELETE(movie);
    }
    return 0;
}
