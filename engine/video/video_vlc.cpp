// The code tables of ISO/IEC 13818-2 Annex B as written in the standard (bit
// strings), expanded once into direct look-up tables.
#include "engine/video/video_vlc.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A code written as a string of '0' and '1' characters, most significant bit first, with the value
// it decodes to; Bits turns the string into an integer and its length.
struct Code {
    const char* bits;  // the code without its sign bit
    int value;
};

// Table B.1, macroblock_address_increment.
const Code kMba[] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"00011", 6},
    {"00010", 7},
    {"0000111", 8},
    {"0000110", 9},
    {"00001011", 10},
    {"00001010", 11},
    {"00001001", 12},
    {"00001000", 13},
    {"00000111", 14},
    {"00000110", 15},
    {"0000010111", 16},
    {"0000010110", 17},
    {"0000010101", 18},
    {"0000010100", 19},
    {"0000010011", 20},
    {"0000010010", 21},
    {"00000100011", 22},
    {"00000100010", 23},
    {"00000100001", 24},
    {"00000100000", 25},
    {"00000011111", 26},
    {"00000011110", 27},
    {"00000011101", 28},
    {"00000011100", 29},
    {"00000011011", 30},
    {"00000011010", 31},
    {"00000011001", 32},
    {"00000011000", 33},
    {"00000001000", kMbaEscape},
    {"00000001111", kMbaStuffing},
};

// Tables B.3 and B.4, macroblock_type of P and B pictures (bits: 1 intra,
// 2 pattern, 4 backward, 8 forward, 16 quantiser).
const Code kTypeP[] = {
    {"1", 10}, {"01", 2}, {"001", 8}, {"00011", 1}, {"00010", 26}, {"00001", 18}, {"000001", 17},
};
// Values combine the flag bits above: for example "10" gives 12, forward and backward with no
// pattern, and "11" gives 14, the same with the pattern bit 2 added.
const Code kTypeB[] = {
    {"10", 12},   {"11", 14},    {"010", 4},     {"011", 6},     {"0010", 8},    {"0011", 10},
    {"00011", 1}, {"00010", 30}, {"000011", 26}, {"000010", 22}, {"000001", 17},
};

// Table B.9, coded_block_pattern.
const Code kCbp[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},      {"10011", 12},
    {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},     {"01110", 44},     {"01101", 52},
    {"01100", 56},     {"01011", 1},      {"01010", 61},     {"01001", 2},      {"01000", 62},     {"001111", 24},
    {"001110", 36},    {"001101", 3},     {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},
    {"0010100", 33},   {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},  {"00011001", 21},
    {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},  {"00010100", 42},  {"00010011", 15},
    {"00010010", 51},  {"00010001", 23},  {"00010000", 43},  {"00001111", 25},  {"00001110", 37},  {"00001101", 26},
    {"00001100", 38},  {"00001011", 29},  {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},
    {"00000110", 46},  {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};

// Table B.10, motion_code magnitude (a sign bit follows every code but 0).
const Code kMotion[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},        {"000011", 4},
    {"0000101", 5},     {"0000100", 6},     {"0000011", 7},     {"000001011", 8},   {"000001010", 9},
    {"000001001", 10},  {"0000010001", 11}, {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14},
    {"0000001101", 15}, {"0000001100", 16},
};

// Tables B.12 and B.13, dct_dc_size.
const Code kDcLuma[] = {
    {"100", 0},   {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},        {"1110", 5},
    {"11110", 6}, {"111110", 7}, {"1111110", 8}, {"11111110", 9}, {"111111110", 10}, {"111111111", 11},
};
// The two longest codes here are ten bits, against nine for luminance, so both dc_size tables are
// expanded over a 10-bit index.
const Code kDcChroma[] = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},        {"11110", 5},
    {"111110", 6}, {"1111110", 7}, {"11111110", 8}, {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11},
};

// One coefficient code; run may hold kRunEndOfBlock or kRunEscape, and those entries carry level
// 0.
struct RunLevel {
    const char* bits;  // without the sign bit
    int run, level;
};

// Table B.14, DCT coefficients table zero (normal form: "11" is run 0 level 1;
// the first coefficient of a non-intra block reads "1" as run 0 level 1).
const RunLevel kTableZero[] = {
    {"10", kRunEndOfBlock, 0},
    {"000001", kRunEscape, 0},
    {"11", 0, 1},
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"00101", 0, 3},
    {"00111", 3, 1},
    {"00110", 4, 1},
    {"000110", 1, 2},
    {"000111", 5, 1},
    {"000101", 6, 1},
    {"000100", 7, 1},
    {"0000110", 0, 4},
    {"0000100", 2, 2},
    {"0000111", 8, 1},
    {"0000101", 9, 1},
    {"00100110", 0, 5},
    {"00100001", 0, 6},
    {"00100101", 1, 3},
    {"00100100", 3, 2},
    {"00100111", 10, 1},
    {"00100011", 11, 1},
    {"00100010", 12, 1},
    {"00100000", 13, 1},
    {"0000001010", 0, 7},
    {"0000001100", 1, 4},
    {"0000001011", 2, 3},
    {"0000001111", 4, 2},
    {"0000001001", 5, 2},
    {"0000001110", 14, 1},
    {"0000001101", 15, 1},
    {"0000001000", 16, 1},
    {"000000011101", 0, 8},
    {"000000011000", 0, 9},
    {"000000010011", 0, 10},
    {"000000010000", 0, 11},
    {"000000011011", 1, 5},
    {"000000010100", 2, 4},
    {"000000011100", 3, 3},
    {"000000010010", 4, 3},
    {"000000011110", 6, 2},
    {"000000010101", 7, 2},
    {"000000010001", 8, 2},
    {"000000011111", 17, 1},
    {"000000011010", 18, 1},
    {"000000011001", 19, 1},
    {"000000010111", 20, 1},
    {"000000010110", 21, 1},
    {"0000000011010", 0, 12},
    {"0000000011001", 0, 13},
    {"0000000011000", 0, 14},
    {"0000000010111", 0, 15},
    {"0000000010110", 1, 6},
    {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},
    {"0000000010011", 3, 4},
    {"0000000010010", 5, 3},
    {"0000000010001", 9, 2},
    {"0000000010000", 10, 2},
    {"0000000011111", 22, 1},
    {"0000000011110", 23, 1},
    {"0000000011101", 24, 1},
    {"0000000011100", 25, 1},
    {"0000000011011", 26, 1},
    {"00000000011111", 0, 16},
    {"00000000011110", 0, 17},
    {"00000000011101", 0, 18},
    {"00000000011100", 0, 19},
    {"00000000011011", 0, 20},
    {"00000000011010", 0, 21},
    {"00000000011001", 0, 22},
    {"00000000011000", 0, 23},
    {"00000000010111", 0, 24},
    {"00000000010110", 0, 25},
    {"00000000010101", 0, 26},
    {"00000000010100", 0, 27},
    {"00000000010011", 0, 28},
    {"00000000010010", 0, 29},
    {"00000000010001", 0, 30},
    {"00000000010000", 0, 31},
    {"000000000011000", 0, 32},
    {"000000000010111", 0, 33},
    {"000000000010110", 0, 34},
    {"000000000010101", 0, 35},
    {"000000000010100", 0, 36},
    {"000000000010011", 0, 37},
    {"000000000010010", 0, 38},
    {"000000000010001", 0, 39},
    {"000000000010000", 0, 40},
    {"000000000011111", 1, 8},
    {"000000000011110", 1, 9},
    {"000000000011101", 1, 10},
    {"000000000011100", 1, 11},
    {"000000000011011", 1, 12},
    {"000000000011010", 1, 13},
    {"000000000011001", 1, 14},
    {"0000000000010011", 1, 15},
    {"0000000000010010", 1, 16},
    {"0000000000010001", 1, 17},
    {"0000000000010000", 1, 18},
    {"0000000000010100", 6, 3},
    {"0000000000011010", 11, 2},
    {"0000000000011001", 12, 2},
    {"0000000000011000", 13, 2},
    {"0000000000010111", 14, 2},
    {"0000000000010110", 15, 2},
    {"0000000000010101", 16, 2},
    {"0000000000011111", 27, 1},
    {"0000000000011110", 28, 1},
    {"0000000000011101", 29, 1},
    {"0000000000011100", 30, 1},
    {"0000000000011011", 31, 1},
};

// Table B.15, DCT coefficients table one (intra blocks with intra_vlc_format 1):
// the codes that differ from table zero.
const RunLevel kTableOneShort[] = {
    {"0110", kRunEndOfBlock, 0},
    {"000001", kRunEscape, 0},
    {"10", 0, 1},
    {"010", 1, 1},
    {"110", 0, 2},
    {"00101", 2, 1},
    {"0111", 0, 3},
    {"00111", 3, 1},
    {"000110", 4, 1},
    {"00110", 1, 2},
    {"000111", 5, 1},
    {"0000110", 6, 1},
    {"0000100", 7, 1},
    {"11100", 0, 4},
    {"0000111", 2, 2},
    {"0000101", 8, 1},
    {"1111000", 9, 1},
    {"11101", 0, 5},
    {"000101", 0, 6},
    {"1111001", 1, 3},
    {"00100110", 3, 2},
    {"1111010", 10, 1},
    {"00100001", 11, 1},
    {"00100101", 12, 1},
    {"00100100", 13, 1},
    {"000100", 0, 7},
    {"00100111", 1, 4},
    {"11111100", 2, 3},
    {"11111101", 4, 2},
    {"000000100", 5, 2},
    {"000000101", 14, 1},
    {"000000111", 15, 1},
    {"0000001101", 16, 1},
    {"1111011", 0, 8},
    {"1111100", 0, 9},
    {"00100011", 0, 10},
    {"00100010", 0, 11},
    {"00100000", 1, 5},
    {"0000001100", 2, 4},
    {"11111010", 0, 12},
    {"11111011", 0, 13},
    {"11111110", 0, 14},
    {"11111111", 0, 15},
};

// Reads the string left to right as binary, so "011" returns 3 with *length 3; any character other
// than '1' counts as a zero bit.
int Bits(const char* s, int* length)
{
    int v = 0, n = 0;
    for (; *s; s++, n++)
        v = 2 * v + (*s == '1');
    *length = n;
    return v;
}

// Builds a table indexed by the next indexBits bits of the stream: a code of length L owns every
// index whose top L bits equal it, 2^(indexBits - L) entries in all. For example, kMba "1" with
// indexBits 11 gives v = 1 and shift 10, so indexes 1024..2047 all decode as increment 1, length
// 1. Every code must be at most indexBits long, and N at least 2^indexBits.
template <int N> void Expand(VlcEntry (&table)[N], int indexBits, const Code* codes, size_t count)
{
    // Indexes that no code reaches keep length 0, which tells them apart from any real code.
    for (auto& e : table)
        e = VlcEntry{0, 0};
    for (size_t i = 0; i < count; i++) {
        int length;
        int v = Bits(codes[i].bits, &length);
        int shift = indexBits - length;
        for (int k = 0; k < (1 << shift); k++)
            table[(v << shift) | k] = VlcEntry{int16_t(codes[i].value), uint8_t(length)};
    }
}

// The same expansion over a fixed 16-bit index, but without clearing: the caller fills the table
// with kRunInvalid first, and a later call overwrites whatever an earlier one wrote under the same
// prefixes.
void ExpandCoefficients(CoefficientEntry* table, const RunLevel* codes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        int length;
        int v = Bits(codes[i].bits, &length);
        int shift = 16 - length;
        for (int k = 0; k < (1 << shift); k++)
            table[(v << shift) | k] = CoefficientEntry{uint8_t(codes[i].run), uint8_t(codes[i].level), uint8_t(length)};
    }
}

// Folds a 16-bit coefficient table: a code of length L with z leading zeros is
// told apart by its L - z - 1 bits after the first one bit.
void FoldCoefficients(CompactCoefficientTable& t, const CoefficientEntry* full)
{
    // Running start of each group in t.entries; after the loop it holds the total, which entries
    // must have room for.
    int next = 0;
    for (int z = 0; z <= 16; z++) {
        int bits = 0;
        if (z < 16) {
            // The 16-bit indexes with exactly z leading zeros are 2^(15-z) up to 2^(16-z) - 1; the
            // longest valid code among them decides how many bits after the leading one must be
            // kept.
            for (uint32_t i = 1u << (15 - z); i < (2u << (15 - z)); i++)
                if (full[i].run != kRunInvalid)
                    bits = std::max(bits, int(full[i].length) - z - 1);
        }
        t.offset[z] = uint16_t(next);
        t.bits[z] = uint8_t(bits);
        // Entry j is read from the index that has the leading one followed by j. For table zero
        // with z = 0 the codes are "10" and "11", so bits is 1: j = 0 reads 0x8000 (end of block)
        // and j = 1 reads 0xC000 (run 0, level 1). A shorter code fills all its extensions, so any
        // j under it finds it.
        for (int j = 0; j < (1 << bits); j++)
            t.entries[next + j] = z < 16 ? full[(1u << (15 - z)) | uint32_t(j) << (15 - z - bits)] : full[0];
        next += 1 << bits;
    }
    // A 10-bit prefix serves when all 16-bit windows it starts give one entry.
    for (uint32_t i = 0; i < 1024; i++) {
        // The 64 windows that share the top ten bits i; they agree only when a code of ten bits or
        // fewer covers them all, or when no code starts there and all are kRunInvalid.
        const CoefficientEntry& e = full[i << 6];
        bool same = true;
        for (uint32_t k = 1; k < 64 && same; k++) {
            const CoefficientEntry& o = full[(i << 6) | k];
            same = o.run == e.run && o.level == e.level && o.length == e.length;
        }
        // kRunLonger with length 0 sends the decoder on to the folded table for codes longer than
        // ten bits.
        t.first[i] = same ? e : CoefficientEntry{kRunLonger, 0, 0};
    }
    // An 11-bit index: the top ten bits select the first entry, and the lowest bit is there so
    // that a code of length 10 still has its sign bit inside the index.
    for (uint32_t i = 0; i < 2048; i++) {
        const CoefficientEntry& e = t.first[i >> 1];
        ShortCoefficientCode& c = t.withSign[i];
        c = ShortCoefficientCode{e.run, e.level, e.length, 0};
        if (e.run < 64) {
            // The shift consumes the code and its sign bit together.
            c.shift = uint8_t(e.length + 1);
            // The sign bit sits just below the code, at position 10 - length; for "11" (run 0,
            // level 1) it is bit 8. The field is -1 when that bit is set and 0 otherwise.
            c.sign = int8_t((i >> (10 - e.length)) & 1 ? -1 : 0);
        }
    }
}

// Each index width covers the longest code of its table: 11 bits for the address increment, 6 for
// both macroblock types, 9 for the pattern, and 10 for motion and dc_size.
std::unique_ptr<VideoVlcTables> BuildTables()
{
    auto t = std::make_unique<VideoVlcTables>();
    Expand(t->macroblockAddressIncrement, 11, kMba, std::size(kMba));
    Expand(t->macroblockTypeP, 6, kTypeP, std::size(kTypeP));
    Expand(t->macroblockTypeB, 6, kTypeB, std::size(kTypeB));
    Expand(t->codedBlockPattern, 9, kCbp, std::size(kCbp));
    Expand(t->motionCode, 10, kMotion, std::size(kMotion));
    Expand(t->dcSizeLuminance, 10, kDcLuma, std::size(kDcLuma));
    Expand(t->dcSizeChrominance, 10, kDcChroma, std::size(kDcChroma));
    // Starting every coefficient entry as kRunInvalid lets FoldCoefficients skip prefixes no code
    // reaches, and lets the first table mark them.
    for (auto& table : t->coefficientTable)
        for (auto& e : table)
            e = CoefficientEntry{kRunInvalid, 0, 0};
    ExpandCoefficients(t->coefficientTable[0], kTableZero, std::size(kTableZero));
    // Table one shares the codes of twelve bits and more of table zero, except
    // for the run/level pairs it gives shorter codes, and differs in the rest.
    CoefficientEntry* one = t->coefficientTable[1];
    for (const RunLevel& c : kTableZero) {
        int length;
        // Only the length is needed here; the value is discarded.
        Bits(c.bits, &length);
        bool redefined = false;
        for (const RunLevel& d : kTableOneShort)
            redefined = redefined || (d.run == c.run && d.level == c.level);
        // For example, table zero's run 0 level 8 is twelve bits, "000000011101", but table one
        // has its own code "1111011" for that pair, so it is left out.
        if (length >= 12 && !redefined)
            ExpandCoefficients(one, &c, 1);
    }
    ExpandCoefficients(one, kTableOneShort, std::size(kTableOneShort));
    // Folding runs last, once both 16-bit tables are complete, because it reads from them.
    for (int f = 0; f < 2; f++)
        FoldCoefficients(t->compactCoefficients[f], t->coefficientTable[f]);
    return t;
}

}  // namespace

// The tables are built on the first call and kept until the program ends, so the returned
// reference stays valid; a function-local static is initialised once even when several threads
// make that first call together.
const VideoVlcTables& VideoVlc()
{
    static const std::unique_ptr<VideoVlcTables> tables = BuildTables();
    return *tables;
}

// Calling this builds the tables ahead of time, so that later calls to VideoVlc only return them.
void DecBuildCoefficientTable() { VideoVlc(); }
