// 48 to 44.1 kHz resampler: output against a reference computed here from the
// filter's formulas, the exact 147/160 ratio, pass and stop band, pushes
// across the ring's middle and end and larger than a half, flushing, the
// output kinds that pass 48 kHz through, the ceiling kept on limited sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/audio/resample/resampler.h"
#include "engine/audio/resample/resampler_dsp.h"
#include "engine/common/engine_state.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"

namespace {
std::vector<int16_t> g_fifo;
int g_fifoCalls = 0;

// The resampler's output, installed in place of the audio FIFO.
void CollectOutput(int byteCount, const int16_t* samples)
{
    ASSERT_EQ(byteCount % 4, 0);
    g_fifo.insert(g_fifo.end(), samples, samples + byteCount / 2);
    g_fifoCalls++;
}

struct Kind {
    int kind;
    int cutoff;
    int halfLength;
};
constexpr Kind kKinds[] = {{1, 19400, 4095}, {2, 21200, 12287}, {3, 21400, 24575}, {4, 21600, 32767}};

void Start(int kind)
{
    ResamplerSetOutput(CollectOutput);
    Engine().AudioOutputKind = kind;
    ResamplerInit();
    g_fifo.clear();
    g_fifoCalls = 0;
}

// Pushes interleaved stereo samples in pieces of the given sizes (cycled).
void PushInPieces(const std::vector<int16_t>& input, const std::vector<int>& pieces)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size() / 2; i++) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(pieces[i % pieces.size()]), input.size() / 2 - pos);
        ResamplerPush(static_cast<int>(n * 4), input.data() + 2 * pos);
        pos += n;
    }
}

// Output samples available once `inputs` input samples (a whole number of
// halves) have been processed: every k whose window, centred on input
// 160k/147, ends before the input's end.
long long OutputsAfter(long long inputs, int halfLength) { return (147 * inputs - halfLength - 1) / 160 + 1; }

// The filter from its definition: a sinc with cutoff fc sampled every
// 1/7056000 s, scaled to unit gain at 48 kHz, under a Kaiser window of beta 10
// (the Bessel function from the standard library).
std::vector<double> ReferenceTaps(int cutoff, int n)
{
    std::vector<double> h(static_cast<std::size_t>(n) + 1);
    const double h0 = 2.0 * cutoff / 48000.0;
    h[0] = h0;
    for (int k = 1; k <= n; k++) {
        const double r = static_cast<double>(k) / n;
        const double w = std::cyl_bessel_i(0.0, 10.0 * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, 10.0);
        const double x = 2.0 * M_PI * cutoff * k / 7056000.0;
        h[static_cast<std::size_t>(k)] = std::sin(x) / x * h0 * w;
    }
    return h;
}

// Output k = sum over input samples i within the filter of x[i] h[|147 i - 160 k|].
std::vector<int16_t> ReferenceResample(const std::vector<int16_t>& input, const Kind& kind, long long outputs)
{
    const std::vector<double> h = ReferenceTaps(kind.cutoff, kind.halfLength);
    const long long inputs = static_cast<long long>(input.size() / 2);
    std::vector<int16_t> out;
    for (long long k = 0; k < outputs; k++) {
        const long long centre = 160 * k;
        long long first = (centre - kind.halfLength + 146) / 147;
        if (centre - kind.halfLength < 0)
            first = -((kind.halfLength - centre) / 147);
        const long long last = (centre + kind.halfLength) / 147;
        double left = 0, right = 0;
        for (long long i = first; i <= last; i++) {
            if (i < 0 || i >= inputs)
                continue;
            const double tap = h[static_cast<std::size_t>(std::llabs(147 * i - centre))];
            left += input[static_cast<std::size_t>(2 * i)] * tap;
            right += input[static_cast<std::size_t>(2 * i + 1)] * tap;
        }
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(left), -32768L, 32767L)));
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(right), -32768L, 32767L)));
    }
    return out;
}

std::vector<int16_t> TestSignal(std::size_t samples, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<int16_t> s(2 * samples);
    for (std::size_t i = 0; i < samples; i++) {
        const double t = i / 48000.0;
        s[2 * i] =
            static_cast<int16_t>(std::clamp(9000 * std::sin(2 * M_PI * 440 * t) + noise(rng), -32768.0, 32767.0));
        s[2 * i + 1] = static_cast<int16_t>(
            std::clamp(7000 * std::sin(2 * M_PI * 15000 * t) + 5000 * std::sin(2 * M_PI * 23000 * t) + noise(rng),
                       -32768.0, 32767.0));
    }
    return s;
}

// The resampler's table and its processor variants.
using ResamplerVariants = DspVariantTest<ResamplerDsp, ResamplerDspInit>;
const DspVariant kResamplerVariants[] = {
    {"Avx", kCpuAvx},
    {"Avx512", kCpuAvx | kCpuAvx512},
};
INSTANTIATE_TEST_SUITE_P(Variants, ResamplerVariants, ::testing::ValuesIn(kResamplerVariants), DspVariantName);

TEST_P(ResamplerVariants, DotEqualsTheReference)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> sample(-32768.0, 32767.0), tap(-0.1, 1.0);
    std::vector<double> in(2 * 600), taps(600);
    for (int round = 0; round < 200; round++) {
        for (double& v : in)
            v = std::round(sample(rng));
        for (double& v : taps)
            v = tap(rng);
        const int count = 1 + static_cast<int>(rng() % 450);
        double l1, r1, l2, r2;
        reference.dot(in.data(), taps.data(), count, &l1, &r1);
        variant.dot(in.data(), taps.data(), count, &l2, &r2);
        ASSERT_EQ(l1, l2) << count;
        ASSERT_EQ(r1, r2) << count;
    }
}

// The batch loops of every processor variant give the portable batch's sums
// for any number of output samples and taps (groups cut short included).
TEST_P(ResamplerVariants, BatchEqualsTheReference)
{
    std::mt19937 rng(147);
    std::uniform_real_distribution<double> sample(-32768.0, 32767.0), tap(-0.1, 1.0);
    std::vector<double> in(2 * 1200), taps2(2 * 460);
    for (int round = 0; round < 200; round++) {
        for (double& v : in)
            v = std::round(sample(rng));
        for (std::size_t j = 0; j < taps2.size(); j += 2)
            taps2[j] = taps2[j + 1] = tap(rng);
        const int n = 1 + static_cast<int>(rng() % kResamplerBatch);
        const int count = 1 + static_cast<int>(rng() % 450);
        const double* windows[kResamplerBatch];
        for (int k = 0; k < n; k++)
            windows[k] = in.data() + 2 * (rng() % 700);
        double l1[kResamplerBatch], r1[kResamplerBatch], l2[kResamplerBatch], r2[kResamplerBatch];
        reference.batch(n, windows, taps2.data(), count, l1, r1);
        variant.batch(n, windows, taps2.data(), count, l2, r2);
        for (int k = 0; k < n; k++) {
            ASSERT_EQ(l1[k], l2[k]) << "n " << n << " count " << count;
            ASSERT_EQ(r1[k], r2[k]) << "n " << n << " count " << count;
        }
    }
}

// The filter loop chosen for this processor gives the portable loop's output
// sample for sample through whole runs of every filter.
TEST(Resampler, ProcessorLoopGivesTheReferenceOutput)
{
    const std::vector<int16_t> input = TestSignal(3 * kResamplerHalf + 1000, 13);
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.kind);
        std::vector<int16_t> outputs[2];
        for (int pass = 0; pass < 2; pass++) {
            ResamplerDspSelect(pass == 0 ? 0u : CpuFeatures());
            Start(k.kind);
            ResamplerPush(static_cast<int>(input.size() * 2), input.data());
            ResamplerFlush();
            outputs[pass] = g_fifo;
        }
        ASSERT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
    ResamplerDspSelect(CpuFeatures());
}

TEST(Resampler, BesselFunction)
{
    EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
    EXPECT_NEAR(BesselI0(10.0), 2815.716628, 1e-5);
    for (double x : {0.5, 3.0, 7.25, 10.0})
        EXPECT_NEAR(BesselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-9) << x;
}

TEST(Resampler, MatchesTheFormulaForEveryFilter)
{
    // Pieces that cross the ring's middle and end, pieces larger than a
    // half and than the whole ring, single samples.
    const std::vector<int> pieces = {1, 7, 4095, 16383, 16385, 20000, 1, 40000, 160, 3, 70000};
    const std::vector<int16_t> input = TestSignal(6 * 16384 + 1234, 3);
    for (const Kind& k : kKinds) {
        Start(k.kind);
        EXPECT_EQ(ResamplerState().halfLength, k.halfLength);
        PushInPieces(input, pieces);
        const long long processed = 6 * 16384;
        ASSERT_EQ(static_cast<long long>(g_fifo.size() / 2), OutputsAfter(processed, k.halfLength)) << k.kind;
        const std::vector<int16_t> expected = ReferenceResample(input, k, OutputsAfter(processed, k.halfLength));
        int worst = 0;
        for (std::size_t i = 0; i < expected.size(); i++)
            worst = std::max(worst, std::abs(g_fifo[i] - expected[i]));
        EXPECT_LE(worst, 1) << "kind " << k.kind;
    }
}

TEST(Resampler, ExactlyOneHundredFortySevenPerOneHundredSixty)
{
    // 64 halves (over a million samples) pushed 160 at a time; the output
    // count is taken after every half.
    Start(1);
    const std::vector<int16_t> piece(2 * 160, 100);
    std::vector<long long> outputsAfterHalf = {0};
    long long pushed = 0;
    while (outputsAfterHalf.size() <= 64) {
        const long long halfEnd = 16384LL * static_cast<long long>(outputsAfterHalf.size());
        const int n = static_cast<int>(std::min<long long>(160, halfEnd - pushed));
        ResamplerPush(n * 4, piece.data());
        pushed += n;
        if (pushed == halfEnd) {
            outputsAfterHalf.push_back(static_cast<long long>(g_fifo.size() / 2));
            ASSERT_EQ(outputsAfterHalf.back(), OutputsAfter(halfEnd, 4095));
        }
    }
    // Five halves are 512 x 160 inputs: exactly 512 x 147 outputs each time,
    // from the start of the run to its end, so nothing drifts.
    for (std::size_t m = 1; m + 5 < outputsAfterHalf.size(); m++)
        ASSERT_EQ(outputsAfterHalf[m + 5] - outputsAfterHalf[m], 512 * 147) << m;
}

// Gain of one sine through the resampler: RMS of the settled output over
// the input's RMS, in dB; the input is 0.5 full scale.
double SineGainDb(int kind, double frequency)
{
    Start(kind);
    const std::size_t n = 3 * 16384;
    std::vector<int16_t> input(2 * n);
    for (std::size_t i = 0; i < n; i++)
        input[2 * i] = input[2 * i + 1] =
            static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * frequency * i / 48000.0)));
    ResamplerPush(static_cast<int>(input.size() * 2), input.data());
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 2000; i < g_fifo.size() / 2; i++) {
        sum += static_cast<double>(g_fifo[2 * i]) * g_fifo[2 * i];
        count++;
    }
    const double rms = std::sqrt(sum / count);
    return 20 * std::log10(rms / (16384 / std::sqrt(2.0)));
}

TEST(Resampler, PassBandAndStopBand)
{
    struct Band {
        int kind;
        double passEdge;  // Hz up to which the gain stays within 0.01 dB
    };
    for (const Band& b : {Band{1, 15000}, Band{2, 19500}, Band{3, 20500}, Band{4, 20800}}) {
        for (double f = 100; f <= b.passEdge; f += (b.passEdge - 100) / 12) {
            const double gain = SineGainDb(b.kind, f);
            EXPECT_NEAR(gain, 0.0, 0.01) << "kind " << b.kind << " at " << f << " Hz";
        }
        // Everything above 22.5 kHz would fold back below 21.6 kHz: it must
        // be gone, down to the 16-bit rounding noise.
        for (double f = 22500; f < 24000; f += 250) {
            const double gain = SineGainDb(b.kind, f);
            EXPECT_LT(gain, -85.0) << "kind " << b.kind << " at " << f << " Hz";
        }
    }
}

TEST(Resampler, PushesAcrossTheRingsMiddleAndEnd)
{
    Start(2);
    std::vector<int16_t> input = TestSignal(40000, 5);
    ResamplerPush(16000 * 4, input.data());
    EXPECT_TRUE(g_fifo.empty());
    EXPECT_EQ(ResamplerState().fill, 16000);
    // Crossing the middle: the first half is processed before the rest is stored.
    ResamplerPush(1000 * 4, input.data() + 2 * 16000);
    EXPECT_EQ(g_fifoCalls, 1);
    EXPECT_EQ(static_cast<long long>(g_fifo.size() / 2), OutputsAfter(16384, 12287));
    EXPECT_EQ(ResamplerState().fill, 17000);
    EXPECT_EQ(ResamplerState().ring[2 * 16999], input[2 * 16999]);
    // Crossing the end: the second half is processed and writing continues at 0.
    ResamplerPush(15000 * 4, input.data() + 2 * 17000);
    ResamplerPush(1000 * 4, input.data() + 2 * 32000);
    EXPECT_EQ(g_fifoCalls, 2);
    EXPECT_EQ(static_cast<long long>(g_fifo.size() / 2), OutputsAfter(32768, 12287));
    EXPECT_EQ(ResamplerState().fill, 232);
    EXPECT_EQ(ResamplerState().ring[2 * 231 + 1], input[2 * (32768 + 231) + 1]);
}

TEST(Resampler, FlushSilencesTheRestOfTheHalf)
{
    Start(1);
    std::vector<int16_t> input(2 * 20000, 1200);
    ResamplerPush(20000 * 4, input.data());
    ASSERT_EQ(ResamplerState().fill, 20000);
    ResamplerFlush();
    for (int i = 20000; i < 32768; i++)
        ASSERT_EQ(ResamplerState().ring[2 * i], 0) << i;
    EXPECT_EQ(static_cast<long long>(g_fifo.size() / 2), OutputsAfter(32768, 4095));
    // A constant comes out at its level; the flushed silence follows.
    const std::size_t settled = 500, inputEnd = 20000 * 147 / 160;
    for (std::size_t i = settled; i < inputEnd - 100; i++)
        ASSERT_NEAR(g_fifo[2 * i], 1200, 1) << i;
    EXPECT_EQ(g_fifo[g_fifo.size() - 1], 0);
}

TEST(Resampler, FullScaleIsClipped)
{
    Start(4);
    std::vector<int16_t> square(2 * 16384);
    for (std::size_t i = 0; i < 16384; i++)
        square[2 * i] = square[2 * i + 1] = ((i / 96) % 2 == 0) ? 32767 : -32768;
    ResamplerPush(static_cast<int>(square.size() * 2), square.data());
    const auto [lo, hi] = std::minmax_element(g_fifo.begin(), g_fifo.end());
    EXPECT_EQ(*hi, 32767);
    EXPECT_EQ(*lo, -32768);
    // The overshoot is clipped, never wrapped around: in the middle of each
    // plateau the sign is the plateau's.
    for (std::size_t k = 300; k < g_fifo.size() / 2; k++) {
        const double t = k * 160.0 / 147.0;
        const double phase = std::fmod(t, 192.0);
        if (phase > 20 && phase < 76) {
            ASSERT_GT(g_fifo[2 * k], 30000) << k;
        }
        if (phase > 116 && phase < 172) {
            ASSERT_LT(g_fifo[2 * k], -30000) << k;
        }
    }
}

// Sound that a limiter held at its ceiling at 48 kHz (a square wave at -1
// dBFS, whose edges every filter lifts above it) stays at or below the
// ceiling when the output is limited; quieter sound comes out as it does
// without the limiter, sample for sample.
TEST(Resampler, LimitedSoundKeepsTheCeiling)
{
    const int ceiling = static_cast<int>(std::lround(kPeakLimitCeiling * 32767));
    for (const Kind& k : kKinds) {
        for (const int level : {ceiling, ceiling / 2}) {
            SCOPED_TRACE("kind " + std::to_string(k.kind) + " level " + std::to_string(level));
            std::vector<int16_t> square(2 * 3 * 16384);
            for (std::size_t i = 0; i < square.size() / 2; i++)
                square[2 * i] = square[2 * i + 1] = static_cast<int16_t>((i / 96) % 2 == 0 ? level : -level);
            std::vector<int16_t> outputs[2];
            for (const bool limited : {false, true}) {
                Start(k.kind);
                ResamplerLimitTo(limited);
                ResamplerPush(static_cast<int>(square.size() * 2), square.data());
                outputs[limited] = g_fifo;
            }
            ResamplerLimitTo(false);
            auto peak = [](const std::vector<int16_t>& v) {
                int p = 0;
                for (int16_t x : v)
                    p = std::max(p, std::abs(int(x)));
                return p;
            };
            ASSERT_FALSE(outputs[1].empty());
            if (level == ceiling) {
                EXPECT_GT(peak(outputs[0]), ceiling + 1000) << "the filter lifts the edges";
                EXPECT_LE(peak(outputs[1]), ceiling);
            } else {
                EXPECT_EQ(outputs[1], outputs[0]);
            }
        }
    }
}

TEST(Resampler, OtherKindsPassFortyEightKilohertzThrough)
{
    const std::vector<int16_t> input = TestSignal(40000, 9);
    for (int kind : {0, 5, 6, 9, -1}) {
        Start(kind);
        EXPECT_EQ(ResamplerState().passThrough, 1);
        // No filter taps are gathered from the one-entry coefficient table.
        EXPECT_TRUE(ResamplerState().phaseTaps.empty());
        ResamplerPush(static_cast<int>(input.size() * 2), input.data());
        ResamplerFlush();
        EXPECT_EQ(g_fifo, input) << "kind " << kind;
    }
}

}  // namespace
