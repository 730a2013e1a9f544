// Gamma and tone correction (see gamma.h).
//
// Entry i of the table of gamma g is 255 x (i / 255)^(1 / g), computed as i^e / (255^e / 255)
// with e = 1 / g in single precision, truncated and clamped; gamma 0.5 is the exact square
// i x i / 255.
#include "ocr/cardvision/analysis/gamma.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/image_util.h"

namespace {

// One slot per supported gamma, where entries mean nothing until built is set. Adjust_Gamma is the
// way in for both automatic corrections below, and gammaTable fills a slot the first time its
// gamma is asked for.
struct GammaTable {
    float gamma;
    bool built;
    unsigned char entries[256];
};

GammaTable g_gammaTables[] = {{2.0f, false, {}}, {0.8f, false, {}}, {0.5f, false, {}},
                              {3.0f, false, {}}, {0.3f, false, {}}, {0.2f, false, {}}};

// Matches gamma by exact float equality, so a value computed to be nearly 0.8 finds no slot and
// gives null. The returned table is static and must not be freed.
const unsigned char *gammaTable(float gamma) {
    for (GammaTable &t : g_gammaTables) {
        if (t.gamma != gamma) continue;
        if (!t.built) {
            const double e = static_cast<float>(1.0f / gamma);
            const double divisor = std::pow(255.0, e) / 255.0;
            for (int i = 0; i < 256; ++i) {
                // The square is an integer division: i = 128 gives 16384 / 255 = 64.
                double v =
                    gamma == 0.5f ? i * i / 255 : std::pow(static_cast<double>(i), e) / divisor;
                t.entries[i] = static_cast<unsigned char>(std::clamp(std::trunc(v), 0.0, 255.0));
            }
            t.built = true;
        }
        return t.entries;
    }
    return nullptr;
}

// Histogram of the central region (rows h / 6 to 5h / 6, columns w / 6 to 5w / 6, ends
// excluded); the number of pixels counted.
long long centralHistogram(const CdImage *im, std::array<long long, 256> &hist) {
    hist.fill(0);
    long long n = 0;
    for (int y = im->height / 6; y < 5 * im->height / 6; ++y) {
        const unsigned char *row = im->pixels + static_cast<long long>(y) * im->bytesPerLine;
        for (int x = im->width / 6; x < 5 * im->width / 6; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    return n;
}

void mapImage(CdImage *im, const unsigned char *table) {
    const long long size = cdimg::byteSize(im);
    for (long long i = 0; i < size; ++i) im->pixels[i] = table[im->pixels[i]];
}

}  // namespace

extern "C" {

// The negated comparison also turns away NaN.
int Adjust_Gamma(CdImage *image, float gamma) {
    if (!cdimg::usable(image, 1) || !(gamma > 0)) return OCR_FAILED;
    const unsigned char *table = gammaTable(gamma);
    if (!table) return OCR_FAILED;
    mapImage(image, table);
    return OCR_OK;
}

int Car_AdjustAutoGamma(CdImage *image) {
    if (!cdimg::usable(image, 1)) return 0;
    std::array<long long, 256> hist;
    centralHistogram(image, hist);
    // Pure white is left out of both the total and the percentiles.
    hist[255] = 0;
    long long n = 0;
    for (long long c : hist) n += c;
    long long sum = 0;
    int low = -1;
    for (int v = 0; v <= 253; ++v) {
        sum += hist[v];
        if (sum > n / 100) {
            low = v;
            break;
        }
    }
    // No level is found when nothing was counted, or when nearly all counted pixels sit at 254.
    if (low < 0) return 0;
    long long fromTop = hist[254];
    if (fromTop > n / 20) return 0;
    int top = 254;
    // Walks down until more than a twentieth of the pixels lie at top or above; with n = 1000 that
    // takes 51. Stopping at low keeps the index in range.
    while (fromTop <= n / 20 && top > low) {
        --top;
        fromTop += hist[top];
    }
    if (top > 60) return 0;
    // Gamma 2 lifts level 60 to 123.
    return Adjust_Gamma(image, 2.0f);
}

// The equaliser runs first, so a return of 0 does not mean the pixels are untouched.
int carLH_HistoEqualizer(CdImage *image) {
    if (!cdimg::usable(image, 1)) return 0;
    histo_Equalizer(image, nullptr);
    std::array<long long, 256> hist;
    const long long n = centralHistogram(image, hist);
    unsigned char table[256];
    // The central region is empty when a side is 1 pixel long.
    if (n == 0) {
        for (int v = 0; v < 256; ++v) table[v] = v < 2 ? 0 : v > 253 ? 255 : v;
        mapImage(image, table);
        return 1;
    }
    int top = 255;
    while (top > 0 && hist[top] == 0) --top;
    int bottom = 0;
    if (hist[0]) {
        if (top == 255) return 0;
    } else {
        while (bottom < 255 && hist[bottom] == 0) ++bottom;
    }
    // A range starting this high is darkened instead of stretched: 160 becomes 100.
    if (bottom > 159) return Adjust_Gamma(image, 0.5f);
    // Steps are in 1/256 of a gray level. For 50 to 200 the step is 436, and the top reaches 65400
    // >> 8 = 255. A single present level maps to 0.
    const long long step = top > bottom ? 65535 / (top - bottom) : 1;
    long long v = 0;
    for (int i = 0; i < 256; ++i) {
        if (i < bottom) {
            table[i] = 0;
        } else if (i > top) {
            table[i] = 255;
        } else {
            table[i] = static_cast<unsigned char>(std::min<long long>(v >> 8, 255));
            v += step;
        }
    }
    mapImage(image, table);
    return 1;
}

// Checks its arguments only; NaN gives 0.
int CxImage_GammaRGB(float red, float green, float blue) {
    return red > 0 && green > 0 && blue > 0 ? 1 : 0;
}

}  // extern "C"
