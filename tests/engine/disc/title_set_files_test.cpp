// The files a VOB source belongs with: the IFO, BUP and VOB files of the DVD
// folder it lies in (its own title set, the disc's VIDEO_TS files and the
// other title sets), which no output may replace.
#include "engine/disc/ifo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pending_file.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The IFO, BUP and VOB files of the DVD folder a VOB lies in are files of
// that source, by any case and by a hard link, as when the folder is the
// source: its own title set, the VIDEO_TS files and another set's files. A
// name no file has and a file of another kind are not.
TEST(TitleSetFiles, TheDiscFolderBesideAVobIsPartOfTheSource)
{
    TempFolder folder;
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "vts_01_0.bup", "VTS_01_1.VOB", "VTS_01_2.VOB",
                             "VTS_02_0.IFO", "VTS_02_1.VOB", "notes.txt"})
        std::ofstream(folder / name) << name;
    fs::create_hard_link(folder / "vts_01_0.bup", folder / "copy.pcm");
    const std::vector<std::string> source = WithTitleSetFiles({folder / "VTS_01_1.VOB"});
    const struct {
        const char* output;
        bool refused;
    } cases[] = {
        {"VTS_01_1.VOB", true},  {"VTS_01_0.IFO", true}, {"vts_01_0.bup", true}, {"VTS_01_2.VOB", true},
        {"copy.pcm", true},      {"VTS_02_0.IFO", true}, {"VTS_02_1.VOB", true}, {"VIDEO_TS.IFO", true},
        {"VTS_01_3.VOB", false}, {"notes.txt", false},
    };
    for (const auto& c : cases) {
        const std::string refusal = SourceFileRefusal(folder / c.output, source);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.output << ": " << refusal;
    }
    EXPECT_EQ(TitleSetFilesBeside(folder / "VTS_01_2.VOB").size(), 4u);
    EXPECT_TRUE(TitleSetFilesBeside(folder / "film.vob").empty());
    // A file of no title set stays alone; each folder is listed once.
    EXPECT_EQ(WithTitleSetFiles({folder / "film.vob"}), std::vector<std::string>{folder / "film.vob"});
    EXPECT_EQ(WithTitleSetFiles({folder / "VTS_01_1.VOB", folder / "VTS_01_2.VOB"}).size(), 7u);
    EXPECT_EQ(WithTitleSetFiles({folder / "VIDEO_TS.IFO"}).size(), 7u);
}

}  // namespace
