// A source of 2048-byte sectors: a drive through SCSI commands, an image file,
// or a fault-injecting wrapper for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

constexpr int kSectorSize = 2048;

class SectorDevice {
public:
    virtual ~SectorDevice() = default;
    // Reads `count` sectors from `lba` into `buffer` (count * 2048 bytes).
    // Returns the number of sectors read from the start of the range (fewer
    // than count when a sector fails or the end is reached), or -1 when none
    // could be read; `error` then says why.
    virtual int ReadSectors(uint32_t lba, int count, uint8_t* buffer) = 0;
    // Number of sectors on the medium.
    virtual uint32_t SectorCount() const = 0;
    virtual std::string LastError() const { return {}; }
};
