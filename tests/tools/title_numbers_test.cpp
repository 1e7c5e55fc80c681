// One numbering of titles: every program numbers a disc's titles as its
// title table (VIDEO_TS.IFO) and lsdvd do, for the disc's folder, its image
// and one title set's IFO with VIDEO_TS.IFO beside it. The disc of two title
// sets (tests/fixtures/parts/title_sets.sh) holds titles of 1.033, 2.0 and
// 1.5 s: each title is told by its length, which lsdvd gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

// lsdvd's titles: number -> length in seconds ("Title: 02, Length: 00:00:02.000 ...").
std::map<int, double> LsdvdLengths(const std::string& source)
{
    std::string out;
    RunToolStatus({"lsdvd", source}, &out, nullptr);
    std::map<int, double> lengths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int number = 0, h = 0, m = 0;
        double s = 0;
        if (std::sscanf(line.c_str(), "Title: %d, Length: %d:%d:%lf", &number, &h, &m, &s) == 4)
            lengths[number] = h * 3600 + m * 60 + s;
    }
    return lengths;
}

// dvd_titles' titles: number -> seconds ("title=2 seconds=2.000 ...").
std::map<int, double> ListedLengths(const std::string& source, int* status)
{
    std::string out, err;
    *status = RunToolStatus({ToolPath("dvd_titles"), source}, &out, &err);
    std::map<int, double> lengths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int number = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "title=%d seconds=%lf", &number, &seconds) == 2)
            lengths[number] = seconds;
    }
    return lengths;
}

// The length ffprobe reads from a file.
double ProbedSeconds(const std::string& file)
{
    std::string out;
    RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file}, &out);
    return std::atof(out.c_str());
}

class TitleNumbers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FIXTURE("disc_two_sets", &disc_);
        lsdvd_ = LsdvdLengths(disc_);
        ASSERT_EQ(lsdvd_.size(), 3u) << "lsdvd reads three titles on the disc";
    }
    std::string Set(int n) const { return disc_ + "/VIDEO_TS/VTS_0" + std::to_string(n) + "_0.IFO"; }

    std::string disc_;
    std::map<int, double> lsdvd_;
    TempFolder dir_;
};

// dvd_titles numbers the titles as lsdvd does from the folder, the image and
// each set's IFO (those of the set only).
TEST_F(TitleNumbers, DvdTitlesNumbersAsLsdvd)
{
    std::string iso;
    ASSERT_FIXTURE("disc_two_sets.iso", &iso);
    const struct {
        std::string source;
        std::vector<int> numbers;
    } cases[] = {{disc_, {1, 2, 3}}, {iso, {1, 2, 3}}, {Set(1), {1}}, {Set(2), {2, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        int status = -1;
        const std::map<int, double> listed = ListedLengths(c.source, &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(listed.size(), c.numbers.size());
        for (const int n : c.numbers) {
            ASSERT_TRUE(listed.count(n)) << "no title " << n;
            EXPECT_NEAR(listed.at(n), lsdvd_.at(n), 0.05) << "title " << n;
        }
    }
}

// Every program that takes --title converts lsdvd's title of that number
// from the folder and from the IFO of the set that holds it: the length of
// what it wrote is that title's.
TEST_F(TitleNumbers, EveryProgramTakesTheDiscsNumbers)
{
    const std::string out = dir_.path() + "/out";
    for (const auto& [number, seconds] : lsdvd_) {
        for (const std::string& source : {disc_, Set(number == 1 ? 1 : 2)}) {
            SCOPED_TRACE(source + " --title " + std::to_string(number));
            const std::string title = std::to_string(number);
            // engine_decode: 44.1 kHz stereo PCM of the title's length.
            std::string said, err;
            ASSERT_EQ(RunToolStatus(
                          {ToolPath("engine_decode"), source, "--title", title, "--pcm", out + ".pcm", "--overwrite"},
                          &said, &err),
                      0)
                << err;
            EXPECT_NEAR(std::filesystem::file_size(out + ".pcm") / (4 * 44100.0), seconds, 0.1);
            const std::vector<std::vector<std::string>> converters = {
                {"transcode_job", "--profile", "WAV Format", "--out", out + ".wav"},
                {"mpeg_write", "--format", "vcd", "--out", out + ".mpg"},
                {"avi_write", "--fourcc", "MJPG", "--audio", "none", "--size", "64x48", "--out", out + ".avi"},
            };
            for (std::vector<std::string> argv : converters) {
                const std::string file = argv.back();
                argv[0] = ToolPath(argv[0]);
                argv.insert(argv.begin() + 1, {source, "--title", title});
                argv.push_back("--overwrite");
                ASSERT_EQ(RunToolStatus(argv, &said, &err), 0) << argv[0] << ": " << err;
                EXPECT_NEAR(ProbedSeconds(file), seconds, 0.12) << argv[0];
            }
        }
    }
}

// A number the source does not have is refused, naming the numbers it has.
TEST_F(TitleNumbers, ANumberTheSourceLacksIsRefused)
{
    const struct {
        std::string source;
        std::string title;
        std::string says;
    } cases[] = {
        {disc_, "4", "no title 4 in " + disc_ + ": it has 3 titles, numbered 1 to 3"},
        {Set(2), "1", "no title 1 in " + Set(2) + ": it has 2 titles, numbered 2 to 3"},
        {Set(1), "2", "no title 2 in " + Set(1) + ": it has 1 title, numbered 1"},
    };
    for (const auto& c : cases) {
        for (const char* program : {"engine_decode", "transcode_job"}) {
            SCOPED_TRACE(std::string(program) + " " + c.source + " --title " + c.title);
            std::vector<std::string> argv = {ToolPath(program), c.source, "--title", c.title};
            if (std::string(program) == "transcode_job")
                argv.insert(argv.end(), {"--profile", "WAV Format", "--out", dir_ / "refused.wav"});
            std::string out, err;
            EXPECT_EQ(RunToolStatus(argv, &out, &err), 1);
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
    }
}

}  // namespace
