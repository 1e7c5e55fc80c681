// Codec log lines: formatting each message piece into a growing per-thread
// buffer, building lines per thread, appending finished ones to the list.
#include "app/core/codec_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::atomic<CodecLogList*> g_target{nullptr};

// The line a thread is building and the buffer its pieces are formatted into.
struct ThreadLine {
    std::string text;
    bool line_start = true;
    std::vector<char> piece = std::vector<char>(512);
};

ThreadLine& CurrentThreadLine()
{
    thread_local ThreadLine line;
    return line;
}

// The message as printed (vsnprintf), however long; -1 when it cannot be formatted.
int FormatPiece(std::vector<char>& buffer, const char* format, va_list arguments)
{
    va_list first;
    va_copy(first, arguments);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, first);
    va_end(first);
    if (length < 0 || static_cast<size_t>(length) < buffer.size())
        return length;
    buffer.resize(static_cast<size_t>(length) + 1);
    va_list second;
    va_copy(second, arguments);
    const int again = std::vsnprintf(buffer.data(), buffer.size(), format, second);
    va_end(second);
    return again;
}

// "[%s @ %p]" of an object whose first member points to a class record with an
// item name; empty otherwise.
std::string LinePrefix(void* context)
{
    if (!context)
        return {};
    const AVClass* record = *static_cast<const AVClass* const*>(context);
    if (!record || !record->item_name)
        return {};
    const char* name = record->item_name(context);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "[%s @ %p]", name ? name : "", static_cast<const void*>(record));
    return prefix;
}

void FinishLine(ThreadLine& line)
{
    if (CodecLogList* list = g_target.load(std::memory_order_acquire))
        list->Append(std::move(line.text));
    line.text.clear();
    line.line_start = true;
}

}  // namespace

void CodecLogList::Append(std::string line)
{
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
}

std::size_t CodecLogList::Size() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lines_.size();
}

std::vector<std::string> CodecLogList::LinesFrom(std::size_t from) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (from >= lines_.size())
        return {};
    return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

CodecLogSink CodecLogList::Sink()
{
    return [this](const std::string& line) { Append(line + "\n"); };
}

void SetCodecLogTarget(CodecLogList* list) { g_target.store(list, std::memory_order_release); }

CodecLogList* CodecLogTarget() { return g_target.load(std::memory_order_acquire); }

void CodecLogCallback(void* context, int /*level: every level is kept*/, const char* format, va_list arguments)
{
    if (!format)
        return;
    ThreadLine& line = CurrentThreadLine();
    const int length = FormatPiece(line.piece, format, arguments);
    if (length <= 0)
        return;
    // Each line break the library printed finishes a line; the rest waits
    // for the pieces that follow.
    const char* text = line.piece.data();
    const char* end = text + length;
    while (text < end) {
        if (line.line_start) {
            line.text = LinePrefix(context);
            line.line_start = false;
        }
        const char* lineBreak = std::find(text, end, '\n');
        const bool finished = lineBreak != end;
        line.text.append(text, finished ? lineBreak + 1 : end);
        text = finished ? lineBreak + 1 : end;
        if (finished)
            FinishLine(line);
    }
}

void ShowLibraryLogLines(bool shown) { av_log_set_level(shown ? AV_LOG_INFO : AV_LOG_QUIET); }

void LogCallbackGuard::Install(LogCallback codecLog, LogCallback restore)
{
    if (!codecLog)
        return;
    saved_ = restore ? restore : av_log_default_callback;
    av_log_set_callback(codecLog);
    installed_ = true;
}

void LogCallbackGuard::Restore()
{
    if (installed_)
        av_log_set_callback(saved_);
    installed_ = false;
}
