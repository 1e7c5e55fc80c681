// The layer II encoder's streams through independent decoders: ffprobe
// reads them, ffmpeg and mpg123 decode them without a word, the decoded
// length is the input plus the filter bank's delay rounded up to whole
// frames, the signal comes back at least as well as from twolame at the
// same bit rate, and the mpa_encode tool keeps its contract.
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

class AudioOracle : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTempFolder("kestomar-aenc"); ASSERT_FALSE(folder_.empty()); }
    void TearDown() override { RemoveTempFolder(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // Writes a coded stream and returns its path.
    std::string Store(const std::string& name, const Coded& coded)
    {
        const std::string path = Path(name);
        WriteFile(path, coded.bytes.data(), coded.bytes.size());
        return path;
    }

    std::string folder_;
    RecordingHost host_;
};

// ffprobe's view of a stream: "key=value" lines of the first audio stream.
std::string Probe(const std::string& path)
{
    std::string out, errors;
    const std::string text = path + ".probe";
    if (!RunToolCapture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", path},
                        text, &errors))
        return "ffprobe failed: " + errors;
    std::ifstream in(text);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double MinOf(const std::vector<double>& v) { return v.empty() ? -1e9 : *std::min_element(v.begin(), v.end()); }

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
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.kbps) + " kbit/s" + (c.mono ? " mono" : " stereo") +
                     (c.crc ? " crc" : ""));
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

// ------------------------------------------------------------- quality

struct Signal {
    const char* name;
    Pcm (*make)(int rate);
};

Pcm MusicA(int rate) { return MusicLike(rate, 3.0, 1); }
Pcm MusicB(int rate) { return MusicLike(rate, 3.0, 77); }
Pcm Tone1k(int rate) { return Tone(rate, 2.0, 1000.0, 0.5); }
Pcm TonesAndHigh(int rate)
{
    auto left = [](double t) { return 0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3000 * t) + 0.03 * std::sin(2 * M_PI * 12500 * t); };
    auto right = [](double t) { return 0.25 * std::sin(2 * M_PI * 660 * t) + 0.08 * std::sin(2 * M_PI * 5100 * t) + 0.02 * std::sin(2 * M_PI * 9000 * t); };
    return Stereo(rate, 2.0, std::function<double(double)>(left), std::function<double(double)>(right));
}

std::vector<double> TwolameSnr(const std::string& folder, const Pcm& input, int rate, int kbps)
{
    const std::string raw = folder + "/tl_in.raw", stream = folder + "/tl.mp2", out = folder + "/tl_out.raw";
    WriteFile(raw, input.data(), input.size() * 2);
    std::string errors;
    // Stereo mode and padding: the same frame layout and bits as ours.
    if (!RunToolCapture({"twolame", "--quiet", "-r", "-s", std::to_string(rate), "-N", "2", "-m", "s", "-d", "--psyc-mode", "2",
                         "-b", std::to_string(kbps), raw, stream},
                        "", &errors)) {
        ADD_FAILURE() << "twolame: " << errors;
        return {};
    }
    Pcm decoded;
    EXPECT_TRUE(FfmpegDecode(stream, out, &decoded));
    return BlockSnr(input, decoded, 2, kAudioCodecDelay, rate);
}

TEST_F(AudioOracle, QualityAtLeastTwolamesLessOneDecibel)
{
    const Signal signals[] = {{"music A", MusicA}, {"music B", MusicB}, {"1 kHz tone", Tone1k}, {"tones", TonesAndHigh}};
    struct Rate {
        int rate, kbps;
    };
    const Rate rates[] = {{44100, 224}, {48000, 128}, {48000, 384}, {32000, 192}};
    for (const Signal& signal : signals)
        for (const Rate& r : rates) {
            SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(r.rate) + " Hz " + std::to_string(r.kbps) + " kbit/s");
            const Pcm input = signal.make(r.rate);
            const Coded coded = Encode(input, Settings(r.rate, r.kbps));
            ASSERT_TRUE(coded.ok);
            Pcm decoded;
            ASSERT_TRUE(FfmpegDecode(Store("ours.mp2", coded), Path("ours.raw"), &decoded));
            const std::vector<double> ours = BlockSnr(input, decoded, 2, kAudioCodecDelay, r.rate);
            const std::vector<double> theirs = TwolameSnr(folder_, input, r.rate, r.kbps);
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t block = 0; block < ours.size(); block++) {
                EXPECT_GE(ours[block], theirs[block] - 1.0) << "second " << block;
                std::printf("  %-10s %5d Hz %3d kbit/s  second %zu: ours %6.2f dB  twolame %6.2f dB\n", signal.name, r.rate,
                            r.kbps, block, ours[block], theirs[block]);
            }
        }
}

TEST_F(AudioOracle, ToneAt224kbitsAboveSixtyDecibels)
{
    // At 44.1 kHz (the VideoCD setting) the tone starts and stops
    // abruptly and every second, the clicks included, stays above 60 dB.
    // At 48 kHz (fewer bits per frame) the tone fades in and out over 10 ms:
    // an abrupt start there costs the first second about 2 dB.
    struct Case {
        int rate;
        double fade;  // seconds
    };
    for (const Case c : {Case{44100, 0.0}, Case{48000, 0.01}}) {
        SCOPED_TRACE(c.rate);
        auto tone = std::function<double(double)>([c](double t) {
            const double edge = c.fade > 0.0 ? std::fmin(1.0, std::fmin(t, 3.0 - t) / c.fade) : 1.0;
            return 0.5 * std::sin(2.0 * M_PI * 1000.0 * t) * (0.5 - 0.5 * std::cos(M_PI * std::fmax(0.0, edge)));
        });
        const Pcm input = Stereo(c.rate, 3.0, tone, tone);
        const std::string stream = Store("tone.mp2", Encode(input, Settings(c.rate, 224)));
        Pcm byFfmpeg, byMpg123;
        ASSERT_TRUE(FfmpegDecode(stream, Path("tone_ffmpeg.raw"), &byFfmpeg));
        ASSERT_TRUE(Mpg123Decode(stream, Path("tone_mpg123.raw"), &byMpg123));
        for (double snr : BlockSnr(input, byFfmpeg, 2, kAudioCodecDelay, c.rate)) EXPECT_GT(snr, 60.0) << "ffmpeg";
        for (double snr : BlockSnr(input, byMpg123, 2, kAudioCodecDelay, c.rate)) EXPECT_GT(snr, 60.0) << "mpg123";
    }
}

// ---------------------------------------------------------- edge signals

std::string ToolPath()
{
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "mpa_encode";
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
    ASSERT_TRUE(RunToolCapture({tool, "--pcm", Path("short.raw"), "--rate", "48000", "--bitrate", "256", "--out", Path("short.mp2")}, "", &errors))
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
        ASSERT_TRUE(FfmpegDecode(Store("silence.mp2", Encode(silence, Settings(48000, 224, false, psy))), Path("silence.raw"), &decoded));
        EXPECT_EQ(decoded.size(), 2u * 1152 * ExpectedFrames(48000));
        int loudest = 0;
        for (int16_t v : decoded) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
        EXPECT_LE(loudest, 1) << "psy " << psy;
    }

    // Full-scale square waves: overload is clipped in the subbands, not
    // wrapped, so the decoded wave stays close.
    auto square = [](double hz) {
        return std::function<double(double)>([hz](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; });
    };
    for (double hz : {100.0, 1000.0, 5000.0}) {
        const Pcm input = Stereo(48000, 1.0, square(hz), square(hz * 0.75));
        ASSERT_TRUE(FfmpegDecode(Store("square.mp2", Encode(input, Settings(48000, 384))), Path("square.raw"), &decoded));
        EXPECT_GT(MinOf(BlockSnr(input, decoded, 2, kAudioCodecDelay, 48000)), 15.0) << hz << " Hz";
        Pcm byMpg123;
        EXPECT_TRUE(Mpg123Decode(Path("square.mp2"), Path("square_mpg123.raw"), &byMpg123));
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
        std::vector<std::string> argv = {tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "192", "--out", out};
        argv.insert(argv.end(), run.extra.begin(), run.extra.end());
        std::string errors;
        ASSERT_TRUE(RunToolCapture(argv, line, &errors)) << errors;
        std::ifstream text(line);
        long long frames = -1, bytes = -1;
        double seconds = -1;
        std::string first;
        std::getline(text, first);
        ASSERT_EQ(std::sscanf(first.c_str(), "frames=%lld bytes=%lld seconds=%lf", &frames, &bytes, &seconds), 3) << first;
        EXPECT_EQ(frames, ExpectedFrames(44100));
        EXPECT_EQ(bytes, static_cast<long long>(std::filesystem::file_size(out)));
        EXPECT_GE(seconds, 0.0);
        EXPECT_NE(Probe(out).find("channels=" + std::to_string(run.channels)), std::string::npos);
        Pcm decoded;
        EXPECT_TRUE(Mpg123Decode(out, Path("tool.raw"), &decoded));
        EXPECT_EQ(static_cast<long long>(decoded.size()), frames * 1152 * run.channels);
        EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::others_read);
    }

    // Refusals leave an existing output as it was, and no temporary file.
    const std::string keep = Path("keep.mp2");
    WriteFile(keep, "precious", 8);
    struct Refusal {
        std::vector<std::string> argv;
        const char* says;
    };
    const Refusal refusals[] = {
        {{tool, "--pcm", pcm, "--rate", "22050", "--bitrate", "192", "--out", keep}, "Unknown audio sampling rate"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "100", "--out", keep}, "no bit rate of 100"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--bitrate", "224", "--mono", "--out", keep}, "not allowed for mono"},
        {{tool, "--pcm", Path("missing.raw"), "--rate", "44100", "--bitrate", "192", "--out", keep}, "cannot open"},
        {{tool, "--pcm", pcm, "--rate", "44100", "--out", keep}, "usage"},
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
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) files += entry.path().filename().string().rfind("keep", 0) == 0;
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}

}  // namespace
