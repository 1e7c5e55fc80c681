// AC-3 inverse transform (A/52 7.9.4): the 512-point transform through one
// complex 128-point FFT, or the two 256-point transforms of a switched block
// through two 64-point FFTs, then windowing, overlap with the previous block
// and the factor 2.
#include <cmath>

#include "engine/ac3_decoder.h"

namespace {

// In-place inverse complex FFT (positive exponent, no scaling) of n = 64 or
// 128 points held as separate real and imaginary arrays, whose input already
// stands in bit-reversed order.
void InverseFft(const Ac3TransformTables& t, float* __restrict re, float* __restrict im, int n)
{
    // Stages of size 2 and 4 need no general twiddles.
    for (int i = 0; i < n; i += 4) {
        float ar = re[i] + re[i + 1], ai = im[i] + im[i + 1];
        float br = re[i] - re[i + 1], bi = im[i] - im[i + 1];
        float cr = re[i + 2] + re[i + 3], ci = im[i + 2] + im[i + 3];
        float dr = re[i + 2] - re[i + 3], di = im[i + 2] - im[i + 3];
        re[i] = ar + cr, im[i] = ai + ci;
        re[i + 2] = ar - cr, im[i + 2] = ai - ci;
        re[i + 1] = br - di, im[i + 1] = bi + dr;  // b + j d
        re[i + 3] = br + di, im[i + 3] = bi - dr;  // b - j d
    }
    for (int size = 8; size <= n; size <<= 1) {
        const int half = size >> 1;
        const float* __restrict wr = t.stageRe + half - 4;
        const float* __restrict wi = t.stageIm + half - 4;
        for (int start = 0; start < n; start += size) {
            float* __restrict ar = re + start;
            float* __restrict ai = im + start;
            float* __restrict br = ar + half;
            float* __restrict bi = ai + half;
            for (int k = 0; k < half; k++) {
                float tr = br[k] * wr[k] - bi[k] * wi[k];
                float ti = br[k] * wi[k] + bi[k] * wr[k];
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }
}

inline Ac3Complex Mul(float re, float im, Ac3Complex c)
{
    return {re * c.re - im * c.im, im * c.re + re * c.im};
}

}  // namespace

void Ac3BuildTransformTables(Ac3TransformTables& t)
{
    const double pi = 3.14159265358979323846;
    // Kaiser-Bessel derived window, alpha 5.
    auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; k++) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    double kaiser[257];
    double total = 0.0;
    for (int j = 0; j <= 256; j++) {
        double r = (j - 128) / 128.0;
        kaiser[j] = besselI0(pi * 5.0 * std::sqrt(std::fmax(0.0, 1.0 - r * r)));
        total += kaiser[j];
    }
    double running = 0.0;
    for (int n = 0; n < 256; n++) {
        running += kaiser[n];
        t.window[n] = static_cast<float>(std::sqrt(running / total));
    }
    for (int k = 0; k < 128; k++) {
        t.twiddle1[k] = {float(-std::cos(2 * pi * (8 * k + 1) / 4096.0)), float(-std::sin(2 * pi * (8 * k + 1) / 4096.0))};
    }
    for (int k = 0; k < 64; k++) {
        t.twiddle2[k] = {float(-std::cos(2 * pi * (8 * k + 1) / 2048.0)), float(-std::sin(2 * pi * (8 * k + 1) / 2048.0))};
    }
    for (int size = 8; size <= 128; size <<= 1) {
        for (int k = 0; k < size / 2; k++) {
            t.stageRe[size / 2 - 4 + k] = float(std::cos(2 * pi * k / size));
            t.stageIm[size / 2 - 4 + k] = float(std::sin(2 * pi * k / size));
        }
    }
    for (int i = 0; i < 128; i++) {
        int r = 0;
        for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
        t.bitrev128[i] = static_cast<uint8_t>(r);
        if (i < 64) t.bitrev64[i] = static_cast<uint8_t>(r >> 1);
    }
}

namespace {

// Pre-twiddle, FFT and post-twiddle of one block: the long transform's 128
// complex values, or the two short transforms' 64 each (the first in
// [0, 64), the second in [64, 128)).
void Spectrum(const Ac3TransformTables& t, const double* X, int blksw, float* re, float* im)
{
    if (!blksw) {
        for (int k = 0; k < 128; k++) {
            Ac3Complex z = Mul(float(X[255 - 2 * k]), float(X[2 * k]), t.twiddle1[k]);
            re[t.bitrev128[k]] = z.re;
            im[t.bitrev128[k]] = z.im;
        }
        InverseFft(t, re, im, 128);
        for (int n = 0; n < 128; n++) {
            Ac3Complex z = Mul(re[n], im[n], t.twiddle1[n]);
            re[n] = z.re;
            im[n] = z.im;
        }
        return;
    }
    // Two 256-point transforms over the even and the odd coefficients.
    float* re2 = re + 64;
    float* im2 = im + 64;
    for (int k = 0; k < 64; k++) {
        Ac3Complex z1 = Mul(float(X[254 - 4 * k]), float(X[4 * k]), t.twiddle2[k]);
        Ac3Complex z2 = Mul(float(X[255 - 4 * k]), float(X[4 * k + 1]), t.twiddle2[k]);
        re[t.bitrev64[k]] = z1.re, im[t.bitrev64[k]] = z1.im;
        re2[t.bitrev64[k]] = z2.re, im2[t.bitrev64[k]] = z2.im;
    }
    InverseFft(t, re, im, 64);
    InverseFft(t, re2, im2, 64);
    for (int n = 0; n < 128; n++) {
        Ac3Complex z = Mul(re[n], im[n], t.twiddle2[n & 63]);
        re[n] = z.re;
        im[n] = z.im;
    }
}

// Windowing and de-interleaving into the block's 512 time samples: the first
// 256 go to out.Low(i, v), the last 256 to out.High(i - 256, v); within each
// step the Low calls come first.
template <class Out>
inline void Window(const Ac3TransformTables& t, int blksw, const float* re, const float* im, Out& out)
{
    const float* w = t.window;
    if (!blksw) {
        for (int n = 0; n < 64; n++) {
            out.Low(2 * n, -im[64 + n] * w[2 * n]);
            out.Low(2 * n + 1, re[63 - n] * w[2 * n + 1]);
            out.Low(128 + 2 * n, -re[n] * w[128 + 2 * n]);
            out.Low(128 + 2 * n + 1, im[127 - n] * w[128 + 2 * n + 1]);
            out.High(2 * n, -re[64 + n] * w[255 - 2 * n]);
            out.High(2 * n + 1, im[63 - n] * w[254 - 2 * n]);
            out.High(128 + 2 * n, im[n] * w[127 - 2 * n]);
            out.High(128 + 2 * n + 1, -re[127 - n] * w[126 - 2 * n]);
        }
        return;
    }
    const float* re2 = re + 64;
    const float* im2 = im + 64;
    for (int n = 0; n < 64; n++) {
        out.Low(2 * n, -im[n] * w[2 * n]);
        out.Low(2 * n + 1, re[63 - n] * w[2 * n + 1]);
        out.Low(128 + 2 * n, -re[n] * w[128 + 2 * n]);
        out.Low(128 + 2 * n + 1, im[63 - n] * w[128 + 2 * n + 1]);
        out.High(2 * n, -re2[n] * w[255 - 2 * n]);
        out.High(2 * n + 1, im2[63 - n] * w[254 - 2 * n]);
        out.High(128 + 2 * n, im2[n] * w[127 - 2 * n]);
        out.High(128 + 2 * n + 1, -re2[63 - n] * w[126 - 2 * n]);
    }
}

struct ToArray {
    double* x;
    void Low(int i, float v) { x[i] = v; }
    void High(int i, float v) { x[256 + i] = v; }
};

// Overlap with the previous block: out = 2 (first half + delay), the second
// half becomes the delay.
struct Overlap {
    double* delay;
    double* out;
    void Low(int i, float v) { out[i] = 2.0 * (v + delay[i]); }
    void High(int i, float v) { delay[i] = v; }
};

// A further transform of the same block added onto an overlapped one.
struct OverlapAdd {
    double* delay;
    double* out;
    void Low(int i, float v) { out[i] += 2.0 * v; }
    void High(int i, float v) { delay[i] += v; }
};

}  // namespace

void Ac3TransformWindowed(const Ac3TransformTables& t, const double* X, int blksw, double* x)
{
    float re[128], im[128];
    Spectrum(t, X, blksw, re, im);
    ToArray out{x};
    Window(t, blksw, re, im, out);
}

void Ac3TransformOverlap(const Ac3TransformTables& t, const double* X, int blksw, double* delay, double* out,
                         bool add)
{
    float re[128], im[128];
    Spectrum(t, X, blksw, re, im);
    if (add) {
        OverlapAdd o{delay, out};
        Window(t, blksw, re, im, o);
    } else {
        Overlap o{delay, out};
        Window(t, blksw, re, im, o);
    }
}

void Ac3InverseTransform(const Ac3TransformTables& t, const double* coeffs, int blksw, double* delay, double* out)
{
    double x[512];
    Ac3TransformWindowed(t, coeffs, blksw, x);
    for (int n = 0; n < 256; n++) {
        out[n] = 2.0 * (x[n] + delay[n]);
        delay[n] = x[256 + n];
    }
}
