// Burning a subtitle in from the command line: transcode_job, mpeg_write and
// avi_write take `--subtitle N`, N counted from 0 as dvd_titles lists the
// title's subpicture streams. The fixture's two subtitles show the same white
// box at different places from 0.4 to 0.9 s over a grey picture; ffmpeg
// decodes each output and the test looks at both places before, while and
// after the subtitle is shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;
// Output pictures looked at: before the subtitle, while it is shown, after it.
constexpr int kFrames[3] = {5, 15, 40};
enum Box { kNone = -1, kTop = 0, kBottom = 1 };
constexpr int kBoxY[2] = {40, 200};  // subtitle 0 and subtitle 1; both at x = 40, 96x32

// Mean luma inside the box's 4-pixel black frame on picture `k` of the three.
double BoxMean(const std::string& luma, int k, int box)
{
    double sum = 0;
    int count = 0;
    for (int y = kBoxY[box] + 6; y < kBoxY[box] + 26; ++y)
        for (int x = 46; x < 130; ++x, ++count)
            sum += uint8_t(luma[size_t(k) * kWidth * kHeight + size_t(y) * kWidth + size_t(x)]);
    return sum / count;
}

// The luma of the three pictures of an output, one after the other.
std::string ThreePictures(const std::string& file)
{
    std::string select = "select='";
    for (int f : kFrames)
        select += (f == kFrames[0] ? "" : "+") + ("eq(n\\," + std::to_string(f) + ")");
    select += "',scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ",format=gray";
    std::string luma;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", select, "-vsync", "0", "-f", "rawvideo", "-pix_fmt",
                  "gray", "-"},
                 &luma))
        return {};
    return luma;
}

TEST(SubtitleChoice, TheChosenSubtitleIsInThePictureWhileShown)
{
    TempFolder dir;
    std::string dvd, stream;
    ASSERT_FIXTURE("dvd_subs2", &dvd);
    ASSERT_FIXTURE("subs2.mpg", &stream);
    const std::string mpg = dir / "out.mpg", avi = dir / "out.avi";
    const std::vector<std::string> mpeg1 = {"--profile", "MPEG-1 Video Format", "--out", mpg};
    const struct {
        const char* what;
        std::vector<std::string> argv;
        std::string output;
        Box shown;
    } cases[] = {
        {"transcode_job, subtitle 0", {"transcode_job", dvd, "--subtitle", "0"}, mpg, kTop},
        {"transcode_job, subtitle 1", {"transcode_job", dvd, "--subtitle", "1"}, mpg, kBottom},
        {"transcode_job, no subtitle", {"transcode_job", dvd}, mpg, kNone},
        // A stream file lists every subpicture stream by its number.
        {"transcode_job, stream file", {"transcode_job", stream, "--subtitle", "1"}, mpg, kBottom},
        {"mpeg_write", {"mpeg_write", dvd, "--format", "vcd", "--out", mpg, "--subtitle", "1"}, mpg, kBottom},
        {"avi_write",
         {"avi_write", dvd, "--fourcc", "MJPG", "--audio", "none", "--out", avi, "--subtitle", "0"},
         avi,
         kTop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(c.output);
        std::vector<std::string> argv = c.argv;
        argv[0] = ToolPath(argv[0]);
        if (c.argv[0] == "transcode_job")
            argv.insert(argv.end(), mpeg1.begin(), mpeg1.end());
        std::string out, err;
        ASSERT_EQ(RunToolStatus(argv, &out, &err), 0) << err;
        const std::string luma = ThreePictures(c.output);
        ASSERT_EQ(luma.size(), size_t(3) * kWidth * kHeight);
        for (int k = 0; k < 3; ++k) {
            for (int box : {kTop, kBottom}) {
                SCOPED_TRACE("picture " + std::to_string(kFrames[k]) + (box == kTop ? " top" : " bottom"));
                const double mean = BoxMean(luma, k, box);
                if (k == 1 && box == c.shown)
                    EXPECT_GT(mean, 200);  // the white box over the grey
                else
                    EXPECT_LT(mean, 150);  // the grey picture, about 126
            }
        }
    }
}

// A subtitle the title does not have is refused before anything is written.
TEST(SubtitleChoice, AMissingSubtitleIsRefused)
{
    TempFolder dir;
    std::string dvd;
    ASSERT_FIXTURE("dvd_subs2", &dvd);
    std::string out, err;
    EXPECT_EQ(RunToolStatus({ToolPath("transcode_job"), dvd, "--subtitle", "2", "--profile", "MPEG-1 Video Format",
                             "--out", dir / "out.mpg"},
                            &out, &err),
              1);
    EXPECT_NE(err.find("transcode_job: the title has no subtitle 2: its subtitles are 0 to 1"), std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mpg"));
}

}  // namespace
