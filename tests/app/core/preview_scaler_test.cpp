// The preview scaler: the B-spline table against the textbook piecewise form;
// every filter against libswscale on a smooth known picture, also with the
// writers' centred pixels; the letterbox, medium and pan-scan bands and
// spans; the crop rectangle; the writers' scaling; every size, odd ones
// included, with each filter, treatment and chroma format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/preview_scaler.h"
#include "tests/support/picture_compare.h"
#include "tests/support/scaler_picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Smooth pictures, sums of products of sines: wavelengths of 70 pixels and
// more, so that filters of different support agree within a few levels. A
// product form lets a whole grid be sampled from one table per axis.
struct SineTerm {
    double amplitude, x_period, x_phase, y_period, y_phase;
};
struct SmoothFunction {
    double base;
    std::vector<SineTerm> terms;

    double operator()(double x, double y) const
    {
        double v = base;
        for (const SineTerm& t : terms)
            v += t.amplitude * std::sin(2 * M_PI * x / t.x_period + t.x_phase) *
                 std::sin(2 * M_PI * y / t.y_period + t.y_phase);
        return v;
    }
    // Samples at x0 + dx i, y0 + dy j, rounded to bytes, nx x ny of them.
    std::vector<uint8_t> Grid(double x0, double dx, int nx, double y0, double dy, int ny) const
    {
        std::vector<double> v(static_cast<size_t>(nx) * ny, base), column(static_cast<size_t>(nx));
        for (const SineTerm& t : terms) {
            for (int i = 0; i < nx; ++i)
                column[i] = t.amplitude * std::sin(2 * M_PI * (x0 + dx * i) / t.x_period + t.x_phase);
            for (int j = 0; j < ny; ++j) {
                const double row = std::sin(2 * M_PI * (y0 + dy * j) / t.y_period + t.y_phase);
                for (int i = 0; i < nx; ++i)
                    v[static_cast<size_t>(j) * nx + i] += column[i] * row;
            }
        }
        std::vector<uint8_t> out(v.size());
        for (size_t k = 0; k < v.size(); ++k)
            out[k] = static_cast<uint8_t>(std::clamp(std::lround(v[k]), 0L, 255L));
        return out;
    }
};

constexpr double kQuarter = M_PI / 2;  // sin(a + pi/2) = cos(a)
// 55 sin(x) cos(y) + 30 sin(x + 2y), the last written as two products.
const SmoothFunction kSmoothLuma{
    128, {{55, 131, 0.3, 107, kQuarter}, {30, 223, 0, 111.5, kQuarter}, {30, 223, kQuarter, 111.5, 0}}};
// 40 cos(x - y) = 40 (cos x cos y + sin x sin y).
const SmoothFunction kSmoothU{128, {{40, 90, kQuarter, 90, kQuarter}, {40, 90, 0, 90, 0}}};
const SmoothFunction kSmoothV{128, {{40, 70, 0, 85, 0}}};
const SmoothFunction* const kSmooth[3] = {&kSmoothLuma, &kSmoothU, &kSmoothV};

double SmoothLuma(double x, double y) { return kSmoothLuma(x, y); }

// The smooth picture of a size and chroma format, made once per test program.
const TestPicture& SmoothPicture(int w, int h, int format)
{
    static std::vector<std::unique_ptr<TestPicture>> made;
    for (const auto& p : made)
        if (p->width == w && p->height == h && p->format == format)
            return *p;
    made.push_back(std::make_unique<TestPicture>(w, h, format));
    TestPicture& picture = *made.back();
    for (int p = 0; p < 3; ++p)
        picture.plane[p] = kSmooth[p]->Grid(0, 1, picture.PlaneWidth(p), 0, 1, picture.PlaneHeight(p));
    return picture;
}

// The source position of destination pixel i: a + b x i.
struct Affine {
    double a = 0, b = 0;
    Affine Then(const Affine& outer) const { return {a + b * outer.a, b * outer.b}; }
};

// The mapping of one pass written from the definition of the treatments:
// full picture (and crop) from source column 1 over sw - 3 columns, rows from
// 0 over sh - 1 rows; letterbox, medium and pan-scan start at a fraction of
// the width that depends on r and span (r - 1/3) of it, rows over (2 - r) of
// the destination height. Centred (the writers' full picture): each pixel's
// centre at its own place, i -> (i + 0.5) x sw / dw - 0.5.
void PassMapping(int ratio, int sw, int sh, int dw, int dh, Affine* x, Affine* y, bool centred = false)
{
    if (ratio >= 3 && centred) {
        *x = {0.5 * sw / dw - 0.5, static_cast<double>(sw) / dw};
        *y = {0.5 * sh / dh - 0.5, static_cast<double>(sh) / dh};
        return;
    }
    if (ratio >= 3) {
        *x = {1.0, (sw - 3.0) / dw};
        *y = {0.0, (sh - 1.0) / dh};
        return;
    }
    const double r = ratio == 0 ? 1.32 : ratio == 1 ? 1.16 : 1.0;
    *x = {1.0 + (sw - 3) * (4.0 / 3 - r) * 0.5, (r - 1.0 / 3) * (sw - 3) / dw};
    *y = {0.0, (sh - 1.0) / ((2 - r) * dh)};
}

// libswscale's scaling of the same continuous picture: its input is sampled
// from f at the positions that make its centre-aligned mapping of m output
// pixels equal `map` (n input pixels of spacing beta starting at alpha).
std::vector<uint8_t> SwscaleOracle(const SmoothFunction& f, Affine mx, Affine my, int mw, int mh, int flags)
{
    const int nw = std::max(2, static_cast<int>(std::lround(mx.b * mw)));
    const int nh = std::max(2, static_cast<int>(std::lround(my.b * mh)));
    const double bx = mx.b * mw / nw, by = my.b * mh / nh;
    const double ax = mx.a - 0.5 * mx.b + 0.5 * bx, ay = my.a - 0.5 * my.b + 0.5 * by;
    const std::vector<uint8_t> in = f.Grid(ax, bx, nw, ay, by, nh);
    std::vector<uint8_t> out(static_cast<size_t>(mw) * mh);
    const double bspline[2] = {1.0, 0.0};  // Mitchell-Netravali B = 1, C = 0: the cubic B-spline
    SwsContext* ctx = sws_getContext(nw, nh, AV_PIX_FMT_GRAY8, mw, mh, AV_PIX_FMT_GRAY8, flags, nullptr, nullptr,
                                     (flags & SWS_BICUBIC) ? bspline : nullptr);
    if (!ctx)
        return {};
    const uint8_t* src[4] = {in.data(), nullptr, nullptr, nullptr};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {nw, 0, 0, 0}, dstStride[4] = {mw, 0, 0, 0};
    sws_scale(ctx, src, srcStride, 0, nh, dst, dstStride);
    sws_freeContext(ctx);
    return out;
}

int SwsFlagsOf(int filter)
{
    switch (KernelOfFilter(filter, false)) {
    case ScaleKernel::kNearest:
        return SWS_POINT;
    case ScaleKernel::kBSpline:
        return SWS_BICUBIC;
    default:
        return SWS_BILINEAR;
    }
}

// Rows first..end of a plane of the destination.
std::vector<uint8_t> Rows(const std::vector<uint8_t>& plane, int width, int first, int end)
{
    return {plane.begin() + static_cast<ptrdiff_t>(first) * width, plane.begin() + static_cast<ptrdiff_t>(end) * width};
}

struct OracleCase {
    int sw, sh, dw, dh, ratio, format;
    bool centred = false;
};

class ScalerAgainstSwscale : public ::testing::TestWithParam<std::tuple<OracleCase, int>> {};

// Each plane of our scaling against libswscale's scaling of the same picture
// region with the nearest, bilinear or cubic B-spline filter.
TEST_P(ScalerAgainstSwscale, PlanesMatchWithin35Db)
{
    const auto& [c, filter] = GetParam();
    const TestPicture& picture = SmoothPicture(c.sw, c.sh, c.format);
    PreviewOptions options;
    options.ratio = c.ratio;
    options.filter = filter;
    options.centred = c.centred;
    PreviewScaler scaler;
    ASSERT_EQ(scaler.Plan(options, c.sw, c.sh, c.format, c.dw, c.dh), PreviewScaler::PlanResult::kPlanned);
    PreviewPlanes planes;
    scaler.Scale(picture.View(), planes);
    ASSERT_EQ(planes.chroma_format, c.format);

    for (int p = 0; p < 3; ++p) {
        const bool chroma = p > 0;
        const int sw = picture.PlaneWidth(p), sh = picture.PlaneHeight(p);
        const int dw = chroma ? ChromaWidth(c.dw, c.format) : c.dw;
        const int dh = chroma ? ChromaHeight(c.dh, c.format) : c.dh;
        Affine mx, my;
        PassMapping(c.ratio, sw, sh, dw, dh, &mx, &my, c.centred);
        if (IsTwoPassFilter(filter)) {
            // Through the intermediate picture half way between: first the
            // treatment, then the full picture onto the preview.
            int mw = c.dw + (c.sw - c.dw) / 2;
            const int mh = c.dh + (c.sh - c.dh) / 2;
            const int multiple = filter == 10 ? 8 : (filter == 8 || filter == 9 || filter == 12) ? 4 : 1;
            mw -= mw % multiple;
            const int pw = chroma ? ChromaWidth(mw, c.format) : mw, ph = chroma ? ChromaHeight(mh, c.format) : mh;
            Affine ax, ay, bx, by;
            PassMapping(c.ratio, sw, sh, pw, ph, &ax, &ay, c.centred);
            PassMapping(3, pw, ph, dw, dh, &bx, &by, c.centred);
            mx = ax.Then(bx);
            my = ay.Then(by);
        }
        const PlaneScaleSetup& setup = scaler.first_pass(p);
        const int first = IsTwoPassFilter(filter) ? 0 : setup.first_row;
        const int end = IsTwoPassFilter(filter) ? dh : setup.end_row;
        const std::vector<uint8_t> expected = SwscaleOracle(*kSmooth[p], mx, my, dw, end - first, SwsFlagsOf(filter));
        ASSERT_FALSE(expected.empty());
        const std::vector<uint8_t>& plane = p == 0 ? planes.y : p == 1 ? planes.u : planes.v;
        const std::vector<uint8_t> rows = Rows(plane, dw, first, end);
        const double psnr = PlanePsnr(rows.data(), expected.data(), rows.size());
        EXPECT_GE(psnr, 35.0) << "plane " << p << " filter " << filter << " ratio " << c.ratio;
    }
}

const OracleCase kOracleCases[] = {
    {720, 576, 352, 288, 3, 1},  // DVD picture to a preview, full picture
    {176, 144, 352, 288, 3, 1},  // up
    {720, 480, 320, 240, 3, 2},  // 4:2:2
    {352, 288, 200, 150, 3, 3},  // 4:4:4, sizes of no multiple
};

std::string OracleName(const ::testing::TestParamInfo<std::tuple<OracleCase, int>>& info)
{
    const auto& [c, filter] = info.param;
    return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) + "x" +
           std::to_string(c.dh) + "_ratio" + std::to_string(c.ratio) + "_format" + std::to_string(c.format) +
           (c.centred ? "_centred" : "") + "_filter" + std::to_string(filter);
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, ScalerAgainstSwscale,
                         ::testing::Combine(::testing::ValuesIn(kOracleCases), ::testing::Range(0, 13)), OracleName);

// The writers' centred full picture: DVD pictures to VCD and SVCD sizes, and up.
const OracleCase kCentredCases[] = {
    {720, 576, 352, 288, 3, 1, true},
    {720, 576, 480, 576, 3, 1, true},
    {176, 144, 352, 288, 3, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Centred, ScalerAgainstSwscale,
                         ::testing::Combine(::testing::ValuesIn(kCentredCases), ::testing::Range(0, 13)), OracleName);

// The banded treatments with one-pass filters: the picture rows against the
// oracle over the same span.
const OracleCase kBandedCases[] = {
    {720, 576, 352, 288, 0, 1},
    {720, 576, 352, 288, 1, 1},
    {720, 576, 352, 288, 2, 1},
};
INSTANTIATE_TEST_SUITE_P(Treatments, ScalerAgainstSwscale,
                         ::testing::Combine(::testing::ValuesIn(kBandedCases), ::testing::Values(0, 1, 5)), OracleName);

TEST(BSplineTable, EntriesFollowTheCubicBSpline)
{
    InitBSplineTable();
    const uint16_t* table = BSplineTable();
    EXPECT_EQ(table[65536], 43690);  // B(0) = 2/3
    EXPECT_EQ(table[0], 0);          // B(-2)
    EXPECT_EQ(table[32768], 10922);  // B(-1) = 1/6
    // The textbook piecewise form: (4 - 6x^2 + 3|x|^3) / 6 inside 1, (2 - |x|)^3 / 6 inside 2.
    for (int i = 0; i < kBSplineTableSize; ++i) {
        const double x = std::fabs(i / 32768.0 - 2);
        const double b = x < 1 ? (4 - 6 * x * x + 3 * x * x * x) / 6 : x < 2 ? (2 - x) * (2 - x) * (2 - x) / 6 : 0;
        ASSERT_NEAR(table[i], std::trunc(b * 65536), 1) << "entry " << i;
    }
    // Past x = 2 the sum of the four powers goes negative: clamped to 0.
    for (int i = 131072; i < kBSplineTableSize; ++i)
        ASSERT_EQ(table[i], 0) << "entry " << i;
    // The four weights of any fraction sum to one, less the truncation.
    for (uint32_t w = 0; w < 65536; w += 97) {
        uint16_t weights[4];
        BSplineWeights(w, weights);
        const int sum = weights[0] + weights[1] + weights[2] + weights[3];
        // (Each weight's table index is truncated on its own side, so the
        // four can come to one above; the kernels clamp their results.)
        EXPECT_LE(sum, 65537);
        EXPECT_GE(sum, 65536 - 4);
    }
}

// A source whose luma tells the position it was taken from: a ramp across
// (or down) the picture, 16 at the first column (row) to 235 at the last.
TestPicture RampPicture(int w, int h, bool across)
{
    TestPicture picture(w, h, 1);
    picture.Fill(0, [&](double x, double y) { return across ? 16 + 219 * x / (w - 1) : 16 + 219 * y / (h - 1); });
    picture.Fill(1, [](double, double) { return 128; });
    picture.Fill(2, [](double, double) { return 128; });
    return picture;
}

// The source column or row a ramp value came from.
double RampPosition(uint8_t value, int size) { return (value - 16) * (size - 1) / 219.0; }

struct BandCase {
    int ratio;
    int first_row, end_row;  // the picture rows of a 352 x 288 preview
};

class Treatment : public ::testing::TestWithParam<BandCase> {};

// The bands hold the black level; the picture rows and columns show the part
// of the source that the treatment's definition gives.
TEST_P(Treatment, BandsAndSpans)
{
    const BandCase c = GetParam();
    PreviewOptions options;
    options.ratio = c.ratio;
    options.filter = kFilterBilinear;
    PreviewScaler scaler;
    ASSERT_EQ(scaler.Plan(options, 720, 576, 1, 352, 288), PreviewScaler::PlanResult::kPlanned);
    EXPECT_EQ(scaler.first_pass(0).first_row, c.first_row);
    EXPECT_EQ(scaler.first_pass(0).end_row, c.end_row);

    PreviewPlanes down, across;
    scaler.Scale(RampPicture(720, 576, false).View(), down);
    scaler.Scale(RampPicture(720, 576, true).View(), across);
    for (int row = 0; row < 288; ++row) {
        const uint8_t value = down.y[static_cast<size_t>(row) * 352 + 176];
        if (row < c.first_row || row >= c.end_row) {
            ASSERT_EQ(value, 16) << "band row " << row;
        }
    }
    Affine x, y;
    PassMapping(c.ratio, 720, 576, 352, 288, &x, &y);
    EXPECT_NEAR(RampPosition(down.y[static_cast<size_t>(c.first_row) * 352 + 176], 576), 0, 2);
    EXPECT_NEAR(RampPosition(down.y[static_cast<size_t>(c.end_row - 1) * 352 + 176], 576),
                y.b * (c.end_row - 1 - c.first_row), 2);
    const size_t middle = static_cast<size_t>(144) * 352;
    EXPECT_NEAR(RampPosition(across.y[middle], 720), x.a, 2);
    EXPECT_NEAR(RampPosition(across.y[middle + 351], 720), x.a + 351 * x.b, 2);
    // Chroma bands are neutral.
    for (uint8_t u : down.u)
        ASSERT_EQ(u, 128);
}

INSTANTIATE_TEST_SUITE_P(Ratios, Treatment,
                         ::testing::Values(BandCase{0, 46, 241},  // letterbox: 16 % .. 84 % of the height
                                           BandCase{1, 23, 264},  // medium: 8 % .. 92 %, sides trimmed
                                           BandCase{2, 0, 288},   // pan-scan: middle two thirds of the width
                                           BandCase{3, 0, 288}),
                         [](const auto& param) { return "ratio" + std::to_string(param.param.ratio); });

// The writers' scaling keeps the settings' treatment, crop and black level
// and takes the B-spline with centred pixels: a picture scaled to about half
// its width then spans the whole source, destination column i from source x
// (i + 0.5) x 220 / 108 - 0.5, where the preview's span starts at column 1
// and ends three columns short. (A ramp of one level per column: its value
// tells where a pixel was taken.)
TEST(WriterScaling, BSplineOverTheWholePicture)
{
    PreviewOptions preview;
    preview.ratio = kRatioCrop;
    preview.filter = 2;
    preview.crop_x1 = 0.25;
    preview.lum_filter = 1;
    PreviewOptions writer = WriterScalingOptions(preview);
    EXPECT_EQ(writer.filter, kFilterBSpline);
    EXPECT_TRUE(writer.centred);
    writer.filter = preview.filter;
    writer.centred = false;
    EXPECT_EQ(writer, preview) << "everything else as the settings give it";

    const TestPicture across = RampPicture(220, 176, true);
    for (bool centred : {true, false}) {
        SCOPED_TRACE(centred);
        PreviewOptions options;
        options.ratio = kRatioFull;
        options.filter = centred ? WriterScalingOptions(options).filter : kFilterBilinear;
        options.centred = centred;
        PreviewScaler scaler;
        ASSERT_EQ(scaler.Plan(options, 220, 176, 1, 108, 88), PreviewScaler::PlanResult::kPlanned);
        PreviewPlanes planes;
        scaler.Scale(across.View(), planes);
        const size_t middle = static_cast<size_t>(44) * 108;
        for (int i : {0, 53, 107}) {
            const double expected = centred ? (i + 0.5) * 220 / 108 - 0.5 : 1 + i * 217 / 108.0;
            EXPECT_NEAR(RampPosition(planes.y[middle + i], 220), expected, 0.6) << i;
        }
    }
}

// Full picture or crop rectangle of the preview's own size: a plain copy.
TEST(PlainCopy, SameSizeCopiesThePlanes)
{
    TestPicture picture(352, 288, 1);
    for (int p = 0; p < 3; ++p)
        picture.Fill(p, [p](double x, double y) { return std::fmod(x * 7 + y * 3 + p * 50, 256); });
    PreviewOptions options;
    options.filter = 5;
    PreviewScaler scaler;
    scaler.Plan(options, 352, 288, 1, 352, 288);
    EXPECT_TRUE(scaler.plain_copy());
    PreviewPlanes planes;
    scaler.Scale(picture.View(), planes);
    EXPECT_EQ(planes.y, picture.plane[0]);
    EXPECT_EQ(std::vector<uint8_t>(planes.u.begin(), planes.u.begin() + picture.plane[1].size()), picture.plane[1]);

    // A crop rectangle of 352 x 288 out of 720 x 576: copied from its corner.
    TestPicture big(720, 576, 1);
    for (int p = 0; p < 3; ++p)
        big.Fill(p, [p](double x, double y) { return std::fmod(x * 5 + y * 11 + p * 30, 256); });
    options.ratio = kRatioCrop;
    options.crop_x1 = 100 / 720.0;  // CropX: truncate(100 + 1) to a multiple of 4 = 100
    options.crop_y1 = 40 / 576.0;   // CropY: truncate(40 + 1) to even = 40
    options.crop_x2 = 452 / 720.0;
    options.crop_y2 = 328 / 576.0;
    scaler.Plan(options, 720, 576, 1, 352, 288);
    ASSERT_TRUE(scaler.plain_copy());
    scaler.Scale(big.View(), planes);
    for (int y = 0; y < 288; y += 37)
        for (int x = 0; x < 352; x += 13)
            ASSERT_EQ(planes.y[static_cast<size_t>(y) * 352 + x],
                      big.plane[0][static_cast<size_t>(y + 40) * 720 + x + 100]);
    EXPECT_EQ(planes.u[0], big.plane[1][20 * 360 + 50]);
}

// Crop fractions outside 0..1 read as the picture's edges; a crop of no
// pixels leaves the planes at the fill values.
TEST(CropRectangle, FractionsAreClampedToThePicture)
{
    const TestPicture& picture = SmoothPicture(720, 576, 1);
    PreviewOptions whole;
    whole.ratio = kRatioCrop;
    whole.filter = 5;
    PreviewPlanes expected;
    PreviewScaler reference;
    reference.Plan(whole, 720, 576, 1, 352, 288);
    reference.Scale(picture.View(), expected);

    struct Crop {
        double x1, y1, x2, y2;
        PreviewOptions Over(PreviewOptions options) const
        {
            options.crop_x1 = x1;
            options.crop_y1 = y1;
            options.crop_x2 = x2;
            options.crop_y2 = y2;
            return options;
        }
    };
    for (const Crop& c : {Crop{-0.5, -3, 1.5, 2}, Crop{-1e9, -0.01, 1e9, 1.0001}, Crop{NAN, 0, 1, INFINITY}}) {
        const PreviewOptions options = c.Over(whole);
        PreviewScaler scaler;
        ASSERT_EQ(scaler.Plan(options, 720, 576, 1, 352, 288), PreviewScaler::PlanResult::kPlanned);
        PreviewPlanes planes;
        scaler.Scale(picture.View(), planes);
        EXPECT_EQ(planes.y, expected.y) << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2;
        EXPECT_EQ(planes.v, expected.v);
    }
    // Inverted or empty rectangles: nothing to show, the planes are filled.
    for (const Crop& c : {Crop{0.8, 0, 0.2, 1}, Crop{0.5, 0.5, 0.5, 0.9}}) {
        const PreviewOptions options = c.Over(whole);
        PreviewScaler scaler;
        EXPECT_EQ(scaler.Plan(options, 720, 576, 1, 352, 288), PreviewScaler::PlanResult::kNoSource);
        PreviewPlanes planes;
        planes.y.assign(352 * 288, 0xEE);
        scaler.Scale(picture.View(), planes);
        EXPECT_EQ(std::count(planes.y.begin(), planes.y.end(), 16), 352 * 288);
    }
}

TEST(CropEdges, MultiplesInsideThePicture)
{
    EXPECT_EQ(CropX(720, 0), 0);
    EXPECT_EQ(CropX(720, 1), 720);
    EXPECT_EQ(CropX(723, 1), 720);  // truncate(724) would be past the last column
    EXPECT_EQ(CropX(720, 0.5), 360);
    EXPECT_EQ(CropX(720, 0.1), 72);  // truncate(73) to a multiple of 4
    EXPECT_EQ(CropY(576, 1), 576);
    EXPECT_EQ(CropY(575, 1), 574);
    EXPECT_EQ(CropY(576, 0.25), 144);
    EXPECT_EQ(CropY(576, -2), 0);
}

// The black level of the bands follows the luminance filter.
TEST(FillValue, LuminanceFilterSetsTheBandLevel)
{
    PreviewOptions o;
    EXPECT_EQ(LumaFillValue(o), 16);
    o.lum_filter = 1;
    o.lum_gain = 256;
    o.lum_offset = -10;
    EXPECT_EQ(LumaFillValue(o), 22);
    o.lum_offset = 1000;
    EXPECT_EQ(LumaFillValue(o), 255);
    o.lum_gain = -4000;
    o.lum_offset = 0;
    EXPECT_EQ(LumaFillValue(o), 0);
}

// Filters 4 and 10 name no kernel: they draw the picture with the bilinear
// kernel instead of leaving the picture rows as they were.
TEST(FiltersWithoutKernel, DrawThePicture)
{
    const TestPicture& picture = SmoothPicture(720, 576, 1);
    auto scale = [&](int filter) {
        PreviewOptions options;
        options.filter = filter;
        options.ratio = kRatioLetterbox;
        PreviewScaler scaler;
        scaler.Plan(options, 720, 576, 1, 352, 288);
        PreviewPlanes planes;
        planes.y.assign(352 * 288, 0xEE);
        planes.u.assign(176 * 144, 0xEE);
        planes.v.assign(176 * 144, 0xEE);
        scaler.Scale(picture.View(), planes);
        return planes;
    };
    const PreviewPlanes four = scale(4), bilinear = scale(1), ten = scale(10);
    EXPECT_EQ(four.y, bilinear.y);
    EXPECT_EQ(four.u, bilinear.u);
    EXPECT_EQ(std::count(ten.y.begin(), ten.y.end(), 0xEE), 0);
    EXPECT_EQ(std::count(ten.v.begin(), ten.v.end(), 0xEE), 0);
}

// Every source and preview size, odd and tiny ones included, with every
// filter, treatment and chroma format: planes of exactly their size (so that
// any read or write outside shows under AddressSanitizer), every destination
// byte written, and a flat picture stays flat.
TEST(EverySize, FlatPictureStaysFlat)
{
    const std::pair<int, int> sources[] = {{1, 1}, {2, 2}, {3, 5}, {4, 4}, {7, 3}, {17, 9}, {35, 33}, {64, 48}};
    const std::pair<int, int> previews[] = {{1, 1}, {1, 7}, {3, 2}, {16, 16}, {17, 15}, {33, 47}, {80, 64}};
    constexpr uint8_t kY = 100, kU = 60, kV = 90, kUnwritten = 0xEE;
    for (const auto& [sw, sh] : sources)
        for (int format = 1; format <= 3; ++format) {
            TestPicture picture(sw, sh, format);
            picture.Fill(0, [](double, double) { return kY; });
            picture.Fill(1, [](double, double) { return kU; });
            picture.Fill(2, [](double, double) { return kV; });
            for (const auto& [dw, dh] : previews)
                for (int ratio = 0; ratio <= 4; ++ratio)
                    for (int filter = 0; filter <= kFilterLast; ++filter) {
                        PreviewOptions options;
                        options.ratio = ratio;
                        options.filter = filter;
                        options.crop_x1 = 0.1;
                        options.crop_y1 = 0.2;
                        options.crop_x2 = 0.95;
                        options.crop_y2 = 0.9;
                        PreviewScaler scaler;
                        const auto planned = scaler.Plan(options, sw, sh, format, dw, dh);
                        const int cw = ChromaWidth(dw, format), ch = ChromaHeight(dh, format);
                        PreviewPlanes planes;
                        planes.y.assign(static_cast<size_t>(dw) * dh, kUnwritten);
                        planes.u.assign(static_cast<size_t>(cw) * ch, kUnwritten);
                        planes.v.assign(static_cast<size_t>(cw) * ch, kUnwritten);
                        scaler.Scale(picture.View(), planes);
                        const std::string where = std::to_string(sw) + "x" + std::to_string(sh) + " format " +
                                                  std::to_string(format) + " to " + std::to_string(dw) + "x" +
                                                  std::to_string(dh) + " ratio " + std::to_string(ratio) + " filter " +
                                                  std::to_string(filter);
                        ASSERT_EQ(planes.y.size(), static_cast<size_t>(dw) * dh) << where;
                        // Between the fill value and the picture's value:
                        // two-pass filters blend the intermediate's bands.
                        auto within = [](const std::vector<uint8_t>& plane, int a, int b) {
                            for (uint8_t v : plane)
                                if (v < std::min(a, b) || v > std::max(a, b))
                                    return false;
                            return true;
                        };
                        ASSERT_TRUE(within(planes.y, 16, kY)) << where;
                        ASSERT_TRUE(within(planes.u, 128, kU)) << where;
                        ASSERT_TRUE(within(planes.v, 128, kV)) << where;
                        if (!IsTwoPassFilter(filter) && planned == PreviewScaler::PlanResult::kPlanned) {
                            const PlaneScaleSetup& setup = scaler.first_pass(0);
                            for (int row = std::max(setup.first_row, 0); row < std::min(setup.end_row, dh); ++row)
                                ASSERT_EQ(planes.y[static_cast<size_t>(row) * dw], kY) << where << " row " << row;
                        }
                    }
        }
}

TEST(EverySize, ZeroPreviewSizePlansNothing)
{
    PreviewScaler scaler;
    EXPECT_EQ(scaler.Plan({}, 720, 576, 1, 0, 288), PreviewScaler::PlanResult::kNoPreviewSize);
    EXPECT_EQ(scaler.Plan({}, 720, 576, 1, 352, 0), PreviewScaler::PlanResult::kNoPreviewSize);
    EXPECT_FALSE(scaler.planned());
    TestPicture picture(16, 16, 1);
    PreviewPlanes planes;
    EXPECT_FALSE(ScaleYuvPlanes(picture.View(), 0, 10, &planes));
    EXPECT_TRUE(planes.y.empty());
}

// The entry point for other sizes: a DVD picture to VCD size in the picture's
// chroma format, the planes sized by it.
TEST(ScaleYuvPlanes, DvdPictureToVcdSize)
{
    const TestPicture& picture = SmoothPicture(720, 576, 1);
    PreviewPlanes planes;
    ASSERT_TRUE(ScaleYuvPlanes(picture.View(), 352, 288, &planes, kFilterBSpline));
    EXPECT_EQ(planes.width, 352);
    EXPECT_EQ(planes.height, 288);
    EXPECT_EQ(planes.chroma_format, 1);
    EXPECT_EQ(planes.y.size(), 352u * 288);
    EXPECT_EQ(planes.u.size(), 176u * 144);
    // The centre pixel shows the source's centre.
    const double x = 1 + 176 * 717.0 / 352, y = 144 * 575.0 / 288;
    EXPECT_NEAR(planes.y[144 * 352 + 176], SmoothLuma(x, y), 3);
}

// Planning the same geometry again keeps the plan; another geometry plans anew.
TEST(PreviewScaler, PlansAgainOnlyWhenTheGeometryChanges)
{
    PreviewOptions options;
    options.filter = 8;
    PreviewScaler scaler;
    scaler.Plan(options, 720, 576, 1, 352, 288);
    EXPECT_TRUE(scaler.two_pass());
    EXPECT_EQ(scaler.intermediate_width(), 536);   // 352 + 184, a multiple of 4
    EXPECT_EQ(scaler.intermediate_height(), 432);  // 288 + 144
    TestPicture small(176, 144, 1);
    PreviewPlanes planes;
    scaler.Scale(small.View(), planes);
    EXPECT_EQ(scaler.intermediate_width(), 264);
    EXPECT_EQ(scaler.intermediate_height(), 216);
    EXPECT_EQ(planes.width, 352);
}

}  // namespace
