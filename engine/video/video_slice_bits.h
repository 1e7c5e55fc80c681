// The decoder's reader (engine/video/video_bits.h) held in locals while one
// macroblock is read, so that its bits stay in registers: every routine that
// takes a SliceBits is inlined (always_inline) into the macroblock decoder,
// and its address never reaches code out of line.
//
// Within a run of bytes the window is 64 bits wide and refilled with eight
// bytes at once: at least 56 valid bits afterwards, without a branch on the
// count. Near the end of the run the decoder's reader fills it as it fills
// itself (BitsFill), which may take the next run or the zero bytes after the
// end of the input. Store hands the bits back in the reader's own form (25 to
// 32 valid bits, zero bits below them), returning the bytes read ahead to the
// run; Load takes them again (around out-of-line steps that read through the
// decoder's reader).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/video/video_bits.h"

struct SliceBits {
    VideoBitReader& r;
    uint64_t window;     // valid bits from the top; below them bits of the next byte, or zero
    uint32_t count;      // valid bits
    const uint8_t* ptr;  // next byte to enter the window
    uintptr_t lastLoad;  // the last address of an eight-byte load inside the run; 0 none

    explicit SliceBits(VideoBitReader& reader) : r(reader) { Load(); }
    SliceBits(const SliceBits&) = delete;
    SliceBits& operator=(const SliceBits&) = delete;

    [[gnu::always_inline]] void Load()
    {
        window = uint64_t(r.window) << 32;
        count = uint32_t(r.count);
        ptr = r.ptr;
        lastLoad = r.end - r.ptr >= 8 ? reinterpret_cast<uintptr_t>(r.end) - 8 : 0;
    }
    // Back into the reader, filled to 25..32 bits as BitsFill leaves it.
    [[gnu::always_inline]] void Store()
    {
        if (count > 24) {
            const uint32_t kept = 25 + ((count - 25) & 7);
            ptr -= (count - kept) >> 3;
            count = kept;
        }
        r.window = uint32_t(window >> 32) & ~uint32_t((uint64_t(1) << (32 - count)) - 1);
        r.count = int32_t(count);
        r.ptr = ptr;
        if (count <= 24)
            FillOutOfLine(r);
    }
    // At least 25 valid bits afterwards.
    [[gnu::always_inline]] void Refill()
    {
        if (reinterpret_cast<uintptr_t>(ptr) <= lastLoad) [[likely]] {
            uint64_t next;
            std::memcpy(&next, ptr, 8);
            window |= __builtin_bswap64(next) >> count;
            ptr += (63 - count) >> 3;
            count |= 56;
            return;
        }
        if (count < 25) {
            Store();
            Load();
        }
    }
    // The top n bits (1..25 after a Refill), not consumed.
    [[gnu::always_inline]] uint32_t Peek(uint32_t n) const { return uint32_t(window >> (64 - n)); }
    [[gnu::always_inline]] void Skip(uint32_t n)
    {
        window <<= n;
        count -= n;
    }
    // The next n bits (1..25), consumed.
    [[gnu::always_inline]] uint32_t Read(uint32_t n)
    {
        Refill();
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }

    [[gnu::noinline]] static void FillOutOfLine(VideoBitReader& reader) { BitsFill(reader); }
};
