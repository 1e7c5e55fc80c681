// The files of a DVD title set on disk: the title VOBs of a set, every file
// that belongs to the set of a given file (its IFO, BUP and VOBs), and the
// files of the DVD folder a title set's file lies in.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/disc/ifo.h"
#include "platform/file_lookup.h"

namespace {

// A path's folder ("." for a bare name) and the name in it.
struct PathParts {
    std::string folder, name;
};
PathParts SplitPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::vector<std::string> IfoTitleSetFiles(const std::string& ifoPath)
{
    std::vector<std::string> files;
    const auto [dir, name] = SplitPath(ifoPath);
    // VTS_xx_0.IFO names the title set xx; its VOBs are VTS_xx_1.VOB to VTS_xx_9.VOB.
    if (name.size() < 12)
        return files;
    const std::string stem = name.substr(0, 7);
    // A part missing before the last one present stays in the list (by the
    // name it would have), so that the input can keep the parts after it in
    // their place.
    std::size_t present = 0;
    for (int part = 1; part <= 9; ++part) {
        const std::string expected = stem + std::to_string(part) + ".VOB";
        const std::string found = FindPathNoCase(dir, expected);
        files.push_back(found.empty() ? dir + "/" + expected : found);
        if (!found.empty())
            present = files.size();
    }
    files.resize(present);
    return files;
}

namespace {

// "VTS_01" for the files of title set 1 (VTS_01_0.IFO, VTS_01_0.BUP,
// VTS_01_1.VOB ...), "VIDEO_TS" for the disc's menu files, "" for other names.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether `name` ends in .IFO, .BUP or .VOB, in any case: a file a DVD folder
// is read from.
bool IsDiscFileName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = Upper(name.substr(dot + 1));
    return extension == "IFO" || extension == "BUP" || extension == "VOB";
}

std::string TitleSetKey(const std::string& name)
{
    if (!IsDiscFileName(name))
        return {};
    const std::string stem = Upper(name.substr(0, name.rfind('.')));
    if (stem == "VIDEO_TS")
        return stem;
    const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(stem[i])) != 0; };
    if (stem.size() == 8 && stem.compare(0, 4, "VTS_") == 0 && digit(4) && digit(5) && stem[6] == '_' && digit(7))
        return stem.substr(0, 6);
    return {};
}

}  // namespace

namespace {

// The files of `folder` whose names `belongs` accepts, sorted; none when it
// cannot be listed.
template <typename Belongs> std::vector<std::string> FilesOfFolder(const std::string& folder, Belongs belongs)
{
    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir.get()))
        if (belongs(std::string(entry->d_name)))
            files.push_back(folder + "/" + entry->d_name);
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::string> TitleSetFilesBeside(const std::string& file)
{
    const auto [folder, name] = SplitPath(file);
    const std::string key = TitleSetKey(name);
    if (key.empty())
        return {};
    return FilesOfFolder(folder, [&](const std::string& entry) { return TitleSetKey(entry) == key; });
}

std::vector<std::string> DiscFolderFiles(const std::string& folder) { return FilesOfFolder(folder, IsDiscFileName); }

std::vector<std::string> WithTitleSetFiles(const std::vector<std::string>& files)
{
    std::vector<std::string> all = files;
    std::set<std::string> foldersSeen;  // each DVD folder listed
    for (const std::string& file : files) {
        const PathParts parts = SplitPath(file);
        if (TitleSetKey(parts.name).empty() || !foldersSeen.insert(parts.folder).second)
            continue;
        for (const std::string& member : DiscFolderFiles(parts.folder))
            if (std::find(all.begin(), all.end(), member) == all.end())
                all.push_back(member);
    }
    return all;
}
