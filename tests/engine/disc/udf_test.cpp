/*
 * Tests the UDF lookup against a real DVD image, checked against the isoinfo tool's own listing,
 * and against synthetic images built in memory whose descriptors the tests damage byte by byte.
 * Every lookup goes through Lookup, which pairs UdfFindFile with UdfFileExtent, so a failure at
 * either step shows as ok false with the finder's error text. The last test reaches a file through
 * a fake sysfs, mountinfo and device folder made under /tmp, so DiscFileExtent maps a mounted path
 * to the image's sectors without a real drive.
 */
#include "engine/disc/udf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/disc/disc_extent.h"
#include "platform/image_device.h"
#include "tests/support/disc_support.h"

namespace {

// Result of one lookup: ok is true only when the file was found and an extent was reported; first
// and last are sector numbers, length is in bytes, and error holds the finder's message.
struct Found {
    bool ok = false;
    uint32_t first = 0, last = 0;
    uint64_t length = 0;
    std::string error;
};

Found Lookup(SectorDevice& device, const std::string& path)
{
    Found f;
    UdfHandle* h = UdfFindFile(device, 0, path, &f.error);
    if (h)
        f.ok = UdfFileExtent(device, h, &f.first, &f.last, &f.length);
    // Called for every lookup, including one whose handle is null, so no handle outlives it.
    UdfClose(h);
    return f;
}

// The last file is five sectors plus 100 bytes, so its data spans six sectors, and the mount test
// expects last to be first + 5.
std::vector<UdfTestFile> DvdFiles()
{
    return {{"VIDEO_TS.IFO", 6144}, {"VTS_01_0.IFO", 12288}, {"VTS_01_1.VOB", 5 * 2048 + 100}};
}

}  // namespace

// Every file of the fixture image is found, in any letter case, at the sector
// and with the size that isoinfo reports, and the sizes equal the folder's files.
TEST(UdfImage, FindsEveryFileWhereIsoinfoSees)
{
    const std::string iso = DiscFixture("dvd_pal.iso");
    const std::string folder = DiscFixture("dvd_pal/VIDEO_TS");
    // An empty path for either fixture stops the test before anything is parsed.
    ASSERT_FALSE(iso.empty() || folder.empty());
    // stderr is discarded so that only the listing lines reach the parser.
    const std::string listing = ShellOutput("isoinfo -l -i " + ShellQuote(iso) + " 2>/dev/null");
    ImageSectorDevice device;
    ASSERT_TRUE(device.Open(iso)) << device.LastError();
    // "----------   0    0    0         6144 Dec 13 2026 [    277 00]  VIDEO_TS.IFO;1 "
    std::istringstream in(listing);
    std::string text;
    int files = 0;
    while (std::getline(in, text)) {
        // Files only: the mode column starts with '-'; the name ends with ";1".
        const std::size_t open = text.find('['), close = text.find(']'), version = text.rfind(";1");
        // Checking both brackets here keeps the second sscanf below inside the string.
        if (text.empty() || text[0] != '-' || open == std::string::npos || close == std::string::npos ||
            version == std::string::npos)
            continue;
        unsigned long long size = 0;
        unsigned sector = 0;
        char mode[16];
        unsigned u1, u2, u3;
        // The first five columns are the mode, three numbers that are not checked, and the size;
        // the sector is the first number after '['. For a line with size 6144 and "[    277 00]",
        // size is 6144 and sector is 277.
        if (std::sscanf(text.c_str(), "%15s %u %u %u %llu", mode, &u1, &u2, &u3, &size) != 5 ||
            std::sscanf(text.c_str() + open + 1, "%u", &sector) != 1)
            continue;
        // The name is the text between ']' and ";1".
        std::string name = text.substr(close + 1, version - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Each file is looked up three ways: upper case with a leading slash, lower case with
        // doubled backslashes as separators, and mixed case with doubled slashes, so both case
        // folding and separator handling are exercised.
        for (const std::string& path : {"/VIDEO_TS/" + name, "video_ts\\\\" + lower, "//Video_TS//" + lower}) {
            Found f = Lookup(device, path);
            ASSERT_TRUE(f.ok) << path << ": " << f.error;
            EXPECT_EQ(f.first, sector) << path;
            EXPECT_EQ(f.length, size) << path;
            // last is the sector that holds the final byte: for 6144 bytes at sector 277, (6144 -
            // 1) / 2048 = 2, so last is 279.
            EXPECT_EQ(f.last, sector + (size - 1) / 2048) << path;
        }
        struct stat st {};
        // The same name must exist in the extracted folder with the same size, which ties the
        // image to the folder fixture.
        ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), size) << name;
        ++files;
    }
    // At least five files must be parsed, so a missing tool or a changed listing format fails the
    // test instead of passing with nothing checked.
    EXPECT_GE(files, 5) << "isoinfo listed too few files:\n" << listing;
    EXPECT_FALSE(Lookup(device, "VIDEO_TS/VTS_09_1.VOB").ok);
    EXPECT_FALSE(Lookup(device, "VIDEO_TS.IFO").ok);  // not at the root
}

TEST(UdfImage, FindsFilesInSyntheticVolume)
{
    // The entries after the first each give one feature that the checks below rely on: a 16-bit
    // name, data embedded in the entry, two extents, and extent type bits. fileDataSectors follows
    // the same order.
    UdfTestImage img({{"VIDEO_TS.IFO", 6144},
                      {"VTS", 4096, true},
                      {"EMBEDDED", 100, false, true},
                      {"SPLIT", 3 * 2048, false, false, 2},
                      {"TYPED", 5000, false, false, 0, 1}});
    MemorySectorDevice device(img.bytes);
    Found f = Lookup(device, "video_ts/video_ts.ifo");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.first, img.fileDataSectors[0]);
    // 6144 bytes fill three sectors, so last is first + 2.
    EXPECT_EQ(f.last, img.fileDataSectors[0] + 2);
    // 16-bit identifiers keep every letter.
    f = Lookup(device, "VIDEO_TS/vts");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.first, img.fileDataSectors[1]);
    // Embedded data has no extent.
    UdfHandle* h = UdfFindFile(device, 0, "VIDEO_TS/EMBEDDED");
    ASSERT_NE(h, nullptr);
    uint32_t a = 0, b = 0;
    EXPECT_FALSE(UdfFileExtent(device, h, &a, &b));
    UdfClose(h);
    // A file in several extents is reported with its first extent only.
    f = Lookup(device, "VIDEO_TS/SPLIT");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.first, img.fileDataSectors[3]);
    // SPLIT holds three sectors in two extents, yet first equals last, so only the one-sector
    // first extent is reported.
    EXPECT_EQ(f.last, img.fileDataSectors[3]);
    // The extent type bits are not part of the length.
    f = Lookup(device, "VIDEO_TS/TYPED");
    ASSERT_TRUE(f.ok);
    // 5000 bytes need three sectors, since 4999 / 2048 = 2, so the difference is 2 only if the
    // type bits were masked off the length.
    EXPECT_EQ(f.last - f.first, 2u);
}

TEST(UdfImage, FindsAnchorAtLastSectorAndReserveSequence)
{
    UdfTestImage img(DvdFiles());
    {
        // Sector 256 carries another tag: the anchor at the last sector is used.
        std::vector<uint8_t> bytes = img.bytes;
        std::memset(bytes.data() + 256 * 2048, 0, 2048);
        MemorySectorDevice device(bytes);
        EXPECT_TRUE(Lookup(device, "VIDEO_TS/VTS_01_1.VOB").ok);
    }
    {
        // Sector 256 unreadable.
        MemorySectorDevice inner(img.bytes);
        FaultSectorDevice device(inner);
        // The read of sector 256 fails outright instead of returning other data, and the lookup
        // must still succeed.
        device.badSectors = {256};
        EXPECT_TRUE(Lookup(device, "VIDEO_TS/VTS_01_1.VOB").ok);
    }
    {
        // Main sequence without a usable partition descriptor: the reserve one serves.
        UdfTestImage broken(DvdFiles());
        broken.Sector(UdfTestImage::kMainSequence)[22] = 7;  // another partition number
        MemorySectorDevice device(broken.bytes);
        EXPECT_TRUE(Lookup(device, "VIDEO_TS/VTS_01_1.VOB").ok);
        // Both broken: the lookup fails.
        broken.Sector(UdfTestImage::kReserveSequence + 1)[213] = 0;  // block size 0
        broken.Sector(UdfTestImage::kMainSequence + 1)[213] = 0;
        MemorySectorDevice device2(broken.bytes);
        Found f = Lookup(device2, "VIDEO_TS/VTS_01_1.VOB");
        EXPECT_FALSE(f.ok);
        // The message must name the logical volume, so the failure comes from the volume
        // descriptors and not from the anchors.
        EXPECT_NE(f.error.find("logical volume"), std::string::npos) << f.error;
    }
    {
        // Both anchors gone.
        std::vector<uint8_t> bytes = img.bytes;
        std::memset(bytes.data() + 256 * 2048, 0, 2048);
        // The final 2048 bytes are the last sector, which holds the second anchor.
        std::memset(bytes.data() + bytes.size() - 2048, 0, 2048);
        MemorySectorDevice device(bytes);
        Found f = Lookup(device, "VIDEO_TS/VTS_01_1.VOB");
        EXPECT_FALSE(f.ok);
        EXPECT_NE(f.error.find("anchor"), std::string::npos) << f.error;
    }
    {
        // A medium whose last block is below 256 has no volume.
        std::vector<uint8_t> bytes(200 * 2048, 0);
        MemorySectorDevice device(bytes);
        EXPECT_FALSE(Lookup(device, "VIDEO_TS").ok);
    }
}

TEST(UdfImage, ReadsNamesOfBothCompressionIds)
{
    // The first byte selects the unit size: 8 means one byte per character and 16 means two bytes,
    // high byte first. The zero bytes after the 8-bit name do not appear in the text.
    const uint8_t eight[] = {8, 'V', 'T', 'S', 0, 0};
    const uint8_t sixteen[] = {16, 0, 'V', 0, 'T', 0, 'S'};
    const uint8_t odd[] = {16, 0, 'V', 0};  // a unit cut short
    EXPECT_EQ(UdfNameToText(eight, sizeof eight), "VTS");
    EXPECT_EQ(UdfNameToText(sixteen, sizeof sixteen), "VTS");
    // Three bytes after the id hold one whole unit and half of another; the half unit is dropped,
    // which gives "V".
    EXPECT_EQ(UdfNameToText(odd, sizeof odd), "V");
    EXPECT_EQ(UdfNameToText(eight, 0), "");
    std::vector<uint8_t> longName(600, 'A');
    longName[0] = 8;
    // 599 one-byte characters are cut to 255.
    EXPECT_EQ(UdfNameToText(longName.data(), longName.size()).size(), 255u);
}

// Damaged volumes fail with a clear result and never read outside a buffer
// (the suite runs under AddressSanitizer).
TEST(UdfImage, DamagedDescriptorsFailCleanly)
{
    struct Damage {
        const char* what;
        void (*apply)(UdfTestImage&);
        bool found;  // the lookup may still succeed where the damage is harmless
    };
    const Damage cases[] = {
        {"main sequence length 0",
         [](UdfTestImage& i) {
             // Both anchor copies, at sector 256 and at the last sector, get this field zeroed,
             // and found is still true.
             for (uint32_t a : {256u, static_cast<uint32_t>(i.bytes.size() / 2048 - 1)})
                 std::memset(i.Sector(a) + 16, 0, 4);
         },
         true},
        {"sequence lengths huge",
         [](UdfTestImage& i) {
             // Both fields are set to all ones; found is true, so the huge values must neither
             // fail the lookup nor make it read outside a buffer.
             std::memset(i.Sector(256) + 16, 0xFF, 4);
             std::memset(i.Sector(256) + 24, 0xFF, 4);
         },
         true},
        {"sequence at the end of the sector space",
         [](UdfTestImage& i) {
             // Both fields are set to all ones and the last-sector anchor is zeroed, so no intact
             // copy remains.
             for (int o : {20, 28})
                 std::memset(i.Sector(256) + o, 0xFF, 4);
             std::memset(i.bytes.data() + i.bytes.size() - 2048, 0, 2048);
         },
         false},
        {"partition start near 2^32",
         [](UdfTestImage& i) {
             for (uint32_t s : {UdfTestImage::kMainSequence, UdfTestImage::kReserveSequence})
                 std::memset(i.Sector(s) + 188, 0xFF, 4);
         },
         false},
        {"file set beyond the medium",
         [](UdfTestImage& i) {
             // 0x7F in every byte gives a value below 2^31 that is still far beyond the image's
             // sectors.
             for (uint32_t s : {UdfTestImage::kMainSequence + 1, UdfTestImage::kReserveSequence + 1})
                 std::memset(i.Sector(s) + 252, 0x7F, 4);
         },
         false},
        {"root entry of another type", [](UdfTestImage& i) { i.Sector(i.rootEntrySector)[27] = 5; }, false},
        {"root L_EA beyond the block", [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 168, 0xFF, 4); },
         false},
        {"root L_EA near the block end", [](UdfTestImage& i) { i.Sector(i.rootEntrySector)[169] = 0x07; }, false},
        {"root L_AD 0", [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 172, 0, 4); }, false},
        {"root extent length 0", [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 176, 0, 4); }, false},
        {"root extent huge", [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 176, 0xFF, 4); }, false},
        {"root extent beyond the medium",
         [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 180, 0x7F, 4); }, false},
        {"root information length huge",
         [](UdfTestImage& i) { std::memset(i.Sector(i.rootEntrySector) + 56, 0xFF, 8); }, true},
        {"root information length 1",
         [](UdfTestImage& i) {
             std::memset(i.Sector(i.rootEntrySector) + 56, 0, 8);
             i.Sector(i.rootEntrySector)[56] = 1;
         },
         false},
        {"directory L_IU beyond the buffer",
         [](UdfTestImage& i) {
             // The third identifier in the VIDEO_TS directory gets the largest 16-bit value in
             // these two bytes.
             uint8_t* fid = i.Sector(i.videoTsDirSector) + i.videoTsFids[2];
             fid[36] = 0xFF;
             fid[37] = 0xFF;
         },
         false},
        {"directory L_FI beyond the recorded length",
         [](UdfTestImage& i) { i.Sector(i.videoTsDirSector)[i.videoTsFids[2] + 19] = 0xFF; }, false},
        {"directory entry with a wrong tag",
         [](UdfTestImage& i) { i.Sector(i.videoTsDirSector)[i.videoTsFids[1]] = 0x33; }, false},
        {"directory entry pointing to the directory itself",
         [](UdfTestImage& i) {
             uint8_t* fid = i.Sector(i.videoTsDirSector) + i.videoTsFids[2];
             fid[18] = 0x02;  // a directory
             fid[24] = 4;     // whose entry is VIDEO_TS's own directory block
         },
         false},
        {"file entry with L_AD huge",
         [](UdfTestImage& i) { std::memset(i.Sector(i.fileEntrySectors[2]) + 172, 0xFF, 4); }, true},
        {"file extent length 0", [](UdfTestImage& i) { std::memset(i.Sector(i.fileEntrySectors[2]) + 176, 0, 4); },
         false},
        {"file extent continuing elsewhere", [](UdfTestImage& i) { i.Sector(i.fileEntrySectors[2])[179] = 0xC0; },
         false},
        {"file extent location near 2^32",
         [](UdfTestImage& i) { std::memset(i.Sector(i.fileEntrySectors[2]) + 180, 0xFF, 4); }, false},
    };
    // Each case starts from a fresh image, so damage never carries over into the next case.
    for (const Damage& d : cases) {
        UdfTestImage img(DvdFiles());
        d.apply(img);
        MemorySectorDevice device(img.bytes);
        Found f = Lookup(device, "VIDEO_TS/VTS_01_1.VOB");
        EXPECT_EQ(f.ok, d.found) << d.what << ": " << f.error;
        // Walk a path through the damage as well.
        Found g = Lookup(device, "VIDEO_TS/VTS_01_1.VOB/VIDEO_TS/VIDEO_TS/x");
        EXPECT_FALSE(g.ok) << d.what;
    }
}

TEST(UdfImage, RefusesEmptyAndOverlongPaths)
{
    UdfTestImage img(DvdFiles());
    MemorySectorDevice device(img.bytes);
    std::string error;
    // A path made only of separators names nothing and must fail with a message.
    EXPECT_EQ(UdfFindFile(device, 0, "//\\", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // At 3000 characters the path is refused, and the exact message is checked.
    EXPECT_EQ(UdfFindFile(device, 0, std::string(3000, 'a'), &error), nullptr);
    EXPECT_EQ(error, "path too long");
}

// A path on a mounted disc leads through a (fake) sysfs and mountinfo to the
// disc's device, here an image standing in for a loop device, and its UDF
// file system gives the file's sectors.
TEST(UdfImage, FindsTheSectorsOfAPathOnAMountedDisc)
{
    namespace fs = std::filesystem;
    // mkdtemp rewrites the Xs in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kestomar_udf_XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    fs::create_directories(root / "mnt/VIDEO_TS");
    std::ofstream(root / "mnt/VIDEO_TS/vts_01_1.vob") << "x";  // the mounted file system shows lower case
    struct stat st {};
    ASSERT_EQ(::stat((root / "mnt/VIDEO_TS/vts_01_1.vob").c_str(), &st), 0);
    // The device number of the temp folder's file system, written as major:minor, links the fake
    // mountinfo line to the fake sysfs entry.
    const std::string mm = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    fs::create_directories(root / "sys/dev/block");
    fs::create_directories(root / "sys/devices/virtual/block/loop7");
    // The sys/dev/block entry for that number is a relative symlink to the loop7 device folder, in
    // the same form that sysfs uses.
    fs::create_symlink("../../devices/virtual/block/loop7", root / "sys/dev/block" / mm);
    fs::create_directories(root / "dev");
    UdfTestImage img(DvdFiles());
    // The synthetic image is written as the device file that the mountinfo line names.
    std::ofstream(root / "dev/loop7", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.bytes.data()), static_cast<std::streamsize>(img.bytes.size()));
    const std::string mnt = fs::canonical(root / "mnt").string();
    // One mountinfo line: mount id, parent id, device number, root, mount point, options, the "-"
    // separator, file system type udf, and source device.
    std::ofstream(root / "mountinfo") << "40 1 " << mm << " / " << mnt << " ro - udf /dev/loop7 ro\n";
    SystemRoots roots{(root / "sys").string(), (root / "mountinfo").string(), (root / "dev").string()};

    std::shared_ptr<SectorDevice> device;
    uint32_t first = 0, last = 0;
    std::string error;
    EXPECT_TRUE(DiscFileExtent((root / "mnt/VIDEO_TS/vts_01_1.vob").string(), &device, &first, &last, &error, roots))
        << error;
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(first, img.fileDataSectors[2]);
    EXPECT_EQ(last, img.fileDataSectors[2] + 5);
    // A file the disc does not hold.
    std::ofstream(root / "mnt/VIDEO_TS/extra.vob") << "y";
    // extra.vob exists on the mount but not in the image, so the lookup on the disc fails with
    // "not found".
    EXPECT_FALSE(DiscFileExtent((root / "mnt/VIDEO_TS/extra.vob").string(), &device, &first, &last, &error, roots));
    EXPECT_NE(error.find("not found"), std::string::npos) << error;
    fs::remove_all(root);
}
