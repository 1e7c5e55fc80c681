// The portable inverse transforms: the AP-922 integer transform (IdctChoice 1
// and 2), the fast double-precision transform with Chen-Wang butterflies (3)
// and the direct double-precision transform (4). Blocks hold 64 signed 16-bit
// coefficients in raster order and receive the residual in place.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/video/video_dsp.h"
#include "engine/video/video_idct_tables.h"

// ---- AP-922 ---------------------------------------------------------------

static int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
// Saturating add, like the packed-word saturating add: AddS(30000, 5000) gives 32767 instead of
// wrapping to a negative value.
static int16_t AddS(int16_t a, int16_t b) { return Saturate16(int32_t(a) + b); }
static int16_t SubS(int16_t a, int16_t b) { return Saturate16(int32_t(a) - b); }
// Upper 16 bits of the 32-bit product.
static int16_t Hi(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }

// Transforms the block in place in two passes: a matrix row pass in 32-bit arithmetic, then a
// tangent-based butterfly column pass in 16-bit saturating arithmetic, with the residual written
// back in raster order.
void DecIdctAp922Reference(int16_t* block)
{
    const Ap922Tables& t = Ap922();
    // Row pass: 32-bit sums of the scaled cosine rows, rounded and scaled down by 2^11.
    for (int r = 0; r < 8; r++) {
        int16_t* row = block + 8 * r;
        int32_t out[8];
        for (int k = 0; k < 8; k++) {
            // The sum wraps around in 32 bits, as the packed multiply-add does.
            uint32_t sum = uint32_t(t.rounder[r]);
            for (int j = 0; j < 8; j++)
                sum += uint32_t(int32_t(t.M[r][k][j]) * row[j]);
            // The arithmetic shift on the signed reinterpretation of the wrapped sum divides by
            // 2^11, rounding down, after the row's rounder has been added.
            out[k] = int32_t(sum) >> 11;
        }
        // Results go to a separate buffer first because each output k reads every input row[j].
        for (int k = 0; k < 8; k++)
            row[k] = Saturate16(out[k]);
    }
    // Column pass in 16-bit saturating arithmetic, as the packed-word form does it.
    for (int c = 0; c < 8; c++) {
        int16_t x[8];
        for (int i = 0; i < 8; i++)
            x[i] = block[8 * i + c];
        // Hi(T, x) is floor(x * T / 65536). kAp922T3 holds tan(3pi/16) - 1, so adding x[3] back
        // gives about tan(3pi/16) * x[3]. For T1 and x = 1000: 13036000 >> 16 = 198.
        int16_t p = SubS(AddS(Hi(kAp922T3, x[3]), x[3]), x[5]);
        int16_t q = AddS(AddS(Hi(kAp922T3, x[5]), x[5]), x[3]);
        int16_t r = AddS(Hi(kAp922T1, x[7]), x[1]);
        int16_t u = SubS(Hi(kAp922T1, x[1]), x[7]);
        int16_t b0 = AddS(r, q), b3 = SubS(u, p);
        int16_t e = SubS(r, q), f = AddS(u, p);
        // kAp922C4 is cos(pi/4) scaled by 2^15, but Hi shifts by 16, so h1 and h2 come out at half
        // size; doubling them on the next line restores the scale.
        int16_t h1 = Hi(AddS(e, f), kAp922C4), h2 = Hi(SubS(e, f), kAp922C4);
        int16_t b1 = AddS(h1, h1), b2 = AddS(h2, h2);
        int16_t g = SubS(Hi(kAp922T2, x[2]), x[6]);
        int16_t h = AddS(Hi(kAp922T2, x[6]), x[2]);
        int16_t s04 = AddS(x[0], x[4]), d04 = SubS(x[0], x[4]);
        int16_t a0 = AddS(s04, h), a3 = SubS(s04, h), a1 = AddS(d04, g), a2 = SubS(d04, g);
        // Outputs pair symmetrically (0 with 7, 1 with 6, and so on) as sum and difference of the
        // even part a and odd part b. Each is then shifted down by 6 with no further saturation.
        block[8 * 0 + c] = int16_t(AddS(a0, b0) >> 6);
        block[8 * 7 + c] = int16_t(SubS(a0, b0) >> 6);
        block[8 * 1 + c] = int16_t(AddS(a1, b1) >> 6);
        block[8 * 6 + c] = int16_t(SubS(a1, b1) >> 6);
        block[8 * 2 + c] = int16_t(AddS(a2, b2) >> 6);
        block[8 * 5 + c] = int16_t(SubS(a2, b2) >> 6);
        block[8 * 3 + c] = int16_t(AddS(a3, b3) >> 6);
        block[8 * 4 + c] = int16_t(SubS(a3, b3) >> 6);
    }
}

// Entry for row r, output k, coefficient j in units of 2^-14. For r = 0, k = 0, j = 0: 16384 * 1 *
// sqrt2 * (1/sqrt2) * 1 = 16384. For j = 1 it is 16384 * sqrt2 * cos(pi/16), which rounds to
// 22725.
static int32_t RoundedCoefficient(int r, int k, int j)
{
    const double pi = 3.14159265358979323846;
    const double rowScale[8] = {1.0,
                                std::sqrt(2.0) * std::cos(pi / 16),
                                std::sqrt(2.0) * std::cos(2 * pi / 16),
                                std::sqrt(2.0) * std::cos(3 * pi / 16),
                                1.0,
                                std::sqrt(2.0) * std::cos(3 * pi / 16),
                                std::sqrt(2.0) * std::cos(2 * pi / 16),
                                std::sqrt(2.0) * std::cos(pi / 16)};
    double cj = j == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
    return int32_t(std::lround(16384.0 * rowScale[r] * std::sqrt(2.0) * cj * std::cos((2 * k + 1) * j * pi / 16)));
}

const Ap922Tables& Ap922()
{
    // The tables are computed once on the first call and shared by all later calls and by
    // Ap922Paired.
    static const Ap922Tables tables = [] {
        Ap922Tables t{};
        const int32_t rounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
        for (int r = 0; r < 8; r++) {
            t.rounder[r] = rounders[r];
            for (int k = 0; k < 8; k++)
                for (int j = 0; j < 8; j++)
                    t.M[r][k][j] = int16_t(RoundedCoefficient(r, k, j));
        }
        return t;
    }();
    return tables;
}

// Builds a fresh reordered copy on each call. For half = 1 and k = 1 it sets even[r][1][2] =
// M[r][1][4] and even[r][1][3] = M[r][1][6].
Ap922PairedRows Ap922Paired()
{
    const Ap922Tables& a = Ap922();
    Ap922PairedRows t{};
    for (int r = 0; r < 8; r++)
        for (int half = 0; half < 2; half++)
            for (int k = 0; k < 4; k++) {
                t.even[r][half][2 * k] = a.M[r][k][4 * half];
                t.even[r][half][2 * k + 1] = a.M[r][k][4 * half + 2];
                t.odd[r][half][2 * k] = a.M[r][k][4 * half + 1];
                t.odd[r][half][2 * k + 1] = a.M[r][k][4 * half + 3];
            }
    return t;
}

// ---- shared by the two double-precision transforms -------------------------

// Clip table for the values -1024..1023: -256 below -256, 255 above 255.
struct IdctClipTable {
    int16_t entry[2048];
    // Any long is clamped into -1024..1023 before indexing, so 2000 reads entry[2047], which is
    // 255.
    int16_t operator()(long v) const { return entry[std::clamp(v, -1024L, 1023L) + 1024]; }
};

static IdctClipTable MakeClipTable()
{
    IdctClipTable t{};
    for (int i = 0; i < 2048; i++)
        t.entry[i] = int16_t(std::clamp(i - 1024, -256, 255));
    return t;
}

// A block whose only non-zero coefficient is a 1 at position 63 (what mismatch
// control leaves in an empty block) gives an all-zero residual.
static bool IdctEmptyBlock(int16_t* block)
{
    // Returns true only when coefficients 0..62 are zero and coefficient 63 is 0 or 1. The block
    // is then left all zero. A block with -1 at position 63 goes through the full transform.
    for (int i = 0; i < 63; i++)
        if (block[i])
            return false;
    if (block[63] != 0 && block[63] != 1)
        return false;
    block[63] = 0;
    return true;
}

// ---- fast double precision (Chen-Wang butterflies) --------------------------

struct FastIdctConstants {
    // The row set holds the W products as computed. The column set divides each by 8, which folds
    // the transform's final 1/8 into the column pass. scale01 does the same for x0 and x1, which
    // are not multiplied by any W.
    double W1mW7, W1pW7, W3, W3mW5, W3pW5, W6, W2pW6, W2mW6, W7;
    double scale01;  // factor of x0 and x1
};
struct FastIdctState {
    FastIdctConstants row, column;
    double invSqrt2;
    IdctClipTable clip;
};

static FastIdctState& FastState()
{
    static FastIdctState state = [] {
        FastIdctState s{};
        const double pi = std::acos(-1.0);
        double W[8];
        for (int k = 0; k < 8; k++)
            W[k] = std::sqrt(2.0) * std::cos(k * pi / 16);
        FastIdctConstants c{W[1] - W[7], W[1] + W[7], W[3],        W[3] - W[5], W[3] + W[5],
                            W[6],        W[2] + W[6], W[2] - W[6], W[7],        1.0};
        s.row = c;
        s.column = FastIdctConstants{c.W1mW7 / 8, c.W1pW7 / 8, c.W3 / 8,    c.W3mW5 / 8, c.W3pW5 / 8,
                                     c.W6 / 8,    c.W2pW6 / 8, c.W2mW6 / 8, c.W7 / 8,    1.0 / 8};
        s.invSqrt2 = 1.0 / std::sqrt(2.0);
        s.clip = MakeClipTable();
        return s;
    }();
    return state;
}

// Builds the shared state ahead of the first DecFastIdct call; later calls only return it.
void DecInitFastIdct() { FastState(); }

// One 8-point pass over X[0], X[step], ... X[7 * step] into out[0..7].
static void FastIdct1D(const double* X, int step, const FastIdctConstants& k, double invSqrt2, double* out)
{
    // Inputs are read in the butterfly's order: even coefficients 0, 4, 6, 2 in x0..x3 and odd
    // coefficients 1, 7, 5, 3 in x4..x7.
    double x0 = X[0] * k.scale01, x1 = X[4 * step] * k.scale01, x2 = X[6 * step], x3 = X[2 * step];
    double x4 = X[1 * step], x5 = X[7 * step], x6 = X[5 * step], x7 = X[3 * step], x8;
    // stage 1
    x8 = k.W7 * (x4 + x5);
    x4 = x8 + k.W1mW7 * x4;
    x5 = x8 - k.W1pW7 * x5;
    x8 = k.W3 * (x6 + x7);
    x6 = x8 - k.W3mW5 * x6;
    x7 = x8 - k.W3pW5 * x7;
    // stage 2
    x8 = x0 + x1;
    x0 -= x1;
    x1 = k.W6 * (x3 + x2);
    x2 = x1 - k.W2pW6 * x2;
    x3 = x1 + k.W2mW6 * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    // stage 3
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = (x4 + x5) * invSqrt2;
    x4 = (x4 - x5) * invSqrt2;
    out[0] = x7 + x1;
    out[1] = x3 + x2;
    out[2] = x0 + x4;
    out[3] = x8 + x6;
    out[4] = x8 - x6;
    out[5] = x0 - x4;
    out[6] = x3 - x2;
    out[7] = x7 - x1;
}

void DecFastIdct(int16_t* block)
{
    if (IdctEmptyBlock(block))
        return;
    const FastIdctState& s = FastState();
    double tmp[64];
    for (int r = 0; r < 8; r++) {
        const int16_t* in = block + 8 * r;
        double* out = tmp + 8 * r;
        bool dcOnly = true;
        for (int j = 1; j < 8; j++)
            dcOnly = dcOnly && in[j] == 0;
        // With only in[0] set, the row pass gives in[0] in all eight outputs, the same as the full
        // butterfly with scale01 = 1, so the row is filled directly.
        if (dcOnly) {
            std::fill(out, out + 8, double(in[0]));
            continue;
        }
        double X[8];
        for (int j = 0; j < 8; j++)
            X[j] = in[j];
        FastIdct1D(X, 1, s.row, s.invSqrt2, out);
    }
    for (int c = 0; c < 8; c++) {
        double out[8];
        FastIdct1D(tmp + c, 8, s.column, s.invSqrt2, out);
        for (int i = 0; i < 8; i++)
            block[8 * i + c] = s.clip(std::lrint(std::clamp(out[i], -4096.0, 4096.0)));
    }
}

// ---- direct double precision --------------------------------------------------

struct ReferenceIdctState {
    double c[8][8];  // c[i][j] = a(i) cos(pi/8 i (j + 0.5))
    IdctClipTable clip;
};

static ReferenceIdctState& ReferenceState()
{
    static ReferenceIdctState state = [] {
        ReferenceIdctState s{};
        const double pi = std::acos(-1.0);
        for (int i = 0; i < 8; i++) {
            // With a = sqrt(1/8) for i = 0 and 1/2 otherwise, the basis is orthonormal. It is used
            // unscaled in both passes.
            double a = i == 0 ? std::sqrt(0.125) : 0.5;
            for (int j = 0; j < 8; j++)
                s.c[i][j] = a * std::cos(pi / 8 * i * (j + 0.5));
        }
        s.clip = MakeClipTable();
        return s;
    }();
    return state;
}

void DecInitReferenceIdct() { ReferenceState(); }

void DecReferenceIdct(int16_t* block)
{
    if (IdctEmptyBlock(block))
        return;
    const ReferenceIdctState& s = ReferenceState();
    double t[8][8];
    for (int i = 0; i < 8; i++) {
        const int16_t* row = block + 8 * i;
        bool dcOnly = true;
        for (int k = 1; k < 8; k++)
            dcOnly = dcOnly && row[k] == 0;
        for (int j = 0; j < 8; j++) {
            if (dcOnly) {
                // A DC-only row's sum reduces to row[0] * c[0][0] for every j, so the inner loop
                // is skipped.
                t[i][j] = row[0] * s.c[0][0];
                continue;
            }
            double sum = 0;
            for (int k = 0; k < 8; k++)
                sum += row[k] * s.c[k][j];
            t[i][j] = sum;
        }
    }
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            double sum = 0;
            for (int k = 0; k < 8; k++)
                sum += t[k][j] * s.c[k][i];
            // floor(0.5 + x) rounds halves upward: -2.5 gives -2 and 2.5 gives 3.
            double v = std::floor(0.5 + std::clamp(sum, -4096.0, 4096.0));
            block[8 * i + j] = s.clip(long(v));
        }
}
