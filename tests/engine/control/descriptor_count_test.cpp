// The engine gives back every file descriptor it takes: over 100 open and
// close cycles, taken in turn from each way of opening a source, the process
// holds as many open descriptors as before. A leak of one descriptor a cycle
// ends a long session (a job list converted title by title) at the process
// limit.
#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/settings.h"
#include "engine/disc/disc_extent.h"
#include "engine/disc/ifo.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/vob_file_set.h"
#include "engine/output/frame_store.h"
#include "platform/image_device.h"
#include "platform/keystore.h"
#include "tests/support/drive_standin.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace {

constexpr int kCycles = 100;  // in all, over the ways of opening

int OpenDescriptors()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

class DescriptorCount : public EngineFixture {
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
        ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
        ASSERT_TRUE(FixtureExists("ps_mpeg2.mpg"));
        ASSERT_TRUE(FixtureExists("dvd_pal.iso"));
    }

    // Opens title `title` of the PAL fixture, read through the file system or the drive.
    static bool OpenDvd(int title, int useAspi, int buffLoc)
    {
        const std::string ifo = FixturePath("dvd_pal/VIDEO_TS/VTS_01_0.IFO");
        if (!IfoOpen(ifo.c_str()))
            return false;
        const std::vector<std::string> files = IfoTitleSetFiles(ifo);
        InputSettings in;
        LoadInputSettings(&in);
        in.FileCount = static_cast<int>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            in.FileNames[i] = files[i];
        in.Pgc = title;
        in.UseASPI = useAspi;
        in.BuffLoc = buffLoc;
        in.AudioStream = 0;
        in.AudioStreamCoding = 0;
        in.SubpictureStream = -1;
        return EngineOpen(&in) == 1;
    }

    static void TakeFrames(int n)
    {
        QueuedFrame frame;
        int w = 0, h = 0, count = 0;
        const int16_t* pcm = nullptr;
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(EngineNextFrame(&frame, &w, &h, &pcm, &count), 1) << k;
    }
};

TEST_F(DescriptorCount, SteadyOverOpenAndCloseCycles)
{
    FakeOpticalMount mount(FixturePath("dvd_pal"));
    // The drive as a real one holds it: a descriptor of its own for every open.
    const DiscDeviceOpener openDrive = [](const DiscLocation&, std::string* error) -> std::unique_ptr<SectorDevice> {
        auto image = std::make_unique<ImageSectorDevice>();
        if (!image->Open(FixturePath("dvd_pal.iso"))) {
            *error = image->LastError();
            return nullptr;
        }
        return image;
    };
    std::string stream = FixturePath("ps_mpeg2.mpg");
    struct Cycle {
        const char* what;
        std::function<void()> run;
    };
    const Cycle cycles[] = {
        {"title opened, frames taken, closed",
         [] {
             ASSERT_TRUE(OpenDvd(0, 0, 0));
             TakeFrames(2);
             EngineClose();
         }},
        {"title set read while a title is open, then another title opened",
         [] {
             ASSERT_TRUE(OpenDvd(1, 0, 0));
             TakeFrames(2);
             ASSERT_TRUE(OpenDvd(0, 0, 0));
             TakeFrames(2);
             EngineClose();
         }},
        {"stream file scanned, opened, sought, closed",
         [&stream] {
             ASSERT_EQ(EngineScanInput(1, &stream, false, true, false), 1);
             InputSettings in;
             LoadInputSettings(&in);
             in.FileCount = 1;
             in.FileNames[0] = stream;
             in.Pgc = 0;
             in.AudioStreamCoding = 2;
             ASSERT_EQ(EngineOpen(&in), 1);
             ASSERT_EQ(MPEG2Seek(100), 1);
             TakeFrames(2);
             EngineClose();
         }},
        {"title batches through the temporary file",
         [] {
             ASSERT_TRUE(OpenDvd(0, 0, 1));
             TakeFrames(2);
             EngineClose();
         }},
        {"title read from the drive",
         [&] {
             VobFileSetInstallDrive(DiscDriveOpener(mount.Roots(), openDrive));
             ASSERT_TRUE(OpenDvd(0, 1, 0));
             TakeFrames(2);
             EngineClose();
             VobFileSetInstallDrive(nullptr);
         }},
    };
    constexpr int kinds = static_cast<int>(std::size(cycles));
    // The first cycle of each may allocate what the process keeps (libraries, tables).
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(c.what);
        c.run();
        ASSERT_FALSE(HasFatalFailure());
    }
    const int before = OpenDescriptors();
    ASSERT_GT(before, 0);
    int grown[kinds] = {};
    for (int i = 0; i < kCycles; ++i) {
        const Cycle& c = cycles[i % kinds];
        SCOPED_TRACE(std::string(c.what) + ", cycle " + std::to_string(i));
        const int held = OpenDescriptors();
        c.run();
        ASSERT_FALSE(HasFatalFailure());
        grown[i % kinds] += OpenDescriptors() - held;
    }
    for (int k = 0; k < kinds; ++k)
        EXPECT_EQ(grown[k], 0) << cycles[k].what;
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
}

}  // namespace
