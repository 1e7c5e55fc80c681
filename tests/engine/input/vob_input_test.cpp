// The input source over files, split VOB sets, drive extents and the
// temporary title copy: what DvdInputRead delivers is compared with the bytes
// of the files themselves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

#include "engine/common/engine_state.h"
#include "engine/common/lang.h"
#include "engine/input/dvd_input.h"
#include "engine/input/pack_parser.h"
#include "engine/input/vob_file_set.h"
#include "platform/keystore.h"
#include "tests/support/demux_support.h"
#include "tests/support/descriptors.h"

using namespace demuxtest;

namespace {

// Byte offset of a bad sector: reads that reach it fail (EIO) after returning
// the part before it.
int64_t g_failAt = -1;

ssize_t FailingPread(int fd, void* buffer, size_t count, off_t offset)
{
    if (g_failAt >= 0 && offset < g_failAt + 2048 && offset + int64_t(count) > g_failAt) {
        if (offset >= g_failAt) {
            errno = EIO;
            return -1;
        }
        count = static_cast<size_t>(g_failAt - offset);
    }
    return ::pread(fd, buffer, count, offset);
}

class MemoryDevice : public SectorDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override
    {
        int done = 0;
        while (done < count && lba + done < SectorCount() && int64_t(lba + done) != badSector) {
            std::memcpy(buffer + done * 2048, data_.data() + (lba + done) * 2048ull, 2048);
            ++done;
        }
        return done == 0 && count > 0 ? -1 : done;
    }
    uint32_t SectorCount() const override { return uint32_t(data_.size() / 2048); }
    int64_t badSector = -1;

private:
    std::vector<uint8_t> data_;
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetInputForTest(&host);
        g_failAt = -1;
    }
    void TearDown() override
    {
        DvdInputClose();
        DvdInputReset();
        VobFileSetInstallPread(nullptr);
        VobFileSetInstallDrive(nullptr);
        HostInstall(nullptr);
    }

    // Everything DvdInputRead delivers; *last gets the final result (0 or -1).
    static std::vector<uint8_t> ReadInput(int* last = nullptr, int piece = 4096)
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(static_cast<std::size_t>(piece));
        int r;
        while ((r = DvdInputRead(buf.data(), piece)) > 0)
            out.insert(out.end(), buf.begin(), buf.begin() + r);
        if (last)
            *last = r;
        return out;
    }

    static void AddTitle(const std::vector<CellEntry>& cells, int scanned = 0)
    {
        TitleInfo t;
        t.Cells = cells;
        t.Scanned = scanned;
        EngineTitleTable().Titles.push_back(t);
    }

    static CellEntry Cell(uint32_t first, uint32_t last, uint16_t vob = 1, uint8_t id = 1)
    {
        CellEntry c;
        c.FirstSector = first;
        c.LastSector = last;
        c.VobId = vob;
        c.CellId = id;
        c.PlaybackSeconds = 1;
        return c;
    }

    RecordingHost host;
    ScratchDir dir;
};

TEST_F(InputTest, SplitSetIsReadInOrderAndSoughtAcrossFiles)
{
    const std::vector<std::string> names = {dir / "VTS_01_1.VOB", dir / "VTS_01_2.VOB", dir / "VTS_01_3.VOB"};
    WriteAll(names[0], PackSectors(0, 1000));
    WriteAll(names[1], PackSectors(1000, 2000));
    WriteAll(names[2], PackSectors(3000, 500));
    ASSERT_EQ(DvdInputOpen(3, names, {}), 1);
    EXPECT_EQ(DvdInputPartSectors(1), 2000);
    EXPECT_EQ(DvdInputPartSectors(-1), 0);

    int last = 1;
    std::vector<uint8_t> all = ReadInput(&last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(all.size(), 3500u * 2048);
    for (uint32_t i = 0; i < 3500; ++i)
        ASSERT_EQ(SectorIndex(&all[i * 2048]), i) << "sector " << i;

    // Sector 2500 lies in the second file at its sector 1500; 3500 is past the end.
    ASSERT_EQ(DvdInputSeek(2500), 0);
    EXPECT_EQ(DvdInputCurrentPart(), 1);
    EXPECT_EQ(DvdInputPartStart(), 1000);
    std::vector<uint8_t> sector(2048);
    ASSERT_EQ(DvdInputRead(sector.data(), 2048), 2048);
    EXPECT_EQ(SectorIndex(sector.data()), 2500u);  // delivered once, from its start
    ASSERT_EQ(DvdInputRead(sector.data(), 2048), 2048);
    EXPECT_EQ(SectorIndex(sector.data()), 2501u);
    EXPECT_EQ(DvdInputSeek(3500), -1);
    EXPECT_EQ(DvdInputRead(sector.data(), 2048), 0);
}

TEST_F(InputTest, FileOverFourGigabytesIsSoughtNearItsEnd)
{
    const std::string name = dir / "big.vob";
    const int64_t sectors = (int64_t(5) << 30) / 2048;  // 5 GiB, sparse
    {
        int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, sectors * 2048), 0);
        const auto head = PackSectors(0, 4);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
        const auto tail = PackSectors(uint32_t(sectors - 16), 16);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), (sectors - 16) * 2048), ssize_t(tail.size()));
        ::close(fd);
    }
    ASSERT_EQ(DvdInputOpen(1, {name}, {}), 1);
    EXPECT_EQ(DvdInputPartSectors(0), sectors);
    ASSERT_EQ(DvdInputSeek(sectors - 16), 0);
    int last = 1;
    const std::vector<uint8_t> tail = ReadInput(&last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(tail.size(), 16u * 2048);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(SectorIndex(&tail[i * 2048]), uint32_t(sectors - 16 + i));
}

struct ErrorCase {
    const char* name;
    int buffered;
    int bufferLocation;
};

class InputErrorTest : public InputTest, public ::testing::WithParamInterface<ErrorCase> {};

// A read error ends the input with -1 and the failing sector, after the good
// sectors read before it in the same batch have been delivered.
TEST_P(InputErrorTest, ReadErrorKeepsGoodSectorsAndIsNoCleanEnd)
{
    const ErrorCase& c = GetParam();
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string name = dir / "VTS_01_1.VOB";
    WriteAll(name, PackSectors(0, 200));
    AddTitle({Cell(0, 199)}, 1);
    ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0, .bufferInFile = c.bufferLocation != 0}), 1);
    ASSERT_EQ(DvdInputSeek(0), 0);
    DvdInputSetBuffered(c.buffered);
    g_failAt = int64_t(150) * 2048;
    VobFileSetInstallPread(FailingPread);
    int last = 0;
    const std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(DvdInputErrorSector(), 150);
    ASSERT_EQ(got.size(), 150u * 2048);
    for (uint32_t i = 0; i < 150; ++i)
        ASSERT_EQ(SectorIndex(&got[i * 2048]), i);

    // After a seek past the bad sector the input reads again.
    ASSERT_EQ(DvdInputSeek(160), 0);
    DvdInputSetBuffered(c.buffered);
    EXPECT_EQ(DvdInputErrorSector(), 0);
    const std::vector<uint8_t> rest = ReadInput(&last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(rest.size(), 40u * 2048);
    EXPECT_EQ(SectorIndex(rest.data()), 160u);
    DvdInputClose();
    ::unsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(Modes, InputErrorTest,
                         ::testing::Values(ErrorCase{"small_steps", 0, 0}, ErrorCase{"batch_in_memory", 1, 0},
                                           ErrorCase{"batch_through_file", 1, 1}),
                         [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

TEST_F(InputTest, DriveExtentIsReadAndItsErrorsReported)
{
    // The file's extent starts at sector 10 of the drive.
    std::vector<uint8_t> disc = PackSectors(0, 10);
    const auto file = PackSectors(1000, 100);
    disc.insert(disc.end(), file.begin(), file.end());
    auto device = std::make_shared<MemoryDevice>(disc);
    VobFileSetInstallDrive(
        [device](const std::string& name, std::shared_ptr<SectorDevice>* d, uint32_t* first, uint32_t* last) {
            if (name != "/media/dvd/VIDEO_TS/VTS_01_1.VOB")
                return false;
            *d = device;
            *first = 10;
            *last = 109;
            return true;
        });
    ASSERT_EQ(DvdInputOpen(1, {"/media/dvd/VIDEO_TS/VTS_01_1.VOB"}, {.driveMode = true}), 1);
    EXPECT_EQ(DvdInputPartSectors(0), 100);
    int last = 1;
    std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got, file);

    device->badSector = 10 + 40;
    ASSERT_EQ(DvdInputSeek(0), 0);
    got = ReadInput(&last);
    EXPECT_EQ(last, -1);
    ASSERT_EQ(got.size(), 40u * 2048);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin()));
}

// The buffer file is always a new file of its own: a file left at the
// configured path (by a run that crashed) is neither taken nor touched, and a
// folder where nothing can be made is named with the reason.
TEST_F(InputTest, TemporaryCopyIsANewFileBesideTheConfiguredPath)
{
    const std::string name = dir / "a.vob";
    WriteAll(name, PackSectors(0, 64));
    AddTitle({Cell(0, 63)}, 1);
    const auto filesIn = [](const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::string folder = dir / "buffers";
    std::filesystem::create_directory(folder);
    const std::string taken = folder + "/left.tmp";
    WriteAll(taken, {'k', 'e', 'e', 'p'});
    for (const std::string& configured : {taken, folder}) {
        SCOPED_TRACE(configured);
        ASSERT_TRUE(
            RegSetValue(Hive::User, "Software\\Tolvex\\Input_Setting\\SaveDVDHD", "", KeyValue{false, configured}));
        ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0, .bufferInFile = true}), 1);
        DvdInputSetBuffered(true);
        const std::string made = DvdInputContext().tempPath;
        EXPECT_NE(made, taken);
        EXPECT_EQ(std::filesystem::path(made).parent_path(), std::filesystem::path(folder));
        EXPECT_EQ(filesIn(folder).size(), 2u);  // the left file and this input's
        EXPECT_EQ(ReadInput(), PackSectors(0, 64));
        DvdInputClose();
        EXPECT_EQ(filesIn(folder), std::set<std::string>{"left.tmp"});
        EXPECT_EQ(ReadAll(taken), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_TRUE(host.boxes.empty());
    }

    const std::string missing = dir / "no-such-folder/buffer.tmp";
    ASSERT_TRUE(RegSetValue(Hive::User, "Software\\Tolvex\\Input_Setting\\SaveDVDHD", "", KeyValue{false, missing}));
    EXPECT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0, .bufferInFile = true}), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].find(dir / "no-such-folder/buffer.tmp"), std::string::npos) << host.boxes[0];
    EXPECT_NE(host.boxes[0].find(std::strerror(ENOENT)), std::string::npos) << host.boxes[0];
}

// A video elementary stream (sequence header first) passes whole, its short
// last sector too; a file that is neither it nor a program stream is refused.
TEST_F(InputTest, ElementaryStreamsPassWholeOtherFilesAreRefused)
{
    std::vector<uint8_t> noise(64 * 1024);
    uint32_t x = 12345;
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    WriteAll(dir / "noise.bin", noise);
    host.boxes.clear();
    HostClearLastError();
    EXPECT_EQ(DvdInputOpen(1, {dir / "noise.bin"}, {}), 1);  // the file opens; the parser refuses
    std::vector<uint8_t> buf(4096);
    EXPECT_LE(DvdInputRead(buf.data(), 4096), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].find("is not an MPEG program stream"), std::string::npos) << host.boxes[0];

    const std::string es = dir / "video.m2v";
    ASSERT_TRUE(
        RunTool("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                "-c:v mpeg2video -f mpeg2video '" +
                es + "'"));
    ASSERT_NE(ReadAll(es).size() % 2048, 0u);
    host.boxes.clear();
    ASSERT_EQ(DvdInputOpen(1, {es}, {}), 1);
    EXPECT_EQ(ReadInput(), ReadAll(es));
    EXPECT_TRUE(PackParserContext().elementary);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(DvdInputOpen(1, {dir / "missing.vob"}, {}), 0);
}

TEST_F(InputTest, MpegOneSystemStreamPassesWhole)
{
    const std::string name = Fixture("ps_mpeg1.mpg");
    ASSERT_EQ(DvdInputOpen(1, {name}, {}), 1);
    int last = 1;
    EXPECT_EQ(ReadInput(&last), ReadAll(name));
    EXPECT_EQ(last, 0);
    EXPECT_GT(PackParserContext().packCount, 100);
}

TEST_F(InputTest, AngleSelectionSwitchesOffOtherAnglesCells)
{
    const std::string name = dir / "a.vob";
    WriteAll(name, PackSectors(0, 50));
    std::vector<CellEntry> cells;
    const uint8_t angles[] = {0x21, 0x31, 0x22, 0x32, 0x11};
    for (int i = 0; i < 5; ++i) {
        CellEntry c = Cell(uint32_t(i * 10), uint32_t(i * 10 + 9), 1, uint8_t(i + 1));
        c.Angle = angles[i];
        c.PlaybackSeconds = 1 + i;
        cells.push_back(c);
    }
    AddTitle(cells);
    ASSERT_EQ(DvdInputOpen(1, {name}, {.angle = 2, .titleIndex = 0}), 1);
    const TitleInfo& t = EngineTitleTable().Titles[0];
    const int kept[] = {0, 0, 3, 4, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t.Cells[i].CellId, kept[i] ? i + 1 : 0) << i;
    EXPECT_DOUBLE_EQ(t.TotalSeconds, 3 + 4 + 5);
}

// Cells left out of the title's list are dropped exactly: by the jump to the
// next listed cell, and by the navigation packets' cell ids.
TEST_F(InputTest, DvdTitleDropsExactlyTheCellsLeftOut)
{
    const std::string vobName = Fixture("dvd_pal/VIDEO_TS/VTS_01_1.VOB");
    const std::vector<uint8_t> vob = ReadAll(vobName);
    const std::vector<CellEntry> found = CellsFromNavPacks(vob);
    ASSERT_GE(found.size(), 3u);
    auto sectorsOf = [&](const CellEntry& c) {
        return std::vector<uint8_t>(vob.begin() + c.FirstSector * 2048ll, vob.begin() + (c.LastSector + 1) * 2048ll);
    };
    std::vector<uint8_t> expected = sectorsOf(found[0]);
    const auto third = sectorsOf(found[2]);
    expected.insert(expected.end(), third.begin(), third.end());

    CellEntry unknown = found[1];
    unknown.CellId = 99;  // listed by its sectors, but the navigation packs name another cell
    const std::vector<std::vector<CellEntry>> lists = {{found[0], found[2]}, {found[0], unknown, found[2]}};
    for (const auto& list : lists) {
        for (int buffered : {0, 1}) {
            DvdInputReset();
            EngineTitleTable().Titles.clear();
            AddTitle(list);
            ASSERT_EQ(DvdInputOpen(1, {vobName}, {.titleIndex = 0}), 1);
            DvdInputSetBuffered(buffered);
            int last = 1;
            const std::vector<uint8_t> got = ReadInput(&last);
            EXPECT_EQ(last, 0);
            EXPECT_EQ(got.size(), expected.size()) << list.size() << " cells, buffered " << buffered;
            EXPECT_TRUE(got == expected) << list.size() << " cells, buffered " << buffered;
        }
    }
}

// The same title over the VOB cut into three files: cells cross the cuts.
TEST_F(InputTest, DvdTitleOverASplitVobSet)
{
    const std::vector<uint8_t> vob = ReadAll(Fixture("dvd_pal/VIDEO_TS/VTS_01_1.VOB"));
    const std::vector<CellEntry> found = CellsFromNavPacks(vob);
    ASSERT_GE(found.size(), 3u);
    const std::vector<CellEntry> cells(found.begin(), found.begin() + 3);
    const std::size_t cut1 = (found[0].LastSector - 7) * 2048ull, cut2 = (found[1].FirstSector + 5) * 2048ull;
    const std::vector<std::string> names = {dir / "VTS_01_1.VOB", dir / "VTS_01_2.VOB", dir / "VTS_01_3.VOB"};
    WriteAll(names[0], std::vector<uint8_t>(vob.begin(), vob.begin() + std::ptrdiff_t(cut1)));
    WriteAll(names[1], std::vector<uint8_t>(vob.begin() + std::ptrdiff_t(cut1), vob.begin() + std::ptrdiff_t(cut2)));
    WriteAll(names[2], std::vector<uint8_t>(vob.begin() + std::ptrdiff_t(cut2), vob.end()));
    AddTitle(cells);
    ASSERT_EQ(DvdInputOpen(3, names, {.titleIndex = 0}), 1);
    int last = 1;
    const std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, 0);
    const std::vector<uint8_t> expected(vob.begin(), vob.begin() + (cells[2].LastSector + 1) * 2048ll);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(InputTest, ReadAcrossRefillAndEmptyRefill)
{
    const std::string name = dir / "a.vob";
    WriteAll(name, PackSectors(0, 17));
    AddTitle({Cell(0, 16)}, 1);
    ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0}), 1);
    std::vector<uint8_t> buf(17 * 2048);
    // Small steps store 16 sectors per refill: a read of 2 sectors at the 16th
    // takes one from each refill.
    ASSERT_EQ(DvdInputRead(buf.data(), 15 * 2048), 15 * 2048);
    ASSERT_EQ(DvdInputRead(buf.data(), 2 * 2048), 2 * 2048);
    EXPECT_EQ(SectorIndex(buf.data()), 15u);
    EXPECT_EQ(SectorIndex(buf.data() + 2048), 16u);
    EXPECT_EQ(DvdInputRead(buf.data(), 4096), 0);
}

// One pack of three sectors: a pack header and a padding packet filling the
// rest, its payload carrying `index` as PackSector does.
std::vector<uint8_t> ThreeSectorPack(uint32_t index)
{
    std::vector<uint8_t> s = PackSector(index);
    s.resize(3 * 2048);
    const uint32_t length = 3 * 2048 - 20;
    s[18] = uint8_t(length >> 8);
    s[19] = uint8_t(length & 0xFF);
    return s;
}

// A parser step can store several sectors at once (here the long packet of a
// three-sector pack leaves two); a batch in memory with one slot left takes
// both, and every byte of the title arrives.
TEST_F(InputTest, BatchTakesAStepThatStoresSeveralSectors)
{
    std::vector<uint8_t> data = PackSector(0);
    for (uint32_t i = 1; i <= 400; ++i) {
        const auto pack = ThreeSectorPack(i);
        data.insert(data.end(), pack.begin(), pack.end());
    }
    const std::string name = dir / "a.mpg";
    WriteAll(name, data);
    AddTitle({Cell(0, uint32_t(data.size() / 2048 - 1))}, 1);
    ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0}), 1);
    DvdInputSetBuffered(true);
    int last = 1;
    const std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
}

// Damage counts once the reader reaches it: zeroed sectors inside a DVD
// title (dropped, the sectors around them delivered) and the end of the files
// inside the title's cells (a VOB cut short). What a batch stored past the
// reader and a seek then threw away is not counted.
TEST_F(InputTest, DamageCountsWhenTheReaderReachesIt)
{
    std::vector<uint8_t> data = PackSectors(0, 250);
    std::fill(data.begin() + 100 * 2048, data.begin() + 110 * 2048, 0);
    const std::string name = dir / "VTS_01_1.VOB";
    WriteAll(name, data);
    AddTitle({Cell(0, 299)});  // the title goes on to sector 299
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const struct {
        const char* name;
        int buffered, location;
    } modes[] = {{"small steps", 0, 0}, {"batches in memory", 1, 0}, {"batches through a file", 1, 1}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const int buffered = mode.buffered;
        ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0, .bufferInFile = mode.location != 0}), 1);
        DvdInputSetBuffered(buffered);
        std::vector<uint8_t> piece(50 * 2048);
        ASSERT_EQ(DvdInputRead(piece.data(), int(piece.size())), int(piece.size()));
        InputDamage d = EngineInputDamage();
        EXPECT_EQ(d.SkippedSectors, 0);
        EXPECT_EQ(d.EarlyEndSector, -1);

        int last = 1;
        const std::vector<uint8_t> rest = ReadInput(&last);
        EXPECT_EQ(last, 0);
        ASSERT_EQ(rest.size(), 190u * 2048);
        for (uint32_t i = 0; i < 190; ++i)
            ASSERT_EQ(SectorIndex(&rest[i * 2048]), i < 50 ? 50 + i : 60 + i);
        d = EngineInputDamage();
        EXPECT_EQ(d.SkippedSectors, 10);
        EXPECT_EQ(d.DamagedRuns, 1);
        EXPECT_EQ(d.FirstSkippedSector, 100);
        EXPECT_EQ(d.EarlyEndSector, 250);

        // A second pass that stops short of the damage adds nothing.
        ASSERT_EQ(DvdInputSeek(0), 0);
        DvdInputSetBuffered(buffered);
        ASSERT_EQ(DvdInputRead(piece.data(), int(piece.size())), int(piece.size()));
        ASSERT_EQ(DvdInputSeek(0), 0);
        EXPECT_EQ(EngineInputDamage().SkippedSectors, 10);
        DvdInputClose();
    }
    ::unsetenv("TMPDIR");
}

// A search for the next pack runs to the end of its cell and goes on at the
// next cell of the title, wherever that lies: the sectors between the cells
// are never read. A search still running at the title's end counts too.
TEST_F(InputTest, SearchForTheNextPackKeepsToTheTitlesCells)
{
    std::vector<uint8_t> data = PackSectors(0, 310);
    std::fill(data.begin() + 90 * 2048, data.begin() + 100 * 2048, 0);
    std::fill(data.begin() + 295 * 2048, data.begin() + 305 * 2048, 0);
    const std::string name = dir / "VTS_01_1.VOB";
    WriteAll(name, data);
    AddTitle({Cell(0, 99, 1, 1), Cell(200, 299, 1, 2)});
    ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0}), 1);
    int last = 1;
    const std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 185u * 2048);
    for (uint32_t i = 0; i < 185; ++i)
        ASSERT_EQ(SectorIndex(&got[i * 2048]), i < 90 ? i : 110 + i);
    const InputDamage d = EngineInputDamage();
    EXPECT_EQ(d.SkippedSectors, 15);
    EXPECT_EQ(d.DamagedRuns, 2);
    EXPECT_EQ(d.FirstSkippedSector, 90);
    EXPECT_EQ(d.EarlyEndSector, -1);
}

// A part of a title set missing where no navigation pack tells how many
// sectors it held (these packs carry none): the parts after it cannot be
// placed, so the set ends before it and the input ends early there.
TEST_F(InputTest, MissingPartOfUnknownSizeEndsTheSetEarly)
{
    const std::vector<std::string> names = {dir / "VTS_01_1.VOB", dir / "VTS_01_2.VOB", dir / "VTS_01_3.VOB"};
    WriteAll(names[0], PackSectors(0, 300));
    WriteAll(names[2], PackSectors(600, 100));
    AddTitle({Cell(0, 699)});
    ASSERT_EQ(DvdInputOpen(3, names, {.titleIndex = 0}), 1);
    EXPECT_EQ(DvdInputPartSectors(1), 0);  // one part left
    int last = 1;
    const std::vector<uint8_t> got = ReadInput(&last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got.size(), 300u * 2048);
    EXPECT_EQ(EngineInputDamage().EarlyEndSector, 300);
    EXPECT_EQ(EngineInputDamage().SkippedSectors, 0);
}

// Resetting the stream tables while the parser is open (IfoOpen does) closes
// the parser's file, and a file set dropped by any path closes its file: the
// descriptor count stays steady over 100 rounds.
TEST_F(InputTest, TableResetAndDroppedSetsCloseTheirFiles)
{
    const std::string name = dir / "a.vob";
    WriteAll(name, PackSectors(0, 64));
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(DvdInputOpen(1, {name}, {}), 1);
        ASSERT_TRUE(PackParserContext().open);
        PackParserResetTables();
        EXPECT_FALSE(PackParserContext().reader);
        std::unique_ptr<VobFileSet> set = VobFileSetCreate(name, false);
        ASSERT_TRUE(set);
        set.reset();
    }
    DvdInputClose();
    EXPECT_EQ(OpenDescriptorCount(), before);
}

class RecordingLabel : public HostLabel {
public:
    void SetText(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// Large batches show progress and stop when the user asks; small ones do not.
TEST_F(InputTest, LargeBatchShowsProgressAndStops)
{
    const std::string name = dir / "a.vob";
    WriteAll(name, PackSectors(0, 3000));
    AddTitle({Cell(0, 2999)}, 1);
    ASSERT_EQ(DvdInputOpen(1, {name}, {.titleIndex = 0, .bufferMegabytes = 0}), 1);
    EXPECT_EQ(DvdInputContext().bufferSize, 1048576);  // BuffSize 0 counts as 1 MB
    EXPECT_EQ(DvdInputContext().bufferCapacity, 1048576 + kDvdInputStepSlack);
    RecordingLabel label;
    HostRegisterProgress(nullptr, &label);
    DvdInputSetBuffered(true);
    EXPECT_EQ(DvdInputReadCells(kDvdInputProgressSectors - 1), 512);  // the 1 MB buffer is full
    EXPECT_TRUE(label.texts.empty());
    ASSERT_EQ(DvdInputSeek(0), 0);
    DvdInputSetBuffered(true);
    EXPECT_EQ(DvdInputReadCells(kDvdInputProgressSectors), 512);
    ASSERT_FALSE(label.texts.empty());
    EXPECT_EQ(label.texts[0], LangText(kLangErrorSection, kLangBufferingInMemory));

    // The stop flag ends the batch at its next progress step: nothing is delivered.
    ASSERT_EQ(DvdInputSeek(0), 0);
    DvdInputSetBuffered(true);
    Engine().InputStop = 1;
    EXPECT_EQ(DvdInputReadCells(kDvdInputProgressSectors), 0);
    HostRegisterProgress(nullptr, nullptr);
}

}  // namespace
