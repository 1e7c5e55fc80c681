// AVX variant of the resampler's filter loop: one 256-bit register holds the
// left and right sums of two taps, so two registers carry the reference's
// four partial sums per channel lane for lane.
#include "engine/audio/resample/resampler_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace {

__attribute__((target("avx"))) void DotAvx(const double* in, const double* taps, int count, double* left, double* right)
{
    __m256d sum01 = _mm256_setzero_pd(); // l0 r0 l1 r1
    __m256d sum23 = _mm256_setzero_pd(); // l2 r2 l3 r3
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d t01 = _mm256_set_m128d(_mm_set1_pd(taps[j + 1]), _mm_set1_pd(taps[j]));
        const __m256d t23 = _mm256_set_m128d(_mm_set1_pd(taps[j + 3]), _mm_set1_pd(taps[j + 2]));
        sum01 = _mm256_add_pd(sum01, _mm256_mul_pd(_mm256_loadu_pd(in + 2 * j), t01));
        sum23 = _mm256_add_pd(sum23, _mm256_mul_pd(_mm256_loadu_pd(in + 2 * j + 4), t23));
    }
    alignas(32) double s[8];
    _mm256_store_pd(s, sum01);
    _mm256_store_pd(s + 4, sum23);
    double l0 = s[0], r0 = s[1];
    for (; j < count; j++) {
        l0 += in[2 * j] * taps[j];
        r0 += in[2 * j + 1] * taps[j];
    }
    *left = (l0 + s[2]) + (s[4] + s[6]);
    *right = (r0 + s[3]) + (s[5] + s[7]);
}

} // namespace

void ResamplerDspInitAvx(ResamplerDsp& dsp)
{
    dsp.dot = DotAvx;
}

#else

void ResamplerDspInitAvx(ResamplerDsp&)
{
}

#endif
