// Test pictures (see cv_pictures.h). Text comes from FreeType with the DejaVu fonts that fontconfig
// found when the build was configured (CV_FONT_REGULAR, CV_FONT_BOLD), and Hangul from the CJK
// font's Korean face (CV_FONT_CJK, face CV_FONT_CJK_INDEX).
#include "tests/ocr/cardvision/support/cv_pictures.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

namespace tavi::test::cv {
namespace {

// Paints text and flat rectangles onto a light gray canvas and records the ink mask and text boxes
// in the same pass, so the truth about a picture is kept beside its pixels. The card, page and
// form painters scale their layout to the picture size and place everything through drawText and
// fillRect, where a later call overwrites an earlier one. The distortions leave their input alone
// and return a new picture; rotate drops the line and word boxes, the others carry mask and boxes
// over unchanged. All text drawing shares one set of FreeType faces, loaded on first use.
constexpr int kPaper = 236;
// Ink and paper must stay on opposite sides of 128, the level at which toBinary and toColour tell
// them apart.
constexpr int kInk = 28;

// The chain of || stops at the first call that returns an error code, so one missing font fails
// the whole set. The faces are never released and live as long as the process.
struct Fonts {
    FT_Library lib = nullptr;
    FT_Face regular = nullptr, bold = nullptr, cjk = nullptr;
    Fonts() {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, CV_FONT_REGULAR, 0, &regular) ||
            FT_New_Face(lib, CV_FONT_BOLD, 0, &bold) ||
            FT_New_Face(lib, CV_FONT_CJK, CV_FONT_CJK_INDEX, &cjk))
            throw std::runtime_error("fonts not available");
    }
};

// Built on the first call. If the constructor throws, the static stays uninitialised and the next
// call tries again. The faces hold mutable state (pixel size, glyph slot), so two threads must not
// draw at once.
Fonts &fonts() {
    static Fonts f;
    return f;
}

Picture blank(int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.gray.assign(static_cast<size_t>(w) * h, kPaper);
    p.mask.assign(static_cast<size_t>(w) * h, 0);
    return p;
}

// All four edges are inclusive and clipped to the picture, so a rectangle partly or wholly outside
// is fine. Gray and mask are both overwritten, including any text already there.
void fillRect(Picture &p, int l, int t, int r, int b, int v, int maskValue) {
    for (int y = std::max(t, 0); y <= std::min(b, p.height - 1); ++y)
        for (int x = std::max(l, 0); x <= std::min(r, p.width - 1); ++x) {
            p.gray[static_cast<size_t>(y) * p.width + x] = static_cast<unsigned char>(v);
            p.mask[static_cast<size_t>(y) * p.width + x] = static_cast<unsigned char>(maskValue);
        }
}

void grow(Box &b, int x, int y) {
    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
    b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
}

// Inverted on purpose: the first grow() call replaces all four sides. Since grown pixels have x >=
// 0, right >= 0 means that the box holds ink.
constexpr Box kEmpty{1 << 30, 1 << 30, -1, -1};

int sampleBilinear(const Picture &p, double sx, double sy) {
    // Positions past the centre of the last pixel count as outside and give plain paper, with no
    // blending across the border.
    if (sx < 0 || sy < 0 || sx > p.width - 1 || sy > p.height - 1) return kPaper;
    int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    // When sx is exactly width - 1, x0 + 1 would leave the row; the clamp repeats the last pixel,
    // whose weight fx is 0 anyway.
    int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    double fx = sx - x0, fy = sy - y0;
    double top = p.at(x0, y0) * (1 - fx) + p.at(x1, y0) * fx;
    double bottom = p.at(x0, y1) * (1 - fx) + p.at(x1, y1) * fx;
    return static_cast<int>(std::lround(top * (1 - fy) + bottom * fy));
}

}  // namespace

std::vector<char32_t> codePoints(const std::string &text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, and 0x3F >> more keeps its payload
        // bits. For C3 A9, more is 1, C3 & 1F is 3, and (3 << 6) | 29 gives E9, the letter é.
        const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t cp = more ? b & (0x3F >> more) : b;
        size_t j = i + 1;
        for (; j < text.size() && j <= i + static_cast<size_t>(more); ++j) {
            const auto c = static_cast<unsigned char>(text[j]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The sequence was cut short by the end of the text or by a byte that is no continuation.
        // Only the lead byte is consumed, so decoding resumes at the very next byte and no valid
        // character after it is lost.
        if (j != i + 1 + static_cast<size_t>(more)) {
            cp = b;
            j = i + 1;
        }
        out.push_back(cp);
        i = j;
    }
    return out;
}

// Copied pixel by pixel because the strides differ: a Picture row is exactly width bytes, an Image
// row is rounded up to 4 (width 5 takes 8).
Image Picture::toImage() const {
    Image im(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) im.at(x, y) = at(x, y);
    return im;
}

// Works on gray levels, not on the mask, so white-on-dark text comes out as 255 on a bar of 0.
Image Picture::toBinary() const {
    Image im(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) im.at(x, y) = at(x, y) < 128 ? 0 : 255;
    return im;
}

// Paper 236 becomes B 230, G 236, R 242, and ink 28 becomes B 68, G 28, R 18. The pixel address is
// computed by hand because Image::at does not scale x by the bytes per pixel.
Image Picture::toColour(int bits) const {
    Image im(width, height, 255, bits);
    const int p = bits / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int g = at(x, y);
            unsigned char *px =
                &im.data[static_cast<size_t>(y) * im.bpl + static_cast<size_t>(x) * p];
            // Paper warm (more red), ink dark blue (more blue): the gray level stays close to g.
            px[0] = static_cast<unsigned char>(std::clamp(g + (g < 128 ? 40 : -6), 0, 255));
            px[1] = static_cast<unsigned char>(g);
            px[2] = static_cast<unsigned char>(std::clamp(g + (g < 128 ? -10 : 6), 0, 255));
            if (p == 4) px[3] = 255;
        }
    return im;
}

// Appends a box to pic.words for each inked word and one to pic.lines for the line. There is no
// wrapping or kerning, and whatever falls outside the picture is clipped. Text without visible ink
// adds nothing and returns kEmpty.
Box drawText(Picture &pic, const std::string &text, int x, int y, int px, bool bold, bool inverse) {
    FT_Face latin = bold ? fonts().bold : fonts().regular;
    // The faces are shared between calls, so both sizes are set every time; otherwise the size of
    // the previous text would remain.
    FT_Set_Pixel_Sizes(latin, 0, static_cast<FT_UInt>(px));
    FT_Set_Pixel_Sizes(fonts().cjk, 0, static_cast<FT_UInt>(px));
    // Puts the baseline at 80% of the pixel size below y: for px 20 it lies at y + 16.
    const int baseline = y + px * 8 / 10;
    Box line = kEmpty, word = kEmpty;
    const int paper = inverse ? kInk : kPaper, ink = inverse ? 250 : kInk;
    int pen = x;
    auto closeWord = [&] {
        // Leading or repeated spaces leave the box empty, and no word is recorded for them.
        if (word.right >= 0) pic.words.push_back(word);
        word = kEmpty;
    };
    for (char32_t ch : codePoints(text)) {
        // There is no skip here: the space is still loaded below, since its advance moves the pen.
        if (ch == ' ') closeWord();
        // Characters the Latin face lacks (Hangul, ideographs) come from the CJK face.
        FT_Face face = FT_Get_Char_Index(latin, ch) ? latin : fonts().cjk;
        // A glyph that fails to load is dropped without moving the pen.
        if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; ++r) {
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                int v = g->bitmap.buffer[r * static_cast<unsigned>(g->bitmap.pitch) + c];
                int tx = pen + g->bitmap_left + static_cast<int>(c);
                int ty = baseline - g->bitmap_top + static_cast<int>(r);
                // Pixels without coverage are skipped, so the empty parts of a glyph's bitmap do
                // not erase a neighbour or the ground.
                if (!v || tx < 0 || ty < 0 || tx >= pic.width || ty >= pic.height) continue;
                size_t i = static_cast<size_t>(ty) * pic.width + tx;
                // Blends between two fixed levels without reading the pixel beneath, so the ground
                // must already have the assumed paper level. Normal text at coverage 128 gives 236
                // - 104 = 132.
                pic.gray[i] = static_cast<unsigned char>(paper + (ink - paper) * v / 255);
                // Only pixels more than half covered count as ink, so the faint antialiased fringe
                // lies outside both mask and boxes.
                if (v > 127) {
                    pic.mask[i] = 1;
                    grow(line, tx, ty);
                    grow(word, tx, ty);
                }
            }
        }
        // FreeType advances are in 1/64 pixel: 640 moves the pen by 10, and fractions are dropped.
        pen += static_cast<int>(g->advance.x >> 6);
    }
    // The last word has no space after it to close it.
    closeWord();
    if (line.right >= 0) pic.lines.push_back(line);
    return line;
}

Picture drawCard(int width, int height) {
    Picture p = blank(width, height);
    // One unit is the body text size. Height 540 gives u = 30, a 60 pixel name at y = 67 and the
    // last line at y = 442. Below height 144 the unit stays at 8, so the lower lines of a very
    // small card can run off the bottom and get no box.
    const int u = std::max(height / 18, 8);
    int x = width / 12, y = height / 8;
    drawText(p, "Marguerite Okonkwo-Lind", x, y, u * 2, true);
    y += u * 3;
    drawText(p, "Senior Field Engineer", x, y, u);
    y += u * 2;
    drawText(p, "Northgate Instruments Ltd", x, y, u, true);
    y += u * 3;
    drawText(p, "Tel +44 20 7946 0321", x, y, u);
    y += u * 3 / 2;
    drawText(p, "m.okonkwo@northgate-instr.example", x, y, u);
    y += u * 3 / 2;
    drawText(p, "14 Harbour Lane, Leith EH6 7QA", x, y, u);
    y += u * 3 / 2;
    drawText(p, "www.northgate-instr.example", x, y, u);
    return p;
}

// drawKoreanCard draws exactly this list, so expected text and picture cannot drift apart. The
// name must stay first, because index 0 gets the large bold style.
std::vector<std::string> koreanCardLines(const std::string &name) {
    return {name,
            "수석 연구원",
            "한빛전자 주식회사",
            "Tel +82 2 555 0142",
            "contact@hanbit-elec.example",
            "서울시 강남구 테헤란로 152"};
}

Picture drawKoreanCard(int width, int height, const std::string &name) {
    Picture p = blank(width, height);
    const int u = std::max(height / 18, 8);
    const int x = width / 12;
    int y = height / 8;
    const std::vector<std::string> lines = koreanCardLines(name);
    for (size_t i = 0; i < lines.size(); ++i) {
        drawText(p, lines[i], x, y, i == 0 ? u * 2 : u, i == 0);
        y += i == 0 ? u * 3 : u * 2;
    }
    return p;
}

Picture drawPage(int width, int height) {
    Picture p = blank(width, height);
    const int u = std::max(height / 36, 8);
    // Three margins and two columns share the width: at 1600 the margin is 100 and colW 650, so
    // the columns start at 100 and 850. Text is not fitted to colW.
    const int margin = width / 16, colW = (width - 3 * margin) / 2;
    int y = height / 14;
    Box head = drawText(p, "Quarterly Report on Harbour Works", margin, y, u * 3 / 2, true);
    // Takes its place from the inked box of the heading, which therefore must be drawn first. The
    // mask value 2 keeps the rule apart from text.
    fillRect(p, head.left, head.bottom + 3, head.right, head.bottom + 4, kInk, 2);
    y += u * 3;
    static const char *kText[] = {
        "The survey of the eastern quay found", "settling of up to four centimetres",
        "along the older stone sections while", "the newer piles held their level.",
        "Repairs are planned for the spring",   "once the tidal season allows it."};
    for (int col = 0; col < 2; ++col) {
        int yy = y;
        for (const char *t : kText) {
            drawText(p, t, margin + col * (colW + margin), yy, u);
            yy += u * 3 / 2;
        }
    }
    // The six lines of a column take 9 units, which leaves one unit free above the bar.
    y += u * 10;
    fillRect(p, margin, y, width - margin, y + u * 2, kInk, 2);
    // Must follow the bar: fillRect would wipe out the text, and inverse drawing blends its edges
    // towards kInk, the bar's own level.
    drawText(p, "Summary of costs and schedule", margin + u, y + u / 3, u, true, true);
    y += u * 3;
    for (int k = 0; k < 3; ++k) {
        drawText(p, "Item cost and date noted here", margin, y, u);
        y += u * 3 / 2;
    }
    return p;
}

Picture drawForm(int width, int height) {
    Picture p = blank(width, height);
    const int rows = 3, cols = 3;
    const int l = width / 10, t = height / 10, r = width - width / 10, b = height - height / 10;
    // Integer division can leave the grid a few pixels short of r and b, so the rules below are
    // placed from cw and rh. At width 640, cw is 170 and the last vertical rule starts at 574, not
    // 576.
    const int cw = (r - l) / cols, rh = (b - t) / rows;
    const int u = std::max(rh / 4, 8);
    static const char *kWords[] = {"Name", "Date", "Amount", "Place", "Code", "Notes", "Total"};
    // Nine cells share seven words, so the last two cells repeat "Name" and "Date".
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            drawText(p, kWords[(i * cols + j) % 7], l + j * cw + u / 2, t + i * rh + u / 2, u);
    // Rules come after the words, so where they meet the mask says 2. Each direction needs one
    // rule more than it has cells.
    for (int i = 0; i <= rows; ++i)
        fillRect(p, l, t + i * rh, l + cols * cw, t + i * rh + 1, kInk, 2);
    for (int j = 0; j <= cols; ++j)
        fillRect(p, l + j * cw, t, l + j * cw + 1, t + rows * rh, kInk, 2);
    return p;
}

// Walks the output and looks up the source position of each pixel, which leaves no holes. The size
// stays the same, so turned corners are cut off. The lines and words of the result are empty, as
// upright boxes would no longer fit.
Picture rotate(const Picture &pic, double deg) {
    Picture out = blank(pic.width, pic.height);
    const double rad = deg * M_PI / 180.0, c = std::cos(rad), s = std::sin(rad);
    const double cx = pic.width / 2.0, cy = pic.height / 2.0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            double dx = x - cx, dy = y - cy;
            double sx = cx + c * dx - s * dy, sy = cy + s * dx + c * dy;
            size_t i = static_cast<size_t>(y) * pic.width + x;
            out.gray[i] = static_cast<unsigned char>(sampleBilinear(pic, sx, sy));
            // The mask holds codes, not levels: averaging 0 and 2 would turn the edge of a rule
            // into text.
            long nx = std::lround(sx), ny = std::lround(sy);
            out.mask[i] = nx >= 0 && ny >= 0 && nx < pic.width && ny < pic.height
                              ? pic.maskAt(static_cast<int>(nx), static_cast<int>(ny))
                              : 0;
        }
    return out;
}

// Blurs rows and then columns, which equals a two-dimensional Gaussian apart from rounding in
// between. sigma must be above 0, since the exponent divides by it. A sigma of 1 gives r = 3 and 7
// weights.
Picture gaussianBlur(const Picture &pic, double sigma) {
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-i * i / (2 * sigma * sigma));
    // With weights summing to 1, flat paper stays at 236.
    for (double &v : k) v /= sum;
    Picture tmp = pic, out = pic;
    auto pass = [&](const Picture &in, Picture &o, bool horizontal) {
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                double acc = 0;
                for (int i = -r; i <= r; ++i) {
                    // Edge pixels are repeated outwards, so the border does not darken.
                    int xx = horizontal ? std::clamp(x + i, 0, in.width - 1) : x;
                    int yy = horizontal ? y : std::clamp(y + i, 0, in.height - 1);
                    acc += k[i + r] * in.at(xx, yy);
                }
                o.gray[static_cast<size_t>(y) * in.width + x] =
                    static_cast<unsigned char>(std::lround(acc));
            }
    };
    // Each pass needs separate input and output, because it still reads neighbours of pixels it
    // has written.
    pass(pic, tmp, true);
    pass(tmp, out, false);
    return out;
}

// Maps 0 to low and 255 to high, without clamping, so both must lie within 0 to 255. With 100 and
// 160, paper 236 becomes 155 and ink 28 becomes 106.
Picture lowContrast(const Picture &pic, int low, int high) {
    Picture out = pic;
    for (auto &v : out.gray) v = static_cast<unsigned char>(low + (high - low) * v / 255);
    return out;
}

// The same seed repeats the same noise with a given standard library; the distribution's algorithm
// is not fixed by the C++ standard. The amplitude must not be negative.
Picture addNoise(const Picture &pic, int amplitude, unsigned seed) {
    Picture out = pic;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    for (auto &v : out.gray) v = static_cast<unsigned char>(std::clamp(v + d(rng), 0, 255));
    return out;
}

Picture unevenLight(const Picture &pic, double strength) {
    Picture out = pic;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            // The left column keeps its light. Towards the right the loss nears strength / 2 at
            // the top and strength at the bottom: with 0.4, the centre gets 1 - 0.4 * 0.5 * 0.75 =
            // 0.85, so paper drops to 201.
            double f = 1.0 - strength * (static_cast<double>(x) / pic.width) *
                                 (0.5 + 0.5 * y / pic.height);
            size_t i = static_cast<size_t>(y) * pic.width + x;
            out.gray[i] =
                static_cast<unsigned char>(std::clamp(std::lround(pic.gray[i] * f), 0L, 255L));
        }
    return out;
}

Picture jpegRoundTrip(const Picture &pic, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard libjpeg handler ends the process on a fatal error, so no error path is needed
    // here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer of size 0 makes jpeg_mem_dest allocate one, which is released with free() at
    // the end.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(pic.width);
    c.image_height = static_cast<JDIMENSION>(pic.height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The cast is needed because libjpeg takes non-const rows; the compressor only reads them.
        // It also advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<unsigned char *>(
            &pic.gray[static_cast<size_t>(c.next_scanline) * pic.width]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // buf and size are final only after this call, so it must come before jpeg_mem_src.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The copy brings mask and boxes along and gives the decoder rows of the right length, one
    // byte per pixel.
    Picture out = pic;
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out.gray[static_cast<size_t>(d.output_scanline) * pic.width];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The decoder reads straight from buf, so it can be freed only once decoding is over.
    free(buf);
    return out;
}

// Needs 24 or 32 bits, because three bytes are read per pixel. Luma uses the 16 to 235 range:
// white gives 16 + 219 = 235.
std::vector<unsigned char> toNv21(const Image &colour) {
    const int w = colour.width, h = colour.height, p = colour.bits / 8;
    // The extra byte serves odd widths, where the last pair of a row reaches one byte past it. For
    // 5 x 3 the size is 26 and the last U lands at index 25.
    std::vector<unsigned char> f(
        static_cast<size_t>(w) * h + static_cast<size_t>(w) * ((h + 1) / 2) + 1, 128);
    auto rgb = [&](int x, int y, double *r, double *g, double *b) {
        const unsigned char *px =
            &colour.data[static_cast<size_t>(y) * colour.bpl + static_cast<size_t>(x) * p];
        *b = px[0], *g = px[1], *r = px[2];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double r, g, b;
            rgb(x, y, &r, &g, &b);
            f[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(
                std::clamp(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b), 0L, 255L));
        }
    // Each 2 x 2 block takes its colour from its top-left pixel, without averaging. Rows must run
    // downwards: at odd widths the last U of a row falls on the first V of the next, which is then
    // written over it.
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            double r, g, b;
            rgb(x, y, &r, &g, &b);
            size_t i = static_cast<size_t>(w) * h + static_cast<size_t>(w) * (y / 2) + x;
            // V comes before U in NV21. The weights in each formula sum to 0, so pure gray gives
            // 128 in both.
            f[i] = static_cast<unsigned char>(
                std::clamp(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b), 0L, 255L));
            f[i + 1] = static_cast<unsigned char>(
                std::clamp(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b), 0L, 255L));
        }
    return f;
}

}  // namespace tavi::test::cv
