// Bit reader of the MPEG audio decoder: most significant bit first, a 32-bit
// window refilled out of line. Reads past the end of the frame data give zero
// bits and are counted, so that a damaged frame is recognised afterwards.
#pragma once

#include <cstdint>

struct MpaBitReader {
    const uint8_t* data = nullptr;  // frame data after the header (and check word)
    int length = 0;                 // bytes of frame data
    int position = 0;               // next byte to load into the window
    uint32_t window = 0;            // bits not yet read, right-aligned
    int bitsLeft = 0;               // valid bits in the window
};

void MpaBitsStart(MpaBitReader& reader, const uint8_t* data, int length);
uint32_t MpaReadBitsRefill(MpaBitReader& reader, int count);

// Reads count (1..16) bits.
inline uint32_t MpaReadBits(MpaBitReader& reader, int count)
{
    if (reader.bitsLeft >= count) {
        reader.bitsLeft -= count;
        return (reader.window >> reader.bitsLeft) & ((1u << count) - 1);
    }
    return MpaReadBitsRefill(reader, count);
}

// Bits read so far (including any read past the end).
inline int MpaBitsRead(const MpaBitReader& reader) { return reader.position * 8 - reader.bitsLeft; }

inline bool MpaBitsOverrun(const MpaBitReader& reader) { return MpaBitsRead(reader) > reader.length * 8; }

// CRC-16 of the MPEG audio check word (polynomial 0x8005), over count bits
// of data starting at its first bit, continuing from crc.
uint32_t MpaCrcUpdate(uint32_t crc, const uint8_t* data, int bitCount);
