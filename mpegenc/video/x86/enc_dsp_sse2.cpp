// SSE2 variants of the encoder's block routines. Each gives exactly the
// numbers of its portable routine in enc_dsp.cpp (tests compare them on
// random and extreme data).
#include "mpegenc/video/enc_dsp.h"

#include <algorithm>
#include <utility>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline int Total(__m128i sadPair) { return _mm_cvtsi128_si32(sadPair) + _mm_extract_epi16(sadPair, 4); }

// (a + b + c + d + 2) >> 2 per byte, exactly: the rounded average of the
// two rounded pair averages, less one where both pair averages rounded up
// and their average rounded up again.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i x = _mm_avg_epu8(a, b), y = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i correction = _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), odd), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(x, y), correction);
}

// Row `row` of the reference interpolated at (hx, hy), 16 bytes (8 valid when narrow).
template <bool Narrow> inline __m128i InterpolatedRow(const uint8_t* p, int stride, int hx, int hy)
{
    auto load = [](const uint8_t* q) { return Narrow ? Load8(q) : Load16(q); };
    if (!hx && !hy)
        return load(p);
    if (!hy)
        return _mm_avg_epu8(load(p), load(p + 1));
    if (!hx)
        return _mm_avg_epu8(load(p), load(p + stride));
    return Average4(load(p), load(p + 1), load(p + stride), load(p + stride + 1));
}

// Checks the limit after every four rows.
int SadSse2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int limit)
{
    __m128i sum = _mm_setzero_si128();
    for (int row = 0; row < h; row += 4) {
        for (int k = 0; k < 4; k++, ref += stride, cur += stride)
            sum = _mm_add_epi64(sum, _mm_sad_epu8(Load16(ref), Load16(cur)));
        if (Total(sum) > limit)
            break;
    }
    return Total(sum);
}

// Four rows of a 16x16 distance, two sums in flight.
inline __m128i SadFourRows(__m128i sum, const uint8_t* ref, const uint8_t* cur, int stride)
{
    const __m128i a =
        _mm_add_epi64(_mm_sad_epu8(Load16(ref), Load16(cur)), _mm_sad_epu8(Load16(ref + stride), Load16(cur + stride)));
    const __m128i b = _mm_add_epi64(_mm_sad_epu8(Load16(ref + 2 * stride), Load16(cur + 2 * stride)),
                                    _mm_sad_epu8(Load16(ref + 3 * stride), Load16(cur + 3 * stride)));
    return _mm_add_epi64(sum, _mm_add_epi64(a, b));
}

// A 16x16 distance that gives up after 8 or 12 rows above the limit (the
// check after 4 rows rarely stops a candidate that got this far).
inline int SadSixteen(const uint8_t* ref, const uint8_t* cur, int stride, int limit)
{
    __m128i sum = SadFourRows(_mm_setzero_si128(), ref, cur, stride);
    sum = SadFourRows(sum, ref + 4 * stride, cur + 4 * stride, stride);
    if (Total(sum) > limit)
        return Total(sum);
    sum = SadFourRows(sum, ref + 8 * stride, cur + 8 * stride, stride);
    if (Total(sum) > limit)
        return Total(sum);
    return Total(SadFourRows(sum, ref + 12 * stride, cur + 12 * stride, stride));
}

template <int Hx, int Hy> int SadHalfSse2(const uint8_t* ref, const uint8_t* cur, int stride, int h)
{
    __m128i sum = _mm_setzero_si128();
    for (int row = 0; row < h; row++, ref += stride, cur += stride)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(InterpolatedRow<false>(ref, stride, Hx, Hy), Load16(cur)));
    return Total(sum);
}

// Both half samples: each row's pair average and pair difference serve the
// row above it too.
template <> int SadHalfSse2<1, 1>(const uint8_t* ref, const uint8_t* cur, int stride, int h)
{
    __m128i a = Load16(ref), b = Load16(ref + 1);
    __m128i x = _mm_avg_epu8(a, b), xo = _mm_xor_si128(a, b);
    const __m128i one = _mm_set1_epi8(1);
    __m128i sum = _mm_setzero_si128();
    for (int row = 0; row < h; row++, cur += stride) {
        ref += stride;
        a = Load16(ref);
        b = Load16(ref + 1);
        const __m128i y = _mm_avg_epu8(a, b), yo = _mm_xor_si128(a, b);
        const __m128i correction = _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), _mm_or_si128(xo, yo)), one);
        const __m128i v = _mm_sub_epi8(_mm_avg_epu8(x, y), correction);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, Load16(cur)));
        x = y;
        xo = yo;
    }
    return Total(sum);
}

// One reference row as the nine-position refinement needs it: the samples,
// the pair averages with the left and right neighbours, and the pair
// exclusive-ors that make the four-sample average exact.
struct HalfRow {
    __m128i c, left, right, leftOdd, rightOdd;
};

inline HalfRow HalfRowAt(const uint8_t* p)
{
    const __m128i l = Load16(p - 1), c = Load16(p), r = Load16(p + 1);
    return {c, _mm_avg_epu8(l, c), _mm_avg_epu8(c, r), _mm_xor_si128(l, c), _mm_xor_si128(c, r)};
}

// (a + b + c + d + 2) >> 2 from x = avg(a, b), y = avg(c, d) and the pair
// exclusive-ors (as in Average4).
inline __m128i AverageOfPairs(__m128i x, __m128i xOdd, __m128i y, __m128i yOdd)
{
    const __m128i correction =
        _mm_and_si128(_mm_and_si128(_mm_xor_si128(x, y), _mm_or_si128(xOdd, yOdd)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(x, y), correction);
}

// The three positions half a row below `up`: left diagonal, straight down, right diagonal.
struct HalfDown {
    __m128i left, centre, right;
};

inline HalfDown Between(const HalfRow& up, const HalfRow& down)
{
    return {AverageOfPairs(up.left, up.leftOdd, down.left, down.leftOdd), _mm_avg_epu8(up.c, down.c),
            AverageOfPairs(up.right, up.rightOdd, down.right, down.rightOdd)};
}

// Three row distances added to the 16-bit words k and k + 4 of acc (each
// position's total stays below 2^16: 16 rows of 8 bytes per half).
inline __m128i AddThree(__m128i acc, __m128i a, __m128i b, __m128i c, __m128i cur)
{
    acc = _mm_add_epi64(acc, _mm_sad_epu8(a, cur));
    acc = _mm_add_epi64(acc, _mm_slli_epi64(_mm_sad_epu8(b, cur), 16));
    return _mm_add_epi64(acc, _mm_slli_epi64(_mm_sad_epu8(c, cur), 32));
}

// Each reference row is loaded once; the interpolation between rows r - 1
// and r serves row r half a sample up and row r - 1 half a sample down.
void SadAroundSse2(const uint8_t* ref, const uint8_t* cur, int stride, int sads[9])
{
    __m128i up = _mm_setzero_si128(), level = _mm_setzero_si128(), down = _mm_setzero_si128();
    HalfRow above = HalfRowAt(ref - stride);
    __m128i previous = _mm_setzero_si128();
    for (int row = 0; row <= 16; row++) {
        const HalfRow here = HalfRowAt(ref + row * stride);
        const HalfDown between = Between(above, here);
        if (row > 0)
            down = AddThree(down, between.left, between.centre, between.right, previous);
        if (row < 16) {
            const __m128i c = Load16(cur + row * stride);
            up = AddThree(up, between.left, between.centre, between.right, c);
            level = AddThree(level, here.left, here.c, here.right, c);
            previous = c;
        }
        above = here;
    }
    const __m128i rows[3] = {up, level, down};
    for (int dy = 0; dy < 3; dy++) {
        alignas(16) uint16_t words[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), rows[dy]);
        for (int dx = 0; dx < 3; dx++)
            sads[3 * dy + dx] = words[dx] + words[dx + 4];
    }
}

// Sum over 16 bytes of (a - b)^2 added to four 32-bit lanes.
inline __m128i AddSquares(__m128i acc, __m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    return _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi)));
}

inline int Lanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

int SquaredSse2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h)
{
    __m128i acc = _mm_setzero_si128();
    for (int row = 0; row < h; row++, ref += stride, cur += stride)
        acc = AddSquares(acc, InterpolatedRow<false>(ref, stride, hx, hy), Load16(cur));
    return Lanes(acc);
}

int BiSquaredSse2(const uint8_t* refF, const uint8_t* refB, const uint8_t* cur, int stride, int hxf, int hyf, int hxb,
                  int hyb, int h)
{
    __m128i acc = _mm_setzero_si128();
    for (int row = 0; row < h; row++, refF += stride, refB += stride, cur += stride) {
        const __m128i p = _mm_avg_epu8(InterpolatedRow<false>(refF, stride, hxf, hyf),
                                       InterpolatedRow<false>(refB, stride, hxb, hyb));
        acc = AddSquares(acc, p, Load16(cur));
    }
    return Lanes(acc);
}

int VarianceSse2(const uint8_t* block, int stride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, squares = zero;
    for (int row = 0; row < 16; row++, block += stride) {
        const __m128i v = Load16(block);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    const unsigned s = unsigned(Total(sum)), q = unsigned(Lanes(squares));
    return int(q - (s * s) / 256);
}

void MomentsSse2(const uint8_t* rows, int stride, int sums[2], int squares[2])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, left = zero, right = zero;
    for (int r = 0; r < 8; r++, rows += stride) {
        const __m128i v = Load16(rows);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));  // left block in the low half, right in the high
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        left = _mm_add_epi32(left, _mm_madd_epi16(lo, lo));
        right = _mm_add_epi32(right, _mm_madd_epi16(hi, hi));
    }
    sums[0] = _mm_cvtsi128_si32(sum);
    sums[1] = _mm_extract_epi16(sum, 4);
    squares[0] = Lanes(left);
    squares[1] = Lanes(right);
}

template <int Size, int Index> void PredictSse2(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride)
{
    constexpr int hx = Index >> 1, hy = Index & 1;
    for (int row = 0; row < Size; row++, src += srcStride, dst += dstStride) {
        const __m128i v = InterpolatedRow<Size == 8>(src, srcStride, hx, hy);
        if (Size == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    }
}

template <int Size> void AverageSse2(uint8_t* dst, int dstStride, const uint8_t* other, int otherStride)
{
    for (int row = 0; row < Size; row++, dst += dstStride, other += otherStride) {
        if (Size == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(Load16(dst), Load16(other)));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_avg_epu8(Load8(dst), Load8(other)));
        }
    }
}

void SubtractSse2(const uint8_t* pred, const uint8_t* src, int stride, int16_t* residual)
{
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < 8; row++, pred += stride, src += stride, residual += 8) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(src), zero), _mm_unpacklo_epi8(Load8(pred), zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(residual), d);
    }
}

void AddSse2(const uint8_t* pred, uint8_t* dst, int stride, const int16_t* residual)
{
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < 8; row++, pred += stride, dst += stride, residual += 8) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
        const __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(pred), zero), r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
}

// ---- transforms ---------------------------------------------------------------

inline __m128i Pair(int16_t a, int16_t b)
{
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

void Transpose(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Sum over two interleaved row pairs (lo/hi halves) with the coefficient pairs.
struct Interleaved {
    __m128i lo[2], hi[2];
};
inline Interleaved Interleave(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return {{_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(c, d)}, {_mm_unpackhi_epi16(a, b), _mm_unpackhi_epi16(c, d)}};
}
inline void Dot(const Interleaved& v, __m128i p0, __m128i p1, __m128i* lo, __m128i* hi)
{
    *lo = _mm_add_epi32(_mm_madd_epi16(v.lo[0], p0), _mm_madd_epi16(v.lo[1], p1));
    *hi = _mm_add_epi32(_mm_madd_epi16(v.hi[0], p0), _mm_madd_epi16(v.hi[1], p1));
}
inline __m128i RoundPack(__m128i lo, __m128i hi, int shift)
{
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), shift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), shift);
    return _mm_packs_epi32(lo, hi);
}

// One vertical inverse pass over whole rows: outputs n and 7 - n from the
// even part (rows 0, 2, 4, 6) plus or minus the odd part (rows 1, 3, 5, 7).
void IdctColumns(__m128i r[8], int shift)
{
    const int16_t(*W)[8] = EncDctConstants().W;
    const Interleaved even = Interleave(r[0], r[2], r[4], r[6]);
    const Interleaved odd = Interleave(r[1], r[3], r[5], r[7]);
    __m128i out[8];
    for (int n = 0; n < 4; n++) {
        __m128i elo, ehi, olo, ohi;
        Dot(even, Pair(W[0][n], W[2][n]), Pair(W[4][n], W[6][n]), &elo, &ehi);
        Dot(odd, Pair(W[1][n], W[3][n]), Pair(W[5][n], W[7][n]), &olo, &ohi);
        out[n] = RoundPack(_mm_add_epi32(elo, olo), _mm_add_epi32(ehi, ohi), shift);
        out[7 - n] = RoundPack(_mm_sub_epi32(elo, olo), _mm_sub_epi32(ehi, ohi), shift);
    }
    for (int i = 0; i < 8; i++)
        r[i] = out[i];
}

// One vertical forward pass: even outputs from the sums of mirrored rows,
// odd outputs from their differences.
void FdctColumns(__m128i r[8], int shift)
{
    const int16_t(*W)[8] = EncDctConstants().W;
    __m128i s[4], d[4];
    for (int n = 0; n < 4; n++) {
        s[n] = _mm_add_epi16(r[n], r[7 - n]);
        d[n] = _mm_sub_epi16(r[n], r[7 - n]);
    }
    const Interleaved sums = Interleave(s[0], s[1], s[2], s[3]);
    const Interleaved differences = Interleave(d[0], d[1], d[2], d[3]);
    for (int k = 0; k < 8; k++) {
        __m128i lo, hi;
        Dot((k & 1) ? differences : sums, Pair(W[k][0], W[k][1]), Pair(W[k][2], W[k][3]), &lo, &hi);
        r[k] = RoundPack(lo, hi, shift);
    }
}

template <void (*Pass)(__m128i*, int)> void Transform2d(int16_t* block)
{
    __m128i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
    Pass(r, kDctFirstShift);
    Transpose(r);
    Pass(r, kDctSecondShift);
    Transpose(r);
    for (int i = 0; i < 8; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), r[i]);
}

template <void (*Pass)(__m128i*, int)> void TransformPairSse2(int16_t* a, int16_t* b)
{
    Transform2d<Pass>(a);
    Transform2d<Pass>(b);
}

// ---- quantisers -----------------------------------------------------------------

// floor(n / d) for four unsigned 32-bit n < 2^23, by the reciprocals r = floor(2^31 / d) + 1.
inline __m128i Divide(__m128i n, __m128i r)
{
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, r), 31);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), _mm_srli_epi64(r, 32)), 31);
    return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}

// 32 |x| + q/2 for four coefficients (sign-extended halves of eight).
inline __m128i ScaledMagnitude(__m128i x32, __m128i half)
{
    const __m128i sign = _mm_srai_epi32(x32, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(x32, sign), sign);
    return _mm_add_epi32(_mm_slli_epi32(magnitude, 5), half);
}

// Quantises eight coefficients; `intra` adds the rounding of the intra rule.
template <bool Intra>
inline __m128i QuantEight(const int16_t* in, const QuantMatrix& m, int i, __m128i scaleRecip, __m128i rounding,
                          __m128i limit)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.halfWeight + i));
    __m128i y[2];
    for (int part = 0; part < 2; part++) {
        const __m128i x32 = _mm_srai_epi32(part ? _mm_unpackhi_epi16(x, x) : _mm_unpacklo_epi16(x, x), 16);
        const __m128i h32 = part ? _mm_unpackhi_epi16(half, zero) : _mm_unpacklo_epi16(half, zero);
        const __m128i recip = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.reciprocal + i + 4 * part));
        __m128i v = Divide(ScaledMagnitude(x32, h32), recip);
        if (Intra)
            v = _mm_add_epi32(v, rounding);
        y[part] = Divide(v, scaleRecip);
    }
    const __m128i magnitude = _mm_min_epi16(_mm_packs_epi32(y[0], y[1]), limit);
    const __m128i sign = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
}

void QuantIntraSse2(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit)
{
    const __m128i scale = _mm_set1_epi32(int32_t(EncScaleReciprocals()[mquant]));
    const __m128i rounding = _mm_set1_epi32((3 * mquant + 2) >> 2);
    const __m128i lim = _mm_set1_epi16(int16_t(limit));
    for (int i = 0; i < 64; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), QuantEight<true>(in, matrix, i, scale, rounding, lim));
}

// Coded blocks of predicted macroblocks mostly keep a few coefficients:
// up to this many are quantised one by one.
constexpr int kSparseCoefficients = 16;

// One coefficient by the non-intra rule, with the divisions done by the
// reciprocals (exact for these magnitudes, as in Divide).
inline int16_t QuantNonIntraOne(int x, const QuantMatrix& m, int i, uint32_t scaleRecip, int limit)
{
    const uint32_t n = 32u * uint32_t(x < 0 ? -x : x) + m.halfWeight[i];
    const uint32_t byWeight = uint32_t((uint64_t(n) * m.reciprocal[i]) >> 31);
    int y = int((uint64_t(byWeight) * scaleRecip) >> 31);
    if (y > limit)
        y = limit;
    return int16_t(x < 0 ? -y : y);
}

// Keeps in `out` only the coefficients above the bound that quantises to
// zero (the others would give zero anyway); returns their positions as bits
// and counts them (without a population-count instruction, which SSE2
// processors may lack).
uint64_t KeepAboveBound(const int16_t* in, int16_t* out, const int16_t* bound, int* count)
{
    uint64_t mask = 0;
    __m128i ones = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        __m128i over[2];
        for (int half = 0; half < 2; half++) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8 * half));
            const __m128i magnitude = _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bound + i + 8 * half));
            over[half] = _mm_cmpgt_epi16(magnitude, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8 * half), _mm_and_si128(x, over[half]));
        }
        const __m128i bytes = _mm_packs_epi16(over[0], over[1]);
        ones = _mm_add_epi64(ones, _mm_sad_epu8(_mm_and_si128(bytes, _mm_set1_epi8(1)), _mm_setzero_si128()));
        mask |= uint64_t(uint16_t(_mm_movemask_epi8(bytes))) << i;
    }
    *count = _mm_cvtsi128_si32(ones) + _mm_extract_epi16(ones, 4);
    return mask;
}

int QuantNonIntraSse2(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit)
{
    // A coefficient within its bound quantises to zero and one beyond it
    // does not, so the mask also answers whether anything is coded.
    int count = 0;
    const uint64_t over = KeepAboveBound(in, out, matrix.zeroBound[mquant >> 1], &count);
    if (count <= kSparseCoefficients) {
        const uint32_t scaleRecip = EncScaleReciprocals()[mquant];
        for (uint64_t m = over; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            out[i] = QuantNonIntraOne(out[i], matrix, i, scaleRecip, limit);
        }
        return over != 0;
    }
    const __m128i scale = _mm_set1_epi32(int32_t(EncScaleReciprocals()[mquant]));
    const __m128i lim = _mm_set1_epi16(int16_t(limit));
    for (int i = 0; i < 64; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         QuantEight<false>(out, matrix, i, scale, _mm_setzero_si128(), lim));
    return 1;
}

// ---- inverse quantisers (levels within -2047..2047, as the quantisers give) ---------

// (product of t and w) / 2^shift truncated toward zero, eight at a time, saturated to 16 bits.
template <int Shift> inline __m128i ScaleDown(__m128i t, __m128i w)
{
    const __m128i lo16 = _mm_mullo_epi16(t, w), hi16 = _mm_mulhi_epi16(t, w);
    __m128i a = _mm_unpacklo_epi16(lo16, hi16), b = _mm_unpackhi_epi16(lo16, hi16);
    const __m128i bias = _mm_set1_epi32((1 << Shift) - 1);
    a = _mm_srai_epi32(_mm_add_epi32(a, _mm_and_si128(_mm_srai_epi32(a, 31), bias)), Shift);
    b = _mm_srai_epi32(_mm_add_epi32(b, _mm_and_si128(_mm_srai_epi32(b, 31), bias)), Shift);
    return _mm_packs_epi32(a, b);
}

// +1, -1 or 0 per word.
inline __m128i Sign(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sub_epi16(_mm_cmpgt_epi16(zero, v), _mm_cmpgt_epi16(v, zero));
}

// MPEG-1 oddification (a nonzero even value one step toward zero), then saturation.
inline __m128i Finish(__m128i v, int mpeg1)
{
    if (mpeg1) {
        const __m128i even = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(1)), _mm_setzero_si128());
        const __m128i nonzero = _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()), even);
        v = _mm_sub_epi16(v, _mm_and_si128(Sign(v), nonzero));
    }
    return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
}

void MismatchControlSse2(int16_t* out)
{
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8)
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)), _mm_set1_epi16(1)));
    if ((Lanes(sum) & 1) == 0)
        out[63] = int16_t(out[63] ^ 1);
}

void InverseQuantIntraSse2(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int dcPrecision,
                           int mpeg1)
{
    const __m128i m = _mm_set1_epi16(int16_t(mquant));
    for (int i = 0; i < 64; i += 8) {
        const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i w = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix.weight + i)), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Finish(ScaleDown<4>(level, w), mpeg1));
    }
    out[0] = int16_t(std::clamp(in[0] * (8 >> dcPrecision), -2048, 2047));
    if (!mpeg1)
        MismatchControlSse2(out);
}

void InverseQuantNonIntraSse2(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int mpeg1)
{
    const __m128i m = _mm_set1_epi16(int16_t(mquant));
    for (int i = 0; i < 64; i += 8) {
        const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i t = _mm_add_epi16(_mm_add_epi16(level, level), Sign(level));
        const __m128i w = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix.weight + i)), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Finish(ScaleDown<5>(t, w), mpeg1));
    }
    if (!mpeg1)
        MismatchControlSse2(out);
}

// Eight sums from p[0], p[step], ..., p[7 step].
inline __m128i EightSums(const uint16_t* p, int step)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (step == 1)
        return a;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // Even words of a and b (the sums fit in 15 bits, so packing is exact).
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

inline __m128i AbsDifference(__m128i v, int q)
{
    const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(int16_t(q)));
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// Quadrant-sum bounds of eight candidates along a row (see SearchBlock).
inline __m128i EightBounds(const SearchBlock& b, const uint16_t* p, int step)
{
    const __m128i top = _mm_add_epi16(AbsDifference(EightSums(p, step), b.quadrant[0]),
                                      AbsDifference(EightSums(p + 8, step), b.quadrant[1]));
    const __m128i bottom = _mm_add_epi16(AbsDifference(EightSums(p + 8 * b.stride, step), b.quadrant[2]),
                                         AbsDifference(EightSums(p + 8 * b.stride + 8, step), b.quadrant[3]));
    return _mm_add_epi16(top, bottom);  // at most 4 x 16320: no carry out of 16 bits
}

// Bit k set when bound k is at most the limit.
inline uint32_t WithinMask(__m128i bounds, int limit)
{
    const __m128i lim = _mm_set1_epi16(int16_t(uint16_t(std::min(limit, 65535))));
    const __m128i within = _mm_cmpeq_epi16(_mm_subs_epu16(bounds, lim), _mm_setzero_si128());
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(within, within)) & 0xFF);
}

// Eight candidates at a time: their bounds first, then the distances of
// those whose bound does not exceed the best when their turn comes.
int SearchRectSse2(const SearchBlock& b, const SearchRect& rect, int x0, int y0, SearchBest& best)
{
    alignas(16) uint16_t bound[8] = {};
    for (int j = 0; j < rect.rows; j++) {
        const int y = rect.y + j * rect.step;
        for (int first = 0; first < rect.columns; first += 8) {
            const int n = std::min(8, rect.columns - first);
            const int x = rect.x + first * rect.step;
            uint32_t mask = (1u << n) - 1;
            if (b.sums) {
                const __m128i bounds = EightBounds(b, b.sums + y * b.stride + x, rect.step);
                _mm_store_si128(reinterpret_cast<__m128i*>(bound), bounds);
                mask &= WithinMask(bounds, best.sad);
            }
            // The best's own position (the centre of a refinement) is not measured again.
            const int centre = best.x - x;
            if (y == best.y && centre >= 0 && centre % rect.step == 0 && centre / rect.step < n)
                mask &= ~(1u << (centre / rect.step));
            for (; mask; mask &= mask - 1) {
                const int k = __builtin_ctz(mask);
                if (bound[k] > best.sad)
                    continue;  // the best fell since the mask was taken
                const int cx = x + k * rect.step;
                const int t = SadSixteen(b.org + y * b.stride + cx, b.cur, b.stride, best.sad);
                if (SearchBestTake(best, t, cx, y, x0, y0))
                    return 1;
            }
        }
    }
    return 0;
}

uint64_t NonzeroMaskSse2(const int16_t* block)
{
    uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        // One byte per coefficient: 0xFF where it is zero.
        const __m128i isZero = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(isZero))) << i;
    }
    return mask;
}

template <int Size, int... I> void FillPredict(PredictFn (&table)[4], std::integer_sequence<int, I...>)
{
    ((table[I] = PredictSse2<Size, I>), ...);
}

}  // namespace

void EncDspInitSse2(EncDsp& dsp)
{
    dsp.sad = SadSse2;
    dsp.sadHalf[0] = SadHalfSse2<1, 0>;
    dsp.sadHalf[1] = SadHalfSse2<0, 1>;
    dsp.sadHalf[2] = SadHalfSse2<1, 1>;
    dsp.sadAround = SadAroundSse2;
    dsp.squared = SquaredSse2;
    dsp.biSquared = BiSquaredSse2;
    dsp.variance = VarianceSse2;
    dsp.moments = MomentsSse2;
    FillPredict<16>(dsp.predict[0], std::make_integer_sequence<int, 4>{});
    FillPredict<8>(dsp.predict[1], std::make_integer_sequence<int, 4>{});
    dsp.average[0] = AverageSse2<16>;
    dsp.average[1] = AverageSse2<8>;
    dsp.fdct = Transform2d<FdctColumns>;
    dsp.idct = Transform2d<IdctColumns>;
    dsp.fdctPair = TransformPairSse2<FdctColumns>;
    dsp.idctPair = TransformPairSse2<IdctColumns>;
    dsp.subtract = SubtractSse2;
    dsp.add = AddSse2;
    dsp.quantIntra = QuantIntraSse2;
    dsp.quantNonIntra = QuantNonIntraSse2;
    dsp.inverseQuantIntra = InverseQuantIntraSse2;
    dsp.inverseQuantNonIntra = InverseQuantNonIntraSse2;
    dsp.nonzeroMask = NonzeroMaskSse2;
    dsp.searchRect = SearchRectSse2;
}

#else

void EncDspInitSse2(EncDsp&) {}

#endif
