// AVX2 variant of the synthesis filter bank's channel routine: eight outputs
// side by side in the lanes of a register, each the reference's chain of
// rounded single-precision products and sums in the reference's order. The
// target holds no fused multiply-add, so every product is rounded before it
// is added, as in the reference.
#include "engine/audio/mpa/mpa_synth_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

KESTOMAR_AVX2 inline __m256 Load(const float* p) { return _mm256_loadu_ps(p); }

// Eight values of a, reversed and negated: -a[7], ..., -a[0].
KESTOMAR_AVX2 inline __m256 NegatedReverse(const float* a)
{
    const __m256 reversed = _mm256_permutevar8x32_ps(Load(a), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    return _mm256_xor_ps(reversed, _mm256_set1_ps(-0.0f));
}

// The DCT: even[i] and odd[i] (two registers each), k in order.
KESTOMAR_AVX2 inline void Dct(const MpaSynthesisTables& t, const float* s, float* a)
{
    alignas(32) float sums[16], differences[16];
    for (int h = 0; h < 16; h += 8) {
        // s[31 - k] for k = h .. h + 7: the upper subbands reversed.
        const __m256 low = Load(s + h);
        const __m256 high = _mm256_permutevar8x32_ps(Load(s + 24 - h), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        _mm256_store_ps(sums + h, _mm256_add_ps(low, high));
        _mm256_store_ps(differences + h, _mm256_sub_ps(low, high));
    }
    __m256 even0 = _mm256_setzero_ps(), even1 = _mm256_setzero_ps();
    __m256 odd0 = _mm256_setzero_ps(), odd1 = _mm256_setzero_ps();
    for (int k = 0; k < 16; k++) {
        const __m256 sum = _mm256_broadcast_ss(sums + k);
        const __m256 difference = _mm256_broadcast_ss(differences + k);
        even0 = _mm256_add_ps(even0, _mm256_mul_ps(sum, Load(t.cosineEven[k])));
        even1 = _mm256_add_ps(even1, _mm256_mul_ps(sum, Load(t.cosineEven[k] + 8)));
        odd0 = _mm256_add_ps(odd0, _mm256_mul_ps(difference, Load(t.cosineOdd[k])));
        odd1 = _mm256_add_ps(odd1, _mm256_mul_ps(difference, Load(t.cosineOdd[k] + 8)));
    }
    // a[2i] = even[i], a[2i + 1] = odd[i]; the unpacks work per 128-bit half.
    const __m256 lo0 = _mm256_unpacklo_ps(even0, odd0), hi0 = _mm256_unpackhi_ps(even0, odd0);
    const __m256 lo1 = _mm256_unpacklo_ps(even1, odd1), hi1 = _mm256_unpackhi_ps(even1, odd1);
    _mm256_storeu_ps(a, _mm256_permute2f128_ps(lo0, hi0, 0x20));
    _mm256_storeu_ps(a + 8, _mm256_permute2f128_ps(lo0, hi0, 0x31));
    _mm256_storeu_ps(a + 16, _mm256_permute2f128_ps(lo1, hi1, 0x20));
    _mm256_storeu_ps(a + 24, _mm256_permute2f128_ps(lo1, hi1, 0x31));
}

KESTOMAR_AVX2 void SynthesizeChannelAvx2(const MpaSynthesisTables& t, const float* s, float (*ring)[64], int slot,
                                         int16_t* out)
{
    alignas(32) float a[40];
    Dct(t, s, a);
    a[32] = 0.0f;
    float* v = ring[slot];
    _mm256_storeu_ps(v, Load(a + 16));
    _mm256_storeu_ps(v + 8, Load(a + 24));
    // V[16] = 0 (not -0), V[17..23] = -A[31..25].
    _mm256_storeu_ps(v + 16, _mm256_blend_ps(NegatedReverse(a + 25), _mm256_setzero_ps(), 1));
    _mm256_storeu_ps(v + 24, NegatedReverse(a + 17));
    _mm256_storeu_ps(v + 32, NegatedReverse(a + 9));
    _mm256_storeu_ps(v + 40, NegatedReverse(a + 1));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    _mm256_storeu_ps(v + 48, _mm256_xor_ps(Load(a), sign));
    _mm256_storeu_ps(v + 56, _mm256_xor_ps(Load(a + 8), sign));

    __m256 sum[4];
    for (auto& x : sum)
        x = _mm256_setzero_ps();
    for (int i = 0; i < 16; i++) {
        const float* d = t.window + 32 * i;
        const float* h = ring[(slot + i) & 15] + ((i & 1) ? 32 : 0);
        for (int q = 0; q < 4; q++)
            sum[q] = _mm256_add_ps(sum[q], _mm256_mul_ps(Load(d + 8 * q), Load(h + 8 * q)));
    }
    // Adding and removing 1.5 x 2^23 rounds to the nearest integer (halves to
    // even); the truncating conversion then only drops nothing, and the packs
    // saturate to 16 bits as the reference clips.
    const __m256 scale = _mm256_set1_ps(32768.0f), magic = _mm256_set1_ps(12582912.0f);
    __m256i value[4];
    for (int q = 0; q < 4; q++) {
        const __m256 scaled = _mm256_mul_ps(sum[q], scale);
        value[q] = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(scaled, magic), magic));
    }
    // packs works per 128-bit half: 0-3 8-11 4-7 12-15, put back in order.
    for (int q = 0; q < 4; q += 2) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(value[q], value[q + 1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * q), packed);
    }
}

}  // namespace

void MpaSynthesisDspInitAvx2(MpaSynthesisDsp& dsp) { dsp.channel = SynthesizeChannelAvx2; }

#else

void MpaSynthesisDspInitAvx2(MpaSynthesisDsp&) {}

#endif
