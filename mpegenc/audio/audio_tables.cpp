/*
 * Fills the layer II constant tables (quantiser classes, the SNR of each class, the scale factors
 * and the bit rates) and builds the four bit allocation tables from a few shared rows of quantiser
 * classes laid over spans of subbands. AudioAllocTableAt builds those four once, on first use.
 * AudioPickAllocTable gives the table index for a sampling rate and a bit rate per channel.
 * AudioBitrateAllowed and AudioBitrateKbps check and translate the header's bit rate index.
 */
#include "mpegenc/audio/audio_tables.h"

#include <cmath>

#include "mpegenc/audio/audio_enc.h"

// Quantiser classes of layer II: steps, codeword bits, grouping. Grouped
// classes code three samples a, b, c as a + b x steps + c x steps^2.
const AudioQuantClass kAudioQuantClass[kAudioQuantClasses] = {
    {3, 5, 1, 5},      {5, 7, 1, 7},      {7, 3, 0, 9},       {9, 10, 1, 10},     {15, 4, 0, 12},     {31, 5, 0, 15},
    {63, 6, 0, 18},    {127, 7, 0, 21},   {255, 8, 0, 24},    {511, 9, 0, 27},    {1023, 10, 0, 30},  {2047, 11, 0, 33},
    {4095, 12, 0, 36}, {8191, 13, 0, 39}, {16383, 14, 0, 42}, {32767, 15, 0, 45}, {65535, 16, 0, 48},
};

// Shifted by one against kAudioQuantClass: class c is at c + 1, so class 0 (3 steps) reads 7.00 dB
// and entry 0 is the 0 dB of an unallocated subband.
const double kAudioSnr[kAudioQuantClasses + 1] = {
    0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
    49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01,
};

// Built once by the lambda during static initialisation. Every three indices halve the factor:
// index 0 gives 2.0, index 3 gives 1.0 and index 6 gives 0.5.
const std::array<double, kAudioScaleFactors> kAudioScaleFactor = [] {
    std::array<double, kAudioScaleFactors> table{};
    for (int i = 0; i < kAudioScaleFactors; i++)
        table[i] = std::exp2(1.0 - i / 3.0);
    return table;
}();

// Indexed by the 4-bit bit rate index. Slots 0 and 15 hold 0 and are refused by both functions
// below.
const int kAudioBitrateKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};

namespace {

// Quantiser classes per allocation code, one row kind per group of subbands.
// Rows of the tables for the higher bit rates (B.2a, B.2b):
constexpr int8_t kRowLow[15] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // sb 0-2
// Allocation code c selects class row[c - 1], and code 0 means no allocation. So 15 entries fill a
// 4-bit nbal, 7 entries a 3-bit one and 3 entries a 2-bit one.
constexpr int8_t kRowMid[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};    // sb 3-10
constexpr int8_t kRowHigh[7] = {0, 1, 2, 3, 4, 5, 16};                                // sb 11-22
constexpr int8_t kRowTop[3] = {0, 1, 16};                                             // sb 23-29
// Rows of the tables for the low bit rates (B.2c, B.2d):
constexpr int8_t kRowLowRate0[15] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};  // sb 0-1
constexpr int8_t kRowLowRate1[7] = {0, 1, 3, 4, 5, 6, 7};                                 // sb 2-11

// A run of subbands, first to last inclusive, that share one code width and one row of classes.
struct RowSpan {
    int first, last;  // subbands
    int nbal;
    const int8_t* classes;
};

// Subbands at or above sblimit keep the zero nbal and null row of the value-initialised table. For
// table 0 (sblimit 27), bitAllocBits = 3x4 + 8x4 + 12x3 + 4x2 = 88.
AudioAllocTable BuildTable(int sblimit, const RowSpan* spans, int count)
{
    AudioAllocTable t{};
    t.sblimit = sblimit;
    for (int s = 0; s < count; s++)
        for (int sb = spans[s].first; sb <= spans[s].last && sb < sblimit; sb++) {
            t.nbal[sb] = spans[s].nbal;
            t.classes[sb] = spans[s].classes;
            t.bitAllocBits += spans[s].nbal;
        }
    return t;
}

const AudioAllocTable* BuildTables()
{
    // Spans run to subband 31; BuildTable stops each one at the table's sblimit.
    static const RowSpan kHigh[] = {
        {0, 2, 4, kRowLow}, {3, 10, 4, kRowMid}, {11, 22, 3, kRowHigh}, {23, 31, 2, kRowTop}};
    static const RowSpan kLow[] = {{0, 1, 4, kRowLowRate0}, {2, 31, 3, kRowLowRate1}};
    // The order fixes the indices. Indices 0 and 1 take the high-rate rows with 27 and 30
    // subbands; 2 and 3 take the low-rate rows with 8 and 12.
    static const AudioAllocTable tables[4] = {BuildTable(27, kHigh, 4), BuildTable(30, kHigh, 4),
                                              BuildTable(8, kLow, 2), BuildTable(12, kLow, 2)};
    return tables;
}

}  // namespace

const AudioAllocTable& AudioAllocTableAt(int index)
{
    // The pointer is set once, on the first call. An index outside 0..3 falls back to table 0.
    static const AudioAllocTable* tables = BuildTables();
    return tables[index < 0 || index > 3 ? 0 : index];
}

// The rate is cut to whole kHz, so 44100 becomes 44. At 44.1 kHz and 128 kbit/s the first test
// fails (b > 80) and the second returns 1. At 48 kHz and 48 kbit/s no test holds, giving 2. At 32
// kHz and 64 kbit/s the first test returns 0.
int AudioPickAllocTable(int samplingRate, int kbpsPerChannel)
{
    const int f = samplingRate / 1000;
    const int b = kbpsPerChannel;
    if ((f == 48 && b >= 56) || (b >= 56 && b <= 80))
        return 0;
    if (f != 48 && b >= 96)
        return 1;
    if (f == 32 || b > 48)
        return 3;
    return 2;
}

// For example, index 4 (56 kbit/s) is allowed for mono but refused for two channels.
bool AudioBitrateAllowed(int bitrateIndex, int mode)
{
    if (bitrateIndex < 1 || bitrateIndex > 14)
        return false;
    const int kbps = kAudioBitrateKbps[bitrateIndex];
    if (mode == kAudioModeMono)
        return kbps <= 192;
    return kbps == 64 || kbps >= 96;
}

// Gives 0 for the free-format index, for 15 and for anything out of range.
int AudioBitrateKbps(int bitrateIndex)
{
    return bitrateIndex >= 1 && bitrateIndex <= 14 ? kAudioBitrateKbps[bitrateIndex] : 0;
}
