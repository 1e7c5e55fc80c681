// A conversion over a damaged DVD is never reported as finished: the encode
// job writes what could be read into a playable file, and its code, its text
// and the window's message say the input ended early at sector N or that N
// damaged sectors were skipped; the command-line programs exit with status 3
// and print that text. Damage beyond the converted range (read ahead by a
// batch) does not count. Split mode 6 (a file per chapter) says the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/cell_list_job.h"
#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/segment_writers.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "mpegenc/mpeg_writer.h"
#include "platform/keystore.h"
#include "tests/support/damaged_dvd.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"

using namespace damaged;

namespace {

constexpr std::size_t kSector = 2048;

class DamagedJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    }
    void TearDown() override { EngineClose(); }

    // A copy of the PAL fixture with sectors [from, to) of its title set
    // zeroed, then cut off after `keep` sectors (0: whole).
    DvdCopy Damaged(const std::string& name, std::size_t from, std::size_t to, std::size_t keep)
    {
        DvdCopy copy = CopyDvd("dvd_pal", folder_, name);
        std::fill(copy.vob.begin() + std::ptrdiff_t(from * kSector), copy.vob.begin() + std::ptrdiff_t(to * kSector),
                  0);
        if (keep)
            copy.vob.resize(keep * kSector);
        copy.WriteParts();
        return copy;
    }

    // Converts seconds `from` to `to` (-1: the end) of the copy's first title.
    EncodeJobResult Convert(const DvdCopy& copy, double from, double to)
    {
        InputSettings settings;
        LoadInputSettings(&settings);
        EngineSource source;
        std::string error;
        EXPECT_TRUE(OpenEngineSource(copy.root, 1, settings, &source, &error)) << error;
        ClipRange range;
        EXPECT_TRUE(TitleClipRange(source.title, from, to, &range));
        InitOptBlock(record_);
        RunProfileApply(*FindOutputProfile("MPEG-4 Video Format"), &record_);
        record_.output_file = folder_ / "out.mp4";
        job_.record = &record_;
        job_.source = &frames_;
        job_.view = &view_;
        SetJobSource(job_, source, {range});
        job_.engine_state = 1;
        return RunEncodeJob(job_);
    }

    RecordingHost host_;
    Folder folder_{"damaged_job"};
    OPT_BLOCK record_;
    EngineFrameSource frames_;
    RecordingView view_;
    EncodeJob job_;
};

TEST_F(DamagedJob, CodeAndMessageSayWhatTheInputLost)
{
    struct Case {
        const char* name;
        std::size_t zeroFrom, zeroTo, keep;
        double to;  // end of the converted range (-1: the title's end)
        int code;
        const char* says;  // in the text and the window's message
        int minFrames;
    };
    const Case cases[] = {
        {"64 KiB zeroed", 1200, 1232, 0, -1, kOptErrInputDamaged,
         "32 damaged sectors of the input were skipped (the first at sector 1200)", 140},
        {"title set cut off", 0, 0, 2300, -1, kOptErrInputEndedEarly, "The input ended early at sector 2300", 110},
        {"cut off after the range", 0, 0, 2300, 2.0, 0, "", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_ = RecordingView{};
        const DvdCopy copy = Damaged(c.name[0] == '6' ? "zeroed" : "cut", c.zeroFrom, c.zeroTo, c.keep);
        const EncodeJobResult result = Convert(copy, 0, c.to);
        EXPECT_EQ(result.code, c.code) << result.text;
        EXPECT_EQ(record_.error_code, c.code);
        EXPECT_TRUE(result.trailer_written);
        EXPECT_GE(result.frames, c.minFrames);
        EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), result.frames);
        if (c.code) {
            EXPECT_NE(result.text.find(c.says), std::string::npos) << result.text;
            ASSERT_EQ(view_.messages.size(), 1u);
            EXPECT_EQ(view_.messages[0].text, result.text);
        } else {
            EXPECT_TRUE(view_.messages.empty()) << view_.messages.front().text;
        }
        EngineClose();
        std::filesystem::remove_all(copy.root);
    }
}

// The programs a user runs exit with 3 over a damaged input and print what it
// lost; over the undamaged fixture they exit with 0.
TEST_F(DamagedJob, ToolsExitWithTheDamage)
{
    const DvdCopy zeroed = Damaged("zeroed", 1200, 1232, 0);
    const DvdCopy cut = Damaged("cut", 0, 0, 2300);
    // 1000 bytes taken out of a video packet: the packs after it are no
    // longer sector-aligned but are read on, no sector skipped; the slice
    // data that went with the bytes is a picture's rows lost (ffmpeg reports
    // the damage too).
    DvdCopy deleted = CopyDvd("dvd_pal", folder_, "deleted");
    deleted.vob.erase(deleted.vob.begin() + 1500 * kSector + 300, deleted.vob.begin() + 1500 * kSector + 1300);
    deleted.WriteParts();
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char* says;  // on standard error
    };
    const std::string out = folder_ / "tool.mp4";
    const Case cases[] = {
        {{ToolPath("transcode_job"), zeroed.root, "--profile", "MPEG-4 Video Format", "--out", out, "--overwrite"},
         3,
         "32 damaged sectors of the input were skipped"},
        {{ToolPath("engine_decode"), cut.root}, 3, "The input ended early at sector 2300"},
        {{ToolPath("engine_decode"), FixturePath("dvd_pal")}, 0, ""},
        {{ToolPath("transcode_job"), deleted.root, "--profile", "MPEG-4 Video Format", "--out", out, "--overwrite"},
         3,
         "rows of macroblocks in 1 picture of the input could not be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        std::string output, errors;
        EXPECT_EQ(RunToolStatus(c.argv, &output, &errors), c.status) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        if (c.argv[1] == deleted.root) {
            EXPECT_EQ(errors.find("sectors"), std::string::npos) << errors;
        }
    }
}

// Split by chapters into VCD files: the chapters before the cut are whole
// files, the cut one holds what was read, and the run's text and the window's
// warning say where the input ended; an undamaged title says nothing.
TEST_F(DamagedJob, SplitByChaptersSaysWhereTheInputEnded)
{
    const DvdCopy cut = Damaged("cut", 0, 0, 2300);
    for (const std::string& root : {cut.root, FixturePath("dvd_pal")}) {
        SCOPED_TRACE(root);
        const bool damaged = root == cut.root;
        InputSettings settings;
        LoadInputSettings(&settings);
        EngineSource source;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(root, 1, settings, &source, &error)) << error;
        OutputSettings output;
        LoadOutputSettings(&output);
        output.SplitMode = 6;
        output.MpegStream = kMpegWriterVcd;
        output.OverWrite = 1;
        output.LastOutput = folder_ / (damaged ? "cut.mpg" : "whole.mpg");
        output.Width = 352;
        output.Height = 288;
        MpegSegmentWriter writer;
        view_ = RecordingView{};
        CellListJob job;
        job.output = &output;
        job.title = &source.title;
        job.source = &frames_;
        job.view = &view_;
        job.writer = &writer;
        job.frame_rate_index = source.settings.FrameRate;
        job.preview_options = WriterScalingOptions(PreviewOptions{});
        job.input_files = source.source_files;
        const CellListResult result = ConvertCellList(job);
        EXPECT_FALSE(result.failed) << result.text;
        ASSERT_EQ(result.files.size(), 3u);
        for (const std::string& file : result.files)
            EXPECT_GT(ProbeFrameCount(file, "v:0"), 0) << file;
        if (damaged) {
            EXPECT_EQ(InputDamageCode(result.damage), kOptErrInputEndedEarly);
            EXPECT_NE(result.text.find("The input ended early at sector 2300"), std::string::npos) << result.text;
            ASSERT_EQ(view_.messages.size(), 1u);
            EXPECT_EQ(view_.messages[0].text, result.text);
            EXPECT_EQ(view_.messages[0].caption, "WARNING");
        } else {
            EXPECT_EQ(InputDamageCode(result.damage), 0);
            EXPECT_TRUE(view_.messages.empty()) << view_.messages.front().text;
        }
        EngineClose();
    }
}

}  // namespace
