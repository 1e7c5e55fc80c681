// The portable player without the window: finding it in a fake sysfs tree
// and mount table, its names and the local ones, listing folders, copying
// both ways with thumbnails, progress, cancel and failures, and deleting.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/psp/psp_drives.h"
#include "app/psp/psp_library.h"
#include "app/psp/psp_names.h"
#include "app/psp/psp_thumbnail.h"
#include "app/psp/psp_transfer.h"
#include "tests/support/fake_removable.h"
#include "tests/support/file_contents.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_oracle.h"

namespace fs = std::filesystem;

namespace {

// Expects rather than asserts the fixture exists, since gtest's fatal assertions only work in
// functions returning void. A missing fixture is reported here, and the test still goes on with
// the path.
std::string Fixture(const std::string& relative)
{
    EXPECT_TRUE(FixtureExists(relative));
    return FixturePath(relative);
}

// A thumbnail picture of one colour, as a ".thm" file.
void WriteColourThm(const std::string& path, QColor colour)
{
    // A 160 by 120 picture in one colour, saved as JPEG because the format is named explicitly
    // despite the ".thm" suffix. JPEG is lossy, so the tests compare its colours within a
    // tolerance of 10.
    QImage picture(160, 120, QImage::Format_RGB888);
    picture.fill(colour);
    // A fatal failure here returns only from this helper, and the calling test keeps running.
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPG"));
}

// Records what a transfer reports: file names as they start, failure messages, and the number and
// last values of progress reports. When `cancel_at_block` and `cancel` are both set, it raises the
// shared cancel flag from inside a progress report, so a test can cancel partway through a copy at
// a known block.
class RecordingObserver : public TransferObserver {
public:
    void FileStarted(const std::string& name) override { started.push_back(name); }
    void Progress(int64_t done, int64_t total) override
    {
        ++blocks;
        last_done = done;
        last_total = total;
        // With `cancel_at_block` at 3, the third Progress call stores true, and so does every
        // later call. The default of 0 never cancels.
        if (cancel_at_block > 0 && blocks >= cancel_at_block && cancel)
            cancel->store(true);
    }
    void Failed(const std::string& message) override { failures.push_back(message); }

    std::vector<std::string> started;
    std::vector<std::string> failures;
    int blocks = 0;
    // -1 means progress was never reported, which is distinct from a report of zero bytes done.
    int64_t last_done = -1, last_total = -1;
    int cancel_at_block = 0;
    std::atomic<bool>* cancel = nullptr;
};

// ---- finding the player ------------------------------------------------------------

TEST(PlayerDiscovery, InquiryAnswersOfAPlayer)
{
    // Vendor and product strings as a disk reports them, some padded with spaces. The expected
    // results show a case-insensitive prefix match: a longer vendor word is still accepted, while
    // a shortened vendor or a product shorter than the expected word is not.
    const struct {
        const char* vendor;
        const char* product;
        bool player;
    } cases[] = {
        {"SONY    ", "PSP             ", true},
        {"sony", "psp", true},
        {"Sony", "PSP Go", true},
        {"SONYX", "PSP-3000", true},
        {"SON", "PSP", false},
        {"Generic ", "PSP", false},
        {"SONY", "Memory Stick", false},
        {"SONY", "PS", false},
        {"", "", false},
    };
    // The message quotes both strings so that trailing padding is visible in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(IsPspInquiry(c.vendor, c.product), c.player) << "'" << c.vendor << "' '" << c.product << "'";
}

TEST(PlayerDiscovery, OnlyMountedRemovableDisksAndThePlayerAmongThem)
{
    TempFolder folder;
    FakeSystem system(folder);
    // Not removable, so it is never listed even though it has a partition.
    system.AddDisk({"sda", false, "ATA     ", "Fast Disk       ", "8:0", {{"sda1", "8:1"}}});
    system.AddDisk({"sdb", true, "Generic ", "Card Reader     ", "8:16", {{"sdb1", "8:17"}}});
    system.AddDisk(PspDisk("sdc", "8:32", "8:33"));
    system.AddDisk({"sdd", true, "SONY    ", "PSP             ", "8:48", {}});  // not mounted
    // Its whole disk, 8:64, is mounted without partitions and is still listed, found through the
    // disk's own device number.
    system.AddDisk({"sde", true, "Kingston", "DataTraveler    ", "8:64", {}});  // a disk without partitions
    // Excluded even though its device number has a mount entry.
    system.AddDisk({"sr0", true, "SONY    ", "PSP             ", "11:0", {}});  // not a disk of the sd kind
    // Entries give the device number and mount point, then optionally the source and the root
    // inside the file system. Partition 8:33 is mounted twice; the bind of its MP_ROOT folder
    // comes first and still loses to the mount of the root.
    system.SetMounts({{"8:17", "/media/card"},
                      {"8:33", "/media/my psp/sub", "/dev/sdc1", "/MP_ROOT"},  // a folder of it bound elsewhere
                      {"8:33", "/media/my psp", "/dev/sdc1"},
                      {"8:64", "/media/stick", "/dev/sde"},
                      {"11:0", "/media/cdrom", "/dev/sr0"}});

    // Three drives result: sdb, sdc and sde, in device order. sda is not removable, sdd is not
    // mounted and sr0 is not an sd disk.
    const std::vector<RemovableDrive> drives = ListRemovableDrives(system.roots);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].device, "sdb");
    EXPECT_EQ(drives[0].mountPoint, "/media/card");
    EXPECT_FALSE(drives[0].player);
    EXPECT_EQ(drives[1].device, "sdc");
    EXPECT_EQ(drives[1].mountPoint, "/media/my psp");  // the mount of the file system's root
    EXPECT_EQ(drives[1].vendor, "SONY");
    EXPECT_EQ(drives[1].product, "PSP");
    EXPECT_TRUE(drives[1].player);
    EXPECT_EQ(drives[2].mountPoint, "/media/stick");
    // Trimmed vendor and product, followed by the mount point in parentheses.
    EXPECT_EQ(DriveDisplayText(drives[1]), "SONY PSP (/media/my psp)");
    EXPECT_EQ(FindPSPDrive(system.roots), "/media/my psp");

    // Unplugged: no player, and nothing made up in its place.
    system.SetMounts({{"8:17", "/media/card"}});
    // With the player unmounted, an empty string comes back rather than another drive's mount
    // point.
    EXPECT_EQ(FindPSPDrive(system.roots), "");
    EXPECT_EQ(ListRemovableDrives(system.roots).size(), 1u);
}

TEST(PlayerDiscovery, MissingOrOddTreesFindNothingAndDoNotFail)
{
    TempFolder folder;
    SystemRoots roots;
    // Both paths are missing entirely, and listing gives an empty result without throwing.
    roots.sys = folder / "no-sys";
    roots.mountInfo = folder / "no-mountinfo";
    EXPECT_TRUE(ListRemovableDrives(roots).empty());

    FakeSystem system(folder);
    // Attributes far longer than a line, binary bytes and a device number
    // that is no number.
    system.AddDisk({"sdb", true, std::string(100000, 'S'), std::string("P\x01\xff", 3), "8:16", {}});
    // A device number that does not parse drops this disk, even though its strings match the
    // player.
    system.AddDisk({"sdc", true, "SONY", "PSP", "garbage", {}});
    system.SetMounts({{"8:16", "/media/odd"}});
    const std::vector<RemovableDrive> drives = ListRemovableDrives(system.roots);
    ASSERT_EQ(drives.size(), 1u);
    // Each of the two unprintable bytes comes back as '?'.
    EXPECT_EQ(drives[0].product, "P??");
    // The overlong attribute is cut to at most 256 bytes.
    EXPECT_LE(drives[0].vendor.size(), 256u);
    EXPECT_FALSE(drives[0].player);
}

// ---- names --------------------------------------------------------------------------

TEST(PlayerNames, ThumbnailPathsAndLengthTexts)
{
    // The last extension of the file name becomes ".thm", or ".thm" is appended when there is
    // none. A dot in a folder name is not an extension, and the case of the original extension
    // does not carry over.
    const std::pair<const char*, const char*> paths[] = {
        {"/a/clip.mp4", "/a/clip.thm"}, {"/a/clip", "/a/clip.thm"},       {"/a.b/clip", "/a.b/clip.thm"},
        {"/a/x.y.MP4", "/a/x.y.thm"},   {"M4V00001.MP4", "M4V00001.thm"},
    };
    for (const auto& [video, thm] : paths)
        EXPECT_EQ(ThumbnailPathOf(video), thm);

    // Zero seconds reads as N/A. Hours are not limited to two digits: 360000 seconds is 100 hours.
    const std::pair<uint32_t, const char*> lengths[] = {
        {0, "Length: N/A"},
        {59, "Length: 00:00:59"},
        {3725, "Length: 01:02:05"},
        {360000, "Length: 100:00:00"},
    };
    for (const auto& [seconds, text] : lengths)
        EXPECT_EQ(VideoLengthText(seconds), text);
}

TEST(PlayerNames, NextFreeNamesOnBothSides)
{
    TempFolder folder;
    // An empty folder starts at number 1.
    EXPECT_EQ(NextFreePSPVideoName(folder.path()), folder / "M4V00001.MP4");
    folder.Write("M4V00001.MP4");
    folder.Write("m4v00003.mp4");  // taken whatever the case, as on the player's FAT
    // Numbers 1 and 3 are taken, so the lowest free number, 2, is chosen.
    EXPECT_EQ(NextFreePSPVideoName(folder.path()), folder / "M4V00002.MP4");
    folder.Write("M4V00002.MP4");
    // After 2 is also taken, 3 is skipped because of its lower-case file, giving 4.
    EXPECT_EQ(NextFreePSPVideoName(folder.path()), folder / "M4V00004.MP4");

    EXPECT_EQ(NextFreeLocalName(folder.path(), "clip.mp4"), folder / "clip.mp4");
    folder.Write("clip.mp4");
    // The first clash appends " (2)" before the extension.
    EXPECT_EQ(NextFreeLocalName(folder.path(), "clip.mp4"), folder / "clip (2).mp4");
    folder.Write("clip (2).THM");  // a thumbnail without its video still takes the name
    // A companion thumbnail with the same stem, in any case of its extension, also blocks the
    // name.
    EXPECT_EQ(NextFreeLocalName(folder.path(), "clip.mp4"), folder / "clip (3).mp4");
    folder.Write("plain");
    // With no extension the suffix goes at the end.
    EXPECT_EQ(NextFreeLocalName(folder.path(), "plain"), folder / "plain (2)");
}

TEST(PlayerNames, AFullPlayerFolderHasNoFreeName)
{
    TempFolder folder;
    // Creates an empty file for every number from 1 to the limit.
    for (int n = 1; n <= kPspVideoNumberLimit; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "M4V%05d.MP4", n);
        const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_EQ(NextFreePSPVideoName(folder.path()), "");

    // A copy into it fails with a reason and leaves nothing behind.
    const std::string video = folder.Write("local/clip.mp4", "video");
    RecordingObserver observer;
    std::atomic<bool> cancel{false};
    // Arguments are the sources, the target folder, the flag for made thumbnails, the observer and
    // the cancel flag.
    const TransferSummary summary = CopyToPlayer({video}, folder.path(), false, observer, cancel);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(observer.failures.size(), 1u);
    EXPECT_EQ(observer.failures[0], "Cannot copy clip.mp4: no free name is left in " + folder.path());
    // The limit's files plus the "local" subfolder make up every entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
              kPspVideoNumberLimit + 1);  // no temporary file stays
}

// ---- lists and folders --------------------------------------------------------------

TEST(VideoLists, VideosOfAFolderInOrderWithPictureAndLength)
{
    TempFolder folder;
    // Upper- and lower-case ".mp4" and ".psp" are all taken as videos. A text file and a folder
    // named like a video are not.
    fs::copy_file(Fixture("psp/thumb_420.mp4"), folder / "b.mp4");
    fs::copy_file(Fixture("psp/thumb_delay.mp4"), folder / "a.MP4");
    fs::copy_file(Fixture("psp/thumb_rgb.mov"), folder / "c.psp");
    WriteColourThm(folder / "a.thm", QColor(20, 200, 20));
    folder.Write("broken.mp4", "not a video");
    folder.Write("notes.txt", "text");
    fs::create_directories(folder / "dir.mp4");

    // Entries are ordered by file name, so "a.MP4" comes first. An undecodable file is still
    // listed.
    const std::vector<VideoEntry> entries = FillVideoList(folder.path());
    std::vector<std::string> names;
    for (const VideoEntry& e : entries)
        names.push_back(FileNameOf(e.path));
    EXPECT_EQ(names, (std::vector<std::string>{"a.MP4", "b.mp4", "broken.mp4", "c.psp"}));
    ASSERT_EQ(entries.size(), 4u);
    // Every picture has the list size, including the black placeholder.
    for (const VideoEntry& e : entries)
        EXPECT_EQ(e.picture.size(), QSize(kListImageWidth, kListImageHeight)) << e.path;

    // The companion's picture wins over the decoded one; the length is the video's.
    const QColor middle = entries[0].picture.pixelColor(32, 18);
    // Green near 200 shows the ".thm" picture was used rather than the decoded frame.
    EXPECT_NEAR(middle.green(), 200, 10);
    EXPECT_NEAR(middle.red(), 20, 10);
    EXPECT_EQ(entries[0].seconds, 2u);
    // A decoded picture must reach 30 dB PSNR against the reference decode of the same file.
    EXPECT_GE(PsnrAgainstFfmpeg(entries[1].picture, entries[1].path), 30.0);
    EXPECT_EQ(entries[1].seconds, 2u);
    // Not decodable: black, unknown length.
    EXPECT_EQ(entries[2].seconds, 0u);
    EXPECT_EQ(entries[2].picture.pixelColor(10, 10), QColor(Qt::black));

    // A set stop flag ends the listing before the first video.
    std::atomic<bool> stop{true};
    // A flag already set returns before any video is read.
    EXPECT_TRUE(FillVideoList(folder.path(), &stop).empty());
}

TEST(VideoLists, PlayerFoldersAreFoundInAnyCaseAndMadeWhenMissing)
{
    TempFolder folder;
    const std::string mount = folder / "psp";
    fs::create_directories(mount);
    // The two candidate folders come back even when neither exists.
    EXPECT_EQ(PlayerVideoFolders(mount),
              (std::vector<std::string>{mount + "/MP_ROOT/100MNV01", mount + "/MP_ROOT/101MNV01"}));
    EXPECT_TRUE(ListPSPFolders(mount).empty());
    // When missing, MP_ROOT and 100MNV01 are created.
    EXPECT_EQ(PreparePlayerFolder(mount), mount + "/MP_ROOT/100MNV01");
    EXPECT_TRUE(fs::is_directory(mount + "/MP_ROOT/100MNV01"));

    const std::string other = folder / "other";
    fs::create_directories(other + "/mp_root/101mnv01");
    fs::copy_file(Fixture("psp/thumb_420.mp4"), other + "/mp_root/101mnv01/M4V00009.MP4");
    // The existing "mp_root" keeps its case, and the new 100MNV01 is made in upper case inside it.
    EXPECT_EQ(PreparePlayerFolder(other), other + "/mp_root/100MNV01");
    fs::copy_file(Fixture("psp/thumb_420.mp4"), other + "/mp_root/100MNV01/M4V00001.MP4");
    // The list spans both folders, with 100MNV01 before 101MNV01.
    const std::vector<VideoEntry> entries = ListPSPFolders(other);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, other + "/mp_root/100MNV01/M4V00001.MP4");
    EXPECT_EQ(entries[1].path, other + "/mp_root/101mnv01/M4V00009.MP4");

    // MP_ROOT that is a file, or 100MNV01 that is a file: no folder to copy to.
    const std::string blocked = folder / "blocked";
    // A file named MP_ROOT leaves no folder to create, so an empty string comes back.
    folder.Write("blocked/MP_ROOT", "file");
    EXPECT_EQ(PreparePlayerFolder(blocked), "");
    // Here the file sits one level down, in place of 100MNV01.
    folder.Write("blocked2/MP_ROOT/100MNV01", "file");
    EXPECT_EQ(PreparePlayerFolder(folder / "blocked2"), "");
}

// ---- copying and deleting -----------------------------------------------------------

class Transfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "local" holds clip.mp4 with a red thumbnail and other.mp4 without one. The player folder
        // starts empty.
        local = folder / "local";
        player = folder / "player/MP_ROOT/100MNV01";
        fs::create_directories(local);
        fs::create_directories(player);
        fs::copy_file(Fixture("psp/thumb_420.mp4"), local + "/clip.mp4");
        WriteColourThm(local + "/clip.thm", QColor(220, 20, 20));
        fs::copy_file(Fixture("psp/thumb_delay.mp4"), local + "/other.mp4");
    }
    TempFolder folder;
    std::string local, player;
    RecordingObserver observer;
    // The same flag is passed to the copy and, in some tests, raised by the observer.
    std::atomic<bool> cancel{false};
};

TEST_F(Transfer, ToThePlayerUnderItsNamesWithThumbnails)
{
    // Numbers 1 and 3 are taken, so the two copies take 2 and 4.
    folder.Write("player/MP_ROOT/100MNV01/M4V00001.MP4", "one");
    folder.Write("player/MP_ROOT/100MNV01/M4V00003.MP4", "three");
    TransferOptions options;
    // 64 KiB blocks per progress report.
    options.block_size = 64 << 10;
    const TransferSummary summary =
        CopyToPlayer({local + "/clip.mp4", local + "/other.mp4"}, player, true, observer, cancel, options);

    // Written paths follow the order of the sources.
    EXPECT_EQ(summary.written, (std::vector<std::string>{player + "/M4V00002.MP4", player + "/M4V00004.MP4"}));
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(observer.started, (std::vector<std::string>{"clip.mp4", "other.mp4"}));
    EXPECT_TRUE(observer.failures.empty());
    // The final report has done equal to total.
    EXPECT_EQ(observer.last_done, observer.last_total);
    EXPECT_GT(observer.blocks, 4);  // the first video alone spans several blocks
    // Thumbnails written to the player use a lower-case ".thm".
    EXPECT_EQ(NamesIn(player), (std::vector<std::string>{"M4V00001.MP4", "M4V00002.MP4", "M4V00002.thm", "M4V00003.MP4",
                                                         "M4V00004.MP4", "M4V00004.thm"}));
    EXPECT_EQ(ReadBytes(player + "/M4V00002.MP4"), ReadBytes(local + "/clip.mp4"));
    EXPECT_EQ(ReadBytes(player + "/M4V00004.MP4"), ReadBytes(local + "/other.mp4"));
    // The video's own thumbnail goes along; the other gets one made from the copy.
    EXPECT_EQ(ReadBytes(player + "/M4V00002.thm"), ReadBytes(local + "/clip.thm"));
    QImage made;
    ASSERT_TRUE(made.load(QString::fromStdString(player + "/M4V00004.thm"), "JPG"));
    EXPECT_EQ(made.size(), QSize(160, 120));
    // The made thumbnail must reach 25 dB PSNR against the reference decode of the copied video.
    EXPECT_GE(PsnrAgainstFfmpeg(made, player + "/M4V00004.MP4"), 25.0);

    // Without automatic thumbnails a video without one gets none.
    const TransferSummary plain = CopyToPlayer({local + "/other.mp4"}, player, false, observer, cancel);
    // Numbers 1 to 4 are in use, so this copy takes 5.
    EXPECT_EQ(plain.written, (std::vector<std::string>{player + "/M4V00005.MP4"}));
    EXPECT_FALSE(fs::exists(player + "/M4V00005.thm"));
}

TEST_F(Transfer, CancelLeavesNoPartOfTheRunningCopyAndStopsTheRest)
{
    const std::vector<std::string> before = NamesIn(player);
    TransferOptions options;
    // With 4096-byte blocks, the third progress report falls inside clip.mp4.
    options.block_size = 4096;
    observer.cancel = &cancel;
    observer.cancel_at_block = 3;
    const TransferSummary summary =
        CopyToPlayer({local + "/clip.mp4", local + "/other.mp4"}, player, true, observer, cancel, options);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_TRUE(summary.written.empty());
    // other.mp4 never starts once the flag is set.
    EXPECT_EQ(observer.started, std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(observer.failures.empty());  // a cancel is no failure
    // The partly written video is removed and no thumbnail is left behind.
    EXPECT_EQ(NamesIn(player), before);
}

TEST_F(Transfer, FailuresAreReportedWithTheReasonAndTheOthersGoOn)
{
    // A folder with a video's name, next to a source that does not exist.
    fs::create_directories(local + "/folder.mp4");
    const TransferSummary summary = CopyToPlayer({local + "/gone.mp4", local + "/folder.mp4", local + "/other.mp4"},
                                                 player, false, observer, cancel);
    // The two failures take no number, so other.mp4 gets 1.
    EXPECT_EQ(summary.failed, 2);
    // Reasons are the system error texts.
    EXPECT_EQ(observer.failures, (std::vector<std::string>{"Cannot copy gone.mp4: No such file or directory",
                                                           "Cannot copy folder.mp4: Is a directory"}));
    EXPECT_EQ(summary.written, std::vector<std::string>{player + "/M4V00001.MP4"});
    EXPECT_EQ(NamesIn(player), std::vector<std::string>{"M4V00001.MP4"});

    // A target folder that is gone fails every file, each with its reason.
    RecordingObserver second;
    const TransferSummary none =
        CopyToPlayer({local + "/clip.mp4", local + "/other.mp4"}, folder / "unplugged", false, second, cancel);
    EXPECT_EQ(none.failed, 2);
    EXPECT_EQ(second.failures, (std::vector<std::string>{"Cannot copy clip.mp4: No such file or directory",
                                                         "Cannot copy other.mp4: No such file or directory"}));

    // A video that gives no picture is copied; only its thumbnail is missing, and said so.
    RecordingObserver third;
    // 3000 bytes of 'x', which nothing decodes.
    const std::string noise = folder.Write("local/noise.mp4", std::string(3000, 'x'));
    const TransferSummary noPicture = CopyToPlayer({noise}, player, true, third, cancel);
    EXPECT_EQ(noPicture.written, std::vector<std::string>{player + "/M4V00002.MP4"});
    ASSERT_EQ(third.failures.size(), 1u);
    // rfind at position 0 checks that the message starts with this text; the decoder's reason
    // follows.
    EXPECT_EQ(third.failures[0].rfind("Cannot make the thumbnail of M4V00002.MP4: ", 0), 0u) << third.failures[0];
}

TEST_F(Transfer, FromThePlayerNeverReplacesALocalFile)
{
    fs::copy_file(Fixture("psp/thumb_rgb.mov"), player + "/M4V00002.MP4");
    // The player's thumbnail has an upper-case extension.
    WriteColourThm(player + "/M4V00002.THM", QColor(20, 20, 220));
    const std::string mine = folder.Write("local/M4V00002.MP4", "my own video");

    const TransferSummary first = CopyFromPlayer({player + "/M4V00002.MP4"}, local, observer, cancel);
    // The local name is taken, so the copy becomes " (2)".
    EXPECT_EQ(first.written, std::vector<std::string>{local + "/M4V00002 (2).MP4"});
    EXPECT_EQ(ReadBytes(mine), "my own video");
    EXPECT_EQ(ReadBytes(local + "/M4V00002 (2).MP4"), ReadBytes(player + "/M4V00002.MP4"));
    // The thumbnail follows the video's new name with a lower-case ".thm".
    EXPECT_EQ(ReadBytes(local + "/M4V00002 (2).thm"), ReadBytes(player + "/M4V00002.THM"));

    const TransferSummary second = CopyFromPlayer({player + "/M4V00002.MP4"}, local, observer, cancel);
    // " (2)" now exists as well, so the next copy becomes " (3)".
    EXPECT_EQ(second.written, std::vector<std::string>{local + "/M4V00002 (3).MP4"});
    EXPECT_TRUE(observer.failures.empty());
}

TEST_F(Transfer, DeleteTakesTheThumbnailAlong)
{
    folder.Write("player/MP_ROOT/100MNV01/M4V00001.MP4", "video");
    folder.Write("player/MP_ROOT/100MNV01/M4V00001.THM", "picture");
    folder.Write("player/MP_ROOT/100MNV01/M4V00002.MP4", "video");
    // An empty string means success. The upper-case ".THM" goes along with the video.
    EXPECT_EQ(DeleteVideo(player + "/M4V00001.MP4"), "");
    // Deleting locally also removes clip.thm.
    EXPECT_EQ(DeleteVideo(local + "/clip.mp4"), "");
    EXPECT_EQ(NamesIn(player), std::vector<std::string>{"M4V00002.MP4"});
    EXPECT_EQ(NamesIn(local), std::vector<std::string>{"other.mp4"});
    EXPECT_EQ(DeleteVideo(local + "/gone.mp4"), "Cannot delete gone.mp4: No such file or directory");
}

}  // namespace
