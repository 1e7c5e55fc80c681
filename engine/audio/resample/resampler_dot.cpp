// Portable filter loop of the resampler and the dispatch table.
#include "engine/audio/resample/resampler_dsp.h"

#include "platform/cpu_features.h"

void ResamplerDotReference(const double* in, const double* taps, int count, double* left, double* right)
{
    // Four independent partial sums per channel keep the adder busy.
    double l0 = 0, r0 = 0, l1 = 0, r1 = 0, l2 = 0, r2 = 0, l3 = 0, r3 = 0;
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        l0 += in[2 * j] * taps[j];
        r0 += in[2 * j + 1] * taps[j];
        l1 += in[2 * j + 2] * taps[j + 1];
        r1 += in[2 * j + 3] * taps[j + 1];
        l2 += in[2 * j + 4] * taps[j + 2];
        r2 += in[2 * j + 5] * taps[j + 2];
        l3 += in[2 * j + 6] * taps[j + 3];
        r3 += in[2 * j + 7] * taps[j + 3];
    }
    for (; j < count; j++) {
        l0 += in[2 * j] * taps[j];
        r0 += in[2 * j + 1] * taps[j];
    }
    *left = (l0 + l1) + (l2 + l3);
    *right = (r0 + r1) + (r2 + r3);
}

void ResamplerDspInitReference(ResamplerDsp& dsp)
{
    dsp.dot = ResamplerDotReference;
}

void ResamplerDspInit(ResamplerDsp& dsp, uint32_t features)
{
    ResamplerDspInitReference(dsp);
    if (features & kCpuAvx)
        ResamplerDspInitAvx(dsp);
}

using ResamplerDspDispatch = CpuDispatch<ResamplerDsp, ResamplerDspInit>;

const ResamplerDsp& ResamplerDspTable()
{
    return ResamplerDspDispatch::Active();
}

void ResamplerDspSelect(uint32_t features)
{
    ResamplerDspDispatch::Select(features);
}
