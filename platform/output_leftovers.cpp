// What earlier writers of an output left beside it: the sets of commits they
// were killed in are put back first (commit_journal.cpp); then temporary
// files of writers that are gone are removed, an old file a stopped run
// kept goes back to its name where that name is empty, and what may still
// matter is named and stays.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/output_files_internal.h"

namespace output_files {

std::string ListText(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The hidden files earlier writers of the output `base` left in `folder`.
// Files of a running writer, and of a killed one whose set is still to be
// put back (another run does it, or its journal cannot be used), are not
// touched.
std::string SettleLeftovers(const std::string& folder, const std::string& base)
{
    std::set<long> unsettled;
    const std::string recovered = RecoverKilledCommits(folder, base, &unsettled);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return recovered;
    const std::string prefix = HiddenPrefix(base);
    std::vector<std::string> unknown, aside, kept;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Most names in a folder are none of the output's: passed over at once.
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        std::string end;
        const long pid = HiddenNameWriter(entry->d_name, base, &end);
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (pid < 0 || (end != kTempEnd && end != kAsideEnd) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (pid > 0 && (pid == ::getpid() || ProcessRuns(pid)))
            continue;
        // A killed run's set that is not put back: its old files are named, and stay.
        if (pid > 0 && unsettled.count(pid)) {
            if (end == kAsideEnd)
                kept.push_back(path);
            continue;
        }
        if (end == kAsideEnd)
            aside.push_back(path);
        else if (pid == 0 || ::unlink(path.c_str()) != 0)
            unknown.push_back(path);
    }
    std::string warning = recovered;
    const auto add = [&](const std::string& text) { warning += (warning.empty() ? "" : "; ") + text; };
    if (!unknown.empty())
        add(ListText(unknown) + ", left by an earlier writer of " + base + " that may still be running, " +
            (unknown.size() == 1 ? "was" : "were") + " not removed (remove " + (unknown.size() == 1 ? "it" : "them") +
            " when no program writes it)");
    // An old file a stopped run kept goes back to its name where that is
    // empty; others stay, named.
    const std::string output = folder + "/" + base;
    for (const std::string& path : aside) {
        struct stat st {};
        if (::lstat(output.c_str(), &st) != 0 && errno == ENOENT && RenameNoReplace(path, output) == 0)
            add("the old " + base + " that a stopped run had kept as " + path + " is back at its name");
        else
            kept.push_back(path);
    }
    if (!kept.empty())
        add(ListText(kept) + (kept.size() == 1 ? " holds" : " hold") + " the old " + base +
            " that a stopped run moved aside; kept");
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
