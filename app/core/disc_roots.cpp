// Optical discs from the mount table (see disc_roots.h).
#include "app/core/disc_roots.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_lookup.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole mount table file into one string and parses it; a file that cannot be opened
// gives an empty table, so every caller then finds no optical mounts.
std::vector<MountEntry> ReadMountTable(const SystemRoots& roots)
{
    std::ifstream in(roots.mountInfo, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

// /dev/sr0, /dev/sr12: a SCSI CD/DVD drive.
bool IsOpticalDevice(const std::string& source)
{
    const std::string prefix = "/dev/sr";
    // "/dev/sr" alone is rejected, and the check below rejects any non-digit after the prefix, so
    // "/dev/sr0" counts but "/dev/sr0p1" does not.
    if (source.compare(0, prefix.size(), prefix) != 0 || source.size() == prefix.size())
        return false;
    return std::all_of(source.begin() + prefix.size(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsOpticalMount(const MountEntry& entry)
{
    // A disc image mounted through a non-optical device still counts through its file system type.
    return IsOpticalDevice(entry.source) || entry.fsType == "iso9660" || entry.fsType == "udf";
}

bool IsUnder(const std::string& path, const std::string& dir)
{
    // Root holds every path; otherwise the prefix must end at a '/' or at the path's end, so
    // "/media/cdrom" lies under "/media/cdrom" and "/media/cdrom/x" but "/media/cdrom2" does not.
    if (dir == "/")
        return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

bool HasPrefixNoCase(const std::string& text, const char* prefix)
{
    const std::size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool HasSuffixNoCase(const std::string& text, const char* suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

std::vector<std::string> OpticalMountPoints(const SystemRoots& roots)
{
    std::vector<std::string> points;
    for (const MountEntry& entry : ReadMountTable(roots))
        if (IsOpticalMount(entry))
            points.push_back(entry.mountPoint);
    // Sorting and then removing neighbours that are equal lists a mount point once even when
    // several table entries mount on it.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

std::string OpticalDiscOf(const std::string& path, const SystemRoots& roots)
{
    std::error_code ec;
    // A relative path is taken against the current directory; if that fails, the path counts as on
    // no disc.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    const std::vector<MountEntry> table = ReadMountTable(roots);
    // The path as written and with its links resolved: a disc may be reached
    // through a linked folder, and a linked folder may lead onto a disc.
    const std::string spellings[] = {absolute.lexically_normal().string(), fs::weakly_canonical(absolute, ec).string()};
    for (const std::string& spelling : spellings) {
        // The deepest mount holding the path; of equal ones the last mounted hides the others.
        const MountEntry* best = nullptr;
        for (const MountEntry& entry : table)
            if (IsUnder(spelling, entry.mountPoint) && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
                best = &entry;
        // Only the deepest mount decides: a non-optical mount inside a disc's mount point means
        // this spelling is not on the disc, and the next spelling is tried.
        if (best && IsOpticalMount(*best))
            return best->mountPoint;
    }
    return {};
}

std::vector<std::string> TitleSetIfos(const std::string& mountPoint)
{
    std::vector<std::string> files;
    const std::string folder = FindPathNoCase(mountPoint, "VIDEO_TS");
    std::error_code ec;
    // With no VIDEO_TS folder, or a VIDEO_TS that is not a folder, the disc has no title sets.
    if (folder.empty() || !fs::is_directory(folder, ec))
        return files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!HasPrefixNoCase(name, "vts_") || !HasSuffixNoCase(name, ".ifo"))
            continue;
        std::error_code typeError;
        // An error while checking the entry's type skips the entry.
        if (entry.is_directory(typeError) || !entry.is_regular_file(typeError))
            continue;
        files.push_back(entry.path().string());
    }
    // Sorting makes the order independent of the order in which the directory lists its entries.
    std::sort(files.begin(), files.end());
    return files;
}

std::string DiscRootOfFolder(const std::string& folder)
{
    fs::path path(folder);
    // With a trailing slash the filename is empty: "/mnt/dvd/VIDEO_TS/" becomes
    // "/mnt/dvd/VIDEO_TS" before the name test.
    if (!path.has_filename())
        path = path.parent_path();  // "…/VIDEO_TS/"
    // "/mnt/dvd/video_ts" gives "/mnt/dvd"; a bare "VIDEO_TS" with no parent is returned as given.
    if (strcasecmp(path.filename().c_str(), "VIDEO_TS") == 0 && path.has_parent_path())
        return path.parent_path().string();
    return folder;
}
