// A killed commit put back. Before a run changes the first final name of a
// set, it writes a journal of the set beside every one of its names
// (".NAME.PID.XXXXXX.set"): each file's name, temporary file, the hidden
// name that keeps its old file, and the identities of the new and old files.
// When every file is in place the first copy becomes ".done"; when the old
// files are gone the copies go. The next run that writes any name of the set
// finds a copy of a writer that is gone and puts the whole set back as it
// was before the killed run (every old file to its name, every new file
// removed), or finishes a set that was all in place, and says what it did.
// An old file that cannot go back (another file has its name) stays under
// its hidden name, which the line gives.
#include <fcntl.h>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/output_files_internal.h"

namespace output_files {

namespace {

constexpr const char kHeader[] = "kestomar output commit 1";
constexpr const char kEndLine[] = "end";
// A journal holds a few lines a file: one larger than this is none of ours.
constexpr off_t kMostJournalBytes = 4 << 20;
constexpr mode_t kJournalMode = 0600;

struct Journal {
    long pid = 0;
    std::vector<JournalEntry> entries;
};

// ---- the text of a journal

// A path on one line: '%' and line ends written as %XX.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\n' || c == '\r') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

bool Unescaped(const std::string& text, std::string* out)
{
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out->push_back(static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out->find('\0') == std::string::npos;
}

std::string IdText(const FileId& id)
{
    if (!id.known)
        return "-";
    char text[256];
    std::snprintf(text, sizeof text, "%llu %llu %u %d %lld %u %lld %lld %u", static_cast<unsigned long long>(id.dev),
                  static_cast<unsigned long long>(id.ino), id.type, id.born ? 1 : 0, id.bornSeconds, id.bornNanoseconds,
                  id.size, id.modifiedSeconds, id.modifiedNanoseconds);
    return text;
}

bool ParseId(const std::string& text, FileId* id)
{
    *id = {};
    if (text == "-")
        return true;
    unsigned long long dev = 0, ino = 0;
    unsigned type = 0, bornNs = 0, modifiedNs = 0;
    int born = 0, used = 0;
    long long bornS = 0, size = 0, modifiedS = 0;
    if (std::sscanf(text.c_str(), "%llu %llu %u %d %lld %u %lld %lld %u%n", &dev, &ino, &type, &born, &bornS, &bornNs,
                    &size, &modifiedS, &modifiedNs, &used) != 9 ||
        static_cast<std::size_t>(used) != text.size())
        return false;
    if ((born != 0 && born != 1) || bornNs >= 1000000000u || modifiedNs >= 1000000000u || size < 0 ||
        (type & ~static_cast<unsigned>(S_IFMT)) != 0)
        return false;
    id->known = true;
    id->dev = static_cast<dev_t>(dev);
    id->ino = static_cast<ino_t>(ino);
    id->type = type;
    id->born = born == 1;
    id->bornSeconds = bornS;
    id->bornNanoseconds = bornNs;
    id->size = size;
    id->modifiedSeconds = modifiedS;
    id->modifiedNanoseconds = modifiedNs;
    return true;
}

std::string JournalText(long pid, const std::vector<JournalEntry>& entries)
{
    std::string text = std::string(kHeader) + "\npid " + std::to_string(pid) + "\n";
    for (const JournalEntry& e : entries) {
        text += "entry\ntarget " + Escaped(e.target) + "\ntemp " + Escaped(e.temp) + "\naside " + Escaped(e.aside) +
                "\nnew " + IdText(e.fresh) + "\nold " + IdText(e.old) + "\n";
    }
    return text + kEndLine + "\n";
}

// Whether `hidden` is a hidden name of writer `pid` with the end `end`
// beside the output `target` (a journal names no other file).
bool HiddenNameBeside(const std::string& hidden, const std::string& target, long pid, const char* end)
{
    std::string kind;
    return FolderOf(hidden) == FolderOf(target) && HiddenNameWriter(BaseOf(hidden), BaseOf(target), &kind) == pid &&
           kind == end;
}

enum class Read { kWhole, kUnfinished, kRefused };

// Reads a journal copy. kUnfinished: its writer ended while writing it
// (before any name changed). kRefused: not this user's own file, or not a
// journal of the form written here (*why says which); nothing in it is used.
Read ReadJournal(const std::string& path, Journal* journal, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = ErrnoText(errno);
        return Read::kRefused;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
        *why = "it is not a journal this user wrote";
    } else if (st.st_size > kMostJournalBytes) {
        *why = "it is larger than a journal";
    } else {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!why->empty())
        return Read::kRefused;
    // Lines; the last one ends the journal only when it was written whole.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // an unfinished last line
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto refused = [&](const char* reason) {
        *why = reason;
        return Read::kRefused;
    };
    if (lines.empty() || lines.back() != kEndLine)
        return lines.empty() || lines.front() == kHeader ? Read::kUnfinished : refused("it is not a journal");
    if (lines.size() < 3 || lines[0] != kHeader || lines[1].compare(0, 4, "pid ") != 0)
        return refused("it is not a journal");
    char* after = nullptr;
    errno = 0;
    journal->pid = std::strtol(lines[1].c_str() + 4, &after, 10);
    if (errno != 0 || *after != '\0' || journal->pid <= 0)
        return refused("its writer is not named");
    constexpr std::size_t kEntryLines = 6;
    if ((lines.size() - 3) % kEntryLines != 0 || lines.size() == 3)
        return refused("it holds no whole list of files");
    for (std::size_t i = 2; i + 1 < lines.size(); i += kEntryLines) {
        const char* keys[kEntryLines] = {"entry", "target ", "temp ", "aside ", "new ", "old "};
        std::string values[kEntryLines];
        for (std::size_t k = 0; k < kEntryLines; ++k) {
            const std::string key = keys[k];
            if (lines[i + k].compare(0, key.size(), key) != 0 || (k == 0 && lines[i].size() != key.size()))
                return refused("it is not a journal");
            values[k] = lines[i + k].substr(key.size());
        }
        JournalEntry e;
        if (!Unescaped(values[1], &e.target) || !Unescaped(values[2], &e.temp) || !Unescaped(values[3], &e.aside) ||
            !ParseId(values[4], &e.fresh) || !ParseId(values[5], &e.old))
            return refused("a file in it is not written as a journal writes it");
        // A journal speaks of one output's own names only: its final name (an
        // absolute path), its temporary file and its old file's hidden name.
        if (e.target.empty() || e.target[0] != '/' || e.target.size() >= PATH_MAX || !e.fresh.known ||
            !HiddenNameBeside(e.temp, e.target, journal->pid, kTempEnd) || e.old.known == e.aside.empty() ||
            (!e.aside.empty() && !HiddenNameBeside(e.aside, e.target, journal->pid, kAsideEnd)))
            return refused("it names a file that is no output's");
        for (const JournalEntry& earlier : journal->entries)
            if (earlier.target == e.target)
                return refused("it names a file twice");
        journal->entries.push_back(std::move(e));
    }
    return Read::kWhole;
}

// ---- putting a set back

enum class Outcome { kUntouched, kBack, kRemoved, kKeptAside, kOldMissing, kOldRemoved };

// Whether the old file of `e` is at none of its names.
bool OldFileGone(const JournalEntry& e)
{
    for (const std::string& name : {e.target, e.aside, e.temp})
        if (!name.empty() && SameFileMoved(IdAt(name), e.old))
            return false;
    return true;
}

// One file of an interrupted set back to where it was before the killed run.
Outcome UndoEntry(const JournalEntry& e, std::string* keptAs)
{
    const FileId at = IdAt(e.target);
    const bool freshAtTarget = SameFileMoved(at, e.fresh);
    Outcome outcome = Outcome::kUntouched;
    if (!e.old.known) {
        // The name had no file: the new file goes.
        if (freshAtTarget && RemoveIfStill(e.target, e.fresh, keptAs) == 0)
            outcome = Outcome::kRemoved;
    } else if (!SameFileMoved(at, e.old)) {
        // Where the old file is: under its hidden name, or swapped to the
        // temporary name where there are no hard links.
        const bool aside = !e.aside.empty() && SameFileMoved(IdAt(e.aside), e.old);
        const std::string from = aside ? e.aside : SameFileMoved(IdAt(e.temp), e.old) ? e.temp : std::string();
        if (from.empty())
            return Outcome::kOldMissing;
        int error = !at.known ? ENOENT : freshAtTarget ? ReplaceIfStill(from, e.target, e.fresh) : EEXIST;
        if (error == ENOENT)
            error = RenameNoReplace(from, e.target);
        if (error == 0) {
            outcome = Outcome::kBack;
        } else {
            // Another file has the name: the old one stays under a name no run removes.
            *keptAs = from;
            if (from == e.temp) {
                const std::string kept = HiddenName(FolderOf(e.target), BaseOf(e.target), kAsideEnd);
                if (::rename(from.c_str(), kept.c_str()) == 0)
                    *keptAs = kept;
            }
            return Outcome::kKeptAside;
        }
    }
    // The old file is at its name: its other names, and the new file's
    // temporary name, go.
    if (e.old.known) {
        UnlinkIfStill(e.aside, e.old);
        UnlinkIfStill(e.temp, e.old);
    }
    UnlinkIfStill(e.temp, e.fresh);
    return outcome;
}

// One file of a set that was all in place: the old file it kept goes.
Outcome FinishEntry(const JournalEntry& e)
{
    Outcome outcome = Outcome::kUntouched;
    for (const std::string& name : {e.aside, e.temp})
        if (e.old.known && !name.empty() && SameFileMoved(IdAt(name), e.old) && ::unlink(name.c_str()) == 0)
            outcome = Outcome::kOldRemoved;
    UnlinkIfStill(e.temp, e.fresh);
    return outcome;
}

// What was done to a set, one line ("" when nothing had changed).
std::string SetLine(const Journal& journal, bool done, const std::vector<Outcome>& outcomes,
                    const std::vector<std::string>& keptAs)
{
    std::vector<std::string> back, removed, kept, missing, oldRemoved;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string& name = journal.entries[i].target;
        switch (outcomes[i]) {
        case Outcome::kBack:
            back.push_back(name);
            break;
        case Outcome::kRemoved:
            removed.push_back(name);
            break;
        case Outcome::kKeptAside:
            kept.push_back("the old " + name + " is kept as " + keptAs[i] + " (another file has its name)");
            break;
        case Outcome::kOldMissing:
            missing.push_back(name);
            break;
        case Outcome::kOldRemoved:
            oldRemoved.push_back(name);
            break;
        case Outcome::kUntouched:
            break;
        }
    }
    const std::string who = "a run (process " + std::to_string(journal.pid) + ") was killed ";
    if (done)
        return oldRemoved.empty() ? std::string()
                                  : who + "after it had put its files in place: the old files it kept of " +
                                        ListText(oldRemoved) + " were removed";
    std::vector<std::string> said;
    if (!back.empty())
        said.push_back("the old " + ListText(back) + (back.size() == 1 ? " is" : " are") + " back");
    if (!removed.empty())
        said.push_back("its new " + ListText(removed) + (removed.size() == 1 ? ", where no file was, is" : " are") +
                       " removed");
    for (const std::string& text : kept)
        said.push_back(text);
    if (!missing.empty())
        said.push_back("the old " + ListText(missing) + " cannot be found (moved or removed since)");
    if (said.empty())
        return {};
    std::string line = who + "while it put its files in place; its set is put back as it was: ";
    for (std::size_t i = 0; i < said.size(); ++i)
        line += (i == 0 ? "" : "; ") + said[i];
    return line;
}

// A journal copy beside an output: its path, its end (".set" or ".done"),
// the letters that name its set and the writer whose name it carries.
struct JournalCopy {
    std::string path, end, suffix;
    long pid = 0;
};

// Every journal copy beside the output `base` in `folder`, of any writer.
std::vector<JournalCopy> JournalCopies(const std::string& folder, const std::string& base)
{
    std::vector<JournalCopy> copies;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return copies;
    const std::string prefix = HiddenPrefix(base);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        JournalCopy copy;
        copy.pid = HiddenNameWriter(entry->d_name, base, &copy.end, &copy.suffix);
        if (copy.pid > 0 && (copy.end == kJournalEnd || copy.end == kDoneEnd)) {
            copy.path = folder + "/" + entry->d_name;
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

// The copy of set `suffix` beside the output `base` in `folder`, of any
// writer, as it is named now: "" when there is none. *end says whether
// the set was all in place, *pid whose name it carries.
std::string FindCopy(const std::string& folder, const std::string& base, const std::string& suffix, std::string* end,
                     long* pid)
{
    for (const JournalCopy& copy : JournalCopies(folder, base))
        if (copy.suffix == suffix) {
            *end = copy.end;
            *pid = copy.pid;
            return copy.path;
        }
    return {};
}

// Puts back (or finishes) the set of the journal copy at `path`, which a
// writer `pid` that is gone left with the letters `suffix`.
std::string RecoverSet(const std::string& path, long pid, const std::string& suffix, std::set<long>* unsettled)
{
    Journal journal;
    std::string why;
    const Read read = ReadJournal(path, &journal, &why);
    if (read == Read::kUnfinished) {
        // Its writer ended while it wrote the journal: no name had changed.
        ::unlink(path.c_str());
        return {};
    }
    if (read == Read::kWhole && journal.pid != pid)
        why = "it is another writer's";
    if (!why.empty()) {
        unsettled->insert(pid);
        return path + " is not used to put back the files of a killed run (" + why + "); the files of process " +
               std::to_string(pid) + " beside it are kept";
    }
    // The first copy decides: a run that puts the set back claims it by
    // giving it its own process id, so that no two runs do it at once.
    const std::string first = journal.entries.front().target;
    std::string end;
    long holder = 0;
    const std::string copy = FindCopy(FolderOf(first), BaseOf(first), suffix, &end, &holder);
    if (copy.empty()) {
        // The set was put back or finished already: this copy is all that is left.
        ::unlink(path.c_str());
        return {};
    }
    if (holder != ::getpid() && ProcessRuns(holder)) {
        unsettled->insert(pid);
        return {};
    }
    const std::string claimed = HiddenNameOf(FolderOf(first), BaseOf(first), ::getpid(), suffix, end.c_str());
    if (copy != claimed && ::rename(copy.c_str(), claimed.c_str()) != 0) {
        unsettled->insert(pid);
        return {};
    }
    Journal decided;
    why.clear();
    if (ReadJournal(claimed, &decided, &why) != Read::kWhole || decided.pid != pid) {
        unsettled->insert(pid);
        return claimed + " is not used to put back the files of a killed run (" +
               (why.empty() ? std::string("it is unfinished") : why) + "); the files beside it are kept";
    }
    // A set whose old file was replaced for good (the last step where there
    // are no hard links) is past undoing: it is finished as a whole.
    bool done = end == kDoneEnd;
    for (const JournalEntry& e : decided.entries)
        done = done || (e.old.known && OldFileGone(e) && SameFileMoved(IdAt(e.target), e.fresh));
    std::vector<Outcome> outcomes;
    std::vector<std::string> keptAs(decided.entries.size());
    for (std::size_t i = 0; i < decided.entries.size(); ++i)
        outcomes.push_back(done ? FinishEntry(decided.entries[i]) : UndoEntry(decided.entries[i], &keptAs[i]));
    for (std::size_t i = 1; i < decided.entries.size(); ++i) {
        const std::string& target = decided.entries[i].target;
        ::unlink(HiddenNameOf(FolderOf(target), BaseOf(target), decided.pid, suffix, kJournalEnd).c_str());
    }
    ::unlink(claimed.c_str());
    return SetLine(decided, done, outcomes, keptAs);
}

}  // namespace

bool CommitJournal::Write(const std::vector<JournalEntry>& entries, std::string* error)
{
    const std::string text = JournalText(::getpid(), entries);
    int failure = EEXIST;
    std::string failedAt;
    for (int attempt = 0; attempt < kNameTries && failure == EEXIST; ++attempt) {
        Remove();
        failure = 0;
        const std::string suffix = RandomSuffix();
        for (const JournalEntry& e : entries) {
            const std::string copy =
                HiddenNameOf(FolderOf(e.target), BaseOf(e.target), ::getpid(), suffix, kJournalEnd);
            const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kJournalMode);
            if (fd < 0) {
                failure = errno;
                failedAt = e.target;
                break;
            }
            copies_.push_back(copy);
            errno = 0;
            std::size_t written = 0;
            while (written < text.size()) {
                const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
                if (n <= 0)
                    break;
                written += static_cast<std::size_t>(n);
            }
            const bool whole = written == text.size() && ::fsync(fd) == 0;
            failure = whole ? 0 : errno != 0 ? errno : EIO;
            ::close(fd);
            if (!whole) {
                failedAt = e.target;
                break;
            }
        }
    }
    if (failure != 0) {
        Remove();
        *error = "Could not write the journal of the files to put in place beside \"" + failedAt +
                 "\": " + ErrnoText(failure) + ".";
        return false;
    }
    std::set<std::string> folders;
    for (const std::string& copy : copies_)
        folders.insert(FolderOf(copy));
    for (const std::string& folder : folders)
        SyncFolder(folder);
    return true;
}

void CommitJournal::MarkDone()
{
    if (copies_.empty() || done_)
        return;
    const std::string& first = copies_.front();
    const std::string done = first.substr(0, first.size() - (sizeof kJournalEnd - 1)) + kDoneEnd;
    if (::rename(first.c_str(), done.c_str()) == 0) {
        copies_.front() = done;
        done_ = true;
    } else {
        // Not marked: the journal goes now, before any old file does, so
        // that no run undoes a set whose old files are gone.
        Remove();
    }
}

void CommitJournal::Remove()
{
    // The first copy last: it decides for the others.
    for (std::size_t i = copies_.size(); i-- > 0;)
        ::unlink(copies_[i].c_str());
    copies_.clear();
    done_ = false;
}

std::string RecoverKilledCommits(const std::string& folder, const std::string& base, std::set<long>* unsettled)
{
    // The copies are listed before any is touched: putting a set back
    // renames files in this folder.
    std::string lines;
    for (const JournalCopy& f : JournalCopies(folder, base)) {
        if (f.pid == ::getpid())
            continue;
        // A writer that runs is putting its set in place now (or it is a
        // run putting a killed one's back): its files are not touched.
        if (ProcessRuns(f.pid)) {
            unsettled->insert(f.pid);
            continue;
        }
        const std::string line = RecoverSet(f.path, f.pid, f.suffix, unsettled);
        if (!line.empty())
            lines += (lines.empty() ? "" : "; ") + line;
    }
    return lines;
}

}  // namespace output_files
