// Variable-length codes of the video syntax (the tables of ISO/IEC 13818-2
// Annex B, which MPEG-1 shares) and the writers of the code words.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"

// Raster index of each scan position: EncWriteCoefficients reads the coefficient at scan position
// n from block[kZigZag[n]].
const uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Scan position of each raster index (the inverse of kZigZag).
const uint8_t kZigZagPosition[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                     3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                     10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                     21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

const uint8_t kEncDefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                            19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                            22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                            26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

namespace {

// Table B-1: macroblock_address_increment 1..33.
constexpr VlcCode kAddressIncrement[34] = {
    {0, 0},     {0x01, 1},  {0x03, 3},  {0x02, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  {0x02, 5},  {0x07, 7},
    {0x06, 7},  {0x0b, 8},  {0x0a, 8},  {0x09, 8},  {0x08, 8},  {0x07, 8},  {0x06, 8},  {0x17, 10}, {0x16, 10},
    {0x15, 10}, {0x14, 10}, {0x13, 10}, {0x12, 10}, {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1f, 11},
    {0x1e, 11}, {0x1d, 11}, {0x1c, 11}, {0x1b, 11}, {0x1a, 11}, {0x19, 11}, {0x18, 11}};
// Each escape stands for 33 more, so an increment of 70 becomes two escapes and then the code for
// 4.
constexpr VlcCode kAddressEscape = {0x08, 11};

// Tables B-2, B-3, B-4: macroblock_type by picture type, indexed by the type bits
// (1 intra, 2 pattern, 4 backward, 8 forward, 16 quant).
struct MacroblockTypeTable {
    // Indexed by the five type bits. Combinations that a picture type does not allow stay
    // zero-initialised {0, 0}.
    VlcCode code[32];
};
// Being constexpr, the three tables are fixed at compile time. kMacroblockType is indexed by
// picture type 1..3, with slot 0 left empty.
constexpr MacroblockTypeTable MakeTypeTable(int pictureType)
{
    MacroblockTypeTable t{};
    if (pictureType == kPictureI) {
        t.code[kMbIntra] = {1, 1};
        t.code[kMbIntra | kMbQuant] = {1, 2};
    } else if (pictureType == kPictureP) {
        t.code[kMbForward | kMbPattern] = {1, 1};
        t.code[kMbPattern] = {1, 2};
        t.code[kMbForward] = {1, 3};
        t.code[kMbIntra] = {3, 5};
        t.code[kMbForward | kMbPattern | kMbQuant] = {2, 5};
        t.code[kMbPattern | kMbQuant] = {1, 5};
        t.code[kMbIntra | kMbQuant] = {1, 6};
    } else {
        t.code[kMbForward | kMbBackward] = {2, 2};
        t.code[kMbForward | kMbBackward | kMbPattern] = {3, 2};
        t.code[kMbBackward] = {2, 3};
        t.code[kMbBackward | kMbPattern] = {3, 3};
        t.code[kMbForward] = {2, 4};
        t.code[kMbForward | kMbPattern] = {3, 4};
        t.code[kMbIntra] = {3, 5};
        t.code[kMbForward | kMbBackward | kMbPattern | kMbQuant] = {2, 5};
        t.code[kMbForward | kMbPattern | kMbQuant] = {3, 6};
        t.code[kMbBackward | kMbPattern | kMbQuant] = {2, 6};
        t.code[kMbIntra | kMbQuant] = {1, 6};
    }
    return t;
}
constexpr MacroblockTypeTable kMacroblockType[4] = {
    {}, MakeTypeTable(kPictureI), MakeTypeTable(kPictureP), MakeTypeTable(kPictureB)};

// Table B-9: coded_block_pattern 0..63 (block 0 in bit 5).
constexpr VlcCode kCbp[64] = {{0x01, 9}, {0x0b, 5}, {0x09, 5}, {0x0d, 6}, {0x0d, 4}, {0x17, 7}, {0x13, 7}, {0x1f, 8},
                              {0x0c, 4}, {0x16, 7}, {0x12, 7}, {0x1e, 8}, {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8},
                              {0x0b, 4}, {0x15, 7}, {0x11, 7}, {0x1d, 8}, {0x11, 5}, {0x19, 8}, {0x15, 8}, {0x11, 8},
                              {0x0f, 6}, {0x0f, 8}, {0x0d, 8}, {0x03, 9}, {0x0f, 5}, {0x0b, 8}, {0x07, 8}, {0x07, 9},
                              {0x0a, 4}, {0x14, 7}, {0x10, 7}, {0x1c, 8}, {0x0e, 6}, {0x0e, 8}, {0x0c, 8}, {0x02, 9},
                              {0x10, 5}, {0x18, 8}, {0x14, 8}, {0x10, 8}, {0x0e, 5}, {0x0a, 8}, {0x06, 8}, {0x06, 9},
                              {0x12, 5}, {0x1a, 8}, {0x16, 8}, {0x12, 8}, {0x0d, 5}, {0x09, 8}, {0x05, 8}, {0x05, 9},
                              {0x0c, 5}, {0x08, 8}, {0x04, 8}, {0x04, 9}, {0x07, 3}, {0x0a, 5}, {0x08, 5}, {0x0c, 6}};

// Table B-10: motion_code magnitude 0..16 (the sign bit follows).
constexpr VlcCode kMotionCode[17] = {{0x01, 1},  {0x01, 2},  {0x01, 3},  {0x01, 4},  {0x03, 6}, {0x05, 7},
                                     {0x04, 7},  {0x03, 7},  {0x0b, 9},  {0x0a, 9},  {0x09, 9}, {0x11, 10},
                                     {0x10, 10}, {0x0f, 10}, {0x0e, 10}, {0x0d, 10}, {0x0c, 10}};

// Tables B-12 and B-13: dct_dc_size_luminance and dct_dc_size_chrominance 0..11.
constexpr VlcCode kDcSizeLuma[12] = {{0x4, 3},  {0x0, 2},  {0x1, 2},  {0x5, 3},  {0x6, 3},   {0xe, 4},
                                     {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x1ff, 9}};
// Both DC size tables are indexed by the bit count of the DC magnitude, 0..11, as EncWriteDc
// computes it with SizeOf.
constexpr VlcCode kDcSizeChroma[12] = {{0x0, 2},  {0x1, 2},  {0x2, 2},  {0x6, 3},   {0xe, 4},    {0x1e, 5},
                                       {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10}, {0x3ff, 10}};

// Table B-14 (DCT coefficients table zero), without the sign bit: runs 0 and 1
// with their levels, then the runs 2..31 (levels 1..5 at most).
constexpr VlcCode kRun0[41] = {{0, 0},     {0x03, 2},  {0x04, 4},  {0x05, 5},  {0x06, 7},  {0x26, 8},  {0x21, 8},
                               {0x0a, 10}, {0x1d, 12}, {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13}, {0x19, 13},
                               {0x18, 13}, {0x17, 13}, {0x1f, 14}, {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14},
                               {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14}, {0x16, 14}, {0x15, 14}, {0x14, 14},
                               {0x13, 14}, {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15},
                               {0x15, 15}, {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15}};
// Indexed by level 1..18; slot 0 is unused because a level here is at least 1.
constexpr VlcCode kRun1[19] = {{0, 0},     {0x03, 3},  {0x06, 6},  {0x25, 8},  {0x0c, 10}, {0x1b, 12}, {0x16, 13},
                               {0x15, 13}, {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15},
                               {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16}};
// Indexed [run - 2][level - 1]. Rows with fewer than five codes are zero-filled, so those levels
// return length 0 and are escaped.
constexpr VlcCode kRunsFrom2[30][5] = {
    {{0x05, 4}, {0x04, 7}, {0x0b, 10}, {0x14, 12}, {0x14, 13}},  // run 2
    {{0x07, 5}, {0x24, 8}, {0x1c, 12}, {0x13, 13}},              // run 3
    {{0x06, 5}, {0x0f, 10}, {0x12, 12}},                         // run 4
    {{0x07, 6}, {0x09, 10}, {0x12, 13}},                         // run 5
    {{0x05, 6}, {0x1e, 12}, {0x14, 16}},                         // run 6
    {{0x04, 6}, {0x15, 12}},                                     // run 7
    {{0x07, 7}, {0x11, 12}},                                     // run 8
    {{0x05, 7}, {0x11, 13}},                                     // run 9
    {{0x27, 8}, {0x10, 13}},                                     // run 10
    {{0x23, 8}, {0x1a, 16}},                                     // run 11
    {{0x22, 8}, {0x19, 16}},                                     // run 12
    {{0x20, 8}, {0x18, 16}},                                     // run 13
    {{0x0e, 10}, {0x17, 16}},                                    // run 14
    {{0x0d, 10}, {0x16, 16}},                                    // run 15
    {{0x08, 10}, {0x15, 16}},                                    // run 16
    {{0x1f, 12}},                                                // run 17
    {{0x1a, 12}},                                                // run 18
    {{0x19, 12}},                                                // run 19
    {{0x17, 12}},                                                // run 20
    {{0x16, 12}},                                                // run 21
    {{0x1f, 13}},                                                // run 22
    {{0x1e, 13}},                                                // run 23
    {{0x1d, 13}},                                                // run 24
    {{0x1c, 13}},                                                // run 25
    {{0x1b, 13}},                                                // run 26
    {{0x1f, 16}},                                                // run 27
    {{0x1e, 16}},                                                // run 28
    {{0x1d, 16}},                                                // run 29
    {{0x1c, 16}},                                                // run 30
    {{0x1b, 16}},                                                // run 31
};

inline void Put(BitWriter& w, VlcCode c) { BitWriterPut(w, c.code, c.length); }

// Bits needed for the magnitude: 0 for 0, 3 for 5, 11 for 2047.
int SizeOf(int magnitude)
{
    int size = 0;
    while (magnitude) {
        size++;
        magnitude >>= 1;
    }
    return size;
}

// Reports a run and level outside the coding range through the host; the callers write nothing for
// that pair.
void ShowAcRange(int run, int level)
{
    char text[96];
    std::snprintf(text, sizeof text, "AC value out of range (run=%d, signed_level=%d)\n", run, level);
    HostShowError(text);
}

// escape (000001), run (6 bits), then the level: 12 bits two's complement
// (MPEG-2), or 8 bits with a 0x00 / 0x80 prefix beyond -127..127 (MPEG-1).
void WriteEscape(BitWriter& w, int run, int level, int mpeg1)
{
    // Escape code 000001, then the run in six bits.
    BitWriterPut(w, 0x01, 6);
    BitWriterPut(w, uint32_t(run), 6);
    if (!mpeg1) {
        // Level in 12-bit two's complement, so -3 is written as 0xFFD.
        BitWriterPut(w, uint32_t(level) & 0xFFF, 12);
    } else if (level >= -127 && level <= 127) {
        BitWriterPut(w, uint32_t(level) & 0xFF, 8);
    } else {
        // MPEG-1 long form: 0x00 and then the low byte for positive levels, 0x80 and then the low
        // byte for negative ones. So 200 is 0x00 0xC8 and -200 is 0x80 0x38.
        BitWriterPut(w, level > 0 ? 0x00 : 0x80, 8);
        BitWriterPut(w, uint32_t(level) & 0xFF, 8);
    }
}

}  // namespace

// Takes a run and a level magnitude; {0, 0} means the pair has no code of its own and must be
// escaped. Run 0 reaches level 40, run 1 level 18, runs 2..31 level 5.
VlcCode EncCoefficientCode(int run, int level)
{
    if (level < 1)
        return {0, 0};
    if (run == 0)
        return level <= 40 ? kRun0[level] : VlcCode{0, 0};
    if (run == 1)
        return level <= 18 ? kRun1[level] : VlcCode{0, 0};
    if (run < 2 || run > 31 || level > 5)
        return {0, 0};
    return kRunsFrom2[run - 2][level - 1];
}

void EncWriteAddressIncrement(BitWriter& w, int increment)
{
    // Escapes are written first while more than 33 remain, leaving the rest for the table.
    while (increment > 33) {
        Put(w, kAddressEscape);
        increment -= 33;
    }
    Put(w, kAddressIncrement[increment]);
}

void EncWriteMacroblockType(BitWriter& w, int pictureType, int mbType)
{
    // mbType & 31 keeps only the five type bits. The table is filled only for kPictureI, kPictureP
    // and kPictureB.
    Put(w, kMacroblockType[pictureType].code[mbType & 31]);
}

// cbp & 63 keeps the six block bits, with block 0 in bit 5, matching how EncTransformMacroblock
// shifts block by block.
void EncWriteCbp(BitWriter& w, int cbp) { Put(w, kCbp[cbp & 63]); }

// The delta is wrapped into -16f..16f-1 by adding or subtracting 32f, with f = 2^(fCode - 1). It
// is then split into code = (|delta| + f - 1) >> r, a sign bit when the code is nonzero, and an
// r-bit residual. With fCode 2, delta 6 gives 7, code 3, sign 0, residual 1. With fCode 1, delta
// 20 wraps to -12.
void EncWriteMotionVector(BitWriter& w, int delta, int fCode)
{
    const int r = fCode - 1;
    const int f = 1 << r;
    if (delta < -16 * f)
        delta += 32 * f;
    else if (delta > 16 * f - 1)
        delta -= 32 * f;
    const int magnitude = std::abs(delta) + f - 1;
    const int code = magnitude >> r;
    // After the wrap the code is at most 16: delta -16f gives (17f - 1) >> r = 16.
    Put(w, kMotionCode[std::min(code, 16)]);
    if (code != 0)
        BitWriterPut(w, delta < 0 ? 1 : 0, 1);
    if (r > 0 && code != 0)
        BitWriterPut(w, uint32_t(magnitude & (f - 1)), r);
}

// Writes a size code, from the luminance table for component 0 and the chrominance table
// otherwise, then size bits. It returns 0 and writes nothing when the magnitude reaches 256 in
// MPEG-1 or 2048 otherwise.
int EncWriteDc(BitWriter& w, int component, int value, int mpeg1)
{
    const int magnitude = std::abs(value);
    if (magnitude >= 2048 || (mpeg1 && magnitude >= 256)) {
        char text[64];
        std::snprintf(text, sizeof text, "DC value out of range (%d)\n", value);
        HostShowError(text);
        return 0;
    }
    const int size = SizeOf(magnitude);
    Put(w, component == 0 ? kDcSizeLuma[size] : kDcSizeChroma[size]);
    if (size > 0)
        BitWriterPut(w, uint32_t(value < 0 ? value + (1 << size) - 1 : value), size);
    return 1;
}

// Checks run 0..63, a nonzero level and the magnitude limit (255 in MPEG-1, 2047 otherwise). It
// then writes the table code with the sign bit appended, or an escape. It returns 0 only when the
// range check fails.
int EncWriteAc(BitWriter& w, int run, int level, int mpeg1)
{
    const int magnitude = std::abs(level);
    if (run < 0 || run > 63 || level == 0 || magnitude > 2047 || (mpeg1 && magnitude > 255)) {
        ShowAcRange(run, level);
        return 0;
    }
    const VlcCode code = EncCoefficientCode(run, magnitude);
    if (code.length == 0) {
        WriteEscape(w, run, level, mpeg1);
        return 1;
    }
    // The sign bit follows the code, so run 0 level -1 ({0x03, 2}) is written as 0x07 in three
    // bits.
    BitWriterPut(w, (uint32_t(code.code) << 1) | (level < 0 ? 1 : 0), code.length + 1);
    return 1;
}

int EncWriteFirstAc(BitWriter& w, int run, int level, int mpeg1)
{
    // For the first coefficient of a block, run 0 with level +-1 takes a two-bit form (10 or 11)
    // instead of the table's three bits.
    if (run == 0 && (level == 1 || level == -1)) {
        BitWriterPut(w, level < 0 ? 3 : 2, 2);
        return 1;
    }
    return EncWriteAc(w, run, level, mpeg1);
}

// End-of-block code 10.
void EncWriteEndOfBlock(BitWriter& w) { BitWriterPut(w, 0x2, 2); }

namespace {

// Code words gathered in a local register and handed to the writer 32 bits
// at a time: a block's coefficients cost a few writer calls instead of one each.
struct LocalBits {
    BitWriter& w;
    uint64_t bits = 0;
    // Pending bits sit at the low end of bits, and the lowest count of them are still unwritten.
    int count = 0;  // below 32 between puts

    // n <= 32 bits.
    void Put(uint32_t value, int n)
    {
        // With count below 32 and n at most 32, the pending bits always fit in the 64-bit
        // register.
        bits = (bits << n) | value;
        count += n;
        // Once 32 or more are pending, the oldest 32 go out. With count 30 and n = 5 the total is
        // 35, bits >> 3 is written, and 3 bits stay pending.
        if (count >= 32) {
            count -= 32;
            BitWriterPut(w, uint32_t(bits >> count), 32);
        }
    }
    // Flushes the fewer than 32 bits still pending. Without this call the tail of a block would be
    // lost, which is why EncWriteCoefficients calls it last.
    void Finish()
    {
        if (count)
            BitWriterPut(w, uint32_t(bits), count);
    }
};

// Table B-14 flattened for the block writer: for run 0..31 and magnitude
// 1..40, the code with room for the sign bit (bits 8 and up) and its length
// with the sign (bits 0-7); 0 where the pair is escaped.
struct FlatCoefficientTable {
    // Indexed [run][magnitude]; magnitude 0 is unused.
    uint32_t entry[32][41];
};

const FlatCoefficientTable& FlatCoefficients()
{
    // Built once on first call from EncCoefficientCode. Shifting the code to bit 9 leaves bit 8
    // free for the sign. For run 0 level 1 ({0x03, 2}) the entry is (0x03 << 9) | 3, and entry >>
    // 8 gives 0x06, into which the sign is ORed, in 3 bits.
    static const FlatCoefficientTable table = [] {
        FlatCoefficientTable t{};
        for (int run = 0; run < 32; run++)
            for (int level = 1; level <= 40; level++) {
                const VlcCode c = EncCoefficientCode(run, level);
                if (c.length)
                    t.entry[run][level] = (uint32_t(c.code) << 9) | uint32_t(c.length + 1);
            }
        return t;
    }();
    return table;
}

// The escape of WriteEscape into local bits.
void PutEscape(LocalBits& out, int run, int level, int mpeg1)
{
    // The escape code and the run go together in twelve bits; the run must be below 64.
    out.Put(0x01u << 6 | uint32_t(run), 12);  // escape code, run
    if (!mpeg1)
        out.Put(uint32_t(level) & 0xFFF, 12);
    else if (level >= -127 && level <= 127)
        out.Put(uint32_t(level) & 0xFF, 8);
    else
        out.Put((level > 0 ? 0x0000u : 0x8000u) | (uint32_t(level) & 0xFF), 16);
}

}  // namespace

// Writes each coefficient whose bit n is set in scan, lowest position first, then the end of
// block, all through one LocalBits. A coefficient at position n gets run n - position, and
// position then moves past it. firstShort holds only for the first set bit, since the loop clears
// it after each pass. With position 1 and bits 1 and 4 set, the runs are 0 and 2.
void EncWriteCoefficients(BitWriter& w, const int16_t* block, uint64_t scan, int position, bool firstShort, int mpeg1)
{
    LocalBits out{w};
    const FlatCoefficientTable& table = FlatCoefficients();
    const int limit = mpeg1 ? 255 : 2047;
    for (; scan; scan &= scan - 1, firstShort = false) {
        // The lowest set bit is the next coefficient in scan order; scan &= scan - 1 clears it
        // before the next pass.
        const int n = __builtin_ctzll(scan);
        const int run = n - position;
        const int level = block[kZigZag[n]];
        const int magnitude = std::abs(level);
        position = n + 1;
        if (magnitude > limit) {
            ShowAcRange(run, level);  // as EncWriteAc: nothing is written for it
            continue;
        }
        const uint32_t sign = level < 0 ? 1 : 0;
        if (firstShort && run == 0 && magnitude == 1) {
            out.Put(2 | sign, 2);  // the short form of the first coefficient's "1s"
            continue;
        }
        // Pairs beyond run 31 or magnitude 40, or with no code of their own, read as 0 and are
        // escaped.
        const uint32_t entry = run < 32 && magnitude <= 40 ? table.entry[run][magnitude] : 0;
        if (entry == 0)
            PutEscape(out, run, level, mpeg1);
        else
            out.Put((entry >> 8) | sign, int(entry & 0xFF));
    }
    out.Put(0x2, 2);  // end of block
    out.Finish();
}
