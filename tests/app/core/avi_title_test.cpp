// The AVI writer on the PAL fixture title decoded by the engine: every
// compressor of the table and every audio mode, read back with ffprobe (the
// codec tags), decoded with ffmpeg without a message, every picture compared
// with ffmpeg's own decoding of the title scaled alike, the audio as long as
// the video, WAV samples equal to the engine's PCM; two passes land on the
// target bit rate.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "app/core/engine_frame_source.h"
#include "engine/engine.h"
#include "mpegenc/avi/avi_writer.h"
#include "tests/support/avi_probe.h"
#include "tests/support/avi_test_setup.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kMatrixPictures = 25;  // the first second

// The title's pictures as the writer gets them: decoded by the engine,
// scaled to 352 x 288 (libswscale, bicubic), with the PCM due with each.
struct TitlePictures {
    std::vector<std::string> yuv;           // 4:2:0 pictures
    std::vector<std::vector<int16_t>> pcm;  // 44.1 kHz stereo
    std::string reference;                  // ffmpeg's decoding of the title, scaled alike
};

std::string Scale(const SourcePicture& p)
{
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    std::string out(kFrameBytes, '\0');
    const int strides[3] = {p.width, (p.width + 1) / 2, (p.width + 1) / 2};
    uint8_t* dst[3] = {reinterpret_cast<uint8_t*>(out.data()),
                       reinterpret_cast<uint8_t*>(out.data()) + kWidth * kHeight,
                       reinterpret_cast<uint8_t*>(out.data()) + kWidth * kHeight * 5 / 4};
    const int dstStrides[3] = {kWidth, kWidth / 2, kWidth / 2};
    sws_scale(sws, p.plane, strides, 0, p.height, dst, dstStrides);
    sws_freeContext(sws);
    return out;
}

const TitlePictures& Title()
{
    static const TitlePictures title = [] {
        TitlePictures t;
        InputSettings settings;
        LoadInputSettings(&settings);
        // The pictures as decoded, as ffmpeg gives them: no deinterlacing, no subtitle.
        settings.Deinterlace = 0;
        settings.SubpictureStream = -1;
        EngineSource source;
        std::string error;
        if (!OpenEngineSource(FixturePath("dvd_pal"), 1, settings, &source, &error))
            return t;
        EngineFrameSource frames;
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int count = 0;
        while (frames.NextFrame(picture, &pcm, &count)) {
            t.yuv.push_back(Scale(picture));
            t.pcm.emplace_back(pcm, pcm + count);
        }
        EngineClose();
        RunTool({"ffmpeg", "-v", "error", "-i", FixturePath("dvd_pal/VIDEO_TS/VTS_01_1.VOB"), "-frames:v",
                 std::to_string(t.yuv.size()), "-vf", "scale=352:288:flags=bicubic", "-f", "rawvideo", "-pix_fmt",
                 "yuv420p", "-"},
                &t.reference);
        return t;
    }();
    return title;
}

double MeanLumaPsnr(const std::string& decoded, const std::string& reference, int pictures)
{
    double sum = 0;
    for (int i = 0; i < pictures; ++i)
        sum += PlanePsnr(reinterpret_cast<const uint8_t*>(decoded.data()) + i * kFrameBytes,
                         reference.data() + i * kFrameBytes, kWidth * kHeight);
    return sum / pictures;
}

class AviTitle : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartAviWriterTest();
        ASSERT_TRUE(FixtureExists("dvd_pal"));
        ASSERT_GE(Title().yuv.size(), 150u);
        ASSERT_EQ(Title().reference.size(), Title().yuv.size() * kFrameBytes);
    }
    void TearDown() override { AviWriterReset(); }

    // Writes the first `pictures` pictures of the title; false when the writer refused or failed.
    bool WriteTitle(AviOutputParams p, int pictures)
    {
        p.path = dir / "title.avi";
        p.width = kWidth;
        p.height = kHeight;
        p.overwrite = 1;
        AviSetSampleRate(44100);
        if (!AVIInitEnc(p))
            return false;
        std::vector<uint8_t> picture(AviPictureBytes(p.input_format, kWidth, kHeight));
        for (int i = 0; i < pictures; ++i) {
            const auto* y = reinterpret_cast<const uint8_t*>(Title().yuv[i].data());
            const FramePlanes planes = TightPlanes(y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4, kWidth, 1);
            if (!AviMakePicture(planes, kWidth, kHeight, p.input_format, picture.data()))
                return false;
            const std::vector<int16_t>& pcm = Title().pcm[i];
            if (!AVIWriteFrame(picture.data(), kWidth, kHeight, pcm.data(), static_cast<int>(pcm.size())))
                return false;
        }
        return AVIEndEnc() != 0;
    }

    std::string Decode(const std::string& file, const std::string& type, std::string* errors)
    {
        std::string bytes;
        EXPECT_TRUE(DecodeStream(file, type, dir / "decoded.raw", &bytes, errors)) << *errors;
        return bytes;
    }

    RecordingHost host;
    TempFolder dir;
};

// The engine's pictures are the title's: the writer's input matches ffmpeg's
// decoding before anything is written.
TEST_F(AviTitle, EnginePicturesMatchFfmpegsDecoding)
{
    std::string all;
    for (int i = 0; i < kMatrixPictures; ++i)
        all += Title().yuv[i];
    EXPECT_GE(MeanLumaPsnr(all, Title().reference, kMatrixPictures), 40.0);
}

TEST_F(AviTitle, EveryCompressorAndAudioMode)
{
    const struct {
        const char* fourcc;
        const char* tag;  // ffprobe's codec_tag_string
        int input;        // ExportYUV
        int audio;
        const char* codec;  // of the audio codec table, for kAviAudioCodec
        const char* audio_name;
        int frame, delay;  // samples per audio frame, samples the decoded audio starts late
    } kCases[] = {
        {"XVID", "XVID", kAviInputRgb24, kAviAudioMp3, nullptr, "mp3", 1152, 1105},
        {"DIVX", "DIVX", kAviInputRgb32, kAviAudioWav, nullptr, "pcm_s16le", 1, 0},
        {"FMP4", "FMP4", kAviInputYuy2, kAviAudioCodec, "mp2", "mp2", 1152, 0},
        {"MP42", "MP42", kAviInputRgb24, kAviAudioCodec, "ac3", "ac3", 1536, 0},
        {"MP43", "MP43", kAviInputRgb24, kAviAudioCodec, "pcm", "pcm_s16le", 1, 0},
        {"MJPG", "MJPG", kAviInputYuy2, kAviAudioNone, nullptr, nullptr, 0, 0},
        {"WMV2", "WMV2", kAviInputRgb32, kAviAudioMp3, nullptr, "mp3", 1152, 1105},
        {"DIB ", "[0][0][0][0]", kAviInputRgb24, kAviAudioWav, nullptr, "pcm_s16le", 1, 0},
    };
    const int64_t samples = static_cast<int64_t>(kMatrixPictures) * 44100 / 25;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.fourcc) + " audio " + std::to_string(c.audio));
        if (c.audio == kAviAudioCodec)
            ASSERT_TRUE(AviChooseAudioCodec(c.codec, 0));
        else
            AviChooseAudioFormat(c.audio, 0, 0, 0, 0, 0);
        AviOutputParams p;
        p.fcc_handler = AviFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        p.input_format = c.input;
        p.audio_mode = c.audio;
        ASSERT_TRUE(WriteTitle(p, kMatrixPictures)) << AviWriterErrorText();

        const std::string avi = dir / "title.avi";
        std::vector<ProbedStream> streams = ProbeStreams(avi);
        ProbedStream video = StreamOfType(streams, "video");
        EXPECT_EQ(video["codec_tag_string"], c.tag);
        EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), kMatrixPictures, 1);
        std::string errors;
        const std::string yuv = Decode(avi, "video", &errors);
        EXPECT_EQ(errors, "");
        const int decoded = static_cast<int>(yuv.size() / kFrameBytes);
        EXPECT_NEAR(decoded, kMatrixPictures, 1);
        EXPECT_GE(MeanLumaPsnr(yuv, Title().reference, std::min(decoded, kMatrixPictures)), 30.0);

        if (c.audio == kAviAudioNone) {
            EXPECT_TRUE(StreamOfType(streams, "audio").empty());
            continue;
        }
        const std::string audioFile = c.audio == kAviAudioWav ? std::string(dir / "title.wav") : avi;
        ProbedStream audio = StreamOfType(ProbeStreams(audioFile), "audio");
        EXPECT_EQ(audio["codec_name"], c.audio_name);
        EXPECT_EQ(audio["sample_rate"], "44100");
        const std::string pcm = Decode(audioFile, "audio", &errors);
        EXPECT_EQ(errors, "");
        const int64_t length = static_cast<int64_t>(pcm.size() / 4) - c.delay;
        EXPECT_LT(std::llabs(length - samples), std::max(c.frame, 1764))
            << "audio of " << length << " samples beside " << samples << " samples of video";
        if (c.audio == kAviAudioWav) {
            std::string engine;
            for (int i = 0; i < kMatrixPictures; ++i)
                engine.append(reinterpret_cast<const char*>(Title().pcm[i].data()), Title().pcm[i].size() * 2);
            EXPECT_TRUE(ReadWholeFile(audioFile).substr(44) == engine) << "WAV samples differ from the engine's PCM";
        }
    }
}

// Two passes of MPEG-4 at a target bit rate over the whole title land within
// 5 % of it (the bit rate from the packet sizes ffprobe reads).
TEST_F(AviTitle, TwoPassesLandOnTheTargetBitRate)
{
    const int pictures = static_cast<int>(Title().yuv.size());
    constexpr int kTarget = 600000;
    AviOutputParams p;
    p.fcc_handler = AviFourCC('F', 'M', 'P', '4');
    p.passes = 2;
    p.codec_state = AviMakeStateBlock(AviFormatCodecState({p.fcc_handler, {{"b", std::to_string(kTarget)}}}));
    for (int pass = 0; pass < 2; ++pass) {
        p.pass = pass;
        ASSERT_TRUE(WriteTitle(p, pictures)) << AviWriterErrorText();
    }
    std::string sizes;
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of",
                         "csv=p=0", dir / "title.avi"},
                        &sizes));
    int64_t bytes = 0;
    for (size_t at = 0; at < sizes.size();) {
        bytes += std::atoll(sizes.c_str() + at);
        at = sizes.find('\n', at);
        at = at == std::string::npos ? sizes.size() : at + 1;
    }
    const double rate = bytes * 8.0 * 25 / pictures;
    EXPECT_NEAR(rate, kTarget, kTarget * 0.05);
}

}  // namespace
