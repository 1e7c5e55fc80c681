// Temporary files beside an output, renamed over it when the writer completes.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/output_files_internal.h"
#include "platform/stop_signals.h"

using namespace output_files;

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})),
      final_(std::exchange(other.final_, {})),
      target_(std::exchange(other.target_, {})),
      direct_(std::exchange(other.direct_, false)),
      old_(std::exchange(other.old_, {})),
      new_(std::exchange(other.new_, {})),
      leftovers_(std::exchange(other.leftovers_, {}))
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
        leftovers_ = std::exchange(other.leftovers_, {});
    }
    return *this;
}

bool PendingFile::Create(const std::string& path, std::string* error, const PartsAtStart* atStart)
{
    Discard();
    leftovers_.clear();
    const std::string refusal = OutputPathRefusal(path);
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && IsDirect(st.st_mode)) {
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
    leftovers_ = SettleLeftovers(folder, base);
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

namespace {

// Opens the FIFO at `path` for writing once a program reads it. An open that
// waits for the reader would not be ended by a stop signal that came just
// before it, so the open does not wait (no reader: ENXIO) and the run looks
// again after a short pause, which a signal ends at once. The descriptor;
// -1 with the reason in *error.
int OpenFifoOnceRead(const std::string& path, std::string* error)
{
    constexpr long kPauseNs = 20'000'000;
    for (;;) {
        if (StopSignalled()) {
            *error = "The run was stopped before the output \"" + path + "\" was opened.";
            return -1;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != ENXIO) {
            *error = "Could not open the output \"" + path + "\": " + ErrnoText(errno) + ".";
            return -1;
        }
        const timespec pause{0, kPauseNs};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool PendingFile::Open(const std::function<bool(const std::string& path)>& open, std::string* error)
{
    struct stat st {};
    if (!direct_ || ::stat(temp_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return open(temp_);
    const int writer = OpenFifoOnceRead(temp_, error);
    if (writer < 0)
        return false;
    // The writer's own open must not wait either, should the reader leave
    // meanwhile: a read end held here while it opens is a reader it finds.
    // The descriptors are closed only after that open, so the reader never
    // sees the FIFO without a writer (an end of its input).
    const int held = ::open(temp_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool opened = open(temp_);
    const int openError = errno;
    if (held >= 0)
        ::close(held);
    ::close(writer);
    errno = openError;
    return opened;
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

bool PartsAtStart::Unchanged(const std::string& path) const
{
    const std::string target = OutputTarget(path);
    const FileId now = IdAt(target.empty() ? path : target), recorded = At(path);
    return now.known ? SameId(now, recorded) : !recorded.known;
}

int PartsAtStart::RemoveRecorded(const std::string& path, std::string* keptAs) const
{
    const FileId now = IdAt(path);
    if (!now.known)
        return errno == ENOENT ? ENOENT : errno;
    const FileId recorded = At(path);
    if (!SameId(now, recorded))
        return EEXIST;
    return RemoveIfStill(path, recorded, keptAs);
}

bool PendingFile::Commit(std::string* error, bool replace) { return CommitTogether({this}, replace, error); }

void PendingFile::Discard()
{
    if (!temp_.empty() && !direct_)
        ::unlink(temp_.c_str());
    temp_.clear();
    direct_ = false;
}
