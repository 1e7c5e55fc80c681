/*
 * Implements the bit writer and the bit reader declared in the header. Put collects bits in the
 * accumulator and hands each 32-bit word to FlushWordWord, which stores it big-endian at `fill`.
 * Take first moves complete accumulator bytes into the buffer, then copies from `head` onward.
 * MakeRoom reclaims taken space by moving pending bytes to the front. The reader pulls the file in
 * kBitBufferSize windows, which GetBit, GetBits and SeekPattern walk most significant bit first.
 */
#include "mpegenc/common/bit_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/engine.h"

namespace {

// Makes room for `bytes` more at the end: taken bytes are dropped from the
// front first. Returns false (and marks the writer full, once, with the
// message) when the pending bytes already fill the buffer.
bool MakeRoom(BitWriter& w, std::size_t bytes)
{
    // Once the writer is full, every later byte or word is dropped, and the error is shown only
    // the first time.
    if (w.full)
        return false;
    if (w.fill + bytes <= w.buffer.size())
        return true;
    // Example: with a 1 MiB buffer, fill 1048575, head 1000 and bytes 4, the 1047575 pending bytes
    // move down and fill becomes 1047575.
    if (w.head > 0) {
        std::memmove(w.buffer.data(), w.buffer.data() + w.head, w.fill - w.head);
        w.fill -= w.head;
        w.head = 0;
        if (w.fill + bytes <= w.buffer.size())
            return true;
    }
    HostShowError("MPEGEnc: Data buffer full..");
    w.full = true;
    return false;
}

// Moves every complete byte of the accumulator into the buffer.
void FlushWholeBytes(BitWriter& w)
{
    while (w.used >= 8) {
        if (!MakeRoom(w, 1)) {
            // Complete bytes that find no room are dropped, and only the bits below a byte stay
            // counted.
            w.used &= 7;
            return;
        }
        w.used -= 8;
        // With used 12, used becomes 4 and the byte stored is accumulator bits 11..4.
        w.buffer[w.fill++] = static_cast<uint8_t>(w.accumulator >> w.used);
    }
    // Keeps only the low `used` bits, as Put's left shift expects.
    w.accumulator &= (uint64_t{1} << w.used) - 1;
}

}  // namespace

int BitWriterInit(BitWriter& w)
{
    w = BitWriter{};
    try {
        w.buffer.assign(kBitBufferSize, 0);
    } catch (const std::bad_alloc&) {
        HostShowError("MPEGEnc: Unable to allocate memory for bitstream");
        return 0;
    }
    return 1;
}

void BitWriterFree(BitWriter& w) { w = BitWriter{}; }

void BitWriterFlushWord(BitWriter& w)
{
    // Called when used is 32 or more, and Put leaves used at most 63 before the call. Example:
    // used 40 gives used 8; the top 32 bits form the word and the low 8 stay. The accumulator is
    // trimmed before the room check, so a full buffer loses the word but the counts stay
    // consistent.
    w.used -= 32;
    const uint32_t word = static_cast<uint32_t>(w.accumulator >> w.used);
    w.accumulator &= (uint64_t{1} << w.used) - 1;
    if (!MakeRoom(w, 4))
        return;
    uint8_t* out = w.buffer.data() + w.fill;
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    w.fill += 4;
}

void BitWriterAlign(BitWriter& w)
{
    // Example: used 13 puts 3 zero bits, which makes used 16.
    if (w.used % 8)
        BitWriterPut(w, 0, 8 - w.used % 8);
}

std::size_t BitWriterPending(const BitWriter& w) { return w.fill - w.head + static_cast<std::size_t>(w.used / 8); }

int BitWriterTake(BitWriter& w, uint8_t* dest, int n)
{
    if (n <= 0)
        return 0;
    // This lets bits put before BitWriterAlign be taken at once.
    FlushWholeBytes(w);
    const std::size_t count = std::min(static_cast<std::size_t>(n), w.fill - w.head);
    std::memcpy(dest, w.buffer.data() + w.head, count);
    w.head += count;
    // Resets to the start when everything is taken, so MakeRoom seldom has to move bytes.
    if (w.head == w.fill)
        w.head = w.fill = 0;
    return static_cast<int>(count);
}

// ---------------------------------------------------------------------------

namespace {

// Reads the next window; false (end flag set) when nothing more came.
bool Refill(BitReader& r)
{
    const std::size_t got = r.file ? std::fread(r.buffer.data(), 1, r.buffer.size(), r.file) : 0;
    r.position = 0;
    r.fill = got;
    if (got == 0) {
        r.end = true;
        return false;
    }
    return true;
}

}  // namespace

int BitReaderOpen(BitReader& r, const std::string& path)
{
    // Closes a file left open by earlier use, since the reset that follows would lose its handle.
    BitReaderClose(r);
    r = BitReader{};
    r.path = path;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) {
        HostShowError("MPEGEnc: Unable to open file " + path + " for reading.");
        return 0;
    }
    try {
        r.buffer.assign(kBitBufferSize, 0);
    } catch (const std::bad_alloc&) {
        BitReaderClose(r);
        HostShowError("MPEGEnc: Unable to allocate memory for bitstream file " + path + ".");
        return 0;
    }
    // An empty file counts as unreadable.
    if (!Refill(r)) {
        BitReaderClose(r);
        r.end = true;
        HostShowError("MPEGEnc: Unable to read from file " + path + ".");
        return 0;
    }
    return 1;
}

int BitReaderGetBit(BitReader& r, int* bit)
{
    if (r.end)
        return 0;
    *bit = (r.buffer[r.position] >> (r.bitsLeft - 1)) & 1;
    r.bitCount++;
    if (--r.bitsLeft == 0) {
        r.bitsLeft = 8;
        // When a refill fails, it sets `end`, and the next call returns 0.
        if (++r.position == r.fill)
            Refill(r);
    }
    return 1;
}

int BitReaderGetBits(BitReader& r, uint32_t* value, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        int bit = 0;
        if (!BitReaderGetBit(r, &bit))
            return 0;
        // Example: the bits 1, 0, 1 give 5. On failure, *value is left unchanged.
        v = (v << 1) | static_cast<uint32_t>(bit);
    }
    *value = v;
    return 1;
}

int BitReaderSeekPattern(BitReader& r, uint32_t pattern, int n)
{
    if (n < 1 || n > 32)
        return 0;
    // Shifting 1u by 32 is undefined, so 32 is handled separately.
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
    // Skips the rest of a partly read byte, and bitCount includes those skipped bits.
    while (r.bitsLeft != 8) {
        int bit = 0;
        if (!BitReaderGetBit(r, &bit))
            return 0;
    }
    uint32_t window = 0;
    if (n % 8 == 0) {
        // Whole bytes straight from the window: the same result as reading
        // them bit by bit, at the speed a scan over a whole file needs.
        for (int have = 0;; ++have) {
            // No match is accepted before n/8 bytes are read, so the zero window cannot match
            // early. The reader stops just after the pattern.
            if (have >= n / 8 && (window & mask) == (pattern & mask))
                return 1;
            if (r.end)
                return 0;
            window = (window << 8) | r.buffer[r.position];
            r.bitCount += 8;
            if (++r.position == r.fill)
                Refill(r);
        }
    }
    // After this first read, the window slides a byte at a time, so a match can only end n + 8k
    // bits past the alignment.
    if (!BitReaderGetBits(r, &window, n))
        return 0;
    while ((window & mask) != (pattern & mask)) {
        uint32_t next = 0;
        if (!BitReaderGetBits(r, &next, 8))
            return 0;
        window = (window << 8) | next;
    }
    return 1;
}

void BitReaderClose(BitReader& r)
{
    if (r.file)
        std::fclose(r.file);
    // Clearing the handle makes a second Close do nothing.
    r.file = nullptr;
}
