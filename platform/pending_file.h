// A file written under a temporary name beside its final name and renamed
// over it only when the writer completes: an existing file stays as it was,
// byte for byte, until then, and a writer that fails leaves it untouched and
// removes its own file. A character device, FIFO or socket named as the
// output is written directly: there is nothing to keep and a rename would
// replace the device with a regular file. Every program and writer of the
// tree writes its files this way.
#pragma once

#include <string>
#include <vector>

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
    // file gets there. A device, FIFO or socket at `path` is written directly:
    // TempPath() is then `path` itself. False with the reason in *error when
    // the folder does not take it or `path` is a folder.
    bool Create(const std::string& path, std::string* error);
    // Makes the finished file lasting and renames it over the final name.
    bool Commit(std::string* error);
    // Removes the temporary file when it was not committed.
    void Discard();

    bool Active() const { return !temp_.empty(); }
    // True when the output is written directly (a device, FIFO or socket).
    bool Direct() const { return direct_; }
    const std::string& TempPath() const { return temp_; }
    const std::string& FinalPath() const { return final_; }

private:
    std::string temp_;
    std::string final_;
    bool direct_ = false;
};

// Whether two paths name the same existing file (same device and inode): an
// output must never replace a file its source is read from.
bool SameFile(const std::string& a, const std::string& b);
// Whether an output at `path` would replace a file that is there: anything
// but a device, FIFO or socket, which are written into, not replaced.
bool OutputReplacesFile(const std::string& path);
// The refusal of an output that is one of `sources` (SameFile): "PATH is a
// file of the source; it is never replaced."; "" when it is none of them.
std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources);
