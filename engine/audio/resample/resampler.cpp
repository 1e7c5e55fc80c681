// 48000 to 44100 Hz resampler. Every output sample is a window of input
// samples weighted by a Kaiser-windowed sinc sampled at 1/7056000 s; the
// window moves by 160/147 input samples per output sample, kept as an
// integer and a fraction in 147ths so that exactly 147 samples come out for
// every 160 that go in.
#include "engine/audio/resample/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/resample/resampler_dsp.h"
#include "engine/common/engine_state.h"
#include "engine/output/frame_store.h"

namespace {

constexpr int kGrid = 7056000;  // 48000 x 147 = 44100 x 160
constexpr double kOutputRate = 44100.0;

struct FilterChoice {
    int32_t cutoff;
    int32_t halfLength;
};

// Filter by AudioOutputKind 1 to 4; other kinds deliver 48000 Hz unchanged.
constexpr FilterChoice kFilters[5] = {
    {0, 0}, {19400, 4095}, {21200, 12287}, {21400, 24575}, {21600, 32767},
};

void Deliver(const ResamplerContext& r, int byteCount, const int16_t* samples)
{
    (r.sink ? r.sink : AudioFifoPush)(byteCount, samples);
}

}  // namespace

void ResamplerSetOutput(ResamplerOutputFn output) { ResamplerState().sink = output; }

void ResamplerLimitTo(bool limited) { ResamplerState().limited = limited; }

ResamplerContext& ResamplerState()
{
    static ResamplerContext context;
    return context;
}

double BesselI0(double x)
{
    double sum = 1.0;
    double term = x / 2.0;
    int k = 1;
    while (term > 1e-10) {
        sum += term * term;
        k++;
        term = term * x / (2.0 * k);
    }
    return sum;
}

void ResamplerInit()
{
    ResamplerContext& r = ResamplerState();
    const int kind = Engine().AudioOutputKind;
    r.outputKind = kind;
    r.passThrough = (kind < kAudioOutputFilterShort || kind > kAudioOutputFilterLong) ? 1 : 0;
    const FilterChoice choice = r.passThrough ? FilterChoice{0, 0} : kFilters[kind];
    r.cutoff = choice.cutoff;
    r.halfLength = choice.halfLength;
    const int n = r.halfLength;

    r.coefficients.assign(static_cast<std::size_t>(n) + 1, 0.0);
    const double i0 = BesselI0(10.0);
    const double h0 = r.passThrough ? 1.0 : 294.0 * r.cutoff / kGrid;
    r.coefficients[0] = h0;
    for (int k = 1; k <= n; k++) {
        const double ratio = static_cast<double>(k) / n;
        const double w = BesselI0(10.0 * std::sqrt(1.0 - ratio * ratio)) / i0;
        const double x = 2.0 * M_PI * r.cutoff * k / kGrid;
        r.coefficients[k] = std::sin(x) * h0 * w / x;
    }

    // Taps per output phase: with the window start's fraction -p, the taps
    // run from h[|p - N|] in steps of 147 up to h[N] or below. Pass-through
    // has no filter (N = 0) and so no taps.
    r.phaseTaps.clear();
    for (int p = 0; p < 147 && !r.passThrough; p++) {
        const int count = (2 * n - p) / 147 + 1;
        r.phaseOffset[p] = static_cast<int32_t>(r.phaseTaps.size());
        r.phaseCount[p] = count;
        for (int j = 0; j < count; j++)
            r.phaseTaps.push_back(r.coefficients[static_cast<std::size_t>(std::abs(p - n + 147 * j))]);
    }
    r.phaseTapPairs.resize(2 * r.phaseTaps.size());
    for (std::size_t i = 0; i < r.phaseTaps.size(); i++)
        r.phaseTapPairs[2 * i] = r.phaseTapPairs[2 * i + 1] = r.phaseTaps[i];

    r.storage.assign(static_cast<std::size_t>(kResamplerGuard + kResamplerRing) * 2, 0);
    r.ring = r.storage.data() + kResamplerGuard * 2;
    r.valueStorage.assign(r.storage.size(), 0.0);
    r.values = r.valueStorage.data() + kResamplerGuard * 2;
    r.sums.assign(static_cast<std::size_t>(kResamplerMaxOutput) * 2, 0.0);
    r.output.assign(static_cast<std::size_t>(kResamplerMaxOutput) * 2, 0);
    // Sums in 16-bit steps: a block whose peak passes the ceiling is brought to it.
    r.limiter = PeakLimiter{1.0, kPeakLimitCeiling * 32767.0, 1.0, kPeakLimitCeiling * 32767.0, 1.0};
    r.runFirst.assign(kResamplerMaxOutput, 0);
    r.runPhase.assign(kResamplerMaxOutput, 0);
    r.fill = 0;
    r.inputLimit = 0;
    r.windowStart = {-(n / 147), -(n % 147)};
    r.windowEnd = {n / 147, n % 147};
    r.outputSamples = 0;
}

namespace {

// Output samples 147 apart share their filter phase. A block of 147 x
// kResamplerBatch outputs spans about 1300 input samples, which stay in the
// first-level cache while each phase's taps serve its outputs in one call.
constexpr int kPhases = 147;
constexpr int kBlock = kPhases * kResamplerBatch;

// Notes the next output's window (first ring sample, phase) and moves the
// window on by 160/147 input samples.
void NextWindow(ResamplerContext& r, int output)
{
    const int phase = -r.windowStart.fraction;
    // The window's first sample in the ring; a window that starts in the
    // ring's second half and ends in its first reads the guard copy.
    int first = static_cast<int>(r.windowStart.whole & (kResamplerRing - 1));
    if (first + r.phaseCount[phase] > kResamplerRing)
        first -= kResamplerRing;
    r.runFirst[static_cast<std::size_t>(output)] = first;
    r.runPhase[static_cast<std::size_t>(output)] = static_cast<uint8_t>(phase);
    r.windowStart.whole += 1;
    r.windowStart.fraction += 13;
    if (r.windowStart.fraction > 0) {
        r.windowStart.fraction -= 147;
        r.windowStart.whole += 1;
    }
    r.windowEnd.whole += 1;
    r.windowEnd.fraction += 13;
    if (r.windowEnd.fraction >= 147) {
        r.windowEnd.fraction -= 147;
        r.windowEnd.whole += 1;
    }
}

// std::lround (halves away from zero), then clipped to 16 bits; inline, as
// the truncated value and the exact remainder give it.
int16_t RoundAndClip(double sum)
{
    const double c = std::clamp(sum, -32769.0, 32768.0);
    long v = static_cast<long>(c);
    const double rest = c - static_cast<double>(v);
    v += rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0;
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

// The sums of outputs first, first + 147, ... below end (one phase).
void FilterPhase(ResamplerContext& r, ResamplerBatchFunction batch, int first, int end, double* sums)
{
    const int phase = r.runPhase[static_cast<std::size_t>(first)];
    const double* in[kResamplerBatch];
    double left[kResamplerBatch], right[kResamplerBatch];
    int n = 0;
    for (int k = first; k < end; k += kPhases)
        in[n++] = r.values + 2 * r.runFirst[static_cast<std::size_t>(k)];
    batch(n, in, r.phaseTapPairs.data() + 2 * r.phaseOffset[phase], r.phaseCount[phase], left, right);
    for (int i = 0; i < n; i++) {
        sums[2 * (first + kPhases * i)] = left[i];
        sums[2 * (first + kPhases * i) + 1] = right[i];
    }
}

// Blocks of output samples the limiter takes at once, as the AC-3 mix does.
constexpr int kLimitBlock = 256;

// The run's sums in time order: limited where asked, rounded and clipped.
void LimitAndRound(ResamplerContext& r, int produced)
{
    const double* sums = r.sums.data();
    int16_t* out = r.output.data();
    for (int base = 0; base < produced; base += kLimitBlock) {
        const int count = std::min(kLimitBlock, produced - base);
        double left[kLimitBlock], right[kLimitBlock], gains[kLimitBlock];
        for (int i = 0; i < count; i++) {
            left[i] = sums[2 * (base + i)];
            right[i] = sums[2 * (base + i) + 1];
        }
        if (r.limited && PeakLimitGains(r.limiter, left, right, count, kOutputRate, gains)) {
            for (int i = 0; i < count; i++) {
                left[i] *= gains[i];
                right[i] *= gains[i];
            }
        }
        for (int i = 0; i < count; i++) {
            out[2 * (base + i)] = RoundAndClip(left[i]);
            out[2 * (base + i) + 1] = RoundAndClip(right[i]);
        }
    }
}

}  // namespace

void ResamplerRun()
{
    ResamplerContext& r = ResamplerState();
    r.inputLimit += kResamplerHalf;
    int produced = 0;
    while (r.windowEnd.whole < r.inputLimit && produced < kResamplerMaxOutput)
        NextWindow(r, produced++);
    double* sums = r.sums.data();
    const ResamplerBatchFunction batch = ResamplerDspTable().batch;
    for (int base = 0; base < produced; base += kBlock) {
        const int end = std::min(produced, base + kBlock);
        for (int first = base; first < std::min(end, base + kPhases); first++)
            FilterPhase(r, batch, first, end, sums);
    }
    LimitAndRound(r, produced);
    // After the second half, keep its end in the guard for the windows of
    // the next first half that reach back across the ring's end.
    if ((r.inputLimit & (kResamplerRing - 1)) == 0) {
        std::memcpy(r.storage.data(), r.ring + 2 * (kResamplerRing - kResamplerGuard),
                    sizeof(int16_t) * 2 * kResamplerGuard);
        std::memcpy(r.valueStorage.data(), r.values + 2 * (kResamplerRing - kResamplerGuard),
                    sizeof(double) * 2 * kResamplerGuard);
    }
    if (produced > 0) {
        r.outputSamples += produced;
        Deliver(r, produced * 4, r.output.data());
    }
}

void ResamplerPush(int byteCount, const int16_t* samples)
{
    ResamplerContext& r = ResamplerState();
    if (byteCount <= 0 || samples == nullptr)
        return;
    if (r.passThrough || r.ring == nullptr) {
        Deliver(r, byteCount & ~3, samples);
        return;
    }
    // Pushes of any size are taken in pieces that end at a half's end, each
    // full half being processed before the next piece is stored.
    int n = byteCount / 4;
    while (n > 0) {
        const int halfEnd = r.fill < kResamplerHalf ? kResamplerHalf : kResamplerRing;
        const int take = std::min(n, halfEnd - r.fill);
        std::memcpy(r.ring + 2 * r.fill, samples, sizeof(int16_t) * 2 * static_cast<std::size_t>(take));
        double* values = r.values + 2 * r.fill;
        for (int i = 0; i < 2 * take; i++)
            values[i] = samples[i];
        samples += 2 * take;
        n -= take;
        r.fill += take;
        if (r.fill == halfEnd) {
            ResamplerRun();
            r.fill &= kResamplerRing - 1;
        }
    }
}

void ResamplerFlush()
{
    ResamplerContext& r = ResamplerState();
    if (r.passThrough || r.ring == nullptr)
        return;
    const int halfEnd = r.fill < kResamplerHalf ? kResamplerHalf : kResamplerRing;
    std::memset(r.ring + 2 * r.fill, 0, sizeof(int16_t) * 2 * static_cast<std::size_t>(halfEnd - r.fill));
    std::fill(r.values + 2 * r.fill, r.values + 2 * halfEnd, 0.0);
    ResamplerRun();
}
