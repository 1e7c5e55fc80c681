// AVX2 variants of the encoder's block routines: one 256-bit register holds
// two rows of a 16-sample-wide block, or sixteen 16-bit values. Each gives
// exactly the numbers of its portable routine in enc_dsp.cpp (tests compare
// them on random and extreme data). Every function carries the target
// attribute, so the rest of the program stays free of AVX2 instructions and
// the table takes these only when the processor has AVX2.
#include "mpegenc/video/enc_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

KESTOMAR_AVX2 inline __m256i LoadTwoRows(const uint8_t* p, int stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// The total of a register of four psadbw sums.
KESTOMAR_AVX2 inline int Total(__m256i sums)
{
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

// Four rows of a 16x16 distance against the current block's row pairs.
KESTOMAR_AVX2 inline __m256i SadFourRows(__m256i sum, const uint8_t* ref, int stride, __m256i cur01, __m256i cur23)
{
    const __m256i a = _mm256_sad_epu8(LoadTwoRows(ref, stride), cur01);
    const __m256i b = _mm256_sad_epu8(LoadTwoRows(ref + 2 * stride, stride), cur23);
    return _mm256_add_epi64(sum, _mm256_add_epi64(a, b));
}

// The current block as eight row pairs.
struct CurrentRows {
    __m256i pair[8];
};

KESTOMAR_AVX2 inline CurrentRows LoadCurrent(const uint8_t* cur, int stride)
{
    CurrentRows c;
    for (int k = 0; k < 8; k++)
        c.pair[k] = LoadTwoRows(cur + 2 * k * stride, stride);
    return c;
}

// The whole 16x16 distance. With eight row pairs per candidate an early
// exit does not pay: its data-dependent branch costs more than the rows it
// saves, so these routines always return the exact sum (which the limit
// contract allows).
KESTOMAR_AVX2 inline int SadSixteen(const uint8_t* ref, int stride, const CurrentRows& c)
{
    __m256i sum = SadFourRows(_mm256_setzero_si256(), ref, stride, c.pair[0], c.pair[1]);
    sum = SadFourRows(sum, ref + 4 * stride, stride, c.pair[2], c.pair[3]);
    sum = SadFourRows(sum, ref + 8 * stride, stride, c.pair[4], c.pair[5]);
    return Total(SadFourRows(sum, ref + 12 * stride, stride, c.pair[6], c.pair[7]));
}

KESTOMAR_AVX2 int SadAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int)
{
    __m256i sum = _mm256_setzero_si256();
    for (int row = 0; row < h; row += 4)
        sum = SadFourRows(sum, ref + row * stride, stride, LoadTwoRows(cur + row * stride, stride),
                          LoadTwoRows(cur + (row + 2) * stride, stride));
    return Total(sum);
}

// ---- half-sample distances, two rows per register ---------------------------------

// (a + b + c + d + 2) >> 2 from x = avg(a, b), y = avg(c, d) and the pair
// exclusive-ors: the rounded average of the pair averages, less one where
// both pairs and their average rounded up.
KESTOMAR_AVX2 inline __m256i AverageOfPairs(__m256i x, __m256i xOdd, __m256i y, __m256i yOdd)
{
    const __m256i correction =
        _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(x, y), _mm256_or_si256(xOdd, yOdd)), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(x, y), correction);
}

// Two rows of the reference interpolated at (hx, hy).
KESTOMAR_AVX2 inline __m256i InterpolatedRows(const uint8_t* p, int stride, int hx, int hy)
{
    const __m256i a = LoadTwoRows(p, stride);
    if (!hx && !hy)
        return a;
    if (!hy)
        return _mm256_avg_epu8(a, LoadTwoRows(p + 1, stride));
    if (!hx)
        return _mm256_avg_epu8(a, LoadTwoRows(p + stride, stride));
    const __m256i b = LoadTwoRows(p + 1, stride), c = LoadTwoRows(p + stride, stride);
    const __m256i d = LoadTwoRows(p + stride + 1, stride);
    return AverageOfPairs(_mm256_avg_epu8(a, b), _mm256_xor_si256(a, b), _mm256_avg_epu8(c, d), _mm256_xor_si256(c, d));
}

// Sum over 32 bytes of (a - b)^2 added to eight 32-bit lanes.
KESTOMAR_AVX2 inline __m256i AddSquares(__m256i acc, __m256i a, __m256i b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i dlo = _mm256_sub_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i dhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
    return _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_madd_epi16(dlo, dlo), _mm256_madd_epi16(dhi, dhi)));
}

KESTOMAR_AVX2 inline int Lanes(__m256i v)
{
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

KESTOMAR_AVX2 int SquaredAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h)
{
    __m256i acc = _mm256_setzero_si256();
    for (int row = 0; row < h; row += 2)
        acc = AddSquares(acc, InterpolatedRows(ref + row * stride, stride, hx, hy),
                         LoadTwoRows(cur + row * stride, stride));
    return Lanes(acc);
}

KESTOMAR_AVX2 int BiSquaredAvx2(const uint8_t* refF, const uint8_t* refB, const uint8_t* cur, int stride, int hxf,
                                int hyf, int hxb, int hyb, int h)
{
    __m256i acc = _mm256_setzero_si256();
    for (int row = 0; row < h; row += 2) {
        const __m256i p = _mm256_avg_epu8(InterpolatedRows(refF + row * stride, stride, hxf, hyf),
                                          InterpolatedRows(refB + row * stride, stride, hxb, hyb));
        acc = AddSquares(acc, p, LoadTwoRows(cur + row * stride, stride));
    }
    return Lanes(acc);
}

// 16x16 prediction, two rows per register.
template <int Index> KESTOMAR_AVX2 void Predict16Avx2(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride)
{
    for (int row = 0; row < 16; row += 2) {
        const __m256i v = InterpolatedRows(src + row * srcStride, srcStride, Index >> 1, Index & 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + row * dstStride), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (row + 1) * dstStride), _mm256_extracti128_si256(v, 1));
    }
}

KESTOMAR_AVX2 void Average16Avx2(uint8_t* dst, int dstStride, const uint8_t* other, int otherStride)
{
    for (int row = 0; row < 16; row += 2) {
        const __m256i v = _mm256_avg_epu8(LoadTwoRows(dst + row * dstStride, dstStride),
                                          LoadTwoRows(other + row * otherStride, otherStride));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + row * dstStride), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (row + 1) * dstStride), _mm256_extracti128_si256(v, 1));
    }
}

// Sums and sums of squares of the two 8x8 blocks of 8 rows of 16 samples:
// two rows per register, the halves of each row in separate sums.
KESTOMAR_AVX2 void MomentsAvx2(const uint8_t* rows, int stride, int sums[2], int squares[2])
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero, left = zero, right = zero;
    for (int r = 0; r < 8; r += 2) {
        const __m256i v = LoadTwoRows(rows + r * stride, stride);
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, zero));  // qwords: left, right of each row
        const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
        left = _mm256_add_epi32(left, _mm256_madd_epi16(lo, lo));
        right = _mm256_add_epi32(right, _mm256_madd_epi16(hi, hi));
    }
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    sums[0] = _mm_cvtsi128_si32(s);
    sums[1] = _mm_extract_epi16(s, 4);
    squares[0] = Lanes(left);
    squares[1] = Lanes(right);
}

// Two reference rows as the nine-position refinement needs them (see the
// SSE2 routine): samples, pair averages with the left and right
// neighbours, and the pair exclusive-ors.
struct HalfRows {
    __m256i c, left, right, leftOdd, rightOdd;
};

KESTOMAR_AVX2 inline HalfRows HalfRowsAt(const uint8_t* p, int stride)
{
    const __m256i l = LoadTwoRows(p - 1, stride), c = LoadTwoRows(p, stride), r = LoadTwoRows(p + 1, stride);
    return {c, _mm256_avg_epu8(l, c), _mm256_avg_epu8(c, r), _mm256_xor_si256(l, c), _mm256_xor_si256(c, r)};
}

// Three row distances of the positions half a row below `up` (left
// diagonal, straight down, right diagonal), added to the 16-bit words k,
// k + 4, ... of acc (each position's total stays below 2^16).
KESTOMAR_AVX2 inline __m256i AddThree(__m256i acc, __m256i a, __m256i b, __m256i c, __m256i cur)
{
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(a, cur));
    acc = _mm256_add_epi64(acc, _mm256_slli_epi64(_mm256_sad_epu8(b, cur), 16));
    return _mm256_add_epi64(acc, _mm256_slli_epi64(_mm256_sad_epu8(c, cur), 32));
}

KESTOMAR_AVX2 inline __m256i AddBetween(__m256i acc, const HalfRows& up, const HalfRows& down, __m256i cur)
{
    return AddThree(acc, AverageOfPairs(up.left, up.leftOdd, down.left, down.leftOdd), _mm256_avg_epu8(up.c, down.c),
                    AverageOfPairs(up.right, up.rightOdd, down.right, down.rightOdd), cur);
}

// Two block rows per step: the reference rows above, at and below them
// stacked the same way, so one register holds each position for both rows.
KESTOMAR_AVX2 void SadAroundAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int sads[9])
{
    __m256i up = _mm256_setzero_si256(), level = up, down = up;
    HalfRows above = HalfRowsAt(ref - stride, stride);  // rows r - 1 and r
    for (int row = 0; row < 16; row += 2) {
        const HalfRows here = HalfRowsAt(ref + row * stride, stride);         // rows r and r + 1
        const HalfRows below = HalfRowsAt(ref + (row + 1) * stride, stride);  // rows r + 1 and r + 2
        const __m256i c = LoadTwoRows(cur + row * stride, stride);
        up = AddBetween(up, above, here, c);
        level = AddThree(level, here.left, here.c, here.right, c);
        down = AddBetween(down, here, below, c);
        above = below;
    }
    const __m256i rows[3] = {up, level, down};
    for (int dy = 0; dy < 3; dy++) {
        const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(rows[dy]), _mm256_extracti128_si256(rows[dy], 1));
        alignas(16) uint16_t words[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), s);
        for (int dx = 0; dx < 3; dx++)
            sads[3 * dy + dx] = words[dx] + words[dx + 4];
    }
}

// Sixteen block sums from p[0], p[step], ..., p[15 step] (step 1 or 2).
KESTOMAR_AVX2 inline __m256i SixteenSums(const uint16_t* p, int step)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (step == 1)
        return a;
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    // Even words of a and b (the sums fit in 15 bits, so packing is exact);
    // the pack works per 128-bit lane, the permute puts the quarters in order.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i packed = _mm256_packs_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

KESTOMAR_AVX2 inline __m256i AbsDifference(__m256i v, int q)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(v, _mm256_set1_epi16(int16_t(q))));
}

// Quadrant-sum bounds of sixteen candidates along a row (see SearchBlock).
KESTOMAR_AVX2 inline __m256i SixteenBounds(const SearchBlock& b, const uint16_t* p, int step)
{
    const __m256i top = _mm256_add_epi16(AbsDifference(SixteenSums(p, step), b.quadrant[0]),
                                         AbsDifference(SixteenSums(p + 8, step), b.quadrant[1]));
    const __m256i bottom = _mm256_add_epi16(AbsDifference(SixteenSums(p + 8 * b.stride, step), b.quadrant[2]),
                                            AbsDifference(SixteenSums(p + 8 * b.stride + 8, step), b.quadrant[3]));
    return _mm256_add_epi16(top, bottom);  // at most 4 x 16320: no carry out of 16 bits
}

// Bit k set when bound k is at most the limit.
KESTOMAR_AVX2 inline uint32_t WithinMask(__m256i bounds, int limit)
{
    const __m256i lim = _mm256_set1_epi16(int16_t(uint16_t(limit < 65535 ? limit : 65535)));
    const __m256i within = _mm256_cmpeq_epi16(_mm256_subs_epu16(bounds, lim), _mm256_setzero_si256());
    // One byte per candidate: words 0-7 in bytes 0-7, words 8-15 in bytes 16-23.
    const uint32_t bytes = uint32_t(_mm256_movemask_epi8(_mm256_packs_epi16(within, _mm256_setzero_si256())));
    return (bytes & 0xFF) | ((bytes >> 8) & 0xFF00);
}

// Sixteen candidates at a time with the current block held in registers:
// their bounds first, then the distances of those whose bound does not
// exceed the best when their turn comes.
KESTOMAR_AVX2 int SearchRectAvx2(const SearchBlock& b, const SearchRect& rect, int x0, int y0, SearchBest& best)
{
    const CurrentRows c = LoadCurrent(b.cur, b.stride);
    alignas(32) uint16_t bound[16] = {};
    for (int j = 0; j < rect.rows; j++) {
        const int y = rect.y + j * rect.step;
        for (int first = 0; first < rect.columns; first += 16) {
            const int n = rect.columns - first < 16 ? rect.columns - first : 16;
            const int x = rect.x + first * rect.step;
            uint32_t mask = (1u << n) - 1;
            if (b.sums) {
                const __m256i bounds = SixteenBounds(b, b.sums + y * b.stride + x, rect.step);
                _mm256_store_si256(reinterpret_cast<__m256i*>(bound), bounds);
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
                if (SearchBestTake(best, SadSixteen(b.org + y * b.stride + cx, b.stride, c), cx, y, x0, y0))
                    return 1;
            }
        }
    }
    return 0;
}

// ---- transforms of two blocks at once, one per 128-bit lane ------------------------
//
// The same arithmetic as the SSE2 routines (pmaddwd sums wrapping modulo
// 2^32, packssdw saturation), lane by lane; the unpack instructions work
// within lanes, so both blocks are transposed together.

KESTOMAR_AVX2 inline __m256i Pair(int16_t a, int16_t b)
{
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

KESTOMAR_AVX2 __attribute__((always_inline)) inline void Transpose(__m256i r[8])
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

struct Interleaved {
    __m256i lo[2], hi[2];
};

KESTOMAR_AVX2 inline Interleaved Interleave(__m256i a, __m256i b, __m256i c, __m256i d)
{
    return {{_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(c, d)},
            {_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(c, d)}};
}

KESTOMAR_AVX2 inline void Dot(const Interleaved& v, __m256i p0, __m256i p1, __m256i* lo, __m256i* hi)
{
    *lo = _mm256_add_epi32(_mm256_madd_epi16(v.lo[0], p0), _mm256_madd_epi16(v.lo[1], p1));
    *hi = _mm256_add_epi32(_mm256_madd_epi16(v.hi[0], p0), _mm256_madd_epi16(v.hi[1], p1));
}

KESTOMAR_AVX2 inline __m256i RoundPack(__m256i lo, __m256i hi, int shift)
{
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    lo = _mm256_sra_epi32(_mm256_add_epi32(lo, round), count);
    hi = _mm256_sra_epi32(_mm256_add_epi32(hi, round), count);
    return _mm256_packs_epi32(lo, hi);
}

KESTOMAR_AVX2 __attribute__((always_inline)) inline void IdctColumns(__m256i r[8], int shift)
{
    const int16_t(*W)[8] = EncDctConstants().W;
    const Interleaved even = Interleave(r[0], r[2], r[4], r[6]);
    const Interleaved odd = Interleave(r[1], r[3], r[5], r[7]);
    __m256i out[8];
    for (int n = 0; n < 4; n++) {
        __m256i elo, ehi, olo, ohi;
        Dot(even, Pair(W[0][n], W[2][n]), Pair(W[4][n], W[6][n]), &elo, &ehi);
        Dot(odd, Pair(W[1][n], W[3][n]), Pair(W[5][n], W[7][n]), &olo, &ohi);
        out[n] = RoundPack(_mm256_add_epi32(elo, olo), _mm256_add_epi32(ehi, ohi), shift);
        out[7 - n] = RoundPack(_mm256_sub_epi32(elo, olo), _mm256_sub_epi32(ehi, ohi), shift);
    }
    for (int i = 0; i < 8; i++)
        r[i] = out[i];
}

KESTOMAR_AVX2 __attribute__((always_inline)) inline void FdctColumns(__m256i r[8], int shift)
{
    const int16_t(*W)[8] = EncDctConstants().W;
    __m256i s[4], d[4];
    for (int n = 0; n < 4; n++) {
        s[n] = _mm256_add_epi16(r[n], r[7 - n]);
        d[n] = _mm256_sub_epi16(r[n], r[7 - n]);
    }
    const Interleaved sums = Interleave(s[0], s[1], s[2], s[3]);
    const Interleaved differences = Interleave(d[0], d[1], d[2], d[3]);
    for (int k = 0; k < 8; k++) {
        __m256i lo, hi;
        Dot((k & 1) ? differences : sums, Pair(W[k][0], W[k][1]), Pair(W[k][2], W[k][3]), &lo, &hi);
        r[k] = RoundPack(lo, hi, shift);
    }
}

template <void (*Pass)(__m256i*, int)> KESTOMAR_AVX2 void TransformPair(int16_t* a, int16_t* b)
{
    __m256i r[8];
    for (int i = 0; i < 8; i++)
        r[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
    Pass(r, kDctFirstShift);
    Transpose(r);
    Pass(r, kDctSecondShift);
    Transpose(r);
    for (int i = 0; i < 8; i++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + 8 * i), _mm256_castsi256_si128(r[i]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * i), _mm256_extracti128_si256(r[i], 1));
    }
}

}  // namespace

KESTOMAR_AVX2 void EncDspInitAvx2(EncDsp& dsp)
{
    dsp.sad = SadAvx2;
    dsp.searchRect = SearchRectAvx2;
    dsp.sadAround = SadAroundAvx2;
    dsp.squared = SquaredAvx2;
    dsp.biSquared = BiSquaredAvx2;
    dsp.predict[0][0] = Predict16Avx2<0>;
    dsp.predict[0][1] = Predict16Avx2<1>;
    dsp.predict[0][2] = Predict16Avx2<2>;
    dsp.predict[0][3] = Predict16Avx2<3>;
    dsp.average[0] = Average16Avx2;
    dsp.moments = MomentsAvx2;
    dsp.fdctPair = TransformPair<FdctColumns>;
    dsp.idctPair = TransformPair<IdctColumns>;
}

#else

void EncDspInitAvx2(EncDsp&) {}

#endif
