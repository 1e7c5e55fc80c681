// The preview as the window draws it: RGB32 pictures top-down and opaque,
// placement in the preview area, the letterbox bands of the crop view, and
// PreviewPainter::Paint on the engine's current picture of the fixture DVD against
// ffmpeg's decoding of the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/engine_frame_source.h"
#include "app/core/preview_render.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/fixtures.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"

namespace {

// Planes of one grey level per half (top, bottom) with neutral chroma, laid
// out in a chroma format.
PreviewPlanes HalvesPlanes(int w, int h, int format, uint8_t top, uint8_t bottom, uint8_t v = 128)
{
    PreviewPlanes planes;
    planes.width = w;
    planes.height = h;
    planes.chroma_format = format;
    planes.y.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        std::fill_n(planes.y.begin() + static_cast<ptrdiff_t>(row) * w, w, row < h / 2 ? top : bottom);
    const size_t chroma = static_cast<size_t>(ChromaWidth(w, format)) * ChromaHeight(h, format);
    planes.u.assign(chroma, 128);
    planes.v.assign(chroma, v);
    return planes;
}

uint32_t PixelAt(const Rgb32Image& image, int x, int y)
{
    return image.pixels[static_cast<size_t>(y) * image.width + x];
}

// The first row of the planes is the first row of the picture; every pixel is opaque.
TEST(ConvertPreviewPlanes, TopDownAndOpaque)
{
    Rgb32Image image;
    ASSERT_TRUE(ConvertPreviewPlanes(HalvesPlanes(32, 16, 1, 235, 16), &image));
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 16);
    // Luma above black (16) as grey levels with neutral chroma.
    EXPECT_EQ(PixelAt(image, 0, 0), 0xFFDBDBDBu);
    EXPECT_EQ(PixelAt(image, 31, 15), 0xFF000000u);
    for (uint32_t pixel : image.pixels)
        ASSERT_EQ(pixel >> 24, 0xFFu);
    // Red-weighted chroma: red above green and blue.
    ASSERT_TRUE(ConvertPreviewPlanes(HalvesPlanes(32, 16, 1, 128, 128, 200), &image));
    const uint32_t p = PixelAt(image, 5, 5);
    EXPECT_GT((p >> 16) & 0xFF, (p >> 8) & 0xFF);
    EXPECT_GT((p >> 16) & 0xFF, p & 0xFF);
}

// The same flat-chroma picture in each chroma layout gives the same colours,
// odd sizes included.
TEST(ConvertPreviewPlanes, EveryChromaLayout)
{
    Rgb32Image expected, image;
    ASSERT_TRUE(ConvertPreviewPlanes(HalvesPlanes(33, 17, 3, 180, 60, 170), &expected));
    for (int format : {1, 2}) {
        ASSERT_TRUE(ConvertPreviewPlanes(HalvesPlanes(33, 17, format, 180, 60, 170), &image)) << format;
        EXPECT_EQ(image.pixels, expected.pixels) << format;
    }
}

// Planes smaller than their size says, or of no known layout, are refused
// and the picture is left as it was.
TEST(ConvertPreviewPlanes, RefusesPlanesShorterThanTheirSize)
{
    Rgb32Image image;
    ASSERT_TRUE(ConvertPreviewPlanes(HalvesPlanes(16, 16, 1, 100, 100), &image));
    const std::vector<uint32_t> before = image.pixels;
    PreviewPlanes planes = HalvesPlanes(16, 16, 1, 200, 200);
    planes.u.resize(63);
    EXPECT_FALSE(ConvertPreviewPlanes(planes, &image));
    planes = HalvesPlanes(16, 16, 1, 200, 200);
    planes.chroma_format = 7;
    EXPECT_FALSE(ConvertPreviewPlanes(planes, &image));
    planes = HalvesPlanes(16, 16, 1, 200, 200);
    planes.height = 17;
    EXPECT_FALSE(ConvertPreviewPlanes(planes, &image));
    EXPECT_EQ(image.pixels, before);
    EXPECT_FALSE(ConvertPreviewPlanes(PreviewPlanes{}, &image));
}

// Sums the areas of the picture and the hatch; with no overlap they fill the area.
int CoveredArea(const PreviewLayout& layout)
{
    int area = layout.picture.width() * layout.picture.height();
    for (const PreviewRect& r : layout.hatch)
        area += r.width() * r.height();
    return area;
}

TEST(RenderLayout, StretchedOrCentredByTreatment)
{
    struct Case {
        int ratio, w, h, area_w, area_h;
        PreviewRect picture;
    } cases[] = {
        {3, 352, 288, 500, 400, {0, 0, 500, 400}},  // stretched over the whole area
        {0, 352, 288, 200, 100, {0, 0, 200, 100}},
        {4, 352, 288, 500, 400, {74, 56, 426, 344}},  // fits: centred at its own size
        {4, 352, 288, 300, 400, {0, 77, 300, 322}},   // too wide: width of the area, proportions kept
        {4, 352, 288, 500, 144, {162, 0, 338, 144}},  // too high
        {4, 352, 288, 352, 288, {0, 0, 352, 288}},
    };
    for (const Case& c : cases) {
        const PreviewLayout layout = RenderLayout(c.ratio, c.w, c.h, c.area_w, c.area_h);
        EXPECT_EQ(layout.picture, c.picture) << c.ratio << " " << c.area_w << "x" << c.area_h;
        EXPECT_EQ(CoveredArea(layout), c.area_w * c.area_h);
        EXPECT_EQ(layout.hatch.empty(), c.ratio != 4 || c.picture == (PreviewRect{0, 0, c.area_w, c.area_h}));
        EXPECT_FALSE(layout.frame);
    }
    EXPECT_EQ(RenderLayout(4, 0, 288, 500, 400).picture, PreviewRect{});
    EXPECT_EQ(RenderLayout(3, 352, 288, 0, 400).picture, PreviewRect{});
}

TEST(CropView, LetterboxBandsOrInsetFrame)
{
    EXPECT_EQ(LetterboxBand(0, 600, 0, false), 102);
    EXPECT_EQ(LetterboxBand(0, 600, 1, false), 502);
    EXPECT_EQ(LetterboxBand(0, 600, 0, true), 2);
    EXPECT_EQ(LetterboxBand(0, 600, 1, true), 602);
    EXPECT_EQ(LetterboxBand(100, 400, 1, false), 252);

    PreviewLayout full = CropViewLayout(true, 400, 300);
    EXPECT_EQ(full.picture, (PreviewRect{2, 2, 398, 298}));
    EXPECT_TRUE(full.hatch.empty());
    EXPECT_TRUE(full.frame);
    PreviewLayout banded = CropViewLayout(false, 400, 300);
    EXPECT_EQ(banded.picture, (PreviewRect{2, 52, 398, 252}));
    ASSERT_EQ(banded.hatch.size(), 2u);
    EXPECT_EQ(banded.hatch[0], (PreviewRect{0, 0, 400, 52}));
    EXPECT_EQ(banded.hatch[1], (PreviewRect{0, 252, 400, 300}));
    // An area too small for the bands gives empty rectangles, never inverted ones.
    for (const PreviewLayout& tiny : {CropViewLayout(false, 3, 2), CropViewLayout(true, 1, 1)}) {
        EXPECT_GE(tiny.picture.width(), 0);
        EXPECT_GE(tiny.picture.height(), 0);
    }
}

// A picture of a flat grey level, 4:2:0.
struct FlatPicture {
    std::vector<uint8_t> y, u, v;
    SourcePicture picture;
    FlatPicture(int w, int h, uint8_t level)
        : y(static_cast<size_t>(w) * h, level),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 128),
          v(u)
    {
        picture.plane[0] = y.data();
        picture.plane[1] = u.data();
        picture.plane[2] = v.data();
        picture.width = w;
        picture.height = h;
    }
};

class Painter : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        in_.engine_usable = true;
        in_.live_preview = true;
        in_.preview_width = 352;
        in_.preview_height = 288;
        in_.area_width = 360;
        in_.area_height = 300;
    }
    RecordingHost host_;
    PaintInputs in_;
    PreviewPainter painter_;
};

TEST_F(Painter, LivePictureOrTheLastOne)
{
    PreviewScene scene = painter_.Paint(in_);
    EXPECT_EQ(scene.image, nullptr) << "nothing drawn yet";

    FlatPicture grey(720, 576, 116);
    in_.current = &grey.picture;
    scene = painter_.Paint(in_);
    ASSERT_NE(scene.image, nullptr);
    EXPECT_EQ(scene.image->width, 352);
    EXPECT_EQ(scene.image->height, 288);
    EXPECT_EQ(scene.image->pixels[0], 0xFF646464u);
    EXPECT_EQ(scene.layout.picture, (PreviewRect{0, 0, 360, 300}));

    // Audio only, a closed engine, the live preview off, no current picture
    // or a minimised window: the picture drawn last stays.
    FlatPicture white(720, 576, 235);
    in_.current = &white.picture;
    for (auto change :
         {+[](PaintInputs& in) { in.stream_mode = EngineStreamMode::kAudioOnly; },
          +[](PaintInputs& in) { in.engine_usable = false; }, +[](PaintInputs& in) { in.live_preview = false; },
          +[](PaintInputs& in) { in.current = nullptr; }}) {
        PaintInputs in = in_;
        change(in);
        scene = painter_.Paint(in);
        ASSERT_NE(scene.image, nullptr);
        EXPECT_EQ(scene.image->pixels[0], 0xFF646464u);
    }
    PaintInputs minimised = in_;
    minimised.minimised = true;
    EXPECT_EQ(painter_.Paint(minimised).image, nullptr);
    EXPECT_TRUE(host_.boxes.empty());
}

// The crop view shows the whole picture at its own size, framed; CropInUse
// counts only with the crop treatment.
TEST_F(Painter, CropViewShowsTheWholePicture)
{
    FlatPicture grey(720, 576, 116);
    in_.current = &grey.picture;
    in_.crop_in_use = true;
    in_.options.ratio = kRatioFull;
    PreviewScene scene = painter_.Paint(in_);
    ASSERT_NE(scene.image, nullptr);
    EXPECT_EQ(scene.image->width, 352);
    EXPECT_FALSE(painter_.crop_in_use());
    in_.options.ratio = kRatioCrop;
    scene = painter_.Paint(in_);
    ASSERT_NE(scene.image, nullptr);
    EXPECT_EQ(scene.image->width, 720);
    EXPECT_EQ(scene.image->height, 576);
    EXPECT_TRUE(scene.layout.frame);
    EXPECT_TRUE(painter_.crop_in_use());
    EXPECT_EQ(scene.layout.picture, CropViewLayout(false, 360, 300).picture);
}

// A preview area narrower than 16 pixels has a preview size of 0: the error
// text 9 in a box captioned with the error section's title, shown once while
// it lasts, and no picture.
TEST_F(Painter, ZeroPreviewSizeReportsOnce)
{
    FlatPicture grey(720, 576, 116);
    in_.current = &grey.picture;
    in_.preview_width = 0;
    EXPECT_EQ(painter_.Paint(in_).image, nullptr);
    EXPECT_EQ(painter_.Paint(in_).image, nullptr);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text.rfind("Invalid output Dimension", 0), 0u) << host_.boxes[0].text;
    EXPECT_EQ(host_.boxes[0].caption, LangSectionTitle(kLangErrorSection));
}

TEST_F(Painter, PlanesFromTheWorker)
{
    const PreviewScene scene = painter_.ShowPlanes(HalvesPlanes(352, 288, 1, 235, 16), kRatioCrop, 400, 300);
    ASSERT_NE(scene.image, nullptr);
    EXPECT_EQ(scene.image->width, 352);
    EXPECT_EQ(scene.layout.picture, (PreviewRect{24, 6, 376, 294}));
    EXPECT_EQ(scene.layout.hatch.size(), 4u);
}

// The engine's current picture after opening the PAL title is the title's
// first picture as ffmpeg decodes it (at its own size the scaler copies it);
// the painter scales it to the preview size.
TEST_F(Painter, EngineCurrentPictureOfTheFixtureDvd)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    InputSettings settings;
    LoadInputSettings(&settings);
    settings.Deinterlace = 0;  // the picture as decoded
    EngineSource source;
    std::string error;
    ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;
    SourcePicture picture;
    ASSERT_TRUE(EngineCurrentPicture(&picture));
    ASSERT_EQ(picture.width, 720);
    ASSERT_EQ(picture.height, 576);

    std::string decoded;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", source.files.front(), "-map", "0:v:0", "-frames:v", "1", "-vf",
                         "extractplanes=y", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                        &decoded));
    ASSERT_EQ(decoded.size(), 720u * 576);
    PreviewPlanes planes;
    ASSERT_TRUE(ScaleYuvPlanes(picture, 720, 576, &planes));
    EXPECT_GE(PlanePsnr(planes.y.data(), decoded.data(), planes.y.size()), 40.0);

    in_.current = &picture;
    const PreviewScene scene = painter_.Paint(in_);
    ASSERT_NE(scene.image, nullptr);
    EXPECT_EQ(scene.image->width, 352);
    EngineClose();
}

}  // namespace
