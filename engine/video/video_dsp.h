// Block routines of the video decoder, reached through one table of function
// pointers. VideoDspInit fills a table with the portable routines first and
// then lets each processor variant the feature mask allows replace what it
// implements (platform/cpu_features.h); tests compare every variant with the
// portable routine.
#pragma once

#include <cstdint>

// One prediction block: rows of 16 (luminance) or 8 (chrominance) samples.
// src points at the top-left sample (whole-sample position), the sample below
// is at src + stride, rows advance by stride in source and destination.
using PredictFn = void (*)(uint8_t* dst, const uint8_t* src, int stride, int h);
// Inverse transform of one block of 64 coefficients in raster order, in place.
using IdctFn = void (*)(int16_t* block);
// Writes a residual block: add (non-intra) or put with the 128 offset (intra).
using BlockWriteFn = void (*)(const int16_t* block, uint8_t* dst, int stride);
// The same for two blocks, each written at its own place with its own
// stride, and cleared.
using BlockPairWriteFn = void (*)(int16_t* a, uint8_t* dstA, int strideA, int16_t* b, uint8_t* dstB, int strideB);

// Routine index: 2 x half-x + half-y + 4 x average.
struct VideoDsp {
    PredictFn exact[2][8];        // [0] 16 wide, [1] 8 wide: ISO rounding
    PredictFn byteAverage[2][8];  // the same, averaging bytes in cascade
    IdctFn ap922;                 // AP-922 integer transform
    BlockWriteFn addBlock;        // saturate(dst + residual)
    BlockWriteFn putBlock;        // saturate(residual + 128)
    // The AP-922 transform followed by addBlock / putBlock, leaving the
    // coefficient block cleared.
    BlockWriteFn ap922Add;
    BlockWriteFn ap922Put;
    // ap922Add / ap922Put of two blocks in one call.
    BlockPairWriteFn ap922AddPair;
    BlockPairWriteFn ap922PutPair;
};

// Portable routines, then the variants that `features` (CpuFeature bits) allow.
void VideoDspInit(VideoDsp& dsp, uint32_t features);
void VideoDspInitReference(VideoDsp& dsp);
// x86/video_dsp_sse2.cpp: the SSE2 variants over dsp (nothing in a build without them).
void VideoDspInitSse2(VideoDsp& dsp);
// x86/video_dsp_avx2.cpp: the AVX2 variants over dsp (likewise).
void VideoDspInitAvx2(VideoDsp& dsp);
// The table in use, filled once with the processor's features;
// VideoDspSelect fills it again with an explicit mask (tests).
const VideoDsp& VideoDspTable();
void VideoDspSelect(uint32_t features);

// The four inverse transforms of IdctChoice 1..4 in portable form.
void DecIdctAp922Reference(int16_t* block);
void DecFastIdct(int16_t* block);
void DecReferenceIdct(int16_t* block);
void DecInitFastIdct();
void DecInitReferenceIdct();
