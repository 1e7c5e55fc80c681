// Files put in place together or not at all, on every file system (also
// where rename takes no flags, and where there are no hard links): a file
// that was not at a final name when its writer began is never replaced and
// undoes the others; a replaced file hands its permissions and owner on; a
// new one gets what the umask leaves; a symbolic link to a file is written
// through; what cannot be written is refused before anything is made; what
// stopped writers left is settled; the files of the source are never
// written.
#include "platform/pending_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "tests/support/file_contents.h"
#include "tests/support/file_systems.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder)
{
    const std::vector<std::string> names = NamesIn(folder);
    return {names.begin(), names.end()};
}

// A pending file for `path` holding `content`.
// With `atStart`, created as a later part of a run that recorded it.
std::unique_ptr<PendingFile> Written(const std::string& path, const std::string& content,
                                     const PartsAtStart* atStart = nullptr)
{
    auto file = std::make_unique<PendingFile>();
    std::string error;
    EXPECT_TRUE(file->Create(path, &error, atStart)) << error;
    std::ofstream(file->TempPath(), std::ios::binary) << content;
    return file;
}

// The variable that tells a child process started by OnEachFileSystem which
// file system it sees.
constexpr const char* kKindVariable = "KESTOMAR_TEST_FILE_SYSTEM";
constexpr FileSystemKind kChildKinds[] = {FileSystemKind::kLocal, FileSystemKind::kRenameWithoutFlags,
                                          FileSystemKind::kNoLinks, FileSystemKind::kFuse};

// In a child started by OnEachFileSystem: the file system it sees.
const FileSystemKind* ChildFileSystem()
{
    const char* kind = ::getenv(kKindVariable);
    if (!kind)
        return nullptr;
    const int index = std::atoi(kind);
    return index >= 0 && index < int(std::size(kChildKinds)) ? &kChildKinds[index] : nullptr;
}

// Runs the test `test` of this suite ("Suite.Name"; the current one when
// empty) again in a child process with `changes` (NAME=VALUE) in its
// environment and its output into `log`: the status waitpid gives, or -1.
int RunInChild(const std::vector<std::string>& changes, const std::string& log, std::string test = {})
{
    if (test.empty()) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        test = std::string(info->test_suite_name()) + "." + info->name();
    }
    const std::string filter = "--gtest_filter=" + test;
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const std::vector<std::string> environment = EnvironmentWith(changes);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            ::_exit(126);
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs the current test again in a child process of this suite for each
// file system the preloaded library can make, and on a FUSE file system
// (bindfs, its temporary folders there) where one can be mounted; expects
// each to pass.
void OnEachFileSystem()
{
    TempFolder logs;
    for (std::size_t i = 0; i < std::size(kChildKinds); ++i) {
        std::vector<std::string> changes = FileSystemEnvironment(kChildKinds[i]);
        changes.push_back(std::string(kKindVariable) + "=" + std::to_string(i));
        std::unique_ptr<FuseMount> fuse;
        if (kChildKinds[i] == FileSystemKind::kFuse) {
            fuse = std::make_unique<FuseMount>(logs / "fuse_under", logs / "fuse");
            if (!fuse->Mounted()) {
                std::printf("[   NOTE   ] not on a FUSE file system: %s\n", fuse->Refusal().c_str());
                continue;
            }
            changes.push_back("TEST_TMPDIR=" + logs / "fuse/");
        }
        const std::string log = logs / ("child" + std::to_string(i));
        const int status = RunInChild(changes, log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "on " << FileSystemName(kChildKinds[i]) << ":\n"
                                                                   << ReadBytes(log);
    }
}

// The hidden files of writers in `folder` (temporary files, old files moved aside).
std::set<std::string> HiddenNames(const std::string& folder)
{
    std::set<std::string> hidden;
    for (const std::string& name : Names(folder))
        if (name[0] == '.')
            hidden.insert(name);
    return hidden;
}

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Three parts of one run: the first is new, the third meets a file that
// appeared while they were written; or, with leave to replace, the second
// replaces a file and the third meets a folder that appeared meanwhile,
// which is not the file leave was given for. Either way nothing of the run
// stays and every file is as it was.
TEST(PendingFiles, APartThatCannotBePutInPlaceTakesTheOthersBack)
{
    const struct {
        const char* name;
        bool replace;
        const char* says;
    } cases[] = {
        {"a file appeared", false, "appeared during the run; it was not replaced"},
        {"a folder in the way", true, "appeared during the run; it was not replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string one = folder / "o.mpg", two = folder / "o_02.mpg", three = folder / "o_03.mpg";
        if (c.replace)
            std::ofstream(two) << "old part 2";
        auto first = Written(one, "new 1"), second = Written(two, "new 2"), third = Written(three, "new 3");
        if (c.replace)
            fs::create_directory(three);
        else
            std::ofstream(three) << "appeared";
        std::string error;
        EXPECT_FALSE(CommitTogether({first.get(), second.get(), third.get()}, c.replace, &error));
        EXPECT_NE(error.find(three), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        std::set<std::string> after = Names(folder.path());
        EXPECT_EQ(after.size(), c.replace ? 2u : 1u);
        EXPECT_EQ(after.count("o_03.mpg"), 1u);
        EXPECT_EQ(after.count("o.mpg"), 0u);
        if (c.replace)
            EXPECT_EQ(ReadBytes(two), "old part 2");
        else
            EXPECT_EQ(ReadBytes(three), "appeared");
        EXPECT_FALSE(first->Active());
    }
}

TEST(PendingFiles, WithLeaveToReplaceAllAreInPlaceAndNothingElseStays)
{
    TempFolder folder;
    const std::string one = folder / "o.avi", two = folder / "o.wav";
    std::ofstream(two) << "old sound";
    auto first = Written(one, "picture"), second = Written(two, "sound");
    std::ofstream(two) << "changed meanwhile";
    std::string error;
    ASSERT_TRUE(CommitTogether({first.get(), second.get()}, true, &error)) << error;
    EXPECT_EQ(ReadBytes(one), "picture");
    EXPECT_EQ(ReadBytes(two), "sound");
    EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"o.avi", "o.wav"}));
}

// A replaced file's permissions go to the new one, and as the superuser its
// owner and group too; a new file has the permissions the umask leaves.
TEST(PendingFiles, AReplacedFileHandsOnItsModeAndOwner)
{
    TempFolder folder;
    const bool root = ::geteuid() == 0;
    const uid_t otherUser = root ? 4242 : ::geteuid();
    const gid_t otherGroup = root ? 4343 : ::getegid();
    const struct {
        mode_t mode;
        mode_t umask;
    } cases[] = {{0600, 022}, {0640, 077}, {0604, 022}, {0444, 022}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string old = folder / "old.mp4", fresh = folder / "new.mp4";
        fs::remove(old);
        fs::remove(fresh);
        std::ofstream(old) << "theirs";
        ASSERT_EQ(::chmod(old.c_str(), c.mode), 0);
        if (root) {
            ASSERT_EQ(::chown(old.c_str(), otherUser, otherGroup), 0);
        }
        const mode_t saved = ::umask(c.umask);
        // A read-only file is refused (see the refusal below).
        if (c.mode & 0222) {
            auto replacing = Written(old, "ours");
            // While it is written, no more open to others than the old file.
            EXPECT_EQ(StatOf(replacing->TempPath()).st_mode & 0077, c.mode & 0077);
            std::string error;
            ASSERT_TRUE(replacing->Commit(&error)) << error;
            EXPECT_EQ(ReadBytes(old), "ours");
            const struct stat st = StatOf(old);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, otherUser);
            EXPECT_EQ(st.st_gid, otherGroup);
        }
        auto made = Written(fresh, "new");
        std::string error;
        ASSERT_TRUE(made->Commit(&error)) << error;
        EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0666 & ~c.umask);
        ::umask(saved);
    }
}

// Refused before anything is made: a folder, a block device (made here when
// the test may), a file the writer may not write (a read-only file, also for
// the superuser, whom the system would let write it), a symbolic link to nothing or to
// itself, a name longer than the file system takes, and a path that fits
// but whose temporary file beside it would be longer than a path may be.
// A path that fits with its temporary file is written.
TEST(PendingFiles, NoFileIsMadeForAnOutputThatMustNotBeWritten)
{
    TempFolder folder;
    fs::create_directory(folder / "dir");
    std::ofstream(folder / "readonly.mpg") << "kept";
    ::chmod((folder / "readonly.mpg").c_str(), 0444);
    fs::create_symlink("nowhere/x.mpg", folder / "dangling.mpg");
    fs::create_symlink("loop.mpg", folder / "loop.mpg");
    // Folders nested so deep that "o.mpg" in them fits a path, with a few
    // bytes to spare, and its temporary file does not.
    const std::string deep = NestedFolder(folder / "deep", PATH_MAX - 1 - 6 - 8);
    ASSERT_TRUE(fs::is_directory(deep));
    ASSERT_LT((deep + "/o.mpg").size(), std::size_t(PATH_MAX));
    std::vector<std::pair<std::string, std::string>> refused = {
        {folder / "dir", "is a folder"},
        {folder / "dangling.mpg", "is a symbolic link to \"nowhere/x.mpg\", which does not exist"},
        {folder / "loop.mpg", "is a loop of symbolic links"},
        {folder / (std::string(NAME_MAX - 3, 'n') + ".mpg"), "is longer than the file system of its folder takes"},
        {deep + "/o.mpg", "The path of the temporary file written beside the output is longer than the system takes"},
    };
    if (::mknod((folder / "disc").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0)
        refused.push_back({folder / "disc", "is a block device"});
    refused.push_back({folder / "readonly.mpg", "is read-only"});
    const std::set<std::string> before = Names(folder.path());
    for (const auto& [path, says] : refused) {
        PendingFile file;
        std::string error;
        EXPECT_FALSE(file.Create(path, &error)) << path;
        EXPECT_NE(error.find(says), std::string::npos) << error;
        EXPECT_EQ(OutputPathRefusal(path), error);
    }
    EXPECT_EQ(Names(folder.path()), before);
    EXPECT_TRUE(NamesIn(deep).empty());
    struct stat st {};
    if (::stat((folder / "disc").c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISBLK(st.st_mode));
    }
    EXPECT_EQ(ReadBytes(folder / "readonly.mpg"), "kept");
    // Close to the longest path, with room for the temporary file (of 29
    // bytes: ".o.mpg.", a process id of up to 10 digits, ".XXXXXX.part"): written.
    const std::string shallower = NestedFolder(folder / "shallower", PATH_MAX - 1 - 1 - 29 - 2);
    ASSERT_TRUE(OutputNameRefusal(shallower + "/o.mpg").empty()) << OutputNameRefusal(shallower + "/o.mpg");
    std::string error;
    auto written = Written(shallower + "/o.mpg", "near the longest path");
    ASSERT_TRUE(written->Commit(&error)) << error;
    EXPECT_EQ(ReadBytes(shallower + "/o.mpg"), "near the longest path");
}

// An output is refused when it is one of the source's files by any spelling
// (a hard link, a symbolic link, "./"); which files belong to a source is
// the caller's: a name alike is no file of it.
TEST(PendingFiles, AFileOfTheSourceIsRefusedByAnySpelling)
{
    TempFolder folder;
    for (const char* name : {"VTS_01_0.IFO", "VTS_01_1.VOB", "other.vob"})
        std::ofstream(folder / name) << name;
    fs::create_hard_link(folder / "VTS_01_0.IFO", folder / "hard.pcm");
    fs::create_symlink(folder / "VTS_01_1.VOB", folder / "link.pcm");
    const std::vector<std::string> source = {folder / "VTS_01_0.IFO", folder / "VTS_01_1.VOB"};
    const struct {
        std::string output;
        bool refused;
    } cases[] = {
        {folder / "VTS_01_1.VOB", true}, {folder.path() + "/./VTS_01_0.IFO", true},
        {folder / "hard.pcm", true},     {folder / "link.pcm", true},
        {folder / "other.vob", false},   {folder / "VTS_01_2.VOB", false},
    };
    for (const auto& c : cases) {
        const std::string refusal = SourceFileRefusal(c.output, source);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.output << ": " << refusal;
        if (c.refused) {
            EXPECT_EQ(refusal, c.output + " is a file of the source; it is never replaced.");
        }
    }
}

// A FUSE mirror of the source's folder (bindfs) shows its files on a device
// of its own, with their inode numbers, sizes and modification times: a file
// seen through it is the source's. A copy that keeps the size and time is
// another file.
TEST(PendingFiles, AFileOfTheSourceSeenThroughAMirrorIsRefused)
{
    TempFolder folder;
    folder.Write("src/VTS_01_1.VOB", "the title");
    folder.Write("src/other.vob", "another file");
    FuseMount mirror(folder / "src", folder / "mirror");
    if (!mirror.Mounted())
        GTEST_SKIP() << "no FUSE file system to mirror the folder with: " << mirror.Refusal();
    fs::copy_file(folder / "src/VTS_01_1.VOB", folder / "copy.vob", fs::copy_options::overwrite_existing);
    fs::last_write_time(folder / "copy.vob", fs::last_write_time(folder / "src/VTS_01_1.VOB"));
    const std::vector<std::string> source = {folder / "src/VTS_01_1.VOB"};
    const struct {
        std::string output;
        bool refused;
    } cases[] = {
        {folder / "mirror/VTS_01_1.VOB", true},
        {folder / "mirror/other.vob", false},
        {folder / "copy.vob", false},
    };
    for (const auto& c : cases) {
        const std::string refusal = SourceFileRefusal(c.output, source);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.output << ": " << refusal;
    }
}

// A set of files put in place where rename takes no flags (the old files
// moved aside by links) and where there are no links either, as well as on
// the local file system: when a later file cannot be put in place every old
// file is back; a complete set replaces them all, except where the old
// files cannot be kept until the last is in place, which is refused with
// the reason; a set in which only the last file replaces one, and a single
// file, are put in place everywhere. No hidden file stays.
TEST(PendingFiles, ASetIsPutInPlaceWholeOrNotAtAllOnEveryFileSystem)
{
    const FileSystemKind* kind = ChildFileSystem();
    if (!kind)
        return OnEachFileSystem();
    const bool linkless = *kind == FileSystemKind::kNoLinks;
    const char* const cannotKeep = "can neither swap files nor link them";
    const struct {
        const char* name;
        std::vector<int> old;  // parts (1 to 3) with a file before the run
        int folderAppears;     // the part whose file a folder takes the place of meanwhile (0: none)
        bool placed;           // where the old files can be kept
        bool placedWithoutLinks;
    } cases[] = {
        {"a later part's file taken by a folder", {1, 2}, 2, false, false},
        {"every old part replaced", {1, 2}, 0, true, false},
        {"only the last part replaces a file", {3}, 0, true, true},
        {"a single file", {1}, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string names[] = {folder / "o.mpg", folder / "o_02.mpg", folder / "o_03.mpg"};
        for (int part : c.old)
            std::ofstream(names[part - 1]) << "old part " << part;
        std::vector<std::unique_ptr<PendingFile>> files;
        std::vector<PendingFile*> set;
        const int parts = c.name == std::string("a single file") ? 1 : 3;
        for (int part = 1; part <= parts; ++part) {
            files.push_back(Written(names[part - 1], "new part " + std::to_string(part)));
            set.push_back(files.back().get());
        }
        if (c.folderAppears) {
            fs::remove(names[c.folderAppears - 1]);
            fs::create_directory(names[c.folderAppears - 1]);
        }
        std::string error;
        const bool placed = linkless ? c.placedWithoutLinks : c.placed;
        EXPECT_EQ(CommitTogether(set, true, &error), placed) << error;
        EXPECT_TRUE(HiddenNames(folder.path()).empty());
        for (int part = 1; part <= parts; ++part) {
            const std::string& name = names[part - 1];
            const bool hadFile = std::find(c.old.begin(), c.old.end(), part) != c.old.end();
            if (part == c.folderAppears) {
                EXPECT_TRUE(fs::is_directory(name));
            } else if (placed) {
                EXPECT_EQ(ReadBytes(name), "new part " + std::to_string(part));
            } else if (hadFile) {
                EXPECT_EQ(ReadBytes(name), "old part " + std::to_string(part));
            } else {
                EXPECT_FALSE(fs::exists(name)) << name;
            }
        }
        if (!placed) {
            EXPECT_NE(error.find(linkless ? cannotKeep : "appeared during the run"), std::string::npos) << error;
        }
    }
}

// Only the file that was at the output's name when the writer began is
// replaced: another file renamed over it, or written at its name after it
// was removed (told by its birth time, or on FUSE, which has none, by its
// change time, also where it took the removed one's inode number), or a file
// that appeared where there was none is kept, and the commit fails naming
// the output; a file removed meanwhile leaves its name to the new one. A
// later part of a run, created with what was at the parts' names when the
// run began, keeps the same way a file that came before it was created. On
// every file system.
TEST(PendingFiles, OnlyTheFileSeenAtTheStartIsReplaced)
{
    const FileSystemKind* kind = ChildFileSystem();
    if (!kind)
        return OnEachFileSystem();
    const auto renamedOver = [](const std::string& output) {
        std::ofstream(output + ".x") << "another file";
        fs::rename(output + ".x", output);
    };
    const auto appears = [](const std::string& output) { std::ofstream(output) << "another file"; };
    const struct {
        const char* name;
        bool oldAtStart;
        std::function<void(const std::string&)> meanwhile;
        bool placed;
        bool laterPart = false;  // the run recorded the parts' names before `meanwhile`
    } cases[] = {
        {"another file renamed over it", true,
         [](const std::string& output) {
             std::ofstream(output + ".x") << "another file";
             fs::rename(output + ".x", output);
         },
         false},
        {"removed and written anew", true,
         [](const std::string& output) {
             fs::remove(output);
             std::ofstream(output) << "another file";
         },
         false},
        {"a file where there was none", false,
         [](const std::string& output) { std::ofstream(output) << "another file"; }, false},
        {"removed", true, [](const std::string& output) { fs::remove(output); }, true},
        {"a later part's old file, renamed over before the part opens", true, renamedOver, false, true},
        {"a file at a later part's name where there was none, before the part opens", false, appears, false, true},
        {"a later part's old file, as it was at the start", true, [](const std::string&) {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string output = folder / "o.pcm";
        if (c.oldAtStart)
            std::ofstream(output) << "the file at the start";
        std::unique_ptr<PendingFile> file;
        if (c.laterPart) {
            PartsAtStart atStart;
            atStart.Record([&](int n) { return std::vector<std::string>{n == 3 ? output : folder / "other.pcm"}; });
            c.meanwhile(output);
            file = Written(output, "new", &atStart);
        } else {
            file = Written(output, "new");
            c.meanwhile(output);
        }
        std::string error;
        EXPECT_EQ(file->Commit(&error, true), c.placed) << error;
        EXPECT_EQ(ReadBytes(output), c.placed ? "new" : "another file");
        if (!c.placed) {
            EXPECT_NE(error.find("\"" + output + "\" appeared during the run; it was not replaced"), std::string::npos)
                << error;
        }
        EXPECT_EQ(Names(folder.path()), std::set<std::string>{"o.pcm"});
    }
}

// A symbolic link to a file (also through a second link) is written
// through: the temporary file is made beside the target, the target is
// replaced and the links stay as they were. On every file system.
TEST(PendingFiles, ALinkToAFileIsWrittenThrough)
{
    if (!ChildFileSystem())
        return OnEachFileSystem();
    TempFolder folder;
    const std::string real = folder.Write("elsewhere/real.mpg", "old content");
    fs::create_symlink("elsewhere/real.mpg", folder / "link.mpg");
    fs::create_symlink("link.mpg", folder / "link2.mpg");
    for (const char* link : {"link.mpg", "link2.mpg"}) {
        SCOPED_TRACE(link);
        PendingFile file;
        std::string error;
        ASSERT_TRUE(file.Create(folder / link, &error)) << error;
        EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(real).parent_path());
        std::ofstream(file.TempPath()) << "new through " << link;
        ASSERT_TRUE(file.Commit(&error, true)) << error;
        EXPECT_EQ(ReadBytes(real), std::string("new through ") + link);
        EXPECT_EQ(fs::read_symlink(folder / "link.mpg"), "elsewhere/real.mpg");
        EXPECT_EQ(fs::read_symlink(folder / "link2.mpg"), "link.mpg");
        EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"elsewhere", "link.mpg", "link2.mpg"}));
        EXPECT_EQ(Names(folder / "elsewhere"), std::set<std::string>{"real.mpg"});
    }
}

// What writers of an output left beside it: a temporary file of a writer
// that has ended is removed; one of a running writer is not touched and not
// named; one without a writer's process id (which may still be written)
// is named and stays; an old file a stopped writer kept goes back to its
// name while that is empty, and once it is not, the next one stays, named;
// the hidden files of another output, and names that only look alike, are
// not looked at.
TEST(PendingFiles, LeftoversOfAStoppedWriterAreSettled)
{
    TempFolder folder;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), running = "1";  // init never ends
    const struct {
        std::string name;
        bool stays;
        bool named;
    } cases[] = {
        {".o.mpg." + dead + ".AbCd12.part", false, false},
        {".o.mpg." + running + ".AbCd12.part", true, false},
        {".o.mpg.XyZ789.part", true, true},
        {".p.mpg." + dead + ".AbCd12.part", true, false},
        {".p.mpg." + dead + ".Old123.old", true, false},
        {".o.mpg." + dead + ".AbCd12.partial", true, false},
        {".o.mpg.x" + dead + ".AbCd12.part", true, false},
    };
    for (const auto& c : cases)
        folder.Write(c.name, "left");
    const std::string kept[] = {".o.mpg." + dead + ".Old123.old", ".o.mpg." + dead + ".Old456.old"};
    for (const std::string& name : kept)
        folder.Write(name, name);
    const std::string warning = SettleOutputLeftovers(folder / "o.mpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(folder / c.name), c.stays);
        EXPECT_EQ(warning.find(c.name) != std::string::npos, c.named) << warning;
    }
    // One old file went back to the empty name, the other stays where it is.
    const std::string back = ReadBytes(folder / "o.mpg");
    ASSERT_TRUE(back == kept[0] || back == kept[1]) << back;
    const std::string& stays = back == kept[0] ? kept[1] : kept[0];
    EXPECT_FALSE(fs::exists(folder / back));
    EXPECT_EQ(ReadBytes(folder / stays), stays);
    EXPECT_NE(warning.find(folder / back), std::string::npos) << warning;
    EXPECT_NE(warning.find("is back at its name"), std::string::npos) << warning;
    EXPECT_NE(warning.find(folder / stays), std::string::npos) << warning;
    // A writer that begins settles them the same way, and keeps what it did
    // for its caller to say.
    folder.Write(".o.mpg." + dead + ".Again1.part", "left");
    folder.Write(".o.mpg.Early2.part", "left");
    PendingFile file;
    std::string error;
    ASSERT_TRUE(file.Create(folder / "o.mpg", &error)) << error;
    EXPECT_FALSE(fs::exists(folder / (".o.mpg." + dead + ".Again1.part")));
    EXPECT_NE(file.Leftovers().find(".o.mpg.Early2.part"), std::string::npos) << file.Leftovers();
    EXPECT_NE(fs::path(file.TempPath()).filename().string().find(".o.mpg." + std::to_string(::getpid()) + "."),
              std::string::npos);
}

// The roles a child of this suite takes for the tests of killed commits:
// commit the set of CommitSetIn in a folder, or settle what was left
// beside a name there.
constexpr const char* kCommitVariable = "KESTOMAR_TEST_COMMIT_IN";
constexpr const char* kSettleVariable = "KESTOMAR_TEST_SETTLE";
constexpr const char* kKilledCommitTest = "PendingFiles.AKilledCommitIsPutBackByTheNextWriter";
const char* const kSetNames[] = {"a.pcm", "b.pcm", "c.pcm"};

std::string OldContent(const std::string& name) { return "the old " + name; }
std::string NewContent(const std::string& name) { return "the new " + name; }

// The names of the set that have an old file: all but the first, which is a
// new name; only the last where there are no hard links (where an old file
// can only be replaced by the last file a set puts in place).
std::vector<std::string> OldNames(FileSystemKind kind)
{
    if (kind == FileSystemKind::kNoLinks)
        return {"c.pcm"};
    return {"b.pcm", "c.pcm"};
}

// In a child: does what the variables ask; true when it did something.
bool ChildRole()
{
    if (const char* folder = ::getenv(kCommitVariable)) {
        std::vector<std::unique_ptr<PendingFile>> files;
        std::vector<PendingFile*> set;
        for (const char* name : kSetNames) {
            files.push_back(Written(std::string(folder) + "/" + name, NewContent(name)));
            set.push_back(files.back().get());
        }
        std::string error;
        const bool placed = CommitTogether(set, true, &error);
        std::fprintf(stderr, "%s\n", error.c_str());
        std::fflush(stderr);
        ::_exit(placed ? 0 : 1);
    }
    if (const char* path = ::getenv(kSettleVariable)) {
        std::fprintf(stderr, "%s\n", SettleOutputLeftovers(path).c_str());
        std::fflush(stderr);
        ::_exit(0);
    }
    return false;
}

// A folder of a file system for the child processes: where the preloaded
// library makes one, a folder here; FUSE: a folder under its mount.
struct ChildSystem {
    FileSystemKind kind;
    std::string root;
    std::vector<std::string> environment;
};
std::vector<ChildSystem> ChildSystems(const TempFolder& folder, std::unique_ptr<FuseMount>* fuse,
                                      const std::vector<std::string>& preloads)
{
    std::vector<ChildSystem> systems;
    for (const FileSystemKind kind : kChildKinds) {
        std::string root = folder / ("fs" + std::to_string(systems.size()));
        if (kind == FileSystemKind::kFuse) {
            *fuse = std::make_unique<FuseMount>(folder / "fuse_under", folder / "fuse");
            if (!(*fuse)->Mounted()) {
                std::printf("[   NOTE   ] not on a FUSE file system: %s\n", (*fuse)->Refusal().c_str());
                continue;
            }
            root = folder / "fuse/fs";
        }
        fs::create_directories(root);
        systems.push_back({kind, root, FileSystemEnvironment(kind, preloads)});
    }
    return systems;
}

void PrepareSet(const std::string& folder, FileSystemKind kind)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& name : OldNames(kind))
        std::ofstream(folder + "/" + name) << OldContent(name);
}

// Commits the set in a child, with the step library's `steps` settings.
int CommitInChild(const ChildSystem& system, const std::string& folder, std::vector<std::string> steps,
                  const std::string& log)
{
    std::vector<std::string> changes = system.environment;
    changes.push_back(std::string(kCommitVariable) + "=" + folder);
    changes.push_back("KESTOMAR_STEP_FOLDER=" + folder);
    changes.insert(changes.end(), steps.begin(), steps.end());
    return RunInChild(changes, log, kKilledCommitTest);
}

// Settles what was left beside `path` in a child on the file system: what it said.
std::string SettleInChild(const ChildSystem& system, const std::string& path, const std::string& log)
{
    std::vector<std::string> changes = system.environment;
    changes.push_back(std::string(kSettleVariable) + "=" + path);
    RunInChild(changes, log, kKilledCommitTest);
    return ReadBytes(log);
}

// A commit of a set (a file at a new name, and two over old files; one
// where there are no hard links) killed before or after each of its steps,
// on every file system: at the kill every name holds a whole file, the old
// or the new one (a new name: none, or the new file); the next writer of
// one of the names puts the set back as it was (or, killed after the set
// was all in place, leaves it whole and new); once each name was settled
// nothing hidden stays but an old file named where it is kept.
TEST(PendingFiles, AKilledCommitIsPutBackByTheNextWriter)
{
    if (ChildRole())
        return;
    TempFolder folder;
    std::unique_ptr<FuseMount> fuse;
    for (const ChildSystem& system : ChildSystems(folder, &fuse, {KESTOMAR_STEP_KILL})) {
        SCOPED_TRACE(FileSystemName(system.kind));
        const std::string reference = system.root + "/reference", log = system.root + ".steps";
        PrepareSet(reference, system.kind);
        const int placed = CommitInChild(system, reference, {"KESTOMAR_STEP_LOG=" + log}, folder / "reference.err");
        ASSERT_TRUE(WIFEXITED(placed) && WEXITSTATUS(placed) == 0) << ReadBytes(folder / "reference.err");
        // The step after which the set is all in place: its journal marked so,
        // or where there are no hard links, the old c.pcm replaced for good
        // (the set's last step, which no run can undo).
        long steps = 0, allInPlace = 0, replacedForGood = 0;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            ++steps;
            const bool renamed = line.find(" rename ") != std::string::npos;
            if (renamed && line.size() > 5 && line.compare(line.size() - 5, 5, ".done") == 0)
                allInPlace = steps;
            if (renamed && line.size() > 6 && line.compare(line.size() - 6, 6, "/c.pcm") == 0)
                replacedForGood = steps;
        }
        ASSERT_GT(allInPlace, 0) << ReadBytes(log);
        if (system.kind == FileSystemKind::kNoLinks)
            allInPlace = replacedForGood;
        for (long step = 1; step <= steps; ++step) {
            for (const bool after : {false, true}) {
                SCOPED_TRACE(std::string(after ? "after" : "before") + " step " + std::to_string(step));
                const std::string set = system.root + "/killed";
                PrepareSet(set, system.kind);
                const int killed = CommitInChild(system, set,
                                                 {"KESTOMAR_STEP_KILL_AT=" + std::to_string(step),
                                                  std::string("KESTOMAR_STEP_KILL_AFTER=") + (after ? "1" : "0")},
                                                 folder / "killed.err");
                EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "not killed there";
                const bool inPlace = step > allInPlace || (step == allInPlace && after);
                const std::vector<std::string> old = OldNames(system.kind);
                const auto hadOld = [&](const std::string& name) {
                    return std::find(old.begin(), old.end(), name) != old.end();
                };
                for (const char* name : kSetNames) {
                    const std::string now = fs::exists(set + "/" + name) ? ReadBytes(set + "/" + name) : "-";
                    EXPECT_TRUE(now == NewContent(name) || now == (hadOld(name) ? OldContent(name) : "-"))
                        << name << " held " << now << " at the kill";
                }
                std::string said = SettleInChild(system, set + "/b.pcm", folder / "settled.err");
                const std::string absolute = fs::canonical(set).string();
                std::vector<std::string> named;
                for (const char* name : kSetNames) {
                    SCOPED_TRACE(name);
                    const std::string now = fs::exists(set + "/" + name) ? ReadBytes(set + "/" + name) : "-";
                    if (inPlace) {
                        EXPECT_EQ(now, NewContent(name)) << said;
                        continue;
                    }
                    if (now == (hadOld(name) ? OldContent(name) : "-"))
                        continue;
                    const std::string kept = "the old " + absolute + "/" + name + " is kept as ";
                    const std::size_t at = said.find(kept);
                    ASSERT_NE(at, std::string::npos) << "neither back nor named: " << now << "\n" << said;
                    const std::size_t from = at + kept.size();
                    const std::string hidden = said.substr(from, said.find(' ', from) - from);
                    EXPECT_EQ(ReadBytes(hidden), OldContent(name));
                    named.push_back(fs::path(hidden).filename().string());
                }
                for (const char* name : {"a.pcm", "c.pcm"})
                    said += SettleInChild(system, set + "/" + name, folder / "settled.err");
                for (const std::string& name : NamesIn(set)) {
                    if (name[0] == '.') {
                        EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << "left: " << name << "\n"
                                                                                            << said;
                    }
                }
            }
        }
    }
}

// A journal of a killed commit is read only when it is a file this user
// wrote and could have written: one that another user could write, or
// whose owner is another user, or that names a file that is none of its
// output's own (a file elsewhere, to be "put back" over), is not used; its
// writer's files stay where they are and are named, and no file outside the
// output's names is touched. A journal cut short (its writer was killed
// while it wrote it, before any name changed) is removed; the old file kept
// beside the name is still named, never removed. An intact one puts the
// old file back.
TEST(PendingFiles, AJournalIsUsedOnlyWhenItIsTheUsersOwn)
{
    if (ChildRole())
        return;
    TempFolder folder;
    std::unique_ptr<FuseMount> fuse;
    const ChildSystem system = ChildSystems(folder, &fuse, {KESTOMAR_STEP_KILL}).front();
    // The step after which b.pcm's new file is at its name and its old one kept.
    const std::string reference = system.root + "/reference", log = folder / "steps";
    PrepareSet(reference, system.kind);
    ASSERT_EQ(CommitInChild(system, reference, {"KESTOMAR_STEP_LOG=" + log}, folder / "reference.err"), 0);
    long step = 0, bPlaced = 0;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        ++step;
        if (!bPlaced && line.find(" exchange ") != std::string::npos && line.size() > 6 &&
            line.compare(line.size() - 6, 6, "/b.pcm") == 0)
            bPlaced = step;
    }
    ASSERT_GT(bPlaced, 0) << ReadBytes(log);
    const std::string victim = folder.Write("elsewhere/victim.pcm", "a file of the user's elsewhere");
    const auto rewrite = [](const std::string& journal, const std::string& key, const std::string& value) {
        std::ifstream in(journal);
        std::string text;
        for (std::string line; std::getline(in, line);)
            text += (line.compare(0, key.size() + 1, key + " ") == 0 ? key + " " + value : line) + "\n";
        std::ofstream(journal, std::ios::trunc) << text;
    };
    const struct {
        const char* name;
        std::function<void(const std::string& journal)> tamper;
        bool used;
        const char* says;
    } cases[] = {
        {"intact", [](const std::string&) {}, true, "is back"},
        {"writable by others", [](const std::string& journal) { ::chmod(journal.c_str(), 0666); }, false,
         "is not a journal this user wrote"},
        {"another user's",
         [](const std::string& journal) {
             if (::geteuid() == 0 && ::chown(journal.c_str(), 4242, 4242) != 0)
                 ADD_FAILURE() << "cannot give the journal away";
             else if (::geteuid() != 0)
                 ::chmod(journal.c_str(), 0644);  // a plain user cannot give a file away: the row tries the mode
         },
         false, "is not"},
        {"naming a file elsewhere as the old one",
         [&](const std::string& journal) { rewrite(journal, "aside", victim); }, false,
         "names a file that is no output's"},
        {"naming a file elsewhere as the output",
         [&](const std::string& journal) { rewrite(journal, "target", victim); }, false,
         "names a file that is no output's"},
        {"cut short",
         [](const std::string& journal) {
             const std::string text = ReadBytes(journal);
             std::ofstream(journal, std::ios::trunc) << text.substr(0, text.size() / 2);
         },
         false, "that a stopped run moved aside; kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = system.root + "/tampered";
        PrepareSet(set, system.kind);
        const int killed = CommitInChild(
            system, set, {"KESTOMAR_STEP_KILL_AT=" + std::to_string(bPlaced), "KESTOMAR_STEP_KILL_AFTER=1"},
            folder / "killed.err");
        ASSERT_TRUE(WIFSIGNALED(killed)) << ReadBytes(folder / "killed.err");
        for (const std::string& name : NamesIn(set))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".set") == 0)
                c.tamper(set + "/" + name);
        const std::set<std::string> before = Names(set);
        const std::string said = SettleInChild(system, set + "/b.pcm", folder / "settled.err");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(ReadBytes(victim), "a file of the user's elsewhere");
        EXPECT_EQ(NamesIn(folder / "elsewhere"), std::vector<std::string>{"victim.pcm"});
        if (c.used) {
            EXPECT_EQ(ReadBytes(set + "/b.pcm"), OldContent("b.pcm"));
            EXPECT_TRUE(HiddenNames(set).empty()) << said;
            continue;
        }
        // Every file the killed run left stays (but a journal cut short),
        // and the old b.pcm is among them, named.
        EXPECT_EQ(ReadBytes(set + "/b.pcm"), NewContent("b.pcm"));
        bool oldKept = false;
        for (const std::string& name : HiddenNames(set))
            oldKept =
                oldKept || (ReadBytes(set + "/" + name) == OldContent("b.pcm") && said.find(name) != std::string::npos);
        EXPECT_TRUE(oldKept) << said;
        if (std::string(c.name) != "cut short") {
            EXPECT_EQ(Names(set), before) << said;
        }
    }
}

}  // namespace
