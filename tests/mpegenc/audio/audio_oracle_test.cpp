// The layer II encoder's streams through independent decoders: ffprobe
// reads them, ffmpeg and mpg123 decode them without a word, the decoded
// length is the input plus the filter bank's delay rounded up to whole
// frames; short, silent and square inputs; the mpa_encode tool's contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "tests/support/audio_enc_util.h"
#include "tests/support/recording_host.h"

namespace {

using namespace audiotest;

// -------------------------------------------------- every configuration

TEST_F(AudioOracle, DecodersReadEveryRateModeAndBitRate)
{
    struct Case {
        int rate, kbps;
        bool mono, crc;
        double minSnr;  // dB, every 0.25 s block of the music-like signal: 3 dB under what it gives
    };
    // All four allocation tables, every sampling rate, both modes, the
    // lowest and highest bit rates of each; the floors sit a little under
    // what the rates give (the signal's noise above the coded subbands caps
    // the SNR), far above what a wrong table or lost tail would leave.
    const Case cases[] = {
        {48000, 64, false, false, 9},   {48000, 224, false, true, 15},  {48000, 384, false, false, 18},
        {48000, 64, true, true, 13},    {48000, 192, true, false, 20},  {44100, 64, false, true, 10},
        {44100, 96, false, false, 8},   {44100, 128, false, false, 12}, {44100, 224, false, false, 15},
        {44100, 384, false, true, 20},  {44100, 64, true, false, 14},   {44100, 96, true, true, 16},
        {44100, 192, true, false, 23},  {32000, 64, false, false, 9},   {32000, 96, false, true, 12},
        {32000, 160, false, false, 15}, {32000, 256, false, false, 19}, {32000, 384, false, true, 19},
        {32000, 64, true, false, 15},   {32000, 192, true, true, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.kbps) + " kbit/s" +
                     (c.mono ? " mono" : " stereo") + (c.crc ? " crc" : ""));
        const Pcm input = MusicLike(c.rate, 0.75, static_cast<unsigned>(c.rate + c.kbps));
        const Coded coded = Encode(input, Settings(c.rate, c.kbps, c.mono, 2, c.crc));
        ASSERT_TRUE(coded.ok);
        const std::string stream = Store("case.mp2", coded);
        const int channels = c.mono ? 1 : 2;
        const std::string probe = Probe(stream);
        EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(channels)), std::string::npos) << probe;
        EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.kbps * 1000)), std::string::npos) << probe;

        const Pcm reference = c.mono ? MonoMix(input) : input;
        const int64_t pairs = static_cast<int64_t>(input.size() / 2);
        Pcm byFfmpeg, byMpg123;
        ASSERT_TRUE(FfmpegDecode(stream, Path("ffmpeg.raw"), &byFfmpeg));
        ASSERT_TRUE(Mpg123Decode(stream, Path("mpg123.raw"), &byMpg123));
        for (const Pcm* decoded : {&byFfmpeg, &byMpg123}) {
            const char* who = decoded == &byFfmpeg ? "ffmpeg" : "mpg123";
            // Decoded length: the input, then the 481-sample delay, rounded up
            // to whole frames of 1152.
            EXPECT_EQ(static_cast<int64_t>(decoded->size()) / channels, ExpectedFrames(pairs) * 1152) << who;
            EXPECT_GE(static_cast<int64_t>(decoded->size()) / channels, pairs + kAudioCodecDelay) << who;
            EXPECT_LT(static_cast<int64_t>(decoded->size()) / channels, pairs + kAudioCodecDelay + 1152) << who;
            const std::vector<double> snr = BlockSnr(reference, *decoded, channels, kAudioCodecDelay, c.rate / 4);
            EXPECT_GE(MinOf(snr), c.minSnr) << who;
            // The last 1152 input samples (the partial frame and the delay) are there.
            Pcm tail(reference.end() - 1152 * channels, reference.end());
            Pcm decodedTail(decoded->begin() + (pairs - 1152) * channels, decoded->end());
            EXPECT_GE(MinOf(BlockSnr(tail, decodedTail, channels, kAudioCodecDelay, 1152)), c.minSnr - 6.0) << who;
        }
    }
}

// ---------------------------------------------------------- edge signals

std::string ToolPath()
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "mpa_encode";
    return (std::filesystem::path(self).parent_path().parent_path() / "tools" / "mpa_encode").string();
}

TEST_F(AudioOracle, ShortSilentAndSquareInputs)
{
    // Shorter than a frame: the library codes one frame (the samples and
    // the delay fit); the tool adds a silent one, since decoders need a
    // second header to take a file for MPEG audio. The 100 samples come
    // back after the delay.
    const Pcm shortInput = Tone(48000, 100 / 48000.0, 2000.0, 0.6);
    EXPECT_EQ(Encode(shortInput, Settings(48000, 256)).units.size(), 1u);
    const std::string tool = ToolPath();
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the mpa_encode target: " << tool;
    WriteFile(Path("short.raw"), shortInput.data(), shortInput.size() * 2);
    std::string errors;
    ASSERT_TRUE(RunToolCapture(
        {tool, "--pcm", Path("short.raw"), "--rate", "48000", "--bitrate", "256", "--out", Path("short.mp2")}, "",
        &errors))
        << errors;
    Pcm decoded, byMpg123;
    ASSERT_TRUE(FfmpegDecode(Path("short.mp2"), Path("short_ffmpeg.raw"), &decoded));
    ASSERT_TRUE(Mpg123Decode(Path("short.mp2"), Path("short_mpg123.raw"), &byMpg123));
    EXPECT_EQ(decoded.size(), 2u * 2 * 1152);
    EXPECT_EQ(byMpg123.size(), 2u * 2 * 1152);
    EXPECT_GT(MinOf(BlockSnr(shortInput, decoded, 2, kAudioCodecDelay, 100)), 15.0);

    // Digital silence decodes to silence.
    const Pcm silence(2 * 48000, 0);
    for (int psy : {1, 2}) {
        ASSERT_TRUE(FfmpegDecode(Store("silence.mp2", Encode(silence, Settings(48000, 224, false, psy))),
                                 Path("silence.raw"), &decoded));
        EXPECT_EQ(decoded.size(), 2u * 1152 * ExpectedFrames(48000));
        int loudest = 0;
        for (int16_t v : decoded)
            loudest = std::max(loudest, std::abs(static_cast<int>(v)));
        EXPECT_LE(loudest, 1) << "psy " << psy;
    }

    // Full-scale square waves: overload is clipped in the subbands, not
    // wrapped, so the decoded wave stays close.
    auto square = [](double hz) {
        return std::function<double(double)>([hz](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; });
    };
    for (double hz : {100.0, 1000.0, 5000.0}) {
        const Pcm input = Stereo(48000, 1.0, square(hz), square(hz * 0.75));
        ASSERT_TRUE(
            FfmpegDecode(Store("square.mp2", Encode(input, Settings(48000, 384))), Path("square.raw"), &decoded));
        EXPECT_GT(MinOf(BlockSnr(input, decoded, 2, kAudioCodecDelay, 48000)), 15.0) << hz << " Hz";
        Pcm squareByMpg123;
        EXPECT_TRUE(Mpg123Decode(Path("square.mp2"), Path("square_mpg123.raw"), &squareByMpg123));
    }
}

// ------------------------------------------------------------ the tool

TEST_F(AudioOracle, ToolEncodesRefusesAndKeepsTheOldFile)
{
    const std::string tool = ToolPath();
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the mpa_encode target: " << tool;
    const Pcm input = MusicLike(44100, 1.0, 5);
    const std::string pcm = Path("in.raw");
    WriteFile(pcm, input.data(), input.size() * 2);

    struct Run {
        std::vector<std::string> extra;
        int channels;
    };
    for (const Run& run : {Run{{}, 2}, Run{{"--mono", "--psy", "1", "--crc"}, 1}}) {
        const std::string out = Path("out.mp2"), line = Path("line.txt");
        std::vector<std::string> argv = {tool,        "--pcm", pcm,     "--rate", "44100",
                                         "--bitrate", "192",   "--out", out,      "--overwrite"};
        argv.insert(argv.end(), run.extra.begin(), run.extra.end());
        std::string errors;
        ASSERT_TRUE(RunToolCapture(argv, line, &errors)) << errors;
        std::ifstream text(line);
        long long frames = -1, bytes = -1;
        double seconds = -1;
        std::string first;
        std::getline(text, first);
        ASSERT_EQ(std::sscanf(first.c_str(), "frames=%lld bytes=%lld seconds=%lf", &frames, &bytes, &seconds), 3)
            << first;
        EXPECT_EQ(frames, ExpectedFrames(44100));
        EXPECT_EQ(bytes, static_cast<long long>(std::filesystem::file_size(out)));
        EXPECT_GE(seconds, 0.0);
        EXPECT_NE(Probe(out).find("channels=" + std::to_string(run.channels)), std::string::npos);
        Pcm decoded;
        EXPECT_TRUE(Mpg123Decode(out, Path("tool.raw"), &decoded));
        EXPECT_EQ(static_cast<long long>(decoded.size()), frames * 1152 * run.channels);
        EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::others_read);
    }

    // Refusals leave an existing output as it was, and no temporary file.
    const std::string keep = Path("keep.mp2");
    WriteFile(keep, "precious", 8);
    struct Refusal {
        std::vector<std::string> argv;
        const char* says;
    };
    const Refusal refusals[] = {
        // Rates outside layer II's sets are usage errors.
        {{tool, "--pcm", pcm, "--rate", "22050", "--bitrate", "192", "--out", keep, "--overwrite"},
         "\"22050\" is not a value of --rate"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "100", "--out", keep, "--overwrite"},
         "\"100\" is not a value of --bitrate"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "224", "--mono", "--out", keep, "--overwrite"},
         "--bitrate 224 is not one of layer II's for one channel (--mono)"},
        {{tool, "--pcm", Path("missing.raw"), "--rate", "44100", "--bitrate", "192", "--out", keep, "--overwrite"},
         "cannot open"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--out", keep, "--overwrite"}, "usage"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "192", "--out", keep},
         "exists: pass --overwrite to replace it"},
    };
    for (const Refusal& r : refusals) {
        std::string errors;
        EXPECT_FALSE(RunToolCapture(r.argv, "", &errors));
        EXPECT_NE(errors.find(r.says), std::string::npos) << errors;
        std::ifstream in(keep);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "precious");
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        files += entry.path().filename().string().rfind("keep", 0) == 0;
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

}  // namespace
