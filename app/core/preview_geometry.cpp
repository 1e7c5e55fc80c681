// Scaler geometry: the aspect treatments as 16.16 fixed-point steps over the
// source (PlaneScaleSetup), and the per-column taps derived from a setup.
#include <algorithm>
#include <cmath>

#include "app/core/preview_scaler.h"
#include "engine/engine.h"

namespace {

// The aspect factors as the settings program stored them: single-precision
// values widened to double.
constexpr double kLetterboxRatio = static_cast<double>(1.32f);
constexpr double kMediumRatio = static_cast<double>(1.16f);
constexpr double kFourThirds = static_cast<double>(1.33333f);
constexpr double kOneThird = static_cast<double>(0.333333f);

// The ratio r of the aspect treatments that use one (0, 1, 2).
double RatioFactor(int ratio)
{
    // Every other code, including pan-scan, uses 1.0.
    switch (ratio) {
    case kRatioLetterbox:
        return kLetterboxRatio;
    case kRatioMedium:
        return kMediumRatio;
    default:
        return 1.0;
    }
}

// This covers every ratio code whose value lies from kRatioLetterbox to kRatioPanScan.
bool BandedRatio(int ratio) { return ratio >= kRatioLetterbox && ratio <= kRatioPanScan; }

// Negative and NaN fractions give 0, and values above 1 give 1.
double ClampFraction(double f) { return f >= 0 ? std::min(f, 1.0) : 0.0; }

// A fixed-point value from a double, kept inside int32 for any picture size.
int32_t Fixed(double value) { return static_cast<int32_t>(std::clamp(std::trunc(value), -2147483647.0, 2147483647.0)); }

int32_t ClampIndex(int64_t index, int32_t count)
{
    // A count of 0 or less acts as 1, so every index becomes 0.
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, std::max(count, 1) - 1));
}

}  // namespace

PreviewOptions PreviewOptionsFrom(const OutputSettings& output, const InputSettings& input)
{
    PreviewOptions o;
    o.ratio = output.Ratio;
    o.filter = output.VideoResize;
    o.crop_x1 = output.x1;
    o.crop_y1 = output.y1;
    o.crop_x2 = output.x2;
    o.crop_y2 = output.y2;
    o.lum_filter = input.LumFilter;
    o.lum_gain = input.LumGain;
    o.lum_offset = input.LumOffset;
    return o;
}

PreviewOptions WriterScalingOptions(const PreviewOptions& preview)
{
    PreviewOptions o = preview;
    o.filter = kFilterWriter;
    o.centred = true;
    return o;
}

uint8_t LumaFillValue(const PreviewOptions& options)
{
    // With the filter on, gain 128 and offset 0 give trunc(16 + 0) = 16, the same as with the
    // filter off.
    if (!options.lum_filter)
        return 16;
    const double level = std::trunc(options.lum_gain * 16 / 128.0 + options.lum_offset);
    return static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
}

int CropX(int width, double x)
{
    // Adding 1 and then rounding down to a multiple of 4 turns width 720 at x 0.1 into 73, then
    // 72. The cap keeps x 1.0 on width 722 at 720.
    const int edge = static_cast<int>(std::trunc(width * ClampFraction(x) + 1)) & ~3;
    return std::min(edge, std::max(width, 0) & ~3);
}

int CropY(int height, double y)
{
    // Height 576 at y 0.25 gives 145, then 144. Rows are kept even.
    const int edge = static_cast<int>(std::trunc(height * ClampFraction(y) + 1)) & ~1;
    return std::min(edge, std::max(height, 0) & ~1);
}

// Format 3 keeps the full width. Every other value halves it, rounding up, so 721 becomes 361.
int ChromaWidth(int width, int chromaFormat) { return chromaFormat == 3 ? width : (width + 1) / 2; }

int ChromaHeight(int height, int chromaFormat) { return chromaFormat == 1 ? (height + 1) / 2 : height; }

PictureArea UsedArea(int pictureWidth, int pictureHeight, int ratio, const PreviewOptions& options)
{
    if (ratio != kRatioCrop)
        return {0, 0, pictureWidth, pictureHeight};
    const int left = CropX(pictureWidth, options.crop_x1), top = CropY(pictureHeight, options.crop_y1);
    return {left, top, CropX(pictureWidth, options.crop_x2) - left, CropY(pictureHeight, options.crop_y2) - top};
}

PlaneScaleSetup BuildScaleFilter(const ConstPlaneRef& source, bool chroma, int chromaFormat, int pictureWidth,
                                 int pictureHeight, int destWidth, int destHeight, int ratio,
                                 const PreviewOptions& options)
{
    auto width = [&](int w) { return chroma ? ChromaWidth(w, chromaFormat) : w; };
    auto height = [&](int h) { return chroma ? ChromaHeight(h, chromaFormat) : h; };
    // The crop edges are whole multiples of 4 columns and 2 rows, so the
    // halved chroma edges are exact.
    const PictureArea used = UsedArea(pictureWidth, pictureHeight, ratio, options);
    const int left = width(used.left), top = height(used.top);
    const int sw = width(used.width), sh = height(used.height);
    // Both are at least 1, so the step divisions below never divide by zero.
    const int dw = std::max(width(destWidth), 1), dh = std::max(height(destHeight), 1);

    PlaneScaleSetup s;
    s.source_width = sw;
    s.source_height = sh;
    s.dest_width = dw;
    s.dest_height = dh;
    s.dest_width_f = dw;
    s.dest_height_f = dh;
    s.source_stride = source.stride;
    s.source_offset = left + static_cast<int64_t>(top) * source.stride;
    // These are the rows and columns left from the crop corner to the plane's edges, or 0 when the
    // corner lies past them.
    s.source_rows = std::max(source.height - top, 0);
    s.source_columns = std::max(source.width - left, 0);

    if (BandedRatio(ratio)) {
        const double r = RatioFactor(ratio);
        // Only the band of rows from (r-1)/2 to (3-r)/2 of dh is drawn. For r 1.32 and dh 576 that
        // is rows 92 to 483, and y_step stretches the source over that band.
        s.first_row = Fixed((r - 1) * 0.5 * dh);
        s.end_row = Fixed((3 - r) * 0.5 * dh);
        // For r 1.0 the start skips (4/3-1)/2 = 1/6 of the columns, and the step spans 2/3 of
        // them, which is the centre of the picture. For r 4/3 the start skips nothing and the step
        // spans all of them.
        s.x_start = Fixed((sw - 3) * 65536.0 * ((kFourThirds - r) * 0.5)) + 65537;
        s.x_step = Fixed((r - kOneThird) * 65536 * (sw - 3) / dw);
        s.y_step = Fixed((sh - 1) / ((2 - r) * dh) * 65536);
        return s;
    }
    // Full picture, or the crop rectangle, over the whole destination.
    s.first_row = 0;
    s.end_row = dh;
    if (options.centred) {
        // Destination pixel i's centre lies at (i + 0.5) x sw / dw - 0.5 in the source.
        s.x_step = Fixed(sw * 65536.0 / dw);
        s.y_step = Fixed(sh * 65536.0 / dh);
        // For sw 720 and dw 360, the step is 2.0 (131072) and the start is 0.5 (32768).
        s.x_start = Fixed((0.5 * sw / dw - 0.5) * 65536);
        s.y_start = Fixed((0.5 * sh / dh - 0.5) * 65536);
        return s;
    }
    // Starting at column 1 + 1/65536 and spanning sw - 3 columns keeps the B-spline taps, column -
    // 1 to column + 2, inside the sw columns.
    s.x_start = 65537;
    s.x_step = Fixed((sw - 3) * 65536.0 / dw);
    s.y_step = Fixed((sh - 1) * 65536.0 / dh);
    return s;
}

ColumnTaps BuildColumnTaps(const PlaneScaleSetup& setup)
{
    ColumnTaps taps;
    const int n = std::max(setup.dest_width, 0);
    const int32_t columns = setup.source_columns;
    taps.nearest.resize(static_cast<size_t>(n));
    taps.bilinear.resize(2 * static_cast<size_t>(n));
    taps.fraction.resize(static_cast<size_t>(n));
    taps.bspline.resize(4 * static_cast<size_t>(n));
    taps.weights.resize(4 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The product is 64-bit, so i × step cannot overflow for wide rows.
        const int64_t x = setup.x_start + static_cast<int64_t>(i) * setup.x_step;
        const int64_t column = x >> 16;
        const uint32_t w = static_cast<uint32_t>(x & 0xFFFF);
        const size_t k = static_cast<size_t>(i);
        // Adding bit 15 rounds to the nearer column: x = 0x18000 is column 1 with fraction 0.5, so
        // it picks column 2.
        taps.nearest[k] = ClampIndex(column + ((x >> 15) & 1), columns);
        taps.bilinear[2 * k] = ClampIndex(column, columns);
        taps.bilinear[2 * k + 1] = ClampIndex(column + 1, columns);
        taps.fraction[k] = static_cast<uint16_t>(w);
        // Taps past either edge are clamped, so they repeat the edge column.
        for (int t = 0; t < 4; ++t)
            taps.bspline[4 * k + t] = ClampIndex(column - 1 + t, columns);
        BSplineWeights(w, &taps.weights[4 * k]);
    }
    return taps;
}
