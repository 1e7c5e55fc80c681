// 48000 to 44100 Hz resampler: a Kaiser-windowed sinc low-pass on a grid of
// 1/7056000 s converting by exactly 147/160, fed in halves of a 32768-sample
// stereo ring, output to the audio FIFO.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/peak_limiter.h"

constexpr int kResamplerRing = 32768;       // stereo samples in the ring
constexpr int kResamplerHalf = 16384;       // one processing batch
constexpr int kResamplerGuard = 512;        // copy of the ring's end kept before its start (longer than any window)
constexpr int kResamplerMaxOutput = 15053;  // output of one half: ceil(16384 * 147 / 160)

// A position in input samples: integer part and fraction in 147ths.
struct ResamplerPosition {
    int64_t whole = 0;
    int32_t fraction = 0;
};

// Where the resampler hands its output (and, when it passes 48 kHz audio
// through, its input): the frame store's audio FIFO unless another is
// installed. Tests and the benchmark count the output there.
using ResamplerOutputFn = void (*)(int byteCount, const int16_t* samples);

struct ResamplerContext {
    ResamplerOutputFn sink = nullptr;  // installed output; null: the audio FIFO
    // The peak limiter on the output (ResamplerLimitTo); kept across
    // ResamplerInit, which only returns its gain to the full gain.
    bool limited = false;
    PeakLimiter limiter;
    int32_t outputKind = 0;            // AudioOutputKind the filter was built for
    int32_t passThrough = 1;           // 1: samples go to the FIFO unchanged (48000 Hz output)
    int32_t cutoff = 0;                // Hz
    int32_t halfLength = 0;            // N, in units of 1/7056000 s
    std::vector<double> coefficients;  // h[0..N]
    // The taps of each of the 147 output phases in input order: phase p
    // (minus the window start's fraction) uses h[|p - N + 147 j|].
    std::vector<double> phaseTaps;
    // The same with every tap twice in a row, for the batch loops (phase p's
    // taps start at 2 x phaseOffset[p]).
    std::vector<double> phaseTapPairs;
    int32_t phaseOffset[147] = {};
    int32_t phaseCount[147] = {};

    // Ring of interleaved stereo samples, preceded by a guard that repeats
    // the ring's last samples so that a window crossing the ring's end reads
    // contiguous memory.
    std::vector<int16_t> storage;
    int16_t* ring = nullptr;
    // The same samples as doubles, converted once when stored, so that the
    // filter loop only multiplies and adds.
    std::vector<double> valueStorage;
    double* values = nullptr;
    int32_t fill = 0;               // next write index 0..32767
    int64_t inputLimit = 0;         // input samples made available so far
    ResamplerPosition windowStart;  // first input sample of the next output's filter
    ResamplerPosition windowEnd;    // last input sample of the next output's filter
    std::vector<double> sums;       // one run's filter sums, interleaved stereo, before limiting and rounding
    std::vector<int16_t> output;    // one run's output, interleaved stereo
    // One run's windows: first ring index (into the guard when the window
    // wraps) and phase of each output sample.
    std::vector<int32_t> runFirst;
    std::vector<uint8_t> runPhase;
    int64_t outputSamples = 0;  // stereo samples handed to the FIFO since init
};

ResamplerContext& ResamplerState();
// Builds the filter that AudioOutputKind asks for (or none: 48000 Hz output
// passes through) and empties the ring.
void ResamplerInit();
// Takes 48 kHz stereo PCM and hands what it produces to the output.
void ResamplerPush(int byteCount, const int16_t* samples);
// Pushes the input's tail through the filter (end of input, restart).
void ResamplerFlush();
// Installs the output (null restores the audio FIFO).
void ResamplerSetOutput(ResamplerOutputFn output);
// Whether the output at 44.1 kHz is held at the peak limiter's ceiling (-1
// dBFS) where the filter would lift it above: set for sound that a limiter
// held there at 48 kHz (AC-3 at the Volume gain), whose peaks the filter
// moves between the samples; other sound is rounded and clipped as it comes.
void ResamplerLimitTo(bool limited);
double BesselI0(double x);
// Produces the output that the input received so far allows.
void ResamplerRun();
