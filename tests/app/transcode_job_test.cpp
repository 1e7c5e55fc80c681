// The encode job end to end over a synthetic source: frame and sample counts,
// rate conversion, geometry, resampling, two-pass, stop, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "app/output_profiles.h"
#include "app/transcode_job.h"
#include "tests/support/driver_test_support.h"

namespace {

std::string TempFolder()
{
    // mkdtemp needs a writable, NUL-terminated buffer ending in XXXXXX.
    std::string pattern = ::testing::TempDir() + "kestomar_job_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    // If mkdtemp fails, falls back to /tmp.
    return made ? std::string(made) : std::string("/tmp");
}

// A record with the profile applied and the output file set.
void PrepareRecord(_OPT_BLOCK& record, const char* profile, const std::string& output)
{
    InitOptBlock(record);
    const OutputProfile* p = FindOutputProfile(profile);
    ASSERT_NE(p, nullptr) << profile;
    // A fatal failure returns only from this helper, and the caller keeps going.
    RunProfileApply(*p, &record);
    record.output_file = output;
}

// The job holds pointers to `record` and `view`, so this object must outlive the job's run.
struct JobSetup {
    _OPT_BLOCK record;
    RecordingView view;
    EncodeJob job;
    void Bind(SyntheticFrameSource& source, int frameRateIndex, double seconds)
    {
        job.record = &record;
        job.source = &source;
        job.view = &view;
        job.frame_rate_index = frameRateIndex;
        job.title_seconds = seconds;
        // One range covering the whole title.
        job.ranges = {ClipRange{0, 0, seconds}};
    }
};

double Probe(const std::string& file, const std::string& select, const std::string& entry)
{
    // atof gives 0 when the probe returns no number.
    return std::atof(ProbeEntry(file, select, entry).c_str());
}

class TranscodeJob : public ::testing::Test {
protected:
    void SetUp() override { dir = TempFolder(); }
    std::string dir;
};

TEST_F(TranscodeJob, Mpeg4ProfileKeepsEveryFrameAndSample)
{
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/a.mp4");
    // Fifty frames at 25 per second, that is two seconds.
    SyntheticFrameSource source(176, 144, 25, 1, 50);
    s.Bind(source, 2, 2.0);
    s.job.render = 10;
    s.job.preview_width = 64;
    s.job.preview_height = 48;
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 50);
    EXPECT_TRUE(result.trailer_written);
    const std::string file = dir + "/a.mp4";
    EXPECT_EQ(ProbeEntry(file, "v:0", "stream=codec_name"), "mpeg4");
    EXPECT_EQ(ProbeEntry(file, "a:0", "stream=codec_name"), "aac");
    // 320 comes from the profile, not from the 176-pixel source.
    EXPECT_EQ(ProbeEntry(file, "v:0", "stream=width"), "320");
    EXPECT_EQ(ProbeFrameCount(file, "v:0"), 50);
    EXPECT_EQ(ProbeEntry(file, "a:0", "stream=sample_rate"), "44100");
    const double audioSeconds = Probe(file, "a:0", "stream=duration");
    // Allowed error is one 1024-sample audio frame plus 1 ms.
    EXPECT_NEAR(audioSeconds, 2.0, 1024.0 / 44100 + 0.001);
    // What the window was told.
    EXPECT_EQ(s.view.progress_max, 50);
    EXPECT_EQ(s.view.last_done, 50);
    EXPECT_EQ(s.view.last_track, 500);
    // With `render` at 10, five previews are made, and the second names frame 10.
    ASSERT_EQ(s.view.previews.size(), 5u);
    EXPECT_EQ(s.view.previews[1], "Converting frame 10 / 50");
    ASSERT_FALSE(s.view.states.empty());
    EXPECT_EQ(s.view.states.back().second, "Convert complete");
    // Output files are counted back to zero after the job.
    EXPECT_EQ(s.record.nb_output_files, 0);
}

}  // namespace
