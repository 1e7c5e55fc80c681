// The built-in MPEG path's writer options: the stream type taken from the
// output settings, which pictures are anamorphic 16:9 (the scaling
// treatment and the source's display shape decide whether the headers must
// say 16:9), and the bars that letterbox them in a VideoCD, which shows 4:3.
#include <gtest/gtest.h>

#include <vector>

#include "app/core/mpeg_output.h"

namespace {

// The settings number their kinds apart from the writer's types: the
// settings' 2 is AVI, the writer's 2 an SVCD without padding range.
TEST(MpegOutput, StreamTypeComesFromTheSettingsByName)
{
    const struct {
        int32_t mpegStream;
        int32_t type;
    } cases[] = {{kMpegStreamVcd, kMpegWriterVcd}, {kMpegStreamSvcd, kMpegWriterSvcd}};
    OutputSettings output;
    for (const auto& c : cases) {
        output.MpegStream = c.mpegStream;
        EXPECT_EQ(MpegOptionsFromSettings(output, "out.mpg", 352, 288, 25, 1).type, c.type) << c.mpegStream;
    }
    // AVI has no MPEG stream: the writer gets a type it refuses.
    output.MpegStream = kMpegStreamAvi;
    const int32_t avi = MpegOptionsFromSettings(output, "out.mpg", 352, 288, 25, 1).type;
    EXPECT_NE(avi, kMpegWriterVcd);
    EXPECT_NE(avi, kMpegWriterSvcd);
    EXPECT_NE(avi, kMpegWriterSvcdNoPadding);
}

TEST(MpegOutput, OnlyPicturesThatKeepA16To9ShapeAreWidescreen)
{
    struct Case {
        int ratio;
        double sourceAspect;
        double x1, x2, y1, y2;  // crop rectangle
        bool widescreen;
    };
    const Case cases[] = {
        {kRatioFull, 16.0 / 9, 0, 1, 0, 1, true},
        {kRatioFull, 4.0 / 3, 0, 1, 0, 1, false},
        {kRatioFull, 2.21, 0, 1, 0, 1, true},
        {kRatioFull, 0, 0, 1, 0, 1, false},  // the source does not say
        {kRatioLetterbox, 16.0 / 9, 0, 1, 0, 1, false},
        {kRatioMedium, 16.0 / 9, 0, 1, 0, 1, false},
        {kRatioPanScan, 16.0 / 9, 0, 1, 0, 1, false},
        {kRatioCrop, 16.0 / 9, 0.1, 0.9, 0.1, 0.9, true},   // same shape
        {kRatioCrop, 16.0 / 9, 0.125, 0.875, 0, 1, false},  // the middle 4:3 of the width
        {kRatioCrop, 4.0 / 3, 0, 1, 0.125, 0.875, true},    // a 16:9 band of a 4:3 picture
        {kRatioCrop, 16.0 / 9, 0.5, 0.5, 0, 1, false},      // empty
    };
    for (const Case& c : cases) {
        PreviewOptions scaling;
        scaling.ratio = c.ratio;
        scaling.crop_x1 = c.x1;
        scaling.crop_x2 = c.x2;
        scaling.crop_y1 = c.y1;
        scaling.crop_y2 = c.y2;
        EXPECT_EQ(MpegPicturesWidescreen(scaling, c.sourceAspect), c.widescreen)
            << "ratio " << c.ratio << " source " << c.sourceAspect << " crop " << c.x1 << ".." << c.x2 << " x " << c.y1
            << ".." << c.y2;
    }
}

// A VideoCD says 4:3 whatever it holds: pictures of another shape get bars
// that keep it, as the "VideoCD Format" profile gives them (a 16:9 picture
// fills 3/4 of the height: 216 of 288 rows, 180 of 240); a Super VideoCD
// says 16:9 or 4:3 and has no bars.
TEST(MpegOutput, AVideoCdLetterboxesWhatIsNot4To3)
{
    struct Case {
        const char* what;
        int32_t type;
        int ratio;
        double sourceAspect;
        double y1, y2;  // crop rectangle rows
        int width, height;
        bool widescreen;
        FrameBars bars;
    };
    const Case cases[] = {
        {"16:9 PAL VideoCD", kMpegWriterVcd, kRatioFull, 16.0 / 9, 0, 1, 352, 288, false, {0, 36, 0, 36}},
        {"16:9 NTSC VideoCD", kMpegWriterVcd, kRatioFull, 16.0 / 9, 0, 1, 352, 240, false, {0, 30, 0, 30}},
        {"4:3 VideoCD", kMpegWriterVcd, kRatioFull, 4.0 / 3, 0, 1, 352, 288, false, {}},
        {"shape unknown: the whole frame", kMpegWriterVcd, kRatioFull, 0, 0, 1, 352, 288, false, {}},
        {"the scaler's own letterbox is 4:3", kMpegWriterVcd, kRatioLetterbox, 16.0 / 9, 0, 1, 352, 288, false, {}},
        // A band of a 4:3 picture half its height shows at 8:3: 144 of 288 rows.
        {"a 4:3 band", kMpegWriterVcd, kRatioCrop, 4.0 / 3, 0.25, 0.75, 352, 288, false, {0, 72, 0, 72}},
        {"16:9 Super VideoCD", kMpegWriterSvcd, kRatioFull, 16.0 / 9, 0, 1, 480, 576, true, {}},
        {"4:3 Super VideoCD", kMpegWriterSvcd, kRatioFull, 4.0 / 3, 0, 1, 480, 480, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewOptions scaling;
        scaling.ratio = c.ratio;
        scaling.crop_y1 = c.y1;
        scaling.crop_y2 = c.y2;
        const MpegFrameShape shape = MpegWriterFrameShape(c.type, scaling, c.sourceAspect, c.width, c.height);
        EXPECT_EQ(shape.widescreen, c.widescreen);
        EXPECT_EQ(shape.bars.left, c.bars.left);
        EXPECT_EQ(shape.bars.top, c.bars.top);
        EXPECT_EQ(shape.bars.right, c.bars.right);
        EXPECT_EQ(shape.bars.bottom, c.bars.bottom);
    }
}

// The feed scales the picture into what the bars leave and puts it between
// them, in every plane: black luma and neutral chroma in the bars (half as
// many chroma rows for 4:2:0, as many for 4:2:2), the picture's values
// between. With no writer open it hands nothing on but keeps the frame.
TEST(MpegOutput, FeedPutsThePictureBetweenTheBars)
{
    for (const int chroma : {1, 2}) {
        SCOPED_TRACE(chroma);
        const int width = 720, height = 576, chromaRows = chroma == 1 ? height / 2 : height;
        const std::vector<uint8_t> y(size_t(width) * height, 200), u(size_t(width / 2) * chromaRows, 60),
            v(u.size(), 190);
        SourcePicture picture;
        picture.plane[0] = y.data();
        picture.plane[1] = u.data();
        picture.plane[2] = v.data();
        picture.width = width;
        picture.height = height;
        picture.chroma_format = chroma;
        PreviewOptions scaling;
        scaling.centred = true;
        MpegPictureFeed feed(scaling, 352, 288, FrameBars{0, 36, 0, 36});
        EXPECT_EQ(feed.Write(picture, nullptr, 0), 0);
        const PreviewPlanes& frame = feed.planes();
        ASSERT_EQ(frame.width, 352);
        ASSERT_EQ(frame.height, 288);
        const int barRows = chroma == 1 ? 18 : 36, rows = chroma == 1 ? 144 : 288;
        ASSERT_EQ(frame.u.size(), size_t(176) * rows);
        for (int row = 0; row < 288; ++row) {
            const bool bar = row < 36 || row >= 252;
            EXPECT_EQ(frame.y[size_t(row) * 352 + 100], bar ? 16 : 200) << "luma row " << row;
        }
        for (int row = 0; row < rows; ++row) {
            const bool bar = row < barRows || row >= rows - barRows;
            EXPECT_EQ(frame.u[size_t(row) * 176 + 50], bar ? 128 : 60) << "U row " << row;
            EXPECT_EQ(frame.v[size_t(row) * 176 + 50], bar ? 128 : 190) << "V row " << row;
        }
    }
}

}  // namespace
