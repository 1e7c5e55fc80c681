// Every output profile converts one second of a synthetic title to a file
// that ffprobe reads with the profile's container, codecs, picture size,
// frame rate and sample rate, with video and audio of the converted length.
// The MPEG profiles declare the decoder buffers ffmpeg's own targets declare.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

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

    OPT_BLOCK record;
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

// The buffer sizes in bytes that the system headers of an MPEG program stream
// declare, by stream id (the largest when headers differ), read from the first
// 256 KiB: system_header_start_code 0x000001BB, header_length (16 bits), six
// bytes of rate and flags, then per stream stream_id (8), '11' (2),
// P-STD_buffer_bound_scale (1) and P-STD_buffer_size_bound (13), the bound in
// units of 1024 bytes with the scale set, else 128.
std::map<int, int> SystemHeaderBuffers(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::min<size_t>(bytes.size(), 256 * 1024));
    std::map<int, int> buffers;
    for (size_t i = 0; i + 12 <= bytes.size(); ++i) {
        if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xBB)
            continue;
        const size_t end = std::min(bytes.size(), i + 6 + ((bytes[i + 4] << 8) | bytes[i + 5]));
        for (size_t j = i + 12; j + 3 <= end; j += 3) {
            const int scale = (bytes[j + 1] >> 5) & 1;
            const int bound = ((bytes[j + 1] & 0x1F) << 8) | bytes[j + 2];
            int& size = buffers[bytes[j]];
            size = std::max(size, bound * (scale ? 1024 : 128));
        }
    }
    return buffers;
}

struct MpegProfileCase {
    const char* profile;
    std::vector<std::string> ffmpeg;  // the same kind of file made by ffmpeg's own tool
};

void PrintTo(const MpegProfileCase& c, std::ostream* out) { *out << c.profile; }

class MpegProfileBuffers : public ::testing::TestWithParam<MpegProfileCase> {};

TEST_P(MpegProfileBuffers, SystemHeaderDeclaresTheBuffersOfFfmpegsTarget)
{
    const MpegProfileCase& c = GetParam();
    SCOPED_TRACE(c.profile);
    std::string pattern = ::testing::TempDir() + "kestomar_buffers_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    const std::string dir = buf.data();
    const OutputProfile* profile = FindOutputProfile(c.profile);
    ASSERT_NE(profile, nullptr);

    OPT_BLOCK record;
    InitOptBlock(record);
    RunProfileApply(*profile, &record);
    record.output_file = dir + "/ours.mpg";
    SyntheticFrameSource source(176, 144, 25, 1, 5, 48000, 2);
    EncodeJob job;
    job.record = &record;
    job.source = &source;
    job.frame_rate_index = 2;
    job.title_seconds = 0.2;
    job.ranges = {ClipRange{0, 0, 0.2}};
    ASSERT_EQ(RunEncodeJob(job).code, 0);

    std::vector<std::string> argv = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=352x288:rate=25:duration=0.2",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=duration=0.2"};
    argv.insert(argv.end(), c.ffmpeg.begin(), c.ffmpeg.end());
    argv.push_back(dir + "/ffmpeg.mpg");
    std::string ignored;
    ASSERT_TRUE(RunTool(argv, &ignored));

    const std::map<int, int> ours = SystemHeaderBuffers(dir + "/ours.mpg");
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, SystemHeaderBuffers(dir + "/ffmpeg.mpg"));
    if (std::strcmp(c.profile, "VideoCD Format") == 0) {
        EXPECT_EQ(ours.count(0xE0) ? ours.at(0xE0) : 0, 46 * 1024) << "the VCD video buffer";
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    MpegProfiles, MpegProfileBuffers,
    ::testing::Values(
        MpegProfileCase{"VideoCD Format", {"-target", "ntsc-vcd"}},
        MpegProfileCase{"MPEG-1 Video Format", {"-f", "mpeg", "-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2"}},
        MpegProfileCase{"MPEG-2 Video Format", {"-f", "vob", "-c:v", "mpeg2video", "-b:v", "6000k", "-c:a", "mp2"}},
        MpegProfileCase{"Super VideoCD Format", {"-target", "ntsc-svcd"}},
        MpegProfileCase{"DVD Video Format", {"-target", "ntsc-dvd"}}),
    [](const ::testing::TestParamInfo<MpegProfileCase>& param) {
        std::string name;
        for (const char* p = param.param.profile; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

}  // namespace
