// Local thresholds and contrast equalisers. The two binarisers work on a half-size copy of the
// source (MakeDivCDImg) and read their per-pixel threshold at (x / 2, y / 2); the stretches build
// one 256-entry table from a central histogram and apply it in place.
#include "ocr/cardvision/analysis/local_thr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"

extern "C" {
int ISWHITE = 254;
}

namespace {

bool usable8(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}

bool sameGeometry(const CdImage *a, const CdImage *b) {
    return usable8(a) && b && b->pixels && a->width == b->width && a->height == b->height &&
           b->bytesPerLine >= b->width;
}

void allBackground(CdImage *dst) {
    for (int y = 0; y < dst->height; ++y) {
        std::memset(dst->pixels + static_cast<long>(y) * dst->bytesPerLine, 255,
                    static_cast<size_t>(dst->width));
    }
}

// Ramp table of the stretches: below lo 0, above hi `above`, lo..hi linear over 0..255.
void rampTable(unsigned char *table, int lo, int hi, int above) {
    int step = hi == lo ? 1 : 65535 / (hi - lo);
    long acc = 0;
    for (int v = 0; v < 256; ++v) {
        if (v < lo) {
            table[v] = 0;
        } else if (v > hi) {
            table[v] = static_cast<unsigned char>(above);
        } else {
            table[v] = static_cast<unsigned char>(std::min<long>(acc >> 8, 255));
            acc += step;
        }
    }
}

// The four planes of the half-size edge binariser, each of the half image's size: D, the lower
// bound of each pixel's neighbourhood (its darkest edge side), E, the upper bound (its brightest
// edge pixel), and D2, E2, the copies a spreading pass reads while it writes D and E.
struct EdgePlanes {
    unsigned char *block;  // the one allocation that holds the four planes
    unsigned char *D, *D2, *E, *E2;
    int hw, hh;
    long hb;
    long long plane;
    long ring[8];  // offsets of the eight neighbours
};

bool edgePlanesAllocate(EdgePlanes *p, const CdImage &H) {
    p->hw = H.width;
    p->hh = H.height;
    p->hb = H.bytesPerLine;
    p->plane = p->hb * static_cast<long long>(p->hh);
    if (p->plane <= 0 || 4 * p->plane > INT_MAX) return false;
    p->block = static_cast<unsigned char *>(Mallok(static_cast<int>(4 * p->plane)));
    if (!p->block) return false;
    p->D = p->block;
    p->D2 = p->block + p->plane;
    p->E = p->block + 2 * p->plane;
    p->E2 = p->block + 3 * p->plane;
    const long hb = p->hb;
    const long ring[8] = {-hb - 1, -hb, -hb + 1, -1, 1, hb - 1, hb, hb + 1};
    std::copy(ring, ring + 8, p->ring);
    return true;
}

// Phase 1: an inner pixel whose brighter neighbours differ from it by at least `edge` in sum (two
// of them at least) is an edge pixel: E takes its value, and each neighbour's D moves halfway
// towards the darkest pixel around it.
void edgePlanesSeed(EdgePlanes *p, const CdImage &H, int edge) {
    for (long long i = 0; i < p->plane; ++i) {
        p->D[i] = H.pixels[i] == 255 ? 255 : 200;
        p->E[i] = 0;
    }
    for (int y = 1; y <= p->hh - 2; ++y) {
        for (int x = 1; x <= p->hw - 2; ++x) {
            long at = y * p->hb + x;
            int t = H.pixels[at];
            if (t == 255) continue;
            int sum = 0, count = 0, m = t;
            for (long o : p->ring) {
                int q = H.pixels[at + o];
                if (q > t) {
                    sum += q - t;
                    ++count;
                }
                m = std::min(m, q);
            }
            if (sum < edge || count < 2) continue;
            p->E[at] = static_cast<unsigned char>(t);
            if (m == 0) m = 1;
            for (long o : p->ring) {
                if (p->D[at + o] > m)
                    p->D[at + o] = static_cast<unsigned char>((p->D[at + o] + m) / 2);
            }
        }
    }
}

// Phase 2: two passes over every other pixel (odd, then even positions) spread each 3 x 3
// neighbourhood's lowest D and highest E over the whole neighbourhood.
void edgePlanesSpread(EdgePlanes *p) {
    const long *ring = p->ring;
    for (int pass = 0; pass < 2; ++pass) {
        std::memcpy(p->D2, p->D, static_cast<size_t>(p->plane));
        std::memcpy(p->E2, p->E, static_cast<size_t>(p->plane));
        for (int y = pass == 0 ? 1 : 2; y <= p->hh - 2; y += 2) {
            for (int x = pass == 0 ? 1 : 2; x <= p->hw - 2; x += 2) {
                long at = y * p->hb + x;
                int lo = p->D2[at], hi = p->E2[at];
                for (long o : p->ring) {
                    lo = std::min<int>(lo, p->D2[at + o]);
                    hi = std::max<int>(hi, p->E2[at + o]);
                }
                for (long o :
                     {0L, ring[0], ring[1], ring[2], ring[3], ring[4], ring[5], ring[6], ring[7]}) {
                    if (p->D[at + o] > lo) p->D[at + o] = static_cast<unsigned char>(lo);
                    if (p->E[at + o] < hi) p->E[at + o] = static_cast<unsigned char>(hi);
                }
            }
        }
    }
}

// Phase 3: the outer rows and columns of D and E repeat their inner neighbours.
void edgePlanesCopyBorders(const EdgePlanes &p) {
    const long hb = p.hb;
    for (unsigned char *P : {p.D, p.E}) {
        if (p.hh >= 2) {
            std::memcpy(P, P + hb, static_cast<size_t>(hb));
            std::memcpy(P + (p.hh - 1) * hb, P + (p.hh - 2) * hb, static_cast<size_t>(hb));
        }
        if (p.hw >= 2) {
            for (int y = 0; y < p.hh; ++y) {
                P[y * hb] = P[y * hb + 1];
                P[y * hb + p.hw - 1] = P[y * hb + p.hw - 2];
            }
        }
    }
}

// Phase 4: an inner source pixel not brighter than ISWHITE, where E is at least D + `delta`, is
// black when it lies at or below the threshold that `balance` (in percent) places between D and E.
// Each black pixel's value is counted in `hist`; returns their number.
long long edgeThresholdMark(const EdgePlanes &p, const CdImage *src, CdImage *dst, int balance,
                            int delta, long long hist[256]) {
    const int k = balance * 128 / 100;
    long long n = 0;
    for (int y = 1; y <= src->height - 2; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *o = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 1; x <= src->width - 2; ++x) {
            int v = s[x];
            if (v > ISWHITE) continue;
            long at = (y / 2) * p.hb + x / 2;
            int d = p.D[at], e = p.E[at];
            if (static_cast<long long>(d) + delta > e) continue;
            int thr = (k == 128 || k == 0) ? (e + d) / 2 : (e * k + d * (256 - k)) >> 8;
            if (v <= thr) {
                o[x] = 0;
                ++hist[v];
                ++n;
            }
        }
    }
    return n;
}

// Phase 6 (after the distance checks): every source pixel at or below the value under which the
// darkest 20 % of the black pixels lie is black; any other pixel that is not black is white.
void darkCutMark(const CdImage *src, CdImage *dst, const long long hist[256], long long n) {
    int j = ISWHITE;
    long long run = 0;
    for (int v = 0; v < ISWHITE; ++v) {
        run += hist[v];
        if (run > n * 20 / 100) {
            j = v;
            break;
        }
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *o = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < src->width; ++x) {
            if (s[x] <= j) {
                o[x] = 0;
            } else if (o[x] != 0) {
                o[x] = 255;  // the white growing marks 254, which reads as white
            }
        }
    }
}

}  // namespace

extern "C" {

unsigned char *GetTh_Binarize(int, const CdImage *image, int k, int window) {
    if (!usable8(image) || k <= 0) return nullptr;
    const int w = image->width;
    const int h = image->height;
    const int bpl = image->bytesPerLine;
    long long bytes = (static_cast<long long>(h) + 2) * bpl;
    if (bytes > INT_MAX) return nullptr;
    auto *map = static_cast<unsigned char *>(Zmallok(static_cast<int>(bytes)));
    if (!map) return nullptr;

    const int maxSize = static_cast<int>(2.0 * h - 1.0) / 3;
    const int cap = maxSize < w ? maxSize : w - 1;
    int cols, rows;
    if (window < cap) {
        cols = rows = window;
    } else if (cap < 8) {
        cols = rows = 8;
    } else {
        cols = cap;
        rows = maxSize;
    }
    const int hx = std::max(cols / 2, 0);
    const int hy = std::max(rows / 2, 0);
    const int kk = 2000 / k;

    // Column sums over the current row range, and their prefix sums along the row: one arena block.
    using Sum = unsigned long long;
    const long long sums = 4LL * w + 2;
    auto *work =
        sums * 8 <= INT_MAX ? static_cast<Sum *>(Zmallok(static_cast<int>(sums * 8))) : nullptr;
    if (!work) {
        Mpree(map);
        return nullptr;
    }
    Sum *colS = work;
    Sum *colQ = colS + w;
    Sum *preS = colQ + w;
    Sum *preQ = preS + w + 1;
    int curTop = 0, curBottom = -1;
    auto addRow = [&](int y, int sign) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * bpl;
        for (int x = 0; x < w; ++x) {
            unsigned long long v = row[x];
            if (sign > 0) {
                colS[x] += v;
                colQ[x] += v * v;
            } else {
                colS[x] -= v;
                colQ[x] -= v * v;
            }
        }
    };
    for (int y = 1; y <= h - 2; ++y) {
        int top = std::max(y - hy, 0);
        int bottom = std::min(y + hy, h - 1);
        if (bottom - top < hy) top = std::max(bottom - hy, 0);
        if (curBottom < curTop || top > curBottom || bottom < curTop) {
            std::fill(colS, colS + w, 0);
            std::fill(colQ, colQ + w, 0);
            for (int r = top; r <= bottom; ++r) addRow(r, 1);
        } else {
            for (int r = curTop; r < top; ++r) addRow(r, -1);
            for (int r = top; r < curTop; ++r) addRow(r, 1);
            for (int r = bottom + 1; r <= curBottom; ++r) addRow(r, -1);
            for (int r = curBottom + 1; r <= bottom; ++r) addRow(r, 1);
        }
        curTop = top;
        curBottom = bottom;
        preS[0] = preQ[0] = 0;
        for (int x = 0; x < w; ++x) {
            preS[x + 1] = preS[x] + colS[x];
            preQ[x + 1] = preQ[x] + colQ[x];
        }
        const unsigned long long nrows = static_cast<unsigned long long>(bottom - top + 1);
        unsigned char *out = map + static_cast<long>(y) * bpl;
        for (int x = 1; x <= w - 2; ++x) {
            int left = std::max(x - hx, 0);
            int right = std::min(x + hx, w - 1);
            if (right - left < hx) left = std::max(right - hx, 0);
            unsigned long long n = nrows * static_cast<unsigned long long>(right - left + 1);
            unsigned long long sum = preS[right + 1] - preS[left];
            unsigned long long sq = preQ[right + 1] - preQ[left];
            unsigned long long m = sum / n;
            unsigned long long var = sq / n - m * m;
            unsigned long long s =
                static_cast<unsigned long long>(std::sqrt(static_cast<float>(var)));
            if (s > 128) s = 128;
            unsigned long long drop = m * static_cast<unsigned long long>(kk) * (128 - s) / 12800;
            out[x] = static_cast<unsigned char>(drop > m ? 0 : m - drop);
        }
    }
    Mpree(work);
    return map;
}

int BinarizeNiblack(int, const CdImage *src, CdImage *dst, int k, int window) {
    if (!sameGeometry(src, dst)) return 0;
    CdImage half{};
    unsigned char *map = nullptr;
    if (MakeDivCDImg(0, src, &half, 2)) {
        map = GetTh_Binarize(0, &half, k, window);
        Mpree(half.pixels);
    }
    if (!map) {
        allBackground(dst);
        return 0;
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        const unsigned char *m = map + static_cast<long>(y / 2) * half.bytesPerLine;
        unsigned char *d = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < src->width; ++x) d[x] = s[x] > m[x / 2] ? 255 : 0;
    }
    Mpree(map);
    return 1;
}

int CDimg_HalfEdgeThBW(CdImage *src, CdImage *dst, int edge, int balance, int delta, int distance) {
    ISWHITE = 200;
    if (!sameGeometry(src, dst)) return 0;
    allBackground(dst);
    CdImage H{};
    if (!MakeDivCDImg(1, src, &H, 2)) return 0;
    EdgePlanes planes{};
    if (!edgePlanesAllocate(&planes, H)) {
        Mpree(H.pixels);
        return 0;
    }
    edgePlanesSeed(&planes, H, edge);
    edgePlanesSpread(&planes);
    edgePlanesCopyBorders(planes);
    long long hist[256] = {};
    const long long n = edgeThresholdMark(planes, src, dst, balance, delta, hist);
    if (distance > 0) bDistBwCheck(src, dst, distance);
    if (distance < 0) wDistBwCheck(src, dst, distance == INT_MIN ? INT_MAX : -distance);
    darkCutMark(src, dst, hist, n);
    Mpree(planes.block);
    Mpree(H.pixels);
    return 1;
}

int LH2_HistoEqualizer(CdImage *image, int pl, int ph) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return 1;
    const int w = image->width;
    const int h = image->height;
    long long hist[256] = {};
    long long n = 0;
    for (int y = h / 6; y < 5 * h / 6; ++y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = w / 6; x < 5 * w / 6; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    if (n == 0) return 1;
    int low = 127;
    long long run = 0;
    for (int L = 0; L <= 253; ++L) {
        run += hist[L];
        if (run > n * pl / 200) {
            low = L / 2;
            break;
        }
    }
    int high = low;
    run = 0;
    for (int L = 254; L > low; --L) {
        run += hist[L];
        if (run > n * ph / 200) {
            high = L;
            break;
        }
    }
    const int mid = (high + 255) / 2;
    unsigned char table[256];
    rampTable(table, low, mid, 250);
    const long long total = static_cast<long long>(h) * image->bytesPerLine;
    for (long long i = 0; i < total; ++i) {
        if (image->pixels[i] != 255) image->pixels[i] = table[image->pixels[i]];
    }
    return low;
}

int LH_HistoEqualizer(CdImage *image) { return LH2_HistoEqualizer(image, 1, 1); }

int LH_RectHistoEqualizer(CdImage *image, const CdRect *rect) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return 0;
    const int w = image->width;
    const int h = image->height;
    int x0 = w / 6, x1 = 5 * w / 6, y0 = h / 6, y1 = 5 * h / 6;
    if (rect && rect->left >= 0) {
        long long rw = static_cast<long long>(rect->right) + 1 - rect->left;
        long long rh = static_cast<long long>(rect->bottom) + 1 - rect->top;
        // The measured region is clamped to the image.
        x0 = static_cast<int>(std::clamp<long long>(rect->left + rw / 6, 0, w));
        x1 = static_cast<int>(std::clamp<long long>(rect->right - rw / 6, 0, w));
        y0 = static_cast<int>(std::clamp<long long>(rect->top + rh / 6, 0, h));
        y1 = static_cast<int>(std::clamp<long long>(rect->bottom - rh / 6, 0, h));
    }
    long long hist[256] = {};
    long long n = 0;
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = x0; x < x1; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    auto everyPixel = [&](auto f) {
        for (int y = 0; y < h; ++y) {
            unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
            for (int x = 0; x < w; ++x) row[x] = f(row[x]);
        }
    };
    if (n == 0) {
        everyPixel([](unsigned char v) -> unsigned char {
            return v <= 1 ? 0 : v >= 254 ? 255 : v;
        });
        return 1;
    }
    const long long t = 3 * n;
    auto firstAbove = [&](long long limit) {
        long long run = 0;
        for (int L = 0; L <= 253; ++L) {
            run += hist[L];
            if (run > limit) return L;
        }
        return -1;
    };
    const int first = firstAbove(t / 200);
    int low;
    if (first >= 0 && first < 181) {
        low = first;
    } else {
        int second = firstAbove(t / 400);
        if (second >= 0 && second < 201) {
            low = std::min(second, 180);
        } else {
            int third = firstAbove(t / 1000);
            low = third >= 0 ? std::min(third, 180) : 180;
        }
    }
    int high = low;
    long long run = 0;
    for (int L = 255; L > low; --L) {
        run += hist[L];
        if (run > t / 200) {
            high = L;
            break;
        }
    }
    if (high < low || (high == 255 && low == 0)) return 0;
    const int lo = low < 101 ? (low * 7) >> 3 : (low * 6) >> 3;
    int hi = high < 160 ? (high * 10) >> 3 : high < 200 ? (high * 9) >> 3 : high > 250 ? 250 : high;
    unsigned char table[256];
    rampTable(table, lo, hi, 255);
    everyPixel([&table](unsigned char v) { return table[v]; });
    return first >= 0 ? first : 254;
}

}  // extern "C"
