// Program streams edited for the tests of broken clocks.
#pragma once

#include <string>

// The stream with the presentation stamp of every MPEG-2 video packet set to
// the first one's: a clock that stands still, which no search by time can
// use (and which the scan sees no jump in).
inline std::string StandingClock(std::string stream)
{
    const std::string video("\0\0\1\xE0", 4);
    auto stamped = [&](std::size_t i) {
        return stream.compare(i, 4, video) == 0 && (stream[i + 6] & 0xC0) == 0x80 && (stream[i + 7] & 0x80);
    };
    std::string first;
    for (std::size_t i = 0; i + 14 <= stream.size(); ++i) {
        if (!stamped(i))
            continue;
        if (first.empty())
            first = stream.substr(i + 9, 5);
        stream.replace(i + 9, 5, first);
    }
    return stream;
}
