// The progress of a long run on a terminal: one line on standard error,
// rewritten in place a few times a second, with the percent of the title or
// range done, the pictures a second and the time left, as ffmpeg shows it.
// When standard error is not a terminal (a log file, a pipe) nothing of it is
// written.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>

class ToolProgress {
public:
    // The first update is shown at once, the later ones four times a second.
    ToolProgress() : shown_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_ - std::chrono::seconds(1))
    {}
    ~ToolProgress() { Finish(); }
    ToolProgress(const ToolProgress&) = delete;
    ToolProgress& operator=(const ToolProgress&) = delete;

    // `pictures` of `total` done (a total of 0 or less: not known, no
    // percent and no time left).
    void Update(long long pictures, long long total)
    {
        if (!shown_)
            return;
        const Clock::time_point now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? pictures / seconds : 0;
        char line[160];
        int n = 0;
        if (total > 0) {
            const double done = pictures < total ? double(pictures) / double(total) : 1.0;
            n = std::snprintf(line, sizeof line, "%5.1f%%  ", 100 * done);
        }
        n += std::snprintf(line + n, sizeof line - n, "%lld pictures  %.1f pictures/s", pictures, rate);
        if (total > 0 && rate > 0 && pictures <= total) {
            const long long left = static_cast<long long>((total - pictures) / rate + 0.5);
            std::snprintf(line + n, sizeof line - n, "  %lld:%02lld:%02lld left", left / 3600, left / 60 % 60,
                          left % 60);
        }
        std::fprintf(stderr, "\r%s\033[K", line);
        std::fflush(stderr);
        written_ = true;
    }
    // Takes the line away, so that what the program says next starts on a
    // clean line.
    void Finish()
    {
        if (written_)
            std::fprintf(stderr, "\r\033[K");
        written_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    bool written_ = false;
    Clock::time_point start_, last_;
};
