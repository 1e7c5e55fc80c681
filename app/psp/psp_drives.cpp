// Removable disks and the player among them (see psp_drives.h).
#include "app/psp/psp_drives.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// sysfs attributes are a line each; anything longer than this is not one.
constexpr std::size_t kAttributeLimit = 256;
// The mount table of a busy system stays well below this.
constexpr std::size_t kMountTableLimit = 16 << 20;

std::string ReadBounded(const std::string& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// An attribute's text without its line end and trailing blanks; bytes that
// are not printable ASCII show as "?".
std::string ReadAttribute(const std::string& path)
{
    std::string text = ReadBounded(path, kAttributeLimit);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return text;
}

struct DeviceNumber {
    unsigned major = 0, minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

bool ReadDeviceNumber(const std::string& path, DeviceNumber* number)
{
    return std::sscanf(ReadAttribute(path).c_str(), "%u:%u", &number->major, &number->minor) == 2;
}

// The device numbers of a disk and of each of its partitions (sub-folders
// holding a "partition" attribute), the disk first.
std::vector<DeviceNumber> NumbersOfDisk(const std::string& diskFolder)
{
    std::vector<DeviceNumber> numbers;
    DeviceNumber number;
    if (ReadDeviceNumber(diskFolder + "/dev", &number))
        numbers.push_back(number);
    std::vector<std::string> partitions;
    std::error_code ec;
    for (fs::directory_iterator it(diskFolder, ec), end; !ec && it != end; it.increment(ec))
        if (fs::exists(it->path() / "partition", ec))
            partitions.push_back(it->path().string());
    std::sort(partitions.begin(), partitions.end());
    for (const std::string& partition : partitions)
        if (ReadDeviceNumber(partition + "/dev", &number))
            numbers.push_back(number);
    return numbers;
}

// Where a disk is mounted: the first mount (in the table's order) of the
// disk or a partition that shows the file system's root; a mount of a
// sub-folder only when there is no other.
std::string MountPointOf(const std::vector<DeviceNumber>& numbers, const std::vector<MountEntry>& table)
{
    const MountEntry* found = nullptr;
    for (const MountEntry& entry : table) {
        const DeviceNumber number{entry.major, entry.minor};
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end())
            continue;
        if (entry.root == "/")
            return entry.mountPoint;
        if (!found)
            found = &entry;
    }
    return found ? found->mountPoint : std::string();
}

bool HasPrefixNoCase(const std::string& text, const char* prefix)
{
    const std::size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// sda < sdb < ... < sdz < sdaa: shorter names first, then by name.
bool KernelNameBefore(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

bool IsPspInquiry(const std::string& vendor, const std::string& product)
{
    return HasPrefixNoCase(vendor, "SONY") && HasPrefixNoCase(product, "PSP");
}

std::vector<RemovableDrive> ListRemovableDrives(const SystemRoots& roots)
{
    const std::vector<MountEntry> table = ParseMountInfo(ReadBounded(roots.mountInfo, kMountTableLimit));
    std::vector<std::string> disks;
    std::error_code ec;
    for (fs::directory_iterator it(roots.sys + "/block", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 2 && name.compare(0, 2, "sd") == 0)
            disks.push_back(name);
    }
    std::sort(disks.begin(), disks.end(), KernelNameBefore);

    std::vector<RemovableDrive> drives;
    for (const std::string& disk : disks) {
        const std::string folder = roots.sys + "/block/" + disk;
        if (ReadAttribute(folder + "/removable") != "1")
            continue;
        RemovableDrive drive;
        drive.device = disk;
        drive.mountPoint = MountPointOf(NumbersOfDisk(folder), table);
        if (drive.mountPoint.empty())
            continue;
        drive.vendor = ReadAttribute(folder + "/device/vendor");
        drive.product = ReadAttribute(folder + "/device/model");
        drive.player = IsPspInquiry(drive.vendor, drive.product);
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::string FindPSPDrive(const std::vector<RemovableDrive>& drives)
{
    for (const RemovableDrive& drive : drives)
        if (drive.player)
            return drive.mountPoint;
    return {};
}

std::string FindPSPDrive(const SystemRoots& roots) { return FindPSPDrive(ListRemovableDrives(roots)); }

std::string DriveDisplayText(const RemovableDrive& drive)
{
    std::string name = drive.vendor;
    if (!drive.product.empty())
        name += (name.empty() ? "" : " ") + drive.product;
    if (name.empty())
        name = drive.device;
    return name + " (" + drive.mountPoint + ")";
}
