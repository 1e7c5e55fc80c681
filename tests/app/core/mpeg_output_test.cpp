// Which pictures of the built-in MPEG path are anamorphic 16:9: the scaling
// treatment and the source's display shape decide whether the headers must
// say 16:9.
#include <gtest/gtest.h>

#include "app/core/mpeg_output.h"

namespace {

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
        {kRatioCrop, 16.0 / 9, 0.1, 0.9, 0.1, 0.9, true},      // same shape
        {kRatioCrop, 16.0 / 9, 0.125, 0.875, 0, 1, false},     // the middle 4:3 of the width
        {kRatioCrop, 4.0 / 3, 0, 1, 0.125, 0.875, true},       // a 16:9 band of a 4:3 picture
        {kRatioCrop, 16.0 / 9, 0.5, 0.5, 0, 1, false},         // empty
    };
    for (const Case& c : cases) {
        PreviewOptions scaling;
        scaling.ratio = c.ratio;
        scaling.crop_x1 = c.x1;
        scaling.crop_x2 = c.x2;
        scaling.crop_y1 = c.y1;
        scaling.crop_y2 = c.y2;
        EXPECT_EQ(MpegPicturesWidescreen(scaling, c.sourceAspect), c.widescreen)
            << "ratio " << c.ratio << " source " << c.sourceAspect << " crop " << c.x1 << ".." << c.x2 << " x "
            << c.y1 << ".." << c.y2;
    }
}

}  // namespace
