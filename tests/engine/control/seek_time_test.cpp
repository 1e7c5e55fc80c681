// Seeking by time in the engine: the title set's time map names VOBUs that
// hold its times, the search through it and the bisection without it find
// the same positions from a handful of sectors, and sources whose clocks
// cannot be used (navigation packs zeroed, time stamps that jump back) fall
// back to the estimate from the sectors with one warning line, still seeking
// and delivering frames.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/control/engine_control.h"
#include "engine/engine.h"
#include "engine/input/nav_pack.h"
#include "engine/input/time_stamp.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/stream_edits.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// A copy of a fixture DVD folder that the test may damage.
std::string CopyDvd(const std::string& fixture, const std::string& name)
{
    const std::string to = ::testing::TempDir() + "seek_time_" + name;
    std::filesystem::remove_all(to);
    std::filesystem::copy(FixturePath(fixture), to, std::filesystem::copy_options::recursive);
    return to;
}

int SeekWarnings()
{
    int n = 0;
    for (const std::string& line : HostContext().HostMessageList)
        n += line.find("cannot place") != std::string::npos;
    return n;
}

class SeekTime : public EngineFixture {
protected:
    void OpenDvd(const std::string& folder)
    {
        InputSettings in = TitleSetSettings(folder + "/VIDEO_TS/VTS_01_0.IFO", 0);
        in.FrameRate = 3;
        ASSERT_EQ(EngineOpen(&in), 1);
    }
    void OpenStream(const std::string& file)
    {
        InputSettings in = ScannedStreamSettings(file);
        ASSERT_EQ(EngineOpen(&in), 1);
    }
};

// A time stamp that passes 2^33 goes on counting.
TEST(StreamClocks, DistancesCountAcrossTheWrap)
{
    EXPECT_EQ(TicksFrom(TimeStamp{kClockWrap - 90000}, TimeStamp{90000}), 180000);
    EXPECT_EQ(TicksFrom(TimeStamp{90000}, TimeStamp{kClockWrap - 90000}), -180000);
    EXPECT_EQ(TicksFrom(TimeStamp{1000}, TimeStamp{4003}), 3003);
}

// Every entry of the one-cell NTSC title's time map is a navigation pack whose
// VOBU plays across the entry's time.
TEST_F(SeekTime, TheTimeMapNamesTheVobusOfItsTimes)
{
    ASSERT_TRUE(FixtureExists("dvd_rate_ntsc"));
    const std::string dvd = FixturePath("dvd_rate_ntsc");
    ASSERT_NO_FATAL_FAILURE(OpenDvd(dvd));
    const TitleInfo& title = EngineTitleTable().Titles.at(0);
    ASSERT_GT(title.TimeMapUnit, 0);
    ASSERT_GE(title.TimeMap.size(), 10u);
    const std::string vob = ReadFile(dvd + "/VIDEO_TS/VTS_01_1.VOB");
    NavPack first;
    ASSERT_TRUE(ReadNavPack(reinterpret_cast<const uint8_t*>(vob.data()), &first));
    for (size_t i = 0; i < title.TimeMap.size(); ++i) {
        SCOPED_TRACE(i);
        const size_t at = size_t{title.TimeMap[i]} * 2048;
        ASSERT_LE(at + 2048, vob.size());
        NavPack nav;
        ASSERT_TRUE(ReadNavPack(reinterpret_cast<const uint8_t*>(vob.data() + at), &nav));
        EXPECT_EQ(nav.sector, title.TimeMap[i]);
        const double from = SecondsFrom(first.startPtm, nav.startPtm);
        const double to = SecondsFrom(first.startPtm, nav.endPtm);
        const double t = (i + 1.0) * title.TimeMapUnit;
        EXPECT_LE(from, t + 0.02);
        EXPECT_GT(to, t - 0.02);
    }
}

// With the time map, a few VOBUs are read; without it (the table's sector
// cleared in a copy of the IFO) the bisection over the cell's navigation packs
// finds the same VOBU and the same picture time.
TEST_F(SeekTime, TimeMapAndBisectionFindTheSamePlace)
{
    ASSERT_TRUE(FixtureExists("dvd_rate_ntsc"));
    const std::string copy = CopyDvd("dvd_rate_ntsc", "no_map");
    std::string ifo = ReadFile(copy + "/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_GT(ifo.size(), 0xD8u);
    std::memset(&ifo[0xD4], 0, 4);
    WriteFile(copy + "/VIDEO_TS/VTS_01_0.IFO", ifo);

    const double times[] = {0.0, 0.5, 0.94, 2.0, 5.99, 6.0, 7.3, 9.0, 11.9};
    std::vector<EngineTimePosition> mapped;
    ASSERT_NO_FATAL_FAILURE(OpenDvd(FixturePath("dvd_rate_ntsc")));
    for (double t : times) {
        mapped.push_back(EngineLocateSeconds(t));
        EXPECT_LE(mapped.back().sectorsRead, 4 * 16) << t;
    }
    EngineClose();
    ASSERT_NO_FATAL_FAILURE(OpenDvd(copy));
    ASSERT_TRUE(EngineTitleTable().Titles.at(0).TimeMap.empty());
    for (size_t i = 0; i < std::size(times); ++i) {
        SCOPED_TRACE(times[i]);
        const EngineTimePosition p = EngineLocateSeconds(times[i]);
        EXPECT_EQ(p.sector, mapped[i].sector);
        EXPECT_DOUBLE_EQ(p.pictureSeconds, mapped[i].pictureSeconds);
        EXPECT_GE(mapped[i].pictureSeconds, 0);
        EXPECT_LE(mapped[i].pictureSeconds, times[i] + 1e-9);
        EXPECT_GT(mapped[i].pictureSeconds, times[i] - 1.0);
    }
    EXPECT_EQ(SeekWarnings(), 0);
    std::filesystem::remove_all(copy);
}

// Sources whose clocks say nothing usable: seeks by time still land (at the
// estimate, as the engine always took it), deliver frames, and say so once
// for each opening of the source (the warning is the engine's state, not the
// process's: a second job on the same source is told again). A stream whose
// clock starts again half way (the file twice, joined) is no such source:
// every time is placed by the clock, carried across the join.
TEST_F(SeekTime, BrokenClocksFallBackToTheEstimate)
{
    ASSERT_TRUE(FixtureExists("dvd_rate_ntsc"));
    ASSERT_TRUE(FixtureExists("ps_rate.mpg"));
    // The DVD's navigation packs with their clocks zeroed: the VOBU start and
    // end times and the cell elapsed time.
    const std::string copy = CopyDvd("dvd_rate_ntsc", "zeroed_nav");
    std::string vob = ReadFile(copy + "/VIDEO_TS/VTS_01_1.VOB");
    int zeroed = 0;
    for (size_t at = 0; at + 2048 <= vob.size(); at += 2048) {
        NavPack nav;
        if (!ReadNavPack(reinterpret_cast<const uint8_t*>(vob.data() + at), &nav))
            continue;
        std::memset(&vob[at + 45 + 12], 0, 8);    // vobu_s_ptm, vobu_e_ptm
        std::memset(&vob[at + 1031 + 28], 0, 4);  // c_eltm
        ++zeroed;
    }
    ASSERT_GT(zeroed, 20);
    WriteFile(copy + "/VIDEO_TS/VTS_01_1.VOB", vob);
    const std::string stream = ReadFile(FixturePath("ps_rate.mpg"));
    const std::string standing = ::testing::TempDir() + "seek_time_standing.mpg";
    WriteFile(standing, StandingClock(stream));
    // The stream twice in one file: its time stamps jump back half way.
    const std::string joined = ::testing::TempDir() + "seek_time_joined.mpg";
    WriteFile(joined, stream + stream);

    const struct {
        const char* what;
        std::string path;
        bool dvd;
        bool placed;  // the clocks place every time
    } sources[] = {
        {"navigation packs zeroed", copy, true, false},
        {"time stamps that stand still", standing, false, false},
        {"time stamps that jump back where the files join", joined, false, true},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.what);
        HostContext().HostMessageList.clear();
        for (int opening = 0; opening < 2; ++opening) {
            if (source.dvd)
                ASSERT_NO_FATAL_FAILURE(OpenDvd(source.path));
            else
                ASSERT_NO_FATAL_FAILURE(OpenStream(source.path));
            for (double t : {3.0, 8.5, 2.5, 10.0, 15.1}) {
                if (t > 12 && !source.placed)
                    continue;  // past the 12 s of the single title
                double shown = 0;
                ASSERT_EQ(EngineSeekSeconds(t, &shown), 1) << t;
                if (source.placed) {
                    EXPECT_LE(shown, t + 1e-9) << t;
                    EXPECT_GT(shown, t - 0.04) << t;
                } else {
                    EXPECT_EQ(shown, -1.0) << t;
                }
                QueuedFrame frame;
                int width = 0, height = 0, pcmCount = 0;
                const int16_t* pcm = nullptr;
                for (int n = 0; n < 5; ++n)
                    ASSERT_EQ(EngineNextFrame(&frame, &width, &height, &pcm, &pcmCount), 1) << t;
            }
            EXPECT_EQ(SeekWarnings(), source.placed ? 0 : opening + 1);
            // The start of the title is its first sector whatever the clocks say.
            double shown = -1;
            ASSERT_EQ(EngineSeekSeconds(0.0, &shown), 1);
            EXPECT_EQ(shown, 0.0);
            EngineClose();
        }
    }
    std::filesystem::remove_all(copy);
    std::filesystem::remove(standing);
    std::filesystem::remove(joined);
}

}  // namespace
