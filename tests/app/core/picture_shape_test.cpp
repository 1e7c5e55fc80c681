// The shape of an output's frame: the sample aspect ratio it says, and the
// bars that keep the picture's shape where the output cannot say it. The
// expected values are worked out by hand from the display geometry.
#include <gtest/gtest.h>

#include "app/core/picture_shape.h"

namespace {

struct ShapeCase {
    const char* name;
    PictureGeometry geometry;
    int pads;               // rows of pad bands above and below the picture size, together
    const char* muxer;
    AVCodecID codec;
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
        {"wide PAL into 320x240 MPEG-4", Plain(720, 576, kWide, 320, 240), 0, "mp4", AV_CODEC_ID_MPEG4, false,
         Shape(4, 3)},
        {"4:3 NTSC kept at its size", Plain(720, 480, kNarrow, 720, 480), 0, "avi", AV_CODEC_ID_MSMPEG4V3, false,
         Shape(8, 9)},
        {"unknown shape: square samples", Plain(320, 240, 0, 320, 240), 0, "mp4", AV_CODEC_ID_MPEG4, false,
         Shape(1, 1)},
        // Square samples: a 320x180 letterbox, a 362-wide pillarbox.
        {"wide PAL on a PSP", Plain(720, 576, kWide, 320, 240), 0, "psp", AV_CODEC_ID_MPEG4, true,
         Shape(1, 1, 0, 30, 0, 30)},
        {"4:3 PAL on an Archos AV500", Plain(720, 576, kNarrow, 480, 272), 0, "avi", AV_CODEC_ID_MPEG4, true,
         Shape(1, 1, 58, 0, 60, 0)},
        {"4:3 NTSC on a PSP", Plain(720, 480, kNarrow, 320, 240), 0, "psp", AV_CODEC_ID_MPEG4, true, Shape(1, 1)},
        // DVD and Super VideoCD: 4:3 or 16:9; VideoCD: 4:3 with a 352x180 letterbox.
        {"wide PAL on a DVD", Plain(720, 576, kWide, 720, 480), 0, "dvd", AV_CODEC_ID_MPEG2VIDEO, false,
         Shape(32, 27)},
        {"4:3 NTSC on a DVD", Plain(720, 480, kNarrow, 720, 480), 0, "dvd", AV_CODEC_ID_MPEG2VIDEO, false,
         Shape(8, 9)},
        {"square-sampled 720x576 on a DVD: pillarbox", Plain(720, 576, 0, 720, 480), 0, "dvd",
         AV_CODEC_ID_MPEG2VIDEO, false, Shape(8, 9, 22, 0, 22, 0)},
        {"wide PAL on a Super VideoCD", Plain(720, 576, kWide, 480, 480), 0, "svcd", AV_CODEC_ID_MPEG2VIDEO, false,
         Shape(16, 9)},
        {"wide PAL on a VideoCD", Plain(720, 576, kWide, 352, 240), 0, "vcd", AV_CODEC_ID_MPEG1VIDEO, false,
         Shape(10, 11, 0, 30, 0, 30)},
        // MPEG-2 says square, 4:3, 16:9 and 2.21:1 frames: 2:1 lies nearest
        // 2.21:1 and gets a 652-wide pillarbox there.
        {"2:1 into MPEG-2", Plain(720, 576, 2.0, 720, 576), 0, "vob", AV_CODEC_ID_MPEG2VIDEO, false,
         Shape(221, 125, 34, 0, 34, 0)},
        // MPEG-1's shape 0.9157 (code 8) is 2.4 % from 4:3 PAL's 16:15: stretched, not barred.
        {"4:3 PAL into MPEG-1", Plain(720, 576, kNarrow, 720, 576), 0, "mpeg", AV_CODEC_ID_MPEG1VIDEO, false,
         Shape(178, 163)},
        // The user's crop: the sides of a 16:9 picture cut to 4:3 make a 4:3 DVD.
        {"16:9 cropped to 4:3 on a DVD", Cropped(Plain(720, 576, kWide, 720, 480), 90, 0, 90, 0), 0, "dvd",
         AV_CODEC_ID_MPEG2VIDEO, false, Shape(8, 9)},
        // The user's pads letterbox 16:9 in a 4:3 DVD frame: no bars of ours.
        {"16:9 padded to 4:3 on a DVD", Plain(720, 576, kWide, 720, 360), 120, "dvd",
         AV_CODEC_ID_MPEG2VIDEO, false, Shape(8, 9)},
        // A cropped picture on a PSP is fitted as it is left: 360x576 of 4:3
        // shows at 2:3, 160 columns of the 320.
        {"4:3 cropped to half on a PSP", Cropped(Plain(720, 576, kNarrow, 320, 240), 180, 0, 180, 0), 0, "psp",
         AV_CODEC_ID_MPEG4, true, Shape(1, 1, 80, 0, 80, 0)},
        // A display aspect the user set is the picture's: said by the field
        // where the output can, kept by bars where it cannot.
        {"set aspect into MPEG-4", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, "mp4", AV_CODEC_ID_MPEG4,
         false, Shape(3, 2)},
        {"set aspect on a PSP", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, "psp", AV_CODEC_ID_MPEG4, true,
         Shape(1, 1, 0, 40, 0, 40)},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGeometry& g = c.geometry;
        const PictureShape shape =
            FitPictureShape(g, OutputShapeRule(c.muxer, c.codec, c.square, g.frame_width, g.frame_height + c.pads));
        EXPECT_EQ(shape.sample_aspect.num, c.expected.sample_aspect.num);
        EXPECT_EQ(shape.sample_aspect.den, c.expected.sample_aspect.den);
        EXPECT_EQ(shape.bar_left, c.expected.bar_left);
        EXPECT_EQ(shape.bar_top, c.expected.bar_top);
        EXPECT_EQ(shape.bar_right, c.expected.bar_right);
        EXPECT_EQ(shape.bar_bottom, c.expected.bar_bottom);
    }
}

}  // namespace
