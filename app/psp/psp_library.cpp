// Listing the videos of a folder and the player's folders (see psp_library.h).
#include "app/psp/psp_library.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/psp/psp_names.h"
#include "app/psp/psp_thumbnail.h"
#include "platform/file_lookup.h"

namespace fs = std::filesystem;

namespace {

// These names are used as written only when no entry of that name exists in any case.
const char* const kPlayerRoot = "MP_ROOT";
// The first folder is the copy target: PreparePlayerFolder makes it and ListPSPFolders lists it
// first.
const char* const kPlayerFolders[] = {"100MNV01", "101MNV01"};
// The order here sets the list order: every ".mp4" video comes before every ".psp" one.
const char* const kVideoSuffixes[] = {".mp4", ".psp"};

bool HasSuffixNoCase(const std::string& text, const char* suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    // The strict size test keeps a name that is nothing but the suffix, such as ".mp4", out.
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Regular files of the folder whose names end in `suffix`, sorted by name.
std::vector<std::string> VideosWithSuffix(const std::string& folder, const char* suffix)
{
    std::vector<std::string> paths;
    std::error_code ec;
    // A folder that cannot be opened, or a read error part way through, ends the loop with the
    // entries found so far; no error is reported.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // The suffix is tested first so other names need no type lookup; an entry whose type
        // cannot be read counts as not regular and is skipped.
        if (HasSuffixNoCase(it->path().filename().string(), suffix) && it->is_regular_file(typeError))
            paths.push_back(it->path().string());
    }
    // Full paths are sorted byte by byte, so upper case sorts first: "B.mp4" comes before "a.mp4".
    std::sort(paths.begin(), paths.end());
    return paths;
}

VideoEntry DescribeVideo(const std::string& path)
{
    VideoEntry entry;
    entry.path = path;
    // The video is always decoded, even when a thumbnail file exists, because the playing time
    // comes only from the decoder.
    ThumbnailResult decoded = DecodeThumbnailBitmap(path, kListImageWidth, kListImageHeight);
    entry.picture = LoadThumbnailFile(path, kListImageWidth, kListImageHeight);
    if (entry.picture.isNull())
        entry.picture = std::move(decoded.picture);
    if (entry.picture.isNull()) {
        entry.picture = QImage(kListImageWidth, kListImageHeight, QImage::Format_RGB888);
        entry.picture.fill(Qt::black);
        // Without any picture the entry keeps seconds at 0 and gets a black 64 x 36 image.
        return entry;  // nothing to show: the time stays unknown as well
    }
    entry.seconds = decoded.seconds;
    return entry;
}

// `relative` below `base` as it exists (any case), else as given.
std::string ExistingOrNew(const std::string& base, const std::string& relative)
{
    // An empty lookup result means nothing matched: with base "/media/PSP" and an existing
    // "mp_root" that entry is returned, otherwise "/media/PSP/MP_ROOT".
    const std::string found = FindPathNoCase(base, relative);
    return found.empty() ? base + "/" + relative : found;
}

bool MakeFolder(const std::string& path)
{
    struct stat st {};
    // An existing path succeeds only when it is a directory, so a plain file of that name makes
    // the call fail.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Only one level is made, which is why callers make MP_ROOT before the folder inside it.
    return ::mkdir(path.c_str(), 0755) == 0;
}

}  // namespace

std::vector<VideoEntry> FillVideoList(const std::string& folder, const std::atomic<bool>* stop)
{
    std::vector<VideoEntry> entries;
    for (const char* suffix : kVideoSuffixes)
        for (const std::string& path : VideosWithSuffix(folder, suffix)) {
            // The flag is checked before each video, so once it is set at most the video already
            // being described finishes, and the partial list is returned.
            if (stop && stop->load())
                return entries;
            entries.push_back(DescribeVideo(path));
        }
    return entries;
}

std::vector<std::string> PlayerVideoFolders(const std::string& mountPoint)
{
    // When MP_ROOT does not exist, both folders are paths that do not exist either, and listing
    // them yields nothing.
    const std::string root = ExistingOrNew(mountPoint, kPlayerRoot);
    std::vector<std::string> folders;
    for (const char* folder : kPlayerFolders)
        folders.push_back(ExistingOrNew(root, folder));
    return folders;
}

std::vector<VideoEntry> ListPSPFolders(const std::string& mountPoint, const std::atomic<bool>* stop)
{
    std::vector<VideoEntry> entries;
    for (const std::string& folder : PlayerVideoFolders(mountPoint)) {
        // A stop set during the first folder makes the second folder's listing return at once with
        // no entries.
        std::vector<VideoEntry> more = FillVideoList(folder, stop);
        entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return entries;
}

std::string PreparePlayerFolder(const std::string& mountPoint)
{
    const std::string root = ExistingOrNew(mountPoint, kPlayerRoot);
    if (!MakeFolder(root))
        return {};
    const std::string target = ExistingOrNew(root, kPlayerFolders[0]);
    return MakeFolder(target) ? target : std::string();
}
