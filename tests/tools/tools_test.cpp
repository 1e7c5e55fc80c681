// The command-line programs as a user runs them: every failure prints its
// reason and ends with a non-zero status (write errors, a stream without
// pictures, an unreadable IFO, an output folder that takes no file), the
// video decoder reads an elementary stream from a FIFO, the converter never
// writes over a file of its source, and its --from/--to convert the times
// they name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/fixtures.h"
#include "tests/support/seek_oracle.h"
#include "tests/support/stream_edits.h"

extern char** environ;

namespace {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it was killed or timed out
    std::string out, err;
};

// A program of the build beside this test's folder: tools/NAME, bench/NAME.
std::string BuiltProgram(const std::string& folder, const std::string& name)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return name;
    const std::string exe(self);
    return exe.substr(0, exe.rfind('/')) + "/../" + folder + "/" + name;
}
std::string ToolPath(const std::string& name) { return BuiltProgram("tools", name); }

// Runs a program (no shell) with both outputs collected; killed after
// `seconds` (status -1).
ProgramRun RunProgram(const std::vector<std::string>& argv, int seconds = 120)
{
    ProgramRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    bool timedOut = false;
    for (int open = spawned == 0 ? 2 : 0; open > 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && !timedOut && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "kestomar_tools_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override
    {
        chmod(dir.c_str(), 0755);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

TEST_F(Tools, WriteErrorsEndWithTheirMessageAndAFailureStatus)
{
    const struct {
        const char* tool;
        const char* fixture;
        const char* option;
    } cases[] = {
        {"video_decode", "video_m2_prog.m2v", "--yuv"},   {"engine_decode", "ps_mpeg2.mpg", "--yuv"},
        {"engine_decode", "ps_mpeg2.mpg", "--pcm"},       {"mpa_decode", "mpa_ffmpeg_48000_stereo_64.mp2", "--pcm"},
        {"ac3_decode", "ac3_stereo_48_192.ac3", "--pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.option);
        std::string input;
        ASSERT_FIXTURE(c.fixture, &input);
        const ProgramRun run = RunProgram({ToolPath(c.tool), input, c.option, "/dev/full"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(std::string(c.tool) + ": cannot write /dev/full"), std::string::npos) << run.err;
    }
}

// The encoders of raw input and the title decoder say what they could not
// read, write or code, and never end on an abort: a folder as the input, a
// device that takes no byte, an input that ends inside a picture or a
// sample, an output that cannot be put in place, a path the system cannot
// look at.
TEST_F(Tools, EveryReadWriteOrPathFailureIsSaid)
{
    const int pictureBytes = 352 * 288 * 3 / 2;
    const std::string yuv = dir + "/in.yuv", pcm = dir + "/odd.pcm";
    std::ofstream(yuv, std::ios::binary) << std::string(pictureBytes + pictureBytes / 2, '\x80');
    // Two frames of stereo and one value more: a left channel without its right.
    std::ofstream(pcm, std::ios::binary) << std::string(2 * (2 * 2 * 1152 + 1), '\x10');
    std::filesystem::create_directory(dir + "/folder");
    std::filesystem::create_symlink(dir + "/loop_b", dir + "/loop_a");
    std::filesystem::create_symlink(dir + "/loop_a", dir + "/loop_b");
    const std::string tooLong = dir + "/" + std::string(5000, 'x') + ".mpg";
    auto video = [&](const std::string& in, const std::string& out) {
        return std::vector<std::string>{ToolPath("mpeg_video_encode"),
                                        "--yuv",
                                        in,
                                        "--size",
                                        "352x288",
                                        "--rate",
                                        "25",
                                        "--format",
                                        "vcd",
                                        "--out",
                                        out};
    };
    auto audio = [&](const std::string& out) {
        return std::vector<std::string>{
            ToolPath("mpa_encode"), "--pcm", pcm, "--rate", "48000", "--bitrate", "192", "--out", out};
    };
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int status;
        std::string says;
    } cases[] = {
        {"a folder as pictures", video(dir + "/folder", dir + "/a.m1v"), 1, "cannot read " + dir + "/folder"},
        {"a device that takes nothing", video(yuv, "/dev/full"), 1, "cannot write /dev/full"},
        {"half a picture left over", video(yuv, dir + "/b.m1v"), 0,
         std::to_string(pictureBytes / 2) + " bytes after the last whole 352x288 picture"},
        {"half a stereo sample", audio(dir + "/c.mp2"), 0, ""},
        {"a folder as the stream", audio(dir + "/folder"), 1, "is a folder"},
        {"an empty output name", audio(""), 1, "no output file was named"},
        {"a loop of links", {ToolPath("engine_decode"), dir + "/loop_a"}, 1, "engine_decode:"},
        {"a path too long", {ToolPath("engine_decode"), tooLong}, 1, "engine_decode:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram(c.argv);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/a.m1v"));
    // The coded stream of the odd sample holds both frames.
    std::string frames;
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                         "default=nw=1:nk=1", dir + "/c.mp2"},
                        &frames));
    EXPECT_EQ(std::atoi(frames.c_str()), 3);
}

TEST_F(Tools, VideoDecodeOfAStreamWithoutPicturesFails)
{
    const std::string audioOnly = dir + "/audio.mpg";
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "mp2",
                         "-f", "mpeg", audioOnly},
                        &ignored));
    const ProgramRun run = RunProgram({ToolPath("video_decode"), audioOnly});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no picture"), std::string::npos) << run.err;
}

// The elementary stream is told by its first bytes and read on from the same
// FIFO: every picture ffprobe counts in the file.
TEST_F(Tools, VideoDecodeReadsAnElementaryStreamFromAFifo)
{
    std::string m2v;
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    std::string count;
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                         "default=nw=1:nk=1", m2v},
                        &count));
    const std::string fifo = dir + "/video.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that goes away fails the write, not the test
    std::thread writer([&] {
        std::ifstream in(m2v, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Waits for the reader without blocking for ever.
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 3000; ++tries) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    const ProgramRun run = RunProgram({ToolPath("video_decode"), fifo}, 60);
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("frames=" + std::to_string(std::atoi(count.c_str())) + " ", 0), 0u) << run.out;
}

TEST_F(Tools, DvdTitlesSaysWhyAnIfoCannotBeRead)
{
    const std::string ifo = dir + "/VTS_01_0.IFO";
    std::ofstream(ifo, std::ios::binary) << std::string(3000, '\x5A');
    const ProgramRun run = RunProgram({ToolPath("dvd_titles"), ifo});
    EXPECT_EQ(run.status, 1);
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    const std::string reason = LangText(kLangErrorSection, kLangNotAnIfo);
    ASSERT_FALSE(reason.empty());
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
}

// The folder the output cannot be written in is named; a file of the source
// is never written over.
TEST_F(Tools, TranscodeJobSaysWhichOutputItCannotWrite)
{
    std::string stream;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    const std::string readOnly = dir + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    // The superuser writes in any folder of its own; /sys takes no new file from anyone.
    const std::string closed = geteuid() == 0 ? std::string("/sys") : readOnly;
    for (const std::string& folder : {dir + "/missing", closed}) {
        SCOPED_TRACE(folder);
        const ProgramRun run = RunProgram(
            {ToolPath("transcode_job"), stream, "--profile", "WAV Format", "--out", folder + "/out.wav", "--to", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("\"" + folder + "\""), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out.wav"));
    }

    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    std::filesystem::copy(dvd, dir + "/dvd", std::filesystem::copy_options::recursive);
    const std::string ifo = dir + "/dvd/VIDEO_TS/VTS_01_0.IFO";
    const auto before = std::filesystem::file_size(ifo);
    const ProgramRun run = RunProgram(
        {ToolPath("transcode_job"), dir + "/dvd", "--profile", "MPEG-4 Video Format", "--out", ifo, "--to", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("input"), std::string::npos) << run.err;
    EXPECT_EQ(std::filesystem::file_size(ifo), before);
}

// transcode_job --from/--to on titles of very uneven bit rate (where a time
// taken in proportion to the sectors lies seconds away): exit status 0, the
// range's frames at the output's 25 a second (the summary says what the file
// holds, as ffprobe counts it), and the file begins with ffmpeg's picture of
// the start time.
TEST_F(Tools, TranscodeJobRangeConvertsTheTimesItNames)
{
    const struct {
        const char* source;  // fixture opened
        const char* file;    // what ffmpeg decodes
        int width, height;
        double rate;
        const char* from;
        const char* to;
        int frames;
    } cases[] = {
        {"ps_rate.mpg", "ps_rate.mpg", 352, 288, 25, "0.1", "0.9", 20},
        {"ps_rate.mpg", "ps_rate.mpg", 352, 288, 25, "7.1", "7.7", 15},
        {"dvd_rate_ntsc", "dvd_rate_ntsc/VIDEO_TS/VTS_01_1.VOB", 352, 240, 30000.0 / 1001, "3", "4", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.from + "-" + c.to);
        std::string source;
        ASSERT_FIXTURE(c.source, &source);
        const std::string out = dir + "/range.vob";
        const ProgramRun run =
            RunProgram({ToolPath("transcode_job"), source, "--profile", "MPEG-2 Video Format", "--out", out, "--from",
                        c.from, "--to", c.to, "--threads", "1", "--overwrite"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("frames=" + std::to_string(c.frames) + " rate=25.000 ", 0), 0u) << run.out;
        EXPECT_EQ(ProbeFrameCount(out, "v:0"), c.frames);
        OracleStretch stretch;
        stretch.file = FixturePath(c.file);
        stretch.rate = c.rate;
        stretch.width = c.width;
        stretch.height = c.height;
        ASSERT_TRUE(DecodeStretch(&stretch));
        std::string first;
        ASSERT_TRUE(
            RunTool({"ffmpeg", "-v", "error", "-i", out, "-vf", "extractplanes=y", "-frames:v", "1", "-f", "rawvideo",
                     "-pix_fmt", "gray", "-s", std::to_string(c.width) + "x" + std::to_string(c.height), "-"},
                    &first));
        ASSERT_EQ(first.size(), static_cast<size_t>(c.width) * c.height);
        const int expected = stretch.IndexAt(std::atof(c.from));
        // Encoded again at 6 Mb/s, grain keeps about 28 dB; its neighbours are
        // far below that.
        const PictureMatch match = BestMatch(stretch, reinterpret_cast<const uint8_t*>(first.data()), expected);
        EXPECT_EQ(match.index, expected) << match.psnr << " dB";
        EXPECT_GE(match.psnr, 25.0);
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }

    // A stream whose time stamps stand still converts from the estimate, and
    // says so in one line.
    std::string stream;
    ASSERT_FIXTURE("ps_rate.mpg", &stream);
    std::ifstream in(stream, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir + "/standing.mpg", std::ios::binary) << StandingClock(bytes);
    const ProgramRun run = RunProgram({ToolPath("transcode_job"), dir + "/standing.mpg", "--profile", "WAV Format",
                                       "--out", dir + "/standing.wav", "--from", "5", "--to", "6"});
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t warning = run.err.find("transcode_job: warning: the source's time stamps cannot place 5 s");
    EXPECT_NE(warning, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("warning", run.err.find('\n', warning)), std::string::npos) << run.err;
}

// A benchmark gives a rate only for a title it read whole: on a stream that
// its input cannot read to the end it fails and says so; when it can, it
// read the video bytes ffprobe finds.
TEST_F(Tools, DemuxBenchRatesOnlyAWholeTitle)
{
    std::string vcd;
    ASSERT_FIXTURE("ps_mpeg1.mpg", &vcd);
    std::string sizes;
    ASSERT_TRUE(RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", vcd},
        &sizes));
    long long videoBytes = 0;
    std::istringstream lines(sizes);
    for (long long size = 0; lines >> size;)
        videoBytes += size;
    const std::string bench = BuiltProgram("bench", "demux_bench");
    if (::access(bench.c_str(), X_OK) != 0)
        GTEST_SKIP() << "built without the benchmarks (KESTOMAR_BENCH=OFF)";
    const ProgramRun run = RunProgram({bench, vcd, "1"});
    if (run.status == 0) {
        EXPECT_NE(run.out.find("video bytes: " + std::to_string(videoBytes) + ","), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("no rate is given"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("sectors/s"), std::string::npos) << run.out;
    }
}

// The number after "key=" in a program's summary line, -1 when absent.
long SummaryValue(const std::string& out, const std::string& key)
{
    const std::size_t at = out.find(key + "=");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + key.size() + 1);
}

// Pictures ffprobe counts in the video of a file.
long ProbePictures(const std::string& path) { return ProbeFrameCount(path, "v:0"); }

// Frame pictures all marked as top fields (ffmpeg's stream with
// picture_structure 01 in every picture coding extension) pair with nothing:
// the video decoder and engine control decode them to the end, drop the
// fields without a partner and exit with status 3, saying the video is damaged.
TEST_F(Tools, FieldsWithoutPartnersAreDecodedToTheEndAndReported)
{
    const std::string m2v = dir + "/fields.m2v", mpg = dir + "/fields.mpg";
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=32x32:rate=25",
                         "-frames:v", "6", "-c:v", "mpeg2video", "-bf", "2", "-f", "mpeg2video", m2v},
                        &ignored));
    std::string bytes;
    {
        std::ifstream in(m2v, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int marked = 0;
    for (std::size_t at = bytes.find(std::string("\0\0\1\xB5", 4)); at != std::string::npos && at + 6 < bytes.size();
         at = bytes.find(std::string("\0\0\1\xB5", 4), at + 4)) {
        if ((uint8_t(bytes[at + 4]) >> 4) != 8)
            continue;  // picture coding extension
        bytes[at + 6] = char((uint8_t(bytes[at + 6]) & 0xFC) | 1);
        ++marked;
    }
    ASSERT_EQ(marked, 6);
    std::ofstream(m2v, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(RunTool(
        {"ffmpeg", "-v", "error", "-nostdin", "-f", "mpegvideo", "-i", m2v, "-c", "copy", "-f", "vob", mpg}, &ignored));
    const struct {
        const char* tool;
        std::string source;
    } cases[] = {{"video_decode", m2v}, {"video_decode", mpg}, {"engine_decode", mpg}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.source);
        const ProgramRun run = RunProgram({ToolPath(c.tool), c.source});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.rfind("frames=", 0), 0u) << run.out;
    }
}

// One damaged byte in a sequence header repeated mid-title (a forbidden frame
// rate code in a VideoCD, a zero width in a DVD title) loses nothing: the last
// good header stays in force, all 1500 pictures of the 60 s title are
// converted, and the job says the input was damaged (code 13), not that it
// ended early (code 12).
TEST_F(Tools, DamagedRepeatedSequenceHeaderIsDamageNotAnEarlyEnd)
{
    for (const char* fixture : {"vcd_60s_bad_rate.mpg", "dvd_60s_bad_size"}) {
        SCOPED_TRACE(fixture);
        std::string source;
        ASSERT_FIXTURE(fixture, &source);
        const ProgramRun run = RunProgram({ToolPath("transcode_job"), source, "--profile", "MPEG-4 Video Format",
                                           "--out", dir + "/out.mp4", "--overwrite"},
                                          600);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(SummaryValue(run.out, "code"), 13) << run.out;
        EXPECT_NEAR(SummaryValue(run.out, "frames"), 1500, 2) << run.out;
        EXPECT_NEAR(ProbePictures(dir + "/out.mp4"), 1500, 2);
        EXPECT_EQ(run.err.find("ended early"), std::string::npos) << run.err;
    }
}

// An NTSC part joined to a PAL part: each part keeps its own rate, so at 25
// frames a second the NTSC part gives 25/29.97 of its pictures and the PAL
// part all of its own (ffprobe counts each part).
TEST_F(Tools, FrameRateChangeInsideAStreamIsFollowed)
{
    std::string joined, ntsc, pal;
    ASSERT_FIXTURE("rates_ntsc_pal.mpg", &joined);
    ASSERT_FIXTURE("rates_ntsc_part.mpg", &ntsc);
    ASSERT_FIXTURE("rates_pal_part.mpg", &pal);
    const long ntscPictures = ProbePictures(ntsc), palPictures = ProbePictures(pal);
    ASSERT_GT(ntscPictures, 0);
    ASSERT_GT(palPictures, 0);
    const long expected = std::lround(ntscPictures * 25.0 * 1001.0 / 30000.0) + palPictures;
    const ProgramRun run = RunProgram({ToolPath("engine_decode"), joined, "--rate", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(SummaryValue(run.out, "frames"), expected, 2) << run.out;
}

}  // namespace

namespace {

// The rate in a program's summary line ("rate=25.000").
double SummaryRate(const std::string& out)
{
    const std::size_t at = out.find("rate=");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 5);
}

// ffprobe's rate of a file's video (r_frame_rate), in pictures a second.
double ProbeRate(const std::string& path)
{
    std::string out;
    if (!RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                  "default=nw=1:nk=1", path},
                 &out))
        return -1;
    const double num = std::atof(out.c_str());
    const std::size_t slash = out.find('/');
    const double den = slash == std::string::npos ? 1 : std::atof(out.c_str() + slash + 1);
    return den > 0 ? num / den : -1;
}

// The summary lines say what was written: transcode_job the pictures its
// output holds and their rate (an NTSC title made 25 frames a second has 25
// a second, not its 29.97), engine_decode the frames of its raw video and the
// rate they are at (25 a second unless --rate says otherwise), which played
// at that rate last as long as the title. ffprobe counts the files, and the
// title's length.
TEST_F(Tools, SummariesSayWhatWasWritten)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_rate_ntsc", &dvd);
    const std::string vob = FixturePath("dvd_rate_ntsc/VIDEO_TS/VTS_01_1.VOB");
    const double title = ProbeSeconds({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=duration", "-of", "default=nw=1:nk=1", vob});
    ASSERT_GT(title, 11.0);
    const struct {
        const char* profile;
        const char* extension;
        const char* from;
        const char* to;
    } jobs[] = {
        {"MPEG-4 Video Format", "mp4", nullptr, nullptr},
        {"AVI - Audio-Video Interleaved", "avi", "3", "7"},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.profile);
        const std::string out = dir + "/out." + job.extension;
        std::vector<std::string> argv = {
            ToolPath("transcode_job"), dvd, "--profile", job.profile, "--out", out, "--threads", "1"};
        if (job.from)
            argv.insert(argv.end(), {"--from", job.from, "--to", job.to});
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(SummaryValue(run.out, "frames"), ProbePictures(out)) << run.out;
        EXPECT_NEAR(SummaryRate(run.out), ProbeRate(out), 0.001) << run.out;
        const double seconds = job.from ? std::atof(job.to) - std::atof(job.from) : title;
        EXPECT_NEAR(SummaryValue(run.out, "frames"), seconds * SummaryRate(run.out), 1.0) << run.out;
    }
    for (const char* rate : {"", "3"}) {
        SCOPED_TRACE(std::string("--rate ") + rate);
        const std::string yuv = dir + "/out.yuv";
        std::vector<std::string> argv = {ToolPath("engine_decode"), dvd, "--yuv", yuv, "--overwrite"};
        if (*rate)
            argv.insert(argv.end(), {"--rate", rate});
        const ProgramRun run = RunProgram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NEAR(SummaryRate(run.out), *rate ? 30000.0 / 1001 : 25.0, 0.001) << run.out;
        const long frames = SummaryValue(run.out, "frames");
        EXPECT_EQ(static_cast<long>(std::filesystem::file_size(yuv) / (352 * 240 * 3 / 2)), frames);
        EXPECT_NEAR(frames / SummaryRate(run.out), title, 1.5 / SummaryRate(run.out)) << run.out;
    }
    const ProgramRun help = RunProgram({ToolPath("engine_decode"), "--help"});
    EXPECT_NE(help.out.find("2 25 (default)"), std::string::npos) << help.out;
}

// A title whose VOB is cut short (about 6 s in of its 20 s, which its IFO still
// lists): a range whose start lies past the cut has no picture to write. It
// ends at once with one line that names the sector the input ends in, exit
// status 1 and no file; a range across the cut converts what can be read
// and ends with status 3.
TEST_F(Tools, RangePastTheEndOfACutTitleWritesNothing)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_cut_pal", &dvd);
    long sector = -1;
    std::ifstream(dvd + "/cut_sector.txt") >> sector;
    ASSERT_GT(sector, 0);
    const std::string out = dir + "/o.wav";
    for (const char* from : {"10", "6.5", "15"}) {
        SCOPED_TRACE(from);
        const ProgramRun run = RunProgram(
            {ToolPath("transcode_job"), dvd, "--profile", "WAV Format", "--out", out, "--from", from, "--to", "19"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find("The input ends at sector " + std::to_string(sector) + ","), run.err.find(':') + 2)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    const ProgramRun across = RunProgram(
        {ToolPath("transcode_job"), dvd, "--profile", "WAV Format", "--out", out, "--from", "3", "--to", "8"});
    EXPECT_EQ(across.status, 3) << across.err;
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_NE(across.err.find("The input ended early at sector " + std::to_string(sector)), std::string::npos)
        << across.err;
}

// SIGTERM that comes while the program searches for a range's start stops
// the run there: status 128 + 15, the line that says so, no file. The
// signal is sent from inside the first read of the middle of the cell that
// holds --from (bytes that opening the title does not read: it reads only
// the ends of each cell), so it lands in the search and the pictures
// dropped to the time, before any picture is converted.
TEST_F(Tools, AStopSignalDuringTheSearchForARangeEndsTheRun)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_cells_ntsc", &dvd);
    const std::string ifo = dvd + "/VIDEO_TS/VTS_01_0.IFO", vob = dvd + "/VIDEO_TS/VTS_01_1.VOB";
    const TitleTable* table = IfoOpen(ifo.c_str());
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->Titles.at(0).Cells.size(), 9u);  // cells of 20 s: 130.5 s lies in the seventh
    const CellEntry cell = table->Titles[0].Cells[6];
    const long long first = 2048LL * cell.FirstSector, last = 2048LL * (cell.LastSector + 1);
    const std::string out = dir + "/range.wav";
    const ProgramRun run =
        RunProgram({"env", std::string("LD_PRELOAD=") + KESTOMAR_SIGNAL_AT_READ,
                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "KESTOMAR_SIGNAL_FILE=" + vob,
                    "KESTOMAR_SIGNAL_FROM=" + std::to_string(first + (last - first) / 4),
                    "KESTOMAR_SIGNAL_TO=" + std::to_string(last - (last - first) / 4), ToolPath("transcode_job"), dvd,
                    "--profile", "WAV Format", "--out", out, "--from", "130.5", "--to", "132"});
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_NE(run.err.find("transcode_job: stopped by signal 15"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
