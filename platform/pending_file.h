// A file written under a temporary name beside its final name and renamed
// over it only when the writer completes: an existing file stays as it was,
// byte for byte, until then, and a writer that fails leaves it untouched and
// removes its own file. A character device, FIFO or socket named as the
// output is written directly: there is nothing to keep and a rename would
// replace the device with a regular file. A block device (a disc or a
// partition) is never written, and neither is an existing file the process
// may not write. A symbolic link to a file is written through: its target is
// replaced (the temporary file sits beside the target) and the link stays. A
// file that is replaced passes its permissions, owner and group on to the
// new one (the owner where the process may change it); a new file gets the
// permissions the umask leaves. Only the file that was at the output's name
// when the writer began is ever replaced, and each name holds a whole file,
// the old or the new one, at every moment, also when the writer is killed:
// the next writer of any of its names puts a set that was killed part way
// back as it was. Every program and writer of the tree writes its files
// this way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class PartsAtStart;

class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { Discard(); }

    // Creates an empty temporary file in the folder of `path` (of its target
    // when `path` is a symbolic link; the same folder, so that the rename
    // cannot cross file systems), with the permissions a new file gets there,
    // and remembers which file is at `path` now: the one file a commit may
    // replace. A device, FIFO or socket at `path` is written directly:
    // TempPath() is then `path` itself. What earlier writers of the same
    // output left is settled first (SettleOutputLeftovers; Leftovers() says
    // it). False with the reason in *error when OutputPathRefusal refuses
    // `path` or the folder does not take the file.
    // With `atStart` the file a commit may replace is the one its record
    // holds for `path` (none when nothing was there when the run began), not
    // the one there now: a part opened later in a run.
    bool Create(const std::string& path, std::string* error, const PartsAtStart* atStart = nullptr);
    // Opens TempPath() for the writer: `open` opens the path it is given in
    // its own way (a stream, a descriptor, a container's file) and says
    // whether it could. A FIFO is opened only once a program reads it: until
    // then the run waits and looks at the stop signals, so a stop ends the
    // wait whenever it comes, also just before the open (an open that waits
    // for a reader is not ended by a signal that came before it). False with
    // the reason in *error when the wait was stopped or the FIFO cannot be
    // opened; false with *error untouched and errno as `open` left it when
    // `open` failed.
    bool Open(const std::function<bool(const std::string& path)>& open, std::string* error);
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
    // What Create found left beside the output by earlier writers and did
    // with it (SettleOutputLeftovers), for the caller to say; "" for nothing.
    const std::string& Leftovers() const { return leftovers_; }

    // A file by device and inode, its type and, where the file system keeps
    // it, its time of birth, which tells a new file from a removed one whose
    // inode number it took; where it keeps none (FUSE, NFS), the change time
    // tells them apart (set when a file is made and at every change of its
    // metadata, and by no program at will). Its size and modification time
    // know it again after this program's own links and renames, which set
    // its change time. `known` false: no file.
    struct FileId {
        bool known = false;
        dev_t dev = 0;
        ino_t ino = 0;
        unsigned type = 0;  // S_IFMT bits
        bool born = false;  // the birth time is known
        long long bornSeconds = 0;
        unsigned bornNanoseconds = 0;
        long long changedSeconds = 0;
        unsigned changedNanoseconds = 0;
        long long size = 0;
        long long modifiedSeconds = 0;
        unsigned modifiedNanoseconds = 0;
    };

private:
    friend bool CommitTogether(const std::vector<PendingFile*>& files, bool replace, std::string* error);

    std::string temp_;
    std::string final_;   // as the caller named it
    std::string target_;  // the file it names: final_, or the target of a symbolic link
    bool direct_ = false;
    FileId old_;  // the file at target_ when the temporary file was created
    FileId new_;  // the temporary file
    std::string leftovers_;
};

// The files at the names of an output's parts when its run began. A writer
// whose output is split into parts opened one after another records them at
// the start and creates each part with this record, so that a file that
// appears at a later part's name, or takes the old part's place, before that
// part is opened is kept and fails the commit as one that comes later does.
class PartsAtStart {
public:
    // Looks at the names of parts 1, 2, ... (`namesOf` gives each part's
    // names): every part up to 99, and on while a name of the part is taken
    // (the parts of an earlier run).
    void Record(const std::function<std::vector<std::string>(int)>& namesOf);
    // The file that was at `path` (the target of a symbolic link) when the
    // record was made; none when there was no file or it was not looked at.
    PendingFile::FileId At(const std::string& path) const;
    // Whether the file at `path` is the one the record holds there (or there
    // is none, as there was none): false when a file came to the name since.
    bool Unchanged(const std::string& path) const;
    // Removes the file at `path` only when it is the one the record holds
    // there: moved to a hidden name first, looked at there, and moved back
    // when another file took its place meanwhile. 0; ENOENT when no file is
    // there; EEXIST when the file there is not the recorded one (made or put
    // there since the record), which stays (*keptAs names the hidden name it
    // stays under when it could not go back); or the errno.
    int RemoveRecorded(const std::string& path, std::string* keptAs) const;

private:
    std::map<std::string, PendingFile::FileId> files_;  // the names a file was at
};

// Puts finished files in place together, in order: all of them or none. Each
// is made lasting and takes the permissions and owner of the file it
// replaces. A file is replaced only with `replace` and only when it is the
// file that was at its name when its temporary file was created: a file at
// a final name that was not there then (it appeared while the files were
// written, or took the place of the old one) is never replaced; the files
// put in place before it are taken back, every temporary file is removed and
// *error names the file that appeared. A replaced file keeps a second,
// hidden name by a hard link, and the new file takes its name in one step
// (swapped with it, or where the file system cannot swap, as on FUSE, NFS
// and CIFS, renamed over it while other runs of this program are locked
// out of it); the old files are removed only when all are in place, so a
// failure part way brings every old file back. A set, or a file that
// replaces one, is first written into a journal beside each of its names,
// from which the next writer of any of them puts the set back if this run
// is killed part way (SettleOutputLeftovers). Where the file system has no
// hard links (as FAT), an old file is swapped to the temporary name where
// it can be, and otherwise only replaced for good: that is done only as the
// last step, when every other file is in place, and refused (nothing
// replaced) for any file before it. False with the reason in *error; the
// temporary files are then removed.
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

// What earlier writers of an output at `path` left beside it, settled and
// said in the returned warning ("" when there is nothing to say). The set of
// a writer killed while it put its files in place is put back as it was
// before that run (every old file to its name, every new one removed), or
// where every file was in place, the old files it kept are removed; an old
// file that cannot go back stays under its hidden name, which the warning
// gives. Temporary files of a writer that has ended are then removed; an
// old file a stopped run kept goes back where its name is empty; temporary
// files whose writer cannot be told (it may still be running, or named them
// without its process id) and old files that cannot go back stay, named. A
// running writer's files are never touched.
std::string SettleOutputLeftovers(const std::string& path);

// Whether two paths name the same existing file (same device and inode, or
// seen through a FUSE mirror of its folder on another device: the same
// inode number, size and modification time): an output must never replace
// a file its source is read from.
bool SameFile(const std::string& a, const std::string& b);
// Whether an output at `path` would replace a file that is there: anything
// but a device, FIFO or socket, which are written into, not replaced.
bool OutputReplacesFile(const std::string& path);
// Why no output may be written at `path` ("" when it may), as far as the
// start of a run can tell: it is empty; its name, its path or the temporary
// file's beside it is longer than the file system takes (OutputNameRefusal);
// it is a symbolic link to nothing; a folder; a block device; an existing
// file the process may not write (a read-only file is left as a program
// writing into it would have to leave it) or may not replace (another user's
// file in a sticky folder, or a file in a folder that does not let the
// process create the temporary file beside it).
std::string OutputPathRefusal(const std::string& path);
// Why a file cannot be written at `path` by its name alone ("" when it can):
// its name is longer than its folder's file system takes (NAME_MAX), or it
// or the temporary file beside it is longer than a path may be (PATH_MAX).
// Also for the names of later parts, which exist only later in a run.
std::string OutputNameRefusal(const std::string& path);
// The refusal of an output that is one of `sources` (SameFile):
// "PATH is a file of the source; it is never replaced."; "" when it is none
// of them. Which files belong to a source (the other files of a DVD title
// set, for instance) the caller works out.
std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources);
