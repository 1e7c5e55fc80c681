// Thumbnails: the first picture of 4:2:0, 4:2:2 and RGB videos and of a
// video whose decoder holds its first packets back, each against ffmpeg's own
// scaling of that picture; files without a picture give a reason and write
// nothing; the ".thm" JPEG written, replaced and read back; and the
// transcoding driver writing one beside a PSP-profile video.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "app/psp/psp_names.h"
#include "app/psp/psp_thumbnail.h"
#include "tests/support/file_contents.h"
#include "tests/support/profile_convert.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_oracle.h"

namespace fs = std::filesystem;

namespace {

bool IsJpeg(const std::string& bytes)
{
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

QImage ReadJpeg(const std::string& path)
{
    QImage picture;
    picture.load(QString::fromStdString(path), "JPG");
    return picture;
}

struct PictureCase {
    const char* file;
    const char* pixel_format;  // what ffprobe reports, to be sure the case is what it claims
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.file; }

class FirstPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(FirstPicture, MatchesFfmpegScalingOfTheFirstFrame)
{
    std::string video;
    ASSERT_FIXTURE(std::string("psp/") + GetParam().file, &video);
    ASSERT_EQ(ProbeEntry(video, "v:0", "stream=pix_fmt"), GetParam().pixel_format);

    for (const auto& [width, height] : {std::pair{kThumbnailWidth, kThumbnailHeight}, std::pair{64, 36}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const ThumbnailResult result = DecodeThumbnailBitmap(video, width, height);
        ASSERT_FALSE(result.picture.isNull()) << result.error;
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.picture.width(), width);
        EXPECT_EQ(result.picture.height(), height);
        EXPECT_EQ(result.seconds, 2u);
        EXPECT_GE(PsnrAgainstFfmpeg(result.picture, video), 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PixelFormats, FirstPicture,
    ::testing::Values(PictureCase{"thumb_420.mp4", "yuv420p"}, PictureCase{"thumb_422.mp4", "yuv422p"},
                      PictureCase{"thumb_rgb.mov", "rgb24"}, PictureCase{"thumb_delay.mp4", "yuv420p"}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return fs::path(param.param.file).stem().string(); });

TEST(FirstPicture, DelayedFixtureReallyHoldsPicturesBack)
{
    // The decoder reorders: its first packets give no picture, so decoding
    // only the first packet would give none at all.
    std::string video;
    ASSERT_FIXTURE("psp/thumb_delay.mp4", &video);
    EXPECT_EQ(ProbeEntry(video, "v:0", "stream=has_b_frames"), "2");
}

TEST(FirstPicture, FilesWithoutAPictureGiveAReason)
{
    TempFolder folder;
    std::string audioOnly;
    ASSERT_FIXTURE("psp/no_video.m4a", &audioOnly);
    const struct {
        std::string path;
        const char* reason;
        uint32_t seconds;
    } cases[] = {
        {audioOnly, "no video", 2},
        {folder / "missing.mp4", "cannot open", 0},
        {folder.Write("noise.mp4", std::string(5000, '\x5a')), "cannot open", 0},
        {folder.Write("empty.mp4", ""), "cannot open", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ThumbnailResult result = DecodeThumbnailBitmap(c.path, kThumbnailWidth, kThumbnailHeight);
        EXPECT_TRUE(result.picture.isNull());
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        EXPECT_EQ(result.seconds, c.seconds);
    }
    std::string video;
    ASSERT_FIXTURE("psp/thumb_420.mp4", &video);
    for (const auto& [width, height] : {std::pair{0, 120}, std::pair{160, -1}, std::pair{100000, 120}})
        EXPECT_TRUE(DecodeThumbnailBitmap(video, width, height).picture.isNull()) << width << " x " << height;
}

TEST(FirstPicture, StreamCutInsideAGroupOfPictures)
{
    // A program stream entered in the middle: the first pictures lack their
    // references and the decoder drops them before it gives one.
    std::string whole;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &whole);
    TempFolder folder;
    const std::string bytes = ReadBytes(whole);
    ASSERT_GT(bytes.size(), 300000u);
    const std::string cut = folder.Write("cut.mpg", bytes.substr(2048 * 30));
    const ThumbnailResult result = DecodeThumbnailBitmap(cut, kThumbnailWidth, kThumbnailHeight);
    ASSERT_FALSE(result.picture.isNull()) << result.error;
    EXPECT_GE(PsnrAgainstFfmpeg(result.picture, cut), 25.0);
}

TEST(ThumbnailFile, WrittenAsJpegBesideTheVideoAndReadBack)
{
    TempFolder folder;
    std::string source;
    ASSERT_FIXTURE("psp/thumb_delay.mp4", &source);
    const std::string video = folder / "clip.mp4";
    fs::copy_file(source, video);

    EXPECT_EQ(WriteThumbnailFile(video), "");
    const std::string thm = folder / "clip.thm";
    ASSERT_TRUE(IsJpeg(ReadBytes(thm)));
    const QImage written = ReadJpeg(thm);
    EXPECT_EQ(written.size(), QSize(kThumbnailWidth, kThumbnailHeight));
    EXPECT_GE(PsnrAgainstFfmpeg(written, video), 25.0);

    // Nothing but the two files: the temporary name is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(ThumbnailFile, ReplacedOnlyByAFinishedPicture)
{
    TempFolder folder;
    std::string good, audioOnly;
    ASSERT_FIXTURE("psp/thumb_420.mp4", &good);
    ASSERT_FIXTURE("psp/no_video.m4a", &audioOnly);
    const std::string thm = folder.Write("picture.thm", "old");

    // No picture: the old file stays as it was and the reason comes back.
    EXPECT_NE(WriteThumbnailFile(audioOnly, thm), "");
    EXPECT_EQ(ReadBytes(thm), "old");
    // A picture replaces it.
    EXPECT_EQ(WriteThumbnailFile(good, thm), "");
    EXPECT_TRUE(IsJpeg(ReadBytes(thm)));
    // A folder that does not exist: a reason, no crash.
    EXPECT_NE(WriteThumbnailFile(good, folder / "none/x.thm"), "");
}

TEST(ThumbnailFile, LoadStretchesACompanionMadeByFfmpeg)
{
    // The list's picture from a ".thm" that ffmpeg wrote, smoothed by
    // averaging as ffmpeg's area scaling of that file is.
    TempFolder folder;
    const std::string thm = folder / "made.thm";
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-q:v",
                         "2", "-f", "mjpeg", thm},
                        &ignored));
    const QImage small = LoadThumbnailFile(folder / "made.mp4", 64, 36);
    ASSERT_EQ(small.size(), QSize(64, 36));
    EXPECT_GE(PsnrAgainstFfmpeg(small, thm, "area"), 40.0);
}

TEST(ThumbnailFile, LoadFindsTheCompanionIgnoringCaseAndRefusesNonPictures)
{
    TempFolder folder;
    QImage red(160, 120, QImage::Format_RGB888);
    red.fill(QColor(220, 20, 20));
    ASSERT_TRUE(red.save(QString::fromStdString(folder / "CLIP.THM"), "JPG"));
    const QImage loaded = LoadThumbnailFile(folder / "CLIP.MP4", 64, 36);
    ASSERT_EQ(loaded.size(), QSize(64, 36));
    const QColor middle = loaded.pixelColor(32, 18);
    EXPECT_NEAR(middle.red(), 220, 8);
    EXPECT_NEAR(middle.green(), 20, 8);

    folder.Write("bad.thm", "not a picture");
    EXPECT_TRUE(LoadThumbnailFile(folder / "bad.mp4", 64, 36).isNull());
    folder.Write("empty.thm", "");
    EXPECT_TRUE(LoadThumbnailFile(folder / "empty.mp4", 64, 36).isNull());
    EXPECT_TRUE(LoadThumbnailFile(folder / "none.mp4", 64, 36).isNull());
}

// The transcoding driver converts a second of pictures with a profile; the
// PSP profile's output gets its thumbnail when the file is closed.
struct DriverCase {
    int profile;
    bool thumbnail;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << OutputProfileTable[c.profile].name; }

class DriverThumbnail : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverThumbnail, WrittenBesideAPspProfileOutput)
{
    SCOPED_TRACE(OutputProfileTable[GetParam().profile].name);
    TempFolder folder;
    OPT_BLOCK record;
    const EncodeJobResult result = ConvertWithProfile(GetParam().profile, folder / "out.mp4", record);
    ASSERT_EQ(result.code, 0) << result.text;
    ASSERT_EQ(record.psp_thumbnail != 0, GetParam().thumbnail);

    const std::string thm = folder / "out.thm";
    if (!GetParam().thumbnail) {
        EXPECT_FALSE(fs::exists(thm));
        return;
    }
    ASSERT_TRUE(IsJpeg(ReadBytes(thm)));
    const QImage picture = ReadJpeg(thm);
    EXPECT_EQ(picture.size(), QSize(kThumbnailWidth, kThumbnailHeight));
    EXPECT_GE(PsnrAgainstFfmpeg(picture, record.output_file), 25.0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DriverThumbnail,
                         ::testing::Values(DriverCase{ProfileNamed("PSP Video Format"), true},
                                           DriverCase{ProfileNamed("MPEG-4 Video Format"), false}),
                         [](const ::testing::TestParamInfo<DriverCase>& param) {
                             return param.param.thumbnail ? std::string("Psp") : std::string("Mpeg4");
                         });

}  // namespace
