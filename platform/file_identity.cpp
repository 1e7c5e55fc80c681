// How a file is known: by device and inode, its type and, where the file
// system keeps it, its time of birth; and which file an output names.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>

#include "platform/output_files_internal.h"

namespace output_files {

// The file at `path` itself (a symbolic link is not followed), or the open
// file `fd` with an empty path; not `known`, with errno saying why, when it
// cannot be looked at (ENOENT: there is none).
FileId IdAt(const std::string& path, int fd)
{
    struct statx st {};
    const int flags = path.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::statx(fd, path.c_str(), flags, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0)
        return {};
    FileId id;
    id.known = true;
    id.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.ino = st.stx_ino;
    id.type = st.stx_mode & S_IFMT;
    id.born = (st.stx_mask & STATX_BTIME) != 0;
    id.bornSeconds = st.stx_btime.tv_sec;
    id.bornNanoseconds = st.stx_btime.tv_nsec;
    return id;
}
bool SameId(const FileId& a, const FileId& b)
{
    if (!a.known || !b.known || a.dev != b.dev || a.ino != b.ino || a.type != b.type)
        return false;
    return !a.born || !b.born || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds);
}

// The file that an output at `path` writes: the target of a symbolic link,
// `path` itself otherwise; "" when a link's target cannot be found.
std::string OutputTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), ::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace output_files

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
