// Every processor variant of the block routines gives exactly the numbers of its portable
// reference, on random and extreme inputs; and the arithmetic of motion
// vectors and of the two prediction families on the cases that tell them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/video/video_dsp.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_vlc.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"

namespace {

// The table and its processor variants: every entry of each is checked
// against the portable routine.
using VideoDspVariants = DspVariantTest<VideoDsp, VideoDspInit>;
const DspVariant kVideoDspVariants[] = {
    {"Sse2", kCpuSse2},
    {"Avx2", kCpuSse2 | kCpuAvx2},
};
INSTANTIATE_TEST_SUITE_P(Variants, VideoDspVariants, ::testing::ValuesIn(kVideoDspVariants), DspVariantName);

TEST_P(VideoDspVariants, Ap922EqualsReference)
{
    std::mt19937 random(922);
    auto check = [&](const int16_t* input) {
        alignas(64) int16_t a[64], b[64];
        std::memcpy(a, input, sizeof a);
        std::memcpy(b, input, sizeof b);
        reference.ap922(a);
        variant.ap922(b);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(a[i], b[i]) << "sample " << i;
    };
    for (int round = 0; round < 20000; round++) {
        int16_t block[64] = {};
        int range = round % 4 == 0 ? 65536 : round % 4 == 1 ? 4096 : round % 4 == 2 ? 512 : 16;
        int count = 1 + int(random() % 64);
        for (int i = 0; i < count; i++)
            block[random() % 64] = int16_t(int(random() % range) - range / 2);
        check(block);
        if (HasFatalFailure())
            return;
    }
    for (int16_t value : {int16_t(32767), int16_t(-32768), int16_t(2047), int16_t(-2048)}) {
        int16_t block[64];
        std::fill(block, block + 64, value);
        check(block);
        for (int i = 0; i < 64; i++)
            block[i] = i % 2 ? value : int16_t(-value - 1);
        check(block);
    }
}

TEST_P(VideoDspVariants, PredictionEqualsReference)
{
    std::mt19937 random(1180);
    const int stride = 48;
    std::vector<uint8_t> source(stride * 20), dstA(stride * 20), dstB(stride * 20);
    for (int round = 0; round < 300; round++) {
        // Every third round uses the extremes 0 and 255 only.
        for (uint8_t& v : source)
            v = round % 3 == 0 ? (random() & 1) * 255 : uint8_t(random());
        for (uint8_t& v : dstA)
            v = round % 3 == 0 ? (random() & 1) * 255 : uint8_t(random());
        for (int width = 0; width < 2; width++)
            for (int index = 0; index < 8; index++)
                for (int family = 0; family < 2; family++) {
                    dstB = dstA;
                    std::vector<uint8_t> expected = dstA;
                    int h = width == 0 ? 16 : 8;
                    PredictFn ref = family ? reference.byteAverage[width][index] : reference.exact[width][index];
                    PredictFn fast = family ? variant.byteAverage[width][index] : variant.exact[width][index];
                    int offset = 1 + int(random() % 8);
                    ref(expected.data() + offset, source.data() + offset, stride, h);
                    fast(dstB.data() + offset, source.data() + offset, stride, h);
                    ASSERT_EQ(expected, dstB)
                        << "width " << (width ? 8 : 16) << " index " << index << " family " << family;
                }
    }
}

TEST_P(VideoDspVariants, AddStepEqualsReference)
{
    std::mt19937 random(128);
    for (int round = 0; round < 2000; round++) {
        alignas(64) int16_t block[64];
        int range = round % 3 == 0 ? 65536 : round % 3 == 1 ? 1024 : 64;
        for (int16_t& v : block)
            v = int16_t(int(random() % range) - range / 2);
        const int stride = 24;
        std::vector<uint8_t> a(stride * 8), b;
        for (uint8_t& v : a)
            v = uint8_t(random());
        b = a;
        for (int add = 0; add < 2; add++) {
            (add ? reference.addBlock : reference.putBlock)(block, a.data() + 3, stride);
            (add ? variant.addBlock : variant.putBlock)(block, b.data() + 3, stride);
            ASSERT_EQ(a, b) << (add ? "add" : "put");
        }
        // Transform, write and clear in one pass.
        for (int add = 0; add < 2; add++) {
            alignas(64) int16_t ca[64], cb[64];
            std::memcpy(ca, block, sizeof ca);
            std::memcpy(cb, block, sizeof cb);
            (add ? reference.ap922Add : reference.ap922Put)(ca, a.data() + 3, stride);
            (add ? variant.ap922Add : variant.ap922Put)(cb, b.data() + 3, stride);
            ASSERT_EQ(a, b) << (add ? "transform and add" : "transform and put");
            for (int i = 0; i < 64; i++)
                ASSERT_TRUE(ca[i] == 0 && cb[i] == 0);
        }
    }
}

// The two-block transforms of every processor variant write what the
// portable one-block routine writes for each block, each at its place with
// its stride, and clear both blocks.
TEST(VideoDspVariants, TransformPairsEqualOneBlockReference)
{
    VideoDsp reference{};
    VideoDspInit(reference, 0);
    const DspVariant portable[] = {{"Portable", 0}};
    auto variants = DspTablesThatRun<VideoDsp, VideoDspInit>(portable);
    for (auto& table : DspTablesThatRun<VideoDsp, VideoDspInit>(kVideoDspVariants))
        variants.push_back(table);
    std::mt19937 random(2);
    const int strideA = 40, strideB = 24;
    for (int round = 0; round < 3000; round++) {
        alignas(64) int16_t blocks[2][64];
        const int range = round % 4 == 0 ? 65536 : round % 4 == 1 ? 4096 : round % 4 == 2 ? 256 : 8;
        for (auto& block : blocks)
            for (int16_t& v : block)
                v = random() % 3 ? 0 : int16_t(int(random() % range) - range / 2);
        if (round % 50 == 0)
            for (auto& block : blocks)
                std::fill(block, block + 64, int16_t(round % 100 ? 32767 : -32768));
        std::vector<uint8_t> picture(strideA * 18);
        for (uint8_t& v : picture)
            v = round % 5 == 0 ? (random() & 1) * 255 : uint8_t(random());
        // Side by side in one plane, or apart with another stride (a chrominance block).
        const bool apart = round % 2;
        const int first = 2, second = apart ? strideA * 9 + 5 : first + 8, strideSecond = apart ? strideB : strideA;
        for (bool add : {false, true}) {
            std::vector<uint8_t> expected = picture;
            alignas(64) int16_t a[2][64];
            std::copy(&blocks[0][0], &blocks[0][0] + 128, &a[0][0]);
            BlockWriteFn one = add ? reference.ap922Add : reference.ap922Put;
            one(a[0], expected.data() + first, strideA);
            one(a[1], expected.data() + second, strideSecond);
            for (const auto& [name, dsp] : variants) {
                std::vector<uint8_t> got = picture;
                alignas(64) int16_t b[2][64];
                std::copy(&blocks[0][0], &blocks[0][0] + 128, &b[0][0]);
                (add ? dsp.ap922AddPair : dsp.ap922PutPair)(b[0], got.data() + first, strideA, b[1],
                                                            got.data() + second, strideSecond);
                ASSERT_EQ(expected, got) << name << (add ? " add" : " put") << " round " << round;
                ASSERT_TRUE(std::all_of(&b[0][0], &b[0][0] + 128, [](int16_t v) { return v == 0; })) << name;
            }
        }
    }
}

// With half-sample vectors in both directions the byte averages can come out
// one higher than the exact rounding; elsewhere the families agree.
TEST(VideoPrediction, FamiliesDifferOnlyAtDoubleHalfSamples)
{
    VideoDsp dsp{};
    VideoDspInitReference(dsp);
    struct Case {
        uint8_t a, b, c, d;
        int exact, byteAverage;
    } cases[] = {{0, 0, 0, 1, 0, 1}, {0, 1, 1, 1, 1, 1}};
    for (const Case& c : cases) {
        uint8_t src[2][17];
        for (int i = 0; i < 17; i++) {
            src[0][i] = i % 2 ? c.b : c.a;
            src[1][i] = i % 2 ? c.d : c.c;
        }
        uint8_t outExact[16] = {}, outAverage[16] = {};
        dsp.exact[0][3](outExact, src[0], 17, 1);
        dsp.byteAverage[0][3](outAverage, src[0], 17, 1);
        EXPECT_EQ(outExact[0], c.exact);
        EXPECT_EQ(outAverage[0], c.byteAverage);
    }
}

TEST(VideoMotion, VectorWrapsAroundTheRange)
{
    // f_code 1: size 0, limit 16.
    EXPECT_EQ(DecMotionDelta(15, 1, 0, 0, false), -16);
    EXPECT_EQ(DecMotionDelta(-16, -1, 0, 0, false), 15);
    EXPECT_EQ(DecMotionDelta(3, 2, 1, 1, false), 3 + 2 + 1 + 1);
    // MPEG-1 full-sample vectors keep the predictor in half samples.
    EXPECT_EQ(DecMotionDelta(4, 1, 0, 0, true), 6);
}

TEST(VideoMotion, DualPrimeVectors)
{
    const int32_t dm[2] = {0, 0};
    int dmv[2][2];
    // Frame picture, top field first: multipliers 1 then 3.
    DecDualPrimeVectors(4, 2, dm, kFramePicture, 1, dmv);
    EXPECT_EQ(dmv[0][0], 2);
    EXPECT_EQ(dmv[0][1], 0);
    EXPECT_EQ(dmv[1][0], 6);
    EXPECT_EQ(dmv[1][1], 4);
    // Bottom field first: 3 for the first derived vector.
    DecDualPrimeVectors(4, 2, dm, kFramePicture, 0, dmv);
    EXPECT_EQ(dmv[0][0], 6);
    EXPECT_EQ(dmv[0][1], 2);
    EXPECT_EQ(dmv[1][0], 2);
    EXPECT_EQ(dmv[1][1], 2);
    // Negative components round toward minus infinity; field pictures add the parity shift.
    const int32_t dm2[2] = {1, -1};
    DecDualPrimeVectors(-3, -3, dm2, kTopField, 1, dmv);
    EXPECT_EQ(dmv[0][0], -2 + 1);
    EXPECT_EQ(dmv[0][1], -2 - 1 - 1);
    DecDualPrimeVectors(-3, -3, dm2, kBottomField, 1, dmv);
    EXPECT_EQ(dmv[0][1], -2 - 1 + 1);
}

}  // namespace

// The folded coefficient tables give the full tables' entry for every 16-bit
// window (the low bits of the window are noise the look-up must ignore), and
// fit their storage.
TEST(VideoVlc, FoldedCoefficientTablesEqualFullTables)
{
    const VideoVlcTables& t = VideoVlc();
    for (int f = 0; f < 2; f++) {
        const CompactCoefficientTable& c = t.compactCoefficients[f];
        EXPECT_LE(c.offset[16] + (1 << c.bits[16]), int(std::size(c.entries)));
        for (uint32_t w = 0; w < 65536; w++) {
            const CoefficientEntry& a = t.coefficientTable[f][w];
            const CoefficientEntry& b = CoefficientLookup(c, w << 16 | ((w * 40503u) & 0xFFFF));
            ASSERT_TRUE(a.run == b.run && a.level == b.level && a.length == b.length)
                << "table " << f << " window " << w;
        }
    }
}

// The codes of at most ten bits taken with their sign bit: the full table's
// run, level and length for every 16-bit window it serves, the sign from the
// bit after the code, and the folded look-up for the longer ones.
TEST(VideoVlc, SignedShortCodesEqualFullTables)
{
    const VideoVlcTables& t = VideoVlc();
    for (int f = 0; f < 2; f++) {
        const CompactCoefficientTable& c = t.compactCoefficients[f];
        for (uint32_t w = 0; w < 65536; w++) {
            const CoefficientEntry& full = t.coefficientTable[f][w];
            const ShortCoefficientCode& s = c.withSign[w >> 5];
            if (s.run == kRunLonger) {
                ASSERT_TRUE(full.length > 10 || full.run == kRunInvalid) << "table " << f << " window " << w;
                continue;
            }
            ASSERT_TRUE(s.run == full.run && s.level == full.level) << "table " << f << " window " << w;
            const bool signed_ = full.run < 64;
            ASSERT_EQ(s.shift, full.length + (signed_ ? 1 : 0)) << "table " << f << " window " << w;
            const int signBit = signed_ ? int(w >> (15 - full.length)) & 1 : 0;
            ASSERT_EQ(s.sign, -signBit) << "table " << f << " window " << w;
        }
    }
}
