// Emoji wrapper library over giflib: decodes a GIF fully into frames (palette-indexed rasters with
// their timing and disposal), then composes the frame selected by time into a 32-bit bitmap on
// demand. Composition is incremental: moving forward draws only the frames in between, moving
// back starts again from the first frame.
#include <emojiwrapper/emojisyswrapper.h>

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#define WRAPPER_API extern "C" __attribute__((visibility("default")))

struct WrapperBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width × height × 4 bytes, R G B A
};

namespace {

// Limits on what one image may make us allocate. Emoji are small; an image beyond these is
// treated as undecodable rather than allowed to exhaust memory.
constexpr int64_t kMaxCanvasPixels = int64_t{1} << 22;
constexpr int64_t kMaxTotalFramePixels = int64_t{1} << 25;

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> raster;             // width × height palette indices, rows top-down
    std::array<uint8_t, 256 * 3> palette{};  // R G B per index
    int paletteSize = 0;
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    uint32_t delayMs = 0;
    uint32_t startMs = 0;
};

}  // namespace

struct WrapperMovie {
    int width = 0;
    int height = 0;
    uint32_t duration = 0;
    std::vector<Frame> frames;
    size_t current = 0;  // frame selected by setTime

    // Composition state: `canvas` shows frames 0..rendered drawn in order, the disposal of frame
    // `rendered` not yet applied. `saved` is the canvas before `rendered` was drawn, kept when
    // that frame asks to be replaced by what was under it.
    WrapperBitmap canvas;
    std::vector<uint8_t> saved;
    bool hasRendered = false;
    size_t rendered = 0;
};

namespace {

struct MemorySource {
    const uint8_t *data;
    size_t length;
    size_t offset;
};

int readMemory(GifFileType *gif, GifByteType *out, int wanted) {
    auto *src = static_cast<MemorySource *>(gif->UserData);
    if (wanted <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(wanted), src->length - src->offset);
    memcpy(out, src->data + src->offset, n);
    src->offset += n;
    return static_cast<int>(n);
}

void setPalette(Frame &frame, const ColorMapObject *map) {
    if (map == nullptr || map->Colors == nullptr) return;
    frame.paletteSize = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < frame.paletteSize; i++) {
        frame.palette[i * 3] = map->Colors[i].Red;
        frame.palette[i * 3 + 1] = map->Colors[i].Green;
        frame.palette[i * 3 + 2] = map->Colors[i].Blue;
    }
}

// Reads the raster of the image whose descriptor giflib has just read. Interlaced images store
// rows in four passes; they are put back in top-down order here.
bool readRaster(GifFileType *gif, Frame &frame) {
    frame.raster.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    auto readRow = [&](int row) {
        return DGifGetLine(gif, frame.raster.data() + static_cast<size_t>(row) * frame.width,
                           frame.width) == GIF_OK;
    };
    if (gif->Image.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; pass++) {
            for (int row = kStart[pass]; row < frame.height; row += kStep[pass]) {
                if (!readRow(row)) return false;
            }
        }
    } else {
        for (int row = 0; row < frame.height; row++) {
            if (!readRow(row)) return false;
        }
    }
    return true;
}

// Skips an extension; a graphics control block sets the timing, transparency and disposal of
// the next image.
bool readExtension(GifFileType *gif, GraphicsControlBlock &pending, bool &hasPending) {
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        if (DGifExtensionToGCB(block[0], block + 1, &pending) == GIF_OK) hasPending = true;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
    return true;
}

WrapperMovie *decodeGif(GifFileType *gif) {
    auto *movie = new WrapperMovie;
    movie->width = gif->SWidth;
    movie->height = gif->SHeight;
    if (movie->width <= 0 || movie->height <= 0 ||
        int64_t{movie->width} * movie->height > kMaxCanvasPixels) {
        delete movie;
        return nullptr;
    }
    GraphicsControlBlock pending{};
    bool hasPending = false;
    int64_t totalPixels = 0;
    uint64_t clock = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) break;
        if (type == TERMINATE_RECORD_TYPE) {
            if (movie->frames.empty()) break;
            movie->duration = static_cast<uint32_t>(std::min<uint64_t>(clock, UINT32_MAX));
            return movie;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            if (!readExtension(gif, pending, hasPending)) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) break;
        // The header alone: giflib's DGifGetImageDesc would also keep a growing record of every
        // image, which costs quadratic time on images of many small frames.
        if (DGifGetImageHeader(gif) != GIF_OK) break;
        Frame frame;
        frame.left = gif->Image.Left;
        frame.top = gif->Image.Top;
        frame.width = gif->Image.Width;
        frame.height = gif->Image.Height;
        if (frame.width <= 0 || frame.height <= 0) break;
        totalPixels += int64_t{frame.width} * frame.height;
        if (int64_t{frame.width} * frame.height > kMaxCanvasPixels ||
            totalPixels > kMaxTotalFramePixels) {
            break;
        }
        setPalette(frame, gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap);
        if (hasPending) {
            frame.transparent = pending.TransparentColor;
            frame.disposal = pending.DisposalMode;
            frame.delayMs = static_cast<uint32_t>(std::max(pending.DelayTime, 0)) * 10u;
        }
        pending = GraphicsControlBlock{};
        hasPending = false;
        if (!readRaster(gif, frame)) break;
        frame.startMs = static_cast<uint32_t>(std::min<uint64_t>(clock, UINT32_MAX));
        clock += frame.delayMs;
        movie->frames.push_back(std::move(frame));
    }
    delete movie;
    return nullptr;
}

WrapperMovie *decodeBytes(const void *data, size_t length) {
    if (data == nullptr || length == 0) return nullptr;
    MemorySource src{static_cast<const uint8_t *>(data), length, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(&src, readMemory, &error);
    if (gif == nullptr) return nullptr;
    WrapperMovie *movie = nullptr;
    try {
        movie = decodeGif(gif);
    } catch (const std::bad_alloc &) {
        movie = nullptr;
    }
    DGifCloseFile(gif, &error);
    return movie;
}

bool isFullCanvas(const WrapperMovie &movie, const Frame &frame) {
    return frame.left <= 0 && frame.top <= 0 && frame.left + frame.width >= movie.width &&
           frame.top + frame.height >= movie.height;
}

// Clips a frame's rectangle to the canvas: [x0, x1) × [y0, y1) in canvas coordinates.
struct Clip {
    int x0, y0, x1, y1;
};

Clip clipToCanvas(const WrapperMovie &movie, const Frame &f) {
    Clip c{std::max(f.left, 0), std::max(f.top, 0), std::min(f.left + f.width, movie.width),
           std::min(f.top + f.height, movie.height)};
    if (c.x1 < c.x0) c.x1 = c.x0;
    if (c.y1 < c.y0) c.y1 = c.y0;
    return c;
}

void drawFrame(WrapperMovie &movie, const Frame &f) {
    Clip c = clipToCanvas(movie, f);
    uint8_t *pixels = movie.canvas.pixels.data();
    for (int y = c.y0; y < c.y1; y++) {
        const uint8_t *src = f.raster.data() + static_cast<size_t>(y - f.top) * f.width;
        uint8_t *dst = pixels + (static_cast<size_t>(y) * movie.width) * 4;
        for (int x = c.x0; x < c.x1; x++) {
            int index = src[x - f.left];
            // Indices outside the palette draw nothing, like the transparent index.
            if (index == f.transparent || index >= f.paletteSize) continue;
            uint8_t *p = dst + static_cast<size_t>(x) * 4;
            p[0] = f.palette[index * 3];
            p[1] = f.palette[index * 3 + 1];
            p[2] = f.palette[index * 3 + 2];
            p[3] = 255;
        }
    }
}

void disposeFrame(WrapperMovie &movie, const Frame &f) {
    if (f.disposal == DISPOSE_BACKGROUND) {
        // The area goes back to the background, which for an emoji drawn over a message is
        // transparency rather than the palette's background colour.
        Clip c = clipToCanvas(movie, f);
        for (int y = c.y0; y < c.y1; y++) {
            uint8_t *row = movie.canvas.pixels.data() + static_cast<size_t>(y) * movie.width * 4;
            std::fill(row + static_cast<size_t>(c.x0) * 4, row + static_cast<size_t>(c.x1) * 4,
                      uint8_t{0});
        }
    } else if (f.disposal == DISPOSE_PREVIOUS && movie.saved.size() == movie.canvas.pixels.size()) {
        movie.canvas.pixels = movie.saved;
    }
}

// Brings the canvas to the current frame.
void compose(WrapperMovie &movie) {
    size_t target = movie.current;
    if (!movie.hasRendered || movie.rendered > target) {
        movie.canvas.width = movie.width;
        movie.canvas.height = movie.height;
        movie.canvas.pixels.assign(static_cast<size_t>(movie.width) * movie.height * 4, 0);
        movie.saved.clear();
        movie.hasRendered = false;
    }
    size_t next = movie.hasRendered ? movie.rendered + 1 : 0;
    for (size_t i = next; i <= target; i++) {
        if (i > 0) disposeFrame(movie, movie.frames[i - 1]);
        const Frame &f = movie.frames[i];
        if (f.disposal == DISPOSE_PREVIOUS) movie.saved = movie.canvas.pixels;
        drawFrame(movie, f);
        movie.rendered = i;
        movie.hasRendered = true;
    }
}

}  // namespace

WRAPPER_API int wrapper_SkMovie_width(WrapperMovie *movie) {
    return movie == nullptr ? 0 : movie->width;
}

WRAPPER_API int wrapper_SkMovie_height(WrapperMovie *movie) {
    return movie == nullptr ? 0 : movie->height;
}

WRAPPER_API bool wrapper_SkMovie_isOpaque(WrapperMovie *movie) {
    if (movie == nullptr || movie->frames.empty()) return false;
    if (!isFullCanvas(*movie, movie->frames.front())) return false;
    for (const Frame &f : movie->frames) {
        if (f.transparent != NO_TRANSPARENT_COLOR || f.disposal == DISPOSE_BACKGROUND) {
            return false;
        }
    }
    return true;
}

WRAPPER_API uint32_t wrapper_SkMovie_duration(WrapperMovie *movie) {
    return movie == nullptr ? 0 : movie->duration;
}

WRAPPER_API bool wrapper_SkMovie_setTime(WrapperMovie *movie, uint32_t msec) {
    if (movie == nullptr || movie->frames.empty()) return false;
    msec = std::min(msec, movie->duration);
    // Last frame starting at or before the time: frames with no delay are passed over by the
    // frame that follows them at the same instant.
    auto after = std::upper_bound(movie->frames.begin(), movie->frames.end(), msec,
                                  [](uint32_t t, const Frame &f) { return t < f.startMs; });
    size_t index = static_cast<size_t>(after - movie->frames.begin()) - 1;
    bool changed = index != movie->current;
    movie->current = index;
    return changed;
}

WRAPPER_API bool wrapper_SkMovie_draw(WrapperMovie *movie, WrapperBitmap *dest, int x, int y) {
    WrapperBitmap *frame = wrapper_SkMovie_bitmap(movie);
    if (frame == nullptr || dest == nullptr) return false;
    for (int row = 0; row < frame->height; row++) {
        int64_t dy = int64_t{y} + row;
        if (dy < 0 || dy >= dest->height) continue;
        for (int col = 0; col < frame->width; col++) {
            int64_t dx = int64_t{x} + col;
            if (dx < 0 || dx >= dest->width) continue;
            const uint8_t *s =
                frame->pixels.data() + (static_cast<size_t>(row) * frame->width + col) * 4;
            if (s[3] == 0) continue;
            uint8_t *d = dest->pixels.data() + (static_cast<size_t>(dy) * dest->width + dx) * 4;
            memcpy(d, s, 4);
        }
    }
    return true;
}

WRAPPER_API WrapperMovie *wrapper_SkMovie_decodeStream(int fd) {
    if (fd < 0) return nullptr;
    try {
        std::vector<uint8_t> bytes;
        uint8_t chunk[16384];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return nullptr;
            if (n == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return decodeBytes(bytes.data(), bytes.size());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

WRAPPER_API WrapperMovie *wrapper_SkMovie_decodeMemoryStream(const void *data, size_t length) {
    return decodeBytes(data, length);
}

WRAPPER_API WrapperMovie *wrapper_SkMovie_DecodeMemory(const void *data, size_t length) {
    return decodeBytes(data, length);
}

WRAPPER_API void wrapper_SkMovie_SkDELETE(WrapperMovie *movie) { delete movie; }

WRAPPER_API WrapperBitmap *wrapper_SkMovie_bitmap(WrapperMovie *movie) {
    if (movie == nullptr || movie->frames.empty()) return nullptr;
    try {
        compose(*movie);
    } catch (const std::bad_alloc &) {
        movie->hasRendered = false;
        return nullptr;
    }
    return &movie->canvas;
}

WRAPPER_API int wrapper_SkGIFMovie_fGIF_size(WrapperMovie *movie) {
    return movie == nullptr ? 0 : static_cast<int>(movie->frames.size());
}

WRAPPER_API WrapperBitmap *wrapper_SkBitmap_SkNEW(void) { return new (std::nothrow) WrapperBitmap; }

WRAPPER_API void wrapper_SkBitmap_SkDELETE(WrapperBitmap *bitmap) { delete bitmap; }

WRAPPER_API bool wrapper_SkBitmap_copy(WrapperBitmap *dest, const WrapperBitmap *src) {
    if (dest == nullptr || src == nullptr) return false;
    if (dest == src) return true;
    try {
        dest->pixels = src->pixels;
    } catch (const std::bad_alloc &) {
        return false;
    }
    dest->width = src->width;
    dest->height = src->height;
    return true;
}

WRAPPER_API int wrapper_SkBitmap_width(const WrapperBitmap *bitmap) {
    return bitmap == nullptr ? 0 : bitmap->width;
}

WRAPPER_API int wrapper_SkBitmap_height(const WrapperBitmap *bitmap) {
    return bitmap == nullptr ? 0 : bitmap->height;
}

WRAPPER_API size_t wrapper_SkBitmap_rowBytes(const WrapperBitmap *bitmap) {
    return bitmap == nullptr ? 0 : static_cast<size_t>(bitmap->width) * 4;
}

WRAPPER_API const void *wrapper_SkBitmap_getPixels(const WrapperBitmap *bitmap) {
    return bitmap == nullptr || bitmap->pixels.empty() ? nullptr : bitmap->pixels.data();
}
