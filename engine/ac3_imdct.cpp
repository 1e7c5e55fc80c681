// AC-3 inverse transform (A/52 7.9.4): the 512-point transform through one
// complex 128-point FFT, or the two 256-point transforms of a switched block
// through two 64-point FFTs, then windowing, overlap with the previous block
// and the factor 2.
#include <cmath>

#include "engine/ac3_decoder.h"

namespace {

// In-place inverse complex FFT (positive exponent, no scaling) of n = 64 or
// 128 points whose input already stands in bit-reversed order.
void InverseFft(const Ac3Complex* root, Ac3Complex* z, int n)
{
    // Stages of size 2 and 4 need no general twiddles.
    for (int i = 0; i < n; i += 4) {
        double ar = z[i].re + z[i + 1].re, ai = z[i].im + z[i + 1].im;
        double br = z[i].re - z[i + 1].re, bi = z[i].im - z[i + 1].im;
        double cr = z[i + 2].re + z[i + 3].re, ci = z[i + 2].im + z[i + 3].im;
        double dr = z[i + 2].re - z[i + 3].re, di = z[i + 2].im - z[i + 3].im;
        // d times j
        z[i] = {ar + cr, ai + ci};
        z[i + 2] = {ar - cr, ai - ci};
        z[i + 1] = {br - di, bi + dr};
        z[i + 3] = {br + di, bi - dr};
    }
    for (int size = 8; size <= n; size <<= 1) {
        int half = size >> 1;
        int step = 128 / size;
        for (int start = 0; start < n; start += size) {
            Ac3Complex* a = z + start;
            Ac3Complex* b = a + half;
            for (int k = 0; k < half; k++) {
                const Ac3Complex w = root[k * step];
                double tr = b[k].re * w.re - b[k].im * w.im;
                double ti = b[k].re * w.im + b[k].im * w.re;
                b[k] = {a[k].re - tr, a[k].im - ti};
                a[k] = {a[k].re + tr, a[k].im + ti};
            }
        }
    }
}

inline Ac3Complex Mul(double re, double im, Ac3Complex c)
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
        t.window[n] = std::sqrt(running / total);
    }
    for (int k = 0; k < 128; k++) {
        t.twiddle1[k] = {-std::cos(2 * pi * (8 * k + 1) / 4096.0), -std::sin(2 * pi * (8 * k + 1) / 4096.0)};
    }
    for (int k = 0; k < 64; k++) {
        t.twiddle2[k] = {-std::cos(2 * pi * (8 * k + 1) / 2048.0), -std::sin(2 * pi * (8 * k + 1) / 2048.0)};
        t.root[k] = {std::cos(2 * pi * k / 128.0), std::sin(2 * pi * k / 128.0)};
    }
    for (int i = 0; i < 128; i++) {
        int r = 0;
        for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
        t.bitrev128[i] = static_cast<uint8_t>(r);
        if (i < 64) t.bitrev64[i] = static_cast<uint8_t>(r >> 1);
    }
}

void Ac3TransformWindowed(const Ac3TransformTables& t, const double* X, int blksw, double* x)
{
    const double* w = t.window;
    if (!blksw) {
        Ac3Complex z[128];
        for (int k = 0; k < 128; k++) z[t.bitrev128[k]] = Mul(X[255 - 2 * k], X[2 * k], t.twiddle1[k]);
        InverseFft(t.root, z, 128);
        for (int n = 0; n < 128; n++) z[n] = Mul(z[n].re, z[n].im, t.twiddle1[n]);
        for (int n = 0; n < 64; n++) {
            x[2 * n] = -z[64 + n].im * w[2 * n];
            x[2 * n + 1] = z[63 - n].re * w[2 * n + 1];
            x[128 + 2 * n] = -z[n].re * w[128 + 2 * n];
            x[128 + 2 * n + 1] = z[127 - n].im * w[128 + 2 * n + 1];
            x[256 + 2 * n] = -z[64 + n].re * w[255 - 2 * n];
            x[256 + 2 * n + 1] = z[63 - n].im * w[254 - 2 * n];
            x[384 + 2 * n] = z[n].im * w[127 - 2 * n];
            x[384 + 2 * n + 1] = -z[127 - n].re * w[126 - 2 * n];
        }
        return;
    }
    // Two 256-point transforms over the even and the odd coefficients.
    Ac3Complex z1[64], z2[64];
    for (int k = 0; k < 64; k++) {
        z1[t.bitrev64[k]] = Mul(X[254 - 4 * k], X[4 * k], t.twiddle2[k]);
        z2[t.bitrev64[k]] = Mul(X[255 - 4 * k], X[4 * k + 1], t.twiddle2[k]);
    }
    InverseFft(t.root, z1, 64);
    InverseFft(t.root, z2, 64);
    for (int n = 0; n < 64; n++) {
        z1[n] = Mul(z1[n].re, z1[n].im, t.twiddle2[n]);
        z2[n] = Mul(z2[n].re, z2[n].im, t.twiddle2[n]);
    }
    for (int n = 0; n < 64; n++) {
        x[2 * n] = -z1[n].im * w[2 * n];
        x[2 * n + 1] = z1[63 - n].re * w[2 * n + 1];
        x[128 + 2 * n] = -z1[n].re * w[128 + 2 * n];
        x[128 + 2 * n + 1] = z1[63 - n].im * w[128 + 2 * n + 1];
        x[256 + 2 * n] = -z2[n].re * w[255 - 2 * n];
        x[256 + 2 * n + 1] = z2[63 - n].im * w[254 - 2 * n];
        x[384 + 2 * n] = z2[n].im * w[127 - 2 * n];
        x[384 + 2 * n + 1] = -z2[63 - n].re * w[126 - 2 * n];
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
