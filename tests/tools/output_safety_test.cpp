// Every program of tools/ that writes a file, run as a user runs it, never
// destroys a file of the user's: an output that is one of its inputs (by any
// spelling: the same name, "./", a symbolic link, a hard link), or another
// file of the DVD title set a VOB source belongs to, is refused before
// anything is written; so are an empty output name, a block device and a
// read-only file; an existing output is replaced only with --overwrite, and a
// file that appears at its name during the run never; a replaced output keeps
// its permissions and owner; a run that fails on a full disk, after an
// encoder failure or part way through its numbered parts, or that is stopped
// by any stop signal (also while it waits for a FIFO's reader) leaves every
// existing file byte for byte and no file of its own, while a signal ignored
// from the start stays ignored; a device or FIFO named as the output is
// written into, never replaced; and a damaged title is reported with exit
// status 3 by every program that reads titles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/damaged_dvd.h"
#include "tests/support/file_systems.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_runs.h"

namespace {

namespace fs = std::filesystem;
using damaged::Folder;

constexpr const char* kOut = "{OUT}";
constexpr rlim_t kFullDiskBytes = 8192;  // every program writes more than this
// Pictures of noise this large code to more than the video encoder's buffer.
constexpr int kNoiseWidth = 1920, kNoiseHeight = 1088;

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

// Waits until the program has sat waiting for a while in an open call or
// in the pauses between opens, as it does while a FIFO it opens has no
// reader (/proc/PID/syscall names the call it waits in; where that cannot be
// read, two seconds are given). False when the program ended first.
bool WaitUntilWaitingForAReader(pid_t pid)
{
    const std::string calls = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int seen = 0;
    while (std::chrono::steady_clock::now() < deadline && !Ended(pid)) {
        std::ifstream in(calls);
        if (!in) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return !Ended(pid);
        }
        long call = -1;  // stays -1 while the program runs ("running")
        in >> call;
        const bool waits =
            call == SYS_openat || call == SYS_open || call == SYS_nanosleep || call == SYS_clock_nanosleep;
        seen = waits ? seen + 1 : 0;
        if (seen >= 5)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !Ended(pid);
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
        std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading fails the test's write, not the test
        for (const char* fixture : {"video_m2_prog.m2v", "ac3_stereo_48_192.ac3", "mpa_ffmpeg_48000_stereo_64.mp2",
                                    "ps_mpeg2.mpg", "dvd_pal"})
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
        const std::vector<std::string> yuvArgs = {
            "mpeg_video_encode", "--yuv", src_ + "/in.yuv", "--size", "352x288",    "--rate", "25",
            "--format",          "vcd",   "--out",          kOut,     "--overwrite"};
        std::vector<std::string> matrixArgs = yuvArgs;
        matrixArgs.insert(matrixArgs.end(), {"--matrix", src_ + "/matrix.txt"});
        programs_ = {
            {"video_decode",
             {"video_decode", src_ + "/in.m2v", "--yuv", kOut, "--overwrite"},
             src_ + "/in.m2v",
             fileOfSource,
             ".yuv",
             1},
            {"ac3_decode",
             {"ac3_decode", src_ + "/in.ac3", "--pcm", kOut, "--overwrite"},
             src_ + "/in.ac3",
             fileOfSource,
             ".pcm",
             1},
            {"mpa_decode",
             {"mpa_decode", src_ + "/in.mp2", "--pcm", kOut, "--overwrite"},
             src_ + "/in.mp2",
             fileOfSource,
             ".pcm",
             1},
            {"engine_decode of a stream",
             {"engine_decode", src_ + "/in.mpg", "--pcm", kOut, "--overwrite"},
             src_ + "/in.mpg",
             fileOfSource,
             ".pcm"},
            {"engine_decode over the IFO",
             {"engine_decode", dvd_.root, "--pcm", kOut, "--overwrite"},
             ifo,
             fileOfSource,
             ".pcm"},
            {"engine_decode over the VOB",
             {"engine_decode", dvd_.root, "--yuv", kOut, "--overwrite"},
             vob,
             fileOfSource,
             ".yuv",
             -1,
             true,
             true},
            {"mpeg_video_encode", yuvArgs, src_ + "/in.yuv", fileOfSource, ".m1v", 2},
            {"mpeg_video_encode over its matrix", matrixArgs, src_ + "/matrix.txt", fileOfSource, ".m1v", -1, true,
             true},
            {"mpa_encode",
             {"mpa_encode", "--pcm", src_ + "/in.pcm", "--rate", "48000", "--bitrate", "192", "--out", kOut,
              "--overwrite"},
             src_ + "/in.pcm",
             fileOfSource,
             ".mp2",
             2},
            {"mpeg_write",
             {"mpeg_write", dvd_.root, "--format", "vcd", "--out", kOut, "--overwrite"},
             vob,
             fileOfSource,
             ".mpg"},
            // The AVI writer names its files after the output (FILE.avi), so no device can be named.
            {"avi_write",
             {"avi_write", src_ + "/clip.avi", "--fourcc", "MJPG", "--audio", "none", "--out", kOut, "--overwrite",
              "--size", "64x48"},
             src_ + "/clip.avi",
             fileOfSource,
             ".avi",
             -1,
             false},
            {"transcode_job",
             {"transcode_job", src_ + "/in.mpg", "--profile", "WAV Format", "--out", kOut, "--overwrite"},
             src_ + "/in.mpg",
             "is one of the input files",
             ".wav"},
        };
    }

    // The program's arguments with the output (and, when given, the FIFO in
    // place of its input), without --overwrite when `overwrite` is false.
    static std::vector<std::string> Args(const Program& p, const std::string& output, const std::string& fifo = {},
                                         bool overwrite = true)
    {
        std::vector<std::string> argv = p.argv;
        argv[0] = ToolPath(argv[0]);
        for (std::string& a : argv)
            if (a == kOut)
                a = output;
        if (!fifo.empty())
            argv[static_cast<size_t>(p.fifoInput)] = fifo;
        if (!overwrite)
            std::erase(argv, std::string("--overwrite"));
        return argv;
    }
    std::string ErrorsOf(const std::string& name) { return logs_ + "/" + name + ".err"; }
    // The programs that write (not only refuse).
    std::vector<const Program*> Writers() const
    {
        std::vector<const Program*> writers;
        for (const Program& p : programs_)
            if (!p.refusalOnly)
                writers.push_back(&p);
        return writers;
    }

    // A run that something happens to while it writes into `folder`: a
    // program that reads its input in sequence gets it through a FIFO, half
    // of it first; once the program's temporary file is in `folder` (or,
    // with `temporaryFiles`, that many), `during` is done, then the rest of
    // the input follows. The exit status as Wait gives it; *wasWriting says
    // whether the temporary files were seen.
    int RunInterrupted(const Program& p, const std::string& output, const std::string& folder,
                       const std::string& errors, const std::function<void(pid_t)>& during,
                       const ChildSetup& setup = {}, bool overwrite = true, bool* wasWriting = nullptr,
                       std::vector<std::string> argv = {}, int temporaryFiles = 1)
    {
        std::string fifo;
        if (p.fifoInput >= 0) {
            fifo = folder + ".input.fifo";
            if (mkfifo(fifo.c_str(), 0600) != 0)
                return -2;
        }
        if (argv.empty())
            argv = Args(p, output, fifo, overwrite);
        const pid_t pid = Start(argv, errors, setup);
        if (pid <= 0)
            return -2;
        int fd = -1;
        std::string input;
        size_t sent = 0;
        const auto send = [&](size_t upTo) {
            while (sent < upTo) {
                const ssize_t n = ::write(fd, input.data() + sent, upTo - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        };
        if (!fifo.empty()) {
            input = ReadAll(p.argv[static_cast<size_t>(p.fifoInput)]);
            // Opened once the program reads it (never waiting on a program that ended).
            while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !Ended(pid))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd >= 0) {
                fcntl(fd, F_SETFL, 0);
                send(input.size() / 2);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (TemporaryFiles(folder) < temporaryFiles && std::chrono::steady_clock::now() < deadline && !Ended(pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (wasWriting)
            *wasWriting = TemporaryFiles(folder) >= temporaryFiles;
        during(pid);
        if (fd >= 0) {
            send(input.size());
            ::close(fd);
        }
        const int status = Wait(pid);
        if (!fifo.empty())
            fs::remove(fifo);
        return status;
    }

    // A file system the file rows write on: a folder of it for their
    // outputs, and what the programs' environment gets.
    struct FileSystem {
        FileSystemKind kind;
        std::string root;
        std::vector<std::string> environment;
    };
    // The local file system, the two the preloaded library makes, and a
    // FUSE one (bindfs) where one can be mounted (FuseRefusal says why not).
    std::vector<FileSystem> FileSystems()
    {
        std::vector<FileSystem> systems;
        for (const FileSystemKind kind :
             {FileSystemKind::kLocal, FileSystemKind::kRenameWithoutFlags, FileSystemKind::kNoLinks}) {
            const std::string root = out_ + "/fs" + std::to_string(systems.size());
            fs::create_directories(root);
            systems.push_back({kind, root, FileSystemEnvironment(kind)});
        }
        if (!fuse_)
            fuse_ = std::make_unique<FuseMount>(folder_ / "fuse_under", folder_ / "fuse");
        if (fuse_->Mounted())
            systems.push_back({FileSystemKind::kFuse, folder_ / "fuse", {}});
        return systems;
    }
    std::string FuseRefusal() const { return fuse_ ? fuse_->Refusal() : std::string(); }
    // A setup whose program sees its files on `system`.
    static ChildSetup On(const FileSystem& system, ChildSetup setup = {})
    {
        setup.environment = system.environment;
        return setup;
    }

    Folder folder_{"output_safety"};
    std::string src_, out_, logs_;
    damaged::DvdCopy dvd_;
    std::vector<Program> programs_;
    std::unique_ptr<FuseMount> fuse_;  // unmounted before the folder goes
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
        ChildSetup fullDisk;
        fullDisk.sizeLimit = kFullDiskBytes;
        launches.push_back(
            {Args(p, folder + "/out" + p.extension), ErrorsOf("full " + std::to_string(tried.size())), fullDisk});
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

// SIGTERM, or any other signal that would end the program without its
// cleanup (SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2), while the output is
// being written: the program ends with the signal's status (128 + N), the
// existing output is as it was and its temporary file is gone. A program
// that reads its input in sequence gets it through a FIFO and is stopped
// while it waits for the rest; the others are stopped once their temporary
// file is there.
TEST_F(OutputSafety, EveryStopSignalLeavesTheExistingOutputAsItWas)
{
    const std::string old = "a file of the user's, kept byte for byte\n";
    const std::vector<const Program*> writers = Writers();
    const int signals[] = {SIGTERM, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
    const std::size_t runs = writers.size() * std::size(signals);
    std::vector<int> status(runs);
    std::vector<char> writing(runs);
    ForEachAtOnce(runs, [&](std::size_t i) {
        const Program& p = *writers[i / std::size(signals)];
        const int signal = signals[i % std::size(signals)];
        const std::string folder = out_ + "/signal" + std::to_string(i);
        // A program that does not read a FIFO may end on its own between two
        // looks for its temporary file, before the signal; that try shows
        // nothing, so it is made again.
        bool seen = false;
        for (int tried = 0; tried < 5 && !seen; ++tried) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            std::ofstream(folder + "/out" + p.extension, std::ios::binary) << old;
            status[i] = RunInterrupted(
                p, folder + "/out" + p.extension, folder, ErrorsOf("signal" + std::to_string(i)),
                [signal](pid_t pid) { kill(pid, signal); }, {}, true, &seen);
        }
        writing[i] = seen;
    });
    for (std::size_t i = 0; i < runs; ++i) {
        const Program& p = *writers[i / std::size(signals)];
        const int signal = signals[i % std::size(signals)];
        SCOPED_TRACE(p.name + ", " + strsignal(signal));
        const std::string folder = out_ + "/signal" + std::to_string(i);
        EXPECT_TRUE(writing[i]) << "the program was not writing";
        EXPECT_EQ(status[i], 128 + signal) << ReadAll(ErrorsOf("signal" + std::to_string(i)));
        EXPECT_EQ(ReadAll(folder + "/out" + p.extension), old);
        EXPECT_EQ(Names(folder), std::set<std::string>{"out" + p.extension});
    }
}

// A program waiting to open a FIFO that no program reads is stopped by
// SIGTERM (the open is not taken up again after the signal), with no file
// of its own left.
TEST_F(OutputSafety, ASignalStopsAProgramWaitingForAFifoReader)
{
    std::vector<const Program*> tried;
    for (const Program* p : Writers())
        if (p->namesDevice)
            tried.push_back(p);
    std::vector<int> status(tried.size());
    std::vector<char> blocked(tried.size());
    ForEachAtOnce(tried.size(), [&](std::size_t i) {
        const std::string folder = out_ + "/unread" + std::to_string(i);
        fs::create_directories(folder);
        const std::string fifo = folder + "/out.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return;
        const pid_t pid = Start(Args(*tried[i], fifo), ErrorsOf("unread" + std::to_string(i)));
        blocked[i] = WaitUntilWaitingForAReader(pid);
        kill(pid, SIGTERM);
        status[i] = Wait(pid);
    });
    for (std::size_t i = 0; i < tried.size(); ++i) {
        SCOPED_TRACE(tried[i]->name);
        EXPECT_TRUE(blocked[i]) << "the program did not wait to open the FIFO";
        EXPECT_EQ(status[i], 128 + SIGTERM) << ReadAll(ErrorsOf("unread" + std::to_string(i)));
        EXPECT_EQ(Names(out_ + "/unread" + std::to_string(i)), std::set<std::string>{"out.fifo"});
    }
}

// A stop signal (SIGINT, SIGTERM, SIGHUP) that comes while a program waits
// for the reader of its FIFO output, or just as it opens the FIFO, after its
// last look at its stop flag (a preloaded library raises it there), ends the
// run within seconds with the signal's status and the program's line; the
// FIFO stays what it was and the program leaves no file of its own.
TEST_F(OutputSafety, AStopEndsTheWaitForAFifoReaderWheneverItComes)
{
    struct Stop {
        int signal;
        bool atTheOpen;  // else while the program waits
    };
    const Stop stops[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}, {SIGHUP, false}};
    std::vector<const Program*> tried;
    for (const Program* p : Writers())
        if (p->namesDevice)
            tried.push_back(p);
    const std::size_t runs = tried.size() * std::size(stops);
    std::vector<int> status(runs, -2);
    std::vector<char> waited(runs);
    const auto folderOf = [&](std::size_t i) { return out_ + "/stop" + std::to_string(i); };
    const auto errorsOf = [&](std::size_t i) { return ErrorsOf("stop" + std::to_string(i)); };
    ForEachAtOnce(runs, [&](std::size_t i) {
        const Stop& stop = stops[i % std::size(stops)];
        fs::create_directories(folderOf(i));
        const std::string fifo = folderOf(i) + "/out.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return;
        ChildSetup setup;
        if (stop.atTheOpen) {
            setup.environment = FileSystemEnvironment(FileSystemKind::kLocal, {KESTOMAR_SIGNAL_AT_OPEN});
            setup.environment.push_back("KESTOMAR_SIGNAL_OPEN=" + fifo);
            setup.environment.push_back("KESTOMAR_SIGNAL_NUMBER=" + std::to_string(stop.signal));
        }
        const pid_t pid = Start(Args(*tried[i / std::size(stops)], fifo), errorsOf(i), setup);
        waited[i] = stop.atTheOpen || WaitUntilWaitingForAReader(pid);
        if (!stop.atTheOpen)
            kill(pid, stop.signal);
        // Only a hang runs this long: a stopped run ends at once.
        status[i] = Wait(pid, 60);
    });
    for (std::size_t i = 0; i < runs; ++i) {
        const Program& p = *tried[i / std::size(stops)];
        const Stop& stop = stops[i % std::size(stops)];
        SCOPED_TRACE(p.name + ", " + strsignal(stop.signal) + (stop.atTheOpen ? " at the open" : " while waiting"));
        const std::string errors = ReadAll(errorsOf(i));
        EXPECT_TRUE(waited[i]) << "the program did not wait for a reader";
        EXPECT_EQ(status[i], 128 + stop.signal) << errors;
        const std::string tool = p.argv[0];
        EXPECT_NE(errors.find(tool + ": stopped by signal " + std::to_string(stop.signal)), std::string::npos)
            << errors;
        struct stat st {};
        ASSERT_EQ(stat((folderOf(i) + "/out.fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        EXPECT_EQ(Names(folderOf(i)), std::set<std::string>{"out.fifo"});
    }
}

// A program started with stop signals ignored (a background job of a shell,
// nohup) keeps them ignored: the signals change nothing and the run
// completes with its output in place.
TEST_F(OutputSafety, ASignalIgnoredAtTheStartStaysIgnored)
{
    const std::vector<const Program*> writers = Writers();
    const std::vector<int> ignored = {SIGINT, SIGQUIT, SIGHUP};
    std::vector<int> status(writers.size());
    ForEachAtOnce(writers.size(), [&](std::size_t i) {
        const Program& p = *writers[i];
        const std::string folder = out_ + "/ignored" + std::to_string(i);
        fs::create_directories(folder);
        ChildSetup setup;
        setup.ignored = ignored;
        status[i] = RunInterrupted(
            p, folder + "/out" + p.extension, folder, ErrorsOf("ignored" + std::to_string(i)),
            [&](pid_t pid) {
                for (int signal : ignored)
                    kill(pid, signal);
            },
            setup);
    });
    for (std::size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(writers[i]->name);
        const std::string folder = out_ + "/ignored" + std::to_string(i), output = "out" + writers[i]->extension;
        EXPECT_EQ(status[i], 0) << ReadAll(ErrorsOf("ignored" + std::to_string(i)));
        EXPECT_EQ(Names(folder), std::set<std::string>{output});
        EXPECT_FALSE(ReadAll(folder + "/" + output).empty());
    }
}

// An output named with an empty name is refused with a reason, as no
// output: nothing is written anywhere.
TEST_F(OutputSafety, AnEmptyOutputNameIsRefused)
{
    const std::vector<std::vector<std::string>> runs = {
        {"engine_decode", src_ + "/in.mpg", "--pcm", ""},
        {"engine_decode", src_ + "/in.mpg", "--yuv", ""},
        {"video_decode", src_ + "/in.m2v", "--yuv", ""},
        {"ac3_decode", src_ + "/in.ac3", "--pcm", ""},
        {"mpa_decode", src_ + "/in.mp2", "--pcm", ""},
        {"mpa_encode", "--pcm", src_ + "/in.pcm", "--rate", "48000", "--bitrate", "192", "--out", ""},
    };
    std::vector<Launch> launches;
    for (std::vector<std::string> argv : runs) {
        const std::string errors = ErrorsOf("empty " + std::to_string(launches.size()));
        argv[0] = ToolPath(argv[0]);
        launches.push_back({argv, errors});
    }
    const std::set<std::string> before = Names(src_);
    const std::vector<int> status = RunAll(launches);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i][0] + " " + runs[i][runs[i].size() - 2]);
        EXPECT_EQ(status[i], 1);
        EXPECT_EQ(ReadAll(launches[i].errors), runs[i][0] + ": no output file was named\n");
    }
    EXPECT_EQ(Names(src_), before);
}

// The video encoder fails part way (the coded pictures of a noise picture
// too large for its buffer): no file is put in place and the existing one
// stays as it was.
TEST_F(OutputSafety, AVideoEncoderFailureKeepsNoFile)
{
    const std::string old = "a file of the user's, kept byte for byte\n";
    std::ofstream(out_ + "/noise.m2v", std::ios::binary) << old;
    // Pictures of random bytes: each codes to more than the encoder's buffer.
    std::string noise(kNoiseWidth * kNoiseHeight * 3 / 2 * 3, '\0');
    unsigned state = 12345;
    for (char& c : noise)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 23);
    std::ofstream(src_ + "/noise.yuv", std::ios::binary) << noise;
    std::string errors;
    const std::vector<std::string> argv = {ToolPath("mpeg_video_encode"),
                                           "--yuv",
                                           src_ + "/noise.yuv",
                                           "--size",
                                           std::to_string(kNoiseWidth) + "x" + std::to_string(kNoiseHeight),
                                           "--rate",
                                           "25",
                                           "--format",
                                           "svcd",
                                           "--bitrate",
                                           "400000",
                                           "--out",
                                           out_ + "/noise.m2v",
                                           "--overwrite"};
    const int status = RunAll({{argv, ErrorsOf("noise")}}).front();
    EXPECT_EQ(status, 1) << ReadAll(ErrorsOf("noise"));
    EXPECT_NE(ReadAll(ErrorsOf("noise")).find("MPEGEnc"), std::string::npos) << ReadAll(ErrorsOf("noise"));
    EXPECT_EQ(ReadAll(out_ + "/noise.m2v"), old);
    EXPECT_EQ(Names(out_), std::set<std::string>{"noise.m2v"});
}

// A run in numbered parts puts all of them in place together when it
// completes, or none: stopped by SIGTERM once a later part is being written,
// or failing at its third part (a folder has that part's name), it leaves
// the existing first file as it was and no part at all. A complete run after
// an earlier one of more parts removes that run's later parts with
// --overwrite and names them in a warning without it.
TEST_F(OutputSafety, ASplitRunPutsAllItsPartsInPlaceOrNone)
{
    const std::string old = "a file of the user's, kept byte for byte\n";
    const struct Splitter {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> extensions;  // of the files of each part
    } splitters[] = {
        {"mpeg_write", {"mpeg_write", dvd_.root, "--format", "vcd", "--split-mb", "0.4"}, {".mpg"}},
        {"avi_write",
         {"avi_write", dvd_.root, "--fourcc", "MJPG", "--audio", "wav", "--size", "176x144", "--split-mb", "0.5"},
         {".avi", ".wav"}},
    };
    for (const Splitter& splitter : splitters) {
        SCOPED_TRACE(splitter.name);
        const auto part = [&](const std::string& folder, int n, const std::string& extension) {
            char suffix[16] = "";
            if (n > 1)
                std::snprintf(suffix, sizeof suffix, "_%02d", n);
            return folder + "/o" + suffix + extension;
        };
        const auto argv = [&](const std::string& folder, bool overwrite) {
            std::vector<std::string> args = splitter.argv;
            args[0] = ToolPath(args[0]);
            args.insert(args.end(), {"--out", folder + "/o" + splitter.extensions.front()});
            if (overwrite)
                args.push_back("--overwrite");
            return args;
        };
        const Program runner{splitter.name, splitter.argv, "", "", splitter.extensions.front()};

        // Stopped while the second part is written.
        std::string folder = out_ + "/" + splitter.name + "_stopped";
        fs::create_directories(folder);
        for (const std::string& extension : splitter.extensions)
            std::ofstream(part(folder, 1, extension), std::ios::binary) << old;
        std::set<std::string> before = Names(folder);
        bool secondPart = false;
        const int stopped = RunInterrupted(
            runner, "", folder, ErrorsOf("split stopped"), [](pid_t pid) { kill(pid, SIGTERM); }, {}, true, &secondPart,
            argv(folder, true), int(splitter.extensions.size()) + 1);
        EXPECT_TRUE(secondPart) << "no second part was begun";
        EXPECT_EQ(stopped, 128 + SIGTERM) << ReadAll(ErrorsOf("split stopped"));
        EXPECT_EQ(Names(folder), before);
        for (const std::string& extension : splitter.extensions)
            EXPECT_EQ(ReadAll(part(folder, 1, extension)), old);

        // Failing at the third part.
        folder = out_ + "/" + splitter.name + "_failed";
        fs::create_directories(folder);
        for (const std::string& extension : splitter.extensions)
            std::ofstream(part(folder, 1, extension), std::ios::binary) << old;
        fs::create_directories(part(folder, 3, splitter.extensions.front()));
        before = Names(folder);
        EXPECT_EQ(RunAll({{argv(folder, true), ErrorsOf("split failed")}}).front(), 1)
            << ReadAll(ErrorsOf("split failed"));
        EXPECT_EQ(Names(folder), before);
        for (const std::string& extension : splitter.extensions)
            EXPECT_EQ(ReadAll(part(folder, 1, extension)), old);

        // Complete runs over the parts of an earlier, longer run: two parts
        // past this run's last, and one more after a gap that no run made.
        int parts = 0;
        for (const bool overwrite : {true, false}) {
            SCOPED_TRACE(overwrite ? "with --overwrite" : "without --overwrite");
            folder = out_ + "/" + splitter.name + (overwrite ? "_rerun" : "_rerun_kept");
            fs::create_directories(folder);
            const std::string errors = ErrorsOf(overwrite ? "rerun" : "rerun kept");
            EXPECT_EQ(RunAll({{argv(folder, false), errors}}).front(), 0) << ReadAll(errors);
            parts = 0;
            while (fs::exists(part(folder, parts + 1, splitter.extensions.front())))
                ++parts;
            ASSERT_GE(parts, 3);
            std::vector<std::string> earlier;
            for (int n : {parts + 1, parts + 2, parts + 4})
                for (const std::string& extension : splitter.extensions) {
                    earlier.push_back(part(folder, n, extension));
                    std::ofstream(earlier.back(), std::ios::binary) << old;
                }
            if (!overwrite)
                for (int n = 1; n <= parts; ++n)
                    for (const std::string& extension : splitter.extensions)
                        fs::remove(part(folder, n, extension));
            EXPECT_EQ(RunAll({{argv(folder, overwrite), errors}}).front(), 0) << ReadAll(errors);
            const std::string said = ReadAll(errors);
            EXPECT_NE(said.find(overwrite ? "removed" : "are not parts of this output"), std::string::npos) << said;
            for (std::size_t i = 0; i < earlier.size(); ++i) {
                const bool pastTheGap = i >= 2 * splitter.extensions.size();
                EXPECT_EQ(fs::exists(earlier[i]), !overwrite || pastTheGap) << earlier[i];
                EXPECT_EQ(said.find(earlier[i]) != std::string::npos, !pastTheGap) << earlier[i];
            }
            EXPECT_TRUE(fs::exists(part(folder, parts, splitter.extensions.front())));
            EXPECT_FALSE(HasTemporaryFile(folder));
        }

        // A file made during a run (held by the step library as it makes
        // its first file) at the name after its last part is no earlier
        // run's: kept (with --overwrite); one at a later part's name fails
        // the run (without): either way the run says that it appeared.
        for (const bool overwrite : {true, false}) {
            SCOPED_TRACE(overwrite ? "after the last part, with --overwrite" : "a later part, without --overwrite");
            folder = out_ + "/" + splitter.name + (overwrite ? "_appeared_after" : "_appeared_within");
            fs::create_directories(folder);
            const std::string made = part(folder, overwrite ? parts + 1 : 2, splitter.extensions.front());
            const std::string errors = ErrorsOf(overwrite ? "appeared after" : "appeared within");
            ChildSetup setup;
            setup.environment = FileSystemEnvironment(FileSystemKind::kLocal, {KESTOMAR_STEP_KILL});
            setup.environment.insert(setup.environment.end(),
                                     {"KESTOMAR_STEP_FOLDER=" + folder, "KESTOMAR_STEP_STOP_AT=1"});
            const pid_t pid = Start(argv(folder, overwrite), errors, setup);
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(WaitUntilStopped(pid));
            std::ofstream(made, std::ios::binary) << old;
            kill(pid, SIGCONT);
            const int status = WaitStatus(pid);
            const std::string said = ReadAll(errors);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (overwrite ? 0 : 1)) << said;
            EXPECT_EQ(ReadAll(made), old);
            EXPECT_NE(said.find(made + "\" appeared during the run"), std::string::npos) << said;
            EXPECT_FALSE(HasTemporaryFile(folder));
        }
    }
}

// A replaced output keeps the permissions of the file it replaces and, as
// the superuser sees it, its owner and group (those of another user here); a
// new output has the permissions the umask leaves (027 here: 0640).
TEST_F(OutputSafety, AReplacedOutputKeepsItsModeAndOwner)
{
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 4242 : geteuid();
    const gid_t group = root ? 4343 : getegid();
    const std::string old = "a file of another user's, never shown to others\n";
    const std::vector<const Program*> writers = Writers();
    std::vector<Launch> launches;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const Program& p = *writers[i];
        const std::string folder = out_ + "/mode" + std::to_string(i), replaced = folder + "/old" + p.extension;
        fs::create_directories(folder);
        std::ofstream(replaced, std::ios::binary) << old;
        ASSERT_EQ(chmod(replaced.c_str(), 0600), 0);
        if (root) {
            ASSERT_EQ(chown(replaced.c_str(), owner, group), 0);
        }
        ChildSetup setup;
        setup.umask = 027;
        launches.push_back({Args(p, replaced), ErrorsOf("mode replaced " + std::to_string(i)), setup});
        launches.push_back({Args(p, folder + "/new" + p.extension), ErrorsOf("mode new " + std::to_string(i)), setup});
    }
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < writers.size(); ++i) {
        const Program& p = *writers[i];
        SCOPED_TRACE(p.name);
        const std::string folder = out_ + "/mode" + std::to_string(i);
        EXPECT_EQ(status[2 * i], 0) << ReadAll(launches[2 * i].errors);
        EXPECT_EQ(status[2 * i + 1], 0) << ReadAll(launches[2 * i + 1].errors);
        struct stat st {};
        ASSERT_EQ(stat((folder + "/old" + p.extension).c_str(), &st), 0);
        EXPECT_NE(ReadAll(folder + "/old" + p.extension), old) << "not replaced";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        ASSERT_EQ(stat((folder + "/new" + p.extension).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Names(folder), (std::set<std::string>{"old" + p.extension, "new" + p.extension}));
    }
}

// An output refused before anything is written, for every program: a
// read-only file (0444), --overwrite or not, for a plain user (the user
// "nobody" when the test runs as the superuser) as for the user who runs the
// test, the superuser too; a block device (a disc, a partition), which stays the device it
// was; and, without --overwrite, any existing file. Each run fails with the
// reason, and the output is the only file in its folder, as it was.
TEST_F(OutputSafety, AnOutputThatMustNotBeReplacedIsRefused)
{
    const bool root = geteuid() == 0;
    // The plain user reads the sources and writes beside the outputs.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
    const std::string old = "a file of the user's, kept byte for byte\n";
    // A block device number no driver holds: nothing could be written even by mistake.
    const dev_t disc = makedev(7, 250);
    const std::string probe = folder_ / "probe";
    const bool blockDevices = mknod(probe.c_str(), S_IFBLK | 0600, disc) == 0;
    const struct Refusal {
        const char* name;
        bool overwrite;
        const char* says;
        std::function<ChildSetup(const std::string&)> prepare;
        std::function<void(const std::string&)> kept;
    } refusals[] = {
        {"a read-only file", true, "is read-only; it is not replaced",
         [&](const std::string& output) {
             std::ofstream(output, std::ios::binary) << old;
             ChildSetup setup;
             setup.plainUser = true;
             const std::string folder = fs::path(output).parent_path();
             const bool made = chmod(output.c_str(), 0444) == 0 && chmod(folder.c_str(), 0777) == 0 &&
                               (!root || chown(output.c_str(), kNobody, kNobody) == 0);
             EXPECT_TRUE(made);
             return setup;
         },
         [&](const std::string& output) { EXPECT_EQ(ReadAll(output), old); }},
        {"a read-only file of the user who runs the test", true, "is read-only; it is not replaced",
         [&](const std::string& output) {
             std::ofstream(output, std::ios::binary) << old;
             EXPECT_EQ(chmod(output.c_str(), 0444), 0);
             return ChildSetup{};
         },
         [&](const std::string& output) { EXPECT_EQ(ReadAll(output), old); }},
        {"a block device", true, "is a block device",
         [&](const std::string& output) {
             EXPECT_EQ(mknod(output.c_str(), S_IFBLK | 0600, disc), 0);
             return ChildSetup{};
         },
         [&](const std::string& output) {
             struct stat st {};
             ASSERT_EQ(stat(output.c_str(), &st), 0);
             EXPECT_TRUE(S_ISBLK(st.st_mode)) << "the device was replaced";
             EXPECT_EQ(st.st_rdev, disc);
         }},
        {"an existing file without --overwrite", false, "exists: pass --overwrite to replace it",
         [&](const std::string& output) {
             std::ofstream(output, std::ios::binary) << old;
             return ChildSetup{};
         },
         [&](const std::string& output) { EXPECT_EQ(ReadAll(output), old); }},
    };
    const std::vector<const Program*> writers = Writers();
    std::vector<Launch> launches;
    std::vector<std::pair<const Refusal*, const Program*>> runs;
    for (const Refusal& refusal : refusals) {
        if (std::string(refusal.name) == "a block device" && !blockDevices) {
            std::printf("[   NOTE   ] no block device can be made here (the superuser may): its row is not run\n");
            continue;
        }
        for (const Program* p : writers) {
            const std::string tag = "refused" + std::to_string(runs.size());
            const std::string folder = out_ + "/" + tag, output = folder + "/out" + p->extension;
            fs::create_directories(folder);
            const ChildSetup setup = refusal.prepare(output);
            launches.push_back({Args(*p, output, {}, refusal.overwrite), ErrorsOf(tag), setup});
            runs.push_back({&refusal, p});
        }
    }
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].first->name) + ", " + runs[i].second->name);
        const std::string folder = out_ + "/refused" + std::to_string(i), output = "out" + runs[i].second->extension;
        const std::string errors = ReadAll(launches[i].errors);
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_NE(errors.find(output), std::string::npos) << errors;
        EXPECT_NE(errors.find(runs[i].first->says), std::string::npos) << errors;
        runs[i].first->kept(folder + "/" + output);
        EXPECT_EQ(Names(folder), std::set<std::string>{output});
    }
}

// Without --overwrite a file that appears at the output's name during the
// run is not replaced: the run fails naming it and removes its temporary
// file.
TEST_F(OutputSafety, AFileThatAppearsDuringTheRunIsNotReplaced)
{
    const std::string appeared = "a file made while the program ran\n";
    const std::vector<const Program*> writers = Writers();
    std::vector<int> status(writers.size());
    ForEachAtOnce(writers.size(), [&](std::size_t i) {
        const Program& p = *writers[i];
        const std::string folder = out_ + "/appearing" + std::to_string(i), output = folder + "/out" + p.extension;
        // A program that does not wait for its input is held while the file
        // appears. One that ended on its own before it was seen writing is
        // run again.
        bool seen = false;
        for (int tried = 0; tried < 5 && !seen; ++tried) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            status[i] = RunInterrupted(
                p, output, folder, ErrorsOf("appearing " + std::to_string(i)),
                [&](pid_t pid) {
                    if (p.fifoInput < 0)
                        kill(pid, SIGSTOP);
                    std::ofstream(output, std::ios::binary) << appeared;
                    if (p.fifoInput < 0)
                        kill(pid, SIGCONT);
                },
                {}, false, &seen);
        }
    });
    for (std::size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(writers[i]->name);
        const std::string folder = out_ + "/appearing" + std::to_string(i), output = "out" + writers[i]->extension;
        const std::string errors = ReadAll(ErrorsOf("appearing " + std::to_string(i)));
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_NE(errors.find(output + "\" appeared during the run; it was not replaced"), std::string::npos) << errors;
        EXPECT_EQ(ReadAll(folder + "/" + output), appeared);
        EXPECT_EQ(Names(folder), std::set<std::string>{output});
    }
}

// A single VOB named as the source protects its whole DVD folder as the
// folder named as the source does: its title set's IFO, BUP and other VOBs
// and the disc's VIDEO_TS files are files of the source, refused as outputs
// of every program that takes a VOB.
TEST_F(OutputSafety, TheDiscFolderBesideAVobSourceIsPartOfTheSource)
{
    damaged::DvdCopy set = damaged::CopyDvd("dvd_pal", folder_, "set");
    set.WriteParts({set.vob.size() / 2048 / 2});
    const std::string vob = set.Part(1), ts = set.VideoTs();
    const struct {
        std::vector<std::string> argv;
        std::string victim;
        const char* says;
    } runs[] = {
        {{"engine_decode", vob, "--pcm", ts + "/VTS_01_0.IFO", "--overwrite"},
         ts + "/VTS_01_0.IFO",
         "is a file of the source"},
        {{"engine_decode", vob, "--yuv", ts + "/VTS_01_0.BUP", "--overwrite"},
         ts + "/VTS_01_0.BUP",
         "is a file of the source"},
        {{"video_decode", vob, "--yuv", set.Part(2), "--overwrite"}, set.Part(2), "is a file of the source"},
        {{"mpeg_write", vob, "--format", "vcd", "--out", ts + "/VTS_01_0.IFO", "--overwrite"},
         ts + "/VTS_01_0.IFO",
         "is a file of the source"},
        {{"transcode_job", vob, "--profile", "WAV Format", "--out", set.Part(2), "--overwrite"},
         set.Part(2),
         "is one of the input files"},
        {{"engine_decode", vob, "--pcm", ts + "/VIDEO_TS.IFO", "--overwrite"},
         ts + "/VIDEO_TS.IFO",
         "is a file of the source"},
        {{"mpeg_write", vob, "--format", "vcd", "--out", ts + "/VIDEO_TS.BUP", "--overwrite"},
         ts + "/VIDEO_TS.BUP",
         "is a file of the source"},
        {{"transcode_job", vob, "--profile", "WAV Format", "--out", ts + "/VIDEO_TS.IFO", "--overwrite"},
         ts + "/VIDEO_TS.IFO",
         "is one of the input files"},
    };
    std::vector<Launch> launches;
    std::vector<std::string> victims;
    for (const auto& run : runs) {
        std::vector<std::string> argv = run.argv;
        argv[0] = ToolPath(argv[0]);
        launches.push_back({argv, ErrorsOf("set " + std::to_string(launches.size()))});
        victims.push_back(ReadAll(run.victim));
    }
    const std::set<std::string> before = Names(ts);
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(runs[i].argv[0] + " over " + runs[i].victim);
        const std::string errors = ReadAll(launches[i].errors);
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_NE(errors.find(runs[i].says), std::string::npos) << errors;
        EXPECT_EQ(ReadAll(runs[i].victim), victims[i]) << "the file was changed";
    }
    EXPECT_EQ(Names(ts), before);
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

// A run in numbered parts, or of two outputs, over the files an earlier run
// left at the set's first names, on every file system: when a later file's
// name is taken by a folder during the run, the run fails and every old file
// is as it was; a complete run replaces them all and leaves no hidden file;
// where there are no hard links either (FAT) the old files cannot be kept
// until every new one is in place, and the run refuses to replace them with
// that reason. (A single file, which cannot be half put in place, is replaced
// on every file system: see the symbolic link rows below.) Only the files
// that were at the parts' names when the run began are replaced: a file
// that takes an old part's place, or appears at a later part's name, while
// the first part is written (before the writer opens that part) is kept and
// the run fails naming it.
TEST_F(OutputSafety, ASetIsPutInPlaceWholeOrNotAtAllOnEveryFileSystem)
{
    const std::string old = "a file of an earlier run, kept byte for byte\n";
    const std::string another = "a file made while the program ran\n";
    const struct SetWriter {
        Program program;
        std::vector<std::string> names;  // the set's first names, each with an earlier file
        std::string second;              // the name a folder takes while the run writes
        int temporaryFiles;              // of the run by then
        std::string later;               // a later part's name with no file at the start ("": none)
    } setWriters[] = {
        {{"mpeg_write in parts",
          {"mpeg_write", dvd_.root, "--format", "vcd", "--split-mb", "0.4", "--out", kOut, "--overwrite"},
          "",
          "",
          ".mpg"},
         {"o.mpg", "o_02.mpg"},
         "o_02.mpg",
         2,
         "o_03.mpg"},
        {{"avi_write in parts",
          {"avi_write", dvd_.root, "--fourcc", "MJPG", "--audio", "wav", "--size", "176x144", "--split-mb", "0.5",
           "--out", kOut, "--overwrite"},
          "",
          "",
          ".avi"},
         {"o.avi", "o.wav", "o_02.avi", "o_02.wav"},
         "o_02.avi",
         3,
         "o_03.avi"},
        {{"engine_decode of two outputs",
          {"engine_decode", dvd_.root, "--yuv", kOut, "--pcm", "{OUT}.pcm", "--overwrite"},
          "",
          "",
          ".yuv"},
         {"o.yuv", "o.yuv.pcm"},
         "o.yuv.pcm",
         2,
         ""},
    };
    // What happens while the run writes: nothing; a folder takes the second
    // name's place once its temporary file is there; while only the first
    // part is written, a file takes the old second part's place, or a file
    // appears at the later part's name.
    enum class During { kNothing, kFolder, kSwapBeforeOpen, kAppearsBeforeOpen };
    const std::vector<FileSystem> systems = FileSystems();
    struct Run {
        std::size_t system;
        const SetWriter* writer;
        During during;
        std::string folder;
        int status = -2;
        // The name the file made during the run is at ("" for none).
        std::string intruder() const
        {
            return during == During::kSwapBeforeOpen      ? writer->second
                   : during == During::kAppearsBeforeOpen ? writer->later
                                                          : std::string();
        }
    };
    std::vector<Run> runs;
    for (std::size_t system = 0; system < systems.size(); ++system)
        for (const SetWriter& writer : setWriters)
            for (const During during :
                 {During::kFolder, During::kNothing, During::kSwapBeforeOpen, During::kAppearsBeforeOpen}) {
                if (writer.later.empty() && (during == During::kSwapBeforeOpen || during == During::kAppearsBeforeOpen))
                    continue;
                const std::string folder = systems[system].root + "/set" + std::to_string(runs.size());
                fs::create_directories(folder);
                for (const std::string& name : writer.names)
                    std::ofstream(folder + "/" + name, std::ios::binary) << old;
                runs.push_back({system, &writer, during, folder});
            }
    ForEachAtOnce(runs.size(), [&](std::size_t i) {
        Run& run = runs[i];
        const std::string output = run.folder + "/o" + run.writer->program.extension;
        std::vector<std::string> argv = Args(run.writer->program, output);
        for (std::string& a : argv)
            if (a == "{OUT}.pcm")
                a = output + ".pcm";
        const std::string second = run.folder + "/" + run.writer->second;
        run.status = RunInterrupted(
            run.writer->program, output, run.folder, ErrorsOf("set" + std::to_string(i)),
            [&](pid_t pid) {
                if (run.during == During::kNothing)
                    return;
                kill(pid, SIGSTOP);
                if (run.during == During::kFolder) {
                    fs::remove(second);
                    fs::create_directory(second);
                } else {
                    std::ofstream(run.folder + "/another", std::ios::binary) << another;
                    fs::rename(run.folder + "/another", run.folder + "/" + run.intruder());
                }
                kill(pid, SIGCONT);
            },
            On(systems[run.system]), true, nullptr, argv,
            run.during == During::kFolder ? run.writer->temporaryFiles : 1);
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        const FileSystemKind kind = systems[run.system].kind;
        const std::string intruder = run.intruder();
        SCOPED_TRACE(std::string(run.writer->program.name) +
                     (run.during == During::kFolder ? ", a folder appears" : "") +
                     (intruder.empty() ? "" : ", a file comes to " + intruder) + ", on " + FileSystemName(kind));
        const std::string errors = ReadAll(ErrorsOf("set" + std::to_string(i)));
        const bool placed = run.during == During::kNothing && kind != FileSystemKind::kNoLinks;
        EXPECT_EQ(run.status, placed ? 0 : 1) << errors;
        if (run.during == During::kNothing && kind == FileSystemKind::kNoLinks) {
            EXPECT_NE(errors.find("can neither swap files nor link them"), std::string::npos) << errors;
        }
        if (!intruder.empty() && kind != FileSystemKind::kNoLinks) {
            EXPECT_NE(errors.find(intruder + "\" appeared during the run; it was not replaced"), std::string::npos)
                << errors;
        }
        if (!intruder.empty()) {
            EXPECT_TRUE(ReadAll(run.folder + "/" + intruder) == another) << "the file made during the run was replaced";
        }
        const std::set<std::string> names = Names(run.folder);
        for (const std::string& name : names)
            EXPECT_NE(name[0], '.') << "a hidden file stayed: " << name;
        for (const std::string& name : run.writer->names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(names.count(name), 1u);
            if (run.during == During::kFolder && name == run.writer->second) {
                EXPECT_TRUE(fs::is_directory(run.folder + "/" + name));
            } else if (name == intruder) {
                continue;  // looked at above
            } else if (placed) {
                EXPECT_NE(ReadAll(run.folder + "/" + name), old) << "not replaced";
            } else {
                EXPECT_TRUE(ReadAll(run.folder + "/" + name) == old) << "the old file was changed";
            }
        }
        if (!placed) {
            EXPECT_EQ(names.size(), run.writer->names.size() + (run.during == During::kAppearsBeforeOpen ? 1 : 0))
                << "a new file stayed";
        }
    }
}

// With --overwrite only the file that was at the output's name when the run
// began is replaced, on every file system: another file that took its place
// during the run (written beside it and renamed over it), or a file that
// appeared where there was none, stays; the run fails naming the output.
TEST_F(OutputSafety, OnlyTheFileSeenAtTheStartIsReplacedOnEveryFileSystem)
{
    const std::string old = "the file at the start of the run\n", another = "a file made while the program ran\n";
    const std::vector<FileSystem> systems = FileSystems();
    const std::vector<const Program*> writers = Writers();
    struct Run {
        std::size_t system;
        const Program* program;
        bool oldAtStart;
        std::string folder;
        int status = -2;
    };
    std::vector<Run> runs;
    for (std::size_t system = 0; system < systems.size(); ++system)
        for (const Program* p : writers)
            for (const bool oldAtStart : {true, false}) {
                const std::string folder = systems[system].root + "/seen" + std::to_string(runs.size());
                fs::create_directories(folder);
                if (oldAtStart)
                    std::ofstream(folder + "/out" + p->extension, std::ios::binary) << old;
                runs.push_back({system, p, oldAtStart, folder});
            }
    ForEachAtOnce(runs.size(), [&](std::size_t i) {
        Run& run = runs[i];
        const std::string output = run.folder + "/out" + run.program->extension;
        // A program that does not wait for its input holds itself (by the
        // step library) right after it made its temporary file, until the
        // other file is in place: it cannot end first however busy the machine is.
        const bool holds = run.program->fifoInput < 0;
        ChildSetup setup = On(systems[run.system]);
        if (holds) {
            setup.environment = FileSystemEnvironment(systems[run.system].kind, {KESTOMAR_STEP_KILL});
            setup.environment.insert(setup.environment.end(),
                                     {"KESTOMAR_STEP_FOLDER=" + run.folder, "KESTOMAR_STEP_STOP_AT=2"});
        }
        run.status = RunInterrupted(
            *run.program, output, run.folder, ErrorsOf("seen" + std::to_string(i)),
            [&](pid_t pid) {
                if (holds)
                    WaitUntilStopped(pid);
                std::ofstream(run.folder + "/another", std::ios::binary) << another;
                fs::rename(run.folder + "/another", output);
                if (holds)
                    kill(pid, SIGCONT);
            },
            setup);
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        SCOPED_TRACE(run.program->name + (run.oldAtStart ? ", a file there at the start" : ", none at the start") +
                     ", on " + FileSystemName(systems[run.system].kind));
        const std::string output = "out" + run.program->extension;
        const std::string errors = ReadAll(ErrorsOf("seen" + std::to_string(i)));
        EXPECT_EQ(run.status, 1) << errors;
        EXPECT_NE(errors.find(output + "\" appeared during the run; it was not replaced"), std::string::npos) << errors;
        EXPECT_TRUE(ReadAll(run.folder + "/" + output) == another) << "the file made during the run was replaced";
        EXPECT_EQ(Names(run.folder), std::set<std::string>{output});
    }
}

// A program that reads through its source before it makes its output (to
// find the title's streams and length) knows the file at the output's name
// from its first look, before that reading: a file that takes the output's
// place while the source is read is kept, and the run fails naming it. The
// run is held at its first read of the source's first byte.
TEST_F(OutputSafety, AFileThatTakesTheOutputsPlaceWhileTheSourceIsReadIsKept)
{
    const std::string old = "the file at the start of the run\n", another = "a file made while the source was read\n";
    struct Row {
        std::string program;
        std::string read;  // the file whose first byte the run is held at
    };
    const std::vector<Row> rows = {
        {"mpeg_write", dvd_.Part(1)}, {"transcode_job", src_ + "/in.mpg"}, {"avi_write", src_ + "/clip.avi"}};
    std::vector<int> status(rows.size(), -2);
    std::vector<bool> held(rows.size(), false);
    std::vector<std::string> outputs(rows.size());
    ForEachAtOnce(rows.size(), [&](std::size_t i) {
        const auto p = std::find_if(programs_.begin(), programs_.end(),
                                    [&](const Program& program) { return program.name == rows[i].program; });
        if (p == programs_.end())
            return;
        outputs[i] = "out" + p->extension;
        const std::string folder = out_ + "/scan" + std::to_string(i), output = folder + "/" + outputs[i];
        fs::create_directories(folder);
        std::ofstream(output, std::ios::binary) << old;
        ChildSetup setup;
        setup.environment = {std::string("LD_PRELOAD=") + KESTOMAR_SIGNAL_AT_READ,
                             "ASAN_OPTIONS=verify_asan_link_order=0",
                             "KESTOMAR_SIGNAL_FILE=" + rows[i].read,
                             "KESTOMAR_SIGNAL_FROM=0",
                             "KESTOMAR_SIGNAL_TO=1",
                             "KESTOMAR_SIGNAL_STOP=1"};
        const pid_t pid = Start(Args(*p, output), ErrorsOf("scan" + std::to_string(i)), setup);
        held[i] = WaitUntilStopped(pid);
        // Removed and written anew: the new file may take the old one's inode number.
        fs::remove(output);
        std::ofstream(output, std::ios::binary) << another;
        kill(pid, SIGCONT);
        status[i] = Wait(pid);
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].program);
        const std::string errors = ReadAll(ErrorsOf("scan" + std::to_string(i)));
        const std::string folder = out_ + "/scan" + std::to_string(i);
        ASSERT_NE(status[i], -2) << "no such program in the table";
        EXPECT_TRUE(held[i]) << "the run was not held at its first read of the source";
        const std::string& output = outputs[i];
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_NE(errors.find(output + "\" appeared during the run; it was not replaced"), std::string::npos) << errors;
        EXPECT_TRUE(ReadAll(folder + "/" + output) == another) << "the file made during the run was replaced";
        EXPECT_EQ(Names(folder), std::set<std::string>{output});
    }
}

// What the start of a run can know is refused at the start, before anything
// is converted, with its reason, and nothing is made: an output that is a
// symbolic link to nothing; a name longer than the file system takes; a
// later part's name that is; a path close to the longest one the system
// takes, whose temporary file beside it would pass it; another user's file
// in a sticky folder, and a file in a folder the user may not write (run as
// the user "nobody" where the test is the superuser).
TEST_F(OutputSafety, WhatIsKnownAtTheStartIsRefusedAtTheStart)
{
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);  // "nobody" reads the sources
    const std::string old = "a file of the user's, kept byte for byte\n";
    const std::vector<FileSystem> systems = FileSystems();
    const struct Row {
        const char* name;
        const char* says;
        bool needsRoot;  // to give a file to another user
        // Makes what the output meets in `folder`; the output's path.
        std::function<std::string(const std::string& folder, const Program&)> prepare;
    } rows[] = {
        {"a symbolic link to nothing", "which does not exist", false,
         [&](const std::string& folder, const Program& p) {
             fs::create_symlink("nowhere/x" + p.extension, folder + "/out" + p.extension);
             return folder + "/out" + p.extension;
         }},
        {"a name longer than the file system takes", "is longer than the file system of its folder takes", false,
         [&](const std::string& folder, const Program& p) {
             return folder + "/" + std::string(NAME_MAX + 1 - p.extension.size(), 'n') + p.extension;
         }},
        {"a path whose temporary file passes the longest path",
         "The path of the temporary file written beside the output is longer than the system takes", false,
         [&](const std::string& folder, const Program& p) {
             const std::string name = "/out" + p.extension;
             return NestedFolder(folder + "/deep", PATH_MAX - 1 - name.size() - 8) + name;
         }},
        {"another user's file in a sticky folder", "in a folder where only its owner may replace it", true,
         [&](const std::string& folder, const Program& p) {
             const std::string output = folder + "/out" + p.extension;
             std::ofstream(output, std::ios::binary) << old;
             const bool made = chmod(output.c_str(), 0666) == 0 && chown(output.c_str(), 4242, 4242) == 0 &&
                               chown(folder.c_str(), 4242, 4242) == 0 && chmod(folder.c_str(), 01777) == 0;
             EXPECT_TRUE(made);
             return output;
         }},
        {"a folder the user may not write", "Could not create the output file in the folder", false,
         [&](const std::string& folder, const Program& p) {
             const std::string output = folder + "/out" + p.extension;
             std::ofstream(output, std::ios::binary) << old;
             const bool made = chmod(output.c_str(), 0666) == 0 &&
                               (!root || chown(output.c_str(), kNobody, kNobody) == 0) &&
                               chmod(folder.c_str(), 0555) == 0;
             EXPECT_TRUE(made);
             return output;
         }},
    };
    // A later part's name, 4 bytes longer than the first's: refused by the
    // programs that write in parts before the first part is written.
    const std::vector<Program> splitters = {
        {"mpeg_write in parts",
         {"mpeg_write", dvd_.root, "--format", "vcd", "--split-mb", "0.4", "--out", kOut},
         "",
         "",
         ".mpg"},
        {"avi_write in parts",
         {"avi_write", dvd_.root, "--fourcc", "MJPG", "--audio", "wav", "--size", "176x144", "--split-mb", "0.5",
          "--out", kOut},
         "",
         "",
         ".avi"},
    };
    struct Run {
        std::size_t system;
        const Program* program;
        const Row* row;  // null: a later part's name
        std::string folder, output;
        std::set<std::string> before;
    };
    std::vector<Run> runs;
    std::vector<Launch> launches;
    for (std::size_t system = 0; system < systems.size(); ++system) {
        for (const Row& row : rows) {
            if (row.needsRoot && !root) {
                std::printf("[   NOTE   ] only the superuser can give a file to another user: \"%s\" is not run\n",
                            row.name);
                continue;
            }
            for (const Program* p : Writers()) {
                const std::string folder = systems[system].root + "/start" + std::to_string(runs.size());
                fs::create_directories(folder);
                const std::string output = row.prepare(folder, *p);
                ChildSetup setup = On(systems[system]);
                setup.plainUser = row.needsRoot || std::string(row.name) == "a folder the user may not write";
                runs.push_back({system, p, &row, folder, output, Names(folder)});
                launches.push_back({Args(*p, output), ErrorsOf("start" + std::to_string(launches.size())), setup});
            }
        }
        for (const Program& p : splitters) {
            const std::string folder = systems[system].root + "/start" + std::to_string(runs.size());
            fs::create_directories(folder);
            const std::string output = folder + "/" + std::string(NAME_MAX - p.extension.size(), 'b') + p.extension;
            runs.push_back({system, &p, nullptr, folder, output, Names(folder)});
            launches.push_back(
                {Args(p, output), ErrorsOf("start" + std::to_string(launches.size())), On(systems[system])});
        }
    }
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        SCOPED_TRACE(run.program->name + ", " + (run.row ? run.row->name : "a later part's name too long") + ", on " +
                     FileSystemName(systems[run.system].kind));
        const std::string errors = ReadAll(launches[i].errors);
        EXPECT_EQ(status[i], 1) << errors;
        EXPECT_NE(errors.find(run.row ? run.row->says : "_02"), std::string::npos) << errors;
        if (!run.row) {
            EXPECT_NE(errors.find("is longer than the file system of its folder takes"), std::string::npos) << errors;
        }
        EXPECT_EQ(Names(run.folder), run.before);
        if (run.row && std::string(run.row->name).find("folder") != std::string::npos) {
            EXPECT_TRUE(ReadAll(run.output) == old) << "the old file was changed";
        }
        if (run.row && run.row->name == rows[2].name) {
            EXPECT_TRUE(Names(fs::path(run.output).parent_path()).empty());
        }
    }
}

// An output that is a symbolic link to a file, with --overwrite, is written
// through, on every file system: the file it names is replaced (its
// temporary file was beside it) and the link stays as it was.
TEST_F(OutputSafety, ALinkToAFileIsWrittenThroughOnEveryFileSystem)
{
    const std::string old = "the file the link names\n";
    const std::vector<FileSystem> systems = FileSystems();
    struct Run {
        std::size_t system;
        const Program* program;
        std::string folder;
    };
    std::vector<Run> runs;
    std::vector<Launch> launches;
    for (std::size_t system = 0; system < systems.size(); ++system)
        for (const Program* p : Writers()) {
            const std::string folder = systems[system].root + "/link" + std::to_string(runs.size());
            fs::create_directories(folder + "/real");
            std::ofstream(folder + "/real/target" + p->extension, std::ios::binary) << old;
            fs::create_symlink("real/target" + p->extension, folder + "/out" + p->extension);
            runs.push_back({system, p, folder});
            launches.push_back({Args(*p, folder + "/out" + p->extension),
                                ErrorsOf("link" + std::to_string(launches.size())), On(systems[system])});
        }
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        const std::string& extension = run.program->extension;
        SCOPED_TRACE(run.program->name + ", on " + FileSystemName(systems[run.system].kind));
        EXPECT_EQ(status[i], 0) << ReadAll(launches[i].errors);
        EXPECT_TRUE(fs::is_symlink(run.folder + "/out" + extension)) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(run.folder + "/out" + extension), "real/target" + extension);
        const std::string written = ReadAll(run.folder + "/real/target" + extension);
        EXPECT_NE(written, old) << "the file the link names was not replaced";
        EXPECT_FALSE(written.empty());
        EXPECT_EQ(Names(run.folder), (std::set<std::string>{"out" + extension, "real"}));
        EXPECT_EQ(Names(run.folder + "/real"), std::set<std::string>{"target" + extension});
    }
}

// A run killed by SIGKILL leaves its hidden temporary file; the next run of
// that output removes it, as its writer is gone, on every file system. A
// temporary file of a running program (init's process id) is not touched;
// one without a writer's process id (of an earlier form) stays and is named
// in a warning.
TEST_F(OutputSafety, WhatAKilledRunLeftIsSettledByTheNextOnEveryFileSystem)
{
    const std::vector<FileSystem> systems = FileSystems();
    const std::vector<const Program*> writers = Writers();
    struct Run {
        std::size_t system;
        const Program* program;
        std::string folder;
        bool leftOne = false;
    };
    std::vector<Run> runs;
    for (std::size_t system = 0; system < systems.size(); ++system)
        for (const Program* p : writers) {
            runs.push_back({system, p, systems[system].root + "/killed" + std::to_string(runs.size())});
            fs::create_directories(runs.back().folder);
        }
    // A short run may end on its own between two looks for its temporary
    // file, before the kill; that try shows nothing, so it is made again.
    constexpr int kTries = 5;
    ForEachAtOnce(runs.size(), [&](std::size_t i) {
        Run& run = runs[i];
        for (int tried = 0; tried < kTries && !run.leftOne; ++tried) {
            fs::remove_all(run.folder);
            fs::create_directories(run.folder);
            RunInterrupted(
                *run.program, run.folder + "/out" + run.program->extension, run.folder,
                ErrorsOf("kill" + std::to_string(i)), [](pid_t pid) { kill(pid, SIGKILL); }, On(systems[run.system]));
            run.leftOne = TemporaryFiles(run.folder) == 1;
        }
    });
    const auto running = [](const Program& p) { return ".out" + p.extension + ".1.Runs12.part"; };
    const auto earlierForm = [](const Program& p) { return ".out" + p.extension + ".Early1.part"; };
    std::vector<Launch> launches;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Program& p = *runs[i].program;
        std::ofstream(runs[i].folder + "/" + running(p)) << "being written";
        std::ofstream(runs[i].folder + "/" + earlierForm(p)) << "of an earlier form";
        launches.push_back({Args(p, runs[i].folder + "/out" + p.extension), ErrorsOf("next" + std::to_string(i)),
                            On(systems[runs[i].system])});
    }
    const std::vector<int> status = RunAll(launches);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Program& p = *runs[i].program;
        SCOPED_TRACE(p.name + ", on " + FileSystemName(systems[runs[i].system].kind));
        const std::string errors = ReadAll(launches[i].errors);
        EXPECT_TRUE(runs[i].leftOne) << "the killed run left no temporary file";
        EXPECT_EQ(status[i], 0) << errors;
        EXPECT_EQ(Names(runs[i].folder), (std::set<std::string>{"out" + p.extension, running(p), earlierForm(p)}));
        EXPECT_EQ(ReadAll(runs[i].folder + "/" + running(p)), "being written");
        EXPECT_NE(errors.find("warning: " + runs[i].folder + "/" + earlierForm(p)), std::string::npos) << errors;
        EXPECT_EQ(errors.find(running(p)), std::string::npos) << errors;
    }
}

// A FUSE file system (bindfs over a folder) is one of the file systems the
// rows above run on; where none can be mounted here, this says why.
TEST_F(OutputSafety, AFuseFileSystemIsAmongTheFileSystems)
{
    const std::vector<FileSystem> systems = FileSystems();
    if (systems.back().kind != FileSystemKind::kFuse)
        GTEST_SKIP() << "no FUSE file system for the file rows: " << FuseRefusal();
    // bindfs is what the other FUSE file systems are: rename without flags.
    const std::string a = systems.back().root + "/a", b = systems.back().root + "/b";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    EXPECT_NE(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
