// A new file made under a temporary name in its final folder and given its
// real name only once it is complete: a cancelled or failed write leaves
// nothing behind, and a reader never sees half a file under the real name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// strerror's text of an errno value, for messages that name the reason.
std::string ErrnoText(int code);

constexpr int64_t kWritebackWindow = 8 << 20;

class PlayerCopyFile {
public:
    // Creates a hidden temporary file in `folder`; check Open() and Error().
    explicit PlayerCopyFile(const std::string& folder);
    // Removes the temporary file unless it was given its name.
    ~PlayerCopyFile();
    PlayerCopyFile(const PlayerCopyFile&) = delete;
    PlayerCopyFile& operator=(const PlayerCopyFile&) = delete;

    bool Open() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Why the last step failed ("" when none did).
    const std::string& Error() const { return error_; }

    // Writes every byte; false with Error() set when the disk refuses. The
    // device is kept at most kWritebackWindow bytes behind, so that progress
    // follows what reaches a slow removable disk and the final flush is short.
    bool Write(const void* data, std::size_t size);
    // Flushes to the device and names the file `path`, replacing a file of
    // that name. False with Error() set (the temporary file is removed).
    bool CommitReplacing(const std::string& path);
    // The same, but an existing `path` is never replaced: false with
    // exists() true when the name was taken meanwhile (the temporary file
    // stays for another try), false with Error() set on other failures.
    bool CommitNew(const std::string& path, bool* exists);

private:
    bool Finish();
    void Discard();
    void PaceWriteback(int64_t start, int64_t length);

    std::string temp_;
    int fd_ = -1;
    bool finished_ = false;
    int64_t written_ = 0;  // bytes written so far
    int64_t settled_ = 0;  // bytes known to be on the device
    std::string error_;
};
