// The title table of the fixture title sets against lsdvd (libdvdread) and
// against the navigation packets of the VOB files themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "engine/common/host.h"
#include "engine/disc/ifo.h"
#include "engine/disc/ifo_reader.h"
#include "engine/disc/udf.h"
#include "engine/engine.h"
#include "platform/file_lookup.h"
#include "platform/image_device.h"
#include "tests/support/disc_support.h"
#include "tests/support/fixtures.h"

namespace {

struct LsAudio {
    std::string language, format, id;
    int channels = 0;
};
struct LsTitle {
    int vts = 0, ttn = 0;
    double length = 0;
    int chapters = 0, cells = 0, angles = 0;
    std::vector<int> chapterStartCells;
    std::vector<double> cellLengths;
    std::vector<LsAudio> audio;
    std::vector<std::pair<std::string, std::string>> subtitles;  // language, stream id
    std::vector<std::string> palette;
};

// Turns lsdvd's h:m:s text with fractional seconds into seconds, e.g. 0:01:30.500 gives 0 * 3600 +
// 1 * 60 + 30.5 = 90.5; any field sscanf cannot read stays 0.
double Seconds(const char* hms)
{
    int h = 0, m = 0;
    double s = 0;
    std::sscanf(hms, "%d:%d:%lf", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

// Reads the text output of `lsdvd -x`.
std::vector<LsTitle> RunLsdvd(const std::string& folder)
{
    std::vector<LsTitle> titles;
    std::istringstream in(ShellOutput("lsdvd -x " + ShellQuote(folder) + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        // Leading tabs mark nesting in lsdvd's output and are skipped, so every pattern matches
        // from the line's first word.
        const char* l = line.c_str() + line.find_first_not_of('\t');
        char a[64], b[64], c[64], d[64];
        int n1, n2, n3;
        // A Title line opens a new entry, and every later line up to the next Title line fills
        // that entry; %63s stops the length at the space before Chapters.
        if (std::sscanf(l, "Title: %d, Length: %63s Chapters: %d, Cells: %d", &n1, a, &n2, &n3) == 4) {
            titles.emplace_back();
            titles.back().length = Seconds(a);
            titles.back().chapters = n2;
            titles.back().cells = n3;
        } else if (titles.empty()) {
            // Lines before the first Title line have no entry to fill and are passed over.
            continue;
        } else if (std::sscanf(l, "VTS: %d, TTN: %d", &n1, &n2) == 2) {
            titles.back().vts = n1;
            titles.back().ttn = n2;
        } else if (std::sscanf(l, "Number of Angles: %d", &n1) == 1) {
            titles.back().angles = n1;
        } else if (std::strncmp(l, "Palette:", 8) == 0) {
            std::istringstream p(l + 8);
            std::string hex;
            while (p >> hex)
                titles.back().palette.push_back(hex);
        } else if (std::sscanf(l, "Audio: %d, Language: %63s - %63[^,], Format: %63[^,]", &n1, a, b, c) == 4) {
            LsAudio au;
            au.language = b;
            au.format = c;
            // The format is read up to the comma, so any spaces before the comma are trimmed here.
            au.format.erase(au.format.find_last_not_of(' ') + 1);
            // Channels and stream id are found by searching the line, not by the sscanf pattern,
            // so their place among the other fields does not matter; a missing Channels field
            // leaves 0.
            const char* ch = std::strstr(l, "Channels: ");
            const char* id = std::strstr(l, "Stream id: ");
            if (ch)
                au.channels = std::atoi(ch + 10);
            if (id && std::sscanf(id + 11, "%63s", d) == 1)
                au.id = d;
            titles.back().audio.push_back(au);
        } else if (std::sscanf(l, "Chapter: %d, Length: %63s Start Cell: %d", &n1, a, &n2) == 3) {
            titles.back().chapterStartCells.push_back(n2);
        } else if (std::sscanf(l, "Cell: %d, Length: %63s", &n1, a) == 2) {
            titles.back().cellLengths.push_back(Seconds(a));
        } else if (std::sscanf(l, "Subtitle: %d, Language: %63s - %63[^,]", &n1, a, b) == 3) {
            const char* id = std::strstr(l, "Stream id: ");
            std::string sid;
            // The id is taken up to the next comma and keeps its 0x prefix, which the title test
            // later strips with substr(2).
            if (id && std::sscanf(id + 11, "%63[^,]", d) == 1)
                sid = d;
            titles.back().subtitles.push_back({b, sid});
        }
    }
    return titles;
}

// Each byte goes through unsigned char, because toupper of a negative char value is undefined.
std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// lsdvd's format names as this program names the codings.
std::string CodingName(const std::string& lsdvdFormat)
{
    // Formats not in the table come back as ? followed by the name, so an unknown format fails the
    // name comparison instead of matching.
    static const std::map<std::string, std::string> names = {
        {"ac3", "AC3"}, {"mpeg1", "MPEG1"}, {"mpeg2ext", "MPEG2x"}, {"lpcm", "LPCM"}, {"dts", "DTS"}};
    auto it = names.find(lsdvdFormat);
    return it == names.end() ? "?" + lsdvdFormat : it->second;
}

// The coding mode numbers of lsdvd's formats.
int CodingMode(const std::string& lsdvdFormat)
{
    // A format not in the table gives -1.
    static const std::map<std::string, int> modes = {
        {"ac3", 0}, {"mpeg1", 2}, {"mpeg2ext", 3}, {"lpcm", 4}, {"dts", 6}};
    auto it = modes.find(lsdvdFormat);
    return it == modes.end() ? -1 : it->second;
}

// The cells as the VOB files' navigation packets describe them: VOB and cell
// id of each VOBU, with its first sector and last (start + VOBU end address).
struct NavCell {
    // first starts at the largest value and last at 0, so the first min and max taken in
    // ScanNavigation replace both.
    uint32_t first = UINT32_MAX, last = 0;
};
// Reads VTS_01_1.VOB onward in 2048-byte sectors and stops at the first number with no file. base
// carries the sector count of the earlier files, so sectors are numbered across the whole title
// set; the DSI's own address is checked against that numbering.
std::map<std::pair<int, int>, NavCell> ScanNavigation(const std::string& folder)
{
    std::map<std::pair<int, int>, NavCell> cells;
    uint32_t base = 0;
    for (int n = 1; n <= 9; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_01_%d.VOB", n);
        const std::string path = FindPathNoCase(folder, name);
        if (path.empty())
            break;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> s(2048);
        uint32_t sector = 0;
        // A trailing part sector makes read fail, which ends the loop without looking at it.
        while (in.read(reinterpret_cast<char*>(s.data()), 2048)) {
            // A navigation pack: pack header, system header, PCI packet, then
            // the DSI packet (private stream 2, sub-stream 1) at byte 0x400.
            if (s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA && s[0x400] == 0 && s[0x401] == 0 &&
                s[0x402] == 1 && s[0x403] == 0xBF && s[0x406] == 1) {
                const uint8_t* dsi = s.data() + 0x406;  // payload, from the sub-stream id
                // Big-endian 32-bit DSI fields: the VOBU's own sector at payload bytes 5 to 8, and
                // its end address relative to that sector at bytes 9 to 12.
                const uint32_t lbn = uint32_t{dsi[5]} << 24 | dsi[6] << 16 | dsi[7] << 8 | dsi[8];
                const uint32_t end = uint32_t{dsi[9]} << 24 | dsi[10] << 16 | dsi[11] << 8 | dsi[12];
                // The VOB id is the 16-bit field at bytes 25 and 26 and the cell id is byte 28;
                // together they are the key the title test looks cells up by.
                const int vob = dsi[25] << 8 | dsi[26];
                const int cell = dsi[28];
                EXPECT_EQ(lbn, base + sector);
                NavCell& c = cells[{vob, cell}];
                // A cell spans several VOBUs: its first sector is the lowest VOBU start and its
                // last the highest start plus end. For example, VOBUs at 100 (end 40) and 141 (end
                // 30) give 100 and 171.
                c.first = std::min(c.first, base + sector);
                c.last = std::max(c.last, base + sector + end);
            }
            ++sector;
        }
        base += sector;
    }
    return cells;
}

// The audio stream ids of a VOB as ffprobe reports them (0x80, 0xA0 ... for
// private stream 1 sub-streams, 0x1C0 ... for MPEG audio, given as 0xC0 ...).
std::set<int> VobAudioIds(const std::string& vob)
{
    std::string out;
    EXPECT_TRUE(RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=id", "-of", "csv=p=0", vob}, &out));
    std::set<int> ids;
    std::istringstream in(out);
    // Masking with 0xFF keeps only the low byte of ffprobe's id, so 0x1C0 becomes 0xC0 and 0x80
    // stays 0x80.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ids.insert(std::stoi(line, nullptr, 16) & 0xFF);
    return ids;
}

// The parameter is the name of a disc fixture folder.
class IfoAgainstLsdvd : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(IfoAgainstLsdvd, TitleTableEqualsLsdvdAndNavigation)
{
    const std::string folder = DiscFixture(GetParam());
    ASSERT_FALSE(folder.empty());
    const std::vector<LsTitle> ls = RunLsdvd(folder);
    ASSERT_FALSE(ls.empty()) << "lsdvd gave no titles for " << folder;
    const std::string videoTs = FindPathNoCase(folder, "VIDEO_TS");
    const TitleTable* table = IfoOpen(FindPathNoCase(videoTs, "VTS_01_0.IFO").c_str());
    ASSERT_NE(table, nullptr);
    const auto nav = ScanNavigation(videoTs);

    int matched = 0;
    for (const LsTitle& l : ls) {
        if (l.vts != 1)
            continue;
        // ttn counts from 1, so a title number past the table fails here before it is used as an
        // index.
        ASSERT_LE(l.ttn, static_cast<int>(table->Titles.size()));
        const int index = l.ttn - 1;  // the fixtures' titles are their chains, in order
        const TitleInfo& t = table->Titles[static_cast<std::size_t>(index)];
        SCOPED_TRACE("title " + std::to_string(l.ttn));
        ++matched;
        // The expected text cuts lsdvd's length to whole seconds, e.g. 3725.6 s gives 01:02:05,
        // and the number in brackets counts from 0.
        const int whole = static_cast<int>(l.length);
        char length[64];
        std::snprintf(length, sizeof length, "[%02d] Length:%02d:%02d:%02d", index, whole / 3600, whole / 60 % 60,
                      whole % 60);
        EXPECT_EQ(t.LengthText, length);
        EXPECT_EQ(t.Scanned, 0);
        ASSERT_EQ(static_cast<int>(t.Cells.size()), l.cells);
        ASSERT_EQ(l.cellLengths.size(), t.Cells.size());
        for (std::size_t i = 0; i < t.Cells.size(); ++i) {
            const CellEntry& c = t.Cells[i];
            // lsdvd prints cell lengths to the millisecond, so they may differ from the table by
            // rounding; the tolerance is 2 ms.
            EXPECT_NEAR(c.PlaybackSeconds, l.cellLengths[i], 0.002) << "cell " << i;
            // Each cell must appear in the navigation scan under its VOB and cell id, and its
            // sector range must equal the scan's.
            auto it = nav.find({c.VobId, c.CellId});
            ASSERT_NE(it, nav.end()) << "no navigation pack of VOB " << c.VobId << " cell " << int(c.CellId);
            EXPECT_EQ(c.FirstSector, it->second.first) << "cell " << i;
            EXPECT_EQ(c.LastSector, it->second.last) << "cell " << i;
        }
        // The angle count is the largest upper four bits of any cell's Angle byte.
        int angles = 0;
        for (const CellEntry& c : t.Cells)
            angles = std::max(angles, c.Angle >> 4);
        EXPECT_EQ(angles, l.angles);
        // Chapters: chapter k starts at its start cell.
        ASSERT_EQ(static_cast<int>(l.chapterStartCells.size()), l.chapters);
        // Start cells count from 1. Each chapter runs to the next chapter's start cell, and the
        // last chapter runs to the title's last cell. For example, starts 1 and 3 with 5 cells
        // give cells 0 to 1 to chapter 0 and cells 2 to 4 to chapter 1.
        for (int k = 0; k < l.chapters; ++k) {
            const int start = l.chapterStartCells[k] - 1;
            const int end = k + 1 < l.chapters ? l.chapterStartCells[k + 1] - 1 : l.cells;
            for (int i = start; i < end; ++i)
                EXPECT_EQ(t.Cells[i].ProgramIndex, k) << "cell " << i;
        }
        // Audio: one track per lsdvd track, in its order, with its language,
        // coding and channels. lsdvd shows track n with the id of number n; a
        // disc whose tracks all carry number 0 (disc_reused) has them as the
        // VOB's streams 0x80, 0xC0 and 0xA0, which ffprobe lists; so does
        // disc_formats with AC-3 0x80, LPCM 0xA0 and DTS 0x88.
        ASSERT_EQ(t.AudioCount, static_cast<int>(l.audio.size()));
        // Every fixture other than dvd_pal and dvd_ntsc is checked against the VOB's own stream
        // ids.
        const bool reused = std::string(GetParam()) != "dvd_pal" && std::string(GetParam()) != "dvd_ntsc";
        const std::set<int> vobIds = reused ? VobAudioIds(FindPathNoCase(videoTs, "VTS_01_1.VOB")) : std::set<int>{};
        for (int n = 0; n < t.AudioCount; ++n) {
            const LsAudio& a = l.audio[n];
            // On those discs the printed id is masked with 0xF8, dropping the three stream-number
            // bits, e.g. 0x81 gives 0x80; 0x88 keeps its value.
            const int id = reused ? (std::stoi(a.id, nullptr, 16) & 0xF8) : std::stoi(a.id, nullptr, 16);
            char shown[8];
            std::snprintf(shown, sizeof shown, "%02X", id);
            EXPECT_EQ(t.AudioNames[n], a.language + " " + CodingName(a.format) + " " + std::to_string(a.channels) +
                                           "ch (0x" + shown + ")");
            // The stream number is the low three bits of the id.
            EXPECT_EQ(t.AudioStreams[n], id & 7);
            EXPECT_EQ(t.AudioCodings[n], CodingMode(a.format));
            if (reused) {
                EXPECT_EQ(vobIds.count(id), 1u) << shown;
            }
        }
        ASSERT_EQ(t.SubpictureCount, static_cast<int>(l.subtitles.size()));
        for (int n = 0; n < t.SubpictureCount; ++n) {
            const auto& [language, id] = l.subtitles[n];
            EXPECT_EQ(t.SubpictureNames[n],
                      "[" + std::to_string(n) + "] " + language + " (0x" + Upper(id.substr(2)) + ")");
            // Subpicture stream numbers count from sub-stream id 0x20, so 0x23 gives 3.
            EXPECT_EQ(t.SubpictureStreams[n], std::stoi(id, nullptr, 16) - 0x20);
        }
        // The palette is filled for titles with subpictures.
        if (t.SubpictureCount > 0) {
            ASSERT_EQ(l.palette.size(), 16u);
            for (int k = 0; k < 16; ++k) {
                char hex[8];
                // The palette is formatted in lowercase hex to match lsdvd's text.
                std::snprintf(hex, sizeof hex, "%02x%02x%02x", t.Palette[k][0], t.Palette[k][1], t.Palette[k][2]);
                EXPECT_EQ(hex, l.palette[k]) << "colour " << k;
            }
        } else {
            for (const auto& c : t.Palette)
                EXPECT_EQ(c[0] | c[1] | c[2], 0);
        }
    }
    // Every title of the table must have been matched by exactly one lsdvd title of VTS 1.
    EXPECT_EQ(matched, static_cast<int>(table->Titles.size()));
    IfoFreeTitles();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IfoAgainstLsdvd,
                         ::testing::Values("dvd_pal", "dvd_ntsc", "disc_reused", "disc_formats"));

// The IFO read from the UDF image gives the same titles as the folder's file.
TEST(IfoImage, ImageAndFolderGiveTheSameTitles)
{
    const std::string iso = DiscFixture("dvd_pal.iso");
    const std::string ifo = DiscFixture("dvd_pal/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_FALSE(iso.empty() || ifo.empty());
    ASSERT_NE(IfoOpen(ifo.c_str()), nullptr);
    // The folder's titles are copied by value, so they stay fixed for the comparison whatever the
    // later open does to the engine's table.
    const TitleTable fromFolder = EngineTitleTable();
    ImageSectorDevice device;
    ASSERT_TRUE(device.Open(iso));
    UdfHandle* h = UdfFindFile(device, 0, "video_ts/vts_01_0.ifo");
    ASSERT_NE(h, nullptr);
    uint32_t first = 0, last = 0;
    uint64_t length = 0;
    ASSERT_TRUE(UdfFileExtent(device, h, &first, &last, &length));
    UdfClose(h);
    // The file's extent is read in whole sectors, but only length bytes go to the memory source,
    // so the padding of the last sector is never parsed.
    std::vector<uint8_t> bytes((last - first + 1) * 2048);
    ASSERT_EQ(device.ReadSectors(first, static_cast<int>(last - first + 1), bytes.data()),
              static_cast<int>(last - first + 1));
    const TitleTable* fromImage = IfoOpenSource(IfoMemorySource(bytes.data(), length), "image");
    ASSERT_NE(fromImage, nullptr);
    ASSERT_EQ(fromImage->Titles.size(), fromFolder.Titles.size());
    for (std::size_t t = 0; t < fromFolder.Titles.size(); ++t) {
        const TitleInfo &a = fromFolder.Titles[t], &b = fromImage->Titles[t];
        EXPECT_EQ(a.LengthText, b.LengthText);
        ASSERT_EQ(a.Cells.size(), b.Cells.size());
        for (std::size_t i = 0; i < a.Cells.size(); ++i)
            EXPECT_EQ(a.Cells[i].FirstSector, b.Cells[i].FirstSector);
        EXPECT_EQ(a.AudioNames, b.AudioNames);
        EXPECT_EQ(a.SubpictureNames, b.SubpictureNames);
        EXPECT_EQ(a.Palette, b.Palette);
    }
    IfoFreeTitles();
}

// The dvd_titles tool prints what lsdvd reports, alike for the folder and for
// the image read through UDF.
TEST(DvdTitlesTool, PrintsTheTitlesOfFolderAndImage)
{
    const std::string folder = DiscFixture("dvd_pal");
    const std::string iso = DiscFixture("dvd_pal.iso");
    ASSERT_FALSE(folder.empty() || iso.empty());
    char self[4096] = {};
    // readlink does not add a terminator, hence the zeroed buffer and the size less one. The tool
    // is looked for in ../tools beside this test binary's directory.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/../tools/dvd_titles";
    ASSERT_EQ(::access(tool.c_str(), X_OK), 0) << tool << " is missing (built with the tools)";
    const std::string fromFolder = ShellOutput(ShellQuote(tool) + " " + ShellQuote(folder));
    const std::string fromImage = ShellOutput(ShellQuote(tool) + " --image " + ShellQuote(iso));
    // The folder and the image read through UDF must print exactly the same text.
    EXPECT_EQ(fromFolder, fromImage);
    std::string expected;
    for (const LsTitle& l : RunLsdvd(folder)) {
        char line[160];
        std::snprintf(line, sizeof line, "title=%d seconds=%.3f chapters=%d cells=%d audio=%zu subpictures=%zu\n",
                      l.ttn, l.length, l.chapters, l.cells, l.audio.size(), l.subtitles.size());
        expected += line;
    }
    std::string titleLines;
    std::istringstream in(fromFolder);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("title=", 0) == 0)
            titleLines += line + "\n";
    EXPECT_EQ(titleLines, expected);
}
