// Temporary files beside an output, renamed over it when the writer completes.
#include "platform/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "platform/stop_signals.h"

namespace {

constexpr int kNameTries = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kBaseKept = 200;  // of the final name, so the hidden names stay within NAME_MAX
constexpr std::size_t kPidDigits = 10;  // at most, of a process id in a hidden name
constexpr mode_t kPermissionBits = 0777;
// The ends of the hidden names of an output: the new file while it is
// written, and the old one moved aside while a set is put in place.
constexpr const char kTempEnd[] = ".part";
constexpr const char kAsideEnd[] = ".old";
// What PlaceFile returns when an old file could only be replaced for good.
constexpr int kCannotKeepOld = -1;

using FileId = PendingFile::FileId;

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

// The file at `path` itself (a symbolic link is not followed), or the open
// file `fd` with an empty path; not `known`, with errno saying why, when it
// cannot be looked at (ENOENT: there is none).
FileId IdAt(const std::string& path, int fd = AT_FDCWD)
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

// The hidden names of an output named `base` start with ".BASE." and carry
// the writer's process id, so that a later run can tell a writer that is
// gone: ".BASE.PID.XXXXXX.part". Names of an earlier form have no process id
// (".BASE.XXXXXX.part").
std::string HiddenPrefix(const std::string& base)
{
    // Built by appends: GCC 12's -O3 gives a false -Wrestrict on
    // `"." + std::string&&` (its bug 105329).
    std::string prefix(1, '.');
    prefix.append(base, 0, kBaseKept);
    prefix += '.';
    return prefix;
}
std::string HiddenName(const std::string& folder, const std::string& base, const char* end)
{
    return folder + "/" + HiddenPrefix(base) + std::to_string(::getpid()) + "." + RandomSuffix() + end;
}
// The longest hidden name of an output named `base`.
std::size_t HiddenNameLength(const std::string& base)
{
    return HiddenPrefix(base).size() + kPidDigits + 1 + kSuffixLength + sizeof kTempEnd - 1;
}

// The writer's process id of a hidden name of the output `base`: 0 for a
// name of the earlier form, -1 for a name that is none of the output's.
// *end says which kind it is.
long HiddenNameWriter(const std::string& name, const std::string& base, std::string* end)
{
    const std::string prefix = HiddenPrefix(base);
    for (const char* kind : {kTempEnd, kAsideEnd}) {
        const std::size_t endSize = std::strlen(kind);
        if (name.size() <= prefix.size() + endSize || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - endSize, endSize, kind) != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - endSize);
        const auto letters = [](const std::string& text) {
            for (const char c : text)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    return false;
            return text.size() == kSuffixLength;
        };
        *end = kind;
        if (letters(middle))
            return 0;
        const std::size_t dot = middle.find('.');
        if (dot == std::string::npos || dot == 0 || dot > kPidDigits || !letters(middle.substr(dot + 1)))
            return -1;
        long pid = 0;
        for (std::size_t i = 0; i < dot; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(middle[i])))
                return -1;
            pid = pid * 10 + (middle[i] - '0');
        }
        return pid > 0 ? pid : -1;
    }
    return -1;
}

// Whether a process of that id runs (a process of another user counts).
bool ProcessRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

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

bool Swap(const std::string& a, const std::string& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}
// The errors of a file system that takes rename without flags only.
bool FlagsRefused(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }
// The errors of a file system without hard links.
bool LinksRefused(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK; }

// How one file was put in place, so that it can be taken back.
enum class Placed {
    kNone,
    kNew,       // at a name no file had
    kSwapped,   // swapped with the old file, which sits at the temporary name
    kAside,     // the old file moved aside to a hidden name; the new one linked in
    kReplaced,  // the old file replaced for good (the last step of a set only)
};

// Where a file stands while the files of one commit are put in place.
struct Placement {
    Placed placed = Placed::kNone;
    std::string aside;  // the hidden name of the old file (kAside)
};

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
    // The old file has two names now; its own one goes.
    if (!SameId(IdAt(*aside), old)) {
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
            if (SameId(IdAt(temp), old)) {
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
        const int aside = MoveAside(target, old, &placement->aside);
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
    const bool ours = SameId(IdAt(target), fresh);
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

std::string FolderRefusal(const std::string& folder)
{
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    return "Could not create the output file in the folder \"" + folder + "\": " + ErrnoText(errno) + ".";
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})),
      final_(std::exchange(other.final_, {})),
      target_(std::exchange(other.target_, {})),
      direct_(std::exchange(other.direct_, false)),
      old_(std::exchange(other.old_, {})),
      new_(std::exchange(other.new_, {}))
{}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        temp_ = std::exchange(other.temp_, {});
        final_ = std::exchange(other.final_, {});
        target_ = std::exchange(other.target_, {});
        direct_ = std::exchange(other.direct_, false);
        old_ = std::exchange(other.old_, {});
        new_ = std::exchange(other.new_, {});
    }
    return *this;
}

bool PendingFile::Create(const std::string& path, std::string* error, const PartsAtStart* atStart)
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
        temp_ = final_ = target_ = path;
        direct_ = true;
        return true;
    }
    const std::string target = OutputTarget(path);
    if (target.empty()) {
        *error =
            "The output \"" + path + "\" is a symbolic link whose target cannot be found: " + ErrnoText(errno) + ".";
        return false;
    }
    const std::string folder = FolderOf(target), base = BaseOf(target);
    SettleLeftovers(folder, base);  // what stays is the caller's to say (SettleOutputLeftovers)
    // The file a commit may replace: the one there before the temporary file
    // is, or for a later part the one there when the run began.
    FileId old = atStart ? atStart->At(path) : IdAt(target);
    if (old.type != S_IFREG)
        old = {};
    int lastError = EEXIST;
    for (int attempt = 0; attempt < kNameTries && lastError == EEXIST; ++attempt) {
        const std::string name = HiddenName(folder, base, kTempEnd);
        // Exclusive: never opens a file that is already there (nor a link).
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            new_ = IdAt({}, fd);
            ::close(fd);
            temp_ = name;
            final_ = path;
            target_ = target;
            old_ = old;
            // While it is written, the new file is no more open to others
            // than the file it will replace.
            TakeOverAttributes(temp_, target_, false, false);
            return true;
        }
        lastError = errno;
    }
    *error = "Could not create the output file in the folder \"" + folder + "\": " + ErrnoText(lastError) + ".";
    return false;
}

void PartsAtStart::Record(const std::function<std::vector<std::string>(int)>& namesOf)
{
    constexpr int kAlwaysLooked = 99, kMostParts = 100000;
    files_.clear();
    for (int part = 1; part < kMostParts; ++part) {
        bool taken = false;
        for (const std::string& name : namesOf(part)) {
            const std::string target = OutputTarget(name);
            const FileId id = IdAt(target.empty() ? name : target);
            taken = taken || id.known;
            if (id.known)
                files_[name] = id;
        }
        if (!taken && part >= kAlwaysLooked)
            break;
    }
}

FileId PartsAtStart::At(const std::string& path) const
{
    const auto found = files_.find(path);
    return found == files_.end() ? FileId{} : found->second;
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
    std::size_t lastPlaced = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (file.temp_.empty()) {
            *error = "No output file was written.";
            discardAll();
            return false;
        }
        if (file.direct_)
            continue;
        if (!TakeOverAttributes(file.temp_, file.target_, true, true)) {
            *error = "Could not write the output file \"" + file.final_ + "\": " + ErrnoText(errno) + ".";
            discardAll();
            return false;
        }
        // The file as it is now (a writer may have made it anew).
        file.new_ = IdAt(file.temp_);
        lastPlaced = i;
    }
    std::vector<Placement> placements(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (file.direct_)
            continue;
        std::string note;
        const int failure =
            PlaceFile(file.temp_, file.target_, file.old_, replace, i == lastPlaced, &placements[i], &note);
        if (failure == 0)
            continue;
        if (failure == EEXIST)
            *error = "The output \"" + file.final_ + "\" appeared during the run; it was not replaced.";
        else if (failure == kCannotKeepOld)
            *error = "The file system of \"" + FolderOf(file.target_) +
                     "\" can neither swap files nor link them, so the old files of this output cannot be kept "
                     "until all its new files are in place: \"" +
                     file.final_ + "\" was not replaced (remove the old files first, or write the output elsewhere).";
        else
            *error = "Could not put the output file \"" + file.final_ + "\" in place: " + ErrnoText(failure) + ".";
        *error += note;
        for (std::size_t j = i; j-- > 0;) {
            bool keepTemp = false;
            *error += TakeBack(files[j]->temp_, files[j]->target_, files[j]->new_, placements[j], &keepTemp);
            if (keepTemp)
                files[j]->temp_.clear();
        }
        discardAll();
        return false;
    }
    std::set<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        // A swapped file left the old one at the temporary name; a file
        // linked in still has its temporary name, and its old one a hidden name.
        if (placements[i].placed == Placed::kSwapped || placements[i].placed == Placed::kAside)
            ::unlink(file.temp_.c_str());
        if (placements[i].placed == Placed::kAside)
            ::unlink(placements[i].aside.c_str());
        if (!file.direct_)
            folders.insert(FolderOf(file.target_));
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

std::string SettleOutputLeftovers(const std::string& path)
{
    struct stat st {};
    if (path.empty() || (::stat(path.c_str(), &st) == 0 && IsDirect(st.st_mode)))
        return {};
    const std::string target = OutputTarget(path);
    return target.empty() ? std::string() : SettleLeftovers(FolderOf(target), BaseOf(target));
}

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

std::string OutputNameRefusal(const std::string& path)
{
    const std::string folder = FolderOf(path), base = BaseOf(path);
    const long nameMax = [&] {
        errno = 0;
        const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        return most > 0 ? most : NAME_MAX;
    }();
    const auto bytes = [](std::size_t n, long most) {
        return " (" + std::to_string(n) + " bytes, at most " + std::to_string(most) + ")";
    };
    if (static_cast<long>(base.size()) > nameMax)
        return "The output name \"" + base + "\" is longer than the file system of its folder takes" +
               bytes(base.size(), nameMax) + ".";
    if (path.size() >= PATH_MAX)
        return "The output's path is longer than the system takes" + bytes(path.size(), PATH_MAX - 1) + ": \"" + path +
               "\".";
    const std::size_t hidden = HiddenNameLength(base);
    if (static_cast<long>(hidden) > nameMax)
        return "The name of the temporary file written beside the output \"" + path +
               "\" is longer than the file system of its folder takes" + bytes(hidden, nameMax) + ".";
    const std::size_t hiddenPath = folder.size() + 1 + hidden;
    if (hiddenPath >= PATH_MAX)
        return "The path of the temporary file written beside the output is longer than the system takes" +
               bytes(hiddenPath, PATH_MAX - 1) + ": choose a shorter path than \"" + path + "\".";
    return {};
}

std::string OutputPathRefusal(const std::string& path)
{
    if (path.empty())
        return "No output file was named.";
    if (const std::string refusal = OutputNameRefusal(path); !refusal.empty())
        return refusal;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        if (errno == ELOOP)
            return "The output \"" + path + "\" is a loop of symbolic links; it is not written.";
        if (errno == ENOENT) {
            char to[PATH_MAX] = {};
            const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
            return "The output \"" + path + "\" is a symbolic link to \"" + std::string(to, n > 0 ? n : 0) +
                   "\", which does not exist; it is not written.";
        }
    }
    // A new file: its folder is tried when the temporary file is created.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return "The output \"" + path + "\" is a folder.";
    if (S_ISBLK(st.st_mode))
        return "The output \"" + path + "\" is a block device (a disc or partition), which is never written.";
    if (IsDirect(st.st_mode))
        return {};
    // As a program writing into the file would need: write access to it.
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return "The output \"" + path + "\" is read-only; it is not replaced.";
    // The file replaced: a link's target, with its temporary file beside it.
    const std::string target = OutputTarget(path);
    if (target.empty())
        return {};
    if (target != path)
        if (const std::string refusal = OutputNameRefusal(target); !refusal.empty())
            return refusal;
    const std::string folder = FolderOf(target);
    if (const std::string refusal = FolderRefusal(folder); !refusal.empty())
        return refusal;
    // In a sticky folder (/tmp) only the owner of a file or of the folder may
    // rename over it; the superuser may always.
    struct stat in {};
    if (::stat(folder.c_str(), &in) == 0 && (in.st_mode & S_ISVTX) && ::geteuid() != 0 && st.st_uid != ::geteuid() &&
        in.st_uid != ::geteuid())
        return "The output \"" + path +
               "\" is another user's file in a folder where only its owner may replace it (a sticky folder); it is "
               "not replaced.";
    return {};
}

std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
        if (SameFile(source, output))
            return output + " is a file of the source; it is never replaced.";
    return {};
}
