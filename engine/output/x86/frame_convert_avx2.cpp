// AVX2 variants of the frame store's line averages (32 bytes a step) and RGB
// rows: 32 pixels per step in 16-bit lanes. The reference forms each channel as (8192 y + 4096 + c) >> 13, where
// the luma term 8192 y is a whole multiple of 8192: the result is y plus
// (4096 + c) >> 13, a term of the chroma alone. The blue and red terms come
// from one rounding multiply each, (4u x 14516 + 2^14) >> 15 =
// (14516 u + 4096) >> 13, the green term from a pairwise multiply-add in 32
// bits; the sums saturate to bytes as the reference clamps. The remainder of
// a row goes through the portable routine, so any width gives its bytes.
// Every function carries the target attribute, so the rest of the program
// stays free of AVX2 instructions.
#include "engine/output/frame_routines.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

// The portable routines, which finish the pixels of a row past its last whole step.
inline const FrameRoutines& Ref() { return FrameRoutinesReference(); }

// BT.601 factors 1.402, 0.344, 0.714 and 1.772 in 13-bit fixed point, as the reference has them.
constexpr int kCoefRv = 11485;
constexpr int kCoefGu = 2819;
constexpr int kCoefGv = 5850;
constexpr int kCoefBu = 14516;

KESTOMAR_AVX2 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KESTOMAR_AVX2 inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// (a + b) >> 1 per byte: the rounded average less the carried low bit.
KESTOMAR_AVX2 inline __m256i AverageTruncated(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd);
}

KESTOMAR_AVX2 void AverageRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
        Store(out + i, AverageTruncated(Load(a + i), Load(b + i)));
    if (i < n)
        Ref().AverageRows(a + i, b + i, out + i, n - i);
}

KESTOMAR_AVX2 void KeepAndAverageRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, uint8_t* mid, int n)
{
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i above = Load(a + i);
        Store(out + i, above);
        Store(mid + i, AverageTruncated(above, Load(b + i)));
    }
    if (i < n)
        Ref().KeepAndAverageRows(a + i, b + i, out + i, mid + i, n - i);
}

// Sixteen samples widened to 16 bits, less an offset.
KESTOMAR_AVX2 inline __m256i Widen(__m128i bytes, __m256i offset)
{
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), offset);
}

// The green term of sixteen pixels: (4096 - 2819 u - 5850 v) >> 13.
KESTOMAR_AVX2 inline __m256i GreenTerm(__m256i u, __m256i v)
{
    const __m256i factors = _mm256_set1_epi32(
        static_cast<int>((static_cast<uint32_t>(-kCoefGv) << 16) | (static_cast<uint32_t>(-kCoefGu) & 0xFFFF)));
    const __m256i round = _mm256_set1_epi32(4096);
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(u, v), factors), round), 13);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(u, v), factors), round), 13);
    return _mm256_packs_epi32(lo, hi);
}

// Two registers of sixteen 16-bit values saturated to 32 bytes in order
// (packus works per 128-bit lane: 0-7 16-23 | 8-15 24-31, put back).
KESTOMAR_AVX2 inline __m256i PackInOrder(__m256i lo, __m256i hi)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

// B, G and R bytes of 32 pixels in order; luma less lumaOffset.
struct Bgr32 {
    __m256i b, g, r;
};

KESTOMAR_AVX2 inline Bgr32 Convert32(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaOffset)
{
    const __m256i yOffset = _mm256_set1_epi16(static_cast<short>(lumaOffset));
    const __m256i c128 = _mm256_set1_epi16(128);
    const __m256i blue = _mm256_set1_epi16(kCoefBu), red = _mm256_set1_epi16(kCoefRv);
    const __m256i y8 = Load(y), u8 = Load(u), v8 = Load(v);
    __m256i b[2], g[2], r[2];
    for (int half = 0; half < 2; half++) {
        const __m256i yy = Widen(half ? _mm256_extracti128_si256(y8, 1) : _mm256_castsi256_si128(y8), yOffset);
        const __m256i uu = Widen(half ? _mm256_extracti128_si256(u8, 1) : _mm256_castsi256_si128(u8), c128);
        const __m256i vv = Widen(half ? _mm256_extracti128_si256(v8, 1) : _mm256_castsi256_si128(v8), c128);
        b[half] = _mm256_add_epi16(yy, _mm256_mulhrs_epi16(_mm256_slli_epi16(uu, 2), blue));
        r[half] = _mm256_add_epi16(yy, _mm256_mulhrs_epi16(_mm256_slli_epi16(vv, 2), red));
        g[half] = _mm256_add_epi16(yy, GreenTerm(uu, vv));
    }
    return Bgr32{PackInOrder(b[0], b[1]), PackInOrder(g[0], g[1]), PackInOrder(r[0], r[1])};
}

// 32 pixels as B, G, R, 0 words, in four registers of eight pixels in order.
struct Bgra32 {
    __m256i px[4];
};

KESTOMAR_AVX2 inline Bgra32 Interleave(const Bgr32& c)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bgLo = _mm256_unpacklo_epi8(c.b, c.g), bgHi = _mm256_unpackhi_epi8(c.b, c.g);
    const __m256i r0Lo = _mm256_unpacklo_epi8(c.r, zero), r0Hi = _mm256_unpackhi_epi8(c.r, zero);
    // Per lane: q0 pixels 0-3 | 16-19, q1 4-7 | 20-23, q2 8-11 | 24-27, q3 12-15 | 28-31.
    const __m256i q0 = _mm256_unpacklo_epi16(bgLo, r0Lo), q1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
    const __m256i q2 = _mm256_unpacklo_epi16(bgHi, r0Hi), q3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
    return Bgra32{{_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q2, q3, 0x20),
                   _mm256_permute2x128_si256(q0, q1, 0x31), _mm256_permute2x128_si256(q2, q3, 0x31)}};
}

KESTOMAR_AVX2 void Rgb32RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    int i = 0;
    for (; i + 32 <= width; i += 32) {
        const Bgra32 p = Interleave(Convert32(y + i, u + i, v + i, 16));
        for (int k = 0; k < 4; k++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32 * k), p.px[k]);
    }
    if (i < width)
        Ref().Rgb32Row(y + i, u + i, v + i, out + 4 * i, width - i);
}

// Eight pixels of B, G, R, 0 words to 24 bytes: each lane's four pixels
// packed into its first twelve bytes, stored as 16 bytes whose last four land
// on the next pixels' places (written again after).
KESTOMAR_AVX2 inline void StoreBgr8(uint8_t* o, __m256i px)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(px, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(packed, 1));
}

KESTOMAR_AVX2 void Rgb24RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    int i = 0;
    // Two pixels must follow each step for the overlapping last store.
    for (; i + 34 <= width; i += 32) {
        const Bgra32 p = Interleave(Convert32(y + i, u + i, v + i, 0));
        for (int k = 0; k < 4; k++)
            StoreBgr8(out + 3 * i + 24 * k, p.px[k]);
    }
    if (i < width)
        Ref().Rgb24Row(y + i, u + i, v + i, out + 3 * i, width - i);
}

}  // namespace

void FrameRoutinesInitAvx2(FrameRoutines& table)
{
    table.AverageRows = AverageRowsAvx2;
    table.KeepAndAverageRows = KeepAndAverageRowsAvx2;
    table.Rgb32Row = Rgb32RowAvx2;
    table.Rgb24Row = Rgb24RowAvx2;
}

#else

void FrameRoutinesInitAvx2(FrameRoutines&) {}

#endif
