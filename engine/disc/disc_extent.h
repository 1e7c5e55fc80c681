// A file of a mounted disc as a run of sectors read straight from its drive:
// the drive comes from the file's block device and mount point, the sectors
// from the disc's UDF file system. Drive mode reads title files this way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/disc_location.h"
#include "platform/sector_device.h"

// Opens a name on the drive: the device that holds it and its run of sectors
// (absolute, inclusive). Returns false when the name is not on a drive.
using DriveExtentOpener = std::function<bool(const std::string& name, std::shared_ptr<SectorDevice>* device,
                                             uint32_t* first, uint32_t* last)>;

// Opens the medium that holds `path` and finds the file there. True with the
// device and the file's absolute first and last sector (inclusive); false
// with `error` set when the path is not on a readable UDF disc.
bool DiscFileExtent(const std::string& path, std::shared_ptr<SectorDevice>* device, uint32_t* first, uint32_t* last,
                    std::string* error = nullptr, const SystemRoots& roots = SystemRoots{});

// Opens the medium of a disc location for reading by sector (OpenDiscDevice:
// the drive through SCSI commands); null with `error` set when it cannot.
using DiscDeviceOpener = std::function<std::unique_ptr<SectorDevice>(const DiscLocation&, std::string* error)>;

// The drive access of drive mode. A name on a mounted optical disc is read as
// its run of sectors from the drive; any other name is left to the file
// system. When the drive does not open (no permission, no drive) or does not
// show the file in its UDF file system, one warning line per drive and reason
// says so and the name is read through the file system. The roots and the
// device opener are the tests' seams.
DriveExtentOpener DiscDriveOpener(const SystemRoots& roots = SystemRoots{},
                                  DiscDeviceOpener openDevice = OpenDiscDevice);
