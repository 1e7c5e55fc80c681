// Temporary files beside an output, renamed over it when the writer completes.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr int kNameTries = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kBaseKept = 200;  // of the final name, so the temporary name stays within NAME_MAX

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

// Writes the file's data to the medium, so that the rename never leaves an
// empty or partial file under the final name after a crash.
bool SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})), final_(std::exchange(other.final_, {})),
      direct_(std::exchange(other.direct_, false))
{
}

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
    if (path.empty()) {
        *error = "No output file was named.";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "The output \"" + path + "\" is a folder.";
            return false;
        }
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            temp_ = final_ = path;
            direct_ = true;
            return true;
        }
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
            return true;
        }
        lastError = errno;
    }
    *error = "Could not create the output file in the folder \"" + folder + "\": " + ErrnoText(lastError) + ".";
    return false;
}

bool PendingFile::Commit(std::string* error)
{
    if (temp_.empty()) {
        *error = "No output file was written.";
        return false;
    }
    if (direct_) {
        temp_.clear();
        direct_ = false;
        return true;
    }
    if (!SyncPath(temp_, 0) || ::rename(temp_.c_str(), final_.c_str()) != 0) {
        *error = "Could not replace the output file \"" + final_ + "\": " + ErrnoText(errno) + ".";
        return false;
    }
    temp_.clear();
    SyncPath(FolderOf(final_), O_DIRECTORY);  // the rename itself; a folder that cannot sync still holds it
    return true;
}

void PendingFile::Discard()
{
    if (!temp_.empty() && !direct_)
        ::unlink(temp_.c_str());
    temp_.clear();
    direct_ = false;
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool OutputReplacesFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
}

std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
        if (SameFile(source, output))
            return output + " is a file of the source; it is never replaced.";
    return {};
}
