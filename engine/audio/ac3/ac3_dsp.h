// The inverse transform's FFT and overlap, the weighting of channels into
// the mixed signals, and their processor variants. The dispatch table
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

// x[i] += w * c[i] for i < n: one channel's coefficients weighted into a
// mixed signal, each product rounded before it is added.
using Ac3MixAddFunction = void (*)(double* x, const double* c, double w, int n);

// Overlap of a block's 512 windowed samples y with the previous block:
// out[i] = 2 (y[i] + delay[i]) and delay[i] = y[256 + i]; with add, the
// block's samples are added to what an earlier transform of it wrote:
// out[i] += 2 y[i] and delay[i] += y[256 + i].
using Ac3OverlapFunction = void (*)(const float* y, double* delay, double* out, bool add);

struct Ac3TransformDsp {
    Ac3InverseFftFunction inverseFft;
    Ac3MixAddFunction mixAdd;
    Ac3OverlapFunction overlap;
};

void Ac3InverseFftReference(const Ac3TransformTables& t, float* re, float* im, int n);
void Ac3MixAddReference(double* x, const double* c, double w, int n);
void Ac3OverlapReference(const float* y, double* delay, double* out, bool add);

// Portable routine, then the variants that `features` (CpuFeature bits) allow.
void Ac3TransformDspInit(Ac3TransformDsp& dsp, uint32_t features);
// x86/ac3_imdct_avx2.cpp: the variants over dsp (nothing in a build without it).
void Ac3TransformDspInitAvx2(Ac3TransformDsp& dsp);
// The table in use, filled once with the processor's features;
// Ac3TransformDspSelect fills it again with an explicit mask (tests, benchmark).
const Ac3TransformDsp& Ac3TransformDspTable();
void Ac3TransformDspSelect(uint32_t features);
