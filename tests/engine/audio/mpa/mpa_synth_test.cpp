// The synthesis filter bank's processor variants give the portable routine's
// samples and ring contents bit for bit: on random subband samples of every
// scale (quiet, loud, clipping, zero and signed-zero inputs), group after group
// so that the ring holds every age, and over whole fixture streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "engine/audio/mpa/mpa_internal.h"
#include "engine/audio/mpa/mpa_synth_dsp.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"
#include "tests/support/mpa_fixture_util.h"

namespace {

class SynthesisVariants : public DspVariantTest<MpaSynthesisDsp, MpaSynthesisDspInit> {
protected:
    void TearDown() override { MpaSynthesisDspSelect(CpuFeatures()); }
};
const DspVariant kSynthesisVariants[] = {
    {"Avx2", kCpuAvx2},
    {"Avx512", kCpuAvx512},
};

TEST_P(SynthesisVariants, GroupsEqualTheReference)
{
    const MpaSynthesisTables& t = MpaSynthesisTablesInstance();
    std::mt19937 rng(1152);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    alignas(64) static float ringA[16][64], ringB[16][64];
    std::memset(ringA, 0, sizeof ringA);
    std::memset(ringB, 0, sizeof ringB);
    const float scales[] = {1.0f, 0.001f, 2.0f, 40.0f, 1e-30f, 0.0f};
    for (int group = 0; group < 3000; group++) {
        const float scale = scales[(group / 32) % 6];
        alignas(64) float s[32];
        for (float& x : s)
            x = unit(rng) * scale;
        if (group % 7 == 0)
            for (int k = 20; k < 32; k++)
                s[k] = (k & 1) ? -0.0f : 0.0f;  // upper subbands unused
        const int slot = (15 - group) & 15;
        alignas(64) int16_t a[32], b[32];
        reference.channel(t, s, ringA, slot, a);
        variant.channel(t, s, ringB, slot, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "group " << group;
        ASSERT_EQ(std::memcmp(ringA[slot], ringB[slot], sizeof ringA[slot]), 0) << "group " << group;
    }
}

// Whole layer II streams (mono, stereo, joint stereo, dual channel, low
// sampling rates) decode to the same samples with the variant as with the reference.
TEST_P(SynthesisVariants, StreamsEqualTheReference)
{
    const char* const names[] = {"mpa_ffmpeg_48000_stereo_384.mp2", "mpa_ffmpeg_22050_mono_48.mp2",
                                 "mpa_twolame_44100_joint_160_crc.mp2", "mpa_twolame_48000_dual_256.mp2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = MpaReadFile(MpaFixtureDir() + "/" + name);
        ASSERT_FALSE(stream.empty()) << "fixture missing";
        std::vector<int16_t> pcm[2];
        for (int pass = 0; pass < 2; pass++) {
            MpaSynthesisDspSelect(pass == 0 ? 0u : GetParam().features);
            MpaReset();
            int rate = 0;
            for (std::size_t pos = 0; pos < stream.size(); pos += 4000) {
                const int length = static_cast<int>(std::min<std::size_t>(4000, stream.size() - pos));
                const int bytes = MpaDecodeBuffer(stream.data() + pos, length, &rate, nullptr);
                const int16_t* out = MpaOutput();
                pcm[pass].insert(pcm[pass].end(), out, out + bytes / 2);
            }
        }
        ASSERT_GT(pcm[0].size(), 10000u);
        EXPECT_TRUE(pcm[0] == pcm[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SynthesisVariants, ::testing::ValuesIn(kSynthesisVariants), DspVariantName);

}  // namespace
