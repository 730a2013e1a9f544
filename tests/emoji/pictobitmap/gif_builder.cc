// GIF encoding for the emoji tests through giflib's low-level encoder, writing into a vector.
#include "tests/emoji/pictobitmap/gif_builder.h"

#include <gif_lib.h>

#include <stdexcept>
#include <string>

namespace tavi::test::emoji {
namespace {

// Encodes GIFs in memory: giflib hands each piece of output to a write callback, which appends it
// to the vector registered as user data when the encoder was opened. makeGif writes the screen
// descriptor, then for each frame an optional control block, the image descriptor and the rows;
// the bytes are complete only once the file is closed. giflib failures surface as
// std::runtime_error. The solid-colour helpers share testPalette, so solidColour can predict what
// decoding a frame should give.
int writeToVector(GifFileType *gif, const GifByteType *data, int length) {
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The caller frees the result. An empty palette gives null, which giflib takes as no colour table;
// GifMakeMapObject refuses other counts than powers of two, so 3 colours throw where 4 pass.
ColorMapObject *makeMap(const std::vector<Rgb> &palette) {
    if (palette.empty()) return nullptr;
    std::vector<GifColorType> colours;
    for (const Rgb &c : palette) colours.push_back(GifColorType{c[0], c[1], c[2]});
    ColorMapObject *map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    if (map == nullptr) throw std::runtime_error("palette size must be a power of two");
    return map;
}

void check(int rc, GifFileType *gif, const char *what) {
    if (rc != GIF_OK) {
        // The text is built before closing because EGifCloseFile frees gif, and with it the error
        // code.
        std::string message = std::string(what) + ": " + GifErrorString(gif->Error);
        int error = 0;
        EGifCloseFile(gif, &error);
        throw std::runtime_error(message);
    }
}

}  // namespace

std::vector<uint8_t> makeGif(int width, int height, const std::vector<Rgb> &palette,
                             const std::vector<GifFrame> &frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, writeToVector, &error);
    if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
    // The version goes out with the screen descriptor, so it has to be chosen first.
    EGifSetGifVersion(gif, true);
    ColorMapObject *global = makeMap(palette);
    check(EGifPutScreenDesc(gif, width, height, 8, 0, global), gif, "screen");
    // The encoder made its own copy, so this one can go; freeing null is harmless.
    GifFreeMapObject(global);
    for (const GifFrame &f : frames) {
        if (f.writeControlBlock) {
            // A control block applies to the image that follows it, so it must precede the image
            // descriptor.
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = f.delayCs;
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            size_t n = EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext), gif,
                  "control block");
        }
        ColorMapObject *local = makeMap(f.localPalette);
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), gif,
              "image");
        GifFreeMapObject(local);
        // EGifPutLine takes a mutable row and masks its pixels in place, hence the copy of the
        // const frame's indices.
        std::vector<uint8_t> rows = f.indices;
        auto putRow = [&](int row) {
            check(EGifPutLine(gif, rows.data() + static_cast<size_t>(row) * f.width, f.width), gif,
                  "line");
        };
        if (f.interlace) {
            // An interlaced image is written in its four passes.
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            // With a height of 5 the passes write row 0, then 4, then 2, then 1 and 3.
            for (int pass = 0; pass < 4; pass++) {
                for (int row = start[pass]; row < f.height; row += step[pass]) putRow(row);
            }
        } else {
            for (int row = 0; row < f.height; row++) putRow(row);
        }
        // The encoder keeps its own copy of a local palette and frees only the last one.
        if (gif->Image.ColorMap != nullptr) {
            // Without the null, EGifCloseFile would free the same map again.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the trailer and releases gif, so check, which reads and closes gif, can't be
    // used here.
    if (EGifCloseFile(gif, &error) != GIF_OK) throw std::runtime_error("EGifCloseFile failed");
    return out;
}

GifFrame solidFrame(int left, int top, int width, int height, uint8_t index, int delayCs) {
    GifFrame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices.assign(static_cast<size_t>(width) * height, index);
    f.delayCs = delayCs;
    return f;
}

std::vector<Rgb> testPalette() {
    std::vector<Rgb> palette(16);
    // Index 0 keeps the vector's zeroes. Index 1 becomes (16, 242, 71) and 15 becomes (240, 60,
    // 41); red alone, i * 16, already differs for each index.
    for (int i = 1; i < 16; i++) {
        palette[i] = Rgb{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 13),
                         static_cast<uint8_t>((i * 71) % 256)};
    }
    return palette;
}

std::vector<uint8_t> solidAnimation(int width, int height, int count, int delayCs) {
    std::vector<GifFrame> frames;
    for (int k = 0; k < count; k++) {
        frames.push_back(solidFrame(0, 0, width, height, static_cast<uint8_t>(k + 1), delayCs));
    }
    return makeGif(width, height, testPalette(), frames);
}

std::array<uint8_t, 4> solidColour(int frame) {
    // Mirrors the k + 1 in solidAnimation: frame 0 gives (16, 242, 71, 255).
    Rgb c = testPalette()[frame + 1];
    return {c[0], c[1], c[2], 255};
}

}  // namespace tavi::test::emoji
