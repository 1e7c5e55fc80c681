// What a source loses is said, never passed as success: every program of
// tools/ that reads the source reports a cell of the title set whose entry
// cannot be right, an input cut inside a sector, a pack, a frame or a picture
// (exit status 3, the output holding what could be read), refuses a title or
// audio track the source does not have (exit status 1, naming those it has,
// nothing written), and fails where no frame could be decoded; frames that
// fail their checks, a subtitle the source lacks, an input cut short under
// the run are said alike. The inputs are made by
// tests/fixtures/parts/cut_inputs.sh.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/support/picture_compare.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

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

namespace {

// The lines of ffmpeg's decoding of `file` with its checks on (CRCs, headers).
std::string FfmpegErrors(const std::string& file)
{
    std::string out, err;
    RunToolStatus({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-i", file, "-f", "null", "-"}, &out,
                  &err);
    return err;
}

// Damaged audio frames: a bit flipped in an AC-3 frame fails its CRC, a
// layer II frame with a forbidden bit rate has no header. ffmpeg with its
// checks on reports each; the decoders count them, say so and exit with 3.
// The untouched files decode with 0, as ffmpeg finds nothing.
TEST_F(InputLosses, DamagedAudioFramesAreSaidAsFfmpegFindsThem)
{
    const struct {
        const char* tool;
        const char* file;
        const char* ffmpegSays;  // "" for an untouched file
        const char* says;
    } cases[] = {
        {"ac3_decode", "tone.ac3", "", ""},
        {"ac3_decode", "tone_flip.ac3", "CRC mismatch", "1 frame failed its CRC or checks and is silence"},
        {"mpa_decode", "tone.mp2", "", ""},
        {"mpa_decode", "tone_bad_rate.mp2", "Header missing", "1 frame header is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool damaged = *c.says != 0;
        const std::string errors = FfmpegErrors(Cut(c.file));
        EXPECT_EQ(errors.find(damaged ? c.ffmpegSays : "\n") != std::string::npos, damaged) << errors;
        const ProgramRun run = RunProgram(c.tool, {Cut(c.file), "--pcm", folder_.path() + "/out.pcm", "--overwrite"});
        EXPECT_EQ(run.status, damaged ? 3 : 0) << run.err;
        if (damaged) {
            EXPECT_NE(run.err.find(std::string(c.tool) + ": " + Cut(c.file) + ": " + c.says), std::string::npos)
                << run.err;
        }
        EXPECT_TRUE(fs::exists(folder_.path() + "/out.pcm")) << "the frames that could be read are written";
    }
}

// An elementary video stream one or two bytes short: where the lost bytes
// change the pictures ffmpeg decodes, the last picture is cut short and
// video_decode and engine_decode (whose input hands the stream on in whole
// buffers) say so (exit 3), however their decoding of the rest came out. The
// whole streams end cleanly, also with zero bytes after them. Either way the
// output holds the pictures ffmpeg decodes from the same bytes, the last one
// ffmpeg's last.
TEST_F(InputLosses, AVideoStreamShortOfItsLastByteSaysSo)
{
    constexpr std::size_t kLuma = 352 * 288, kPicture = kLuma * 3 / 2;
    const auto decodeWithFfmpeg = [](const std::string& file) {
        std::string pictures;
        EXPECT_TRUE(RunTool({"ffmpeg", "-nostdin", "-v", "quiet", "-i", file, "-fps_mode", "passthrough", "-f",
                             "rawvideo", "-pix_fmt", "yuv420p", "-"},
                            &pictures));
        return pictures;
    };
    int changed = 0;
    for (const char* name : {"noise_2.m2v", "noise_10.m2v", "noise_22.m2v"}) {
        const std::string whole = Cut(name);
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 2u);
        const std::string ofWhole = decodeWithFfmpeg(whole);
        const struct {
            std::size_t shortBy;
            std::size_t zerosAfter;
        } variants[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 3000}};
        for (const auto [shortBy, zerosAfter] : variants) {
            SCOPED_TRACE(std::string(name) + " short by " + std::to_string(shortBy) + ", " +
                         std::to_string(zerosAfter) + " zeros after");
            const std::string cut = folder_.path() + "/" + name;
            std::ofstream(cut, std::ios::binary)
                << bytes.substr(0, bytes.size() - shortBy) << std::string(zerosAfter, '\0');
            const std::string ofCut = decodeWithFfmpeg(cut);
            ASSERT_GE(ofCut.size(), kPicture);
            if (shortBy > 0 && ofCut == ofWhole)
                continue;  // the bytes held no picture data
            changed += shortBy > 0 ? 1 : 0;
            for (const char* tool : {"video_decode", "engine_decode"}) {
                SCOPED_TRACE(tool);
                const std::string yuv = folder_.path() + "/out.yuv";
                const ProgramRun run = RunProgram(tool, {cut, "--yuv", yuv, "--overwrite"});
                EXPECT_EQ(run.status, shortBy > 0 ? 3 : 0) << run.err;
                EXPECT_EQ(run.err.find("The input ends inside a picture") != std::string::npos, shortBy > 0) << run.err;
                std::ifstream written(yuv, std::ios::binary);
                const std::string ours((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
                ASSERT_EQ(ours.size(), ofCut.size());
                const double psnr = PlanePsnr(reinterpret_cast<const uint8_t*>(ours.data() + ours.size() - kPicture),
                                              ofCut.data() + ofCut.size() - kPicture, kLuma);
                EXPECT_GE(psnr, 30.0) << "the last picture is not ffmpeg's";
            }
        }
    }
    EXPECT_GT(changed, 0) << "no stream whose last bytes ffmpeg needs";
}

// A subtitle the source lacks is refused by every program before anything
// is written, for stream files as for DVD titles; one it has is taken.
TEST_F(InputLosses, ASubtitleTheSourceLacksIsRefused)
{
    const std::string ps = FixturePath("ps_mpeg2.mpg"), subs = FixturePath("subs2.mpg");
    const std::string out = folder_.path() + "/refused";
    const struct {
        std::string tool;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"transcode_job",
         {ps, "--subtitle", "0", "--profile", "WAV Format", "--out", out},
         1,
         "the title has no subtitles"},
        {"mpeg_write", {ps, "--subtitle", "1", "--format", "vcd", "--out", out}, 1, "the title has no subtitles"},
        {"avi_write", {ps, "--subtitle", "31", "--fourcc", "MJPG", "--out", out}, 1, "the title has no subtitles"},
        {"engine_decode", {ps, "--subtitle", "0", "--pcm", out}, 1, "the title has no subtitles"},
        {"engine_decode", {subs, "--subtitle", "2", "--pcm", out}, 1, "no subtitle 2: its subtitles are 0 to 1"},
        {"engine_decode", {subs, "--subtitle", "1"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args[0] + " " + c.args[2]);
        const ProgramRun run = RunProgram(c.tool, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(folder_.path())) << "something was written";
    }
}

// dvd_titles marks the cells whose sectors the VOB files do not hold: a VOB
// cut to half, a VOB deleted, an image cut inside its second title set; the
// untouched title set is whole. A stream file is listed as its one title.
TEST_F(InputLosses, DvdTitlesMarksCellsPastTheEndOfTheVobs)
{
    const std::string half = folder_.path() + "/half", gone = folder_.path() + "/gone";
    for (const std::string& copy : {half, gone})
        fs::copy(Cut("dvd_one_track"), copy, fs::copy_options::recursive);
    const std::string vob = "/VIDEO_TS/VTS_01_1.VOB";
    fs::resize_file(half + vob, fs::file_size(half + vob) / 2);
    fs::remove(gone + vob);
    std::string cutImage;
    ASSERT_FIXTURE("disc_two_sets_cut.iso", &cutImage);
    const struct {
        std::string source;
        std::string line;  // the title's line as it must start
        const char* cell;  // the line naming a bad cell; "" for none
    } cases[] = {
        {Cut("dvd_one_track"), "title=1 seconds=1.000 chapters=2 cells=2 audio=1 subpictures=0\n", ""},
        {half, "title=1 seconds=0.400 chapters=2 cells=2 audio=1 subpictures=0 bad_cells=1\n",
         "  cell 2: cannot be read, its sectors from "},
        {gone, "title=1 seconds=0.000 chapters=2 cells=2 audio=1 subpictures=0 bad_cells=2\n",
         "  cell 1: cannot be read, its sectors from 0 on lie past the end of the title set's VOB files"},
        {cutImage, "title=2 seconds=0.000 chapters=1 cells=1 audio=1 subpictures=0 bad_cells=1\n",
         "  cell 1: cannot be read, its sectors from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const ProgramRun run = RunProgram("dvd_titles", {c.source});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(*c.cell ? c.cell : "cannot be read") != std::string::npos, *c.cell != 0) << run.out;
    }
    // The cut image's first title set is whole.
    const ProgramRun image = RunProgram("dvd_titles", {cutImage});
    EXPECT_NE(image.out.find("title=1 seconds=1.033 chapters=1 cells=1 audio=1 subpictures=0\n"), std::string::npos)
        << image.out;

    // A stream file: one title, its audio and subtitle streams as ffprobe counts them.
    for (const char* name : {"ps_mpeg2.mpg", "subs2.mpg"}) {
        SCOPED_TRACE(name);
        std::string streams;
        ASSERT_TRUE(RunTool(
            {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", FixturePath(name)},
            &streams));
        auto count = [&](const std::string& kind) {
            std::size_t n = 0;
            for (std::size_t at = 0; (at = streams.find(kind, at)) != std::string::npos; at += kind.size())
                ++n;
            return n;
        };
        const ProgramRun run = RunProgram("dvd_titles", {FixturePath(name)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("title=1 "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" audio=" + std::to_string(count("audio")) +
                               " subpictures=" + std::to_string(count("subtitle")) + "\n"),
                  std::string::npos)
            << run.out << streams;
        EXPECT_NE(run.out.find("  audio 0: "), std::string::npos) << run.out;
    }
}

// The program's input cut short under the run (by a preloaded library, at a
// point the program has reached for certain): cut to nothing after the scan,
// no picture is read, the run fails and puts no file in place; cut to half,
// what was read is written and the run exits with 3. The encoders of raw
// input measure their input when they open it: an input cut to half under
// them exits with 3, one empty from the start fails.
TEST_F(InputLosses, AnInputCutShortUnderTheRunIsSaid)
{
    const std::string input = folder_.path() + "/in.mpg", outs = folder_.path() + "/out";
    fs::create_directory(outs);
    // Runs `tool` on a fresh copy of `from` at `input`, cut to `to` bytes
    // just before its `atOpen`-th opening (0: when the program creates its
    // first file); the times it opened the input with -1.
    auto run = [&](const std::string& tool, const std::string& from, std::vector<std::string> args, long long to,
                   long atOpen) {
        fs::remove_all(outs);
        fs::create_directory(outs);
        fs::copy_file(from, input, fs::copy_options::overwrite_existing);
        const std::string count = folder_.path() + "/count";
        std::vector<std::string> argv = {"env",
                                         std::string("LD_PRELOAD=") + KESTOMAR_SHRINK_INPUT,
                                         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                         "KESTOMAR_SHRINK_FILE=" + input,
                                         "KESTOMAR_SHRINK_TO=" + std::to_string(to),
                                         "KESTOMAR_SHRINK_AT_OPEN=" + std::to_string(atOpen < 0 ? 100000 : atOpen),
                                         "KESTOMAR_SHRINK_COUNT=" + count,
                                         ToolPath(tool)};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun result;
        result.status = RunToolStatus(argv, &result.out, &result.err);
        if (atOpen < 0) {
            std::ifstream in(count);
            in >> result.status;
        }
        return result;
    };
    const std::string ps = FixturePath("ps_mpeg2.mpg");
    const long halfPs = long(fs::file_size(ps) / 2);
    const std::vector<std::pair<std::string, std::vector<std::string>>> converters = {
        {"mpeg_write", {input, "--format", "vcd", "--out", outs + "/o.mpg"}},
        {"transcode_job", {input, "--profile", "WAV Format", "--out", outs + "/o.wav"}},
        {"avi_write", {input, "--fourcc", "MJPG", "--audio", "none", "--size", "64x48", "--out", outs + "/o.avi"}},
        {"engine_decode", {input, "--pcm", outs + "/o.pcm"}},
    };
    for (const auto& [tool, args] : converters) {
        SCOPED_TRACE(tool);
        // The last time the program opens its input is when it reads it.
        const long opens = run(tool, ps, args, 0, -1).status;
        ASSERT_GT(opens, 1) << "the scan and the reading open the input";
        const ProgramRun gone = run(tool, ps, args, 0, opens);
        EXPECT_EQ(gone.status, 1) << gone.err;
        EXPECT_TRUE(fs::is_empty(outs)) << "a file was put in place";
        EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;
        const ProgramRun half = run(tool, ps, args, halfPs, opens);
        EXPECT_EQ(half.status, 3) << half.err;
        EXPECT_NE(half.err.find("The input ended early at sector"), std::string::npos) << half.err;
        EXPECT_FALSE(fs::is_empty(outs)) << "what was read is written";
    }

    const std::string pcm = folder_.path() + "/tone.raw", yuv = folder_.path() + "/pictures.yuv";
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000",
                         "-ac", "2", "-f", "s16le", "-y", pcm},
                        &ignored));
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                         "-frames:v", "10", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y", yuv},
                        &ignored));
    const struct {
        std::string tool;
        std::string from;
        std::vector<std::string> args;
        long long to;
        int status;
        std::string says;
    } raws[] = {
        {"mpa_encode",
         pcm,
         {"--pcm", input, "--rate", "48000", "--bitrate", "192", "--out", outs + "/o.mp2"},
         96000,
         3,
         "was cut short while it was read: only 96000 of its 192000 bytes"},
        {"mpa_encode",
         pcm,
         {"--pcm", input, "--rate", "48000", "--bitrate", "192", "--out", outs + "/o.mp2"},
         0,
         1,
         "was cut to nothing before it was read"},
        {"mpeg_video_encode",
         yuv,
         {"--yuv", input, "--size", "64x48", "--rate", "25", "--out", outs + "/o.m1v"},
         5 * 4608,
         3,
         "was cut short while it was read: only 23040 of its 46080 bytes"},
    };
    for (const auto& c : raws) {
        SCOPED_TRACE(c.tool + " cut to " + std::to_string(c.to));
        const ProgramRun result = run(c.tool, c.from, c.args, c.to, 0);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(fs::is_empty(outs), c.status == 1);
    }
    // An input that holds nothing from the start is nothing to encode.
    std::ofstream(pcm, std::ios::trunc);
    for (const auto& [tool, args] :
         {std::pair<std::string, std::vector<std::string>>{
              "mpa_encode", {"--pcm", pcm, "--rate", "48000", "--bitrate", "192", "--out", outs + "/e.mp2"}},
          {"mpeg_video_encode", {"--yuv", pcm, "--size", "64x48", "--rate", "25", "--out", outs + "/e.m1v"}}}) {
        SCOPED_TRACE(tool + " of an empty input");
        fs::remove_all(outs);
        fs::create_directory(outs);
        const ProgramRun result = RunProgram(tool, args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("there is nothing to encode"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::is_empty(outs));
    }
}

}  // namespace
