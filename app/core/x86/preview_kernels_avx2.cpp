// AVX2 variants of the scaler's bilinear and cubic B-spline row kernels: the
// arithmetic of the SSE2 variants (x86/preview_kernels_sse2.cpp, which says
// why it equals the portable kernels) on twice the lanes. How each source
// row's pixels are fetched:
//   - B-spline, eight pixels per step, each pixel's four taps as one dword:
//     from two 16-byte windows by one byte shuffle when each four pixels'
//     taps lie within sixteen bytes (shrinking by up to four); else by one
//     gather from X - 1 when every pixel's taps are neighbouring columns;
//     else byte by byte (a row's clamped ends).
//   - Bilinear, sixteen pixels per step: by gathers of the four bytes at
//     X - 2, whose top two are p(X) and p(X + 1), when every pixel's columns
//     are neighbours and X >= 2 (so the gather stays inside the row); else
//     byte by byte.
// The pixels past the last whole step go through the portable kernel, as
// does a B-spline row with a product weight of 32768 or more. Every function
// carries the target attribute, so the rest of the program stays free of
// AVX2 instructions.
#include "app/core/preview_scaler.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

inline const ScaleRoutines& Ref() { return ScaleRoutinesReference(); }

KESTOMAR_AVX2 inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// The first column of each of eight pixels whose two (Taps 2) or four
// (Taps 4) columns are neighbours X, X + 1, ...; false when one is not, or
// (Taps 2) when X < 2.
template <int Taps> KESTOMAR_AVX2 inline bool FirstColumns8(const int32_t* columns, __m256i& first)
{
    const __m256i step =
        Taps == 4 ? _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3) : _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
    __m256i c[Taps];
    __m256i all = _mm256_set1_epi32(-1);
    for (int k = 0; k < Taps; ++k) {
        c[k] = Load(columns + 8 * k);
        const __m256i d = _mm256_sub_epi32(c[k], step);
        const __m256i x = Taps == 4 ? _mm256_shuffle_epi32(d, 0) : _mm256_shuffle_epi32(d, _MM_SHUFFLE(2, 2, 0, 0));
        all = _mm256_and_si256(all, _mm256_cmpeq_epi32(d, x));
        if (Taps == 2)
            all = _mm256_and_si256(all, _mm256_cmpgt_epi32(c[k], _mm256_set1_epi32(1)));
    }
    if (_mm256_movemask_epi8(all) != -1)
        return false;
    if constexpr (Taps == 4) {
        // c[k] holds pixels 2k and 2k + 1, one per 128-bit lane.
        const __m256i a = _mm256_unpacklo_epi32(c[0], c[1]);  // 0 2 . . | 1 3 . .
        const __m256i b = _mm256_unpacklo_epi32(c[2], c[3]);  // 4 6 . . | 5 7 . .
        first = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    } else {
        // c[k] holds pixels 4k .. 4k + 3, two per lane.
        const __m256 even = _mm256_shuffle_ps(_mm256_castsi256_ps(c[0]), _mm256_castsi256_ps(c[1]),
                                              _MM_SHUFFLE(2, 0, 2, 0));  // 0 1 4 5 | 2 3 6 7
        first = _mm256_permute4x64_epi64(_mm256_castps_si256(even), _MM_SHUFFLE(3, 1, 2, 0));
    }
    return true;
}

// ---- Cubic B-spline ------------------------------------------------------------

// Three ways to fetch the taps of eight pixels in one source row, one dword
// (taps X - 1 .. X + 2) per pixel.

// Each four pixels' taps inside sixteen bytes: two 16-byte windows (lane 0
// for pixels 0-3, lane 1 for 4-7), each ending at its last pixel's last tap
// and so inside the row, rearranged by one byte shuffle. Any columns will do
// (a row's clamped ends included) as long as they lie in the window.
struct WindowTaps {
    __m256i shuffle;
    int32_t start[2];
    KESTOMAR_AVX2 __m256i operator()(const uint8_t* row) const
    {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start[0]));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start[1]));
        return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    }
};

// The windows of eight pixels' columns (c[k] holds pixels 2k and 2k + 1);
// false when a window would start before the row or a tap lies outside it.
KESTOMAR_AVX2 inline bool WindowTapsOf(const __m256i c[4], WindowTaps& taps)
{
    // The last tap of pixels 3 and 7, less 15: each window's first column.
    const __m256i lastOf3 = _mm256_permutevar8x32_epi32(c[1], _mm256_set1_epi32(7));
    const __m256i lastOf7 = _mm256_permutevar8x32_epi32(c[3], _mm256_set1_epi32(7));
    const __m256i fifteen = _mm256_set1_epi32(15);
    const __m256i start0 = _mm256_sub_epi32(lastOf3, fifteen), start1 = _mm256_sub_epi32(lastOf7, fifteen);
    taps.start[0] = _mm256_cvtsi256_si32(start0);
    taps.start[1] = _mm256_cvtsi256_si32(start1);
    if (taps.start[0] < 0 || taps.start[1] < 0)
        return false;
    const __m256i o0 = _mm256_sub_epi32(c[0], start0), o1 = _mm256_sub_epi32(c[1], start0);
    const __m256i o2 = _mm256_sub_epi32(c[2], start1), o3 = _mm256_sub_epi32(c[3], start1);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(o0, o1), _mm256_or_si256(o2, o3));
    if (!_mm256_testz_si256(any, _mm256_set1_epi32(~15)))  // an offset outside 0 .. 15
        return false;
    // Offsets to bytes: the packs leave pixels 0 2 4 6 | 1 3 5 7, one dword each.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(o0, o1), _mm256_packs_epi32(o2, o3));
    taps.shuffle = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return true;
}

// Every pixel's taps neighbours: one gather from the first columns.
struct GatheredTaps {
    __m256i first;
    KESTOMAR_AVX2 __m256i operator()(const uint8_t* row) const
    {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), first, 1);
    }
};

// Any columns (a row's clamped ends): byte by byte.
struct ByteTaps {
    const int32_t* c;
    static int Quad(const uint8_t* row, const int32_t* t)
    {
        return static_cast<int>(row[t[0]] | row[t[1]] << 8 | row[t[2]] << 16 | static_cast<uint32_t>(row[t[3]]) << 24);
    }
    KESTOMAR_AVX2 __m256i operator()(const uint8_t* row) const
    {
        return _mm256_setr_epi32(Quad(row, c), Quad(row, c + 4), Quad(row, c + 8), Quad(row, c + 12), Quad(row, c + 16),
                                 Quad(row, c + 20), Quad(row, c + 24), Quad(row, c + 28));
    }
};

// Eight destination pixels' rounded sums ((sum + 32768) >> 16) as dwords in
// order; `seen` collects the product weights.
template <typename Taps>
KESTOMAR_AVX2 inline __m256i BSpline8(const uint8_t* const rows[4], const Taps& taps, const uint16_t* h,
                                      const __m256i v[4], __m256i& seen)
{
    const __m256i h0 = Load(h), h1 = Load(h + 16);  // the weights of pixels 0-3 and 4-7
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
        const __m256i px = taps(rows[r]);
        const __m256i w0 = _mm256_mulhi_epu16(h0, v[r]), w1 = _mm256_mulhi_epu16(h1, v[r]);
        seen = _mm256_or_si256(seen, _mm256_or_si256(w0, w1));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(px)), w0));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(px, 1)), w1));
    }
    // Each accumulator holds four pixels' sums of taps 0-1 and 2-3: 0 1 4 5 | 2 3 6 7 after the add.
    const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi32(acc0, acc1), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_srli_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(32768)), 16);
}

KESTOMAR_AVX2 inline __m256i BSplineBlock(const uint8_t* const rows[4], const int32_t* c, const uint16_t* h,
                                          const __m256i v[4], __m256i& seen)
{
    const __m256i columns[4] = {Load(c), Load(c + 8), Load(c + 16), Load(c + 24)};
    WindowTaps windows{};
    if (WindowTapsOf(columns, windows))
        return BSpline8(rows, windows, h, v, seen);
    GatheredTaps gathered{};
    if (FirstColumns8<4>(c, gathered.first))
        return BSpline8(rows, gathered, h, v, seen);
    return BSpline8(rows, ByteTaps{c}, h, v, seen);
}

KESTOMAR_AVX2 void BSplineRowAvx2(const uint8_t* const rows[4], const int32_t* columns, const uint16_t* weights,
                                  const uint16_t vertical[4], uint8_t* out, int width)
{
    __m256i v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = _mm256_set1_epi16(static_cast<short>(vertical[r]));
    __m256i seen = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m256i sums = BSplineBlock(rows, columns + 4 * i, weights + 4 * i, v, seen);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    if (i < width)
        Ref().BSplineRow(rows, columns + 4 * i, weights + 4 * i, vertical, out + i, width - i);
    if (_mm256_movemask_epi8(seen) & static_cast<int>(0xAAAAAAAAu))  // the top bit of a product weight
        Ref().BSplineRow(rows, columns, weights, vertical, out, width);
}

// ---- Bilinear ------------------------------------------------------------------

struct VerticalWeights {
    __m256i u;       // u as a word
    __m256i above;   // 65536 - u as a word: 0 for u = 0, where it is 65536
    __m256i u_high;  // all ones when u >= 32768
    __m256i whole;   // all ones when u = 0
};

KESTOMAR_AVX2 inline VerticalWeights VerticalWeightsOf(uint32_t u)
{
    return {_mm256_set1_epi16(static_cast<short>(u)), _mm256_set1_epi16(static_cast<short>(65536u - u)),
            _mm256_set1_epi16(u >= 32768 ? -1 : 0), _mm256_set1_epi16(u == 0 ? -1 : 0)};
}

// The high word of d x w, signed d and unsigned w.
KESTOMAR_AVX2 inline __m256i HighWordOfProduct(__m256i d, __m256i w, __m256i wHigh)
{
    return _mm256_add_epi16(_mm256_mulhi_epi16(d, w), _mm256_and_si256(d, wHigh));
}

// (a + b + c + 32768) >> 16 of three unsigned words, through dwords.
KESTOMAR_AVX2 inline __m256i CarryOfRoundedSum(__m256i a, __m256i b, __m256i c)
{
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi32(32768);
    const __m256i lo =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(a, zero), _mm256_unpacklo_epi16(b, zero)),
                         _mm256_add_epi32(_mm256_unpacklo_epi16(c, zero), half));
    const __m256i hi =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(a, zero), _mm256_unpackhi_epi16(b, zero)),
                         _mm256_add_epi32(_mm256_unpackhi_epi16(c, zero), half));
    return _mm256_packs_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
}

// Sixteen destination pixels as words, as Bilinear8 of the SSE2 variant.
KESTOMAR_AVX2 inline __m256i Bilinear16(__m256i pairs0, __m256i pairs1, __m256i w, const VerticalWeights& k)
{
    const __m256i low = _mm256_set1_epi16(0xFF), wHigh = _mm256_srai_epi16(w, 15);
    const __m256i a0 = _mm256_and_si256(pairs0, low), d0 = _mm256_sub_epi16(_mm256_srli_epi16(pairs0, 8), a0);
    const __m256i a1 = _mm256_and_si256(pairs1, low), d1 = _mm256_sub_epi16(_mm256_srli_epi16(pairs1, 8), a1);
    const __m256i hl0 = _mm256_mullo_epi16(d0, w), hh0 = _mm256_add_epi16(a0, HighWordOfProduct(d0, w, wHigh));
    const __m256i hl1 = _mm256_mullo_epi16(d1, w), hh1 = _mm256_add_epi16(a1, HighWordOfProduct(d1, w, wHigh));
    const __m256i e = _mm256_sub_epi16(hh1, hh0);
    const __m256i elo = _mm256_mullo_epi16(e, k.u), ehi = HighWordOfProduct(e, k.u, k.u_high);
    const __m256i m0 = _mm256_add_epi16(_mm256_mulhi_epu16(hl0, k.above), _mm256_and_si256(hl0, k.whole));
    const __m256i m1 = _mm256_mulhi_epu16(hl1, k.u);
    return _mm256_add_epi16(_mm256_add_epi16(hh0, ehi), CarryOfRoundedSum(elo, m0, m1));
}

// p(X) | p(X + 1) << 8 of a pixel whose columns are x[0], x[1], byte by byte.
inline short PairOfBytes(const uint8_t* row, const int32_t* x)
{
    return static_cast<short>(row[x[0]] | row[x[1]] << 8);
}

// The pairs of sixteen pixels in one row: from the dwords at X - 2 of
// pixels 0-7 (first0) and 8-15 (first1) when every pixel's columns are
// neighbours and X >= 2, else byte by byte.
template <bool kGather>
KESTOMAR_AVX2 inline __m256i Pairs16(const uint8_t* row, const int32_t* x, __m256i first0, __m256i first1)
{
    if (!kGather)
        return _mm256_setr_epi16(
            PairOfBytes(row, x), PairOfBytes(row, x + 2), PairOfBytes(row, x + 4), PairOfBytes(row, x + 6),
            PairOfBytes(row, x + 8), PairOfBytes(row, x + 10), PairOfBytes(row, x + 12), PairOfBytes(row, x + 14),
            PairOfBytes(row, x + 16), PairOfBytes(row, x + 18), PairOfBytes(row, x + 20), PairOfBytes(row, x + 22),
            PairOfBytes(row, x + 24), PairOfBytes(row, x + 26), PairOfBytes(row, x + 28), PairOfBytes(row, x + 30));
    const __m256i two = _mm256_set1_epi32(2);
    const int* base = reinterpret_cast<const int*>(row);
    const __m256i g0 = _mm256_srli_epi32(_mm256_i32gather_epi32(base, _mm256_sub_epi32(first0, two), 1), 16);
    const __m256i g1 = _mm256_srli_epi32(_mm256_i32gather_epi32(base, _mm256_sub_epi32(first1, two), 1), 16);
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), _MM_SHUFFLE(3, 1, 2, 0));
}

KESTOMAR_AVX2 void BilinearRowAvx2(const uint8_t* row0, const uint8_t* row1, const int32_t* columns,
                                   const uint16_t* fraction, uint32_t u, uint8_t* out, int width)
{
    const VerticalWeights k = VerticalWeightsOf(u);
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const int32_t* x = columns + 2 * i;
        __m256i first0 = _mm256_setzero_si256(), first1 = first0;
        const bool gather = FirstColumns8<2>(x, first0) && FirstColumns8<2>(x + 16, first1);
        const __m256i pairs0 =
            gather ? Pairs16<true>(row0, x, first0, first1) : Pairs16<false>(row0, x, first0, first1);
        const __m256i pairs1 =
            gather ? Pairs16<true>(row1, x, first0, first1) : Pairs16<false>(row1, x, first0, first1);
        const __m256i words = Bilinear16(pairs0, pairs1, Load(fraction + i), k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
    if (i < width)
        Ref().BilinearRow(row0, row1, columns + 2 * i, fraction + i, u, out + i, width - i);
}

}  // namespace

void ScaleRoutinesInitAvx2(ScaleRoutines& table)
{
    table.BilinearRow = BilinearRowAvx2;
    table.BSplineRow = BSplineRowAvx2;
}

#else

void ScaleRoutinesInitAvx2(ScaleRoutines&) {}

#endif
