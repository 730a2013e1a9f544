// Real-input FFT of a power-of-two length, the transform under the audio-zoom filters.
//
// A length-n real signal is transformed through one complex FFT of length n/2 (even samples as
// real parts, odd samples as imaginary parts) followed by a split step that separates the two
// interleaved spectra. The spectrum is stored in n reals, packed the way the audio filters read
// it:
//
//   f[k]         real part of bin k,      k = 0 .. n/2
//   f[n/2 + k]   imaginary part of bin k, k = 1 .. n/2 - 1
//
// Bins 0 and n/2 of a real signal have no imaginary part, so nothing is lost. The forward
// transform is X[k] = sum x[t] e^(-2 pi i k t / n); the inverse is not scaled (inverse of forward
// gives n times the input), and rescale() divides by n.
//
// An object owns its tables and a scratch buffer: one object serves one thread at a time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ffft {

// The loops of the transform that carry nothing from one index to the next, written as
// functions of their own so that the compiler knows their arrays apart (each pointer is
// restrict) and turns them into vector operations. Every lane does exactly the scalar
// arithmetic, so the results are the same to the bit. Kept out of line: inlined, the restrict
// promises would be lost among the other pointers into the same buffers.
namespace detail {

#if defined(__GNUC__)
#define FFFT_KERNEL __attribute__((noinline))
#else
#define FFFT_KERNEL
#endif

// One butterfly block of L lanes: a[j], b[j] <- a[j] + w[j] b[j], a[j] - w[j] b[j].
template <class DT, long L>
inline void butterflyBlock(DT *__restrict ar, DT *__restrict ai, DT *__restrict br,
                           DT *__restrict bi, const DT *__restrict twr, const DT *__restrict twi) {
    for (long j = 0; j < L; ++j) {
        const DT wr = twr[j], wi = twi[j];
        const DT tr = br[j] * wr - bi[j] * wi;
        const DT ti = br[j] * wi + bi[j] * wr;
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
    }
}

// One stage of span h over m points: the groups start every 2h points, the upper halves (br, bi)
// lie h points after the lower ones (ar, ai), so the two never overlap. Spans of 8 and more run
// in whole blocks of 8 and the span 4 in blocks of 4, which the compiler vectorises at any
// optimisation level that vectorises at all; the span 2 is done two at a time.
template <class DT>
FFFT_KERNEL void butterflyStage(DT *__restrict ar, DT *__restrict ai, DT *__restrict br,
                                DT *__restrict bi, const DT *__restrict twr,
                                const DT *__restrict twi, long h, long m) {
    for (long start = 0; start < m; start += 2 * h) {
        if (h >= 8) {
            for (long j = 0; j < h; j += 8) {
                butterflyBlock<DT, 8>(ar + start + j, ai + start + j, br + start + j,
                                      bi + start + j, twr + j, twi + j);
            }
        } else if (h == 4) {
            butterflyBlock<DT, 4>(ar + start, ai + start, br + start, bi + start, twr, twi);
        } else {
            for (long j = 0; j < h; ++j) {
                butterflyBlock<DT, 1>(ar + start + j, ai + start + j, br + start + j,
                                      bi + start + j, twr + j, twi + j);
            }
        }
    }
}

// One butterfly on values held apart: a, b <- a + w b, a - w b, as butterflyBlock computes it.
template <class DT>
inline void butterfly(DT &ar, DT &ai, DT &br, DT &bi, DT wr, DT wi) {
    const DT tr = br * wr - bi * wi;
    const DT ti = br * wi + bi * wr;
    br = ar - tr;
    bi = ai - ti;
    ar += tr;
    ai += ti;
}

// Two stages in one pass, spans h and 2h, over the four points a, b = a + h, c = a + 2h and
// d = a + 3h of each group: the span-h butterflies (a, b) and (c, d) with the twiddle w1, then
// the span-2h ones (a, c) with w2 and (b, d) with w3. Each value goes through exactly the
// operations of the two separate stages, but is loaded and stored once instead of twice.
template <class DT, long L>
inline void butterflyBlockPair(DT *__restrict ar, DT *__restrict ai, DT *__restrict br,
                               DT *__restrict bi, DT *__restrict cr, DT *__restrict ci,
                               DT *__restrict dr, DT *__restrict di, const DT *__restrict w1r,
                               const DT *__restrict w1i, const DT *__restrict w2r,
                               const DT *__restrict w2i, const DT *__restrict w3r,
                               const DT *__restrict w3i) {
    for (long j = 0; j < L; ++j) {
        DT a_r = ar[j], a_i = ai[j], b_r = br[j], b_i = bi[j];
        DT c_r = cr[j], c_i = ci[j], d_r = dr[j], d_i = di[j];
        butterfly(a_r, a_i, b_r, b_i, w1r[j], w1i[j]);
        butterfly(c_r, c_i, d_r, d_i, w1r[j], w1i[j]);
        butterfly(a_r, a_i, c_r, c_i, w2r[j], w2i[j]);
        butterfly(b_r, b_i, d_r, d_i, w3r[j], w3i[j]);
        ar[j] = a_r;
        ai[j] = a_i;
        br[j] = b_r;
        bi[j] = b_i;
        cr[j] = c_r;
        ci[j] = c_i;
        dr[j] = d_r;
        di[j] = d_i;
    }
}

// The stages of spans h and 2h over m points (4h <= m), in blocks of 8 (of 4 for h = 4).
template <class DT>
FFFT_KERNEL void butterflyStagePair(DT *re, DT *im, const DT *__restrict t1r,
                                    const DT *__restrict t1i, const DT *__restrict t2r,
                                    const DT *__restrict t2i, long h, long m) {
    for (long start = 0; start < m; start += 4 * h) {
        DT *ar = re + start, *ai = im + start;
        if (h >= 8) {
            for (long j = 0; j < h; j += 8) {
                butterflyBlockPair<DT, 8>(ar + j, ai + j, ar + h + j, ai + h + j, ar + 2 * h + j,
                                          ai + 2 * h + j, ar + 3 * h + j, ai + 3 * h + j, t1r + j,
                                          t1i + j, t2r + j, t2i + j, t2r + h + j, t2i + h + j);
            }
        } else {
            for (long j = 0; j < h; j += 4) {
                butterflyBlockPair<DT, 4>(ar + j, ai + j, ar + h + j, ai + h + j, ar + 2 * h + j,
                                          ai + 2 * h + j, ar + 3 * h + j, ai + 3 * h + j, t1r + j,
                                          t1i + j, t2r + j, t2i + j, t2r + h + j, t2i + h + j);
            }
        }
    }
}

// Split step of the forward transform for bins 1 .. m-1: with Z the transform of the packed
// signal, the even samples' spectrum is E[k] = (Z[k] + conj Z[m-k]) / 2 and the odd samples' is
// O[k] = (Z[k] - conj Z[m-k]) / 2i; then X[k] = E[k] + W^k O[k] with W = e^(-2 pi i / n).
template <class DT>
FFFT_KERNEL void forwardSplit(DT *__restrict fr, DT *__restrict fi, const DT *__restrict zre,
                              const DT *__restrict zim, const DT *__restrict pr,
                              const DT *__restrict pi, long m) {
    for (long k = 1; k < m; ++k) {
        const DT zr = zre[k], zi = zim[k];
        const DT cr = zre[m - k], ci = -zim[m - k];  // conj Z[m-k]
        const DT er = (zr + cr) * DT(0.5), ei = (zi + ci) * DT(0.5);
        // (Z - conj Z') / 2i = (dz) * (-i/2)
        const DT dr = zr - cr, di = zi - ci;
        const DT orr = di * DT(0.5), oi = -dr * DT(0.5);
        const DT wr = pr[k], wi = pi[k];
        const DT tr = wr * orr - wi * oi;
        const DT ti = wr * oi + wi * orr;
        fr[k] = er + tr;
        fi[k] = ei + ti;
    }
}

// The inverse's rebuild of twice the packed spectrum for bins 1 .. m-1 (fr, fi: the real and
// imaginary halves of the packed spectrum).
template <class DT>
FFFT_KERNEL void inverseSplit(DT *__restrict sre, DT *__restrict sim, const DT *__restrict fr,
                              const DT *__restrict fi, const DT *__restrict pr,
                              const DT *__restrict pi, long m) {
    for (long k = 1; k < m; ++k) {
        const DT xr = fr[k];
        const DT xi = fi[k];
        const DT yr = fr[m - k];
        const DT yi = -fi[m - k];  // conj X[m-k]; X[m] is real
        const DT sr = xr + yr, si = xi + yi;
        const DT dr = xr - yr, di = xi - yi;
        // W^-k = conj(post twiddle)
        const DT wr = pr[k], wi = -pi[k];
        const DT tr = wr * dr - wi * di;
        const DT ti = wr * di + wi * dr;
        // i * t = (-ti, tr)
        sre[k] = sr - ti;
        sim[k] = si + tr;
    }
}

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define FFFT_HAVE_SHUFFLE 1
#endif
#endif

#if defined(FFFT_HAVE_SHUFFLE)
// The bit-reversed reordering with the first two stages (see reorderWithFirstStages) for four
// consecutive k at a time, in single precision: the values are loaded four k at once, every lane
// does the scalar arithmetic, and a 4 x 4 transpose turns the lanes into the four consecutive
// outputs of each k. With interleaved, the values are re[2k] and re[2k + 1] (the packed real
// signal); otherwise re[k] and im[k]. Returns the first k not done (q rounded down to four).
using Lanes4 = float __attribute__((vector_size(16)));

inline Lanes4 load4(const float *p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, Lanes4 v) { std::memcpy(p, &v, sizeof v); }

// The real and imaginary parts of values k .. k+3 from the packed signal x (x[2k], x[2k + 1]).
inline void loadPairs(const float *x, Lanes4 *r, Lanes4 *i) {
    const Lanes4 a = load4(x), b = load4(x + 4);
    *r = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    *i = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// Row j of the result is (a[j], b[j], c[j], d[j]), stored at out + r[j].
inline void storeTransposed(float *out, const long *r, Lanes4 a, Lanes4 b, Lanes4 c, Lanes4 d) {
    const Lanes4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Lanes4 ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Lanes4 cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Lanes4 cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    store4(out + r[0], __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5));
    store4(out + r[1], __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7));
    store4(out + r[2], __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5));
    store4(out + r[3], __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7));
}

FFFT_KERNEL inline long reorderFirstStages4(float *__restrict ore, float *__restrict oim,
                                            const float *re, const float *im, bool interleaved,
                                            long q, const long *__restrict bitrev, float w0r,
                                            float w0i, float w1r, float w1i) {
    long k = 0;
    for (; k + 4 <= q; k += 4) {
        Lanes4 v0r, v0i, v1r, v1i, v2r, v2i, v3r, v3i;
        if (interleaved) {
            loadPairs(re + 2 * k, &v0r, &v0i);
            loadPairs(re + 2 * (k + 2 * q), &v1r, &v1i);
            loadPairs(re + 2 * (k + q), &v2r, &v2i);
            loadPairs(re + 2 * (k + 3 * q), &v3r, &v3i);
        } else {
            v0r = load4(re + k);
            v0i = load4(im + k);
            v1r = load4(re + k + 2 * q);
            v1i = load4(im + k + 2 * q);
            v2r = load4(re + k + q);
            v2i = load4(im + k + q);
            v3r = load4(re + k + 3 * q);
            v3i = load4(im + k + 3 * q);
        }
        const Lanes4 p0r = v0r + v1r, p0i = v0i + v1i, p1r = v0r - v1r, p1i = v0i - v1i;
        const Lanes4 p2r = v2r + v3r, p2i = v2i + v3i, p3r = v2r - v3r, p3i = v2i - v3i;
        const Lanes4 t0r = p2r * w0r - p2i * w0i, t0i = p2r * w0i + p2i * w0r;
        const Lanes4 t1r = p3r * w1r - p3i * w1i, t1i = p3r * w1i + p3i * w1r;
        storeTransposed(ore, bitrev + k, p0r + t0r, p1r + t1r, p0r - t0r, p1r - t1r);
        storeTransposed(oim, bitrev + k, p0i + t0i, p1i + t1i, p0i - t0i, p1i - t1i);
    }
    return k;
}
#endif

#undef FFFT_KERNEL

}  // namespace detail

template <class DT>
class FFTReal {
  public:
    typedef DT DataType;

    // length must be a power of two from 1 to 2^30; anything else throws std::invalid_argument.
    explicit FFTReal(long length) : length_(length) {
        if (length < 1 || length > (1L << 30) || (length & (length - 1)) != 0) {
            throw std::invalid_argument("FFTReal: length must be a power of two");
        }
        half_ = length_ / 2;
        if (half_ >= 2) {
            buildTables();
        }
    }

    long get_length() const { return length_; }

    // f receives the packed spectrum of x; f and x must not overlap.
    void do_fft(DT f[], const DT x[]) {
        if (length_ == 1) {
            f[0] = x[0];
            return;
        }
        if (length_ == 2) {
            const DT a = x[0], b = x[1];
            f[0] = a + b;
            f[1] = a - b;
            return;
        }
        const long m = half_;
        // Pack pairs of real samples as complex values in bit-reversed order, then transform.
        reorderWithFirstStages(x, x + 1, 2, tw_im_.data());
        complexFft(-1);
        // Split: with Z the transform of the packed signal, the even samples' spectrum is
        // E[k] = (Z[k] + conj Z[m-k]) / 2 and the odd samples' is O[k] = (Z[k] - conj Z[m-k]) / 2i;
        // then X[k] = E[k] + W^k O[k] with W = e^(-2 pi i / n).
        f[0] = re_[0] + im_[0];
        f[m] = re_[0] - im_[0];
        detail::forwardSplit<DT>(f, f + m, re_.data(), im_.data(), post_re_.data(), post_im_.data(),
                                 m);
    }

    // x receives n times the signal whose packed spectrum is f; f and x must not overlap.
    void do_ifft(const DT f[], DT x[]) {
        if (length_ == 1) {
            x[0] = f[0];
            return;
        }
        if (length_ == 2) {
            const DT a = f[0], b = f[1];
            x[0] = a + b;
            x[1] = a - b;
            return;
        }
        const long m = half_;
        // Rebuild twice the packed spectrum: 2Z[k] = (X[k] + conj X[m-k]) + i W^-k (X[k] - conj
        // X[m-k]), into scratch, then in bit-reversed order into the transform's buffer.
        DT *sre = scratch_re_.data();
        DT *sim = scratch_im_.data();
        {
            // Bin 0's partner is the real bin m.
            const DT xr = f[0], xi = DT(0), yr = f[m], yi = DT(0);
            const DT sr = xr + yr, si = xi + yi;
            const DT dr = xr - yr, di = xi - yi;
            const DT wr = post_re_[0], wi = -post_im_[0];
            const DT tr = wr * dr - wi * di;
            const DT ti = wr * di + wi * dr;
            sre[0] = sr - ti;
            sim[0] = si + tr;
        }
        detail::inverseSplit<DT>(sre, sim, f, f + m, post_re_.data(), post_im_.data(), m);
        reorderWithFirstStages(sre, sim, 1, tw_im_inv_.data());
        complexFft(+1);
        for (long k = 0; k < m; ++k) {
            x[2 * k] = re_[k];
            x[2 * k + 1] = im_[k];
        }
    }

    // Divides the n values of x by n.
    void rescale(DT x[]) const {
        const DT scale = DT(1) / DT(length_);
        for (long i = 0; i < length_; ++i) {
            x[i] *= scale;
        }
    }

  private:
    void buildTables() {
        const long m = half_;
        int bits = 0;
        while ((1L << bits) < m) {
            ++bits;
        }
        bitrev_.resize(m);
        for (long k = 0; k < m; ++k) {
            long r = 0;
            for (int b = 0; b < bits; ++b) {
                r |= ((k >> b) & 1L) << (bits - 1 - b);
            }
            bitrev_[k] = r;
        }
        // Twiddles of every stage of the length-m complex transform, stored contiguously per
        // stage: the stage of butterfly span h (h = 1, 2, 4, ..., m/2) keeps e^(-pi i j / h) for
        // j < h at offset h - 1. Computed in double so that single-precision tables carry no
        // accumulated error.
        const double pi = 3.14159265358979323846;
        tw_re_.assign(m > 1 ? m - 1 : 1, DT(0));
        tw_im_.assign(tw_re_.size(), DT(0));
        tw_im_inv_.assign(tw_re_.size(), DT(0));
        for (long h = 1; h < m; h *= 2) {
            for (long j = 0; j < h; ++j) {
                const double a = -pi * double(j) / double(h);
                tw_re_[h - 1 + j] = DT(std::cos(a));
                tw_im_[h - 1 + j] = DT(std::sin(a));
                tw_im_inv_[h - 1 + j] = -DT(std::sin(a));
            }
        }
        // Split-step twiddles e^(-2 pi i k / n) for k < m.
        post_re_.resize(m);
        post_im_.resize(m);
        for (long k = 0; k < m; ++k) {
            const double a = -2.0 * pi * double(k) / double(length_);
            post_re_[k] = DT(std::cos(a));
            post_im_[k] = DT(std::sin(a));
        }
        re_.assign(m, DT(0));
        im_.assign(m, DT(0));
        scratch_re_.assign(m, DT(0));
        scratch_im_.assign(m, DT(0));
    }

    // Puts the m complex values (re[k * stride], im[k * stride]) into re_/im_ in bit-reversed
    // order and does the transform's first two stages (spans 1 and 2) on the way, with the
    // twiddles' imaginary parts of the direction in tw_im. In bit-reversed order, value k < m/4
    // lands at a multiple of 4, followed by the values k + m/2, k + m/4 and k + 3m/4: one group
    // of both stages.
    void reorderWithFirstStages(const DT *re, const DT *im, long stride, const DT *tw_im) {
        const long m = half_;
        if (m < 4) {
            // m = 2: the first stage alone.
            const DT ar = re[0], ai = im[0], br = re[stride], bi = im[stride];
            re_[1] = ar - br;
            im_[1] = ai - bi;
            re_[0] = ar + br;
            im_[0] = ai + bi;
            return;
        }
        const long q = m / 4;
        const DT w0r = tw_re_[1], w0i = tw_im[1], w1r = tw_re_[2], w1i = tw_im[2];
        long k = 0;
#if defined(FFFT_HAVE_SHUFFLE)
        if constexpr (std::is_same_v<DT, float>) {
            const bool interleaved = stride == 2 && im == re + 1;
            if (interleaved || stride == 1) {
                k = detail::reorderFirstStages4(re_.data(), im_.data(), re, im, interleaved, q,
                                                bitrev_.data(), w0r, w0i, w1r, w1i);
            }
        }
#endif
        for (; k < q; ++k) {
            const long r = bitrev_[k];
            const DT v0r = re[k * stride], v0i = im[k * stride];
            const DT v1r = re[(k + 2 * q) * stride], v1i = im[(k + 2 * q) * stride];
            const DT v2r = re[(k + q) * stride], v2i = im[(k + q) * stride];
            const DT v3r = re[(k + 3 * q) * stride], v3i = im[(k + 3 * q) * stride];
            // Span 1: (v0, v1) and (v2, v3), twiddle 1.
            const DT p0r = v0r + v1r, p0i = v0i + v1i, p1r = v0r - v1r, p1i = v0i - v1i;
            const DT p2r = v2r + v3r, p2i = v2i + v3i, p3r = v2r - v3r, p3i = v2i - v3i;
            // Span 2: (p0, p2) with the twiddle of j = 0 and (p1, p3) with that of j = 1.
            const DT t0r = p2r * w0r - p2i * w0i, t0i = p2r * w0i + p2i * w0r;
            const DT t1r = p3r * w1r - p3i * w1i, t1i = p3r * w1i + p3i * w1r;
            re_[r + 2] = p0r - t0r;
            im_[r + 2] = p0i - t0i;
            re_[r] = p0r + t0r;
            im_[r] = p0i + t0i;
            re_[r + 3] = p1r - t1r;
            im_[r + 3] = p1i - t1i;
            re_[r + 1] = p1r + t1r;
            im_[r + 1] = p1i + t1i;
        }
    }

    // In-place radix-2 transform of re_/im_ from its third stage on (the first two are done by
    // reorderWithFirstStages). sign -1 is the forward direction, +1 the unscaled inverse.
    void complexFft(int sign) {
        const long m = half_;
        DT *re = re_.data();
        DT *im = im_.data();
        const DT *tim_all = sign < 0 ? tw_im_.data() : tw_im_inv_.data();
        long h = 4;
        // Two stages per pass over the data while two remain, then the last one alone.
        for (; 2 * h < m; h *= 4) {
            detail::butterflyStagePair<DT>(re, im, tw_re_.data() + (h - 1), tim_all + (h - 1),
                                           tw_re_.data() + (2 * h - 1), tim_all + (2 * h - 1), h,
                                           m);
        }
        if (h < m) {
            const DT *twr = tw_re_.data() + (h - 1);
            const DT *twi = tim_all + (h - 1);
            detail::butterflyStage<DT>(re, im, re + h, im + h, twr, twi, h, m);
        }
    }

    long length_;
    long half_ = 0;
    std::vector<long> bitrev_;
    std::vector<DT> tw_re_, tw_im_, tw_im_inv_;
    std::vector<DT> post_re_, post_im_;
    std::vector<DT> re_, im_;
    std::vector<DT> scratch_re_, scratch_im_;  // the inverse's spectrum before reordering
};

}  // namespace ffft

#undef FFFT_HAVE_SHUFFLE
