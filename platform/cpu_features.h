// The one processor feature test of the program. Every family of SIMD
// routines (video prediction and transforms, frame conversion, the resampler,
// the encoders) follows one pattern: a dispatch table is filled with the
// portable reference first, then each entry a variant implements is replaced
// when CpuFeatures() reports the instruction set it needs. The choice is made
// once, when the table is first used; tests fill tables with an explicit mask
// to compare every variant with the reference.
#pragma once

#include <cstdint>

enum CpuFeature : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuSse41 = 1u << 2,
    kCpuAvx = 1u << 3,
    kCpuAvx2 = 1u << 4,
};

// The instruction sets this processor and this build can run (detected once).
uint32_t CpuFeatures();

// True when every feature of the mask is present.
inline bool CpuHas(uint32_t mask) { return (CpuFeatures() & mask) == mask; }
