// The inverse transform's FFT and its processor variants. The dispatch table
// starts with the portable reference and takes a variant only where the
// processor has it (platform/cpu_features.h). Every variant gives the
// reference's values bit for bit: each output is the same chain of
// single-precision operations in the same order (no fused multiply-add),
// several outputs side by side in vector lanes.
#pragma once

#include <cstdint>

#include "engine/audio/ac3/ac3_decoder.h"

// In-place inverse complex FFT (positive exponent, no scaling) of n = 64 or
// 128 points held as separate real and imaginary arrays, whose input already
// stands in bit-reversed order: the stages of size 2, 4 and 8 in one pass
// over each group of 8, then the stages of size 16 to n.
using Ac3InverseFftFunction = void (*)(const Ac3TransformTables& t, float* re, float* im, int n);

struct Ac3TransformDsp {
    Ac3InverseFftFunction inverseFft;
};

void Ac3InverseFftReference(const Ac3TransformTables& t, float* re, float* im, int n);

// Portable routine, then the variants that `features` (CpuFeature bits) allow.
void Ac3TransformDspInit(Ac3TransformDsp& dsp, uint32_t features);
// x86/ac3_imdct_avx2.cpp: the variant over dsp (nothing in a build without it).
void Ac3TransformDspInitAvx2(Ac3TransformDsp& dsp);
// The table in use, filled once with the processor's features;
// Ac3TransformDspSelect fills it again with an explicit mask (tests, benchmark).
const Ac3TransformDsp& Ac3TransformDspTable();
void Ac3TransformDspSelect(uint32_t features);
