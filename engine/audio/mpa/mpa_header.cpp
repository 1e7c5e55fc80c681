// MPEG audio frame headers: validity test, decoding, frame lengths, the
// byte stepping of the header search, the check word and the stream
// description.
#include <cstdio>

#include "engine/audio/mpa/mpa.h"
#include "engine/audio/mpa/mpa_internal.h"

namespace {

// Bit rates in kbit/s by ID (0: ISO/IEC 13818-3 low sampling frequencies),
// layer (1..3) and bitrate_index; index 0 (free format) and 15 are refused
// by the header test.
constexpr int16_t kBitRates[2][3][16] = {
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
};

// Indexed by the sampling_frequency field; index 3 never reaches this table because the header
// test refuses it.
constexpr int32_t kSampleRates[3] = {44100, 48000, 32000};

// Byte 0 is the first of the four header bytes in stream order, since each new byte enters the
// word at the top and moves the older ones down.
inline uint32_t HeaderByte(uint32_t word, int index) { return (word >> (8 * index)) & 0xFF; }

}  // namespace

bool MpaHeaderIsValid(uint32_t word)
{
    const uint32_t b0 = HeaderByte(word, 0), b1 = HeaderByte(word, 1), b2 = HeaderByte(word, 2);
    // The 12-bit syncword is all of byte 0 and the high nibble of byte 1; the ID bit below it is
    // left free, so both ISO/IEC 11172-3 and 13818-3 headers pass.
    if (b0 != 0xFF || (b1 & 0xF0) != 0xF0)
        return false;  // syncword
    if (((b1 >> 1) & 3) == 0)
        return false;  // layer 00 is reserved
    const uint32_t bitrateIndex = b2 >> 4;
    if (bitrateIndex == 0 || bitrateIndex == 15)
        return false;             // free format or forbidden
    return ((b2 >> 2) & 3) != 3;  // reserved sampling frequency
}

bool MpaHeaderIsFreeFormat(uint32_t word)
{
    const uint32_t b0 = HeaderByte(word, 0), b1 = HeaderByte(word, 1), b2 = HeaderByte(word, 2);
    return b0 == 0xFF && (b1 & 0xF0) == 0xF0 && ((b1 >> 1) & 3) != 0 && (b2 >> 4) == 0 && ((b2 >> 2) & 3) != 3;
}

void MpaParseHeader(MpaFrameHeader& h, uint32_t word)
{
    const uint32_t b1 = HeaderByte(word, 1), b2 = HeaderByte(word, 2), b3 = HeaderByte(word, 3);
    h.word = word;
    const int id = (b1 >> 3) & 1;  // ID: 1 ISO/IEC 11172-3, 0 13818-3
    h.lowSamplingFrequency = id == 0;
    // The two layer bits count down: 3 gives layer 1, 2 gives layer 2 and 1 gives layer 3.
    h.layer = 4 - static_cast<int>((b1 >> 1) & 3);           // layer
    h.checkWordPresent = (b1 & 1) == 0;                      // protection_bit
    h.bitrate_index = static_cast<int>(b2 >> 4);             // bitrate_index
    h.sampling_frequency = static_cast<int>((b2 >> 2) & 3);  // sampling_frequency
    h.padding_bit = (b2 >> 1) & 1;                           // padding_bit
    h.private_bit = b2 & 1;                                  // private_bit
    h.mode = static_cast<int>(b3 >> 6);                      // mode
    h.mode_extension = static_cast<int>((b3 >> 4) & 3);      // mode_extension
    h.copyright = (b3 >> 3) & 1;                             // copyright
    h.original = (b3 >> 2) & 1;                              // original/home
    h.emphasis = static_cast<int>(b3 & 3);                   // emphasis
    h.channels = h.mode == 3 ? 1 : 2;

    h.bitRate = kBitRates[id][h.layer - 1][h.bitrate_index];
    // The ID 0 rates are half the table's, so index 1 gives 24000 Hz.
    h.sampleRate = kSampleRates[h.sampling_frequency] >> (id == 0 ? 1 : 0);
    if (h.layer == 1)
        h.frameLength = (h.bitRate * 12000 / h.sampleRate) * 4 + h.padding_bit * 4 - 4;
    else if (h.layer == 2 || !h.lowSamplingFrequency)
        h.frameLength = h.bitRate * 144000 / h.sampleRate + h.padding_bit - 4;
    else
        h.frameLength = h.bitRate * 72000 / h.sampleRate + h.padding_bit - 4;
    h.dataLength = h.frameLength - (h.checkWordPresent ? 2 : 0);
    // Layer III side information follows the header and check word: 17 or 32 bytes for ISO/IEC
    // 11172-3 and 9 or 17 for the low sampling frequencies, by mono or not.
    if (h.layer == 3) {
        const bool mono = h.channels == 1;
        const int sideInfo = h.lowSamplingFrequency ? (mono ? 9 : 17) : (mono ? 17 : 32);
        h.dataLength -= sideInfo;
    }
}

// Returns the fewest bytes to shift in before the word could hold a header, moving the nearest
// byte that might begin a syncword down to byte 0; 4 means no byte left in the word can start one.
int MpaSyncStep(uint32_t word)
{
    if (HeaderByte(word, 1) == 0xFF && (HeaderByte(word, 2) & 0xF0) == 0xF0)
        return 1;
    if (HeaderByte(word, 2) == 0xFF && (HeaderByte(word, 3) & 0xF0) == 0xF0)
        return 2;
    if (HeaderByte(word, 3) == 0xFF)
        return 3;
    return 4;
}

bool MpaCheckCrc(const MpaContext& mpa, int bitCount)
{
    // The check word covers the header's last two bytes and the first
    // bitCount bits after the check word; it is stored big-endian.
    const uint8_t headerTail[2] = {static_cast<uint8_t>(HeaderByte(mpa.frame.word, 2)),
                                   static_cast<uint8_t>(HeaderByte(mpa.frame.word, 3))};
    // A count past the frame's data bits fails the check rather than reading beyond the frame.
    if (bitCount > mpa.bits.length * 8)
        return false;
    uint32_t crc = MpaCrcUpdate(0xFFFF, headerTail, 16);
    crc = MpaCrcUpdate(crc, mpa.gather + 2, bitCount);
    // The gather buffer starts right after the header, so its first two bytes are the check word.
    const uint32_t stored = (static_cast<uint32_t>(mpa.gather[0]) << 8) | mpa.gather[1];
    return crc == stored;
}

// Searches from the start of data for the first valid header, as the decoder does; returns 1 when
// one is found and 0 when the data ends first. Free-format headers are passed over.
int MpaDescribe(char* text, std::size_t textSize, const uint8_t* data, int length)
{
    uint32_t word = kMpaNoHeader;
    int position = 0;
    while (!MpaHeaderIsValid(word)) {
        const int step = MpaSyncStep(word);
        if (length - position < step)
            return 0;
        for (int i = 0; i < step; i++)
            word = (word >> 8) | (static_cast<uint32_t>(data[position++]) << 24);
    }
    MpaFrameHeader header;
    MpaParseHeader(header, word);
    // snprintf cuts the text to textSize, so a short buffer still gets a terminated string.
    if (text != nullptr && textSize > 0)
        std::snprintf(text, textSize, "%dHz %s", header.sampleRate, header.channels == 1 ? "Mono" : "Stereo");
    return 1;
}
