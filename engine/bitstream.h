// The video decoder's bit reader over the demultiplexer's 4096-byte input
// buffer. In a program stream it takes bytes only from video payloads (the
// demultiplexer walks the packets in between); in an elementary stream it reads
// the buffer straight. The window reads are inline; fetching a byte past the
// current payload or buffer, and the refill, are out of line.
#pragma once

#include <cstdint>

constexpr int kStreamBufferSize = 4096;

struct StreamBits {
    uint32_t window = 0;      // next bits of the stream, most significant first
    int32_t bitCount = 0;     // valid bits in the window (25..32 between calls)
    int32_t readPos = kStreamBufferSize;    // index into StreamBuffer; may run past its end
    int32_t payloadEnd = kStreamBufferSize; // end of the current video payload (program streams)
    int32_t fetchLimit = 0;   // bytes below this are fetched without a call
    int32_t ProgramStreamFlag = 0;
    alignas(16) uint8_t StreamBuffer[kStreamBufferSize];
};

extern StreamBits g_streamBits;

// The next byte for the window when the fast path cannot serve it.
uint32_t StreamFetchByteSlow();
void StreamReset();
// Empties the buffer and the window without reading (a new input position).
void StreamResetPositions();
// The next run of video bytes in the buffer, for a reader that keeps its own
// window: in a program stream the rest of the current video payload within the
// buffer (walking the packets in between), in an elementary stream the rest of
// the buffer. False once EngineStatus stops decoding (end of input, read error):
// bytes left in the buffer then are stale and never handed out.
bool StreamNextVideoRun(const uint8_t** begin, const uint8_t** end);
void StreamRefill();
void StreamNextPacket();
// Bypass the window: the next bytes at the read position, refilling as needed.
uint32_t StreamReadByte();
uint32_t StreamRead16();

inline uint32_t StreamFetchByte()
{
    StreamBits& s = g_streamBits;
    if (s.readPos < s.fetchLimit) return s.StreamBuffer[s.readPos++];
    return StreamFetchByteSlow();
}

inline void BitsFillWindow()
{
    StreamBits& s = g_streamBits;
    while (s.bitCount <= 24) {
        s.window |= StreamFetchByte() << (24 - s.bitCount);
        s.bitCount += 8;
    }
}

// The top n bits of the window (n 1..24 are always valid) without consuming them.
inline uint32_t BitsShow(int n) { return g_streamBits.window >> (32 - n); }
inline uint32_t BitsWindow() { return g_streamBits.window; }
inline int BitsCount() { return g_streamBits.bitCount; }

// Drops n bits (1..24 per step; larger counts are taken in two steps).
inline void BitsSkip(int n)
{
    StreamBits& s = g_streamBits;
    if (n > 24) {
        BitsSkip(16);
        n -= 16;
    }
    if (n <= 0) return;
    s.window <<= n;
    s.bitCount -= n;
    BitsFillWindow();
}

// The next n bits (1..31). The window guarantees 25 valid bits, so wider reads
// are put together from two.
inline uint32_t BitsRead(int n)
{
    StreamBits& s = g_streamBits;
    if (n > 24) {
        const uint32_t high = BitsRead(16);
        return (high << (n - 16)) | BitsRead(n - 16);
    }
    if (n <= 0) return 0;
    const uint32_t value = s.window >> (32 - n);
    s.window <<= n;
    s.bitCount -= n;
    BitsFillWindow();
    return value;
}

// The next 32 bits: the whole window, refilled with the following four bytes.
// Meant for byte-aligned reads such as start codes.
inline uint32_t BitsRead32()
{
    StreamBits& s = g_streamBits;
    const uint32_t value = s.window;
    s.window = 0;
    s.bitCount = 0;
    for (int i = 0; i < 4; ++i) s.window = (s.window << 8) | StreamFetchByte();
    s.bitCount = 32;
    return value;
}

inline void BitsReload() { (void)BitsRead32(); }
