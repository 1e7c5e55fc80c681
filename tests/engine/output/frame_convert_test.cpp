// Pixel routines of the frame store: each SSE2 variant gives the reference's
// bytes on random data of any width, the whole-frame conversions follow the
// BT.601 formulas computed here in floating point, and the fixed values of
// grey and saturated pixels come out as expected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"
#include "engine/output/frame_store.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"

namespace {

std::vector<uint8_t> RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> d(0, 255);
    for (auto& b : v)
        b = static_cast<uint8_t>(d(rng));
    return v;
}

// Every processor variant (SSE2, and AVX2 over it) against the portable routines.
const DspVariant kFrameRoutineVariants[] = {
    {"Sse2", kCpuSse2},
    {"Avx2", kCpuSse2 | kCpuAvx2},
};
class ProcessorRoutines : public DspVariantTest<FrameRoutines, FrameRoutinesInit> {
protected:
    std::mt19937 rng{20261213};
    // Widths around the 16- and 32-pixel steps, odd ones included, and a full PAL row.
    const std::vector<int> widths{1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 34, 35, 47, 63, 64, 65, 66, 67, 101, 719, 720};
};

TEST_P(ProcessorRoutines, RowRoutinesEqualReference)
{
    for (int w : widths) {
        SCOPED_TRACE("width " + std::to_string(w));
        auto a = RandomBytes(rng, w + 1), b = RandomBytes(rng, w + 1), c = RandomBytes(rng, w + 1);
        // Extremes as well as random values: saturation is where variants go wrong.
        a[0] = 0;
        b[0] = 255;
        std::vector<uint8_t> o1(4 * w + 8, 0xAA), o2(4 * w + 8, 0xAA);
        auto same = [&](const char* what) {
            EXPECT_EQ(o1, o2) << what;
            std::fill(o1.begin(), o1.end(), 0xAA);
            std::fill(o2.begin(), o2.end(), 0xAA);
        };
        reference.AverageRows(a.data(), b.data(), o1.data(), w);
        variant.AverageRows(a.data(), b.data(), o2.data(), w);
        same("AverageRows");
        reference.KeepAndAverageRows(a.data(), b.data(), o1.data(), o1.data() + 2 * w, w);
        variant.KeepAndAverageRows(a.data(), b.data(), o2.data(), o2.data() + 2 * w, w);
        same("KeepAndAverageRows");
        reference.AverageRowsRounded(a.data(), b.data(), o1.data(), w);
        variant.AverageRowsRounded(a.data(), b.data(), o2.data(), w);
        same("AverageRowsRounded");
        reference.UpsampleRow(a.data(), o1.data(), w);
        variant.UpsampleRow(a.data(), o2.data(), w);
        same("UpsampleRow");
        reference.Rgb32Row(a.data(), b.data(), c.data(), o1.data(), w);
        variant.Rgb32Row(a.data(), b.data(), c.data(), o2.data(), w);
        same("Rgb32Row");
        reference.Rgb24Row(a.data(), b.data(), c.data(), o1.data(), w);
        variant.Rgb24Row(a.data(), b.data(), c.data(), o2.data(), w);
        same("Rgb24Row");
        reference.Yuy2Row(a.data(), b.data(), c.data(), o1.data(), w);
        variant.Yuy2Row(a.data(), b.data(), c.data(), o2.data(), w);
        same("Yuy2Row");
        // Gains that wrap the 16-bit product and offsets that saturate both ways.
        for (auto [gain, offset] : {std::pair{128, 0}, {256, -255}, {300, 40}, {1000, -3}, {-7, 20}, {77, 300}}) {
            reference.AdjustLuminance(a.data(), o1.data(), w, gain, offset);
            variant.AdjustLuminance(a.data(), o2.data(), w, gain, offset);
            same("AdjustLuminance");
        }
    }
}

TEST_P(ProcessorRoutines, WholeFramesEqualReferenceAtOddSizes)
{
    for (auto [w, h] : {std::pair{17, 9}, {33, 1}, {1, 5}, {64, 48}, {101, 37}, {720, 576}}) {
        for (int format = 1; format <= 3; ++format) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format));
            int cw = format == 3 ? w : (w + 1) / 2;
            int ch = format == 1 ? (h + 1) / 2 : h;
            auto y = RandomBytes(rng, std::size_t(w) * h);
            auto u = RandomBytes(rng, std::size_t(cw) * ch);
            auto v = RandomBytes(rng, std::size_t(cw) * ch);
            std::vector<uint8_t> r1(4 * w * h), r2(4 * w * h);
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<uint8_t>* out[2] = {&r1, &r2};
                for (int pass = 0; pass < 2; ++pass) {
                    FrameRoutinesSelect(pass == 0 ? 0u : GetParam().features);
                    uint8_t* o = out[pass]->data();
                    switch (kind) {
                    case 0:
                        ASSERT_TRUE(ConvertFrameRgb32(y.data(), u.data(), v.data(), w, h, format, o));
                        break;
                    case 1:
                        ASSERT_TRUE(ConvertFrameRgb24(y.data(), u.data(), v.data(), w, h, format, o));
                        break;
                    case 2:
                        ASSERT_TRUE(ConvertFrameYuy2(y.data(), u.data(), v.data(), w, h, format, false, o));
                        break;
                    default:
                        ASSERT_TRUE(ConvertFrameYuy2(y.data(), u.data(), v.data(), w, h, format, true, o));
                        break;
                    }
                }
                EXPECT_EQ(r1, r2) << "conversion " << kind;
            }
            // Line interpolation on a plane.
            auto p1 = y, p2 = y;
            FrameRoutinesSelect(0);
            InterpolateOddLines(p1.data(), w, h);
            FrameRoutinesSelect(GetParam().features);
            InterpolateOddLines(p2.data(), w, h);
            EXPECT_EQ(p1, p2) << "InterpolateOddLines";
            // The same into another plane, from the even lines of the picture.
            std::vector<uint8_t> p3(y.size(), 0xAA);
            InterpolateOddLinesFrom(y.data(), p3.data(), w, h);
            EXPECT_EQ(p3, p1) << "InterpolateOddLinesFrom";
        }
    }
    FrameRoutinesSelect(CpuFeatures());
}

INSTANTIATE_TEST_SUITE_P(Variants, ProcessorRoutines, ::testing::ValuesIn(kFrameRoutineVariants), DspVariantName);

// Chroma of a 4:2:0 picture at full resolution, as the conversions define it:
// each chroma row widened (new samples the truncated mean of their neighbours,
// the last sample repeated), then the odd rows the truncated mean of the rows
// above and below (the last odd row a copy of the row above).
std::vector<int> FullChroma(const std::vector<uint8_t>& c, int w, int h)
{
    int cw = (w + 1) / 2;
    std::vector<int> out(std::size_t(w) * h);
    for (int r = 0; r < h; r += 2)
        for (int x = 0; x < w; ++x) {
            int i = x / 2, j = std::min(i + 1, cw - 1);
            int a = c[(r / 2) * cw + i], b = c[(r / 2) * cw + j];
            out[r * w + x] = (x % 2) ? (a + b) / 2 : a;
        }
    for (int r = 1; r < h; r += 2)
        for (int x = 0; x < w; ++x)
            out[r * w + x] = r + 1 < h ? (out[(r - 1) * w + x] + out[(r + 1) * w + x]) / 2 : out[(r - 1) * w + x];
    return out;
}

int ClampFloat(double x) { return static_cast<int>(std::floor(std::min(255.0, std::max(0.0, x)))); }

TEST(FrameConvert, RgbFollowsBt601Formulas)
{
    std::mt19937 rng(7);
    const int w = 48, h = 32;
    auto y = RandomBytes(rng, w * h), u = RandomBytes(rng, w * h / 4), v = RandomBytes(rng, w * h / 4);
    auto cu = FullChroma(u, w, h), cv = FullChroma(v, w, h);
    std::vector<uint8_t> rgb32(4 * w * h), rgb24(3 * w * h);
    ASSERT_TRUE(ConvertFrameRgb32(y.data(), u.data(), v.data(), w, h, 1, rgb32.data()));
    ASSERT_TRUE(ConvertFrameRgb24(y.data(), u.data(), v.data(), w, h, 1, rgb24.data()));
    int worst = 0;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            int i = r * w + x;
            double uu = cu[i] - 128.0, vv = cv[i] - 128.0;
            for (int bits = 24; bits <= 32; bits += 8) {
                double yy = y[i] - (bits == 32 ? 16.0 : 0.0);
                int expect[3] = {ClampFloat(yy + 1.772 * uu + 0.5), ClampFloat(yy - 0.344 * uu - 0.714 * vv + 0.5),
                                 ClampFloat(yy + 1.402 * vv + 0.5)};
                // Bottom-up rows.
                const uint8_t* px = bits == 32 ? &rgb32[4 * ((h - 1 - r) * w + x)] : &rgb24[3 * ((h - 1 - r) * w + x)];
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(px[k] - expect[k]));
                if (bits == 32) {
                    ASSERT_EQ(px[3], 0);
                }
            }
        }
    // 13-bit coefficients against the exact factors: at most one step apart.
    EXPECT_LE(worst, 1);
}

TEST(FrameConvert, FixedPixelValues)
{
    struct Case {
        uint8_t y, u, v;
        uint8_t rgb32[4];  // B, G, R, 0
        uint8_t rgb24[3];
    };
    const Case cases[] = {
        {128, 128, 128, {112, 112, 112, 0}, {128, 128, 128}},  // 32-bit output subtracts 16 from luma
        {16, 128, 255, {0, 0, 178, 0}, {16, 0, 194}},          // R = (4096 + 11485 x 127) >> 13
        {0, 128, 128, {0, 0, 0, 0}, {0, 0, 0}},                // negative sums clamp to 0
        {255, 255, 0, {255, 255, 60, 0}, {255, 255, 76}},
    };
    for (const Case& c : cases) {
        const int w = 16, h = 2;
        std::vector<uint8_t> y(w * h, c.y), u(w * h / 4, c.u), v(w * h / 4, c.v);
        std::vector<uint8_t> o32(4 * w * h), o24(3 * w * h);
        ConvertFrameRgb32(y.data(), u.data(), v.data(), w, h, 1, o32.data());
        ConvertFrameRgb24(y.data(), u.data(), v.data(), w, h, 1, o24.data());
        for (int p = 0; p < w * h; ++p) {
            ASSERT_EQ(0, std::memcmp(&o32[4 * p], c.rgb32, 4)) << int(c.y) << " " << int(c.u) << " " << int(c.v);
            ASSERT_EQ(0, std::memcmp(&o24[3 * p], c.rgb24, 3)) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        }
    }
}

TEST(FrameConvert, Yuy2PacksAndAveragesChromaRows)
{
    const int w = 4, h = 4;
    std::vector<uint8_t> y{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33};
    std::vector<uint8_t> u{100, 101, 201, 50};  // chroma rows {100, 101} and {201, 50}
    std::vector<uint8_t> v{7, 8, 10, 9};
    std::vector<uint8_t> out(2 * w * h);
    for (bool rounded : {false, true}) {
        ASSERT_TRUE(ConvertFrameYuy2(y.data(), u.data(), v.data(), w, h, 1, rounded, out.data()));
        int avgU0 = rounded ? 151 : 150, avgV0 = rounded ? 9 : 8, avgU1 = rounded ? 76 : 75, avgV1 = rounded ? 9 : 8;
        std::vector<uint8_t> expect{
            0,  100,
            1,  7,
            2,  101,
            3,  8,  // row 0: chroma row 0
            10, uint8_t(avgU0),
            11, uint8_t(avgV0),
            12, uint8_t(avgU1),
            13, uint8_t(avgV1),
            20, 201,
            21, 10,
            22, 50,
            23, 9,  // row 2: chroma row 1
            30, 201,
            31, 10,
            32, 50,
            33, 9,  // last odd row copies the row above
        };
        EXPECT_EQ(out, expect) << "rounded " << rounded;
    }
}

// The images of a region narrower and lower than the frame's planes read each
// row at the planes' stride: they equal the conversion of the region copied
// out without padding. The stride is the frame's own width, or the store's for
// a frame without one; a store that has moved on to another picture size (a
// title changed its size while this frame was queued) does not count.
TEST(FrameConvert, ImagesOfARegionFollowThePlaneStride)
{
    const int fw = 48, fh = 32, w = 32, h = 16;
    std::mt19937 rng(7);
    const auto y = RandomBytes(rng, fw * fh), u = RandomBytes(rng, fw * fh / 4), v = RandomBytes(rng, fw * fh / 4);
    std::vector<uint8_t> ty, tu, tv;
    for (int r = 0; r < h; ++r)
        ty.insert(ty.end(), y.begin() + r * fw, y.begin() + r * fw + w);
    for (int r = 0; r < h / 2; ++r) {
        tu.insert(tu.end(), u.begin() + r * fw / 2, u.begin() + r * fw / 2 + w / 2);
        tv.insert(tv.end(), v.begin() + r * fw / 2, v.begin() + r * fw / 2 + w / 2);
    }
    // The reference: the region's tight planes through the conversions tested above.
    auto convertTight = [&](int bytesPerPixel, uint8_t* out) {
        switch (bytesPerPixel) {
        case 4:
            return ConvertFrameRgb32(ty.data(), tu.data(), tv.data(), w, h, 1, out);
        case 3:
            return ConvertFrameRgb24(ty.data(), tu.data(), tv.data(), w, h, 1, out);
        default:
            return ConvertFrameYuy2(ty.data(), tu.data(), tv.data(), w, h, 1, false, out);
        }
    };
    using Make = void (*)(const QueuedFrame&, uint8_t**, int, int);
    struct Case {
        const char* name;
        Make make;
        int bytesPerPixel;
    };
    const Case images[] = {{"MakeRgb32Frame", MakeRgb32Frame, 4},
                           {"FillRgb32Frame", FillRgb32Frame, 4},
                           {"MakeRgb24Frame", MakeRgb24Frame, 3},
                           {"FillRgb24Frame", FillRgb24Frame, 3},
                           {"MakeYuy2Frame", MakeYuy2Frame, 2}};
    struct Sizes {
        int frameWidth, frameHeight, storeWidth, storeHeight;
    };
    for (const Sizes& z : {Sizes{fw, fh, 16, 16}, Sizes{fw, fh, 720, 576}, Sizes{0, 0, fw, fh}}) {
        FrameStoreReset();
        FrameStoreSetGeometry(z.storeWidth, z.storeHeight, 1);
        QueuedFrame f;
        f.Y = const_cast<uint8_t*>(y.data());
        f.U = const_cast<uint8_t*>(u.data());
        f.V = const_cast<uint8_t*>(v.data());
        f.Width = z.frameWidth;
        f.Height = z.frameHeight;
        for (const Case& c : images) {
            SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(z.frameWidth) + " store " +
                         std::to_string(z.storeWidth));
            std::vector<uint8_t> want(std::size_t(w) * h * c.bytesPerPixel);
            ASSERT_TRUE(convertTight(c.bytesPerPixel, want.data()));
            uint8_t* image = nullptr;
            c.make(f, &image, w, h);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(image, image + want.size()), want);
            std::free(image);
            // Beyond the planes nothing is read.
            c.make(f, &image, fw + 16, h);
            EXPECT_EQ(image, nullptr);
        }
    }
    FrameStoreReset();
}

TEST(FrameConvert, MakeAndFillImagesOfAQueuedFrame)
{
    FrameStoreReset();
    FrameStoreSetGeometry(32, 16, 1);
    std::vector<uint8_t> y(32 * 16, 128), u(16 * 8, 128), v(16 * 8, 128);
    QueuedFrame f;
    f.Y = y.data();
    f.U = u.data();
    f.V = v.data();
    uint8_t* img = nullptr;
    MakeRgb32Frame(f, &img, 32, 16);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img[0], 112);
    std::free(img);
    FillRgb24Frame(f, &img, 32, 16);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img[3 * 32 * 16 - 1], 128);
    EXPECT_EQ(img[3 * 32 * 16 + 19], 0);  // spare bytes are defined
    std::free(img);
    MakeYuy2Frame(f, &img, 32, 16);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img[2 * 32 * 16 - 1], 128);
    std::free(img);
    // Larger than the planes, empty or without planes: no image, no read beyond.
    MakeRgb32Frame(f, &img, 48, 16);
    EXPECT_EQ(img, nullptr);
    MakeRgb24Frame(f, &img, 0, 16);
    EXPECT_EQ(img, nullptr);
    f.U = nullptr;
    MakeYuy2Frame(f, &img, 32, 16);
    EXPECT_EQ(img, nullptr);
    FrameStoreReset();
}

}  // namespace
