// The built-in MPEG path's writer options: the stream type taken from the
// output settings, and which pictures are anamorphic 16:9 (the scaling
// treatment and the source's display shape decide whether the headers must
// say 16:9).
#include <gtest/gtest.h>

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

}  // namespace
