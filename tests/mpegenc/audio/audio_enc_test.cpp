// The layer II encoder's frames and units: settings refused at init, slot
// padding, presentation times, frame counts with the tail, the stream read
// back by a parser written from the standard (CRC, scale factors, codes,
// zero fill), silence, overload, the stops, and the stages' own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/audio/audio_internal.h"
#include "tests/support/audio_enc_util.h"
#include "tests/support/recording_host.h"

namespace {

using namespace audiotest;

// ----------------------------------------------------------- stream parser

class Bits {
public:
    // Bits stores the length in bits, so a read past the last byte yields zero bits instead of
    // touching memory beyond the buffer; the caller's bytes must outlive the reader.
    Bits(const uint8_t* data, std::size_t bytes) : data_(data), bits_(bytes * 8) {}
    // Reads n bits most significant first, taking each byte from its top bit down; for example a
    // byte 0xA0 gives Get(3) == 5. Bits past the end read as 0, but pos_ still advances.
    uint32_t Get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, pos_++)
            v = v << 1 | (pos_ < bits_ ? (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1 : 0);
        return v;
    }
    // Counts every bit consumed, including any zero bits read past the end, so ParseFrame can
    // compare it with the frame length.
    std::size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    std::size_t bits_;
    // Bit offset from the start of data_, never reset; one Bits reads one frame.
    std::size_t pos_ = 0;
};

// Layer II allocation as printed in the standard's tables B.2a to B.2d.
struct PrintedTable {
    // Subbands at or above this get no allocation field, no scale factors and no samples.
    int sblimit;
    // Width in bits of each subband's allocation code.
    std::vector<int> nbal;
    // Indexed by allocation code minus one, since code 0 means the subband sends nothing. Each row
    // here holds 2^nbal - 1 entries, so any code the reader can get stays in range.
    std::vector<std::vector<int>> steps;  // per subband, steps of codes 1..
};

PrintedTable TableFor(int rate, int kbpsPerChannel)
{
    const std::vector<int> rowA = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    const std::vector<int> rowB = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
    const std::vector<int> rowC = {3, 5, 7, 9, 15, 31, 65535};
    const std::vector<int> rowD = {3, 5, 65535};
    const std::vector<int> rowE = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
    const std::vector<int> rowF = {3, 5, 9, 15, 31, 63, 127};
    PrintedTable t;
    // At 48 kbit/s per channel or less the short tables apply: 12 subbands at 32 kHz, 8 otherwise.
    const bool low = kbpsPerChannel <= 48;
    if (low) {
        t.sblimit = rate == 32000 ? 12 : 8;
        for (int sb = 0; sb < t.sblimit; sb++) {
            // The first two subbands use 4-bit codes and the 15-entry row, the rest 3-bit codes
            // and the 7-entry row.
            t.nbal.push_back(sb < 2 ? 4 : 3);
            t.steps.push_back(sb < 2 ? rowE : rowF);
        }
        return t;
    }
    t.sblimit = (rate != 48000 && kbpsPerChannel >= 96) ? 30 : 27;
    for (int sb = 0; sb < t.sblimit; sb++) {
        // Bands 0 to 10 take 4-bit codes, 11 to 22 take 3, the rest 2; with 27 subbands that is 11
        // x 4 + 12 x 3 + 4 x 2 = 88 bits per channel.
        t.nbal.push_back(sb < 11 ? 4 : sb < 23 ? 3 : 2);
        t.steps.push_back(sb < 3 ? rowA : sb < 11 ? rowB : sb < 23 ? rowC : rowD);
    }
    return t;
}

// Shifts the low `bits` bits of value into the register one at a time, highest first, and returns
// the new register.
uint16_t Crc16(uint16_t crc, uint32_t value, int bits)
{
    while (bits-- > 0) {
        // After the decrement, value >> bits puts the next input bit at bit 0; the feedback is
        // that bit XOR the register's top bit.
        const bool feedback = ((crc >> 15) ^ (value >> bits)) & 1;
        crc = static_cast<uint16_t>(crc << 1) ^ (feedback ? 0x8005 : 0);
    }
    return crc;
}

// Filled in field by field by ParseFrame; fields after the point where parsing failed keep their
// defaults.
struct Frame {
    int bitrateIndex, samplingCode, padding, privateBit, mode, copyright, original, emphasis, protection;
    int length;
    // Zeroed so that the second channel of a mono frame and the subbands above the limit read as
    // unallocated when tests loop over all 2 x 32.
    int alloc[2][32] = {};
    // Indexed [channel][part][subband]; only allocated subbands are written.
    int scf[2][3][32] = {};
    // Stays true for unprotected frames, so tests may check it for every frame.
    bool crcOk = true;
    std::size_t dataBits = 0;  // bits up to the end of the samples
};

// Indexed by the header's 4-bit bit rate field; entries 0 and 15 hold 0 and are refused before
// they are used.
const int kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
// Indexed by the 2-bit sampling code; code 3 is refused before indexing.
const int kRates[3] = {44100, 48000, 32000};

// Reads the frame at `at` into *out (as far as it gets); fails on the
// first thing a decoder would reject.
::testing::AssertionResult ParseFrame(const std::vector<uint8_t>& bytes, std::size_t at, Frame* out)
{
    {
        // The four header bytes must be present; this also guards the reads of bytes[at + 2] and
        // bytes[at + 3] below.
        if (bytes.size() - at < 4)
            return ::testing::AssertionFailure() << "trailing bytes at " << at;
        // The reader spans the rest of the stream, so a frame longer than what is left reads the
        // missing bits as zeros.
        Bits b(bytes.data() + at, bytes.size() - at);
        Frame& f = *out;
        // Twelve sync bits, then the ID bit must be 1 and the layer field 2; the || stops at the
        // first mismatch.
        if (b.Get(12) != 0xFFF || b.Get(1) != 1 || b.Get(2) != 2)
            return ::testing::AssertionFailure() << "no layer II sync at " << at;
        // A protection bit of 0 means a 16-bit CRC follows the header.
        f.protection = b.Get(1) == 0;
        f.bitrateIndex = b.Get(4);
        f.samplingCode = b.Get(2);
        f.padding = b.Get(1);
        f.privateBit = b.Get(1);
        f.mode = b.Get(2);
        const int modeExtension = b.Get(2);
        f.copyright = b.Get(1);
        f.original = b.Get(1);
        f.emphasis = b.Get(2);
        // Free format, index 15, the reserved sampling code, mode 1 and any mode extension are
        // refused, as the encoder itself refuses them at init.
        if (f.bitrateIndex == 0 || f.bitrateIndex == 15 || f.samplingCode == 3 || modeExtension != 0 || f.mode == 1)
            return ::testing::AssertionFailure() << "bad header at " << at;
        const int rate = kRates[f.samplingCode];
        const int kbps = kKbps[f.bitrateIndex];
        // Mode 3 carries one channel; modes 0 and 2 carry two.
        const int channels = f.mode == 3 ? 1 : 2;
        // Integer division: 44.1 kHz at 224 kbit/s gives 32256000 / 44100 = 731 bytes, plus one
        // when the padding bit is set.
        f.length = 144000 * kbps / rate + f.padding;
        // Read only when protected, so an unprotected frame goes straight on to the allocation.
        const uint16_t stored = f.protection ? b.Get(16) : 0;
        const PrintedTable t = TableFor(rate, kbps / channels);
        // The CRC starts over header bytes 2 and 3 only, so the sync and the fields of bytes 0 and
        // 1 are not covered, while the private bit and the emphasis are.
        uint16_t crc = Crc16(0xFFFF, (bytes[at + 2] << 8) | bytes[at + 3], 16);
        // Allocation codes come subband by subband with the channels interleaved, and are fed to
        // the CRC in that same order.
        for (int sb = 0; sb < t.sblimit; sb++)
            for (int ch = 0; ch < channels; ch++) {
                f.alloc[ch][sb] = b.Get(t.nbal[sb]);
                crc = Crc16(crc, f.alloc[ch][sb], t.nbal[sb]);
            }
        // Selection information is sent, and covered by the CRC, only for allocated subbands.
        int scfsi[2][32] = {};
        for (int sb = 0; sb < t.sblimit; sb++)
            for (int ch = 0; ch < channels; ch++)
                if (f.alloc[ch][sb]) {
                    scfsi[ch][sb] = b.Get(2);
                    crc = Crc16(crc, scfsi[ch][sb], 2);
                }
        // Set before the scale factors and samples are read, so the scale factors are outside the
        // CRC and a later parse failure still leaves this result.
        f.crcOk = !f.protection || crc == stored;
        for (int sb = 0; sb < t.sblimit; sb++)
            for (int ch = 0; ch < channels; ch++) {
                if (!f.alloc[ch][sb])
                    continue;
                // part * 32 + sb steps through scf[ch][part][sb] from the channel's first entry.
                int* s = &f.scf[ch][0][0];
                int read[3];
                // Selection 0 sends three factors, 2 sends one, and 1 and 3 send two.
                const int count = scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
                for (int i = 0; i < count; i++)
                    read[i] = b.Get(6);
                // Maps each part to the factor it uses; for selection 3 the read pair {a, b} gives
                // parts a, b, b, and for selection 1 it gives a, a, b.
                const int parts[4][3] = {{0, 1, 2}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}};
                for (int part = 0; part < 3; part++)
                    s[part * 32 + sb] = read[parts[scfsi[ch][sb]][part]];
                // The parts are stored first, so the frame keeps its factors even when index 63
                // makes the parse fail.
                for (int i = 0; i < count; i++)
                    if (read[i] > 62)
                        return ::testing::AssertionFailure() << "scale factor index 63 at " << at;
            }
        // Twelve groups of three samples per subband, in the order group, subband, channel.
        for (int triple = 0; triple < 12; triple++)
            for (int sb = 0; sb < t.sblimit; sb++)
                for (int ch = 0; ch < channels; ch++) {
                    if (!f.alloc[ch][sb])
                        continue;
                    // Code 1 of the first row, for example, gives 3 steps.
                    const int steps = t.steps[sb][f.alloc[ch][sb] - 1];
                    int bits = 0;
                    // Smallest width that holds steps codes: 31 steps take 5 bits, 65535 take 16.
                    while ((1 << bits) < steps)
                        bits++;
                    // Three-, five- and nine-step samples are sent three to a code of 5, 7 or 10
                    // bits; valid codes are below 27, 125 and 729, so the higher values of each
                    // width are refused.
                    if (steps == 3 || steps == 5 || steps == 9) {
                        const int width = steps == 3 ? 5 : steps == 5 ? 7 : 10;
                        if (b.Get(width) >= static_cast<uint32_t>(steps * steps * steps))
                            return ::testing::AssertionFailure() << "grouped code out of range at " << at;
                    } else {
                        // Every other step count in these rows is 2^k - 1, so the one code refused
                        // in each of the three samples is all ones.
                        for (int i = 0; i < 3; i++)
                            if (b.Get(bits) >= static_cast<uint32_t>(steps))
                                return ::testing::AssertionFailure() << "all-ones sample code at " << at;
                    }
                }
        // Everything the parser understands ends here; the header's length must hold it.
        f.dataBits = b.Position();
        if (f.dataBits > static_cast<std::size_t>(f.length) * 8)
            return ::testing::AssertionFailure() << "frame at " << at << " overruns its " << f.length << " bytes";
        // The bits after the samples up to the frame's end must all be zero; any set bit fails the
        // frame.
        for (std::size_t bit = f.dataBits; bit < static_cast<std::size_t>(f.length) * 8; bit++)
            if (b.Get(1))
                return ::testing::AssertionFailure() << "fill bit set in frame at " << at;
    }
    return ::testing::AssertionSuccess();
}

// Reads every frame of a stream.
::testing::AssertionResult ParseStream(const std::vector<uint8_t>& bytes, std::vector<Frame>* frames)
{
    // Each frame's length from its header gives the next offset; the loop ends once the offset
    // reaches or passes the end.
    for (std::size_t at = 0; at < bytes.size();) {
        Frame f;
        const ::testing::AssertionResult read = ParseFrame(bytes, at, &f);
        // The first failing frame ends the walk with its message; frames parsed before it stay in
        // *frames.
        if (!read)
            return read;
        frames->push_back(f);
        at += f.length;
    }
    return ::testing::AssertionSuccess();
}

// True when any recorded message box contains part as a substring.
bool SawText(const RecordingHost& host, const std::string& part)
{
    return std::any_of(host.boxes.begin(), host.boxes.end(),
                       [&](const RecordedBox& box) { return box.text.find(part) != std::string::npos; });
}

// ----------------------------------------------------------------- init

TEST(AudioEncInit, RefusesWhatItCannotCode)
{
    struct Case {
        const char* what;
        AudioEncSettings settings;
        const char* message;
    };
    // Starts from an accepted 44.1 kHz, 224 kbit/s setting and applies one change, so each case
    // differs from it in a single field.
    auto with = [](auto change) {
        AudioEncSettings s = Settings(44100, 224);
        change(s);
        return s;
    };
    const Case cases[] = {
        {"22.05 kHz", with([](AudioEncSettings& s) { s.samplingRate = 22050; }), "Unknown audio sampling rate"},
        {"0 Hz", with([](AudioEncSettings& s) { s.samplingRate = 0; }), "Unknown audio sampling rate"},
        {"free format", with([](AudioEncSettings& s) { s.bitrateIndex = 0; }), "Invalid audio bitrate index 0"},
        {"index 15", with([](AudioEncSettings& s) { s.bitrateIndex = 15; }), "Invalid audio bitrate index 15"},
        {"index -3", with([](AudioEncSettings& s) { s.bitrateIndex = -3; }), "Invalid audio bitrate index -3"},
        {"mono 224", with([](AudioEncSettings& s) { s.mode = kAudioModeMono; }), "224 kbit/s is not allowed for mono"},
        {"mono 384", with([](AudioEncSettings& s) {
             s.mode = kAudioModeMono;
             s.bitrateIndex = 14;
         }),
         "384 kbit/s is not allowed"},
        {"stereo 32", with([](AudioEncSettings& s) { s.bitrateIndex = 1; }), "32 kbit/s is not allowed for stereo"},
        {"stereo 56", with([](AudioEncSettings& s) { s.bitrateIndex = 3; }), "56 kbit/s is not allowed for stereo"},
        {"stereo 80", with([](AudioEncSettings& s) { s.bitrateIndex = 5; }), "80 kbit/s is not allowed for stereo"},
        {"layer I", with([](AudioEncSettings& s) { s.layer = 1; }), "Audio layer 1 is not supported"},
        {"joint stereo", with([](AudioEncSettings& s) { s.mode = kAudioModeJointStereo; }),
         "Audio mode 1 is not supported"},
        {"model 3", with([](AudioEncSettings& s) { s.psychoModel = 3; }), "psychoacoustic model 3"},
        {"emphasis 2", with([](AudioEncSettings& s) { s.emphasis = 2; }), "Invalid audio emphasis 2"},
    };
    // 2304 zero values, one frame of stereo pairs.
    const int16_t pcm[2304] = {};
    for (const Case& c : cases) {
        // A fresh host for each case, so the boxes seen belong to this init only.
        RecordingHost host;
        HostClearLastError();
        Coded sink;
        AudioEncOutput out{TakeUnit, &sink, 0};
        EXPECT_EQ(AudioEncInit(c.settings, out), 0) << c.what;
        EXPECT_TRUE(SawText(host, c.message))
            << c.what << ": " << (host.boxes.empty() ? "no box" : host.boxes.back().text);
        // After a refused init the encoder takes no frame and its flush gives nothing.
        EXPECT_EQ(AudioEncFrame(pcm, 2304), 0) << c.what << ": coded after a refused init";
        EXPECT_EQ(AudioEncFlush(), 0);
    }
    // The lowest and highest rates of each mode are taken.
    for (const AudioEncSettings& s :
         {Settings(48000, 384), Settings(32000, 64), Settings(44100, 32, true), Settings(48000, 192, true)}) {
        RecordingHost host;
        Coded sink;
        // The extreme rates must be accepted without any box; AudioEncFinish closes each before
        // the next init.
        EXPECT_EQ(AudioEncInit(s, AudioEncOutput{TakeUnit, &sink, 0}), 1);
        EXPECT_TRUE(host.boxes.empty());
        AudioEncFinish();
    }
}

// -------------------------------------------------------- frames and units

TEST(AudioEncFrames, SlotsPaddingAndUnitLengths)
{
    struct Case {
        int rate, kbps;
        bool mono;
        int whole;     // bytes of an unpadded frame
        int padNumer;  // padded frames per padDenom
        int padDenom;
    };
    // Padded frames per period: the fraction 144000 x kbit/s mod rate / rate.
    const Case cases[] = {
        {44100, 224, false, 731, 3, 7}, {44100, 112, true, 365, 5, 7},   {44100, 64, true, 208, 144, 147},
        {48000, 224, false, 672, 0, 1}, {32000, 224, false, 1008, 0, 1}, {48000, 64, false, 192, 0, 1},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        // A run of padDenom frames holds exactly padNumer padded ones; without padding any count
        // works, and 12 is used.
        const int frames = c.padDenom == 1 ? 12 : c.padDenom;
        // Checks the case against the formula; for 44.1 kHz at 224, 32256000 mod 44100 is 18900,
        // and 18900 / 44100 is 3/7.
        ASSERT_EQ(c.padNumer * c.rate, (144000 * c.kbps % c.rate) * c.padDenom);
        // The length leaves room for the codec delay, so the input with its delay fills exactly
        // `frames` frames.
        const Pcm pcm = MusicLike(c.rate, (frames * 1152.0 - kAudioCodecDelay) / c.rate, 3);
        const Coded coded = Encode(pcm, Settings(c.rate, c.kbps, c.mono));
        ASSERT_TRUE(coded.ok);
        ASSERT_EQ(static_cast<int>(coded.units.size()), frames) << c.rate << " " << c.kbps;
        EXPECT_TRUE(coded.takeShortfalls.empty()) << "a unit's bytes were not all in the bit writer";
        std::vector<Frame> parsed;
        ASSERT_TRUE(ParseStream(coded.bytes, &parsed));
        ASSERT_EQ(parsed.size(), coded.units.size());
        int padded = 0;
        for (std::size_t i = 0; i < parsed.size(); i++) {
            // Each unit handed out is as long as the frame its header describes.
            EXPECT_EQ(static_cast<int>(coded.units[i].length), parsed[i].length);
            EXPECT_EQ(parsed[i].length, c.whole + parsed[i].padding);
            padded += parsed[i].padding;
        }
        // For 44.1 kHz at 224 kbit/s over 7 frames, 3 are padded.
        EXPECT_EQ(padded, c.padNumer * frames / c.padDenom) << c.rate << " " << c.kbps;
        // The average rate is the nominal one to within one slot.
        EXPECT_NEAR(static_cast<double>(coded.bytes.size()), c.kbps * 1000.0 / 8.0 * frames * 1152.0 / c.rate, 1.0);
        // No info message containing "Sent" may be recorded.
        EXPECT_TRUE(host.info.end() == std::find_if(host.info.begin(), host.info.end(), [](const std::string& s) {
                        return s.find("Sent") != std::string::npos;
                    }));
    }
}

TEST(AudioEncFrames, PresentationTimesAtTheEnginesRate)
{
    for (int rate : {44100, 48000, 32000}) {
        const int64_t start = 1080000;  // one picture at 25 fps
        const Coded coded = Encode(Tone(rate, 1.0, 440.0, 0.3), Settings(rate, 192), start);
        ASSERT_TRUE(coded.ok);
        ASSERT_GE(coded.units.size(), 28u);
        // The whole product is divided once per frame, so the times do not drift; at 48 kHz each
        // frame adds 648000 ticks.
        for (std::size_t n = 0; n < coded.units.size(); n++)
            EXPECT_EQ(coded.units[n].pts, start + static_cast<int64_t>(n) * 1152 * 27000000 / rate)
                << rate << " frame " << n;
    }
    const Coded at44 = Encode(Tone(44100, 0.1, 440.0, 0.3), Settings(44100, 224));
    ASSERT_GE(at44.units.size(), 2u);
    // 1152 x 27000000 / 44100 is 705306.12, truncated by the integer division.
    EXPECT_EQ(at44.units[1].pts - at44.units[0].pts, 705306);  // 1152 samples at 44.1 kHz in 27 MHz ticks
}

TEST(AudioEncFrames, EveryInputSampleLeavesInAFrame)
{
    // The frames needed so that the last input sample, delayed by the
    // filter bank, is inside the stream.
    const int lengths[] = {0, 1, 100, 671, 672, 1151, 1152, 1153, 2304, 5000};
    // The lengths sit around the points where the frame count changes.
    for (int pairs : lengths) {
        const Pcm pcm = Tone(48000, pairs / 48000.0, 1000.0, 0.5);
        ASSERT_EQ(static_cast<int>(pcm.size()), 2 * pairs);
        const Coded coded = Encode(pcm, Settings(48000, 128));
        EXPECT_EQ(coded.ok, true) << pairs;
        EXPECT_EQ(static_cast<int64_t>(coded.units.size()), ExpectedFrames(pairs)) << pairs;
        // For 671 pairs, (671 + 481 + 1151) / 1152 gives 1 frame; for 672 it gives 2304 / 1152 =
        // 2.
        EXPECT_EQ(static_cast<int64_t>(coded.units.size()), pairs == 0 ? 0 : (pairs + 481 + 1151) / 1152) << pairs;
    }
    // A single odd value: the last left sample without its right one.
    const int16_t three[3] = {1000, -1000, 1000};
    Coded coded;
    ASSERT_EQ(AudioEncInit(Settings(48000, 128), AudioEncOutput{TakeUnit, &coded, 0}), 1);
    // An odd count is taken whole and reported back as 3.
    EXPECT_EQ(AudioEncFrame(three, 3), 3);
    EXPECT_EQ(AudioEncFrame(three, 1), 0) << "fewer than two values are no frame";
    // The flush writes the one frame holding the buffered samples.
    EXPECT_EQ(AudioEncFlush(), 1);
    AudioEncFinish();
    EXPECT_EQ(coded.units.size(), 1u);
}

TEST(AudioEncFrames, StreamsReadBackAsWritten)
{
    struct Case {
        int rate, kbps;
        bool mono;
        int psy;
        bool crc;
    };
    const Case cases[] = {
        {44100, 224, false, 2, true}, {48000, 384, false, 2, true}, {32000, 64, false, 2, true},
        {44100, 64, false, 1, true},  {48000, 56, true, 2, true},   {32000, 192, true, 1, false},
        {44100, 96, true, 2, false},  {48000, 128, false, 1, true},
    };
    for (const Case& c : cases) {
        AudioEncSettings s = Settings(c.rate, c.kbps, c.mono, c.psy, c.crc);
        // Each optional header field is set to a nonzero value, so the read-back checks that it is
        // carried.
        s.privateBit = 1;
        s.copyright = 1;
        s.original = 1;
        s.emphasis = 3;
        const Coded coded = Encode(MusicLike(c.rate, 0.4, 9), s);
        ASSERT_TRUE(coded.ok);
        std::vector<Frame> frames;
        ASSERT_TRUE(ParseStream(coded.bytes, &frames)) << c.rate << " " << c.kbps;
        int allocated = 0;
        for (const Frame& f : frames) {
            EXPECT_TRUE(f.crcOk) << c.rate << " " << c.kbps << " CRC";
            EXPECT_EQ(f.protection, c.crc ? 1 : 0);
            EXPECT_EQ(f.bitrateIndex, s.bitrateIndex);
            EXPECT_EQ(kRates[f.samplingCode], c.rate);
            EXPECT_EQ(f.mode, c.mono ? 3 : 0);
            // Each of the three flags was set to 1, so the sum is 3 only if all arrive.
            EXPECT_EQ(f.privateBit + f.copyright + f.original, 3);
            EXPECT_EQ(f.emphasis, 3);
            // The allocation spends the frame: what is left is less than
            // the smallest step (one subband's 3-step samples).
            EXPECT_GT(f.dataBits + 12 * 5 + 8, static_cast<std::size_t>(f.length) * 8 - 8 * 8) << "bits left unused";
            // Counting over all 2 x 32 works because the parser leaves unread entries zero.
            for (int ch = 0; ch < 2; ch++)
                for (int sb = 0; sb < 32; sb++)
                    allocated += f.alloc[ch][sb] > 0;
        }
        EXPECT_GT(allocated, 0);
    }
}

TEST(AudioEncFrames, CrcCoversHeaderAllocationAndSelection)
{
    // A flipped bit in each covered field breaks the CRC; one in the scale
    // factors (not covered) does not.
    const Coded coded = Encode(MusicLike(48000, 0.1, 2), Settings(48000, 192, false, 2, true));
    ASSERT_TRUE(coded.ok);
    Frame f;
    ASSERT_TRUE(ParseFrame(coded.bytes, 0, &f));
    ASSERT_TRUE(f.crcOk);
    struct Flip {
        const char* field;
        std::size_t bit;
        bool breaks;
    };
    // 32 header bits and 16 CRC bits.
    const std::size_t allocation = 48;                  // after header and CRC
    // Two channels of 88 allocation bits each, as TableFor gives for 96 kbit/s per channel at 48
    // kHz.
    const std::size_t selection = allocation + 2 * 88;  // 48 kHz, 96 kbit/s per channel: table B.2a
    // Each allocated subband adds two selection bits, which places the first scale factor.
    int allocated = 0;
    for (int ch = 0; ch < 2; ch++)
        for (int sb = 0; sb < 27; sb++)
            allocated += f.alloc[ch][sb] > 0;
    // Bit 23 is the last bit of header byte 2 and bit 31 the last of byte 3, both inside the CRC;
    // the scale factor bit lies after the covered part.
    const Flip flips[] = {{"private bit", 23, true},
                          {"scale factor", selection + 2 * allocated + 3, false},
                          {"emphasis", 31, true},
                          {"allocation", allocation + 1, true},
                          {"last allocation", selection - 1, true},
                          {"selection", selection, true}};
    for (const Flip& flip : flips) {
        std::vector<uint8_t> damaged = coded.bytes;
        // Bits are numbered from the top bit of each byte, as Bits reads them.
        damaged[flip.bit / 8] ^= static_cast<uint8_t>(0x80 >> (flip.bit % 8));
        Frame d;
        (void)ParseFrame(damaged, 0, &d);
        EXPECT_EQ(d.crcOk, !flip.breaks) << flip.field;
    }
}

TEST(AudioEncFrames, SilenceIsCodedWithoutNaNs)
{
    for (int psy : {1, 2}) {
        RecordingHost host;
        Coded coded;
        ASSERT_EQ(AudioEncInit(Settings(44100, 224, false, psy), AudioEncOutput{TakeUnit, &coded, 0}), 1);
        const std::vector<int16_t> zero(2304, 0);
        for (int frame = 0; frame < 6; frame++) {
            ASSERT_EQ(AudioEncFrame(zero.data(), 2304), 2304);
            // The state is read after each frame, while it still holds that frame's analysis.
            const AudioEncState& s = AudioEncContext();
            for (int ch = 0; ch < 2; ch++)
                for (int sb = 0; sb < s.params.sblimit; sb++) {
                    ASSERT_TRUE(std::isfinite(s.smr[ch][sb])) << "psy " << psy << " sb " << sb;
                    for (int part = 0; part < 3; part++)
                        EXPECT_EQ(s.scalefactor[ch][part][sb], 62);
                }
        }
        ASSERT_EQ(AudioEncFlush(), 1);
        AudioEncFinish();
        std::vector<Frame> frames;
        ASSERT_TRUE(ParseStream(coded.bytes, &frames));
        for (const Frame& f : frames)
            for (int ch = 0; ch < 2; ch++)
                for (int sb = 0; sb < 30; sb++) {
                    // Only allocated subbands carry scale factors; the others keep the parser's
                    // zeros.
                    if (f.alloc[ch][sb]) {
                        EXPECT_EQ(f.scf[ch][0][sb], 62);
                    }
                }
    }
}

TEST(AudioEncFrames, FullScaleSquareWavesStayInRange)
{
    // Returns a ±1 square wave of the given frequency as a function of time.
    auto square = [](double hz) { return [hz](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? 1.0 : -1.0; }; };
    for (double hz : {50.0, 1000.0, 7000.0}) {
        // The right channel runs at 1.5 times the left's frequency.
        const Pcm pcm = Stereo(48000, 0.3, square(hz), square(hz * 1.5));
        const Coded coded = Encode(pcm, Settings(48000, 256));
        ASSERT_TRUE(coded.ok);
        std::vector<Frame> frames;
        // The parse refuses index 63 and out-of-range codes, so a full-scale input passes only if
        // its samples stay in range.
        ASSERT_TRUE(ParseStream(coded.bytes, &frames)) << hz;
    }
}

// ----------------------------------------------------------------- stops

TEST(AudioEncStops, RefusedQueueFullWriterAndLifecycle)
{
    RecordingHost host;
    const std::vector<int16_t> pcm(2304, 100);
    // Before any init the encoder takes nothing.
    EXPECT_EQ(AudioEncFrame(pcm.data(), 2304), 0) << "not initialised";

    // The multiplexer refuses the unit: the encoder stops.
    auto refuse = [](void*, const AudioUnit&) { return 0; };
    ASSERT_EQ(AudioEncInit(Settings(48000, 224), AudioEncOutput{refuse, nullptr, 0}), 1);
    // Its first unit is refused, so this frame reports 0.
    EXPECT_EQ(AudioEncFrame(pcm.data(), 2304), 0);
    AudioEncFinish();

    // Nobody takes the bytes: the 1 MB buffer fills and the encoder stops
    // with its message instead of queueing units whose bytes are lost.
    int queued = 0;
    // Counts each unit and accepts it while the bytes stay queued in the writer.
    auto keep = [](void* user, const AudioUnit&) {
        ++*static_cast<int*>(user);
        return 1;
    };
    HostClearLastError();
    // 32 kHz at 384 kbit/s gives 1728-byte frames with no padding, which fills the buffer in the
    // fewest frames.
    ASSERT_EQ(AudioEncInit(Settings(32000, 384), AudioEncOutput{keep, &queued, 0}), 1);
    int frames = 0;
    while (frames < 2000 && AudioEncFrame(pcm.data(), 2304) == 2304)
        frames++;
    EXPECT_LT(frames, 2000);
    EXPECT_EQ(queued, frames);
    // The accepted units' bytes all fit in the buffer.
    EXPECT_LE(queued * 1728, static_cast<int>(kBitBufferSize));
    EXPECT_TRUE(SawText(host, "Could not bufferize audio data"));
    EXPECT_EQ(AudioEncFrame(pcm.data(), 2304), 0) << "stopped for good";
    EXPECT_EQ(AudioEncFinish(), 1);
    EXPECT_EQ(AudioEncFinish(), 1) << "a second finish is harmless";
    // Once after the refusal, once when the full buffer stopped it, twice here.
    EXPECT_EQ(std::count(host.info.begin(), host.info.end(), std::string("Audio encoding done.")), 4);
    // Releases the writer left over after the encoder stopped.
    BitWriterFree(AudioEncBitWriter());
}

// ------------------------------------------------------------ the stages

TEST(AudioEncStages, ScaleFactorIndexIsTheSmallestLargerFactor)
{
    struct Case {
        double peak;
        int index;
    };
    // A larger peak gives a smaller index; a zero or tiny peak gives 62, and peaks of 2 or more
    // give 0.
    const Case cases[] = {{0.0, 62}, {1e-7, 62},  {1.2015543e-6, 62}, {1.2015544e-6, 61}, {0.999, 3}, {1.0, 2},
                          {1.26, 1}, {1.5874, 1}, {1.9, 0},           {2.0, 0},           {7.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(AudioScaleFactorIndex(c.peak), c.index) << c.peak;
    // A peak equal to factor i gives i - 1, and one just below it gives i, so "larger" means
    // strictly larger.
    for (int i = 1; i < kAudioScaleFactors; i++) {
        EXPECT_EQ(AudioScaleFactorIndex(kAudioScaleFactor[i]), i - 1);
        EXPECT_EQ(AudioScaleFactorIndex(kAudioScaleFactor[i] * 0.9999999), i);
    }
}

TEST(AudioEncStages, SelectionInformationFollowsTheTransmissionPatterns)
{
    struct Case {
        int in[3];
        int scfsi;
        int out[3];
    };
    const Case cases[] = {
        {{10, 10, 10}, 2, {10, 10, 10}},  // 3 3: 111
        {{10, 20, 30}, 0, {10, 20, 30}},  // 1 1: 123
        {{10, 11, 12}, 2, {10, 10, 10}},  // 2 2: 111
        {{12, 11, 10}, 2, {10, 10, 10}},  // 4 4: 333
        {{10, 11, 5}, 1, {10, 10, 5}},    // 2 5: 113
        {{10, 12, 11}, 2, {10, 10, 10}},  // 2 4: 444, the larger factor of parts 1 and 3
        {{11, 12, 10}, 2, {10, 10, 10}},  // 2 4: 444
        {{20, 10, 11}, 3, {20, 10, 10}},  // 5 2: 122
        {{20, 10, 9}, 3, {20, 9, 9}},     // 5 4: 133
        {{12, 10, 30}, 2, {10, 10, 10}},  // 4 1: 222
        {{5, 5, 20}, 2, {5, 5, 5}},       // 3 1: 111
        {{5, 6, 20}, 1, {5, 5, 20}},      // 2 1: 113
        {{20, 20, 10}, 1, {20, 20, 10}},  // 3 5: 113
    };
    for (const Case& c : cases) {
        // AudioSelectionInfo rewrites the indices in place to those the returned selection sends.
        int index[3] = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(AudioSelectionInfo(index), c.scfsi) << c.in[0] << " " << c.in[1] << " " << c.in[2];
        EXPECT_EQ(index[0], c.out[0]);
        EXPECT_EQ(index[1], c.out[1]);
        EXPECT_EQ(index[2], c.out[2]);
    }
    // For every triple: no part gets a smaller scale factor than its own
    // (its samples would overload), and the indices agree with what the
    // scfsi can send.
    for (int a = 0; a < 63; a += 2)
        for (int b = 0; b < 63; b += 3)
            for (int c = 0; c < 63; c++) {
                int index[3] = {a, b, c};
                const int scfsi = AudioSelectionInfo(index);
                // An index may only fall, since a smaller index is a larger factor.
                ASSERT_LE(index[0], a);
                ASSERT_LE(index[1], b);
                ASSERT_LE(index[2], c);
                // Selection 1 needs parts 1 and 2 equal, 2 needs all three equal, 3 needs parts 2
                // and 3 equal.
                const bool agrees = (scfsi != 1 || index[0] == index[1]) &&
                                    (scfsi != 2 || (index[0] == index[1] && index[1] == index[2])) &&
                                    (scfsi != 3 || index[1] == index[2]);
                ASSERT_TRUE(agrees) << a << " " << b << " " << c;
            }
}

TEST(AudioEncStages, AllocationTiesFullSubbandsAndBudget)
{
    RecordingHost host;
    Coded sink;
    ASSERT_EQ(AudioEncInit(Settings(48000, 224), AudioEncOutput{TakeUnit, &sink, 0}), 1);
    AudioEncState& s = AudioEncContext();
    // Allocation bits of both channels plus 32 header bits.
    const int overhead = s.params.table->bitAllocBits * 2 + 32;
    for (int ch = 0; ch < 2; ch++)
        for (int sb = 0; sb < 32; sb++) {
            // Equal SMRs and one scale factor per subband everywhere.
            s.smr[ch][sb] = 10.0;
            s.scfsi[ch][sb] = 2;
        }
    // Room for one first step (12 x 5 sample bits + 2 + 6): equal SMRs give
    // it to subband 0 of channel 0.
    EXPECT_EQ(AudioBitAllocation(s, overhead + 68), 0);
    EXPECT_EQ(s.allocation[0][0], 1);
    int others = 0;
    for (int ch = 0; ch < 2; ch++)
        for (int sb = 0; sb < 32; sb++)
            others += s.allocation[ch][sb];
    EXPECT_EQ(others, 1);
    // The worse SMR of channel 1 wins over channel 0.
    s.smr[1][0] = 10.5;
    AudioBitAllocation(s, overhead + 68);
    EXPECT_EQ(s.allocation[1][0], 1);
    EXPECT_EQ(s.allocation[0][0], 0);
    // Unlimited bits: every subband below sblimit reaches its largest code
    // and no further; nothing above sblimit.
    EXPECT_GT(AudioBitAllocation(s, 1 << 20), 0);
    for (int ch = 0; ch < 2; ch++)
        for (int sb = 0; sb < 32; sb++)
            EXPECT_EQ(s.allocation[ch][sb], sb < s.params.sblimit ? (1 << s.params.table->nbal[sb]) - 1 : 0) << sb;
    AudioEncFinish();
}

TEST(AudioEncStages, Model2StereoChannelsPredictFromTheirOwnPast)
{
    // With both channels equal, each channel of a stereo stream must see
    // the signal exactly as a single-channel stream does: their spectra
    // histories are their own.
    const Pcm pcm = MusicLike(44100, 0.5, 21);
    // Copies each left sample to both channels.
    Pcm same(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); i += 2)
        same[i] = same[i + 1] = pcm[i];
    // Records every channel's 32 SMRs after each whole frame.
    auto smrTrace = [&](bool mono) {
        Coded coded;
        std::vector<double> trace;
        // 192 kbit/s mono and 384 kbit/s stereo both give 192 kbit/s per channel.
        EXPECT_EQ(AudioEncInit(Settings(44100, mono ? 192 : 384, mono), AudioEncOutput{TakeUnit, &coded, 0}), 1);
        // Only whole frames of 2304 values are fed.
        for (std::size_t at = 0; at + 2304 <= same.size(); at += 2304) {
            EXPECT_EQ(AudioEncFrame(same.data() + at, 2304), 2304);
            for (int ch = 0; ch < (mono ? 1 : 2); ch++)
                for (int sb = 0; sb < 32; sb++)
                    trace.push_back(AudioEncContext().smr[ch][sb]);
        }
        AudioEncFinish();
        return trace;
    };
    const std::vector<double> mono = smrTrace(true);
    const std::vector<double> stereo = smrTrace(false);
    ASSERT_EQ(stereo.size(), 2 * mono.size());
    for (std::size_t frame = 0; frame < mono.size() / 32; frame++)
        for (int sb = 0; sb < 32; sb++) {
            // Stereo entries run 64 per frame, channel 0 first; both must equal the mono value
            // exactly.
            EXPECT_EQ(stereo[64 * frame + sb], mono[32 * frame + sb]) << "frame " << frame << " sb " << sb;
            EXPECT_EQ(stereo[64 * frame + 32 + sb], mono[32 * frame + sb]) << "frame " << frame << " sb " << sb;
        }
}

}  // namespace
