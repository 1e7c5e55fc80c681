// What every command-line program of the tree sets up before it works, and how
// it writes its output files: the engine's boxes go to standard error with
// their texts (the language texts are loaded, from the built-in file with the
// key store in memory), the stop signals end the run, and a failed
// write is reported and ends the program with a non-zero status.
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

// Prints every box as "[caption] text" on standard error and gives the
// program's answer to every question (yes unless it said otherwise).
class ConsoleHost : public HostServices {
public:
    explicit ConsoleHost(int answer) : answer_(answer) {}
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? answer_ : IDOK;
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
    ~ToolHost() { HostInstall(nullptr); }
    ToolHost(const ToolHost&) = delete;
    ToolHost& operator=(const ToolHost&) = delete;

private:
    ConsoleHost host_;
};

// A file the program writes (raw pictures, PCM, streams): written beside its
// name and renamed over it only by a successful Close (a device or FIFO is
// written directly), so that a run that fails or is stopped leaves an
// existing file as it was and no file of its own. A file of the source is
// never written, and an existing file is replaced only when the user gave
// --overwrite (`replace`): without it the output is refused at the start, and
// a file that appears at its name during the run is not replaced either (the
// run fails). Every failure is reported once on standard error as
// "TOOL: cannot write PATH: reason" or "TOOL: reason".
class ToolOutput {
public:
    // A null `path`: the program writes no such output.
    ToolOutput(const char* tool, const char* path, std::vector<std::string> sources = {}, bool replace = false)
        : tool_(tool), named_(path != nullptr), path_(path ? path : ""), sources_(std::move(sources)),
          replace_(replace)
    {
    }
    ~ToolOutput()
    {
        if (file_)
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
        if (!named_)
            return true;
        std::string refusal = path_.empty() ? "no output file was named" : SourceFileRefusal(path_, sources_);
        if (refusal.empty())
            refusal = OutputPathRefusal(path_);
        if (refusal.empty() && !replace_ && OutputReplacesFile(path_))
            refusal = path_ + " already exists; give --overwrite to replace it";
        if (!refusal.empty())
            std::fprintf(stderr, "%s: %s\n", tool_, refusal.c_str());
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
        std::string why;
        if (!pending_.Create(path_, &why)) {
            if (!StopSignalled())
                std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_.c_str(), why.c_str());
            return failed_ = true, false;
        }
        if (!(file_ = std::fopen(pending_.TempPath().c_str(), "wb")))
            return Report(errno);
        return true;
    }
    bool Active() const { return file_ != nullptr; }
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
            if (output->pending_.Active())
                files.push_back(&output->pending_);
        if (!written || files.empty()) {
            for (PendingFile* file : files)
                file->Discard();
            return written;
        }
        ToolOutput& first = **outputs.begin();
        std::string why;
        if (!CommitTogether(files, first.replace_, &why)) {
            if (!StopSignalled())
                std::fprintf(stderr, "%s: %s\n", first.tool_, why.c_str());
            for (ToolOutput* output : outputs)
                output->failed_ = true;
            return false;
        }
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
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed)
            return Report(flushed ? errno : error);
        return !failed_;
    }
    bool Report(int error)
    {
        // A call cut short by a stop signal is the stop, said once by the program.
        if (!failed_ && !StopSignalled())
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_.c_str(),
                         std::strerror(error ? error : EIO));
        failed_ = true;
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        pending_.Discard();
        return false;
    }

    const char* tool_;
    bool named_;
    std::string path_;
    std::vector<std::string> sources_;
    bool replace_;
    PendingFile pending_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The files an earlier run of more parts left beyond the `parts` parts of
// this run: for n = parts + 1, parts + 2 ... the regular files among
// `namesOf`(n), as long as any of those names is taken (a file of the source
// never counts). After a complete run with --overwrite (`remove`) they are
// removed and named; otherwise they are named in a warning and stay.
template <typename NamesOf>
void SettleEarlierParts(const char* tool, int parts, NamesOf namesOf, const std::vector<std::string>& sources,
                        bool remove)
{
    constexpr int kMostParts = 100000;
    std::string named;
    for (int n = parts + 1; n < kMostParts; ++n) {
        bool taken = false;
        for (const std::string& name : namesOf(n)) {
            struct stat st {};
            if (::lstat(name.c_str(), &st) != 0)
                continue;
            taken = true;
            if (!S_ISREG(st.st_mode) || !SourceFileRefusal(name, sources).empty())
                continue;
            if (remove && ::unlink(name.c_str()) != 0) {
                std::fprintf(stderr, "%s: cannot remove %s, left from an earlier run: %s\n", tool, name.c_str(),
                             std::strerror(errno));
                continue;
            }
            named += (named.empty() ? "" : ", ") + name;
        }
        if (!taken)
            break;
    }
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
// destructors).
inline int StoppedBySignal(const char* tool)
{
    static bool said = false;
    if (!said)
        std::fprintf(stderr, "%s: stopped by signal %d; the output was not written\n", tool, StopSignalNumber());
    said = true;
    return 128 + StopSignalNumber();
}

// Runs the program's body: an exception that reaches it (a path the standard
// library cannot take, memory that cannot be had) ends the program with its
// reason and status 1, never with an abort.
// A run that failed because a stop signal cut a call short (a FIFO that
// never opened, a write into a pipe) ends as stopped by that signal.
template <typename Body>
int RunToolMain(const char* tool, Body body)
{
    int status = 1;
    try {
        status = body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed for an unknown reason\n", tool);
    }
    return status == 1 && StopSignalled() ? StoppedBySignal(tool) : status;
}
