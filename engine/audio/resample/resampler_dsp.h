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

struct ResamplerDsp {
    ResamplerDotFunction dot;
};

void ResamplerDotReference(const double* in, const double* taps, int count, double* left, double* right);

// Portable routine, then the variants that `features` (CpuFeature bits) allow.
void ResamplerDspInit(ResamplerDsp& dsp, uint32_t features);
void ResamplerDspInitReference(ResamplerDsp& dsp);
// x86/resampler_dot_avx.cpp: the AVX variant over dsp (nothing in a build without it).
void ResamplerDspInitAvx(ResamplerDsp& dsp);
// The table in use, filled once with the processor's features;
// ResamplerDspSelect fills it again with an explicit mask (tests).
const ResamplerDsp& ResamplerDspTable();
void ResamplerDspSelect(uint32_t features);
