// SetAudioSampleRate against the ffmpeg program: a rate is taken exactly when
// ffmpeg encodes a tone at that rate with the run's audio encoder; texts that
// are no rate are refused; a refusal leaves the record's rate as it was.
#include <gtest/gtest.h>

#include <string>

#include "app/core/opt_block.h"
#include "tests/support/fixtures.h"

namespace {

bool FfmpegEncodesAt(const std::string& encoder, const std::string& rate)
{
    std::string out;
    return RunTool(
        {"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "sine=d=0.1", "-ar", rate, "-c:a", encoder, "-f", "null", "-"},
        &out);
}

TEST(OptSampleRate, TakesTheRatesTheEncoderTakes)
{
    const struct {
        const char* codec;    // SetAudioCodec name
        const char* encoder;  // what avcodec_find_encoder gives for its id
        const char* rate;
    } kCases[] = {
        {"mp2", "mp2", "22050"},
        {"mp2", "mp2", "96000"},
        {"mp2", "mp2", "48000"},
        {"ac3", "ac3", "22050"},
        {"ac3", "ac3", "44100"},
        {"mp3", "libmp3lame", "96000"},
        {"mp3", "libmp3lame", "24000"},
        {"aac", "aac", "96000"},
        {"aac", "aac", "22500"},
        {"pcm_s16le", "pcm_s16le", "96000"},
        {"pcm_s16le", "pcm_s16le", "11111"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.codec) + " at " + c.rate);
        OPT_BLOCK r;
        SetAudioCodec(r, c.codec);
        ASSERT_EQ(r.error_flag, 0);
        r.audio_sample_rate = 12345;
        SetAudioSampleRate(r, c.rate);
        if (FfmpegEncodesAt(c.encoder, c.rate)) {
            EXPECT_EQ(r.error_flag, 0) << r.error_text;
            EXPECT_EQ(r.audio_sample_rate, std::stoi(c.rate));
        } else {
            EXPECT_EQ(r.error_flag, 1);
            EXPECT_EQ(r.error_text.rfind(std::string("Sample rate ") + c.rate + " is not one the " + c.encoder, 0), 0u)
                << r.error_text;
            EXPECT_EQ(r.audio_sample_rate, 12345);
        }
    }
}

TEST(OptSampleRate, RefusesTextsThatAreNoRate)
{
    for (const char* text : {"0", "-44100", "", "abc", "44100Hz", "4e4", "99999999999", "800000"}) {
        SCOPED_TRACE(text);
        OPT_BLOCK r;
        SetAudioSampleRate(r, text);
        EXPECT_EQ(r.error_flag, 1);
        EXPECT_EQ(r.error_text, std::string("Incorrect sample rate(") + text + ").\n");
        EXPECT_EQ(r.audio_sample_rate, 44100);
    }
    OPT_BLOCK r;
    SetAudioSampleRate(r, " 32000 ");
    EXPECT_EQ(r.error_flag, 0);
    EXPECT_EQ(r.audio_sample_rate, 32000);
}

// Without a chosen codec the container's default audio encoder decides: the
// format's own, else the one of the output file's extension.
TEST(OptSampleRate, WithoutACodecTheContainerDecides)
{
    OPT_BLOCK r;
    SetOutputFormat(r, "vcd");  // MPEG layer II
    SetAudioSampleRate(r, "96000");
    EXPECT_EQ(r.error_flag, 1);
    ClearOptError(r);
    SetAudioSampleRate(r, "32000");
    EXPECT_EQ(r.error_flag, 0);
    EXPECT_EQ(r.audio_sample_rate, 32000);

    OPT_BLOCK w;
    w.output_file = "/tmp/film.wav";  // PCM takes any rate
    SetAudioSampleRate(w, "96000");
    EXPECT_EQ(w.error_flag, 0);
    EXPECT_EQ(w.audio_sample_rate, 96000);
}

}  // namespace
