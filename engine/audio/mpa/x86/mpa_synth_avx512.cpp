// AVX-512 variant of the synthesis filter bank's channel routine: sixteen
// outputs side by side in the lanes of a register, each the reference's
// chain of rounded single-precision products and sums in the reference's
// order. The products and sums use the instructions' rounding forms, which
// the compiler never fuses into a multiply-add (the plain ones it may).
#include "engine/audio/mpa/mpa_synth_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "platform/avx512_intrinsics.h"

#define KESTOMAR_AVX512 __attribute__((target("avx512f")))

namespace {

constexpr int kRound = _MM_FROUND_CUR_DIRECTION;

KESTOMAR_AVX512 inline __m512 Load(const float* p) { return _mm512_loadu_ps(p); }

KESTOMAR_AVX512 inline __m512 Add(__m512 a, __m512 b) { return _mm512_add_round_ps(a, b, kRound); }
KESTOMAR_AVX512 inline __m512 Sub(__m512 a, __m512 b) { return _mm512_sub_round_ps(a, b, kRound); }
KESTOMAR_AVX512 inline __m512 Mul(__m512 a, __m512 b) { return _mm512_mul_round_ps(a, b, kRound); }

KESTOMAR_AVX512 inline __m512 Reverse(__m512 x)
{
    return _mm512_permutexvar_ps(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), x);
}

KESTOMAR_AVX512 inline __m512 Negate(__m512 x)
{
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), _mm512_set1_epi32(INT32_MIN)));
}

KESTOMAR_AVX512 void SynthesizeChannelAvx512(const MpaSynthesisTables& t, const float* s, float (*ring)[64], int slot,
                                             int16_t* out)
{
    // The DCT: S[k] + S[31 - k] and S[k] - S[31 - k] for the sixteen k at
    // once, then even[i] and odd[i] summed over k in order.
    alignas(64) float sums[16], differences[16];
    const __m512 low = Load(s), high = Reverse(Load(s + 16));
    _mm512_store_ps(sums, Add(low, high));
    _mm512_store_ps(differences, Sub(low, high));
    __m512 even = _mm512_setzero_ps(), odd = _mm512_setzero_ps();
    for (int k = 0; k < 16; k++) {
        even = Add(even, Mul(_mm512_set1_ps(sums[k]), Load(t.cosineEven[k])));
        odd = Add(odd, Mul(_mm512_set1_ps(differences[k]), Load(t.cosineOdd[k])));
    }
    // a[2i] = even[i], a[2i + 1] = odd[i], and a[32] = 0.
    alignas(64) float a[48];
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_store_ps(a, _mm512_permutex2var_ps(even, first, odd));
    _mm512_store_ps(a + 16, _mm512_permutex2var_ps(even, second, odd));
    _mm512_store_ps(a + 32, _mm512_setzero_ps());

    float* v = ring[slot];
    _mm512_storeu_ps(v, Load(a + 16));
    // V[16] = 0 (not -0), V[17..31] = -A[31..17].
    _mm512_storeu_ps(v + 16, _mm512_mask_mov_ps(Negate(Reverse(Load(a + 17))), 1, _mm512_setzero_ps()));
    _mm512_storeu_ps(v + 32, Negate(Reverse(Load(a + 1))));
    _mm512_storeu_ps(v + 48, Negate(Load(a)));

    __m512 sum0 = _mm512_setzero_ps(), sum1 = _mm512_setzero_ps();
    for (int i = 0; i < 16; i++) {
        const float* d = t.window + 32 * i;
        const float* h = ring[(slot + i) & 15] + ((i & 1) ? 32 : 0);
        sum0 = Add(sum0, Mul(Load(d), Load(h)));
        sum1 = Add(sum1, Mul(Load(d + 16), Load(h + 16)));
    }
    // Adding and removing 1.5 x 2^23 rounds to the nearest integer (halves to
    // even); the conversion saturates to 16 bits as the reference clips.
    const __m512 scale = _mm512_set1_ps(32768.0f), magic = _mm512_set1_ps(12582912.0f);
    const __m512i value0 = _mm512_cvttps_epi32(Sub(Add(Mul(sum0, scale), magic), magic));
    const __m512i value1 = _mm512_cvttps_epi32(Sub(Add(Mul(sum1, scale), magic), magic));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtsepi32_epi16(value0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm512_cvtsepi32_epi16(value1));
}

}  // namespace

void MpaSynthesisDspInitAvx512(MpaSynthesisDsp& dsp) { dsp.channel = SynthesizeChannelAvx512; }

#else

void MpaSynthesisDspInitAvx512(MpaSynthesisDsp&) {}

#endif
