// The finished files of one run put in place together: all of them or none.
#include <unistd.h>

#include <set>

#include "platform/output_files_internal.h"

using namespace output_files;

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
    std::vector<Placement> placements(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        if (file.direct_)
            continue;
        std::string note;
        const int failure =
            PlaceFile(file.temp_, file.target_, file.old_, replace, i == lastPlaced, &placements[i], &note);
        if (failure == 0)
            continue;
        if (failure == EEXIST)
            *error = "The output \"" + file.final_ + "\" appeared during the run; it was not replaced.";
        else if (failure == kCannotKeepOld)
            *error = "The file system of \"" + FolderOf(file.target_) +
                     "\" can neither swap files nor link them, so the old files of this output cannot be kept "
                     "until all its new files are in place: \"" +
                     file.final_ + "\" was not replaced (remove the old files first, or write the output elsewhere).";
        else
            *error = "Could not put the output file \"" + file.final_ + "\" in place: " + ErrnoText(failure) + ".";
        *error += note;
        for (std::size_t j = i; j-- > 0;) {
            bool keepTemp = false;
            *error += TakeBack(files[j]->temp_, files[j]->target_, files[j]->new_, placements[j], &keepTemp);
            if (keepTemp)
                files[j]->temp_.clear();
        }
        discardAll();
        return false;
    }
    std::set<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = *files[i];
        // A swapped file left the old one at the temporary name; a file
        // linked in still has its temporary name, and its old one a hidden name.
        if (placements[i].placed == Placed::kSwapped || placements[i].placed == Placed::kAside)
            ::unlink(file.temp_.c_str());
        if (placements[i].placed == Placed::kAside)
            ::unlink(placements[i].aside.c_str());
        if (!file.direct_)
            folders.insert(FolderOf(file.target_));
        file.temp_.clear();
        file.direct_ = false;
    }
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
