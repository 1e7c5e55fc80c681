// The resampler's filter loop and its processor-specific variants. The
// dispatch table starts with the portable reference and takes a variant
// only where the processor has it; every variant gives the reference's
// results bit for bit (same partial sums, same order, no fused multiply-add).
#pragma once

// One output sample: the dot products of count taps with the interleaved
// stereo input (left at in[2j], right at in[2j+1]), kept as four partial sums
// per channel (tap j goes to sum j mod 4; the last count mod 4 taps to sum 0)
// added as (s0 + s1) + (s2 + s3).
using ResamplerDotFunction = void (*)(const double* in, const double* taps, int count, double* left, double* right);

struct ResamplerDsp {
    ResamplerDotFunction dot;
};

void ResamplerDotReference(const double* in, const double* taps, int count, double* left, double* right);
// Null when this build or this processor has no AVX.
ResamplerDotFunction ResamplerDotAvx();

const ResamplerDsp& ResamplerDispatch();
