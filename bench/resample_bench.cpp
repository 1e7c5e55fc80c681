// Resampler speed beside libswresample on the same input in the same run.
//   resample_bench [SECONDS] [KIND] [ROUNDS]   (default 60 s of 48 kHz stereo, kind 2, 5 rounds)
// libswresample is set to a Kaiser filter of about the same number of taps
// per output sample and the same cutoff; it runs with its default internal
// format for 16-bit input (s16) and in double precision like ours. The
// rounds alternate ours (the routines this processor takes) and the two
// peers; the medians and the median of the rounds' ratios are printed, and
// one pass of each processor variant of ours. Fails, with no times, when our
// resampler did not hand out the whole input or a variant's output differs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "engine/audio/resample/resampler.h"
#include "engine/audio/resample/resampler_dsp.h"
#include "engine/common/engine_state.h"
#include "platform/cpu_features.h"

namespace {
long long g_outputSamples = 0;
long long g_checksum = 0;

// The resampler's output, installed in place of the audio FIFO: counted and
// summed, so that the work cannot be left out.
void CountOutput(int byteCount, const int16_t* samples)
{
    g_outputSamples += byteCount / 4;
    for (int i = 0; i < byteCount / 2; i += 97)
        g_checksum += samples[i];
}

constexpr int kPiece = 4096;  // stereo samples per push

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs libswresample over the input; returns seconds, or -1 on failure.
double RunSwr(const std::vector<int16_t>& input, int taps, double cutoffRatio, AVSampleFormat internal,
              long long* outputs)
{
    SwrContext* swr = swr_alloc();
    if (swr == nullptr)
        return -1;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // libswresample stretches its filter by 1 / (44100 x cutoff / 48000) when
    // it lowers the rate; filter_size is chosen so that the result is `taps`.
    const double factor = 44100.0 * cutoffRatio / 48000.0;
    int ok = 0;
    ok |= av_opt_set_chlayout(swr, "in_chlayout", &stereo, 0);
    ok |= av_opt_set_chlayout(swr, "out_chlayout", &stereo, 0);
    ok |= av_opt_set_int(swr, "in_sample_rate", 48000, 0);
    ok |= av_opt_set_int(swr, "out_sample_rate", 44100, 0);
    ok |= av_opt_set_sample_fmt(swr, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    ok |= av_opt_set_sample_fmt(swr, "out_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    ok |= av_opt_set_int(swr, "filter_size", static_cast<int>(std::lround(taps * factor)), 0);
    ok |= av_opt_set_double(swr, "cutoff", cutoffRatio, 0);
    ok |= av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
    ok |= av_opt_set_int(swr, "kaiser_beta", 10, 0);
    if (internal != AV_SAMPLE_FMT_NONE)
        ok |= av_opt_set_sample_fmt(swr, "internal_sample_fmt", internal, 0);
    if (ok < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        return -1;
    }
    std::vector<int16_t> out(2 * (kPiece + 1024));
    const auto start = std::chrono::steady_clock::now();
    long long produced = 0;
    for (std::size_t pos = 0; pos < input.size() / 2; pos += kPiece) {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input.data() + 2 * pos)};
        uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
        const int n = swr_convert(swr, o, kPiece + 1024, in, kPiece);
        if (n < 0) {
            swr_free(&swr);
            return -1;
        }
        produced += n;
        for (int i = 0; i < 2 * n; i += 97)
            g_checksum += out[static_cast<std::size_t>(i)];
    }
    const double seconds = Seconds(start);
    swr_free(&swr);
    *outputs = produced;
    return seconds;
}

// One pass of our resampler over the input with the routines of `features`;
// the seconds it took. g_outputSamples and g_checksum are its own afterwards.
double RunOurs(const std::vector<int16_t>& input, int kind, uint32_t features)
{
    g_outputSamples = 0;
    g_checksum = 0;
    ResamplerDspSelect(features);
    ResamplerSetOutput(CountOutput);
    Engine().AudioOutputKind = kind;
    ResamplerInit();
    const std::size_t n = input.size() / 2;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t pos = 0; pos < n; pos += kPiece) {
        const std::size_t count = std::min<std::size_t>(kPiece, n - pos);
        ResamplerPush(static_cast<int>(count * 4), input.data() + 2 * pos);
    }
    ResamplerFlush();
    return Seconds(start);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int kind = argc > 2 ? std::atoi(argv[2]) : 2;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (seconds <= 0 || kind < 1 || kind > 4 || rounds < 1) {
        std::fprintf(stderr, "usage: resample_bench [SECONDS] [KIND 1-4] [ROUNDS]\n");
        return 2;
    }
    const std::size_t n = static_cast<std::size_t>(seconds) * 48000;
    std::vector<int16_t> input(2 * n);
    unsigned seed = 1;
    for (std::size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 0x1FFF) - 4096;
        input[2 * i] = static_cast<int16_t>(12000 * std::sin(i * 0.0575) + noise);
        input[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(i * 1.9) + noise);
    }

    // One pass of each processor variant; all must give the same output.
    struct Variant {
        const char* name;
        uint32_t features;
    };
    const Variant variants[] = {{"portable", 0}, {"avx", kCpuAvx}, {"avx512", kCpuAvx | kCpuAvx512}};
    long long outputs = -1, checksum = 0;
    for (const Variant& v : variants) {
        if ((CpuFeatures() & v.features) != v.features)
            continue;
        const double t = RunOurs(input, kind, v.features);
        if (outputs >= 0 && (g_outputSamples != outputs || g_checksum != checksum)) {
            std::fprintf(stderr, "resample_bench: the %s routines give other output; no times are given\n", v.name);
            return 1;
        }
        outputs = g_outputSamples;
        checksum = g_checksum;
        std::printf("variant %s: seconds=%.4f\n", v.name, t);
    }

    const ResamplerContext& r = ResamplerState();
    const int taps = 2 * r.halfLength / 147 + 1;
    const double cutoffRatio = r.cutoff / 22050.0;
    std::vector<double> ours, s16, dbl, ratioS16, ratioDouble;
    long long swrDefaultOut = 0, swrDoubleOut = 0;
    for (int round = 0; round < rounds; round++) {
        ours.push_back(RunOurs(input, kind, CpuFeatures()));
        s16.push_back(RunSwr(input, taps, cutoffRatio, AV_SAMPLE_FMT_NONE, &swrDefaultOut));
        dbl.push_back(RunSwr(input, taps, cutoffRatio, AV_SAMPLE_FMT_DBLP, &swrDoubleOut));
        if (s16.back() < 0 || dbl.back() < 0) {
            std::fprintf(stderr, "resample_bench: libswresample failed\n");
            return 1;
        }
        ratioS16.push_back(ours.back() / s16.back());
        ratioDouble.push_back(ours.back() / dbl.back());
    }
    // Every input sample must have gone through: 44100 outputs a second, less
    // at most a filter length, more at most the silence that completes the
    // last batch at the flush.
    const long long expected = static_cast<long long>(seconds) * 44100;
    const long long flushTail = static_cast<long long>(kResamplerHalf) * 147 / 160 + taps;
    if (g_outputSamples < expected - taps || g_outputSamples > expected + flushTail) {
        std::fprintf(stderr,
                     "resample_bench: %lld outputs for %lld input seconds (%lld expected); no times are given\n",
                     g_outputSamples, static_cast<long long>(seconds), expected);
        return 1;
    }
    std::printf("kind=%d taps=%d cutoff=%d input_seconds=%d rounds=%d\n", kind, taps, r.cutoff, seconds, rounds);
    std::printf("ours: outputs=%lld median_seconds=%.4f\n", g_outputSamples, Median(ours));
    std::printf("swr_s16 (filter_size=%ld, kaiser beta 10): outputs=%lld median_seconds=%.4f median_ratio=%.2f\n",
                std::lround(taps * 44100.0 * cutoffRatio / 48000.0), swrDefaultOut, Median(s16), Median(ratioS16));
    std::printf("swr_double: outputs=%lld median_seconds=%.4f median_ratio=%.2f\n", swrDoubleOut, Median(dbl),
                Median(ratioDouble));
    std::printf("checksum=%lld\n", g_checksum);
    return 0;
}
