// Time stamps: 27 MHz ticks as the 33-bit 90 kHz base and 9-bit extension of
// the system layer, and their marker-bit coding in pack and PES headers.
#include "mpegenc/mux/mux_internal.h"

namespace {

constexpr int64_t kTicksPerBase = 300;  // 27 MHz ticks per 90 kHz tick

uint64_t Base(int64_t ticks) { return static_cast<uint64_t>(ticks < 0 ? 0 : ticks) / kTicksPerBase; }

}  // namespace

MuxTimeStamp MuxMakeTimeStamp(int64_t ticks, bool mpeg2)
{
    const uint64_t base = Base(ticks);
    MuxTimeStamp t;
    t.bit32 = static_cast<uint32_t>(base >> 32) & 1;
    t.low = static_cast<uint32_t>(base);
    t.extension = mpeg2 && ticks > 0 ? static_cast<uint32_t>(ticks % kTicksPerBase) : 0;
    return t;
}

int64_t MuxTimeStampValue(const MuxTimeStamp& t)
{
    return ((static_cast<int64_t>(t.bit32) << 32) + t.low) * kTicksPerBase + t.extension;
}

int MuxPutTimeStamp(uint8_t* out, int prefix, int64_t ticks)
{
    const uint64_t b = Base(ticks) & 0x1FFFFFFFFull;
    out[0] = static_cast<uint8_t>(prefix << 4 | (b >> 30 & 7) << 1 | 1);  // prefix, bits 32..30, marker
    out[1] = static_cast<uint8_t>(b >> 22);                               // bits 29..22
    out[2] = static_cast<uint8_t>((b >> 15 & 0x7F) << 1 | 1);             // bits 21..15, marker
    out[3] = static_cast<uint8_t>(b >> 7);                                // bits 14..7
    out[4] = static_cast<uint8_t>((b & 0x7F) << 1 | 1);                   // bits 6..0, marker
    return 5;
}

int MuxPutScr2(uint8_t* out, int64_t ticks)
{
    const uint64_t b = Base(ticks) & 0x1FFFFFFFFull;
    const uint32_t ext = ticks > 0 ? static_cast<uint32_t>(ticks % kTicksPerBase) : 0;
    out[0] =
        static_cast<uint8_t>(0x40 | (b >> 30 & 7) << 3 | 0x04 | (b >> 28 & 3));   // '01', bits 32..30, marker, 29..28
    out[1] = static_cast<uint8_t>(b >> 20);                                       // bits 27..20
    out[2] = static_cast<uint8_t>((b >> 15 & 0x1F) << 3 | 0x04 | (b >> 13 & 3));  // bits 19..15, marker, 14..13
    out[3] = static_cast<uint8_t>(b >> 5);                                        // bits 12..5
    out[4] = static_cast<uint8_t>((b & 0x1F) << 3 | 0x04 | (ext >> 7 & 3));       // bits 4..0, marker, extension 8..7
    out[5] = static_cast<uint8_t>((ext & 0x7F) << 1 | 1);                         // extension 6..0, marker
    return 6;
}
