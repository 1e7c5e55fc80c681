// The command lines of the programs as a newcomer types them: --help and
// usage errors, titles counted from 1 as dvd_titles and lsdvd list them, the
// profile names, "-" for standard input and output, a disc image told by its
// content, one line for each failure, and the progress line that only a
// terminal gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

const char* const kPrograms[] = {"engine_decode", "dvd_titles", "ac3_decode", "mpa_decode",        "video_decode",
                                 "transcode_job", "mpeg_write", "avi_write",  "mpeg_video_encode", "mpa_encode"};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Case {
    std::string name;
    std::vector<std::string> argv;  // argv[0]: the program's name
    int status;
    std::string out;                  // found in standard output
    std::string err;                  // found in standard error
    std::string input = "/dev/null";  // standard input
};

// Every program: --help and a usage error; titles from 1; the profiles; "-";
// every failure one line "program: reason" with no caption and no summary.
TEST(CommandLine, EveryProgramAnswersAsAUserExpects)
{
    const TempFolder dir;
    std::string subs2, pal, stream, m2v, ac3, mp2, raw;
    ASSERT_FIXTURE("dvd_subs2", &subs2);  // one title
    ASSERT_FIXTURE("dvd_pal", &pal);      // two titles
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    ASSERT_FIXTURE("ac3_stereo_48_192.ac3", &ac3);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.mp2", &mp2);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.raw", &raw);
    const std::string missing = (dir / "missing.mpg"), taken = (dir / "taken.mpg");
    std::ofstream(taken) << "an earlier output";
    const std::string badIfo = (dir / "VTS_01_0.IFO");
    std::ofstream(badIfo, std::ios::binary) << std::string(3000, '\x5A');
    const std::string audioOnly = (dir / "audio.mpg"), yuv = (dir / "in.yuv");
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "mp2",
                         "-f", "mpeg", audioOnly},
                        &ignored));
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                         "-frames:v", "5", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv},
                        &ignored));
    const long m2vPictures = ProbeFrameCount(m2v, "v:0");
    ASSERT_GT(m2vPictures, 0);

    std::vector<Case> cases;
    for (const char* program : kPrograms) {
        cases.push_back(
            {std::string(program) + " --help", {program, "--help"}, 0, "usage: " + std::string(program), ""});
        cases.push_back({std::string(program) + " an unknown option",
                         {program, stream, "--bogus"},
                         2,
                         "",
                         "unknown option --bogus"});
    }
    const std::vector<Case> more = {
        // An option is never a file name, and a value is never missing or of another kind.
        {"--help after the source", {"video_decode", m2v, "--help"}, 0, "--yuv FILE", ""},
        {"a missing value", {"engine_decode", stream, "--yuv"}, 2, "", "--yuv needs a value"},
        {"a number that is none",
         {"transcode_job", stream, "--title", "one"},
         2,
         "",
         "\"one\" is not a value of --title"},
        {"two sources", {"dvd_titles", subs2, pal}, 2, "", "unexpected"},
        // A value is never another option; "--" ends the options.
        {"an option as a value",
         {"transcode_job", stream, "--profile", "WAV Format", "--out", "--overwrite"},
         2,
         "",
         "--out needs a value (FILE), not the option --overwrite"},
        {"an option as the output", {"ac3_decode", ac3, "--pcm", "--overwrite"}, 2, "", "--pcm needs a value (FILE)"},
        {"-- ends the options", {"ac3_decode", "--", "--help"}, 1, "", "ac3_decode: --help: No such file"},
        {"options before --", {"ac3_decode", "--pcm", (dir / "dashes.pcm"), "--", ac3}, 0, "frames=32 ", ""},
        // Titles count from 1, as dvd_titles (and lsdvd) list them.
        {"dvd_titles numbers from 1", {"dvd_titles", subs2}, 0, "title=1 ", ""},
        {"engine_decode --title 1", {"engine_decode", subs2, "--title", "1"}, 0, "frames=", ""},
        {"engine_decode --title 2 of one", {"engine_decode", subs2, "--title", "2"}, 1, "", "no title 2"},
        {"engine_decode --title 0", {"engine_decode", subs2, "--title", "0"}, 2, "", "--title"},
        {"engine_decode of both outputs to one file",
         {"engine_decode", subs2, "--yuv", dir / "same.raw", "--pcm", dir / "sub/../same.raw"},
         2,
         "",
         "--yuv and --pcm name the same file"},
        {"engine_decode of both outputs to one file, named from the current folder",
         {"engine_decode", subs2, "--yuv", "same.raw", "--pcm", "./same.raw"},
         2,
         "",
         "--yuv and --pcm name the same file"},
        {"engine_decode of both outputs to the null device",
         {"engine_decode", subs2, "--yuv", "/dev/null", "--pcm", "/dev/null"},
         0,
         "frames=",
         ""},
        {"transcode_job --title 1",
         {"transcode_job", subs2, "--title", "1", "--profile", "WAV Format", "--out", (dir / "t1.wav")},
         0,
         "code=0",
         ""},
        {"mpeg_write --title 1",
         {"mpeg_write", subs2, "--title", "1", "--format", "vcd", "--out", (dir / "t1.mpg")},
         0,
         "parts=1",
         ""},
        {"avi_write --title 1",
         {"avi_write", subs2, "--title", "1", "--fourcc", "FMP4", "--audio", "none", "--frames", "5", "--out",
          (dir / "t1.avi")},
         0,
         "frames=5 ",
         ""},
        {"transcode_job --title 3 of two",
         {"transcode_job", pal, "--title", "3", "--profile", "WAV Format", "--out", (dir / "t3.wav")},
         1,
         "",
         "no title 3"},
        // A value outside the documented set is a usage error that says which
        // values there are, or --help says what it does.
        {"engine_decode --coding 0", {"engine_decode", subs2, "--coding", "0"}, 0, "frames=", ""},
        {"engine_decode --coding 1, a reserved coding",
         {"engine_decode", subs2, "--coding", "1"},
         2,
         "",
         "\"1\" is not a value of --coding C (the audio track's coding: 0 AC-3, 2 MPEG, 4 LPCM)"},
        {"engine_decode --coding 7",
         {"engine_decode", subs2, "--coding", "7"},
         2,
         "",
         "\"7\" is not a value of --coding"},
        {"transcode_job --help says what --threads 0 does",
         {"transcode_job", "--help"},
         0,
         "0 (the default) as many as the machine has cores",
         ""},
        {"transcode_job --threads 0",
         {"transcode_job", subs2, "--profile", "WAV Format", "--out", (dir / "threads.wav"), "--threads", "0"},
         0,
         "code=0",
         ""},
        {"transcode_job --threads 257",
         {"transcode_job", subs2, "--profile", "WAV Format", "--out", (dir / "threads.wav"), "--threads", "257"},
         2,
         "",
         "\"257\" is not a value of --threads"},
        {"transcode_job --from 20 --to 10",
         {"transcode_job", subs2, "--profile", "WAV Format", "--out", (dir / "range.wav"), "--from", "20", "--to",
          "10"},
         2,
         "",
         "transcode_job: the range --from 20 --to 10 is reversed: --to must lie after --from"},
        {"transcode_job --from 1 --to 1",
         {"transcode_job", subs2, "--profile", "WAV Format", "--out", (dir / "range.wav"), "--from", "1", "--to", "1"},
         2,
         "",
         "the range --from 1 --to 1 is empty"},
        {"transcode_job --from beyond the title",
         {"transcode_job", subs2, "--profile", "WAV Format", "--out", (dir / "range.wav"), "--from", "20"},
         1,
         "",
         "transcode_job: the range from 20 s is not in the title"},
        // FFmpeg's own log lines only with --verbose.
        {"transcode_job without --verbose",
         {"transcode_job", subs2, "--profile", "MPEG-4 Video Format", "--out", (dir / "v.mp4")},
         0,
         "code=0",
         ""},
        {"transcode_job --verbose",
         {"transcode_job", subs2, "--profile", "MPEG-4 Video Format", "--out", (dir / "v.mp4"), "--overwrite",
          "--verbose"},
         0,
         "code=0",
         "[aac @ 0x"},
        // engine_decode's --subtitle counts the title's subpictures from 0 as the others do.
        {"engine_decode --subtitle 1 of two", {"engine_decode", subs2, "--subtitle", "1"}, 0, "frames=", ""},
        {"engine_decode --subtitle 2 of two",
         {"engine_decode", subs2, "--subtitle", "2"},
         1,
         "",
         "no subtitle 2: its subtitles are 0 to 1"},
        // The profiles by name.
        {"--list-profiles", {"transcode_job", "--list-profiles"}, 0, "DVD Video Format\n", ""},
        {"an unknown profile",
         {"transcode_job", stream, "--profile", "dvd", "--out", (dir / "p.vob")},
         2,
         "",
         "unknown profile \"dvd\"; the nearest are \"DVD Video Format\""},
        // "-": standard input where a stream makes sense, and said where not.
        {"video_decode -", {"video_decode", "-"}, 0, "frames=" + std::to_string(m2vPictures) + " ", "", m2v},
        {"ac3_decode -", {"ac3_decode", "-"}, 0, "frames=", "", ac3},
        {"mpa_decode -", {"mpa_decode", "-"}, 0, "frames=", "", mp2},
        {"mpeg_video_encode --yuv -",
         {"mpeg_video_encode", "--yuv", "-", "--size", "64x48", "--rate", "25", "--format", "vcd", "--out",
          (dir / "e.m1v")},
         0,
         "frames=5 ",
         "",
         yuv},
        {"mpa_encode --pcm -",
         {"mpa_encode", "--pcm", "-", "--rate", "48000", "--bitrate", "192", "--out", (dir / "e.mp2")},
         0,
         "frames=",
         "",
         raw},
        {"transcode_job -",
         {"transcode_job", "-", "--profile", "WAV Format", "--out", (dir / "s.wav")},
         1,
         "",
         "standard input"},
        {"mpeg_write --out -", {"mpeg_write", stream, "--format", "vcd", "--out", "-"}, 1, "", "standard output"},
        // One line for each failure.
        {"engine_decode of no file", {"engine_decode", missing}, 1, "", "engine_decode: "},
        {"dvd_titles of a bad IFO", {"dvd_titles", badIfo}, 1, "", "dvd_titles: "},
        {"ac3_decode of no file", {"ac3_decode", missing}, 1, "", "No such file"},
        {"mpa_decode of no file", {"mpa_decode", missing}, 1, "", "No such file"},
        {"video_decode of no pictures", {"video_decode", audioOnly}, 1, "", "no picture"},
        {"mpeg_write over a file",
         {"mpeg_write", stream, "--format", "vcd", "--out", taken},
         1,
         "",
         "mpeg_write: " + taken + " exists: pass --overwrite to replace it"},
        {"avi_write of an unknown compressor",
         {"avi_write", stream, "--fourcc", "ABCD", "--audio", "none", "--out", (dir / "a.avi")},
         1,
         "",
         "avi_write: "},
        {"mpeg_video_encode of no file",
         {"mpeg_video_encode", "--yuv", missing, "--size", "64x48", "--rate", "25", "--out", (dir / "n.m1v")},
         1,
         "",
         "No such file"},
        // A source that is not there: one line with the system's reason.
        {"transcode_job of no file",
         {"transcode_job", missing, "--profile", "WAV Format", "--out", (dir / "m.wav")},
         1,
         "",
         "transcode_job: cannot open " + missing + ": No such file or directory"},
        {"mpeg_write of no file",
         {"mpeg_write", missing, "--format", "vcd", "--out", (dir / "m.mpg")},
         1,
         "",
         "mpeg_write: cannot open " + missing + ": No such file or directory"},
        {"avi_write of no file",
         {"avi_write", missing, "--fourcc", "MJPG", "--out", (dir / "m.avi")},
         1,
         "",
         "avi_write: cannot open " + missing + ": No such file or directory"},
        // An empty source name is a usage error.
        {"dvd_titles of an empty name", {"dvd_titles", ""}, 2, "", "an empty SOURCE names no file"},
        {"engine_decode of an empty name", {"engine_decode", ""}, 2, "", "an empty SOURCE names no file"},
        {"video_decode of an empty name", {"video_decode", ""}, 2, "", "an empty SOURCE names no file"},
        {"transcode_job of an empty name",
         {"transcode_job", "", "--profile", "WAV Format", "--out", (dir / "e.wav")},
         2,
         "",
         "an empty SOURCE names no file"},
        {"mpa_encode of an empty name",
         {"mpa_encode", "--pcm", "", "--rate", "48000", "--bitrate", "192", "--out", (dir / "e.mp2")},
         2,
         "",
         "an empty --pcm names no file"},
        {"mpa_encode at no rate of layer II",
         {"mpa_encode", "--pcm", raw, "--rate", "48000", "--bitrate", "100", "--out", (dir / "n.mp2")},
         2,
         "",
         "\"100\" is not a value of --bitrate KBITS (the bit rate, one of layer II's: 32, 48"},
        {"transcode_job --help says what code= means",
         {"transcode_job", "--help"},
         0,
         "C 0 for a whole conversion, 12 when the input ended early, 13 when it was\ndamaged",
         ""},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = c.argv[0];
        c.argv[0] = ToolPath(program);
        std::string out, err;
        const int status = RunToolStatus(c.argv, &out, &err, c.input);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        if (c.status == 0 && c.argv[1] == "--help") {
            EXPECT_TRUE(err.empty()) << err;
            EXPECT_NE(out.find("--help"), std::string::npos) << out;
        }
        if (c.status == 0 && std::find(c.argv.begin(), c.argv.end(), "--verbose") == c.argv.end()) {
            EXPECT_EQ(err.find(" @ 0x"), std::string::npos) << err;
        }
        if (c.status == 2) {
            EXPECT_EQ(err.rfind(program + ": ", 0), 0u) << err;
            EXPECT_NE(err.find("usage: " + program), std::string::npos) << err;
        }
        if (c.status == 1) {
            // One line, the program's name first, no window caption, no summary.
            EXPECT_EQ(Lines(err).size(), 1u) << err;
            EXPECT_EQ(err.rfind(program + ": ", 0), 0u) << err;
            EXPECT_EQ(err.find('['), std::string::npos) << err;
            EXPECT_EQ(out.find('='), std::string::npos) << out;
        }
    }
    // The output of a refused run was not touched.
    std::ifstream earlier(taken);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier output");

    // The profile names: every profile, each once, each taken by --profile.
    std::string names;
    ASSERT_EQ(RunToolStatus({ToolPath("transcode_job"), "--list-profiles"}, &names, nullptr), 0);
    const std::vector<std::string> listed = Lines(names);
    EXPECT_EQ(listed.size(), 28u) << names;
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << names;
}

// Runs argv with its standard output into a pipe whose reading end is
// closed and SIGPIPE at its default, standard error into the file `errors`:
// the exit status, 128 + N for signal N.
int RunIntoClosedPipe(const std::vector<std::string>& argv, const std::string& errors)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    ::close(fds[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(fds[1], 1);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        std::vector<char*> words;
        for (const std::string& word : argv)
            words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        ::execv(words[0], words.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What standard output could not take is a failure, said as the other
// programs say it: a full device (a copy of /dev/full) fails the run with
// the system's reason, and a reader that went away (a pipe whose reading end
// is closed) stops it as the signal does, with its line.
TEST(CommandLine, StandardOutputThatCannotBeWrittenIsSaid)
{
    std::string pal, subs;
    ASSERT_FIXTURE("dvd_pal", &pal);
    ASSERT_FIXTURE("subs2.mpg", &subs);
    const std::vector<std::vector<std::string>> listings = {{"transcode_job", "--list-profiles"},
                                                            {"dvd_titles", pal},
                                                            {"engine_decode", subs},
                                                            {"transcode_job", "--help"}};
    for (const auto& listing : listings) {
        const std::string program = listing[0];
        SCOPED_TRACE(program + " " + listing[1]);
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" > /dev/full", "sh", ToolPath(program)};
        argv.insert(argv.end(), listing.begin() + 1, listing.end());
        std::string out, err;
        EXPECT_EQ(RunToolStatus(argv, &out, &err), 1) << err;
        EXPECT_EQ(err, program + ": cannot write standard output: No space left on device\n");

        // A pipe whose reader is gone, SIGPIPE as a shell leaves it (--help
        // is printed before the program handles signals: it ends as
        // coreutils' programs do, by the signal).
        if (listing[1] == "--help")
            continue;
        const TempFolder dir;
        const std::string said = dir / "closed_pipe.txt";
        std::vector<std::string> words = {ToolPath(program)};
        words.insert(words.end(), listing.begin() + 1, listing.end());
        const int status = RunIntoClosedPipe(words, said);
        std::ifstream saidFile(said);
        out.assign(std::istreambuf_iterator<char>(saidFile), {});
        EXPECT_EQ(status, 128 + 13) << out;
        EXPECT_NE(out.find(program + ": stopped by signal 13"), std::string::npos) << out << err;
        // What the reader took stays with it: no word of an output not written.
        EXPECT_EQ(out.find("not written"), std::string::npos) << out;
    }
    // Pictures into the pipe and the sound into a file: the file is not put
    // in place, and the line says so.
    const TempFolder dir;
    const std::string said = dir / "said.txt", pcm = dir / "sound.pcm";
    EXPECT_EQ(RunIntoClosedPipe({ToolPath("engine_decode"), subs, "--yuv", "-", "--pcm", pcm}, said), 128 + 13);
    std::ifstream saidFile(said);
    const std::string line((std::istreambuf_iterator<char>(saidFile)), {});
    EXPECT_EQ(line, "engine_decode: stopped by signal 13; no output file was put in place\n");
    EXPECT_FALSE(std::filesystem::exists(pcm));
}

// The built-in writer's buffer warnings are one line in a user's words, with
// no internal names.
TEST(CommandLine, WriterWarningsAreOneLineInWords)
{
    const TempFolder dir;
    std::string stream;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    std::string out, err;
    ASSERT_EQ(
        RunToolStatus({ToolPath("mpeg_write"), stream, "--format", "vcd", "--bitrate", "5", "--out", (dir / "low.mpg")},
                      &out, &err),
        0)
        << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_EQ(err.rfind("mpeg_write: warning: the file may not play back correctly: ", 0), 0u) << err;
    EXPECT_NE(err.find("at 5 kbit/s"), std::string::npos) << err;
    for (const char* internal : {"MPEGEnc", "VBV", "padd", "underflows"})
        EXPECT_EQ(err.find(internal), std::string::npos) << internal << ": " << err;
}

// "-" as an output: the bytes go to standard output and the summary to
// standard error, where it does not mix with them; the same bytes as a file.
TEST(CommandLine, DashWritesToStandardOutput)
{
    const TempFolder dir;
    std::string m2v, mp2;
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.mp2", &mp2);
    const struct {
        const char* program;
        std::string source;
        const char* option;
    } cases[] = {{"video_decode", m2v, "--yuv"}, {"mpa_decode", mp2, "--pcm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::string piped, err, summary;
        ASSERT_EQ(RunToolStatus({ToolPath(c.program), c.source, c.option, "-"}, &piped, &err), 0) << err;
        EXPECT_EQ(err.rfind("frames=", 0), 0u) << err;
        const std::string file = (dir / "out.raw");
        ASSERT_EQ(RunToolStatus({ToolPath(c.program), c.source, c.option, file, "--overwrite"}, &summary, nullptr), 0);
        std::ifstream in(file, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(piped == written) << piped.size() << " bytes piped, " << written.size() << " written";
    }
}

// A disc image is read by dvd_titles for what it holds, whatever its name:
// the same titles as the folder it was made of (and as many as lsdvd finds);
// the programs that convert a title say that they want the mounted folder.
TEST(CommandLine, DiscImageIsToldByItsContent)
{
    const TempFolder dir;
    std::string folder, iso;
    ASSERT_FIXTURE("dvd_pal", &folder);
    ASSERT_FIXTURE("dvd_pal.iso", &iso);
    const std::string renamed = (dir / "disc.bin");
    std::filesystem::copy_file(iso, renamed);
    std::string fromFolder, fromImage, fromSwitch, err;
    ASSERT_EQ(RunToolStatus({ToolPath("dvd_titles"), folder}, &fromFolder, nullptr), 0);
    ASSERT_EQ(RunToolStatus({ToolPath("dvd_titles"), renamed}, &fromImage, &err), 0) << err;
    ASSERT_EQ(RunToolStatus({ToolPath("dvd_titles"), "--image", iso}, &fromSwitch, nullptr), 0);
    EXPECT_EQ(fromImage, fromFolder);
    EXPECT_EQ(fromSwitch, fromFolder);
    std::string lsdvd;
    RunToolStatus({"lsdvd", iso}, &lsdvd, nullptr);
    std::size_t lsdvdTitles = 0;
    for (const std::string& line : Lines(lsdvd))
        lsdvdTitles += line.rfind("Title: ", 0) == 0;
    std::size_t ourTitles = 0;
    for (const std::string& line : Lines(fromImage))
        ourTitles += line.rfind("title=", 0) == 0;
    EXPECT_EQ(ourTitles, lsdvdTitles) << lsdvd;
    EXPECT_NE(fromImage.find("title=2 "), std::string::npos) << fromImage;

    for (const char* program : {"engine_decode", "transcode_job"}) {
        SCOPED_TRACE(program);
        std::vector<std::string> argv = {ToolPath(program), renamed};
        if (std::string(program) == "transcode_job")
            argv.insert(argv.end(), {"--profile", "WAV Format", "--out", (dir / "x.wav")});
        std::string out;
        EXPECT_EQ(RunToolStatus(argv, &out, &err), 1);
        EXPECT_NE(err.find("is a disc image"), std::string::npos) << err;
        EXPECT_NE(err.find("VIDEO_TS folder"), std::string::npos) << err;
    }
}

// The progress line: on a terminal (a pseudo-terminal made by script(1)) one
// line rewritten in place with the percent, the rate and the time left; into
// a pipe or file nothing of it.
TEST(CommandLine, ProgressOnlyOnATerminal)
{
    const TempFolder dir;
    std::string subs2;
    ASSERT_FIXTURE("dvd_subs2", &subs2);
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"engine_decode", {subs2}},
        {"transcode_job", {subs2, "--profile", "WAV Format", "--out", (dir / "p.wav"), "--overwrite"}},
        {"mpeg_write", {subs2, "--format", "vcd", "--out", (dir / "p.mpg"), "--overwrite"}},
        {"avi_write", {subs2, "--fourcc", "FMP4", "--audio", "none", "--out", (dir / "p.avi"), "--overwrite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> argv = {ToolPath(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        ASSERT_EQ(RunToolStatus(argv, &out, &err), 0) << err;
        EXPECT_EQ(err.find("pictures/s"), std::string::npos) << err;
        EXPECT_EQ(err.find('\r'), std::string::npos) << err;

        std::string command;
        for (const std::string& a : argv)
            command += "'" + a + "' ";
        std::string terminal;
        ASSERT_EQ(RunToolStatus({"script", "-qec", command + "2>&1 >/dev/null", "/dev/null"}, &terminal, &err), 0)
            << err;
        EXPECT_NE(terminal.find("\r"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("% "), std::string::npos) << terminal;
        EXPECT_NE(terminal.find("pictures/s"), std::string::npos) << terminal;
        EXPECT_NE(terminal.find(" left"), std::string::npos) << terminal;
        // The line is taken away at the end: nothing is left standing on it.
        EXPECT_NE(terminal.find("\r\033[K"), std::string::npos) << terminal;
    }
}

}  // namespace
