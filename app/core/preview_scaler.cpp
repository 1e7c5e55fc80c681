// Scaling whole planes: the bands, the kernels row by row, the plain copy, the
// two-pass filters through an intermediate picture, and the scaler object that
// plans once per geometry and then scales each picture without allocating.
#include "app/core/preview_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The row index is widened before it is multiplied by the stride.
uint8_t* RowOf(const PlaneRef& plane, int row) { return plane.data + static_cast<std::ptrdiff_t>(row) * plane.stride; }

// Destination rows outside first_row .. end_row - 1 take the fill value.
void FillBands(const PlaneRef& destination, const PlaneScaleSetup& setup, uint8_t fill)
{
    // Clamping keeps 0 <= first <= end <= height. For example, first_row -3 becomes 0, and end_row
    // below first becomes first.
    const int first = std::clamp(setup.first_row, 0, destination.height);
    const int end = std::clamp(setup.end_row, first, destination.height);
    // Only `width` bytes of each row are written, so bytes between width and stride are untouched.
    for (int row = 0; row < destination.height; ++row)
        if (row < first || row >= end)
            std::memset(RowOf(destination, row), fill, static_cast<size_t>(destination.width));
}

void FillPlane(const PlaneRef& destination, uint8_t fill)
{
    // Used when the plane has no source data: every row takes the fill value.
    for (int row = 0; row < destination.height; ++row)
        std::memset(RowOf(destination, row), fill, static_cast<size_t>(destination.width));
}

// The source rows of a setup, row indices kept inside the readable rows.
struct SourceRows {
    const uint8_t* base;
    int32_t stride, rows;
    const uint8_t* operator()(int64_t row) const
    {
        // Out-of-range rows repeat the nearest edge row: -1 reads row 0, and rows + 1 reads rows -
        // 1. This lets the bilinear kernel's row + 1 on the last row read that row twice. A count
        // of 0 is treated as 1.
        return base + std::clamp<int64_t>(row, 0, std::max(rows, 1) - 1) * stride;
    }
};

// Plane 0 uses the luma pass; planes 1 and 2 share the chroma pass.
int PlaneIndex(int plane) { return plane ? 1 : 0; }

}  // namespace

void ScalePreviewPlane(const ConstPlaneRef& source, const PlaneRef& destination, const PlaneScaleSetup& setup,
                       const ColumnTaps& taps, ScaleKernel kernel, uint8_t fill)
{
    // The bands are filled even when the early return below leaves the picture rows unwritten.
    FillBands(destination, setup, fill);
    // Capped at the number of taps, so no kernel reads past the per-column tables.
    const int width = std::min<int>(destination.width, static_cast<int>(taps.fraction.size()));
    if (!source.data || setup.source_rows <= 0 || setup.source_columns <= 0 || width <= 0)
        return;
    const ScaleRoutines& f = ScaleRoutinesTable();
    const SourceRows rowAt{source.data + setup.source_offset, setup.source_stride, setup.source_rows};
    const int first = std::clamp(setup.first_row, 0, destination.height);
    const int end = std::clamp(setup.end_row, first, destination.height);
    for (int k = first; k < end; ++k) {
        // For example, y_start 0x8000, y_step 0x18000 (1.5) and k - first_row = 2 give t =
        // 0x38000. That is source row 3 with fraction u = 0x8000, one half.
        const int64_t t = setup.y_start + static_cast<int64_t>(k - setup.first_row) * setup.y_step;
        const int64_t row = t >> 16;
        const auto u = static_cast<uint32_t>(t & 0xFFFF);
        uint8_t* out = RowOf(destination, k);
        if (kernel == ScaleKernel::kNearest) {
            f.NearestRow(rowAt(row), taps.nearest.data(), out, width);
        } else if (kernel == ScaleKernel::kBSpline && row >= 1 && row < setup.source_rows - 2) {
            const uint8_t* const rows[4] = {rowAt(row - 1), rowAt(row), rowAt(row + 1), rowAt(row + 2)};
            uint16_t vertical[4];
            BSplineWeights(u, vertical);
            f.BSplineRow(rows, taps.bspline.data(), taps.weights.data(), vertical, out, width);
        } else {
            // Bilinear, and the B-spline's edge rows.
            f.BilinearRow(rowAt(row), rowAt(row + 1), taps.bilinear.data(), taps.fraction.data(), u, out, width);
        }
    }
}

void CopyPlaneRows(const ConstPlaneRef& source, const PlaneRef& destination, const PlaneScaleSetup& setup, uint8_t fill)
{
    FillBands(destination, setup, fill);
    const int first = std::clamp(setup.first_row, 0, destination.height);
    const int end = std::clamp(setup.end_row, first, destination.height);
    // Copies no more than the source columns, and never more than the destination row holds.
    const size_t bytes = static_cast<size_t>(std::clamp(setup.source_columns, 0, destination.width));
    for (int k = first; k < end; ++k) {
        uint8_t* out = RowOf(destination, k);
        // Rows beyond the source's rows, or every row when there is no data, are filled instead of
        // copied.
        if (!source.data || k >= setup.source_rows) {
            std::memset(out, fill, static_cast<size_t>(destination.width));
            continue;
        }
        std::memmove(out, source.data + setup.source_offset + static_cast<int64_t>(k) * setup.source_stride, bytes);
        // Fills the rest of the row to the right. When the copy spans the whole width, this writes
        // nothing.
        std::memset(out + bytes, fill, static_cast<size_t>(destination.width) - bytes);
    }
}

PreviewScaler::PlanResult PreviewScaler::Plan(const PreviewOptions& options, int sourceWidth, int sourceHeight,
                                              int chromaFormat, int previewWidth, int previewHeight)
{
    // An unknown chroma format is planned as 4:2:0 (1).
    const int format = chromaFormat >= 1 && chromaFormat <= 3 ? chromaFormat : 1;
    // The comparison uses requested_, the options as given, so options whose ratio or filter were
    // replaced still hit the cache. After kNoPreviewSize, planned_ is false and this always plans
    // again.
    if (planned_ && options == requested_ && sourceWidth == source_width_ && sourceHeight == source_height_ &&
        format == chroma_format_ && previewWidth == preview_width_ && previewHeight == preview_height_)
        return result_;
    result_ = PlanAgain(options, sourceWidth, sourceHeight, format, previewWidth, previewHeight);
    return result_;
}

PreviewScaler::PlanResult PreviewScaler::PlanAgain(const PreviewOptions& options, int sourceWidth, int sourceHeight,
                                                   int chromaFormat, int previewWidth, int previewHeight)
{
    // The flags are cleared first, so an early return leaves nothing planned.
    planned_ = plain_copy_ = two_pass_ = no_source_ = false;
    if (previewWidth <= 0 || previewHeight <= 0)
        return PlanResult::kNoPreviewSize;
    options_ = requested_ = options;
    if (options_.ratio < kRatioLetterbox || options_.ratio > kRatioCrop)
        options_.ratio = kRatioFull;
    if (options_.filter < kFilterNearest || options_.filter > kFilterLast)
        options_.filter = kFilterBilinear;
    source_width_ = sourceWidth;
    source_height_ = sourceHeight;
    chroma_format_ = chromaFormat;
    preview_width_ = previewWidth;
    preview_height_ = previewHeight;
    luma_fill_ = LumaFillValue(options_);
    // planned_ is set before the empty-source check, so Scale still runs for kNoSource and fills
    // the planes.
    planned_ = true;

    const int ratio = options_.ratio, filter = options_.filter;
    const PictureArea used = UsedArea(sourceWidth, sourceHeight, ratio, options_);
    if (sourceWidth <= 0 || sourceHeight <= 0 || used.width <= 0 || used.height <= 0) {
        no_source_ = true;
        return PlanResult::kNoSource;
    }
    // A plain copy needs the full or crop ratio with the used area exactly the preview size; any
    // other case scales.
    plain_copy_ =
        (ratio == kRatioFull || ratio == kRatioCrop) && used.width == previewWidth && used.height == previewHeight;
    two_pass_ = !plain_copy_ && IsTwoPassFilter(filter);

    auto planeOf = [&](int width, int height, bool chroma) {
        const int w = chroma ? ChromaWidth(width, chroma_format_) : width;
        // Only sizes feed the setups: no data, and a stride equal to the width, as the planes are
        // packed.
        return ConstPlaneRef{nullptr, w, chroma ? ChromaHeight(height, chroma_format_) : height, w};
    };
    auto build = [&](Pass& pass, bool chroma, int pictureWidth, int pictureHeight, int destWidth, int destHeight,
                     int passRatio) {
        pass.setup = BuildScaleFilter(planeOf(pictureWidth, pictureHeight, chroma), chroma, chroma_format_,
                                      pictureWidth, pictureHeight, destWidth, destHeight, passRatio, options_);
        pass.kernel = KernelOfFilter(filter, chroma);
        pass.taps = BuildColumnTaps(pass.setup);
    };
    if (!two_pass_) {
        for (int p = 0; p < 2; ++p)
            build(pass_[0][p], p == 1, sourceWidth, sourceHeight, previewWidth, previewHeight, ratio);
        return PlanResult::kPlanned;
    }
    // Half way between the source and the preview, rounded as the packed
    // filters needed their rows.
    mid_width_ = previewWidth + (used.width - previewWidth) / 2;
    mid_height_ = previewHeight + (used.height - previewHeight) / 2;
    const int multiple = filter == 10 ? 8 : (filter == 8 || filter == 9 || filter == 12) ? 4 : 1;
    // A width below the multiple is kept as it is rather than rounded to 0.
    if (mid_width_ >= multiple)
        mid_width_ -= mid_width_ % multiple;
    for (int p = 0; p < 2; ++p) {
        build(pass_[0][p], p == 1, sourceWidth, sourceHeight, mid_width_, mid_height_, ratio);
        // The second pass scales the whole intermediate picture, so it uses the full ratio.
        build(pass_[1][p], p == 1, mid_width_, mid_height_, previewWidth, previewHeight, kRatioFull);
    }
    const ConstPlaneRef luma = planeOf(mid_width_, mid_height_, false);
    const ConstPlaneRef chroma = planeOf(mid_width_, mid_height_, true);
    // The only allocation of the two-pass path: packed intermediate planes, preset to the fill
    // values, sized once per geometry.
    mid_[0].assign(static_cast<size_t>(luma.width) * luma.height, luma_fill_);
    mid_[1].assign(static_cast<size_t>(chroma.width) * chroma.height, 128);
    mid_[2].assign(mid_[1].size(), 128);
    return PlanResult::kPlanned;
}

void PreviewScaler::ScalePlane(int plane, const ConstPlaneRef& source, const PlaneRef& destination)
{
    // Chroma bands are 128; luma bands take the planned black level.
    const uint8_t fill = plane ? 128 : luma_fill_;
    const Pass& first = pass_[0][PlaneIndex(plane)];
    if (!source.data) {
        FillPlane(destination, fill);
    } else if (plain_copy_) {
        CopyPlaneRows(source, destination, first.setup, fill);
    } else if (!two_pass_) {
        ScalePreviewPlane(source, destination, first.setup, first.taps, first.kernel, fill);
    } else {
        const Pass& second = pass_[1][PlaneIndex(plane)];
        // The intermediate plane's size and stride come from the second pass's source fields,
        // which describe the buffer allocated in PlanAgain.
        const PlaneRef mid{mid_[plane].data(), second.setup.source_columns, second.setup.source_rows,
                           second.setup.source_stride};
        // The first pass writes its bands into the intermediate picture, and the second pass reads
        // them as picture.
        ScalePreviewPlane(source, mid, first.setup, first.taps, first.kernel, fill);
        ScalePreviewPlane({mid.data, mid.width, mid.height, mid.stride}, destination, second.setup, second.taps,
                          second.kernel, fill);
    }
}

void PreviewScaler::FillPlanes(PreviewPlanes& planes) const
{
    // Whole vectors are filled, including any bytes past the current preview size.
    std::fill(planes.y.begin(), planes.y.end(), luma_fill_);
    std::fill(planes.u.begin(), planes.u.end(), 128);
    std::fill(planes.v.begin(), planes.v.end(), 128);
}

void PreviewScaler::Scale(const SourcePicture& picture, PreviewPlanes& planes)
{
    // Without a plan, including after kNoPreviewSize, the planes are left as they were.
    if (!planned_)
        return;
    const int format = picture.chroma_format >= 1 && picture.chroma_format <= 3 ? picture.chroma_format : 1;
    // A changed source geometry is planned again with the options as given and the same preview
    // size.
    if (picture.width != source_width_ || picture.height != source_height_ || format != chroma_format_)
        Plan(requested_, picture.width, picture.height, format, preview_width_, preview_height_);

    const int w = preview_width_, h = preview_height_;
    const int cw = ChromaWidth(w, chroma_format_), ch = ChromaHeight(h, chroma_format_);
    const size_t lumaBytes = static_cast<size_t>(w) * h, chromaBytes = static_cast<size_t>(cw) * ch;
    planes.width = w;
    planes.height = h;
    planes.chroma_format = chroma_format_;
    // The vectors only grow, so repeated scaling at one size allocates nothing.
    if (planes.y.size() < lumaBytes)
        planes.y.resize(lumaBytes);
    if (planes.u.size() < chromaBytes)
        planes.u.resize(chromaBytes);
    if (planes.v.size() < chromaBytes)
        planes.v.resize(chromaBytes);
    if (no_source_) {
        FillPlanes(planes);
        return;
    }
    const int sw = picture.width, sh = picture.height;
    const int scw = ChromaWidth(sw, chroma_format_), sch = ChromaHeight(sh, chroma_format_);
    // Source planes are read as packed, with the stride equal to the plane width.
    ScalePlane(0, {picture.plane[0], sw, sh, sw}, {planes.y.data(), w, h, w});
    ScalePlane(1, {picture.plane[1], scw, sch, scw}, {planes.u.data(), cw, ch, cw});
    ScalePlane(2, {picture.plane[2], scw, sch, scw}, {planes.v.data(), cw, ch, cw});
}

bool ScaleYuvPlanes(const SourcePicture& picture, int width, int height, PreviewPlanes* out, int filter, int ratio)
{
    PreviewOptions options;
    options.filter = filter;
    options.ratio = ratio;
    // A new scaler on each call, so each call plans and allocates afresh.
    PreviewScaler scaler;
    // kNoSource still returns true, with `out` holding only the fill values.
    if (scaler.Plan(options, picture.width, picture.height, picture.chroma_format, width, height) ==
        PreviewScaler::PlanResult::kNoPreviewSize)
        return false;
    scaler.Scale(picture, *out);
    return true;
}
