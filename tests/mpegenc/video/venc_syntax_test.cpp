// The encoder's code tables and writers against the published tables' shape
// and worked examples, its settings refusals, the quantiser matrix parser,
// the rate control's starting values, and the 4:4:4 input filters against
// their formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"
#include "mpegenc/video/video_encoder.h"
#include "tests/support/recording_host.h"

namespace {

std::string BitsOf(uint32_t code, int length)
{
    std::string s;
    for (int i = length - 1; i >= 0; i--)
        s.push_back(((code >> i) & 1) ? '1' : '0');
    return s;
}

// Everything a writer put, as a string of '0' and '1'.
std::string Written(BitWriter& w)
{
    // Aligns the writer first so a partly filled last byte can be taken; callers that need the
    // exact bits cut the string back to BitWriterCount, because the padding is not part of any
    // code.
    BitWriterAlign(w);
    std::vector<uint8_t> bytes(BitWriterPending(w));
    // The vector is shrunk to the count BitWriterTake returns, in case it hands back fewer bytes
    // than BitWriterPending promised.
    bytes.resize(size_t(BitWriterTake(w, bytes.data(), int(bytes.size()))));
    std::string s;
    for (uint8_t b : bytes)
        s += BitsOf(b, 8);
    return s;
}

// No code word is a prefix of another: a decoder can always tell them apart.
void ExpectPrefixFree(const std::vector<std::string>& codes, const char* table)
{
    // The set catches a code listed twice; the nested loop below then checks every ordered pair,
    // where b.compare(0, a.size(), a) == 0 means b starts with a.
    std::set<std::string> seen;
    for (const std::string& c : codes) {
        EXPECT_FALSE(c.empty()) << table;
        EXPECT_TRUE(seen.insert(c).second) << table << ": " << c << " twice";
    }
    for (const std::string& a : codes)
        for (const std::string& b : codes)
            if (a != b && b.compare(0, a.size(), a) == 0)
                ADD_FAILURE() << table << ": " << a << " is a prefix of " << b;
}

TEST(EncoderVlc, CoefficientTableZeroIsPrefixFreeWithEndOfBlockAndEscape)
{
    // End of block and escape share the code space with the run/level pairs, so they join the
    // check.
    std::vector<std::string> codes = {"10", "000001"};  // end of block, escape
    int pairs = 0;
    // The grid of runs 0..31 and levels 1..40 is wider than the table; pairs outside it come back
    // with length 0 and are skipped, so exactly the coded pairs are counted.
    for (int run = 0; run < 32; run++)
        for (int level = 1; level <= 40; level++) {
            const VlcCode c = EncCoefficientCode(run, level);
            if (c.length == 0)
                continue;
            codes.push_back(BitsOf(c.code, c.length));
            pairs++;
        }
    EXPECT_EQ(pairs, 111) << "table B-14 codes 111 run/level pairs";
    ExpectPrefixFree(codes, "B-14");
    // The table code carries no sign bit; the writers append it, as the run 1, level -2 case in
    // kWrites shows with "000110" then "1".
    EXPECT_EQ(BitsOf(EncCoefficientCode(0, 1).code, EncCoefficientCode(0, 1).length), "11");
    EXPECT_EQ(EncCoefficientCode(2, 6).length, 0) << "run 2 has levels 1..5 only";
}

TEST(EncoderVlc, OtherTablesArePrefixFree)
{
    // Each value goes into a fresh writer, and only the counted bits are kept, so the alignment
    // padding from Written never joins a code.
    auto collect = [](auto write, int from, int to) {
        std::vector<std::string> codes;
        for (int v = from; v <= to; v++) {
            BitWriter w;
            BitWriterInit(w);
            write(w, v);
            const int bits = int(BitWriterCount(w));
            codes.push_back(Written(w).substr(0, size_t(bits)));
        }
        return codes;
    };
    auto increments = collect([](BitWriter& w, int v) { EncWriteAddressIncrement(w, v); }, 1, 33);
    // Increments above 33 are written as this escape followed by another increment code (40 gives
    // escape then the code for 7), so the escape must not clash with them.
    increments.push_back("00000001000");  // macroblock_escape
    ExpectPrefixFree(increments, "B-1");
    ExpectPrefixFree(collect([](BitWriter& w, int v) { EncWriteCbp(w, v); }, 1, 63), "B-9");
    ExpectPrefixFree(collect([](BitWriter& w, int v) { EncWriteMotionVector(w, v, 1); }, -16, 15), "B-10");
    for (int component : {0, 1}) {
        auto dc = collect(
            [component](BitWriter& w, int size) { EncWriteDc(w, component, size ? 1 << (size - 1) : 0, 0); }, 0, 11);
        for (size_t size = 1; size < dc.size(); size++)
            dc[size].resize(dc[size].size() - (size - 1) - 1);
        ExpectPrefixFree(dc, component ? "B-13" : "B-12");
    }
    // Rows hold the macroblock type combinations for picture types 1, 2 and 3: 2, 7 and 11
    // entries, checked per picture type because each type has its own table.
    const std::vector<std::vector<int>> types = {
        {kMbIntra, kMbIntra | kMbQuant},
        {kMbForward | kMbPattern, kMbPattern, kMbForward, kMbIntra, kMbForward | kMbPattern | kMbQuant,
         kMbPattern | kMbQuant, kMbIntra | kMbQuant},
        {kMbForward | kMbBackward, kMbForward | kMbBackward | kMbPattern, kMbBackward, kMbBackward | kMbPattern,
         kMbForward, kMbForward | kMbPattern, kMbIntra, kMbForward | kMbBackward | kMbPattern | kMbQuant,
         kMbForward | kMbPattern | kMbQuant, kMbBackward | kMbPattern | kMbQuant, kMbIntra | kMbQuant}};
    for (int picture = 0; picture < 3; picture++) {
        std::vector<std::string> codes;
        for (int type : types[size_t(picture)]) {
            BitWriter w;
            BitWriterInit(w);
            EncWriteMacroblockType(w, picture + 1, type);
            const int bits = int(BitWriterCount(w));
            codes.push_back(Written(w).substr(0, size_t(bits)));
        }
        ExpectPrefixFree(codes, "B-2/3/4");
    }
}

// A named writer call and the exact bits it must produce, with no padding.
struct WriteCase {
    const char* what;
    void (*write)(BitWriter&);
    const char* bits;
};

// Worked values: in MPEG-1, an escaped level beyond 127 takes a prefix byte of 0x00 or 0x80, then
// 200 or 256 - 200 = 56. In MPEG-2, -200 is 4096 - 200 = 3896 in 12 bits. A difference of 20 is
// beyond the f_code 1 range of -16..15, so it wraps by 32 to -12.
const WriteCase kWrites[] = {
    {"MPEG-1 level 200 escaped with 0x00", [](BitWriter& w) { EncWriteAc(w, 0, 200, 1); },
     "000001"
     "000000"
     "00000000"
     "11001000"},
    {"MPEG-1 level -200 escaped with 0x80", [](BitWriter& w) { EncWriteAc(w, 3, -200, 1); },
     "000001"
     "000011"
     "10000000"
     "00111000"},
    {"MPEG-2 level -200 in 12 bits", [](BitWriter& w) { EncWriteAc(w, 0, -200, 0); },
     "000001"
     "000000"
     "111100111000"},
    {"run 1 level 2 from the table, negative", [](BitWriter& w) { EncWriteAc(w, 1, -2, 0); },
     "000110"
     "1"},
    {"first non-intra coefficient +1", [](BitWriter& w) { EncWriteFirstAc(w, 0, 1, 0); }, "10"},
    {"first non-intra coefficient -1", [](BitWriter& w) { EncWriteFirstAc(w, 0, -1, 0); }, "11"},
    {"vector difference 20 with f_code 1 folds to -12", [](BitWriter& w) { EncWriteMotionVector(w, 20, 1); },
     "0000010000"
     "1"},
    {"vector difference -3 with f_code 2", [](BitWriter& w) { EncWriteMotionVector(w, -3, 2); },
     "001"
     "1"
     "0"},
    {"address increment 40: escape and 7", [](BitWriter& w) { EncWriteAddressIncrement(w, 40); },
     "00000001000"
     "00010"},
    {"luminance DC -3", [](BitWriter& w) { EncWriteDc(w, 0, -3, 1); },
     "01"
     "00"},
    {"chrominance DC 0", [](BitWriter& w) { EncWriteDc(w, 1, 0, 1); }, "00"},
};

TEST(EncoderVlc, WorkedCodeWords)
{
    RecordingHost host;
    // Settings are reset to their defaults, since the writers can read the shared configuration;
    // the host records any message box, and none may appear.
    MpegEncConfig() = MpegEncSettings{};
    for (const WriteCase& c : kWrites) {
        BitWriter w;
        BitWriterInit(w);
        c.write(w);
        const int bits = int(BitWriterCount(w));
        EXPECT_EQ(Written(w).substr(0, size_t(bits)), c.bits) << c.what;
    }
    EXPECT_TRUE(host.boxes.empty());
}

// A whole block written at once gives the bits of its coefficients written
// one by one (the first of a non-intra block in its short form), then end of
// block; levels beyond the syntax are reported and left out alike.
TEST(EncoderVlc, BlockWriterEqualsTheCoefficientWriters)
{
    RecordingHost host;
    std::mt19937 rng(14);
    BitWriter one, all;
    BitWriterInit(one);
    BitWriterInit(all);
    for (int trial = 0; trial < 3000; trial++) {
        // Even trials are MPEG-2 and odd trials MPEG-1; bit 1 of the trial number switches between
        // intra and non-intra blocks.
        const int mpeg1 = trial & 1;
        const bool nonIntra = (trial >> 1) & 1;
        int16_t block[64] = {};
        // Each position is nonzero with a chance of density/64, which varies from nearly empty
        // blocks to full ones.
        const int density = 1 + int(rng() % 64);
        for (int i = 0; i < 64; i++) {
            if (int(rng() % 64) >= density)
                continue;
            const int kind = int(rng() % 8);
            // Half the levels are 1..3, a quarter 1..45 and a quarter up to 2100, so table codes,
            // escapes and levels too large for the syntax all occur.
            int level = kind < 4 ? 1 + int(rng() % 3) : kind < 6 ? 1 + int(rng() % 45) : 1 + int(rng() % 2100);
            if (trial % 50 != 7)
                level = std::min(level, mpeg1 ? 255 : 2047);  // the rest stay beyond the syntax
            block[i] = int16_t(rng() & 1 ? -level : level);
        }
        // Intra blocks start at zigzag position 1, because position 0 holds the DC, which is
        // written separately by EncWriteDc.
        const int position = nonIntra ? 0 : 1;
        // Bit n is set when zigzag position n, from the start position on, holds a nonzero
        // coefficient; the block writer is given this mask together with the block.
        uint64_t scan = 0;
        for (int n = position; n < 64; n++)
            if (block[kZigZag[n]])
                scan |= uint64_t{1} << n;
        const double before = BitWriterCount(one);
        int run = 0;
        // Only the first coded coefficient of a non-intra block takes the short form; an intra
        // block never does.
        bool first = nonIntra;
        for (int n = position; n < 64; n++) {
            const int level = block[kZigZag[n]];
            if (!level) {
                run++;
                continue;
            }
            if (first)
                EncWriteFirstAc(one, run, level, mpeg1);
            else
                EncWriteAc(one, run, level, mpeg1);
            first = false;
            run = 0;
        }
        EncWriteEndOfBlock(one);
        EncWriteCoefficients(all, block, scan, position, nonIntra, mpeg1);
        // Every trial must add bits, at least the end of block code, even when the block is empty.
        ASSERT_GT(BitWriterCount(one), before);
        // Both writers have been aligned and read in the same way after every earlier trial, so a
        // difference in count or in bits fails at the trial that caused it.
        ASSERT_EQ(BitWriterCount(all), BitWriterCount(one)) << "trial " << trial;
        ASSERT_EQ(Written(all), Written(one)) << "trial " << trial;
    }
    EXPECT_FALSE(host.boxes.empty()) << "levels beyond the syntax were reported";
}

TEST(EncoderVlc, OutOfRangeValuesAreRefusedWithTheirMessage)
{
    RecordingHost host;
    BitWriter w;
    BitWriterInit(w);
    // The last argument 1 means MPEG-1, whose DC differences cannot reach 256; the value is
    // refused with a return of 0.
    EXPECT_EQ(EncWriteDc(w, 0, 256, 1), 0);
    EXPECT_EQ(EncWriteDc(w, 0, 256, 0), 1) << "MPEG-2 allows up to 2047";
    EXPECT_EQ(EncWriteAc(w, 0, 256, 1), 0);
    // Run 64 cannot occur in a block of 64 coefficients.
    EXPECT_EQ(EncWriteAc(w, 64, 1, 0), 0);
    // Each refusal produces one box, and the MPEG-2 call that succeeds adds none.
    ASSERT_EQ(host.boxes.size(), 3u);
    EXPECT_EQ(host.boxes[0].text, "DC value out of range (256)\n");
    EXPECT_EQ(host.boxes[1].text, "AC value out of range (run=0, signed_level=256)\n");
}

TEST(EncoderSyntax, TimeCodeOfAPicture)
{
    MpegEncConfig() = MpegEncSettings{};
    MpegEncConfig().FrameRate = 25;
    // At 25 pictures per second, 90061 = 3602 × 25 + 11; 3602 s is 1 h 0 min 2 s. The fields are
    // hours in 5 bits at bit 19, minutes at 13, the marker at 12, seconds at 6 and pictures in the
    // low 6 bits.
    const uint32_t t = EncTimeCode(90061);  // 3602 s and 11 pictures
    EXPECT_EQ((t >> 19) & 31, 1u);
    EXPECT_EQ((t >> 13) & 63, 0u);
    EXPECT_EQ((t >> 12) & 1, 1u) << "marker";
    EXPECT_EQ((t >> 6) & 63, 2u);
    EXPECT_EQ(t & 63, 11u);
}

// Expected ranges for the P picture and for the first and second B pictures forward, plus the
// backward range and f_code of the first B picture.
struct RangeCase {
    EncStreamType type;
    int level;
    int pRange, pFCode, bForward1, bForward2, bBackward, bFCode;
};

TEST(EncoderMotion, SearchRangesAndFCodes)
{
    RecordingHost host;
    const RangeCase cases[] = {
        {EncStreamType::Vcd, 0, 9, 2, 3, 6, 6, 1},
        // 72 pixels need f_code 5; MPEG-1 stops at 4, so the range is cut to what it codes.
        {EncStreamType::Vcd, 7, 63, 4, 24, 48, 48, 4},
        {EncStreamType::Svcd, 7, 72, 5, 24, 48, 48, 4},
    };
    for (const RangeCase& c : cases) {
        MpegEncPreset(MpegEncConfig(), c.type, 64, 64, 25, 1150000);
        MpegEncConfig().SearchLevel = c.level;
        EncSetSearchRanges();
        // The index is the picture distance: r[3] is the P picture, three pictures after its
        // reference. At level 0 its range is 9, and the B pictures at distances 1 and 2 get 3 and
        // 6. The backward range of r[1], two pictures before the next anchor, is 6.
        const MotionRange* r = EncState().ranges;
        EXPECT_EQ(r[3].forwardHorRange, c.pRange);
        EXPECT_EQ(r[3].forwardVertRange, c.pRange);
        EXPECT_EQ(r[3].forwardHorFCode, c.pFCode);
        EXPECT_EQ(r[1].forwardHorRange, c.bForward1);
        EXPECT_EQ(r[2].forwardHorRange, c.bForward2);
        EXPECT_EQ(r[1].backwardHorRange, c.bBackward);
        EXPECT_EQ(r[1].backwardHorFCode, c.bFCode);
        for (int d = 1; d <= 3; d++) {
            // The range of f_code f works out here as (8 << (f - 1)) - 1: f_code 4 gives 63, and
            // 72 needs f_code 5.
            EXPECT_LE(r[d].forwardHorRange, EncRangeOfFCode(r[d].forwardHorFCode));
            EXPECT_LE(r[d].forwardVertRange, EncRangeOfFCode(r[d].forwardVertFCode));
        }
    }
    EXPECT_EQ(EncRangeOfFCode(1), 7) << "f_code 1 codes -8 .. 7.5 pixels";
}

TEST(EncoderRateControl, VcdStartingValues)
{
    RecordingHost host;
    MpegEncPreset(MpegEncConfig(), EncStreamType::Vcd, 352, 288, 25, 1150000);
    ASSERT_EQ(MpegEncInit(), 1);
    const RateControlState& rc = EncState().rc;
    // For 1150000 bit/s at 25 Hz: r = 2 × 1150000 / 25 = 92000; Xi, Xp and Xb are 160, 60 and 42 ×
    // bit rate / 115; d0i = 10 × 92000 / 31, truncated to 29677.
    EXPECT_EQ(rc.r, 92000);
    EXPECT_EQ(rc.Xi, 1600000);
    EXPECT_EQ(rc.Xp, 600000);
    EXPECT_EQ(rc.Xb, 420000);
    EXPECT_EQ(rc.d0i, 29677);
    RateCtlInitGop(4, 8);
    // With 4 P and 8 B pictures, a group is 13 pictures at 46000 bits each: 598000.
    EXPECT_EQ(EncState().rc.R, 598000);
    EncState().rc.d = rc.d0i;
    EXPECT_EQ(RateCtlStartMacroblocks(), 20);
    // Spare bits of a group stay in the decoder buffer and a deficit is
    // owed to it: both carry over to the next group.
    EncState().rc.R = 50000;
    RateCtlInitGop(4, 10);
    // A 15-picture group budgets 690000 bits; 50000 spare bits give 740000, and a 50000 deficit
    // gives 640000.
    EXPECT_EQ(EncState().rc.R, 740000);
    EncState().rc.R = -50000;
    RateCtlInitGop(4, 10);
    EXPECT_EQ(EncState().rc.R, 640000);
    MpegEncFree();
}

TEST(EncoderSizes, InterlacedHeightsRoundToFieldMacroblockPairs)
{
    RecordingHost host;
    // Each height is rounded up to a multiple of 32: 576 and 480 are already multiples, and 592
    // becomes 608, which is 38 macroblock rows.
    for (const auto& [height, mbHeight] : {std::pair{576, 36}, std::pair{592, 38}, std::pair{480, 30}}) {
        MpegEncPreset(MpegEncConfig(), EncStreamType::Svcd, 480, height, 25, 2500000);
        ASSERT_EQ(MpegEncInit(), 1);
        EXPECT_EQ(EncState().mbHeight, mbHeight) << height;
        MpegEncFree();
    }
}

// ---- refusals ------------------------------------------------------------------------

struct Refusal {
    // The spoil function breaks one setting of an otherwise accepted VCD preset, and message must
    // appear somewhere in the box text.
    const char* what;
    void (*spoil)(MpegEncSettings&);
    const char* message;
};

const Refusal kRefusals[] = {
    {"zero width", [](MpegEncSettings& s) { s.Width = 0; }, "got width 0"},
    {"zero height", [](MpegEncSettings& s) { s.Height = 0; }, "got height 0"},
    {"MPEG-1 taller than its slice codes", [](MpegEncSettings& s) { s.Height = 2816; },
     "MPEG-1 pictures are at most 2800 lines high, got height 2816"},
    {"odd height", [](MpegEncSettings& s) { s.Height = 287; }, "must be even"},
    {"too large", [](MpegEncSettings& s) { s.Width = 4096; }, "Invalid dimension"},
    {"frame rate 26", [](MpegEncSettings& s) { s.FrameRate = 26; }, "Invalid frame rate"},
    {"frame rate code 8", [](MpegEncSettings& s) { s.FrameRateCode = 8; }, "Invalid frame rate"},
    {"bit rate 0", [](MpegEncSettings& s) { s.BitRate = 0; }, "Invalid bit rate"},
    {"bit rate 1 bit/s", [](MpegEncSettings& s) { s.BitRate = 1; }, "Invalid bit rate (1 bit/s)"},
    {"negative bit rate", [](MpegEncSettings& s) { s.BitRate = -5000; }, "Invalid bit rate"},
    {"bit rate beyond the header", [](MpegEncSettings& s) { s.BitRate = 200e6; }, "Invalid bit rate"},
    {"VBV buffer 0", [](MpegEncSettings& s) { s.VbvBufferSize = 0; }, "VBV buffer"},
    {"chroma 4:2:2", [](MpegEncSettings& s) { s.InputChromaFormat = 2; }, "Invalid chroma format"},
    {"stream kind 2", [](MpegEncSettings& s) { s.StreamKind = 2; }, "stream kind"},
    {"pulldown at 25 Hz", [](MpegEncSettings& s) { s.Pulldown = 1; }, "Pulldown"},
    {"a 0 in the intra matrix",
     [](MpegEncSettings& s) {
         s.LoadIntraMatrix = 1;
         std::fill(s.IntraMatrix, s.IntraMatrix + 64, uint8_t(16));
         // Sixty-three valid entries and a single zero are enough to refuse the matrix.
         s.IntraMatrix[17] = 0;
     },
     "quantiser matrix"},
    {"negative search level", [](MpegEncSettings& s) { s.SearchLevel = -1; }, "search level"},
};

TEST(EncoderSettings, ImpossibleSettingsAreRefusedWithAMessageAndNothingKept)
{
    for (const Refusal& r : kRefusals) {
        // A fresh host and a cleared last error for each case, so boxes and allocations from one
        // case cannot leak into the next.
        RecordingHost host;
        HostClearLastError();
        MpegEncPreset(MpegEncConfig(), EncStreamType::Vcd, 352, 288, 25, 1150000);
        r.spoil(MpegEncConfig());
        EXPECT_EQ(MpegEncInit(), 0) << r.what;
        ASSERT_EQ(host.boxes.size(), 1u) << r.what;
        EXPECT_NE(host.boxes[0].text.find(r.message), std::string::npos) << r.what << ": " << host.boxes[0].text;
        // A refused init must leave no aligned allocation behind.
        EXPECT_TRUE(HostContext().AlignedAllocTable.empty()) << r.what;
        EXPECT_EQ(MpegEncEncodeFrame(), 0) << "a refused encoder codes nothing";
    }
}

// ---- quantiser matrix files ------------------------------------------------------------

std::string Values(int count, int value = 16)
{
    // Writes count copies of value, separated by commas, eight to a line.
    std::string s;
    for (int i = 0; i < count; i++)
        s += std::to_string(value) + (i % 8 == 7 ? "\n" : ", ");
    return s;
}

TEST(EncoderMatrixFile, ParsesSixtyFourValuesAndRefusesTheRest)
{
    struct Case {
        std::string text;
        bool ok;
        const char* error;
    };
    // Values must be 1..255, and errors name the position counted from 1: the eleventh value here.
    // A minus sign or a letter is an unexpected character, and empty text reports 0 values.
    const Case cases[] = {
        {Values(64), true, ""},
        {"  " + Values(64, 255) + "\n\n", true, ""},
        {Values(63), false, "63 values"},
        {Values(65), false, "more than 64"},
        {Values(10) + "0, " + Values(53), false, "value 11"},
        {Values(10) + "256 " + Values(53), false, "value 11"},
        {Values(10) + "-5 " + Values(53), false, "unexpected character"},
        {Values(10) + "1x " + Values(53), false, "unexpected character"},
        {"", false, "0 values"},
    };
    for (const Case& c : cases) {
        uint8_t matrix[64] = {};
        std::string error;
        EXPECT_EQ(MpegEncParseMatrix(c.text.data(), c.text.size(), matrix, &error), c.ok ? 1 : 0) << c.text;
        if (c.ok) {
            // Only the 255 case starts with two spaces followed by '2'; the others start "16", so
            // text[2] picks which value to expect.
            EXPECT_EQ(std::count(matrix, matrix + 64, c.text[2] == '2' ? 255 : 16), 64);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    uint8_t matrix[64];
    std::string error;
    // A file that cannot be read gives 0, and the error names its path.
    EXPECT_EQ(MpegEncLoadMatrixFile("/nonexistent/matrix.txt", matrix, &error), 0);
    EXPECT_NE(error.find("/nonexistent/matrix.txt"), std::string::npos);
}

TEST(EncoderMatrixFile, RandomTextNeverYieldsAnInvalidMatrix)
{
    // Odd trials start from a list of 0..69 values of 0..299; then up to 39 characters are
    // inserted. On every third trial they are arbitrary bytes, and otherwise they come from the
    // alphabet.
    std::mt19937 rng(64);
    const std::string alphabet = "0123456789 ,\n\t-x";
    for (int trial = 0; trial < 3000; trial++) {
        std::string text = trial % 2 ? Values(int(rng() % 70), int(rng() % 300)) : "";
        const size_t extra = rng() % 40;
        for (size_t i = 0; i < extra; i++) {
            const char c = trial % 3 ? alphabet[rng() % alphabet.size()] : char(rng());
            text.insert(text.begin() + long(rng() % (text.size() + 1)), c);
        }
        uint8_t matrix[64];
        // The matrix starts at zero, so any entry that a successful parse left unwritten would
        // fail the check below.
        std::fill(matrix, matrix + 64, uint8_t(0));
        std::string error;
        if (MpegEncParseMatrix(text.data(), text.size(), matrix, &error))
            for (uint8_t v : matrix)
                ASSERT_GE(v, 1) << text;
        else
            ASSERT_FALSE(error.empty());
    }
}

// ---- 4:4:4 input ----------------------------------------------------------------------

TEST(EncoderInput, ChromaFiltersFollowTheirFormulas)
{
    const int w = 32, h = 16;
    std::mt19937 rng(444);
    std::vector<uint8_t> src(size_t(w * h));
    for (auto& v : src)
        v = uint8_t(rng());
    // at repeats the edge samples beyond the picture, as the filters must. clip divides a sum
    // scaled by 512 with rounding, then clamps to 0..255.
    auto at = [&](int x, int y) { return int(src[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]); };
    auto clip = [](int v) { return std::clamp((v + 256) >> 9, 0, 255); };
    std::vector<uint8_t> half(size_t(w / 2 * h));
    // With the last argument 1, the taps are symmetric about x + 0.5 and add up to 2 × (5 + 11 -
    // 21 - 37 + 70 + 228) = 512, so output x/2 lies between x and x + 1.
    EncChromaHalveWidth(src.data(), half.data(), w, h, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x += 2) {
            const int sum = 5 * (at(x - 5, y) + at(x + 6, y)) + 11 * (at(x - 4, y) + at(x + 5, y)) -
                            21 * (at(x - 3, y) + at(x + 4, y)) - 37 * (at(x - 2, y) + at(x + 3, y)) +
                            70 * (at(x - 1, y) + at(x + 2, y)) + 228 * (at(x, y) + at(x + 1, y));
            ASSERT_EQ(half[size_t(y * w / 2 + x / 2)], clip(sum)) << x << "," << y;
        }
    // With the last argument 3, the taps centre on x itself and add up to 2 × (22 - 52 + 159) +
    // 256 = 514.
    EncChromaHalveWidth(src.data(), half.data(), w, h, 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x += 2) {
            const int sum = 22 * (at(x - 5, y) + at(x + 5, y)) - 52 * (at(x - 3, y) + at(x + 3, y)) +
                            159 * (at(x - 1, y) + at(x + 1, y)) + 256 * at(x, y);
            ASSERT_EQ(half[size_t(y * w / 2 + x / 2)], clip(sum));
        }
    // Vertical, interlaced: each field filtered from its own rows only.
    std::vector<uint8_t> quarter(size_t(w * h / 2));
    EncChromaHalveHeight(src.data(), quarter.data(), w, h, 0);
    // Top-field taps are clamped to even rows (0..h-2), and bottom-field taps to odd rows
    // (1..h-1), so neither field ever reaches into the other.
    auto top = [&](int x, int y) { return at(x, std::clamp(y, 0, h - 2)); };
    auto bottom = [&](int x, int y) { return at(x, std::clamp(y, 1, h - 1)); };
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y += 4) {
            // The twelve taps add up to 512. Each group of four input rows yields a top-field row
            // and then a bottom-field row, and the bottom filter is the top one mirrored.
            const int t = 8 * top(x, y - 10) + 5 * top(x, y - 8) - 30 * top(x, y - 6) - 18 * top(x, y - 4) +
                          113 * top(x, y - 2) + 242 * top(x, y) + 192 * top(x, y + 2) + 35 * top(x, y + 4) -
                          38 * top(x, y + 6) - 10 * top(x, y + 8) + 11 * top(x, y + 10) + 2 * top(x, y + 12);
            const int b = 8 * bottom(x, y + 13) + 5 * bottom(x, y + 11) - 30 * bottom(x, y + 9) -
                          18 * bottom(x, y + 7) + 113 * bottom(x, y + 5) + 242 * bottom(x, y + 3) +
                          192 * bottom(x, y + 1) + 35 * bottom(x, y - 1) - 38 * bottom(x, y - 3) -
                          10 * bottom(x, y - 5) + 11 * bottom(x, y - 7) + 2 * bottom(x, y - 9);
            ASSERT_EQ(quarter[size_t(y / 2 * w + x)], clip(t));
            ASSERT_EQ(quarter[size_t((y / 2 + 1) * w + x)], clip(b));
        }
}

// A 4:4:4 MPEG-2 picture whose height is not a multiple of 32: the coded
// picture has rows below the input, which the ring fills from the last row.
TEST(EncoderInput, Mpeg2FourFourFourWithAShortHeightFillsTheCodedMargin)
{
    RecordingHost host;
    // At height 40, the coded height rounds up to 64, leaving 24 rows of margin.
    const int w = 64, h = 40;  // coded 64 x 64
    MpegEncPreset(MpegEncConfig(), EncStreamType::Svcd, w, h, 25, 2500000);
    MpegEncConfig().InputChromaFormat = 3;
    ASSERT_EQ(MpegEncInit(), 1);
    ASSERT_EQ(EncState().codedHeight, 64);
    std::vector<uint8_t> y(size_t(w * h)), u(size_t(w * h), 90), v(size_t(w * h), 160);
    // Luma row n holds n × 5, so every margin row must repeat row 39's value of 195.
    for (size_t i = 0; i < y.size(); i++)
        y[i] = uint8_t(i / w * 5);
    ASSERT_EQ(MpegEncPutFrame({y.data(), u.data(), v.data()}, 0), 1);
    const RingSlot& slot = EncState().ring[0];
    for (int row = h; row < 64; row++)
        EXPECT_EQ(slot.plane[0][size_t(row * 64)], uint8_t((h - 1) * 5)) << row;
    // 4:4:4 chroma is kept at the full coded size in the ring until the filters halve it.
    EXPECT_EQ(slot.size[1], size_t(64 * 64));
    ASSERT_EQ(MpegEncEncodeFrame(), 1);
    // Flat chroma stays flat through both filters, margin included; the
    // co-sited horizontal filter's taps add up to 514/512, the vertical to 1.
    const EncFrame& org = EncState().newOrg;
    for (int i = 0; i < 32 * 32; i++) {
        // 90 stays 90 because (90 × 514 + 256) >> 9 = 46516 >> 9 = 90, while 160 gives 82496 >> 9
        // = 161.
        ASSERT_EQ(org.plane[1][i], (90 * 514 + 256) >> 9);
        ASSERT_EQ(org.plane[2][i], (160 * 514 + 256) >> 9);
    }
    MpegEncFinish();
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
