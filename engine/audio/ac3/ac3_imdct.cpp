// AC-3 inverse transform (A/52 7.9.4): the 512-point transform through one
// complex 128-point FFT, or the two 256-point transforms of a switched block
// through two 64-point FFTs, then windowing, overlap with the previous block
// and the factor 2.
#include <cmath>

#include "engine/audio/ac3/ac3_dsp.h"
#include "platform/cpu_features.h"

void Ac3InverseFftReference(const Ac3TransformTables& t, float* __restrict re, float* __restrict im, int n)
{
    // Stages of size 2, 4 and 8 in one pass: their twiddles are 1, j and
    // (+-1 + j) / sqrt 2.
    const float h = 0.70710678118654752f;
    for (int i = 0; i < n; i += 8) {
        float zr[8], zi[8];
        for (int q = 0; q < 8; q += 4) {
            const int b = i + q;
            float ar = re[b] + re[b + 1], ai = im[b] + im[b + 1];
            float br = re[b] - re[b + 1], bi = im[b] - im[b + 1];
            float cr = re[b + 2] + re[b + 3], ci = im[b + 2] + im[b + 3];
            float dr = re[b + 2] - re[b + 3], di = im[b + 2] - im[b + 3];
            zr[q] = ar + cr, zi[q] = ai + ci;
            zr[q + 2] = ar - cr, zi[q + 2] = ai - ci;
            zr[q + 1] = br - di, zi[q + 1] = bi + dr;  // b + j d
            zr[q + 3] = br + di, zi[q + 3] = bi - dr;  // b - j d
        }
        // Second half times 1, (1 + j) / sqrt 2, j, (-1 + j) / sqrt 2.
        float tr[4] = {zr[4], h * (zr[5] - zi[5]), -zi[6], -h * (zr[7] + zi[7])};
        float ti[4] = {zi[4], h * (zr[5] + zi[5]), zr[6], h * (zr[7] - zi[7])};
        for (int k = 0; k < 4; k++) {
            re[i + k] = zr[k] + tr[k], im[i + k] = zi[k] + ti[k];
            re[i + 4 + k] = zr[k] - tr[k], im[i + 4 + k] = zi[k] - ti[k];
        }
    }
    for (int size = 16; size <= n; size <<= 1) {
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

void Ac3MixAddReference(double* __restrict x, const double* __restrict c, double w, int n)
{
    for (int i = 0; i < n; i++)
        x[i] += w * c[i];
}

void Ac3OverlapReference(const float* __restrict y, double* __restrict delay, double* __restrict out, bool add)
{
    if (add) {
        for (int i = 0; i < 256; i++) {
            out[i] += 2.0 * y[i];
            delay[i] += y[256 + i];
        }
    } else {
        for (int i = 0; i < 256; i++) {
            out[i] = 2.0 * (y[i] + delay[i]);
            delay[i] = y[256 + i];
        }
    }
}

void Ac3TransformDspInit(Ac3TransformDsp& dsp, uint32_t features)
{
    dsp.inverseFft = Ac3InverseFftReference;
    dsp.mixAdd = Ac3MixAddReference;
    dsp.overlap = Ac3OverlapReference;
    if (features & kCpuAvx2)
        Ac3TransformDspInitAvx2(dsp);
}

using Ac3TransformDispatch = CpuDispatch<Ac3TransformDsp, Ac3TransformDspInit>;

const Ac3TransformDsp& Ac3TransformDspTable() { return Ac3TransformDispatch::Active(); }

void Ac3TransformDspSelect(uint32_t features) { Ac3TransformDispatch::Select(features); }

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
        t.cos1[k] = float(-std::cos(2 * pi * (8 * k + 1) / 4096.0));
        t.sin1[k] = float(-std::sin(2 * pi * (8 * k + 1) / 4096.0));
        t.cos2[k] = float(-std::cos(2 * pi * (8 * (k % 64) + 1) / 2048.0));
        t.sin2[k] = float(-std::sin(2 * pi * (8 * (k % 64) + 1) / 2048.0));
    }
    for (int k = 0; k < 64; k++) {
    }
    for (int n = 0; n < 64; n++) {
        t.windowRuns[0][n] = t.window[2 * n];
        t.windowRuns[1][n] = t.window[2 * n + 1];
        t.windowRuns[2][n] = t.window[128 + 2 * n];
        t.windowRuns[3][n] = t.window[128 + 2 * n + 1];
        t.windowRuns[4][n] = t.window[255 - 2 * n];
        t.windowRuns[5][n] = t.window[254 - 2 * n];
        t.windowRuns[6][n] = t.window[127 - 2 * n];
        t.windowRuns[7][n] = t.window[126 - 2 * n];
    }
    for (int size = 8; size <= 128; size <<= 1) {
        for (int k = 0; k < size / 2; k++) {
            t.stageRe[size / 2 - 4 + k] = float(std::cos(2 * pi * k / size));
            t.stageIm[size / 2 - 4 + k] = float(std::sin(2 * pi * k / size));
        }
    }
    for (int i = 0; i < 128; i++) {
        int r = 0;
        for (int b = 0; b < 7; b++)
            r |= ((i >> b) & 1) << (6 - b);
        t.bitrev128[i] = static_cast<uint8_t>(r);
        if (i < 64)
            t.bitrev64[i] = static_cast<uint8_t>(r >> 1);
    }
}

namespace {

// Complex product (re + j im)(c + j s) into out.
inline void Twiddle(const float* __restrict re, const float* __restrict im, const float* __restrict c,
                    const float* __restrict s, float* __restrict outRe, float* __restrict outIm, int n)
{
    for (int k = 0; k < n; k++) {
        outRe[k] = re[k] * c[k] - im[k] * s[k];
        outIm[k] = im[k] * c[k] + re[k] * s[k];
    }
}

// Pre-twiddle, FFT and post-twiddle of one block: the long transform's 128
// complex values, or the two short transforms' 64 each (the first in
// [0, 64), the second in [64, 128)).
void Spectrum(const Ac3TransformTables& t, const double* X, int blksw, float* re, float* im)
{
    // The even and the odd coefficients; the long transform pairs X[255 - 2k]
    // (odd, reversed) with X[2k], the short ones X[254 - 4k] with X[4k] and
    // X[255 - 4k] with X[4k + 1].
    float even[128], odd[128];
    for (int k = 0; k < 128; k++) {
        even[k] = float(X[2 * k]);
        odd[k] = float(X[2 * k + 1]);
    }
    const Ac3InverseFftFunction inverseFft = Ac3TransformDspTable().inverseFft;
    float zr[128], zi[128], yr[128], yi[128], fr[128], fi[128];
    if (!blksw) {
        for (int k = 0; k < 128; k++) {
            zr[k] = odd[127 - k];
            zi[k] = even[k];
        }
        Twiddle(zr, zi, t.cos1, t.sin1, yr, yi, 128);
        for (int k = 0; k < 128; k++) {
            fr[t.bitrev128[k]] = yr[k];
            fi[t.bitrev128[k]] = yi[k];
        }
        inverseFft(t, fr, fi, 128);
        Twiddle(fr, fi, t.cos1, t.sin1, re, im, 128);
        return;
    }
    // First transform: X1[k] = X[2k]; second: X2[k] = X[2k + 1].
    for (int k = 0; k < 64; k++) {
        zr[k] = even[127 - 2 * k];
        zi[k] = even[2 * k];
        zr[64 + k] = odd[127 - 2 * k];
        zi[64 + k] = odd[2 * k];
    }
    Twiddle(zr, zi, t.cos2, t.sin2, yr, yi, 128);
    for (int k = 0; k < 64; k++) {
        fr[t.bitrev64[k]] = yr[k], fi[t.bitrev64[k]] = yi[k];
        fr[64 + t.bitrev64[k]] = yr[64 + k], fi[64 + t.bitrev64[k]] = yi[64 + k];
    }
    inverseFft(t, fr, fi, 64);
    inverseFft(t, fr + 64, fi + 64, 64);
    Twiddle(fr, fi, t.cos2, t.sin2, re, im, 128);
}

// Windowing and de-interleaving into the block's 512 time samples. Each of
// the four runs fills 128 samples, pairing a value read forwards with one
// read backwards; written this way the loops vectorise.
void Window(const Ac3TransformTables& t, int blksw, const float* __restrict re, const float* __restrict im,
            float* __restrict x)
{
    const float(*w)[64] = t.windowRuns;
    // The long transform reads the second half of each array where the short
    // ones read their second transform.
    const int o = blksw ? 0 : 64;
    const float* re2 = re + 64;
    const float* im2 = im + 64;
    for (int n = 0; n < 64; n++) {
        x[2 * n] = -im[o + n] * w[0][n];
        x[2 * n + 1] = re[63 - n] * w[1][n];
    }
    for (int n = 0; n < 64; n++) {
        x[128 + 2 * n] = -re[n] * w[2][n];
        x[128 + 2 * n + 1] = im[63 + o - n] * w[3][n];
    }
    if (!blksw) {
        for (int n = 0; n < 64; n++) {
            x[256 + 2 * n] = -re[64 + n] * w[4][n];
            x[256 + 2 * n + 1] = im[63 - n] * w[5][n];
        }
        for (int n = 0; n < 64; n++) {
            x[384 + 2 * n] = im[n] * w[6][n];
            x[384 + 2 * n + 1] = -re[127 - n] * w[7][n];
        }
        return;
    }
    for (int n = 0; n < 64; n++) {
        x[256 + 2 * n] = -re2[n] * w[4][n];
        x[256 + 2 * n + 1] = im2[63 - n] * w[5][n];
    }
    for (int n = 0; n < 64; n++) {
        x[384 + 2 * n] = im2[n] * w[6][n];
        x[384 + 2 * n + 1] = -re2[63 - n] * w[7][n];
    }
}

}  // namespace

void Ac3TransformWindowed(const Ac3TransformTables& t, const double* X, int blksw, double* x)
{
    float re[128], im[128], y[512];
    Spectrum(t, X, blksw, re, im);
    Window(t, blksw, re, im, y);
    for (int i = 0; i < 512; i++)
        x[i] = y[i];
}

void Ac3TransformOverlap(const Ac3TransformTables& t, const double* X, int blksw, double* delay, double* out, bool add)
{
    float re[128], im[128], y[512];
    Spectrum(t, X, blksw, re, im);
    Window(t, blksw, re, im, y);
    Ac3TransformDspTable().overlap(y, delay, out, add);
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
