// Code tables of the video syntax (ISO/IEC 13818-2 Annex B), expanded into
// direct look-up tables indexed by the top bits of the bit window.
#pragma once

#include <cstdint>

// One variable-length code: its value and its length in bits (0: no code).
struct VlcEntry {
    int16_t value;
    uint8_t length;
};
// One run/level code of the DCT coefficient tables; the sign bit follows.
// run 64: end of block, 65: escape (length 6), 66: no such code.
struct CoefficientEntry {
    uint8_t run;
    uint8_t level;
    uint8_t length;
};
constexpr int kRunEndOfBlock = 64, kRunEscape = 65, kRunInvalid = 66;
// In the first-level table: the code is longer than its 10 bits tell.
constexpr int kRunLonger = 67;

// A code of at most ten bits with its sign bit, for the block loops: taken
// straight by the top 11 bits of the window.
struct ShortCoefficientCode {
    uint8_t run;    // as CoefficientEntry; kRunLonger: look in the folded entries
    uint8_t level;  // magnitude
    uint8_t shift;  // bits of the code and its sign (of the code alone at the end of block)
    int8_t sign;    // 0, or -1 for a negative level
};

// A coefficient table small enough to stay in the first-level cache: the
// short codes straight by the top 10 bits of the window (and with their sign
// by the top 11 bits); the rest folded by
// the count of leading zeros, the codes with z leading zero bits (z 0..16) at
// entries[offset[z] + the bits[z] bits after the first one]. Gives the same
// entry as the full table for every 16-bit window.
struct CompactCoefficientTable {
    CoefficientEntry first[1024];  // kRunLonger: look in entries
    ShortCoefficientCode withSign[2048];
    uint16_t offset[17];
    uint8_t bits[17];
    CoefficientEntry entries[1024];
};

inline const CoefficientEntry& CoefficientLookup(const CompactCoefficientTable& t, uint32_t window)
{
    const CoefficientEntry& e = t.first[window >> 22];
    if (e.run != kRunLonger) [[likely]]
        return e;
    const int z = __builtin_clz(window | 0x8000u);
    return t.entries[t.offset[z] + (((window << z << 1) >> 1) >> (31 - t.bits[z]))];
}

struct VideoVlcTables {
    VlcEntry macroblockAddressIncrement[2048];  // by 11 bits; 34 escape, 35 stuffing
    VlcEntry macroblockTypeP[64];               // by 6 bits
    VlcEntry macroblockTypeB[64];
    VlcEntry codedBlockPattern[512];  // by 9 bits
    VlcEntry motionCode[1024];        // by 10 bits, magnitude only
    VlcEntry dcSizeLuminance[1024];   // by 10 bits
    VlcEntry dcSizeChrominance[1024];
    // CoefficientLookupTable: table zero (normal form) and table one, by 16 bits.
    CoefficientEntry coefficientTable[2][65536];
    CompactCoefficientTable compactCoefficients[2];  // the same two tables, folded
};

const VideoVlcTables& VideoVlc();
// Builds the tables (once; later calls do nothing).
void DecBuildCoefficientTable();

constexpr int kMbaEscape = 34, kMbaStuffing = 35;
