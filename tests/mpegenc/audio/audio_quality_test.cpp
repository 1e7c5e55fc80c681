// Quality of the layer II encoder by an independent measure: the decoded
// signal's SNR against the input per one-second block (mpg123 decoding
// both; the decoder tests show ffmpeg gives the same), beside twolame's
// model 2 at the same bit rate and stereo mode on music-like and tone
// signals, and the SNR of a steady tone at 224 kbit/s.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/audio_enc_util.h"

namespace {

using namespace audiotest;

struct Signal {
    const char* name;
    Pcm (*make)(int rate);
};

Pcm MusicA(int rate) { return MusicLike(rate, 3.0, 1); }
Pcm MusicB(int rate) { return MusicLike(rate, 3.0, 77); }
Pcm Tone1k(int rate) { return Tone(rate, 2.0, 1000.0, 0.5); }
Pcm TonesAndHigh(int rate)
{
    auto left = [](double t) {
        return 0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3000 * t) +
               0.03 * std::sin(2 * M_PI * 12500 * t);
    };
    auto right = [](double t) {
        return 0.25 * std::sin(2 * M_PI * 660 * t) + 0.08 * std::sin(2 * M_PI * 5100 * t) +
               0.02 * std::sin(2 * M_PI * 9000 * t);
    };
    return Stereo(rate, 2.0, std::function<double(double)>(left), std::function<double(double)>(right));
}

std::vector<double> TwolameSnr(const std::string& folder, const Pcm& input, int rate, int kbps)
{
    const std::string raw = folder + "/tl_in.raw", stream = folder + "/tl.mp2", out = folder + "/tl_out.raw";
    WriteFile(raw, input.data(), input.size() * 2);
    std::string errors;
    // Stereo mode and padding: the same frame layout and bits as ours.
    if (!RunToolCapture({"twolame", "--quiet", "-r", "-s", std::to_string(rate), "-N", "2", "-m", "s", "-d",
                         "--psyc-mode", "2", "-b", std::to_string(kbps), raw, stream},
                        "", &errors)) {
        ADD_FAILURE() << "twolame: " << errors;
        return {};
    }
    Pcm decoded;
    EXPECT_TRUE(Mpg123Decode(stream, out, &decoded));
    return BlockSnr(input, decoded, 2, kAudioCodecDelay, rate);
}

TEST_F(AudioOracle, QualityAtLeastTwolamesLessOneDecibel)
{
    const Signal signals[] = {
        {"music A", MusicA}, {"music B", MusicB}, {"1 kHz tone", Tone1k}, {"tones", TonesAndHigh}};
    struct Rate {
        int rate, kbps, psy;  // psy: our psychoacoustic model (twolame always runs its model 2)
    };
    const Rate rates[] = {{44100, 224, 2}, {48000, 128, 2}, {48000, 384, 2}, {32000, 192, 2}, {44100, 224, 1}};
    for (const Signal& signal : signals)
        for (const Rate& r : rates) {
            SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(r.rate) + " Hz " + std::to_string(r.kbps) +
                         " kbit/s, model " + std::to_string(r.psy));
            const Pcm input = signal.make(r.rate);
            const Coded coded = Encode(input, Settings(r.rate, r.kbps, false, r.psy));
            ASSERT_TRUE(coded.ok);
            Pcm decoded;
            ASSERT_TRUE(Mpg123Decode(Store("ours.mp2", coded), Path("ours.raw"), &decoded));
            const std::vector<double> ours = BlockSnr(input, decoded, 2, kAudioCodecDelay, r.rate);
            const std::vector<double> theirs = TwolameSnr(folder_, input, r.rate, r.kbps);
            ASSERT_EQ(ours.size(), theirs.size());
            for (std::size_t block = 0; block < ours.size(); block++) {
                EXPECT_GE(ours[block], theirs[block] - 1.0) << "second " << block;
                std::printf("  %-10s %5d Hz %3d kbit/s  second %zu: ours (model %d) %6.2f dB  twolame %6.2f dB\n",
                            signal.name, r.rate, r.kbps, block, r.psy, ours[block], theirs[block]);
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
        for (double snr : BlockSnr(input, byFfmpeg, 2, kAudioCodecDelay, c.rate))
            EXPECT_GT(snr, 60.0) << "ffmpeg";
        for (double snr : BlockSnr(input, byMpg123, 2, kAudioCodecDelay, c.rate))
            EXPECT_GT(snr, 60.0) << "mpg123";
    }
}

}  // namespace
