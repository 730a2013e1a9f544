// Picture cast records for the GL tests, built by hand the way the loader leaves them: a
// BMPDATA whose header and palette sit in one exact-size allocation (so that a read past the
// palette is caught) and whose pixel rows are stored bottom-up, padded to 4 bytes, with pixels
// narrower than a byte packed most significant first.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "content/base/cast_records.h"

namespace tavi::test::content {

class PictureRecord {
  public:
    // A picture of `bits` bits per pixel; `pixel(x, y)` (top row first) gives the palette index
    // for bit counts up to 8, 0x00RRGGBB for 24 bits and 0xAARRGGBB for 32. The palette holds
    // 0x00RRGGBB colours, written in file form (blue, green, red, reserved).
    PictureRecord(int width, int height, int bits, const std::function<uint32_t(int, int)> &pixel,
                  const std::vector<uint32_t> &palette = {}) {
        const size_t headerBytes = sizeof(BITMAPINFOHEADER) + palette.size() * 4;
        header_.reset(new uint8_t[headerBytes]());
        auto *h = reinterpret_cast<BITMAPINFOHEADER *>(header_.get());
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = width;
        h->biHeight = height;
        h->biPlanes = 1;  // palette in file form
        h->biBitCount = static_cast<uint16_t>(bits);
        h->biClrUsed = static_cast<uint32_t>(palette.size());
        uint8_t *entry = header_.get() + sizeof(BITMAPINFOHEADER);
        for (uint32_t c : palette) {
            entry[0] = static_cast<uint8_t>(c);
            entry[1] = static_cast<uint8_t>(c >> 8);
            entry[2] = static_cast<uint8_t>(c >> 16);
            entry += 4;
        }
        const int64_t stride = (int64_t{width} * bits + 31) / 32 * 4;
        const int64_t rows = height > 0 ? height : 0;
        pixels_.reset(new uint8_t[stride * rows > 0 ? stride * rows : 1]());
        for (int y = 0; y < rows && width > 0; ++y) {
            uint8_t *row = pixels_.get() + (rows - 1 - y) * stride;
            for (int x = 0; x < width; ++x) {
                const uint32_t v = pixel(x, y);
                if (bits < 8) {
                    const int perByte = 8 / bits;
                    const int shift = 8 - bits * (x % perByte + 1);
                    row[x / perByte] |= static_cast<uint8_t>((v & ((1u << bits) - 1)) << shift);
                } else if (bits == 8) {
                    row[x] = static_cast<uint8_t>(v);
                } else if (bits == 24) {
                    row[x * 3] = static_cast<uint8_t>(v);
                    row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
                    row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
                } else if (bits == 32) {
                    std::memcpy(row + x * 4, &v, 4);
                }
            }
        }
        record.header = h;
        record.pixels = pixels_.get();
        record.pixelSize = static_cast<int32_t>(stride * rows);
        record.colorKey = -1;
        record.linkedCast = -1;
    }
    // Ready texels (pixel kind 113, 114, 130 or another kind >= 2), `bytes` long.
    PictureRecord(int width, int height, int bits, int32_t kind, std::vector<uint8_t> texels)
        : PictureRecord(width, height, bits, [](int, int) { return 0u; }) {
        ready_ = std::move(texels);
        record.pixels = ready_.data();
        record.pixelSize = static_cast<int32_t>(ready_.size());
        record.pixelKind = kind;
    }
    PictureRecord(const PictureRecord &) = delete;
    PictureRecord &operator=(const PictureRecord &) = delete;

    BITMAPINFOHEADER *header() { return record.header; }
    // Takes the pixels away as the loader does for delayed pictures; restore() puts them back.
    void delay() {
        record.pixels = nullptr;
        record.pixelSize = 0;
    }
    void restore() {
        record.pixels = ready_.empty() ? pixels_.get() : ready_.data();
        record.pixelSize = static_cast<int32_t>(
            ready_.empty() ? storedSize() : static_cast<int64_t>(ready_.size()));
    }

    BMPDATA record{};

  private:
    int64_t storedSize() const {
        const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(header_.get());
        return (int64_t{h->biWidth} * h->biBitCount + 31) / 32 * 4 * h->biHeight;
    }
    std::unique_ptr<uint8_t[]> header_;
    std::unique_ptr<uint8_t[]> pixels_;
    std::vector<uint8_t> ready_;
};

}  // namespace tavi::test::content
