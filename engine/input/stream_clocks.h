// The clocks of a program stream, read from its bytes without decoding: the
// packs' system clock and the pictures' presentation stamps of any MPEG-1 or
// MPEG-2 program stream (a DVD's navigation packs: nav_pack.h). Every length
// is checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/input/time_stamp.h"

// A picture whose access unit starts in a video packet with a presentation
// stamp (the stamp belongs to the first picture that starts in the packet).
struct StampedPicture {
    int64_t packOffset = -1;  // byte offset of its pack's start code in the bytes walked
    TimeStamp pts;
    int codingType = 0;  // 1 I, 2 P, 3 B; 0 when the header is cut off
};

// Walks the packs of a program stream in [data, data + size) from the first
// pack start code at or after `from` and calls `visit` for each stamped
// picture of video stream 0xE0 until it returns false. *firstScr (when given)
// receives the system clock of the first pack (-1 when none was found).
// Returns where a walk over the bytes that follow goes on: the start of the
// pack whose packet the end of the bytes cut off, the end of the packet at
// which `visit` stopped, or `size`.
std::size_t WalkStampedPictures(const uint8_t* data, std::size_t size, std::size_t from,
                                const std::function<bool(const StampedPicture&)>& visit, int64_t* firstScr = nullptr);
