// The AVI and WAV writer on synthetic pictures and tones, read back with
// ffprobe and decoded with ffmpeg: pictures of every input format keep their
// levels and orientation, the frame limit, WAV files byte for byte and their
// size limit, numbered parts, refusals that leave every file as it was,
// replacing only complete files, the audio remainder carried between
// pictures, stops and failed writes.
#include "mpegenc/avi/avi_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/support/avi_probe.h"
#include "tests/support/avi_test_setup.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kWidth = 176, kHeight = 144;
constexpr int kSamplesPerPicture = 1764;  // 44100 Hz at 25 pictures a second

uint32_t Code(const char* fourcc) { return AviFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]); }

// Picture i of a moving pattern: luma ramps and chroma waves kept inside the
// RGB gamut, so that an RGB round trip loses nothing but rounding.
std::vector<uint8_t> TestPicture(int i)
{
    const int cw = kWidth / 2, ch = kHeight / 2;
    std::vector<uint8_t> yuv(static_cast<size_t>(kWidth) * kHeight + 2 * cw * ch);
    uint8_t* y = yuv.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + cw * ch;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            y[r * kWidth + c] = static_cast<uint8_t>(40 + (c + 2 * r + 3 * i) % 160);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            u[r * cw + c] = static_cast<uint8_t>(128 + 30 * std::sin((c + i) * 0.1));
            v[r * cw + c] = static_cast<uint8_t>(128 + 30 * std::cos((r + i) * 0.12));
        }
    return yuv;
}

std::vector<uint8_t> InputPicture(const std::vector<uint8_t>& yuv, int inputFormat)
{
    const uint8_t* y = yuv.data();
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    std::vector<uint8_t> picture(AviPictureBytes(inputFormat, kWidth, kHeight));
    EXPECT_TRUE(AviMakePicture(TightPlanes(y, u, v, kWidth, 1), kWidth, kHeight, inputFormat, picture.data()));
    return picture;
}

// The tone of picture i: 1 kHz on the left, 500 Hz on the right, continuous
// across pictures.
std::vector<int16_t> TestPcm(int i, int samples = kSamplesPerPicture)
{
    std::vector<int16_t> pcm(2 * static_cast<size_t>(samples));
    const int64_t first = static_cast<int64_t>(i) * kSamplesPerPicture;
    for (int n = 0; n < samples; ++n) {
        const double t = static_cast<double>(first + n) / 44100.0;
        pcm[2 * n] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
        pcm[2 * n + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * t));
    }
    return pcm;
}

std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class AviWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartAviWriterTest();
        ASSERT_FALSE(dir.path().empty());
    }
    void TearDown() override
    {
        AviWriterReset();
        Engine().AviWriterStop = 0;
    }

    AviOutputParams Params(const char* fourcc, int inputFormat = kAviInputRgb24, int audio = kAviAudioNone)
    {
        AviOutputParams p;
        p.path = dir / "film.avi";
        p.width = kWidth;
        p.height = kHeight;
        p.input_format = inputFormat;
        p.audio_mode = audio;
        p.fcc_handler = Code(fourcc);
        p.overwrite = 1;  // the tests that ask set 0
        return p;
    }

    // Writes pictures first..first+count-1 with their tone; the number of
    // calls that returned 1.
    int Write(int count, int inputFormat = kAviInputRgb24, int first = 0)
    {
        int written = 0;
        for (int i = first; i < first + count; ++i) {
            const std::vector<uint8_t> picture = InputPicture(TestPicture(i), inputFormat);
            const std::vector<int16_t> pcm = TestPcm(i);
            written += AVIWriteFrame(picture.data(), kWidth, kHeight, pcm.data(), static_cast<int>(pcm.size()));
        }
        return written;
    }

    std::string Decode(const std::string& file, const std::string& type, std::string* errors)
    {
        std::string bytes;
        EXPECT_TRUE(DecodeStream(file, type, dir / "decoded.raw", &bytes, errors)) << *errors;
        std::filesystem::remove(dir / "decoded.raw");
        return bytes;
    }

    RecordingHost host;
    TempFolder dir;
};

TEST(AviNames, BasePathCutsOnlyTheFileNamesExtension)
{
    const struct {
        const char* path;
        const char* base;
    } kCases[] = {
        {"/v/film.avi", "/v/film"},
        {"/v/film.mpg", "/v/film"},
        {"/v/film.x.avi", "/v/film.x"},
        {"/a.b/film", "/a.b/film"},
        {"film", "film"},
        {"/v/.hidden", "/v/.hidden"},
        {"c:\\v.d\\film", "c:\\v.d\\film"},
        {"/a.b/c.d/film.avi", "/a.b/c.d/film"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(AviBasePath(c.path), c.base) << c.path;
    EXPECT_EQ(AviPartFileName("/v/film", 1, ".avi"), "/v/film.avi");
    EXPECT_EQ(AviPartFileName("/v/film", 2, ".wav"), "/v/film_02.wav");
    EXPECT_EQ(AviPartFileName("/v/film", 12, ".avi"), "/v/film_12.avi");
}

// Each input format through a compressing and the uncompressed codes: the
// decoded pictures equal the pictures the frame store's formats were made
// from (PSNR), so levels and orientation survive; uncompressed RGB is a
// classic bottom-up DIB (positive height in the stream format).
TEST_F(AviWriterTest, PicturesOfEveryInputFormatKeepTheirLevels)
{
    const struct {
        const char* fourcc;
        int input;
        const char* tag;  // ffprobe's codec_tag_string
        double min_psnr;
    } kCases[] = {
        {"FMP4", kAviInputRgb32, "FMP4", 34},         {"FMP4", kAviInputRgb24, "FMP4", 34},
        {"FMP4", kAviInputYuy2, "FMP4", 34},          {"DIB ", kAviInputRgb32, "[0][0][0][0]", 40},
        {"DIB ", kAviInputRgb24, "[0][0][0][0]", 40}, {"DIB ", kAviInputYuy2, "YUY2", 40},
        {"HFYU", kAviInputRgb24, "HFYU", 40},         {"MJPG", kAviInputYuy2, "MJPG", 34},
    };
    constexpr int kPictures = 6;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.fourcc) + " input " + std::to_string(c.input));
        ASSERT_EQ(AVIInitEnc(Params(c.fourcc, c.input)), 1) << AviWriterErrorText();
        EXPECT_EQ(Write(kPictures, c.input), kPictures);
        ASSERT_EQ(AVIEndEnc(), 1) << AviWriterErrorText();
        const std::string file = dir / "film.avi";
        ProbedStream video = StreamOfType(ProbeStreams(file), "video");
        EXPECT_EQ(video["codec_tag_string"], c.tag);
        EXPECT_EQ(video["width"], std::to_string(kWidth));
        EXPECT_EQ(video["nb_read_frames"], std::to_string(kPictures));
        std::string errors;
        const std::string yuv = Decode(file, "video", &errors);
        EXPECT_EQ(errors, "");
        const size_t frameBytes = kWidth * kHeight * 3 / 2;
        ASSERT_EQ(yuv.size(), frameBytes * kPictures);
        for (int i = 0; i < kPictures; ++i) {
            const std::vector<uint8_t> source = TestPicture(i);
            const size_t luma = kWidth * kHeight;
            EXPECT_GE(PlanePsnr(source.data(), yuv.data() + i * frameBytes, luma), c.min_psnr) << "luma " << i;
            EXPECT_GE(PlanePsnr(source.data() + luma, yuv.data() + i * frameBytes + luma, luma / 2), c.min_psnr - 4)
                << "chroma " << i;
        }
        if (std::string(c.fourcc) == "DIB " && c.input != kAviInputYuy2) {
            const std::string bytes = ReadWholeFile(file);
            const size_t strf = bytes.find("strf");
            ASSERT_NE(strf, std::string::npos);
            int32_t height = 0;
            std::memcpy(&height, bytes.data() + strf + 16, 4);
            EXPECT_EQ(height, kHeight) << "bottom-up rows, positive height";
        }
    }
}

TEST_F(AviWriterTest, FrameLimitWritesExactlyThatMany)
{
    AviOutputParams p = Params("FMP4");
    p.frame_limit = 10;
    ASSERT_EQ(AVIInitEnc(p), 1);
    EXPECT_EQ(Write(10), 10);
    EXPECT_EQ(Write(1, kAviInputRgb24, 10), 0) << "the eleventh picture ends the output";
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_FALSE(AviWriterFailed());
    EXPECT_EQ(AVIEndEnc(), 0) << "nothing is left to end";
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "10");
}

// The WAV file holds the PCM as it was handed in, with its two sizes set; a
// picture with an odd number of samples counts as much as it brings.
TEST_F(AviWriterTest, WavFileHoldsThePcmExactly)
{
    ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioWav)), 1);
    std::string expected;
    for (int i = 0; i < 25; ++i) {
        const std::vector<uint8_t> picture = InputPicture(TestPicture(i), kAviInputRgb24);
        const std::vector<int16_t> pcm = TestPcm(i, i == 3 ? 1763 : kSamplesPerPicture);
        expected.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
        ASSERT_EQ(AVIWriteFrame(picture.data(), kWidth, kHeight, pcm.data(), static_cast<int>(pcm.size())), 1);
    }
    ASSERT_EQ(AVIEndEnc(), 1);
    const std::string wav = ReadWholeFile(dir / "film.wav");
    ASSERT_EQ(wav.size(), 44 + expected.size());
    uint32_t riff = 0, data = 0, rate = 0;
    std::memcpy(&riff, wav.data() + 4, 4);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(data, expected.size());
    EXPECT_EQ(riff, expected.size() + 36);
    EXPECT_EQ(rate, 44100u);
    EXPECT_TRUE(wav.compare(44, std::string::npos, expected) == 0);
    ProbedStream audio = StreamOfType(ProbeStreams(dir / "film.wav"), "audio");
    EXPECT_EQ(audio["codec_name"], "pcm_s16le");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    std::string errors;
    EXPECT_TRUE(Decode(dir / "film.wav", "audio", &errors) == expected);
    EXPECT_EQ(errors, "");
}

TEST_F(AviWriterTest, WavAt48kHzIsRefusedBeforeAnyFile)
{
    AviSetSampleRate(48000);
    EXPECT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioWav)), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("Cannot output 48KHz wave file"), std::string::npos);
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_TRUE(FolderNames(dir.path()).empty());
    // Compressed audio takes 48 kHz.
    AviChooseAudioCodec("mp2", 0);
    ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioCodec)), 1) << AviWriterErrorText();
    EXPECT_EQ(AVIEndEnc(), 1);
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "audio")["sample_rate"], "48000");
}

// A WAV part ends before its 32-bit sizes would overflow (the limit lowered
// here): the output goes on in numbered AVI and WAV parts, each complete.
TEST_F(AviWriterTest, WavPartEndsBeforeItsSizeLimit)
{
    const uint64_t limit = 4ull * kSamplesPerPicture * 10;  // ten pictures of PCM
    AviSetWavDataLimit(limit);
    ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioWav)), 1);
    EXPECT_EQ(Write(25), 25);
    EXPECT_EQ(AviPartNumber(), 3);
    ASSERT_EQ(AVIEndEnc(), 1);
    const char* parts[] = {"film", "film_02", "film_03"};
    const int pictures[] = {10, 10, 5};
    std::string all;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(parts[k]);
        const std::string wav = ReadWholeFile(dir / (std::string(parts[k]) + ".wav"));
        EXPECT_EQ(wav.size() - 44, 4u * kSamplesPerPicture * pictures[k]);
        EXPECT_LE(wav.size() - 44, limit);
        all += wav.substr(44);
        EXPECT_EQ(StreamOfType(ProbeStreams(dir / (std::string(parts[k]) + ".avi")), "video")["nb_read_frames"],
                  std::to_string(pictures[k]));
    }
    std::string expected;
    for (int i = 0; i < 25; ++i) {
        const std::vector<int16_t> pcm = TestPcm(i);
        expected.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    }
    EXPECT_TRUE(all == expected);
}

TEST_F(AviWriterTest, NextFileNumbersThePartsAndRestartsTheByteCount)
{
    AviChooseAudioCodec("mp2", 0);
    ASSERT_EQ(AVIInitEnc(Params("MJPG", kAviInputYuy2, kAviAudioCodec)), 1);
    for (int part = 0; part < 3; ++part) {
        EXPECT_EQ(Write(4, kAviInputYuy2, 4 * part), 4);
        EXPECT_GT(AVIBytesWrittenMB(), 0.0);
        if (part < 2) {
            ASSERT_EQ(AVIOpenNextFile(), 1);
            EXPECT_EQ(AVIBytesWrittenMB(), 0.0);
        }
    }
    ASSERT_EQ(AVIEndEnc(), 1);
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"film.avi", "film_02.avi", "film_03.avi"}));
    for (const char* name : {"film.avi", "film_02.avi", "film_03.avi"}) {
        SCOPED_TRACE(name);
        const std::vector<ProbedStream> streams = ProbeStreams(dir / name);
        EXPECT_EQ(StreamOfType(streams, "video")["nb_read_frames"], "4");
        EXPECT_EQ(StreamOfType(streams, "audio")["codec_name"], "mp2");
        std::string errors;
        Decode(dir / name, "video", &errors);
        EXPECT_EQ(errors, "");
    }
}

// Refusals say why in one box, leave nothing open and every file as it was.
TEST_F(AviWriterTest, RefusalsLeaveExistingFilesUntouched)
{
    const std::string old = "a file of the user's";
    dir.Write("film.avi", old);
    dir.Write("film.wav", old);
    dir.Write("plain", old);
    const struct {
        const char* name;
        std::function<void(AviOutputParams&)> set;
        const char* text;  // in the box
    } kCases[] = {
        {"unknown compressor", [](AviOutputParams& p) { p.fcc_handler = Code("ABCD"); }, "Video codec not selected"},
        {"missing folder", [&](AviOutputParams& p) { p.path = dir / "missing/film.avi"; }, "Cannot open AVI file"},
        {"folder is a file", [&](AviOutputParams& p) { p.path = dir / "plain/film.avi"; }, "Cannot open AVI file"},
        {"existing AVI", [](AviOutputParams& p) { p.overwrite = 0; }, "already exists\nOverwrite the file ?"},
        {"existing WAV",
         [](AviOutputParams& p) {
             p.overwrite = 0;
             p.audio_mode = kAviAudioWav;
             p.path += ".x";  // no AVI of that name exists; the WAV beside it does
         },
         "film.avi.wav"},
        {"no audio codec chosen", [](AviOutputParams& p) { p.audio_mode = kAviAudioCodec; },
         "Audio codec not selected"},
        {"input format 2", [](AviOutputParams& p) { p.input_format = 2; }, "Check export format"},
        {"nothing to write", [](AviOutputParams& p) { p.video = 0; }, "neither video nor audio"},
    };
    dir.Write("film.avi.wav", old);
    const std::set<std::string> before = FolderNames(dir.path());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        host.boxes.clear();
        AviOutputParams p = Params("FMP4");
        c.set(p);
        EXPECT_EQ(AVIInitEnc(p), 0);
        EXPECT_FALSE(AviWriterIsOpen());
        EXPECT_TRUE(AviWriterFailed());
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].text.find(c.text), std::string::npos) << host.boxes[0].text;
        EXPECT_EQ(FolderNames(dir.path()), before);
        for (const char* name : {"film.avi", "film.wav", "film.avi.wav", "plain"})
            EXPECT_EQ(ReadWholeFile(dir / name), old) << name;
    }
}

// With the user's yes the old file stays as it was until the new one is
// complete; the second pass and OverWrite replace without asking.
TEST_F(AviWriterTest, ReplacingHappensOnlyWhenTheNewFileIsComplete)
{
    const std::string old = "a file of the user's";
    const struct {
        const char* name;
        int overwrite, pass;
        size_t questions;
    } kCases[] = {{"answered yes", 0, 0, 1}, {"second pass", 0, 1, 0}, {"OverWrite", 1, 0, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        dir.Write("film.avi", old);
        host.boxes.clear();
        host.answers = {IDYES};
        AviOutputParams p = Params("FMP4");
        p.overwrite = c.overwrite;
        p.pass = c.pass;
        ASSERT_EQ(AVIInitEnc(p), 1);
        EXPECT_EQ(host.boxes.size(), c.questions);
        EXPECT_EQ(Write(5), 5);
        EXPECT_EQ(ReadWholeFile(dir / "film.avi"), old) << "replaced before it was complete";
        ASSERT_EQ(AVIEndEnc(), 1);
        EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "5");
        EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"film.avi"}) << "temporary files left";
    }
}

// The question whether to replace an existing file is asked by its name,
// with the file as its subject, whatever words a language file gives it: a
// host that answers it by its name answers it the same in any language.
TEST_F(AviWriterTest, TheReplaceQuestionIsAskedByItsNameInAnyLanguage)
{
    std::ifstream in(KESTOMAR_SOURCE_DIR "/resources/lang/builtin.lng", std::ios::binary);
    std::string language((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string words = "already exists\r\nOverwrite the file ?";
    ASSERT_NE(language.find(words), std::string::npos);
    const struct {
        const char* name;
        std::string language;  // "" the built-in texts
        const char* asked;
    } kCases[] = {
        {"built-in words", "", "already exists"},
        {"other words", std::string(language).replace(language.find(words), words.size(), "ya existe\r\nReemplazar ?"),
         "ya existe"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        KeyStoreUseMemory();
        if (!c.language.empty())
            RegSetValue(Hive::User, kLangUserKey, "", {true, c.language});
        InitLanguage(kLangUserKey);
        dir.Write("film.avi", "a file of the user's");
        host.boxes.clear();
        host.questions.clear();
        host.answers = {IDNO};
        AviOutputParams p = Params("FMP4");
        p.overwrite = 0;
        EXPECT_EQ(AVIInitEnc(p), 0);
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].question, HostQuestion::kReplaceFile);
        EXPECT_EQ(host.questions[0].subject, dir / "film.avi");
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].text.find(c.asked), std::string::npos) << host.boxes[0].text;
        AviWriterReset();
    }
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
}

TEST_F(AviWriterTest, WrongSettingsBlockAsksBeforeUsingTheDefaults)
{
    const SettingsBlock mjpegState = AviMakeStateBlock(AviFormatCodecState({Code("MJPG"), {{"q", "4"}}}));
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        host.boxes.clear();
        host.answers = {answer};
        AviOutputParams p = Params("FMP4");
        p.codec_state = mjpegState;
        EXPECT_EQ(AVIInitEnc(p), answer == IDYES ? 1 : 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].text.find("Wrong settings block"), std::string::npos);
        EXPECT_EQ(host.boxes[0].flags & 0x0F, MB_YESNO);
        if (answer == IDYES) {
            EXPECT_EQ(Write(3), 3);
            EXPECT_EQ(AVIEndEnc(), 1);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "film.avi"));
        }
    }
}

// Each picture brings 1764 samples while the encoders take frames of 1152
// (MP2, MP3) or 1536 (AC-3): the samples that do not fill a frame wait for the
// next picture, so every sample is encoded and the audio lasts as long as the
// video. LAME's frames start 1105 samples late (its encoder and decoder
// delay), which an AVI cannot mark.
TEST_F(AviWriterTest, CodecAudioCarriesTheRemainderToTheNextPicture)
{
    const struct {
        int mode;
        const char* codec;  // of the audio codec table; null: MP3
        const char* name;   // ffprobe's codec_name
        int frame;          // samples per encoder frame
        int delay;          // samples the decoded stream starts late
    } kCases[] = {
        {kAviAudioCodec, "mp2", "mp2", 1152, 0},
        {kAviAudioCodec, "ac3", "ac3", 1536, 0},
        {kAviAudioMp3, nullptr, "mp3", 1152, 1105},
        {kAviAudioCodec, "pcm", "pcm_s16le", 1, 0},
    };
    constexpr int kPictures = 50;
    const int64_t samples = static_cast<int64_t>(kPictures) * kSamplesPerPicture;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.codec)
            ASSERT_TRUE(AviChooseAudioCodec(c.codec, 0));
        else
            AviChooseAudioFormat(kAviAudioMp3, 128, 2, 1, -1, -1);
        ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, c.mode)), 1) << AviWriterErrorText();
        EXPECT_EQ(Write(kPictures), kPictures);
        ASSERT_EQ(AVIEndEnc(), 1);
        ProbedStream audio = StreamOfType(ProbeStreams(dir / "film.avi"), "audio");
        EXPECT_EQ(audio["codec_name"], c.name);
        std::string errors;
        const std::string pcm = Decode(dir / "film.avi", "audio", &errors);
        EXPECT_EQ(errors, "");
        const int64_t decoded = static_cast<int64_t>(pcm.size() / 4);
        EXPECT_GE(decoded, samples + c.delay);
        EXPECT_LT(decoded, samples + c.delay + c.frame) << "longer than the video by a frame or more";
        if (c.frame == 1) {
            std::string expected;
            for (int i = 0; i < kPictures; ++i) {
                const std::vector<int16_t> tone = TestPcm(i);
                expected.append(reinterpret_cast<const char*>(tone.data()), tone.size() * 2);
            }
            EXPECT_TRUE(pcm == expected) << "PCM in the AVI differs from what was handed in";
        }
    }
}

TEST_F(AviWriterTest, Mp3TakesTheDialogsBitRate)
{
    AviChooseAudioFormat(kAviAudioMp3, 96, 2, 0, 16000, -1);
    ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioMp3)), 1) << AviWriterErrorText();
    EXPECT_EQ(Write(25), 25);
    ASSERT_EQ(AVIEndEnc(), 1);
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "audio")["bit_rate"], "96000");
}

// Without video the AVI holds the compressed audio alone; WAV audio alone
// makes only the WAV file.
TEST_F(AviWriterTest, AudioWithoutVideo)
{
    const struct {
        int mode;
        std::set<std::string> files;
    } kCases[] = {{kAviAudioCodec, {"film.avi"}}, {kAviAudioWav, {"film.wav"}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry.path());
        AviChooseAudioCodec("mp2", 0);
        AviOutputParams p = Params("FMP4", kAviInputRgb24, c.mode);
        p.video = 0;
        ASSERT_EQ(AVIInitEnc(p), 1) << AviWriterErrorText();
        for (int i = 0; i < 25; ++i) {
            const std::vector<int16_t> pcm = TestPcm(i);
            ASSERT_EQ(AVIWriteFrame(nullptr, 0, 0, pcm.data(), static_cast<int>(pcm.size())), 1);
        }
        ASSERT_EQ(AVIEndEnc(), 1);
        EXPECT_EQ(FolderNames(dir.path()), c.files);
        const std::vector<ProbedStream> streams = ProbeStreams(dir / *c.files.begin());
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("codec_type"), "audio");
    }
}

TEST_F(AviWriterTest, StopEndsTheOutputWithACompleteFile)
{
    ASSERT_EQ(AVIInitEnc(Params("FMP4", kAviInputRgb24, kAviAudioWav)), 1);
    EXPECT_EQ(Write(5), 5);
    Engine().AviWriterStop = 1;
    EXPECT_EQ(Write(1, kAviInputRgb24, 5), 0);
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_FALSE(AviWriterFailed());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "5");
    EXPECT_EQ(ReadWholeFile(dir / "film.wav").size(), 44u + 5 * 4 * kSamplesPerPicture);
}

// A write that fails (the file size limit of the process) ends the output
// with its box; the user's file of that name stays as it was and the new
// files are removed.
TEST_F(AviWriterTest, AFailedWriteKeepsTheOldFile)
{
    const std::string old = "a file of the user's";
    dir.Write("film.avi", old);
    dir.Write("film.wav", old);
    AviOutputParams p = Params("DIB ", kAviInputRgb24, kAviAudioWav);
    p.overwrite = 1;
    ASSERT_EQ(AVIInitEnc(p), 1);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = 0;
    while (written < 100 && Write(1, kAviInputRgb24, written) == 1)
        ++written;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_LT(written, 100);
    EXPECT_FALSE(AviWriterIsOpen());
    EXPECT_TRUE(AviWriterFailed());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("Failed to write"), std::string::npos) << host.boxes[0].text;
    // The file that failed and the system's reason follow the text.
    EXPECT_NE(host.boxes[0].text.find(": File too large"), std::string::npos) << host.boxes[0].text;
    EXPECT_NE(host.boxes[0].text.find(dir.path() + "/film."), std::string::npos) << host.boxes[0].text;
    EXPECT_EQ(ReadWholeFile(dir / "film.avi"), old);
    EXPECT_EQ(ReadWholeFile(dir / "film.wav"), old);
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"film.avi", "film.wav"}));
}

// The first of two passes writes only the compressor's statistics (no AVI,
// no audio); the second reads them and writes the file. A second pass
// without them is refused.
TEST_F(AviWriterTest, TwoPassesShareTheStatistics)
{
    AviOutputParams p = Params("FMP4", kAviInputRgb24, kAviAudioNone);
    p.passes = 2;
    p.pass = 1;
    EXPECT_EQ(AVIInitEnc(p), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("run the first pass first"), std::string::npos);

    p.codec_state = AviMakeStateBlock(AviFormatCodecState({Code("FMP4"), {{"b", "200000"}}}));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        p.pass = pass;
        ASSERT_EQ(AVIInitEnc(p), 1) << AviWriterErrorText();
        EXPECT_EQ(Write(30), 30);
        ASSERT_EQ(AVIEndEnc(), 1);
        if (pass == 0) {
            EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"film_2pass.log"});
        }
    }
    EXPECT_EQ(FolderNames(dir.path()), (std::set<std::string>{"film.avi", "film_2pass.log"}));
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "30");
}

// A second pass at a bit rate that cannot carry what the first pass coded:
// the compressor's rate control refuses the statistics (and would crash the
// program inside the library's open); the writer says why, writes no file and
// keeps the statistics for another try.
TEST_F(AviWriterTest, SecondPassTheStatisticsCannotCarryIsRefused)
{
    AviOutputParams p = Params("FMP4", kAviInputRgb24, kAviAudioNone);
    p.passes = 2;
    p.pass = 0;
    p.codec_state = AviMakeStateBlock(AviFormatCodecState({Code("FMP4"), {{"b", "200000"}, {"bf", "2"}}}));
    ASSERT_EQ(AVIInitEnc(p), 1) << AviWriterErrorText();
    EXPECT_EQ(Write(30), 30);
    ASSERT_EQ(AVIEndEnc(), 1);

    p.pass = 1;
    p.codec_state = AviMakeStateBlock(AviFormatCodecState({Code("FMP4"), {{"b", "1000"}, {"bf", "2"}}}));
    EXPECT_EQ(AVIInitEnc(p), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("bit rate is too low for a second pass"), std::string::npos)
        << host.boxes[0].text;
    EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"film_2pass.log"});
}

}  // namespace
