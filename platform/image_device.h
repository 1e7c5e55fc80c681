// Sector devices without a drive: an image file (ISO), a block of memory, and
// a wrapper that injects faults for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sector_device.h"

// An ISO image or a block device read with pread. A trailing partial sector
// is not part of the medium.
class ImageSectorDevice : public SectorDevice {
public:
    ~ImageSectorDevice() override;
    bool Open(const std::string& path);
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override;
    uint32_t SectorCount() const override { return sectors_; }
    std::string LastError() const override { return error_; }

private:
    int fd_ = -1;
    uint32_t sectors_ = 0;
    std::string error_;
};

// Sectors held in memory (synthetic images, fuzzing). A trailing partial
// sector is padded with zeros.
class MemorySectorDevice : public SectorDevice {
public:
    MemorySectorDevice() = default;
    explicit MemorySectorDevice(std::vector<uint8_t> bytes);
    MemorySectorDevice(const uint8_t* data, std::size_t size);
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override;
    uint32_t SectorCount() const override;
    std::string LastError() const override { return error_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::string error_;
};

// Wraps another device and makes chosen reads fail, for tests of the
// callers' failure paths. Every request is recorded.
class FaultSectorDevice : public SectorDevice {
public:
    explicit FaultSectorDevice(SectorDevice& inner) : inner_(inner) {}
    struct Request {
        uint32_t lba;
        int count;
    };
    // A read that touches a bad sector returns the sectors before it.
    std::set<uint32_t> badSectors;
    // Requests after this many succeed no more (-1: no limit).
    int failAfterRequests = -1;
    // Reported sector count in place of the inner one (0: the inner count).
    uint32_t sectorCountOverride = 0;
    std::vector<Request> requests;

    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override;
    uint32_t SectorCount() const override;
    std::string LastError() const override { return error_; }

private:
    SectorDevice& inner_;
    std::string error_;
};
