// What the files of platform/ that write outputs share among themselves (not
// for the rest of the program, which uses platform/pending_file.h): the
// hidden names beside an output, how a file is known, and the steps that
// put one file in place.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/pending_file.h"

namespace output_files {

constexpr int kNameTries = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kBaseKept = 200;  // of the final name, so the hidden names stay within NAME_MAX
constexpr std::size_t kPidDigits = 10;  // at most, of a process id in a hidden name
constexpr mode_t kPermissionBits = 0777;
// The ends of the hidden names of an output: the new file while it is
// written, and the old one moved aside while a set is put in place.
constexpr const char kTempEnd[] = ".part";
constexpr const char kAsideEnd[] = ".old";
// What PlaceFile returns when an old file could only be replaced for good.
constexpr int kCannotKeepOld = -1;

using FileId = PendingFile::FileId;

// hidden_names.cpp
std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);
std::string ErrnoText(int error);
bool IsDirect(mode_t mode);
std::string HiddenPrefix(const std::string& base);
std::string HiddenName(const std::string& folder, const std::string& base, const char* end);
std::size_t HiddenNameLength(const std::string& base);
long HiddenNameWriter(const std::string& name, const std::string& base, std::string* end);
bool ProcessRuns(long pid);

// ---- file_identity.cpp: how a file is known

FileId IdAt(const std::string& path, int fd = AT_FDCWD);
// Whether `a` is the file `b` was, as seen before this program moved it: the
// same inode, and the same birth time, or where there is none, the same
// change time.
bool SameId(const FileId& a, const FileId& b);
// Whether `a` is the file `b` was after this program linked or renamed it
// (which sets its change time): the same inode and birth time where there
// is one, the same size and modification time.
bool SameFileMoved(const FileId& a, const FileId& b);
std::string OutputTarget(const std::string& path);
// `path` with its folder made absolute and free of links ("" when the
// folder cannot be found).
std::string AbsolutePath(const std::string& path);

// output_leftovers.cpp
std::string SettleLeftovers(const std::string& folder, const std::string& base);

// output_refusals.cpp
std::string FolderRefusal(const std::string& folder);

// place_file.cpp
bool TakeOverAttributes(const std::string& temp, const std::string& final, bool exact, bool sync);
void SyncFolder(const std::string& folder);

// How one file was put in place, so that it can be taken back.
enum class Placed {
    kNone,
    kNew,       // at a name no file had
    kSwapped,   // swapped with the old file, which sits at the temporary name
    kAside,     // the old file moved aside to a hidden name; the new one linked in
    kReplaced,  // the old file replaced for good (the last step of a set only)
};

// Where a file stands while the files of one commit are put in place.
struct Placement {
    Placed placed = Placed::kNone;
    std::string aside;  // the hidden name of the old file (kAside)
};

int PlaceFile(const std::string& temp, const std::string& target, const FileId& old, bool replace, bool lastStep,
              Placement* placement, std::string* note);
std::string TakeBack(const std::string& temp, const std::string& target, const FileId& fresh,
                     const Placement& placement, bool* keepTemp);

}  // namespace output_files
