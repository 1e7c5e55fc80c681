// Split mode 6 into VCD files through the MPEG writer, on the PAL fixture
// title (three chapters of two seconds): each chapter becomes one numbered
// VCD file with the chapter's pictures (ffmpeg decodes each without a
// message), progress and previews reach the view, Stop (the window's or the
// engine's flag) ends the run with the current file complete and nothing
// after it, a source file is never replaced and 48 kHz PCM is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/cell_list_job.h"
#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "app/core/segment_writers.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "mpegenc/mpeg_writer.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/mux_checks.h"
#include "tests/support/tool_capture.h"

namespace {

class CellSplit : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        Engine().MpegWriterStop = 0;
        folder = MakeTempFolder("kestomar_cells");
        ASSERT_FIXTURE("dvd_pal", &dvd);
        InputSettings settings;
        LoadInputSettings(&settings);
        std::string error;
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;
        LoadOutputSettings(&output);
        output.SplitMode = 6;
        output.MpegStream = kMpegWriterVcd;
        output.OverWrite = 1;
        output.LastOutput = folder + "/film.mpg";
        output.Width = 352;
        output.Height = 288;
        job.output = &output;
        job.title = &source.title;
        job.source = &frames;
        job.writer = &writer;
        job.frame_rate_index = source.settings.FrameRate;
        job.preview_options = WriterScalingOptions(PreviewOptions{});
        job.render = 10;
        job.input_files = source.source_files;
    }
    void TearDown() override
    {
        Engine().MpegWriterStop = 0;
        RemoveTempFolder(folder);
        EngineFixture::TearDown();
    }

    MuxCheckResult Check(const std::string& path)
    {
        return CheckMultiplex(WalkProgramStream(ReadWholeFile(path)), {false, 25, 46, 4096});
    }

    std::string folder, dvd;
    EngineSource source;
    EngineFrameSource frames;
    OutputSettings output;
    MpegSegmentWriter writer;
    CellListJob job;
};

TEST_F(CellSplit, EveryChapterBecomesOneNumberedFile)
{
    RecordingView view;
    job.view = &view;
    const CellListResult result = ConvertCellList(job);
    EXPECT_FALSE(result.failed) << result.text;
    EXPECT_FALSE(result.stopped);
    const std::vector<std::string> expected = {folder + "/film.mpg", folder + "/film_02.mpg", folder + "/film_03.mpg"};
    ASSERT_EQ(result.files, expected);
    const int perChapter =
        SecondsToFrames(ChapterSeconds(source.title, source.title.Cells[0].ProgramIndex), job.frame_rate_index);
    EXPECT_EQ(perChapter, 50);
    for (const std::string& path : expected) {
        SCOPED_TRACE(path);
        const MuxCheckResult r = Check(path);
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        EXPECT_EQ(r.pictures, perChapter);
        std::string errors;
        EXPECT_TRUE(RunToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, "", &errors));
        EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(result.frames, 3 * perChapter);
    EXPECT_EQ(view.progress_max, 3 * perChapter);
    EXPECT_EQ(view.last_done, 3 * perChapter);
    EXPECT_EQ(view.last_track, 500);
    EXPECT_EQ(int(view.previews.size()), 3 * perChapter / job.render);
    EXPECT_EQ(view.preview_width, 352);
}

TEST_F(CellSplit, StopEndsTheRunWithTheCurrentFileComplete)
{
    for (bool byFlag : {false, true}) {
        SCOPED_TRACE(byFlag);
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(e.path(), ignored);
        Engine().MpegWriterStop = 0;
        RecordingView view;
        if (byFlag)
            view.on_progress = [](int done) {
                if (done >= 70)
                    Engine().MpegWriterStop = 1;
            };
        else
            view.stop_after = 70;
        job.view = &view;
        job.engine_state = 1;
        const CellListResult result = ConvertCellList(job);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.failed);
        ASSERT_EQ(result.files, std::vector<std::string>({folder + "/film.mpg", folder + "/film_02.mpg"}));
        EXPECT_FALSE(std::filesystem::exists(folder + "/film_03.mpg"));
        EXPECT_EQ(Check(folder + "/film.mpg").pictures, 50);
        const MuxCheckResult r = Check(folder + "/film_02.mpg");
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        EXPECT_EQ(r.pictures, 20);
        EXPECT_EQ(result.frames, 70);
        // The source is read again from its first chapter for the next run.
        std::string error;
        InputSettings settings;
        LoadInputSettings(&settings);
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;
    }
}

// A 16:9 title scaled whole into the VCD size keeps its anamorphic pictures,
// which show at 16:9 (ffprobe's sample shape, MPEG-1's 16:9 shape showing
// 352 samples at about 1.74); letterboxed into a 4:3 picture it shows at 4:3.
TEST_F(CellSplit, A16To9TitleShowsAt16To9UnlessLetterboxed)
{
    std::string wide;
    ASSERT_FIXTURE("dvd_wide_pal", &wide);
    for (const auto& [ratio, display] : {std::pair{kRatioFull, 16.0 / 9}, std::pair{kRatioLetterbox, 4.0 / 3}}) {
        SCOPED_TRACE(ratio);
        InputSettings settings;
        LoadInputSettings(&settings);
        std::string error;
        ASSERT_TRUE(OpenEngineSource(wide, 1, settings, &source, &error)) << error;
        job.title = &source.title;
        job.input_files = source.source_files;
        job.engine_state = 1;
        job.preview_options.ratio = ratio;
        output.LastOutput = folder + "/wide" + std::to_string(ratio) + ".mpg";
        const CellListResult result = ConvertCellList(job);
        ASSERT_FALSE(result.failed) << result.text;
        ASSERT_EQ(result.files.size(), 1u);
        std::string probe;
        ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", result.files[0]},
                            &probe));
        int width = 0, height = 0, sarNum = 0, sarDen = 0;
        ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d:%d", &width, &height, &sarNum, &sarDen), 4) << probe;
        EXPECT_NEAR(double(width) * sarNum / sarDen / height, display, 0.05) << probe;
    }
}

// A segment named after a file of the source is refused with one box and the
// file stays as it was; PCM at 48 kHz (the settings' output kind 5) would play
// too slowly in a VideoCD: refused with one box before any file is made.
TEST_F(CellSplit, SourceFilesAndOtherAudioRatesAreRefused)
{
    RecordingView view;
    job.view = &view;
    const std::string vob = source.files[0];
    const auto before = ReadWholeFile(vob);
    output.LastOutput = vob;
    CellListResult result = ConvertCellList(job);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.reported);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("never replaced"), std::string::npos) << host.boxes[0].text;
    EXPECT_TRUE(ReadWholeFile(vob) == before);
    EXPECT_TRUE(view.messages.empty());

    host.boxes.clear();
    EngineClose();
    InputSettings settings;
    LoadInputSettings(&settings);
    settings._48To44KHz = 4;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;
    ASSERT_EQ(frames.PcmRate(), 48000);
    output.LastOutput = folder + "/film.mpg";
    job.engine_state = 1;
    result = ConvertCellList(job);
    EXPECT_TRUE(result.failed);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("44100 Hz"), std::string::npos) << host.boxes[0].text;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
