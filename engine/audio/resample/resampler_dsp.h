// The resampler's filter loop and its processor-specific variants. The
// dispatch table starts with the portable reference and takes a variant
// only where the processor has it (platform/cpu_features.h); every variant
// gives the reference's results bit for bit (same partial sums, same order,
// no fused multiply-add).
#pragma once

#include <cstdint>

// One output sample: the dot products of count taps with the interleaved
// stereo input (left at in[2j], right at in[2j+1]), kept as four partial sums
// per channel (tap j goes to sum j mod 4; the last count mod 4 taps to sum 0)
// added as (s0 + s1) + (s2 + s3).
using ResamplerDotFunction = void (*)(const double* in, const double* taps, int count, double* left, double* right);

// n output samples of one filter phase in one call: for each k < n the dot
// products of ResamplerDotFunction over in[k] and count taps (the same
// partial sums in the same order), the taps shared and given twice in a row
// (taps2[2j] = taps2[2j + 1] = tap j), so that a vector of interleaved
// stereo input meets its taps lane for lane. The variants work on several
// output samples at once: the additions of one sample depend on each other,
// those of different samples do not, and each tap is loaded once for all.
constexpr int kResamplerBatch = 8;  // output samples of one phase handed over at most
using ResamplerBatchFunction = void (*)(int n, const double* const in[], const double* taps2, int count, double left[],
                                        double right[]);

// A batch routine made of a kernel that sums exactly Group output samples: a
// last group cut short takes its last window again, and the extra sums are
// dropped.
template <int Group,
          void (*Kernel)(const double* const in[], const double* taps2, int count, double left[], double right[])>
void ResamplerInGroups(int n, const double* const in[], const double* taps2, int count, double left[], double right[])
{
    for (int k = 0; k < n; k += Group) {
        const double* group[Group];
        double l[Group], r[Group];
        for (int i = 0; i < Group; i++)
            group[i] = in[k + i < n ? k + i : n - 1];
        Kernel(group, taps2, count, l, r);
        for (int i = 0; i < Group && k + i < n; i++) {
            left[k + i] = l[i];
            right[k + i] = r[i];
        }
    }
}

struct ResamplerDsp {
    ResamplerDotFunction dot;
    ResamplerBatchFunction batch;
};

void ResamplerDotReference(const double* in, const double* taps, int count, double* left, double* right);
void ResamplerBatchReference(int n, const double* const in[], const double* taps2, int count, double left[],
                             double right[]);

// Portable routine, then the variants that `features` (CpuFeature bits) allow.
void ResamplerDspInit(ResamplerDsp& dsp, uint32_t features);
void ResamplerDspInitReference(ResamplerDsp& dsp);
// x86/resampler_dot_avx.cpp: the AVX variants over dsp (nothing in a build without them).
void ResamplerDspInitAvx(ResamplerDsp& dsp);
// x86/resampler_dot_avx512.cpp: the AVX-512 variant over dsp (likewise).
void ResamplerDspInitAvx512(ResamplerDsp& dsp);
// The table in use, filled once with the processor's features;
// ResamplerDspSelect fills it again with an explicit mask (tests).
const ResamplerDsp& ResamplerDspTable();
void ResamplerDspSelect(uint32_t features);
