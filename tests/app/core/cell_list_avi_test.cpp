// Split mode 6 into AVI files through the AVI writer on the PAL fixture
// title: one numbered AVI and WAV file per chapter, segments of chosen
// chapters in their order, two passes, a refused file and a stop ending the
// run; each file read back with ffprobe and decoded with ffmpeg.
#include "app/core/cell_list_job.h"
#include "app/core/segment_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/engine_frame_source.h"
#include "engine/engine.h"
#include "mpegenc/avi/avi_writer.h"
#include "tests/support/avi_probe.h"
#include "tests/support/avi_test_setup.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kWidth = 176, kHeight = 144;

// A conversion view that records what the run shows and stops after
// `stop_after` pictures when asked to.
class RecordingView : public ConversionView {
public:
    void ShowPreview(const PreviewPlanes& planes, const std::string&) override
    {
        ++previews;
        preview_size = {planes.width, planes.height};
    }
    void SetProgress(int framesDone, int) override { progress = framesDone; }
    void SetProgressMax(int totalFrames) override { progress_max = totalFrames; }
    void SetConvertState(int state, const std::string& text) override
    {
        states.push_back(text + ":" + std::to_string(state));
    }
    int ShowMessage(const std::string& text, const std::string&) override
    {
        messages.push_back(text);
        return IDOK;
    }
    bool StopRequested() override { return stop_after >= 0 && progress >= stop_after; }

    int previews = 0, progress = 0, progress_max = 0, stop_after = -1;
    std::pair<int, int> preview_size;
    std::vector<std::string> states, messages;
};

class AviCellList : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartAviWriterTest();
        std::string dvd;
        ASSERT_FIXTURE("dvd_pal", &dvd);
        InputSettings settings;
        LoadInputSettings(&settings);
        settings.SubpictureStream = -1;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source_, &error)) << error;
        for (const CellEntry& cell : source_.title.Cells)
            programs_.push_back(cell.ProgramIndex);
        ASSERT_EQ(programs_.size(), 3u) << "three chapters of two seconds";

        LoadOutputSettings(&output_);
        output_.SplitMode = 6;
        output_.MpegStream = 2;
        output_.LastOutput = dir / "film.avi";
        output_.Width = kWidth;
        output_.Height = kHeight;
        output_.DoAviVideo = 1;
        output_.DoAviAudio = kAviAudioWav;
        output_.ExportYUV = kAviInputRgb24;
        output_.AvifccType = static_cast<int32_t>(kAviVideoCompressorType);
        output_.AvifccHandler = static_cast<int32_t>(AviFourCC('F', 'M', 'P', '4'));
        job_.output = &output_;
        job_.title = &source_.title;
        job_.source = &frames_;
        job_.writer = &writer_;
        job_.view = &view_;
        job_.preview_options = WriterScalingOptions(PreviewOptions{});
        job_.frame_rate_index = source_.settings.FrameRate;
        job_.render = 10;
    }
    void TearDown() override
    {
        EngineClose();
        AviWriterReset();
        Engine().AviWriterStop = 0;
    }

    int Pictures(const std::string& name) const
    {
        return std::atoi(StreamOfType(ProbeStreams(dir / name), "video")["nb_read_frames"].c_str());
    }

    // The file decodes without a message.
    void ExpectClean(const std::string& name)
    {
        std::string bytes, errors;
        EXPECT_TRUE(DecodeStream(dir / name, "video", dir / "decoded.raw", &bytes, &errors)) << name;
        EXPECT_EQ(errors, "") << name;
        std::filesystem::remove(dir / "decoded.raw");
    }

    RecordingHost host;
    TempFolder dir;
    EngineSource source_;
    EngineFrameSource frames_;
    OutputSettings output_;
    RecordingView view_;
    AviSegmentWriter writer_;
    CellListJob job_;
    std::vector<int> programs_;
};

TEST_F(AviCellList, EveryChapterIntoItsOwnAviAndWav)
{
    const CellListResult result = ConvertCellList(job_);
    EXPECT_FALSE(result.failed) << result.text;
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.segments, 3);
    EXPECT_EQ(result.files, std::vector<std::string>({dir / "film.avi", dir / "film_02.avi", dir / "film_03.avi"}));
    EXPECT_EQ(result.frames, 150);
    EXPECT_EQ(view_.progress_max, 150);
    EXPECT_EQ(view_.progress, 150);
    EXPECT_EQ(view_.previews, 15);
    EXPECT_EQ(view_.preview_size, std::make_pair(kWidth, kHeight));
    EXPECT_EQ(view_.states, std::vector<std::string>{"Convert complete:1"});
    for (const char* part : {"film", "film_02", "film_03"}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(Pictures(std::string(part) + ".avi"), 50);
        ExpectClean(std::string(part) + ".avi");
        // Two seconds of 44.1 kHz stereo, give or take a picture's samples.
        const std::string wav = ReadWholeFile(dir / (std::string(part) + ".wav"));
        EXPECT_NEAR(static_cast<double>(wav.size() - 44) / 4, 88200, 1764);
        EXPECT_EQ(StreamOfType(ProbeStreams(dir / (std::string(part) + ".wav")), "audio")["codec_name"], "pcm_s16le");
    }
}

// The AVI says how its pictures are shown (its vprp chunk, as ffprobe reads
// it): the 16:9 title's whole picture squeezed into 176 x 144 at 16:9, its
// letterbox at 4:3.
TEST_F(AviCellList, TheFileSaysHowItsPicturesAreShown)
{
    std::string wide;
    ASSERT_FIXTURE("dvd_wide_pal", &wide);
    for (const auto& [ratio, display] : {std::pair{kRatioFull, "16:9"}, std::pair{kRatioLetterbox, "4:3"}}) {
        SCOPED_TRACE(ratio);
        EngineClose();
        InputSettings settings;
        LoadInputSettings(&settings);
        std::string error;
        ASSERT_TRUE(OpenEngineSource(wide, 1, settings, &source_, &error)) << error;
        job_.title = &source_.title;
        job_.input_files = source_.source_files;
        job_.engine_state = 1;
        job_.preview_options.ratio = ratio;
        output_.LastOutput = dir / ("wide" + std::to_string(ratio) + ".avi");
        const CellListResult result = ConvertCellList(job_);
        ASSERT_FALSE(result.failed) << result.text;
        ASSERT_EQ(result.files.size(), 1u);
        std::string probe;
        ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height,display_aspect_ratio", "-of", "csv=p=0", result.files[0]},
                            &probe));
        EXPECT_EQ(probe, "176,144," + std::string(display) + "\n");
    }
}

// Segments of chosen chapters, the later chapter first: the run seeks to
// each, and the first file begins with the title's picture at four seconds.
TEST_F(AviCellList, ChosenSegmentsTakeTheirChaptersInTheirOrder)
{
    output_.SplitCells.assign(2 * 102, 0);
    output_.SplitCells[0] = 1;
    output_.SplitCells[1] = programs_[2];
    output_.SplitCells[102] = 2;
    output_.SplitCells[103] = programs_[0];
    output_.SplitCells[104] = programs_[1];
    output_.SplitCellCount = 2;
    output_.DoAviAudio = kAviAudioNone;
    const CellListResult result = ConvertCellList(job_);
    EXPECT_FALSE(result.failed) << result.text;
    EXPECT_EQ(result.segments, 2);
    EXPECT_EQ(Pictures("film.avi"), 50);
    EXPECT_EQ(Pictures("film_02.avi"), 100);
    // The title's picture nearest to the file's first: of a few, the one at four seconds.
    std::string first;
    ASSERT_TRUE(RunTool(
        {"ffmpeg", "-v", "error", "-i", dir / "film.avi", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
        &first));
    int nearest = -1;
    double best = 0;
    for (int n : {0, 50, 75, 100, 125, 149}) {
        std::string reference;
        ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", FixturePath("dvd_pal/VIDEO_TS/VTS_01_1.VOB"), "-vf",
                             "select=eq(n\\," + std::to_string(n) + "),scale=176:144", "-frames:v", "1", "-f",
                             "rawvideo", "-pix_fmt", "gray", "-"},
                            &reference));
        ASSERT_EQ(first.size(), reference.size());
        const double psnr = PlanePsnr(reinterpret_cast<const uint8_t*>(first.data()), reference.data(), first.size());
        if (psnr > best) {
            best = psnr;
            nearest = n;
        }
    }
    EXPECT_EQ(nearest, 100);
}

// Two passes: the first of each segment measures, the second writes the
// file and its audio. The statistics are the run's own files: a user's file
// of that name stays as it was, and none is left behind.
TEST_F(AviCellList, TwoPassesRunEachSegmentTwice)
{
    const std::string users = "statistics of the user's own, kept byte for byte\n";
    std::ofstream(dir / "film_2pass.log", std::ios::binary) << users;
    output_.Enable2Pass = 1;
    const uint32_t fmp4 = AviFourCC('F', 'M', 'P', '4');
    output_.AviVideoP1Settings = AviMakeStateBlock(AviFormatCodecState({fmp4, {{"b", "300000"}}}));
    output_.AviVideoP2Settings = output_.AviVideoP1Settings;
    const CellListResult result = ConvertCellList(job_);
    EXPECT_FALSE(result.failed) << result.text;
    EXPECT_EQ(result.segments, 6);
    EXPECT_EQ(result.files.size(), 3u);
    EXPECT_EQ(view_.progress_max, 300);
    for (const char* part : {"film", "film_02", "film_03"}) {
        SCOPED_TRACE(part);
        EXPECT_EQ(Pictures(std::string(part) + ".avi"), 50);
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string(part) + ".wav")));
    }
    std::ifstream in(dir / "film_2pass.log", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), users);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "film_2pass.log" || name.find("_2pass") == std::string::npos) << name;
        EXPECT_NE(name.front(), '.') << "a temporary file was left behind";
    }
}

// A file the writer refuses ends the whole run after its box; nothing is
// reported complete.
TEST_F(AviCellList, ARefusedFileEndsTheRun)
{
    output_.LastOutput = dir / "missing/film.avi";
    const CellListResult result = ConvertCellList(job_);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.reported);
    EXPECT_EQ(result.segments, 0);
    EXPECT_EQ(result.text, "Could not open the output file \"" + dir / "missing/film.avi" + "\".");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("Cannot open AVI file"), std::string::npos) << host.boxes[0].text;
    EXPECT_TRUE(view_.messages.empty()) << "one box: the writer's";
    EXPECT_TRUE(view_.states.empty());
}

// Stop: the file being written is completed with the pictures it has, and
// no later segment is begun.
TEST_F(AviCellList, StopCompletesTheCurrentFileAndBeginsNoOther)
{
    view_.stop_after = 30;
    const CellListResult result = ConvertCellList(job_);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.segments, 1);
    EXPECT_EQ(result.files, std::vector<std::string>{dir / "film.avi"});
    EXPECT_EQ(Pictures("film.avi"), 30);
    ExpectClean("film.avi");
    EXPECT_FALSE(std::filesystem::exists(dir / "film_02.avi"));
    EXPECT_EQ(view_.states, std::vector<std::string>{"Convert complete:1"}) << "the stopped file is complete";
}

}  // namespace
