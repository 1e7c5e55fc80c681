// Files written under a temporary name (see psp_files.h).
#include "app/psp/psp_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/pending_file.h"

namespace {

// Permissions of a finished file: what a desktop program's new files get.
constexpr mode_t kFileMode = 0644;

}  // namespace

std::string ErrnoText(int code)
{
    char text[256];
    return ::strerror_r(code, text, sizeof text);
}

PlayerCopyFile::PlayerCopyFile(const std::string& folder)
{
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.kestomar-part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = ErrnoText(errno);
        return;
    }
    temp_ = name.data();
}

PlayerCopyFile::~PlayerCopyFile() { Discard(); }

void PlayerCopyFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

bool PlayerCopyFile::Write(const void* data, std::size_t size)
{
    const int64_t start = written_;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = ErrnoText(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        written_ += n;
    }
    PaceWriteback(start, written_ - start);
    return true;
}

// Starts writing the new bytes to the device and waits for those more than
// the window behind. Only pacing: the final fsync still decides success, so
// a file system without this call loses nothing.
void PlayerCopyFile::PaceWriteback(int64_t start, int64_t length)
{
    ::sync_file_range(fd_, start, length, SYNC_FILE_RANGE_WRITE);
    const int64_t due = written_ - kWritebackWindow;
    if (due <= settled_)
        return;
    ::sync_file_range(fd_, settled_, due - settled_,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    settled_ = due;
}

// Flushes and closes the file once; a removable disk must hold the data
// before the file gets its name.
bool PlayerCopyFile::Finish()
{
    if (finished_)
        return true;
    ::fchmod(fd_, kFileMode);  // not every file system keeps modes (FAT): no failure
    if (::fsync(fd_) != 0) {
        error_ = ErrnoText(errno);
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error_ = ErrnoText(errno);
        return false;
    }
    finished_ = true;
    return true;
}

bool PlayerCopyFile::CommitReplacing(const std::string& path)
{
    if (temp_.empty() || !Finish()) {
        Discard();
        return false;
    }
    if (::rename(temp_.c_str(), path.c_str()) != 0) {
        error_ = ErrnoText(errno);
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}

bool PlayerCopyFile::CommitNew(const std::string& path, bool* exists)
{
    *exists = false;
    if (temp_.empty() || !Finish()) {
        Discard();
        return false;
    }
    const int code = RenameNoReplace(temp_, path);
    if (code == EEXIST) {
        *exists = true;
        return false;
    }
    if (code != 0) {
        error_ = ErrnoText(code);
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}
