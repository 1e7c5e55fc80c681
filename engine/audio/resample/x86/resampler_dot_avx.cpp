// AVX variants of the resampler's filter loop: one 256-bit register holds the
// left and right sums of two taps, so two registers carry the reference's
// four partial sums per channel lane for lane. The batch form runs four
// output samples side by side, whose additions do not wait for each other.
#include "engine/audio/resample/resampler_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace {

__attribute__((target("avx"))) void DotAvx(const double* in, const double* taps, int count, double* left, double* right)
{
    __m256d sum01 = _mm256_setzero_pd();  // l0 r0 l1 r1
    __m256d sum23 = _mm256_setzero_pd();  // l2 r2 l3 r3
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

// Four output samples of one phase: per sample two registers, l0 r0 l1 r1
// and l2 r2 l3 r3; the taps of each step loaded once for the four.
__attribute__((target("avx"))) void Batch4Avx(const double* const in[], const double* taps2, int count, double left[],
                                              double right[])
{
    __m256d lo[4], hi[4];
    for (int k = 0; k < 4; k++)
        lo[k] = hi[k] = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d t01 = _mm256_loadu_pd(taps2 + 2 * j), t23 = _mm256_loadu_pd(taps2 + 2 * j + 4);
        for (int k = 0; k < 4; k++) {
            lo[k] = _mm256_add_pd(lo[k], _mm256_mul_pd(_mm256_loadu_pd(in[k] + 2 * j), t01));
            hi[k] = _mm256_add_pd(hi[k], _mm256_mul_pd(_mm256_loadu_pd(in[k] + 2 * j + 4), t23));
        }
    }
    for (int k = 0; k < 4; k++) {
        // The last count mod 4 taps go to l0 and r0, one after the other.
        __m128d first = _mm256_castpd256_pd128(lo[k]);
        for (int i = j; i < count; i++)
            first = _mm_add_pd(first, _mm_mul_pd(_mm_loadu_pd(in[k] + 2 * i), _mm_loadu_pd(taps2 + 2 * i)));
        alignas(32) double a[4], b[4];
        _mm256_store_pd(a, lo[k]);
        _mm256_store_pd(b, hi[k]);
        alignas(16) double f[2];
        _mm_store_pd(f, first);
        left[k] = (f[0] + a[2]) + (b[0] + b[2]);
        right[k] = (f[1] + a[3]) + (b[1] + b[3]);
    }
}

}  // namespace

void ResamplerDspInitAvx(ResamplerDsp& dsp)
{
    dsp.dot = DotAvx;
    dsp.batch = ResamplerInGroups<4, Batch4Avx>;
}

#else

void ResamplerDspInitAvx(ResamplerDsp&) {}

#endif
