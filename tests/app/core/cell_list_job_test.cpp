// Split mode 6 (by cells) over a recording writer: the segments and their
// files with and without a segment list, the pictures of each program (told
// by their grey level), seeks only where a program does not follow the one
// before, two-pass AVI, audio-only AVI, no writer, a file that does not open,
// a write or a close that fails, a stop by the window or by the writers' stop
// flag; and the PAL title of the fixture DVD, each chapter's first picture
// against ffmpeg's picture of that time.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "app/core/cell_list_job.h"
#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"

namespace {

// A writer that keeps what it was given: the files opened and, per file, the
// index of each picture (from its grey level) or a copy of its luma.
class RecordingWriter : public CellSegmentWriter {
public:
    struct File {
        SegmentOpen open;
        std::vector<int> pictures;
        std::vector<uint8_t> first_luma;
        int64_t pcm_values = 0;
        bool closed = false;
    };
    bool Open(const SegmentOpen& segment) override
    {
        failed = false;
        if (fail_open)
            return false;
        files.push_back({segment, {}, {}, 0, false});
        files.back().open.settings = nullptr;
        files.back().open.protected_files = nullptr;
        return true;
    }
    bool WriteFrame(const PreviewPlanes& picture, const int16_t*, int pcmCount) override
    {
        File& f = files.back();
        EXPECT_FALSE(f.closed);
        if (f.pictures.size() == static_cast<size_t>(fail_write_after)) {
            failed = true;
            return false;
        }
        if (f.pictures.size() == static_cast<size_t>(end_after))
            return false;  // the writer's stop: the file ends complete
        if (f.pictures.empty() && !picture.y.empty())
            f.first_luma.assign(picture.y.begin(), picture.y.begin() + picture.width * picture.height);
        f.pictures.push_back(picture.y.empty() ? -1 : IndexFromLevel(picture.y[picture.y.size() / 2]));
        f.pcm_values += pcmCount;
        return true;
    }
    bool Close() override
    {
        EXPECT_FALSE(failed) << "a failed file is not closed";
        files.back().closed = true;
        return !fail_close;
    }
    bool Failed() const override { return failed; }

    std::vector<File> files;
    bool fail_open = false, fail_close = false, failed = false;
    int fail_write_after = -1, end_after = -1;  // pictures of a file before the write fails or ends
};

std::vector<int> Range(int first, int end)
{
    std::vector<int> v(static_cast<size_t>(end - first));
    std::iota(v.begin(), v.end(), first);
    return v;
}
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Programs 1, 2, 3 of 2.0, 1.0 and 1.6 s at 25 fps; a cell's first sector is
// its first frame (the synthetic source seeks by frame number).
TitleInfo ThreeChapters()
{
    TitleInfo title;
    const double seconds[] = {2.0, 1.0, 1.6};
    uint32_t frame = 0;
    for (int i = 0; i < 3; ++i) {
        CellEntry cell;
        cell.FirstSector = frame;
        frame += static_cast<uint32_t>(seconds[i] * 25);
        cell.LastSector = frame - 1;
        cell.ProgramIndex = i + 1;
        cell.PlaybackSeconds = seconds[i];
        title.Cells.push_back(cell);
    }
    title.TotalSeconds = 4.6;
    return title;
}

// Segment blocks as the settings keep them: a count and up to 101 programs.
std::vector<int32_t> SplitCells(const std::vector<std::vector<int>>& segments)
{
    std::vector<int32_t> cells(segments.size() * 102, 0);
    for (size_t s = 0; s < segments.size(); ++s) {
        cells[s * 102] = static_cast<int32_t>(segments[s].size());
        std::copy(segments[s].begin(), segments[s].end(), cells.begin() + static_cast<std::ptrdiff_t>(s * 102 + 1));
    }
    return cells;
}

class CellList : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_.content = SyntheticPicture::kIndex;
        output_.SplitMode = 6;
        output_.LastOutput = "/videos/a.b/film.mpg";
        output_.Width = 88;
        output_.Height = 72;
        job_.output = &output_;
        job_.title = &title_;
        job_.source = &source_;
        job_.view = &view_;
        job_.writer = &writer_;
        job_.preview_options.ratio = kRatioFull;
        job_.render = 10;
    }
    void SetSegments(const std::vector<std::vector<int>>& segments)
    {
        output_.SplitCells = SplitCells(segments);
        output_.SplitCellCount = static_cast<int32_t>(segments.size());
    }

    TitleInfo title_ = ThreeChapters();
    SyntheticFrameSource source_{176, 144, 25, 1, 115};
    OutputSettings output_;
    RecordingView view_;
    RecordingWriter writer_;
    CellListJob job_;
};

// The files and their pictures, with and without a segment list.
TEST_F(CellList, SegmentsFilesAndPictures)
{
    const struct {
        const char* name;
        std::vector<std::vector<int>> segments;  // empty: every chapter one segment
        std::vector<std::string> files;
        std::vector<std::vector<int>> pictures;
        int seeks;
    } cases[] = {
        {"every chapter",
         {},
         {"/videos/a.b/film.mpg", "/videos/a.b/film_02.mpg", "/videos/a.b/film_03.mpg"},
         {Range(0, 50), Range(50, 75), Range(75, 115)},
         3},
        {"out of order",
         {{3, 1}, {2}},
         {"/videos/a.b/film.mpg", "/videos/a.b/film_02.mpg"},
         {Join(Range(75, 115), Range(0, 50)), Range(50, 75)},
         3},
        {"following programs",
         {{1, 2}, {3}},
         {"/videos/a.b/film.mpg", "/videos/a.b/film_02.mpg"},
         {Range(0, 75), Range(75, 115)},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        writer_ = RecordingWriter{};
        view_ = RecordingView{};
        source_.seeks = 0;
        SetSegments(c.segments);
        if (c.segments.empty())
            output_.SplitCellCount = 0;
        const CellListResult result = ConvertCellList(job_);
        EXPECT_FALSE(result.failed) << result.text;
        EXPECT_FALSE(result.stopped);
        ASSERT_EQ(writer_.files.size(), c.files.size());
        for (size_t f = 0; f < c.files.size(); ++f) {
            EXPECT_EQ(writer_.files[f].open.file_name, c.files[f]);
            EXPECT_FALSE(writer_.files[f].open.avi);
            EXPECT_EQ(writer_.files[f].open.width, 88);
            EXPECT_EQ(writer_.files[f].open.height, 72);
            // kIndex levels repeat every 28 frames.
            std::vector<int> expected = c.pictures[f];
            for (int& n : expected)
                n %= 28;
            EXPECT_EQ(writer_.files[f].pictures, expected) << f;
            EXPECT_TRUE(writer_.files[f].closed);
            EXPECT_GT(writer_.files[f].pcm_values, 0);
        }
        EXPECT_EQ(source_.seeks, c.seeks);
        EXPECT_EQ(result.files, c.files);
        EXPECT_EQ(writer_.files[0].open.pcm_rate, 48000) << "the source's PCM rate reaches the writer";
        EXPECT_EQ(result.frames, 115);
        EXPECT_EQ(view_.progress_max, 115);
        EXPECT_EQ(view_.last_done, 115);
        EXPECT_EQ(view_.last_track, 500);
        EXPECT_EQ(view_.preview_width, 88);
        ASSERT_FALSE(view_.states.empty());
        EXPECT_EQ(view_.states.back(), (std::pair<int, std::string>{1, "Convert complete"}));
        EXPECT_TRUE(view_.messages.empty());
    }
}

// AVI: two passes of each segment when two-pass video is on (audio in the
// second pass only); audio only takes no pictures.
TEST_F(CellList, AviPassesAndAudioOnly)
{
    output_.MpegStream = 2;
    output_.DoAviVideo = 1;
    output_.DoAviAudio = 1;
    output_.Enable2Pass = 1;
    SetSegments({{1}, {2, 3}});
    const CellListResult result = ConvertCellList(job_);
    EXPECT_FALSE(result.failed) << result.text;
    ASSERT_EQ(writer_.files.size(), 4u);
    const struct {
        const char* name;
        int pass, audio;
    } expected[] = {{"/videos/a.b/film.mpg", 0, 0},
                    {"/videos/a.b/film.mpg", 1, 1},
                    {"/videos/a.b/film_02.avi", 0, 0},
                    {"/videos/a.b/film_02.avi", 1, 1}};
    for (size_t f = 0; f < 4; ++f) {
        EXPECT_TRUE(writer_.files[f].open.avi);
        EXPECT_EQ(writer_.files[f].open.file_name, expected[f].name);
        EXPECT_EQ(writer_.files[f].open.passes, 2);
        EXPECT_EQ(writer_.files[f].open.pass, expected[f].pass);
        EXPECT_EQ(writer_.files[f].open.audio_mode, expected[f].audio);
    }
    EXPECT_EQ(result.frames, 2 * 115);
    EXPECT_EQ(view_.progress_max, 2 * 115);

    writer_ = RecordingWriter{};
    output_.DoAviVideo = 0;
    view_ = RecordingView{};
    const CellListResult audio = ConvertCellList(job_);
    EXPECT_FALSE(audio.failed);
    ASSERT_EQ(writer_.files.size(), 2u) << "one pass without video";
    for (const auto& file : writer_.files) {
        EXPECT_EQ(file.open.audio_mode, 1);
        for (int picture : file.pictures)
            EXPECT_EQ(picture, -1) << "no picture is scaled for an audio-only file";
    }
    EXPECT_TRUE(view_.previews.empty());
}

// Without a writer the run writes nothing; a file that does not open, a
// write or a close that fails end the run (the writer has shown its box, the
// run adds none, and nothing says "Convert complete"); a stop by the window,
// by the writers' stop flag or by the writer itself closes the open file and
// opens no other; a program without a cell ends the input.
TEST_F(CellList, FailuresAndStop)
{
    job_.writer = nullptr;
    CellListResult result = ConvertCellList(job_);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(view_.messages.empty());
    EXPECT_EQ(source_.seeks, 0);

    job_.writer = &writer_;
    writer_.fail_open = true;
    view_ = RecordingView{};
    result = ConvertCellList(job_);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.reported);
    EXPECT_EQ(result.text, "Could not open the output file \"/videos/a.b/film.mpg\".");
    EXPECT_TRUE(view_.messages.empty()) << "the writer has said why";
    EXPECT_TRUE(view_.states.empty());
    EXPECT_EQ(result.frames, 0);

    const struct {
        const char* name;
        int fail_write_after;
        bool fail_close;
        int files, frames;
        const char* text;
    } failures[] = {
        {"a write fails", 20, false, 1, 20, "Could not write to the output file \"/videos/a.b/film.mpg\"."},
        {"a close fails", -1, true, 1, 50, "Could not complete the output file \"/videos/a.b/film.mpg\"."},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        writer_ = RecordingWriter{};
        writer_.fail_write_after = c.fail_write_after;
        writer_.fail_close = c.fail_close;
        view_ = RecordingView{};
        result = ConvertCellList(job_);
        EXPECT_TRUE(result.failed);
        EXPECT_TRUE(result.reported);
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(static_cast<int>(writer_.files.size()), c.files) << "no file after the failed one";
        EXPECT_EQ(result.frames, c.frames);
        EXPECT_TRUE(result.files.empty());
        EXPECT_TRUE(view_.messages.empty());
        EXPECT_TRUE(view_.states.empty());
    }

    // Stopped by the window after 60 pictures, by the writers' stop flag, or
    // by the writer ending its file: the open file is closed whole.
    for (const char* by : {"window", "flag", "writer"}) {
        SCOPED_TRACE(by);
        writer_ = RecordingWriter{};
        view_ = RecordingView{};
        source_.writer_stop = false;
        source_.Reinit();
        if (std::string(by) == "window")
            view_.stop_after = 60;
        else if (std::string(by) == "writer")
            writer_.end_after = 10;
        else
            view_.on_progress = [this](int done) { source_.writer_stop = done >= 60; };
        result = ConvertCellList(job_);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.failed);
        const bool byWriter = std::string(by) == "writer";
        EXPECT_EQ(result.frames, byWriter ? 10 : 60);
        ASSERT_EQ(writer_.files.size(), byWriter ? 1u : 2u);
        EXPECT_TRUE(writer_.files.back().closed);
        EXPECT_EQ(writer_.files.back().pictures.size(), 10u);
        EXPECT_EQ(result.files.size(), writer_.files.size()) << "a stopped file is complete";
        EXPECT_TRUE(view_.messages.empty());
        ASSERT_FALSE(view_.states.empty());
        EXPECT_EQ(view_.states.back().second, "Convert complete");
    }
    source_.writer_stop = false;

    writer_ = RecordingWriter{};
    view_ = RecordingView{};
    SetSegments({{1, 7}, {2}});
    result = ConvertCellList(job_);
    EXPECT_EQ(result.engine_state, 0);
    ASSERT_EQ(writer_.files.size(), 1u) << "the input ended at the program without a cell";
    EXPECT_EQ(writer_.files[0].pictures.size(), 50u);
}

// The PAL title of the fixture DVD by chapters: each file starts with its
// chapter's first picture (ffmpeg's picture of that time), and holds the
// chapter's seconds of pictures.
TEST(CellListDvd, ChaptersOfThePalTitle)
{
    RecordingHost host;
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();
    InputSettings settings;
    LoadInputSettings(&settings);
    settings.Deinterlace = 0;
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    EngineSource source;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;

    OutputSettings output;
    output.SplitMode = 6;
    output.LastOutput = "/tmp/pal.mpg";
    // At the picture's own size the full treatment copies the decoded planes.
    output.Width = 720;
    output.Height = 576;
    EngineFrameSource frames;
    RecordingView view;
    RecordingWriter writer;
    CellListJob job;
    job.output = &output;
    job.title = &source.title;
    job.source = &frames;
    job.view = &view;
    job.writer = &writer;
    job.frame_rate_index = source.settings.FrameRate;
    job.preview_options.ratio = kRatioFull;
    job.preview_options.filter = kFilterBilinear;
    const CellListResult result = ConvertCellList(job);
    EngineClose();
    EXPECT_FALSE(result.failed) << result.text;
    ASSERT_EQ(writer.files.size(), source.title.Cells.size());

    std::string grey;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", source.files[0], "-map", "0:v:0", "-vf", "extractplanes=y",
                         "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                        &grey));
    const size_t bytes = 720 * 576;
    int start = 0;
    for (size_t c = 0; c < writer.files.size(); ++c) {
        SCOPED_TRACE(c);
        const int count = SecondsToFrames(source.title.Cells[c].PlaybackSeconds, 2);
        EXPECT_EQ(static_cast<int>(writer.files[c].pictures.size()), count);
        ASSERT_GE(grey.size(), (static_cast<size_t>(start) + 2) * bytes);
        ASSERT_EQ(writer.files[c].first_luma.size(), bytes);
        // The picture of that time, not its neighbour.
        const uint8_t* first = writer.files[c].first_luma.data();
        const double psnr = PlanePsnr(first, grey.data() + static_cast<size_t>(start) * bytes, bytes);
        EXPECT_GE(psnr, 40.0);
        EXPECT_LT(PlanePsnr(first, grey.data() + static_cast<size_t>(start + 1) * bytes, bytes), psnr - 10);
        start += count;
    }
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
