// Polyphase synthesis filter bank of ISO/IEC 11172-3.
//
// The standard's 64-value vector V = N S of each group is a 32-point DCT-II
// A of the subband samples, reflected: V[0..31] comes from A[16..31] and
// V[32..63] from A[0..15]. Each group's V is written once into a slot of a
// 16-slot ring; the window reads V[0..31] of slots at even ages and
// V[32..63] at odd ages, so no history is moved between groups.
#include <cmath>
#include <cstring>

#include "engine/mpa_internal.h"

namespace {

// Synthesis window D[i] of the standard in units of 2^-16 (every
// coefficient is an exact multiple of 2^-16).
constexpr int32_t kWindow[512] = {
#include "engine/mpa_window.inc"
};

struct SynthesisTables {
    alignas(16) float window[512]; // D[i]
    alignas(16) float cosine[32][32]; // cos(pi m (2k+1) / 64), by k then m
    SynthesisTables()
    {
        for (int i = 0; i < 512; i++)
            window[i] = static_cast<float>(kWindow[i] / 65536.0);
        for (int k = 0; k < 32; k++)
            for (int m = 0; m < 32; m++)
                cosine[k][m] = static_cast<float>(std::cos(M_PI * m * (2 * k + 1) / 64.0));
    }
};

const SynthesisTables& Tables()
{
    static const SynthesisTables tables;
    return tables;
}

inline int16_t ToSample(float value)
{
    const float scaled = value * 32768.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

} // namespace

void MpaSynthesisReset(MpaContext& mpa)
{
    std::memset(mpa.history, 0, sizeof(mpa.history));
    mpa.ringPosition = 0;
}

void MpaSynthesize(MpaContext& mpa, const float* const* subbands, int channels, int16_t* out)
{
    const SynthesisTables& t = Tables();
    const int slot = (mpa.ringPosition - 1) & 15;
    mpa.ringPosition = slot;
    for (int ch = 0; ch < channels; ch++) {
        const float* s = subbands[ch];
        alignas(16) float a[32] = {};
        for (int k = 0; k < 32; k++) {
            const float sk = s[k];
            if (sk == 0.0f)
                continue;
            const float* c = t.cosine[k];
            for (int m = 0; m < 32; m++)
                a[m] += sk * c[m];
        }
        float* v = mpa.history[ch][slot];
        for (int j = 0; j < 16; j++) {
            v[j] = a[16 + j];
            v[32 + j] = -a[16 - j];
            v[48 + j] = -a[j];
        }
        v[16] = 0.0f;
        for (int j = 17; j < 32; j++)
            v[j] = -a[48 - j];

        alignas(16) float sum[32] = {};
        for (int i = 0; i < 16; i++) {
            const float* h = mpa.history[ch][(slot + i) & 15] + ((i & 1) ? 32 : 0);
            const float* d = t.window + 32 * i;
            for (int j = 0; j < 32; j++)
                sum[j] += d[j] * h[j];
        }
        if (channels == 1) {
            for (int j = 0; j < 32; j++)
                out[2 * j] = out[2 * j + 1] = ToSample(sum[j]);
        } else {
            for (int j = 0; j < 32; j++)
                out[2 * j + ch] = ToSample(sum[j]);
        }
    }
}
