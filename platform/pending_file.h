// A file written under a temporary name beside its final name and renamed
// over it only when the writer completes: an existing file stays as it was,
// byte for byte, until then, and a writer that fails leaves it untouched and
// removes its own file. A character device, FIFO or socket named as the
// output is written directly: there is nothing to keep and a rename would
// replace the device with a regular file. A block device (a disc or a
// partition) is never written, and neither is an existing file the process
// may not write. A file that is replaced passes its permissions, owner and
// group on to the new one (the owner where the process may change it); a new
// file gets the permissions the umask leaves. Every program and writer of the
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
    // OutputPathRefusal refuses `path` or the folder does not take the file.
    bool Create(const std::string& path, std::string* error);
    // Makes the finished file lasting and puts it in place (CommitTogether of
    // this file alone).
    bool Commit(std::string* error, bool replace = true);
    // Removes the temporary file when it was not committed.
    void Discard();

    bool Active() const { return !temp_.empty(); }
    // True when the output is written directly (a device, FIFO or socket).
    bool Direct() const { return direct_; }
    const std::string& TempPath() const { return temp_; }
    const std::string& FinalPath() const { return final_; }

private:
    friend bool CommitTogether(const std::vector<PendingFile*>& files, bool replace, std::string* error);
// CommitTogether of the active files among `files` (those not written are
// left out): the outputs of one run, or the parts a writer held back.
bool CommitActive(const std::vector<PendingFile*>& files, bool replace, std::string* error);
bool CommitActive(std::vector<PendingFile>& files, bool replace, std::string* error);

    std::string temp_;
    std::string final_;
    bool direct_ = false;
};

// Puts finished files in place together, in order: all of them or none. Each
// is made lasting and takes the permissions and owner of the file it
// replaces. With `replace` false a file that is at a final name by now (it
// appeared while the files were written) is never replaced: the files put in
// place before it are taken back, every temporary file is removed and
// *error names the file that appeared. A file replaced with `replace` true is
// swapped with the new one and removed only when all are in place, so a
// failure part way brings the old files back. False with the reason in
// *error; the temporary files are then removed.
bool CommitTogether(const std::vector<PendingFile*>& files, bool replace, std::string* error);
// CommitTogether of the active files among `files` (those not written are
// left out): the outputs of one run, or the parts a writer held back.
bool CommitActive(const std::vector<PendingFile*>& files, bool replace, std::string* error);
bool CommitActive(std::vector<PendingFile>& files, bool replace, std::string* error);

// rename that never replaces: the kernel's RENAME_NOREPLACE where the file
// system has it; otherwise a link (atomic, fails on an existing name), and on
// file systems without links (FAT) a look before the rename. 0 or the errno
// (EEXIST: a file is at `to`).
int RenameNoReplace(const std::string& from, const std::string& to);

// Whether two paths name the same existing file (same device and inode): an
// output must never replace a file its source is read from.
bool SameFile(const std::string& a, const std::string& b);
// Whether an output at `path` would replace a file that is there: anything
// but a device, FIFO or socket, which are written into, not replaced.
bool OutputReplacesFile(const std::string& path);
// Why no output may be written at `path` ("" when it may): it is empty, a
// folder, a block device, or an existing file the process may not write (a
// read-only file is left as a program writing into it would have to leave it).
std::string OutputPathRefusal(const std::string& path);
// The refusal of an output that is one of `sources` (SameFile):
// "PATH is a file of the source; it is never replaced."; "" when it is none
// of them. Which files belong to a source (the other files of a DVD title
// set, for instance) the caller works out.
std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources);
