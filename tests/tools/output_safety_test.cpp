// Every program of tools/ that writes a file, run as a user runs it, never
// destroys a file of the user's: an output that is one of its inputs (by any
// spelling: the same name, "./", a symbolic link, a hard link) is refused
// before anything is written; a run that fails on a full disk or is stopped
// by SIGTERM leaves an existing output byte for byte and no file of its own;
// a device or FIFO named as the output is written into, never replaced; and a
// damaged title is reported with exit status 3 by every program that reads
// titles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/damaged_dvd.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using damaged::Folder;

constexpr const char* kOut = "{OUT}";
constexpr rlim_t kFullDiskBytes = 8192;  // every program writes more than this
constexpr int kSecondsAllowed = 300;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A program started in a child of its own: standard error into `errors`,
// standard output discarded, and at most `sizeLimit` bytes per file written
// (0: no limit; a write past it fails as on a full disk).
pid_t Start(const std::vector<std::string>& argv, const std::string& errors, rlim_t sizeLimit = 0)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDWR);
        if (err < 0 || none < 0 || dup2(none, 0) < 0 || dup2(none, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // The program itself must take the limit as a failed write (SIGXFSZ
        // is left at its default here, as in a user's shell).
        if (sizeLimit) {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{sizeLimit, sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The exit status; -1 when the program was ended by a signal or ran too long.
int Wait(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsAllowed);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Launch {
    std::vector<std::string> argv;
    std::string errors;
    rlim_t sizeLimit = 0;
};

// Runs the programs, a few at a time; their exit statuses (as Wait) in order.
std::vector<int> RunAll(const std::vector<Launch>& launches)
{
    constexpr size_t kAtOnce = 4;
    std::vector<int> status(launches.size(), -1);
    std::vector<std::pair<pid_t, size_t>> running;
    for (size_t next = 0; next < launches.size() || !running.empty();) {
        for (; next < launches.size() && running.size() < kAtOnce; ++next)
            running.emplace_back(Start(launches[next].argv, launches[next].errors, launches[next].sizeLimit), next);
        status[running.front().second] = Wait(running.front().first);
        running.erase(running.begin());
    }
    return status;
}

// A hidden temporary file of a program in `folder` ("." + name + ... ".part").
bool HasTemporaryFile(const std::string& folder)
{
    for (const std::string& name : Names(folder))
        if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0)
            return true;
    return false;
}

// A FIFO read to its end on a thread of its own, whether or not a writer
// ever opens it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const bool last = done_.load();
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n > 0) {
                    bytes_ += static_cast<size_t>(n);
                    continue;
                }
                if (last)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~FifoReader() { Finish(); }
    // Call once the writer has ended: the bytes read.
    size_t Finish()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return bytes_;
    }

private:
    int fd_ = -1;
    std::atomic<bool> done_{false};
    size_t bytes_ = 0;
    std::thread thread_;
};

// One program with its inputs: the arguments (kOut where the output goes),
// the input the output is named after in the refusal cases, and what it can
// be given.
struct Program {
    std::string name;
    std::vector<std::string> argv;  // argv[0]: the tool's name
    std::string victim;             // an input file
    std::string says;               // the refusal's text
    std::string extension;          // of its output
    int fifoInput = -1;             // argument that may be a FIFO (sequential reader), -1 none
    bool namesDevice = true;        // a device or FIFO can be named as its output
    bool refusalOnly = false;       // only the refusal is tried
};

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* fixture :
             {"video_m2_prog.m2v", "ac3_stereo_48_192.ac3", "mpa_ffmpeg_48000_stereo_64.mp2", "ps_mpeg2.mpg", "dvd_pal"})
            ASSERT_TRUE(FixtureExists(fixture));
        src_ = folder_ / "src";
        out_ = folder_ / "out";
        logs_ = folder_ / "logs";
        for (const std::string& f : {src_, out_, logs_})
            fs::create_directories(f);
        fs::copy_file(FixturePath("video_m2_prog.m2v"), src_ + "/in.m2v");
        fs::copy_file(FixturePath("ac3_stereo_48_192.ac3"), src_ + "/in.ac3");
        fs::copy_file(FixturePath("mpa_ffmpeg_48000_stereo_64.mp2"), src_ + "/in.mp2");
        fs::copy_file(FixturePath("ps_mpeg2.mpg"), src_ + "/in.mpg");
        fs::copy_file(FixturePath("ps_mpeg2.mpg"), src_ + "/clip.avi");
        dvd_ = damaged::CopyDvd("dvd_pal", folder_, "src/dvd");
        // Four 352x288 pictures of a moving gradient, and one second of a tone.
        std::string yuv;
        for (int picture = 0; picture < 4; ++picture)
            for (int i = 0; i < 352 * 288 * 3 / 2; ++i)
                yuv += static_cast<char>((i % 352 + i / 352 + 8 * picture) & 0xFF);
        std::ofstream(src_ + "/in.yuv", std::ios::binary) << yuv;
        std::string pcm;
        for (int i = 0; i < 48000; ++i) {
            const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.0628));
            for (int channel = 0; channel < 2; ++channel)
                pcm += static_cast<char>(v & 0xFF), pcm += static_cast<char>((v >> 8) & 0xFF);
        }
        std::ofstream(src_ + "/in.pcm", std::ios::binary) << pcm;
        std::ofstream(src_ + "/matrix.txt") << "8 16 19 22 26 27 29 34\n";

        const std::string fileOfSource = "is a file of the source";
        const std::string ifo = dvd_.VideoTs() + "/VTS_01_0.IFO", vob = dvd_.Part(1);
        const std::vector<std::string> yuvArgs = {"mpeg_video_encode", "--yuv", src_ + "/in.yuv", "--size", "352x288",
                                                  "--rate", "25", "--format", "vcd", "--out", kOut};
        std::vector<std::string> matrixArgs = yuvArgs;
        matrixArgs.insert(matrixArgs.end(), {"--matrix", src_ + "/matrix.txt"});
        programs_ = {
            {"video_decode", {"video_decode", src_ + "/in.m2v", "--yuv", kOut}, src_ + "/in.m2v", fileOfSource, ".yuv", 1},
            {"ac3_decode", {"ac3_decode", src_ + "/in.ac3", "--pcm", kOut}, src_ + "/in.ac3", fileOfSource, ".pcm", 1},
            {"mpa_decode", {"mpa_decode", src_ + "/in.mp2", "--pcm", kOut}, src_ + "/in.mp2", fileOfSource, ".pcm", 1},
            {"engine_decode of a stream", {"engine_decode", src_ + "/in.mpg", "--pcm", kOut}, src_ + "/in.mpg",
             fileOfSource, ".pcm"},
            {"engine_decode over the IFO", {"engine_decode", dvd_.root, "--pcm", kOut}, ifo, fileOfSource, ".pcm"},
            {"engine_decode over the VOB", {"engine_decode", dvd_.root, "--yuv", kOut}, vob, fileOfSource, ".yuv", -1,
             true, true},
            {"mpeg_video_encode", yuvArgs, src_ + "/in.yuv", fileOfSource, ".m1v", 2},
            {"mpeg_video_encode over its matrix", matrixArgs, src_ + "/matrix.txt", fileOfSource, ".m1v", -1, true, true},
            {"mpa_encode",
             {"mpa_encode", "--pcm", src_ + "/in.pcm", "--rate", "48000", "--bitrate", "192", "--out", kOut},
             src_ + "/in.pcm", fileOfSource, ".mp2", 2},
            {"mpeg_write", {"mpeg_write", dvd_.root, "--format", "vcd", "--out", kOut, "--overwrite"}, vob, fileOfSource,
             ".mpg"},
            // The AVI writer names its files after the output (FILE.avi), so no device can be named.
            {"avi_write",
             {"avi_write", src_ + "/clip.avi", "--fourcc", "MJPG", "--audio", "none", "--out", kOut, "--overwrite",
              "--size", "64x48"},
             src_ + "/clip.avi", fileOfSource, ".avi", -1, false},
            {"transcode_job", {"transcode_job", src_ + "/in.mpg", "--profile", "WAV Format", "--out", kOut},
             src_ + "/in.mpg", "is one of the input files", ".wav"},
        };
    }

    // The program's arguments with the output (and, when given, the FIFO in place of its input).
    static std::vector<std::string> Args(const Program& p, const std::string& output, const std::string& fifo = {})
    {
        std::vector<std::string> argv = p.argv;
        argv[0] = ToolPath(argv[0]);
        for (std::string& a : argv)
            if (a == kOut)
                a = output;
        if (!fifo.empty())
            argv[static_cast<size_t>(p.fifoInput)] = fifo;
        return argv;
    }
    std::string ErrorsOf(const std::string& name) { return logs_ + "/" + name + ".err"; }

    Folder folder_{"output_safety"};
    std::string src_, out_, logs_;
    damaged::DvdCopy dvd_;
    std::vector<Program> programs_;
};

TEST_F(OutputSafety, AnOutputThatIsAnInputIsRefusedByAnySpelling)
{
    for (const Program& p : programs_) {
        const std::string victim = ReadAll(p.victim);
        ASSERT_FALSE(victim.empty()) << p.victim;
        const std::string ext = fs::path(p.victim).extension().string();
        const std::string symlink = src_ + "/link" + ext, hardlink = src_ + "/hard" + ext;
        fs::create_symlink(p.victim, symlink);
        fs::create_hard_link(p.victim, hardlink);
        const std::set<std::string> before = Names(src_);
        const std::string folder = fs::path(p.victim).parent_path().string();
        const std::pair<const char*, std::string> spellings[] = {
            {"same name", p.victim},
            {"./ spelling", folder + "/./" + fs::path(p.victim).filename().string()},
            {"symbolic link", symlink},
            {"hard link", hardlink},
        };
        std::vector<Launch> launches;
        for (const auto& spelling : spellings)
            launches.push_back({Args(p, spelling.second), ErrorsOf("refusal " + std::to_string(launches.size()))});
        const std::vector<int> status = RunAll(launches);
        for (size_t i = 0; i < launches.size(); ++i) {
            SCOPED_TRACE(p.name + ", " + spellings[i].first);
            EXPECT_NE(status[i], 0);
            EXPECT_NE(status[i], -1) << "ended by a signal or ran too long";
            const std::string errors = ReadAll(launches[i].errors);
            EXPECT_NE(errors.find(p.says), std::string::npos) << errors;
        }
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(ReadAll(p.victim) == victim) << "the input was changed";
        EXPECT_EQ(Names(src_), before);
        EXPECT_FALSE(HasTemporaryFile(folder));
        fs::remove(symlink);
        fs::remove(hardlink);
    }
}

// A disc that fills up part way: the program fails with a reason, the
// existing output is as it was and no temporary file stays.
TEST_F(OutputSafety, AFullDiskLeavesTheExistingOutputAsItWas)
{
    const std::string old = "a file of the user's, kept byte for byte\n";
    std::vector<const Program*> tried;
    std::vector<Launch> launches;
    for (const Program& p : programs_) {
        if (p.refusalOnly)
            continue;
        // A folder of its own for each program's output.
        const std::string folder = out_ + "/" + std::to_string(tried.size());
        fs::create_directories(folder);
        std::ofstream(folder + "/out" + p.extension, std::ios::binary) << old;
        tried.push_back(&p);
        launches.push_back({Args(p, folder + "/out" + p.extension), ErrorsOf("full " + std::to_string(tried.size())),
                            kFullDiskBytes});
    }
    const std::vector<int> status = RunAll(launches);
    for (size_t i = 0; i < tried.size(); ++i) {
        SCOPED_TRACE(tried[i]->name);
        const std::string folder = out_ + "/" + std::to_string(i), errors = ReadAll(launches[i].errors);
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_FALSE(errors.empty()) << "no reason given";
        EXPECT_EQ(ReadAll(folder + "/out" + tried[i]->extension), old);
        EXPECT_EQ(Names(folder), std::set<std::string>{"out" + tried[i]->extension});
    }
}

// SIGTERM while the output is being written: the program ends with the
// signal's status (128 + 15), the existing output is as it was and its
// temporary file is gone. A program that reads its input in sequence gets it
// through a FIFO and is stopped while it waits for the rest; the others are
// stopped once their temporary file is there.
TEST_F(OutputSafety, SigtermLeavesTheExistingOutputAsItWas)
{
    std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading fails the test's write, not the test
    const std::string old = "a file of the user's, kept byte for byte\n";
    for (const Program& p : programs_) {
        if (p.refusalOnly)
            continue;
        SCOPED_TRACE(p.name);
        const std::string output = out_ + "/out" + p.extension;
        std::ofstream(output, std::ios::binary) << old;
        const std::string errors = ErrorsOf("sigterm");
        std::string fifo;
        if (p.fifoInput >= 0) {
            fifo = folder_ / "input.fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        const pid_t pid = Start(Args(p, output, fifo), errors);
        ASSERT_GT(pid, 0);
        int fd = -1;
        std::string input;
        size_t sent = 0;
        if (!fifo.empty()) {
            // Half the input first: the program then waits for the rest.
            input = ReadAll(p.argv[static_cast<size_t>(p.fifoInput)]);
            // Opened once the program reads it (never waiting on a program that ended).
            while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && waitpid(pid, nullptr, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GE(fd, 0) << ReadAll(errors);
            fcntl(fd, F_SETFL, 0);
            for (sent = 0; sent < input.size() / 2;) {
                const ssize_t n = ::write(fd, input.data() + sent, input.size() / 2 - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasTemporaryFile(out_) && std::chrono::steady_clock::now() < deadline &&
               waitpid(pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(HasTemporaryFile(out_)) << "the program was not writing";
        kill(pid, SIGTERM);
        if (fd >= 0) {
            for (; sent < input.size();) {
                const ssize_t n = ::write(fd, input.data() + sent, input.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(fd);
        }
        EXPECT_EQ(Wait(pid), 128 + SIGTERM) << ReadAll(errors);
        EXPECT_EQ(ReadAll(output), old);
        EXPECT_EQ(Names(out_), std::set<std::string>{"out" + p.extension});
        if (!fifo.empty())
            fs::remove(fifo);
        fs::remove(output);
    }
}

// A character device (the system's null device, or one like it made here
// by the superuser) and a FIFO are written into and stay what they were.
TEST_F(OutputSafety, ADeviceOrFifoIsWrittenThrough)
{
    std::string null = "/dev/null";
    const std::string own = folder_ / "null";
    if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const int fd = ::open(own.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
            null = own, ::close(fd);
    }
    // Each program writes into the device and into a FIFO of its own.
    std::vector<const Program*> tried;
    std::vector<Launch> launches;
    std::vector<std::string> fifos;
    for (const Program& p : programs_) {
        if (p.refusalOnly || !p.namesDevice)
            continue;
        tried.push_back(&p);
        fifos.push_back(out_ + "/" + std::to_string(tried.size()) + ".fifo");
        ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
        launches.push_back({Args(p, null), ErrorsOf("device " + std::to_string(tried.size()))});
        launches.push_back({Args(p, fifos.back()), ErrorsOf("fifo " + std::to_string(tried.size()))});
    }
    std::vector<std::unique_ptr<FifoReader>> readers;
    for (const std::string& fifo : fifos)
        readers.push_back(std::make_unique<FifoReader>(fifo));
    const std::vector<int> status = RunAll(launches);
    for (size_t i = 0; i < tried.size(); ++i) {
        SCOPED_TRACE(tried[i]->name);
        EXPECT_EQ(status[2 * i], 0) << ReadAll(launches[2 * i].errors);
        EXPECT_EQ(status[2 * i + 1], 0) << ReadAll(launches[2 * i + 1].errors);
        EXPECT_GT(readers[i]->Finish(), 0u);
        struct stat st {};
        ASSERT_EQ(stat(fifos[i].c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    }
    struct stat st {};
    ASSERT_EQ(stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << null << " was replaced";
    EXPECT_EQ(Names(out_).size(), fifos.size()) << "a temporary file stayed";
    EXPECT_FALSE(HasTemporaryFile(folder_.path()));
}

// A title cut short: every program that reads titles converts what it can,
// says where the input ended and exits with 3.
TEST_F(OutputSafety, ACutTitleEndsWithStatusThree)
{
    damaged::DvdCopy cut = damaged::CopyDvd("dvd_pal", folder_, "cut");
    cut.vob.resize(2300 * 2048);
    cut.WriteParts();
    const std::vector<std::vector<std::string>> runs = {
        {"engine_decode", cut.root},
        {"mpeg_write", cut.root, "--format", "vcd", "--out", out_ + "/cut.mpg"},
        {"avi_write", cut.root, "--fourcc", "MJPG", "--audio", "none", "--size", "64x48", "--out", out_ + "/cut.avi"},
        {"transcode_job", cut.root, "--profile", "WAV Format", "--out", out_ + "/cut.wav"},
    };
    std::vector<Launch> launches;
    for (std::vector<std::string> argv : runs) {
        const std::string errors = ErrorsOf("cut " + argv[0]);
        argv[0] = ToolPath(argv[0]);
        launches.push_back({argv, errors});
    }
    const std::vector<int> status = RunAll(launches);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i][0]);
        const std::string errors = ReadAll(launches[i].errors);
        EXPECT_EQ(status[i], 3) << errors;
        EXPECT_NE(errors.find("The input ended early at sector 2300"), std::string::npos) << errors;
    }
}

}  // namespace
