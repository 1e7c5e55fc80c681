// What earlier writers of an output left beside it: temporary files of
// writers that are gone are removed, and what may still matter is named.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/output_files_internal.h"

namespace output_files {

// The hidden files earlier writers of the output `base` left in `folder`:
// temporary files of a writer that is gone are removed; temporary files
// whose writer cannot be told and old files moved aside are named in the
// returned warning and stay. Files of a running writer are not touched.
std::string SettleLeftovers(const std::string& folder, const std::string& base)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return {};
    const std::string prefix = HiddenPrefix(base);
    std::vector<std::string> unknown, aside;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Most names in a folder are none of the output's: passed over at once.
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        std::string end;
        const long pid = HiddenNameWriter(entry->d_name, base, &end);
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (pid < 0 || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (pid > 0 && (pid == ::getpid() || ProcessRuns(pid)))
            continue;
        if (end == kAsideEnd)
            aside.push_back(path);
        else if (pid == 0 || ::unlink(path.c_str()) != 0)
            unknown.push_back(path);
    }
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return text;
    };
    std::string warning;
    if (!unknown.empty())
        warning = list(unknown) + ", left by an earlier writer of " + base + " that may still be running, " +
                  (unknown.size() == 1 ? "was" : "were") + " not removed (remove " +
                  (unknown.size() == 1 ? "it" : "them") + " when no program writes it)";
    if (!aside.empty())
        warning += (warning.empty() ? "" : "; ") + list(aside) + (aside.size() == 1 ? " holds" : " hold") +
                   " the old " + base + " that a stopped run moved aside; kept";
    return warning;
}

}  // namespace output_files

using namespace output_files;

std::string SettleOutputLeftovers(const std::string& path)
{
    struct stat st {};
    if (path.empty() || (::stat(path.c_str(), &st) == 0 && IsDirect(st.st_mode)))
        return {};
    const std::string target = OutputTarget(path);
    return target.empty() ? std::string() : SettleLeftovers(FolderOf(target), BaseOf(target));
}
