// Drive mode (UseASPI): title files on a mounted optical disc are read as
// their runs of sectors straight from the drive. The drive here is the PAL
// fixture's UDF image behind the fault-injecting device, which records every
// request and fails chosen sectors; a fake sysfs and mountinfo put the
// fixture folder on "sr0". Files elsewhere, and the files of a drive that
// does not open, are read through the file system, the latter with a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/settings.h"
#include "engine/disc/disc_extent.h"
#include "engine/disc/ifo.h"
#include "engine/disc/title.h"
#include "engine/disc/udf.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/vob_file_set.h"
#include "engine/output/frame_store.h"
#include "platform/image_device.h"
#include "platform/keystore.h"
#include "tests/support/drive_standin.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace {

namespace fs = std::filesystem;

// What one decoding of the title gave.
struct Decoded {
    int frames = 0;
    uint64_t lumaSum = 0;  // a checksum of every picture's luma
};

class DriveModeTest : public EngineFixture {
protected:
    void TearDown() override
    {
        EngineFixture::TearDown();
        VobFileSetInstallDrive(nullptr);
    }
    void SetUp() override
    {
        EngineFixture::SetUp();
        VobFileSetInstallDrive(nullptr);
        HostContext().HostMessageList.clear();
        ASSERT_TRUE(FixtureExists("dvd_pal.iso"));
        ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
        ASSERT_TRUE(image_.Open(FixturePath("dvd_pal.iso"))) << image_.LastError();
        drive_ = std::make_shared<FaultSectorDevice>(image_);
    }
    // Drive access through the fake system; `open` stands in for opening the drive.
    void InstallDrive(DiscDeviceOpener open)
    {
        VobFileSetInstallDrive(DiscDriveOpener(mount_.Roots(), std::move(open)));
    }
    DiscDeviceOpener WorkingDrive()
    {
        return [this](const DiscLocation& location, std::string*) -> std::unique_ptr<SectorDevice> {
            ++opens_;
            EXPECT_EQ(location.devicePath, mount_.DevicePath());
            EXPECT_EQ(location.pathOnDisc.rfind("/VIDEO_TS/", 0), 0u) << location.pathOnDisc;
            return std::make_unique<StandInDrive>(drive_);
        };
    }

    // Title 0 of the PAL fixture decoded to its end through engine control.
    Decoded DecodeTitle(int useAspi)
    {
        Decoded d;
        const std::string ifo = FixturePath("dvd_pal/VIDEO_TS/VTS_01_0.IFO");
        EXPECT_NE(IfoOpen(ifo.c_str()), nullptr);
        const std::vector<std::string> files = IfoTitleSetFiles(ifo);
        InputSettings in;
        LoadInputSettings(&in);
        EXPECT_EQ(in.UseASPI, 1);  // drive mode is the default
        in.UseASPI = useAspi;
        in.FileCount = static_cast<int>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            in.FileNames[i] = files[i];
        in.Pgc = 0;
        in.AudioStream = 0;
        in.AudioStreamCoding = 0;
        in.SubpictureStream = -1;
        in.Deinterlace = 0;
        in.FrameRate = 2;
        if (EngineOpen(&in) != 1)
            return d;
        QueuedFrame frame;
        int w = 0, h = 0, count = 0;
        const int16_t* pcm = nullptr;
        while (EngineNextFrame(&frame, &w, &h, &pcm, &count)) {
            ++d.frames;
            for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
                d.lumaSum += frame.Y[i];
        }
        return d;
    }

    // The VOB's first sector on the image.
    uint32_t VobFirstSector()
    {
        std::string error;
        UdfHandle* h = UdfFindFile(image_, 0, "/VIDEO_TS/VTS_01_1.VOB", &error);
        uint32_t first = 0, last = 0;
        EXPECT_TRUE(h && UdfFileExtent(image_, h, &first, &last)) << error;
        UdfClose(h);
        return first;
    }

    int DriveWarnings() const
    {
        const auto& lines = HostContext().HostMessageList;
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Drive mode") != std::string::npos;
        }));
    }

    ImageSectorDevice image_;
    std::shared_ptr<FaultSectorDevice> drive_;
    FakeOpticalMount mount_{FixturePath("dvd_pal")};
    int opens_ = 0;
};

// With drive mode on, the title's VOB is read from the drive in requests of
// at most 32 sectors that cover its cells, and the frames are those read
// through the file system; with drive mode off the drive is not touched.
TEST_F(DriveModeTest, TitleOnAnOpticalDiscIsReadFromTheDrive)
{
    const Decoded files = DecodeTitle(0);
    ASSERT_EQ(files.frames, 150);
    InstallDrive(WorkingDrive());
    EXPECT_EQ(DecodeTitle(0).frames, 150);
    EXPECT_EQ(opens_, 0);
    EXPECT_TRUE(drive_->requests.empty());

    const Decoded drive = DecodeTitle(1);
    EXPECT_EQ(drive.frames, files.frames);
    EXPECT_EQ(drive.lumaSum, files.lumaSum);
    EXPECT_GT(opens_, 0);
    const uint32_t vob = VobFirstSector();
    const TitleInfo& title = EngineTitleTable().Titles.at(0);
    const uint32_t titleFirst = vob + static_cast<uint32_t>(title.Cells.front().FirstSector);
    const uint32_t titleLast = vob + static_cast<uint32_t>(title.Cells.back().LastSector);
    std::vector<bool> read(titleLast - titleFirst + 1, false);
    for (const FaultSectorDevice::Request& r : drive_->requests) {
        EXPECT_LE(r.count, 32);
        for (uint32_t s = r.lba; s < r.lba + uint32_t(r.count); ++s)
            if (s >= titleFirst && s <= titleLast)
                read[s - titleFirst] = true;
    }
    EXPECT_EQ(std::count(read.begin(), read.end(), false), 0) << "sectors of the title not read from the drive";
    EXPECT_EQ(DriveWarnings(), 0);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
}

// A drive that cannot be opened, or whose disc does not show the file: the
// title is read through the file system, with one warning line that names
// the drive.
TEST_F(DriveModeTest, DriveThatDoesNotOpenFallsBackToTheFileSystem)
{
    const Decoded files = DecodeTitle(0);
    auto emptyMedium = std::make_shared<MemorySectorDevice>(std::vector<uint8_t>(600 * 2048, 0));
    struct Case {
        const char* what;
        DiscDeviceOpener open;
    } cases[] = {
        {"no permission",
         [](const DiscLocation& location, std::string* error) -> std::unique_ptr<SectorDevice> {
             *error = location.devicePath + ": Permission denied";
             return nullptr;
         }},
        {"no UDF file system on the medium",
         [&emptyMedium](const DiscLocation&, std::string*) -> std::unique_ptr<SectorDevice> {
             return std::make_unique<MemorySectorDevice>(emptyMedium->Bytes());
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostContext().HostMessageList.clear();
        InstallDrive(std::move(c.open));
        const Decoded d = DecodeTitle(1);
        EXPECT_EQ(d.frames, files.frames);
        EXPECT_EQ(d.lumaSum, files.lumaSum);
        ASSERT_EQ(DriveWarnings(), 1);
        const std::string& line = HostContext().HostMessageList.front();
        EXPECT_NE(line.find(mount_.DevicePath()), std::string::npos) << line;
        EXPECT_NE(line.find("file system"), std::string::npos) << line;
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
    }
}

// A sector the drive cannot read is a read error of the input, not a clean
// end, and the input is read from the drive up to it.
TEST_F(DriveModeTest, BadSectorOnTheDriveIsAReadError)
{
    InstallDrive(WorkingDrive());
    const uint32_t bad = VobFirstSector() + 400;
    drive_->badSectors = {bad};
    DecodeTitle(1);
    EXPECT_TRUE(std::any_of(drive_->requests.begin(), drive_->requests.end(),
                            [&](const auto& r) { return r.lba <= bad && bad < r.lba + uint32_t(r.count); }));
    EXPECT_FALSE(HostContext().HostMessageList.empty() && host.boxes.empty()) << "the damage was not reported";
}

// Drive mode without drive access installed takes the disc's own: files that
// are not on an optical disc are read through the file system, silently.
TEST_F(DriveModeTest, DriveModeInstallsTheDiscsOwnDriveAccess)
{
    VobFileSetInstallDrive(nullptr);
    std::string stream;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    ASSERT_EQ(DvdInputOpen(1, {stream}, {.driveMode = true}), 1);
    EXPECT_TRUE(VobFileSetDriveAvailable());
    EXPECT_EQ(DvdInputPartSectors(0), static_cast<int64_t>(fs::file_size(stream) / 2048));
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(DvdInputRead(buffer.data(), 4096), 4096);
    DvdInputClose();
    EXPECT_EQ(DriveWarnings(), 0);
}

}  // namespace
