// AVX-512 variant of the resampler's batch filter loop: one 512-bit register
// holds the reference's eight partial sums of an output sample (l0 r0 l1 r1
// l2 r2 l3 r3) lane for lane, and eight output samples of one phase run side
// by side, so that their additions do not wait for each other and each tap
// is loaded once for the eight. Each product is rounded and then added, as
// the reference does (no fused multiply-add).
#include "engine/audio/resample/resampler_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "platform/avx512_intrinsics.h"

#define KESTOMAR_AVX512 __attribute__((target("avx512f")))

namespace {

// acc + a x b with the product rounded before the addition. The rounding
// forms of the instructions are never fused into a multiply-add (the plain
// ones may be, where the compiler contracts expressions).
KESTOMAR_AVX512 inline __m512d AddProduct(__m512d acc, __m512d a, __m512d b)
{
    constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
    return _mm512_add_round_pd(acc, _mm512_mul_round_pd(a, b, kRound), kRound);
}

// The same in the two lowest lanes only (l0 and r0).
KESTOMAR_AVX512 inline __m512d AddProductLow(__m512d acc, const double* a, const double* b)
{
    constexpr int kRound = _MM_FROUND_CUR_DIRECTION;
    const __m512d product =
        _mm512_maskz_mul_round_pd(0x3, _mm512_maskz_loadu_pd(0x3, a), _mm512_maskz_loadu_pd(0x3, b), kRound);
    return _mm512_mask_add_round_pd(acc, 0x3, acc, product, kRound);
}

// Eight output samples of one phase, one register each; the taps of each
// step loaded once for the eight.
KESTOMAR_AVX512 void Batch8Avx512(const double* const in[], const double* taps2, int count, double left[],
                                  double right[])
{
    __m512d acc[8];
    for (auto& a : acc)
        a = _mm512_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m512d t = _mm512_loadu_pd(taps2 + 2 * j);
        for (int k = 0; k < 8; k++)
            acc[k] = AddProduct(acc[k], _mm512_loadu_pd(in[k] + 2 * j), t);
    }
    for (int k = 0; k < 8; k++) {
        // The last count mod 4 taps go to l0 and r0, one after the other.
        for (int i = j; i < count; i++)
            acc[k] = AddProductLow(acc[k], in[k] + 2 * i, taps2 + 2 * i);
        alignas(64) double s[8];
        _mm512_store_pd(s, acc[k]);
        left[k] = (s[0] + s[2]) + (s[4] + s[6]);
        right[k] = (s[1] + s[3]) + (s[5] + s[7]);
    }
}

}  // namespace

void ResamplerDspInitAvx512(ResamplerDsp& dsp) { dsp.batch = ResamplerInGroups<8, Batch8Avx512>; }

#else

void ResamplerDspInitAvx512(ResamplerDsp&) {}

#endif
