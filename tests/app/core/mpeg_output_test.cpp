// Split mode 6 on the PAL fixture title (three chapters of two seconds): each
// chapter becomes one numbered VCD file with the chapter's pictures, progress
// and previews reach the view, and Stop (the window's or the engine's flag)
// ends the run with the current file complete and nothing after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "app/core/mpeg_output.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mux_checks.h"
#include "tests/support/tool_capture.h"

namespace {

// Sets the engine's writer stop flag, as the Stop button does, once enough
// pictures were reported.
class FlagStoppingView : public RecordingView {
public:
    void SetProgress(int framesDone, int trackPosition) override
    {
        RecordingView::SetProgress(framesDone, trackPosition);
        if (flag_after > 0 && framesDone >= flag_after) Engine().MpegWriterStop = 1;
    }
    int flag_after = 0;
};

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
        ASSERT_TRUE(OpenEngineSource(dvd, 0, settings, &source, &error)) << error;
        LoadOutputSettings(&output);
        output.SplitMode = 6;
        output.MpegStream = kMpegWriterVcd;
        output.OverWrite = 1;
        output.LastOutput = folder + "/film.mpg";
        job.output = &output;
        job.title = &source.title;
        job.source = &frames;
        job.frame_rate_index = source.settings.FrameRate;
        job.width = 352;
        job.height = 288;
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
    CellListJob job;
};

TEST_F(CellSplit, EveryChapterBecomesOneNumberedFile)
{
    RecordingView view;
    job.view = &view;
    const CellListResult result = ConvertCellListMpeg(job);
    EXPECT_FALSE(result.failed);
    EXPECT_FALSE(result.stopped);
    const std::vector<std::string> expected = {folder + "/film.mpg", folder + "/film_02.mpg", folder + "/film_03.mpg"};
    ASSERT_EQ(result.files, expected);
    const int perChapter = SecondsToFrames(ChapterSeconds(source.title, source.title.Cells[0].ProgramIndex),
                                           job.frame_rate_index);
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
        for (const auto& e : std::filesystem::directory_iterator(folder)) std::filesystem::remove(e.path(), ignored);
        Engine().MpegWriterStop = 0;
        FlagStoppingView view;
        if (byFlag) view.flag_after = 70;
        else view.stop_after = 70;
        job.view = &view;
        job.engine_state = 1;
        const CellListResult result = ConvertCellListMpeg(job);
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
        ASSERT_TRUE(OpenEngineSource(dvd, 0, settings, &source, &error)) << error;
    }
}

}  // namespace
