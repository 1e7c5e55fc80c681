// Polyphase synthesis filter bank of ISO/IEC 11172-3.
//
// The standard's 64-value vector V = N S of each group is a 32-point DCT-II
// A of the subband samples, reflected: V[0..31] comes from A[16..31] and
// V[32..63] from A[0..15]. Each group's V is written once into a slot of a
// 16-slot ring; the window reads V[0..31] of slots at even ages and
// V[32..63] at odd ages, so no history is moved between groups.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/mpa/mpa_internal.h"
#include "engine/audio/mpa/mpa_synth_dsp.h"
#include "platform/cpu_features.h"

namespace {

// Synthesis window D[i] of the standard in units of 2^-16 (every
// coefficient is an exact multiple of 2^-16).
constexpr int32_t kWindow[512] = {
#include "engine/audio/mpa/mpa_window.inc"
};

// One input pair of the DCT: acc[i] += x cos[i] for the even and the odd
// outputs. Kept out of line so that the compiler vectorises over i.
__attribute__((noinline)) void DctRow(float* __restrict even, float* __restrict odd, float sum, float difference,
                                      const float* __restrict ce, const float* __restrict co)
{
    for (int i = 0; i < 16; i++) {
        even[i] += sum * ce[i];
        odd[i] += difference * co[i];
    }
}

// sum[j] += d[j] h[j] for the 32 outputs: one row of the window.
__attribute__((noinline)) void WindowRow(float* __restrict sum, const float* __restrict d, const float* __restrict h)
{
    for (int j = 0; j < 32; j++)
        sum[j] += d[j] * h[j];
}

// Scales the 32 window sums to 16 bits, rounding to the nearest integer
// (halves to even) and clipping; written as plain loops over arrays so
// that the compiler can use vector instructions.
__attribute__((noinline)) void ToSamples(const float* __restrict sum, int32_t* __restrict value)
{
    for (int j = 0; j < 32; j++) {
        // Adding and removing 1.5 x 2^23 rounds to the nearest integer; sums
        // too large for that are far outside the 16-bit range and only need
        // to keep their sign before clipping.
        const float scaled = sum[j] * 32768.0f;
        const int32_t rounded = static_cast<int32_t>((scaled + 12582912.0f) - 12582912.0f);
        value[j] = std::clamp(rounded, -32768, 32767);
    }
}

}  // namespace

MpaSynthesisTables::MpaSynthesisTables()
{
    for (int i = 0; i < 512; i++)
        window[i] = static_cast<float>(kWindow[i] / 65536.0);
    for (int k = 0; k < 16; k++)
        for (int i = 0; i < 16; i++) {
            cosineEven[k][i] = static_cast<float>(std::cos(M_PI * (2 * i) * (2 * k + 1) / 64.0));
            cosineOdd[k][i] = static_cast<float>(std::cos(M_PI * (2 * i + 1) * (2 * k + 1) / 64.0));
        }
}

const MpaSynthesisTables& MpaSynthesisTablesInstance()
{
    static const MpaSynthesisTables tables;
    return tables;
}

void MpaSynthesizeChannelReference(const MpaSynthesisTables& t, const float* s, float (*ring)[64], int slot,
                                   int16_t* out)
{
    // A[m] = sum over k of S[k] cos(pi m (2k+1) / 64), the 32-point DCT-II.
    alignas(16) float even[16] = {};
    alignas(16) float odd[16] = {};
    for (int k = 0; k < 16; k++) {
        const float sum = s[k] + s[31 - k];
        const float difference = s[k] - s[31 - k];
        DctRow(even, odd, sum, difference, t.cosineEven[k], t.cosineOdd[k]);
    }
    float a[32];
    for (int i = 0; i < 16; i++) {
        a[2 * i] = even[i];
        a[2 * i + 1] = odd[i];
    }
    float* v = ring[slot];
    for (int j = 0; j < 16; j++) {
        v[j] = a[16 + j];
        v[32 + j] = -a[16 - j];
        v[48 + j] = -a[j];
    }
    v[16] = 0.0f;
    for (int j = 17; j < 32; j++)
        v[j] = -a[48 - j];

    alignas(16) float sum[32] = {};
    for (int i = 0; i < 16; i++)
        WindowRow(sum, t.window + 32 * i, ring[(slot + i) & 15] + ((i & 1) ? 32 : 0));
    alignas(16) int32_t value[32];
    ToSamples(sum, value);
    for (int j = 0; j < 32; j++)
        out[j] = static_cast<int16_t>(value[j]);
}

void MpaSynthesisDspInit(MpaSynthesisDsp& dsp, uint32_t features)
{
    dsp.channel = MpaSynthesizeChannelReference;
    if (features & kCpuAvx2)
        MpaSynthesisDspInitAvx2(dsp);
    if (features & kCpuAvx512)
        MpaSynthesisDspInitAvx512(dsp);
}

using MpaSynthesisDispatch = CpuDispatch<MpaSynthesisDsp, MpaSynthesisDspInit>;

const MpaSynthesisDsp& MpaSynthesisDspTable() { return MpaSynthesisDispatch::Active(); }

void MpaSynthesisDspSelect(uint32_t features) { MpaSynthesisDispatch::Select(features); }

void MpaSynthesisReset(MpaContext& mpa)
{
    std::memset(mpa.history, 0, sizeof(mpa.history));
    mpa.ringPosition = 0;
}

void MpaSynthesize(MpaContext& mpa, const float* const* subbands, int channels, int16_t* out)
{
    const MpaSynthesisTables& t = MpaSynthesisTablesInstance();
    const MpaSynthesisFunction channel = MpaSynthesisDspTable().channel;
    const int slot = (mpa.ringPosition - 1) & 15;
    mpa.ringPosition = slot;
    alignas(16) int16_t pcm[2][32];
    for (int ch = 0; ch < channels; ch++)
        channel(t, subbands[ch], mpa.history[ch], slot, pcm[ch]);
    // One channel is written to both sides.
    const int16_t* right = pcm[channels == 1 ? 0 : 1];
    for (int j = 0; j < 32; j++) {
        out[2 * j] = pcm[0][j];
        out[2 * j + 1] = right[j];
    }
}
