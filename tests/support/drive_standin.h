// Drive mode without a drive: a fake sysfs and mountinfo that show a fixture
// folder as mounted from the optical drive "sr0", and a sector device that
// stands in for the drive (the folder's UDF image behind the fault-injecting
// device, shared with the test for its request log and bad sectors).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/disc_location.h"
#include "platform/image_device.h"

class StandInDrive : public SectorDevice {
public:
    explicit StandInDrive(std::shared_ptr<SectorDevice> drive) : drive_(std::move(drive)) {}
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override
    {
        return drive_->ReadSectors(lba, count, buffer);
    }
    uint32_t SectorCount() const override { return drive_->SectorCount(); }

private:
    std::shared_ptr<SectorDevice> drive_;
};

// A temporary root whose sys/, dev/ and mountinfo put `discFolder` on sr0;
// removed at the end.
class FakeOpticalMount {
public:
    explicit FakeOpticalMount(const std::string& discFolder)
    {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/kestomar_drive_XXXXXX";
        if (!::mkdtemp(pattern)) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        root_ = pattern;
        const std::string disc = fs::canonical(discFolder).string();
        struct stat st {};
        if (::stat(disc.c_str(), &st) != 0) {
            ADD_FAILURE() << disc << " does not exist";
            return;
        }
        const std::string mm = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        fs::create_directories(root_ / "sys/dev/block");
        fs::create_directories(root_ / "sys/devices/pci0000:00/ata1/block/sr0");
        fs::create_symlink("../../devices/pci0000:00/ata1/block/sr0", root_ / "sys/dev/block" / mm);
        fs::create_directories(root_ / "dev");
        std::ofstream(root_ / "mountinfo") << "36 1 " << mm << " / " << disc << " ro,nosuid - udf /dev/sr0 ro\n";
        roots_ = SystemRoots{(root_ / "sys").string(), (root_ / "mountinfo").string(), (root_ / "dev").string()};
    }
    ~FakeOpticalMount()
    {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    FakeOpticalMount(const FakeOpticalMount&) = delete;
    FakeOpticalMount& operator=(const FakeOpticalMount&) = delete;

    const SystemRoots& Roots() const { return roots_; }
    std::string DevicePath() const { return (root_ / "dev/sr0").string(); }

private:
    std::filesystem::path root_;
    SystemRoots roots_;
};
