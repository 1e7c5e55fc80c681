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
    kCpuAvx512 = 1u << 5,  // AVX-512 Foundation
};

// The instruction sets this processor and this build can run (detected once).
uint32_t CpuFeatures();

// True when every feature of the mask is present.
inline bool CpuHas(uint32_t mask) { return (CpuFeatures() & mask) == mask; }

// The table in use of one family of routines. `Init` fills a table: the
// portable reference, then each variant whose instruction sets the feature
// mask holds. The table in use is filled once, with CpuFeatures(), when it is
// first asked for; Select fills it again with an explicit mask (tests and
// benchmarks compare the variants that way; a mask beyond CpuFeatures() must
// not be selected on a machine without those instructions).
template <typename Table, void (*Init)(Table&, uint32_t features)> class CpuDispatch {
public:
    static const Table& Active() { return Slot(); }
    static void Select(uint32_t features) { Init(Slot(), features); }

private:
    static Table& Slot()
    {
        static Table table = [] {
            Table t{};
            Init(t, CpuFeatures());
            return t;
        }();
        return table;
    }
};
