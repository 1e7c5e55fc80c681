// The files a VOB source belongs with: the IFO, BUP and other VOBs of its
// DVD title set beside it, which no output may replace.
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

// The IFO, BUP and other VOBs of a title set beside a VOB are files of that
// source, by any case and by a hard link; another set's files and a name no
// file has are not.
TEST(TitleSetFiles, TheTitleSetBesideAVobIsPartOfTheSource)
{
    TempFolder folder;
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "vts_01_0.bup", "VTS_01_1.VOB", "VTS_01_2.VOB",
                             "VTS_02_0.IFO", "VTS_02_1.VOB"})
        std::ofstream(folder / name) << name;
    fs::create_hard_link(folder / "vts_01_0.bup", folder / "copy.pcm");
    const std::vector<std::string> source = WithTitleSetFiles({folder / "VTS_01_1.VOB"});
    const struct {
        const char* output;
        bool refused;
    } cases[] = {
        {"VTS_01_1.VOB", true},  {"VTS_01_0.IFO", true},  {"vts_01_0.bup", true},
        {"VTS_01_2.VOB", true},  {"copy.pcm", true},      {"VTS_02_0.IFO", false},
        {"VTS_02_1.VOB", false}, {"VIDEO_TS.IFO", false}, {"VTS_01_3.VOB", false},
    };
    for (const auto& c : cases) {
        const std::string refusal = SourceFileRefusal(folder / c.output, source);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.output << ": " << refusal;
    }
    EXPECT_EQ(TitleSetFilesBeside(folder / "VTS_01_2.VOB").size(), 4u);
    EXPECT_TRUE(TitleSetFilesBeside(folder / "film.vob").empty());
    // A file of no title set stays alone; each set is listed once.
    EXPECT_EQ(WithTitleSetFiles({folder / "film.vob"}), std::vector<std::string>{folder / "film.vob"});
    EXPECT_EQ(WithTitleSetFiles({folder / "VTS_01_1.VOB", folder / "VTS_01_2.VOB"}).size(), 4u);
}

}  // namespace
