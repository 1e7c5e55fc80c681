// Putting one finished file in place over its name, and taking it back: the
// name holds a whole file at every moment, old or new, and a file is put
// over, or removed from, a name only once it is known to be the file this
// run means to replace or remove.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_files_internal.h"
#include "platform/stop_signals.h"

namespace output_files {

namespace {

bool Exchange(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Waits for the lock another run of this program holds only while it looks
// at the file and renames over it; a stop signal ends the wait (false). A
// file system without locks is used without them.
bool Lock(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return true;
        if (StopSignalled())
            return false;
    }
    return true;
}

// Without rename flags: the file at `name` is opened and locked, and `from`
// renamed over it only while it is still that file and `expected`. Other
// runs of this program lock it the same way before they replace it, so that
// two runs never both take it for the file they expect.
int ReplaceLocked(const std::string& from, const std::string& name, const FileId& expected)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ENOENT;
        if (errno == ELOOP)
            return EEXIST;  // a symbolic link came to the name
        if (errno != EACCES && errno != EPERM)
            return errno;
        // A file this process may not read is looked at without the lock.
        const FileId now = IdAt(name);
        if (!SameFileMoved(now, expected))
            return now.known ? EEXIST : ENOENT;
        return ::rename(from.c_str(), name.c_str()) == 0 ? 0 : errno;
    }
    int result = EEXIST;
    if (SameFileMoved(IdAt({}, fd), expected)) {
        if (!Lock(fd)) {
            ::close(fd);
            return EINTR;
        }
        const FileId locked = IdAt({}, fd), now = IdAt(name);
        if (SameId(now, locked))
            result = ::rename(from.c_str(), name.c_str()) == 0 ? 0 : errno;
        else
            result = now.known ? EEXIST : ENOENT;
    }
    ::close(fd);  // the lock goes with it
    return result;
}

}  // namespace

bool FlagsRefused(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }
bool LinksRefused(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK; }

int ReplaceIfStill(const std::string& from, const std::string& name, const FileId& expected)
{
    const FileId now = IdAt(name);
    if (!now.known)
        return errno == ENOENT ? ENOENT : errno;
    if (!SameFileMoved(now, expected))
        return EEXIST;
    if (Exchange(from, name)) {
        if (SameFileMoved(IdAt(from), expected)) {
            ::unlink(from.c_str());
            return 0;
        }
        Exchange(from, name);  // another file had come to the name: back it goes
        return EEXIST;
    }
    if (errno == ENOENT)
        return ENOENT;  // gone since the look
    if (!FlagsRefused(errno))
        return errno;
    return ReplaceLocked(from, name, expected);
}

int RemoveIfStill(const std::string& name, const FileId& expected, std::string* keptAs)
{
    const FileId now = IdAt(name);
    if (!SameFileMoved(now, expected))
        return now.known ? EEXIST : ENOENT;
    // Under a temporary name while it is looked at: a run killed meanwhile
    // leaves it to the next as a dead writer's temporary file.
    const std::string moved = HiddenName(FolderOf(name), BaseOf(name), kTempEnd);
    if (::rename(name.c_str(), moved.c_str()) != 0)
        return errno;
    if (SameFileMoved(IdAt(moved), expected)) {
        ::unlink(moved.c_str());
        return 0;
    }
    // Another file came to the name: it goes back, or where that cannot be,
    // stays under a name of an old file, which no run removes.
    if (RenameNoReplace(moved, name) != 0) {
        const std::string kept = HiddenName(FolderOf(name), BaseOf(name), kAsideEnd);
        const bool renamed = ::rename(moved.c_str(), kept.c_str()) == 0;
        if (keptAs)
            *keptAs = renamed ? kept : moved;
    }
    return EEXIST;
}

void UnlinkIfStill(const std::string& path, const FileId& expected)
{
    if (!path.empty() && SameFileMoved(IdAt(path), expected))
        ::unlink(path.c_str());
}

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

int PlaceFile(const std::string& temp, const std::string& target, const FileId& old, const std::string& aside,
              bool replace, bool lastStep, Placed* placed)
{
    const auto asNew = [&] {
        const int error = RenameNoReplace(temp, target);
        if (error == 0)
            *placed = Placed::kNew;
        return error;
    };
    if (!replace || !old.known)
        return asNew();
    const FileId now = IdAt(target);
    if (!now.known)
        return errno == ENOENT ? asNew() : errno;
    if (!SameId(now, old))
        return EEXIST;
    // The old file keeps a second, hidden name until every file of the set
    // is in place; then the new file takes the name in one step.
    if (::link(target.c_str(), aside.c_str()) == 0) {
        const FileId kept = IdAt(aside);
        // Another file may have come to the name between the look and the link.
        const int error = SameFileMoved(kept, now) ? ReplaceIfStill(temp, target, kept) : EEXIST;
        if (error == 0) {
            *placed = Placed::kKept;
            return 0;
        }
        // The name no longer holds the old file: the hidden name is dropped
        // (it is a second name of whatever file the link found).
        ::unlink(aside.c_str());
        return error == ENOENT ? asNew() : error;
    }
    if (!LinksRefused(errno))
        return errno;
    // No hard links: the old file is swapped to the temporary name, where it
    // stays until the set is in place.
    if (Exchange(temp, target)) {
        if (SameFileMoved(IdAt(temp), now)) {
            *placed = Placed::kSwapped;
            return 0;
        }
        Exchange(temp, target);
        return EEXIST;
    }
    if (errno == ENOENT)
        return asNew();
    if (!FlagsRefused(errno))
        return errno;
    // Neither swap nor link: replaced for good, or refused.
    if (!lastStep)
        return kCannotKeepOld;
    const int error = ReplaceIfStill(temp, target, now);
    if (error == 0)
        *placed = Placed::kReplaced;
    return error == ENOENT ? asNew() : error;
}

std::string TakeBack(const std::string& temp, const std::string& target, const std::string& aside, const FileId& fresh,
                     Placed placed, bool* keepTemp)
{
    const auto keptAs = [&](const std::string& hidden) {
        return " The old file \"" + target + "\" is kept as \"" + hidden + "\".";
    };
    switch (placed) {
    case Placed::kNew: {
        std::string kept;
        RemoveIfStill(target, fresh, &kept);
        if (!kept.empty())
            return " The file that came to \"" + target + "\" meanwhile is kept as \"" + kept + "\".";
        return {};
    }
    case Placed::kKept:
    case Placed::kSwapped: {
        // The old file back at its name, in place of the new one.
        const std::string& from = placed == Placed::kKept ? aside : temp;
        const int error = ReplaceIfStill(from, target, fresh);
        if (error == 0 || (error == ENOENT && RenameNoReplace(from, target) == 0))
            return {};
        *keepTemp = placed == Placed::kSwapped;
        return keptAs(from);
    }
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
