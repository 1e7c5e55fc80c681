// A range converts the time it names: on titles of very uneven bit rate (a
// one-cell NTSC DVD title of bars then grain, a PAL title of four cells of
// uneven length and rate in two VOBs, a program stream whose clock wraps),
// every range through the engine and the encode job starts with the picture
// ffmpeg shows at its start time, holds the range's frames, and its audio
// starts within one audio frame of ffmpeg's `-ss` output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"
#include "tests/support/seek_oracle.h"
#include "tests/support/tool_capture.h"

namespace {

// The engine's frames as the job takes them, with the first picture's luma
// and all PCM (left channel) kept.
class TappedFrames : public EngineFrameSource {
public:
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        const int state = EngineFrameSource::NextFrame(picture, pcm, pcmCount);
        if (state && first_luma.empty() && picture.plane[0]) {
            first_luma.assign(picture.plane[0], picture.plane[0] + static_cast<size_t>(picture.width) * picture.height);
            width = picture.width;
        }
        for (int i = 0; state && *pcm && i + 1 < *pcmCount; i += 2)
            left.push_back((*pcm)[i]);
        return state;
    }
    std::vector<uint8_t> first_luma;
    int width = 0;
    std::vector<int16_t> left;
};

struct RangeCase {
    const char* what;
    double from, to;
};

struct TitleCase {
    const char* fixture;  // the source opened (a DVD folder or a stream file)
    const char* file;     // the file ffmpeg decodes (the title's VOB, or the stream)
    int width, height;
    double audio_frame;  // seconds of one frame of the title's audio coding
    std::vector<RangeCase> ranges;
};

const TitleCase kTitles[] = {
    {"dvd_rate_ntsc",
     "dvd_rate_ntsc/VIDEO_TS/VTS_01_1.VOB",
     352,
     240,
     1536 / 48000.0,
     {{"in the cheap part", 2.0, 4.0},
      {"in the costly part", 8.0, 9.5},
      {"across the change", 5.3, 7.1},
      {"inside the first GOP", 0.2, 1.0},
      {"on a B picture shown before its I picture", 0.94, 1.6},
      {"in the last GOP", 11.6, 12.0}}},
    {"dvd_rate_cells",
     "dvd_rate_cells/VIDEO_TS/VTS_01_1.VOB",
     352,
     288,
     1536 / 48000.0,
     {{"in the cheap part", 5.0, 5.8},
      {"in the costly part", 7.3, 8.9},
      {"across the change and a cell edge", 2.9, 3.7},
      {"across a cell edge into the next VOB", 4.6, 5.4},
      {"inside the first GOP", 0.1, 0.9},
      {"in the last GOP", 9.7, 10.0}}},
    {"ps_rate.mpg",
     "ps_rate.mpg",
     352,
     288,
     1152 / 48000.0,
     {{"in the cheap part", 1.0, 3.0},
      {"in the costly part", 7.1, 9.0},
      {"across the change", 5.5, 6.5},
      {"inside the first GOP", 0.1, 0.9},
      {"across the clock's wrap", 3.5, 4.2},
      {"in the last GOP", 11.6, 12.0}}},
};

class TimeRanges : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&settings_);
        settings_.Deinterlace = 0;  // pictures as decoded, to compare with ffmpeg's
        settings_.LumFilter = 0;
    }
    void TearDown() override { EngineClose(); }

    RecordingHost host_;
    InputSettings settings_;
};

// The stretches of the title that ffmpeg decodes on their own: a DVD title's
// VOBs (time stamps start again in each), from the first sector of the first
// cell of each; a stream file whole.
std::vector<OracleStretch> Stretches(const TitleCase& c, const TitleInfo& title, double rate)
{
    std::vector<OracleStretch> stretches;
    double at = 0;
    for (size_t i = 0; i < title.Cells.size(); ++i) {
        const CellEntry& cell = title.Cells[i];
        if (!title.Scanned && (i == 0 || cell.VobId != title.Cells[i - 1].VobId)) {
            OracleStretch s;
            s.file = FixturePath(c.file);
            s.offset = int64_t(cell.FirstSector) * 2048;
            s.title_start = at;
            stretches.push_back(s);
        }
        at += cell.PlaybackSeconds;
    }
    if (title.Scanned) {
        OracleStretch s;
        s.file = FixturePath(c.file);
        stretches.push_back(s);
    }
    for (OracleStretch& s : stretches) {
        s.rate = rate;
        s.width = c.width;
        s.height = c.height;
        EXPECT_TRUE(DecodeStretch(&s)) << s.file << " from byte " << s.offset;
    }
    return stretches;
}

const OracleStretch& StretchAt(const std::vector<OracleStretch>& stretches, double seconds)
{
    size_t k = 0;
    while (k + 1 < stretches.size() && stretches[k + 1].title_start <= seconds + 1e-9)
        ++k;
    return stretches[k];
}

TEST_P(TimeRanges, EachRangeStartsWithThePictureOfItsTime)
{
    const TitleCase& c = kTitles[GetParam()];
    std::string source;
    ASSERT_FIXTURE(c.fixture, &source);
    EngineSource opened;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(source, 1, settings_, &opened, &error)) << error;
    const AVRational r = JobFrameRate(opened.settings.FrameRate);
    const double rate = static_cast<double>(r.num) / r.den;
    const std::vector<OracleStretch> stretches = Stretches(c, opened.title, rate);
    ASSERT_FALSE(stretches.empty());
    EngineClose();

    for (const RangeCase& range : c.ranges) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + range.what);
        ASSERT_TRUE(OpenEngineSource(source, 1, settings_, &opened, &error)) << error;
        ClipRange clip;
        ASSERT_TRUE(TitleClipRange(opened.title, range.from, range.to, &clip));
        TappedFrames frames;
        RecordingView view;
        OPT_BLOCK record;
        InitOptBlock(record);
        RunProfileApply(*FindOutputProfile("WAV Format"), &record);
        const std::string folder = MakeTempFolder("kestomar_time_ranges");
        record.output_file = folder + "/out.wav";
        EncodeJob job;
        job.record = &record;
        job.source = &frames;
        job.view = &view;
        job.threads = 1;
        SetJobSource(job, opened, {clip});
        const EncodeJobResult result = RunEncodeJob(job);
        RemoveTempFolder(folder);
        EngineClose();
        ASSERT_EQ(result.code, 0) << result.text;

        // The range's frames, counted from the picture of its start.
        EXPECT_NEAR(result.frames, SecondsToFrames(range.to - range.from, opened.settings.FrameRate), 1);

        // The first picture is ffmpeg's picture of the start time.
        const OracleStretch& stretch = StretchAt(stretches, range.from);
        const int expected = stretch.IndexAt(range.from);
        ASSERT_EQ(frames.width, c.width);
        ASSERT_EQ(frames.first_luma.size(), static_cast<size_t>(c.width) * c.height);
        const PictureMatch match = BestMatch(stretch, frames.first_luma.data(), expected);
        EXPECT_EQ(match.index, expected) << "first picture matches picture " << match.index << " at " << match.psnr
                                         << " dB";
        EXPECT_GE(match.psnr, 30.0);

        // Its audio starts with it: ffmpeg's output from a little before the
        // picture's time (the lead) lines up with ours within one audio frame.
        const int pcmRate = EnginePcmRate();
        const double shownAt = stretch.title_start + expected / rate;
        const double lead = std::min(0.1, shownAt - stretch.title_start);
        const std::vector<int16_t> reference = FfmpegAudioFrom(stretch, shownAt - lead, 0.8, pcmRate);
        const int maxShift = static_cast<int>((lead + 0.1) * pcmRate);
        const int length = std::min({static_cast<int>(0.3 * pcmRate), static_cast<int>(frames.left.size()),
                                     static_cast<int>(reference.size()) - maxShift});
        const int shift = AudioShift(frames.left, reference, length, maxShift);
        ASSERT_GE(shift, 0) << "ours " << frames.left.size() << " samples, ffmpeg's " << reference.size();
        EXPECT_NEAR((shift - lead * pcmRate) / pcmRate, 0.0, c.audio_frame)
            << "audio starts " << (shift - lead * pcmRate) / pcmRate << " s after ffmpeg's";
    }
}

INSTANTIATE_TEST_SUITE_P(UnevenTitles, TimeRanges, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                             const std::string name = kTitles[param.param].fixture;
                             return name == "ps_rate.mpg" ? std::string("ps_rate") : name;
                         });

}  // namespace
