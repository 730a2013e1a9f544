// Bitmap and texture casts: the bitmap header built from its tags or stored whole, palette and
// pixel rows from the content, an embedded JPEG with its colour-key mask, and external BMP,
// compressed BMP, JPEG and PNG files. A header is accepted only when the stage can read what it
// describes, and pixel data only when they hold every row; a failed external file leaves the
// record as it was.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "content/player/pz_image_glue.h"
#include "content/player/pz_load_util.h"

namespace {

// Tag 255 ends a record, and LoadBitmap treats tag 240 the same way.
constexpr int kRecordEnd = 255;
constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr uint16_t kBmzMagic = 0x5A42;  // "BZ"
// The header buffer always has room for the three colour masks of 16 and 32 bits.
constexpr int kMaskRoom = 12;

// Buffers held here are released with free, the same call the error paths below use on raw
// pointers, so a buffer can pass from an Owned to the cast record without changing how it is
// freed.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using Owned = std::unique_ptr<uint8_t, FreeDeleter>;

bool validBits(int bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
           bits == 32;
}

// Palette bytes a header carries: 4 per colour used; 16 and more bits carry masks only.
int64_t paletteBytes(const BITMAPINFOHEADER &h) {
    // With 8 bits and 256 colours used this gives 1024 bytes. With 32 bits it gives 12 whatever
    // biClrUsed says. The widening to 64 bits keeps a huge colour count from wrapping before
    // headerFits rejects it.
    return h.biBitCount <= 24 ? int64_t{h.biClrUsed} * 4 : kMaskRoom;
}

// A header the stage can draw from: positive sizes, a known bit count, a palette of at most 2^bits
// entries (and within the masks' 12 bytes for 24 and 32 bits), and rows under the ceiling.
bool headerFits(const BITMAPINFOHEADER &h) {
    // A negative height, which in a BMP marks rows stored top row first, is refused along with
    // zero, so code after this check can multiply by the height and count rows upward from 0.
    if (h.biWidth <= 0 || h.biHeight <= 0 || !validBits(h.biBitCount)) return false;
    // The bit count is tested first because shifting a 32-bit one by 32 is undefined. For 4 bits
    // up to 16 colours pass, and 17 fail.
    if (h.biBitCount <= 16 && h.biClrUsed > (uint32_t{1} << h.biBitCount)) return false;
    // For 24 bits this lets at most three colour entries through, so they fit the space newHeader
    // reserves in any case.
    if (h.biBitCount >= 24 && paletteBytes(h) > kMaskRoom) return false;
    return pzload::rowStride(h.biBitCount, h.biWidth) * h.biHeight <= kPzLoadCeiling;
}

// Pixel bytes the stage reads for a header and pixel kind: rows of device-independent pixels,
// or ready 16-bit or 32-bit texels.
int64_t pixelBytesFor(const BITMAPINFOHEADER &h, int32_t kind) {
    // The product is taken in 64 bits, since two large 32-bit sides can exceed an int. A 100 by 50
    // picture has 5000 texels: 10000 bytes for kinds 113, 114 and 130, and 20000 for the other
    // kinds from 2 up. Kinds below 2 go by row stride instead.
    int64_t texels = int64_t{h.biWidth} * h.biHeight;
    if (kind == 113 || kind == 114 || kind == 130) return texels * 2;
    if (kind >= 2) return texels * 4;
    return pzload::rowStride(h.biBitCount, h.biWidth) * h.biHeight;
}

// A header buffer: the 40 header bytes, then room for `palette` bytes (at least the masks).
BITMAPINFOHEADER *newHeader(const BITMAPINFOHEADER &h, int64_t palette) {
    // Even a header without a palette gets 12 bytes behind it, so masks can be written at header +
    // 1 without another allocation.
    int64_t room = palette > kMaskRoom ? palette : kMaskRoom;
    auto *made = static_cast<BITMAPINFOHEADER *>(pzload::zeroed(int64_t{40} + room, 1));
    if (made != nullptr) *made = h;
    return made;
}

// The size is cleared together with the buffers, so tag 48 and finishBitmap, which rely on
// pixelSize, do not see the length of a picture that is gone.
void releasePicture(BMPDATA *b) {
    pzload::release(b->header);
    pzload::release(b->pixels);
    b->pixelSize = 0;
}

// Replaces the cast's picture with a new header and its pixel rows, which the cast then owns.
void installPicture(BMPDATA *b, BITMAPINFOHEADER *header, uint8_t *pixels, int32_t size) {
    // The old buffers go first, so the new pointers must not be the ones the record already holds.
    // Callers finish their checks and allocations before coming here, because the previous picture
    // cannot be restored afterwards.
    releasePicture(b);
    // Clearing the flag here makes a built header the default; tag 50 sets it again after this
    // call, and doing so before would lose it.
    b->flags &= ~kBmpFlagStoredHeader;
    b->header = header;
    b->pixels = pixels;
    b->pixelSize = size;
}

// The file's kind by the last three characters of its name, in lower case.
enum class FileKind { none, jpg, png, bmp, bmz };
// No dot is required and only three characters count: "photo.JPG" gives jpg, while "photo.jpeg"
// ends in "peg" and gives none. Names shorter than three characters also give none, which keeps
// the index n - 3 from wrapping.
FileKind kindOf(const char *name) {
    size_t n = strlen(name);
    if (n < 3) return FileKind::none;
    char end[4];
    for (int i = 0; i < 3; ++i)
        end[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[n - 3 + i])));
    end[3] = '\0';
    if (strcmp(end, "jpg") == 0) return FileKind::jpg;
    if (strcmp(end, "png") == 0) return FileKind::png;
    if (strcmp(end, "bmp") == 0) return FileKind::bmp;
    if (strcmp(end, "bmz") == 0) return FileKind::bmz;
    return FileKind::none;
}

}  // namespace

// Paints every pixel whose mask bit is clear with the colour key, and nudges set pixels that
// happen to equal the key. It works on 24-bit rows only and returns silently otherwise. It cannot
// check the mask's length, so the caller must do that, as finishBitmap does.
void CPlayer::MaskBitmap(BMPDATA *b, const uint8_t *mask, unsigned key) {
    if (b->header == nullptr || b->pixels == nullptr || mask == nullptr) return;
    const BITMAPINFOHEADER &h = *b->header;
    if (h.biBitCount != 24 || h.biWidth <= 0 || h.biHeight <= 0) return;
    // The key holds red in its low byte and blue in bits 16 to 23, while the pixel rows store blue
    // first. A key of 0x00FF0000 therefore becomes the bytes FF 00 00, pure blue.
    const uint8_t keyBGR[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                               static_cast<uint8_t>(key)};
    // Mask rows are padded to whole bytes only, unlike the pixel rows, which use rowStride, so
    // each needs its own step. A width of 10 takes (10 + 7) / 8 = 2 mask bytes per row.
    int64_t stride = pzload::rowStride(24, h.biWidth), maskRow = (int64_t{h.biWidth} + 7) / 8;
    for (int64_t y = 0; y < h.biHeight; ++y) {
        for (int64_t x = 0; x < h.biWidth; ++x) {
            uint8_t *p = b->pixels + y * stride + 3 * x;
            // Bits run from the highest down: pixel 9 is tested in byte 1 of its row against 0x80
            // >> 1, that is 0x40. Mask row y belongs to stored pixel row y, with no vertical flip.
            bool opaque = (mask[y * maskRow + x / 8] & (0x80 >> (x % 8))) != 0;
            if (!opaque) {
                memcpy(p, keyBGR, 3);
            } else if (memcmp(p, keyBGR, 3) == 0) {
                p[0] ^= 1;  // the lowest blue bit: an opaque pixel never matches the key
            }
        }
    }
}

// Reads tags until 240 or 255. Size, depth and colour count gather in a local header that tag 49
// or 254 copies, so tags 16 to 19 must come before those. An error returns at once; the JPEG and
// mask are freed by their owners, but whatever was already installed in the cast stays there.
int32_t CPlayer::LoadBitmap(BMPDATA *b, char *textBuffer) {
    CPZFile *s = contentStream;
    b->linkedCast = -1;
    b->colorKey = -1;
    BITMAPINFOHEADER built = {};
    // It stays -1 until a header is built here, which is how tag 32 tells that there is no palette
    // space to fill.
    int64_t palette = -1;  // palette bytes of the header made by tag 49 or 254
    Owned jpeg, mask;
    int32_t jpegSize = 0, maskSize = 0;
    BITMAPINFOHEADER jpegHeader = {};
    // This is evaluated at each use because tag 112 can change the flags midway. Tags 49 and 254
    // skip their picture only if the kind was already set when they arrive.
    auto external = [&]() { return (b->flags & kBmpFlagKindMask) != 0; };
    // Reads a counted block into a fresh buffer. The buffer is handed to the owner before the
    // stream state is checked, so a failed read does not leak it, and a repeated tag replaces the
    // earlier block.
    auto readBlock = [&](Owned *out, int32_t *size) -> int32_t {
        int32_t n = 0;
        if (int32_t r = readCount(&n); r != ERR_OK) return r;
        uint8_t *made = pzload::zeroedArray<uint8_t>(int64_t{n} + 1);
        if (made == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        s->FMReadBuff(made, n);
        out->reset(made);
        *size = n;
        PZ_LOAD_STATE();
        return ERR_OK;
    };
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        BMPTEXPARAM *tp = b->texParam;
        switch (tag) {
            case 16:
                built.biWidth = s->FMReadInt();
                break;
            case 17:
                built.biHeight = s->FMReadInt();
                break;
            case 18:
                built.biBitCount = static_cast<uint16_t>(s->FMReadWord());
                break;
            case 19:
                built.biClrUsed = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 20:
                b->colorKey = s->FMReadInt();
                // A negative key leaves the flag as it was, so -1 goes on meaning that no key was
                // given.
                if (b->colorKey >= 0) b->flags |= kBmpFlagColorKey;
                break;
            case 21:
                if (s->FMReadInt() != 0) b->flags |= kBmpFlagBackLayer;
                break;
            // These values are not kept, but they must be read at their exact width, or the next
            // tag would be taken from the middle of a value.
            case 22:
            case 23:
            case 24:
            case 30:
            case 31:
            case 128:
            case 129:
                s->FMReadByte();
                break;
            case 26:
            case 101:
            case 131:
                s->FMReadInt();
                break;
            case 27:
                if (s->FMReadByte() != 0) b->flags |= kBmpFlagColorKey | kBmpFlag32Bits;
                break;
            case 29:
                s->FMReadInt();
                s->FMReadInt();
                break;
            case 32:
                if (b->header == nullptr || palette < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The length is not in the stream: it is the one computed from the header built by
                // tag 49 or 254, and newHeader reserved at least that much after the 40 header
                // bytes.
                s->FMReadBuff(b->header + 1, static_cast<int>(palette));
                break;
            case 33:
                if (s->FMReadInt() != 0) b->pixelKind = 0;
                break;
            case 34:
                b->linkedCast = s->FMReadInt();
                break;
            case 35:
                if (s->FMReadByte() != 0) b->flags |= kBmpFlagNotAvailable;
                break;
            case 36:
                if (s->FMReadByte() != 0) b->flags |= kBmpFlagNotPickable;
                break;
            case 48:
                // The buffer must already exist, normally the zeroed rows of tag 254. After a tag
                // 49 with delayed pixels there is none, and the file is refused.
                if (b->pixels == nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                s->FMReadBuff(b->pixels, b->pixelSize);
                break;
            case 49: {
                int32_t word = s->FMReadInt();
                int32_t n = s->FMReadInt();
                PZ_LOAD_STATE();
                // A negative count means the pixels are not inline and an item number follows.
                // That number is read before the external check, so the stream position is right
                // on both paths.
                int32_t item = n < 0 ? s->FMReadInt() : 0;
                PZ_LOAD_STATE();
                if (external()) {
                    // An external cast gets its picture from its file, so the inline pixels are
                    // only stepped over and no header is installed.
                    if (n > 0) s->FMReadBuff(nullptr, n);
                    break;
                }
                BITMAPINFOHEADER h = built;
                h.biSize = sizeof(BITMAPINFOHEADER);
                h.biPlanes = 1;
                if (!headerFits(h)) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The kind decides how much is needed: 100 by 50 texels of kind 113 need 10000
                // bytes, so a count of 9999 is refused. A larger count is accepted and kept whole.
                if (n >= 0 && n < pixelBytesFor(h, word)) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The largest int is refused because item + 1 is stored below and would overflow.
                if (n < 0 && (item < 0 || item == INT32_MAX)) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                BITMAPINFOHEADER *header = newHeader(h, paletteBytes(h));
                Owned pixels(n >= 0 ? pzload::zeroedArray<uint8_t>(int64_t{n} + 1) : nullptr);
                if (header == nullptr || (n >= 0 && pixels == nullptr)) {
                    free(header);
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                if (n >= 0) s->FMReadBuff(pixels.get(), n);
                // For delayed pixels the cast gets its header now, with a null pixel pointer and
                // size 0.
                installPicture(b, header, pixels.release(), n >= 0 ? n : 0);
                palette = paletteBytes(h);
                b->pixelKind = word;
                if (n < 0) {
                    // Stored one higher, so that item 0 becomes 1 and stays distinct from the 0
                    // that the external loaders write once the pixels are present.
                    b->delayedItem = item + 1;
                    hasDelayedData = 1;
                }
                break;
            }
            case 50: {
                int32_t word = s->FMReadInt();
                int32_t h = 0;
                if (int32_t r = readCount(&h); r != ERR_OK) return r;
                if (h < static_cast<int32_t>(sizeof(BITMAPINFOHEADER)))
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The 12 extra bytes give a bare 40-byte stored header the same space for masks
                // that newHeader provides.
                Owned stored(pzload::zeroedArray<uint8_t>(int64_t{h} + kMaskRoom));
                if (stored == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                s->FMReadBuff(stored.get(), h);
                int32_t n = 0;
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                BITMAPINFOHEADER header;
                memcpy(&header, stored.get(), sizeof header);
                // The palette must lie inside the stored block: 8 bits with 256 colours need 1024
                // bytes, so the block must be at least 1064 long.
                int64_t pal = header.biBitCount <= 16 ? int64_t{header.biClrUsed} * 4 : 0;
                if (!headerFits(header) || pal > h - 40 || n < pixelBytesFor(header, word))
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                Owned pixels(pzload::zeroedArray<uint8_t>(int64_t{n} + 1));
                if (pixels == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                s->FMReadBuff(pixels.get(), n);
                installPicture(b, reinterpret_cast<BITMAPINFOHEADER *>(stored.release()),
                               pixels.release(), n);
                b->flags |= kBmpFlagStoredHeader;
                b->pixelKind = word;
                // A stored header brings its own palette, so a later tag 32 is refused rather than
                // written over it with an outdated length.
                palette = -1;
                break;
            }
            case 64:
                // The compressed bytes are kept until the record ends, because the rows they
                // decode into may be allocated by a later tag 254.
                if (int32_t r = readBlock(&jpeg, &jpegSize); r != ERR_OK) return r;
                if (JPEGtoBMPHeader(nullptr, jpeg.get(), jpegSize, &jpegHeader) == 0)
                    return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
                JPEGtoBMPCancel();  // decoded again at the end of the cast
                b->pixelKind = 1;
                break;
            case 80:
                if (int32_t r = readBlock(&mask, &maskSize); r != ERR_OK) return r;
                break;
            case 96:
                // Tag 96 creates the texture parameters, zeroed except for a depth scale of 1. The
                // other parameter tags before it are read and dropped.
                if (tp == nullptr) {
                    tp = b->texParam = pzload::zeroedArray<BMPTEXPARAM>(1);
                    if (tp == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                    tp->depthScale = 1.0f;
                }
                tp->widthFactor = s->FMReadFloat();
                break;
            case 97:
            case 106:
            case 108:
            case 109:
            case 117:
            case 118:
            case 119:
            case 115:
            case 116: {
                // The value is read before the null check so that the stream moves on even when
                // there is nowhere to store it. Tags 115 and 116 are read and ignored.
                float v = s->FMReadFloat();
                if (tp == nullptr) break;
                switch (tag) {
                    case 97:
                        tp->heightFactor = v;
                        break;
                    case 106:
                        tp->depthScale = v;
                        break;
                    case 108:
                        tp->reflection[0] = v;
                        break;
                    case 109:
                        tp->reflection[1] = v;
                        break;
                    case 117:
                        tp->offsets[2] = v;
                        break;
                    case 118:
                        tp->offsets[0] = v;
                        break;
                    case 119:
                        tp->offsets[1] = v;
                        break;
                    default:
                        break;
                }
                break;
            }
            case 98:
            case 100:
            case 104:
            case 105:
            case 107: {
                int32_t v = s->FMReadInt();
                if (tp == nullptr) break;
                switch (tag) {
                    case 98:
                        tp->blendMode = v;
                        break;
                    case 100:
                        if (v != 0) tp->flags |= 1;
                        break;
                    case 104:
                        if (v != 0) tp->flags |= 2;
                        break;
                    case 105:
                        tp->depthMode = v;
                        break;
                    default:
                        // Tag 107 replaces the whole flag word, including bits set by earlier tags
                        // 100 and 104, while those tags add their bit to whatever is there. The
                        // result thus depends on their order.
                        tp->flags = v;
                        break;
                }
                break;
            }
            case 99: {
                COLORVALUE c;
                LoadColorValue(&c);
                if (tp != nullptr) tp->color = c;
                break;
            }
            case 112: {
                int kind = s->FMReadByte();
                PZ_LOAD_STATE();
                // Kind 0 leaves both the name and the flags alone. Any other kind takes the text
                // now in textBuffer, so the tag 248 that fills it has to come first.
                if (kind == 0) break;
                char *name = pzload::ownedCopy(textBuffer);
                if (name == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                // The old name is freed only after the copy succeeded, so running out of memory
                // leaves the record with a valid name.
                free(b->externalName);
                b->externalName = name;
                b->flags = (b->flags & ~kBmpFlagKindMask) | (static_cast<uint32_t>(kind) << 16);
                break;
            }
            case 113:
                b->value113 = s->FMReadInt();
                break;
            case 114:
                b->value114 = s->FMReadInt();
                break;
            case 130:
                if (s->FMReadByte() != 0) b->flags |= kBmpFlag80;
                break;
            case 224:
                if (s->FMReadByte() != 0) b->flags |= kBmpFlag40;
                break;
            case 248:
                if (s->FMReadTStr(textBuffer, kPzProjectNameSize, false, wideStrings()) == nullptr)
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                break;
            case 254: {
                if (external()) break;
                BITMAPINFOHEADER h = built;
                h.biSize = sizeof(BITMAPINFOHEADER);
                h.biPlanes = 1;
                // Three entries stand for the three colour masks, matching the 12 bytes
                // paletteBytes returns for 32 bits.
                if (h.biBitCount > 24) h.biClrUsed = 3;
                if (!headerFits(h)) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                int64_t size = pzload::rowStride(h.biBitCount, h.biWidth) * h.biHeight;
                BITMAPINFOHEADER *header = newHeader(h, paletteBytes(h));
                uint8_t *pixels = pzload::zeroedArray<uint8_t>(size);
                if (header == nullptr || pixels == nullptr) {
                    free(header);
                    free(pixels);
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                // The rows start out zeroed and are filled later, by tag 48 or by the JPEG at the
                // end of the record. The pixel kind is left untouched.
                installPicture(b, header, pixels, static_cast<int32_t>(size));
                palette = paletteBytes(h);
                break;
            }
            case 240:
            case kRecordEnd:
                return finishBitmap(b, jpeg.get(), jpegSize, jpegHeader, mask.get(), maskSize);
            default:
                // An unknown tag ends the load, since nothing tells how many bytes its value
                // takes.
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

// The end of a bitmap cast: an embedded JPEG is decoded into the pixel rows of tag 254, which
// must be its size in 24 bits, and masked when a mask came with it.
int32_t CPlayer::finishBitmap(BMPDATA *b, const uint8_t *jpeg, int32_t jpegSize,
                              const BITMAPINFOHEADER &jpegHeader, const uint8_t *mask,
                              int32_t maskSize) {
    // Only embedded pictures get the 32-bit flag from their header; an external cast has yet to
    // load its own.
    bool external = (b->flags & kBmpFlagKindMask) != 0;
    if (!external && b->header != nullptr && b->header->biBitCount == 32)
        b->flags |= kBmpFlag32Bits;
    if (jpeg == nullptr) return ERR_OK;
    const BITMAPINFOHEADER *h = b->header;
    // The decoder writes biSizeImage bytes, so size, depth and buffer length must all agree before
    // it runs. A JPEG without rows to receive it is an error, not something to allocate for here.
    if (h == nullptr || b->pixels == nullptr || h->biWidth != jpegHeader.biWidth ||
        h->biHeight != jpegHeader.biHeight || h->biBitCount != 24 ||
        b->pixelSize < static_cast<int64_t>(jpegHeader.biSizeImage))
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    // MaskBitmap reads one padded bit row per pixel row: 10 by 4 pixels need 2 * 4 = 8 bytes. A
    // longer mask is accepted.
    if (mask != nullptr && maskSize < (int64_t{h->biWidth} + 7) / 8 * h->biHeight)
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    BITMAPINFOHEADER reopened;
    if (JPEGtoBMPHeader(nullptr, jpeg, jpegSize, &reopened) == 0)
        return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    // Data that end early leave the rows they do not reach as they were.
    JPEGtoBMPData(&reopened, b->pixels + reopened.biSizeImage);
    // Masking has to follow decoding, which would overwrite the key pixels. Without a tag 20 the
    // key is still -1, whose low three bytes are FF FF FF, so masked-out pixels become white.
    if (mask != nullptr) MaskBitmap(b, mask, static_cast<unsigned>(b->colorKey));
    return ERR_OK;
}

// Loads the file named by a bitmap or texture cast, choosing the loader by the name's ending, and
// returns 1 on success or 0 on failure. Numbers outside the table and empty slots return 0 without
// marking anything.
int CPlayer::LoadExternalBitmap(int number, bool texture) {
    BMPDATA **table = texture ? casts.textures : casts.bitmaps;
    int32_t count = texture ? casts.textureCount : casts.bitmapCount;
    if (table == nullptr || number < 0 || number >= count || table[number] == nullptr) return 0;
    BMPDATA *b = table[number];
    // A file that failed once is not tried again while this flag stays set.
    if (b->flags & kBmpFlagExternalFailed) return 0;
    int result = 0;
    char name[kPzPathSize];
    char path[kPzPathSize];
    // A missing name is given the buffer's full size as its length, so it fails the same test as a
    // name too long to copy with its terminator.
    size_t length = b->externalName != nullptr ? strlen(b->externalName) : sizeof name;
    if (length < sizeof name) {
        memcpy(name, b->externalName, length + 1);
        // The slashes are changed in the local copy, so the name in the record keeps its original
        // form.
        ChangeSlash(name);
        bool placed = IsRelocName(name) ? PZStrCat(path, sizeof path, projectDirectory, name)
                                        : PZStrCat(path, sizeof path, "", name);
        if (placed) {
            switch (kindOf(name)) {
                case FileKind::jpg:
                    result = LoadJpegFileRun(path, b, texture);
                    break;
                case FileKind::png:
                    result = LoadPngFileRun(path, b, texture);
                    break;
                case FileKind::bmp:
                case FileKind::bmz:
                    result = LoadBMPFileRun(path, b, texture);
                    break;
                case FileKind::none:
                    break;
            }
        }
    }
    if (result == 0) b->flags |= kBmpFlagExternalFailed;
    return result;
}

// Reads a BMP, or a BMZ that unpacks to one, into local buffers and touches the cast only after
// the last check, so each early return leaves the old picture in place.
int CPlayer::LoadBMPFileRun(const char *path, BMPDATA *b, bool) {
    std::unique_ptr<CPZFile> s(new (std::nothrow) CPZFile());
    if (s == nullptr || s->FLReadOpen(instance, path) == 0) return 0;
    s->FMInit(nullptr, 0);
    auto good = [&]() { return s->FMError() == 0 && !s->FMEof(); };
    if (kindOf(path) == FileKind::bmz) {
        if (s->FMReadWord() != kBmzMagic) return 0;
        int32_t length = s->FMReadInt();
        s->FMReadInt();
        s->FMReadInt();
        // From here on reads deliver unpacked data, so the BMP code below serves both kinds of
        // file. A length of zero or less is refused first.
        if (!good() || length <= 0 || s->FMEnterUncompressMode(length, nullptr, nullptr) != 0)
            return 0;
    }
    if (s->FMReadWord() != kBmpMagic) return 0;
    // With the two magic bytes already read, this completes the 14-byte BMP file header and leaves
    // the stream at the information header.
    s->FMReadBuff(nullptr, 12);
    BITMAPINFOHEADER h;
    s->FMReadBuff(&h, sizeof h);
    if (!good() || h.biSize < sizeof h || h.biSize > 124 || !headerFits(h)) return 0;
    // Rows are stored plainly; 16 and 32 bits may give their colour masks after the header.
    bool masks = h.biCompression == 3 && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != 0 && !masks) return 0;
    // Longer headers are cut down to their first 40 bytes. The rest is skipped and biSize reset,
    // so that the palette in memory sits directly after the header.
    s->FMReadBuff(nullptr, static_cast<int>(h.biSize - sizeof h));
    h.biSize = sizeof h;
    int64_t entries = 0;
    if (h.biBitCount <= 8) {
        // In a BMP a colour count of 0 means the full palette: 16 entries, or 64 bytes, for 4
        // bits. The real number is written back so that later readers need not know this rule.
        entries = h.biClrUsed != 0 ? h.biClrUsed : uint32_t{1} << h.biBitCount;
        h.biClrUsed = static_cast<uint32_t>(entries);
    }
    BITMAPINFOHEADER *header = newHeader(h, entries * 4);
    if (header == nullptr) return 0;
    // The header gets an owner at once, so the returns below free it.
    Owned fresh(reinterpret_cast<uint8_t *>(header));
    if (masks) s->FMReadBuff(header + 1, kMaskRoom);
    if (entries > 0) s->FMReadBuff(header + 1, static_cast<int>(entries * 4));
    int64_t size = pzload::rowStride(h.biBitCount, h.biWidth) * h.biHeight;
    Owned pixels(pzload::zeroedArray<uint8_t>(size));
    if (pixels == nullptr) return 0;
    s->FMReadBuff(pixels.get(), static_cast<int>(size));
    // One check covers the masks, palette and rows read above; a truncated file ends here with the
    // cast unchanged.
    if (!good()) return 0;
    installPicture(b, reinterpret_cast<BITMAPINFOHEADER *>(fresh.release()), pixels.release(),
                   static_cast<int32_t>(size));
    b->delayedItem = 0;
    b->pixelKind = 0;
    return 1;
}

int CPlayer::LoadJpegFileRun(const char *path, BMPDATA *b, bool) {
    BITMAPINFOHEADER h;
    if (JPEGtoBMPHeader(path, nullptr, 0, &h) == 0) return 0;
    BITMAPINFOHEADER *header = newHeader(h, 0);
    uint8_t *pixels = pzload::zeroedArray<uint8_t>(h.biSizeImage);
    // The decoder is given the end of the rows, not their start, as in finishBitmap. Here, though,
    // a result of 0 counts as failure and the whole picture is dropped.
    if (header == nullptr || pixels == nullptr || JPEGtoBMPData(&h, pixels + h.biSizeImage) == 0) {
        // The JPEG was opened by the header call, so it must also be closed when an allocation
        // failed and no decoding took place.
        JPEGtoBMPCancel();
        free(header);
        free(pixels);
        return 0;
    }
    installPicture(b, header, pixels, static_cast<int32_t>(h.biSizeImage));
    b->delayedItem = 0;
    b->pixelKind = 1;
    return 1;
}

// Unlike the other loaders this one keeps the cast's existing header and palette and changes only
// its size fields, so a cast without a header cannot take a PNG.
int CPlayer::LoadPngFileRun(const char *path, BMPDATA *b, bool) {
    if (b->header == nullptr) return 0;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return 0;
    Owned data;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // The size stays -1 if the first seek fails, so this one test covers that case, a failed
    // ftell, an empty file and one over the ceiling.
    if (size > 0 && size <= kPzLoadCeiling && fseek(f, 0, SEEK_SET) == 0) {
        data.reset(static_cast<uint8_t *>(malloc(static_cast<size_t>(size))));
        if (data != nullptr &&
            fread_streem(data.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
            data.reset();
    }
    fclose(f);
    if (data == nullptr) return 0;
    int width = 0, height = 0, rowBytes = 0, bits = 0;
    uint8_t *pixels = nullptr;
    if (ReadPngFromMemory(data.get(), static_cast<int>(size), &width, &height, &rowBytes, &bits,
                          &pixels) != kPngDecoded)
        return 0;
    // The kept header describes the depth and palette, so a PNG of another depth would be read
    // wrongly with it and is refused before the old pixels are freed.
    if (bits != b->header->biBitCount) {
        free(pixels);
        return 0;
    }
    free(b->pixels);
    b->pixels = pixels;
    b->header->biWidth = width;
    b->header->biHeight = height;
    // The row length is the decoder's own: 20 rows of 32 bytes give 640 for both the header field
    // and pixelSize.
    b->header->biSizeImage = static_cast<uint32_t>(int64_t{height} * rowBytes);
    b->pixelSize = height * rowBytes;
    b->delayedItem = 0;
    b->pixelKind = 1;
    return 1;
}
