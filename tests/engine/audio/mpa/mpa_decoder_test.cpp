// MPEG audio layer I/II decoder: headers, frame gathering, decoding of
// streams from ffmpeg and twolame against mpg123, layer I frames packed here
// against the standard's synthesis written out directly, damaged frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "engine/audio/mpa/mpa_internal.h"
#include "tests/support/mpa_fixture_util.h"

namespace {

// One recorded call of the drift measurement: the sample rate and the held sample count the
// decoder passed to RecordDelay.
struct DelayCall {
    int sampleRate;
    int heldSamples;
};
// Global and kept between tests, so each test that reads it clears it first.
std::vector<DelayCall> g_delayCalls;

// Passed in as the drift measurement: records its calls.
void RecordDelay(int sampleRate, int heldSamples) { g_delayCalls.push_back({sampleRate, heldSamples}); }

// Decodes data fed in pieces of at most piece bytes; returns all PCM.
std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& data, std::size_t piece, int* rate = nullptr)
{
    // Each decode starts from a reset decoder, so the MpaState() counters that callers read
    // afterwards count this stream alone.
    MpaReset();
    std::vector<int16_t> pcm;
    int sampleRate = 0;
    // The last piece takes what is left: 4000 bytes in pieces of 1500 are fed as 1500, 1500 and
    // 1000.
    for (std::size_t pos = 0; pos < data.size(); pos += piece) {
        const int length = static_cast<int>(std::min(piece, data.size() - pos));
        // The return value is a byte count of 16-bit PCM in MpaOutput(), halved to get values;
        // each call's output is copied before the next call is made.
        const int bytes = MpaDecodeBuffer(data.data() + pos, length, &sampleRate, nullptr);
        pcm.insert(pcm.end(), MpaOutput(), MpaOutput() + bytes / 2);
    }
    // Only the rate written by the last call is reported.
    if (rate != nullptr)
        *rate = sampleRate;
    return pcm;
}

// Only the common prefix is compared; callers check the lengths separately.
int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Packs four stream bytes little-endian, so the first byte of the stream is the low byte of the
// word; b3 is widened first because shifting an int 0xFF left by 24 would overflow.
uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return b0 | (b1 << 8) | (b2 << 16) | (static_cast<uint32_t>(b3) << 24);
}

// ---------------------------------------------------------------- headers

TEST(MpaHeader, LengthsAndValidity)
{
    // One header word with the validity and parsed fields it should give; the numeric fields are
    // only checked when valid is true.
    struct Case {
        uint8_t b[4];
        bool valid;
        int layer, bitRate, sampleRate, frameLength, channels;
    };
    // The frameLength column is the frame size minus the 4 header bytes: 576 - 4 = 572 for layer
    // II at 192k and 48 kHz, 384 - 4 = 380 for layer I, and 144 * 128000 / 44100 = 417 bytes,
    // minus 4 = 413, for layer III.
    const Case cases[] = {
        {{0xFF, 0xFD, 0xA4, 0x04}, true, 2, 192, 48000, 572, 2},  // MPEG-1 layer II 192k 48 kHz
        {{0xFF, 0xFF, 0xC4, 0x00}, true, 1, 384, 48000, 380, 2},  // layer I 384k 48 kHz: 384 bytes
        {{0xFF, 0xFF, 0xC6, 0x00}, true, 1, 384, 48000, 384, 2},  // the same padded: 388 bytes
        {{0xFF, 0xF5, 0x84, 0xC0}, true, 2, 64, 24000, 380, 1},   // ID 0, 24 kHz 64k: 384 bytes
        {{0xFF, 0xFB, 0x90, 0x00}, true, 3, 128, 44100, 413, 2},  // layer III 128k 44.1 kHz
        {{0xFF, 0xFD, 0x04, 0x04}, false, 0, 0, 0, 0, 0},         // free format
        {{0xFF, 0xFD, 0xF4, 0x04}, false, 0, 0, 0, 0, 0},         // bit-rate index 15
        {{0xFF, 0xFD, 0xAC, 0x04}, false, 0, 0, 0, 0, 0},         // sampling-rate index 3
        {{0xFF, 0xF9, 0xA4, 0x04}, false, 0, 0, 0, 0, 0},         // layer 00
        {{0xFF, 0xE5, 0xA4, 0x04}, false, 0, 0, 0, 0, 0},         // 11-bit sync only
    };
    for (const Case& c : cases) {
        const uint32_t word = Word(c.b[0], c.b[1], c.b[2], c.b[3]);
        // ASSERT stops at the first word whose validity is wrong and prints it in hex, since
        // parsing an invalid word is not tested.
        ASSERT_EQ(MpaHeaderIsValid(word), c.valid) << std::hex << word;
        if (!c.valid)
            continue;
        MpaFrameHeader h;
        MpaParseHeader(h, word);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.bitRate, c.bitRate);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.frameLength, c.frameLength) << std::hex << word;
        EXPECT_EQ(h.channels, c.channels);
    }
}

TEST(MpaHeader, DescribeFindsTheFirstHeader)
{
    // Reused by every call below; after a call that returns 0 its contents are not checked.
    char text[64] = "";
    // 44.1 kHz joint stereo after sync-like bytes that are no header.
    const uint8_t joint[] = {0x00, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFD, 0x90, 0x44, 0x00};
    // A return of 1 means a header was found; the first word that passes is at offset 5, and its
    // joint stereo mode is reported as "Stereo".
    EXPECT_EQ(MpaDescribe(text, sizeof text, joint, sizeof joint), 1);
    EXPECT_STREQ(text, "44100Hz Stereo");
    // The header starts at offset 1, after one junk byte; its mode bits mark a single channel.
    const uint8_t mono[] = {0x12, 0xFF, 0xFD, 0xA4, 0xC4};
    EXPECT_EQ(MpaDescribe(text, sizeof text, mono, sizeof mono), 1);
    EXPECT_STREQ(text, "48000Hz Mono");
    // The first word has bit-rate index 15, like the invalid case in the header table, and no
    // later offset forms a valid header, so 0 comes back.
    const uint8_t none[] = {0xFF, 0xFD, 0xF4, 0x04, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(MpaDescribe(text, sizeof text, none, sizeof none), 0);
    // With 3 bytes, the header at offset 1 is cut short, so nothing is found.
    EXPECT_EQ(MpaDescribe(text, sizeof text, mono, 3), 0);
}

// ------------------------------------------------------- real streams

class MpaStream : public ::testing::TestWithParam<const char*> {};

TEST_P(MpaStream, MatchesMpg123WithinOne)
{
    // Each fixture is a pair: the .mp2 stream and the .raw samples mpg123 decoded from it.
    const std::string base = MpaFixtureDir() + "/" + GetParam();
    const std::vector<uint8_t> stream = MpaReadFile(base + ".mp2");
    std::vector<int16_t> reference = MpaReadPcm(base + ".raw");
    ASSERT_FALSE(stream.empty()) << base;
    ASSERT_FALSE(reference.empty()) << base;
    // For mono streams the decoder writes interleaved pairs with the single channel in both, so
    // each reference value is doubled to match.
    if (std::string(GetParam()).find("_mono_") != std::string::npos) {
        std::vector<int16_t> both;
        for (int16_t v : reference) {
            both.push_back(v);
            both.push_back(v);
        }
        reference.swap(both);
    }
    int rate = 0;
    // Pieces of 2025 bytes do not line up with frame boundaries, so frames are gathered across
    // calls.
    const std::vector<int16_t> ours = DecodeAll(stream, 2025, &rate);
    EXPECT_EQ(ours.size(), reference.size());
    // Samples may differ from mpg123 by at most one step of rounding.
    EXPECT_LE(MaxDifference(ours, reference), 1);
    EXPECT_EQ(MpaState().framesDropped, 0);
    // find('_', 4) skips the underscore inside "mpa_" and finds the one after the tool name; for
    // "mpa_ffmpeg_48000_stereo_384" that is index 10, and stoi reads "48000" up to the next
    // underscore.
    EXPECT_EQ(rate, std::stoi(std::string(GetParam()).substr(std::string(GetParam()).find('_', 4) + 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MpaStream,
    ::testing::Values("mpa_ffmpeg_48000_stereo_384", "mpa_ffmpeg_48000_stereo_64", "mpa_ffmpeg_48000_mono_160",
                      "mpa_ffmpeg_44100_stereo_192", "mpa_ffmpeg_44100_mono_64", "mpa_ffmpeg_32000_stereo_96",
                      "mpa_ffmpeg_32000_mono_128", "mpa_ffmpeg_24000_stereo_96", "mpa_ffmpeg_24000_mono_32",
                      "mpa_ffmpeg_22050_stereo_64", "mpa_ffmpeg_22050_mono_48", "mpa_ffmpeg_16000_stereo_48",
                      "mpa_ffmpeg_16000_mono_24", "mpa_twolame_48000_joint_128", "mpa_twolame_44100_joint_160_crc",
                      "mpa_twolame_48000_stereo_192_crc", "mpa_twolame_32000_mono_64_crc",
                      "mpa_twolame_24000_joint_64_crc", "mpa_twolame_48000_dual_256"));

// Bit rates that ISO/IEC 11172-3 does not list for their mode, as encoders
// write them (a mono VideoCD track at 224 kbit/s): decoded like the rest.
INSTANTIATE_TEST_SUITE_P(UnlistedRates, MpaStream,
                         ::testing::Values("mpa_ffmpeg_48000_mono_224", "mpa_ffmpeg_48000_mono_384",
                                           "mpa_ffmpeg_44100_mono_256", "mpa_ffmpeg_44100_mono_320",
                                           "mpa_ffmpeg_32000_mono_224", "mpa_ffmpeg_48000_stereo_32",
                                           "mpa_ffmpeg_44100_stereo_48", "mpa_ffmpeg_48000_stereo_80",
                                           "mpa_ffmpeg_32000_stereo_56"));

TEST(MpaGather, SplitAtEveryByteDecodesTheSame)
{
    std::vector<uint8_t> stream = MpaReadFile(MpaFixtureDir() + "/mpa_twolame_44100_joint_160_crc.mp2");
    ASSERT_GT(stream.size(), 1600u);
    // The cut falls after three whole frames of 522 bytes, and five junk bytes come before them.
    stream.resize(1600);  // three frames and a part of the fourth, with junk in front
    stream.insert(stream.begin(), {0xFF, 0xFF, 0xF0, 0x00, 0xFF});
    const std::vector<int16_t> whole = DecodeAll(stream, stream.size());
    // Three whole frames of 1152 stereo pairs give 2304 values each; the partial fourth gives
    // nothing.
    ASSERT_EQ(whole.size(), 3u * 2304u);
    for (std::size_t split = 1; split < stream.size(); split++) {
        // Each split is decoded from a reset decoder, so no gathered bytes carry over from the
        // previous split.
        MpaReset();
        int rate = 0;
        const int first = MpaDecodeBuffer(stream.data(), static_cast<int>(split), &rate, nullptr);
        std::vector<int16_t> pcm(MpaOutput(), MpaOutput() + first / 2);
        const int second =
            MpaDecodeBuffer(stream.data() + split, static_cast<int>(stream.size() - split), &rate, nullptr);
        pcm.insert(pcm.end(), MpaOutput(), MpaOutput() + second / 2);
        ASSERT_EQ(pcm, whole) << "split at " << split;
        // Each frame comes out of the call that completes it.
        const std::size_t framesBefore = split <= 5 ? 0 : std::min<std::size_t>(3, (split - 5) / 522);
        ASSERT_EQ(static_cast<std::size_t>(first / 2), 2304 * (framesBefore)) << "split at " << split;
    }
}

TEST(MpaGather, DelayAdjustAtTheFirstFrameStartOfACall)
{
    const std::vector<uint8_t> stream = MpaReadFile(MpaFixtureDir() + "/mpa_ffmpeg_48000_stereo_384.mp2");
    ASSERT_GT(stream.size(), 4000u);
    MpaReset();
    g_delayCalls.clear();
    int rate = 0;
    // pending set asks the decoder for one measurement; it clears pending after calling
    // RecordDelay.
    AudioDelayCheck check{RecordDelay, true};
    // The first call ends inside the first frame: no frame starts after any output.
    MpaDecodeBuffer(stream.data(), 100, &rate, &check);
    // Exactly one call is made even though no frame was completed, and its held count is 0.
    ASSERT_EQ(g_delayCalls.size(), 1u);
    EXPECT_EQ(g_delayCalls[0].sampleRate, 48000);
    EXPECT_EQ(g_delayCalls[0].heldSamples, 0);
    EXPECT_FALSE(check.pending);
    // The next call completes frame 1 and starts frame 2 after 1152 pairs.
    check.pending = true;
    MpaDecodeBuffer(stream.data() + 100, 1500, &rate, &check);
    ASSERT_EQ(g_delayCalls.size(), 2u);
    // At 384 kbit/s and 48 kHz a frame is 144 * 384000 / 48000 = 1152 bytes, so frame 2 starts at
    // byte 1152, inside this call's bytes 100 to 1599, after frame 1's 1152 pairs have been
    // output.
    EXPECT_EQ(g_delayCalls[1].heldSamples, 1152);
    EXPECT_FALSE(check.pending);
}

// ------------------------------------------------- damaged and dropped

TEST(MpaDamage, BadCheckWordGivesOneFrameOfSilence)
{
    const std::vector<uint8_t> stream = MpaReadFile(MpaFixtureDir() + "/mpa_twolame_48000_stereo_192_crc.mp2");
    // Frames here are 576 bytes, so six whole frames are needed for the damage at frame 2 and the
    // frames around it.
    ASSERT_GT(stream.size(), 6u * 576u);
    const std::vector<int16_t> clean = DecodeAll(stream, 4096);
    std::vector<uint8_t> damaged = stream;
    // Byte 7 of the frame comes after the 4 header bytes and the 2-byte check word, so the flipped
    // bit falls in checked side information.
    damaged[2 * 576 + 7] ^= 0x10;  // in the bit allocation of frame 2
    const std::vector<int16_t> pcm = DecodeAll(damaged, 4096);
    // The dropped frame still produces its full length, so the total does not change.
    ASSERT_EQ(pcm.size(), clean.size());
    EXPECT_EQ(MpaState().framesDropped, 1);
    for (std::size_t i = 0; i < pcm.size(); i++) {
        // 1152 stereo pairs per frame give 2304 values.
        const std::size_t frame = i / 2304;
        if (frame == 2) {
            ASSERT_EQ(pcm[i], 0) << i;
        } else if (frame != 3) {  // frame 3 starts with a fresh filter history
            ASSERT_EQ(pcm[i], clean[i]) << i;
        }
    }
}

TEST(MpaDamage, UndecodableFramesKeepTheirLength)
{
    // Frames that are recognised but give no samples: layer III frames
    // become silence of their length. A layer II frame that claims more bits
    // than it holds does too.
    struct Case {
        uint8_t b1, b2, b3;
        // PCM values expected per frame: 1152 pairs for MPEG-1 layer III, and 576 pairs for MPEG-2
        // layer III.
        int values;
    };
    const Case cases[] = {
        {0xFB, 0x94, 0x00, 2304},  // MPEG-1 layer III 128k 48 kHz
        {0xF3, 0x84, 0x00, 1152},  // MPEG-2 layer III 64k 24 kHz
    };
    for (const Case& c : cases) {
        MpaFrameHeader h;
        // Parsed only for frameLength, which sets how much filler follows each header.
        MpaParseHeader(h, Word(0xFF, c.b1, c.b2, c.b3));
        std::vector<uint8_t> stream;
        for (int f = 0; f < 3; f++) {
            stream.insert(stream.end(), {0xFF, c.b1, c.b2, c.b3});
            // Filler of exactly frameLength bytes puts the next header right where the previous
            // frame ends.
            stream.resize(stream.size() + static_cast<std::size_t>(h.frameLength), 0x55);
        }
        MpaReset();
        int rate = 0;
        const int bytes = MpaDecodeBuffer(stream.data(), static_cast<int>(stream.size()), &rate, nullptr);
        // Every frame turns into silence of its own length: 3 frames times values times 2 bytes.
        ASSERT_EQ(bytes, 3 * c.values * 2);
        for (int i = 0; i < bytes / 2; i++)
            ASSERT_EQ(MpaOutput()[i], 0);
        EXPECT_EQ(MpaState().framesDropped, 3);
    }
    // Layer II 48 kHz 192k whose allocation asks for every subband at 16 bits.
    std::vector<uint8_t> greedy = {0xFF, 0xFD, 0xA4, 0x04};
    // 4 header bytes plus 572 gives one 576-byte frame; the 0xFF filler sets every allocation
    // field to its largest value.
    greedy.resize(576, 0xFF);
    MpaReset();
    int rate = 0;
    // 4608 bytes are 2304 values, one frame of silence.
    EXPECT_EQ(MpaDecodeBuffer(greedy.data(), static_cast<int>(greedy.size()), &rate, nullptr), 4608);
    EXPECT_EQ(MpaState().framesDropped, 1);
}

// ------------------------------------------------------ layer I packer

class BitPacker {
public:
    // Writes the low bits of value most significant first, opening a zero byte at each byte
    // boundary: Put(0xFFF, 12) gives 0xFF and then 0xF0 with 4 bits used.
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            if (count_ % 8 == 0)
                bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - count_ % 8));
            count_++;
        }
    }
    // Bits written so far; used to mark where the side information starts and ends.
    int Count() const { return count_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int count_ = 0;
};

// Bitwise CRC with polynomial 0x8005, reading bits most significant first, as BitPacker writes
// them; passing the previous result as crc continues one checksum over a second range.
uint16_t Crc16(const std::vector<uint8_t>& bytes, int fromBit, int bitCount, uint16_t crc)
{
    for (int i = fromBit; i < fromBit + bitCount; i++) {
        const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
        const bool top = (crc & 0x8000) != 0;
        crc = static_cast<uint16_t>(crc << 1);
        // The feedback bit is the old top bit XOR the input bit; the polynomial is applied only
        // when they differ.
        if (top != (bit != 0))
            crc ^= 0x8005;
    }
    return crc;
}

// One layer I frame's contents. Channels above the bound share the codes of
// channel 0.
struct LayerOneFrame {
    int bitrateIndex = 14;  // 448 kbit/s
    int sampleIndex = 2;    // 32 kHz
    int mode = 0;
    int modeExtension = 0;
    bool crc = false;
    // A 4-bit index per channel and subband; a sample then takes allocation + 1 bits, and 0 means
    // no samples.
    int allocation[2][32] = {};
    int scalefactor[2][32] = {};
    // Twelve sample codes per channel and subband, indexed [sample][channel][subband].
    int code[12][2][32] = {};
};

std::vector<uint8_t> PackLayerOne(const LayerOneFrame& f, bool breakCrc = false)
{
    // Mode 3 is a single channel; every other mode writes two.
    const int nch = f.mode == 3 ? 1 : 2;
    // In joint stereo the mode extension 0 to 3 sets the bound to 4, 8, 12 or 16 subbands; other
    // modes keep every subband separate.
    const int bound = f.mode == 1 ? 4 * (f.modeExtension + 1) : 32;
    BitPacker p;
    p.Put(0xFFF, 12);         // syncword
    p.Put(1, 1);              // ID
    p.Put(3, 2);              // layer I
    // A protection bit of 0 means a check word follows the header.
    p.Put(f.crc ? 0 : 1, 1);  // protection_bit
    p.Put(static_cast<uint32_t>(f.bitrateIndex), 4);
    p.Put(static_cast<uint32_t>(f.sampleIndex), 2);
    p.Put(0, 1);  // padding_bit
    p.Put(0, 1);  // private_bit
    p.Put(static_cast<uint32_t>(f.mode), 2);
    p.Put(static_cast<uint32_t>(f.modeExtension), 2);
    p.Put(0, 4);  // copyright, original, emphasis
    if (f.crc)
        p.Put(0, 16);  // check word, filled in below
    // Bit 48 with a check word, bit 32 without; the CRC covers the allocation bits from here on.
    const int sideStart = p.Count();
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < (sb < bound ? nch : 1); ch++)
            p.Put(static_cast<uint32_t>(f.allocation[ch][sb]), 4);
    const int sideBits = p.Count() - sideStart;
    // Scale factors are written for both channels even above the bound, but whether they are
    // present follows channel 0's allocation there.
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < nch; ch++)
            if (f.allocation[sb < bound ? ch : 0][sb] != 0)
                p.Put(static_cast<uint32_t>(f.scalefactor[ch][sb]), 6);
    // Samples go out sample by sample, then by subband, then by channel, with one shared code per
    // subband above the bound.
    for (int s = 0; s < 12; s++)
        for (int sb = 0; sb < 32; sb++)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ch++)
                if (f.allocation[ch][sb] != 0)
                    p.Put(static_cast<uint32_t>(f.code[s][ch][sb]), f.allocation[ch][sb] + 1);
    static const int kRates[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
    static const int kFs[] = {44100, 48000, 32000};
    // Slots of 4 bytes: 448 kbit/s at 32 kHz is 448 * 12000 / 32000 = 168 slots, or 672 bytes; 32
    // kbit/s at 48 kHz is 8 slots, or 32 bytes.
    const int frameBytes = (kRates[f.bitrateIndex] * 12000 / kFs[f.sampleIndex]) * 4;
    std::vector<uint8_t> bytes = p.Bytes();
    EXPECT_LE(static_cast<int>(bytes.size()), frameBytes);
    // Unused bits at the end of the frame are zero.
    bytes.resize(static_cast<std::size_t>(frameBytes), 0);
    if (f.crc) {
        // The checksum starts at 0xFFFF over header bits 16 to 31 and goes on over the allocation
        // bits; the two bytes of the check word itself are left out.
        uint16_t crc = Crc16(bytes, 16, 16, 0xFFFF);
        crc = Crc16(bytes, sideStart, sideBits, crc);
        if (breakCrc)
            crc ^= 1;
        // The check word goes in bytes 4 and 5, right after the 4-byte header.
        bytes[4] = static_cast<uint8_t>(crc >> 8);
        bytes[5] = static_cast<uint8_t>(crc);
    }
    return bytes;
}

// The subband sample that a code stands for, as ISO/IEC 11172-3 states it:
// invert the most significant bit, read a two's complement fraction, add
// 2^(1-nb) and multiply by 2^nb / (2^nb - 1), then by the scale factor.
double Requantise(int code, int nb, int scalefactor)
{
    // For nb = 2, codes 0, 1 and 2 give -2/3, 0 and 2/3; code 3, all ones, would give 4/3.
    const int inverted = code ^ (1 << (nb - 1));
    const int signedCode = inverted >= (1 << (nb - 1)) ? inverted - (1 << nb) : inverted;
    const double fraction = signedCode / static_cast<double>(1 << (nb - 1));
    const double value = (fraction + std::pow(2.0, 1 - nb)) * std::pow(2.0, nb) / (std::pow(2.0, nb) - 1);
    // A scale factor of 3 multiplies by 1.0 and 0 multiplies by 2.0; each step of 3 halves the
    // value.
    return value * std::pow(2.0, 1.0 - scalefactor / 3.0);
}

// The standard's synthesis written out: V shifted by 64, matrixed with
// cos((16+i)(2k+1)pi/64), U gathered from V, windowed by D and summed.
class ReferenceSynthesis {
public:
    // Takes the 32 subband samples of one group and writes 32 output values at full scale 1.0; V
    // persists between calls, so one instance serves one channel for the whole stream.
    void Run(const double* s, double* out)
    {
        static const int32_t kD[512] = {
#include "engine/audio/mpa/mpa_window.inc"
        };
        // Moves the 16 previous groups of 64 down, freeing v_[0..63] for the new group.
        for (int i = 1023; i >= 64; i--)
            v_[i] = v_[i - 64];
        for (int i = 0; i < 64; i++) {
            double sum = 0;
            for (int k = 0; k < 32; k++)
                sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            v_[i] = sum;
        }
        double u[512];
        // From each 128-value block of V, U takes the first 32 and the last 32 values.
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 32; j++) {
                u[i * 64 + j] = v_[i * 128 + j];
                u[i * 64 + 32 + j] = v_[i * 128 + 96 + j];
            }
        for (int j = 0; j < 32; j++) {
            double sum = 0;
            for (int i = 0; i < 16; i++)
                sum += u[j + 32 * i] * kD[j + 32 * i] / 65536.0;
            out[j] = sum;
        }
    }

private:
    // History of 16 groups of 64 values, zero at the start.
    double v_[1024] = {};
};

// 1.0 scales to 32768, which clamps to 32767; lround rounds halves away from zero.
int16_t ToPcm(double v) { return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0), -32768L, 32767L)); }

// Random frame contents that fit a 448 kbit/s, 32 kHz frame.
LayerOneFrame RandomFrame(std::mt19937& rng, int mode, int modeExtension)
{
    LayerOneFrame f;
    f.mode = mode;
    f.modeExtension = modeExtension;
    const int nch = mode == 3 ? 1 : 2;
    const int bound = mode == 1 ? 4 * (modeExtension + 1) : 32;
    // 672 bytes are 5376 bits, less 32 for the header, 16 for the check word, 256 for 64
    // allocation fields of 4 bits and 384 for 64 scale factors of 6 bits, leaving room for the
    // samples.
    int budget = 5376 - 32 - 16 - 256 - 384;
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < (sb < bound ? nch : 1); ch++) {
            // An index from 0 to 14, so the value 15 used as the forbidden case below is never
            // drawn.
            int a = static_cast<int>(rng() % 15);
            // In two of three draws the index is capped at 3, which keeps the budget for more
            // subbands.
            if (rng() % 3 != 0)
                a = std::min(a, 3);
            // Twelve samples of a + 1 bits each are charged; if they do not fit, the subband gets
            // no allocation.
            if (12 * (a + 1) > budget)
                a = 0;
            if (a != 0)
                budget -= 12 * (a + 1);
            f.allocation[ch][sb] = a;
            // Mirrors channel 0 into channel 1 above the bound, so the code loop below draws
            // channel 1's codes at the same width; the packer and the reference read only channel
            // 0 there.
            if (sb >= bound)
                f.allocation[1][sb] = a;
        }
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < 2; ch++)
            f.scalefactor[ch][sb] = 3 + static_cast<int>(rng() % 40);
    for (int s = 0; s < 12; s++)
        for (int sb = 0; sb < 32; sb++)
            for (int ch = 0; ch < 2; ch++) {
                const int nb = f.allocation[ch][sb] + 1;
                // Taken modulo 2^nb - 1, so the all-ones code never appears; for nb = 1 the code
                // is always 0.
                f.code[s][ch][sb] = static_cast<int>(rng() % ((1u << nb) - 1));
            }
    return f;
}

TEST(MpaLayerOne, PackedFramesMatchTheStandardsSynthesis)
{
    // Fixed seed, so the same frames are packed on every run.
    std::mt19937 rng(7);
    // Stereo, joint stereo with two bounds, single channel; with and without check word.
    const int modes[][3] = {{0, 0, 0}, {1, 0, 1}, {1, 2, 0}, {3, 0, 1}, {2, 0, 0}};
    for (const auto& m : modes) {
        std::vector<uint8_t> stream;
        std::vector<LayerOneFrame> frames;
        for (int i = 0; i < 4; i++) {
            frames.push_back(RandomFrame(rng, m[0], m[1]));
            frames.back().crc = m[2] != 0;
            const std::vector<uint8_t> bytes = PackLayerOne(frames.back());
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        const int nch = m[0] == 3 ? 1 : 2;
        const int bound = m[0] == 1 ? 4 * (m[1] + 1) : 32;
        // One filter per channel, kept across all four frames, as the decoder keeps its history.
        ReferenceSynthesis synth[2];
        std::vector<int16_t> expected;
        for (const LayerOneFrame& f : frames)
            for (int s = 0; s < 12; s++) {
                double out[2][32];
                for (int ch = 0; ch < nch; ch++) {
                    double sub[32];
                    for (int sb = 0; sb < 32; sb++) {
                        // Above the bound the allocation and code come from channel 0, but each
                        // channel keeps its own scale factor.
                        const int codeCh = sb < bound ? ch : 0;
                        const int a = f.allocation[codeCh][sb];
                        sub[sb] = a == 0 ? 0.0 : Requantise(f.code[s][codeCh][sb], a + 1, f.scalefactor[ch][sb]);
                    }
                    synth[ch].Run(sub, out[ch]);
                }
                for (int j = 0; j < 32; j++) {
                    expected.push_back(ToPcm(out[0][j]));
                    // For a single channel nch - 1 is 0, so channel 0 fills both sides of the
                    // pair.
                    expected.push_back(ToPcm(out[nch - 1][j]));
                }
            }
        int rate = 0;
        // Pieces of 1000 bytes against 672-byte frames, so frames are gathered across calls.
        const std::vector<int16_t> ours = DecodeAll(stream, 1000, &rate);
        EXPECT_EQ(rate, 32000);
        ASSERT_EQ(ours.size(), expected.size()) << "mode " << m[0];
        EXPECT_LE(MaxDifference(ours, expected), 1) << "mode " << m[0] << " extension " << m[1];
        EXPECT_EQ(MpaState().framesDropped, 0);
    }
}

TEST(MpaLayerOne, BadCheckWordAndForbiddenAllocationGiveSilence)
{
    std::mt19937 rng(11);
    LayerOneFrame good = RandomFrame(rng, 0, 0);
    good.crc = true;
    std::vector<uint8_t> stream = PackLayerOne(good);
    // The second copy is the same frame, with the low bit of its check word flipped.
    const std::vector<uint8_t> broken = PackLayerOne(good, true);
    stream.insert(stream.end(), broken.begin(), broken.end());
    LayerOneFrame forbidden = good;
    forbidden.crc = false;
    // Index 15 is not a valid allocation; this third frame has no check word, so only the
    // allocation can reject it.
    forbidden.allocation[0][31] = 15;
    const std::vector<uint8_t> bad = PackLayerOne(forbidden);
    stream.insert(stream.end(), bad.begin(), bad.end());
    const std::vector<int16_t> pcm = DecodeAll(stream, stream.size());
    ASSERT_EQ(pcm.size(), 3u * 768u);
    EXPECT_EQ(MpaState().framesDropped, 2);
    // Only the first frame decodes to sound; the two rejected frames are all zero.
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.begin() + 768, [](int16_t v) { return v != 0; }));
    EXPECT_TRUE(std::all_of(pcm.begin() + 768, pcm.end(), [](int16_t v) { return v == 0; }));
}

TEST(MpaLayerOne, OneCallHoldsEveryFrameItCompletes)
{
    // 32 kbit/s at 48 kHz: 32-byte frames of 384 sample pairs each, so one
    // 8 KB packet completes 256 frames (196608 values).
    LayerOneFrame f;
    // Indices 1 and 1 select 32 kbit/s and 48 kHz in the packer's tables; mode 3 packs one
    // channel.
    f.bitrateIndex = 1;
    f.sampleIndex = 1;
    f.mode = 3;
    // A single subband with an allocation of 1 gives 2-bit codes; the codes 0, 1, 2 repeat four
    // times, so every frame is the same.
    f.allocation[0][2] = 1;
    f.scalefactor[0][2] = 10;
    for (int s = 0; s < 12; s++)
        f.code[s][0][2] = s % 3;
    const std::vector<uint8_t> frame = PackLayerOne(f);
    // 8 slots of 4 bytes, from the packer's frame size formula.
    ASSERT_EQ(frame.size(), 32u);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 256; i++)
        stream.insert(stream.end(), frame.begin(), frame.end());
    MpaReset();
    int rate = 0;
    const int bytes = MpaDecodeBuffer(stream.data(), static_cast<int>(stream.size()), &rate, nullptr);
    // 256 frames of 768 values at 2 bytes each, all from one call.
    EXPECT_EQ(bytes, 256 * 768 * 2);
    EXPECT_EQ(MpaState().framesDecoded, 256);
    // The frames are periodic: the last frame equals the second to last.
    const int16_t* pcm = MpaOutput();
    EXPECT_TRUE(std::equal(pcm + 255 * 768, pcm + 256 * 768, pcm + 254 * 768));
    // The last frame is not silent, so the equality above compares real output and not two runs of
    // zeros.
    EXPECT_TRUE(std::any_of(pcm + 255 * 768, pcm + 256 * 768, [](int16_t v) { return v != 0; }));
}

}  // namespace
