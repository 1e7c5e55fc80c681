// What the programs say and how they end, as a user meets it: a pipe as a
// title's source is refused at once, while the decoders of raw streams read
// one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// argv with its first word, a program of tools/, made its path.
std::vector<std::string> Program(std::vector<std::string> argv)
{
    argv[0] = ToolPath(argv[0]);
    return argv;
}

// A writer that fills a FIFO with a file and waits for it to be read: a
// child of the test, ended by its id.
class FifoWriter {
public:
    FifoWriter(const std::string& file, const std::string& fifo)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::execlp("sh", "sh", "-c", "exec cat \"$0\" > \"$1\"", file.c_str(), fifo.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~FifoWriter()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    pid_t pid_ = -1;
};

// A FIFO as the source: the programs that read titles refuse it at once in
// one line (they would read it twice, and wait for ever on the second open
// when the writer is gone); the decoders of raw streams read it as they
// read the file. Each run is bounded (timeout's status 137 is a hang).
TEST(ProgramReports, APipeAsATitlesSourceIsRefusedAtOnce)
{
    const TempFolder dir;
    std::string stream, m2v, ac3, mp2;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    ASSERT_FIXTURE("ac3_stereo_48_192.ac3", &ac3);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.mp2", &mp2);
    // Less than a pipe holds: the writer is done before a second open.
    const std::string small = dir.Write("small.mpg", ReadAll(stream).substr(0, 60000));
    const std::string out = dir / "out";
    const struct {
        std::string file;               // what the writer puts into the FIFO
        std::vector<std::string> argv;  // "FIFO" stands for the FIFO
        int status;
        std::string says;  // on standard error ("" for nothing)
    } cases[] = {
        {small, {"dvd_titles", "FIFO"}, 1, ""},
        {small, {"engine_decode", "FIFO"}, 1, ""},
        {small, {"transcode_job", "FIFO", "--profile", "WAV Format", "--out", out + ".wav"}, 1, ""},
        {small, {"mpeg_write", "FIFO", "--format", "vcd", "--out", out + ".mpg"}, 1, ""},
        {small, {"avi_write", "FIFO", "--fourcc", "MJPG", "--out", out + ".avi"}, 1, ""},
        {stream, {"transcode_job", "FIFO", "--profile", "WAV Format", "--out", out + ".wav"}, 1, ""},
        {m2v, {"video_decode", "FIFO"}, 0, "frames"},
        {ac3, {"ac3_decode", "FIFO"}, 0, "frames"},
        {mp2, {"mpa_decode", "FIFO"}, 0, "frames"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string fifo = dir / ("source" + std::to_string(n++) + ".fifo");
        SCOPED_TRACE(c.argv[0] + " reading " + c.file);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", ToolPath(c.argv[0])};
        for (std::size_t i = 1; i < c.argv.size(); ++i)
            argv.push_back(c.argv[i] == "FIFO" ? fifo : c.argv[i]);
        std::string said, err;
        int status = 0;
        {
            const FifoWriter writer(c.file, fifo);
            status = RunToolStatus(argv, &said, &err);
        }
        EXPECT_EQ(status, c.status) << err;
        if (c.status == 1) {
            EXPECT_EQ(err, c.argv[0] + ": " + fifo +
                               " is a pipe, which can be read only once: a title's source is read more than once "
                               "(scanned, then converted); save the stream to a file and give that\n");
            EXPECT_TRUE(said.empty()) << said;
        } else {
            // The same summary as from the file itself, but for the time it took.
            std::string fromFile;
            ASSERT_EQ(RunToolStatus(Program({c.argv[0], c.file}), &fromFile, &err), 0) << err;
            EXPECT_EQ(said.substr(0, said.find(" seconds=")), fromFile.substr(0, fromFile.find(" seconds=")));
            EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        }
    }
    EXPECT_EQ(fs::exists(out + ".wav") || fs::exists(out + ".mpg") || fs::exists(out + ".avi"), false);
}

}  // namespace
