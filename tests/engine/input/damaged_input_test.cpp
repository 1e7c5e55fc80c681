// Damaged inputs made in the test from the fixture DVD and stream: pack
// header bytes changed, zeroed runs of sectors (as recovery tools leave them)
// and of bytes, a VOB of the set missing or cut short, the title set cut off.
// Every picture whose group of pictures lies outside the damage is delivered
// and matches ffmpeg's decoding of the undamaged source; the engine counts
// what it skipped and says where the input ended early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/output/frame_store.h"
#include "platform/keystore.h"
#include "tests/support/damaged_dvd.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/signal_compare.h"

using namespace damaged;

namespace {

constexpr int64_t kSector = 2048;
using ByteRange = std::pair<int64_t, int64_t>;  // [first, end) in the source's bytes

// Every fourth row of a picture's luma: enough to tell pictures apart.
constexpr int kRowStep = 4;
std::vector<uint8_t> LumaRows(const uint8_t* y, int width, int height)
{
    std::vector<uint8_t> rows;
    for (int row = 0; row < height; row += kRowStep)
        rows.insert(rows.end(), y + row * width, y + row * width + width);
    return rows;
}

// ffmpeg's pictures of an undamaged source (luma rows, display order) with the
// bytes each picture's group of pictures occupies: from the sector before its
// I picture's packet (the navigation pack of a DVD) to the sector after the
// next I picture's packet starts (the pack that also ends this group).
struct Reference {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> luma;
    std::vector<ByteRange> group;
};

Reference MakeReference(const std::string& file, int64_t fileSize)
{
    Reference ref;
    std::string out;
    EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                         "-of", "csv=p=0", file},
                        &out));
    std::sscanf(out.c_str(), "%d,%d", &ref.width, &ref.height);
    EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pkt_pos,pict_type",
                         "-of", "csv", file},
                        &out));
    std::vector<std::pair<int64_t, bool>> frames;  // packet position, I picture
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        long long pos = 0;
        char type = 0;
        if (std::sscanf(line.c_str(), "frame,%lld,%c", &pos, &type) == 2)
            frames.emplace_back(pos, type == 'I');
    }
    std::vector<int64_t> starts;
    for (const auto& [pos, intra] : frames)
        if (intra)
            starts.push_back(pos / kSector * kSector);
    std::size_t group = 0;
    for (const auto& [pos, intra] : frames) {
        if (intra && group < starts.size() && pos / kSector * kSector == starts[group])
            ++group;
        const int64_t first = group > 0 ? starts[group - 1] - kSector : 0;
        const int64_t end = group < starts.size() ? starts[group] + kSector : fileSize;
        ref.group.emplace_back(std::max<int64_t>(first, 0), end);
    }
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                         "rawvideo", "-pix_fmt", "yuv420p", "-"},
                        &out));
    const std::size_t plane = std::size_t(ref.width) * ref.height;
    for (std::size_t at = 0; plane > 0 && at + plane * 3 / 2 <= out.size(); at += plane * 3 / 2)
        ref.luma.push_back(LumaRows(reinterpret_cast<const uint8_t*>(out.data()) + at, ref.width, ref.height));
    EXPECT_EQ(ref.luma.size(), ref.group.size());
    return ref;
}

// The luma rows of every frame the engine delivers until it ends.
std::vector<std::vector<uint8_t>> DecodeLuma()
{
    std::vector<std::vector<uint8_t>> frames;
    QueuedFrame frame;
    int width = 0, height = 0, count = 0;
    const int16_t* pcm = nullptr;
    while (EngineNextFrame(&frame, &width, &height, &pcm, &count))
        if (frame.Y)
            frames.push_back(LumaRows(frame.Y, width, height));
    return frames;
}

// Every reference picture whose group lies clear of the damage is among the
// frames delivered (PSNR 40 dB or more), in order; frames of damaged groups
// may come or not. Returns how many were found.
int CheckUndamagedPictures(const Reference& ref, const std::vector<std::vector<uint8_t>>& ours,
                           const std::vector<ByteRange>& damage)
{
    constexpr std::size_t kWindow = 40;  // frames of damaged groups that may stand between
    std::size_t next = 0;
    int found = 0;
    for (std::size_t i = 0; i < ref.luma.size(); ++i) {
        const bool damaged = std::any_of(damage.begin(), damage.end(), [&](const ByteRange& d) {
            return d.first < ref.group[i].second && ref.group[i].first < d.second;
        });
        if (damaged)
            continue;
        std::size_t k = next;
        while (k < ours.size() && k < next + kWindow &&
               (ours[k].size() != ref.luma[i].size() ||
                Psnr(ours[k].data(), ref.luma[i].data(), ref.width, int(ref.luma[i].size()) / ref.width) < 40.0))
            ++k;
        if (k >= ours.size() || k >= next + kWindow) {
            ADD_FAILURE() << "picture " << i << " of an undamaged group was not delivered";
            return found;
        }
        next = k + 1;
        ++found;
    }
    return found;
}

class DamagedInputTest : public EngineFixture {};

struct DvdDamage {
    const char* name;
    std::vector<ByteRange> bytes;   // zeroed in the title set (parts: see below)
    std::vector<int64_t> flipped;   // sectors whose pack header bytes 0, 4 and 13 change in turn
    ByteRange deleted{0, 0};        // bytes taken out of the title set (what follows moves up)
    std::vector<std::size_t> cuts;  // the VOB written as parts cut at these sectors
    int missingPart = 0;            // this part (from 1) removed
    int shortPart = 0;              // this part cut to `shortSectors`
    std::size_t shortSectors = 0;
    int64_t keepBytes = -1;  // the title set cut off after this many bytes
    // What the engine must report: the sectors lost, none where every byte
    // read was handed on (the packs found again past a changed header or a
    // deletion).
    int64_t skipped, runs, firstSkipped, earlyEnd;
};

// The sectors that zeroed bytes [first, end) leave without any data: those
// wholly inside the run. The sectors it only touches still hold the data
// around it, and are handed on.
int64_t SectorsWithin(const ByteRange& r)
{
    return std::max<int64_t>(0, r.second / kSector - (r.first + kSector - 1) / kSector);
}

// Title 1 of the PAL fixture (sectors 0 to 2836 of its title set; 150
// pictures in closed groups of 10) damaged in each way: the pictures outside
// the damage are delivered, and the engine reports what it lost.
TEST_F(DamagedInputTest, DvdTitleDeliversEveryPictureOutsideTheDamage)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    Folder folder("damaged_dvd");
    const DvdCopy clean = CopyDvd("dvd_pal", folder, "clean");
    ASSERT_NE(IfoOpen((clean.VideoTs() + "/VTS_01_0.IFO").c_str()), nullptr);
    const std::vector<CellEntry> cells = EngineTitleTable().Titles.at(0).Cells;
    const int64_t titleEnd = (int64_t(cells.back().LastSector) + 1) * kSector;
    ASSERT_EQ(titleEnd, 2837 * kSector);  // the layout the cases below are placed in
    const std::string titleFile = folder / "title.vob";
    WriteBytes(titleFile, clean.vob.data(), std::size_t(titleEnd));
    const Reference ref = MakeReference(titleFile, titleEnd);
    ASSERT_EQ(ref.luma.size(), 150u);

    const ByteRange unaligned{1500 * kSector + 700, 1500 * kSector + 700 + 100000};
    const ByteRange cut{1500 * kSector + 300, 1500 * kSector + 1300};
    const DvdDamage cases[] = {
        {"pack header bytes changed", {}, {300, 1000, 2000}, {}, {}, 0, 0, 0, -1, 0, 0, -1, -1},
        {"one byte changed", {}, {1000}, {}, {}, 0, 0, 0, -1, 0, 0, -1, -1},
        {"1000 bytes deleted", {}, {}, cut, {}, 0, 0, 0, -1, 0, 0, -1, -1},
        {"64 KiB of zeroed sectors", {{1200 * kSector, 1232 * kSector}}, {}, {}, {}, 0, 0, 0, -1, 32, 1, 1200, -1},
        {"zeroed bytes across sectors",
         {unaligned},
         {},
         {},
         {},
         0,
         0,
         0,
         -1,
         SectorsWithin(unaligned),
         1,
         unaligned.first / kSector + 1,
         -1},
        {"second VOB of three missing",
         {{700 * kSector, 1500 * kSector}},
         {},
         {},
         {700, 1500},
         2,
         0,
         0,
         -1,
         800,
         1,
         700,
         -1},
        {"first VOB of three missing", {{0, 700 * kSector}}, {}, {}, {700, 1500}, 1, 0, 0, -1, 700, 1, 0, -1},
        {"second VOB of three cut short",
         {{1100 * kSector, 1500 * kSector}},
         {},
         {},
         {700, 1500},
         0,
         2,
         400,
         -1,
         400,
         1,
         1100,
         -1},
        // The input ends in the sector the cut lies in.
        {"title set cut off inside a sector",
         {{2300 * kSector + 1000, titleEnd}},
         {},
         {},
         {},
         0,
         0,
         0,
         2300 * kSector + 1000,
         0,
         0,
         -1,
         2300},
    };
    for (const DvdDamage& c : cases) {
        SCOPED_TRACE(c.name);
        DvdCopy copy = CopyDvd("dvd_pal", folder, "case");
        for (const ByteRange& r : c.bytes)
            std::fill(copy.vob.begin() + r.first, copy.vob.begin() + std::min<int64_t>(r.second, copy.vob.size()), 0);
        for (std::size_t k = 0; k < c.flipped.size(); ++k) {
            const std::size_t at = std::size_t(c.flipped[k]) * kSector + std::vector<std::size_t>{0, 4, 13}[k % 3];
            copy.vob[at] ^= 0xFF;
        }
        copy.vob.erase(copy.vob.begin() + c.deleted.first, copy.vob.begin() + c.deleted.second);
        if (c.keepBytes >= 0)
            copy.vob.resize(std::size_t(c.keepBytes));
        copy.WriteParts(c.cuts);
        if (c.missingPart)
            std::filesystem::remove(copy.Part(c.missingPart));
        if (c.shortPart)
            std::filesystem::resize_file(copy.Part(c.shortPart), c.shortSectors * kSector);

        InputSettings in = TitleSetSettings(copy.VideoTs() + "/VTS_01_0.IFO", 0);
        ASSERT_EQ(EngineOpen(&in), 1);
        const auto ours = DecodeLuma();
        // Changed pack headers lose no picture: the sectors are still handed
        // on. Past a deletion the packs are found again and every picture
        // but the one the deletion went through comes (ffmpeg gives that one
        // damaged too).
        std::vector<ByteRange> damage = c.bytes;
        if (c.deleted.second > c.deleted.first)
            damage.push_back(c.deleted);
        const int found = CheckUndamagedPictures(ref, ours, damage);
        EXPECT_GE(found, 100);  // the damage leaves most groups whole
        if (c.bytes.empty()) {
            EXPECT_GE(ours.size(), 149u);
        }
        EXPECT_LE(ours.size(), 150u);

        const InputDamage d = EngineInputDamage();
        EXPECT_EQ(d.SkippedSectors, c.skipped);
        EXPECT_EQ(d.DamagedRuns, c.runs);
        EXPECT_EQ(d.FirstSkippedSector, c.firstSkipped);
        EXPECT_EQ(d.EarlyEndSector, c.earlyEnd);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        std::filesystem::remove_all(copy.root);
    }
}

// A run of zeros inside a plain program-stream file (packs of any size, no
// cells): the packs after it are found again, the pictures outside the run are
// delivered, and the damaged sectors are counted.
TEST_F(DamagedInputTest, ZeroRunInsideAStreamFile)
{
    std::string clean;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &clean);
    const std::vector<uint8_t> bytes = ReadBytes(clean);
    const Reference ref = MakeReference(clean, int64_t(bytes.size()));
    ASSERT_EQ(ref.luma.size(), 75u);
    Folder folder("damaged_stream");
    const ByteRange zeros{700000 + 300, 700000 + 300 + 60000};
    std::vector<uint8_t> damaged = bytes;
    std::fill(damaged.begin() + zeros.first, damaged.begin() + zeros.second, 0);
    const std::string path = folder / "zeros.mpg";
    WriteBytes(path, damaged.data(), damaged.size());

    InputSettings in = ScannedStreamSettings(path);
    ASSERT_EQ(EngineOpen(&in), 1);
    const auto ours = DecodeLuma();
    EXPECT_GT(CheckUndamagedPictures(ref, ours, {zeros}), 40);
    const InputDamage d = EngineInputDamage();
    EXPECT_EQ(d.DamagedRuns, 1);
    EXPECT_EQ(d.SkippedSectors, SectorsWithin(zeros));
    EXPECT_NEAR(double(d.FirstSkippedSector), double(zeros.first / kSector), 1.0);
    EXPECT_EQ(d.EarlyEndSector, -1);
}

}  // namespace
