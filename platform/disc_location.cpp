/*
 * Locates a path's block device and mount point by parsing mountinfo text and reading sysfs links,
 * all under the injectable roots. ParseMountInfo turns mountinfo lines into entries.
 * FindDiscLocation resolves the path and stats it for its device number. It then picks the deepest
 * matching mount, maps the path to its place inside that file system, and reads the sysfs device
 * link for the kernel name. ListOpticalDrives lists the sr entries of sysfs.
 */
#include "platform/disc_location.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// mountinfo writes space, tab, newline and backslash as \ooo octal escapes.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape is a backslash and exactly three octal digits, the first at most 3 so the
        // value fits a byte: \040 gives 4*8+0 = 32, a space. Any other backslash is kept as it is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// True when `path` is `dir` or lies below it (both normalised, absolute).
bool IsUnder(const std::string& path, const std::string& dir)
{
    // The root holds every absolute path; the general check below would wrongly demand a '/' after
    // its one character.
    if (dir == "/")
        return true;
    // The boundary test keeps /mnt/ab from counting as under /mnt/a while accepting /mnt/a itself
    // and /mnt/a/x.
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> fields;
        std::string w;
        while (f >> w)
            fields.push_back(w);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        auto dash = std::find(fields.begin(), fields.end(), "-");
        // Needs at least six fields before the first lone dash and two after it, so dash[1] and
        // dash[2] below exist.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            continue;
        MountEntry e;
        if (std::sscanf(fields[2].c_str(), "%u:%u", &e.major, &e.minor) != 2)
            continue;
        e.root = Unescape(fields[3]);
        e.mountPoint = Unescape(fields[4]);
        e.fsType = dash[1];
        e.source = Unescape(dash[2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

bool FindDiscLocation(const std::string& path, DiscLocation* out, std::string* error, const SystemRoots& roots)
{
    *out = DiscLocation{};
    std::error_code ec;
    const std::string real = fs::canonical(path, ec).string();
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0) {
        if (error)
            *error = path + ": no such file or folder";
        return false;
    }
    const unsigned maj = major(st.st_dev), min = minor(st.st_dev);

    // The mount point: the deepest mount of this device that holds the path;
    // of equal ones the last mounted (it hides the others).
    std::string text;
    if (ReadText(roots.mountInfo, &text)) {
        const MountEntry* best = nullptr;
        const auto entries = ParseMountInfo(text);
        for (const MountEntry& e : entries) {
            if (e.major != maj || e.minor != min || !IsUnder(real, e.mountPoint))
                continue;
            // Using >= lets a later entry of equal length replace an earlier one, so among mounts
            // stacked on one point the last listed wins.
            if (!best || e.mountPoint.size() >= best->mountPoint.size())
                best = &e;
        }
        if (best) {
            out->mountPoint = best->mountPoint;
            // Example: /media/cdrom/VIDEO_TS on mount /media/cdrom with root / gives pathOnDisc
            // /VIDEO_TS. The mount point itself leaves inside empty and gives "/". A root of /sub
            // is put in front.
            std::string inside = best->mountPoint == "/" ? real : real.substr(best->mountPoint.size());
            std::string root = best->root == "/" ? "" : best->root;
            out->pathOnDisc = root + (inside.empty() ? "/" : inside);
            if (out->pathOnDisc.empty())
                out->pathOnDisc = "/";
        }
    }

    // The device: /sys/dev/block/MAJ:MIN links to the device's sysfs folder.
    const std::string link = roots.sys + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
    fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        if (error)
            *error =
                real + ": its device " + std::to_string(maj) + ":" + std::to_string(min) + " is not a block device";
        return false;
    }
    // The link's last component is the kernel device name, which also names the node under the dev
    // root.
    out->deviceName = target.filename().string();
    out->devicePath = roots.dev + "/" + out->deviceName;
    // Only the name decides optical: an sr prefix.
    out->optical = out->deviceName.compare(0, 2, "sr") == 0;
    // Checked after the sysfs link, so a device that is not a block device reports that error
    // first.
    if (out->mountPoint.empty()) {
        if (error)
            *error = real + ": no mount point found";
        return false;
    }
    return true;
}

std::vector<std::string> ListOpticalDrives(const SystemRoots& roots)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(roots.sys + "/block", ec)) {
        std::string n = e.path().filename().string();
        // Requiring more than two characters skips a bare "sr".
        if (n.size() > 2 && n.compare(0, 2, "sr") == 0)
            names.push_back(n);
    }
    // Length first, then text, gives numeric order for these names: sr2 sorts before sr10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}
