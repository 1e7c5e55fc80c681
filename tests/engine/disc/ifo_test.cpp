/*
 * Tests the IFO title-set reader by building IFO images in memory with IfoTestFile, opening them
 * through IfoOpenSource and checking the TitleTable it fills. The checks cover the titles, cells,
 * programs, audio and subpicture lists, palettes and angle blocks. The fixture installs a
 * RecordingHost before each test and uninstalls it after, so every message box the reader raises
 * can be counted and compared with LangText strings. Further tests check the name helpers, refused
 * files, reopening, and damaged offsets and counts that must be read within bounds.
 */
#include "engine/disc/ifo.h"
#include "engine/disc/ifo_reader.h"
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "platform/keystore.h"
#include "tests/support/disc_support.h"

namespace {

// Stands in for the host UI: each MessageBox call is recorded and answered with IDOK, so the
// reader's error path runs without a window.
class RecordingHost : public HostServices {
public:
    // Message texts in the order they were shown; tests compare both the count and the exact
    // strings.
    std::vector<std::string> boxes;
    int MessageBox(HostWindow, const char* text, const char*, unsigned) override
    {
        boxes.emplace_back(text);
        return IDOK;
    }
};

class Ifo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is set up after the memory key store, so LangText in the tests returns the
        // same strings the reader puts in its boxes.
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostReset();
        HostInstall(&host);
    }
    void TearDown() override
    {
        // Frees the table the last Open built. Uninstalling the host keeps the next test from
        // reaching this fixture's recorder after it is destroyed.
        IfoFreeTitles();
        HostInstall(nullptr);
        HostReset();
    }
    const TitleTable* Open(IfoTestFile& f)
    {
        // The source points into f.bytes, so the file must stay alive and unresized while the call
        // runs.
        return IfoOpenSource(IfoMemorySource(f.bytes.data(), f.bytes.size()), "test.ifo");
    }
    RecordingHost host;
};

// Attribute records: the top three bits of byte 0 are the coding mode, the low bits of byte 1 are
// channels minus one, and bytes 2 and 3 are the language. 0x00 gives AC-3, and 0x05 gives 6
// channels.
const std::vector<uint8_t> kEnglishAc3 = {0x00, 0x05, 'e', 'n', 0, 0, 0, 0};  // AC-3, 6 channels
// 0x40 is coding mode 2, shown as MPEG1; 0x01 gives 2 channels.
const std::vector<uint8_t> kGermanMpeg = {0x40, 0x01, 'd', 'e', 0, 0, 0, 0};  // MPEG-1, 2 channels
const std::vector<uint8_t> kReserved = {0xE0, 0x01, 'x', 'x', 0, 0, 0, 0};    // coding mode 7

}  // namespace

TEST_F(Ifo, NoChainsGivesNoTitles)
{
    IfoTestFile f;
    f.Finish();
    const TitleTable* t = Open(f);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Titles.empty());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(Ifo, BuildsTitlesFromChains)
{
    IfoTestFile f;
    f.SetAudio(2, {kEnglishAc3, kGermanMpeg});
    f.SetSubpictures(1, {{0, 0, 'e', 'n', 0, 0}});
    const std::size_t a = f.AddChain(3, 2);
    f.AddChain(0, 0);
    uint8_t* p = f.At(a);
    // BCD time: 1 h, 23 min, 45 s. The top bits 01 of the frame byte choose 25 fps and 0x18 is
    // frame 18, so 3600 + 1380 + 45 + 18/25 = 5025.72 s.
    p[4] = 0x01, p[5] = 0x23, p[6] = 0x45, p[7] = 0x58;  // 01:23:45, frame 18 at 25 fps
    uint8_t* cell0 = p + 0xEC + 2 + 1;
    std::memcpy(cell0 + 4, p + 4, 4);
    // Gives the second cell 2 s plus 15 frames at 30 fps, that is 2.5 s.
    cell0[24 + 7] = 0xC0 | 0x15;  // rate bits 11: frames / 30
    // With entry 1 at cell 3, cells 1 and 2 get ProgramIndex 0 and cell 3 gets 1.
    p[0xEC + 1] = 3;              // program 2 starts at cell 3
    // Audio controls: bit 7 marks the stream available and the low bits give its number, so 0x80
    // is shown as AC-3 0x80 and 0x81 as MPEG 0xC1.
    p[0x0C] = 0x80;               // audio 0: available, number 0
    p[0x0E] = 0x81;               // audio 1: number 1
    p[0x1C] = 0x80, p[0x1D] = 0x03, p[0x1E] = 0x04, p[0x1F] = 0x05;
    // Sixteen 4-byte palette entries from 0xA4. Bytes 1 to 3 become Palette[k][0..2], so entry 5
    // reads {5, 0, 0x80}.
    for (int k = 0; k < 16; ++k)
        p[0xA4 + 4 * k + 1] = static_cast<uint8_t>(k), p[0xA4 + 4 * k + 3] = 0x80;
    f.At(0x200)[0] = 0x01;  // only the 4:3 subpicture numbers count
    f.Finish();
    const TitleTable* t = Open(f);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Titles.size(), 2u);
    const TitleInfo& first = t->Titles[0];
    EXPECT_EQ(first.LengthText, "[00] Length:01:23:45");
    ASSERT_EQ(first.Cells.size(), 3u);
    EXPECT_NEAR(first.Cells[0].PlaybackSeconds, 5025.72, 1e-9);
    EXPECT_NEAR(first.Cells[1].PlaybackSeconds, 2 + 15 / 30.0, 1e-9);
    EXPECT_EQ(first.Cells[2].FirstSector, 200u);
    EXPECT_EQ(first.Cells[2].LastSector, 299u);
    EXPECT_EQ(first.Cells[2].CellId, 3);
    EXPECT_EQ(first.Cells[1].ProgramIndex, 0);
    EXPECT_EQ(first.Cells[2].ProgramIndex, 1);
    ASSERT_EQ(first.AudioCount, 2);
    EXPECT_EQ(first.AudioNames[0], "English AC3 6ch (0x80)");
    EXPECT_EQ(first.AudioNames[1], "Deutsch MPEG1 2ch (0xC1)");
    // Coding 2 is the MPEG-1 mode taken from byte 0 of the German attribute record.
    EXPECT_EQ(first.AudioCodings[1], 2);
    EXPECT_EQ(first.AudioStreams[1], 1);
    ASSERT_EQ(first.SubpictureCount, 1);
    // Only the 4:3 number 0 counts, so the id is 0x20 + 0.
    EXPECT_EQ(first.SubpictureNames[0], "[0] English (0x20)");
    EXPECT_EQ(first.Palette[5][0], 5);
    EXPECT_EQ(first.Palette[5][2], 0x80);
    // A chain without cells: no cell array, nothing available.
    const TitleInfo& second = t->Titles[1];
    EXPECT_EQ(second.LengthText, "[01] Length:00:00:00");
    EXPECT_TRUE(second.Cells.empty());
    EXPECT_EQ(second.Scanned, 0);
    EXPECT_EQ(second.AudioCount, 0);
    for (const auto& c : second.Palette)
        EXPECT_EQ(c[0] | c[1] | c[2], 0);
}

// Audio tracks are told apart by stream number and coding family: the same
// number in two families is two tracks (0x80 and 0xC0 are different
// streams), a later control of the same number and family replaces the
// earlier one; the list runs by stream number, then attribute order.
TEST_F(Ifo, AudioTracksByNumberAndCodingFamily)
{
    const std::vector<uint8_t> frenchAc3 = {0x00, 0x01, 'f', 'r', 0, 0, 0, 0};
    const std::vector<uint8_t> italianMpeg2x = {0x60, 0x01, 'i', 't', 0, 0, 0, 0};
    const std::vector<uint8_t> dutchLpcm = {0x80, 0x81, 'n', 'l', 0, 0, 0, 0};  // 24-bit, 48 kHz, 2 channels
    const std::vector<uint8_t> spanishDts = {0xC0, 0x05, 'e', 's', 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> attributes;
        std::vector<uint8_t> controls;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"AC-3 and MPEG numbered 2",
         {kEnglishAc3, kGermanMpeg},
         {0x82, 0x82},
         {"English AC3 6ch (0x82)", "Deutsch MPEG1 2ch (0xC2)"}},
        {"two AC-3 numbered 2: the later stands", {kEnglishAc3, frenchAc3}, {0x82, 0x82}, {"Francais AC3 2ch (0x82)"}},
        {"MPEG-1 and MPEG-2 extended share a family",
         {kGermanMpeg, italianMpeg2x},
         {0x81, 0x81},
         {"Italiano MPEG2x 2ch (0xC9)"}},
        {"by number, then attribute order",
         {kGermanMpeg, kEnglishAc3, dutchLpcm},
         {0x83, 0x81, 0x81},
         {"English AC3 6ch (0x81)", "Nederlands LPCM 2ch (0xA1)", "Deutsch MPEG1 2ch (0xC3)"}},
        {"four families numbered 0",
         {kEnglishAc3, spanishDts, dutchLpcm, kGermanMpeg},
         {0x80, 0x80, 0x80, 0x80},
         {"English AC3 6ch (0x80)", "Espanol DTS 6ch (0x88)", "Nederlands LPCM 2ch (0xA0)",
          "Deutsch MPEG1 2ch (0xC0)"}},
        {"unavailable controls are left out", {kEnglishAc3, kGermanMpeg}, {0x00, 0x81}, {"Deutsch MPEG1 2ch (0xC1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IfoTestFile f;
        f.SetAudio(static_cast<int>(c.attributes.size()), c.attributes);
        uint8_t* p = f.At(f.AddChain(1, 1));
        for (std::size_t i = 0; i < c.controls.size(); ++i)
            p[0x0C + 2 * i] = c.controls[i];
        f.Finish();
        const TitleTable* t = Open(f);
        ASSERT_NE(t, nullptr);
        const TitleInfo& title = t->Titles[0];
        ASSERT_EQ(title.AudioCount, static_cast<int>(c.names.size()));
        for (std::size_t n = 0; n < c.names.size(); ++n) {
            EXPECT_EQ(title.AudioNames[n], c.names[n]);
            // Number and coding as the name shows them, and the attributes' sample format byte.
            const int id = std::stoi(c.names[n].substr(c.names[n].size() - 5, 4), nullptr, 16);
            // The low three bits of the shown id are the stream number: 0xC9 & 7 = 1.
            EXPECT_EQ(title.AudioStreams[n], id & 7);
            const int shownBase = id & 0xF8;  // MPEG-2 extended shows 0xC8 + n, its stream is 0xC0 + n
            // For example 0xC9 & 0xF8 = 0xC8, which must map to the MPEG family 0xC0.
            EXPECT_EQ(AudioCodingFamily(title.AudioCodings[n]), shownBase == 0xC8 ? 0xC0 : shownBase);
            // Looking up a track by its own stream and coding must return its list position.
            EXPECT_EQ(FindAudioTrack(title, title.AudioStreams[n], title.AudioCodings[n]), static_cast<int>(n));
        }
    }
    // The LPCM track's sample format comes with it.
    IfoTestFile f;
    f.SetAudio(1, {dutchLpcm});
    f.At(f.AddChain(1, 1))[0x0C] = 0x80;
    f.Finish();
    // AudioFormats keeps byte 1 of the attribute record as it stands.
    EXPECT_EQ(Open(f)->Titles[0].AudioFormats[0], 0x81);
}

TEST_F(Ifo, CountsStreamNumbersOnce)
{
    IfoTestFile f;
    f.SetSubpictures(2, {{0, 0, 'e', 'n'}, {0, 0, 'f', 'r'}});
    uint8_t* p = f.At(f.AddChain(1, 1));
    // Subpicture 0: 4:3 0, wide 1, letterbox 2, pan-scan 3; subpicture 1: all 2.
    p[0x1C] = 0x80, p[0x1D] = 1, p[0x1E] = 2, p[0x1F] = 3;
    p[0x20] = 0x80, p[0x21] = 2, p[0x22] = 2, p[0x23] = 2;
    f.Finish();
    const TitleTable* t = Open(f);
    ASSERT_NE(t, nullptr);
    const TitleInfo& title = t->Titles[0];
    // Wide, letterbox and pan-scan of every stream, each number once: 1, 2, 3.
    ASSERT_EQ(title.SubpictureCount, 3);
    EXPECT_EQ(title.SubpictureNames[0], "[0] English (0x21)");
    EXPECT_EQ(title.SubpictureNames[1], "[1] Francais (0x22)");
    EXPECT_EQ(title.SubpictureNames[2], "[2] English (0x23)");
    // Bit 1 set: no pan-scan numbers.
    f.At(0x200)[0] = 0x02;
    t = Open(f);
    EXPECT_EQ(t->Titles[0].SubpictureCount, 2);
}

TEST_F(Ifo, AssignsAngleBlocks)
{
    IfoTestFile f;
    uint8_t* p = f.At(f.AddChain(6, 1));
    // Bit 6 opens an angle block, bits 7 and 6 together close it, and bit 7 alone continues it.
    // The last block is opened and continued but never closed.
    const uint8_t modes[] = {0x40, 0xC0, 0x00, 0x40, 0x80, 0x80};  // 1,3 | 0 | 1,2,2 (never closed)
    for (int i = 0; i < 6; ++i)
        p[0xEC + 2 + 24 * i] = modes[i];
    f.Finish();
    const TitleTable* t = Open(f);
    ASSERT_NE(t, nullptr);
    // The low nibble counts a cell's place in its block. The lone cell reads 0x11, and the
    // unclosed block's cells carry 0xF in the high nibble.
    const uint8_t expected[] = {0x21, 0x22, 0x11, 0xF1, 0xF2, 0xF3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t->Titles[0].Cells[i].Angle, expected[i]) << i;
}

TEST_F(Ifo, ReadsALargeChainTableWhole)
{
    IfoTestFile f;
    // Sizes the file so the chain table runs 5001 bytes past kPgci, far more than one 2048-byte
    // read.
    f.bytes.resize(IfoTestFile::kPgci + 5001, 0);
    f.chains.push_back(IfoTestFile::kPgci + 4000);  // a chain beyond the first 2048 bytes
    uint8_t* p = f.At(IfoTestFile::kPgci + 4000);
    // The header gives one cell, the playback table at 0xEC and the position table right after its
    // single 24-byte entry.
    p[3] = 1;
    IfoTestFile::Put16(p + 0xE8, 0xEC);
    IfoTestFile::Put16(p + 0xEA, 0xEC + 24);
    IfoTestFile::Put32(p + 0xEC + 8, 77);
    f.Finish();
    // The table's last byte must sit 5000 bytes past kPgci, so the chain at 4000 lies inside it.
    EXPECT_EQ(f.bytes.size() - IfoTestFile::kPgci - 1, 5000u);
    const TitleTable* t = Open(f);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Titles.size(), 1u);
    ASSERT_EQ(t->Titles[0].Cells.size(), 1u);
    EXPECT_EQ(t->Titles[0].Cells[0].FirstSector, 77u);
}

TEST_F(Ifo, NamesLanguagesAndCodings)
{
    const uint8_t blanks[2] = {' ', ' '}, zeros[2] = {0, 0}, xx[2] = {'x', 'x'}, zu[2] = {'z', 'u'};
    EXPECT_STREQ(LanguageName(blanks), "Not Specified");
    EXPECT_STREQ(LanguageName(zeros), "???");
    EXPECT_STREQ(LanguageName(xx), "???");
    EXPECT_STREQ(LanguageName(zu), "Zulu");
    EXPECT_STREQ(CodingModeName(6), "DTS");
    EXPECT_STREQ(CodingModeName(7), "???");
    // The families add the stream number: LPCM 0xA0 + 2 and DTS 0x88 + 1. Coding modes 1 and 7
    // show only the number.
    EXPECT_EQ(AudioStreamIdText(4, 2), "0xA2");
    EXPECT_EQ(AudioStreamIdText(6, 1), "0x89");
    EXPECT_EQ(AudioStreamIdText(1, 3), "0x03");
    EXPECT_EQ(AudioStreamIdText(7, 3), "0x03");
}

TEST_F(Ifo, ReportsFilesThatAreNoTitleSet)
{
    EXPECT_EQ(IfoOpen("/nonexistent/VTS_01_0.IFO"), nullptr);
    // A missing file raises two messages, first not-an-IFO with the quoted path and then parsing
    // failed, and the engine table stays empty.
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0],
              std::string(LangText(kLangErrorSection, kLangNotAnIfo)) + " \n \"/nonexistent/VTS_01_0.IFO\" ");
    EXPECT_EQ(host.boxes[1], LangText(kLangErrorSection, kLangIfoParsingFailed));
    EXPECT_TRUE(EngineTitleTable().Titles.empty());

    IfoTestFile f;
    f.Finish();
    f.bytes[0] = 'X';  // identifier
    HostClearLastError();
    EXPECT_EQ(Open(f), nullptr);
    IfoTestFile g;
    // A zero VTS_PGCI start is refused just like a bad identifier.
    IfoTestFile::Put32(g.At(0xCC), 0);  // no VTS_PGCI
    EXPECT_EQ(Open(g), nullptr);
    IfoTestFile h;
    IfoTestFile::Put32(h.At(0xCC), 9);  // VTS_PGCI beyond the end of the file
    EXPECT_EQ(Open(h), nullptr);

    // A null or empty path gives the empty table without a message.
    host.boxes.clear();
    // Both paths return the engine's own table, not null.
    EXPECT_EQ(IfoOpen(nullptr), &EngineTitleTable());
    EXPECT_EQ(IfoOpen(""), &EngineTitleTable());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(Ifo, OpeningAgainReplacesTheTitles)
{
    IfoTestFile f;
    f.SetAudio(1, {kEnglishAc3});
    f.At(f.AddChain(2, 1))[0x0C] = 0x80;
    f.AddChain(1, 1);
    f.Finish();
    ASSERT_EQ(Open(f)->Titles.size(), 2u);
    IfoTestFile g;
    g.AddChain(1, 1);
    g.Finish();
    ASSERT_EQ(Open(g)->Titles.size(), 1u);
    // The second open replaced the first table: its single title carries none of the first file's
    // audio.
    EXPECT_EQ(EngineTitleTable().Titles[0].AudioCount, 0);
    TitleTable job = std::move(EngineTitleTable());
    // FreeTitleTable empties a table that was moved out of the engine.
    FreeTitleTable(&job);
    EXPECT_TRUE(job.Titles.empty());
}

// Damaged files: every offset and count is checked; the title stays listed
// where it can be (the suite runs under AddressSanitizer).
TEST_F(Ifo, DamagedFilesAreReadWithinBounds)
{
    struct Damage {
        const char* what;
        void (*apply)(IfoTestFile&);
        // -2 is used where a chain count beyond the table leaves the listed count open.
        int titles;  // titles listed; -1: the file is refused; -2: any number
        int cells;   // cells of the first title
    };
    const Damage cases[] = {
        {"program map entry 0", [](IfoTestFile& f) { f.At(f.chains[0])[0xEC] = 0; }, 2, 3},
        {"program map entry beyond the cells", [](IfoTestFile& f) { f.At(f.chains[0])[0xEC + 1] = 200; }, 2, 3},
        {"program map outside the table", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(f.chains[0]) + 0xE6, 0xFFFF); },
         2, 3},
        {"audio count 9", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(0x202), 9); }, 2, 3},
        {"audio count 65535", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(0x202), 0xFFFF); }, 2, 3},
        {"subpicture count 33", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(0x254), 33); }, 2, 3},
        {"chain offset outside the file",
         [](IfoTestFile& f) { IfoTestFile::Put32(f.At(IfoTestFile::kPgci + 12), 0x7FFFFFF0); }, 2, 0},
        {"chain offset inside the search table",
         [](IfoTestFile& f) { IfoTestFile::Put32(f.At(IfoTestFile::kPgci + 12), 2); }, 2, 0},
        {"first chain's header cut by the end",
         [](IfoTestFile& f) {
             // Points the first chain 10 bytes before the end, so its header is cut off.
             IfoTestFile::Put32(f.At(IfoTestFile::kPgci + 12),
                                static_cast<uint32_t>(f.bytes.size() - IfoTestFile::kPgci - 10));
         },
         2, 0},
        {"cell playback table outside the chain",
         [](IfoTestFile& f) { IfoTestFile::Put16(f.At(f.chains[0]) + 0xE8, 0xFFF0); }, 2, 0},
        {"cell position table absent", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(f.chains[0]) + 0xEA, 0); }, 2, 0},
        {"cell count beyond the tables", [](IfoTestFile& f) { f.At(f.chains[0])[3] = 250; }, 2, 0},
        {"chain count beyond the table", [](IfoTestFile& f) { IfoTestFile::Put16(f.At(IfoTestFile::kPgci), 0xFFFF); },
         -2, 3},
        {"end address huge", [](IfoTestFile& f) { IfoTestFile::Put32(f.At(IfoTestFile::kPgci + 4), 0xFFFFFFFF); }, 2,
         3},
        {"end address small", [](IfoTestFile& f) { IfoTestFile::Put32(f.At(IfoTestFile::kPgci + 4), 3); }, 2, 3},
        {"file cut inside the second chain", [](IfoTestFile& f) { f.bytes.resize(f.chains[1] + 40); }, 2, 3},
        {"file cut inside the search table", [](IfoTestFile& f) { f.bytes.resize(IfoTestFile::kPgci + 12); }, 0, 0},
        {"file cut inside VTSI_MAT", [](IfoTestFile& f) { f.bytes.resize(0x300); }, -1, 0},
        {"coding mode 7", [](IfoTestFile& f) { std::memcpy(f.At(0x204), kReserved.data(), 8); }, 2, 3},
    };
    for (const Damage& d : cases) {
        IfoTestFile f;
        f.SetAudio(1, {kEnglishAc3});
        f.SetSubpictures(1, {{0, 0, 'e', 'n'}});
        // Baseline: one audio and one subpicture in use, a chain with 3 cells in 2 programs, and a
        // chain with one cell.
        uint8_t* p = f.At(f.AddChain(3, 2));
        p[0x0C] = 0x80;
        p[0x1C] = 0x80;
        f.AddChain(1, 1);
        f.Finish();
        // The damage is applied after Finish, so it is what the reader sees.
        d.apply(f);
        HostClearLastError();
        const TitleTable* t = Open(f);
        SCOPED_TRACE(d.what);
        if (d.titles == -1) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        if (d.titles >= 0) {
            EXPECT_EQ(static_cast<int>(t->Titles.size()), d.titles);
        }
        if (t->Titles.empty())
            continue;
        EXPECT_EQ(static_cast<int>(t->Titles[0].Cells.size()), d.cells);
        // The baseline has two programs, so a damaged map must not give a cell any index above 1.
        for (const CellEntry& c : t->Titles[0].Cells)
            EXPECT_LT(c.ProgramIndex, 2);
        // The lists stay at 8 audio and 32 subpicture entries whatever counts the file claims.
        EXPECT_LE(t->Titles[0].AudioCount, 8);
        EXPECT_LE(t->Titles[0].SubpictureCount, 32);
    }
    // Coding mode 7 is named like the other reserved modes.
    IfoTestFile f;
    f.SetAudio(1, {kReserved});
    f.At(f.AddChain(1, 1))[0x0C] = 0x83;
    f.Finish();
    EXPECT_EQ(Open(f)->Titles[0].AudioNames[0], "??? ??? 2ch (0x03)");
}
