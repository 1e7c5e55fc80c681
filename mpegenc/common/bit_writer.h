// Bit-level helpers of the built-in encoders and the multiplexer.
//
// BitWriter: the video encoder and the audio encoder each own one; coded bits
// go in most significant bit first and the multiplexer takes whole bytes out
// from the front. Bits collect in a 64-bit accumulator and reach the buffer in
// 32-bit words; BitWriterTake first moves every complete byte of the
// accumulator into the buffer, so after BitWriterAlign every bit put can be
// taken and the unit lengths the encoders report always add up to what is
// there.
//
// BitReader: reads a finished file back bit by bit through a 1 MiB window
// (the SVCD scan-offset pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr std::size_t kBitBufferSize = 1u << 20;  // bytes buffered at most

struct BitWriter {
    std::vector<uint8_t> buffer;  // kBitBufferSize bytes once initialised
    std::size_t head = 0;         // first byte not yet taken
    std::size_t fill = 0;         // end of the bytes written (head..fill are pending)
    uint64_t accumulator = 0;     // the newest `used` bits, right-aligned
    int used = 0;                 // bits in the accumulator, 0..63
    uint64_t bitCount = 0;        // every bit ever put
    bool full = false;            // the buffer overflowed; later words are lost
};

// Allocates the buffer; 1, or 0 after "MPEGEnc: Unable to allocate memory
// for bitstream" (shown through the host).
int BitWriterInit(BitWriter& w);
void BitWriterFree(BitWriter& w);

// Puts the low n bits of value (n 0..32); bits above n are masked off.
inline void BitWriterPut(BitWriter& w, uint32_t value, int n);
// Puts zero bits up to the next byte boundary.
void BitWriterAlign(BitWriter& w);
// Every bit ever put, as a floating value (rate control works in doubles).
inline double BitWriterCount(const BitWriter& w) { return static_cast<double>(w.bitCount); }
// Bytes that a take could return now: the buffer plus the complete bytes of
// the accumulator.
std::size_t BitWriterPending(const BitWriter& w);
// Moves up to n bytes from the front into dest; returns the count moved.
int BitWriterTake(BitWriter& w, uint8_t* dest, int n);

// Appends the accumulator's high 32 bits to the buffer (out of line).
void BitWriterFlushWord(BitWriter& w);

inline void BitWriterPut(BitWriter& w, uint32_t value, int n)
{
    if (n <= 0)
        return;
    const uint64_t masked = n >= 32 ? value : (value & ((1u << n) - 1u));
    w.accumulator = (w.accumulator << n) | masked;
    w.used += n;
    w.bitCount += static_cast<uint64_t>(n);
    if (w.used >= 32)
        BitWriterFlushWord(w);
}

struct BitReader {
    std::vector<uint8_t> buffer;
    std::size_t position = 0;  // current byte in the buffer
    int bitsLeft = 8;          // unread bits of the current byte, 8..1
    std::size_t fill = 0;      // bytes in the buffer
    uint64_t bitCount = 0;     // bits read
    std::FILE* file = nullptr;
    bool end = false;  // no more data
    std::string path;
};

// Opens the file and reads the first window; 1, or 0 with a message shown.
int BitReaderOpen(BitReader& r, const std::string& path);
// One bit into *bit; 1, or 0 at the end of the data.
int BitReaderGetBit(BitReader& r, int* bit);
// n bits (1..32), most significant first; 0 when the data ends first.
int BitReaderGetBits(BitReader& r, uint32_t* value, int n);
// Aligns to a byte, then reads until the last n bits read (n 1..32) equal the
// pattern's low n bits; 1 when found, 0 at the end of the data.
int BitReaderSeekPattern(BitReader& r, uint32_t pattern, int n);
inline int BitReaderAtEnd(const BitReader& r) { return r.end ? 1 : 0; }
void BitReaderClose(BitReader& r);
