// Marks in result images, the ink box of a result, the colour pick and the 2-bit bitmap font.
#include "ocr/cardvision/pipeline/marks_font.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Draws marks and text into result images and finds the ink box and text colour of a region. The
// mark functions compute rectangles and pass them to clipped pixel writers, so a mark may overhang
// the image; several colour variants fall back to the 8-bit ones below 24 bits. For text,
// Font_Load unpacks the font image into the shared CDFont table, Get_LnCDimg renders a string with
// it, and SetOverLayFont can stamp such an image onto a result. The font pointer and length must
// be set before Font_Load, and a font loaded before text is rendered.
constexpr std::string_view kFontName = "gulrim16.fnt";
// Text beyond this many characters is cut off; the limit sizes a stack array in Get_LnCDimg.
constexpr int kMaxCodes = 512;
// Bit of Tch_Mode that suppresses the plus marks.
constexpr int kPlusHidden = 0x20;

struct Bgr {
    unsigned char b, g, r;
};

int bytesPerPixel(const CdImage &img) { return img.bitsPerPixel >= 24 ? img.bitsPerPixel / 8 : 1; }

bool usable(const CdImage *img) {
    return img != nullptr && img->pixels != nullptr && img->width > 0 && img->height > 0;
}

// Does no range check, so callers must have clipped x and y first.
unsigned char *at(CdImage &img, int x, int y) {
    return img.pixels + static_cast<size_t>(y) * img.bytesPerLine +
           static_cast<size_t>(x) * bytesPerPixel(img);
}

// Sets one pixel, clipped: 8-bit to value, colour to c (alpha 255 in 32-bit images).
void put8(CdImage &img, int x, int y, int value) {
    if (x >= 0 && y >= 0 && x < img.width && y < img.height) {
        *at(img, x, y) = static_cast<unsigned char>(value);
    }
}

void putColour(CdImage &img, int x, int y, Bgr c) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) {
        return;
    }
    // Writes at least three bytes, so callers must have ruled out images below 24 bits.
    unsigned char *p = at(img, x, y);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    if (img.bitsPerPixel == 32) {
        p[3] = 255;
    }
}

// A box whose edges are solid near the corners (a sixth of the width and a quarter of the
// height, plus one) and dashed between (columns with bit 4, rows with bit 2 set).
void dashedCorners(CdImage &img, const CdRect &r, Bgr c) {
    // A box 60 wide and 40 high gets 60 / 6 + 1 = 11 solid columns and 40 / 4 + 1 = 11 solid rows
    // at each corner.
    const int solidX = (r.right - r.left + 1) / 6 + 1, solidY = (r.bottom - r.top + 1) / 4 + 1;
    for (int x = r.left; x <= r.right; ++x) {
        const bool solid = x - r.left < solidX || r.right - x < solidX;
        // The dash phase follows the image column, not the box: four columns on, four off. Dashes
        // of separate boxes therefore line up; the rows below do the same in twos.
        if (solid || (x & 4) != 0) {
            putColour(img, x, r.top, c);
            putColour(img, x, r.bottom, c);
        }
    }
    for (int y = r.top; y <= r.bottom; ++y) {
        const bool solid = y - r.top < solidY || r.bottom - y < solidY;
        if (solid || (y & 2) != 0) {
            putColour(img, r.left, y, c);
            putColour(img, r.right, y, c);
        }
    }
}

// Adds bits to a pixel and keeps those already set, so several marks can share one 8-bit image.
void orPixel(CdImage &img, int x, int y, int bits) {
    if (x >= 0 && y >= 0 && x < img.width && y < img.height) {
        *at(img, x, y) |= static_cast<unsigned char>(bits);
    }
}

// Visits an inclusive rectangle row by row; nothing is called when right is less than left or
// bottom less than top.
template <typename F>
void forRect(int l, int t, int r, int b, F f) {
    for (int y = t; y <= b; ++y) {
        for (int x = l; x <= r; ++x) {
            f(x, y);
        }
    }
}

// The rectangle widened by d: left - d when left is d + 1 or more, else 1; right and bottom
// capped at W - 2 and H - 2.
CdRect widened(const CdImage &img, const CdRect &r, int d) {
    // Leaves at least one pixel to each image border, which SetMarkCD8 uses for its outer ring.
    // With d = 2, left 10 becomes 8, while 3, 2 and 0 all become 1.
    return {r.left >= d + 1 ? r.left - d : 1, r.top >= d + 1 ? r.top - d : 1,
            std::min(r.right + d, img.width - 2), std::min(r.bottom + d, img.height - 2)};
}

// The four corner brackets: calls bar(l, t, r, b) for each of the eight bars.
template <typename Bar>
void cornerBars(const CdRect &r, Bar bar) {
    // Arm lengths shrink with the box, so on small boxes the brackets meet instead of reaching
    // past the opposite side.
    const int e = std::min(r.right - r.left, 15);
    const int v = std::min(r.bottom - r.top, 17);
    const int hb = std::min(r.top + 3, r.bottom);
    // Bounds are inclusive, so on a box that is large enough an arm is 16 columns long and 4 rows
    // thick.
    bar(r.left, r.top, r.left + e, hb);
    bar(r.right - e, r.top, r.right, hb);
    bar(r.left, r.bottom - 3, r.left + e, r.bottom);
    bar(r.right - e, r.bottom - 3, r.right, r.bottom);
    bar(r.left, r.top + 3, r.left + 3, r.top + v);
    bar(r.right - 3, r.top + 3, r.right, r.top + v);
    bar(r.left, r.bottom - v, r.left + 3, r.bottom - 3);
    bar(r.right - 3, r.bottom - v, r.right, r.bottom - 3);
}

// Values are in blue, green, red order, so type 0 is a light red. Types outside 0 to 5 give black.
Bgr boxColour(int type) {
    switch (type) {
        case 0:
            return {128, 128, 255};
        case 1:
        case 5:
            return {128, 255, 255};
        case 2:
            return {128, 0, 255};
        case 3:
            return {255, 128, 128};
        case 4:
            return {0, 128, 128};
        default:
            return {0, 0, 0};
    }
}

// Assembles little-endian values byte by byte, so neither alignment nor the host's byte order
// matters.
uint16_t readU16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32(const unsigned char *p) {
    // The casts come before the shifts because a top byte of 128 or more would overflow a signed
    // int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Resetting the slot also sets size to 0, the sign of a free slot. It works on an empty slot too,
// since free accepts null.
void freeSlot(FontSlot &s) {
    std::free(s.block);
    s = FontSlot{};
}

// Reads the font image into slot; false (slot left free) when the image is malformed.
bool loadImage(FontSlot &slot, const unsigned char *image, size_t len) {
    // The header takes 6 bytes: a 2-byte glyph count and a 4-byte bitmap size. Each glyph follows
    // with a 2-byte code, width, height and its packed pixels.
    if (len < 6) {
        return false;
    }
    const size_t n = readU16(image);
    const size_t bitmapBytes = readU32(image + 2);
    if (bitmapBytes > len) {
        return false;  // more bitmap than the image could hold
    }
    // Rounded up to a multiple of 4 so that the glyph records behind the codes are aligned: 3
    // codes take 6 bytes and reserve 8.
    const size_t codesBytes = (n * 2 + 3) / 4 * 4;
    // The extra byte keeps the request above zero even for a font without glyphs.
    const size_t total = codesBytes + n * sizeof(FontGlyph) + bitmapBytes + 1;
    // One block holds codes, glyph records and bitmap, so a single free releases the font.
    auto *block = static_cast<unsigned char *>(std::calloc(1, total));
    if (block == nullptr) {
        return false;
    }
    auto *codes = reinterpret_cast<uint16_t *>(block);
    auto *glyphs = reinterpret_cast<FontGlyph *>(block + codesBytes);
    unsigned char *bitmap = block + codesBytes + n * sizeof(FontGlyph);
    size_t pos = 6, offset = 0;
    int maxHeight = 0;
    for (size_t i = 0; i < n; ++i) {
        // pos never exceeds len here, so the subtraction cannot wrap; adding to pos and comparing
        // would need its own overflow check.
        if (len - pos < 4) {
            std::free(block);
            return false;
        }
        const uint16_t code = readU16(image + pos);
        const uint8_t w = image[pos + 2], h = image[pos + 3];
        // Two bits per pixel, packed without padding between rows: a 5 by 5 glyph has 25 pixels
        // and takes 28 / 4 = 7 bytes.
        const size_t bytes = (static_cast<size_t>(w) * h + 3) / 4;
        pos += 4;
        if (bytes > len - pos || bytes > bitmapBytes - offset) {
            std::free(block);
            return false;  // a glyph that runs past the image or the declared bitmap
        }
        // Codes keep the order of the font image, and font_SearchIndex depends on that order being
        // ascending.
        codes[i] = code;
        glyphs[i] = FontGlyph{static_cast<uint32_t>(offset), w, h, {0, 0}};
        std::memcpy(bitmap + offset, image + pos, bytes);
        pos += bytes;
        offset += bytes;
        maxHeight = std::max<int>(maxHeight, h);
    }
    // The slot is filled only after every glyph has passed, so a failure leaves it free.
    slot.block = block;
    slot.count = static_cast<int32_t>(n);
    slot.codes = codes;
    slot.glyphs = glyphs;
    slot.bitmap = bitmap;
    slot.maxHeight = maxHeight;
    return true;
}

int pixelOf(const FontSlot &s, const FontGlyph &g, int index) {
    // Four pixels share a byte, lowest bits first: index 6 is in byte 1, shifted right by 4.
    const unsigned char byte = s.bitmap[g.offset + index / 4];
    return (byte >> (2 * (index % 4))) & 3;
}

}  // namespace

extern "C" {

// A slot is in use when its size is not 0; Font_Load takes the first free one.
FontSlot CDFont[kFontSlots];
// Read only while loading. The glyph data is copied into the slot, so a loaded font no longer
// depends on this memory.
const unsigned char *gulrim16_fnt = nullptr;
size_t gulrim16_fnt_len = 0;
int Tch_Mode = 0;

// Finds the ink box of bin within r grown by 4 pixels and shifts it by base's top left corner.
void CheckGroudColor(const CdRect *base, CdRect *out, const CdImage *geom, const CdImage *bin,
                     const CdRect *r) {
    if (base == nullptr || out == nullptr || geom == nullptr || bin == nullptr ||
        bin->pixels == nullptr || r == nullptr) {
        return;
    }
    // Size and stride are taken from geom, so bin's pixels must have that same layout.
    const int w = geom->width, h = geom->height;
    const int left = r->left >= 5 ? r->left - 4 : 1, top = r->top >= 5 ? r->top - 4 : 1;
    const int right = std::min(r->right + 4, w - 2), bottom = std::min(r->bottom + 4, h - 2);
    // Starting values are inverted. If no ink is found they stay so, and the resulting left lies w
    // to the right of the resulting right.
    int minX = w, maxX = 0, minY = h, maxY = 0;
    for (int y = std::max(top, 0); y <= bottom; ++y) {
        const unsigned char *row = bin->pixels + static_cast<size_t>(y) * geom->bytesPerLine;
        for (int x = std::max(left, 0); x <= right; ++x) {
            if (row[x] == 0) {
                minX = std::min(minX, x - left);
                maxX = std::max(maxX, x - left);
                minY = std::min(minY, y - top);
                maxY = std::max(maxY, y - top);
            }
        }
    }
    *out = {left + base->left + minX, top + base->top + minY, left + base->left + maxX,
            top + base->top + maxY};
}

void SetWordMarkCD8(CdImage *img, const CdRect *r, int value) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    cornerBars(*r, [&](int l, int t, int rr, int b) {
        forRect(l, t, rr, b, [&](int x, int y) { put8(*img, x, y, value); });
    });
}

void SetWordMarkCD24(CdImage *img, const CdRect *r, int value) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    // value matters only on this path; the colour path uses fixed colours.
    if (img->bitsPerPixel < 24) {
        SetWordMarkCD8(img, r, value);
        return;
    }
    cornerBars(*r, [&](int l, int t, int rr, int b) {
        forRect(l, t, rr, b, [&](int x, int y) {
            // Each bar gets its own black outline, so a bar 4 pixels thick shows 2 coloured pixels
            // in the middle.
            const bool edge = x == l || x == rr || y == t || y == b;
            putColour(*img, x, y, edge ? Bgr{0, 0, 0} : Bgr{128, 128, 255});
        });
    });
}

int Font_Load(const char *name, int size) {
    if (name == nullptr) {
        return 0;
    }
    for (const FontSlot &s : CDFont) {
        // A request matches when it is part of a loaded name. The size is not compared, so asking
        // for the same font in another size reports success and changes nothing.
        if (s.size != 0 && std::strstr(s.name, name) != nullptr) {
            return 1;
        }
    }
    FontSlot *slot = nullptr;
    for (FontSlot &s : CDFont) {
        if (s.size == 0) {
            slot = &s;
            break;
        }
    }
    // The size must be positive because 0 would leave the slot looking free.
    if (slot == nullptr || kFontName.find(name) == std::string_view::npos ||
        gulrim16_fnt == nullptr || size <= 0) {
        return 0;
    }
    freeSlot(*slot);
    if (!loadImage(*slot, gulrim16_fnt, gulrim16_fnt_len)) {
        return 0;
    }
    // The slot was zeroed by freeSlot, so leaving the last byte alone keeps the name terminated.
    std::strncpy(slot->name, name, sizeof slot->name - 1);
    slot->size = size;
    return 1;
}

// Gives the first entry whose code is not less than the one sought, or the last entry if there is
// none. A missing code thus gets a neighbouring glyph. With codes 10, 20, 30, 40, the search for
// 25 moves lo to 2, stops at 30 and returns 2.
int font_SearchIndex(const FontSlot *slot, unsigned code) {
    if (slot == nullptr || slot->count <= 0) {
        return 0;
    }
    int lo = 0, hi = slot->count - 1;
    while (true) {
        const int mid = (lo + hi) / 2;
        if (slot->codes[mid] < code) {
            lo = mid + 1;
            if (lo >= hi) {
                break;
            }
        } else {
            if (lo >= mid) {
                break;
            }
            hi = mid;
        }
    }
    // lo can step past the end: with one entry and a larger code it becomes 1 and is brought back
    // to 0.
    return std::min(lo, slot->count - 1);
}

int Font_GetWidth(const FontSlot *slot, int code) {
    if (slot == nullptr || slot->count <= 0) {
        return 0;
    }
    return slot->glyphs[font_SearchIndex(slot, static_cast<unsigned>(code))].width;
}

void Get_LnCDimg(CdImage *out, const char *text, int size) {
    // Slot 0 in use is enough to guarantee that the search below finds a font.
    if (out == nullptr || CDFont[0].size == 0) {
        return;
    }
    const FontSlot *slot = nullptr;
    for (const FontSlot &s : CDFont) {
        // Takes the font nearest in size; on a tie the earlier slot stays. Glyphs are not scaled
        // to the requested size.
        if (s.size != 0 &&
            (slot == nullptr || std::abs(s.size - size) < std::abs(slot->size - size))) {
            slot = &s;
        }
    }
    *out = CdImage{nullptr, 0, 8, 0, slot->maxHeight, 0};
    unsigned codes[kMaxCodes];
    int n = 0, width = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
         p != nullptr && *p != 0 && n < kMaxCodes; ++p) {
        unsigned code = *p;
        // A byte with the high bit set forms one code with the next byte, the first being the high
        // half: 0xB0 and 0xA1 give 0xB0A1. The additional step of p skips that second byte.
        if ((*p & 0x80) != 0) {
            if (p[1] == 0) {
                break;  // a lead byte just before the terminator ends the text
            }
            code = *p * 256u + p[1];
            ++p;
        }
        codes[n++] = code;
        // Must use the same lookup as the drawing loop, since the sum of these widths is all the
        // room that loop has.
        width += Font_GetWidth(slot, static_cast<int>(code));
    }
    // Empty text leaves an image with the font's height but null pixels.
    if (width == 0) {
        return;
    }
    const int bpl = (width + 3) / 4 * 4;
    out->width = width;
    out->bytesPerLine = bpl;
    out->reserved = static_cast<uint32_t>(bpl) * static_cast<uint32_t>((out->height + 3) / 4 * 4);
    const size_t bytes = static_cast<size_t>(bpl) * std::max(out->height, 1);
    // Allocated with malloc, so the caller releases it with free rather than through the arena.
    out->pixels = static_cast<unsigned char *>(std::malloc(bytes));
    // Width and height are already set at this point, so callers must test pixels; SetOverLayFont
    // does so through usable.
    if (out->pixels == nullptr) {
        return;
    }
    std::memset(out->pixels, 255, bytes);
    int x = 0;
    for (int i = 0; i < n; ++i) {
        const FontGlyph &g = slot->glyphs[font_SearchIndex(slot, codes[i])];
        for (int y = 0; y < g.height && y < out->height; ++y) {
            for (int gx = 0; gx < g.width; ++gx) {
                const int v = pixelOf(*slot, g, y * g.width + gx);
                if (v > 0) {
                    // Levels 1, 2 and 3 become 64, 32 and 0, while level 0 keeps the white
                    // background of 255.
                    out->pixels[static_cast<size_t>(y) * bpl + x + gx] =
                        static_cast<unsigned char>(96 - 32 * v);
                }
            }
        }
        x += g.width;
    }
}

void SetMarkCD8(CdImage *img, const CdRect *r, int value) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    const CdRect w = widened(*img, *r, 2);
    auto put = [&](int x, int y) { put8(*img, x, y, value); };
    // Draws a frame two pixels thick outside the rectangle. For a left edge at 10, w.left is 8 and
    // columns 7 and 8 are set; the outermost corner pixels stay open.
    for (int x : {w.left - 1, w.left, w.right, w.right + 1}) {
        forRect(x, w.top, x, w.bottom - 1, put);
    }
    for (int y : {w.top - 1, w.top, w.bottom, w.bottom + 1}) {
        forRect(w.left, y, w.right - 1, y, put);
    }
}

void AddMarkCD8(CdImage *img, const CdRect *r, int bits) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    // Three-pixel bars set off from the rectangle: a left edge at 20 marks columns 16 to 18 and
    // leaves 19 free. The bars overlap at the corners, which does no harm when bits are only
    // added.
    const CdRect w = widened(*img, *r, 4);
    auto put = [&](int x, int y) { orPixel(*img, x, y, bits); };
    forRect(w.left, w.top, w.left + 2, w.bottom - 1, put);
    forRect(w.right - 2, w.top, w.right, w.bottom - 1, put);
    forRect(w.left, w.top, w.right - 1, w.top + 2, put);
    forRect(w.left, w.bottom - 2, w.right - 1, w.bottom, put);
}

void AreaMarkCD8(CdImage *img, const CdRect *r, int bits) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    const CdRect w = widened(*img, *r, 2);
    // The fill reaches 2 pixels out on the left and top but 1 on the right and bottom: a right
    // edge at 50 ends at column 51.
    forRect(w.left, w.top, std::min(r->right + 2, img->width - 2) - 1,
            std::min(r->bottom + 2, img->height - 2) - 1,
            [&](int x, int y) { orPixel(*img, x, y, bits); });
}

void SetBoxMarkCD24(CdImage *img, const CdRect *r, int type) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    // On 8-bit images type is written as the pixel value instead of choosing a colour.
    if (img->bitsPerPixel < 24) {
        SetMarkCD8(img, r, type);
        return;
    }
    dashedCorners(*img, *r, boxColour(type));
}

void Draw_GuideCornersCD24(CdImage *img, const CdRect *r, int tone) {
    if (!usable(img) || r == nullptr || img->bitsPerPixel < 24) {
        return;
    }
    // The tone changes the green part alone: 1 gives yellow, 2 a pinkish red, anything else the
    // light red between them.
    const unsigned char g = tone == 1 ? 255 : tone == 2 ? 0 : 128;
    dashedCorners(*img, *r, Bgr{128, g, 255});
}

void Draw_TBoxMarkCD24(CdImage *img, const CdRect *r, int type, int a) {
    // a is how far the border extends outwards; 0 still draws a line one pixel thick on the
    // rectangle's edge.
    if (!usable(img) || r == nullptr || img->bitsPerPixel < 24 || a < 0) {
        return;
    }
    const Bgr c = type == 0   ? Bgr{255, 0, 255}
                  : type == 1 ? Bgr{0, 255, 255}
                  : type == 2 ? Bgr{255, 255, 0}
                              : Bgr{0, 0, 0};
    auto put = [&](int x, int y) { putColour(*img, x, y, c); };
    // The horizontal bands include the corners, so the vertical ones need only run from top to
    // bottom.
    forRect(r->left - a, r->top - a, r->right + a, r->top, put);
    forRect(r->left - a, r->bottom, r->right + a, r->bottom + a, put);
    forRect(r->left - a, r->top, r->left, r->bottom, put);
    forRect(r->right, r->top, r->right + a, r->bottom, put);
}

void SetTransLineMarkCD8(CdImage *img, const CdRect *r, int value) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    forRect(r->left, r->top, r->right, r->bottom, [&](int x, int y) { put8(*img, x, y, value); });
}

void SetTransLineMarkCD24(CdImage *img, const CdRect *r) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    if (img->bitsPerPixel < 24) {
        SetTransLineMarkCD8(img, r, 2);
        return;
    }
    forRect(r->left, r->top, r->right, r->bottom, [&](int x, int y) {
        putColour(*img, x, y, {0, 252, 255});
    });
}

void SetPlusMarkCD8(CdImage *img, const CdRect *r, int value) {
    // Hiding is checked here as well as in the colour variant, because this function is also
    // called directly.
    if (!usable(img) || r == nullptr || (Tch_Mode & kPlusHidden) != 0) {
        return;
    }
    // Arms are three pixels thick around the middle, which rounds down for positive coordinates:
    // top 10 and bottom 31 give 20, so rows 19 to 21.
    const int c = (r->top + r->bottom) / 2, m = (r->left + r->right) / 2;
    auto put = [&](int x, int y) { put8(*img, x, y, value); };
    forRect(r->left, c - 1, r->right, c + 1, put);
    forRect(m - 1, r->top, m + 1, r->bottom, put);
}

void SetPlusMarkCD24(CdImage *img, const CdRect *r) {
    if (!usable(img) || r == nullptr) {
        return;
    }
    if (img->bitsPerPixel < 24) {
        SetPlusMarkCD8(img, r, 2);
        return;
    }
    if ((Tch_Mode & kPlusHidden) != 0) {
        return;
    }
    const int c = (r->top + r->bottom) / 2, m = (r->left + r->right) / 2;
    auto put = [&](int x, int y) { putColour(*img, x, y, {0, 252, 255}); };
    forRect(r->left, c - 1, r->right, c + 1, put);
    forRect(m - 1, r->top, m + 1, r->bottom, put);
}

void SetOverLayFont(CdImage *img, const CdRect *r, const CdImage *glyphs, uint32_t colour, int flag,
                    int mode) {
    if (!usable(img) || r == nullptr || !usable(glyphs)) {
        return;
    }
    // Centres the text, at least one pixel in. Text 60 wide in a box of 100 starts at 20; text
    // wider than the box starts at 1 and runs past its right side.
    const int ox = std::max((r->right - r->left + 1 - glyphs->width) / 2, 1);
    const int oy = std::max((r->bottom - r->top + 1 - glyphs->height) / 2, 1);
    int w = glyphs->width, h = glyphs->height;
    // Cuts the text so that it ends before the image border. With image width 200, start column
    // 150 and text width 60, 210 passes the limit of 196 and w becomes 45, making 194 the last
    // column. A negative result simply draws nothing.
    if (r->left + ox + w >= img->width - 4) {
        w = img->width - r->left - ox - 5;
    }
    if (r->top + oy + h >= img->height - 1) {
        h = img->height - r->top - oy - 2;
    }
    if (mode <= 1) {
        // Lets the text overrun the box by at most about half its width.
        w = std::min(w, (r->right - r->left) * 3 / 2);
    }
    // The colour is packed with blue in the lowest byte and red in the third.
    const Bgr c{static_cast<unsigned char>(colour & 0xFF),
                static_cast<unsigned char>((colour >> 8) & 0xFF),
                static_cast<unsigned char>((colour >> 16) & 0xFF)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Anything but pure white is drawn at full strength, so the softer glyph levels are
            // not blended.
            if (glyphs->pixels[static_cast<size_t>(y) * glyphs->bytesPerLine + x] == 255) {
                continue;
            }
            const int tx = r->left + ox + x, ty = r->top + oy + y;
            // The cuts above cover only the right and bottom; this also handles rectangles that
            // start outside the image.
            if (tx < 0 || ty < 0 || tx >= img->width || ty >= img->height) {
                continue;
            }
            if (img->bitsPerPixel < 24) {
                *at(*img, tx, ty) = 1;
            } else if (mode <= 1) {
                putColour(*img, tx, ty, c);
            } else {
                // Higher modes darken the picture beneath instead of painting: a value of 200
                // becomes 150 with flag set and 100 without. A fourth byte is left as it is.
                unsigned char *p = at(*img, tx, ty);
                for (int k = 0; k < 3; ++k) {
                    p[k] = flag ? static_cast<unsigned char>(std::max(p[k] - 50, 0))
                                : static_cast<unsigned char>(p[k] / 2);
                }
            }
        }
    }
}

// Takes a brightness percentile over the pixels where mask is 0 and returns the colour of an
// actual pixel at that brightness, not an average.
int Get_ChColor(const unsigned char *mask, const unsigned char *colour, int width, int rows,
                int maskStride, int colourStride, int flag) {
    if (mask == nullptr || colour == nullptr || width <= 0 || rows <= 0) {
        return flag ? -1 : 0;
    }
    int histogram[256] = {};
    int counted = 0;
    for (int y = 0; y < rows; y += 2) {
        // y advances by 2 while the row is y / 2, so each step moves one stride: rows = 40 makes
        // 20 steps. Columns are sampled every second one.
        const unsigned char *m = mask + static_cast<size_t>(y / 2) * maskStride;
        const unsigned char *c = colour + static_cast<size_t>(y / 2) * colourStride;
        for (int x = 0; x < width; x += 2) {
            if (m[x] == 0) {
                ++histogram[(c[3 * x] + c[3 * x + 1] + c[3 * x + 2]) / 3];
                ++counted;
            }
        }
    }
    // With 50 counted pixels and flag 0 the share is 15, so the level is where the running sum
    // first reaches 16. A set flag asks for the brighter 70 percent point.
    const int share = counted * (flag ? 70 : 30) / 100;
    // Stays -1 when no ink was counted, because the sum then never exceeds the share of 0; the
    // second scan is skipped.
    int level = -1, sum = 0;
    for (int v = 0; v < 256; ++v) {
        sum += histogram[v];
        if (sum > share) {
            level = v;
            break;
        }
    }
    // Repeats the first walk exactly. The level comes from a bin that was not empty, so a match is
    // found whenever level is set.
    for (int y = 0; level >= 0 && y < rows; y += 2) {
        const unsigned char *m = mask + static_cast<size_t>(y / 2) * maskStride;
        const unsigned char *c = colour + static_cast<size_t>(y / 2) * colourStride;
        for (int x = 0; x < width; x += 2) {
            if (m[x] == 0 && (c[3 * x] + c[3 * x + 1] + c[3 * x + 2]) / 3 == level) {
                // The first byte of the pixel becomes the highest: bytes 10, 20, 30 give 0x0A141E.
                return c[3 * x] * 65536 + c[3 * x + 1] * 256 + c[3 * x + 2];
            }
        }
    }
    // With flag set, -1 distinguishes no ink from black; without it both give 0.
    return flag ? -1 : 0;
}

}  // extern "C"

// Afterwards all slots are free, so Font_Load must run again before text is rendered, and pointers
// into a slot's glyph data are no longer valid.
void fontUnloadAll() {
    for (FontSlot &s : CDFont) {
        freeSlot(s);
    }
}
