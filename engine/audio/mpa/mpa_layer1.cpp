// Layer I: bit allocation, scale factors and samples of 12 groups of 32
// subbands, requantised and passed to the synthesis filter bank.
#include <cmath>

#include "engine/audio/mpa/mpa_internal.h"

namespace {

// Scale factors 2^(1 - i/3); index 63 is not used by encoders.
struct ScaleTable {
    float value[64];
    ScaleTable()
    {
        for (int i = 0; i < 64; i++)
            value[i] = static_cast<float>(std::pow(2.0, 1.0 - i / 3.0));
    }
};

// Layer I requantisation: a b-bit code c stands for (2c - (2^b - 2)) / (2^b - 1).
struct LayerOneSteps {
    float factor[16];
    int32_t offset[16];
    LayerOneSteps()
    {
        for (int b = 2; b <= 15; b++) {
            const int levels = (1 << b) - 1;
            factor[b] = static_cast<float>(2.0 / levels);
            offset[b] = (1 << (b - 1)) - 1;
        }
    }
};

}  // namespace

const float* MpaScaleFactors()
{
    static const ScaleTable table;
    return table.value;
}

bool MpaDecodeLayerOne(MpaContext& mpa, int16_t* out)
{
    static const LayerOneSteps steps;
    const float* scale = MpaScaleFactors();
    const MpaFrameHeader& h = mpa.frame;
    MpaBitReader& bits = mpa.bits;
    const int nch = h.channels;
    const int bound = (h.mode == 1) ? 4 * (h.mode_extension + 1) : 32;

    uint8_t allocation[2][32];
    uint8_t scalefactor[2][32] = {};
    for (int sb = 0; sb < bound; sb++)
        for (int ch = 0; ch < nch; ch++)
            allocation[ch][sb] = static_cast<uint8_t>(MpaReadBits(bits, 4));  // allocation[ch][sb]
    for (int sb = bound; sb < 32; sb++) {
        allocation[0][sb] = static_cast<uint8_t>(MpaReadBits(bits, 4));  // allocation[sb], both channels
        allocation[1][sb] = allocation[0][sb];
    }
    if (h.checkWordPresent && !MpaCheckCrc(mpa, MpaBitsRead(bits)))
        return false;

    int sampleBits = 0;  // bits of one group of samples
    for (int sb = 0; sb < 32; sb++) {
        for (int ch = 0; ch < nch; ch++) {
            const int a = allocation[ch][sb];
            if (a == 15)
                return false;  // forbidden allocation: damaged frame
            if (a != 0) {
                scalefactor[ch][sb] = static_cast<uint8_t>(MpaReadBits(bits, 6));  // scalefactor[ch][sb]
                if (sb < bound || ch == 0)
                    sampleBits += a + 1;
            }
        }
    }
    if (MpaBitsRead(bits) + 12 * sampleBits > bits.length * 8)
        return false;  // the samples would run past the frame

    float* subbands[2] = {mpa.samples[0][0], mpa.samples[1][0]};
    for (int s = 0; s < 12; s++) {
        for (int sb = 0; sb < 32; sb++) {
            float value = 0.0f;  // requantised sample before scaling
            for (int ch = 0; ch < nch; ch++) {
                const int a = allocation[ch][sb];
                if (a == 0) {
                    subbands[ch][sb] = 0.0f;
                    continue;
                }
                // Above the bound both channels share the sample, each with
                // its own scale factor.
                if (sb < bound || ch == 0) {
                    const int b = a + 1;
                    const int code = static_cast<int>(MpaReadBits(bits, b));  // sample[ch][sb][s]
                    value = static_cast<float>(code - steps.offset[b]) * steps.factor[b];
                }
                subbands[ch][sb] = value * scale[scalefactor[ch][sb]];
            }
        }
        MpaSynthesize(mpa, subbands, nch, out);
        out += 64;
    }
    return true;
}
