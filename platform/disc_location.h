// Where a path on a mounted disc lives: its block device (through stat and
// /sys/dev/block), the mount point (through /proc/self/mountinfo) and the
// path inside the disc's file system. The roots are injectable so tests can
// use fake trees.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct SystemRoots {
    std::string sys = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string dev = "/dev";
};

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string root;        // the mounted directory inside its file system
    std::string mountPoint;  // where it is mounted, escapes decoded
    std::string fsType;
    std::string source;
};

// Parses mountinfo text; lines that do not follow its layout are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

struct DiscLocation {
    std::string deviceName;  // kernel name, e.g. "sr0"
    std::string devicePath;  // e.g. "/dev/sr0"
    std::string mountPoint;  // e.g. "/media/cdrom"
    std::string pathOnDisc;  // e.g. "/VIDEO_TS/VTS_01_1.VOB"
    bool optical = false;    // a SCSI CD/DVD drive (srN)
};

// Finds the device and mount point of an existing path. False with `error`
// set when the path does not exist or its device is not a block device known
// to sysfs (a plain folder on a disk still gets its mount point).
bool FindDiscLocation(const std::string& path, DiscLocation* out, std::string* error,
                      const SystemRoots& roots = SystemRoots{});

// The optical drives (sr*) that sysfs knows, as kernel names in order.
std::vector<std::string> ListOpticalDrives(const SystemRoots& roots = SystemRoots{});

class SectorDevice;
// Opens the medium behind a location for reading by sector: an optical drive
// through SCSI commands, any other block device (a loop-mounted image, for
// instance) as an image. Null with `error` set when it cannot be read.
std::unique_ptr<SectorDevice> OpenDiscDevice(const DiscLocation& location, std::string* error);
