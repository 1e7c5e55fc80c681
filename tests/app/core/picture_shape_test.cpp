// The shape of an output's frame: the sample aspect ratio it says, and the
// bars that keep the picture's shape where the output cannot say it. The
// expected values are worked out by hand from the display geometry.
#include <gtest/gtest.h>

#include "app/core/picture_shape.h"

namespace {

struct ShapeCase {
    const char* name;
    PictureGeometry geometry;
    int pads;  // rows of pad bands above and below the picture size, together
    const char* muxer;
    bool square;
    PictureShape expected;
};

// A source of width x height shown at `aspect` into a frame of the size, no crop or pad.
PictureGeometry Plain(int width, int height, double aspect, int frameWidth, int frameHeight)
{
    PictureGeometry g;
    g.source_width = width;
    g.source_height = height;
    g.source_aspect = aspect;
    g.frame_width = frameWidth;
    g.frame_height = frameHeight;
    return g;
}

PictureGeometry Cropped(PictureGeometry g, int left, int top, int right, int bottom)
{
    g.crop_left = left;
    g.crop_top = top;
    g.crop_right = right;
    g.crop_bottom = bottom;
    return g;
}

PictureGeometry SetAspect(PictureGeometry g, double aspect)
{
    g.set_aspect = aspect;
    return g;
}

PictureShape Shape(int num, int den, int left = 0, int top = 0, int right = 0, int bottom = 0)
{
    return PictureShape{AVRational{num, den}, left, top, right, bottom};
}

constexpr double kWide = 16.0 / 9, kNarrow = 4.0 / 3;

TEST(PictureShape, FitsThePictureAtItsShape)
{
    const ShapeCase cases[] = {
        // Any ratio: the frame says the source's shape.
        {"wide PAL into 320x240 MPEG-4", Plain(720, 576, kWide, 320, 240), 0, "mp4", false, Shape(4, 3)},
        {"4:3 NTSC kept at its size", Plain(720, 480, kNarrow, 720, 480), 0, "avi", false, Shape(8, 9)},
        {"unknown shape: square samples", Plain(320, 240, 0, 320, 240), 0, "mp4", false, Shape(1, 1)},
        // Square samples: a 320x180 letterbox, a 362-wide pillarbox.
        {"wide PAL on a PSP", Plain(720, 576, kWide, 320, 240), 0, "psp", true, Shape(1, 1, 0, 30, 0, 30)},
        {"4:3 PAL on an Archos AV500", Plain(720, 576, kNarrow, 480, 272), 0, "avi", true, Shape(1, 1, 58, 0, 60, 0)},
        {"4:3 NTSC on a PSP", Plain(720, 480, kNarrow, 320, 240), 0, "psp", true, Shape(1, 1)},
        // DVD and Super VideoCD: 4:3 or 16:9; VideoCD: 4:3 with a 352x180 letterbox.
        {"wide PAL on a DVD", Plain(720, 576, kWide, 720, 480), 0, "dvd", false, Shape(32, 27)},
        {"4:3 NTSC on a DVD", Plain(720, 480, kNarrow, 720, 480), 0, "dvd", false, Shape(8, 9)},
        {"square-sampled 720x576 on a DVD: pillarbox", Plain(720, 576, 0, 720, 480), 0, "dvd", false,
         Shape(8, 9, 22, 0, 22, 0)},
        {"wide PAL on a Super VideoCD", Plain(720, 576, kWide, 480, 480), 0, "svcd", false, Shape(16, 9)},
        {"wide PAL on a VideoCD", Plain(720, 576, kWide, 352, 240), 0, "vcd", false, Shape(10, 11, 0, 30, 0, 30)},
        // A crop kept at its size in an MPEG-2 stream: the ratio itself (the
        // encoder takes its nearest code), no bars in the picture the user cut.
        {"4:3 PAL cropped to 320x376 into MPEG-2", Cropped(Plain(720, 576, kNarrow, 320, 376), 200, 100, 200, 100), 0,
         "vob", false, Shape(16, 15)},
        // The user's crop: the sides of a 16:9 picture cut to 4:3 make a 4:3 DVD.
        {"16:9 cropped to 4:3 on a DVD", Cropped(Plain(720, 576, kWide, 720, 480), 90, 0, 90, 0), 0, "dvd", false,
         Shape(8, 9)},
        // The user's pads letterbox 16:9 in a 4:3 DVD frame: no bars of ours.
        {"16:9 padded to 4:3 on a DVD", Plain(720, 576, kWide, 720, 360), 120, "dvd", false, Shape(8, 9)},
        // A cropped picture on a PSP is fitted as it is left: 360x576 of 4:3
        // shows at 2:3, 160 columns of the 320.
        {"4:3 cropped to half on a PSP", Cropped(Plain(720, 576, kNarrow, 320, 240), 180, 0, 180, 0), 0, "psp", true,
         Shape(1, 1, 80, 0, 80, 0)},
        // A display aspect the user set is the picture's: said by the field
        // where the output can, kept by bars where it cannot.
        {"set aspect into MPEG-4", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, "mp4", false, Shape(3, 2)},
        {"set aspect on a PSP", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, "psp", true,
         Shape(1, 1, 0, 40, 0, 40)},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGeometry& g = c.geometry;
        const PictureShape shape =
            FitPictureShape(g, OutputShapeRule(c.muxer, c.square, g.frame_width, g.frame_height + c.pads));
        EXPECT_EQ(shape.sample_aspect.num, c.expected.sample_aspect.num);
        EXPECT_EQ(shape.sample_aspect.den, c.expected.sample_aspect.den);
        EXPECT_EQ(shape.bar_left, c.expected.bar_left);
        EXPECT_EQ(shape.bar_top, c.expected.bar_top);
        EXPECT_EQ(shape.bar_right, c.expected.bar_right);
        EXPECT_EQ(shape.bar_bottom, c.expected.bar_bottom);
    }
}

}  // namespace
