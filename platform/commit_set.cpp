// The finished files of one run put in place together: all of them or none.
// A set (or a file that replaces an old one) is written into a journal
// before its first name changes, so that a run killed part way leaves what
// the next run needs to put every old file back (commit_journal.cpp).
#include <unistd.h>

#include <set>

#include "platform/output_files_internal.h"

using namespace output_files;

namespace {

std::string PlaceFailure(int failure, const std::string& target, const std::string& final)
{
    if (failure == EEXIST)
        return "The output \"" + final + "\" appeared during the run; it was not replaced.";
    if (failure == kCannotKeepOld)
        return "The file system of \"" + FolderOf(target) +
               "\" can neither swap files nor link them, so the old files of this output cannot be kept "
               "until all its new files are in place: \"" +
               final + "\" was not replaced (remove the old files first, or write the output elsewhere).";
    return "Could not put the output file \"" + final + "\" in place: " + ErrnoText(failure) + ".";
}

}  // namespace

bool CommitTogether(const std::vector<PendingFile*>& files, bool replace, std::string* error)
{
    const auto discardAll = [&] {
        for (PendingFile* file : files)
            file->Discard();
    };
    std::size_t lastPlaced = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (file.temp_.empty()) {
            *error = "No output file was written.";
            discardAll();
            return false;
        }
        if (file.direct_)
            continue;
        if (!TakeOverAttributes(file.temp_, file.target_, true, true)) {
            *error = "Could not write the output file \"" + file.final_ + "\": " + ErrnoText(errno) + ".";
            discardAll();
            return false;
        }
        // The file as it is now (a writer may have made it anew).
        file.new_ = IdAt(file.temp_);
        lastPlaced = i;
    }
    // Every file by absolute names, and the hidden name its old file keeps.
    std::vector<JournalEntry> entries(files.size());
    std::vector<JournalEntry> journalled;
    bool replaces = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PendingFile& file = *files[i];
        if (file.direct_)
            continue;
        JournalEntry& e = entries[i];
        e.target = AbsolutePath(file.target_);
        e.temp = AbsolutePath(file.temp_);
        if (e.target.empty() || e.temp.empty()) {
            *error = "Could not put the output file \"" + file.final_ + "\" in place: its folder cannot be found.";
            discardAll();
            return false;
        }
        e.fresh = file.new_;
        if (replace && file.old_.known) {
            e.old = file.old_;
            e.aside = HiddenName(FolderOf(e.target), BaseOf(e.target), kAsideEnd);
            replaces = true;
        }
        journalled.push_back(e);
    }
    CommitJournal journal;
    if ((journalled.size() > 1 || replaces) && !journal.Write(journalled, error)) {
        discardAll();
        return false;
    }
    std::vector<Placed> placed(files.size(), Placed::kNone);
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (file.direct_)
            continue;
        const JournalEntry& e = entries[i];
        const int failure = PlaceFile(e.temp, e.target, e.old, e.aside, replace, i == lastPlaced, &placed[i]);
        if (failure == 0)
            continue;
        *error = PlaceFailure(failure, e.target, file.final_);
        for (std::size_t j = i; j-- > 0;) {
            bool keepTemp = false;
            *error +=
                TakeBack(entries[j].temp, entries[j].target, entries[j].aside, entries[j].fresh, placed[j], &keepTemp);
            if (keepTemp)
                files[j]->temp_.clear();
        }
        journal.Remove();
        discardAll();
        return false;
    }
    // Every file is in place: the old ones go.
    journal.MarkDone();
    std::set<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (placed[i] == Placed::kKept)
            ::unlink(entries[i].aside.c_str());
        if (placed[i] == Placed::kSwapped)
            ::unlink(entries[i].temp.c_str());
        if (!file.direct_)
            folders.insert(FolderOf(entries[i].target));
        file.temp_.clear();
        file.Discard();  // a FIFO held open is let go
    }
    journal.Remove();
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return true;
}

bool CommitActive(const std::vector<PendingFile*>& files, bool replace, std::string* error)
{
    std::vector<PendingFile*> active;
    for (PendingFile* file : files)
        if (file->Active())
            active.push_back(file);
    return CommitTogether(active, replace, error);
}

bool CommitActive(std::vector<PendingFile>& files, bool replace, std::string* error)
{
    std::vector<PendingFile*> all;
    for (PendingFile& file : files)
        all.push_back(&file);
    return CommitActive(all, replace, error);
}
