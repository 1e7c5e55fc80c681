// The files a job writes (the output and the pass-1 statistics) are written
// under a temporary name beside their final name and renamed over it only when
// the job completes: an existing file stays as it was, byte for byte, until
// then, and a job that fails leaves it untouched and removes its own file.
#pragma once

#include <string>

class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { Discard(); }

    // Creates an empty temporary file in the folder of `path` (same folder, so
    // that the rename cannot cross file systems), with the permissions a new
    // file gets there. False with the reason in *error when the folder does not
    // take it.
    bool Create(const std::string& path, std::string* error);
    // Makes the finished file lasting and renames it over the final name.
    bool Commit(std::string* error);
    // Removes the temporary file when it was not committed.
    void Discard();

    bool Active() const { return !temp_.empty(); }
    const std::string& TempPath() const { return temp_; }
    const std::string& FinalPath() const { return final_; }

private:
    std::string temp_;
    std::string final_;
};

// A local path as a URL of FFmpeg's file protocol: a name such as "pipe:1.wav"
// or "file:x.mp4" stays the name of a file and never picks another protocol.
std::string LocalFileUrl(const std::string& path);
