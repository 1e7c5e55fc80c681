// Every output profile converts one second of a synthetic title to a file
// that ffprobe reads with the profile's container, codecs, picture size,
// frame rate and sample rate, with video and audio of the converted length.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/output_profiles.h"
#include "app/transcode_job.h"
#include "tests/support/driver_test_support.h"

namespace {

// The demuxer that reads what a muxer writes.
std::string DemuxerOf(const char* muxer)
{
    // Maps each muxer name to the demuxer name the probe reports, since several muxers write a
    // container that one demuxer reads.
    static const std::pair<const char*, const char*> map[] = {
        {"mp4", "mov"},  {"psp", "mov"},  {"ipod", "mov"}, {"3gp", "mov"},  {"3g2", "mov"},
        {"mov", "mov"},  {"mpeg", "mpeg"}, {"vcd", "mpeg"}, {"vob", "mpeg"}, {"svcd", "mpeg"},
        {"dvd", "mpeg"}, {"avi", "avi"},  {"asf", "asf"},  {"rm", "rm"},    {"mp3", "mp3"},
        {"mp2", "mp3"},  {"ac3", "ac3"},  {"ogg", "ogg"},  {"wav", "wav"},
    };
    for (const auto& [m, d] : map)
        if (std::strcmp(m, muxer) == 0)
            return d;
    // A name not in the table is its own demuxer.
    return muxer;
}

class ProfileJob : public ::testing::TestWithParam<int> {};

TEST_P(ProfileJob, ConvertsOneSecond)
{
    const OutputProfile& profile = OutputProfileTable[GetParam()];
    SCOPED_TRACE(profile.name);
    std::string pattern = ::testing::TempDir() + "kestomar_profile_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    // The output file takes the profile's extension.
    const std::string file = std::string(buf.data()) + "/out." + profile.extension;

    _OPT_BLOCK record;
    InitOptBlock(record);
    RunProfileApply(profile, &record);
    record.output_file = file;
    // With no output format, the muxer name is empty.
    const std::string muxer = record.file_oformat ? record.file_oformat->name : "";
    // Audio-only profiles skip the picture checks below.
    const bool video = !record.video_disable;

    // A 176 by 144 source at 25 frames per second, 25 frames long, with 48 kHz stereo audio.
    SyntheticFrameSource source(176, 144, 25, 1, 25, 48000, 2);
    RecordingView view;
    EncodeJob job;
    job.record = &record;
    job.source = &source;
    job.view = &view;
    job.frame_rate_index = 2;
    job.title_seconds = 1.0;
    job.ranges = {ClipRange{0, 0, 1.0}};
    const EncodeJobResult result = RunEncodeJob(job);
    ASSERT_EQ(result.code, 0) << result.text;
    ASSERT_TRUE(result.trailer_written);

    std::map<std::string, std::string> probe = ProbeAll(file);
    const std::string format = probe["format.format_name"];
    EXPECT_NE(format.find(DemuxerOf(muxer.c_str())), std::string::npos) << format << " for " << muxer;
    EXPECT_EQ(probe["audio.codec_name"], avcodec_get_name(static_cast<AVCodecID>(record.audio_codec_id)));
    const int sampleRate = std::atoi(probe["audio.sample_rate"].c_str());
    EXPECT_EQ(sampleRate, record.audio_sample_rate);
    const std::vector<int16_t> pcm = DecodeMonoPcm(file);
    // Within two encoder frames (the decoder's own delay included).
    EXPECT_NEAR(pcm.size() / static_cast<double>(sampleRate), 1.0, 2 * 1536.0 / sampleRate);

    if (!video) {
        EXPECT_EQ(probe.count("video.codec_name"), 0u);
        std::filesystem::remove_all(buf.data());
        return;
    }
    EXPECT_EQ(probe["video.codec_name"], avcodec_get_name(static_cast<AVCodecID>(record.video_codec_id)));
    // A profile without a picture size keeps the source's.
    EXPECT_EQ(std::atoi(probe["video.width"].c_str()), record.frame_width ? record.frame_width : 176);
    EXPECT_EQ(std::atoi(probe["video.height"].c_str()), record.frame_height ? record.frame_height : 144);
    const double rate = static_cast<double>(record.frame_rate) / record.frame_rate_base;
    int num = 0, den = 1;
    // The frame rate is reported as "num/den".
    ASSERT_EQ(std::sscanf(probe["video.r_frame_rate"].c_str(), "%d/%d", &num, &den), 2) << probe["video.r_frame_rate"];
    EXPECT_NEAR(static_cast<double>(num) / den, rate, 0.01);
    // One second of pictures, within one frame.
    EXPECT_NEAR(std::atoi(probe["video.nb_read_frames"].c_str()), rate * 1.0, 1.0);
    // Removes the temporary folder on success; failed assertions return earlier and leave it in
    // place.
    std::filesystem::remove_all(buf.data());
}

// One test per profile table index.
INSTANTIATE_TEST_SUITE_P(AllProfiles, ProfileJob, ::testing::Range(0, kOutputProfileCount),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // gtest test names may hold only letters, digits and underscores, so
                             // every other character becomes '_'. The index prefix keeps names
                             // unique, so "MPEG-4 Video Format" at index 3 becomes
                             // "3_MPEG_4_Video_Format".
                             std::string name;
                             for (const char* p = OutputProfileTable[param.param].name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return std::to_string(param.param) + "_" + name;
                         });

}  // namespace
