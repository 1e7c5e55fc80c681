// SSE2 variants of the video decoder's block routines: the AP-922 transform,
// the 32 prediction routines of both rounding families and the add step.
// Each gives exactly the numbers of its portable routine.
#include "engine/video/video_dsp.h"

#include <utility>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include "engine/video/video_idct_tables.h"

namespace {

// ---- AP-922 -------------------------------------------------------------------

// The row tables (video_idct_tables.h) and the rounders, four to a register.
struct alignas(16) Ap922Sse2Tables {
    Ap922PairedRows rows;
    int32_t rounder[8][4];
};

const Ap922Sse2Tables& Sse2Tables()
{
    static const Ap922Sse2Tables tables = [] {
        Ap922Sse2Tables t{Ap922Paired(), {}};
        for (int r = 0; r < 8; r++)
            for (int i = 0; i < 4; i++)
                t.rounder[r][i] = Ap922().rounder[r];
        return t;
    }();
    return tables;
}

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// The transform of block into eight rows of results.
inline void Ap922Rows(const int16_t* block, __m128i out[8])
{
    __m128i x[8];
    const Ap922Sse2Tables& t = Sse2Tables();
    for (int r = 0; r < 8; r++) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        // Words x0 x2 x1 x3 | x4 x6 x5 x7, then each pair spread over the register.
        __m128i order = _mm_shufflehi_epi16(_mm_shufflelo_epi16(row, 0xD8), 0xD8);
        __m128i x02 = _mm_shuffle_epi32(order, 0x00), x13 = _mm_shuffle_epi32(order, 0x55);
        __m128i x46 = _mm_shuffle_epi32(order, 0xAA), x57 = _mm_shuffle_epi32(order, 0xFF);
        __m128i even = _mm_add_epi32(_mm_add_epi32(Load(t.rounder[r]), _mm_madd_epi16(x02, Load(t.rows.even[r][0]))),
                                     _mm_madd_epi16(x46, Load(t.rows.even[r][1])));
        __m128i odd =
            _mm_add_epi32(_mm_madd_epi16(x13, Load(t.rows.odd[r][0])), _mm_madd_epi16(x57, Load(t.rows.odd[r][1])));
        __m128i lo = _mm_add_epi32(even, odd);
        __m128i hi = _mm_shuffle_epi32(_mm_sub_epi32(even, odd), 0x1B);  // outputs 7..4 back into 4..7
        x[r] = _mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11));
    }
    // Column pass on all eight columns at once, as the portable routine does it.
    const __m128i T1 = _mm_set1_epi16(kAp922T1), T2 = _mm_set1_epi16(kAp922T2);
    const __m128i T3 = _mm_set1_epi16(kAp922T3), C4 = _mm_set1_epi16(kAp922C4);
    __m128i p = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(T3, x[3]), x[3]), x[5]);
    __m128i q = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(T3, x[5]), x[5]), x[3]);
    __m128i r = _mm_adds_epi16(_mm_mulhi_epi16(T1, x[7]), x[1]);
    __m128i u = _mm_subs_epi16(_mm_mulhi_epi16(T1, x[1]), x[7]);
    __m128i b0 = _mm_adds_epi16(r, q), b3 = _mm_subs_epi16(u, p);
    __m128i e = _mm_subs_epi16(r, q), f = _mm_adds_epi16(u, p);
    __m128i h1 = _mm_mulhi_epi16(_mm_adds_epi16(e, f), C4), h2 = _mm_mulhi_epi16(_mm_subs_epi16(e, f), C4);
    __m128i b1 = _mm_adds_epi16(h1, h1), b2 = _mm_adds_epi16(h2, h2);
    __m128i g = _mm_subs_epi16(_mm_mulhi_epi16(T2, x[2]), x[6]);
    __m128i h = _mm_adds_epi16(_mm_mulhi_epi16(T2, x[6]), x[2]);
    __m128i s04 = _mm_adds_epi16(x[0], x[4]), d04 = _mm_subs_epi16(x[0], x[4]);
    __m128i a0 = _mm_adds_epi16(s04, h), a3 = _mm_subs_epi16(s04, h);
    __m128i a1 = _mm_adds_epi16(d04, g), a2 = _mm_subs_epi16(d04, g);
    out[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
    out[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
    out[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
    out[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
    out[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
    out[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
    out[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
    out[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
}

void IdctAp922Sse2(int16_t* block)
{
    __m128i rows[8];
    Ap922Rows(block, rows);
    for (int r = 0; r < 8; r++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), rows[r]);
}

// Transform, write into the picture (adding to the prediction or putting with
// the 128 offset) and clear the coefficients.
template <bool Add> void Ap922WriteSse2(const int16_t* block, uint8_t* dst, int stride)
{
    __m128i rows[8];
    Ap922Rows(block, rows);
    const __m128i zero = _mm_setzero_si128(), offset = _mm_set1_epi16(128);
    for (int r = 0; r < 8; r++, dst += stride) {
        __m128i v;
        if constexpr (Add)
            v = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero),
                               rows[r]);
        else
            v = _mm_adds_epi16(rows[r], offset);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(const_cast<int16_t*>(block) + 8 * r), zero);
    }
}

template <bool Add>
void Ap922WritePairSse2(int16_t* a, uint8_t* dstA, int strideA, int16_t* b, uint8_t* dstB, int strideB)
{
    Ap922WriteSse2<Add>(a, dstA, strideA);
    Ap922WriteSse2<Add>(b, dstB, strideB);
}

// ---- prediction ------------------------------------------------------------------

template <int W> inline __m128i LoadBytes(const uint8_t* p)
{
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int W> inline void StoreBytes(uint8_t* p, __m128i v)
{
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Exact (a + b + c + d + 2) >> 2 from byte averages: the cascaded average is
// one too high exactly when a pair differs in its lowest bit and so do the
// two pair averages. The averaged form (index 7) is the byte average of that
// result with the destination, which equals (a + b + c + d + 4p + 6) >> 3.
// The pair average and difference of a source row serve two output rows.
template <int W, int Index> void PredictExactBothHalvesSse2(uint8_t* dst, const uint8_t* src, int stride, int h)
{
    constexpr bool average = Index & 4;
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = LoadBytes<W>(src), b = LoadBytes<W>(src + 1);
    __m128i ab = _mm_avg_epu8(a, b), abOdd = _mm_xor_si128(a, b);
    for (int row = 0; row < h; row++, src += stride, dst += stride) {
        const __m128i c = LoadBytes<W>(src + stride), d = LoadBytes<W>(src + stride + 1);
        const __m128i cd = _mm_avg_epu8(c, d), cdOdd = _mm_xor_si128(c, d);
        const __m128i odd = _mm_and_si128(_mm_or_si128(abOdd, cdOdd), _mm_xor_si128(ab, cd));
        __m128i v = _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(odd, one));
        if constexpr (average)
            v = _mm_avg_epu8(v, LoadBytes<W>(dst));
        StoreBytes<W>(dst, v);
        ab = cd;
        abOdd = cdOdd;
    }
}

// Byte averages in cascade: across (half x), then down (half y; each source
// row serves two output rows), then with the destination (averaged forms).
template <int W, int Index> void PredictByteAverageSse2(uint8_t* dst, const uint8_t* src, int stride, int h)
{
    constexpr bool halfX = Index & 2, halfY = Index & 1, average = Index & 4;
    auto across = [](const uint8_t* p) {
        return halfX ? _mm_avg_epu8(LoadBytes<W>(p), LoadBytes<W>(p + 1)) : LoadBytes<W>(p);
    };
    __m128i above = halfY ? across(src) : _mm_setzero_si128();
    for (int row = 0; row < h; row++, src += stride, dst += stride) {
        __m128i v;
        if constexpr (halfY) {
            const __m128i below = across(src + stride);
            v = _mm_avg_epu8(above, below);
            above = below;
        } else {
            v = across(src);
        }
        if constexpr (average)
            v = _mm_avg_epu8(v, LoadBytes<W>(dst));
        StoreBytes<W>(dst, v);
    }
}

// The rounding byte average gives the exact results too unless half x and
// half y are both set (indices 3 and 7, corrected above): (a + b + 1) >> 1 is one average, and
// (a + c + 2p + 3) >> 2 equals the average of that average with p.
template <int W, int... I>
void FillPredictSse2(PredictFn (&exact)[8], PredictFn (&byteAverage)[8], std::integer_sequence<int, I...>)
{
    ((exact[I] = (I & 3) == 3 ? PredictExactBothHalvesSse2<W, I> : PredictByteAverageSse2<W, I>), ...);
    ((byteAverage[I] = PredictByteAverageSse2<W, I>), ...);
}

// ---- add step ----------------------------------------------------------------------

void AddBlockSse2(const int16_t* block, uint8_t* dst, int stride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int row = 0; row < 8; row++, dst += stride) {
        __m128i residual = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
        __m128i samples = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(samples, residual), zero));
    }
}

void PutBlockSse2(const int16_t* block, uint8_t* dst, int stride)
{
    const __m128i offset = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    for (int row = 0; row < 8; row++, dst += stride) {
        __m128i residual = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(_mm_adds_epi16(residual, offset), zero));
    }
}

}  // namespace

void VideoDspInitSse2(VideoDsp& dsp)
{
    FillPredictSse2<16>(dsp.exact[0], dsp.byteAverage[0], std::make_integer_sequence<int, 8>{});
    FillPredictSse2<8>(dsp.exact[1], dsp.byteAverage[1], std::make_integer_sequence<int, 8>{});
    dsp.ap922 = IdctAp922Sse2;
    dsp.addBlock = AddBlockSse2;
    dsp.putBlock = PutBlockSse2;
    dsp.ap922Add = Ap922WriteSse2<true>;
    dsp.ap922Put = Ap922WriteSse2<false>;
    dsp.ap922AddPair = Ap922WritePairSse2<true>;
    dsp.ap922PutPair = Ap922WritePairSse2<false>;
}

#else

void VideoDspInitSse2(VideoDsp&) {}

#endif
