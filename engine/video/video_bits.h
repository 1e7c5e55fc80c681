// Bit reader of the video elementary stream.
//
// The decoder reads a 32-bit window, most significant bit first, that holds
// 25 to 32 valid bits between calls. Code-table look-ups read the top bits of
// the window directly (BitsPeek) and consume them with BitsSkip; BitsRead,
// BitsRead32 and BitsReload refill the window one byte at a time.
//
// Bytes come from a run [ptr, end) of memory. When the run is used up, the
// out-of-line BitsFetchByte asks the installed refill routine for the next
// run: an elementary stream in memory (BitsOpenMemory) has none, a program
// stream's demultiplexer installs a routine that hands over the next video
// payload. At the end of the input the reader delivers zero bytes and sets
// EngineStatus 101 once every real byte has left the window (so the last
// bits of a stream are still decoded); a read error is the refill routine's
// to report (EngineStatus 102).
#pragma once

#include <cstddef>
#include <cstdint>

struct VideoBitReader;
// Points ptr/end of the reader at the next bytes of the input; returns false
// at the end of the input (or after an error, which it reports itself).
using BitsRefillFn = bool (*)(VideoBitReader& reader);

struct VideoBitReader {
    uint32_t window = 0;            // next 32 bits of the stream, MSB first
    int32_t count = 0;              // valid bits in window (25..32 between calls)
    const uint8_t* ptr = nullptr;   // next byte to enter the window
    const uint8_t* end = nullptr;   // end of the current run of bytes
    BitsRefillFn refill = nullptr;  // source of further runs; null: none
    void* opaque = nullptr;         // the refill routine's own data
    int32_t padBytes = 0;           // zero bytes delivered after the end of the input
};

// The decoder's reader (one per process, like the decoder).
VideoBitReader& VideoBits();

// Out of line: takes the next run of bytes (or a padding zero at the end).
uint32_t BitsFetchByte(VideoBitReader& r);

// Starts reading an elementary stream held in memory; the bytes must stay
// valid while the decoder reads them. Fills the window.
void BitsOpenMemory(const uint8_t* data, std::size_t size);
// Starts reading from a refill routine (the demultiplexer). Fills the window.
void BitsOpenSource(BitsRefillFn refill, void* opaque);

inline uint32_t BitsNextByte(VideoBitReader& r)
{
    if (r.ptr < r.end)
        return *r.ptr++;
    return BitsFetchByte(r);
}

inline void BitsFill(VideoBitReader& r)
{
    if (r.count > 24)
        return;
    if (r.end - r.ptr >= 4) {
        // As many whole bytes as fit below the valid bits, in one load.
        uint32_t next = uint32_t(r.ptr[0]) << 24 | uint32_t(r.ptr[1]) << 16 | uint32_t(r.ptr[2]) << 8 | r.ptr[3];
        int take = (32 - r.count) >> 3;
        r.window |= (next >> (32 - 8 * take)) << (32 - r.count - 8 * take);
        r.ptr += take;
        r.count += 8 * take;
        return;
    }
    while (r.count <= 24) {
        r.window |= BitsNextByte(r) << (24 - r.count);
        r.count += 8;
    }
}

// The top n bits of the window (1..32), not consumed.
inline uint32_t BitsPeek(const VideoBitReader& r, int n) { return r.window >> (32 - n); }

// Drops n bits (1..31).
inline void BitsSkip(VideoBitReader& r, int n)
{
    r.window <<= n;
    r.count -= n;
    BitsFill(r);
}

// The next n bits (1..31).
inline uint32_t BitsRead(VideoBitReader& r, int n)
{
    uint32_t value = r.window >> (32 - n);
    BitsSkip(r, n);
    return value;
}

// Drops the 32 bits of the window and fills it again from the next four bytes.
inline void BitsReload(VideoBitReader& r)
{
    r.window = 0;
    r.count = 0;
    BitsFill(r);
}

// The next 32 bits, consumed.
inline uint32_t BitsRead32(VideoBitReader& r)
{
    uint32_t value = r.window;
    BitsReload(r);
    return value;
}

// Bits left to the next byte boundary.
inline int BitsToByteBoundary(const VideoBitReader& r) { return r.count & 7; }
