// What the files of platform/ that write outputs share among themselves (not
// for the rest of the program, which uses platform/pending_file.h): the
// hidden names beside an output, how a file is known, the steps that put
// one file in place or take it back, and the journal of a commit.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/pending_file.h"

namespace output_files {

constexpr int kNameTries = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kBaseKept = 200;  // of the final name, so the hidden names stay within NAME_MAX
constexpr std::size_t kPidDigits = 10;  // at most, of a process id in a hidden name
constexpr mode_t kPermissionBits = 0777;
// The ends of the hidden names of an output: the new file while it is
// written; the old one kept while a set is put in place; the journal of a
// commit under way, and of one whose files are all in place.
constexpr const char kTempEnd[] = ".part";
constexpr const char kAsideEnd[] = ".old";
constexpr const char kJournalEnd[] = ".set";
constexpr const char kDoneEnd[] = ".done";
constexpr const char* kHiddenEnds[] = {kTempEnd, kAsideEnd, kJournalEnd, kDoneEnd};
static_assert(sizeof kTempEnd >= sizeof kAsideEnd && sizeof kTempEnd >= sizeof kJournalEnd &&
                  sizeof kTempEnd >= sizeof kDoneEnd,
              "HiddenNameLength counts the longest end");
// What PlaceFile returns when an old file could only be replaced for good.
constexpr int kCannotKeepOld = -1;

using FileId = PendingFile::FileId;

// ---- hidden_names.cpp: how the files beside an output are named

std::string FolderOf(const std::string& path);
std::string BaseOf(const std::string& path);
std::string ErrnoText(int error);
// A device, FIFO or socket: written into, never replaced.
bool IsDirect(mode_t mode);
std::string RandomSuffix();
// ".BASE." (the base cut to kBaseKept bytes).
std::string HiddenPrefix(const std::string& base);
// A new hidden name of this process beside the output `base` in `folder`:
// FOLDER/.BASE.PID.XXXXXX + end.
std::string HiddenName(const std::string& folder, const std::string& base, const char* end);
// The hidden name of writer `pid` with the letters `suffix`.
std::string HiddenNameOf(const std::string& folder, const std::string& base, long pid, const std::string& suffix,
                         const char* end);
// The longest hidden name of an output named `base`.
std::size_t HiddenNameLength(const std::string& base);
long HiddenNameWriter(const std::string& name, const std::string& base, std::string* end,
                      std::string* suffix = nullptr);
// Whether a process of that id runs (a process of another user counts).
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

// ---- place_file.cpp: putting one file in place, taking it back

// The errors of a file system that takes rename without flags only.
bool FlagsRefused(int error);
// The errors of a file system without hard links.
bool LinksRefused(int error);
bool TakeOverAttributes(const std::string& temp, const std::string& final, bool exact, bool sync);
void SyncFolder(const std::string& folder);

// How one file was put in place, so that it can be taken back.
enum class Placed {
    kNone,
    kNew,       // at a name no file had
    kKept,      // over the old file, which is kept under its hidden name (`aside`) until the set is in place
    kSwapped,   // swapped with the old file, which sits at the temporary name (no hard links)
    kReplaced,  // the old file replaced for good (the last step of a set only)
};

// Puts `temp` in place at `target`. A target that had no file when the
// writer began (`old` not known), or without `replace`, is taken without
// replacing anything. Otherwise only the file `old` is replaced: it is kept
// first by a hard link at `aside` (a hidden name chosen beforehand), then
// the new file takes its name in one step (a swap where the file system has
// it, a rename otherwise), so that the name always holds a whole file.
// Where there are no hard links, the old file is swapped to the temporary
// name, and where neither, replaced for good when `lastStep` allows it.
// 0 or the errno (EEXIST: another file is at the target),
// kCannotKeepOld when the old file could only be replaced for good.
int PlaceFile(const std::string& temp, const std::string& target, const FileId& old, const std::string& aside,
              bool replace, bool lastStep, Placed* placed);
// Takes a placed file back: the old file returns to the target, a file at
// a name that had none is removed; a file at the target that is not the new
// one `fresh` (another program's since) is left alone. "" or a note of where
// an old file stays; *keepTemp is set when the old file stays at `temp`,
// which then must not be removed.
std::string TakeBack(const std::string& temp, const std::string& target, const std::string& aside, const FileId& fresh,
                     Placed placed, bool* keepTemp);
// Puts `from` at `name` in place of the file there, only when that is
// `expected` (as this program last moved it), which loses that name: 0;
// EEXIST when another file is at `name` (nothing changed); ENOENT when
// there is none; or the errno. Where rename takes flags the two are swapped
// and what came from `name` is looked at (and swapped back when it is not
// `expected`); elsewhere the file at `name` is locked against the other runs
// of this program while it is looked at and replaced.
int ReplaceIfStill(const std::string& from, const std::string& name, const FileId& expected);
// Removes the file at `name` only when it is `expected`: moved first to a
// hidden name beside it, looked at there and moved back when it is another
// one. 0; EEXIST when another file is there (*keptAs names where it stays
// when it could not go back); ENOENT; or the errno.
int RemoveIfStill(const std::string& name, const FileId& expected, std::string* keptAs = nullptr);
// Unlinks `path` when it is `expected` as moved (a hidden name of this
// program's: nobody else's name is taken away).
void UnlinkIfStill(const std::string& path, const FileId& expected);

// ---- commit_journal.cpp: what a killed commit left, and putting it back

// One file of a commit, as its journal holds it: absolute paths of the
// final name, the temporary file and the old file's hidden name ("" when no
// old file is replaced), and the files' identities.
struct JournalEntry {
    std::string target, temp, aside;
    FileId fresh;  // the new file
    FileId old;    // the file it replaces (not known: none)
};

// The journal of one commit: a copy beside every final name, so that the
// next run writing any of them finds the whole set. Written before the
// first name changes; its first copy renamed to the end kDoneEnd once every
// file is in place; removed when the old files are gone.
class CommitJournal {
public:
    CommitJournal() = default;
    CommitJournal(const CommitJournal&) = delete;
    CommitJournal& operator=(const CommitJournal&) = delete;

    // False with the reason when a copy cannot be written (none stays then).
    bool Write(const std::vector<JournalEntry>& entries, std::string* error);
    // Every file is in place: a killed run's set is finished, not undone.
    void MarkDone();
    void Remove();

private:
    std::vector<std::string> copies_;  // the first decides the set's state
    bool done_ = false;
};

// Puts back the sets of commits that killed writers left, found by their
// journals beside the output `base` in `folder` (or finishes those whose
// files were all in place), and says what it did, one line a set. The
// process ids of writers whose files must stay as they are (a set another
// run is putting back, a journal that cannot be trusted or read) go to
// *unsettled.
std::string RecoverKilledCommits(const std::string& folder, const std::string& base, std::set<long>* unsettled);

// ---- output_leftovers.cpp

std::string SettleLeftovers(const std::string& folder, const std::string& base);
// "a", "a and b", "a, b and c".
std::string ListText(const std::vector<std::string>& names);

// ---- output_refusals.cpp

std::string FolderRefusal(const std::string& folder);

}  // namespace output_files
