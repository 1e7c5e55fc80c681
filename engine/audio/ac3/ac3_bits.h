// Bit reader over one gathered AC-3 frame: a 64-bit cache filled with 32-bit
// big-endian words. Reading past the frame's end yields zeros and marks the
// reader overrun, which the decoder treats as a broken frame.
#pragma once

#include <cstdint>

struct Ac3BitReader {
    const uint8_t* pos;  // next word to load
    const uint8_t* end;  // end of the frame's bytes
    uint64_t cache;      // unread bits, most significant first
    int count;           // valid bits in cache
    int padding;         // zero bits put in after the end (never read by a sound frame)
};

void Ac3BitsStart(Ac3BitReader& br, const uint8_t* data, int bytes);
void Ac3BitsRefill(Ac3BitReader& br);

// True once a read has gone past the frame's end.
inline bool Ac3BitsOverrun(const Ac3BitReader& br) { return br.count < br.padding; }

// The next n bits (1 to 24).
inline uint32_t Ac3ReadBits(Ac3BitReader& br, int n)
{
    if (br.count < n)
        Ac3BitsRefill(br);
    uint32_t v = static_cast<uint32_t>(br.cache >> (64 - n));
    br.cache <<= n;
    br.count -= n;
    return v;
}

// The next n bits as a two's complement value.
inline int32_t Ac3ReadSigned(Ac3BitReader& br, int n)
{
    if (br.count < n)
        Ac3BitsRefill(br);
    int32_t v = static_cast<int32_t>(static_cast<int64_t>(br.cache) >> (64 - n));
    br.cache <<= n;
    br.count -= n;
    return v;
}
