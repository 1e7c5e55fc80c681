// The codec log: the transcoding library's messages, gathered into whole
// lines while a job runs, in a list that the main window owns and the codec
// log window follows.
//
// CodecLogCallback has the library's log callback signature. Codec threads
// log at the same time, so each thread builds its own line; a line is finished
// when the printed text ends it (not when the format string holds a line
// break), and only then is it appended to the list, under the list's lock.
// Messages of every level are kept. A finished line begins with "[%s @ %p]"
// (the logging object's item name and the address of its class record) when
// it came from an object of a class with an item name, and ends with its line
// break.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/codec_log_sink.h"

using LogCallback = void (*)(void*, int, const char*, va_list);

// The finished lines in arrival order (CodecLogList with CodecLogLock). Only
// ever appended to; readers copy what is new under the lock.
class CodecLogList {
public:
    void Append(std::string line);
    std::size_t Size() const;
    // The lines from index `from` on (none when there are no more).
    std::vector<std::string> LinesFrom(std::size_t from) const;
    // A sink that appends each line it is given, with a line break added.
    CodecLogSink Sink();

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// The list CodecLogCallback appends to: set once by the main window that owns
// it (null: finished lines are dropped).
void SetCodecLogTarget(CodecLogList* list);
CodecLogList* CodecLogTarget();

void CodecLogCallback(void* context, int level, const char* format, va_list arguments);

// Whether the library's default log callback prints its lines on standard
// error (the command-line programs show them only with --verbose). The
// codec log is fed whatever the choice.
void ShowLibraryLogLines(bool shown);

// Installs a log callback in the library and puts the saved one back when the
// job leaves, whichever way. The library offers no way to read its current
// callback: `restore` names the one to put back (null: the library's default).
class LogCallbackGuard {
public:
    LogCallbackGuard() = default;
    LogCallbackGuard(const LogCallbackGuard&) = delete;
    LogCallbackGuard& operator=(const LogCallbackGuard&) = delete;
    ~LogCallbackGuard() { Restore(); }
    // Nothing when codecLog is null.
    void Install(LogCallback codecLog, LogCallback restore);
    void Restore();

private:
    LogCallback saved_ = nullptr;
    bool installed_ = false;
};
