// AVX2 variants of the inverse transform's FFT and of the mix. The FFT's
// pass over the groups of 8 takes eight groups at once: an 8 x 8 transpose
// puts element p of every group into register p, the reference's operations
// then run lane by lane, and a second transpose puts the results back. The
// later stages take eight butterflies at once, the mix and the overlap four
// values.
// The target holds no fused multiply-add, so every product is rounded before
// it is added, as in the reference.
#include "engine/audio/ac3/ac3_dsp.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

// Each function below carries this attribute, so its AVX2 intrinsics compile without AVX2 being
// enabled for the whole file.
#define KESTOMAR_AVX2 __attribute__((target("avx2")))

namespace {

// Rows r[0..7] become columns.
KESTOMAR_AVX2 inline void Transpose8(__m256* r)
{
    // Unpacking interleaves row pairs within each 128-bit lane: t0 holds r0[0], r1[0], r0[1],
    // r1[1] in its low lane and the same pattern for elements 4 and 5 in its high lane.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // Shuffling takes 64-bit pairs from two unpacked rows: s0 becomes r0[0], r1[0], r2[0], r3[0]
    // in its low lane and the same rows' element 4 in its high lane.
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // Selector 0x20 joins the low lanes of s0 and s4 into column 0 (element 0 of rows 0 to 7);
    // selector 0x31 below joins the high lanes into column 4.
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The stages of size 2, 4 and 8 of the eight groups of 8 at re, im.
KESTOMAR_AVX2 inline void FirstStages(float* re, float* im)
{
    // Register p is loaded with group p, the eight floats at offset 8p; after the transposes, lane
    // g of register p holds element p of group g.
    __m256 R[8], I[8];
    for (int p = 0; p < 8; p++) {
        R[p] = _mm256_loadu_ps(re + 8 * p);
        I[p] = _mm256_loadu_ps(im + 8 * p);
    }
    Transpose8(R);
    Transpose8(I);
    __m256 zr[8], zi[8];
    // The size-2 and size-4 stages for elements q to q+3: zr/zi[q+1] is b + i·d and zr/zi[q+3] is
    // b − i·d, the positive-exponent twiddle.
    for (int q = 0; q < 8; q += 4) {
        const __m256 ar = _mm256_add_ps(R[q], R[q + 1]), ai = _mm256_add_ps(I[q], I[q + 1]);
        const __m256 br = _mm256_sub_ps(R[q], R[q + 1]), bi = _mm256_sub_ps(I[q], I[q + 1]);
        const __m256 cr = _mm256_add_ps(R[q + 2], R[q + 3]), ci = _mm256_add_ps(I[q + 2], I[q + 3]);
        const __m256 dr = _mm256_sub_ps(R[q + 2], R[q + 3]), di = _mm256_sub_ps(I[q + 2], I[q + 3]);
        zr[q] = _mm256_add_ps(ar, cr), zi[q] = _mm256_add_ps(ai, ci);
        zr[q + 2] = _mm256_sub_ps(ar, cr), zi[q + 2] = _mm256_sub_ps(ai, ci);
        zr[q + 1] = _mm256_sub_ps(br, di), zi[q + 1] = _mm256_add_ps(bi, dr);
        zr[q + 3] = _mm256_add_ps(br, di), zi[q + 3] = _mm256_sub_ps(bi, dr);
    }
    // The size-8 stage multiplies z4 to z7 by e^{ikπ/4} for k = 0 to 3. For k = 2 the product i·z6
    // is (−zi6, zr6), and XOR with −0.0 flips the sign bit exactly, with no rounding.
    const __m256 h = _mm256_set1_ps(0.70710678118654752f);
    const __m256 minusH = _mm256_set1_ps(-0.70710678118654752f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 tr[4] = {zr[4], _mm256_mul_ps(h, _mm256_sub_ps(zr[5], zi[5])), _mm256_xor_ps(zi[6], sign),
                          _mm256_mul_ps(minusH, _mm256_add_ps(zr[7], zi[7]))};
    const __m256 ti[4] = {zi[4], _mm256_mul_ps(h, _mm256_add_ps(zr[5], zi[5])), zr[6],
                          _mm256_mul_ps(h, _mm256_sub_ps(zr[7], zi[7]))};
    // Outputs k and k+4 are the sum and the difference of z_k and its twiddled partner t_k.
    for (int k = 0; k < 4; k++) {
        R[k] = _mm256_add_ps(zr[k], tr[k]), I[k] = _mm256_add_ps(zi[k], ti[k]);
        R[4 + k] = _mm256_sub_ps(zr[k], tr[k]), I[4 + k] = _mm256_sub_ps(zi[k], ti[k]);
    }
    Transpose8(R);
    Transpose8(I);
    for (int p = 0; p < 8; p++) {
        _mm256_storeu_ps(re + 8 * p, R[p]);
        _mm256_storeu_ps(im + 8 * p, I[p]);
    }
}

// FirstStages consumes 64 floats per step, so n is taken as a multiple of 64. The later stages
// begin at size 16, where half is a multiple of 8 and fits the eight-wide loop.
KESTOMAR_AVX2 void InverseFftAvx2(const Ac3TransformTables& t, float* re, float* im, int n)
{
    for (int i = 0; i < n; i += 64)
        FirstStages(re + i, im + i);
    for (int size = 16; size <= n; size <<= 1) {
        const int half = size >> 1;
        // The per-stage twiddles lie end to end, with the stage of half h at offset h − 4. For
        // example, half 8 reads entries 4 to 11 and half 16 reads entries 12 to 27.
        const float* wr = t.stageRe + half - 4;
        const float* wi = t.stageIm + half - 4;
        for (int start = 0; start < n; start += size) {
            float* ar = re + start;
            float* ai = im + start;
            float* br = ar + half;
            float* bi = ai + half;
            // Both halves are loaded before anything is stored, so the in-place butterfly b = y −
            // x·w, a = y + x·w reads no value it has already written.
            for (int k = 0; k < half; k += 8) {
                const __m256 c = _mm256_loadu_ps(wr + k), s = _mm256_loadu_ps(wi + k);
                const __m256 xr = _mm256_loadu_ps(br + k), xi = _mm256_loadu_ps(bi + k);
                const __m256 yr = _mm256_loadu_ps(ar + k), yi = _mm256_loadu_ps(ai + k);
                const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(xr, c), _mm256_mul_ps(xi, s));
                const __m256 ti = _mm256_add_ps(_mm256_mul_ps(xr, s), _mm256_mul_ps(xi, c));
                _mm256_storeu_ps(br + k, _mm256_sub_ps(yr, tr));
                _mm256_storeu_ps(bi + k, _mm256_sub_ps(yi, ti));
                _mm256_storeu_ps(ar + k, _mm256_add_ps(yr, tr));
                _mm256_storeu_ps(ai + k, _mm256_add_ps(yi, ti));
            }
        }
    }
}

KESTOMAR_AVX2 void MixAddAvx2(double* x, const double* c, double w, int n)
{
    const __m256d weight = _mm256_set1_pd(w);
    int i = 0;
    // Four doubles per step; the scalar loop takes the last n mod 4 values.
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(x + i, _mm256_add_pd(_mm256_loadu_pd(x + i), _mm256_mul_pd(weight, _mm256_loadu_pd(c + i))));
    for (; i < n; i++)
        x[i] += w * c[i];
}

// The first 256 floats of y become output, and the last 256 are held in delay for the next block.
// Only the path with add false brings the held half into out and overwrites it; with add true, the
// transform is summed into the same out and delay.
KESTOMAR_AVX2 void OverlapAvx2(const float* y, double* delay, double* out, bool add)
{
    const __m256d two = _mm256_set1_pd(2.0);
    for (int i = 0; i < 256; i += 4) {
        // Four floats are widened exactly to double before the factor of 2 and the sums.
        const __m256d now = _mm256_cvtps_pd(_mm_loadu_ps(y + i));
        const __m256d later = _mm256_cvtps_pd(_mm_loadu_ps(y + 256 + i));
        const __m256d held = _mm256_loadu_pd(delay + i);
        if (add) {
            _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_loadu_pd(out + i), _mm256_mul_pd(two, now)));
            _mm256_storeu_pd(delay + i, _mm256_add_pd(held, later));
        } else {
            _mm256_storeu_pd(out + i, _mm256_mul_pd(two, _mm256_add_pd(now, held)));
            _mm256_storeu_pd(delay + i, later);
        }
    }
}

}  // namespace

void Ac3TransformDspInitAvx2(Ac3TransformDsp& dsp)
{
    // Only these three pointers are replaced; other members of dsp keep their values.
    dsp.inverseFft = InverseFftAvx2;
    dsp.mixAdd = MixAddAvx2;
    dsp.overlap = OverlapAvx2;
}

#else

// On other targets dsp is left unchanged, so whatever functions it already holds stay in use.
void Ac3TransformDspInitAvx2(Ac3TransformDsp&) {}

#endif
