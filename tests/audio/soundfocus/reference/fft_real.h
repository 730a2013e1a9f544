// Frozen copy of the library's code as it stood before its per-block path was made
// allocation-free and vectorised, in a namespace of its own: the reference that the
// equality tests hold the library to, bit for bit. Not part of the library; do not edit.
//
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
#include <stdexcept>
#include <vector>

namespace ffft_ref {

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
        for (long k = 0; k < m; ++k) {
            const long r = bitrev_[k];
            re_[r] = x[2 * k];
            im_[r] = x[2 * k + 1];
        }
        complexFft(-1);
        // Split: with Z the transform of the packed signal, the even samples' spectrum is
        // E[k] = (Z[k] + conj Z[m-k]) / 2 and the odd samples' is O[k] = (Z[k] - conj Z[m-k]) / 2i;
        // then X[k] = E[k] + W^k O[k] with W = e^(-2 pi i / n).
        f[0] = re_[0] + im_[0];
        f[m] = re_[0] - im_[0];
        for (long k = 1; k < m; ++k) {
            const DT zr = re_[k], zi = im_[k];
            const DT cr = re_[m - k], ci = -im_[m - k];  // conj Z[m-k]
            const DT er = (zr + cr) * DT(0.5), ei = (zi + ci) * DT(0.5);
            // (Z - conj Z') / 2i = (dz) * (-i/2)
            const DT dr = zr - cr, di = zi - ci;
            const DT orr = di * DT(0.5), oi = -dr * DT(0.5);
            const DT wr = post_re_[k], wi = post_im_[k];
            const DT tr = wr * orr - wi * oi;
            const DT ti = wr * oi + wi * orr;
            f[k] = er + tr;
            f[m + k] = ei + ti;
        }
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
        // X[m-k]).
        for (long k = 0; k < m; ++k) {
            const DT xr = f[k];
            const DT xi = (k == 0) ? DT(0) : f[m + k];
            const DT yr = f[m - k];
            const DT yi = (k == 0) ? DT(0) : -f[2 * m - k];  // conj X[m-k]; X[m] is real
            const DT sr = xr + yr, si = xi + yi;
            const DT dr = xr - yr, di = xi - yi;
            // W^-k = conj(post twiddle)
            const DT wr = post_re_[k], wi = -post_im_[k];
            const DT tr = wr * dr - wi * di;
            const DT ti = wr * di + wi * dr;
            // i * t = (-ti, tr)
            const long r = bitrev_[k];
            re_[r] = sr - ti;
            im_[r] = si + tr;
        }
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
    }

    // In-place radix-2 transform of re_/im_ (already in bit-reversed order). sign -1 is the
    // forward direction, +1 the unscaled inverse.
    void complexFft(int sign) {
        const long m = half_;
        DT *re = re_.data();
        DT *im = im_.data();
        // First stage: span 1, twiddle 1.
        for (long a = 0; a < m; a += 2) {
            const DT br = re[a + 1], bi = im[a + 1];
            re[a + 1] = re[a] - br;
            im[a + 1] = im[a] - bi;
            re[a] += br;
            im[a] += bi;
        }
        const DT *tim_all = sign < 0 ? tw_im_.data() : tw_im_inv_.data();
        for (long h = 2; h < m; h *= 2) {
            const DT *twr = tw_re_.data() + (h - 1);
            const DT *twi = tim_all + (h - 1);
            for (long start = 0; start < m; start += 2 * h) {
                DT *ar = re + start, *ai = im + start;
                DT *br = ar + h, *bi = ai + h;
                for (long j = 0; j < h; ++j) {
                    const DT wr = twr[j], wi = twi[j];
                    const DT tr = br[j] * wr - bi[j] * wi;
                    const DT ti = br[j] * wi + bi[j] * wr;
                    br[j] = ar[j] - tr;
                    bi[j] = ai[j] - ti;
                    ar[j] += tr;
                    ai[j] += ti;
                }
            }
        }
    }

    long length_;
    long half_ = 0;
    std::vector<long> bitrev_;
    std::vector<DT> tw_re_, tw_im_, tw_im_inv_;
    std::vector<DT> post_re_, post_im_;
    std::vector<DT> re_, im_;
};

}  // namespace ffft_ref
