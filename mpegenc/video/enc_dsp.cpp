// Portable block routines of the video encoder (the reference of every
// processor variant) and the filling of the dispatch table.
#include "mpegenc/video/enc_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cpu_features.h"

namespace {

// Sample of the reference interpolated at half-sample flags (hx, hy).
inline int Interpolate(const uint8_t* p, int stride, int hx, int hy)
{
    // hx and hy are 0 or 1. Averages round half up, e.g. p[0]=10, p[1]=13 gives (10+13+1)>>1 = 12.
    // The four-sample case adds 2 before dividing by 4. Half steps read one column right or one
    // row below.
    if (!hx && !hy)
        return p[0];
    if (!hy)
        return (p[0] + p[1] + 1) >> 1;
    if (!hx)
        return (p[0] + p[stride] + 1) >> 1;
    return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

// SAD of a 16-wide block over h rows. The limit is checked after each full row, so the result can
// be a partial sum that already exceeds limit; callers can then only tell that the candidate is
// worse.
int SadReference(const uint8_t* ref, const uint8_t* cur, int stride, int h, int limit)
{
    int sum = 0;
    for (int row = 0; row < h; row++, ref += stride, cur += stride) {
        for (int i = 0; i < 16; i++)
            sum += std::abs(ref[i] - cur[i]);
        if (sum > limit)
            return sum;
    }
    return sum;
}

// Half-sample SAD with the interpolation fixed at compile time; the dispatch table stores the flag
// pairs (1,0), (0,1) and (1,1) at indices 0, 1 and 2.
template <int Hx, int Hy> int SadHalfReference(const uint8_t* ref, const uint8_t* cur, int stride, int h)
{
    int sum = 0;
    for (int row = 0; row < h; row++, ref += stride, cur += stride)
        for (int i = 0; i < 16; i++)
            sum += std::abs(Interpolate(ref + i, stride, Hx, Hy) - cur[i]);
    return sum;
}

// SADs of the nine half-sample positions around ref for a 16x16 block. Reading reaches one row
// above and below and one column left and right of the block.
void SadAroundReference(const uint8_t* ref, const uint8_t* cur, int stride, int sads[9])
{
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            // A half-sample step left or up interpolates from the sample before.
            const uint8_t* p = ref + (dy < 0 ? -stride : 0) + (dx < 0 ? -1 : 0);
            int sum = 0;
            for (int row = 0; row < 16; row++)
                for (int i = 0; i < 16; i++)
                    sum += std::abs(Interpolate(p + row * stride + i, stride, dx & 1, dy & 1) - cur[row * stride + i]);
            // Row-major 3x3 layout with the centre at index 4, e.g. dx=-1, dy=0 lands at index 3.
            sads[3 * (dy + 1) + dx + 1] = sum;
        }
}

int SquaredReference(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h)
{
    int sum = 0;
    for (int row = 0; row < h; row++, ref += stride, cur += stride)
        for (int i = 0; i < 16; i++) {
            const int d = Interpolate(ref + i, stride, hx, hy) - cur[i];
            sum += d * d;
        }
    return sum;
}

int BiSquaredReference(const uint8_t* refF, const uint8_t* refB, const uint8_t* cur, int stride, int hxf, int hyf,
                       int hxb, int hyb, int h)
{
    int sum = 0;
    for (int row = 0; row < h; row++, refF += stride, refB += stride, cur += stride)
        for (int i = 0; i < 16; i++) {
            const int p = (Interpolate(refF + i, stride, hxf, hyf) + Interpolate(refB + i, stride, hxb, hyb) + 1) >> 1;
            const int d = p - cur[i];
            sum += d * d;
        }
    return sum;
}

// Returns 256 times the variance: the sum of squares minus the squared sum over 256. Unsigned fits
// the extremes, because 256·255² and 65280² both stay below 2^32. A flat block gives 0.
int VarianceReference(const uint8_t* block, int stride)
{
    unsigned sum = 0, squares = 0;
    for (int row = 0; row < 16; row++, block += stride)
        for (int i = 0; i < 16; i++) {
            sum += block[i];
            squares += unsigned(block[i]) * block[i];
        }
    return int(squares - (sum * sum) / 256);
}

// Sums and sums of squares of the left and right 8x8 halves of an 8-row, 16-column strip.
void MomentsReference(const uint8_t* rows, int stride, int sums[2], int squares[2])
{
    for (int half = 0; half < 2; half++) {
        int sum = 0, square = 0;
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < 8; i++) {
                const int v = rows[r * stride + 8 * half + i];
                sum += v;
                square += v * v;
            }
        sums[half] = sum;
        squares[half] = square;
    }
}

// Index packs the half-sample flags as hx = bit 1 and hy = bit 0, so 1 is vertical and 2 is
// horizontal. This order differs from the sadHalf table.
template <int Size, int Index> void PredictReference(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride)
{
    constexpr int hx = Index >> 1, hy = Index & 1;
    for (int row = 0; row < Size; row++, src += srcStride, dst += dstStride)
        for (int i = 0; i < Size; i++)
            dst[i] = uint8_t(Interpolate(src + i, srcStride, hx, hy));
}

// In-place rounded average of two predictions, rounding half up.
template <int Size> void AverageReference(uint8_t* dst, int dstStride, const uint8_t* other, int otherStride)
{
    for (int row = 0; row < Size; row++, dst += dstStride, other += otherStride)
        for (int i = 0; i < Size; i++)
            dst[i] = uint8_t((dst[i] + other[i] + 1) >> 1);
}

// Wrapping 32-bit arithmetic, as the SIMD multiply-add instructions do.
inline int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
// Adds half of the divisor before shifting, so 5 with a shift of 1 gives 3. The addition wraps
// like the SIMD lanes.
inline int32_t RoundShift(int32_t v, int shift) { return Wrap(int64_t(v) + (1 << (shift - 1))) >> shift; }

// One 1-D inverse pass over the 8 values in[0], in[step], ...: out likewise.
void IdctPass(const int16_t* in, int16_t* out, int step, int shift)
{
    // Only W[k][0..3] is read. Outputs n and 7-n share the even-k and odd-k partial sums, because
    // cos((2n+1)kπ/16) is mirrored for even k and negated for odd k. The results are their sum and
    // difference.
    const EncDctTable& t = EncDctConstants();
    for (int n = 0; n < 4; n++) {
        int32_t even = 0, odd = 0;
        for (int k = 0; k < 8; k += 2)
            even = Wrap(int64_t(even) + int32_t(t.W[k][n]) * in[k * step]);
        for (int k = 1; k < 8; k += 2)
            odd = Wrap(int64_t(odd) + int32_t(t.W[k][n]) * in[k * step]);
        out[n * step] = Saturate16(RoundShift(Wrap(int64_t(even) + odd), shift));
        out[(7 - n) * step] = Saturate16(RoundShift(Wrap(int64_t(even) - odd), shift));
    }
}

// One 1-D forward pass: sums and differences of mirrored inputs, then even
// outputs from the sums and odd outputs from the differences.
void FdctPass(const int16_t* in, int16_t* out, int step, int shift)
{
    const EncDctTable& t = EncDctConstants();
    int16_t sums[4], differences[4];
    for (int n = 0; n < 4; n++) {
        sums[n] = int16_t(in[n * step] + in[(7 - n) * step]);
        differences[n] = int16_t(in[n * step] - in[(7 - n) * step]);
    }
    // Even k uses the mirrored sums and odd k the mirrored differences, by the same cosine
    // symmetry as the inverse pass.
    for (int k = 0; k < 8; k++) {
        const int16_t* v = (k & 1) ? differences : sums;
        int32_t acc = 0;
        for (int n = 0; n < 4; n++)
            acc = Wrap(int64_t(acc) + int32_t(t.W[k][n]) * v[n]);
        out[k * step] = Saturate16(RoundShift(acc, shift));
    }
}

// Vertical pass first (columns), then horizontal (rows), as the SIMD
// variants do with whole rows in registers.
void IdctReference(int16_t* block)
{
    // Each of the two passes has its own shift, kDctFirstShift and then kDctSecondShift, to keep
    // the intermediates inside int16.
    int16_t tmp[64];
    for (int c = 0; c < 8; c++)
        IdctPass(block + c, tmp + c, 8, kDctFirstShift);
    for (int r = 0; r < 8; r++)
        IdctPass(tmp + 8 * r, block + 8 * r, 1, kDctSecondShift);
}

void FdctReference(int16_t* block)
{
    int16_t tmp[64];
    for (int c = 0; c < 8; c++)
        FdctPass(block + c, tmp + c, 8, kDctFirstShift);
    for (int r = 0; r < 8; r++)
        FdctPass(tmp + 8 * r, block + 8 * r, 1, kDctSecondShift);
}

void FdctPairReference(int16_t* a, int16_t* b)
{
    FdctReference(a);
    FdctReference(b);
}

void IdctPairReference(int16_t* a, int16_t* b)
{
    IdctReference(a);
    IdctReference(b);
}

void SubtractReference(const uint8_t* pred, const uint8_t* src, int stride, int16_t* residual)
{
    for (int row = 0; row < 8; row++, pred += stride, src += stride, residual += 8)
        for (int i = 0; i < 8; i++)
            residual[i] = int16_t(src[i] - pred[i]);
}

void AddReference(const uint8_t* pred, uint8_t* dst, int stride, const int16_t* residual)
{
    for (int row = 0; row < 8; row++, pred += stride, dst += stride, residual += 8)
        for (int i = 0; i < 8; i++)
            dst[i] = uint8_t(std::clamp(pred[i] + residual[i], 0, 255));
}

// Scales by 32/weight with rounding, then divides by 2·mquant after adding about 0.75·mquant. For
// example, x=100, q=16, mquant=4 gives (3200+8)/16 = 200, then (200+3)/8 = 25. The magnitude is
// capped at limit and the sign restored.
void QuantIntraReference(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit)
{
    for (int i = 0; i < 64; i++) {
        const int x = in[i];
        const int q = matrix.weight[i];
        int y = (32 * std::abs(x) + q / 2) / q;
        y = (y + ((3 * mquant + 2) >> 2)) / (2 * mquant);
        y = std::min(y, limit);
        out[i] = int16_t(x < 0 ? -y : y);
    }
}

// A single truncating division by 2·q·mquant, with no added offset. For example, x=100, q=16,
// mquant=4 gives 3208/128 = 25. Returns 1 if any level is nonzero.
int QuantNonIntraReference(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit)
{
    int any = 0;
    for (int i = 0; i < 64; i++) {
        const int x = in[i];
        const int q = matrix.weight[i];
        int y = std::min((32 * std::abs(x) + q / 2) / (2 * q * mquant), limit);
        out[i] = int16_t(x < 0 ? -y : y);
        any |= y;
    }
    return any != 0;
}

// Clamps to the signed 12-bit coefficient range.
inline int Saturate12(int v) { return std::clamp(v, -2048, 2047); }

// MPEG-1 oddification: a nonzero even value moves one step toward zero.
inline int Oddify(int v) { return (v != 0 && (v & 1) == 0) ? v + (v > 0 ? -1 : 1) : v; }

// MPEG-2 mismatch control: an even sum flips the last coefficient's lowest bit.
void MismatchControl(int16_t* out)
{
    // Toggles bit 0 of out[63] when the sum of all 64 coefficients is even, which makes the sum
    // odd.
    int sum = 0;
    for (int i = 0; i < 64; i++)
        sum += out[i];
    if ((sum & 1) == 0)
        out[63] = int16_t(out[63] ^ 1);
}

void InverseQuantIntraReference(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int dcPrecision,
                                int mpeg1)
{
    // DC is multiplied by 8>>dcPrecision, so a dcPrecision of 0 to 3 gives a factor of 8, 4, 2 or
    // 1.
    out[0] = int16_t(Saturate12(in[0] * (8 >> dcPrecision)));
    for (int i = 1; i < 64; i++) {
        // For example, a level of 3 with weight 16 and mquant 4 gives 192/16 = 12, which MPEG-1
        // oddification turns into 11.
        int v = (in[i] * matrix.weight[i] * mquant) / 16;
        if (mpeg1)
            v = Oddify(v);
        out[i] = int16_t(Saturate12(v));
    }
    if (!mpeg1)
        MismatchControl(out);
}

void InverseQuantNonIntraReference(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int mpeg1)
{
    for (int i = 0; i < 64; i++) {
        const int level = in[i];
        // Reconstructs (2·level+sign)·w·mquant/32, truncating toward zero. For example, level 2
        // with w=16 and mquant=4 gives 5·64/32 = 10, or 9 after MPEG-1 oddification.
        int v = level == 0 ? 0 : ((2 * level + (level > 0 ? 1 : -1)) * matrix.weight[i] * mquant) / 32;
        if (mpeg1)
            v = Oddify(v);
        out[i] = int16_t(Saturate12(v));
    }
    if (!mpeg1)
        MismatchControl(out);
}

// Compares the stored sums at the candidate and at 8 right, 8 down and both with b.quadrant[0..3].
// The search skips any candidate whose total already exceeds best.sad.
int QuadrantBound(const SearchBlock& b, int x, int y)
{
    const uint16_t* p = b.sums + y * b.stride + x;
    return std::abs(p[0] - b.quadrant[0]) + std::abs(p[8] - b.quadrant[1]) + std::abs(p[8 * b.stride] - b.quadrant[2]) +
           std::abs(p[8 * b.stride + 8] - b.quadrant[3]);
}

// Scans a grid of rows × columns positions spaced by step and skips the current best position.
// Each SAD is limited by best.sad so it stops early. Returns 1 as soon as SearchBestTake returns
// true.
int SearchRectReference(const SearchBlock& b, const SearchRect& rect, int x0, int y0, SearchBest& best)
{
    for (int j = 0; j < rect.rows; j++)
        for (int i = 0; i < rect.columns; i++) {
            const int x = rect.x + i * rect.step, y = rect.y + j * rect.step;
            if ((b.sums && QuadrantBound(b, x, y) > best.sad) || (x == best.x && y == best.y))
                continue;
            const int t = SadReference(b.org + y * b.stride + x, b.cur, b.stride, 16, best.sad);
            if (SearchBestTake(best, t, x, y, x0, y0))
                return 1;
        }
    return 0;
}

// Bit i is set when coefficient i is nonzero.
uint64_t NonzeroMaskReference(const int16_t* block)
{
    uint64_t mask = 0;
    for (int i = 0; i < 64; i++)
        if (block[i])
            mask |= uint64_t{1} << i;
    return mask;
}

// A fold expression sets table[0..3] to PredictReference<Size, 0..3>.
template <int Size, int... I> void FillPredict(PredictFn (&table)[4], std::integer_sequence<int, I...>)
{
    ((table[I] = PredictReference<Size, I>), ...);
}

}  // namespace

const EncDctTable& EncDctConstants()
{
    // Built once on first call as W[k][n] = round(32768·c·cos((2n+1)kπ/16)), with c = 1/(2√2) for
    // k=0 and 0.5 otherwise. For example, W[0][n] = 11585.
    static const EncDctTable table = [] {
        EncDctTable t{};
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; k++)
            for (int n = 0; n < 8; n++) {
                const double c = k == 0 ? 1.0 / (2.0 * std::sqrt(2.0)) : 0.5;
                t.W[k][n] = int16_t(std::lround(32768.0 * c * std::cos((2 * n + 1) * k * pi / 16.0)));
            }
        return t;
    }();
    return table;
}

const uint32_t* EncScaleReciprocals()
{
    static const auto table = [] {
        struct {
            uint32_t r[64];
        } t{};
        // r[m] = 2^31/(2m)+1 for m from 1 to 63, so m=1 gives 1073741825; r[0] stays 0.
        for (int m = 1; m < 64; m++)
            t.r[m] = uint32_t((uint64_t{1} << 31) / uint64_t(2 * m) + 1);
        return t;
    }();
    return table.r;
}

void EncBuildQuantMatrix(QuantMatrix& matrix, const uint8_t weights[64])
{
    for (int i = 0; i < 64; i++) {
        // A weight of 0 becomes 1, so the reciprocal and the divisions by weight never divide by
        // zero.
        const unsigned q = std::max<unsigned>(weights[i], 1);
        matrix.weight[i] = uint16_t(q);
        matrix.halfWeight[i] = uint16_t(q / 2);
        matrix.reciprocal[i] = uint32_t((uint64_t{1} << 31) / q + 1);
        for (int code = 1; code < 32; code++)
            matrix.zeroBound[code][i] = int16_t((4 * q * code - q / 2 - 1) / 32);
    }
}

// Points every entry at the portable routine, so any later processor variant only needs to replace
// the entries it has.
void EncDspInitReference(EncDsp& dsp)
{
    dsp.sad = SadReference;
    dsp.sadHalf[0] = SadHalfReference<1, 0>;
    dsp.sadHalf[1] = SadHalfReference<0, 1>;
    dsp.sadHalf[2] = SadHalfReference<1, 1>;
    dsp.sadAround = SadAroundReference;
    dsp.squared = SquaredReference;
    dsp.biSquared = BiSquaredReference;
    dsp.variance = VarianceReference;
    dsp.moments = MomentsReference;
    FillPredict<16>(dsp.predict[0], std::make_integer_sequence<int, 4>{});
    FillPredict<8>(dsp.predict[1], std::make_integer_sequence<int, 4>{});
    dsp.average[0] = AverageReference<16>;
    dsp.average[1] = AverageReference<8>;
    dsp.fdct = FdctReference;
    dsp.idct = IdctReference;
    dsp.fdctPair = FdctPairReference;
    dsp.idctPair = IdctPairReference;
    dsp.subtract = SubtractReference;
    dsp.add = AddReference;
    dsp.quantIntra = QuantIntraReference;
    dsp.quantNonIntra = QuantNonIntraReference;
    dsp.inverseQuantIntra = InverseQuantIntraReference;
    dsp.inverseQuantNonIntra = InverseQuantNonIntraReference;
    dsp.nonzeroMask = NonzeroMaskReference;
    dsp.searchRect = SearchRectReference;
}

void EncDspInit(EncDsp& dsp, uint32_t features)
{
    // Reference, then SSE2, then AVX2: each later init overrides only what it sets, and any entry
    // it leaves alone keeps the earlier routine.
    EncDspInitReference(dsp);
    if (features & kCpuSse2)
        EncDspInitSse2(dsp);
    if (features & kCpuAvx2)
        EncDspInitAvx2(dsp);
}
