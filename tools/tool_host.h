// What every command-line program of the tree sets up before it works, and how
// it writes its output files: the engine's boxes go to standard error with
// their texts (the language texts are loaded, from the built-in file with the
// key store in memory), SIGINT, SIGTERM and SIGHUP stop the run, and a failed
// write is reported and ends the program with a non-zero status.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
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
// never written. Every failure is reported once on standard error as
// "TOOL: cannot write PATH: reason".
class ToolOutput {
public:
    ToolOutput(const char* tool, const char* path, std::vector<std::string> sources = {})
        : tool_(tool), path_(path ? path : ""), sources_(std::move(sources))
    {
    }
    ~ToolOutput()
    {
        if (file_)
            std::fclose(file_);
    }
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // False (reported) when the output is a file of the source; checked for
    // every output before any is opened.
    bool Allowed() const
    {
        const std::string refusal = path_[0] ? SourceFileRefusal(path_, sources_) : std::string();
        if (!refusal.empty())
            std::fprintf(stderr, "%s: %s\n", tool_, refusal.c_str());
        return refusal.empty();
    }
    // Creates the file; false (reported) when it is refused or cannot be
    // created. A tool without this output (no path) succeeds and writes nothing.
    bool Open()
    {
        if (!path_[0])
            return true;
        if (!Allowed())
            return failed_ = true, false;
        std::string why;
        if (!pending_.Create(path_, &why)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_, why.c_str());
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
    bool Close()
    {
        if (!file_)
            return !failed_;
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        const int error = errno;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed)
            return Report(flushed ? errno : error);
        if (failed_)
            return false;
        std::string why;
        if (!pending_.Commit(&why)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_, why.c_str());
            failed_ = true;
            return false;
        }
        return true;
    }

private:
    bool Report(int error)
    {
        if (!failed_)
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_, std::strerror(error ? error : EIO));
        failed_ = true;
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        pending_.Discard();
        return false;
    }

    const char* tool_;
    const char* path_;
    std::vector<std::string> sources_;
    PendingFile pending_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Ends a run stopped by SIGINT, SIGTERM or SIGHUP: says so and gives the
// status a shell gives a program ended by the signal (its files are removed
// by their destructors).
inline int StoppedBySignal(const char* tool)
{
    std::fprintf(stderr, "%s: stopped by signal %d; the output was not written\n", tool, StopSignalNumber());
    return 128 + StopSignalNumber();
}

// Runs the program's body: an exception that reaches it (a path the standard
// library cannot take, memory that cannot be had) ends the program with its
// reason and status 1, never with an abort.
template <typename Body>
int RunToolMain(const char* tool, Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed for an unknown reason\n", tool);
    }
    return 1;
}
