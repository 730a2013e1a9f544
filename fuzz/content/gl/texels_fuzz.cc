// Fuzz target of the picture-to-texel conversion. The input is a control byte (bits 0-1 pick the
// pixel kind: 0, 1, 113 or 2; bit 2 sets a colour key taken from the next four bytes; bit 3 makes
// the palette come from a second header), the 40-byte bitmap header, as many palette entries as
// its entry count asks for and the data holds (the count is cut to what was given, as the loader
// stores it), and the pixel bytes. Header, palette and pixels each sit in an allocation of their
// exact size, so that any read past them is caught; the conversion runs in both texel modes.
#include <GLES/gl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "content/gl/gl_texels.h"
#include "content/stage/pz_cast.h"

namespace {

constexpr TexelFormats kModes[2] = {
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_SHORT_4_4_4_4}};
constexpr int32_t kKinds[4] = {0, 1, 113, 2};
constexpr int kMaxTexture = 2048;

struct Cast : CBitmapCast {
    explicit Cast(BMPDATA *r) { castRecord = r; }
    ~Cast() override { DeletePixBuffer(); }
};

struct Reader {
    const uint8_t *data;
    size_t size;
    bool take(void *out, size_t n) {
        if (size < n) return false;
        std::memcpy(out, data, n);
        data += n;
        size -= n;
        return true;
    }
};

// A header with its palette in one exact-size allocation.
std::unique_ptr<uint8_t[]> headerWithPalette(Reader &in, BITMAPINFOHEADER h) {
    const uint32_t entries = static_cast<uint32_t>(std::min<size_t>(h.biClrUsed, in.size / 4));
    h.biClrUsed = entries;
    std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof h + size_t{entries} * 4]);
    std::memcpy(block.get(), &h, sizeof h);
    in.take(block.get() + sizeof h, size_t{entries} * 4);
    return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    uint8_t control = 0;
    BITMAPINFOHEADER h{};
    if (!in.take(&control, 1) || !in.take(&h, sizeof h)) return 0;
    int32_t key = -1;
    if (control & 4) {
        if (!in.take(&key, 4)) return 0;
        key &= 0x00FFFFFF;
    }
    std::unique_ptr<uint8_t[]> header = headerWithPalette(in, h);
    std::unique_ptr<uint8_t[]> other;
    if (control & 8) other = headerWithPalette(in, h);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[in.size ? in.size : 1]);
    std::memcpy(pixels.get(), in.data, in.size);

    const size_t headerBytes =
        sizeof h + size_t{reinterpret_cast<BITMAPINFOHEADER *>(header.get())->biClrUsed} * 4;
    for (const TexelFormats &mode : kModes) {
        // The 32-bit mode rewrites the palette in place; each run starts from the file form.
        std::unique_ptr<uint8_t[]> h1(new uint8_t[headerBytes]);
        std::memcpy(h1.get(), header.get(), headerBytes);
        BMPDATA record{};
        record.header = reinterpret_cast<BITMAPINFOHEADER *>(h1.get());
        record.pixels = pixels.get();
        record.pixelSize = static_cast<int32_t>(std::min<size_t>(in.size, INT32_MAX));
        record.colorKey = key;
        record.pixelKind = kKinds[control & 3];
        Cast cast(&record);
        GLPicture picture;
        BITMAPINFOHEADER *paletteOwner =
            other ? reinterpret_cast<BITMAPINFOHEADER *>(other.get()) : nullptr;
        if (CreateBitmapBuf(&cast, &picture, mode, paletteOwner, kMaxTexture) && cast.pixBuffer) {
            // Touch the first and last texel, so that a short buffer shows.
            const size_t bytes = (picture.texelType == GL_UNSIGNED_BYTE ? 4 : 2) *
                                 size_t(cast.width) * size_t(cast.height);
            volatile uint8_t sink = cast.pixBuffer[0];
            sink = cast.pixBuffer[bytes - 1];
            (void)sink;
        }
    }
    return 0;
}
