// AVX2 variants of the video decoder's block routines. The AP-922 transform
// of two blocks at once: one 256-bit register holds the same row (or the same
// column step) of both blocks, so every step of the SSE2 routine runs on the
// two blocks lane for lane and gives exactly the portable routine's numbers.
// Every function carries the target attribute, so the rest of the program
// stays free of AVX2 instructions and the table takes these only when the
// processor has AVX2.
#include "engine/video/video_dsp.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "engine/video/video_idct_tables.h"

#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

// The row tables (video_idct_tables.h) and the rounders, repeated in both
// 128-bit lanes.
struct alignas(32) Ap922Avx2Tables {
    int16_t even[8][2][16];
    int16_t odd[8][2][16];
    int32_t rounder[8][8];
};

const Ap922Avx2Tables& Avx2Tables()
{
    static const Ap922Avx2Tables tables = [] {
        Ap922Avx2Tables t{};
        const Ap922PairedRows rows = Ap922Paired();
        for (int r = 0; r < 8; r++) {
            for (int half = 0; half < 2; half++)
                for (int lane = 0; lane < 2; lane++) {
                    std::copy(rows.even[r][half], rows.even[r][half] + 8, t.even[r][half] + 8 * lane);
                    std::copy(rows.odd[r][half], rows.odd[r][half] + 8, t.odd[r][half] + 8 * lane);
                }
            std::fill(t.rounder[r], t.rounder[r] + 8, Ap922().rounder[r]);
        }
        return t;
    }();
    return tables;
}

KESTOMAR_AVX2 inline __m256i Load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Row r of block a in the low lane, of block b in the high lane.
KESTOMAR_AVX2 inline __m256i LoadRowPair(const int16_t* a, const int16_t* b, int r)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The transform of both blocks into eight row pairs of results.
KESTOMAR_AVX2 inline void Ap922RowPairs(const int16_t* a, const int16_t* b, __m256i out[8])
{
    const Ap922Avx2Tables& t = Avx2Tables();
    __m256i x[8];
    for (int r = 0; r < 8; r++) {
        const __m256i row = LoadRowPair(a, b, r);
        // Words x0 x2 x1 x3 | x4 x6 x5 x7, then each pair spread over the lane.
        const __m256i order = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(row, 0xD8), 0xD8);
        const __m256i x02 = _mm256_shuffle_epi32(order, 0x00), x13 = _mm256_shuffle_epi32(order, 0x55);
        const __m256i x46 = _mm256_shuffle_epi32(order, 0xAA), x57 = _mm256_shuffle_epi32(order, 0xFF);
        const __m256i even =
            _mm256_add_epi32(_mm256_add_epi32(Load(t.rounder[r]), _mm256_madd_epi16(x02, Load(t.even[r][0]))),
                             _mm256_madd_epi16(x46, Load(t.even[r][1])));
        const __m256i odd =
            _mm256_add_epi32(_mm256_madd_epi16(x13, Load(t.odd[r][0])), _mm256_madd_epi16(x57, Load(t.odd[r][1])));
        const __m256i lo = _mm256_add_epi32(even, odd);
        const __m256i hi = _mm256_shuffle_epi32(_mm256_sub_epi32(even, odd), 0x1B);  // outputs 7..4 into 4..7
        x[r] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 11), _mm256_srai_epi32(hi, 11));
    }
    // Column pass on the eight columns of both blocks at once.
    const __m256i T1 = _mm256_set1_epi16(kAp922T1), T2 = _mm256_set1_epi16(kAp922T2);
    const __m256i T3 = _mm256_set1_epi16(kAp922T3), C4 = _mm256_set1_epi16(kAp922C4);
    const __m256i p = _mm256_subs_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(T3, x[3]), x[3]), x[5]);
    const __m256i q = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(T3, x[5]), x[5]), x[3]);
    const __m256i r = _mm256_adds_epi16(_mm256_mulhi_epi16(T1, x[7]), x[1]);
    const __m256i u = _mm256_subs_epi16(_mm256_mulhi_epi16(T1, x[1]), x[7]);
    const __m256i b0 = _mm256_adds_epi16(r, q), b3 = _mm256_subs_epi16(u, p);
    const __m256i e = _mm256_subs_epi16(r, q), f = _mm256_adds_epi16(u, p);
    const __m256i h1 = _mm256_mulhi_epi16(_mm256_adds_epi16(e, f), C4);
    const __m256i h2 = _mm256_mulhi_epi16(_mm256_subs_epi16(e, f), C4);
    const __m256i b1 = _mm256_adds_epi16(h1, h1), b2 = _mm256_adds_epi16(h2, h2);
    const __m256i g = _mm256_subs_epi16(_mm256_mulhi_epi16(T2, x[2]), x[6]);
    const __m256i h = _mm256_adds_epi16(_mm256_mulhi_epi16(T2, x[6]), x[2]);
    const __m256i s04 = _mm256_adds_epi16(x[0], x[4]), d04 = _mm256_subs_epi16(x[0], x[4]);
    const __m256i a0 = _mm256_adds_epi16(s04, h), a3 = _mm256_subs_epi16(s04, h);
    const __m256i a1 = _mm256_adds_epi16(d04, g), a2 = _mm256_subs_epi16(d04, g);
    out[0] = _mm256_srai_epi16(_mm256_adds_epi16(a0, b0), 6);
    out[7] = _mm256_srai_epi16(_mm256_subs_epi16(a0, b0), 6);
    out[1] = _mm256_srai_epi16(_mm256_adds_epi16(a1, b1), 6);
    out[6] = _mm256_srai_epi16(_mm256_subs_epi16(a1, b1), 6);
    out[2] = _mm256_srai_epi16(_mm256_adds_epi16(a2, b2), 6);
    out[5] = _mm256_srai_epi16(_mm256_subs_epi16(a2, b2), 6);
    out[3] = _mm256_srai_epi16(_mm256_adds_epi16(a3, b3), 6);
    out[4] = _mm256_srai_epi16(_mm256_subs_epi16(a3, b3), 6);
}

// Four stores written out: a loop of them would be taken for a memset.
KESTOMAR_AVX2 inline void ClearBlock(int16_t* block)
{
    const __m256i zero = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 32), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 48), zero);
}

// Transform both blocks, write them into the picture (adding to the
// prediction or putting with the 128 offset) and clear their coefficients.
template <bool Add>
KESTOMAR_AVX2 void Ap922WritePairAvx2(int16_t* a, uint8_t* dstA, int strideA, int16_t* b, uint8_t* dstB, int strideB)
{
    __m256i rows[8];
    Ap922RowPairs(a, b, rows);
    const __m256i offset = _mm256_set1_epi16(128);
    for (int r = 0; r < 8; r++, dstA += strideA, dstB += strideB) {
        __m256i v;
        if constexpr (Add) {
            const __m128i samples = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dstA)),
                                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dstB)));
            v = _mm256_adds_epi16(_mm256_cvtepu8_epi16(samples), rows[r]);
        } else {
            v = _mm256_adds_epi16(rows[r], offset);
        }
        const __m256i bytes = _mm256_packus_epi16(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstA), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstB), _mm256_extracti128_si256(bytes, 1));
    }
    ClearBlock(a);
    ClearBlock(b);
}

}  // namespace

void VideoDspInitAvx2(VideoDsp& dsp)
{
    dsp.ap922AddPair = Ap922WritePairAvx2<true>;
    dsp.ap922PutPair = Ap922WritePairAvx2<false>;
}

#else

void VideoDspInitAvx2(VideoDsp&) {}

#endif
