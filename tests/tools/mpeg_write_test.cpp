// VCD and SVCD files of the PAL and NTSC fixture titles made by mpeg_write,
// judged by independent readers: vcdimager builds a disc image of each
// without a warning, ffprobe sees the expected streams, ffmpeg decodes every
// picture and all audio without an error, and the test's own program-stream
// walker checks every sector, the clock, both decoder buffers and the SVCD
// scan offsets. A decoder-buffer check written here holds every picture of
// the video stream to the buffer and rate of its sequence header, including
// a title with a hard cut to grain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/mux_checks.h"
#include "tests/support/shown_picture.h"
#include "tests/support/tool_capture.h"

namespace {

std::string ToolPath(const std::string& name)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return name;
    const std::string exe(self);
    return exe.substr(0, exe.rfind('/')) + "/../tools/" + name;
}

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

struct Title {
    const char* name;    // fixture folder
    const char* format;  // vcd or svcd
    double rate;
    int frames;  // pictures of the title
    int width, height;
    int kbits = 0;             // --bitrate, 0 for the format's own
    double display = 4.0 / 3;  // display aspect the pictures must show at
    int bars = -1;             // a square-box title: the black rows above and below the picture
};

void PrintTo(const Title& t, std::ostream* os) { *os << t.name << " " << t.format << " " << t.kbits; }

constexpr Title kTitles[] = {
    {"dvd_pal", "vcd", 25, 150, 352, 288},
    {"dvd_ntsc", "vcd", 30000.0 / 1001, 180, 352, 240},
    {"dvd_pal", "svcd", 25, 150, 480, 576},
    {"dvd_ntsc", "svcd", 30000.0 / 1001, 180, 480, 480},
    {"dvd_cut_ntsc", "vcd", 30000.0 / 1001, 240, 352, 240},
    {"dvd_cut_ntsc", "svcd", 30000.0 / 1001, 240, 480, 480},
    // At 1 Mbit/s the short packet before every I-picture is a large
    // share of the video's sectors: the mux rate must leave room for it.
    {"dvd_cut_ntsc", "svcd", 30000.0 / 1001, 240, 480, 480, 1000},
    {"dvd_pal", "vcd", 25, 150, 352, 288, 200},
    {"dvd_pal", "svcd", 25, 150, 480, 576, 200},
    // A VideoCD shows 4:3: a 16:9 title is letterboxed into it (352x216 or
    // 352x180 between bars); a Super VideoCD says 16:9.
    {"dvd_wide_pal", "vcd", 25, 75, 352, 288},
    {"dvd_wide_pal", "svcd", 25, 75, 480, 576, 0, 16.0 / 9},
    {"dvd_box_wide_pal", "vcd", 25, 25, 352, 288, 0, 4.0 / 3, 36},
    {"dvd_box_half_wide_ntsc", "vcd", 30000.0 / 1001, 30, 352, 240, 0, 4.0 / 3, 30},
    {"dvd_box_ntsc", "vcd", 30000.0 / 1001, 30, 352, 240, 0, 4.0 / 3, 0},
    {"dvd_box_wide_pal", "svcd", 25, 25, 480, 576, 0, 16.0 / 9, 0},
    {"dvd_box_half_wide_ntsc", "svcd", 30000.0 / 1001, 30, 480, 480, 0, 16.0 / 9, 0},
};

// The video decoder's buffer (ISO/IEC 11172-2 annex C, 13818-2 annex C) over
// a constant-rate elementary stream: bits arrive at the sequence header's
// bit rate, picture k (its headers with it) leaves at t0 + k / frame rate.
// t0 is the earliest start at which no picture is late; then no picture may
// find more than the buffer size waiting. Both counts are 0 exactly when
// some start delay plays the stream without a fault.
struct VbvReport {
    int pictures = 0;
    int late = 0;       // pictures not complete at their decoding time when t0 is as large as the buffer allows
    int overflows = 0;  // decoding times at which more than the buffer waits (with the earliest t0)
    double start = 0;   // t0, seconds
    int largest = 0;    // bytes of the largest picture
};

VbvReport CheckVideoBuffer(const std::vector<uint8_t>& es, double frameRate)
{
    VbvReport r;
    // Unit boundaries: a picture's unit runs from its headers (sequence,
    // group or picture start code, whichever comes first after the previous
    // picture) to the next unit.
    std::vector<size_t> starts{0};
    double bitRate = 0, bufferBits = 0;
    bool inPicture = false;
    for (size_t p = 0; p + 3 < es.size(); ++p) {
        if (es[p] || es[p + 1] || es[p + 2] != 1)
            continue;
        const uint8_t code = es[p + 3];
        if (code == 0xB3 && bitRate == 0 && p + 12 <= es.size()) {
            const uint8_t* h = &es[p + 4];
            bitRate = double((h[4] << 10) | (h[5] << 2) | (h[6] >> 6)) * 400.0;
            bufferBits = double(((h[6] & 0x1F) << 5) | (h[7] >> 3)) * 16384.0;
        }
        if (code == 0x00) {
            if (inPicture)
                starts.push_back(p);
            inPicture = true;
        } else if ((code == 0xB3 || code == 0xB8) && inPicture) {
            starts.push_back(p);
            inPicture = false;
        }
    }
    starts.push_back(es.size());
    if (bitRate <= 0 || bufferBits <= 0)
        return r;
    const int n = int(starts.size()) - 1;
    r.pictures = n;
    const double T = 1.0 / frameRate;
    double earliest = 0;
    for (int k = 0; k < n; ++k) {
        earliest = std::max(earliest, double(starts[size_t(k) + 1]) * 8 / bitRate - k * T);
        r.largest = std::max(r.largest, int(starts[size_t(k) + 1] - starts[size_t(k)]));
    }
    r.start = earliest;
    const double totalBits = double(es.size()) * 8;
    const double fullAt = bufferBits / bitRate;  // the latest start: the buffer is full
    for (int k = 0; k < n; ++k) {
        const double removed = double(starts[size_t(k)]) * 8;
        if (std::min(bitRate * (earliest + k * T), totalBits) - removed > bufferBits)
            r.overflows++;
        if (double(starts[size_t(k) + 1]) * 8 / bitRate > fullAt + k * T)
            r.late++;
    }
    return r;
}

struct Made {
    bool ran = false;
    std::string out, err, path;
};

// Each title is made once for all tests of this file.
class MpegWrite : public ::testing::TestWithParam<Title> {
protected:
    static void SetUpTestSuite() { folder_ = MakeTempFolder("kestomar_mpeg_write"); }
    static void TearDownTestSuite() { RemoveTempFolder(folder_); }

    // The title's output, made on first use; null (with the failure) when
    // the fixture is missing or the tool failed.
    const Made* Output()
    {
        const Title& t = GetParam();
        if (!FixtureExists(t.name)) {
            ADD_FAILURE() << FixtureExists(t.name).message();
            return nullptr;
        }
        const std::string key = std::string(t.name) + "." + t.format + "." + std::to_string(t.kbits);
        Made& m = made_[key];
        if (m.path.empty()) {
            m.path = folder_ + "/" + key + ".mpg";
            const std::string log = folder_ + "/" + key + ".out";
            std::vector<std::string> command = {
                ToolPath("mpeg_write"), FixturePath(t.name), "--format", t.format, "--out", m.path};
            if (t.kbits)
                command.insert(command.end(), {"--bitrate", std::to_string(t.kbits)});
            m.ran = RunToolCapture(command, log, &m.err);
            m.out = ReadText(log);
        }
        if (!m.ran)
            ADD_FAILURE() << m.err;
        return m.ran ? &m : nullptr;
    }

    static std::string folder_;
    static std::map<std::string, Made> made_;
};
std::string MpegWrite::folder_;
std::map<std::string, Made> MpegWrite::made_;

TEST_P(MpegWrite, ToolReportsEveryPictureOfTheTitle)
{
    const Title& t = GetParam();
    const Made* made = Output();
    ASSERT_TRUE(made);
    const Made& m = *made;
    int frames = 0, parts = 0;
    unsigned long long bytes = 0;
    double seconds = 0;
    ASSERT_EQ(
        std::sscanf(m.out.c_str(), "frames=%d parts=%d bytes=%llu seconds=%lf", &frames, &parts, &bytes, &seconds), 4)
        << m.out;
    EXPECT_NEAR(frames, t.frames, 1);
    EXPECT_EQ(parts, 1);
    EXPECT_EQ(bytes, std::filesystem::file_size(m.path));
    EXPECT_EQ(bytes % 2324, 0u);
}

TEST_P(MpegWrite, VcdImagerBuildsADiscImageWithoutAWarning)
{
    const Title& t = GetParam();
    const Made* made = Output();
    ASSERT_TRUE(made);
    const Made& m = *made;
    const std::string base = m.path + ".image";
    std::string errors;
    const std::string type = std::string(t.format) == "vcd" ? "vcd2" : "svcd";
    ASSERT_TRUE(
        RunToolCapture({"vcdimager", "-t", type, "-c", base + ".cue", "-b", base + ".bin", m.path}, "", &errors))
        << errors;
    EXPECT_EQ(errors.find("WARN"), std::string::npos) << errors;
    EXPECT_GT(std::filesystem::file_size(base + ".bin"), std::filesystem::file_size(m.path));
}

TEST_P(MpegWrite, FfprobeSeesTheStreamsAndFfmpegDecodesEverything)
{
    const Title& t = GetParam();
    const Made* made = Output();
    ASSERT_TRUE(made);
    const Made& m = *made;
    const bool vcd = std::string(t.format) == "vcd";
    std::string probe;
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                         "format=format_name:stream=codec_name,width,height,sample_rate,channels,nb_read_frames,"
                         "sample_aspect_ratio",
                         "-of", "compact=p=0:nk=0", m.path},
                        &probe));
    EXPECT_NE(probe.find("format_name=mpeg"), std::string::npos) << probe;
    const std::string video = std::string("codec_name=") + (vcd ? "mpeg1video" : "mpeg2video") +
                              "|width=" + std::to_string(t.width) + "|height=" + std::to_string(t.height);
    EXPECT_NE(probe.find(video), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=mp2|sample_rate=44100|channels=2"), std::string::npos) << probe;
    int decoded = 0;
    const size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos);
    decoded = std::atoi(probe.c_str() + at + 15);
    EXPECT_NEAR(decoded, t.frames, 1);

    // The pictures show at 4:3 on a VideoCD (MPEG-1's sample shape of the
    // line count), at the source's 4:3 or 16:9 on a Super VideoCD.
    int sarNum = 0, sarDen = 0;
    const size_t sar = probe.find("sample_aspect_ratio=");
    ASSERT_NE(sar, std::string::npos) << probe;
    ASSERT_EQ(std::sscanf(probe.c_str() + sar, "sample_aspect_ratio=%d:%d", &sarNum, &sarDen), 2) << probe;
    EXPECT_NEAR(double(t.width) * sarNum / sarDen / t.height, t.display, t.display > 1.5 ? 0.05 : 0.02) << probe;

    std::string errors;
    EXPECT_TRUE(RunToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", m.path, "-f", "null", "-"}, "", &errors));
    EXPECT_EQ(errors, "");
}

// The box of a square-box title looks square at the shape the stream says
// (ffprobe's sample aspect ratio over ffmpeg's decoded picture), between the
// bars that letterbox a 16:9 title on a VideoCD, as the "VideoCD Format"
// profile makes them.
TEST_P(MpegWrite, TheBoxShowsSquareBetweenTheBars)
{
    const Title& t = GetParam();
    if (t.bars < 0)
        GTEST_SKIP() << "not a square-box title";
    const Made* made = Output();
    ASSERT_TRUE(made);
    const ShownPicture shown = ShowPicture(made->path);
    EXPECT_NEAR(shown.box_ratio, 1.0, 0.05)
        << "box " << shown.box.width << "x" << shown.box.height << " at sample aspect " << shown.sample_aspect;
    EXPECT_NEAR(shown.box.bar_top, t.bars, 2);
    EXPECT_NEAR(shown.box.bar_bottom, t.bars, 2);
    EXPECT_EQ(shown.box.bar_left, 0);
    EXPECT_EQ(shown.box.bar_right, 0);
}

TEST_P(MpegWrite, EverySectorClockAndBufferIsSound)
{
    const Title& t = GetParam();
    const Made* made = Output();
    ASSERT_TRUE(made);
    const Made& m = *made;
    const bool svcd = std::string(t.format) == "svcd";
    const PsWalk walk = WalkProgramStream(ReadWholeFile(m.path));
    const MuxCheckResult r = CheckMultiplex(walk, {svcd, t.rate, svcd ? 230 : 46, 4096});
    EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
    EXPECT_NEAR(r.pictures, t.frames, 1);
    // The audio covers the pictures: 1152 samples a frame at 44.1 kHz.
    EXPECT_GE(r.audio_frames * 1152.0 / 44100, r.pictures / t.rate - 0.05);
    EXPECT_FALSE(r.i_picture_sectors.empty());
    if (svcd) {
        const std::vector<std::string> scan = CheckScanOffsets(walk, r, t.rate);
        EXPECT_TRUE(scan.empty()) << ::testing::PrintToString(scan);
    }
}

TEST_P(MpegWrite, TheVideoDecoderBufferHoldsEveryPicture)
{
    const Title& t = GetParam();
    const Made* made = Output();
    ASSERT_TRUE(made);
    const PsWalk walk = WalkProgramStream(ReadWholeFile(made->path));
    const VbvReport r = CheckVideoBuffer(walk.video, t.rate);
    EXPECT_EQ(r.pictures, t.frames);
    EXPECT_EQ(r.late, 0) << "largest picture " << r.largest << " bytes, start " << r.start << " s";
    EXPECT_EQ(r.overflows, 0) << "start " << r.start << " s";
    // The encoder reports pictures past the buffer and late pictures of the multiplex.
    EXPECT_EQ(made->err.find("VBV"), std::string::npos) << made->err;
    EXPECT_EQ(made->err.find("underflow"), std::string::npos) << made->err;
}

std::string TitleName(const ::testing::TestParamInfo<Title>& title)
{
    std::string name = std::string(title.param.name).substr(4) + "_" + title.param.format;
    if (title.param.kbits)
        name += "_" + std::to_string(title.param.kbits) + "k";
    return name;
}
INSTANTIATE_TEST_SUITE_P(Titles, MpegWrite, ::testing::ValuesIn(kTitles), TitleName);

}  // namespace

namespace {

// Parts of at most the size, named "_02.mpg" onwards, each a whole program
// stream that plays alone, their pictures adding up to the title's.
TEST(MpegWriteSplit, PartsStayWithinTheSizeAndAddUpToTheTitle)
{
    ASSERT_TRUE(FixtureExists("dvd_pal"));
    const std::string folder = MakeTempFolder("kestomar_mpeg_split");
    const double megabytes = 0.4;
    const std::string log = folder + "/out.txt";
    std::string errors;
    ASSERT_TRUE(RunToolCapture({ToolPath("mpeg_write"), FixturePath("dvd_pal"), "--format", "vcd", "--out",
                                folder + "/split.mpg", "--split-mb", "0.4"},
                               log, &errors))
        << errors;
    int frames = 0, parts = 0;
    unsigned long long bytes = 0;
    ASSERT_EQ(std::sscanf(ReadText(log).c_str(), "frames=%d parts=%d bytes=%llu", &frames, &parts, &bytes), 3);
    EXPECT_NEAR(frames, 150, 1);
    EXPECT_GE(parts, 3);
    int pictures = 0;
    unsigned long long total = 0;
    for (int part = 1; part <= parts; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, part == 1 ? "/split.mpg" : "/split_%02d.mpg", part);
        const std::string path = folder + name;
        SCOPED_TRACE(path);
        ASSERT_TRUE(std::filesystem::exists(path));
        const auto size = std::filesystem::file_size(path);
        total += size;
        EXPECT_LE(size, megabytes * 1048576);
        const MuxCheckResult r = CheckMultiplex(WalkProgramStream(ReadWholeFile(path)), {false, 25, 46, 4096});
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        pictures += r.pictures;
        std::string probe;
        EXPECT_TRUE(
            RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path}, &probe));
        EXPECT_EQ(probe, "mpeg1video\nmp2\n");
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/split_" + std::to_string(parts + 1) + ".mpg"));
    EXPECT_EQ(pictures, frames);
    EXPECT_EQ(total, bytes);
    RemoveTempFolder(folder);
}

// An existing output or later part is replaced only with --overwrite: else it
// is refused and stays as it was, and a run whose next part is refused fails
// (the pictures that part would hold were never written).
TEST(MpegWriteSplit, ExistingFilesAreReplacedOnlyWithOverwrite)
{
    ASSERT_TRUE(FixtureExists("dvd_pal"));
    const std::string folder = MakeTempFolder("kestomar_mpeg_existing");
    const std::string old = "a file of the user's";
    for (const char* name : {"/whole.mpg", "/split_02.mpg"})
        std::ofstream(folder + name, std::ios::binary) << old;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* kept;
    } cases[] = {
        {"the output", {"--out", folder + "/whole.mpg"}, "/whole.mpg"},
        {"a later part", {"--out", folder + "/split.mpg", "--split-mb", "0.4"}, "/split_02.mpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {ToolPath("mpeg_write"), FixturePath("dvd_pal"), "--format", "vcd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output, errors;
        EXPECT_EQ(RunToolStatus(argv, &output, &errors), 1) << errors;
        // One line names the file; no summary follows the failure.
        EXPECT_EQ(errors, "mpeg_write: " + folder + c.kept + " exists: pass --overwrite to replace it\n");
        EXPECT_EQ(ReadText(folder + c.kept), old);
        EXPECT_EQ(output, "");
    }
    RemoveTempFolder(folder);
}

TEST(MpegWriteUsage, WrongArgumentsAndSourcesEndWithAReason)
{
    const std::string folder = MakeTempFolder("kestomar_mpeg_usage");
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{FixturePath("dvd_pal"), "--format", "dvd", "--out", folder + "/a.mpg"}, "usage"},
        {{FixturePath("dvd_pal"), "--format", "vcd"}, "usage"},
        {{folder + "/missing", "--format", "vcd", "--out", folder + "/a.mpg"}, "mpeg_write:"},
        {{FixturePath("dvd_pal"), "--format", "vcd", "--out", folder + "/no/such/folder/a.mpg"},
         "Unable to open program file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {ToolPath("mpeg_write")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string errors;
        EXPECT_FALSE(RunToolCapture(argv, "", &errors));
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    }
    RemoveTempFolder(folder);
}

}  // namespace
