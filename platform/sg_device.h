// The optical drive as a sector device: SCSI commands through the Linux SG_IO
// ioctl on /dev/srN, every one with a time limit.
#pragma once

#include <memory>
#include <string>

#include "platform/scsi.h"
#include "platform/sector_device.h"

// The outcome of one SG_IO call from the fields the kernel filled in: the
// SCSI status byte, the host and driver status, the bytes not transferred and
// the sense data written.
ScsiOutcome SgioInterpret(uint8_t status, uint16_t hostStatus, uint16_t driverStatus, int resid, const uint8_t* sense,
                          std::size_t senseLength);

// Carries commands to a block or sg device node through SG_IO.
class SgioTransport : public ScsiTransport {
public:
    ~SgioTransport() override;
    // Opens the device node read-only; false with LastError() on failure.
    bool Open(const std::string& devicePath);
    void Close();
    ScsiOutcome Execute(const uint8_t* cdb, int cdbLength, ScsiDirection direction, uint8_t* data, uint32_t dataLength,
                        unsigned timeoutMs) override;
    const std::string& LastError() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// Sector device over any SCSI transport: READ CAPACITY at open, READ(10) for
// data. The medium must have 2048-byte blocks.
class ScsiSectorDevice : public SectorDevice {
public:
    explicit ScsiSectorDevice(ScsiTransport& transport) : transport_(transport) {}
    // Asks the drive for its capacity; false with LastError() when it cannot
    // tell or its blocks are not 2048 bytes.
    bool Open();
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override;
    uint32_t SectorCount() const override { return sectors_; }
    std::string LastError() const override { return error_; }

private:
    ScsiTransport& transport_;
    uint32_t sectors_ = 0;
    std::string error_;
};

// The drive behind a device node such as /dev/sr0, ready to read; null with
// `error` set when it cannot be opened or has no readable medium.
std::unique_ptr<SectorDevice> OpenDriveSectorDevice(const std::string& devicePath, std::string* error);
