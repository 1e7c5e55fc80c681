// The codec log's line list: every finished line the transcoding library
// logged since the program started, in arrival order, never shortened. The
// conversion worker appends; the codec log window copies on the GUI thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class CodecLogLines {
public:
    void Append(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // The lines from `first` on, copied under the lock, so a line is never
    // seen half-added.
    std::vector<std::string> CopyFrom(std::size_t first) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first >= lines_.size())
            return {};
        return {lines_.begin() + static_cast<std::ptrdiff_t>(first), lines_.end()};
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
