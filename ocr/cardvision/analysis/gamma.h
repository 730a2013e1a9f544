// Gamma and tone correction of 8-bit images: fixed gamma curves from tables built once per
// process, an automatic brightening of dark pictures, and a stretch of the present gray range
// after the histogram equaliser. The tables are module state built without a lock; the library
// is entered by one call at a time.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Maps every pixel (height x bytesPerLine bytes) through the table of gamma 2, 0.8, 0.5, 3, 0.3
// or 0.2. 1; 0 for any other gamma or an unusable image (nothing changed).
int Adjust_Gamma(CdImage *image, float gamma);
// Applies gamma 2 to a picture whose central region is dark (1); otherwise 0.
int Car_AdjustAutoGamma(CdImage *image);
// Equalises, then stretches the present gray range of the central region onto 0..255. 1, or 0
// when the image already spans the full range.
int carLH_HistoEqualizer(CdImage *image);
// 1 when all three gammas are positive, else 0.
int CxImage_GammaRGB(float red, float green, float blue);

#pragma GCC visibility pop
}  // extern "C"
