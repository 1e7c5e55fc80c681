// What a source loses is said, never passed as success: every program of
// tools/ that reads the source reports a cell of the title set whose entry
// cannot be right, an input cut inside a sector, a pack, a frame or a picture
// (exit status 3, the output holding what could be read), refuses a title or
// audio track the source does not have (exit status 1, naming those it has,
// nothing written), and fails where no frame could be decoded. The inputs are
// made by tests/fixtures/parts/cut_inputs.sh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/damaged_dvd.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs one of this build's programs with its arguments.
ProgramRun RunProgram(const std::string& tool, std::vector<std::string> args)
{
    args.insert(args.begin(), ToolPath(tool));
    ProgramRun run;
    run.status = RunToolStatus(args, &run.out, &run.err);
    return run;
}

// A value of the programs' summary lines ("frames=25 ..."); -1 when absent.
long Value(const std::string& summary, const std::string& key)
{
    const std::size_t at = summary.find(key + "=");
    return at == std::string::npos ? -1 : std::strtol(summary.c_str() + at + key.size() + 1, nullptr, 10);
}

std::string Cut(const std::string& name) { return FixturePath("cut/" + name); }

// The sector each cut folder's VOB was cut inside (the script's list).
std::map<std::string, long> CutSectors()
{
    std::map<std::string, long> sectors;
    std::ifstream in(Cut("cut_sectors.txt"));
    std::string name;
    long sector = 0;
    while (in >> name >> sector)
        sectors[name] = sector;
    return sectors;
}

// Rising zero crossings per second of the left channel of s16le stereo.
double ToneOf(const std::string& pcmPath, int rate)
{
    std::ifstream in(pcmPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = bytes.size() / 4;
    int crossings = 0;
    int16_t last = 0;
    for (std::size_t i = frames / 5; i < frames * 4 / 5; ++i) {  // the middle, clear of the edges
        const int16_t v = static_cast<int16_t>(uint8_t(bytes[4 * i]) | uint8_t(bytes[4 * i + 1]) << 8);
        if (last < 0 && v >= 0)
            ++crossings;
        last = v;
    }
    return crossings / (double(frames * 3 / 5) / rate);
}

class InputLosses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FixtureExists("cut/dvd_one_track/VIDEO_TS/VTS_01_0.IFO")); }

    // The arguments of each program that converts a whole title, output in `folder_`.
    std::vector<std::pair<std::string, std::vector<std::string>>> Converters(const std::string& source)
    {
        const std::string out = folder_.path() + "/out";
        return {
            {"engine_decode", {source, "--yuv", out + ".yuv", "--overwrite"}},
            {"transcode_job", {source, "--profile", "WAV Format", "--out", out + ".wav", "--overwrite"}},
            {"mpeg_write", {source, "--format", "vcd", "--out", out + ".mpg", "--overwrite"}},
            {"avi_write",
             {source, "--fourcc", "MJPG", "--audio", "none", "--size", "64x48", "--out", out + ".avi", "--overwrite"}},
        };
    }

    damaged::Folder folder_{"input_losses"};
};

// A cell whose first sector lies after its last, or whose cell id is 0,
// cannot be read: every converter says which cell it passed over and exits
// with 3 (the job's code 13) after converting the other cell (10 of the 25
// pictures); dvd_titles marks the title and counts only the cell that can be
// read. The untouched title set converts with status 0.
TEST_F(InputLosses, ACellThatCannotBeRightIsReportedByEveryProgram)
{
    const struct {
        const char* folder;
        const char* says;  // "" for the untouched title set
    } sources[] = {
        {"dvd_one_track", ""},
        {"dvd_reversed_cell", "Cell 2 of the title cannot be read (its first sector lies after its last)"},
        {"dvd_cell_id_0", "Cell 2 of the title cannot be read (its cell id is 0)"},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.folder);
        const bool damaged = *source.says != 0;
        for (const auto& [tool, args] : Converters(Cut(source.folder))) {
            SCOPED_TRACE(tool);
            const ProgramRun run = RunProgram(tool, args);
            EXPECT_EQ(run.status, damaged ? 3 : 0) << run.err;
            EXPECT_EQ(run.err.find(damaged ? source.says : "cannot be read") != std::string::npos, damaged) << run.err;
            if (tool == "transcode_job") {
                EXPECT_EQ(Value(run.out, "code"), damaged ? 13 : 0) << run.out;
            }
            if (tool == "engine_decode") {
                EXPECT_EQ(Value(run.out, "frames"), damaged ? 10 : 25) << run.out;
            }
        }
        const ProgramRun titles = RunProgram("dvd_titles", {Cut(source.folder)});
        EXPECT_EQ(titles.status, 0) << titles.err;
        EXPECT_EQ(titles.out.find("seconds=" + std::string(damaged ? "0.400" : "1.000")), titles.out.find("seconds="))
            << titles.out;
        EXPECT_EQ(titles.out.find("cells=2 audio=1 subpictures=0" + std::string(damaged ? " bad_cells=1\n" : "\n")),
                  titles.out.find("cells=2"))
            << titles.out;
        EXPECT_EQ(titles.out.find("  cell 2: cannot be read") != std::string::npos, damaged) << titles.out;
    }
}

// A title set's VOB cut 1, 14 or 430 bytes into its last sector, or 14 bytes
// into sector 100, and a VOB or program stream given as a file and cut
// inside a pack: every program that reads it says the input ended early at
// the sector the cut lies in, and exits with 3.
TEST_F(InputLosses, AnInputCutShortSaysTheSectorItEndsIn)
{
    const std::map<std::string, long> sectors = CutSectors();
    ASSERT_EQ(sectors.size(), 4u);
    struct Source {
        std::string path;
        long sector;
        bool file;  // a stream file (video_decode reads it too)
    };
    std::vector<Source> sources;
    for (const auto& [folder, sector] : sectors)
        sources.push_back({Cut(folder), sector, false});
    sources.push_back({Cut("vob_cut.vob"), 150000 / 2048, true});
    sources.push_back({Cut("ps_cut.mpg"), 200000 / 2048, true});
    for (const Source& source : sources) {
        SCOPED_TRACE(source.path);
        auto runs = Converters(source.path);
        if (source.file)
            runs.push_back({"video_decode", {source.path}});
        const std::string says = "The input ended early at sector " + std::to_string(source.sector) + ":";
        for (const auto& [tool, args] : runs) {
            SCOPED_TRACE(tool);
            const ProgramRun run = RunProgram(tool, args);
            EXPECT_EQ(run.status, 3) << run.err;
            EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
            if (tool == "transcode_job") {
                EXPECT_EQ(Value(run.out, "code"), 12) << run.out;
            }
        }
    }
}

// Elementary streams cut short: the frame or picture the file ends inside is
// said, exit status 3. The audio decoders give every whole frame before it
// (the file's size over the frame size ffprobe reads, the rest named in
// bytes); the video decoders give the last picture as far as it came, as
// ffmpeg does (ffprobe counts it).
TEST_F(InputLosses, ACutElementaryStreamSaysItEndsInsideAFrame)
{
    auto probe = [](const std::string& entries, const std::string& file, const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv = {"ffprobe",          "-v", "quiet", "-show_entries", entries, "-of",
                                         "default=nw=1:nk=1"};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(file);
        std::string out;
        EXPECT_TRUE(RunTool(argv, &out)) << file;
        return std::strtol(out.c_str(), nullptr, 10);
    };
    for (const char* file : {"tone_cut.ac3", "tone_cut.mp2"}) {
        SCOPED_TRACE(file);
        const long frameBytes = probe("packet=size", Cut(file), {"-read_intervals", "%+#1"});
        const long bytes = long(fs::file_size(Cut(file)));
        ASSERT_GT(frameBytes, 0);
        ASSERT_NE(bytes % frameBytes, 0) << "the file is not cut inside a frame";
        const ProgramRun run =
            RunProgram(std::string(file).ends_with(".ac3") ? "ac3_decode" : "mpa_decode", {Cut(file)});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(Value(run.out, "frames"), bytes / frameBytes) << run.out;
        EXPECT_NE(run.err.find("ends inside a frame: its last " + std::to_string(bytes % frameBytes) + " bytes"),
                  std::string::npos)
            << run.err;
    }
    const long pictures = probe("stream=nb_read_frames", Cut("video_cut.m2v"), {"-count_frames"});
    for (const char* tool : {"video_decode", "engine_decode"}) {
        SCOPED_TRACE(tool);
        const ProgramRun run = RunProgram(tool, {Cut("video_cut.m2v")});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("The input ends inside a picture"), std::string::npos) << run.err;
        EXPECT_EQ(Value(run.out, "frames"), pictures) << run.out;
    }
}

// --title and --audio the source does not have are refused before anything
// is written, naming what it has; a track it has is the one decoded (the
// tracks are tones of 440 and 660 Hz).
TEST_F(InputLosses, ATitleOrAudioTrackTheSourceLacksIsRefused)
{
    const std::string one = Cut("dvd_one_track"), two = Cut("dvd_two_tracks");
    const std::string ps = FixturePath("ps_mpeg2.mpg");
    const std::string out = folder_.path() + "/refused";
    const std::string oneTrack = "its audio tracks are 0 English AC3 2ch (0x80)";
    const std::string twoTracks = oneTrack + ", 1 English AC3 2ch (0x81)";
    const struct {
        std::string tool;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"engine_decode", {one, "--audio", "1", "--pcm", out}, "title 1 has no audio track 1: " + oneTrack},
        {"engine_decode", {two, "--audio", "2", "--pcm", out}, "title 1 has no audio track 2: " + twoTracks},
        {"mpeg_write",
         {one, "--audio", "1", "--format", "vcd", "--out", out},
         "title 1 has no audio track 1: " + oneTrack},
        {"mpeg_write",
         {two, "--audio", "2", "--format", "vcd", "--out", out},
         "title 1 has no audio track 2: " + twoTracks},
        {"transcode_job",
         {two, "--audio", "2", "--profile", "WAV Format", "--out", out},
         "title 1 has no audio track 2: " + twoTracks},
        {"engine_decode", {ps, "--audio", "3", "--pcm", out}, "title 1 has no audio track 3: its audio tracks are 0 "},
        {"engine_decode", {one, "--title", "2", "--pcm", out}, "no title 2 in " + one},
        {"mpeg_write", {one, "--title", "2", "--format", "vcd", "--out", out}, "it has 1 title, numbered 1"},
        {"transcode_job", {one, "--title", "2", "--profile", "WAV Format", "--out", out}, "it has 1 title, numbered 1"},
        {"avi_write",
         {one, "--title", "2", "--fourcc", "MJPG", "--audio", "none", "--out", out},
         "it has 1 title, numbered 1"},
        {"engine_decode", {FixturePath("dvd_pal"), "--title", "3"}, "it has 2 titles, numbered 1 to 2"},
        {"transcode_job", {ps, "--title", "2", "--profile", "WAV Format", "--out", out}, "it has 1 title, numbered 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args[1] + " " + c.args[2]);
        const ProgramRun run = RunProgram(c.tool, c.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(folder_.path())) << "something was written";
    }
    for (const auto& [track, hz] : {std::pair{"0", 440.0}, std::pair{"1", 660.0}}) {
        SCOPED_TRACE(std::string("--audio ") + track);
        const ProgramRun run = RunProgram("engine_decode", {two, "--audio", track, "--pcm", out, "--overwrite"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NEAR(ToneOf(out, int(Value(run.out, "pcm_rate"))), hz, 10);
    }
}

// A file in which no frame can be decoded fails (status 1, nothing written):
// free-format layer II, which mpg123 decodes and this decoder does not take,
// is named; an AC-3 decoder given a program stream, or an MPEG audio decoder
// given AC-3, finds nothing.
TEST_F(InputLosses, NoFrameDecodedIsAFailure)
{
    std::string samples;
    ASSERT_TRUE(RunTool({"mpg123", "-q", "-s", Cut("free_format.mp2")}, &samples));
    EXPECT_GT(samples.size(), 48000u * 4 * 9 / 10) << "the fixture is no free-format stream mpg123 takes";
    const std::string out = folder_.path() + "/out.pcm";
    const struct {
        const char* tool;
        std::string file;
        std::string says;
    } cases[] = {
        {"mpa_decode", Cut("free_format.mp2"),
         "no MPEG audio frame found in " + Cut("free_format.mp2") + ": it holds free-format frames"},
        {"ac3_decode", FixturePath("ps_mpeg2.mpg"), "no AC-3 frame found in " + FixturePath("ps_mpeg2.mpg") + "\n"},
        {"mpa_decode", Cut("tone_cut.ac3"), "no MPEG audio frame found in " + Cut("tone_cut.ac3") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.file);
        const ProgramRun run = RunProgram(c.tool, {c.file, "--pcm", out});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(folder_.path())) << "something was written";
    }
}

}  // namespace
