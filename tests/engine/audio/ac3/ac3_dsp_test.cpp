// The inverse transform's processor variants give the portable routines'
// values bit for bit: the FFT on random spectra of every scale (quiet, loud,
// tiny, zero and signed-zero values) for both transform sizes, the mix on
// every length, both forms of the overlap, and whole fixture streams of
// every layout kind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/ac3/ac3_decoder.h"
#include "engine/audio/ac3/ac3_dsp.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"
#include "tests/support/ac3_test_util.h"

namespace {

class Ac3TransformVariants : public DspVariantTest<Ac3TransformDsp, Ac3TransformDspInit> {
protected:
    void SetUp() override
    {
        DspVariantTest::SetUp();
        Ac3BuildTransformTables(tables);
    }
    void TearDown() override { Ac3TransformDspSelect(CpuFeatures()); }
    Ac3TransformTables tables{};
};
const DspVariant kAc3TransformVariants[] = {
    {"Avx2", kCpuAvx2},
};

TEST_P(Ac3TransformVariants, FftEqualsTheReference)
{
    std::mt19937 rng(512);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float scales[] = {1.0f, 0.001f, 3000.0f, 1e-30f, 0.0f};
    for (int round = 0; round < 400; round++) {
        const int n = (round & 1) ? 64 : 128;
        const float scale = scales[(round / 2) % 5];
        float re[2][128], im[2][128];
        for (int i = 0; i < 128; i++) {
            re[0][i] = unit(rng) * scale;
            im[0][i] = unit(rng) * scale;
        }
        if (round % 9 == 0)
            for (int i = 0; i < 128; i += 3)
                re[0][i] = (i & 1) ? -0.0f : 0.0f;  // signed zeros
        std::memcpy(re[1], re[0], sizeof re[0]);
        std::memcpy(im[1], im[0], sizeof im[0]);
        reference.inverseFft(tables, re[0], im[0], n);
        variant.inverseFft(tables, re[1], im[1], n);
        ASSERT_EQ(std::memcmp(re[0], re[1], sizeof re[0]), 0) << "round " << round << " n " << n;
        ASSERT_EQ(std::memcmp(im[0], im[1], sizeof im[0]), 0) << "round " << round << " n " << n;
    }
}

// Every length a channel can end at, with the tail past the last group of
// four, weights of the mix matrix and of any sign and scale.
TEST_P(Ac3TransformVariants, MixAddEqualsTheReference)
{
    std::mt19937 rng(256);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double weights[] = {0.4143, 0.2265, -0.7071, 1.0, 3.0e-5};
    for (int n = 0; n <= 256; n++) {
        const double w = weights[n % 5];
        double c[256], x[2][256];
        for (int i = 0; i < 256; i++) {
            c[i] = unit(rng) * (i % 3 ? 1.0 : 1e-12);
            x[0][i] = x[1][i] = unit(rng);
        }
        reference.mixAdd(x[0], c, w, n);
        variant.mixAdd(x[1], c, w, n);
        ASSERT_EQ(std::memcmp(x[0], x[1], sizeof x[0]), 0) << "n " << n;
    }
}

// Both forms of the overlap, on held samples of any scale.
TEST_P(Ac3TransformVariants, OverlapEqualsTheReference)
{
    std::mt19937 rng(128);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 20; round++) {
        const bool add = round & 1;
        float y[512];
        double delay[2][256], out[2][256];
        for (float& v : y)
            v = unit(rng) * (round < 10 ? 1.0f : 3000.0f);
        for (int i = 0; i < 256; i++) {
            delay[0][i] = delay[1][i] = double(unit(rng)) / 3.0;
            out[0][i] = out[1][i] = double(unit(rng)) * 7.0;
        }
        reference.overlap(y, delay[0], out[0], add);
        variant.overlap(y, delay[1], out[1], add);
        ASSERT_EQ(std::memcmp(out[0], out[1], sizeof out[0]), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(delay[0], delay[1], sizeof delay[0]), 0) << "round " << round;
    }
}

// Whole streams (mono to 5.1, coupling, 32 to 48 kHz) decode to the same
// samples with the variant as with the reference.
TEST_P(Ac3TransformVariants, StreamsEqualTheReference)
{
    const char* const names[] = {"ac3_mono_48_96.ac3", "ac3_stereo_cpl_48_96.ac3", "ac3_c51_48_448.ac3",
                                 "ac3_quadside_32_256.ac3", "ac3_c31_44_256.ac3"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> stream = Ac3ReadFile(Ac3FixturePath(name));
        ASSERT_FALSE(stream.empty()) << "fixture missing";
        std::vector<int16_t> pcm[2];
        for (int pass = 0; pass < 2; pass++) {
            Ac3TransformDspSelect(pass == 0 ? 0u : GetParam().features);
            Ac3Reset();
            pcm[pass] = Ac3DecodeAll(stream, 2048);
        }
        ASSERT_GT(pcm[0].size(), 10000u);
        EXPECT_TRUE(pcm[0] == pcm[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, Ac3TransformVariants, ::testing::ValuesIn(kAc3TransformVariants), DspVariantName);

}  // namespace
