// What every command-line program of the tree sets up before it works, and how
// it writes its output files: the engine's boxes go to standard error with
// their texts (the language texts are loaded, from the built-in file with the
// key store in memory), the stop signals end the run, and a failed
// write is reported and ends the program with a non-zero status. It includes
// the engine and platform only, so that a program of the engine alone links
// nothing of the application (tools/tool_library_log.h holds what the
// converters add).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/keystore.h"
#include "platform/pending_file.h"
#include "platform/stop_signals.h"
#include "tools/tool_stdout.h"

// The name of the running program (set by RunToolMain), which every message
// of the program starts with.
inline const char*& ToolName()
{
    static const char* name = "kestomar";
    return name;
}

// What the program said on standard error, and the boxes of one failure
// that are still to be said as one line.
struct ToolMessages {
    std::vector<std::string> said;
    std::string boxes;
};
inline ToolMessages& ToolMessageState()
{
    static ToolMessages state;
    return state;
}

// Joins pieces of text into one line: "Video codec not selected: No
// compressor ...", "Unable to parse as an IFO-File "X": IFO parsing failed".
inline void JoinToolText(std::string& line, const std::string& text)
{
    for (const char c : text) {
        if (c != '\n' && c != '\r') {
            if (!(c == ' ' && (line.empty() || line.back() == ' ')))
                line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += std::strchr(".:;!?", line.back()) ? " " : ": ";
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ':'))
        line.pop_back();
}

// Prints a line once as "TOOL: line"; a line said before is not said again.
inline void PrintToolLine(const std::string& line)
{
    ToolMessages& state = ToolMessageState();
    for (const std::string& earlier : state.said)
        if (earlier == line)
            return;
    state.said.push_back(line);
    std::fprintf(stderr, "%s: %s\n", ToolName(), line.c_str());
}

// Says the boxes gathered so far as their one line.
inline void FlushToolBoxes()
{
    ToolMessages& state = ToolMessageState();
    if (state.boxes.empty())
        return;
    const std::string line = state.boxes;
    state.boxes.clear();
    PrintToolLine(line);
}

// Says a failure or warning once as the one line "TOOL: text" on standard
// error (the lines of the text joined); a text said before is not said again.
inline void ToolSay(const std::string& text)
{
    FlushToolBoxes();
    std::string line;
    JoinToolText(line, text);
    PrintToolLine(line);
}
// Whether the program said anything through ToolSay yet: a general failure
// message after a particular one would only repeat it.
inline bool& ToolFailureSaid()
{
    static bool said = false;
    return said;
}
inline void ToolFail(const std::string& text)
{
    ToolFailureSaid() = true;
    ToolSay(text);
}
// A general failure message, said only when no particular one (a box of the
// engine, a writer's refusal) was said before it.
inline void ToolFailUnlessSaid(const std::string& text)
{
    if (!ToolFailureSaid())
        ToolFail(text);
}

// What became of the program's output files, for the lines that end a run
// that fails after its work (standard output full) or is stopped: whether it
// writes files at all (a stop drops them), and those it put in place.
struct ToolFiles {
    bool writes = false;
    std::vector<std::string> placed;
};
inline ToolFiles& ToolFileState()
{
    static ToolFiles state;
    return state;
}
// The program writes output files (not only standard output).
inline void NoteToolWritesFiles() { ToolFileState().writes = true; }
// `path` is complete and in place.
inline void NoteToolFilePlaced(const std::string& path) { ToolFileState().placed.push_back(path); }
// "a.mpg and a_02.mpg are", "a.wav is": the files put in place, for a line.
inline std::string PlacedFilesText()
{
    const std::vector<std::string>& placed = ToolFileState().placed;
    std::string text;
    for (std::size_t i = 0; i < placed.size(); ++i)
        text += (i == 0 ? "" : i + 1 == placed.size() ? " and " : ", ") + placed[i];
    return text + (placed.size() == 1 ? " is" : " are");
}

// The refusal of an existing output without --overwrite, as every program says it.
inline std::string ExistsWithoutOverwrite(const std::string& path)
{
    return path + " exists: pass --overwrite to replace it";
}

// Prints every box as "TOOL: text" on standard error (the window's caption
// stays with the window) and gives the program's answer to every question
// (yes unless it said otherwise). The writers' question whether to replace an
// existing file, answered No, is said as the refusal it is, whatever its words.
class ConsoleHost : public HostServices {
public:
    explicit ConsoleHost(int answer) : answer_(answer) {}
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        (void)caption;
        // The boxes one failure shows one after the other (the reason, then
        // that reading failed) are said as one line.
        ToolFailureSaid() = true;
        std::string& boxes = ToolMessageState().boxes;
        if (!boxes.empty())
            boxes += ": ";
        JoinToolText(boxes, text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? answer_ : IDOK;
    }
    int Ask(HostWindow owner, HostQuestion question, const char* subject, const char* text, const char* caption,
            unsigned flags) override
    {
        if (question != HostQuestion::kReplaceFile || answer_ == IDYES)
            return MessageBox(owner, text, caption, flags);
        ToolFail(ExistsWithoutOverwrite(subject ? subject : ""));
        return answer_;
    }

private:
    int answer_;
};

// Installs the console host and the stop signals and loads the language
// texts for the program's lifetime.
class ToolHost {
public:
    explicit ToolHost(int answer = IDYES) : host_(answer)
    {
        InstallStopSignals();
        HostInstall(&host_);
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
    }
    ~ToolHost()
    {
        FlushToolBoxes();
        HostInstall(nullptr);
    }
    ToolHost(const ToolHost&) = delete;
    ToolHost& operator=(const ToolHost&) = delete;

private:
    ConsoleHost host_;
};

// Says what earlier runs left beside the output at `path` that was not
// removed (SettleOutputLeftovers) as a warning.
inline void SayOutputLeftovers(const std::string& path)
{
    if (const std::string left = SettleOutputLeftovers(path); !left.empty())
        ToolSay("warning: " + left);
}

// "cannot read NAME: reason" (the system's reason for `error`), as every
// program says a source it could not read.
inline std::string CannotReadText(const std::string& name, int error)
{
    return "cannot read " + name + ": " + std::strerror(error ? error : EIO);
}

// Why `path` cannot be read as a file ("" when it can, as far as can be told
// without opening it: a FIFO opened and closed again would lose its writer's
// data): it is not there, it is a folder, or it may not be read.
inline std::string UnreadableSourceText(const std::string& shown, const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return CannotReadText(shown, errno);
    if (S_ISDIR(st.st_mode))
        return CannotReadText(shown, EISDIR);
    if (::access(path.c_str(), R_OK) != 0)
        return CannotReadText(shown, errno);
    return {};
}

// "-" as a source: standard input.
inline std::string SourcePath(const std::string& path) { return path == "-" ? "/dev/stdin" : path; }

// A file the program writes (raw pictures, PCM, streams): written beside its
// name and renamed over it only by a successful Close (a device or FIFO is
// written directly), so that a run that fails or is stopped leaves an
// existing file as it was and no file of its own. A file of the source is
// never written (nor another file of a DVD title set a source belongs to),
// and an existing file is replaced only when the user gave --overwrite
// (`replace`): without it the output is refused at the start, and a file
// that appears at its name during the run, or takes the place of the one
// that was there, is not replaced either (the run fails). Every failure is
// reported once on standard error as "TOOL: cannot write PATH: reason" or
// "TOOL: reason".
class ToolOutput {
public:
    // A null `path`: the program writes no such output. Its messages name
    // the program by ToolName.
    explicit ToolOutput(const char* path, std::vector<std::string> sources = {}, bool replace = false)
        : named_(path != nullptr),
          path_(path ? path : ""),
          sources_(WithTitleSetFiles(sources)),
          replace_(replace)
    {
        if (named_ && !Stdout())
            NoteToolWritesFiles();
    }
    ~ToolOutput()
    {
        if (file_ && file_ != stdout)
            std::fclose(file_);
    }
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // False (reported) when the output may not be written: an empty name, a
    // file of the source, a folder, a block device, a read-only file, or an
    // existing file without --overwrite. Checked for every output before any
    // is opened.
    bool Allowed() const
    {
        if (!named_ || Stdout())
            return true;
        std::string refusal = path_.empty() ? "no output file was named" : SourceFileRefusal(path_, sources_);
        if (refusal.empty())
            refusal = OutputPathRefusal(path_);
        // What a killed run left at the name is put back before the name is
        // judged: a set it was putting in place may hold its old file again.
        if (refusal.empty() && !settled_) {
            settled_ = true;
            SayOutputLeftovers(path_);
        }
        if (refusal.empty() && !replace_ && OutputReplacesFile(path_))
            refusal = ExistsWithoutOverwrite(path_);
        if (!refusal.empty())
            ToolFail(refusal);
        return refusal.empty();
    }
    // Creates the file; false (reported) when it is refused or cannot be
    // created. A tool without this output (no path) succeeds and writes nothing.
    bool Open()
    {
        if (!named_)
            return true;
        if (!Allowed())
            return failed_ = true, false;
        if (Stdout())
            return (file_ = stdout), true;
        std::string why;
        if (!pending_.Create(path_, &why)) {
            if (!StopSignalled())
                ToolFail("cannot write " + path_ + ": " + why);
            return failed_ = true, false;
        }
        const auto open = [this](const std::string& name) {
            return (file_ = std::fopen(name.c_str(), "wb")) != nullptr;
        };
        if (!pending_.Open(open, &why)) {
            if (why.empty())
                return Report(errno);
            if (!StopSignalled())
                ToolFail("cannot write " + path_ + ": " + why);
            pending_.Discard();
            return failed_ = true, false;
        }
        return true;
    }
    bool Active() const { return file_ != nullptr; }
    // "-": the output is standard output, written as it comes.
    bool Stdout() const { return named_ && path_ == "-"; }
    // False (reported) when the bytes were not all written.
    bool Write(const void* data, std::size_t bytes)
    {
        if (!file_ || failed_)
            return !failed_;
        if (bytes && std::fwrite(data, 1, bytes, file_) != bytes)
            return Report(errno);
        return true;
    }
    // Flushes, closes and puts the file in place; false (reported, the
    // temporary file removed) when any write failed.
    bool Close() { return CloseAll({this}); }
    // Closes the outputs of one run and puts them in place together: all of
    // them or, when one failed, none.
    static bool CloseAll(std::initializer_list<ToolOutput*> outputs)
    {
        bool written = true;
        for (ToolOutput* output : outputs)
            written = output->Finish() && written;
        std::vector<PendingFile*> files;
        for (ToolOutput* output : outputs)
            files.push_back(&output->pending_);
        if (!written) {
            for (PendingFile* file : files)
                file->Discard();
            return false;
        }
        ToolOutput& first = **outputs.begin();
        std::string why;
        if (!CommitActive(files, first.replace_, &why)) {
            if (!StopSignalled())
                ToolFail(why);
            for (ToolOutput* output : outputs)
                output->failed_ = true;
            return false;
        }
        for (ToolOutput* output : outputs)
            if (output->named_ && !output->Stdout())
                NoteToolFilePlaced(output->path_);
        return true;
    }

private:
    // Flushes and closes the file; false (reported) when a write failed.
    bool Finish()
    {
        if (!file_)
            return !failed_;
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        const int error = errno;
        const bool closed = file_ == stdout || std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed)
            return Report(flushed ? errno : error);
        return !failed_;
    }
    bool Report(int error)
    {
        // A call cut short by a stop signal is the stop, said once by the program.
        if (!failed_ && !StopSignalled())
            ToolFail("cannot write " + (Stdout() ? std::string("standard output") : path_) + ": " +
                     std::strerror(error ? error : EIO));
        failed_ = true;
        if (file_ && file_ != stdout)
            std::fclose(file_);
        file_ = nullptr;
        pending_.Discard();
        return false;
    }

    bool named_;
    std::string path_;
    std::vector<std::string> sources_;
    bool replace_;
    PendingFile pending_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    mutable bool settled_ = false;  // SayOutputLeftovers was called
};

// The files an earlier run of more parts left beyond the `parts` parts of
// this run: for n = parts + 1, parts + 2 ... the regular files among
// `namesOf`(n), as long as any of those names is taken (a file of the source
// never counts). After a complete run with --overwrite (`remove`) those that
// `atStart` recorded when the run began are removed and named; a file that
// came to such a name during the run is not the earlier run's and stays,
// named. Without `remove` they are named in a warning and stay.
template <typename NamesOf>
void SettleEarlierParts(const char* tool, int parts, NamesOf namesOf, const std::vector<std::string>& sources,
                        bool remove, const PartsAtStart& atStart)
{
    constexpr int kMostParts = 100000;
    std::string named, appeared;
    const auto add = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
    for (int n = parts + 1; n < kMostParts; ++n) {
        bool taken = false;
        for (const std::string& name : namesOf(n)) {
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0)
                continue;
            taken = true;
            if (!S_ISREG(st.st_mode) || !SourceFileRefusal(name, sources).empty())
                continue;
            if (!remove) {
                add(named, name);
                continue;
            }
            std::string keptAs;
            const int error = atStart.RemoveRecorded(name, &keptAs);
            if (error == 0)
                add(named, name);
            else if (error == EEXIST)
                add(appeared, "\"" + name + "\"" + (keptAs.empty() ? "" : " (kept as " + keptAs + ")"));
            else if (error != ENOENT)
                std::fprintf(stderr, "%s: cannot remove %s, left from an earlier run: %s\n", tool, name.c_str(),
                             std::strerror(error));
        }
        if (!taken)
            break;
    }
    if (!appeared.empty())
        std::fprintf(stderr, "%s: warning: %s appeared during the run after the last part; kept\n", tool,
                     appeared.c_str());
    if (named.empty())
        return;
    if (remove)
        std::fprintf(stderr, "%s: removed %s, left from an earlier run of more parts\n", tool, named.c_str());
    else
        std::fprintf(stderr,
                     "%s: warning: %s, left from an earlier run of more parts, are not parts of this output "
                     "(with --overwrite they are removed)\n",
                     tool, named.c_str());
}

// Ends a run stopped by a stop signal: says so (once) and gives the status a
// shell gives a program ended by the signal (its files are removed by their
// destructors). What standard output took before the stop stays with its
// reader, so the line speaks only of the files: none put in place, or those
// that were in place before the stop came (while the summary was printed).
inline int StoppedBySignal(const char* tool)
{
    static bool said = false;
    FlushToolBoxes();
    if (!said) {
        const ToolFiles& files = ToolFileState();
        std::string what;
        if (!files.placed.empty())
            what.append("; ").append(PlacedFilesText()).append(" complete and in place");
        else if (files.writes)
            what = "; no output file was put in place";
        std::fprintf(stderr, "%s: stopped by signal %d%s\n", tool, StopSignalNumber(), what.c_str());
    }
    said = true;
    return 128 + StopSignalNumber();
}

// Runs the program's body: an exception that reaches it (a path the standard
// library cannot take, memory that cannot be had) ends the program with its
// reason and status 1, never with an abort.
// What it wrote to standard output must reach it: an error there (a full
// device) fails the run, said once.
// A run that failed because a stop signal cut a call short (a FIFO that
// never opened, a write into a pipe whose reader went away) ends as stopped
// by that signal.
template <typename Body> int RunToolMain(const char* tool, Body body)
{
    ToolName() = tool;
    int status = 1;
    try {
        status = body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed for an unknown reason\n", tool);
    }
    FlushToolBoxes();
    if (const int error = CloseStandardOutput()) {
        // Said already where a write failed on the way (an output "-"). Only
        // the summary line was lost where the files were put in place first:
        // the line says that they are.
        std::string line = std::string("cannot write standard output: ") + std::strerror(error);
        if (!ToolFileState().placed.empty())
            line.append(" (the summary line was lost; ").append(PlacedFilesText()).append(" complete and in place)");
        bool said = false;
        for (const std::string& earlier : ToolMessageState().said)
            said = said || earlier.rfind("cannot write standard output", 0) == 0;
        if (!StopSignalled() && !said)
            PrintToolLine(line);
        status = 1;
    }
    return status == 1 && StopSignalled() ? StoppedBySignal(tool) : status;
}
