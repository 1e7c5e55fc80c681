// Copies and deletions (see psp_transfer.h).
#include "app/psp/psp_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "app/psp/psp_files.h"
#include "app/psp/psp_names.h"
#include "app/psp/psp_thumbnail.h"

namespace {

// A name taken by someone else between the choice and the rename is chosen
// again; this many times at most.
constexpr int kNameAttempts = 16;

// Cancelled and failed are kept apart because RunCopies stops the whole command on kCancelled but
// goes on to the next video after kFailed.
enum class CopyEnd { kDone, kCancelled, kFailed };

struct FileCopy {
    CopyEnd end = CopyEnd::kFailed;
    std::string path;   // the new file (kDone)
    std::string error;  // why not (kFailed)
};

// How the finished copy is named: the next free name the chooser gives, or
// one fixed name that replaces an older file (a thumbnail of the new video).
struct CopyTarget {
    // Called once per naming attempt. A name taken between two attempts therefore gets a fresh
    // choice rather than the stale one.
    std::function<std::string()> choose;  // "" when no name is left
    // True makes NameCopy commit once under the chosen name with CommitReplacing, with no retry.
    bool replace = false;
};

// The source, open for reading, with its size.
struct Source {
    int fd = -1;
    int64_t size = 0;
    // Closes the descriptor on every return path of OpenSource and CopyIntoFolder, including the
    // error returns after open succeeded.
    ~Source()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The descriptor stays in `source` even when a later check fails; the Source destructor closes it.
// Fifos, devices and other non-plain files are refused, and the size comes from fstat of the open
// descriptor.
std::string OpenSource(const std::string& path, Source* source)
{
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0)
        return ErrnoText(errno);
    struct stat st {};
    if (::fstat(source->fd, &st) != 0)
        return ErrnoText(errno);
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : "not a plain file";
    source->size = st.st_size;
    return {};
}

// Copies the bytes, reporting each block; false when cancelled or failed
// (`error` set for a failure).
bool CopyBytes(const Source& source, PlayerCopyFile& target, std::vector<char>& buffer, TransferObserver& observer,
               const std::atomic<bool>& cancel, std::string* error)
{
    int64_t done = 0;
    // Reported before the first read, so the observer sees 0 of total for each new file even when
    // it is empty.
    observer.Progress(0, source.size);
    for (;;) {
        // Checked before every block, so a cancel takes effect within one block of being set.
        if (cancel.load())
            return false;
        const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = ErrnoText(errno);
            return false;
        }
        // End of file is success. `error` stays empty, which is how a false return from a cancel
        // is told apart from a failure.
        if (n == 0)
            return true;
        if (!target.Write(buffer.data(), static_cast<std::size_t>(n))) {
            *error = target.Error();
            return false;
        }
        done += n;
        observer.Progress(done, source.size);
    }
}

FileCopy Failure(std::string error) { return FileCopy{CopyEnd::kFailed, {}, std::move(error)}; }

// When CommitNew refuses a name because it now exists, the chooser is asked again. For example, if
// M4V00003.MP4 appears meanwhile, the next attempt gets M4V00004.MP4. Any other commit error ends
// the loop at once.
FileCopy NameCopy(PlayerCopyFile& file, const CopyTarget& target, const std::string& folder)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = target.choose();
        if (name.empty())
            return Failure("no free name is left in " + folder);
        if (target.replace)
            return file.CommitReplacing(name) ? FileCopy{CopyEnd::kDone, name, {}} : Failure(file.Error());
        bool exists = false;
        if (file.CommitNew(name, &exists))
            return FileCopy{CopyEnd::kDone, name, {}};
        if (!exists)
            return Failure(file.Error());
    }
    return Failure("no free name is left in " + folder);
}

// The source is opened before the target file, so a missing source makes nothing in the folder. On
// cancel or failure the file is never committed under a name.
FileCopy CopyIntoFolder(const std::string& from, const std::string& folder, const CopyTarget& target,
                        std::vector<char>& buffer, TransferObserver& observer, const std::atomic<bool>& cancel)
{
    Source source;
    std::string error = OpenSource(from, &source);
    if (!error.empty())
        return Failure(error);
    PlayerCopyFile file(folder);
    if (!file.Open())
        return Failure(file.Error());
    if (!CopyBytes(source, file, buffer, observer, cancel, &error))
        return error.empty() ? FileCopy{CopyEnd::kCancelled, {}, {}} : Failure(error);
    return NameCopy(file, target, folder);
}

std::string CannotCopy(const std::string& path, const std::string& reason)
{
    return "Cannot copy " + FileNameOf(path) + ": " + reason;
}

// The video's own thumbnail goes along under the copy's thumbnail name; a
// thumbnail is small, so no cancel stops it half way.
void CopyCompanion(const std::string& companion, const std::string& copy, const std::string& folder,
                   std::vector<char>& buffer, TransferObserver& observer)
{
    // A function-local flag no one sets, so a companion copy is never cancelled by the command's
    // flag.
    static const std::atomic<bool> kNeverCancelled{false};
    const std::string name = ThumbnailPathOf(copy);
    // The chooser always returns the same name, and replace lets it overwrite an existing
    // thumbnail of that name.
    const CopyTarget target{[name] { return name; }, true};
    // The default observer discards this copy's progress and its start.
    TransferObserver quiet;  // the video's gauge stays full
    const FileCopy copied = CopyIntoFolder(companion, folder, target, buffer, quiet, kNeverCancelled);
    // A failed thumbnail copy is reported but does not count in summary.failed, and the video copy
    // stays.
    if (copied.end != CopyEnd::kDone)
        observer.Failed(CannotCopy(companion, copied.error));
}

// Holds references only, so it is valid just for the duration of the CopyToPlayer or
// CopyFromPlayer call that builds it.
struct Command {
    const std::vector<std::string>& videos;
    const std::string& folder;
    TransferObserver& observer;
    const std::atomic<bool>& cancel;
    const TransferOptions& options;
};

// Copies every video with `name` choosing its new name; `after` handles the
// thumbnail of each finished copy.
TransferSummary RunCopies(const Command& command, const std::function<std::string(const std::string&)>& name,
                          const std::function<void(const std::string&, const std::string&, std::vector<char>&)>& after)
{
    TransferSummary summary;
    // A block size of 0 becomes a one-byte buffer: a zero-byte read would return 0 and look like
    // the end of every file.
    std::vector<char> buffer(command.options.block_size > 0 ? command.options.block_size : 1);
    for (const std::string& video : command.videos) {
        // Checked before each file; CopyBytes also checks it inside each file.
        if (command.cancel.load()) {
            summary.cancelled = true;
            break;
        }
        command.observer.FileStarted(FileNameOf(video));
        // The chooser reads `video` by reference, which is safe because NameCopy calls it before
        // this iteration ends.
        const CopyTarget target{[&] { return name(video); }, false};
        const FileCopy copy = CopyIntoFolder(video, command.folder, target, buffer, command.observer, command.cancel);
        if (copy.end == CopyEnd::kCancelled) {
            summary.cancelled = true;
            break;
        }
        if (copy.end == CopyEnd::kFailed) {
            ++summary.failed;
            command.observer.Failed(CannotCopy(video, copy.error));
            continue;
        }
        summary.written.push_back(copy.path);
        // Runs only for completed copies, and reuses the same buffer for the thumbnail.
        after(video, copy.path, buffer);
    }
    return summary;
}

}  // namespace

TransferSummary CopyToPlayer(const std::vector<std::string>& videos, const std::string& playerFolder,
                             bool makeThumbnails, TransferObserver& observer, const std::atomic<bool>& cancel,
                             const TransferOptions& options)
{
    const Command command{videos, playerFolder, observer, cancel, options};
    return RunCopies(
        command, [&](const std::string&) { return NextFreePSPVideoName(playerFolder); },
        [&](const std::string& video, const std::string& copy, std::vector<char>& buffer) {
            // A thumbnail beside the source is copied in preference to making one.
            const std::string companion = FindThumbnailOf(video);
            if (!companion.empty()) {
                CopyCompanion(companion, copy, playerFolder, buffer, observer);
                return;
            }
            if (!makeThumbnails)
                return;
            // Decodes the new copy in the player folder and writes the JPEG to its ".thm" path.
            const std::string error = WriteThumbnailFile(copy);
            if (!error.empty())
                observer.Failed("Cannot make the thumbnail of " + FileNameOf(copy) + ": " + error);
        });
}

TransferSummary CopyFromPlayer(const std::vector<std::string>& videos, const std::string& localFolder,
                               TransferObserver& observer, const std::atomic<bool>& cancel,
                               const TransferOptions& options)
{
    const Command command{videos, localFolder, observer, cancel, options};
    return RunCopies(
        command, [&](const std::string& video) { return NextFreeLocalName(localFolder, FileNameOf(video)); },
        [&](const std::string& video, const std::string& copy, std::vector<char>& buffer) {
            const std::string companion = FindThumbnailOf(video);
            if (!companion.empty())
                CopyCompanion(companion, copy, localFolder, buffer, observer);
        });
}

std::string DeleteVideo(const std::string& path)
{
    // Looked up before the video is unlinked. If unlinking the video fails, its thumbnail is left
    // in place.
    const std::string companion = FindThumbnailOf(path);
    if (::unlink(path.c_str()) != 0)
        return "Cannot delete " + FileNameOf(path) + ": " + ErrnoText(errno);
    // A thumbnail that has already vanished counts as deleted.
    if (!companion.empty() && ::unlink(companion.c_str()) != 0 && errno != ENOENT)
        return "Cannot delete " + FileNameOf(companion) + ": " + ErrnoText(errno);
    return {};
}
