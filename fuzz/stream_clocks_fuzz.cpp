// Fuzzes the readers of a source's clocks: every 2048-byte sector of the input
// read as a navigation pack, and the input walked as a program stream for
// its stamped pictures from each of its first offsets, and again in two
// pieces the way a seek reads it (the second going on where the first said).
// Seeds in fuzz/corpus/stream_clocks: the first sectors of a dvdauthor VOB
// and of an ffmpeg program stream; run with -max_len=32768.
#include <cstddef>
#include <cstdint>

#include "engine/input/nav_pack.h"
#include "engine/input/stream_clocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + 2048 <= size; at += 2048) {
        NavPack nav;
        if (ReadNavPack(data + at, &nav))
            (void)TicksFrom(nav.startPtm, nav.endPtm);
    }
    int64_t scr = 0;
    int pictures = 0;
    auto count = [&](const StampedPicture& p) {
        pictures += p.packOffset >= 0 && static_cast<std::size_t>(p.packOffset) < size ? 1 : 0;
        return true;
    };
    for (std::size_t from = 0; from < 4 && from < size; ++from)
        WalkStampedPictures(data, size, from, count, &scr);
    const std::size_t half = size / 2;
    const std::size_t resume = WalkStampedPictures(data, half, 0, count);
    if (resume <= half)
        WalkStampedPictures(data + resume, size - resume, 0, count);
    return 0;
}
