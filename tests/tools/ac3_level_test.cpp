// The level of decoded AC-3 as a user hears it, through ac3_decode and
// through a conversion: the Volume gain (3.0 by default) lifts quiet tracks
// by exactly that much, loud tracks are limited below full scale instead of
// clipped, tracks that would not clip keep every sample, and after a loud
// burst the gain comes back within half a second. ffmpeg's and a52dec's
// decodes of the same streams are the oracles of the levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

// The limiter's ceiling: -1 dBFS.
constexpr double kCeilingDb = -1.0;

std::vector<int16_t> S16(const std::string& bytes)
{
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

std::vector<float> F32(const std::string& bytes)
{
    std::vector<float> pcm(bytes.size() / 4);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 4);
    return pcm;
}

// The s16 stereo samples of a tool's output: raw PCM as it is, any other
// file decoded by ffmpeg.
std::vector<int16_t> OutputPcm(const std::string& path)
{
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pcm") == 0)
        return S16(ReadBytes(path));
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "2", "-"}, &out))
        return {};
    return S16(out);
}

int FullScaleCount(const std::vector<int16_t>& pcm)
{
    return int(std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
}

double PeakDb(const std::vector<int16_t>& pcm)
{
    int peak = 1;
    for (int16_t v : pcm)
        peak = std::max(peak, std::abs(int(v)));
    return 20 * std::log10(peak / 32768.0);
}

// Our level over the oracle's (1.0 = full scale) in dB, over `count`
// interleaved values from `first`.
double GainDb(const std::vector<int16_t>& ours, const std::vector<float>& oracle, size_t first, size_t count)
{
    double a = 0, b = 0;
    for (size_t i = first; i < first + count && i < ours.size() && i < oracle.size(); ++i) {
        a += double(ours[i]) * ours[i];
        b += double(oracle[i]) * 32767 * oracle[i] * 32767;
    }
    return 10 * std::log10(a / std::max(b, 1e-9));
}

std::vector<int16_t> Ac3Decode(const TempFolder& dir, const std::string& fixture, std::vector<std::string> options)
{
    EXPECT_TRUE(FixtureExists(fixture));
    const std::string pcm = dir / "out.pcm";
    std::vector<std::string> argv = {ToolPath("ac3_decode"), FixturePath(fixture), "--pcm", pcm, "--overwrite"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string out, err;
    EXPECT_EQ(RunToolStatus(argv, &out, &err), 0) << err;
    return OutputPcm(pcm);
}

// 5.1 with every channel at -6 dBFS and 2/0 at -3 dBFS pass full scale at
// the default gain (+9.5 dB): decoded alone and converted to WAV (through
// the engine's 44.1 kHz resampler) no sample reaches full scale, and the
// loud passages keep their height at the limiter's ceiling. The ceiling
// holds for what is written: the resampler's filter, which lifts peaks
// between the samples (5.1 white noise at 0.99 in every channel), takes no
// sample of the 44.1 kHz outputs above it, whichever filter
// (engine_decode --audio-kind 1, 2 or 4).
TEST(Ac3Level, LoudTracksAreLimitedNotClipped)
{
    TempFolder dir;
    struct Case {
        std::string what;
        std::string tool, fixture;
        std::vector<std::string> options;
        std::string output;
    };
    const Case cases[] = {
        {"5.1 decoded", "ac3_decode", "level_51_m6.ac3", {"--pcm"}, "out.pcm"},
        {"2/0 decoded", "ac3_decode", "level_20_m3.ac3", {"--pcm"}, "out.pcm"},
        {"5.1 converted", "transcode_job", "level_51_m6.mpg", {"--profile", "WAV Format", "--out"}, "out.wav"},
        {"2/0 converted", "transcode_job", "level_20_m3.mpg", {"--profile", "WAV Format", "--out"}, "out.wav"},
        {"5.1 noise converted", "transcode_job", "losses/noise51.mpg", {"--profile", "WAV Format", "--out"}, "out.wav"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const char* fixture : {"level_51_m6.mpg", "losses/noise51.mpg"})
        for (const char* kind : {"1", "2", "4"})
            all.push_back({"--audio-kind " + std::string(kind),
                           "engine_decode",
                           fixture,
                           {"--audio-kind", kind, "--pcm"},
                           "out.pcm"});
    for (const auto& c : all) {
        SCOPED_TRACE(c.what + " " + c.fixture);
        std::string in, out, err;
        ASSERT_FIXTURE(c.fixture, &in);
        std::vector<std::string> argv = {ToolPath(c.tool), in};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir / c.output);
        argv.push_back("--overwrite");
        ASSERT_EQ(RunToolStatus(argv, &out, &err), 0) << err;
        const std::vector<int16_t> pcm = OutputPcm(dir / c.output);
        ASSERT_GT(pcm.size(), 2u * 44100 * 19 / 10);  // the 2 s of the track
        EXPECT_EQ(FullScaleCount(pcm), 0);
        EXPECT_NEAR(PeakDb(pcm), kCeilingDb, 0.3);
        EXPECT_LE(PeakDb(pcm), kCeilingDb + 0.01) << "above the ceiling";
    }
}

// The limiter acts only on what would pass full scale. Where neither the
// gain nor the downmix takes a sample there, every sample is as the decoder
// gives it: twice what it gives at half the gain (to the rounding), and for
// the 2/0 tracks the gain times a52dec's decode, sample by sample to a few
// steps (the decoders round apart; the limiter's lightest touch, down to
// -1 dBFS, moves a peak by about 3000), at a52dec's level and peak within
// 0.05 dB. Where a sample would pass full scale, the passage is held at the
// limiter's ceiling and nothing reaches full scale.
TEST(Ac3Level, LimiterActsOnlyOnWhatWouldClip)
{
    TempFolder dir;
    const struct {
        const char* fixture;
        double gain;
        bool clips;          // at this gain the gain or the downmix takes samples past full scale
        const char* a52dec;  // a52dec's decode at gain 1, or null
    } cases[] = {
        {"level_20_m0.ac3", 1.0, false, "level_20_m0.a52dec.wav"},  // peaks at -0.09 dBFS
        {"level_20_m3.ac3", 1.3, false, "level_20_m3.a52dec.wav"},  // -3 dBFS + 2.3 dB
        {"level_51_m6.ac3", 1.0, false, nullptr},                   // the downmix peaks at -4.5 dBFS
        {"level_20_m0.ac3", 3.0, true, nullptr},
        {"level_20_m3.ac3", 1.5, true, nullptr},  // +0.5 dBFS
        {"level_51_m6.ac3", 2.0, true, nullptr},  // the downmix at +1.5 dBFS
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at gain " + std::to_string(c.gain));
        const std::vector<int16_t> ours = Ac3Decode(dir, c.fixture, {"--volume", std::to_string(c.gain)});
        ASSERT_GT(ours.size(), 2u * 48000 * 19 / 10);
        EXPECT_EQ(FullScaleCount(ours), 0);
        if (c.clips) {
            EXPECT_NEAR(PeakDb(ours), kCeilingDb, 0.3);
            continue;
        }
        const std::vector<int16_t> half = Ac3Decode(dir, c.fixture, {"--volume", std::to_string(c.gain / 2)});
        ASSERT_EQ(half.size(), ours.size());
        int unlike = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            unlike += std::abs(ours[i] - 2 * half[i]) > 1;
        EXPECT_EQ(unlike, 0) << "samples the limiter changed";
        if (!c.a52dec)
            continue;
        std::string wav;
        ASSERT_FIXTURE(c.a52dec, &wav);
        const std::vector<int16_t> oracle = OutputPcm(wav);
        ASSERT_EQ(oracle.size(), ours.size());
        int largest = 0;
        double ourEnergy = 0, oracleEnergy = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const double expected = c.gain * oracle[i];
            largest = std::max(largest, int(std::lround(std::fabs(ours[i] - expected))));
            ourEnergy += double(ours[i]) * ours[i];
            oracleEnergy += expected * expected;
        }
        EXPECT_LE(largest, 16) << "largest difference from a52dec, in 16-bit steps";
        EXPECT_NEAR(10 * std::log10(ourEnergy / oracleEnergy), 0.0, 0.05) << "level against a52dec";
        EXPECT_NEAR(PeakDb(ours), PeakDb(oracle) + 20 * std::log10(c.gain), 0.05) << "peak against a52dec";
    }
}

// A track at -30 dBFS comes out at the gain asked for: the engine's Volume
// by default (3.0, +9.54 dB), or --volume.
TEST(Ac3Level, QuietTrackComesOutAtTheVolumeGain)
{
    TempFolder dir;
    std::string raw;
    ASSERT_FIXTURE("level_20_m30.f32", &raw);
    const std::vector<float> oracle = F32(ReadBytes(raw));
    const struct {
        std::vector<std::string> options;
        double gain;
    } cases[] = {{{}, 3.0}, {{"--volume", "1"}, 1.0}, {{"--volume", "0.5"}, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        const std::vector<int16_t> ours = Ac3Decode(dir, "level_20_m30.ac3", c.options);
        ASSERT_EQ(ours.size(), oracle.size());
        EXPECT_NEAR(GainDb(ours, oracle, 0, ours.size()), 20 * std::log10(c.gain), 0.5);
    }
}

// A gain the decoder cannot use is a usage error, and the usage says what
// the default gain means.
TEST(Ac3Level, VolumeMustBeAGain)
{
    std::string in;
    ASSERT_FIXTURE("level_20_m30.ac3", &in);
    for (const char* bad : {"-1", "x3", "inf", ""}) {
        SCOPED_TRACE(bad);
        std::string out, err;
        EXPECT_EQ(RunToolStatus({ToolPath("ac3_decode"), in, "--volume", bad}, &out, &err), 2);
        EXPECT_NE(err.find("--volume GAIN"), std::string::npos) << err;
        EXPECT_NE(err.find("default 3: +9.5 dB"), std::string::npos) << err;
    }
}

// -30 dBFS, a -3 dBFS burst from 1.0 to 1.5 s, -30 dBFS again: before the
// burst the gain is the Volume gain to the sample, during it nothing reaches
// full scale, then the gain returns gradually (not at once) and is back
// within 0.5 dB half a second after the burst, so the quiet part after it is
// not pumped for longer.
TEST(Ac3Level, GainRecoversWithinHalfASecondAfterABurst)
{
    TempFolder dir;
    std::string raw;
    ASSERT_FIXTURE("level_burst.f32", &raw);
    const std::vector<float> oracle = F32(ReadBytes(raw));
    const std::vector<int16_t> ours = Ac3Decode(dir, "level_burst.ac3", {});
    ASSERT_EQ(ours.size(), oracle.size());
    const double volume = 20 * std::log10(3.0);
    const size_t window = 2 * 960;  // 20 ms of stereo
    auto gainAt = [&](double seconds) { return GainDb(ours, oracle, 2 * size_t(seconds * 48000), window); };
    for (double t = 0.1; t < 0.95; t += 0.02)
        EXPECT_NEAR(gainAt(t), volume, 0.1) << t << " s";
    std::vector<int16_t> burst(ours.begin() + 2 * 48000, ours.begin() + 2 * 72000);
    EXPECT_EQ(FullScaleCount(burst), 0);
    EXPECT_LT(gainAt(1.3), volume - 6.0);   // limited: the burst would be at +6.5 dBFS
    EXPECT_LT(gainAt(1.55), volume - 3.0);  // on its way back
    for (double t = 2.0; t < 2.95; t += 0.02)
        EXPECT_NEAR(gainAt(t), volume, 0.5) << t << " s";
}

}  // namespace
