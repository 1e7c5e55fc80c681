// A file that replaces another only when it is complete: written under a
// temporary name beside its final name and renamed over it on Commit. An
// existing file stays as it was, byte for byte, until then, and a writer that
// fails leaves it untouched and removes its own file. The transcoding job's
// output and pass logs and the AVI writer's files are written this way.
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
