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
    ShapeOutput output;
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

// Outputs by their container, video encoder and whether their players ignore
// the aspect field.
const ShapeOutput kMp4{"mp4", "mpeg4", false}, kAvi{"avi", "msmpeg4", false}, kPsp{"psp", "mpeg4", true},
    kSquareAvi{"avi", "mpeg4", true}, kDvd{"dvd", "mpeg2video", false}, kSvcd{"svcd", "mpeg2video", false},
    kVcd{"vcd", "mpeg1video", false}, kMpeg1{"mpeg", "mpeg1video", false}, kMpeg2{"vob", "mpeg2video", false};

TEST(PictureShape, FitsThePictureAtItsShape)
{
    const ShapeCase cases[] = {
        // Any ratio: the frame says the source's shape.
        {"wide PAL into 320x240 MPEG-4", Plain(720, 576, kWide, 320, 240), 0, kMp4, Shape(4, 3)},
        {"4:3 NTSC kept at its size", Plain(720, 480, kNarrow, 720, 480), 0, kAvi, Shape(8, 9)},
        {"unknown shape: square samples", Plain(320, 240, 0, 320, 240), 0, kMp4, Shape(1, 1)},
        // Square samples: a 320x180 letterbox, a 362-wide pillarbox.
        {"wide PAL on a PSP", Plain(720, 576, kWide, 320, 240), 0, kPsp, Shape(1, 1, 0, 30, 0, 30)},
        {"4:3 PAL on an Archos AV500", Plain(720, 576, kNarrow, 480, 272), 0, kSquareAvi, Shape(1, 1, 58, 0, 60, 0)},
        {"4:3 NTSC on a PSP", Plain(720, 480, kNarrow, 320, 240), 0, kPsp, Shape(1, 1)},
        // DVD and Super VideoCD: 4:3 or 16:9; VideoCD: 4:3 with a 352x180 letterbox.
        {"wide PAL on a DVD", Plain(720, 576, kWide, 720, 480), 0, kDvd, Shape(32, 27)},
        {"4:3 NTSC on a DVD", Plain(720, 480, kNarrow, 720, 480), 0, kDvd, Shape(8, 9)},
        {"square-sampled 720x576 on a DVD: pillarbox", Plain(720, 576, 0, 720, 480), 0, kDvd,
         Shape(8, 9, 22, 0, 22, 0)},
        {"wide PAL on a Super VideoCD", Plain(720, 576, kWide, 480, 480), 0, kSvcd, Shape(16, 9)},
        {"wide PAL on a VideoCD", Plain(720, 576, kWide, 352, 240), 0, kVcd, Shape(10, 11, 0, 30, 0, 30)},
        // MPEG-1 says a sample shape by one of 14 codes: the nearest one
        // within 3 %; a 16:9 picture 352 samples wide is wider than the
        // widest code shows it (0.6735: 352x576 at 0.91:1), and kept at that
        // size it is letterboxed.
        {"wide PAL in MPEG-1: the 16:9 code", Plain(720, 576, kWide, 720, 576), 0, kMpeg1, Shape(10000, 7031)},
        {"4:3 NTSC in MPEG-1: the nearest code, 2.7 % off", Plain(720, 480, kNarrow, 720, 480), 0, kMpeg1,
         Shape(10000, 10950)},
        {"wide half-width PAL kept at 352x576 in MPEG-1", Plain(352, 576, kWide, 352, 576), 0, kMpeg1,
         Shape(10000, 6735, 0, 140, 0, 142)},
        // MPEG-2 says square samples or a 4:3, 16:9 or 2.21:1 frame: a crop
        // of 320x376 in 16:15 samples (0.91:1) kept at that size takes
        // square samples and bars.
        {"4:3 PAL cropped to 320x376 into MPEG-2", Cropped(Plain(720, 576, kNarrow, 320, 376), 200, 100, 200, 100), 0,
         kMpeg2, Shape(1, 1, 0, 12, 0, 12)},
        {"wide half-width NTSC in MPEG-2: the 16:9 code", Plain(352, 480, kWide, 352, 480), 0, kMpeg2, Shape(80, 33)},
        // The user's crop: the sides of a 16:9 picture cut to 4:3 make a 4:3 DVD.
        {"16:9 cropped to 4:3 on a DVD", Cropped(Plain(720, 576, kWide, 720, 480), 90, 0, 90, 0), 0, kDvd, Shape(8, 9)},
        // The user's pads letterbox 16:9 in a 4:3 DVD frame: no bars of ours.
        {"16:9 padded to 4:3 on a DVD", Plain(720, 576, kWide, 720, 360), 120, kDvd, Shape(8, 9)},
        // A cropped picture on a PSP is fitted as it is left: 360x576 of 4:3
        // shows at 2:3, 160 columns of the 320.
        {"4:3 cropped to half on a PSP", Cropped(Plain(720, 576, kNarrow, 320, 240), 180, 0, 180, 0), 0, kPsp,
         Shape(1, 1, 80, 0, 80, 0)},
        // A display aspect the user set is the picture's: said by the field
        // where the output can, kept by bars where it cannot.
        {"set aspect into MPEG-4", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, kMp4, Shape(3, 2)},
        {"set aspect on a PSP", SetAspect(Plain(720, 576, kWide, 320, 240), 2.0), 0, kPsp, Shape(1, 1, 0, 40, 0, 40)},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGeometry& g = c.geometry;
        const PictureShape shape =
            FitPictureShape(g, OutputShapeRule(c.output, g.frame_width, g.frame_height + c.pads));
        EXPECT_EQ(shape.sample_aspect.num, c.expected.sample_aspect.num);
        EXPECT_EQ(shape.sample_aspect.den, c.expected.sample_aspect.den);
        EXPECT_EQ(shape.bar_left, c.expected.bar_left);
        EXPECT_EQ(shape.bar_top, c.expected.bar_top);
        EXPECT_EQ(shape.bar_right, c.expected.bar_right);
        EXPECT_EQ(shape.bar_bottom, c.expected.bar_bottom);
    }
}

// A frame that takes the source's size keeps its width where the output can
// say the picture's shape at it; where it cannot (a half-width title in
// MPEG-1, whose 32:11 or 24:11 samples are wider than any code), it takes the
// even width at which the nearest code shows the picture at its shape:
// height x display aspect / sample shape (576 x 16/9 / 1.4848 = 689.7).
TEST(PictureShape, SourceSizedFrameTakesAWidthTheOutputCanSay)
{
    const struct {
        const char* name;
        PictureGeometry geometry;
        ShapeOutput output;
        int width;
    } cases[] = {
        {"half-width 16:9 PAL in MPEG-1", Plain(352, 576, kWide, 352, 576), kMpeg1, 690},
        {"half-width 4:3 PAL in MPEG-1", Plain(352, 576, kNarrow, 352, 576), kMpeg1, 518},
        {"half-width 16:9 NTSC in MPEG-1", Plain(352, 480, kWide, 352, 480), kMpeg1, 574},
        {"half-width 4:3 NTSC in MPEG-1", Plain(352, 480, kNarrow, 352, 480), kMpeg1, 432},
        {"704-wide 16:9 PAL in MPEG-1: the widest code, 2.1 % off", Plain(704, 576, kWide, 704, 576), kMpeg1, 704},
        {"704-wide 4:3 NTSC in MPEG-1", Plain(704, 480, kNarrow, 704, 480), kMpeg1, 704},
        {"full-width 4:3 PAL in MPEG-1", Plain(720, 576, kNarrow, 720, 576), kMpeg1, 720},
        {"a display aspect the user set, in MPEG-1", SetAspect(Plain(352, 576, kWide, 352, 576), 2.35), kMpeg1, 912},
        // MPEG-2 says a 4:3 or 16:9 frame at any width; a shape it cannot
        // say takes square samples.
        {"half-width 16:9 PAL in MPEG-2", Plain(352, 576, kWide, 352, 576), kMpeg2, 352},
        {"4:3 PAL cropped to 320x376 in MPEG-2", Cropped(Plain(720, 576, kNarrow, 320, 376), 200, 100, 200, 100),
         kMpeg2, 342},
        {"half-width 16:9 PAL in AVI, which says any ratio", Plain(352, 576, kWide, 352, 576), kAvi, 352},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = SourceSizedFrameWidth(c.geometry, c.output, 0, 0);
        EXPECT_EQ(width, c.width);
        // At that width the output says the shape without bars.
        PictureGeometry at = c.geometry;
        at.frame_width = width;
        const PictureShape shape = FitPictureShape(at, OutputShapeRule(c.output, width, at.frame_height));
        EXPECT_EQ(shape.bar_left + shape.bar_top + shape.bar_right + shape.bar_bottom, 0);
    }
}

}  // namespace
