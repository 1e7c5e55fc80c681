// SSE2 variants of the scaler's bilinear and cubic B-spline row kernels. They
// keep the portable kernels' integer arithmetic, only regrouped so that it
// fits 16-bit lanes, and so give the reference's bytes for any input:
//   - B-spline: per source row, the product weights (h x v) >> 16 of eight
//     taps in one high multiply, then the pixels times those weights summed in
//     pairs (pmaddwd). A product weight below 32768 reads the same as a signed
//     word; the table's weights (at most 43690, B(0) x 65536) always give one,
//     and a row where any reaches 32768 is done again by the reference.
//   - Bilinear: each row's 24-bit horizontal sum split into a high and a low
//     word, so that the vertical products (h x (65536 - u)) >> 16 and
//     (h x u) >> 16 come from 16-bit multiplies without losing a bit.
// Pixels whose taps are neighbouring columns read them in one load, the
// others (a row's clamped ends) byte by byte; the pixels past the last whole
// step go through the portable kernel.
#include "app/core/preview_scaler.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

inline const ScaleRoutines& Ref() { return ScaleRoutinesReference(); }

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline int Load32(const uint8_t* p)
{
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline int Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when each of `pixels` pixels reads Taps neighbouring columns X, X + 1,
// ... (four 32-bit column indices per step, Taps of them per pixel).
template <int Taps> inline bool NeighbourColumns(const int32_t* columns, int pixels)
{
    const __m128i step = Taps == 4 ? _mm_setr_epi32(0, 1, 2, 3) : _mm_setr_epi32(0, 1, 0, 1);
    __m128i all = _mm_set1_epi32(-1);
    for (int k = 0; k < pixels * Taps; k += 4) {
        const __m128i d = _mm_sub_epi32(Load(columns + k), step);
        const __m128i first = Taps == 4 ? _mm_shuffle_epi32(d, 0) : _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 2, 0, 0));
        all = _mm_and_si128(all, _mm_cmpeq_epi32(d, first));
    }
    return _mm_movemask_epi8(all) == 0xFFFF;
}

// ---- Cubic B-spline ------------------------------------------------------------

// Pixel i's four taps in one source row as the bytes of a dword: one load
// when they are neighbouring columns, else byte by byte.
template <bool kNeighbours> inline int QuadAt(const uint8_t* row, const int32_t* t)
{
    if (kNeighbours)
        return Load32(row + t[0]);
    return static_cast<int>(row[t[0]] | row[t[1]] << 8 | row[t[2]] << 16 | static_cast<uint32_t>(row[t[3]]) << 24);
}

// The rounded sums ((sum + 32768) >> 16) of four destination pixels, as
// dwords. `seen` collects the product weights (their top bits matter).
template <bool kNeighbours>
inline __m128i BSpline4(const uint8_t* const rows[4], const int32_t* c, const uint16_t* h, const __m128i v[4],
                        __m128i& seen)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i h01 = Load(h), h23 = Load(h + 8);  // the weights of pixels 0, 1 and 2, 3
    __m128i acc01 = zero, acc23 = zero;
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = rows[r];
        const __m128i px = _mm_setr_epi32(QuadAt<kNeighbours>(row, c), QuadAt<kNeighbours>(row, c + 4),
                                          QuadAt<kNeighbours>(row, c + 8), QuadAt<kNeighbours>(row, c + 12));
        const __m128i w01 = _mm_mulhi_epu16(h01, v[r]), w23 = _mm_mulhi_epu16(h23, v[r]);
        seen = _mm_or_si128(seen, _mm_or_si128(w01, w23));
        acc01 = _mm_add_epi32(acc01, _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), w01));
        acc23 = _mm_add_epi32(acc23, _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), w23));
    }
    // Each accumulator holds two pixels' sums of taps 0-1 and 2-3; add the halves.
    const __m128 a = _mm_castsi128_ps(acc01), b = _mm_castsi128_ps(acc23);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), _mm_set1_epi32(32768)), 16);
}

void BSplineRowSse2(const uint8_t* const rows[4], const int32_t* columns, const uint16_t* weights,
                    const uint16_t vertical[4], uint8_t* out, int width)
{
    __m128i v[4];
    for (int r = 0; r < 4; ++r)
        v[r] = _mm_set1_epi16(static_cast<short>(vertical[r]));
    __m128i seen = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const int32_t* c = columns + 4 * i;
        const uint16_t* h = weights + 4 * i;
        __m128i lo, hi;
        if (NeighbourColumns<4>(c, 8)) {
            lo = BSpline4<true>(rows, c, h, v, seen);
            hi = BSpline4<true>(rows, c + 16, h + 16, v, seen);
        } else {
            lo = BSpline4<false>(rows, c, h, v, seen);
            hi = BSpline4<false>(rows, c + 16, h + 16, v, seen);
        }
        // Sums up to 2040 pack as words; packus clamps at 255 as the reference does.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()));
    }
    if (i < width)
        Ref().BSplineRow(rows, columns + 4 * i, weights + 4 * i, vertical, out + i, width - i);
    if (_mm_movemask_epi8(seen) & 0xAAAA)  // the top bit of a product weight
        Ref().BSplineRow(rows, columns, weights, vertical, out, width);
}

// ---- Bilinear ------------------------------------------------------------------

// What a destination row's vertical fraction u gives every pixel of it.
struct VerticalWeights {
    __m128i u;       // u as a word
    __m128i above;   // 65536 - u as a word: 0 for u = 0, where it is 65536
    __m128i u_high;  // all ones when u >= 32768 (reads negative as a word)
    __m128i whole;   // all ones when u = 0
};

VerticalWeights VerticalWeightsOf(uint32_t u)
{
    return {_mm_set1_epi16(static_cast<short>(u)), _mm_set1_epi16(static_cast<short>(65536u - u)),
            _mm_set1_epi16(u >= 32768 ? -1 : 0), _mm_set1_epi16(u == 0 ? -1 : 0)};
}

// The high word of d x w for a signed word d and an unsigned word w: the
// signed high product reads w >= 32768 as w - 65536, and adding d (where
// `wHigh` is all ones) puts the missing d x 65536 back.
inline __m128i HighWordOfProduct(__m128i d, __m128i w, __m128i wHigh)
{
    return _mm_add_epi16(_mm_mulhi_epi16(d, w), _mm_and_si128(d, wHigh));
}

// (a + b + c + 32768) >> 16 of three unsigned words (0 .. 3), through dwords.
inline __m128i CarryOfRoundedSum(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32768);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(b, zero)),
                                     _mm_add_epi32(_mm_unpacklo_epi16(c, zero), half));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(b, zero)),
                                     _mm_add_epi32(_mm_unpackhi_epi16(c, zero), half));
    return _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
}

// Eight destination pixels as words. pairs0 and pairs1 hold each pixel's
// p(X) in the low byte of its word and p(X + 1) in the high byte, in the two
// source rows; w is the horizontal fraction.
//   Each row: h = p(X) (65536 - w) + p(X + 1) w = p(X) 65536 + d w, d = p(X + 1) - p(X),
//   kept as hh 65536 + hl (hh 0..255, hl the low word).
//   (h0 (65536 - u)) >> 16 + (h1 u) >> 16
//     = hh0 (65536 - u) + hh1 u + (hl0 (65536 - u)) >> 16 + (hl1 u) >> 16
//     = hh0 65536 + e u + m0 + m1,   e = hh1 - hh0,
//   and with e u = ehi 65536 + elo the result is
//   hh0 + ehi + ((elo + m0 + m1 + 32768) >> 16).
inline __m128i Bilinear8(__m128i pairs0, __m128i pairs1, __m128i w, const VerticalWeights& k)
{
    const __m128i low = _mm_set1_epi16(0xFF), wHigh = _mm_srai_epi16(w, 15);
    const __m128i a0 = _mm_and_si128(pairs0, low), d0 = _mm_sub_epi16(_mm_srli_epi16(pairs0, 8), a0);
    const __m128i a1 = _mm_and_si128(pairs1, low), d1 = _mm_sub_epi16(_mm_srli_epi16(pairs1, 8), a1);
    const __m128i hl0 = _mm_mullo_epi16(d0, w), hh0 = _mm_add_epi16(a0, HighWordOfProduct(d0, w, wHigh));
    const __m128i hl1 = _mm_mullo_epi16(d1, w), hh1 = _mm_add_epi16(a1, HighWordOfProduct(d1, w, wHigh));
    const __m128i e = _mm_sub_epi16(hh1, hh0);
    const __m128i elo = _mm_mullo_epi16(e, k.u), ehi = HighWordOfProduct(e, k.u, k.u_high);
    // m0 = (hl0 (65536 - u)) >> 16: hl0 itself when u = 0.
    const __m128i m0 = _mm_add_epi16(_mm_mulhi_epu16(hl0, k.above), _mm_and_si128(hl0, k.whole));
    const __m128i m1 = _mm_mulhi_epu16(hl1, k.u);
    return _mm_add_epi16(_mm_add_epi16(hh0, ehi), CarryOfRoundedSum(elo, m0, m1));
}

// p(X) | p(X + 1) << 8 of a pixel whose two columns are x[0], x[1]: one
// load when they are neighbours, else byte by byte.
template <bool kNeighbours> inline int PairAt(const uint8_t* row, const int32_t* x)
{
    if (kNeighbours)
        return Load16(row + x[0]);
    return row[x[0]] | row[x[1]] << 8;
}

// The pairs of eight pixels in one row (their columns X, X + 1 in x).
template <bool kNeighbours> inline __m128i Pairs8(const uint8_t* row, const int32_t* x)
{
    __m128i v = _mm_cvtsi32_si128(PairAt<kNeighbours>(row, x));
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 2), 1);
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 4), 2);
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 6), 3);
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 8), 4);
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 10), 5);
    v = _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 12), 6);
    return _mm_insert_epi16(v, PairAt<kNeighbours>(row, x + 14), 7);
}

void BilinearRowSse2(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const uint16_t* fraction,
                     uint32_t u, uint8_t* out, int width)
{
    const VerticalWeights k = VerticalWeightsOf(u);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const int32_t* x = columns + 2 * i;
        const bool neighbours = NeighbourColumns<2>(x, 8);
        const __m128i pairs0 = neighbours ? Pairs8<true>(row0, x) : Pairs8<false>(row0, x);
        const __m128i pairs1 = neighbours ? Pairs8<true>(row1, x) : Pairs8<false>(row1, x);
        const __m128i words = Bilinear8(pairs0, pairs1, Load(fraction + i), k);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, _mm_setzero_si128()));
    }
    if (i < width)
        Ref().BilinearRow(row0, row1, columns + 2 * i, fraction + i, u, out + i, width - i);
}

}  // namespace

void ScaleRoutinesInitSse2(ScaleRoutines& table)
{
    table.BilinearRow = BilinearRowSse2;
    table.BSplineRow = BSplineRowSse2;
}

#else

void ScaleRoutinesInitSse2(ScaleRoutines&) {}

#endif
