// JPEG and PNG decoding for bitmap casts and external pictures. The JPEG decoder's state lives
// per thread, so players on different threads never share it; both libraries report their errors
// through handlers that jump back to the call that started the work.
#include "content/player/pz_image_glue.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "content/player/pz_load_util.h"

namespace {

// Turns compressed pictures into bitmap rows through two kinds of call. A JPEG takes two steps
// that share tJpeg: JPEGtoBMPHeader opens the source, starts decompression and reports the size,
// so that the caller can allocate, then JPEGtoBMPData pulls the rows and closes; JPEGtoBMPCancel
// ends the pair early. A PNG is done in one call, with its state in local variables. Both
// libraries leave a failed operation by longjmp, so the decoding functions arm their own setjmp
// and release what they hold when it comes back.
struct JpegError {
    // Must stay the first member: libjpeg keeps only a pointer to this base, and jpegErrorExit
    // casts that pointer back to the whole JpegError.
    jpeg_error_mgr base;
    // Valid only while the function that called setjmp is still running, so the header call and
    // the data call each arm it anew.
    jmp_buf back;
};

// One image being decoded on this thread.
struct JpegState {
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_source_mgr source;
    FILE *file;
    // True from the creation of the decompressor until jpegClose; it tells whether `info` holds
    // anything to destroy.
    bool open;
};

thread_local JpegState tJpeg;

#ifdef JCS_EXTENSIONS
// With this extension the library delivers blue, green, red itself, and JPEGtoBMPData can copy
// rows whole instead of swapping bytes.
constexpr J_COLOR_SPACE kColourOrder = JCS_EXT_BGR;
#else
constexpr J_COLOR_SPACE kColourOrder = JCS_RGB;
#endif

// libjpeg requires that this handler never return, since the decoder's state is not usable past
// the error; the jump lands in whichever entry point armed `back` last.
void jpegErrorExit(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError *>(info->err)->back, 1);
}

// Warnings of damaged data are not printed: the decoder carries on as well as it can.
void jpegOutputMessage(j_common_ptr) {}

// The memory source: the bytes are all there, so a refill has nothing to give and the decoder
// suspends; a skip never passes the end.
void memInit(j_decompress_ptr) {}
// FALSE means suspension, not an error: the header read then reports something other than
// JPEG_HEADER_OK, the start returns FALSE, or a scanline read yields 0 rows, and each caller
// treats that as the end of the data.
boolean memFill(j_decompress_ptr) { return FALSE; }
void memSkip(j_decompress_ptr info, long n) {
    jpeg_source_mgr *src = info->src;
    if (n <= 0) return;
    // With 10 bytes left, a skip of 50 moves on by 10 and leaves the buffer empty, so the next
    // read asks memFill and suspends.
    size_t step = static_cast<size_t>(n) < src->bytes_in_buffer ? static_cast<size_t>(n)
                                                                : src->bytes_in_buffer;
    src->next_input_byte += step;
    src->bytes_in_buffer -= step;
}
boolean memResync(j_decompress_ptr, int) { return FALSE; }
void memTerm(j_decompress_ptr) {}

// Does nothing when no image is open, so the error paths can call it freely. The decompressor goes
// before the file it reads from.
void jpegClose(JpegState *st) {
    if (!st->open) return;
    jpeg_destroy_decompress(&st->info);
    if (st->file != nullptr) fclose(st->file);
    st->file = nullptr;
    st->open = false;
}

}  // namespace

extern "C" {

void JPEGtoBMPCancel(void) { jpegClose(&tJpeg); }

int JPEGtoBMPHeader(const char *path, const uint8_t *data, int size, BITMAPINFOHEADER *header) {
    JpegState *st = &tJpeg;
    jpegClose(st);
    if (path == nullptr && (data == nullptr || size <= 0)) return 0;
    st->file = nullptr;
    if (path != nullptr) {
        st->file = fopen(path, "rb");
        if (st->file == nullptr) return 0;
    }
    // jpeg_std_error fills in the whole handler table, so the two replacements have to come after
    // it.
    st->info.err = jpeg_std_error(&st->error.base);
    st->error.base.error_exit = jpegErrorExit;
    st->error.base.output_message = jpegOutputMessage;
    jpeg_create_decompress(&st->info);
    st->open = true;
    // An error while the header is read or decompression starts comes back here as a nonzero
    // value, and the image is closed before the failure is reported.
    if (setjmp(st->error.back) != 0) {
        jpegClose(st);
        return 0;
    }
    if (st->file != nullptr) {
        jpeg_stdio_src(&st->info, st->file);
    } else {
        st->source.init_source = memInit;
        st->source.fill_input_buffer = memFill;
        st->source.skip_input_data = memSkip;
        st->source.resync_to_restart = memResync;
        st->source.term_source = memTerm;
        st->source.next_input_byte = data;
        st->source.bytes_in_buffer = static_cast<size_t>(size);
        st->info.src = &st->source;
    }
    if (jpeg_read_header(&st->info, TRUE) != JPEG_HEADER_OK) {
        jpegClose(st);
        return 0;
    }
    // These settings sit between the two library calls on purpose: jpeg_read_header resets the
    // parameters to defaults, and jpeg_start_decompress fixes them for the image.
    st->info.scale_num = 1;
    st->info.scale_denom = 1;
    st->info.dct_method = JDCT_ISLOW;
    st->info.quantize_colors = FALSE;
    st->info.dither_mode = JDITHER_NONE;
    st->info.two_pass_quantize = FALSE;
    // Colour rows are stored blue, green, red (decoded so where the library can, else reversed
    // row by row); gray ones are widened.
    if (st->info.jpeg_color_space != JCS_GRAYSCALE) st->info.out_color_space = kColourOrder;
    if (!jpeg_start_decompress(&st->info)) {
        jpegClose(st);
        return 0;
    }
    // The output size and component count are final only after the start. They are widened to 64
    // bits so that the product of height and stride can be compared with the ceiling without
    // wrapping.
    int64_t w = st->info.output_width, h = st->info.output_height;
    int channels = st->info.output_components;
    if (w <= 0 || h <= 0 || w > INT32_MAX / 4 || (channels != 1 && channels != 3) ||
        h * pzload::rowStride(24, w) > kPzLoadCeiling) {
        jpegClose(st);
        return 0;
    }
    memset(header, 0, sizeof *header);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = static_cast<int32_t>(w);
    header->biHeight = static_cast<int32_t>(h);
    header->biPlanes = 1;
    // Always 24 bits, for gray sources too, because the data call widens them; the positive height
    // marks the rows as bottom-up.
    header->biBitCount = 24;
    header->biCompression = 0;
    header->biSizeImage = static_cast<uint32_t>(h * pzload::rowStride(24, header->biWidth));
    header->biXPelsPerMeter = header->biYPelsPerMeter = 72;
    return 1;
}

// Relies on the decompression that JPEGtoBMPHeader started on the same thread, and on a header
// whose size still matches it, because the target rows are laid out from that header.
int JPEGtoBMPData(const BITMAPINFOHEADER *header, uint8_t *end) {
    JpegState *st = &tJpeg;
    if (!st->open || header == nullptr || end == nullptr) return 0;
    jpeg_decompress_struct *info = &st->info;
    if (header->biWidth != static_cast<int32_t>(info->output_width) ||
        header->biHeight != static_cast<int32_t>(info->output_height)) {
        jpegClose(st);
        return 0;
    }
    size_t rowSize = static_cast<size_t>(pzload::rowStride(24, header->biWidth));
    size_t width = info->output_width;
    int channels = info->output_components;
    // Allocated before setjmp and not reassigned afterwards, so the pointer still holds its value
    // after a jump and can be freed below.
    JSAMPLE *row = static_cast<JSAMPLE *>(malloc(width * static_cast<size_t>(channels)));
    if (row == nullptr) {
        jpegClose(st);
        return 0;
    }
    // Volatile because it is assigned after setjmp: an ordinary local changed there has no
    // reliable value once longjmp returns.
    volatile bool whole = false;
    if (setjmp(st->error.back) == 0) {
        uint8_t *target = end;
        while (info->output_scanline < info->output_height) {
            JSAMPROW rows[1] = {row};
            // A suspended memory source has no more data: the rest stays as it is.
            if (jpeg_read_scanlines(info, rows, 1) != 1) break;
            // Stepping back before writing makes `end` one past the buffer: with rows of 300 bytes
            // the first decoded row starts at end - 300, the second at end - 600.
            target -= rowSize;
            if (channels == 3 && kColourOrder != JCS_RGB) {
                memcpy(target, row, width * 3);
            } else if (channels == 3) {
                // Bitmap rows hold blue, green, red, as the stage and the colour key expect.
                for (size_t x = 0; x < width; ++x) {
                    target[3 * x] = row[3 * x + 2];
                    target[3 * x + 1] = row[3 * x + 1];
                    target[3 * x + 2] = row[3 * x];
                }
            } else {
                for (size_t x = 0; x < width; ++x)
                    target[3 * x] = target[3 * x + 1] = target[3 * x + 2] = row[x];
            }
        }
        // Stays false after an early break or a jump, so a partly filled picture is reported as 0.
        whole = info->output_scanline == info->output_height;
    }
    free(row);
    jpegClose(st);
    return whole ? 1 : 0;
}

size_t fread_streem(void *buffer, size_t size, size_t count, FILE *file) {
    return fread(buffer, size, count, file);
}

}  // extern "C"

namespace {

// The unread part of the caller's bytes; libpng holds a pointer to it for the length of one
// ReadPngFromMemory call.
struct PngSource {
    const uint8_t *next;
    size_t left;
};

// Like the JPEG handler it must not return; it jumps to the setjmp in ReadPngFromMemory.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

extern "C" {

// The read callback: copies from the bytes after the signature, and fails (through the error
// handler) rather than read past their end.
void png_read_data(png_structp png, png_bytep out, png_size_t n) {
    PngSource *src = static_cast<PngSource *>(png_get_io_ptr(png));
    // png_error does not return, so the copy below runs only when all n bytes are there.
    if (n > src->left) png_error(png, "data end early");
    memcpy(out, src->next, n);
    src->next += n;
    src->left -= n;
}

int ReadPngFromMemory(const uint8_t *data, int size, int *width, int *height, int *rowBytes,
                      int *bitsPerPixel, uint8_t **pixels) {
    *pixels = nullptr;
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return kPngCorrupt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) return kPngNoDecoder;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return kPngNoHeaderRecord;
    }
    // Starts behind the 8 signature bytes already compared; png_set_sig_bytes tells libpng not to
    // expect them again.
    PngSource src{data + 8, static_cast<size_t>(size) - 8};
    uint8_t *volatile buffer = nullptr;
    png_bytep *volatile rows = nullptr;
    // Starts as corrupt, so a jump out of any libpng call below gives that answer without code of
    // its own.
    volatile int result = kPngCorrupt;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &src, png_read_data);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        if (png_get_bit_depth(png, info) != 8) {
            result = kPngNotEightBit;
        } else {
            int colour = png_get_color_type(png, info);
            if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
                png_set_gray_to_rgb(png);
            double fileGamma = 0;
            // Corrects for a display gamma of 2.2 only when the file states its own; a stated
            // 0.45455 multiplies to about 1 and changes next to nothing.
            if (png_get_gAMA(png, info, &fileGamma) != 0) png_set_gamma(png, 2.2, fileGamma);
            // Palette images keep one index byte per pixel, so they come out with 8 bits per pixel
            // and have no colour order to swap.
            if (colour != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
            // Has to follow the transformations above, since only then do the channel count and
            // row size describe the converted rows.
            png_read_update_info(png, info);
            int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
            int64_t channels = png_get_channels(png, info);
            int64_t packed = static_cast<int64_t>(png_get_rowbytes(png, info));
            // Rounds up to a multiple of 4: ten pixels of 3 bytes give 30, stored as 32.
            int64_t stride = (packed + 3) & ~int64_t{3};
            if (w <= 0 || h <= 0 || stride * h > kPzLoadCeiling) {
                result = kPngNoMemory;
            } else {
                buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(stride * h), 1));
                rows = static_cast<png_bytep *>(calloc(static_cast<size_t>(h), sizeof(png_bytep)));
                if (buffer == nullptr || rows == nullptr) {
                    result = kPngNoMemory;
                } else {
                    // Points the decoder's top row at the end of the buffer: with h = 3, rows[0]
                    // is buffer + 2 * stride and rows[2] is the buffer's start.
                    for (int64_t y = 0; y < h; ++y) rows[y] = buffer + (h - 1 - y) * stride;
                    png_read_image(png, rows);
                    *width = static_cast<int>(w);
                    *height = static_cast<int>(h);
                    *rowBytes = static_cast<int>(stride);
                    *bitsPerPixel = static_cast<int>(channels * 8);
                    *pixels = buffer;
                    // The caller owns the pixels from here; clearing the local keeps the shared
                    // cleanup below from freeing them.
                    buffer = nullptr;
                    result = kPngDecoded;
                }
            }
        }
    }
    free(buffer);
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

int ReadPngTest(const uint8_t *data, int size) {
    int w = 0, h = 0, rb = 0, bpp = 0;
    uint8_t *pixels = nullptr;
    int r = ReadPngFromMemory(data, size, &w, &h, &rb, &bpp, &pixels);
    free(pixels);
    return r;
}

}  // extern "C"
