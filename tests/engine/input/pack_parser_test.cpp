// The pack parser over small hand-made program streams: pack headers of both
// MPEG layouts, stream tables, first time stamps, report lines, cell filter.
#include <gtest/gtest.h>

#include "engine/input/dvd_input.h"
#include "engine/input/pack_parser.h"
#include "tests/support/demux_support.h"

using namespace demuxtest;

namespace {

class PackParserTest : public ::testing::Test {
protected:
    void SetUp() override { ResetInputForTest(&host); }
    void TearDown() override
    {
        DvdInputReset();
        HostInstall(nullptr);
    }

    // Opens the parser on a file holding `data`, padded to whole sectors
    // unless `asItIs`.
    void Open(std::vector<uint8_t> data, bool asItIs = false)
    {
        if (!asItIs)
            data.resize((data.size() + 2047) / 2048 * 2048, 0xFF);
        const std::string name = dir / "in.mpg";
        WriteAll(name, data);
        DvdInputState& in = DvdInputContext();
        in.fileNameList = name;
        in.buffer.reset(new uint8_t[1 << 20]);
        in.bufferCapacity = 1 << 20;
        in.cellSectorsTaken = 0;  // sectors are counted from the file's start
        DvdInputClearDamage();
        PackParserResetTables();
        ASSERT_EQ(PackParserInit(), kParseOk);
    }

    // Steps until the parser stops; the final result.
    int StepToEnd()
    {
        int r = kParseOk;
        for (int i = 0; i < 100000 && r == kParseOk; ++i)
            r = Step();
        return r;
    }
    // The damaged runs the parser reported, as (first sector, sectors).
    static std::vector<std::pair<int64_t, int64_t>> Runs()
    {
        const DvdInputState& in = DvdInputContext();
        std::vector<std::pair<int64_t, int64_t>> runs;
        for (int i = 0; i < in.pendingCount; ++i)
            runs.emplace_back(in.pending[i].firstSector, in.pending[i].sectors);
        return runs;
    }

    int Step() { return PackParserStep(p(), p().mainTable, p().subTable, 0, nullptr, false); }
    static PackParser& p() { return PackParserContext(); }

    RecordingHost host;
    ScratchDir dir;
};

std::vector<uint8_t> Mpeg2Pack(uint8_t stuffing)
{
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                              0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, uint8_t(0xF8 | stuffing)};
    v.insert(v.end(), stuffing, 0xFF);
    return v;
}

void Append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

std::vector<uint8_t> Padding(uint16_t length)
{
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, 0xBE, uint8_t(length >> 8), uint8_t(length)};
    v.insert(v.end(), length, 0xFF);
    return v;
}

// A padding packet that ends the stream at `size` bytes.
void PadTo(std::vector<uint8_t>& s, std::size_t size)
{
    const std::vector<uint8_t> pad = Padding(uint16_t(size - s.size() - 6));
    s.insert(s.end(), pad.begin(), pad.end());
}

const std::vector<uint8_t> kMpeg1Pack = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
// A system header with two stream entries (video 0xE0, audio 0xC0).
const std::vector<uint8_t> kSystemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x01, 0x01,
                                            0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};

// Private stream 1 with header data length 5 carrying a time stamp of `ms`.
std::vector<uint8_t> Private1(uint8_t sub, uint32_t ms, std::size_t bytes)
{
    const uint64_t t = uint64_t(ms) * 90;
    std::vector<uint8_t> v = {0x81,
                              0x80,
                              0x05,
                              uint8_t(0x21 | ((t >> 29) & 0x0E)),
                              uint8_t(t >> 22),
                              uint8_t(((t >> 14) & 0xFE) | 1),
                              uint8_t(t >> 7),
                              uint8_t(((t << 1) & 0xFE) | 1),
                              sub};
    v.insert(v.end(), bytes, 0x11);
    std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xBD, uint8_t(v.size() >> 8), uint8_t(v.size())};
    Append(pes, v);
    return pes;
}

TEST_F(PackParserTest, PackHeadersOfBothLayoutsAndStuffing)
{
    std::vector<uint8_t> s = Mpeg2Pack(3);  // three stuffing bytes before the next start code
    Append(s, Padding(10));
    const std::vector<uint8_t> mpeg1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91};
    Append(s, mpeg1);
    Append(s, Padding(10));
    s.insert(s.end(), 20, 0x00);  // zero bytes between packs, as VCD sectors have
    Append(s, Mpeg2Pack(0));
    s.insert(s.end(), {0x00, 0x00, 0x01, 0x47});  // no pack, system header or packet
    Open(s);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Step(), kParseOk) << i;
    EXPECT_EQ(p().packCount, 3);
    EXPECT_EQ(p().mainTable[0xBE].packetCount, 2);
    // Where a start code belongs there is none: the parser searches on for the
    // next pack start; the input ends first. The sector holding the bytes it
    // could not read is handed on all the same: nothing was lost.
    EXPECT_EQ(Step(), kParseOk);
    EXPECT_EQ(p().resyncing, 1);
    EXPECT_EQ(Step(), kParseEnd);
    EXPECT_EQ(p().resyncing, 0);
    EXPECT_EQ(DvdInputContext().pendingCount, 0);
}

// Packs that are not 2048-byte sectors (2324 bytes on a VideoCD) start at
// every offset of a sector: pack and system headers split by a sector boundary
// at any byte are read whole, in both layouts.
TEST_F(PackParserTest, HeadersCrossingASectorBoundaryAreReadWhole)
{
    for (const bool mpeg1 : {false, true}) {
        for (std::size_t at = 2020; at <= 2048; ++at) {
            SCOPED_TRACE(std::string(mpeg1 ? "MPEG-1" : "MPEG-2") + " pack at " + std::to_string(at));
            std::vector<uint8_t> s = Mpeg2Pack(0);
            PadTo(s, at);
            Append(s, mpeg1 ? kMpeg1Pack : Mpeg2Pack(2));
            Append(s, kSystemHeader);
            PadTo(s, 4096);
            Open(s);
            EXPECT_EQ(StepToEnd(), kParseEnd);
            EXPECT_EQ(p().packCount, 2);
            EXPECT_EQ(p().systemHeaderCount, 1);
            EXPECT_EQ(p().mainTable[0xBE].packetCount, 2);
            EXPECT_TRUE(Runs().empty());
        }
    }
}

// Bytes that are no start code where one belongs are searched past to the
// next pack start, and the packs after it are read as usual. A run counts
// only the sectors it lost: those holding nothing but zeros (the sectors
// holding the bytes the parser could not read are handed on).
TEST_F(PackParserTest, LostSyncIsSearchedPastAndCounted)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int packs;                                      // pack headers read in all
        std::vector<std::pair<int64_t, int64_t>> runs;  // (first sector, sectors)
    };
    std::vector<Case> cases;
    {
        // Garbage between two packs of one sector.
        std::vector<uint8_t> s = Mpeg2Pack(0);
        Append(s, Padding(100));
        s.insert(s.end(), 300, 0x55);
        Append(s, Mpeg2Pack(0));
        PadTo(s, 2048);
        cases.push_back({"garbage inside a sector", s, 2, {}});
    }
    {
        // A pack header whose marker bits fit neither layout, then good packs
        // in the next sectors; the search finds the one starting sector 2.
        std::vector<uint8_t> s = Mpeg2Pack(0);
        PadTo(s, 2048);
        std::vector<uint8_t> bad = Mpeg2Pack(0);
        bad[4] = 0x00;
        Append(s, bad);
        PadTo(s, 4096);
        Append(s, Mpeg2Pack(0));
        PadTo(s, 6144);
        cases.push_back({"pack header of no layout", s, 3, {}});
    }
    {
        // 70000 zero bytes (more than zero stuffing may be) from the start of
        // sector 1, 100 bytes of garbage, then a pack inside sector 35.
        std::vector<uint8_t> s = Mpeg2Pack(0);
        PadTo(s, 2048);
        s.insert(s.end(), 70000, 0x00);
        s.insert(s.end(), 100, 0x55);
        const std::size_t packAt = s.size();
        Append(s, Mpeg2Pack(0));
        PadTo(s, (s.size() / 2048 + 1) * 2048);
        // Sectors 1 to 34 hold only zeros; sector 35 holds the last zeros,
        // the garbage and the pack.
        ASSERT_EQ(packAt / 2048, 35u);
        cases.push_back({"long zero run", s, 2, {{1, 34}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.data);
        EXPECT_EQ(StepToEnd(), kParseEnd);
        EXPECT_EQ(p().packCount, c.packs);
        EXPECT_EQ(Runs(), c.runs);
    }
}

// DVD-Video packs are whole sectors: a pack starts only at a sector start, and
// zero bytes are no stuffing there. Sectors that do not start with a pack are
// passed over one by one; a damaged packet length that runs into the next
// sector is caught at that sector's own pack header. Only the zeroed sector
// is lost: the others are handed on.
TEST_F(PackParserTest, SectorPacksResyncAtSectorStarts)
{
    std::vector<uint8_t> s = PackSectors(0, 8);
    std::fill(s.begin() + 2048, s.begin() + 4096, 0);  // sector 1 zeroed
    s[2 * 2048 + 3] ^= 0x10;                           // sector 2: the pack start code damaged
    s[5 * 2048 + 19] = 0xFF;                           // sector 5: its padding packet's length runs into sector 6
    Open(s);
    p().alignedPacks = 1;
    EXPECT_EQ(StepToEnd(), kParseEnd);
    EXPECT_EQ(p().packCount, 6);  // sectors 0, 3, 4, 5, 6, 7
    const std::vector<std::pair<int64_t, int64_t>> runs = {{1, 1}};
    EXPECT_EQ(Runs(), runs);
}

// Where the input ends: after a packet, a program end code or zero bytes
// that pad a stream it ended between packs; inside a pack header, a packet or
// a start code, or after a pack header whose packets are missing, it ended
// inside a pack. Where every pack is one sector, a last sector shorter than
// that is a pack cut short, whatever it holds.
TEST_F(PackParserTest, AnInputEndingInsideAPackIsTold)
{
    std::vector<uint8_t> whole = Mpeg2Pack(0);
    Append(whole, Padding(10));
    auto with = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> s = whole;
        Append(s, tail);
        return s;
    };
    std::vector<uint8_t> sector = Mpeg2Pack(0);
    PadTo(sector, 2048);
    auto afterSector = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> s = sector;
        Append(s, tail);
        return s;
    };
    std::vector<uint8_t> packAndZeros = Mpeg2Pack(0);
    packAndZeros.insert(packAndZeros.end(), 30, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        bool aligned, inside;
    } cases[] = {
        {"after a packet", whole, false, false},
        {"zero bytes after a packet", with(std::vector<uint8_t>(20, 0)), false, false},
        {"after the program end code", with({0x00, 0x00, 0x01, 0xB9}), false, false},
        {"inside a packet", std::vector<uint8_t>(whole.begin(), whole.end() - 5), false, true},
        {"inside a pack header", std::vector<uint8_t>(whole.begin(), whole.begin() + 9), false, true},
        {"after a pack header", with(Mpeg2Pack(0)), false, true},
        {"after a pack header and zero bytes", with(packAndZeros), false, true},
        {"inside a start code", with({0x00, 0x00, 0x01}), false, true},
        {"whole sectors", afterSector(sector), true, false},
        {"a short last sector", afterSector(whole), true, true},
        {"one byte of a last sector", afterSector({0x00}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.data, true);
        p().alignedPacks = c.aligned ? 1 : 0;
        EXPECT_EQ(StepToEnd(), kParseEnd);
        EXPECT_EQ(PackParserEndedInside(p()), c.inside);
        EXPECT_TRUE(Runs().empty());
        DvdInputReset();
        ResetInputForTest(&host);
    }
}

TEST_F(PackParserTest, PrivateStreamsAreCountedAndReportedOnce)
{
    std::vector<uint8_t> s = Mpeg2Pack(0);
    Append(s, Private1(0x80, 1000, 100));
    Append(s, Private1(0x80, 2000, 100));
    Append(s, Private1(0xA1, 1500, 50));
    // A video packet starting with a sequence header: 720x576, 4:3, 25 fps.
    const std::vector<uint8_t> video = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x0B, 0x81, 0x00, 0x00,
                                        0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23};
    Append(s, video);
    Append(s, Padding(20));
    Open(s);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Step(), kParseOk);
    EXPECT_EQ(p().mainTable[0xBD].packetCount, 3);
    EXPECT_EQ(p().subTable[0x80].packetCount, 2);
    EXPECT_EQ(p().subTable[0x80].byteTotal, 2 * 101);
    EXPECT_DOUBLE_EQ(p().subTable[0x80].firstTimeStamp, 1000);  // the first one stays
    EXPECT_DOUBLE_EQ(p().subTable[0xA1].firstTimeStamp, 1500);
    const std::vector<std::string> expected = {
        "Saving 0xBD = Private 1, sub 0x80 [PTS 0:00:01.000 @LBA 1]",
        "Saving 0xBD = Private 1, sub 0xA1 [PTS 0:00:01.500 @LBA 1]",
        "Saving 0xE0 = Video 0 [@LBA 1]",
        "  Width = 720",
        "  Height = 576",
        "  Aspect-ratio = [2] 4:3 display",
        "  Frame-rate = [3] 25 fps",
        "Saving 0xBE = Padding [@LBA 1]",
    };
    EXPECT_EQ(host.info, expected);

    // A second init clears the counters but the reader goes on where it was.
    ASSERT_EQ(PackParserInit(), kParseOk);
    EXPECT_EQ(p().subTable[0x80].packetCount, 0);
    EXPECT_EQ(Step(), kParseOk);  // the 0xFF filling after the padding packet: a search for the next pack
    EXPECT_EQ(p().resyncing, 1);
}

TEST_F(PackParserTest, CellFilterAcceptsListedCellsOnly)
{
    CellEntry a, b, any, wild;
    a.VobId = 1, a.CellId = 1;
    b.VobId = 1, b.CellId = 3;
    any.VobId = 2, any.CellId = 255;
    wild.VobId = 0xFFFF, wild.CellId = 7;
    const std::vector<CellEntry> cells = {a, b, any, wild};
    struct Case {
        int vob, cell;
        bool filter, accepted;
    };
    const Case cases[] = {{1, 2, true, false}, {1, 3, true, true},  {2, 9, true, true},
                          {5, 7, true, true},  {5, 8, true, false}, {1, 2, false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(CellFilter(c.vob, c.cell, c.filter, 4, cells.data(), p()), c.accepted) << c.vob << "/" << c.cell;
        EXPECT_EQ(p().currentCellId, c.cell);
    }
    EXPECT_EQ(host.info[0], "  Skipping VOB-ID: 01/CELL-ID: 02 [@LBA 0]");
    EXPECT_EQ(host.info[1], "  Found VOB-ID: 01/CELL-ID: 03 [@LBA 0]");
}

TEST(PackParserNames, TimesAndNames)
{
    EXPECT_EQ(FormatTime(1000), "0:00:01.000");
    EXPECT_EQ(FormatTime(3723004.5), "1:02:03.005");
    EXPECT_EQ(FormatTime(0), "-0:00:00.000");
    EXPECT_EQ(FormatTime(-1500), "-0:00:01.500");
    EXPECT_EQ(StreamIdName(0xC3), "MPEG1 Audio 3");
    EXPECT_EQ(StreamIdName(0xE8), "other");
    EXPECT_STREQ(FrameRateName(4), "[4] 29.97 (30000/1001) fps");
    EXPECT_STREQ(FrameRateName(9), "[?] unknown frame-rate");
    EXPECT_STREQ(AspectRatioName(3), "[3] 16:9 display");
    EXPECT_STREQ(AspectRatioName(0), "[?] unknown aspect-ratio");
}

}  // namespace
