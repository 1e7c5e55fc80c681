// Temporary files beside an output, renamed over it when the writer completes.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "platform/stop_signals.h"

namespace {

constexpr int kNameTries = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kBaseKept = 200;  // of the final name, so the temporary name stays within NAME_MAX
constexpr mode_t kPermissionBits = 0777;

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random bytes the name still differs per process and call.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool IsDirect(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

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

// How one file was put in place, so that it can be taken back.
enum class Placed { kNone, kNew, kSwapped, kReplaced };

// Puts `temp` at `final`: a new name is taken without replacing anything; an
// existing file is swapped with the new one (the old one then sits at
// `temp`), or where the file system cannot swap, replaced for good.
int PlaceFile(const std::string& temp, const std::string& final, bool replace, Placed* placed)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (replace && ::lstat(final.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return EISDIR;
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
                *placed = Placed::kSwapped;
                return 0;
            }
            if (errno == ENOENT)
                continue;  // gone since the look: taken as a new name
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
                return errno;
            if (::rename(temp.c_str(), final.c_str()) != 0)
                return errno;
            *placed = Placed::kReplaced;
            return 0;
        }
        const int error = RenameNoReplace(temp, final);
        if (error == 0) {
            *placed = Placed::kNew;
            return 0;
        }
        if (error != EEXIST || !replace)
            return error;
    }
    return EEXIST;
}

// Takes a file back: a swapped one gets the old file back at `final` (the
// new one returns to `temp`), a new name is removed.
void TakeBack(const std::string& temp, const std::string& final, Placed placed)
{
    if (placed == Placed::kSwapped)
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE);
    else if (placed == Placed::kNew)
        ::unlink(final.c_str());
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})),
      final_(std::exchange(other.final_, {})),
      direct_(std::exchange(other.direct_, false))
{}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        temp_ = std::exchange(other.temp_, {});
        final_ = std::exchange(other.final_, {});
        direct_ = std::exchange(other.direct_, false);
    }
    return *this;
}

bool PendingFile::Create(const std::string& path, std::string* error)
{
    Discard();
    const std::string refusal = OutputPathRefusal(path);
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && IsDirect(st.st_mode)) {
        // Opening a FIFO waits for its reader: a run stopped by a signal
        // just before would wait there for good.
        if (S_ISFIFO(st.st_mode) && StopSignalled()) {
            *error = "The run was stopped before the output \"" + path + "\" was opened.";
            return false;
        }
        temp_ = final_ = path;
        direct_ = true;
        return true;
    }
    const std::string folder = FolderOf(path);
    const std::string prefix = folder + "/." + BaseOf(path).substr(0, kBaseKept) + ".";
    int lastError = EEXIST;
    for (int attempt = 0; attempt < kNameTries && lastError == EEXIST; ++attempt) {
        const std::string name = prefix + RandomSuffix() + ".part";
        // Exclusive: never opens a file that is already there (nor a link).
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            temp_ = name;
            final_ = path;
            // While it is written, the new file is no more open to others
            // than the file it will replace.
            TakeOverAttributes(temp_, final_, false, false);
            return true;
        }
        lastError = errno;
    }
    *error = "Could not create the output file in the folder \"" + folder + "\": " + ErrnoText(lastError) + ".";
    return false;
}

bool PendingFile::Commit(std::string* error, bool replace) { return CommitTogether({this}, replace, error); }

void PendingFile::Discard()
{
    if (!temp_.empty() && !direct_)
        ::unlink(temp_.c_str());
    temp_.clear();
    direct_ = false;
}

bool CommitTogether(const std::vector<PendingFile*>& files, bool replace, std::string* error)
{
    const auto discardAll = [&] {
        for (PendingFile* file : files)
            file->Discard();
    };
    for (PendingFile* file : files) {
        if (file->temp_.empty()) {
            *error = "No output file was written.";
            discardAll();
            return false;
        }
        if (!file->direct_ && !TakeOverAttributes(file->temp_, file->final_, true, true)) {
            *error = "Could not write the output file \"" + file->final_ + "\": " + ErrnoText(errno) + ".";
            discardAll();
            return false;
        }
    }
    std::vector<Placed> placed(files.size(), Placed::kNone);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PendingFile& file = *files[i];
        if (file.direct_)
            continue;
        const int failure = PlaceFile(file.temp_, file.final_, replace, &placed[i]);
        if (failure == 0)
            continue;
        *error = failure == EEXIST
                     ? "The output \"" + file.final_ + "\" appeared during the run; it was not replaced."
                     : "Could not put the output file \"" + file.final_ + "\" in place: " + ErrnoText(failure) + ".";
        for (std::size_t j = i; j-- > 0;)
            TakeBack(files[j]->temp_, files[j]->final_, placed[j]);
        discardAll();
        return false;
    }
    std::set<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        // A swapped file left the old one at the temporary name.
        if (placed[i] == Placed::kSwapped)
            ::unlink(file.temp_.c_str());
        if (!file.direct_)
            folders.insert(FolderOf(file.final_));
        file.temp_.clear();
        file.direct_ = false;
    }
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return true;
}

bool CommitActive(const std::vector<PendingFile*>& files, bool replace, std::string* error)
{
    std::vector<PendingFile*> active;
    for (PendingFile* file : files)
        if (file->Active())
            active.push_back(file);
    return CommitTogether(active, replace, error);
}

bool CommitActive(std::vector<PendingFile>& files, bool replace, std::string* error)
{
    std::vector<PendingFile*> all;
    for (PendingFile& file : files)
        all.push_back(&file);
    return CommitActive(all, replace, error);
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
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

bool OutputReplacesFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return !IsDirect(st.st_mode);
}

std::string OutputPathRefusal(const std::string& path)
{
    if (path.empty())
        return "No output file was named.";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return "The output \"" + path + "\" is a folder.";
    if (S_ISBLK(st.st_mode))
        return "The output \"" + path + "\" is a block device (a disc or partition), which is never written.";
    // As a program writing into the file would need: write access to it.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return "The output \"" + path + "\" is read-only; it is not replaced.";
    return {};
}

std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
        if (SameFile(source, output))
            return output + " is a file of the source; it is never replaced.";
    return {};
}
