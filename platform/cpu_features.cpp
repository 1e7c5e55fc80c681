/*
 * Detects the SSE2 to AVX-512F instruction sets and returns them as a bit mask; builds for other
 * processors report no features.
 */
#include "platform/cpu_features.h"

namespace {

uint32_t Detect()
{
    uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        features |= kCpuSse2;
    if (__builtin_cpu_supports("ssse3"))
        features |= kCpuSsse3;
    if (__builtin_cpu_supports("sse4.1"))
        features |= kCpuSse41;
    if (__builtin_cpu_supports("avx"))
        features |= kCpuAvx;
    if (__builtin_cpu_supports("avx2"))
        features |= kCpuAvx2;
    if (__builtin_cpu_supports("avx512f"))
        features |= kCpuAvx512;
#endif
    return features;
}

}  // namespace

uint32_t CpuFeatures()
{
    // A function-local static is initialised once, even with several threads, so detection runs on
    // the first call only.
    static const uint32_t features = Detect();
    return features;
}
