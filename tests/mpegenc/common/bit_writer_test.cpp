// The encoders' bit writer and the scan-offset pass's bit reader, against a
// bit string kept in the test.
#include "mpegenc/common/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "tests/support/recording_host.h"

namespace {

// Appends the low n bits of value to a string of '0'/'1'.
void AppendBits(std::string& bits, uint32_t value, int n)
{
    // Walks from the highest of the n bits down, so value 5 with n 4 appends "0101", the order in
    // which the writer is expected to put bits into bytes.
    for (int i = n - 1; i >= 0; --i)
        bits.push_back(((value >> i) & 1) ? '1' : '0');
}

// Each byte becomes eight characters, most significant bit first, so bytes taken from the writer
// compare directly with the string built by AppendBits.
std::string BytesToBits(const std::vector<uint8_t>& bytes)
{
    std::string bits;
    for (uint8_t b : bytes)
        AppendBits(bits, b, 8);
    return bits;
}

// mkstemp replaces the X's with a unique suffix and creates the file empty; the descriptor is
// closed at once, so the path names a zero-length file that a test fills or uses as the empty
// input.
std::string TempPath()
{
    char name[] = "/tmp/kestomar-bits-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    return name;
}

TEST(BitWriter, RandomPutsTakenInPiecesGiveTheBitString)
{
    RecordingHost host;
    BitWriter w;
    ASSERT_EQ(BitWriterInit(w), 1);
    std::mt19937 rng(7);
    std::string expected;
    std::vector<uint8_t> taken;
    for (int round = 0; round < 20000; ++round) {
        // Widths run from 1 to 32 bits, so puts both inside one byte and across several bytes are
        // covered.
        const int n = 1 + static_cast<int>(rng() % 32);
        const uint32_t value = static_cast<uint32_t>(rng());  // bits above n must be ignored
        BitWriterPut(w, value, n);
        // The mask is built only below 32, because 1u << 32 is undefined; a 32-bit put keeps the
        // whole value.
        AppendBits(expected, n == 32 ? value : value & ((1u << n) - 1), n);
        if (rng() % 7 == 0) {
            uint8_t piece[64];
            // A take may return fewer bytes than asked, so only the got bytes are appended.
            const int got = BitWriterTake(w, piece, 1 + static_cast<int>(rng() % 64));
            taken.insert(taken.end(), piece, piece + got);
        }
    }
    BitWriterAlign(w);
    // The writer pads with zero bits to a byte boundary, and the expected string is padded the
    // same way: 13 bits become 16.
    expected.resize((expected.size() + 7) / 8 * 8, '0');
    EXPECT_EQ(BitWriterCount(w), static_cast<double>(expected.size()));
    // After the alignment every byte put can be taken: nothing stays behind
    // in the accumulator.
    EXPECT_EQ(BitWriterPending(w) + taken.size(), expected.size() / 8);
    std::vector<uint8_t> rest(BitWriterPending(w));
    EXPECT_EQ(BitWriterTake(w, rest.data(), static_cast<int>(rest.size())), static_cast<int>(rest.size()));
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(BytesToBits(taken), expected);
    EXPECT_TRUE(host.boxes.empty());
}

TEST(BitWriter, OverflowIsReportedOnceAndNothingPastTheBufferIsWritten)
{
    RecordingHost host;
    BitWriter w;
    ASSERT_EQ(BitWriterInit(w), 1);
    // Each put adds four bytes, so this asks for 40 bytes more than the buffer holds.
    for (std::size_t i = 0; i < kBitBufferSize / 4 + 10; ++i)
        BitWriterPut(w, 0xA5A5A5A5u, 32);
    EXPECT_TRUE(w.full);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "MPEGEnc: Data buffer full..");
    EXPECT_LE(w.fill, kBitBufferSize);
}

TEST(BitReader, ReadsBackAndFindsStartCodesAcrossItsWindow)
{
    RecordingHost host;
    const std::string path = TempPath();
    // Start codes placed so that one straddles the 1 MiB window boundary.
    std::vector<uint8_t> data(kBitBufferSize + 4096, 0xFF);
    // The middle start code begins two bytes before the window's end, so its four bytes are split
    // across two windows.
    const std::size_t places[] = {10, kBitBufferSize - 2, kBitBufferSize + 1000};
    for (std::size_t at : places) {
        data[at] = 0;
        data[at + 1] = 0;
        data[at + 2] = 1;
        data[at + 3] = 0xB3;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);

    BitReader r;
    ASSERT_EQ(BitReaderOpen(r, path), 1);
    uint32_t v = 0;
    // The file starts with 0xFF, so its first three bits read as 7.
    ASSERT_EQ(BitReaderGetBits(r, &v, 3), 1);
    EXPECT_EQ(v, 7u);
    for (std::size_t at : places) {
        ASSERT_EQ(BitReaderSeekPattern(r, 0x000001B3u, 32), 1);
        // After a match the count stands just past the code: the code at byte 10 leaves it at 112.
        EXPECT_EQ(r.bitCount, (at + 4) * 8);
    }
    // A short pattern compares only its own bits.
    ASSERT_EQ(BitReaderSeekPattern(r, 0xFFFF, 16), 1);
    EXPECT_EQ(BitReaderSeekPattern(r, 0x000001B3u, 32), 0);
    EXPECT_EQ(BitReaderAtEnd(r), 1);
    EXPECT_EQ(BitReaderGetBits(r, &v, 1), 0);
    BitReaderClose(r);
    std::remove(path.c_str());
    EXPECT_TRUE(host.boxes.empty());
}

TEST(BitReader, MissingAndEmptyFilesFailWithTheirMessages)
{
    RecordingHost host;
    BitReader r;
    // A path that cannot be opened and a file that opens but holds no bytes give two different
    // messages, checked below in order.
    EXPECT_EQ(BitReaderOpen(r, "/nonexistent/file.mpg"), 0);
    const std::string empty = TempPath();
    EXPECT_EQ(BitReaderOpen(r, empty), 0);
    std::remove(empty.c_str());
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].text, "MPEGEnc: Unable to open file /nonexistent/file.mpg for reading.");
    EXPECT_EQ(host.boxes[1].text, "MPEGEnc: Unable to read from file " + empty + ".");
}

}  // namespace
