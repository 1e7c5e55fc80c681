/*
 * Tests the Linux disc-location helpers. They cover parsing mountinfo text into entries, resolving
 * a file to its block device and deepest mount through injected /sys and mountinfo roots, listing
 * optical drives, case-insensitive path lookup, and opening a sector device for a location. Each
 * test that touches the file system builds its own tree with TempTree, so the fake sysfs layout,
 * mountinfo file and disc files exist only for that test.
 */
#include "platform/disc_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_lookup.h"
#include "platform/sector_device.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder made by mkdtemp from a template whose trailing XXXXXX is replaced, and removed
// with all its contents when the object goes out of scope. Write creates any missing parent
// folders first, so nested paths need no setup.
struct TempTree {
    fs::path root;
    TempTree()
    {
        char pattern[] = "/tmp/kestomar_disc_XXXXXX";
        root = ::mkdtemp(pattern);
    }
    ~TempTree() { fs::remove_all(root); }
    void Write(const fs::path& p, const std::string& text)
    {
        fs::create_directories((root / p).parent_path());
        std::ofstream(root / p) << text;
    }
};

}  // namespace

TEST(DiscLocation, ParsesMountInfoWithEscapes)
{
    // The first line has an optional field before the "-" separator and an escaped space in the
    // mount point; 11:0 is major:minor. The garbage line is skipped rather than failing the parse,
    // so exactly two entries come back.
    auto e = ParseMountInfo("36 35 11:0 / /media/My\\040Disc ro,relatime shared:1 - udf /dev/sr0 ro\n"
                            "garbage line\n"
                            "37 35 8:1 /sub /mnt/bind rw - ext4 /dev/sda1 rw\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].major, 11u);
    EXPECT_EQ(e[0].mountPoint, "/media/My Disc");
    EXPECT_EQ(e[0].fsType, "udf");
    EXPECT_EQ(e[0].source, "/dev/sr0");
    // root is the path inside the mounted file system, which differs from its mount point.
    EXPECT_EQ(e[1].root, "/sub");
}

// A fake /sys and mountinfo name the device of a real file as sr0 mounted at
// the tree's "disc" folder.
TEST(DiscLocation, FindsDeviceAndMountPointThroughInjectedRoots)
{
    TempTree t;
    t.Write("disc/VIDEO_TS/VTS_01_1.VOB", "x");
    struct stat st {};
    ASSERT_EQ(::stat((t.root / "disc/VIDEO_TS/VTS_01_1.VOB").c_str(), &st), 0);
    // The real major:minor of the tree's own device, so the fake /sys/dev/block entry and the
    // mountinfo lines match what stat reports for the file.
    const std::string mm = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    fs::create_directories(t.root / "sys/dev/block");
    fs::create_directories(t.root / "sys/devices/pci0000:00/host1/block/sr0");
    // Relative targets that resolve inside the fake sys tree: the device folder's last component
    // gives the name sr0, and sys/block/sr0 is what the drive listing sees.
    fs::create_symlink("../../devices/pci0000:00/host1/block/sr0", t.root / "sys/dev/block" / mm);
    fs::create_directories(t.root / "sys/block");
    fs::create_symlink("../devices/pci0000:00/host1/block/sr0", t.root / "sys/block/sr0");
    const std::string disc = fs::canonical(t.root / "disc").string();
    // Two mounts of the same device, "/" and the disc folder; the second has root /images, so the
    // path on disc is that root joined with the file's path below the mount point.
    t.Write("mountinfo", "20 1 " + mm + " / / rw - ext4 /dev/root rw\n" + "40 20 " + mm + " /images " + disc +
                             " ro - udf /dev/sr0 ro\n");
    SystemRoots roots{(t.root / "sys").string(), (t.root / "mountinfo").string(), "/dev"};

    DiscLocation loc;
    std::string error;
    // The path holds a ".." step, so it must be normalized before it is matched against mount
    // points.
    ASSERT_TRUE(FindDiscLocation((t.root / "disc/VIDEO_TS/../VIDEO_TS/VTS_01_1.VOB").string(), &loc, &error, roots))
        << error;
    EXPECT_EQ(loc.deviceName, "sr0");
    EXPECT_EQ(loc.devicePath, "/dev/sr0");
    EXPECT_TRUE(loc.optical);
    EXPECT_EQ(loc.mountPoint, disc);                             // the deepest mount wins over "/"
    EXPECT_EQ(loc.pathOnDisc, "/images/VIDEO_TS/VTS_01_1.VOB");  // within the mounted root
    EXPECT_EQ(ListOpticalDrives(roots), std::vector<std::string>{"sr0"});

    // A path that does not exist fails with an error containing "no such".
    EXPECT_FALSE(FindDiscLocation((t.root / "nothing").string(), &loc, &error, roots));
    EXPECT_NE(error.find("no such"), std::string::npos);
    // A /sys root that does not exist makes the lookup fail even though mountinfo still lists the
    // mount.
    SystemRoots noSys{(t.root / "nosys").string(), roots.mountInfo, "/dev"};
    EXPECT_FALSE(FindDiscLocation((t.root / "disc").string(), &loc, &error, noSys));
    EXPECT_EQ(loc.mountPoint, disc);  // the mount point is still known
}

TEST(FileLookup, FindsPathsIgnoringCase)
{
    TempTree t;
    t.Write("VIDEO_TS/VTS_01_1.VOB", "x");
    t.Write("VIDEO_TS/vts_01_1.vob", "y");  // an exact match wins
    const std::string base = t.root.string();
    // Backslashes count as separators and each component matches ignoring case; when two entries
    // differ only in case, the exact spelling wins, as the next call shows.
    EXPECT_EQ(FindPathNoCase(base, "video_ts\\Vts_01_1.VOB"), base + "/VIDEO_TS/VTS_01_1.VOB");
    // Leading and doubled slashes are ignored.
    EXPECT_EQ(FindPathNoCase(base, "//VIDEO_TS//vts_01_1.vob"), base + "/VIDEO_TS/vts_01_1.vob");
    EXPECT_EQ(FindPathNoCase(base, "VIDEO_TS/VTS_02_1.VOB"), "");
    // ".." is not followed, so the lookup finds nothing.
    EXPECT_EQ(FindPathNoCase(base, "VIDEO_TS/../VIDEO_TS"), "");
}

TEST(DiscLocation, OpensTheMediumBehindALocation)
{
    TempTree t;
    // Three whole 2048-byte sectors plus 100 bytes of a partial one, which SectorCount leaves out,
    // giving 3.
    t.Write("image.iso", std::string(3 * 2048 + 100, 'k'));
    DiscLocation loc;
    loc.devicePath = (t.root / "image.iso").string();  // a loop device reads like this file
    std::string error;
    auto device = OpenDiscDevice(loc, &error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->SectorCount(), 3u);
    // With optical set and a device path that does not exist, opening fails and the error names
    // the device.
    loc.devicePath = (t.root / "sr9").string();
    loc.optical = true;
    EXPECT_EQ(OpenDiscDevice(loc, &error), nullptr);
    EXPECT_NE(error.find("sr9"), std::string::npos) << error;
}
