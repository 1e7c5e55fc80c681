// The four inverse transforms against the IEEE 1180-1990 accuracy procedure
// (its random generator, the three input ranges, both signs, 10000 blocks
// each) and the rounding cases of small DC-only blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/video/video_dsp.h"
#include "engine/video/video_idct_tables.h"

namespace {

// The generator of IEEE 1180: a 32-bit linear congruential sequence.
struct Ieee1180Random {
    uint32_t x = 1;
    long Next(long L, long H)
    {
        x = x * 1103515245u + 12345u;
        long i = long(x & 0x7ffffffe);
        double v = double(i) / double(0x7fffffff) * double(L + H + 1);
        return long(v) - L;
    }
};

double Cos(int i, int j)  // a(i) cos(pi/8 i (j + 0.5))
{
    const double pi = std::acos(-1.0);
    return (i == 0 ? std::sqrt(0.125) : 0.5) * std::cos(pi / 8 * i * (j + 0.5));
}

struct CosTable {
    double c[8][8];
    CosTable()
    {
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++)
                c[i][j] = Cos(i, j);
    }
};
const CosTable kCos;

// Forward transform of the procedure (separable, double precision), rounded
// and clipped to -2048..2047.
void ForwardDct(const long in[64], int16_t out[64])
{
    double t[8][8];
    for (int y = 0; y < 8; y++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int x = 0; x < 8; x++)
                s += kCos.c[v][x] * double(in[8 * y + x]);
            t[y][v] = s;
        }
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                s += kCos.c[u][y] * t[y][v];
            out[8 * u + v] = int16_t(std::clamp(std::floor(s + 0.5), -2048.0, 2047.0));
        }
}

// Reference inverse transform of the procedure: double precision, rounded,
// clipped to -256..255.
void InverseDct(const int16_t in[64], long out[64])
{
    double t[8][8];
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int v = 0; v < 8; v++)
                s += kCos.c[v][x] * in[8 * u + v];
            t[u][x] = s;
        }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int u = 0; u < 8; u++)
                s += kCos.c[u][y] * t[u][x];
            out[8 * y + x] = long(std::clamp(std::floor(s + 0.5), -256.0, 255.0));
        }
}

struct Ieee1180Result {
    int peak = 0;
    double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
};

Ieee1180Result RunIeee1180(void (*idct)(int16_t*), long L, long H, int sign, int blocks = 10000)
{
    Ieee1180Random random;
    random.x = 1;
    double sumErr[64] = {}, sumSq[64] = {};
    Ieee1180Result r;
    for (int b = 0; b < blocks; b++) {
        long pixels[64];
        for (long& p : pixels)
            p = random.Next(L, H) * sign;
        alignas(64) int16_t coefficients[64];
        ForwardDct(pixels, coefficients);
        long reference[64];
        InverseDct(coefficients, reference);
        alignas(64) int16_t tested[64];
        std::memcpy(tested, coefficients, sizeof tested);
        idct(tested);
        for (int i = 0; i < 64; i++) {
            long e = std::clamp<long>(tested[i], -256, 255) - reference[i];
            r.peak = std::max(r.peak, int(std::labs(e)));
            sumErr[i] += double(e);
            sumSq[i] += double(e * e);
        }
    }
    double totalErr = 0, totalSq = 0;
    for (int i = 0; i < 64; i++) {
        r.worstPixelMse = std::max(r.worstPixelMse, sumSq[i] / blocks);
        r.worstPixelMean = std::max(r.worstPixelMean, std::fabs(sumErr[i]) / blocks);
        totalErr += sumErr[i];
        totalSq += sumSq[i];
    }
    r.overallMse = totalSq / (64.0 * blocks);
    r.overallMean = std::fabs(totalErr) / (64.0 * blocks);
    return r;
}

struct Transform {
    const char* name;
    void (*idct)(int16_t*);
};

// The AP-922 transform of the table in use (the processor's variant), as
// IdctChoice 1 and 2 take it.
void Ap922InUse(int16_t* block) { VideoDspTable().ap922(block); }

const Transform kTransforms[] = {
    {"AP-922 (choices 1, 2)", Ap922InUse},
    {"AP-922 portable", DecIdctAp922Reference},
    {"fast double (choice 3)", DecFastIdct},
    {"direct double (choice 4)", DecReferenceIdct},
};

class Ieee1180 : public ::testing::TestWithParam<int> {};

// Every transform meets the limits of IEEE 1180: peak error 1, per-pixel mean
// square error 0.06, overall 0.02, per-pixel mean error 0.015, overall 0.0015.
TEST_P(Ieee1180, MeetsAccuracyLimits)
{
    const Transform& t = kTransforms[GetParam()];
    DecInitFastIdct();
    DecInitReferenceIdct();
    const long ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
    for (const auto& range : ranges)
        for (int sign : {1, -1}) {
            SCOPED_TRACE(std::string(t.name) + " range -" + std::to_string(range[0]) + ".." + std::to_string(range[1]) +
                         " sign " + std::to_string(sign));
            Ieee1180Result r = RunIeee1180(t.idct, range[0], range[1], sign);
            RecordProperty("peak", r.peak);
            EXPECT_LE(r.peak, 1);
            EXPECT_LE(r.worstPixelMse, 0.06);
            EXPECT_LE(r.overallMse, 0.02);
            EXPECT_LE(r.worstPixelMean, 0.015);
            EXPECT_LE(r.overallMean, 0.0015);
            std::printf("%s L=%ld H=%ld sign %+d: peak %d pmse %.4f omse %.5f pme %.4f ome %.5f\n", t.name, range[0],
                        range[1], sign, r.peak, r.worstPixelMse, r.overallMse, r.worstPixelMean, r.overallMean);
        }
    // All-zero input gives all-zero output.
    alignas(64) int16_t block[64] = {};
    t.idct(block);
    for (int16_t v : block)
        EXPECT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Transforms, Ieee1180, ::testing::Range(0, 4));

// DC-only blocks give D / 8 rounded. Away from halves every transform gives
// the same flat block; at a half the fast transform rounds to even, and the
// AP-922 transform rounds upward except on rows 3 and 4, where the rounders
// of rows 1 and 2 reach the column pass and take the value down by one.
TEST(InverseTransforms, DcOnlyRounding)
{
    struct Case {
        void (*idct)(int16_t*);
        int dc;
        int expected[8];  // by row
    } cases[] = {
        {Ap922InUse, 24, {3, 3, 3, 3, 3, 3, 3, 3}},
        {DecIdctAp922Reference, 24, {3, 3, 3, 3, 3, 3, 3, 3}},
        {DecFastIdct, 24, {3, 3, 3, 3, 3, 3, 3, 3}},
        {DecReferenceIdct, 24, {3, 3, 3, 3, 3, 3, 3, 3}},
        {DecReferenceIdct, -24, {-3, -3, -3, -3, -3, -3, -3, -3}},
        {Ap922InUse, 20, {3, 3, 3, 2, 2, 3, 3, 3}},
        {DecIdctAp922Reference, -20, {-2, -2, -2, -3, -3, -2, -2, -2}},
        {DecFastIdct, 20, {2, 2, 2, 2, 2, 2, 2, 2}},
        {DecFastIdct, 12, {2, 2, 2, 2, 2, 2, 2, 2}},
        {DecFastIdct, -20, {-2, -2, -2, -2, -2, -2, -2, -2}},
    };
    for (const Case& c : cases) {
        alignas(64) int16_t block[64] = {};
        block[0] = int16_t(c.dc);
        c.idct(block);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(block[i], c.expected[i / 8]) << "dc " << c.dc << " sample " << i;
    }
}

// The lone 1 at position 63 that mismatch control leaves in an empty block
// gives a zero residual in the double transforms, which clear it.
TEST(InverseTransforms, LoneMismatchCoefficientIsEmpty)
{
    for (auto idct : {DecFastIdct, DecReferenceIdct}) {
        alignas(64) int16_t block[64] = {};
        block[63] = 1;
        idct(block);
        for (int16_t v : block)
            EXPECT_EQ(v, 0);
    }
}

// Extreme coefficients stay inside the clip tables and give clipped samples.
TEST(InverseTransforms, ExtremeCoefficientsAreClipped)
{
    for (auto idct : {DecFastIdct, DecReferenceIdct}) {
        for (int16_t value : {int16_t(32767), int16_t(-32768), int16_t(2047), int16_t(-2048)}) {
            alignas(64) int16_t block[64];
            for (int16_t& v : block)
                v = value;
            idct(block);
            for (int16_t v : block) {
                EXPECT_GE(v, -256);
                EXPECT_LE(v, 255);
            }
        }
    }
}

// The AP-922 row tables follow their defining formula: the first entries of
// the four row scales and the cosine row of rows 0 and 4.
TEST(InverseTransforms, Ap922TablesMatchTheirDefinition)
{
    const Ap922Tables& t = Ap922();
    EXPECT_EQ(t.M[0][0][0], 16384);
    EXPECT_EQ(t.M[1][0][0], 22725);
    EXPECT_EQ(t.M[2][0][0], 21407);
    EXPECT_EQ(t.M[3][0][0], 19266);
    const int16_t row0[8] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
    for (int j = 0; j < 8; j++)
        EXPECT_EQ(t.M[0][0][j], row0[j]);
    EXPECT_EQ(t.M[1][0][1], 31521);
    EXPECT_EQ(t.rounder[0], 65536);
}

}  // namespace
