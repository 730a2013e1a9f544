// A fuzzed picture: an image record over its own pixels (rows padded to 4 bytes, white), and the
// check that a binary output holds only 0 and 255.
#pragma once

#include <cstdlib>
#include <vector>

#include "ocr/cardvision/analysis/cdimage.h"

namespace cvfuzz {

struct Picture {
    Picture(int w, int h, int bits) : bytes(bits / 8) {
        bpl = (w * bytes + 3) / 4 * 4;
        px.assign(static_cast<size_t>(bpl) * h, 255);
        im = CdImage{px.data(), bpl, bits, w, h, 0};
    }
    int bytes;
    int bpl;
    std::vector<unsigned char> px;
    CdImage im;
};

inline void requireBinary(const CdImage &im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            unsigned char v = im.pixels[static_cast<long>(y) * im.bytesPerLine + x];
            if (v != 0 && v != 255) abort();
        }
}

}  // namespace cvfuzz
