// SSE2 variants of the frame store's pixel routines: 16 pixels per step in
// 16-bit and 32-bit lanes, the remainder of a row through the same arithmetic
// one pixel at a time, so that any width gives the reference's bytes.
#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

// The portable routines, which finish the pixels of a row past its last whole step.
inline const FrameRoutines& Ref() { return FrameRoutinesReference(); }

// (a + b) >> 1 per byte: the rounded average less the carried low bit.
inline __m128i AverageTruncated(__m128i a, __m128i b)
{
    __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void AverageRowsSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        Store(out + i, AverageTruncated(Load(a + i), Load(b + i)));
    if (i < n)
        Ref().AverageRows(a + i, b + i, out + i, n - i);
}

void KeepAndAverageRowsSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, uint8_t* mid, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i above = Load(a + i);
        Store(out + i, above);
        Store(mid + i, AverageTruncated(above, Load(b + i)));
    }
    if (i < n)
        Ref().KeepAndAverageRows(a + i, b + i, out + i, mid + i, n - i);
}

void AverageRowsRoundedSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        Store(out + i, _mm_avg_epu8(Load(a + i), Load(b + i)));
    if (i < n)
        Ref().AverageRowsRounded(a + i, b + i, out + i, n - i);
}

void UpsampleRowSse2(const uint8_t* c, uint8_t* out, int outWidth)
{
    const int samples = (outWidth + 1) / 2;
    int i = 0;
    // c[i + 16] must exist for the right neighbours, and 32 outputs must fit.
    for (; i + 16 < samples && 2 * i + 32 <= outWidth; i += 16) {
        __m128i here = Load(c + i);
        __m128i mid = AverageTruncated(here, Load(c + i + 1));
        Store(out + 2 * i, _mm_unpacklo_epi8(here, mid));
        Store(out + 2 * i + 16, _mm_unpackhi_epi8(here, mid));
    }
    if (2 * i < outWidth)
        Ref().UpsampleRow(c + i, out + 2 * i, outWidth - 2 * i);
}

// B, G and R of 8 pixels as 16-bit values before saturation, luma already offset.
struct Bgr16 {
    __m128i b, g, r;
};

inline __m128i Fixed13(__m128i lo, __m128i hi)
{
    const __m128i round = _mm_set1_epi32(4096);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 13);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 13);
    return _mm_packs_epi32(lo, hi);
}

inline Bgr16 Convert8(__m128i y, __m128i u, __m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    // Coefficient pairs for pmaddwd: (y, u) and (y, v) interleaved lanes.
    const __m128i cB = _mm_set1_epi32((14516 << 16) | 8192);
    const __m128i cGyu = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(-2819) << 16) | 8192u));
    const __m128i cGv = _mm_set1_epi32(-5850 & 0xFFFF);
    const __m128i cR = _mm_set1_epi32((11485 << 16) | 8192);
    __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
    __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
    __m128i v0Lo = _mm_unpacklo_epi16(v, zero), v0Hi = _mm_unpackhi_epi16(v, zero);
    Bgr16 o;
    o.b = Fixed13(_mm_madd_epi16(yuLo, cB), _mm_madd_epi16(yuHi, cB));
    o.g = Fixed13(_mm_add_epi32(_mm_madd_epi16(yuLo, cGyu), _mm_madd_epi16(v0Lo, cGv)),
                  _mm_add_epi32(_mm_madd_epi16(yuHi, cGyu), _mm_madd_epi16(v0Hi, cGv)));
    o.r = Fixed13(_mm_madd_epi16(yvLo, cR), _mm_madd_epi16(yvHi, cR));
    return o;
}

// 16 pixels to saturated B, G, R bytes.
inline void Convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaOffset, __m128i& b, __m128i& g,
                      __m128i& r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i yOff = _mm_set1_epi16(static_cast<short>(lumaOffset));
    __m128i y8 = Load(y), u8 = Load(u), v8 = Load(v);
    __m128i yLo = _mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), yOff);
    __m128i yHi = _mm_sub_epi16(_mm_unpackhi_epi8(y8, zero), yOff);
    __m128i uLo = _mm_sub_epi16(_mm_unpacklo_epi8(u8, zero), c128);
    __m128i uHi = _mm_sub_epi16(_mm_unpackhi_epi8(u8, zero), c128);
    __m128i vLo = _mm_sub_epi16(_mm_unpacklo_epi8(v8, zero), c128);
    __m128i vHi = _mm_sub_epi16(_mm_unpackhi_epi8(v8, zero), c128);
    Bgr16 lo = Convert8(yLo, uLo, vLo);
    Bgr16 hi = Convert8(yHi, uHi, vHi);
    b = _mm_packus_epi16(lo.b, hi.b);
    g = _mm_packus_epi16(lo.g, hi.g);
    r = _mm_packus_epi16(lo.r, hi.r);
}

// 16 pixels of B, G, R bytes to 64 bytes of B, G, R, 0.
inline void StoreBgr0(uint8_t* out, __m128i b, __m128i g, __m128i r)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
    Store(out, _mm_unpacklo_epi16(bgLo, r0Lo));
    Store(out + 16, _mm_unpackhi_epi16(bgLo, r0Lo));
    Store(out + 32, _mm_unpacklo_epi16(bgHi, r0Hi));
    Store(out + 48, _mm_unpackhi_epi16(bgHi, r0Hi));
}

void Rgb32RowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        __m128i b, g, r;
        Convert16(y + i, u + i, v + i, 16, b, g, r);
        StoreBgr0(out + 4 * i, b, g, r);
    }
    if (i < width)
        Ref().Rgb32Row(y + i, u + i, v + i, out + 4 * i, width - i);
}

// Four pixels of B, G, R, 0 written as 3 bytes each by overlapping 4-byte
// stores; the fourth byte of the last one lands on the next pixel's place.
inline void StoreBgrQuad(uint8_t* o, __m128i quad)
{
    for (int p = 0; p < 4; ++p) {
        uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(quad));
        std::memcpy(o + 3 * p, &word, 4);
        quad = _mm_srli_si128(quad, 4);
    }
}

void Rgb24RowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    // At least one pixel must follow each group for the overlapping last store.
    for (; i + 16 < width; i += 16) {
        __m128i b, g, r;
        Convert16(y + i, u + i, v + i, 0, b, g, r);
        __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
        __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
        uint8_t* o = out + 3 * i;
        StoreBgrQuad(o, _mm_unpacklo_epi16(bgLo, r0Lo));
        StoreBgrQuad(o + 12, _mm_unpackhi_epi16(bgLo, r0Lo));
        StoreBgrQuad(o + 24, _mm_unpacklo_epi16(bgHi, r0Hi));
        StoreBgrQuad(o + 36, _mm_unpackhi_epi16(bgHi, r0Hi));
    }
    if (i < width)
        Ref().Rgb24Row(y + i, u + i, v + i, out + 3 * i, width - i);
}

void Yuy2RowSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    int i = 0;
    for (; i + 32 <= width; i += 32) {
        __m128i u8 = Load(u + i / 2), v8 = Load(v + i / 2);
        __m128i uvLo = _mm_unpacklo_epi8(u8, v8), uvHi = _mm_unpackhi_epi8(u8, v8);
        __m128i y0 = Load(y + i), y1 = Load(y + i + 16);
        Store(out + 2 * i, _mm_unpacklo_epi8(y0, uvLo));
        Store(out + 2 * i + 16, _mm_unpackhi_epi8(y0, uvLo));
        Store(out + 2 * i + 32, _mm_unpacklo_epi8(y1, uvHi));
        Store(out + 2 * i + 48, _mm_unpackhi_epi8(y1, uvHi));
    }
    if (i < width)
        Ref().Yuy2Row(y + i, u + i / 2, v + i / 2, out + 2 * i, width - i);
}

void AdjustLuminanceSse2(const uint8_t* src, uint8_t* dst, int count, int gain, int offset)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i g = _mm_set1_epi16(static_cast<short>(gain));
    const __m128i o = _mm_set1_epi16(static_cast<short>(offset));
    const __m128i round = _mm_set1_epi16(64);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i p = Load(src + i);
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), g), round), 7);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), g), round), 7);
        Store(dst + i, _mm_packus_epi16(_mm_add_epi16(lo, o), _mm_add_epi16(hi, o)));
    }
    if (i < count)
        Ref().AdjustLuminance(src + i, dst + i, count - i, gain, offset);
}

}  // namespace

void FrameRoutinesInitSse2(FrameRoutines& table)
{
    table.AverageRows = AverageRowsSse2;
    table.AverageRowsRounded = AverageRowsRoundedSse2;
    table.KeepAndAverageRows = KeepAndAverageRowsSse2;
    table.UpsampleRow = UpsampleRowSse2;
    table.Rgb32Row = Rgb32RowSse2;
    table.Rgb24Row = Rgb24RowSse2;
    table.Yuy2Row = Yuy2RowSse2;
    table.AdjustLuminance = AdjustLuminanceSse2;
}

#else

void FrameRoutinesInitSse2(FrameRoutines&) {}

#endif
