// The encode job end to end through the decoding engine on the fixture DVD:
// every output profile converts a clip of the PAL title, checked with ffprobe
// and ffmpeg; clip ranges after the end of the input reopen the engine; the
// seconds-to-sector search over a title's cells; the job's subtitle choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"

namespace {

// A folder of its own for each test's output, removed at the end.
class OutputFolder {
public:
    OutputFolder()
    {
        std::string pattern = ::testing::TempDir() + "kestomar_dvd_job_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~OutputFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The frequency of a sine tone from its rising passages from below -1000 to
// above +1000, so that the low noise of an encoder's start does not count;
// 0 for silence.
double ToneHz(const std::vector<int16_t>& pcm, int rate)
{
    int rises = 0, first = -1, last = -1;
    bool low = false;
    for (size_t i = 0; i < pcm.size(); ++i) {
        if (pcm[i] < -1000) {
            low = true;
        } else if (low && pcm[i] > 1000) {
            low = false;
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++rises;
        }
    }
    return rises < 2 ? 0.0 : (rises - 1) * static_cast<double>(rate) / (last - first);
}

// Luma of picture n of a file's first video stream, through an ffmpeg filter
// chain that ends in the picture (empty: the picture as it is).
std::string LumaOfPicture(const std::string& file, int n, const std::string& then = "")
{
    std::string luma;
    RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", "select=eq(n\\," + std::to_string(n) + ")" + then, "-frames:v",
             "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
            &luma);
    return luma;
}

double LumaPsnr(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        squares += d * d;
    }
    return PsnrDb(squares / a.size() / (255.0 * 255.0));
}

class DvdJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&settings_);
    }
    void TearDown() override { EngineClose(); }

    // Opens the PAL fixture's first title on the engine.
    void OpenPalTitle(EngineSource* source)
    {
        std::string dvd;
        ASSERT_FIXTURE("dvd_pal", &dvd);
        std::string error;
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings_, source, &error)) << error;
        ASSERT_EQ(source->settings.FrameRate, 2);
        ASSERT_NEAR(source->title.TotalSeconds, 6.0, 0.05);
    }

    // Converts the ranges of the open source with a profile into out.EXT in a
    // folder of the test's own (record_ holds the record afterwards).
    // `adjust` changes the record after the profile has filled it.
    EncodeJobResult Convert(const OutputProfile& profile, EngineSource& source, const std::vector<ClipRange>& ranges,
                            const std::function<void(OPT_BLOCK&)>& adjust = {})
    {
        InitOptBlock(record_);
        RunProfileApply(profile, &record_);
        if (adjust)
            adjust(record_);
        record_.output_file = folder_ / (std::string("out.") + profile.extension);
        job_.record = &record_;
        job_.source = &frames_;
        job_.view = &view_;
        job_.frame_rate_index = source.settings.FrameRate;
        job_.title_seconds = source.title.TotalSeconds;
        job_.input_files = source.source_files;
        job_.ranges = ranges;
        job_.engine_state = 1;  // the source was just opened
        return RunEncodeJob(job_);
    }
    EncodeJobResult Convert(const char* profile, EngineSource& source, const std::vector<ClipRange>& ranges,
                            const std::function<void(OPT_BLOCK&)>& adjust = {})
    {
        return Convert(*FindOutputProfile(profile), source, ranges, adjust);
    }

    // Opens the stream file of the picture-size change as one title; the range of all of it.
    void OpenMixedSize(EngineSource* source, ClipRange* range)
    {
        std::string file;
        ASSERT_FIXTURE("mixed_size.mpg", &file);
        std::string error;
        ASSERT_TRUE(OpenEngineSource(file, 1, settings_, source, &error)) << error;
        ASSERT_TRUE(TitleClipRange(source->title, 0.0, -1, range));
    }

    RecordingHost host_;
    OutputFolder folder_;
    OPT_BLOCK record_;
    InputSettings settings_;
    EngineFrameSource frames_;
    RecordingView view_;
    EncodeJob job_;
};

class DvdProfileJob : public DvdJob, public ::testing::WithParamInterface<int> {};

// 1.6 s from second 2 (the start of the second cell) of the 6 s PAL title.
TEST_P(DvdProfileJob, ConvertsAClipOfTheTitle)
{
    const OutputProfile& profile = OutputProfileTable[GetParam()];
    SCOPED_TRACE(profile.name);
    EngineSource source;
    ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 2.0, 3.6, &range));
    EXPECT_EQ(range.start_sector, source.title.Cells.at(1).FirstSector);

    const EncodeJobResult result = Convert(profile, source, {range});
    const OPT_BLOCK& record = record_;
    ASSERT_EQ(result.code, 0) << result.text;
    ASSERT_TRUE(result.trailer_written);
    EXPECT_EQ(result.frames, 40);
    EXPECT_TRUE(host_.boxes.empty()) << host_.boxes.front().text;
    // Audio within one frame and one audio encoder frame (at most 2048
    // samples): the last frame is padded, and AVI and ASF cannot mark the
    // encoder's delay as the MP4 family does.
    const double videoFrame = static_cast<double>(record.frame_rate_base) / record.frame_rate;
    ExpectProfileOutput(record.output_file, record, 720, 576, 1.6, videoFrame + 2048.0 / record.audio_sample_rate);
    // The AC-3 track's tone.
    EXPECT_NEAR(ToneHz(DecodeMonoPcm(record.output_file), record.audio_sample_rate), 440.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(AllProfiles, DvdProfileJob, ::testing::Range(0, kOutputProfileCount), ProfileTestName);

// The first range runs to the end of the title, which closes the engine; the
// second range opens it again and is converted in full.
TEST_F(DvdJob, RangeAfterTheEndOfTheInputReopensTheEngine)
{
    EngineSource source;
    ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
    ClipRange tail, head;
    ASSERT_TRUE(TitleClipRange(source.title, 4.0, -1, &tail));
    ASSERT_TRUE(TitleClipRange(source.title, 0.0, 1.0, &head));
    EXPECT_EQ(tail.end_second, source.title.TotalSeconds);
    // The range asks for a frame more than the title holds, so the input ends.
    tail.end_second += 0.04;

    const EncodeJobResult result = Convert("MPEG-4 Video Format", source, {tail, head});
    const OPT_BLOCK& record = record_;
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 50 + 25);
    EXPECT_EQ(ProbeFrameCount(record.output_file, "v:0"),
              static_cast<int>(std::lround(3.0 * record.frame_rate / record.frame_rate_base)));
}

// On several threads the streams read the engine's own planes, held until
// they are done (across the end of the input, which closes the engine, and
// its reopening): with single-threaded encoders the file is the one a single
// thread writes, byte for byte.
TEST_F(DvdJob, ThreadsWriteTheFileOneThreadWrites)
{
    std::string files[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        EngineSource source;
        ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
        ClipRange tail, head;
        ASSERT_TRUE(TitleClipRange(source.title, 4.0, -1, &tail));
        ASSERT_TRUE(TitleClipRange(source.title, 0.0, 1.0, &head));
        tail.end_second += 0.04;  // one frame more than the title holds: the input ends
        job_.threads = threads[k];
        const EncodeJobResult result = Convert("MPEG-4 Video Format", source, {tail, head});
        ASSERT_EQ(result.code, 0) << result.text;
        EXPECT_EQ(result.frames, 50 + 25);
        std::ifstream in(record_.output_file, std::ios::binary);
        files[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EngineClose();
    }
    EXPECT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[0] == files[1]) << "the files differ";
}

// The NTSC title is opened at its own 29.97 fps although the settings say 25;
// a profile at 25 fps gets the converted seconds at its rate.
TEST_F(DvdJob, NtscTitleAtItsOwnRate)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_ntsc", &dvd);
    ASSERT_EQ(settings_.FrameRate, 2);
    EngineSource source;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(dvd, 1, settings_, &source, &error)) << error;
    EXPECT_EQ(source.settings.FrameRate, 3);
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 2.0, 3.0, &range));
    const EncodeJobResult result = Convert("MPEG-1 Video Format", source, {range});
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 29);
    const OPT_BLOCK& record = record_;
    ExpectProfileOutput(record.output_file, record, 720, 480, 1.0,
                        static_cast<double>(record.frame_rate_base) / record.frame_rate +
                            2048.0 / record.audio_sample_rate);
}

// Each audio track of the title reaches the file: AC-3 440 Hz, LPCM 660 Hz,
// MPEG layer II 880 Hz.
TEST_F(DvdJob, TheChosenAudioTrackIsConverted)
{
    const struct {
        int stream;
        double hz;
    } tracks[] = {{0, 440.0}, {1, 660.0}, {2, 880.0}};
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.stream);
        settings_.AudioStream = static_cast<int8_t>(track.stream);
        EngineSource source;
        ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
        ClipRange range;
        ASSERT_TRUE(TitleClipRange(source.title, 1.0, 2.0, &range));
        const EncodeJobResult result = Convert("WAV Format", source, {range});
        const OPT_BLOCK& record = record_;
        ASSERT_EQ(result.code, 0) << result.text;
        const std::vector<int16_t> pcm = DecodeMonoPcm(record.output_file);
        EXPECT_NEAR(pcm.size() / static_cast<double>(record.audio_sample_rate), 1.0, 0.04);
        EXPECT_NEAR(ToneHz(pcm, record.audio_sample_rate), track.hz, 5.0);
    }
}

// The job's Subtitle choice decides what is burnt in: 0 ("None", the
// setting's default) none, whatever SubpictureStream the settings hold; 1 the
// title's first subpicture stream, whose white box covers x 212..507,
// y 492..531 from 0.5 to 1.5 s. Told by the mean luma of the box's middle at
// one second against ffmpeg's picture, which has no subtitle.
TEST_F(DvdJob, OnlyTheChosenSubtitleIsBurntIn)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    const std::string reference = LumaOfPicture(dvd + "/VIDEO_TS/VTS_01_1.VOB", 25);
    ASSERT_EQ(reference.size(), 720u * 576u);
    auto boxMean = [](const uint8_t* luma) {
        double sum = 0;
        for (int y = 500; y < 524; ++y)
            for (int x = 260; x < 460; ++x)
                sum += luma[y * 720 + x];
        return sum / (24 * 200);
    };
    const double plain = boxMean(reinterpret_cast<const uint8_t*>(reference.data()));
    ASSERT_LT(plain, 200) << "the picture under the box is not white itself";
    for (int subtitle : {0, 1}) {
        SCOPED_TRACE(subtitle);
        settings_.Subtitle = subtitle;
        settings_.SubpictureStream = 0;  // as the record starts: never what decides
        settings_.Deinterlace = 0;
        EngineSource source;
        ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
        EXPECT_EQ(source.settings.SubpictureStream, subtitle ? 0 : -1);
        EngineFrameSource frames;
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int count = 0;
        for (int n = 0; n <= 25; ++n)
            ASSERT_TRUE(frames.NextFrame(picture, &pcm, &count));
        ASSERT_EQ(picture.width, 720);
        const double mean = boxMean(picture.plane[0]);
        if (subtitle)
            EXPECT_GT(mean, 220);
        else
            EXPECT_NEAR(mean, plain, 3.0);
        EngineClose();
    }
}

// A plain MPEG-2 program stream is scanned into one title and converts too.
TEST_F(DvdJob, ConvertsAProgramStreamFile)
{
    std::string file;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &file);
    EngineSource source;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(file, 1, settings_, &source, &error)) << error;
    ASSERT_EQ(source.files, std::vector<std::string>{file});
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 0.0, 2.0, &range));
    const EncodeJobResult result = Convert("MPEG-4 Video Format", source, {range});
    const OPT_BLOCK& record = record_;
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 50);
    ExpectProfileOutput(record.output_file, record, 720, 576, 2.0,
                        static_cast<double>(record.frame_rate_base) / record.frame_rate);
    // Its MPEG audio, not the silence of a track taken for AC-3.
    EXPECT_NEAR(ToneHz(DecodeMonoPcm(record.output_file), record.audio_sample_rate), 440.0, 5.0);
}

// The MPEG audio of an MPEG-1 system stream (VCD) is named by the scan, and
// the coding taken from it converts the tone, not the silence of a track
// taken for AC-3.
TEST_F(DvdJob, SystemStreamAudioCodingComesFromTheScan)
{
    std::string file;
    ASSERT_FIXTURE("ps_mpeg1.mpg", &file);
    ASSERT_EQ(settings_.AudioStreamCoding, 0);
    EngineSource source;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(file, 1, settings_, &source, &error)) << error;
    EXPECT_EQ(source.settings.AudioStreamCoding, 2);
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 0.0, 2.0, &range));
    const EncodeJobResult result = Convert("WAV Format", source, {range});
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_NEAR(ToneHz(DecodeMonoPcm(record_.output_file), record_.audio_sample_rate), 440.0, 5.0);
}

// A title set whose AC-3, MPEG and LPCM tracks all carry number 0: the
// coding in the settings picks the track (440, 660 and 880 Hz).
TEST_F(DvdJob, AudioTrackChosenByNumberAndCoding)
{
    std::string dvd;
    ASSERT_FIXTURE("disc_reused", &dvd);
    const struct {
        int coding;
        double hz;
    } tracks[] = {{0, 440.0}, {2, 660.0}, {4, 880.0}};
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.coding);
        settings_.AudioStream = 0;
        settings_.AudioStreamCoding = track.coding;
        EngineSource source;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings_, &source, &error)) << error;
        EXPECT_EQ(source.settings.AudioStreamCoding, track.coding);
        ClipRange range;
        ASSERT_TRUE(TitleClipRange(source.title, 1.0, 2.0, &range));
        const EncodeJobResult result = Convert("WAV Format", source, {range});
        ASSERT_EQ(result.code, 0) << result.text;
        EXPECT_NEAR(ToneHz(DecodeMonoPcm(record_.output_file), record_.audio_sample_rate), track.hz, 5.0);
    }
}

// Stream files convert every picture from start to end (ffprobe's counts):
// program streams of 7.6 s, 2.9 s and 0.6 s (190, 73, 15 pictures), and a
// video elementary file, which has no pack header and no audio: its audio
// track is silence as long as its video (ffmpeg's decoding of the output).
TEST_F(DvdJob, StreamFilesConvertEveryPicture)
{
    for (const char* name : {"ps_len_7_6.mpg", "ps_len_2_9.mpg", "ps_len_0_6.mpg", "video_m2_prog.m2v"}) {
        SCOPED_TRACE(name);
        std::string file;
        ASSERT_FIXTURE(name, &file);
        const int pictures = ProbeFrameCount(file, "v:0");
        EngineSource source;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(file, 1, settings_, &source, &error)) << error;
        ClipRange range;
        ASSERT_TRUE(TitleClipRange(source.title, 0.0, -1, &range));
        const EncodeJobResult result = Convert("MPEG-1 Video Format", source, {range});
        ASSERT_EQ(result.code, 0) << result.text;
        EXPECT_EQ(result.frames, pictures);
        EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), pictures);
        std::string audio;
        ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", record_.output_file, "-map", "0:a:0", "-ac", "1", "-ar",
                             "8000", "-f", "s16le", "-"},
                            &audio));
        EXPECT_NEAR(audio.size() / 2 / 8000.0, pictures / 25.0, 0.1);
    }
}

// No file of the source is replaced by the output: the title set's IFO and
// BUP, the disc's own IFO and BUP, and the VOBs (in a copy of the fixture, so
// that a fault cannot spoil the fixture for other tests).
TEST_F(DvdJob, OutputNeverReplacesAFileOfTheSource)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    const std::string copy = folder_ / "dvd";
    std::filesystem::copy(dvd, copy, std::filesystem::copy_options::recursive);
    for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP", "VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_1.VOB"}) {
        SCOPED_TRACE(name);
        EngineSource source;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(copy, 1, settings_, &source, &error)) << error;
        const std::string file = copy + "/VIDEO_TS/" + name;
        const std::string before = FileBytes(file);
        ASSERT_FALSE(before.empty());
        InitOptBlock(record_);
        RunProfileApply(*FindOutputProfile("MPEG-4 Video Format"), &record_);
        record_.output_file = file;
        job_.record = &record_;
        job_.source = &frames_;
        job_.view = &view_;
        job_.input_files = source.source_files;
        job_.ranges = {ClipRange{0, 0, 1.0}};
        EXPECT_EQ(RunEncodeJob(job_).code, kOptErrOutputIsInput);
        EXPECT_TRUE(FileBytes(file) == before) << "the file is untouched";
        EngineClose();
    }
}

TEST_F(DvdJob, SourcesThatDoNotOpen)
{
    EngineSource source;
    std::string error;
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    EXPECT_FALSE(OpenEngineSource(dvd, 8, settings_, &source, &error));  // the eighth title
    EXPECT_NE(error.find("no title 8"), std::string::npos) << error;
    EXPECT_FALSE(OpenEngineSource(folder_ / "", 1, settings_, &source, &error));
    EXPECT_NE(error.find("VTS_01_0.IFO"), std::string::npos) << error;
}

// The first picture of a range that starts at a cell is the title's picture
// of that second: compared with ffmpeg's decoding of the VOB, it matches
// picture 50 far better than its neighbours.
TEST_F(DvdJob, RangeStartsAtThePictureOfItsSecond)
{
    EngineSource source;
    ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 2.0, 2.4, &range));
    const EncodeJobResult result = Convert("MPEG-2 Video Format", source, {range});
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 10);
    const std::string ours = LumaOfPicture(record_.output_file, 0);
    const size_t luma = 720 * 576;
    ASSERT_EQ(ours.size(), luma);
    double psnr[3] = {};
    for (int n = 49; n <= 51; ++n) {
        const std::string reference = LumaOfPicture(source.files.at(0), n);
        ASSERT_EQ(reference.size(), luma) << source.files.at(0);
        psnr[n - 49] = LumaPsnr(ours, reference);
    }
    EXPECT_GT(psnr[1], 30.0);
    EXPECT_GT(psnr[1], psnr[0] + 5.0);
    EXPECT_GT(psnr[1], psnr[2] + 5.0);
}

// A stream whose picture size changes (720x576, then 352x576) converts every
// picture, each scaled to the output's size (the source's first size): after
// the change the output shows the narrow part's pictures, as ffmpeg scales
// them, and not the wide part's.
TEST_F(DvdJob, PictureSizeChangeIsScaledToTheOutputSize)
{
    std::string wide, narrow;
    ASSERT_FIXTURE("mixed_wide.mpg", &wide);
    ASSERT_FIXTURE("mixed_narrow.mpg", &narrow);
    EngineSource source;
    ClipRange range;
    ASSERT_NO_FATAL_FAILURE(OpenMixedSize(&source, &range));
    const EncodeJobResult result = Convert("MPEG-2 Video Format", source, {range});
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 100);
    EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), 100);
    ExpectProfileOutput(record_.output_file, record_, 720, 576, 4.0,
                        static_cast<double>(record_.frame_rate_base) / record_.frame_rate + 0.1);
    const std::string scaled = ",scale=720:576:flags=bicubic";
    const std::string before = LumaOfPicture(record_.output_file, 25), after = LumaOfPicture(record_.output_file, 75);
    EXPECT_GT(LumaPsnr(before, LumaOfPicture(wide, 25)), 30.0);
    EXPECT_GT(LumaPsnr(after, LumaOfPicture(narrow, 25, scaled)), 30.0);
    EXPECT_LT(LumaPsnr(after, LumaOfPicture(wide, 25)), 20.0);
}

// Crop bands set for the title's first picture size (720x576) that are wider
// than its later, narrower pictures (352x576) are scaled with the picture:
// every picture of both parts is converted (ffprobe counts them), the narrow
// part cropped as ffmpeg crops it with the bands scaled to its width.
TEST_F(DvdJob, CropBandsFollowAPictureSizeChange)
{
    std::string narrow;
    ASSERT_FIXTURE("mixed_narrow.mpg", &narrow);
    EngineSource source;
    ClipRange range;
    ASSERT_NO_FATAL_FAILURE(OpenMixedSize(&source, &range));
    const EncodeJobResult result = Convert("MPEG-2 Video Format", source, {range}, [](OPT_BLOCK& r) {
        r.frame_leftBand = r.frame_rightBand = 200;
        r.frame_topBand = r.frame_bottomBand = 100;
    });
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 100);
    EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), 100);
    // The output takes the cropped size of the first part, 320x376, made 342
    // wide: MPEG-2 cannot say the crop's shape (0.91:1) at 320 columns and
    // says it in square samples. In the narrow part 200 of 720 columns are
    // 96 of 352 (even); the rows keep their 100; the 160 columns left are
    // scaled to the 342.
    const std::string after = LumaOfPicture(record_.output_file, 75);
    ASSERT_EQ(after.size(), std::size_t(342 * 376));
    EXPECT_GT(LumaPsnr(after, LumaOfPicture(narrow, 25, ",crop=160:376:96:100,scale=342:376:flags=bicubic")), 25.0);
}

// A range in the title's last group of pictures starts at its I picture
// (the last one before the range) and converts its frames, up to the title's
// last picture when it runs to the title's end (5.9 s of 6: pictures 147,
// shown at 5.88 s, to 149); a range shorter than one frame is refused with
// a message before any file is made.
TEST_F(DvdJob, RangeInTheLastGroupAndRangeWithoutAFrame)
{
    EngineSource source;
    ASSERT_NO_FATAL_FAILURE(OpenPalTitle(&source));
    ASSERT_LE(source.title.TotalSeconds, 6.0);  // 6.0 is the title's end
    ClipRange range;
    ASSERT_TRUE(TitleClipRange(source.title, 5.9, 6.0, &range));
    EncodeJobResult result = Convert("MPEG-2 Video Format", source, {range});
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 3);
    EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), 3);
    EXPECT_TRUE(view_.messages.empty()) << view_.messages.front().text;

    ASSERT_TRUE(TitleClipRange(source.title, 5.95, 5.97, &range));
    std::filesystem::remove(record_.output_file);
    result = Convert("MPEG-2 Video Format", source, {range});
    EXPECT_EQ(result.code, kOptErrParameters);
    EXPECT_EQ(result.frames, 0);
    EXPECT_NE(result.text.find("shorter than one frame"), std::string::npos) << result.text;
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].text, result.text);
    EXPECT_FALSE(std::filesystem::exists(record_.output_file));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(folder_ / "out.vob").parent_path()));
}

TEST(SecondsToFrames, WholeFramesOfFractionalSeconds)
{
    EXPECT_EQ(SecondsToFrames(2.4 - 2.0, 2), 10);
    EXPECT_EQ(SecondsToFrames(0.039, 2), 0);
    EXPECT_EQ(SecondsToFrames(1.0, 3), 29);
    EXPECT_EQ(SecondsToFrames(-1.0, 2), 0);
    EXPECT_EQ(SecondsToFrames(1e12, 2), 2147483647);
}

TEST(TitleSecondsToSector, FindsTheCellAndThePlaceInIt)
{
    TitleInfo title;
    title.Cells.resize(3);
    title.Cells[0] = {100, 199, 1, 1, 0x11, 1, 2.0};
    title.Cells[1] = {200, 299, 1, 2, 0x11, 2, 0.0};  // switched off by the angle
    title.Cells[2] = {300, 499, 1, 3, 0x11, 3, 4.0};
    title.TotalSeconds = 6.0;
    EXPECT_EQ(TitleSecondsToSector(title, 0.0), 100);
    EXPECT_EQ(TitleSecondsToSector(title, 1.0), 149);
    EXPECT_EQ(TitleSecondsToSector(title, 2.0), 300);
    EXPECT_EQ(TitleSecondsToSector(title, 4.0), 399);
    EXPECT_EQ(TitleSecondsToSector(title, 6.0), -1);
    EXPECT_EQ(TitleSecondsToSector(title, -1.0), -1);
    ClipRange range;
    EXPECT_FALSE(TitleClipRange(title, 3.0, 3.0, &range));
    EXPECT_FALSE(TitleClipRange(title, 7.0, -1, &range));
    ASSERT_TRUE(TitleClipRange(title, 3.0, 99.0, &range));
    EXPECT_EQ(range.start_sector, 349u);
    EXPECT_EQ(range.end_second, 6.0);
}

}  // namespace
