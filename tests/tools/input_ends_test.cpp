// Every run ends where its input does and says what it lost there: damaged
// sectors at a title's start or inside a range are reported like any other
// (status 3), damage is no end of the input; a VOB cut to a few bytes or to
// nothing under the run ends it at once; a stream cut after its first
// pictures is converted as far as it holds pictures; and a stop signal ends
// the scan of a large stream file at once. Runs that could hang are bounded
// by `timeout` (generous: they are about hangs, not speed). The titles are
// tests/fixtures/parts/cut_inputs.sh's and the other parts' fixtures, damaged
// or cut in the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/damaged_dvd.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// How long a run that must end is given before it counts as hanging (killed,
// status 128 + SIGKILL); a run of these inputs takes a second or two.
constexpr const char* kHangSeconds = "60";

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs one of this build's programs, killed when it hangs; `env` goes before
// it (preloaded libraries and their settings).
ProgramRun RunBounded(const std::string& tool, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv = {"timeout", "-s", "KILL", kHangSeconds, "env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(ToolPath(tool));
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run;
    run.status = RunToolStatus(argv, &run.out, &run.err);
    return run;
}

// The pictures of a video file as ffmpeg decodes them: one checksum each.
std::vector<std::string> DecodedPictures(const std::string& file)
{
    std::string text;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"}, &text))
        return {};
    std::vector<std::string> sums;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] != '#')
            sums.push_back(line.substr(line.find_last_of(' ') + 1));
    }
    return sums;
}

class InputEnds : public ::testing::Test {
protected:
    damaged::Folder folder_{"input_ends"};
};

// A copy of the 1 s PAL title (25 pictures, 352x288, closed groups of 10 in
// two cells, VOBUs at sectors 0, 47 and 94, its AC-3 multiplexed from sector
// 93 on) with sectors zeroed: zeroed in its first VOBU (sectors 3, 10, 30),
// every program that converts the whole title says so, transcode_job as the
// others; zeroed in the middle (59 to 78), a range across them and a range
// after the first of them, whose pictures and sound lean on those sectors,
// convert what can be read and say it, status 3 and the output in place;
// the title untouched converts the same ranges with status 0, saying nothing.
// Zeroed from 42 to 61, over the second cell's first navigation pack (47)
// and its first group's I picture: a range from a time in that group, or
// from before it, converts the pictures after the damage (the first ones of
// the intact title from 0.8 s on, by ffmpeg's decoding of a video
// conversion) and says the damage from the cell's start; a range across the
// damage says all of it; a range after it, in the next group, converts the
// intact title's pictures of that range, and says nothing.
TEST_F(InputEnds, DamagedSectorsAreSaidAtTheStartAndInsideARange)
{
    const std::string out = folder_.path() + "/out";
    const std::vector<std::string> wholeTitle = {};
    const std::vector<std::string> across = {"--from", "0.3", "--to", "0.6"};
    const std::vector<std::string> after = {"--from", "0.7", "--to", "0.96"};
    const std::vector<std::string> inTheGroup = {"--from", "0.6", "--to", "0.96"};
    const std::vector<std::string> nextGroup = {"--from", "0.85", "--to", "0.96"};
    const std::vector<std::string> afterTheGroup = {"--from", "0.8"};
    const std::string fromTheCell = "15 damaged sectors of the input were skipped (the first at sector 47)";
    const struct {
        const char* what;
        int first, count;  // the sectors zeroed
        std::vector<std::string> range;
        bool everyConverter;  // else transcode_job alone (the others convert whole titles)
        int status;
        std::string says;  // "" for none
        // The range of the intact title whose pictures a video conversion of
        // `range` gives; {} when not looked at.
        std::vector<std::string> picturesOf = {};
    } cases[] = {
        {"sector 3", 3, 1, wholeTitle, true, 3, "1 damaged sectors of the input were skipped (the first at sector 3)"},
        {"sector 10", 10, 1, wholeTitle, true, 3,
         "1 damaged sectors of the input were skipped (the first at sector 10)"},
        {"sector 30", 30, 1, wholeTitle, true, 3,
         "1 damaged sectors of the input were skipped (the first at sector 30)"},
        {"sectors 59 to 78, a range across them", 59, 20, across, false, 3,
         "20 damaged sectors of the input were skipped (the first at sector 59)"},
        {"sectors 59 to 78, a range from inside them", 59, 20, after, false, 3,
         "20 damaged sectors of the input were skipped (the first at sector 59)"},
        {"sectors 42 to 61, the whole title", 42, 20, wholeTitle, true, 3,
         "20 damaged sectors of the input were skipped (the first at sector 42)"},
        {"sectors 42 to 61, a range from inside them", 42, 20, after, false, 3, fromTheCell, afterTheGroup},
        {"sectors 42 to 61, a range from before the time they took", 42, 20, inTheGroup, false, 3, fromTheCell,
         afterTheGroup},
        {"sectors 42 to 61, a range across them", 42, 20, across, false, 3,
         "20 damaged sectors of the input were skipped (the first at sector 42)"},
        {"sectors 42 to 61, a range after them", 42, 20, nextGroup, false, 0, "", nextGroup},
        {"nothing, a range", 0, 0, across, false, 0, ""},
        {"nothing, a later range", 0, 0, after, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out + ".wav");
        damaged::DvdCopy dvd = damaged::CopyDvd("cut/dvd_one_track", folder_, "dvd");
        ASSERT_GE(dvd.vob.size(), 131u * 2048);
        std::fill(dvd.vob.begin() + c.first * 2048, dvd.vob.begin() + (c.first + c.count) * 2048, 0);
        dvd.WriteParts();
        std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
            {"transcode_job", {dvd.root, "--profile", "WAV Format", "--out", out + ".wav", "--overwrite"}}};
        runs.front().second.insert(runs.front().second.end(), c.range.begin(), c.range.end());
        if (c.everyConverter) {
            runs.push_back({"engine_decode", {dvd.root, "--yuv", out + ".yuv", "--overwrite"}});
            runs.push_back({"mpeg_write", {dvd.root, "--format", "vcd", "--out", out + ".mpg", "--overwrite"}});
            runs.push_back({"avi_write",
                            {dvd.root, "--fourcc", "MJPG", "--audio", "none", "--size", "64x48", "--out", out + ".avi",
                             "--overwrite"}});
        }
        for (const auto& [tool, args] : runs) {
            SCOPED_TRACE(tool);
            const ProgramRun run = RunBounded(tool, args);
            EXPECT_EQ(run.status, c.status) << run.err;
            if (c.says.empty()) {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            }
        }
        EXPECT_TRUE(fs::exists(out + ".wav"));
        if (!c.picturesOf.empty()) {
            // The same range as video, and the intact title's pictures it
            // should hold, both decoded by ffmpeg.
            std::vector<std::string> video = {dvd.root, "--profile",  "MPEG-1 Video Format",
                                              "--out",  out + ".mpg", "--overwrite"};
            video.insert(video.end(), c.range.begin(), c.range.end());
            const ProgramRun run = RunBounded("transcode_job", video);
            EXPECT_EQ(run.status, c.status) << run.err;
            const damaged::DvdCopy intact = damaged::CopyDvd("cut/dvd_one_track", folder_, "intact");
            std::vector<std::string> expected = {intact.root, "--profile",         "MPEG-1 Video Format",
                                                 "--out",     out + "-intact.mpg", "--overwrite"};
            expected.insert(expected.end(), c.picturesOf.begin(), c.picturesOf.end());
            ASSERT_EQ(RunBounded("transcode_job", expected).status, 0);
            // With damage, what can be read: the intact pictures from the
            // first one after the damage on (as many as the range's length
            // leaves); without, the intact title's.
            std::vector<std::string> pictures = DecodedPictures(out + ".mpg");
            const std::vector<std::string> whole = DecodedPictures(out + "-intact.mpg");
            EXPECT_FALSE(pictures.empty());
            EXPECT_LE(pictures.size(), whole.size());
            if (c.status == 0) {
                EXPECT_EQ(pictures.size(), whole.size());
            }
            pictures.resize(std::min(pictures.size(), whole.size()));
            EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), whole.begin()))
                << "other pictures than the intact title's";
            fs::remove_all(folder_ / "intact");
        }
        fs::remove_all(folder_ / "dvd");
    }
}

// The VOB of a 12 s PAL title (720x576, four chapters) cut under the run, as
// soon as transcode_job creates its output: to 20000 bytes (into the first
// picture) the run converts that picture and says where the input ended
// (status 3); to nothing, no picture can be read and the run fails in one
// line that says so and where the input ended, with no file (status 1).
// Either run ends at once.
TEST_F(InputEnds, AVobCutToAFewBytesUnderTheRunEndsIt)
{
    const std::string out = folder_.path() + "/out/o.mpg";
    const struct {
        long long to;
        int status;
        const char* says;
    } cases[] = {
        {20000, 3, "The input ended early at sector 9:"},
        {0, 1, "No picture could be read from the input: nothing was written. The input ended early at sector 0:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("cut to " + std::to_string(c.to));
        fs::create_directories(folder_ / "out");
        const damaged::DvdCopy dvd = damaged::CopyDvd("dvd_uneven", folder_, "dvd");
        const ProgramRun run = RunBounded(
            "transcode_job", {dvd.root, "--profile", "MPEG-1 Video Format", "--out", out},
            {std::string("LD_PRELOAD=") + KESTOMAR_SHRINK_INPUT, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
             "KESTOMAR_SHRINK_FILE=" + dvd.Part(1), "KESTOMAR_SHRINK_TO=" + std::to_string(c.to)});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(fs::exists(out), c.status == 3);
        fs::remove_all(folder_ / "dvd");
        fs::remove_all(folder_ / "out");
    }
}

// The first 60000 bytes of a 720x576 PAL program stream hold its first
// picture and part of the second, which ffprobe counts as two: every
// program that converts it gives those two and says where the input ended
// (status 3), as video_decode does.
TEST_F(InputEnds, AStreamCutAfterItsFirstPicturesIsConverted)
{
    const std::string cut = folder_.path() + "/cut.mpg", out = folder_.path() + "/out";
    {
        const std::vector<uint8_t> stream = damaged::ReadBytes(FixturePath("ps_mpeg2.mpg"));
        ASSERT_GT(stream.size(), 60000u);
        damaged::WriteBytes(cut, stream.data(), 60000);
    }
    const int pictures = ProbeFrameCount(cut, "v:0");
    ASSERT_EQ(pictures, 2);
    const std::string says = "The input ended early at sector " + std::to_string(60000 / 2048) + ":";
    // The summary line counts what was converted; a file, ffprobe too.
    const struct {
        const char* tool;
        std::vector<std::string> args;
        std::string file;  // "" for raw pictures
    } cases[] = {
        {"video_decode", {cut}, ""},
        {"engine_decode", {cut, "--yuv", out + ".yuv"}, ""},
        {"transcode_job", {cut, "--profile", "MPEG-1 Video Format", "--out", out + ".mpg"}, out + ".mpg"},
        {"mpeg_write", {cut, "--format", "vcd", "--out", out + "_vcd.mpg"}, out + "_vcd.mpg"},
        {"avi_write", {cut, "--fourcc", "MJPG", "--audio", "none", "--out", out + ".avi"}, out + ".avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const ProgramRun run = RunBounded(c.tool, c.args);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("frames=" + std::to_string(pictures) + " "), std::string::npos) << run.out;
        if (!c.file.empty()) {
            EXPECT_EQ(ProbeFrameCount(c.file, "v:0"), pictures);
        }
    }
}

// A large stream file: copies of a 12 s NTSC stream joined, then a long run
// of zero bytes (a hole in the file, which takes no room on the disk) that a
// scan of the file reads through as well. SIGTERM raised while the scan
// reads the second copy ends the run there: status 128 + 15 well within the
// bound, the line that says so, no file; a scan that went on to the end of
// the file would take minutes.
TEST_F(InputEnds, AStopSignalDuringTheScanOfALargeStreamEndsTheRun)
{
    const std::string big = folder_.path() + "/big.mpg", out = folder_.path() + "/out.mpg";
    const std::vector<uint8_t> stream = damaged::ReadBytes(FixturePath("range_ends/ntsc.mpg"));
    ASSERT_GT(stream.size(), 1000000u);
    {
        std::ofstream file(big, std::ios::binary);
        for (int copy = 0; copy < 4; ++copy)
            file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    fs::resize_file(big, 64ULL << 30);
    const long long size = static_cast<long long>(stream.size());
    const ProgramRun run = RunBounded(
        "transcode_job", {big, "--profile", "MPEG-2 Video Format", "--out", out, "--from", "30", "--to", "32"},
        {std::string("LD_PRELOAD=") + KESTOMAR_SIGNAL_AT_READ, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
         "KESTOMAR_SIGNAL_FILE=" + big, "KESTOMAR_SIGNAL_FROM=" + std::to_string(size + size / 2),
         "KESTOMAR_SIGNAL_TO=" + std::to_string(2 * size)});
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(run.err, "transcode_job: stopped by signal 15; no output file was put in place\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
