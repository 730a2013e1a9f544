// JPEG and PNG images for the content tests, written with libjpeg and libpng from pixel
// functions, so that the loader's decoding can be checked against known pixels.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace tavi::test::content {

// Channel c (0 red, 1 green, 2 blue, 3 alpha; 0 for gray) of pixel (x, y), top row first.
using PixelFn = std::function<uint8_t(int x, int y, int c)>;

// A baseline JPEG of width x height with `channels` 1 (gray) or 3 (RGB) at the given quality.
inline std::string jpegImage(int width, int height, int channels, const PixelFn &pixel,
                             int quality = 95) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;  // small Huffman tables: small images stay small
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width * channels));
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                row[static_cast<size_t>(x * channels + c)] = pixel(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char *>(out), size);
    free(out);
    return bytes;
}

// A PNG of width x height of colour type `colourType` (PNG_COLOR_TYPE_*) and bit depth `depth`
// (8 or 16: 16-bit samples repeat the 8-bit value).
inline std::string pngImage(int width, int height, int colourType, int depth,
                            const PixelFn &pixel) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string *>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char *>(data), n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int channels = colourType == PNG_COLOR_TYPE_GRAY         ? 1
                   : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                   : colourType == PNG_COLOR_TYPE_RGB        ? 3
                                                             : 4;
    int bytes = depth / 8;
    std::vector<uint8_t> row(static_cast<size_t>(width * channels * bytes));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Gray with alpha: channel 1 is alpha.
                int source = channels == 2 && c == 1 ? 3 : c;
                for (int b = 0; b < bytes; ++b)
                    row[static_cast<size_t>(((x * channels + c) * bytes) + b)] =
                        pixel(x, y, source);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace tavi::test::content
