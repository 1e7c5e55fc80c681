// Where a range ends: through the engine and the encode job as transcode_job
// runs them, a range that runs to the title's end (no end given, the title's
// length as dvd_titles or lsdvd lists it, or an end past it) takes every
// picture from the one shown at its start to the title's last, on an NTSC
// program stream, an NTSC DVD title and NTSC film with soft pulldown; a range
// inside the title takes the whole pictures its seconds hold. On a title
// whose VOB is cut (its IFO still listing the whole title), a range that
// ends before the cut is complete and says nothing; one across the cut
// holds every picture ffmpeg decodes up to the cut and says that the input
// ended early, and that the picture it ended inside is incomplete. Each
// range's pictures are counted against ffprobe's count of the title's, its
// first and last pictures matched against ffmpeg's decoding, and its file's
// pictures counted by ffprobe. The titles are made by
// tests/fixtures/parts/range_ends.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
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

// The engine's frames as the job takes them, with the luma of the first and
// of the last kept.
class TappedEnds : public EngineFrameSource {
public:
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        const int state = EngineFrameSource::NextFrame(picture, pcm, pcmCount);
        if (state && picture.plane[0]) {
            last.assign(picture.plane[0], picture.plane[0] + static_cast<size_t>(picture.width) * picture.height);
            if (first.empty())
                first = last;
        }
        return state;
    }
    std::vector<uint8_t> first, last;
};

constexpr double kNoEnd = -1;   // no end given: the title's end
constexpr double kListed = -2;  // the title's length as lsdvd (a DVD) or dvd_titles (a stream file) lists it

enum class Holds {
    kToTheEnd,    // every picture from the one shown at `from` to the title's last
    kItsSeconds,  // the whole pictures of to - from seconds, from the one shown at `from`
    kUpToTheCut,  // every picture from the one shown at `from` that ffmpeg decodes from the cut VOB
};

struct RangeCase {
    const char* what;
    const char* source;  // the fixture converted
    const char* oracle;  // the fixture ffmpeg decodes for the pictures: the title's VOB whole, or the stream
    double from, to;
    Holds holds;
    int height = 240;       // of its pictures, 352 wide
    double coded_rate = 0;  // above 0: film with soft pulldown, shown by its fields at this rate
};

constexpr const char* kStream = "range_ends/ntsc.mpg";
constexpr const char* kDvd = "range_ends/dvd_ntsc";
constexpr const char* kDvdVob = "range_ends/dvd_ntsc/VIDEO_TS/VTS_01_1.VOB";
constexpr const char* kFilm = "range_ends/dvd_film";
constexpr const char* kFilmVob = "range_ends/dvd_film/VIDEO_TS/VTS_01_1.VOB";
constexpr const char* kCut = "range_ends/dvd_ntsc_cut";
constexpr double kFilmCoded = 30000.0 / 1001;

const RangeCase kRanges[] = {
    {"stream: no end given", kStream, kStream, 10.5, kNoEnd, Holds::kToTheEnd},
    {"stream: to its listed length", kStream, kStream, 10.5, kListed, Holds::kToTheEnd},
    {"stream: to past its end", kStream, kStream, 10.5, 20, Holds::kToTheEnd},
    {"stream: a second inside it", kStream, kStream, 3, 4, Holds::kItsSeconds},
    {"DVD: no end given", kDvd, kDvdVob, 10.5, kNoEnd, Holds::kToTheEnd},
    {"DVD: from the second cell to the listed length", kDvd, kDvdVob, 7.7, kListed, Holds::kToTheEnd},
    {"DVD: its last pictures, to past the end", kDvd, kDvdVob, 11.9, 13, Holds::kToTheEnd},
    {"film: no end given", kFilm, kFilmVob, 10.5, kNoEnd, Holds::kToTheEnd, 480, kFilmCoded},
    {"film: to the listed length", kFilm, kFilmVob, 6.3, kListed, Holds::kToTheEnd, 480, kFilmCoded},
    {"cut title: a second that ends before the cut", kCut, kDvdVob, 8.5, 9.5, Holds::kItsSeconds},
    {"cut title: across the cut", kCut, kDvdVob, 9.5, 11, Holds::kUpToTheCut},
};

using RangeEnds = DecodedPicturesSuite;

// The title's length as lsdvd lists it (a DVD folder), or as the scan
// measured it (a stream file, as dvd_titles lists it).
double ListedLength(const std::string& source, const TitleInfo& title)
{
    if (title.Scanned)
        return title.TotalSeconds;
    double listed = 0;
    for (const double seconds : LsdvdChapterSeconds(source, 1))
        listed += seconds;
    return listed;
}

TEST_P(RangeEnds, EachRangeHoldsThePicturesOfItsTimes)
{
    const RangeCase& c = kRanges[GetParam()];
    SCOPED_TRACE(c.what);
    std::string source;
    ASSERT_FIXTURE(c.source, &source);
    EngineSource opened;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(source, 1, settings_, &opened, &error)) << error;
    const AVRational r = JobFrameRate(opened.settings.FrameRate);
    const double rate = static_cast<double>(r.num) / r.den;
    const double to = c.to == kListed ? ListedLength(source, opened.title) : c.to;
    ASSERT_GT(to == kNoEnd ? 1 : to, 0);

    // ffmpeg's pictures of the title, as they are shown.
    OracleStretch stretch;
    stretch.file = FixturePath(c.oracle);
    stretch.rate = rate;
    stretch.width = 352;
    stretch.height = c.height;
    if (c.coded_rate > 0)
        stretch.times = ProbePictureTimes(stretch, c.coded_rate);
    const int first = stretch.IndexAt(c.from);
    int count = 0;
    switch (c.holds) {
    case Holds::kToTheEnd:
        count = ProbeFrameCount(stretch.file, "v:0") - first;
        break;
    case Holds::kItsSeconds:
        count = static_cast<int>(std::floor((to - c.from) * rate + 1e-6));
        break;
    case Holds::kUpToTheCut:
        count = ProbeFrameCount(source + "/VIDEO_TS/VTS_01_1.VOB", "v:0") - first;
        break;
    }
    ASSERT_GT(first, 0);
    ASSERT_GT(count, 1);
    stretch.wanted = {first - 1, first, first + 1, first + count - 2, first + count - 1, first + count};
    ASSERT_TRUE(DecodeStretch(&stretch));

    ClipRange clip;
    ASSERT_TRUE(TitleClipRange(opened.title, c.from, to, &clip));
    TappedEnds frames;
    RecordingView view;
    OPT_BLOCK record;
    InitOptBlock(record);
    const OutputProfile* profile = FindOutputProfile("VideoCD Format");
    ASSERT_NE(profile, nullptr);
    RunProfileApply(*profile, &record);
    const std::string folder = MakeTempFolder("kestomar_range_ends");
    record.output_file = folder + "/out.mpg";
    EncodeJob job;
    job.record = &record;
    job.source = &frames;
    job.view = &view;
    job.threads = 1;
    SetJobSource(job, opened, {clip});
    const EncodeJobResult result = RunEncodeJob(job);
    const int written = ProbeFrameCount(record.output_file, "v:0");
    RemoveTempFolder(folder);
    EngineClose();

    // Complete, or ended early at the cut with the picture it cut said.
    if (c.holds == Holds::kUpToTheCut) {
        long sector = -1;
        std::ifstream(source + "/cut_sector.txt") >> sector;
        EXPECT_EQ(result.code, kOptErrInputEndedEarly) << result.text;
        EXPECT_NE(result.text.find("The input ended early at sector " + std::to_string(sector) + ":"),
                  std::string::npos)
            << result.text;
        EXPECT_NE(result.text.find("the picture it ended inside is incomplete"), std::string::npos) << result.text;
    } else {
        EXPECT_EQ(result.code, 0) << result.text;
    }
    EXPECT_EQ(result.frames, count);
    // The file holds them: one picture each at the stream's own rate; film
    // (23.976) is shown at the 29.97 of VideoCD by its own conversion.
    EXPECT_EQ(written, result.written_frames);
    if (c.coded_rate == 0) {
        EXPECT_EQ(written, count);
    }

    // They start with ffmpeg's picture of `from` and end with the picture
    // their count puts last (the title's last one for a range to its end);
    // the picture a cut leaves incomplete is not ffmpeg's.
    ASSERT_EQ(frames.first.size(), static_cast<size_t>(352 * c.height));
    const PictureMatch start = BestMatch(stretch, frames.first.data(), first, 1);
    EXPECT_EQ(start.index, first) << "first picture matches picture " << start.index << " at " << start.psnr << " dB";
    EXPECT_GE(start.psnr, 30.0);
    if (c.holds != Holds::kUpToTheCut) {
        const PictureMatch end = BestMatch(stretch, frames.last.data(), first + count - 1, 1);
        EXPECT_EQ(end.index, first + count - 1)
            << "last picture matches picture " << end.index << " at " << end.psnr << " dB";
        EXPECT_GE(end.psnr, 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeEnds, ::testing::Range(0, static_cast<int>(std::size(kRanges))));

}  // namespace
