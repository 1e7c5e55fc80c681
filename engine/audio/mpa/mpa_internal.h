// MPEG audio layer I/II decoder: the decoder's state and the stages that
// share it (header and frame gathering, layer I, layer II, synthesis).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "engine/audio/mpa/mpa_bits.h"

constexpr uint32_t kMpaNoHeader = 0x88888888u;  // header word holding no header
constexpr int kMpaGatherSize = 4096;
constexpr int kMpaMaxFrameData = 2048;

// The current frame header, fields named after the header's syntax elements.
struct MpaFrameHeader {
    uint32_t word = kMpaNoHeader;  // the four header bytes, first byte in the low byte
    int32_t dataLength = 0;        // frame bytes after the header, less the check word
    int32_t frameLength = 0;       // frame bytes after the four header bytes
    int32_t bitRate = 0;           // kbit/s
    int32_t bitrate_index = 0;
    int32_t sampleRate = 0;            // Hz
    int32_t sampling_frequency = 0;    // sampling-rate index
    int32_t lowSamplingFrequency = 0;  // ID bit 0: ISO/IEC 13818-3 rates
    int32_t checkWordPresent = 0;      // protection_bit 0
    int32_t padding_bit = 0;
    int32_t private_bit = 0;
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t layer = 0;  // 1, 2 or 3
    int32_t mode = 0;   // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t mode_extension = 0;
    int32_t channels = 0;  // 1 for single channel, else 2
    int32_t emphasis = 0;
};

// One quantisation class: levels, bits per code (per group of three when
// grouped) and whether three samples share one code.
struct MpaQuantClass {
    int32_t levels;
    int32_t bits;
    int32_t grouped;
};

// A layer II allocation table: per subband the allocation field width
// (nbal) and the quantisation class of every allocation value.
struct MpaAllocTable {
    int32_t sblimit;
    uint8_t nbal[32];
    const uint8_t* classes[32];  // class index (into kMpaQuantClasses) by allocation value, 0 = none
};

struct MpaContext {
    MpaFrameHeader header;           // header being searched for or whose frame is being collected
    MpaFrameHeader frame;            // header of the complete frame being decoded
    uint8_t gather[kMpaGatherSize];  // the frame being collected, header excluded
    int32_t gatherCount = 0;
    MpaBitReader bits;

    // Synthesis history: per channel 16 slots of 64 values (the two halves
    // of the matrixed vector that the window reads at even and odd ages).
    alignas(64) float history[2][16][64];
    int32_t ringPosition = 0;  // 4-bit slot of the newest group

    // Grouping tables: the three centred values of every code of the 3-, 5-
    // and 9-level classes.
    int8_t group3[32][3];
    int8_t group5[128][3];
    int8_t group9[1024][3];

    // Subband samples of the frame part being synthesised.
    alignas(16) float samples[2][3][32];

    std::vector<int16_t> pcm;   // output of one MpaDecodeBuffer call
    int32_t pcmCount = 0;       // values in pcm
    int32_t framesDecoded = 0;  // frames that gave decoded samples
    int32_t framesDropped = 0;  // frames replaced by silence
    // Bytes the header search passed over since the last frame ended (4 when
    // the next header follows at once), and the places after a frame where
    // it passed over more: a frame whose header is damaged, missing.
    int32_t searched = 0;
    int32_t framesLost = 0;
    // Layer II frames of a bit rate their mode does not allow (decoded all
    // the same, see MpaSelectAllocTable).
    int32_t framesUnlisted = 0;
    int32_t bytesAfterFrame = 0;  // bytes taken since the last frame gathered whole (from MpaReset before the first)
    // Free-format headers passed over by the search (the decoder does not
    // take them): the last one (padding bit cleared) and how often the one
    // before it came again, as in a free-format stream every frame does.
    uint32_t freeFormatHeader = 0;
    int32_t freeFormatRepeats = 0;
};

MpaContext& MpaState();

// Header test and decoding; b is the header word (first byte in the low byte).
bool MpaHeaderIsValid(uint32_t word);
// A header of free format (bitrate_index 0), valid but for that.
bool MpaHeaderIsFreeFormat(uint32_t word);
void MpaParseHeader(MpaFrameHeader& header, uint32_t word);
// Byte step of the header search over the word (1 to 4).
int MpaSyncStep(uint32_t word);

// Frame decoding: each writes the frame's samples (interleaved stereo) at out
// and returns false when the frame is damaged (nothing usable written).
bool MpaDecodeLayerOne(MpaContext& mpa, int16_t* out);
bool MpaDecodeLayerTwo(MpaContext& mpa, int16_t* out);
// Layer II allocation table for the header, or null when the combination of
// bit rate and mode is not allowed.
const MpaAllocTable* MpaSelectAllocTable(const MpaFrameHeader& header);
// Whether ISO/IEC 11172-3 lists the layer II frame's bit rate for its mode
// (the low sampling frequencies of ISO/IEC 13818-3 allow every one).
bool MpaLayerTwoRateListed(const MpaFrameHeader& header);
extern const MpaQuantClass kMpaQuantClasses[18];
// Scale factors 2^(1 - i/3) by scale-factor index.
const float* MpaScaleFactors();

// Checks the frame's check word over the header's last 16 bits and bitCount
// bits of the frame data.
bool MpaCheckCrc(const MpaContext& mpa, int bitCount);

// Synthesis of one group of 32 subband samples per channel into 32 output
// sample pairs at out (interleaved stereo; one channel is written to both).
void MpaSynthesize(MpaContext& mpa, const float* const* subbands, int channels, int16_t* out);
void MpaSynthesisReset(MpaContext& mpa);
