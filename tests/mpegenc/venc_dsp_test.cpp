// The encoder's block routines: every processor variant against the
// portable reference bit for bit, the integer transforms against formulas
// written here (the IEEE 1180 accuracy procedure for the inverse DCT), and
// the quantisers and inverse quantisers against worked examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mpegenc/video/enc_dsp.h"
#include "mpegenc/video/encoder_state.h"
#include "platform/cpu_features.h"
#include "tests/support/recording_host.h"

namespace {

// Twenty rows of this stride give each plane 960 samples. A start shifted by at most 15, plus 16
// columns and one neighbour, reaches column 31, and 17 rows fit in the 20.
constexpr int kStride = 48;  // room for the half-sample neighbours of a 16x16 block

// a is used as the reference picture, b as the current block and c as the second reference for the
// bidirectional and averaging checks. All three share kStride.
struct Planes {
    std::vector<uint8_t> a, b, c;
};

// Pictures of random samples, or of one extreme value, or of alternating extremes.
Planes MakePlanes(std::mt19937& rng, int pattern)
{
    Planes p;
    // Each plane gets 20 rows of kStride samples. In the alternating pattern b is shifted one
    // sample against a and c, so wherever a holds 0, b holds 255, and every per-sample difference
    // between them is 255.
    for (auto* v : {&p.a, &p.b, &p.c}) {
        v->resize(kStride * 20);
        for (std::size_t i = 0; i < v->size(); i++) {
            if (pattern == 0) (*v)[i] = uint8_t(rng());
            else if (pattern == 1) (*v)[i] = 255;
            else (*v)[i] = ((i + (v == &p.b ? 1 : 0)) & 1) ? 255 : 0;
        }
    }
    return p;
}

// The fixture fills ref with the portable routines and sse2 with the SSE2 table. Each test then
// calls the same entry on both and compares the results. The fixed seed makes every run draw the
// same inputs.
class EncoderDspVariants : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp stops the test body, so no SSE2 routine is called on a processor that
        // lacks it.
        if (!CpuHas(kCpuSse2)) GTEST_SKIP() << "no SSE2 on this processor";
        EncDspInitReference(ref);
        EncDspInit(sse2, kCpuSse2);
    }
    EncDsp ref{}, sse2{};
    std::mt19937 rng{1180};
};

TEST_F(EncoderDspVariants, DistancesAndPredictionsEqualTheReference)
{
    // The trials cycle through the three picture patterns: random, all 255, and alternating
    // extremes.
    for (int trial = 0; trial < 600; trial++) {
        const Planes p = MakePlanes(rng, trial % 3);
        // Shifting r by 0 to 15 samples makes its rows start at sixteen different byte positions
        // relative to the plane's storage.
        const int offset = int(rng() % 16);
        const uint8_t* r = p.a.data() + offset;
        // The second reference takes a different shift; for example, an offset of 14 gives (14 +
        // 3) % 16 = 1.
        const uint8_t* r2 = p.c.data() + (offset + 3) % 16;
        const uint8_t* cur = p.b.data();
        // A 16x16 distance is at most 256 x 255 = 65280. Limits up to 69999 therefore include some
        // that can cut a sum short and some that never can.
        const int limit = int(rng() % 70000);
        const int sadRef = ref.sad(r, cur, kStride, 16, limit), sadSse2 = sse2.sad(r, cur, kStride, 16, limit);
        // Above the limit a routine may stop early; both must say "above".
        if (sadRef <= limit) EXPECT_EQ(sadSse2, sadRef);
        else EXPECT_GT(sadSse2, limit);
        // No sum can pass a limit of 1 << 30, so both tables must return the complete distance.
        EXPECT_EQ(sse2.sad(r, cur, kStride, 16, 1 << 30), ref.sad(r, cur, kStride, 16, 1 << 30));
        for (int k = 0; k < 3; k++) EXPECT_EQ(sse2.sadHalf[k](r, cur, kStride, 16), ref.sadHalf[k](r, cur, kStride, 16));
        // Each flag is 0 or 1, so over the trials the squared-error routines see every combination
        // of half-sample arguments.
        const int hx = int(rng() & 1), hy = int(rng() & 1), hx2 = int(rng() & 1), hy2 = int(rng() & 1);
        EXPECT_EQ(sse2.squared(r, cur, kStride, hx, hy, 16), ref.squared(r, cur, kStride, hx, hy, 16));
        EXPECT_EQ(sse2.biSquared(r, r2, cur, kStride, hx, hy, hx2, hy2, 16),
                  ref.biSquared(r, r2, cur, kStride, hx, hy, hx2, hy2, 16));
        EXPECT_EQ(sse2.variance(r, kStride), ref.variance(r, kStride));
        // Size 0 works on 16x16 and size 1 on 8x8, as n shows. The outputs have a stride of 16,
        // and only the n by n corner is compared; the rest of each buffer is left uninitialised.
        for (int size = 0; size < 2; size++) {
            for (int index = 0; index < 4; index++) {
                uint8_t outRef[16 * 16], outSse2[16 * 16];
                ref.predict[size][index](outRef, 16, r, kStride);
                sse2.predict[size][index](outSse2, 16, r, kStride);
                const int n = size == 0 ? 16 : 8;
                for (int row = 0; row < n; row++)
                    ASSERT_EQ(0, std::memcmp(outRef + 16 * row, outSse2 + 16 * row, size_t(n))) << size << index;
                // average runs on buffers that still hold the predictions just found equal. Any
                // difference after this step therefore comes from averaging alone.
                ref.average[size](outRef, 16, r2, kStride);
                sse2.average[size](outSse2, 16, r2, kStride);
                for (int row = 0; row < n; row++)
                    ASSERT_EQ(0, std::memcmp(outRef + 16 * row, outSse2 + 16 * row, size_t(n)));
            }
        }
        // subtract gives 64 residuals, an 8x8 block going by the buffer size.
        int16_t resRef[64], resSse2[64];
        ref.subtract(r, cur, kStride, resRef);
        sse2.subtract(r, cur, kStride, resSse2);
        ASSERT_EQ(0, std::memcmp(resRef, resSse2, sizeof resRef));
        // The residuals are then replaced. One draw in three takes any 16-bit value and the rest
        // lie in -300..299, so sums with the prediction often leave 0..255, and both tables must
        // treat those sums identically.
        for (int16_t& v : resRef) v = int16_t(rng() % 3 == 0 ? int(rng()) : int(rng() % 600) - 300);
        // add writes rows kStride apart, so each buffer holds 8 such rows. Only the first 8 bytes
        // of every row are compared.
        uint8_t addRef[8 * kStride], addSse2[8 * kStride];
        ref.add(r, addRef, kStride, resRef);
        sse2.add(r, addSse2, kStride, resRef);
        for (int row = 0; row < 8; row++) ASSERT_EQ(0, std::memcmp(addRef + kStride * row, addSse2 + kStride * row, 8));
    }
}

// Coefficient blocks: residuals of pictures, sparse quantised blocks, and
// the whole 16-bit range (the variants must wrap and saturate alike).
std::vector<std::vector<int16_t>> TransformInputs(std::mt19937& rng)
{
    // Five kinds of 400 blocks each give 2000 inputs, in an order fixed by the caller's generator.
    std::vector<std::vector<int16_t>> blocks;
    for (int kind = 0; kind < 5; kind++)
        for (int n = 0; n < 400; n++) {
            std::vector<int16_t> b(64, 0);
            for (int i = 0; i < 64; i++) {
                switch (kind) {
                case 0: b[i] = int16_t(int(rng() % 511) - 255); break;
                case 1: b[i] = rng() % 8 == 0 ? int16_t(int(rng() % 4095) - 2047) : 0; break;
                case 2: b[i] = int16_t(rng()); break;
                // The phase flips with n, so each extreme lands on odd indices in some blocks and
                // even indices in others.
                case 3: b[i] = (i + n) % 2 ? 32767 : -32768; break;
                // The last kind is a DC-only block with a value in -2047..2047.
                default: b[i] = i == 0 ? int16_t(int(rng() % 4095) - 2047) : 0; break;
                }
            }
            blocks.push_back(b);
        }
    return blocks;
}

TEST_F(EncoderDspVariants, BoundMasksEqualTheReference)
{
    // Sums are 16-bit values in 0..16320, where 16320 = 64 x 255 is the largest an 8x8 block can
    // add up to. Every fifth trial uses only the two ends of that range.
    const int stride = 96;
    std::vector<uint16_t> sums(size_t(stride * 24));
    for (int trial = 0; trial < 2000; trial++) {
        for (auto& v : sums) v = uint16_t(trial % 5 == 0 ? 16320 * (rng() & 1) : rng() % 16321);
        // Four random values from the same range are passed as quadrant.
        const int quadrant[4] = {int(rng() % 16321), int(rng() % 16321), int(rng() % 16321), int(rng() % 16321)};
        const int step = 1 + int(rng() & 1);
        const int count = 1 + int(rng() % 32);
        // Every seventh trial uses 65536, which exceeds 4 x 16320 = 65280, four times the largest
        // sum.
        const int limit = trial % 7 == 0 ? 65536 : int(rng() % 70000);
        // The start moves over eight positions of the sums array.
        const uint16_t* p = sums.data() + rng() % 8;
        ASSERT_EQ(sse2.boundMask(p, stride, quadrant, count, step, limit),
                  ref.boundMask(p, stride, quadrant, count, step, limit))
            << "count " << count << " step " << step << " limit " << limit;
    }
}

TEST_F(EncoderDspVariants, TransformsEqualTheReference)
{
    // Each input goes through both transforms in place, on two copies, so the reference and the
    // variant start from identical blocks.
    for (const auto& input : TransformInputs(rng)) {
        // A pointer to member lets one loop body test fdct and idct alike.
        for (TransformFn EncDsp::*fn : {&EncDsp::fdct, &EncDsp::idct}) {
            int16_t a[64], b[64];
            std::memcpy(a, input.data(), sizeof a);
            std::memcpy(b, input.data(), sizeof b);
            (ref.*fn)(a);
            (sse2.*fn)(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << (fn == &EncDsp::fdct ? "fdct" : "idct");
        }
        // nonzeroMask is compared on the raw input, full-range blocks included.
        ASSERT_EQ(sse2.nonzeroMask(input.data()), ref.nonzeroMask(input.data()));
    }
}

TEST_F(EncoderDspVariants, QuantisersEqualTheReferenceForEveryScale)
{
    // The same 2000 blocks serve every trial, with one picked at random per trial.
    const auto inputs = TransformInputs(rng);
    uint8_t weights[64];
    QuantMatrix matrix;
    for (int trial = 0; trial < 200; trial++) {
        // The first trial uses all weights 1 and the second all 255, the two ends of the range.
        // The rest are random in 1..255.
        for (int i = 0; i < 64; i++) weights[i] = trial == 0 ? 1 : trial == 1 ? 255 : uint8_t(1 + rng() % 255);
        // The matrix is rebuilt from the new weights before either table quantises with it.
        EncBuildQuantMatrix(matrix, weights);
        const int16_t* in = inputs[rng() % inputs.size()].data();
        // Every even scale from 2 to 62 runs with both limits: 255, the MPEG-1 clip of the worked
        // examples, and 2047.
        for (int mquant = 2; mquant <= 62; mquant += 2)
            for (int limit : {255, 2047}) {
                int16_t a[64], b[64];
                ref.quantIntra(in, a, matrix, mquant, limit);
                sse2.quantIntra(in, b, matrix, mquant, limit);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "intra, scale " << mquant;
                // The non-intra quantiser also returns a value, and that value must match as well.
                const int anyRef = ref.quantNonIntra(in, a, matrix, mquant, limit);
                const int anySse2 = sse2.quantNonIntra(in, b, matrix, mquant, limit);
                ASSERT_EQ(anyRef, anySse2);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "non-intra, scale " << mquant;
                // Inverse quantisers take levels the quantisers can give: within -2047..2047.
                int16_t levels[64];
                for (int i = 0; i < 64; i++) levels[i] = int16_t(std::clamp(int(in[i]), -2047, 2047));
                // mpeg1 picks the standard. The intra inverse passes 0 as its fifth argument for
                // MPEG-1 and 1 otherwise.
                for (int mpeg1 : {0, 1}) {
                    ref.inverseQuantIntra(levels, a, matrix, mquant, mpeg1 ? 0 : 1, mpeg1);
                    sse2.inverseQuantIntra(levels, b, matrix, mquant, mpeg1 ? 0 : 1, mpeg1);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse intra, scale " << mquant;
                    ref.inverseQuantNonIntra(levels, a, matrix, mquant, mpeg1);
                    sse2.inverseQuantNonIntra(levels, b, matrix, mquant, mpeg1);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse non-intra, scale " << mquant;
                }
            }
    }
}

// ---- accuracy of the transforms ---------------------------------------------------

// The 8x8 DCT of ISO/IEC 13818-2 Annex A, computed directly in doubles.
void ExactForward(const double in[64], double out[64])
{
    const double pi = std::acos(-1.0);
    // Each coefficient F(u, v) is the sum of all 64 samples weighted by the two cosines. acos(-1)
    // gives pi.
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += in[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            // C(0) is sqrt(1/2) and 1 otherwise. For a block of 300 everywhere, the DC sum is 64 x
            // 300 = 19200, and 0.25 x 0.5 x 19200 = 2400, the DC value used by the clamping test.
            out[8 * v + u] = 0.25 * cu * cv * sum;
        }
}

void ExactInverse(const double in[64], double out[64])
{
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    sum += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
                }
            // Here C(u) C(v) sits inside the sum. A DC-only block of 800 gives 0.25 x 0.5 x 800 =
            // 100 at every sample.
            out[8 * y + x] = 0.25 * sum;
        }
}

// The random generator of the IEEE 1180 procedure.
struct Ieee1180Random {
    // Each new generator starts from 1, so every range of the procedure draws the same sequence.
    long seed = 1;
    long Next(long L, long H)
    {
        static const double z = double(0x7fffffff);
        // A linear congruential step kept to 31 bits, so x lies in 0..1.
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const double x = double(seed) / z;
        // Scaling by L + H + 1 and subtracting L gives values from -L up to H. With L = 256 and H
        // = 255, x x 512 - 256 spans -256..255; with L = H = 5, x x 11 - 5 spans -5..5.
        return long(x * (L + H + 1)) - L;
    }
};

// low and high go to Next as L and H, and sign multiplies every drawn sample.
struct IdctRange {
    long low, high;
    int sign;
};

TEST(EncoderTransforms, IntegerInverseDctMeetsIeee1180)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    // Three sample ranges, -256..255, -5..5 and -300..300, each run once as drawn and once
    // negated.
    for (const IdctRange range : {IdctRange{256, 255, 1}, IdctRange{5, 5, 1}, IdctRange{300, 300, 1},
                                  IdctRange{256, 255, -1}, IdctRange{5, 5, -1}, IdctRange{300, 300, -1}}) {
        // A fresh generator restarts at seed 1, so the negated run repeats the same samples with
        // their signs flipped.
        Ieee1180Random random;
        double errorSum[64] = {}, squareSum[64] = {};
        int peak = 0;
        const int blocks = 2000;
        for (int n = 0; n < blocks; n++) {
            double pixels[64], coefficients[64], exact[64];
            for (double& v : pixels) v = double(random.Next(range.low, range.high) * range.sign);
            ExactForward(pixels, coefficients);
            int16_t block[64];
            for (int i = 0; i < 64; i++) {
                // Coefficients are rounded to the nearest integer and clamped to -2048..2047
                // before either inverse sees them. The exact and integer inverses therefore start
                // from the same block.
                coefficients[i] = std::clamp(std::floor(coefficients[i] + 0.5), -2048.0, 2047.0);
                block[i] = int16_t(coefficients[i]);
            }
            ExactInverse(coefficients, exact);
            dsp.idct(block);
            for (int i = 0; i < 64; i++) {
                // Both the exact result and the integer output are clamped to -256..255 before
                // subtracting.
                const int reference = int(std::clamp(std::floor(exact[i] + 0.5), -256.0, 255.0));
                const int error = std::clamp(int(block[i]), -256, 255) - reference;
                peak = std::max(peak, std::abs(error));
                errorSum[i] += error;
                squareSum[i] += error * error;
            }
        }
        double totalError = 0, totalSquare = 0;
        for (int i = 0; i < 64; i++) {
            // The limits are, per position, a mean error within 0.015 and a mean square error
            // within 0.06. Over all 64 positions they are 0.0015 and 0.02, and no sample may be
            // off by more than 1.
            EXPECT_LE(std::fabs(errorSum[i] / blocks), 0.015) << "mean error at " << i;
            EXPECT_LE(squareSum[i] / blocks, 0.06) << "mean square error at " << i;
            totalError += errorSum[i];
            totalSquare += squareSum[i];
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(std::fabs(totalError / (64.0 * blocks)), 0.0015);
        EXPECT_LE(totalSquare / (64.0 * blocks), 0.02);
    }
    // An all-zero block must come back all zero.
    int16_t zero[64] = {};
    dsp.idct(zero);
    for (int16_t v : zero) EXPECT_EQ(v, 0);
}

TEST(EncoderTransforms, ForwardDctsFollowTheExactTransform)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    std::mt19937 rng(11);
    for (int n = 0; n < 300; n++) {
        int16_t block[64];
        double pixels[64], exact[64], aan[64];
        for (int i = 0; i < 64; i++) {
            // Every tenth block alternates +255 and -255; the rest are random in -255..255.
            block[i] = int16_t(n % 10 == 0 ? (i % 2 ? 255 : -255) : int(rng() % 511) - 255);
            pixels[i] = block[i];
        }
        ExactForward(pixels, exact);
        // EncFdctReference reads block before fdct overwrites it in place, so this order matters.
        // The double result must match the exact transform within 1e-5, and the integer fdct must
        // land within 1 of it.
        EncFdctReference(block, aan);
        dsp.fdct(block);
        for (int i = 0; i < 64; i++) {
            EXPECT_NEAR(aan[i], exact[i], 1e-5);
            EXPECT_LE(std::fabs(block[i] - exact[i]), 1.0) << "coefficient " << i;
        }
    }
}

TEST(EncoderTransforms, ReferenceInverseDctClampsToNineBits)
{
    // A DC-only block whose samples are all 300 (or -300) comes out clamped.
    for (const auto& [dc, expected] : {std::pair{2400, 255}, std::pair{-2400, -256}, std::pair{800, 100}}) {
        int16_t block[64] = {};
        block[0] = int16_t(dc);
        EncIdctReference(block);
        for (int16_t v : block) EXPECT_EQ(v, expected) << dc;
    }
}

// ---- quantisers --------------------------------------------------------------------

struct QuantCase {
    // what labels failures. q fills all 64 weights, mquant is the scale, x is the input
    // coefficient and expected is the level. reference picks the double reference functions
    // instead of the table's routines.
    const char* what;
    bool intra, reference;
    int q, mquant, x, expected;
};

TEST(EncoderQuantisers, WorkedExamples)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    // With weight 1 and scale 2, an input of 2000 quantises past 255, so the limit decides the
    // result. An input of 9 against weight 16 and scale 10 falls below one step and gives 0.
    const QuantCase cases[] = {
        {"integer intra, MPEG-1", true, false, 16, 8, 100, 12},   // (3200 + 8) / 16 = 200; (200 + 6) / 16 = 12
        {"reference intra", true, true, 16, 8, 100, 12},           // trunc(1600 / 128 + 0.49999)
        {"integer non-intra", false, false, 16, 2, -40, -20},     // (1280 + 8) / 64
        {"reference non-intra", false, true, 16, 2, -40, -20},     // trunc(640 / 32)
        {"intra clipped to the MPEG-1 limit", true, false, 1, 2, 2000, 255},
        {"non-intra rounds down", false, false, 16, 10, 9, 0},
    };
    for (const QuantCase& c : cases) {
        uint8_t weights[64];
        std::fill(weights, weights + 64, uint8_t(c.q));
        QuantMatrix matrix;
        EncBuildQuantMatrix(matrix, weights);
        int16_t in[64] = {}, out[64] = {};
        // Position 5 keeps the value off index 0, the intra DC, so the general coefficient path is
        // measured.
        in[5] = int16_t(c.x);
        if (c.reference) {
            // The reference functions take doubles and the raw weights rather than the built
            // matrix.
            double d[64] = {};
            d[5] = c.x;
            if (c.intra) EncQuantIntraReference(d, out, weights, c.mquant, 0, 255);
            else EncQuantNonIntraReference(d, out, weights, c.mquant, 255);
        } else if (c.intra) {
            dsp.quantIntra(in, out, matrix, c.mquant, 255);
        } else {
            dsp.quantNonIntra(in, out, matrix, c.mquant, 255);
        }
        EXPECT_EQ(out[5], c.expected) << c.what;
    }
}

// level goes in, q fills all weights, mquant is the scale, and mpeg1 picks the standard's rules.
struct InverseCase {
    const char* what;
    bool intra, mpeg1;
    int level, q, mquant, expected;
};

TEST(EncoderQuantisers, InverseQuantisersFollowBothStandards)
{
    // The MPEG-2 non-intra case uses the arithmetic of the first line: (2 x 3 + 1) x 16 x 2 / 32 =
    // 7, with the sign of -3 restored. Level 2047 with weight 255 and scale 62 lies far above 2047
    // before saturation.
    const InverseCase cases[] = {
        {"MPEG-1 non-intra, odd result kept", false, true, 3, 16, 2, 7},    // (7 x 16 x 2) / 32
        {"MPEG-1 non-intra level 2", false, true, 2, 16, 2, 5},              // (5 x 32) / 32
        {"MPEG-1 non-intra, even result made odd", false, true, 1, 16, 4, 5},// 6 -> 5
        {"MPEG-1 intra oddification", true, true, 1, 16, 2, 1},             // 2 -> 1
        {"MPEG-1 negative made odd toward zero", true, true, -1, 16, 2, -1},
        {"saturated at 2047", true, false, 2047, 255, 62, 2047},
        {"MPEG-2 non-intra", false, false, -3, 16, 2, -7},
    };
    EncDsp dsp{};
    EncDspInitReference(dsp);
    for (const InverseCase& c : cases) {
        uint8_t weights[64];
        std::fill(weights, weights + 64, uint8_t(c.q));
        QuantMatrix matrix;
        EncBuildQuantMatrix(matrix, weights);
        int16_t in[64] = {}, out[64];
        // The level goes at index 1, off the intra DC.
        in[1] = int16_t(c.level);
        in[2] = 1;  // a second coefficient keeps the MPEG-2 sum odd where it matters
        if (c.intra) dsp.inverseQuantIntra(in, out, matrix, c.mquant, 0, c.mpeg1);
        else dsp.inverseQuantNonIntra(in, out, matrix, c.mquant, c.mpeg1);
        // Only out[1] is checked, so a parity correction placed elsewhere leaves the expectation
        // untouched.
        EXPECT_EQ(out[1], c.expected) << c.what;
    }
}

TEST(EncoderQuantisers, Mpeg2MismatchControlMakesTheSumOdd)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    uint8_t weights[64];
    std::fill(weights, weights + 64, uint8_t(16));
    QuantMatrix matrix;
    EncBuildQuantMatrix(matrix, weights);
    // Levels 1, 2, 3 and -4 give DC values 8, 16, 24 and -32, all even. Nothing else is nonzero,
    // so the sum stays even until the correction makes it odd.
    for (int level : {1, 2, 3, -4}) {
        int16_t in[64] = {}, out[64];
        in[0] = int16_t(level);  // intra DC x 8: always even
        // The last argument 0 selects MPEG-2 rules, with scale 2.
        dsp.inverseQuantIntra(in, out, matrix, 2, 0, 0);
        int sum = 0;
        for (int16_t v : out) sum += v;
        EXPECT_EQ(sum & 1, 1) << level;
        EXPECT_EQ(out[0], level * 8);
        // The correction shows as a magnitude of 1 in the last coefficient, which the input left
        // at zero.
        EXPECT_EQ(std::abs(out[63]), 1) << "coefficient 63 carries the correction";
    }
}

// The settings ask for CPU kind 7 and IDCT kind 9. The test expects initialisation to fall back to
// the portable routines: the state's table must point at the same functions as a freshly built
// reference table.
TEST(EncoderDispatch, UnknownCpuKindAndIdctKindSelectTheReference)
{
    RecordingHost host;
    EncDsp reference{};
    EncDspInitReference(reference);
    MpegEncSettings& s = MpegEncConfig();
    MpegEncPreset(s, EncStreamType::Vcd, 64, 48, 25, 1150000);
    s.CpuKind = 7;
    s.IdctKind = 9;
    // MpegEncInit must return 1 here, and MpegEncFree at the end pairs with it.
    ASSERT_EQ(MpegEncInit(), 1);
    EXPECT_EQ(EncState().dsp.sad, reference.sad);
    EXPECT_EQ(EncState().dsp.fdct, reference.fdct);
    EXPECT_EQ(EncState().dsp.quantNonIntra, reference.quantNonIntra);
    EXPECT_TRUE(EncState().referenceFamily);
    EXPECT_FALSE(EncState().coarseSearch);
    MpegEncFree();
}

}  // namespace

namespace {

// Skipping candidates by their quadrant sums must never change what the
// search finds: the bound only removes candidates worse than the best.
TEST(EncoderMotion, BlockSumBoundLeavesTheSearchResultUnchanged)
{
    RecordingHost host;
    // A 96x80 picture holds 6 x 5 whole 16x16 blocks, the positions the loops below visit.
    const int w = 96, h = 80;
    MpegEncPreset(MpegEncConfig(), EncStreamType::Vcd, w, h, 25, 1150000);
    ASSERT_EQ(MpegEncInit(), 1);
    std::mt19937 rng(5);
    std::vector<uint8_t> org(size_t(w * h)), ref(size_t(w * h)), cur(size_t(w * h));
    std::vector<uint16_t> sums(size_t(w * h));
    // One random value per 4x4 cell: 24 x 20 = 480 = w x h / 16.
    std::vector<uint8_t> cells(size_t(w * h / 16));
    for (int trial = 0; trial < 6; trial++) {
        // Smooth waves in some trials, blocks of 4x4 random samples in others
        // (their quadrant sums differ a lot, so the bound prunes often).
        for (auto& c : cells) c = uint8_t(rng());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int smooth = 128 + int(60 * std::sin(x * 0.21 + trial) * std::cos(y * 0.17));
                // Odd trials use the cells and even trials the waves. Trial t adds noise in 0..8t,
                // so the first trial has none.
                const int base = trial % 2 ? cells[size_t((y / 4) * (w / 4) + x / 4)] : smooth;
                org[size_t(y * w + x)] = uint8_t(std::clamp(base + int(rng() % (trial * 8 + 1)), 0, 255));
                // ref differs from org by -2..2 per sample, clamped to 0..255.
                ref[size_t(y * w + x)] = uint8_t(std::clamp(org[size_t(y * w + x)] + int(rng() % 5) - 2, 0, 255));
            }
        // cur is org moved by trial samples across and trial % 3 down, held at the edges, with
        // noise of -6..6.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                cur[size_t(y * w + x)] = uint8_t(std::clamp(
                    org[size_t(std::min(y + trial % 3, h - 1) * w + std::min(x + trial, w - 1))] + int(rng() % 13) - 6, 0,
                    255));
        EncFrame frame;
        frame.plane[0] = org.data();
        frame.blockSums = sums.data();
        // The sums are computed from plane[0] before any search reads them.
        EncComputeBlockSums(frame);
        for (bool coarse : {true, false}) {
            // Each search mode is set through the encoder state before the searches that use it.
            EncState().coarseSearch = coarse;
            for (int range : {3, 9, 15})
                for (int y = 0; y + 16 <= h; y += 16)
                    for (int x = 0; x + 16 <= w; x += 16) {
                        const uint8_t* block = cur.data() + y * w + x;
                        // The same search runs without sums (nullptr) and with them. Both must
                        // return the same distance and position.
                        const SearchResult plain =
                            EncFullSearch(org.data(), nullptr, ref.data(), block, w, x, y, range, range, w, h);
                        const SearchResult bounded =
                            EncFullSearch(org.data(), sums.data(), ref.data(), block, w, x, y, range, range, w, h);
                        ASSERT_EQ(plain.sad, bounded.sad);
                        ASSERT_EQ(plain.x, bounded.x);
                        ASSERT_EQ(plain.y, bounded.y);
                    }
        }
    }
    MpegEncFree();
}

}  // namespace
