// How a file is known: by device and inode, its type and a time that tells
// it from a later file of the same inode number; which file an output
// names; and which file is a file of the source, also seen through a mirror
// of its folder.
#include <limits.h>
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
    const unsigned wanted = STATX_TYPE | STATX_INO | STATX_BTIME | STATX_CTIME | STATX_MTIME | STATX_SIZE;
    if (::statx(fd, path.c_str(), flags, wanted, &st) != 0)
        return {};
    FileId id;
    id.known = true;
    id.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.ino = st.stx_ino;
    id.type = st.stx_mode & S_IFMT;
    id.born = (st.stx_mask & STATX_BTIME) != 0;
    id.bornSeconds = st.stx_btime.tv_sec;
    id.bornNanoseconds = st.stx_btime.tv_nsec;
    id.changedSeconds = st.stx_ctime.tv_sec;
    id.changedNanoseconds = st.stx_ctime.tv_nsec;
    id.size = static_cast<long long>(st.stx_size);
    id.modifiedSeconds = st.stx_mtime.tv_sec;
    id.modifiedNanoseconds = st.stx_mtime.tv_nsec;
    return id;
}

namespace {

bool SameInode(const FileId& a, const FileId& b)
{
    if (!a.known || !b.known || a.dev != b.dev || a.ino != b.ino || a.type != b.type)
        return false;
    return !a.born || !b.born || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds);
}

}  // namespace

bool SameId(const FileId& a, const FileId& b)
{
    if (!SameInode(a, b))
        return false;
    // Without birth times a file made at a removed one's inode number is
    // told by its change time, which no program can set back.
    return (a.born && b.born) || (a.changedSeconds == b.changedSeconds && a.changedNanoseconds == b.changedNanoseconds);
}

bool SameFileMoved(const FileId& a, const FileId& b)
{
    return SameInode(a, b) && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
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

std::string AbsolutePath(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> folder(::realpath(FolderOf(path).c_str(), nullptr), ::free);
    if (!folder)
        return {};
    std::string absolute = folder.get();
    if (absolute != "/")
        absolute += '/';
    return absolute + BaseOf(path);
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
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    // A FUSE mirror of a folder (bindfs) shows its files on a device of its
    // own with their inode numbers, sizes and modification times: a file
    // that has all three of another's is that file seen through a mirror.
    return S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_ino == sb.st_ino && sa.st_size == sb.st_size &&
           sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}
