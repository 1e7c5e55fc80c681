// What every command-line program of the tree sets up before it works, and how
// it writes its output files: the engine's boxes go to standard error with
// their texts (the language texts are loaded, from the built-in file with the
// key store in memory), and a failed write is reported and ends the program
// with a non-zero status.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "platform/keystore.h"

// Prints every box as "[caption] text" on standard error and answers yes.
class ConsoleHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
    }
};

// Installs the console host and loads the language texts for the program's
// lifetime.
class ToolHost {
public:
    ToolHost()
    {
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

// A file the program writes (raw pictures, PCM). Every failure is reported once
// on standard error as "TOOL: cannot write PATH: reason".
class ToolOutput {
public:
    ToolOutput(const char* tool, const char* path) : tool_(tool), path_(path ? path : "") {}
    ~ToolOutput()
    {
        if (file_)
            std::fclose(file_);
    }
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // Creates the file; false (reported) when it cannot be created. A tool
    // without this output (no path) succeeds and writes nothing.
    bool Open()
    {
        if (path_[0] && !(file_ = std::fopen(path_, "wb")))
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
    // Flushes and closes; false (reported) when any write failed.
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
        return !failed_;
    }

private:
    bool Report(int error)
    {
        if (!failed_)
            std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_, std::strerror(error ? error : EIO));
        failed_ = true;
        return false;
    }

    const char* tool_;
    const char* path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};
