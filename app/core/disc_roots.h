// Optical discs as the job list sees them: a "drive" is the mount point of an
// optical drive (/dev/srN) or of a disc image (an ISO 9660 or UDF file system,
// as a mounted ISO file gives), found in the mount table.
#pragma once

#include <string>
#include <vector>

#include "platform/disc_location.h"

// Mount points of optical discs, sorted by name, each once.
std::vector<std::string> OpticalMountPoints(const SystemRoots& roots = SystemRoots{});

// The mount point of the optical disc that holds `path` (the deepest mount
// containing it must be optical), or "" when the path lies elsewhere.
std::string OpticalDiscOf(const std::string& path, const SystemRoots& roots = SystemRoots{});

// The title sets' information files on a disc: the files VIDEO_TS/VTS_*.IFO
// below the mount point, names compared ignoring case, folders skipped,
// sorted by name.
std::vector<std::string> TitleSetIfos(const std::string& mountPoint);

// The folder to take as a disc for a folder the user gave (dropped on the
// window): a VIDEO_TS folder (name compared ignoring case) stands for the
// folder that holds it; any other folder for itself.
std::string DiscRootOfFolder(const std::string& folder);
