// Contour line angles and straight-line erasure (see trace_angle.h).
//
// Both angle estimates trace the contours of a 0/1 ink map (trace_prep.h). The canvas estimate
// keeps long horizontal stretches of long contours, draws them into a white canvas and runs the
// quarter-degree vote over it; the trace estimate follows four direction sectors along every
// contour and keeps the flattest run's slope.
#include "ocr/cardvision/analysis/trace_angle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/analysis/trace_prep.h"

namespace {

void ensureSines() {
    if (!cosin_flg) SineTableInit();
}

// The vote scores of the ink of rows y0..y1-1, columns x0..x1-1: every ink pixel votes at every
// quarter degree, each distance bin adds its strongest angle (above 8) to that angle's score.
bool voteScores(const CdImage *im, int x0, int y0, int x1, int y1, int *score) {
    const int H = im->height, rows = 2 * H;
    // One int for each of 360 angles and 2 * height distance bins; a height of 100 takes 288000
    // bytes. On failure score is left unwritten, so the caller must not read it.
    cdimg::ArenaBlock acc(static_cast<long long>(360) * rows * 4);
    if (!acc) return false;
    int *a = reinterpret_cast<int *>(acc.get());
    std::memset(a, 0, static_cast<size_t>(360) * rows * 4);
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = im->pixels + static_cast<long long>(y) * im->bytesPerLine;
        for (int x = x0; x < x1; ++x) {
            if (row[x] != 0) continue;
            for (int k = 0; k < 360; ++k) {
                // The H / 2 offset gives distances somewhat below zero a bin of their own: with H
                // = 200 a distance of -50 lands in bin 50, while -100 gives bin 0 and is dropped
                // by the next test.
                const int rho = H / 2 + ((sin256[k] * x + cos256[k] * y) >> 8);
                if (rho > 0 && rho < rows) ++a[static_cast<long long>(k) * rows + rho];
            }
        }
    }
    std::fill(score, score + 360, 0);
    for (int rho = 0; rho < rows; ++rho) {
        int best = 0, at = 0;
        for (int k = 0; k < 360; ++k)
            if (a[static_cast<long long>(k) * rows + rho] > best) {
                best = a[static_cast<long long>(k) * rows + rho];
                at = k;
            }
        if (best > 8) score[at] += best;
    }
    return true;
}

// The pair rule of the vote: at j the pair is (j - 1, j) or (j, j + 1), whichever neighbour is
// stronger; a sum above v takes over, with the stronger member (j on a tie) as the index.
void pairSearch(const int *score, int j, int *v, int *w) {
    // Reads both neighbours, so j must lie in 1..358. With scores 30, 50, 40 around j and v at 60
    // the pair is (j, j + 1), its sum 90 takes over and w becomes j. An equal sum leaves the
    // earlier find in place.
    const int L = score[j - 1], C = score[j], R = score[j + 1];
    const int other = R < L ? j - 1 : j + 1;
    const int sum = C + score[other];
    if (sum <= *v) return;
    *v = sum;
    *w = score[other] > C ? other : j;
}

// Steps from a chain start: the position reached after codes[0..i-1].
struct Walk {
    int x, y;
    void step(int code) {
        x += Xdir_ccwtrace[code & 15];
        y += Ydir_ccwtrace[code & 15];
    }
};

// Draws the long horizontal stretches of one contour into the canvas.
void drawStretches(CdImage *canvas, const unsigned char *codes, const cdtrace::Outline &o) {
    // d is the deviation spent, n the current unbroken flat run, f the flat moves in the open
    // stretch and from its first index; f == 0 means no stretch is open.
    int d = 0, n = 0, f = 0, from = 0;
    Walk pos{o.x, o.y}, start{o.x, o.y};
    for (int i = 0; i < o.moves; ++i) {
        const int c = codes[i] & 7;
        if (c == 0 || c == 4) {
            if (f == 0) {
                from = i;
                start = pos;
            }
            ++n;
            ++f;
            // Four flat moves in a row wipe the deviation, so a long line may climb by many single
            // steps as long as it levels out between them.
            if (n >= 4) d = 0;
        } else {
            // A vertical move costs 2 and a diagonal 1: two diagonals and one vertical without
            // four flat moves in a row between them reach 4 and end the stretch.
            d += c == 2 || c == 6 ? 2 : 1;
            n = 0;
            if (d >= 4) {
                if (f >= 80) AddLineBW(canvas, codes, from, i, start.x, start.y);
                // d stays at 4 or more here, so a new stretch has to begin with four flat moves in
                // a row or its first bend closes it again.
                f = 0;
            }
        }
        pos.step(c);
    }
    if (f >= 100) AddLineBW(canvas, codes, from, o.moves, start.x, start.y);
}

// One direction sector of the trace estimate: codes it accepts and the interruption it bridges.
struct Sector {
    unsigned char codes[3];
    int tolerance;
    bool active = false;
    int first = 0, last = 0, gap = 0;
    Walk at{0, 0};
    bool accepts(int c) const { return c == codes[0] || c == codes[1] || c == codes[2]; }
};

}  // namespace

extern "C" {

float getAngle_ChecklineComponet(const CdImage *image) {
    if (!cdimg::usable(image, 1) || image->bitsPerPixel != 8) return 0.0f;
    CdImage half{};
    if (!CarDivCDImg(image, &half, 2)) return 0.0f;
    struct Release {
        unsigned char *p;
        ~Release() {
            if (p) Mpree(p);
        }
    } own{half.pixels};
    if (half.width < 3 || half.height < 3) return 0.0f;
    const long long canvasBytes = static_cast<long long>(half.bytesPerLine) * (half.height + 4);
    cdimg::ArenaBlock canvasPixels(canvasBytes), codes(kCdTraceCodes);
    if (!canvasPixels || !codes) return 0.0f;
    std::memset(canvasPixels.get(), 255, static_cast<size_t>(canvasBytes));
    CdImage canvas = half;
    canvas.pixels = canvasPixels.get();
    // prepare overwrites the halved pixels with the trace image, which is why the stretches go to
    // a separate canvas of the same geometry.
    cdtrace::prepare(half.pixels, half.bytesPerLine, half.width, half.height);
    cdtrace::forEach(half.pixels, half.bytesPerLine, half.width, half.height, codes.get(),
                     [&](const cdtrace::Outline &o) {
                         if (o.moves >= 200) drawStretches(&canvas, codes.get(), o);
                         return true;
                     });
    ensureSines();
    int score[360];
    const int W = canvas.width, H = canvas.height;
    if (!voteScores(&canvas, W / 32, H / 32, W * 31 / 32, H * 31 / 32, score)) return 0.0f;
    // Another angle must beat the pair at level. Near-level scores of 20, 35 and 10 give 55, which
    // is raised to 60 on a canvas over 200 rows high and stays 55 on a lower one.
    int floor = std::max(score[179], score[181]) + score[180];
    if (floor < 60) floor = H > 200 ? 60 : std::max(floor, 30);
    if (floor > 120) floor = 120;
    int v = floor, w = 180;
    for (int j = 4; j <= 355; ++j)
        if (j < 176 || j > 184) pairSearch(score, j, &v, &w);
    // Near-level pairs are tried last and must be strictly stronger, so a level pair above the cap
    // of 120 can still win with its full sum.
    for (int j = 176; j <= 184; ++j) pairSearch(score, j, &v, &w);
    // A weak winner counts as level: 150 is discarded on a canvas over 200 rows high and kept on a
    // lower one, where the limit is 100.
    if (v < 160 && (H > 200 || v < 100)) w = 180;
    // Index 180 is level and a step is a quarter degree, so 190 gives 2.5.
    return static_cast<float>(w - 180) / 4.0f;
}

float Get_TraceAngle(const CdImage *bw, int minRun) {
    if (!cdimg::usable(bw, 1) || minRun < 0) return 0.0f;
    const int W = bw->width + 2, H = bw->height + 2;
    const long long pitch = cdimg::round4(W);
    if (pitch * H > INT_MAX) return 0.0f;
    cdimg::ArenaBlock canvas(pitch * H), codes(kCdTraceCodes);
    if (!canvas || !codes) return 0.0f;
    unsigned char *c = canvas.get();
    std::memset(c, 255, static_cast<size_t>(pitch * H));
    // The copy sits one pixel in from each edge of the canvas. With the frame of 4 cleared below,
    // the outer three rows and columns of the image do not take part.
    for (int y = 0; y < bw->height; ++y)
        std::memcpy(c + (y + 1) * pitch + 1,
                    bw->pixels + static_cast<long long>(y) * bw->bytesPerLine,
                    static_cast<size_t>(bw->width));
    cdtrace::prepare(c, static_cast<int>(pitch), W, H, 4);
    float kept = 100.0f;
    auto close = [&](Sector &s, const cdtrace::Outline &o) {
        if (s.active && s.last - s.first + 1 > minRun) {
            const float slope =
                Get_TraceSlope(codes.get(), s.first, s.last + 1, o.moves, s.at.x, s.at.y, minRun);
            if (std::fabs(slope) < std::fabs(kept)) kept = slope;
        }
        s.active = false;
    };
    cdtrace::forEach(c, static_cast<int>(pitch), W, H, codes.get(), [&](const cdtrace::Outline &o) {
        if (o.moves < 4LL * minRun) return true;
        // The sectors overlap in the odd codes, so one move may extend two runs at once: code 1
        // feeds the first and the third.
        Sector sectors[4] = {{{7, 0, 1}, 3}, {{3, 4, 5}, 3}, {{1, 2, 3}, 3}, {{5, 6, 7}, 7}};
        Walk pos{o.x, o.y};
        for (int i = 0; i < o.moves; ++i) {
            const int code = codes.get()[i] & 7;
            const bool counts = pos.x > 4 && pos.y > 4 && pos.x < W - 5 && pos.y < H - 5;
            for (Sector &s : sectors) {
                if (counts && s.accepts(code)) {
                    if (!s.active) {
                        s.active = true;
                        s.first = i;
                        s.at = pos;
                    }
                    s.last = i;
                    s.gap = 0;
                } else if (s.active && ++s.gap > s.tolerance) {
                    // With a tolerance of 3, three misses in a row are bridged and the fourth
                    // closes the run; last still names the final accepted move, so the misses do
                    // not lengthen it.
                    close(s, o);
                }
            }
            pos.step(code);
        }
        // Runs still open at the end of the chain are judged here; a run through the start point
        // counts as two separate ones.
        for (Sector &s : sectors) close(s, o);
        return true;
    });
    if (kept == 100.0f) return 0.0f;
    return static_cast<float>(std::atan(kept) * 57.29578);
}

int XLineDel_Image(CdImage *bw, int minVotes) {
    if (!cdimg::usable(bw, 1)) return OCR_FAILED;
    ensureSines();
    const int w = bw->width, h = bw->height;
    cdimg::ArenaBlock acc(5LL * h * 4);
    if (!acc) return OCR_FAILED;
    int *cnt = reinterpret_cast<int *>(acc.get());
    std::memset(cnt, 0, static_cast<size_t>(5LL * h * 4));
    const int x0 = w / 16, x1 = w * 15 / 16, y0 = h / 16, y1 = h * 15 / 16;
    auto rhoOf = [&](int k, int x, int y) {
        const long long v =
            static_cast<long long>(x) * sin256[k] + static_cast<long long>(y) * cos256[k];
        return v > 255 && (v >> 8) < h ? static_cast<int>(v >> 8) : -1;
    };
    auto ink = [&](int x, int y) {
        return bw->pixels[static_cast<long long>(y) * bw->bytesPerLine + x] == 0;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!ink(x, y)) continue;
            for (int k = 178; k <= 182; ++k) {
                const int r = rhoOf(k, x, y);
                if (r >= 0) ++cnt[(k - 178) * h + r];
            }
        }
    for (int k = 0; k < 5; ++k) {
        // Clearing in place does not upset the next bin: row[r - 1] was only cleared when its sum
        // with row[r] was already below minVotes. With minVotes 100, bins 40, 70, 20 between zeros
        // keep 40 and 70 and lose 20.
        int *row = cnt + k * h;
        for (int r = 2; r <= h - 2 && r + 1 < h; ++r)
            if (row[r - 1] + row[r] < minVotes && row[r] + row[r + 1] < minVotes) row[r] = 0;
    }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!ink(x, y)) continue;
            for (int k = 178; k <= 182; ++k) {
                const int r = rhoOf(k, x, y);
                if (r >= 0 && cnt[(k - 178) * h + r]) {
                    bw->pixels[static_cast<long long>(y) * bw->bytesPerLine + x] = 255;
                    break;
                }
            }
        }
    return OCR_OK;
}

int Get_xLineAvgLength(const unsigned char *buffer, int pitch, int width, int height) {
    if (!buffer || width <= 0 || height <= 0 || pitch < width ||
        static_cast<long long>(pitch) * height > INT_MAX)
        return 0;
    cdimg::ArenaBlock work(static_cast<long long>(pitch) * height);
    if (!work) return 0;
    unsigned char *p = work.get();
    std::memcpy(p, buffer, static_cast<size_t>(pitch) * height);
    auto at = [&](int x, int y) -> unsigned char & {
        return p[static_cast<long long>(y) * pitch + x];
    };
    // The white border lets the walk below read one row up or down and two columns ahead without
    // leaving the plane.
    std::memset(p, 255, static_cast<size_t>(width));
    std::memset(&at(0, height - 1), 255, static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) at(0, y) = at(width - 1, y) = 255;
    long long sum = 0, count = 0;
    for (int x = 1; x <= width - 3; ++x)
        for (int y = 1; y <= height - 2; ++y) {
            if (at(x, y) != 0) continue;
            // Each pixel taken is whitened so that it cannot start or join a second run; the
            // column-by-column scan meets a run at its left end.
            at(x, y) = 255;
            int cx = x, cy = y, len = 2;
            while (cx + 1 <= width - 3) {
                // The current row wins over a step, then up wins over down. Looking two columns
                // ahead is what bridges a single white pixel.
                if (at(cx + 1, cy) == 0 || at(cx + 2, cy) == 0) {
                } else if (at(cx + 1, cy - 1) == 0) {
                    --cy;
                } else if (at(cx + 1, cy + 1) == 0) {
                    ++cy;
                } else {
                    break;
                }
                ++cx;
                at(cx, cy) = 255;
                ++len;
            }
            if (len > 3) {
                sum += len;
                ++count;
            }
        }
    return static_cast<int>(sum / std::max<long long>(count, 1));
}

}  // extern "C"
