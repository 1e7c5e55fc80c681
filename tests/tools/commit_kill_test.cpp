// A run killed (SIGKILL, as by the OOM killer or a power cut) at any step of
// its work on its output folder, just before the step or just after it,
// while it replaces a set of old files: the two outputs of engine_decode, or
// the three parts of a split mpeg_write. At every kill each name holds a
// whole file, its old one or the run's new one. The next run of another
// program that writes one of the names first puts the whole set back: every
// old file at its name again (or, where it cannot go back, named where it
// is kept) when the run was killed before its set was all in place, every
// new file when it was killed after. Once a program has written each name
// of the set, nothing else of the killed run stays. On the local file
// system (rename swaps files), where rename takes no flags (the preloaded
// library, as FUSE, NFS and CIFS) and on a real FUSE file system (bindfs)
// where one can be mounted. Two runs that replace the same old set at once,
// their commits met step by step, leave one run's whole set, and only a run
// whose set it is ends with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/file_systems.h"
#include "tests/support/fixtures.h"
#include "tests/support/program_runs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kDir[] = "{DIR}";

// A program that replaces a set of old files, and runs of other programs
// that write each of the set's names afterwards (without --overwrite: each
// settles what the killed run left, then refuses the existing file).
struct SetWriter {
    const char* name;
    std::vector<std::string> argv;               // {DIR}: the output folder
    std::vector<std::string> names;              // the set, each with an old file
    std::vector<std::vector<std::string>> next;  // the first writes one name; the others the rest
};

std::vector<std::string> InFolder(std::vector<std::string> argv, const std::string& folder)
{
    for (std::string& a : argv)
        if (a.compare(0, sizeof kDir - 1, kDir) == 0)
            a = folder + a.substr(sizeof kDir - 1);
    argv[0] = ToolPath(argv[0]);
    return argv;
}

// Runs a program with `environment` put in its own: the status waitpid gives.
int RunWith(const std::vector<std::string>& argv, std::vector<std::string> environment, const std::string& errors)
{
    ChildSetup setup;
    setup.environment = std::move(environment);
    return WaitStatus(Start(argv, errors, setup));
}

std::string OldContent(const std::string& name) { return "the old " + name + ", kept byte for byte\n"; }

struct FileSystem {
    FileSystemKind kind;
    std::string root;
};

// One killed run and what the next run made of it.
struct Kill {
    const FileSystem* system;
    const SetWriter* writer;
    long step;
    bool after;
    std::string folder;
    int status = -1;
    std::vector<std::string> atKill;  // each name's content right after the kill ("-" for none)
    std::vector<std::string> atNext;  // and after the next run
    std::string said;                 // what the next runs said on standard error
    std::vector<int> nextStatus;
};

class CommitKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* fixture : {"dvd_subs2", "dvd_box_pal", "video_m2_prog.m2v", "ac3_stereo_48_192.ac3"})
            ASSERT_TRUE(FixtureExists(fixture));
        const std::string dvd = FixturePath("dvd_subs2");
        const std::string ac3 = FixturePath("ac3_stereo_48_192.ac3");
        writers_ = {
            {"engine_decode's two outputs",
             {"engine_decode", dvd, "--yuv", "{DIR}/e.yuv", "--pcm", "{DIR}/e.pcm", "--overwrite"},
             {"e.yuv", "e.pcm"},
             {{"video_decode", FixturePath("video_m2_prog.m2v"), "--yuv", "{DIR}/e.yuv"},
              {"ac3_decode", ac3, "--pcm", "{DIR}/e.pcm"}}},
            {"mpeg_write's three parts",
             {"mpeg_write", dvd, "--format", "vcd", "--split-mb", "0.25", "--out", "{DIR}/m.mpg", "--overwrite"},
             {"m.mpg", "m_02.mpg", "m_03.mpg"},
             {{"ac3_decode", ac3, "--pcm", "{DIR}/m_03.mpg"},
              {"ac3_decode", ac3, "--pcm", "{DIR}/m_02.mpg"},
              {"ac3_decode", ac3, "--pcm", "{DIR}/m.mpg"}}},
        };
        systems_ = {{FileSystemKind::kLocal, folder_ / "local"},
                    {FileSystemKind::kRenameWithoutFlags, folder_ / "flagless"}};
        for (const FileSystem& system : systems_)
            fs::create_directories(system.root);
        fuse_ = std::make_unique<FuseMount>(folder_ / "fuse_under", folder_ / "fuse");
        if (fuse_->Mounted())
            systems_.push_back({FileSystemKind::kFuse, folder_ / "fuse"});
        else
            std::printf("[   NOTE   ] no FUSE file system: %s\n", fuse_->Refusal().c_str());
    }
    void TearDown() override { fuse_.reset(); }

    // A folder with the set's old files.
    static std::string Prepared(const std::string& folder, const SetWriter& writer)
    {
        fs::create_directories(folder);
        for (const std::string& name : writer.names)
            std::ofstream(folder + "/" + name, std::ios::binary) << OldContent(name);
        return folder;
    }
    static std::vector<std::string> Environment(const FileSystem& system, std::vector<std::string> steps)
    {
        std::vector<std::string> environment = FileSystemEnvironment(system.kind, {KESTOMAR_STEP_KILL});
        environment.insert(environment.end(), steps.begin(), steps.end());
        return environment;
    }

    TempFolder folder_;
    std::vector<SetWriter> writers_;
    std::vector<FileSystem> systems_;
    std::unique_ptr<FuseMount> fuse_;  // unmounted before the folder goes
};

TEST_F(CommitKill, EveryOldFileIsBackOrNamedAfterAKillAtAnyStep)
{
    // A run that is not killed: how many steps it makes, and the new files.
    struct Reference {
        long steps = 0;
        long allInPlace = 0;  // the step after which the set is all in place (its journal says so)
        std::vector<std::string> fresh;
    };
    std::vector<Reference> references(systems_.size() * writers_.size());
    std::vector<Kill> kills;
    for (std::size_t s = 0; s < systems_.size(); ++s) {
        for (std::size_t w = 0; w < writers_.size(); ++w) {
            const SetWriter& writer = writers_[w];
            SCOPED_TRACE(std::string(writer.name) + " on " + FileSystemName(systems_[s].kind));
            const std::string folder = Prepared(systems_[s].root + "/reference" + std::to_string(w), writer);
            const std::string log = folder_ / ("steps" + std::to_string(s) + "_" + std::to_string(w));
            const int status = RunWith(
                InFolder(writer.argv, folder),
                Environment(systems_[s], {"KESTOMAR_STEP_FOLDER=" + folder, "KESTOMAR_STEP_LOG=" + log}), log + ".err");
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(log + ".err");
            Reference& reference = references[s * writers_.size() + w];
            std::ifstream steps(log);
            for (std::string line; std::getline(steps, line);) {
                ++reference.steps;
                if (line.find(" rename ") != std::string::npos && line.size() > 5 &&
                    line.compare(line.size() - 5, 5, ".done") == 0)
                    reference.allInPlace = reference.steps;
            }
            ASSERT_GT(reference.steps, 0) << "no step was seen";
            // A run that marks no point where its set is all in place has it
            // so only after its last step.
            if (reference.allInPlace == 0)
                reference.allInPlace = reference.steps;
            for (const std::string& name : writer.names) {
                reference.fresh.push_back(ReadBytes(folder + "/" + name));
                ASSERT_NE(reference.fresh.back(), OldContent(name)) << name << " was not replaced";
            }
            for (long step = 1; step <= reference.steps; ++step)
                for (const bool after : {false, true})
                    kills.push_back({&systems_[s],
                                     &writer,
                                     step,
                                     after,
                                     systems_[s].root + "/kill" + std::to_string(kills.size()),
                                     -1,
                                     {},
                                     {},
                                     {},
                                     {}});
        }
    }
    ForEachAtOnce(kills.size(), [&](std::size_t i) {
        Kill& kill = kills[i];
        Prepared(kill.folder, *kill.writer);
        kill.status =
            RunWith(InFolder(kill.writer->argv, kill.folder),
                    Environment(*kill.system, {"KESTOMAR_STEP_FOLDER=" + kill.folder,
                                               "KESTOMAR_STEP_KILL_AT=" + std::to_string(kill.step),
                                               std::string("KESTOMAR_STEP_KILL_AFTER=") + (kill.after ? "1" : "0")}),
                    kill.folder + ".killed.err");
        for (const std::string& name : kill.writer->names) {
            const std::string path = kill.folder + "/" + name;
            kill.atKill.push_back(fs::exists(path) ? ReadBytes(path) : "-");
        }
        for (std::size_t n = 0; n < kill.writer->next.size(); ++n) {
            const std::string errors = kill.folder + ".next" + std::to_string(n) + ".err";
            kill.nextStatus.push_back(
                RunWith(InFolder(kill.writer->next[n], kill.folder), FileSystemEnvironment(kill.system->kind), errors));
            kill.said += ReadBytes(errors);
            if (n == 0)
                for (const std::string& name : kill.writer->names) {
                    const std::string path = kill.folder + "/" + name;
                    kill.atNext.push_back(fs::exists(path) ? ReadBytes(path) : "-");
                }
        }
    });
    for (const Kill& kill : kills) {
        const std::size_t s = static_cast<std::size_t>(kill.system - systems_.data());
        const std::size_t w = static_cast<std::size_t>(kill.writer - writers_.data());
        const Reference& reference = references[s * writers_.size() + w];
        SCOPED_TRACE(std::string(kill.writer->name) + " on " + FileSystemName(kill.system->kind) + ", killed " +
                     (kill.after ? "after" : "before") + " step " + std::to_string(kill.step) + " of " +
                     std::to_string(reference.steps) + "; the next run said: " + kill.said);
        EXPECT_TRUE(WIFSIGNALED(kill.status) && WTERMSIG(kill.status) == SIGKILL) << "the run was not killed there";
        const std::string folder = fs::canonical(kill.folder).string();
        // Killed after the step that put the set all in place: the new set
        // stays; before it: the old one comes back.
        const bool inPlace = kill.step > reference.allInPlace || (kill.step == reference.allInPlace && kill.after);
        std::vector<std::string> named;
        for (std::size_t i = 0; i < kill.writer->names.size(); ++i) {
            const std::string& name = kill.writer->names[i];
            SCOPED_TRACE(name);
            EXPECT_TRUE(kill.atKill[i] == OldContent(name) || kill.atKill[i] == reference.fresh[i])
                << "at the kill the name held " << (kill.atKill[i] == "-" ? "no file" : "a file that is neither");
            if (inPlace) {
                EXPECT_TRUE(kill.atNext[i] == reference.fresh[i]) << "the new file is not at its name";
                continue;
            }
            if (kill.atNext[i] == OldContent(name))
                continue;
            // An old file that could not go back is named where it is kept.
            const std::string kept = "the old " + folder + "/" + name + " is kept as ";
            const std::size_t at = kill.said.find(kept);
            if (at == std::string::npos) {
                ADD_FAILURE() << "the old file is neither back nor named";
                continue;
            }
            const std::size_t from = at + kept.size();
            const std::string hidden = kill.said.substr(from, kill.said.find(' ', from) - from);
            EXPECT_EQ(ReadBytes(hidden), OldContent(name)) << hidden;
            named.push_back(fs::path(hidden).filename().string());
        }
        // Each later run refused its existing output (it was asked to write
        // without --overwrite); then nothing of the killed run stays.
        for (const int status : kill.nextStatus)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        EXPECT_NE(kill.said.find("exists: pass --overwrite"), std::string::npos);
        for (const std::string& entry : NamesIn(kill.folder)) {
            if (entry[0] == '.') {
                EXPECT_NE(std::find(named.begin(), named.end(), entry), named.end()) << "left: " << entry;
            }
        }
    }
}

// Two runs, each replacing the same old set with a set of its own, both
// held where their commits begin (both have read the old files' identities
// and written their new files) and then let go: at once, each step slowed so
// that the steps of the two commits interleave (at two paces), or one after
// the other. After both have ended every name holds a whole file; a run that
// ended with status 0 finds its whole set in place, not one file of the
// other's among it (the other run ended with status 1 and took its files
// back); when neither did, every old file is at its name or named where it
// is kept; nothing else either run made stays.
TEST_F(CommitKill, TwoRunsReplacingOneSetAtOnceLeaveOneRunsWholeSet)
{
    struct Pair {
        const char* name;
        std::vector<std::string> argv[2];  // {DIR}: the output folder
        std::vector<std::string> names;
    };
    const std::string dvd = FixturePath("dvd_subs2");
    // Two mpeg_write runs of one title at two bit rates.
    const auto mpeg = [&](const char* bitrate) {
        return std::vector<std::string>{"mpeg_write", dvd,           "--format",    "vcd",       "--split-mb", "0.25",
                                        "--out",      "{DIR}/m.mpg", "--overwrite", "--bitrate", bitrate};
    };
    const std::vector<Pair> pairs = {
        {"engine_decode's two outputs",
         {{"engine_decode", dvd, "--yuv", "{DIR}/e.yuv", "--pcm", "{DIR}/e.pcm", "--overwrite"},
          {"engine_decode", FixturePath("dvd_box_pal"), "--yuv", "{DIR}/e.yuv", "--pcm", "{DIR}/e.pcm", "--overwrite"}},
         {"e.yuv", "e.pcm"}},
        {"mpeg_write's three parts", {mpeg("1150"), mpeg("1100")}, {"m.mpg", "m_02.mpg", "m_03.mpg"}},
    };

    // Each run alone: its new set, and the step its commit begins with (its
    // first step that is not the making of a temporary file).
    struct Alone {
        std::vector<std::string> fresh;
        long commitStep = 0;
    };
    std::vector<Alone> alone(pairs.size() * 2);
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(std::string(pairs[p].name) + ", run " + std::to_string(side + 1) + " alone");
            SetWriter writer{pairs[p].name, pairs[p].argv[side], pairs[p].names, {}};
            const std::string folder = Prepared(folder_ / ("alone" + std::to_string(p * 2 + side)), writer);
            const std::string log = folder + ".steps";
            const int status = RunWith(
                InFolder(writer.argv, folder),
                Environment(systems_[0], {"KESTOMAR_STEP_FOLDER=" + folder, "KESTOMAR_STEP_LOG=" + log}), log + ".err");
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(log + ".err");
            Alone& run = alone[p * 2 + side];
            std::ifstream steps(log);
            long step = 0;
            for (std::string line; std::getline(steps, line) && run.commitStep == 0;) {
                ++step;
                if (line.size() <= 5 || line.compare(line.size() - 5, 5, ".part") != 0)
                    run.commitStep = step;
            }
            ASSERT_GT(run.commitStep, 0) << "no step of a commit was seen";
            for (const std::string& name : writer.names)
                run.fresh.push_back(ReadBytes(folder + "/" + name));
        }
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t i = 0; i < pairs[p].names.size(); ++i)
            ASSERT_NE(alone[p * 2].fresh[i], alone[p * 2 + 1].fresh[i]) << "the two runs must write different files";

    enum class Meeting { kStepByStep, kStepByStepOtherPace, kOneAfterTheOther };
    struct Meet {
        const FileSystem* system;
        std::size_t pair;
        Meeting meeting;
        std::string folder;
        bool held = false;
        int status[2] = {-1, -1};
        std::string said;
    };
    std::vector<Meet> meets;
    for (const FileSystem& system : systems_)
        for (std::size_t p = 0; p < pairs.size(); ++p)
            for (const Meeting meeting :
                 {Meeting::kStepByStep, Meeting::kStepByStepOtherPace, Meeting::kOneAfterTheOther})
                meets.push_back(
                    {&system, p, meeting, system.root + "/pair" + std::to_string(meets.size()), false, {-1, -1}, {}});
    ForEachAtOnce(meets.size(), [&](std::size_t i) {
        Meet& meet = meets[i];
        const Pair& pair = pairs[meet.pair];
        Prepared(meet.folder, {pair.name, {}, pair.names, {}});
        const int pace[2] = {meet.meeting == Meeting::kStepByStep ? 40 : 60,
                             meet.meeting == Meeting::kStepByStep ? 60 : 40};
        pid_t pid[2];
        for (int side = 0; side < 2; ++side) {
            ChildSetup setup;
            setup.environment = Environment(
                *meet.system, {"KESTOMAR_STEP_FOLDER=" + meet.folder,
                               "KESTOMAR_STEP_STOP_AT=" + std::to_string(alone[meet.pair * 2 + side].commitStep),
                               "KESTOMAR_STEP_DELAY_MS=" +
                                   std::to_string(meet.meeting == Meeting::kOneAfterTheOther ? 0 : pace[side])});
            pid[side] = Start(InFolder(pair.argv[side], meet.folder),
                              meet.folder + ".run" + std::to_string(side) + ".err", setup);
        }
        meet.held = WaitUntilStopped(pid[0]) && WaitUntilStopped(pid[1]);
        kill(pid[0], SIGCONT);
        if (meet.meeting == Meeting::kOneAfterTheOther)
            meet.status[0] = WaitStatus(pid[0]);
        kill(pid[1], SIGCONT);
        for (int side = 0; side < 2; ++side) {
            if (meet.status[side] == -1)
                meet.status[side] = WaitStatus(pid[side]);
            meet.said += ReadBytes(meet.folder + ".run" + std::to_string(side) + ".err");
        }
    });
    for (const Meet& meet : meets) {
        const Pair& pair = pairs[meet.pair];
        SCOPED_TRACE(std::string(pair.name) + " on " + FileSystemName(meet.system->kind) +
                     (meet.meeting == Meeting::kOneAfterTheOther ? ", one commit after the other"
                                                                 : ", the commits step by step") +
                     "; the runs said: " + meet.said);
        EXPECT_TRUE(meet.held) << "a run was not held where its commit begins";
        bool whole = true;                       // each name holds a whole file: its old one or one of the two runs'
        std::vector<int> by(pair.names.size());  // whose file is at each name: 0, 1, or 2 for the old one
        for (std::size_t n = 0; n < pair.names.size(); ++n) {
            const std::string path = meet.folder + "/" + pair.names[n];
            const std::string content = fs::exists(path) ? ReadBytes(path) : "-";
            by[n] = content == alone[meet.pair * 2].fresh[n] ? 0 : content == alone[meet.pair * 2 + 1].fresh[n] ? 1 : 2;
            if (by[n] == 2 && content != OldContent(pair.names[n])) {
                whole = false;
                ADD_FAILURE() << pair.names[n] << " holds " << (content == "-" ? "no file" : "a file of neither run");
            }
        }
        int succeeded = 0;
        for (int side = 0; side < 2; ++side) {
            const int status = meet.status[side];
            EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
                << "run " << side + 1 << " ended with status " << status;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                continue;
            ++succeeded;
            for (std::size_t n = 0; n < pair.names.size(); ++n)
                EXPECT_EQ(by[n], side) << "run " << side + 1 << " ended with status 0, but " << pair.names[n]
                                       << " is not its file";
        }
        if (meet.meeting == Meeting::kOneAfterTheOther) {
            EXPECT_EQ(succeeded, 1) << "the second run replaced the first run's set, or neither put its set in place";
        }
        std::vector<std::string> named;
        if (succeeded == 0 && whole)
            for (std::size_t n = 0; n < pair.names.size(); ++n) {
                if (by[n] == 2)
                    continue;
                // An old file that could not go back is named where it is kept.
                const std::string kept = pair.names[n] + "\" is kept as \"";
                const std::size_t at = meet.said.find(kept);
                if (at == std::string::npos) {
                    ADD_FAILURE() << "the old " << pair.names[n] << " is neither back nor named";
                    continue;
                }
                const std::size_t from = at + kept.size();
                const std::string hidden = meet.said.substr(from, meet.said.find('"', from) - from);
                EXPECT_TRUE(ReadBytes(hidden) == OldContent(pair.names[n])) << hidden << " does not hold the old file";
                named.push_back(fs::path(hidden).filename().string());
            }
        for (const std::string& entry : NamesIn(meet.folder)) {
            if (entry[0] == '.') {
                EXPECT_NE(std::find(named.begin(), named.end(), entry), named.end()) << "left: " << entry;
            }
        }
    }
}

}  // namespace
