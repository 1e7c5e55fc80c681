// A file of a mounted disc as a run of sectors read straight from its drive:
// the drive comes from the file's block device and mount point, the sectors
// from the disc's UDF file system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disc_location.h"
#include "platform/sector_device.h"

// Opens the medium that holds `path` and finds the file there. True with the
// device and the file's absolute first and last sector (inclusive); false
// with `error` set when the path is not on a readable UDF disc.
bool DiscFileExtent(const std::string& path, std::shared_ptr<SectorDevice>* device, uint32_t* first, uint32_t* last,
                    std::string* error = nullptr, const SystemRoots& roots = SystemRoots{});
