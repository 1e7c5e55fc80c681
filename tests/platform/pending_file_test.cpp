// Files put in place together or not at all: a file that appeared at a final
// name is never replaced without leave and undoes the others; a replaced file
// hands its permissions and owner on; a new one gets what the umask leaves;
// a block device is never written; the files of the source are never
// written.
#include "platform/pending_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder)
{
    const std::vector<std::string> names = NamesIn(folder);
    return {names.begin(), names.end()};
}

// A pending file for `path` holding `content`.
std::unique_ptr<PendingFile> Written(const std::string& path, const std::string& content)
{
    auto file = std::make_unique<PendingFile>();
    std::string error;
    EXPECT_TRUE(file->Create(path, &error)) << error;
    std::ofstream(file->TempPath(), std::ios::binary) << content;
    return file;
}

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Three parts of one run: the first is new, the third meets a file that
// appeared while they were written; or, with leave to replace, the second
// replaces a file and the third meets a folder, which no file replaces.
// Either way nothing of the run stays and every file is as it was.
TEST(PendingFiles, APartThatCannotBePutInPlaceTakesTheOthersBack)
{
    const struct {
        const char* name;
        bool replace;
        const char* says;
    } cases[] = {
        {"a file appeared", false, "appeared during the run; it was not replaced"},
        {"a folder in the way", true, "in place"},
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
        // A read-only file only the superuser may write (see the refusal below).
        if (root || (c.mode & S_IWUSR)) {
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
// the test may), a file the writer may not write (a plain user's read-only
// file; the superuser may write any).
TEST(PendingFiles, NoFileIsMadeForAnOutputThatMustNotBeWritten)
{
    TempFolder folder;
    fs::create_directory(folder / "dir");
    std::ofstream(folder / "readonly.mpg") << "kept";
    ::chmod((folder / "readonly.mpg").c_str(), 0444);
    std::vector<std::pair<std::string, std::string>> refused = {{folder / "dir", "is a folder"}};
    if (::mknod((folder / "disc").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0)
        refused.push_back({folder / "disc", "is a block device"});
    if (::geteuid() != 0)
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
    struct stat st {};
    if (::stat((folder / "disc").c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISBLK(st.st_mode));
    }
    EXPECT_EQ(ReadBytes(folder / "readonly.mpg"), "kept");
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

}  // namespace
