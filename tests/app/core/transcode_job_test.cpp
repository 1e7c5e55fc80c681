// The encode job end to end over a synthetic source: frame and sample counts,
// rate conversion, geometry, resampling, two-pass, stop, and the failures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <limits>

#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"

namespace {

// Makes a fresh, uniquely named folder under gtest's temporary directory. mkdtemp overwrites the
// trailing six X's in its argument, so it gets a writable, NUL-terminated copy of the pattern
// rather than the string's own buffer.
std::string TempFolder()
{
    std::string pattern = ::testing::TempDir() + "kestomar_job_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // The vector built from the string's characters has no terminator, and mkdtemp needs a C
    // string.
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    // When mkdtemp fails, the tests fall back to "/tmp" as their folder.
    return made ? std::string(made) : std::string("/tmp");
}

// A record with the profile applied and the output file set.
void PrepareRecord(OPT_BLOCK& record, const char* profile, const std::string& output)
{
    // The record is reset to defaults before the profile is applied, so nothing from an earlier
    // use leaks in. output_file is set last, so it wins over anything the profile put there.
    InitOptBlock(record);
    const OutputProfile* p = FindOutputProfile(profile);
    // The streamed profile name shows which lookup failed.
    ASSERT_NE(p, nullptr) << profile;
    RunProfileApply(*p, &record);
    record.output_file = output;
}

// Keeps the record, the recording view and the job in one object, so the pointers Bind stores in
// the job point at its own members. After Bind, a JobSetup must stay where it is: a copy or move
// would leave the job pointing at the old members.
struct JobSetup {
    OPT_BLOCK record;
    RecordingView view;
    EncodeJob job;
    // Wires the job to one source and gives it a single range that ends at `seconds`, with its
    // other two fields zero. Tests that need other ranges overwrite job.ranges afterwards.
    void Bind(SyntheticFrameSource& source, int frameRateIndex, double seconds)
    {
        job.record = &record;
        job.source = &source;
        job.view = &view;
        // The tests pass 2 for 25/1 sources and 3 for 30000/1001 sources.
        job.frame_rate_index = frameRateIndex;
        job.title_seconds = seconds;
        job.ranges = {ClipRange{0, 0, seconds}};
    }
};

// Numeric form of a probe entry; an empty or non-numeric entry comes back as 0.0 from atof.
double Probe(const std::string& file, const std::string& select, const std::string& entry)
{
    return std::atof(ProbeEntry(file, select, entry).c_str());
}

// Each test runs in its own fresh folder, which is removed with all its contents afterwards, so
// output names can repeat between tests.
class TranscodeJob : public ::testing::Test {
protected:
    void SetUp() override { dir = TempFolder(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(TranscodeJob, Mpeg4ProfileKeepsEveryFrameAndSample)
{
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/a.mp4");
    // 176 x 144 at 25/1 with 50 frames gives 2 s of pictures, matching the 2.0 s bound below.
    SyntheticFrameSource source(176, 144, 25, 1, 50);
    s.Bind(source, 2, 2.0);
    // With render at 10, the 50 frames give five previews, and the second is labelled frame 10.
    s.job.render = 10;
    s.job.preview_width = 64;
    s.job.preview_height = 48;
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 50);
    EXPECT_TRUE(result.trailer_written);
    const std::string file = dir + "/a.mp4";
    EXPECT_EQ(ProbeEntry(file, "v:0", "stream=codec_name"), "mpeg4");
    EXPECT_EQ(ProbeEntry(file, "a:0", "stream=codec_name"), "aac");
    // The 320 width comes from the profile, not from the 176-wide source: the record's frame size
    // is never overridden here.
    EXPECT_EQ(ProbeEntry(file, "v:0", "stream=width"), "320");
    EXPECT_EQ(ProbeFrameCount(file, "v:0"), 50);
    EXPECT_EQ(ProbeEntry(file, "a:0", "stream=sample_rate"), "44100");
    const double audioSeconds = Probe(file, "a:0", "stream=duration");
    // The tolerance is one AAC frame of 1024 samples (about 0.0232 s at 44100 Hz) plus 1 ms, so
    // 2.0 ± 0.0242 s.
    EXPECT_NEAR(audioSeconds, 2.0, 1024.0 / 44100 + 0.001);
    // What the window was told.
    EXPECT_EQ(s.view.progress_max, 50);
    EXPECT_EQ(s.view.last_done, 50);
    EXPECT_EQ(s.view.last_track, 500);
    ASSERT_EQ(s.view.previews.size(), 5u);
    EXPECT_EQ(s.view.previews[1], "Converting frame 10 / 50");
    ASSERT_FALSE(s.view.states.empty());
    EXPECT_EQ(s.view.states.back().second, "Convert complete");
    // The job hands its output back out of the record when it ends, so the same record can run
    // another job.
    EXPECT_EQ(s.record.nb_output_files, 0);
}

// The preview the job sends is the window's scaling of the source picture:
// with the letterbox treatment the bands hold the black level and the rows
// between the picture's grey; in the source's 4:2:0 layout.
TEST_F(TranscodeJob, PreviewIsScaledAsTheWindowSays)
{
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/p.mp4");
    // Twelve frames bound as 0.4 s at render 10 yield exactly one preview, which is checked next.
    SyntheticFrameSource source(176, 144, 25, 1, 12);
    // kIndex pictures are a flat grey whose level depends on the frame index, so the one preview
    // shows frame 0's IndexLevel(0).
    source.content = SyntheticPicture::kIndex;
    s.Bind(source, 2, 0.4);
    s.job.render = 10;
    s.job.preview_width = 64;
    s.job.preview_height = 48;
    s.job.preview_options.ratio = kRatioLetterbox;
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    ASSERT_EQ(s.view.previews.size(), 1u);
    const PreviewPlanes& p = s.view.last_preview;
    ASSERT_EQ(p.width, 64);
    ASSERT_EQ(p.height, 48);
    EXPECT_EQ(p.chroma_format, 1);
    // In 4:2:0 the chroma planes are half the width and half the height: 64 x 48 luma gives 32 x
    // 24 chroma.
    ASSERT_GE(p.u.size(), 32u * 24);
    // Letterbox: picture rows from truncate(0.16 x 48) = 7 to truncate(0.84 x 48) = 40.
    for (int row : {0, 6, 40, 47})
        EXPECT_EQ(p.y[static_cast<size_t>(row) * 64 + 32], 16) << row;
    // Rows 7 to 39 lie inside the picture and must show the frame's own grey level.
    for (int row : {7, 24, 39})
        EXPECT_EQ(p.y[static_cast<size_t>(row) * 64 + 32], IndexLevel(0)) << row;
    // Row 12, column 16 is the centre of the 32 x 24 chroma plane. A grey picture has neutral
    // chroma, 128.
    EXPECT_EQ(p.u[12 * 32 + 16], 128);
}

// The output sequence the rate rule gives: source frame k is sent n times,
// n from how far the output clock is behind the source clock.
std::vector<int> ExpectedSequence(int frames, AVRational source, AVRational output, int* dups, int* drops)
{
    std::vector<int> out;
    int64_t sync = 0;
    *dups = *drops = 0;
    for (int k = 0; k < frames; ++k) {
        const double vdelta = k * av_q2d(av_inv_q(source)) * av_q2d(output) - static_cast<double>(sync);
        int64_t n = 1;
        // Between -1.1 and 1.1 a frame is sent once. Below -1.1 it is dropped. Example for
        // 30000/1001 to 25: frame 7 has vdelta 5.839 - 7 = -1.161, so it is dropped.
        if (vdelta < -1.1) {
            n = 0;
            ++*drops;
        } else if (vdelta > 1.1) {
            n = std::llround(vdelta);
            // dups counts every copy of a repeated frame, not only the extra ones. It counts
            // nothing when the rounded n is still 1.
            if (n > 1)
                *dups += static_cast<int>(n);
        }
        for (int64_t i = 0; i < n; ++i)
            out.push_back(k);
        // sync only advances by the frames actually emitted, so a drop lets the output clock catch
        // up.
        sync += n;
    }
    return out;
}

// Source frame index of every decoded picture (the grey level modulo 28, unwrapped).
std::vector<int> DecodedIndices(const std::string& file, int width, int height)
{
    const std::vector<uint8_t> grey = DecodeGrey(file);
    const size_t frameBytes = static_cast<size_t>(width) * height;
    std::vector<int> indices;
    int base = 0, last = 0;
    for (size_t off = 0; off + frameBytes <= grey.size(); off += frameBytes) {
        double sum = 0;
        for (size_t i = 0; i < frameBytes; ++i)
            sum += grey[off + i];
        int index = IndexFromLevel(sum / frameBytes);
        // A drop of more than half a cycle means the levels wrapped; a smaller backward step stays
        // as a real step back.
        if (!indices.empty() && base + index < last - 14)
            base += 28;
        last = base + index;
        indices.push_back(last);
    }
    return indices;
}

TEST_F(TranscodeJob, RateChangeDuplicatesAndDropsWhereTheRuleSays)
{
    struct Case {
        int sourceIndex;  // job frame rate
        AVRational source;
        AVRational output;
        int frames;
    } cases[] = {
        {2, {25, 1}, {30000, 1001}, 50},
        {3, {30000, 1001}, {25, 1}, 60},
    };
    for (const Case& c : cases) {
        JobSetup s;
        const std::string file = dir + "/rate" + std::to_string(c.sourceIndex) + ".mp4";
        PrepareRecord(s.record, "MPEG-4 Video Format", file);
        // The output rate comes from the case, overriding the profile's rate, and the frame size
        // is fixed so DecodedIndices knows each frame's byte count.
        s.record.frame_rate = c.output.num;
        s.record.frame_rate_base = c.output.den;
        s.record.frame_width = 160;
        s.record.frame_height = 128;
        // A fine quantiser keeps the decoded grey close enough to the source level for
        // IndexFromLevel to recover each frame's index.
        s.record.video_qscale = 2;
        // Only the pictures are compared, so audio is turned off.
        s.record.audio_disable = 1;
        SyntheticFrameSource source(160, 128, c.source.num, c.source.den, c.frames);
        source.content = SyntheticPicture::kIndex;
        // The title length is the source's exact duration plus one millisecond of margin.
        s.Bind(source, c.sourceIndex, c.frames * av_q2d(av_inv_q(c.source)) + 0.001);
        const EncodeJobResult result = RunEncodeJob(s.job);
        ASSERT_EQ(result.code, 0) << result.text;
        int dups = 0, drops = 0;
        const std::vector<int> expected = ExpectedSequence(c.frames, c.source, c.output, &dups, &drops);
        EXPECT_EQ(s.record.nb_frames_dup, dups);
        EXPECT_EQ(s.record.nb_frames_drop, drops);
        // The worked examples above show that both directions produce at least one dup or one
        // drop, so the rule is actually exercised.
        EXPECT_GT(dups + drops, 0);
        EXPECT_EQ(DecodedIndices(file, 160, 128), expected);
        // Every output picture shows a source picture of about its time: the
        // rule lets the clocks part by up to one and a half frames.
        const double slack = 1.5 * std::max(av_q2d(av_inv_q(c.output)), av_q2d(av_inv_q(c.source))) + 1e-9;
        for (size_t j = 0; j < expected.size(); ++j)
            EXPECT_NEAR(j * av_q2d(av_inv_q(c.output)), expected[j] * av_q2d(av_inv_q(c.source)), slack);
    }
}

// Decodes the first video stream to raw YUV 4:2:0 pictures.
std::vector<uint8_t> DecodeYuv(const std::string& file)
{
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                  "yuv420p", "-"},
                 &out))
        return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST_F(TranscodeJob, CropPadAndResizeGeometry)
{
    // The source: left half luma 60, right half 200, 176 x 144.
    struct Case {
        const char* name;
        int width, height;  // frame size before padding
        int crop[4];        // left, top, right, bottom
        int pad[4];
        uint32_t padRgb;
        int edge;  // first column of the bright half in the output
    } cases[] = {
        {"crop", 144, 112, {32, 16, 0, 16}, {0, 0, 0, 0}, 0, 56},
        {"pad", 176, 144, {0, 0, 0, 0}, {16, 16, 16, 16}, 0xFFFFFF, 104},
        {"resize", 352, 288, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 176},
        {"resize and pad", 320, 240, {0, 0, 0, 0}, {0, 24, 0, 24}, 0x0000FF, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSetup s;
        // The file name comes from edge, which differs in every case, so no case reads another's
        // output.
        const std::string file = dir + "/geometry_" + std::to_string(c.edge) + ".mp4";
        PrepareRecord(s.record, "MPEG-4 Video Format", file);
        s.record.frame_width = c.width;
        s.record.frame_height = c.height;
        s.record.frame_leftBand = c.crop[0];
        s.record.frame_topBand = c.crop[1];
        s.record.frame_rightBand = c.crop[2];
        s.record.frame_bottomBand = c.crop[3];
        s.record.frame_padleft = c.pad[0];
        s.record.frame_padtop = c.pad[1];
        s.record.frame_padright = c.pad[2];
        s.record.frame_padbottom = c.pad[3];
        s.record.pad_color_rgb = c.padRgb;
        s.record.video_qscale = 2;
        s.record.audio_disable = 1;
        SyntheticFrameSource source(176, 144, 25, 1, 5);
        source.content = SyntheticPicture::kHalves;
        s.Bind(source, 2, 0.2);
        const EncodeJobResult result = RunEncodeJob(s.job);
        ASSERT_EQ(result.code, 0) << result.text;
        // The size probed in the file includes the pad bands, for example 176 + 16 + 16 = 208 wide
        // in the pad case.
        const int W = c.width + c.pad[0] + c.pad[2], H = c.height + c.pad[1] + c.pad[3];
        EXPECT_EQ(std::atoi(ProbeEntry(file, "v:0", "stream=width").c_str()), W);
        EXPECT_EQ(std::atoi(ProbeEntry(file, "v:0", "stream=height").c_str()), H);
        const std::vector<uint8_t> yuv = DecodeYuv(file);
        ASSERT_EQ(yuv.size(), static_cast<size_t>(W) * H * 3 / 2);
        auto Y = [&](int x, int y) { return static_cast<int>(yuv[static_cast<size_t>(y) * W + x]); };
        auto U = [&](int x, int y) {
            // In the planar 4:2:0 layout, U starts after the W x H luma plane and V after a
            // further quarter, at W x H x 5/4. Each chroma row is W/2 wide and covers two luma
            // rows.
            return static_cast<int>(yuv[static_cast<size_t>(W) * H + (y / 2) * (W / 2) + x / 2]);
        };
        auto V = [&](int x, int y) {
            return static_cast<int>(yuv[static_cast<size_t>(W) * H * 5 / 4 + (y / 2) * (W / 2) + x / 2]);
        };
        const int midY = H / 2;
        // Samples six pixels either side of the step, clear of the blur that scaling and coding
        // leave around it.
        EXPECT_NEAR(Y(c.edge - 6, midY), 60, 6);
        EXPECT_NEAR(Y(c.edge + 6, midY), 200, 6);
        // Two pixels inside the picture's left edge, past any left band, the dark half must still
        // show.
        EXPECT_NEAR(Y(c.pad[0] + 2, midY), 60, 6) << "left of the picture";
        // Index 0 is compared with luma, and 1 and 2 with the U and V planes.
        const std::array<int, 3> colour = PadColorFromRgb(c.padRgb);
        if (c.pad[1]) {
            // Row pad/2 is mid-band, for example row 12 of the 24-row top band in the
            // resize-and-pad case.
            EXPECT_NEAR(Y(W / 2, c.pad[1] / 2), colour[0], 4) << "top band";
            EXPECT_NEAR(U(W / 2, c.pad[1] / 2), colour[1], 4);
            EXPECT_NEAR(V(W / 2, c.pad[1] / 2), colour[2], 4);
            EXPECT_NEAR(Y(W / 4, H - c.pad[3] / 2), colour[0], 4) << "bottom band";
        }
        if (c.pad[0]) {
            EXPECT_NEAR(Y(c.pad[0] / 2, midY), colour[0], 4) << "left band";
            // W - pad/2 - 1 sits inside the right band: in the pad case W = 208, so column 199 of
            // columns 192 to 207.
            EXPECT_NEAR(Y(W - c.pad[2] / 2 - 1, midY), colour[0], 4) << "right band";
        }
    }
}

// The same crop and resize done by ffmpeg's filters on the same pictures: the
// pictures inside the pad bands agree to within the coding noise.
TEST_F(TranscodeJob, CropAndResizeMatchFfmpegFilters)
{
    JobSetup s;
    const std::string file = dir + "/psnr.mp4";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    // 176 x 144 cropped by 16 on each side and 8 top and bottom leaves 144 x 128. That is resized
    // to 288 x 224 and padded by 16 above and below to 288 x 256.
    s.record.frame_width = 288;
    s.record.frame_height = 224;
    s.record.frame_leftBand = s.record.frame_rightBand = 16;
    s.record.frame_topBand = s.record.frame_bottomBand = 8;
    s.record.frame_padtop = s.record.frame_padbottom = 16;
    s.record.video_qscale = 2;
    s.record.audio_disable = 1;
    SyntheticFrameSource source(176, 144, 25, 1, 10);
    s.Bind(source, 2, 0.4);
    ASSERT_EQ(RunEncodeJob(s.job).code, 0);

    // The source pictures as raw YUV 4:2:0.
    const std::string raw = dir + "/source.yuv";
    {
        // A second source with the same arguments supplies the pictures to compare, since the
        // job's source has been read through.
        SyntheticFrameSource again(176, 144, 25, 1, 10);
        std::ofstream out(raw, std::ios::binary);
        SourcePicture p;
        const int16_t* pcm = nullptr;
        int count = 0;
        while (again.NextFrame(p, &pcm, &count)) {
            // The planes are written as tightly packed 176 x 144 luma and 88 x 72 chroma, the
            // layout ffmpeg's rawvideo input expects for -s 176x144.
            out.write(reinterpret_cast<const char*>(p.plane[0]), 176 * 144);
            out.write(reinterpret_cast<const char*>(p.plane[1]), 88 * 72);
            out.write(reinterpret_cast<const char*>(p.plane[2]), 88 * 72);
        }
    }
    const std::string stats = dir + "/psnr.log";
    std::string ignored;
    // The first crop removes the 16-row bands from the encoded file. The second repeats the job's
    // crop and scales bicubically to the same 288 x 224, so the PSNR filter compares like with
    // like.
    ASSERT_TRUE(RunTool({"ffmpeg",
                         "-v",
                         "error",
                         "-i",
                         file,
                         "-f",
                         "rawvideo",
                         "-pix_fmt",
                         "yuv420p",
                         "-s",
                         "176x144",
                         "-r",
                         "25",
                         "-i",
                         raw,
                         "-lavfi",
                         "[0:v]crop=288:224:0:16[a];[1:v]crop=144:128:16:8,scale=288:224:flags=bicubic[b];"
                         "[a][b]psnr=stats_file=" +
                             stats,
                         "-f",
                         "null",
                         "-"},
                        &ignored));
    std::ifstream log(stats);
    std::string line;
    int frames = 0;
    while (std::getline(log, line)) {
        // Each stats line is one frame. The number follows the 7 characters of "psnr_y:".
        const size_t at = line.find("psnr_y:");
        ASSERT_NE(at, std::string::npos) << line;
        const double psnr = std::atof(line.c_str() + at + 7);
        EXPECT_GT(psnr, 30.0) << line;
        ++frames;
    }
    // Every one of the ten source frames must have been compared.
    EXPECT_EQ(frames, 10);
}

TEST_F(TranscodeJob, AudioResampledChannelsAndVolume)
{
    struct Case {
        const char* profile;
        const char* file;
        int sourceRate;
        int channels;
        int volume;
        int outRate;
        int outChannels;
    } cases[] = {
        {"WAV Format", "a.wav", 48000, 2, 256, 44100, 2},
        {"WAV Format", "mono.wav", 48000, 1, 256, 44100, 1},
        {"WAV Format", "loud.wav", 44100, 2, 512, 44100, 2},
        {"AC3 - Dobly Digital AC-3", "six.ac3", 48000, 6, 256, 44100, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        JobSetup s;
        const std::string file = dir + "/" + c.file;
        PrepareRecord(s.record, c.profile, file);
        s.record.audio_channels = c.channels;
        s.record.audio_sample_rate = c.outRate;
        s.record.audio_volume = c.volume;
        // The source is always stereo at the case's rate, and the peak check below expects a level
        // of 8000 at volume 256.
        SyntheticFrameSource source(64, 48, 25, 1, 50, c.sourceRate, 2, 1000);
        s.Bind(source, 2, 2.0);
        const EncodeJobResult result = RunEncodeJob(s.job);
        ASSERT_EQ(result.code, 0) << result.text;
        EXPECT_EQ(std::atoi(ProbeEntry(file, "a:0", "stream=sample_rate").c_str()), c.outRate);
        EXPECT_EQ(std::atoi(ProbeEntry(file, "a:0", "stream=channels").c_str()), c.outChannels);
        std::string pcmText;
        // The pan filter keeps only the first channel as mono s16le, so every case is measured the
        // same way.
        ASSERT_TRUE(
            RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-f", "s16le", "-"},
                    &pcmText));
        std::vector<int16_t> pcm(pcmText.size() / 2);
        std::memcpy(pcm.data(), pcmText.data(), pcm.size() * 2);
        const double seconds = pcm.size() / static_cast<double>(c.outRate);
        // WAV must keep every sample: 2 s at 44100 Hz is 88200 ± 2. AC-3 works in 1536-sample
        // frames, so its length may be off by two frames, about 0.0697 s.
        if (std::strcmp(c.profile, "WAV Format") == 0)
            EXPECT_NEAR(static_cast<double>(pcm.size()), 2.0 * c.outRate, 2.0) << "every sample, none added";
        else
            EXPECT_NEAR(seconds, 2.0, 2 * 1536.0 / c.outRate);
        // Frequency by rising zero crossings over the middle of the output.
        int crossings = 0, peak = 0;
        // Only the middle half is measured, away from any transient at the start or end.
        const size_t from = pcm.size() / 4, to = pcm.size() * 3 / 4;
        for (size_t i = from + 1; i < to; ++i) {
            crossings += pcm[i - 1] < 0 && pcm[i] >= 0;
            peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
        }
        // Crossings per second. For WAV, samples 22050 to 66150 cover exactly 1 s, so about 1000
        // rising crossings are expected.
        EXPECT_NEAR(crossings / ((to - from) / static_cast<double>(c.outRate)), 1000.0, 10.0);
        // The tolerance is a tenth of the expected peak, for example 16000 ± 1600 at volume 512.
        EXPECT_NEAR(peak, 8000 * c.volume / 256, 8000 * c.volume / 256 / 10);
    }
}

// Volumes far past 256 (x256 and more) clip every sample at the 16-bit limits
// instead of overflowing the product; a negative volume turns the wave over.
TEST_F(TranscodeJob, LargeVolumesSaturate)
{
    const struct {
        int volume;
        int top, bottom;  // the largest and smallest sample of the output
    } cases[] = {
        {65537, 32767, -32768},
        {std::numeric_limits<int>::max(), 32767, -32768},
        {std::numeric_limits<int>::min(), 32767, -32768},
        {-256, 8000, -8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        JobSetup s;
        // Every case reuses the same name, so each job replaces the previous case's file.
        const std::string file = dir + "/volume.wav";
        PrepareRecord(s.record, "WAV Format", file);
        s.record.audio_volume = c.volume;
        SyntheticFrameSource source(64, 48, 25, 1, 10, 44100, 2, 1000);
        s.Bind(source, 2, 0.4);
        ASSERT_EQ(RunEncodeJob(s.job).code, 0);
        const std::vector<int16_t> pcm = DecodeMonoPcm(file);
        ASSERT_FALSE(pcm.empty());
        EXPECT_NEAR(*std::max_element(pcm.begin(), pcm.end()), c.top, 2);
        EXPECT_NEAR(*std::min_element(pcm.begin(), pcm.end()), c.bottom, 2);
    }
}

// An engine error shown in the last job is shown again in the next one: the
// job forgets the engine's last error text when it starts.
TEST_F(TranscodeJob, EachJobShowsTheEnginesErrorsAgain)
{
    // The host captures each error box shown while it exists.
    RecordingHost host;
    HostShowError("The input ended early.");
    HostShowError("The input ended early.");
    // Within one job, the same text shown twice in a row produces a single box.
    ASSERT_EQ(host.boxes.size(), 1u) << "a repeated error is shown once within a job";
    JobSetup s;
    PrepareRecord(s.record, "WAV Format", dir + "/next.wav");
    SyntheticFrameSource source(64, 48, 25, 1, 5);
    s.Bind(source, 2, 0.2);
    ASSERT_EQ(RunEncodeJob(s.job).code, 0);
    HostShowError("The input ended early.");
    // After a job has run, the same text produces a new box.
    EXPECT_EQ(host.boxes.size(), 2u);
}

TEST_F(TranscodeJob, DeinterlaceBlendsTheFields)
{
    JobSetup s;
    const std::string file = dir + "/deinterlaced.mp4";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    s.record.frame_width = 176;
    s.record.frame_height = 144;
    s.record.video_qscale = 2;
    s.record.audio_disable = 1;
    s.record.do_deinterlace = 1;
    SyntheticFrameSource source(176, 144, 25, 1, 3);
    source.content = SyntheticPicture::kComb;
    s.Bind(source, 2, 0.12);
    ASSERT_EQ(RunEncodeJob(s.job).code, 0);
    const std::vector<uint8_t> luma = DecodeGrey(file);
    ASSERT_GE(luma.size(), 176u * 144);
    // Rows 40 to 43 cover both field parities. With the fields blended, each row lands near the
    // same level, so neither field's own level survives.
    for (int y = 40; y < 44; ++y)
        EXPECT_NEAR(luma[static_cast<size_t>(y) * 176 + 88], 130, 6) << "line " << y;
}

TEST_F(TranscodeJob, AudioThatStartsLateIsPaddedToTheVideoClock)
{
    JobSetup s;
    const std::string file = dir + "/late.wav";
    PrepareRecord(s.record, "WAV Format", file);
    SyntheticFrameSource source(64, 48, 25, 1, 50, 48000, 2, 1000);
    // Five silent frames at 25 fps are 0.2 s, so the first sound belongs at sample 0.2 x 44100 =
    // 8820.
    source.silent_frames = 5;  // 0.2 s of pictures before the first PCM
    s.Bind(source, 2, 2.0);
    ASSERT_EQ(RunEncodeJob(s.job).code, 0);
    const std::vector<int16_t> pcm = DecodeMonoPcm(file);
    // The output is still 2 s at 44100 Hz, so the late start is filled in rather than shortening
    // the file.
    EXPECT_NEAR(static_cast<double>(pcm.size()), 2.0 * 44100, 2.0);
    int firstSound = -1;
    for (size_t i = 0; i < pcm.size() && firstSound < 0; ++i)
        if (std::abs(pcm[i]) > 1000)
            firstSound = static_cast<int>(i);
    EXPECT_NEAR(firstSound, 0.2 * 44100, 50) << "the sound starts with its picture";
}

// Counts every line the callback receives. The signature matches what av_log_set_callback takes.
int g_codecLogLines = 0;
void CountingLogCallback(void*, int, const char*, va_list) { ++g_codecLogLines; }

TEST_F(TranscodeJob, CodecLogCallbackOnlyWhileEncodersOpen)
{
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/log.mp4");
    SyntheticFrameSource source(176, 144, 25, 1, 5);
    s.Bind(source, 2, 0.2);
    s.job.codec_log = CountingLogCallback;
    // The job must hand the codec log back to this callback when it ends.
    s.job.saved_log = av_log_default_callback;
    g_codecLogLines = 0;
    ASSERT_EQ(RunEncodeJob(s.job).code, 0);
    EXPECT_GT(g_codecLogLines, 0) << "encoder opening and header writing reach the codec log";
    const int seen = g_codecLogLines;
    // av_log goes through whichever callback is installed. If the counting callback were still
    // installed, this line would raise the count.
    av_log(nullptr, AV_LOG_DEBUG, "after the job\n");
    EXPECT_EQ(g_codecLogLines, seen) << "the saved callback is back";
}

TEST_F(TranscodeJob, TwoPassWithBFrames)
{
    JobSetup s;
    const std::string file = dir + "/twopass.avi";
    PrepareRecord(s.record, "Archos AV500/GMini402", file);
    s.record.frame_width = 176;
    s.record.frame_height = 144;
    s.record.b_frames = 2;
    // Pass logs are named from this base with a stream index, which is why pass-0.log is read
    // below.
    s.record.pass_logfilename = dir + "/pass";
    SyntheticFrameSource source(176, 144, 25, 1, 50);
    s.Bind(source, 2, 2.0);

    // Pass 2 without the pass-1 log: refused with its code, nothing left open.
    s.record.do_pass = 2;
    // Pass 2 needs the pass-1 log, which does not exist yet, so the job must refuse before opening
    // anything and leave nb_output_files at 0.
    EncodeJobResult result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, kOptErrPassLog);
    EXPECT_EQ(s.record.error_code, kOptErrPassLog);
    ASSERT_EQ(s.view.messages.size(), 1u);
    EXPECT_EQ(s.view.messages[0].text, "Can't create log filename.");
    EXPECT_EQ(s.view.messages[0].caption, "ERROR");
    EXPECT_EQ(s.record.nb_output_files, 0);

    // The same record runs both passes afterwards.
    for (int pass : {1, 2}) {
        // Each pass gets a fresh source, because the earlier run has already read from the old
        // one.
        SyntheticFrameSource again(176, 144, 25, 1, 50);
        s.job.source = &again;
        s.record.do_pass = pass;
        result = RunEncodeJob(s.job);
        ASSERT_EQ(result.code, 0) << "pass " << pass << ": " << result.text;
        EXPECT_EQ(ProbeFrameCount(file, "v:0"), 50) << "pass " << pass;
    }
    std::ifstream log(dir + "/pass-0.log");
    std::string first;
    std::getline(log, first);
    // The stats written by pass 1 start with a record for the first input picture.
    EXPECT_NE(first.find("in:0"), std::string::npos) << first;
    // With b_frames at 2, at least one picture must be coded as B.
    EXPECT_NE(ProbeEntry(file, "v:0", "frame=pict_type").find('B'), std::string::npos) << "B pictures written";
}

TEST_F(TranscodeJob, StopMidJobStillWritesTheTrailer)
{
    JobSetup s;
    const std::string file = dir + "/stopped.mp4";
    // An existing file of the same name must be replaced by a valid file, which the probes below
    // confirm.
    std::ofstream(file) << "an older file of that name";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    SyntheticFrameSource source(176, 144, 25, 1, 100);
    s.Bind(source, 2, 4.0);
    // The view asks for a stop after 20 frames. The job still writes its trailer, so the file is
    // playable and holds 20 pictures and 20 / 25 = 0.8 s of audio.
    s.view.stop_after = 20;
    const EncodeJobResult result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.trailer_written);
    EXPECT_EQ(result.frames, 20);
    EXPECT_EQ(ProbeFrameCount(file, "v:0"), 20);
    EXPECT_NEAR(Probe(file, "a:0", "stream=duration"), 0.8, 0.05);
    ASSERT_FALSE(s.view.states.empty());
    EXPECT_EQ(s.view.states.back().second, "Convert complete");
}

TEST_F(TranscodeJob, NextRangeAfterEndOfInputReopensTheEngine)
{
    JobSetup s;
    const std::string file = dir + "/ranges.mp4";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    SyntheticFrameSource source(176, 144, 25, 1, 50);
    s.Bind(source, 2, 2.0);
    // The first range runs past the end of the input; the second starts again at 0.
    s.job.ranges = {ClipRange{25, 1.0, 3.0}, ClipRange{0, 0.0, 1.0}};
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(s.view.progress_max, 75);
    // Reaching the end of input in the first range makes the job reopen the source once before
    // seeking to 0.
    EXPECT_EQ(source.reinit_calls, 1);
    EXPECT_EQ(result.frames, 50);
    EXPECT_EQ(ProbeFrameCount(file, "v:0"), 50);
}

TEST_F(TranscodeJob, RangeThatCannotBeSoughtConvertsNothing)
{
    JobSetup s;
    const std::string file = dir + "/noseek.mp4";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    SyntheticFrameSource source(176, 144, 25, 1, 50);
    source.seeks_fail = true;
    s.Bind(source, 2, 2.0);
    const EncodeJobResult result = RunEncodeJob(s.job);
    // Nothing could be read: a failure that says what the input lost, and no
    // file put in place.
    EXPECT_EQ(result.code, kOptErrNothingRead) << result.text;
    EXPECT_NE(result.text.find("ended early at sector"), std::string::npos) << result.text;
    EXPECT_EQ(result.frames, 0);
    // One seek prepares the range, and the job gives up after at most 1000 retries.
    EXPECT_LE(source.seeks, 1 + 1000) << "one seek to prepare, then at most 1000 tries";
    EXPECT_FALSE(result.trailer_written);
    // A failed job leaves no output file in place.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(s.record.nb_output_files, 0);
}

TEST_F(TranscodeJob, WriteFailureEndsTheJobWithItsCode)
{
    JobSetup s;
    // On Linux every write to /dev/full fails with "no space left on device". The name carries no
    // extension, so the output format is set explicitly on the next line.
    PrepareRecord(s.record, "MPEG-1 Video Format", "/dev/full");
    s.record.file_oformat = av_guess_format("mpeg", nullptr, nullptr);
    s.record.video_qscale = 2;  // large pictures: the file buffer fills early
    SyntheticFrameSource source(176, 144, 25, 1, 100);
    source.content = SyntheticPicture::kNoise;
    s.Bind(source, 2, 4.0);
    const EncodeJobResult result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, 11);
    EXPECT_FALSE(result.trailer_written);
    // The job stops at the first failed write instead of running through all 100 frames.
    EXPECT_LT(result.frames, 100) << "the job ends at the first failed write";
    ASSERT_EQ(s.view.messages.size(), 1u);
    EXPECT_EQ(s.view.messages[0].caption, "ERROR");
    EXPECT_EQ(s.record.nb_output_files, 0);
}

// Runs the job in a child process whose files may not grow past `limit`
// bytes (writes past it fail with EFBIG); returns the job's code, -1 when the
// child did not end normally.
int RunJobWithFileSizeLimit(EncodeJob& job, rlim_t limit)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            _exit(100);
        _exit(RunEncodeJob(job).code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A job that fails part way (the disc is full) leaves the files it would have
// replaced byte for byte, the output and the log of an earlier first pass,
// and no file of its own; the same job that completes replaces them.
TEST_F(TranscodeJob, ExistingFilesSurviveAFailingJob)
{
    struct Case {
        const char* name;
        const char* profile;
        const char* output;
        int pass;
    } cases[] = {
        {"one pass", "MPEG-4 Video Format", "kept.mp4", 0},
        {"first of two passes", "Archos AV500/GMini402", "kept.avi", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/" + c.output;
        const std::string log = dir + "/pass-0.log";
        // 200000 bytes of filler whose values vary with position, so any partial overwrite would
        // show in the byte comparison.
        std::string old(200000, '\0');
        for (size_t i = 0; i < old.size(); ++i)
            old[i] = static_cast<char>(i * 7 + (i >> 9));
        std::ofstream(file, std::ios::binary) << old;
        std::ofstream(log) << "the log of an earlier first pass";
        // The listing before the job already holds the output and log names, so a successful rerun
        // must leave exactly these names.
        const std::vector<std::string> before = FolderNames(dir);

        JobSetup s;
        PrepareRecord(s.record, c.profile, file);
        s.record.pass_logfilename = dir + "/pass";
        s.record.do_pass = c.pass;
        s.record.video_qscale = 2;
        SyntheticFrameSource source(176, 144, 25, 1, 50);
        source.content = SyntheticPicture::kNoise;
        s.Bind(source, 2, 2.0);
        // 64 KiB is far below what 50 noisy frames at qscale 2 need, so the first pass fails with
        // a write error part way through.
        EXPECT_EQ(RunJobWithFileSizeLimit(s.job, 64 * 1024), kOptErrWriteFailed);
        EXPECT_TRUE(FileBytes(file) == old) << "the old output, byte for byte";
        EXPECT_EQ(FileBytes(log), "the log of an earlier first pass");
        EXPECT_EQ(FolderNames(dir), before) << "nothing of the failed job is left";

        // The rerun in this process, without a size limit, must succeed with the same job.
        SyntheticFrameSource again(176, 144, 25, 1, 50);
        s.job.source = &again;
        const EncodeJobResult result = RunEncodeJob(s.job);
        ASSERT_EQ(result.code, 0) << result.text;
        EXPECT_EQ(ProbeFrameCount(file, "v:0"), 50);
        // Only the first-pass case writes the log. The one-pass case must leave the earlier log
        // untouched.
        EXPECT_EQ(FileBytes(log) != "the log of an earlier first pass", c.pass == 1);
        EXPECT_EQ(FolderNames(dir), before);
        // Both cases share the log name, so it is removed to give the next case the same starting
        // state.
        std::filesystem::remove(file);
        std::filesystem::remove(log);
    }
}

// Output names are names of files, never URLs of another protocol.
TEST_F(TranscodeJob, OutputNamesThatLookLikeUrlsAreFiles)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The names below are relative, so the job writes them into the test folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // libavformat would read these prefixes as protocols. The job must treat them as plain file
    // names and write more than 1000 bytes to each.
    for (const char* name : {"file:x.mp4", "pipe:987.wav"}) {
        SCOPED_TRACE(name);
        JobSetup s;
        PrepareRecord(s.record, std::strstr(name, ".wav") ? "WAV Format" : "MPEG-4 Video Format", name);
        SyntheticFrameSource source(176, 144, 25, 1, 10);
        s.Bind(source, 2, 0.4);
        const EncodeJobResult result = RunEncodeJob(s.job);
        EXPECT_EQ(result.code, 0) << result.text;
        EXPECT_GT(std::filesystem::file_size(dir + "/" + name), 1000u);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TranscodeJob, OutputThatIsAnInputIsRefusedAndKept)
{
    JobSetup s;
    const std::string input = dir + "/VTS_01_1.VOB";
    {
        std::ofstream(input) << "disc bytes";
    }
    PrepareRecord(s.record, "MPEG-4 Video Format", input);
    SyntheticFrameSource source(176, 144, 25, 1, 10);
    s.Bind(source, 2, 0.4);
    // The output name is also listed as an input, so the job must refuse it before writing. The
    // file's text is checked next.
    s.job.input_files = {input};
    const EncodeJobResult result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, kOptErrOutputIsInput);
    EXPECT_FALSE(result.text.empty());
    ASSERT_EQ(s.view.messages.size(), 1u);
    EXPECT_EQ(s.view.messages[0].caption, "ERROR");
    std::ifstream in(input);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "disc bytes");
    EXPECT_EQ(s.record.nb_output_files, 0);
}

TEST_F(TranscodeJob, EncoderThatCannotOpenReportsAndLeavesRecordReusable)
{
    JobSetup s;
    const std::string file = dir + "/bad.mp4";
    PrepareRecord(s.record, "MPEG-4 Video Format", file);
    // The profile's frame rate base is 1, as the expected message shows, so the encoder is asked
    // for 100000/1.
    s.record.frame_rate = 100000;  // a time base the MPEG-4 encoder refuses
    SyntheticFrameSource source(176, 144, 25, 1, 10);
    s.Bind(source, 2, 0.4);
    EncodeJobResult result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, kOptErrOpenEncoder);
    ASSERT_EQ(s.view.messages.size(), 1u);
    EXPECT_EQ(s.view.messages[0].text,
              "Error while opening codec \"mpeg4\"  - maybe incorrect parameters such as bit_rate, rate, width or "
              "height\nThe encoder \"mpeg4\" does not take the frame rate 100000/1.");
    EXPECT_EQ(s.record.nb_output_files, 0);

    // The same record, with only the rate set back, must run cleanly; this shows the failed run
    // released everything it took.
    s.record.frame_rate = 25;
    SyntheticFrameSource again(176, 144, 25, 1, 10);
    s.job.source = &again;
    result = RunEncodeJob(s.job);
    EXPECT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(ProbeFrameCount(file, "v:0"), 10);
}

// A VideoCD at 15 frames per second converts: the encoder gets the nearest
// rate it takes at normal strictness, and the frames are repeated for it.
TEST_F(TranscodeJob, VideoCdAtFifteenFramesPerSecond)
{
    JobSetup s;
    const std::string file = dir + "/fifteen.mpg";
    PrepareRecord(s.record, "VideoCD Format", file);
    s.record.frame_rate = 15;
    s.record.frame_rate_base = 1;
    SyntheticFrameSource source(176, 144, 25, 1, 25);
    s.Bind(source, 2, 1.0);
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_TRUE(s.view.messages.empty());
    // 15 is not a rate this encoder takes, so it gets 24000/1001. One second at about 23.976 fps
    // is roughly 24 pictures, made by repeating source frames.
    EXPECT_EQ(ProbeEntry(file, "v:0", "stream=r_frame_rate"), "24000/1001");
    EXPECT_NEAR(ProbeFrameCount(file, "v:0"), 24, 1);
}

// A source whose pictures come with a size no picture can have.
class BadSizeSource : public SyntheticFrameSource {
public:
    using SyntheticFrameSource::SyntheticFrameSource;
    // Returns whatever the base source reports and only zeroes the width, so the job sees a
    // readable frame whose size is 0 x 144.
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        const int state = SyntheticFrameSource::NextFrame(picture, pcm, pcmCount);
        picture.width = 0;
        return state;
    }
};

// Failures that a user can mend say what to mend: stream copy, a picture size,
// an image sequence without a number in its name.
TEST_F(TranscodeJob, FailuresSayWhatIsWrong)
{
    struct Case {
        const char* name;
        const char* output;
        std::function<void(OPT_BLOCK&)> configure;
        bool badPictures;  // the source's pictures have width 0
        int sourceWidth;
        int code;
        const char* says;  // a part of the text
    } cases[] = {
        {"video copy", "copy.mp4", [](OPT_BLOCK& r) { SetVideoCodec(r, "copy"); }, false, 176, kOptErrNoEncoder,
         "Stream copy (\"copy\") is not available for DVD sources"},
        {"audio copy", "copy.wav", [](OPT_BLOCK& r) { SetAudioCodec(r, "copy"); }, false, 176, kOptErrNoEncoder,
         "Stream copy (\"copy\") is not available for DVD sources"},
        {"pictures of width 0", "size.mp4", [](OPT_BLOCK&) {}, true, 176, kOptErrParameters,
         "The source picture size 0x144 cannot be converted."},
        {"a source of width 0", "source.mp4", [](OPT_BLOCK& r) { r.frame_width = r.frame_height = 0; }, false, 0,
         kOptErrParameters, "The source picture size 0x144 cannot be converted."},
        {"images without a number", "still.jpg",
         [](OPT_BLOCK& r) {
             SetOutputFormat(r, "image2");
             SetVideoCodec(r, "mjpeg");
             r.frame_pix_fmt = "yuvj420p";
             r.audio_disable = 1;
         },
         false, 176, kOptErrNeedNumber, "needs a number pattern such as %03d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSetup s;
        const std::string file = dir + "/" + c.output;
        // The profile follows the extension, and each case's configure step then overrides it.
        PrepareRecord(s.record, std::strstr(c.output, ".wav") ? "WAV Format" : "MPEG-4 Video Format", file);
        c.configure(s.record);
        // NextFrame is virtual, so the job calls the BadSizeSource override through the base-class
        // pointer.
        std::unique_ptr<SyntheticFrameSource> source =
            c.badPictures ? std::make_unique<BadSizeSource>(c.sourceWidth, 144, 25, 1, 10)
                          : std::make_unique<SyntheticFrameSource>(c.sourceWidth, 144, 25, 1, 10);
        s.Bind(*source, 2, 0.4);
        const EncodeJobResult result = RunEncodeJob(s.job);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.text.find(c.says), std::string::npos) << result.text;
        EXPECT_FALSE(std::filesystem::exists(file)) << "no file is left";
    }

    // With a number in the name, one picture a file.
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/still%03d.jpg");
    SetOutputFormat(s.record, "image2");
    SetVideoCodec(s.record, "mjpeg");
    s.record.frame_pix_fmt = "yuvj420p";
    s.record.audio_disable = 1;
    SyntheticFrameSource source(176, 144, 25, 1, 5);
    s.Bind(source, 2, 0.2);
    const EncodeJobResult result = RunEncodeJob(s.job);
    ASSERT_EQ(result.code, 0) << result.text;
    for (const char* name : {"still001.jpg", "still005.jpg"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
}

TEST_F(TranscodeJob, PerFrameStatisticsFile)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The statistics file goes to the working directory under a generated vstats_ name, so the
    // test moves into its folder and uses a shell glob to read it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    JobSetup s;
    PrepareRecord(s.record, "MPEG-4 Video Format", dir + "/stats.mp4");
    s.record.do_vstats = 1;
    s.record.do_psnr = 1;
    SyntheticFrameSource source(176, 144, 25, 1, 10);
    s.Bind(source, 2, 0.4);
    const EncodeJobResult result = RunEncodeJob(s.job);
    std::string listing;
    RunTool({"sh", "-c", "cat vstats_*.log"}, &listing);
    // The working directory is restored before any fatal assertion can end the test early.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(result.code, 0) << result.text;
    // rfind at position 0 checks that the listing starts with the first frame's line.
    EXPECT_EQ(listing.rfind("frame=     1 q= ", 0), 0u) << listing;
    EXPECT_NE(listing.find("PSNR= "), std::string::npos);
    EXPECT_NE(listing.find("type= I"), std::string::npos);
}

}  // namespace
