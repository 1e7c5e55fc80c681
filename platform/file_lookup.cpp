/*
 * Resolves a relative path under a base one component at a time, matching each name against
 * directory listings while ignoring case.
 */
#include "platform/file_lookup.h"

#include <dirent.h>
#include <strings.h>

#include <memory>

std::vector<std::string> SplitPathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        // Both slash kinds separate components, and empty ones from repeated or edge separators
        // are dropped: "a//b\c/" gives a, b, c.
        if (c == '/' || c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

namespace {

// The entry of `dir` named `name` ignoring case, or "" when none.
std::string FindEntry(const std::string& dir, const std::string& name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
    if (!d)
        return {};
    std::string found;
    while (const dirent* e = ::readdir(d.get())) {
        // An exact match returns at once; otherwise the first match that ignores case in readdir
        // order is kept, so among several such names the listing order decides.
        if (name == e->d_name)
            return name;
        if (found.empty() && ::strcasecmp(name.c_str(), e->d_name) == 0)
            found = e->d_name;
    }
    return found;
}

}  // namespace

std::string FindPathNoCase(const std::string& base, const std::string& relative)
{
    std::string path = base;
    for (const std::string& part : SplitPathComponents(relative)) {
        // Dot components are refused rather than resolved.
        if (part == "." || part == "..")
            return {};
        std::string entry = FindEntry(path, part);
        if (entry.empty())
            return {};
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += entry;
    }
    return path;
}
