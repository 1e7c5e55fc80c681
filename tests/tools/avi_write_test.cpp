// The avi_write tool as a user runs it on the PAL fixture: a title split by
// size into numbered AVI and WAV parts that each play and say the title's
// 4:3 shape, its summary line, and
// refusals that say why, end with a failure status and leave existing files
// as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/support/avi_probe.h"
#include "tests/support/temp_folder.h"

namespace {

// tools/avi_write of this build, beside this test's folder.
std::string AviWritePath()
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "avi_write";
    const std::string exe(self);
    return exe.substr(0, exe.rfind('/')) + "/../tools/avi_write";
}

struct ToolRun {
    bool ok = false;
    std::string out, err;
};

ToolRun RunAviWrite(const TempFolder& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {AviWritePath(), FixturePath("dvd_pal")});
    ToolRun run;
    run.ok = RunToolCapture(args, dir / "stdout.txt", &run.err);
    run.out = ReadWholeFile(dir / "stdout.txt");
    std::filesystem::remove(dir / "stdout.txt");
    return run;
}

TEST(AviWriteTool, SplitsATitleIntoPartsThatEachPlay)
{
    ASSERT_TRUE(FixtureExists("dvd_pal"));
    TempFolder dir;
    const ToolRun run = RunAviWrite(dir, {"--fourcc", "MJPG", "--audio", "wav", "--out", dir / "film.avi", "--size",
                                          "176x144", "--split-mb", "0.5"});
    ASSERT_TRUE(run.ok) << run.err;
    int parts = 0;
    unsigned long long bytes = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "frames=150 parts=%d bytes=%llu", &parts, &bytes), 2) << run.out;
    ASSERT_GE(parts, 3);
    int pictures = 0;
    uint64_t files = 0;
    for (int part = 1; part <= parts; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, part == 1 ? "film" : "film_%02d", part);
        SCOPED_TRACE(name);
        const std::string avi = dir / (std::string(name) + ".avi"), wav = dir / (std::string(name) + ".wav");
        pictures += std::atoi(StreamOfType(ProbeStreams(avi), "video")["nb_read_frames"].c_str());
        EXPECT_EQ(StreamOfType(ProbeStreams(wav), "audio")["codec_name"], "pcm_s16le");
        std::string shape;
        EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=display_aspect_ratio", "-of", "default=nw=1:nk=1", avi},
                            &shape));
        EXPECT_EQ(shape, "4:3\n");
        std::string decoded, errors;
        EXPECT_TRUE(DecodeStream(avi, "video", dir / "decoded.raw", &decoded, &errors));
        EXPECT_EQ(errors, "");
        files += std::filesystem::file_size(avi) + std::filesystem::file_size(wav);
    }
    std::filesystem::remove(dir / "decoded.raw");
    EXPECT_EQ(pictures, 150);
    // The summary counts what the files hold, the AVI parts and their WAV files.
    EXPECT_EQ(bytes, files);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2 * parts);
}

TEST(AviWriteTool, RefusalsSayWhyAndLeaveFilesAsTheyWere)
{
    ASSERT_TRUE(FixtureExists("dvd_pal"));
    TempFolder dir;
    const std::string old = "a file of the user's";
    dir.Write("film.avi", old);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {"unknown FOURCC",
         {"--fourcc", "ABCD", "--audio", "none", "--out", dir / "new.avi"},
         "Video codec not selected"},
        {"unwritable folder",
         {"--fourcc", "FMP4", "--audio", "none", "--out", dir / "missing/film.avi"},
         "Cannot open AVI file"},
        {"existing file",
         {"--fourcc", "FMP4", "--audio", "none", "--out", dir / "film.avi"},
         "exists: pass --overwrite to replace it"},
        {"unknown audio codec",
         {"--fourcc", "FMP4", "--audio", "acm-flac", "--out", dir / "new.avi"},
         "Audio codec not selected"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--size", "176x144", "--frames", "5"});
        const ToolRun run = RunAviWrite(dir, args);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(ReadWholeFile(dir / "film.avi"), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    // A picture size beyond what the formats take is refused before anything is made.
    const ToolRun huge = RunAviWrite(dir, {"--fourcc", "MJPG", "--audio", "none", "--out", dir / "new.avi", "--size",
                                           "65535x65535", "--frames", "5"});
    EXPECT_FALSE(huge.ok);
    EXPECT_NE(huge.err.find("65535x65535 cannot be compressed"), std::string::npos) << huge.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // With --overwrite the file is replaced by a complete one.
    const ToolRun run = RunAviWrite(dir, {"--fourcc", "FMP4", "--audio", "none", "--out", dir / "film.avi",
                                          "--overwrite", "--size", "176x144", "--frames", "5"});
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "5");
}

// Two passes keep their statistics in a file of the run's own, removed at the
// end: a user's file of the name the window gives them stays as it was.
TEST(AviWriteTool, TwoPassesLeaveNoStatisticsBehind)
{
    ASSERT_TRUE(FixtureExists("dvd_pal"));
    TempFolder dir;
    const std::string old = "a file of the user's";
    dir.Write("film_2pass.log", old);
    const ToolRun run = RunAviWrite(dir, {"--fourcc", "FMP4", "--audio", "none", "--out", dir / "film.avi", "--passes",
                                          "2", "--bitrate", "300", "--size", "176x144", "--frames", "10"});
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_EQ(ReadWholeFile(dir / "film_2pass.log"), old);
    EXPECT_EQ(StreamOfType(ProbeStreams(dir / "film.avi"), "video")["nb_read_frames"], "10");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// No file of a run is ever written over a file of its source, whichever it
// would be (the AVI, the WAV beside it, a later part), not even with
// --overwrite: the run fails with the reason and the source stays whole.
TEST(AviWriteTool, NoFileOfTheRunReplacesTheSource)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_1.VOB"));
    TempFolder dir;
    const struct {
        const char* source;  // the title's VOB under this name
        std::vector<std::string> args;
    } kCases[] = {
        {"clip.avi", {"--audio", "none", "--out", dir / "clip.avi"}},
        {"clip.wav", {"--audio", "wav", "--out", dir / "clip.avi"}},
        {"o_02.avi", {"--audio", "none", "--out", dir / "o.avi", "--split-mb", "0.2"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.source);
        const std::string source = dir / c.source;
        std::filesystem::copy_file(FixturePath("dvd_pal/VIDEO_TS/VTS_01_1.VOB"), source);
        const std::string before = ReadWholeFile(source);
        std::vector<std::string> args = {AviWritePath(), source,    "--fourcc",   "MJPG",
                                         "--size",       "176x144", "--overwrite"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string errors;
        EXPECT_FALSE(RunToolCapture(args, dir / "stdout.txt", &errors));
        EXPECT_NE(errors.find(source + " is a file of the source"), std::string::npos) << errors;
        EXPECT_TRUE(ReadWholeFile(source) == before) << "the source was changed";
        std::filesystem::remove(source);
    }
}

}  // namespace
