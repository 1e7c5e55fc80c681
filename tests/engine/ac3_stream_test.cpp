// Driving the AC-3 decoder with packets: frames split across calls, many
// frames in one call, CRC failures and broken frames, false sync words, the
// audio delay measurement at the first frame of a packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/ac3_decoder.h"
#include "tests/support/ac3_test_util.h"

namespace {
std::vector<std::pair<int, int>> delayCalls;
}

// Stand-in for the demultiplexer's drift measurement: records its calls.
void AudioDelayAdjust(int sampleRate, int heldSamples)
{
    delayCalls.emplace_back(sampleRate, heldSamples);
}

namespace {

struct Ac3Stream : ::testing::Test {
    std::vector<uint8_t> stereo;   // 2/0, 192 kbit/s: 768-byte frames
    std::vector<uint8_t> lowRate;  // 1/0, 32 kbit/s: 128-byte frames
    void SetUp() override
    {
        stereo = Ac3ReadFile(Ac3FixturePath("ac3_stereo_48_192.ac3"));
        lowRate = Ac3ReadFile(Ac3FixturePath("ac3_mono_48_32.ac3"));
        ASSERT_EQ(stereo.size() % 768, 0u);
        ASSERT_EQ(lowRate.size() % 128, 0u);
        ASSERT_GE(stereo.size(), 768u * 8);
        Ac3SetMixing(1.0, 1);
        Ac3Reset();
        delayCalls.clear();
    }
    static double Snr(const int16_t* ref, const int16_t* test, size_t n)
    {
        double s = 0, e = 0;
        for (size_t i = 0; i < n; i++) {
            s += double(ref[i]) * ref[i];
            e += double(ref[i] - test[i]) * (ref[i] - test[i]);
        }
        return 10 * std::log10(s / std::max(e, 1e-9));
    }
};

TEST_F(Ac3Stream, FrameSplitAtAnyOffsetDecodesTheSame)
{
    std::vector<uint8_t> three(stereo.begin(), stereo.begin() + 3 * 768);
    std::vector<int16_t> whole = Ac3DecodeAll(three, three.size());
    ASSERT_EQ(whole.size(), 3u * 1536 * 2);
    for (int cut = 1; cut < 2 * 768; cut += 7) {
        Ac3Reset();
        int check = 1;
        int first = Ac3DecodeBuffer(three.data(), cut, &check);
        std::vector<int16_t> got(Ac3Output(), Ac3Output() + first / 2);
        // Frames complete in the call that receives their last byte.
        EXPECT_EQ(first, cut / 768 * 6144) << "cut " << cut;
        int second = Ac3DecodeBuffer(three.data() + cut, int(three.size()) - cut, &check);
        got.insert(got.end(), Ac3Output(), Ac3Output() + second / 2);
        ASSERT_EQ(got, whole) << "cut " << cut;
    }
}

TEST_F(Ac3Stream, ByteByBytePacketsDecodeTheSame)
{
    std::vector<uint8_t> two(stereo.begin(), stereo.begin() + 2 * 768);
    std::vector<int16_t> whole = Ac3DecodeAll(two, two.size());
    Ac3Reset();
    EXPECT_EQ(Ac3DecodeAll(two, 1), whole);
}

TEST_F(Ac3Stream, TwoFramesInOnePacketGive12288Bytes)
{
    int check = 1;
    EXPECT_EQ(Ac3DecodeBuffer(stereo.data(), 2 * 768, &check), 12288);
}

TEST_F(Ac3Stream, OnePacketCompletingManyFramesKeepsThemAll)
{
    // 2048 bytes of 128-byte frames: 16 frames, twice what a fixed eight-frame buffer held.
    std::vector<int16_t> oneByOne;
    for (size_t at = 0; at < 2048; at += 128) {
        int check = 0;
        int bytes = Ac3DecodeBuffer(lowRate.data() + at, 128, &check);
        oneByOne.insert(oneByOne.end(), Ac3Output(), Ac3Output() + bytes / 2);
    }
    ASSERT_EQ(oneByOne.size(), 16u * 3072);
    Ac3Reset();
    int check = 0;
    ASSERT_EQ(Ac3DecodeBuffer(lowRate.data(), 2048, &check), 16 * 6144);
    EXPECT_EQ(0, std::memcmp(Ac3Output(), oneByOne.data(), oneByOne.size() * 2));
    // The whole file at once, with a partial frame held back from before.
    Ac3Reset();
    Ac3DecodeBuffer(lowRate.data(), 100, &check);
    int frames = int(lowRate.size() / 128);
    EXPECT_EQ(Ac3DecodeBuffer(lowRate.data() + 100, int(lowRate.size()) - 100, &check), frames * 6144);
}

TEST_F(Ac3Stream, CrcAcceptsIntactFramesAndRejectsAnyFlippedBit)
{
    const uint8_t* frame = stereo.data();
    ASSERT_TRUE(Ac3CheckFrameCrc(frame, 768));
    // Bits in the part crc1 covers (up to 5/8 of the frame) and in the part of crc2.
    for (int byte : {2, 3, 4, 5, 100, 479, 480, 600, 766, 767}) {
        std::vector<uint8_t> bad(frame, frame + 768);
        bad[byte] ^= 0x10;
        EXPECT_FALSE(Ac3CheckFrameCrc(bad.data(), 768)) << "byte " << byte;
    }
}

TEST_F(Ac3Stream, FrameFailingItsCrcGivesOneFrameOfSilence)
{
    std::vector<int16_t> clean = Ac3DecodeAll(stereo, 2048);
    for (int byte : {300, 700}) {  // under crc1, under crc2
        std::vector<uint8_t> damaged = stereo;
        damaged[3 * 768 + byte] ^= 0x01;
        Ac3Reset();
        std::vector<int16_t> got = Ac3DecodeAll(damaged, 2048);
        ASSERT_EQ(got.size(), clean.size()) << "the broken frame keeps its length";
        const size_t frame = 3072;
        EXPECT_TRUE(std::all_of(got.begin() + 3 * frame, got.begin() + 4 * frame, [](int16_t v) { return v == 0; }));
        EXPECT_EQ(0, std::memcmp(got.data(), clean.data(), 3 * frame * 2));
        // The next frame decodes (it starts from a cleared overlap); later ones
        // differ from the clean decode only by dither.
        EXPECT_GT(Snr(clean.data() + 4 * frame + 512, got.data() + 4 * frame + 512, frame - 512), 40.0);
        EXPECT_GT(Snr(clean.data() + 5 * frame, got.data() + 5 * frame, got.size() - 5 * frame), 60.0);
    }
}

TEST_F(Ac3Stream, FrameFailingItsChecksGivesOneFrameOfSilence)
{
    // A frame whose CRCs hold but that this decoder must not read: its bit
    // stream id is rewritten to 16 and crc1 found again for the changed part.
    std::vector<uint8_t> damaged = stereo;
    uint8_t* f = damaged.data() + 2 * 768;
    f[5] = static_cast<uint8_t>((f[5] & 0x07) | (16 << 3));  // bsid 16
    const int bytes58 = ((384 >> 1) + (384 >> 3)) * 2;
    for (uint32_t w = 0; w < 65536; w++) {
        f[2] = uint8_t(w >> 8);
        f[3] = uint8_t(w);
        if (Ac3FrameCrc(f + 2, bytes58 - 2) == 0) break;
    }
    ASSERT_TRUE(Ac3CheckFrameCrc(f, 768));
    std::vector<int16_t> got = Ac3DecodeAll(damaged, 2048);
    ASSERT_EQ(got.size(), stereo.size() / 768 * 3072);
    EXPECT_TRUE(std::all_of(got.begin() + 2 * 3072, got.begin() + 3 * 3072, [](int16_t v) { return v == 0; }));
    EXPECT_FALSE(std::all_of(got.begin() + 3 * 3072, got.begin() + 4 * 3072, [](int16_t v) { return v == 0; }));
}

TEST_F(Ac3Stream, FalseSyncWordsAndGarbageAreSkipped)
{
    std::vector<int16_t> clean = Ac3DecodeAll(stereo, 2048);
    // Garbage with sync words that carry a reserved rate or size code, one of
    // them hiding a second sync word in the bytes that follow it.
    std::vector<uint8_t> noisy = {0x00, 0x0B, 0x77, 0xC0, 0x00, 0xFF, 0x0B, 0x77, 0x3F, 0x12, 0x34,
                                  0x0B, 0x0B, 0x77, 0x0B, 0x77, 0xFF, 0x55, 0xFF};
    noisy.insert(noisy.end(), stereo.begin(), stereo.end());
    Ac3Reset();
    EXPECT_EQ(Ac3DecodeAll(noisy, 2048), clean);
}

TEST_F(Ac3Stream, TrueSampleRateIsReported)
{
    for (auto [name, rate] : {std::pair{"ac3_c31_44_256.ac3", 44100}, {"ac3_stereo_32_64.ac3", 32000},
                              {"ac3_stereo_48_192.ac3", 48000}}) {
        Ac3Reset();
        int got = 0;
        Ac3DecodeAll(Ac3ReadFile(Ac3FixturePath(name)), 2048, &got);
        EXPECT_EQ(got, rate) << name;
    }
}

TEST_F(Ac3Stream, DelayMeasuredAtTheFirstFrameStartingInAPacket)
{
    int check = 1;
    // The packet ends inside the second frame: one call, nothing produced before it.
    Ac3DecodeBuffer(stereo.data(), 768 + 100, &check);
    EXPECT_EQ(check, 0);
    ASSERT_EQ(delayCalls.size(), 1u);
    EXPECT_EQ(delayCalls[0], std::make_pair(48000, 0));
    // Next packet completes the held frame first, then starts the third.
    check = 1;
    Ac3DecodeBuffer(stereo.data() + 868, 768, &check);
    ASSERT_EQ(delayCalls.size(), 2u);
    EXPECT_EQ(delayCalls[1], std::make_pair(48000, 1536));
    // A packet in which no frame starts leaves the flag set.
    check = 1;
    Ac3DecodeBuffer(stereo.data() + 868 + 768, 10, &check);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(delayCalls.size(), 2u);
}

// Inputs found by the fuzz target, decoded as it does: packets of the size
// given by the first two bytes, frames decoded without their CRCs.
//  - A block rejected for a bandwidth code above 60 left that code behind,
//    and a later block that reused it ran the bit allocation past its arrays.
//  - A delta bit allocation segment naming bands outside the channel's range
//    read masking values that were never set.
const uint8_t kFuzzBandwidth[] = {
    0x92, 0xe6, 0xd4, 0xcb, 0x0b, 0x77, 0x78, 0x0b, 0x00, 0x00, 0x43, 0xe1, 0x06, 0xf0, 0x01, 0x0d,
    0xc8, 0x8f, 0xa2, 0x22, 0xea, 0x0c, 0x56, 0x6c, 0x3e, 0xa6, 0xa9, 0xf3, 0xe7, 0xea, 0x9f, 0x3e,
    0x7c, 0xf9, 0x84, 0x7b, 0xf9, 0xcc, 0x00, 0x54, 0xf8, 0xfe, 0x5c, 0xa6, 0xf8, 0x80, 0xb2, 0x7b,
    0xfc, 0xaf, 0x54, 0x01, 0x91, 0xbd, 0xfe, 0x75, 0x32, 0xfe, 0xb0, 0xc1, 0x83, 0x20, 0x17, 0x19,
    0x29, 0xf8, 0x5e, 0x7b, 0x72, 0x74, 0x8e, 0x28, 0x64, 0xd5, 0x55, 0x79, 0xc3, 0x0d, 0x00, 0xf8,
    0x55, 0x53, 0x46, 0x88, 0x8f, 0x4d, 0xb6, 0x34, 0xbb, 0x19, 0x2d, 0xc3, 0xfe, 0xff, 0x02, 0x83,
    0x0f, 0xe0, 0x69, 0x73, 0x11, 0x3e, 0x81, 0x01, 0x10, 0x1d, 0x28, 0xe7, 0xf3, 0xe9, 0x50, 0xff,
    0x12, 0x5c, 0x93, 0xb2, 0x32, 0x7b, 0x80, 0x01, 0xf9, 0x50, 0x8b, 0xe1, 0xba, 0xa9, 0x44, 0x88,
    0x1c, 0x00, 0x8b, 0xe1, 0x0b, 0x77, 0x78, 0x0b, 0x00, 0x00, 0x43, 0xe1, 0x06, 0xf0, 0x01, 0x0d,
    0xc8, 0x8f, 0xa2, 0x22, 0xea, 0x0c, 0x56, 0x6c, 0x3e, 0xa6, 0xa9, 0xf3, 0xe7, 0xea, 0x9f, 0x3e,
    0x7c, 0xf9, 0x84, 0x7b, 0xf9, 0xcc, 0x00, 0x54, 0xf8, 0xfe, 0x5c, 0xa6, 0xf8, 0x80, 0xb2, 0x7b,
    0xfc, 0xaf, 0x54, 0x01, 0x91, 0xbd, 0xfe, 0x75, 0x32, 0xfe, 0xb0, 0xc1, 0x83, 0x20, 0x17, 0x19,
    0x29, 0xf8, 0x5e, 0x7b, 0x72, 0x74, 0x8e, 0x28, 0x64, 0xd5, 0x55, 0x79, 0xc3, 0x0d, 0x00, 0xf8,
    0x55, 0x53, 0x46, 0x88, 0x8f, 0x4d, 0xb6, 0x34, 0xbb, 0x19, 0x2d, 0xc3, 0xfe, 0xff, 0x02, 0x83,
    0x0f, 0xe0, 0x69, 0x73, 0x11, 0x3e, 0x81, 0x01, 0x10, 0x1d, 0x28, 0xe7, 0xf3, 0xe9, 0x50, 0x20,
    0xe8, 0x6d, 0xf9, 0xea, 0x1b, 0x32, 0x50, 0x12, 0x15, 0x5c, 0x93, 0xb2, 0x32, 0x7b, 0x80, 0x01,
    0xf9, 0x50, 0x8b, 0xe1,
};
const uint8_t kFuzzDeltaBands[] = {
    0x08, 0x00, 0x0b, 0x77, 0xc0, 0x1f, 0x00, 0x40, 0x2f, 0x84, 0x2b, 0x01, 0x57, 0xf6, 0xaf, 0x5e,
    0x1b, 0xe3, 0x2f, 0xe6, 0xb4, 0x37, 0xd7, 0xc7, 0x5b, 0x9e, 0xe8, 0x45, 0xbf, 0x52, 0x5a, 0x95,
    0xa4, 0xe3, 0x80, 0x91, 0xec, 0x20, 0x55, 0x80, 0x30, 0x55, 0x56, 0x00, 0x44, 0x05, 0x1b, 0xec,
    0x2c, 0x5c, 0x7f, 0x21, 0xd7, 0x85, 0x5d, 0xfa, 0x9a, 0xef, 0x9f, 0x3e, 0x7c, 0xf9, 0xf3, 0xf5,
    0x4f, 0x9f, 0x3e, 0x03, 0x97, 0x64, 0xd1, 0x74, 0x96, 0x24, 0xfd, 0x93, 0x84, 0x41, 0xcf, 0x44,
    0x94, 0x00, 0x43, 0x3a, 0xc1, 0x1f, 0x56, 0x4b, 0x2e, 0xc0, 0x8c, 0x8f, 0x2b, 0x48, 0x50, 0xfc,
    0xf4, 0xf0, 0x00, 0x05, 0x67, 0x63, 0x18, 0x4c, 0xc8, 0x5c, 0x42, 0x6f, 0x05, 0x08, 0x88, 0x00,
    0xf1, 0x60, 0x0b, 0xfc, 0xa4, 0x87, 0xeb, 0xa8, 0xac, 0x46, 0xe4, 0x39, 0x68, 0x00, 0x00, 0x00,
    0xb9, 0x5b, 0x0b, 0x77, 0xc9, 0x01, 0x00, 0x00, 0x43, 0xe1, 0x06, 0xf0, 0x01, 0x0c, 0x4f, 0x88,
    0x61, 0x39, 0x70, 0x84, 0xd6, 0xa2, 0x43, 0x7c, 0xc2, 0x3d, 0xf3, 0x34, 0x37, 0xbf, 0xce, 0x2f,
    0xdf, 0x3f, 0x54, 0x40, 0x59, 0x3d, 0xfe, 0x19, 0x02, 0x1f, 0xbe, 0x3f, 0x70, 0xab, 0x99, 0x7f,
    0x24, 0x48, 0xca, 0xa8, 0xb5, 0xa6, 0xac, 0x64, 0xb7, 0x0b, 0x61, 0x79, 0x7f, 0x95, 0x50, 0x00,
    0xa8, 0x0b, 0x0b, 0x77, 0xab, 0x84, 0x29, 0xcf, 0x9f, 0xe7, 0xf8, 0xa2, 0x9e, 0x03, 0xbe, 0x6b,
    0xe7, 0xf8, 0xa2, 0x9e, 0x03, 0xbe, 0x6b, 0xe7, 0xf8, 0x1d, 0xbb, 0xf8, 0x56, 0x99, 0x06, 0xab,
    0xc0, 0xe7, 0xf8, 0x1d, 0xbb, 0x6b, 0xe7, 0xf8, 0xa2, 0x9e, 0x03, 0xbe, 0x6b, 0xe7, 0xf8, 0x9e,
    0x03, 0xbe, 0x6b, 0xe7, 0x9e, 0x03, 0xbe, 0x6b, 0xe7, 0xf8, 0x6b, 0xe7, 0xf8, 0xa2, 0x9e, 0x03,
    0xbe, 0x6b, 0xe7, 0xf8,
};

TEST_F(Ac3Stream, FuzzFindingsDecodeSafely)
{
    for (auto [input, size] : {std::pair{kFuzzBandwidth, sizeof kFuzzBandwidth},
                               std::pair{kFuzzDeltaBands, sizeof kFuzzDeltaBands}}) {
        int packet = 1 + ((input[0] << 8) | input[1]) % 4096;
        Ac3Reset();
        Ac3State().ignoreCrc = 1;
        for (size_t at = 2; at < size; at += packet) {
            int n = static_cast<int>(std::min<size_t>(packet, size - at));
            int check = 1;
            EXPECT_EQ(Ac3DecodeBuffer(input + at, n, &check) % 6144, 0);
        }
        Ac3State().ignoreCrc = 0;
    }
}

}  // namespace
