// Putting one finished file in place over its name, and taking it back.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_files_internal.h"

namespace output_files {

namespace {

bool Swap(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}
// The errors of a file system that takes rename without flags only.
bool FlagsRefused(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }
// The errors of a file system without hard links.
bool LinksRefused(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK; }

// Moves the old file at `target` aside to a new hidden name beside it by a
// link, which never replaces a file, and checks that it is the file `old`.
// 0, EEXIST when another file took its place, or the errno of the link.
int MoveAside(const std::string& target, const FileId& old, std::string* aside)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameTries && error == EEXIST; ++attempt) {
        *aside = HiddenName(FolderOf(target), BaseOf(target), kAsideEnd);
        error = ::link(target.c_str(), aside->c_str()) == 0 ? 0 : errno;
    }
    if (error != 0) {
        aside->clear();
        return error;
    }
    // The old file has two names now (the link set its change time); its own one goes.
    if (!SameFileMoved(IdAt(*aside), old)) {
        ::unlink(aside->c_str());
        aside->clear();
        return EEXIST;
    }
    if (::unlink(target.c_str()) != 0) {
        const int failure = errno;
        ::unlink(aside->c_str());
        aside->clear();
        return failure;
    }
    return 0;
}

}  // namespace

// Gives the temporary file the owner and group of the regular file at
// `final` (the owner only where the process may give files away, the group
// where it belongs to it) and, with `exact`, its permissions; without
// `exact`, permissions no wider than the old file's for others, while the
// writer may still write it. Then, with `sync`, makes its data lasting.
bool TakeOverAttributes(const std::string& temp, const std::string& final, bool exact, bool sync)
{
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat old {
    }, now{};
    if (::stat(final.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fstat(fd, &now) == 0) {
        const bool owned = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
        if (!owned && ::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
            // The group alone; where the writer is no member of it, the writer's group stays.
            const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            (void)groupOnly;
        }
        const mode_t wanted = exact ? old.st_mode & kPermissionBits : (old.st_mode & 0077) | S_IRUSR | S_IWUSR;
        (void)::fchmod(fd, wanted);
    }
    const bool synced = !sync || ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // a folder that cannot sync still holds the rename
        ::close(fd);
    }
}

// Puts the new file of `file` at its target. A target that had no file when
// the writer began, or without `replace`, is taken without replacing
// anything; the old file, and only that one, is swapped with the new one,
// or where the file system cannot swap, moved aside by a link, and where it
// has no links either, replaced for good when `lastStep` allows it. 0 or the
// errno (EEXIST: another file is at the target), kCannotKeepOld when the old
// file could only be replaced for good. *note says where an old file stays
// that could not be brought back.
int PlaceFile(const std::string& temp, const std::string& target, const FileId& old, bool replace, bool lastStep,
              Placement* placement, std::string* note)
{
    const auto asNew = [&] {
        const int error = RenameNoReplace(temp, target);
        if (error == 0)
            placement->placed = Placed::kNew;
        return error;
    };
    if (!replace || !old.known)
        return asNew();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const FileId now = IdAt(target);
        if (!now.known)
            return errno == ENOENT ? asNew() : errno;
        if (!SameId(now, old))
            return EEXIST;
        if (Swap(temp, target)) {
            if (SameFileMoved(IdAt(temp), now)) {
                placement->placed = Placed::kSwapped;
                return 0;
            }
            Swap(temp, target);  // another file took the old one's place meanwhile: back it goes
            return EEXIST;
        }
        if (errno == ENOENT)
            continue;  // gone since the look: taken as a new name
        if (!FlagsRefused(errno))
            return errno;
        // No swap on this file system: the old file goes aside first.
        const int aside = MoveAside(target, now, &placement->aside);
        if (aside == ENOENT)
            continue;
        if (aside == 0) {
            // A link never replaces the file that may have appeared meanwhile.
            if (::link(temp.c_str(), target.c_str()) == 0) {
                placement->placed = Placed::kAside;
                return 0;
            }
            const int failure = errno;
            if (RenameNoReplace(placement->aside, target) != 0)
                *note = " The old file \"" + target + "\" is kept as \"" + placement->aside + "\".";
            placement->aside.clear();
            return failure;
        }
        if (!LinksRefused(aside))
            return aside;
        // Neither swap nor link: replaced for good, or refused.
        if (!lastStep)
            return kCannotKeepOld;
        if (::rename(temp.c_str(), target.c_str()) != 0)
            return errno;
        placement->placed = Placed::kReplaced;
        return 0;
    }
    return EEXIST;
}

// Takes a file back: the old file returns to the target (a swapped new file
// returns to `temp`), a new name is removed; a file at the target that is
// not the new one (another program's since) is left alone. "" or a note of
// where an old file stays; *keepTemp is set when the old file stays at
// `temp`, which then must not be removed.
std::string TakeBack(const std::string& temp, const std::string& target, const FileId& fresh,
                     const Placement& placement, bool* keepTemp)
{
    const bool ours = SameFileMoved(IdAt(target), fresh);
    switch (placement.placed) {
    case Placed::kNew:
        if (ours)
            ::unlink(target.c_str());
        return {};
    case Placed::kSwapped:
        if (ours && Swap(temp, target))
            return {};
        *keepTemp = true;
        return " The old file \"" + target + "\" is kept as \"" + temp + "\".";
    case Placed::kAside:
        if ((ours && ::rename(placement.aside.c_str(), target.c_str()) == 0) ||
            (!ours && RenameNoReplace(placement.aside, target) == 0))
            return {};
        return " The old file \"" + target + "\" is kept as \"" + placement.aside + "\".";
    case Placed::kNone:
    case Placed::kReplaced:
        break;
    }
    return {};
}

}  // namespace output_files

using namespace output_files;

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!FlagsRefused(errno))
        return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
