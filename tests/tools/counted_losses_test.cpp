// Every loss a decoder meets is counted and said (exit status 3), and a
// stream that decodes whole is not: pictures missing from their group of
// pictures and rows that no slice reached, audio packets that cannot be
// parsed whole (a damaged PES header or length, LPCM of the reserved sample
// size), audio frames behind a damaged header inside a program stream, layer
// II frames of a bit rate their mode does not allow, and the bytes after the
// last whole frame of a raw audio file. The inputs are made by
// tests/fixtures/parts/counted_losses.sh; ffprobe counts the pictures and
// frames, and ffmpeg with its checks on is the oracle that damage is there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Loss(const std::string& name) { return FixturePath("losses/" + name); }

// What ffmpeg says decoding `file` with every check on; "" when it finds nothing.
std::string FfmpegErrors(const std::string& file)
{
    std::string out, err;
    RunToolStatus({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck+bitstream+buffer+explode", "-i", file,
                   "-f", "null", "-"},
                  &out, &err);
    return err;
}

// What ffmpeg warns of decoding `file` with every check on, but for the
// duration it estimates for every elementary stream; "" when it finds nothing.
std::string FfmpegWarnings(const std::string& file)
{
    std::string out, err, warnings;
    RunToolStatus({"ffmpeg", "-nostdin", "-v", "warning", "-err_detect", "crccheck+bitstream+buffer+explode", "-i",
                   file, "-f", "null", "-"},
                  &out, &err);
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Estimating duration from bitrate") == std::string::npos)
            warnings += line + "\n";
    return warnings;
}

// The frames ffprobe counts in the first audio stream of a raw audio file.
long ProbePackets(const std::string& file)
{
    std::string out;
    if (!RunTool({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0", "-show_entries",
                  "stream=nb_read_packets", "-of", "default=nw=1:nk=1", file},
                 &out))
        return -1;
    return std::strtol(out.c_str(), nullptr, 10);
}

class CountedLosses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FixtureExists("losses/open.m2v")); }
    TempFolder folder_;
};

// A picture whose start code is damaged (an I, a P or a B picture, the last
// one of a closed group, in MPEG-2 and MPEG-1) is missing from ffprobe's count
// and from ours: both decoders say that one picture is lost and exit with 3.
// Slices whose start codes are damaged leave their rows to the picture
// before: every row of every picture (ffprobe decodes nothing; we show the
// intact stream's 25 pictures), or the last row of one picture. ffmpeg with
// its checks on reports each damage, or ffprobe counts fewer pictures than
// in the intact stream. The intact streams (open and closed groups, no B
// pictures, MPEG-1, interlaced frame pictures) decode to ffprobe's count with
// 0 and no word.
TEST_F(CountedLosses, LostPicturesAndRowsAreCountedAndWholeStreamsAreNot)
{
    const std::string onePicture = "1 picture of the video of the input is lost";
    const struct {
        std::string file, intact;
        std::string says;            // "" for an intact stream
        bool ffprobeDecodes = true;  // else the pictures are the intact stream's
    } cases[] = {
        {Loss("open.m2v"), Loss("open.m2v"), ""},
        {Loss("closed.m2v"), Loss("closed.m2v"), ""},
        {Loss("no_b.m2v"), Loss("no_b.m2v"), ""},
        {Loss("mpeg1.m1v"), Loss("mpeg1.m1v"), ""},
        {FixturePath("video_m2_ilace.m2v"), FixturePath("video_m2_ilace.m2v"), ""},
        {Loss("open_lost_i.m2v"), Loss("open.m2v"), onePicture},
        {Loss("open_lost_p.m2v"), Loss("open.m2v"), onePicture},
        {Loss("open_lost_b.m2v"), Loss("open.m2v"), onePicture},
        {Loss("closed_lost_last.m2v"), Loss("closed.m2v"), onePicture},
        {Loss("mpeg1_lost_b.m1v"), Loss("mpeg1.m1v"), onePicture},
        {Loss("open_no_slices.m2v"), Loss("open.m2v"),
         "450 rows of macroblocks in 25 pictures of the input could not be decoded", false},
        {Loss("open_lost_slice.m2v"), Loss("open.m2v"),
         "1 row of macroblocks in 1 picture of the input could not be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool damaged = !c.says.empty();
        const int intactPictures = ProbeFrameCount(c.intact, "v:0");
        ASSERT_GT(intactPictures, 0);
        const int pictures = c.ffprobeDecodes ? ProbeFrameCount(c.file, "v:0") : intactPictures;
        EXPECT_EQ(!FfmpegErrors(c.file).empty() || pictures < intactPictures, damaged) << "the oracles' verdict";
        const ProgramRun video = RunProgram("video_decode", {c.file});
        EXPECT_EQ(video.status, damaged ? 3 : 0) << video.err;
        EXPECT_EQ(video.err.find(c.says) != std::string::npos && !video.err.empty(), damaged) << video.err;
        EXPECT_EQ(Value(video.out, "frames"), pictures) << video.out;
        const ProgramRun engine = RunProgram("engine_decode", {c.file});
        EXPECT_EQ(engine.status, damaged ? 3 : 0) << engine.err;
        EXPECT_EQ(engine.err.find(c.says) != std::string::npos && !engine.err.empty(), damaged) << engine.err;
    }
}

// Titles that decode whole stay without a word wherever decoding starts:
// soft pulldown, streams joined byte for byte, cells that start with the B
// pictures of an open group leaning on a picture that does not play, VideoCD
// and Super VideoCD, whole and from a time after a seek.
TEST_F(CountedLosses, WholeTitlesStayWithoutAWordFromAnyStart)
{
    const std::string out = folder_ / "out.mpg";
    for (const char* title : {"dvd_film_ntsc", "ps_joined.mpg", "dvd_open_chapters", "vcd_30s.mpg", "svcd_30s.mpg"}) {
        SCOPED_TRACE(title);
        const ProgramRun whole = RunProgram("engine_decode", {FixturePath(title)});
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(whole.err, "");
        for (const char* from : {"0.3", "14.9", "30.2"}) {
            SCOPED_TRACE(std::string("from ") + from);
            const ProgramRun range = RunProgram(
                "transcode_job", {FixturePath(title), "--profile", "MPEG-1 Video Format", "--from", from, "--to",
                                  std::to_string(std::atof(from) + 0.8), "--out", out, "--overwrite"});
            if (range.status == 1 && range.err.find("is not in the title") != std::string::npos)
                continue;  // a shorter title
            EXPECT_EQ(range.status, 0) << range.err;
        }
    }
}

// Audio packets inside program streams that cannot be parsed whole, and
// frames behind a damaged header, are counted and said with exit 3, where
// ffmpeg reports the damage: an AC-3 packet whose PES header claims more
// bytes than the packet holds, an AC-3 frame of the reserved sample rate, a
// layer II packet of a VideoCD or Super VideoCD whose length takes in 7 bytes
// of what follows, LPCM packets of the reserved sample size (said by every
// converter), and a zeroed pack (its pictures' rows). The intact streams
// convert with 0.
TEST_F(CountedLosses, DamagedAudioPacketsInProgramStreamsAreCounted)
{
    const std::string packet = "audio packet of the input cannot be read whole";
    const std::string frame = "1 audio frame of the input has a damaged header";
    const struct {
        const char* file;
        std::vector<std::string> says;  // empty for an intact stream
        bool everyConverter;
    } cases[] = {
        {"ac3.mpg", {}, false},
        {"ac3_header_length.mpg", {"1 " + packet}, false},
        {"ac3_sample_rate.mpg", {frame}, false},
        {"ac3_zeroed_pack.mpg", {"rows of macroblocks in 1 picture"}, false},
        {"vcd.mpg", {}, false},
        {"vcd_mp2_length.mpg", {frame}, false},
        {"svcd.mpg", {}, false},
        {"svcd_mp2_length.mpg", {frame}, false},
        {"lpcm.mpg", {}, true},
        {"lpcm_reserved.mpg", {"10 audio packets of the input cannot be read whole"}, true},
    };
    const std::string out = folder_ / "out";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool damaged = !c.says.empty();
        EXPECT_EQ(FfmpegErrors(Loss(c.file)).empty(), !damaged) << "ffmpeg's verdict";
        std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
            {"engine_decode", {Loss(c.file), "--pcm", out + ".pcm", "--overwrite"}}};
        if (c.everyConverter) {
            runs.push_back(
                {"transcode_job", {Loss(c.file), "--profile", "WAV Format", "--out", out + ".wav", "--overwrite"}});
            runs.push_back({"mpeg_write", {Loss(c.file), "--format", "vcd", "--out", out + ".mpg", "--overwrite"}});
            runs.push_back({"avi_write",
                            {Loss(c.file), "--fourcc", "MJPG", "--audio", "wav", "--size", "64x48", "--out",
                             out + ".avi", "--overwrite"}});
        }
        for (const auto& [tool, args] : runs) {
            SCOPED_TRACE(tool);
            const ProgramRun run = RunProgram(tool, args);
            EXPECT_EQ(run.status, damaged ? 3 : 0) << run.err;
            for (const std::string& says : c.says)
                EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
            if (tool == "transcode_job") {
                EXPECT_EQ(Value(run.out, "code"), damaged ? 13 : 0) << run.out;
            }
        }
    }
}

// Damage to a header, and whole sectors of zeros, are counted and said with
// exit 3 where the oracles see it (ffmpeg's warnings with its checks on, or
// ffprobe decoding fewer pictures or audio frames than from the intact
// stream): an elementary stream cut inside a picture's header (the pictures
// before it all given, as ffprobe counts them), a first picture whose type
// is no longer I, a sequence header whose matrix flag was set by damage (the
// bytes read as the matrix hold zeros), an audio PES header whose data length
// is shorter than its time stamp, an AC-3 track whose every frame has the
// reserved sample rate, an LPCM packet whose header gives another channel
// count than the track's, and an LPCM packet's sector zeroed in a program
// stream of 2048-byte packs. The intact streams give 0 and no word.
TEST_F(CountedLosses, DamagedHeadersAndZeroedSectorsAreCounted)
{
    const auto file = [](const std::string& name) { return FixturePath("header_losses/" + name); };
    ASSERT_TRUE(FixtureExists("header_losses/video.m2v"));
    const std::string audioPacket = "1 audio packet of the input cannot be read whole";
    const struct {
        std::string name, intact;
        std::vector<std::string> tools;
        std::string says;  // "" for an intact stream
        int lost = 0;      // pictures video_decode gives fewer than ffprobe counts
    } cases[] = {
        {"video.m2v", "video.m2v", {"video_decode", "engine_decode"}, ""},
        {"cut_header.m2v",
         "video.m2v",
         {"video_decode", "engine_decode"},
         "The input ends inside a picture: the last picture is incomplete"},
        {"first_p.m2v", "video.m2v", {"video_decode", "engine_decode"}, "of the input"},
        {"video.m1v", "video.m1v", {"video_decode", "engine_decode"}, ""},
        // The bytes read as the matrix hold the next picture's start code.
        {"matrix_flag.m1v", "video.m1v", {"video_decode", "engine_decode"}, "The video of the input is damaged in", 1},
        {"svcd.mpg", "svcd.mpg", {"engine_decode"}, ""},
        {"svcd_header_zero.mpg", "svcd.mpg", {"engine_decode", "transcode_job"}, audioPacket},
        {"ac3.mpg", "ac3.mpg", {"engine_decode"}, ""},
        {"ac3_every_rate.mpg", "ac3.mpg", {"engine_decode", "transcode_job"}, "have a damaged header"},
        {"lpcm.mpg", "lpcm.mpg", {"engine_decode", "transcode_job"}, ""},
        {"lpcm_channels.mpg", "lpcm.mpg", {"engine_decode", "transcode_job", "mpeg_write"}, audioPacket},
        {"lpcm_zero_sector.mpg",
         "lpcm.mpg",
         {"engine_decode", "transcode_job", "avi_write"},
         "1 damaged sectors of the input were skipped"},
    };
    const std::string out = folder_ / "out";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool damaged = !c.says.empty();
        const std::string warnings = FfmpegWarnings(file(c.name));
        const int pictures = ProbeFrameCount(file(c.name), "v:0");
        const bool fewer = pictures < ProbeFrameCount(file(c.intact), "v:0") ||
                           ProbeFrameCount(file(c.name), "a:0") < ProbeFrameCount(file(c.intact), "a:0");
        EXPECT_EQ(!warnings.empty() || fewer, damaged) << "the oracles' verdict: " << warnings;
        for (const std::string& tool : c.tools) {
            SCOPED_TRACE(tool);
            std::vector<std::string> args = {file(c.name)};
            if (tool == "engine_decode")
                args.insert(args.end(), {"--yuv", out + ".yuv", "--pcm", out + ".pcm", "--overwrite"});
            else if (tool == "transcode_job")
                args.insert(args.end(), {"--profile", "MPEG-1 Video Format", "--out", out + ".mpg", "--overwrite"});
            else if (tool == "mpeg_write")
                args.insert(args.end(), {"--format", "vcd", "--out", out + ".mpg", "--overwrite"});
            else if (tool == "avi_write")
                args.insert(args.end(), {"--fourcc", "MJPG", "--audio", "wav", "--size", "64x48", "--out", out + ".avi",
                                         "--overwrite"});
            const ProgramRun run = RunProgram(tool, args);
            EXPECT_EQ(run.status, damaged ? 3 : 0) << run.err;
            if (damaged) {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.err, "");
            }
            if (tool == "video_decode" && c.name != "first_p.m2v") {
                EXPECT_EQ(Value(run.out, "frames"), pictures - c.lost) << run.out;
            }
        }
    }
}

// ISO/IEC 11172-3 allows layer II at 32, 48, 56 and 80 kbit/s only for a
// single channel, and at 224 kbit/s and above only for two. A frame of
// another combination (a damaged header, or an encoder outside the
// standard) is said and the exit status is 3; it is decoded as ffmpeg and
// mpg123 read it. Every header of a mono 64 kbit/s stream set to 384 kbit/s
// leaves 2 frames of ffprobe's 12, which ffmpeg decodes without a word.
TEST_F(CountedLosses, LayerTwoFramesOfABitRateTheirModeForbidsAreSaid)
{
    const auto listed = [](bool mono, int kbit) { return mono ? kbit <= 192 : kbit >= 64 && kbit != 80; };
    const struct {
        std::string file;
        bool mono;
        int kbit;
        long frames;
    } cases[] = {
        {Loss("mono_64.mp2"), true, 64, ProbePackets(Loss("mono_64.mp2"))},
        {Loss("mono_384.mp2"), true, 384, 2},
        {FixturePath("mpa_ffmpeg_48000_mono_160.mp2"), true, 160, -1},
        {FixturePath("mpa_ffmpeg_48000_mono_224.mp2"), true, 224, -1},
        {FixturePath("mpa_ffmpeg_48000_stereo_384.mp2"), false, 384, -1},
        {FixturePath("mpa_ffmpeg_48000_stereo_80.mp2"), false, 80, -1},
        {FixturePath("mpa_ffmpeg_48000_stereo_64.mp2"), false, 64, -1},
    };
    EXPECT_EQ(ProbePackets(Loss("mono_64.mp2")), 12);
    EXPECT_EQ(FfmpegErrors(Loss("mono_384.mp2")), "") << "ffmpeg takes the forbidden rate";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun run = RunProgram("mpa_decode", {c.file});
        const bool forbidden = !listed(c.mono, c.kbit);
        EXPECT_EQ(run.status, forbidden ? 3 : 0) << run.err;
        EXPECT_EQ(run.err.find("that the standard does not allow for its channel mode") != std::string::npos, forbidden)
            << run.err;
        const long frames = c.frames >= 0 ? c.frames : ProbePackets(c.file);
        EXPECT_EQ(Value(run.out, "frames"), frames) << run.out;
    }
}

// The last frame of a raw AC-3 or layer II file with its sync word zeroed or
// its header damaged (the reserved AC-3 sample rate, the forbidden layer II
// bit rate index) is no frame: the decoders give the frames before it, say
// how many bytes after them are no whole frame and exit with 3, where ffmpeg
// reports the damage. The intact files decode every frame ffprobe counts.
TEST_F(CountedLosses, ADamagedLastAudioFrameIsSaid)
{
    for (const std::string kind : {"ac3", "mp2"}) {
        const std::string tool = kind == "ac3" ? "ac3_decode" : "mpa_decode";
        const std::uintmax_t frameOutput = (kind == "ac3" ? 1536 : 1152) * 4;  // bytes of stereo s16 a frame gives
        const long frames = ProbePackets(Loss("tone." + kind));
        const long frameBytes = long(fs::file_size(Loss("tone." + kind))) / frames;
        ASSERT_GT(frames, 90);
        for (const char* damage : {"", "_last_sync", "_last_rate"}) {
            const std::string file = Loss("tone" + std::string(damage) + "." + kind);
            SCOPED_TRACE(file);
            const bool damaged = *damage != 0;
            EXPECT_EQ(FfmpegErrors(file).empty(), !damaged) << "ffmpeg's verdict";
            const ProgramRun run = RunProgram(tool, {file, "--pcm", folder_ / "out.pcm", "--overwrite"});
            EXPECT_EQ(run.status, damaged ? 3 : 0) << run.err;
            EXPECT_EQ(Value(run.out, "frames"), damaged ? frames - 1 : frames) << run.out;
            EXPECT_EQ(run.err.find("ends inside a frame: its last " + std::to_string(frameBytes) + " bytes") !=
                          std::string::npos,
                      damaged)
                << run.err;
            EXPECT_EQ(fs::file_size(folder_ / "out.pcm"), std::uintmax_t(damaged ? frames - 1 : frames) * frameOutput);
        }
    }
}

}  // namespace
