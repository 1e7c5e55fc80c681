// Portable filter loop of the resampler and the dispatch table.
#include "engine/audio/resample/resampler_dsp.h"

#include "platform/cpu_features.h"

namespace {

// The reference loop over taps that lie step doubles apart.
template <int Step> void DotStepped(const double* in, const double* taps, int count, double* left, double* right)
{
    // Four independent partial sums per channel keep the adder busy.
    double l0 = 0, r0 = 0, l1 = 0, r1 = 0, l2 = 0, r2 = 0, l3 = 0, r3 = 0;
    // j carries over from the four-way loop into the tail loop, so the last count mod 4 taps all
    // land in l0 and r0, the order that every variant must reproduce bit for bit.
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        // Step 1 reads plain taps; Step 2 reads the doubled taps2 layout, where tap j sits at
        // taps2[2j] (j = 4 reads taps2[8]); the input index 2j is the same either way.
        l0 += in[2 * j] * taps[Step * j];
        r0 += in[2 * j + 1] * taps[Step * j];
        l1 += in[2 * j + 2] * taps[Step * (j + 1)];
        r1 += in[2 * j + 3] * taps[Step * (j + 1)];
        l2 += in[2 * j + 4] * taps[Step * (j + 2)];
        r2 += in[2 * j + 5] * taps[Step * (j + 2)];
        l3 += in[2 * j + 6] * taps[Step * (j + 3)];
        r3 += in[2 * j + 7] * taps[Step * (j + 3)];
    }
    for (; j < count; j++) {
        l0 += in[2 * j] * taps[Step * j];
        r0 += in[2 * j + 1] * taps[Step * j];
    }
    *left = (l0 + l1) + (l2 + l3);
    *right = (r0 + r1) + (r2 + r3);
}

}  // namespace

void ResamplerDotReference(const double* in, const double* taps, int count, double* left, double* right)
{
    DotStepped<1>(in, taps, count, left, right);
}

void ResamplerBatchReference(int n, const double* const in[], const double* taps2, int count, double left[],
                             double right[])
{
    // Each window is summed on its own in the dot order, so a batch of n gives exactly what n
    // separate dot calls would.
    for (int k = 0; k < n; k++)
        DotStepped<2>(in[k], taps2, count, &left[k], &right[k]);
}

void ResamplerDspInitReference(ResamplerDsp& dsp)
{
    dsp.dot = ResamplerDotReference;
    dsp.batch = ResamplerBatchReference;
}

void ResamplerDspInit(ResamplerDsp& dsp, uint32_t features)
{
    // The reference comes first so that any slot a variant leaves alone keeps the portable
    // routine; AVX-512 runs after AVX, so its batch replaces the AVX batch while dot stays the AVX
    // one.
    ResamplerDspInitReference(dsp);
    if (features & kCpuAvx)
        ResamplerDspInitAvx(dsp);
    if (features & kCpuAvx512)
        ResamplerDspInitAvx512(dsp);
}

using ResamplerDspDispatch = CpuDispatch<ResamplerDsp, ResamplerDspInit>;

const ResamplerDsp& ResamplerDspTable() { return ResamplerDspDispatch::Active(); }

void ResamplerDspSelect(uint32_t features) { ResamplerDspDispatch::Select(features); }
