// Every output profile converts one second of a synthetic title to a file
// that ffprobe reads with the profile's container, codecs, picture size,
// frame rate and sample rate, with video and audio of the converted length.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "tests/support/driver_test_support.h"

namespace {

class ProfileJob : public ::testing::TestWithParam<int> {};

TEST_P(ProfileJob, ConvertsOneSecond)
{
    const OutputProfile& profile = OutputProfileTable[GetParam()];
    SCOPED_TRACE(profile.name);
    std::string pattern = ::testing::TempDir() + "kestomar_profile_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    const std::string file = std::string(buf.data()) + "/out." + profile.extension;

    _OPT_BLOCK record;
    InitOptBlock(record);
    RunProfileApply(profile, &record);
    record.output_file = file;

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

    // Audio within two encoder frames (the decoder's own delay included).
    ExpectProfileOutput(file, record, 176, 144, 1.0, 2 * 1536.0 / record.audio_sample_rate);
    std::filesystem::remove_all(buf.data());
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, ProfileJob, ::testing::Range(0, kOutputProfileCount), ProfileTestName);

}  // namespace
