// The synthesis filter bank's per-channel routine and its processor
// variants. The dispatch table starts with the portable reference and takes
// a variant only where the processor has it (platform/cpu_features.h). Every
// variant gives the reference's samples bit for bit: each output is the same
// chain of single-precision products and sums in the same order (no fused
// multiply-add, the products rounded before they are added), several outputs
// side by side in vector lanes.
#pragma once

#include <cstdint>

struct MpaSynthesisTables {
    alignas(64) float window[512];  // D[i] of the standard
    // cos(pi m (2k+1) / 64) for k below 16, by k, for the even m = 2i and
    // the odd m = 2i + 1: since the term of 31 - k is (-1)^m times the term
    // of k, even outputs need only S[k] + S[31-k] and odd ones S[k] - S[31-k].
    alignas(64) float cosineEven[16][16];
    alignas(64) float cosineOdd[16][16];
    MpaSynthesisTables();
};
const MpaSynthesisTables& MpaSynthesisTablesInstance();

// One channel's group of 32 subband samples s: the 32-point DCT-II
//   A[m] = sum over k < 16 of (S[k] + (-1)^m S[31-k]) cos(pi m (2k+1) / 64),
// summed over k in order, each product rounded and added; the 64 values of
// V written into ring[slot]: V[0..15] = A[16..31], V[16] = 0,
// V[17..31] = -A[31..17], V[32..47] = -A[16..1], V[48..63] = -A[0..15];
// then for each output j the window sum over i = 0..15 in order of
// D[32 i + j] x ring[(slot + i) & 15][j + (i odd ? 32 : 0)], times 32768,
// rounded to the nearest integer (halves to even) and clipped to 16 bits,
// into out[0..31].
using MpaSynthesisFunction = void (*)(const MpaSynthesisTables& t, const float* s, float (*ring)[64], int slot,
                                      int16_t* out);

struct MpaSynthesisDsp {
    MpaSynthesisFunction channel;
};

void MpaSynthesizeChannelReference(const MpaSynthesisTables& t, const float* s, float (*ring)[64], int slot,
                                   int16_t* out);

// Portable routine, then the variants that `features` (CpuFeature bits) allow.
void MpaSynthesisDspInit(MpaSynthesisDsp& dsp, uint32_t features);
// x86/mpa_synth_avx2.cpp and x86/mpa_synth_avx512.cpp: the variants over dsp
// (nothing in a build without them).
void MpaSynthesisDspInitAvx2(MpaSynthesisDsp& dsp);
void MpaSynthesisDspInitAvx512(MpaSynthesisDsp& dsp);
// The table in use, filled once with the processor's features;
// MpaSynthesisDspSelect fills it again with an explicit mask (tests, benchmark).
const MpaSynthesisDsp& MpaSynthesisDspTable();
void MpaSynthesisDspSelect(uint32_t features);
