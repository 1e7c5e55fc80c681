// A range converts the time it names, the stream's own time from the title's
// first picture: on titles of very uneven bit rate (a one-cell NTSC DVD title
// of bars then grain, a PAL title of four cells of uneven length and rate in
// two VOBs, a program stream whose clock wraps), on an NTSC title of nine
// cells (whose IFO times count 30 frames a second), a PAL title of open
// groups of pictures from its chapters' starts (the third in a VOB of its
// own, whose first two pictures cannot be decoded there), NTSC film coded
// with soft pulldown (made 25 frames a second), a program stream at its last
// pictures and two program streams joined byte for byte (the clock starts
// again at the join), every range through the engine and the encode job
// starts with the picture ffmpeg shows at its start time (by index in
// ffmpeg's decoding of the whole stretch), holds the range's frames at the
// output's rate, and its audio starts within one audio frame of ffmpeg's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tests/support/decoded_pictures_suite.h"
#include "tests/support/driver_test_support.h"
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

constexpr double kListedEnd = -1;  // a range's end: the title's length as lsdvd lists it

struct RangeCase {
    const char* what;
    double from, to;  // to: kListedEnd for the title's length as lsdvd lists it
    int chapter = 0;  // above 0: `from` is this chapter's start as lsdvd gives it, plus `from`
};

struct TitleCase {
    const char* fixture;  // the source opened (a DVD folder or a stream file)
    const char* file;     // the file ffmpeg decodes (the title's VOB, or the stream)
    int width, height;
    double audio_frame;  // seconds of one frame of the title's audio coding
    std::vector<RangeCase> ranges;
    // The output: a profile without video counts the job's frames at the
    // title's own rate; one with video the pictures its file holds (ffprobe)
    // at its own rate.
    const char* profile = "WAV Format";
    // Above 0: the pictures are shown by their own fields at this coded rate
    // (film with soft pulldown), as ffprobe's repeat_pict says.
    double coded_rate = 0;
    // ffmpeg's audio is taken from its decoding of the whole stream (a clock
    // that starts again, which its seek does not follow; the last moments of
    // a stream, where its seek lands elsewhere).
    bool audio_from_start = false;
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
    {"dvd_cells_ntsc",
     "dvd_cells_ntsc/VIDEO_TS/VTS_01_1.VOB",
     352,
     240,
     1536 / 48000.0,
     {{"in the second cell", 30.5, 31.5},
      {"across a cell edge", 99.5, 100.7},
      {"in the seventh cell", 130.5, 131.5},
      {"in the last cell", 170.7, 171.9},
      {"to the end as lsdvd lists the title", 178.5, kListedEnd},
      {"to a time between the listed length and the running one", 178.9, 179.9}}},
    {"dvd_open_chapters",
     "dvd_open_chapters/VIDEO_TS/VTS_01_1.VOB",
     352,
     288,
     1536 / 48000.0,
     {{"from the second chapter's start", 0, 1.0, 2},
      {"a picture into the second chapter", 0.04, 1.0, 2},
      {"from the third chapter's start, in a VOB of its own", 0, 1.0, 3},
      {"inside the second chapter", 20.3, 21.1}}},
    {"dvd_film_ntsc",
     "dvd_film_ntsc/VIDEO_TS/VTS_01_1.VOB",
     352,
     480,
     1536 / 48000.0,
     {{"a second", 0.3, 1.3}, {"two and a half seconds", 7.7, 10.2}, {"across the cell edge", 5.8, 6.8}},
     "AVI - Audio-Video Interleaved",
     30000.0 / 1001},
    {"ps_end.mpg",
     "ps_end.mpg",
     352,
     288,
     1152 / 48000.0,
     {{"the last picture", 34.96, 35.0}, {"the last three pictures", 34.88, 35.0}, {"the last GOP", 34.3, 35.0}},
     "WAV Format",
     0,
     true},
    {"ps_joined.mpg",
     "ps_joined.mpg",
     352,
     288,
     1152 / 48000.0,
     {{"far before the join", 0.3, 1.1},
      {"across the join", 34.5, 35.5},
      {"after the join", 50.0, 51.0},
      {"at the file's end", 69.5, 70.0}},
     "WAV Format",
     0,
     true},
};

using TimeRanges = DecodedPicturesSuite;

double ProbeFirst(const std::vector<std::string>& argv)
{
    std::string out;
    if (!RunTool(argv, &out))
        return NAN;
    double first = NAN;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A" && (std::isnan(first) || std::atof(line.c_str()) < first))
            first = std::atof(line.c_str());
    return first;
}

// Seconds between a stretch's earliest video stamp and the first picture
// ffmpeg decodes from it: the B pictures an open group of pictures shows
// before its first I picture, which lean on a picture before the stretch.
double UndecodableLead(const OracleStretch& s)
{
    const std::string skip = std::to_string(s.offset);
    const double packets =
        ProbeFirst({"ffprobe", "-v", "error", "-skip_initial_bytes", skip, "-select_streams", "v:0", "-read_intervals",
                    "%+#30", "-show_entries", "packet=pts_time", "-of", "default=nw=1:nk=1", s.file});
    std::string out;
    RunTool({"ffprobe", "-v", "error", "-skip_initial_bytes", skip, "-select_streams", "v:0", "-read_intervals",
             "%+#30", "-show_entries", "frame=best_effort_timestamp_time", "-of", "default=nw=1:nk=1", s.file},
            &out);
    const double first = std::atof(out.c_str());
    return std::isnan(packets) ? 0 : std::max(first - packets, 0.0);
}

// The stretches of the title that ffmpeg decodes on their own: a DVD title's
// VOBs (time stamps start again in each), from the first sector of the first
// cell of each, placed by the IFO's cell times (which lsdvd shows), from the
// first picture ffmpeg decodes there; a stream file whole. Not decoded yet.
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
        at += cell.IfoSeconds;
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
        s.lead = UndecodableLead(s);
        s.title_start += s.lead;
        if (c.coded_rate > 0)
            s.times = ProbePictureTimes(s, c.coded_rate);
    }
    return stretches;
}

// The stretch that plays at `seconds`: the last whose cells start at or
// before it (its first picture may come later, after the ones ffmpeg cannot
// decode there).
OracleStretch& StretchAt(std::vector<OracleStretch>& stretches, double seconds)
{
    size_t k = 0;
    while (k + 1 < stretches.size() && stretches[k + 1].title_start - stretches[k + 1].lead <= seconds + 1e-9)
        ++k;
    return stretches[k];
}

// The range's times: a chapter's start from lsdvd, the listed end.
void PlaceRange(const RangeCase& range, const std::vector<double>& chapters, double listed, double* from, double* to)
{
    *from = range.from;
    *to = range.to;
    if (range.chapter > 0) {
        double start = 0;
        for (int k = 0; k + 1 < range.chapter && k < static_cast<int>(chapters.size()); ++k)
            start += chapters[static_cast<size_t>(k)];
        *from = start + range.from;
        *to = *from + range.to;
    }
    if (range.to == kListedEnd)
        *to = listed;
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
    std::vector<OracleStretch> stretches = Stretches(c, opened.title, rate);
    ASSERT_FALSE(stretches.empty());
    EngineClose();
    const bool dvd = !opened.title.Scanned;
    const std::vector<double> chapters = dvd ? LsdvdChapterSeconds(source, 1) : std::vector<double>{};
    double listed = 0;
    for (double seconds : chapters)
        listed += seconds;
    // Every picture a range may start with, and its neighbours, from
    // ffmpeg's decoding of the whole stretch.
    for (const RangeCase& range : c.ranges) {
        double from = 0, to = 0;
        PlaceRange(range, chapters, listed, &from, &to);
        OracleStretch& stretch = StretchAt(stretches, from);
        for (int n = std::max(stretch.IndexAt(from), 0) - 3; n <= std::max(stretch.IndexAt(from), 0) + 3; ++n)
            stretch.wanted.push_back(n);
    }
    for (OracleStretch& s : stretches)
        ASSERT_TRUE(DecodeStretch(&s)) << s.file << " from byte " << s.offset;
    const OutputProfile* profile = FindOutputProfile(c.profile);
    ASSERT_NE(profile, nullptr) << c.profile;

    for (const RangeCase& range : c.ranges) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + range.what);
        double from = 0, to = 0;
        PlaceRange(range, chapters, listed, &from, &to);
        ASSERT_TRUE(OpenEngineSource(source, 1, settings_, &opened, &error)) << error;
        ClipRange clip;
        ASSERT_TRUE(TitleClipRange(opened.title, from, to, &clip));
        TappedFrames frames;
        RecordingView view;
        OPT_BLOCK record;
        InitOptBlock(record);
        RunProfileApply(*profile, &record);
        const std::string folder = MakeTempFolder("kestomar_time_ranges");
        record.output_file = folder + "/out." + profile->extension;
        EncodeJob job;
        job.record = &record;
        job.source = &frames;
        job.view = &view;
        job.threads = 1;
        SetJobSource(job, opened, {clip});
        const EncodeJobResult result = RunEncodeJob(job);
        const int written = result.written_frames > 0 ? ProbeFrameCount(record.output_file, "v:0") : 0;
        RemoveTempFolder(folder);
        EngineClose();
        ASSERT_EQ(result.code, 0) << result.text;

        // The first picture is ffmpeg's picture of the start time; where that
        // one cannot be decoded there, the first one ffmpeg decodes, and the
        // job says how many are missing.
        const OracleStretch& stretch = StretchAt(stretches, from);
        const int expected = std::max(stretch.IndexAt(from), 0);
        const int missing =
            from < stretch.title_start ? static_cast<int>(std::lround((stretch.title_start - from) * rate)) : 0;
        EXPECT_EQ(result.missing_start_pictures, missing);
        ASSERT_EQ(frames.width, c.width);
        ASSERT_EQ(frames.first_luma.size(), static_cast<size_t>(c.width) * c.height);
        const PictureMatch match = BestMatch(stretch, frames.first_luma.data(), expected);
        EXPECT_EQ(match.index, expected) << "first picture matches picture " << match.index << " at " << match.psnr
                                         << " dB";
        EXPECT_GE(match.psnr, 30.0);

        // The range's frames, counted from the picture of its start: the
        // source's frames at its own rate, or the file's pictures at the
        // output's rate (what the job says it wrote, as ffprobe counts it).
        // A range to the end as lsdvd lists the title takes every picture
        // left (ffprobe's count of the title's); one whose end is the
        // title's length runs to the title's running length.
        const double outputRate = result.written_frames > 0 ? av_q2d(result.written_rate) : rate;
        double seconds = clip.end_second - std::max(from, stretch.title_start);
        if (range.to == kListedEnd) {
            const int pictures = ProbeFrameCount(stretch.file, "v:0");
            ASSERT_GT(pictures, 0);
            seconds = (pictures - expected) / rate;
        }
        if (result.written_frames > 0) {
            EXPECT_EQ(result.written_frames, written);
            EXPECT_NEAR(written, seconds * outputRate, 1.0);
        } else {
            EXPECT_NEAR(result.frames, seconds * outputRate, 1.0);
        }

        // Its audio starts with it: ffmpeg's output from a little before the
        // picture's time (the lead) lines up with ours within one audio frame.
        const int pcmRate = EnginePcmRate();
        const double shownAt = stretch.TimeOf(expected);
        const double lead = std::min(0.1, shownAt - stretch.title_start);
        const std::vector<int16_t> reference =
            FfmpegAudioFrom(stretch, shownAt - lead, 0.8, pcmRate, c.audio_from_start);
        // At the title's end ffmpeg's output is short: the shifts looked at
        // stop where it ends.
        const int ours = std::min(static_cast<int>(0.3 * pcmRate), static_cast<int>(frames.left.size()));
        const int maxShift =
            std::min(static_cast<int>((lead + 0.1) * pcmRate), static_cast<int>(reference.size()) - ours);
        const int length = std::min(ours, static_cast<int>(reference.size()) - maxShift);
        const int shift = AudioShift(frames.left, reference, length, maxShift);
        ASSERT_GE(shift, 0) << "ours " << frames.left.size() << " samples, ffmpeg's " << reference.size();
        EXPECT_NEAR((shift - lead * pcmRate) / pcmRate, 0.0, c.audio_frame)
            << "audio starts " << (shift - lead * pcmRate) / pcmRate << " s after ffmpeg's";
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, TimeRanges, ::testing::Range(0, static_cast<int>(std::size(kTitles))),
                         [](const ::testing::TestParamInfo<int>& param) {
                             std::string name = kTitles[param.param].fixture;
                             const size_t dot = name.find('.');
                             return dot == std::string::npos ? name : name.substr(0, dot);
                         });

}  // namespace
