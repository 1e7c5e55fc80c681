// The AC-3 inverse transforms against the direct formula of A/52 7.9.4.1,
// the stereo mix on chosen channel signals, and the peak limiter after the gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/audio/ac3/ac3_decoder.h"

namespace {

const double kPi = 3.14159265358979323846;

// x[n] = -sum X[k] cos(2pi/(4N) (2n+1)(2k+1) + pi/4 (2k+1)(1+alpha)),
// n = 0..N-1 over N/2 coefficients, before the window; N = 512 for the long
// transform, 256 for each short one (alpha -1 for the first, +1 for the
// second). The decoder's overlap then doubles the sum of two blocks.
std::vector<double> DirectInverse(const double* X, int N, int alpha, int stride)
{
    std::vector<double> x(N);
    for (int n = 0; n < N; n++) {
        double sum = 0.0;
        for (int k = 0; k < N / 2; k++)
            sum += X[k * stride] *
                   std::cos(2 * kPi / (4.0 * N) * (2 * n + 1) * (2 * k + 1) + kPi / 4 * (2 * k + 1) * (1 + alpha));
        x[n] = -sum;
    }
    return x;
}

struct Ac3Transform : ::testing::Test {
    Ac3TransformTables t;
    void SetUp() override { Ac3BuildTransformTables(t); }
    std::vector<double> Random(unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        std::vector<double> X(256);
        for (double& v : X)
            v = d(gen);
        return X;
    }
    // Largest |ours - direct| over the windowed block.
    static double Difference(const double* ours, const std::vector<double>& direct)
    {
        double worst = 0.0;
        for (size_t n = 0; n < direct.size(); n++)
            worst = std::max(worst, std::fabs(ours[n] - direct[n]));
        return worst;
    }
};

TEST_F(Ac3Transform, LongBlockMatchesDirectFormula)
{
    for (unsigned seed = 1; seed <= 3; seed++) {
        std::vector<double> X = Random(seed);
        double ours[512];
        Ac3TransformWindowed(t, X.data(), 0, ours);
        std::vector<double> direct = DirectInverse(X.data(), 512, 0, 1);
        for (int n = 0; n < 512; n++)
            direct[n] *= n < 256 ? t.window[n] : t.window[511 - n];
        EXPECT_LT(Difference(ours, direct), 2e-5);  // single-precision transform, values up to about 10
    }
}

TEST_F(Ac3Transform, ShortBlocksMatchDirectFormula)
{
    for (unsigned seed = 1; seed <= 3; seed++) {
        std::vector<double> X = Random(seed);
        double ours[512];
        Ac3TransformWindowed(t, X.data(), 1, ours);
        // First transform: even coefficients, alpha -1, the block's first half.
        std::vector<double> first = DirectInverse(X.data(), 256, -1, 2);
        std::vector<double> second = DirectInverse(X.data() + 1, 256, 1, 2);
        std::vector<double> direct(512);
        for (int n = 0; n < 256; n++) {
            direct[n] = first[n] * t.window[n];
            direct[256 + n] = second[n] * t.window[255 - n];
        }
        EXPECT_LT(Difference(ours, direct), 2e-5);  // single-precision transform, values up to about 10
    }
}

// Stereo mix of one block of constant channel values.
struct MixCase {
    const char* what;
    int acmod, lfeon, dolby;
    double gain;
    double pcm[6];    // transform output per channel in bit stream order (LFE last)
    int left, right;  // expected samples once the surround filter has settled
};

class Ac3Mix : public ::testing::TestWithParam<MixCase> {};

TEST_P(Ac3Mix, MixesAndScales)
{
    const MixCase& c = GetParam();
    Ac3Reset();
    Ac3DecoderState& s = Ac3State();
    Ac3SetMixing(c.gain, c.dolby);
    s.bsi.acmod = c.acmod;
    s.bsi.lfeon = c.lfeon;
    s.bsi.cmixlev = 0;    // centre 0.2928
    s.bsi.surmixlev = 0;  // surround 0.2928
    for (int ch = 0; ch < 6; ch++)
        for (int n = 0; n < 256; n++)
            s.blockPcm[ch][n] = c.pcm[ch];
    int16_t out[512];
    for (int block = 0; block < 4; block++)
        Ac3MixToStereo(s, out);  // lets the filter settle
    EXPECT_NEAR(out[510], c.left, 1) << c.what;
    EXPECT_NEAR(out[511], c.right, 1) << c.what;
    Ac3SetMixing(3.0, 1);
}

const MixCase kMixCases[] = {
    // The limiter acts only where a sample would pass full scale (32767);
    // it brings such a passage to its ceiling, -1 dBFS: 29204 (0.89125 x 32767).
    {"2/0 full scale at gain 1 passes unchanged", 2, 0, 0, 1.0, {1.0, -1.0, 0, 0, 0, 0}, 32767, -32767},
    {"2/0 below the ceiling at gain 3", 2, 0, 0, 3.0, {0.29, -0.29, 0, 0, 0, 0}, 28507, -28507},
    {"2/0 above the ceiling, below full scale at gain 3", 2, 0, 0, 3.0, {0.33, -0.33, 0, 0, 0, 0}, 32439, -32439},
    {"2/0 above a third is limited at gain 3", 2, 0, 0, 3.0, {0.34, -0.34, 0, 0, 0, 0}, 29204, -29204},
    {"2/0 past full scale at gain 1 is limited", 2, 0, 0, 1.0, {1.01, -0.5, 0, 0, 0, 0}, 29204, -14458},
    {"3/2 downmix past full scale at gain 1 is limited", 7, 1, 0, 1.0, {1.0, 1.0, 0, 1.0, 0, 1.0}, 29204, 13229},
    {"negative gain: both sides lowered alike", 2, 0, 0, -3.0, {0.2, -0.6, 0, 0, 0, 0}, -9735, 29204},
    {"1+1 puts the first channel on both sides", 0, 0, 0, 1.0, {0.5, 0.9, 0, 0, 0, 0}, 11584, 11584},
    {"1/0 centre", 1, 0, 1, 1.0, {0.5, 0, 0, 0, 0, 0}, 11584, 11584},
    {"3/2 with LFE adds it to the centre", 7, 1, 0, 1.0, {0, 0, 0, 0, 0, 0.5}, 4797, 4797},
    {"3/2 without LFE ignores the LFE array", 7, 0, 0, 1.0, {0, 0, 0, 0, 0, 0.5}, 0, 0},
    {"2/1 LFE is dropped", 4, 1, 0, 1.0, {0, 0, 0, 0, 0, 0.5}, 0, 0},
    {"3/2 Dolby surround only: opposite signs", 7, 0, 1, 1.0, {0, 0, 0, 0.25, 0.25, 0}, -3711, 3711},
    {"3/2 plain surround to its side", 7, 0, 0, 1.0, {0, 0, 0, 0.5, -0.5, 0}, 4797, -4797},
    {"2/2 Dolby", 6, 0, 1, 1.0, {0.5, 0.5, 0.25, 0.25, 0, 0}, 1991, 11585},
    {"3/1 Dolby", 5, 0, 1, 1.0, {0, 0.5, 0, 0.5, 0, 0}, 0, 9594},
    {"2/1 Dolby", 4, 0, 1, 1.0, {0, 0, 0.5, 0, 0, 0}, -6787, 6787},
    {"3/0", 3, 0, 0, 1.0, {0.5, 0.5, 0, 0, 0, 0}, 11585, 4797},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3Mix, ::testing::ValuesIn(kMixCases));

// Mixing the coefficients before the transform, with channels of both block
// sizes in one mixed signal, gives what transforming each channel and mixing
// its samples gives, block after block (the overlap carries across).
TEST(Ac3MixedBlockSizes, FrequencyMixEqualsPerChannelMix)
{
    for (int dolby = 0; dolby < 2; dolby++) {
        std::mt19937 gen(7 + dolby);
        std::uniform_real_distribution<double> d(-0.002, 0.002);
        Ac3SetMixing(1.0, dolby);
        Ac3Reset();
        Ac3DecoderState& s = Ac3State();
        s.bsi.acmod = 7;
        s.bsi.nfchans = 5;
        s.bsi.lfeon = 1;
        s.bsi.cmixlev = 1;
        s.bsi.surmixlev = 0;
        s.blk.cplinu = 0;
        for (int ch = 0; ch < 5; ch++)
            s.blk.endmant[ch] = 253;
        // Both paths keep their own overlap and filter history: run them on
        // copies of the state.
        Ac3DecoderState* mixed = new Ac3DecoderState(s);
        Ac3DecoderState* perChannel = new Ac3DecoderState(s);
        for (int block = 0; block < 8; block++) {
            for (int ch = 0; ch < 6; ch++) {
                int end = ch == kAc3LfeChannel ? 7 : 253;
                for (int i = 0; i < 256; i++)
                    mixed->coeffs[ch][i] = i < end ? d(gen) : 0.0;
                if (ch < 5)
                    mixed->blk.blksw[ch] = (block + ch) % 3 == 0;
            }
            std::memcpy(perChannel->coeffs, mixed->coeffs, sizeof mixed->coeffs);
            std::memcpy(perChannel->blk.blksw, mixed->blk.blksw, sizeof mixed->blk.blksw);
            int16_t a[512], b[512];
            Ac3MixAndTransform(*mixed, a);
            for (int ch = 0; ch < 6; ch++)
                Ac3InverseTransform(perChannel->tables, perChannel->coeffs[ch], ch < 5 ? perChannel->blk.blksw[ch] : 0,
                                    perChannel->delay[ch], perChannel->blockPcm[ch]);
            Ac3MixToStereo(*perChannel, b);
            int peak = 0;
            for (int n = 0; n < 512; n++) {
                ASSERT_NEAR(a[n], b[n], 1) << "block " << block << " sample " << n;
                peak = std::max(peak, std::abs(int(a[n])));
            }
            EXPECT_GT(peak, 500);
            EXPECT_LT(peak, 32767);  // nothing clipped: the comparison sees the signal
        }
        delete mixed;
        delete perChannel;
    }
    Ac3SetMixing(3.0, 1);
}

// A 2/0 signal pushed through the reference mix block by block at the
// default gain 3: left carries `left`, right its negation.
std::vector<int16_t> MixBlocks(const std::vector<double>& left)
{
    Ac3SetMixing(3.0, 0);
    Ac3Reset();
    Ac3DecoderState& s = Ac3State();
    s.bsi.acmod = 2;
    std::vector<int16_t> out(left.size() * 2);
    for (size_t at = 0; at + 256 <= left.size(); at += 256) {
        for (int n = 0; n < 256; n++) {
            s.blockPcm[0][n] = left[at + n];
            s.blockPcm[1][n] = -left[at + n];
        }
        Ac3MixToStereo(s, out.data() + 2 * at);
    }
    Ac3SetMixing(3.0, 1);
    return out;
}

// A loud tone that starts anywhere in a block after a quiet one: the gain
// falls inside that block before the first loud sample would pass the
// ceiling, the quiet part keeps the exact Volume gain, and the steady tone
// settles at the ceiling itself (the gain lowered just enough). Levels from
// just past full scale at gain 3 to 30 dB past it.
TEST(Ac3Limiter, LoudOnsetAnywhereInABlockStaysUnderTheCeiling)
{
    const int ceiling = int(std::lround(kAc3LimitCeiling * 32767));
    for (int onset : {0, 1, 97, 255}) {
        for (double level : {0.34, 1.0, 10.6}) {
            SCOPED_TRACE("onset " + std::to_string(onset) + " level " + std::to_string(level));
            const int quietBlocks = 8, loudBlocks = 60;
            const int start = quietBlocks * 256 + onset;
            std::vector<double> left((quietBlocks + loudBlocks) * 256);
            for (size_t n = 0; n < left.size(); n++)  // 750 Hz at 48 kHz: 64 samples a period
                left[n] = (int(n) < start ? 0.01 : level) * std::sin(2 * kPi * double(n) / 64.0);
            const std::vector<int16_t> out = MixBlocks(left);
            int peak = 0;
            for (size_t n = 0; n < left.size(); n++) {
                if (int(n) < quietBlocks * 256) {
                    ASSERT_EQ(out[2 * n], std::lrint(3.0 * 32767 * left[n])) << n;
                }
                peak = std::max({peak, std::abs(int(out[2 * n])), std::abs(int(out[2 * n + 1]))});
            }
            EXPECT_LE(peak, ceiling);
            // The last block of the steady tone reaches the ceiling.
            int last = 0;
            for (size_t n = left.size() - 256; n < left.size(); n++)
                last = std::max(last, std::abs(int(out[2 * n])));
            EXPECT_GE(last, ceiling - 1);
        }
    }
}

}  // namespace
