// Player and local file names (see psp_names.h).
#include "app/psp/psp_names.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLocalCopyLimit = 9999;  // "stem (9999).ext" is the last local name tried

std::string Lowered(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7f valid input for tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The names of a folder's entries in lower case, read once for a whole search.
std::set<std::string> LoweredNamesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    // An unreadable folder gives an empty set, so every name then counts as free.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(Lowered(it->path().filename().string()));
    return names;
}

// n of a name "M4V" n(5 digits) ".MP4" in any case, else 0.
int PspVideoNumber(const std::string& name)
{
    // 12 characters are "M4V", five digits and ".MP4": "m4v00042.mp4" gives 42. "M4V00000.MP4"
    // also gives 0, so it is never marked as taken.
    if (name.size() != 12 || strncasecmp(name.c_str(), "m4v", 3) != 0 || strcasecmp(name.c_str() + 8, ".mp4") != 0)
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < 8; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    // An empty folder gives the bare name, and a folder ending in "/" gets no second slash.
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FolderOf(const std::string& path)
{
    // "clip.thm" gives "." and "/clip.thm" gives "/", so the directory scan always has a folder to
    // open.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // A path ending in "/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ThumbnailPathOf(const std::string& videoPath)
{
    // Only a "." inside the file name counts: "/media/v.1/clip" gets "clip.thm".
    const std::size_t nameStart = videoPath.rfind('/') == std::string::npos ? 0 : videoPath.rfind('/') + 1;
    const std::size_t dot = videoPath.rfind('.');
    // With no dot in the file name ".thm" is appended ("clip" gives "clip.thm"); otherwise only
    // the last extension is replaced ("a.b.mp4" gives "a.b.thm").
    if (dot == std::string::npos || dot < nameStart)
        return videoPath + ".thm";
    return videoPath.substr(0, dot + 1) + "thm";
}

std::string FindThumbnailOf(const std::string& videoPath)
{
    const std::string wanted = ThumbnailPathOf(videoPath);
    std::error_code ec;
    // The exact name is tried first; otherwise the first case-insensitive match in directory order
    // is returned, and that order is not sorted.
    if (fs::is_regular_file(wanted, ec))
        return wanted;
    const std::string folder = FolderOf(wanted);
    const std::string name = FileNameOf(wanted);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        std::error_code typeError;
        if (strcasecmp(entry.c_str(), name.c_str()) == 0 && it->is_regular_file(typeError))
            return it->path().string();
    }
    return {};
}

std::string NextFreePSPVideoName(const std::string& folder)
{
    // One pass over the folder marks the numbers in use.
    std::vector<bool> taken(kPspVideoNumberLimit + 1, false);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const int n = PspVideoNumber(it->path().filename().string());
        if (n > 0)
            taken[static_cast<std::size_t>(n)] = true;
    }
    // The lowest free number wins, so gaps are reused: with M4V00001 and M4V00003 present the
    // result is M4V00002. All numbers taken gives "".
    for (int n = 1; n <= kPspVideoNumberLimit; ++n)
        if (!taken[static_cast<std::size_t>(n)]) {
            char name[16];
            std::snprintf(name, sizeof name, "M4V%05d.MP4", n);
            return Joined(folder, name);
        }
    return {};
}

std::string NextFreeLocalName(const std::string& folder, const std::string& name)
{
    // The folder is read once for the whole search, so a name created after this read is not seen.
    const std::set<std::string> taken = LoweredNamesIn(folder);
    const auto isFree = [&](const std::string& candidate) {
        // A candidate is free only when neither it nor its ".thm" companion exists in any case:
        // "clip.mp4" counts as taken when "CLIP.THM" is there.
        return !taken.count(Lowered(candidate)) && !taken.count(Lowered(FileNameOf(ThumbnailPathOf(candidate))));
    };
    if (isFree(name))
        return Joined(folder, name);
    const std::size_t dot = name.rfind('.');
    // A leading dot is not an extension: ".hidden" becomes ".hidden (2)", while "clip.mp4" becomes
    // "clip (2).mp4".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    // Numbering starts at 2, the plain name being the first; past "(9999)" the result is "".
    for (int n = 2; n <= kLocalCopyLimit; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (isFree(candidate))
            return Joined(folder, candidate);
    }
    return {};
}

std::string VideoLengthText(uint32_t seconds)
{
    if (seconds == 0)
        return "Length: N/A";
    char text[48];
    // Hours are not wrapped: 3725 seconds gives "Length: 01:02:05", and 360000 gives "Length:
    // 100:00:00"; the buffer is big enough for the largest uint32 value.
    std::snprintf(text, sizeof text, "Length: %02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}
