#include "engine/video/video_bits.h"

#include "engine/common/engine_state.h"
#include "engine/common/status.h"

VideoBitReader& VideoBits()
{
    static VideoBitReader reader;
    return reader;
}

uint32_t BitsFetchByte(VideoBitReader& r)
{
    while (r.ptr >= r.end) {
        if (r.padBytes == 0 && r.refill && r.refill(r))
            continue;
        // End of the input: zero bytes keep the window well defined. Once
        // four of them have entered, every real bit has been consumed.
        if (++r.padBytes > 4)
            EngineSetStatus(kStatusEndOfInput);
        if (r.padBytes > 1000000)
            r.padBytes = 1000;  // keeps the counter bounded
        return 0;
    }
    return *r.ptr++;
}

static void BitsStart(VideoBitReader& r)
{
    r.window = 0;
    r.count = 0;
    r.padBytes = 0;
    BitsFill(r);
    r.count = 32;
}

void BitsOpenMemory(const uint8_t* data, std::size_t size)
{
    VideoBitReader& r = VideoBits();
    r = VideoBitReader{};
    r.ptr = data;
    r.end = data + size;
    BitsStart(r);
}

void BitsOpenSource(BitsRefillFn refill, void* opaque)
{
    VideoBitReader& r = VideoBits();
    r = VideoBitReader{};
    r.refill = refill;
    r.opaque = opaque;
    BitsStart(r);
}
