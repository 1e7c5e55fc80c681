// Finding the player: the removable disks that sysfs lists (/sys/block/sd*
// with removable = 1), their vendor and product (device/vendor and
// device/model hold what a SCSI INQUIRY answers at bytes 8 to 31; no command
// is sent to the device) and where they are mounted (the mount table). Only
// reads small files, so it never waits on a device. The roots are injectable
// so tests can use a fake tree.
#pragma once

#include <string>
#include <vector>

#include "platform/disc_location.h"

struct RemovableDrive {
    std::string device;      // kernel name, e.g. "sdb"
    std::string vendor;      // vendor identification, trailing blanks removed
    std::string product;     // product identification, trailing blanks removed
    std::string mountPoint;  // where the disk or its first mounted partition is mounted
    bool player = false;     // the vendor and product of a PSP
};

// Whether an inquiry answer names the player: vendor starting with "SONY"
// and product starting with "PSP", both ignoring case.
bool IsPspInquiry(const std::string& vendor, const std::string& product);

// The mounted removable disks, in the order of their kernel names.
std::vector<RemovableDrive> ListRemovableDrives(const SystemRoots& roots = SystemRoots{});

// The mount point of the first player among the mounted removable disks, or
// "" when none is attached.
std::string FindPSPDrive(const SystemRoots& roots = SystemRoots{});
// The same over a list already read.
std::string FindPSPDrive(const std::vector<RemovableDrive>& drives);

// The text a drive shows in the window, the name first so that a narrow box
// still tells the drives apart: "SONY PSP (/media/PSP)".
std::string DriveDisplayText(const RemovableDrive& drive);
