// The double-precision family: the floating-point DCT of Arai, Agui and
// Nakajima with its output scaling, quantisers with rounding in doubles, and
// a separable inverse DCT in doubles rounded and clamped to -256..255.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mpegenc/video/encoder_state.h"

namespace {

// 1 / (s[v] s[u] 8) for the AAN scale factors s.
struct FdctScale {
    // Multiplier for each of the 64 outputs in raster order (8 v + u), so that after the two
    // AanPass passes each coefficient lands on the orthonormal DCT scale.
    double value[64];
};

const FdctScale& Scale()
{
    // Built once on first use. Entry v,u divides by both pass factors and by 8, so the DC entry is
    // 1 / 8 since s[0] is 1.
    static const FdctScale table = [] {
        static constexpr double s[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                        1.0, 0.785694958, 0.5411961,   0.275899379};
        FdctScale t{};
        for (int v = 0; v < 8; v++)
            for (int u = 0; u < 8; u++)
                t.value[8 * v + u] = 1.0 / (s[v] * s[u] * 8.0);
        return t;
    }();
    return table;
}

// One 1-D AAN butterfly over d[0], d[step], ... d[7 step].
void AanPass(double* d, int step)
{
    // Pointers to the eight samples of one row (step 1) or one column (step 8), transformed in
    // place. The outputs come out multiplied by the factors that Scale later divides away.
    double* p[8];
    for (int i = 0; i < 8; i++)
        p[i] = d + i * step;
    const double tmp0 = *p[0] + *p[7], tmp7 = *p[0] - *p[7];
    const double tmp1 = *p[1] + *p[6], tmp6 = *p[1] - *p[6];
    const double tmp2 = *p[2] + *p[5], tmp5 = *p[2] - *p[5];
    const double tmp3 = *p[3] + *p[4], tmp4 = *p[3] - *p[4];
    // Even part.
    double tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    double tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    *p[0] = tmp10 + tmp11;
    *p[4] = tmp10 - tmp11;
    const double z1 = (tmp12 + tmp13) * 0.707106781;
    *p[2] = tmp13 + z1;
    *p[6] = tmp13 - z1;
    // Odd part.
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const double z5 = (tmp10 - tmp12) * 0.382683433;
    const double z2 = 0.541196100 * tmp10 + z5;
    const double z4 = 1.306562965 * tmp12 + z5;
    const double z3 = tmp11 * 0.707106781;
    const double z11 = tmp7 + z3, z13 = tmp7 - z3;
    *p[5] = z13 + z2;
    *p[3] = z13 - z2;
    *p[1] = z11 + z4;
    *p[7] = z11 - z4;
}

// c(k) cos((2n + 1) k pi / 16) with c(0) = 1 / (2 sqrt 2), c(k) = 1/2.
struct IdctBasis {
    double C[8][8];
};

const IdctBasis& Basis()
{
    static const IdctBasis table = [] {
        IdctBasis t{};
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; k++)
            for (int n = 0; n < 8; n++)
                t.C[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * pi / 16.0);
        return t;
    }();
    return table;
}

// Gives a non-negative magnitude the sign of x; a zero magnitude stays 0 whatever the sign of x.
inline int16_t Signed(int magnitude, double x) { return int16_t(x < 0 ? -magnitude : magnitude); }

}  // namespace

// Copies the 64 samples to doubles, runs the butterfly over every row, then over every column,
// then rescales each output by its Scale entry.
void EncFdctReference(const int16_t* in, double* out)
{
    for (int i = 0; i < 64; i++)
        out[i] = in[i];
    for (int r = 0; r < 8; r++)
        AanPass(out + 8 * r, 1);
    for (int c = 0; c < 8; c++)
        AanPass(out + c, 8);
    const FdctScale& scale = Scale();
    for (int i = 0; i < 64; i++)
        out[i] *= scale.value[i];
}

// Separable inverse: a row pass with Basis into doubles, then a column pass rounded half up by
// floor(x + 0.5), clamped to -256..255 and written back into the same block. A block holding only
// 8 at DC gives 8 * 0.3536 = 2.83 in row 0, then 2.83 * 0.3536 = 1.0 in every sample.
void EncIdctReference(int16_t* block)
{
    const IdctBasis& b = Basis();
    double rows[64];
    for (int r = 0; r < 8; r++)
        for (int n = 0; n < 8; n++) {
            double sum = 0;
            for (int k = 0; k < 8; k++)
                sum += b.C[k][n] * block[8 * r + k];
            rows[8 * r + n] = sum;
        }
    for (int c = 0; c < 8; c++)
        for (int n = 0; n < 8; n++) {
            double sum = 0;
            for (int k = 0; k < 8; k++)
                sum += b.C[k][n] * rows[8 * k + c];
            block[8 * n + c] = int16_t(std::clamp(std::floor(sum + 0.5), -256.0, 255.0));
        }
}

// The DC is divided by 8 >> dcPrecision (8 for precision 0, 4 for 1), rounded, and not capped.
// Each AC magnitude becomes 16 |x| / (mquant * matrix[i]), rounded by adding 0.49999 before
// truncation, capped at limit and given the sign of x. With x = 100, mquant 4 and matrix entry 16:
// 1600 / 64 = 25.
void EncQuantIntraReference(const double* in, int16_t* out, const uint8_t* matrix, int mquant, int dcPrecision,
                            int limit)
{
    const double d = 8 >> dcPrecision;
    out[0] = Signed(int(std::fabs(in[0]) / d + 0.49999), in[0]);
    for (int i = 1; i < 64; i++) {
        const int y = std::min(int(16.0 * std::fabs(in[i]) / (mquant * matrix[i]) + 0.49999), limit);
        out[i] = Signed(y, in[i]);
    }
}

// Uses the same scaling as the intra quantiser but truncates toward zero, over all 64 entries
// including the first with matrix[0]. It returns 1 when any level is nonzero, which
// EncTransformMacroblock shifts into the coded block pattern.
int EncQuantNonIntraReference(const double* in, int16_t* out, const uint8_t* matrix, int mquant, int limit)
{
    int any = 0;
    for (int i = 0; i < 64; i++) {
        const int y = std::min(int(16.0 * std::fabs(in[i]) / (mquant * matrix[i])), limit);
        out[i] = Signed(y, in[i]);
        any |= y;
    }
    return any != 0;
}
