// The picture scaler of the conversion preview: a decoded picture is scaled
// into three planes of a fixed preview size by a 16.16 fixed-point scaler with
// a choice of filter and aspect treatment. The same scaler turns a title's
// pictures into planes of any other size (ScaleYuvPlanes).
//
// Stages, one file each:
//   preview_geometry.cpp  PreviewScaler::Plan, BuildScaleFilter: where the picture
//                         lands in the destination and which source pixels
//                         feed each destination pixel (PlaneScaleSetup), and
//                         the per-column taps derived from it.
//   preview_kernels.cpp   InitBSplineTable and the filter kernels (nearest,
//                         bilinear, cubic B-spline) over one destination row,
//                         and the table of kernels in use (ScaleRoutinesTable).
//   x86/preview_kernels_sse2.cpp, x86/preview_kernels_avx2.cpp
//                         the bilinear and B-spline kernels in SSE2 and AVX2.
//   preview_scaler.cpp    ScalePreviewPlane, PreviewScaler::Scale, the two-pass
//                         filters and ScaleYuvPlanes.
//
// Filters (VideoResize): 0 nearest; 1, 2, 3 bilinear; 5, 6 cubic B-spline;
// 7..12 the same kernels in two passes through an intermediate picture half
// way between the source and the preview size (7, 8, 9 bilinear, 11, 12
// B-spline). Types 2, 3, 6 and the two-pass 8, 9, 12 were the packed forms of
// the same kernels and give the same results here. Types 4 and 10 name no
// kernel; they scale with the bilinear kernel so that every pixel of the
// preview is written.
//
// Aspect treatment (Ratio): 0 letterbox (picture between 16 % and 84 % of the
// height), 1 medium (8 % to 92 %, sides trimmed), 2 pan-scan (full height,
// middle two thirds of the width), 3 full (the whole picture on the whole
// preview), 4 the crop rectangle on the whole preview.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"

struct InputSettings;
struct OutputSettings;

// Filters by the values the settings store (the aspect treatments,
// PreviewRatio, are beside OutputSettings Ratio).
constexpr int32_t kFilterNearest = 0;
constexpr int32_t kFilterBilinear = 1;
constexpr int32_t kFilterNone = 4;  // no kernel of its own: bilinear
constexpr int32_t kFilterBSpline = 5;
constexpr int32_t kFilterTwoPassFirst = 7;  // 7..12: two passes
constexpr int32_t kFilterLast = 12;

// The cubic B-spline weights: entry i is truncate(B(x) x 65536) for
// x = i / 32768 - 2, clamped at 0, covering x from -2 to about 2.27.
constexpr int kBSplineTableSize = 140000;
// The table, filled once on first use (InitBSplineTable fills it at start-up).
const uint16_t* BSplineTable();
void InitBSplineTable();

// What the scaler reads of the window's settings.
struct PreviewOptions {
    int32_t ratio = kRatioFull;        // OutputSettings Ratio
    int32_t filter = kFilterBilinear;  // OutputSettings VideoResize
    // OutputSettings crop rectangle, fractions of the picture; clamped to 0..1.
    double crop_x1 = 0, crop_y1 = 0, crop_x2 = 1, crop_y2 = 1;
    // InputSettings luminance filter: the black level of the bands.
    int32_t lum_filter = 0, lum_gain = 128, lum_offset = 0;
    // Full picture and crop: each destination pixel's centre sampled at its
    // place in the source (the writers' pictures), instead of the preview's
    // spans from column 1 over width - 3 columns and height - 1 rows, which
    // shift the picture by up to two source pixels.
    bool centred = false;
    bool operator==(const PreviewOptions&) const = default;
};
PreviewOptions PreviewOptionsFrom(const OutputSettings& output, const InputSettings& input);

// The filter of the built-in writers' pictures, whatever filter the preview
// uses: of the scaler's filters the one whose pictures come closest to the
// source. On the 60-second PAL title scaled to VCD size (Y PSNR against an
// area-scaled reference, bench/mpeg_write_bench.sh) the one-pass cubic
// B-spline leads: it smooths before it decimates, where the bilinear and
// nearest kernels alias; the two-pass filters blur twice.
constexpr int32_t kFilterWriter = kFilterBSpline;
// The scaling of the pictures a writer encodes: the preview's aspect
// treatment, crop and black level, with kFilterWriter and pixel centres
// sampled where they lie (PreviewOptions::centred).
PreviewOptions WriterScalingOptions(const PreviewOptions& preview);

// Fill value of the luma bands: 16, or truncate(gain x 16 / 128 + offset)
// with the luminance filter on (kept inside 0..255). Chroma bands are 128.
uint8_t LumaFillValue(const PreviewOptions& options);

// Crop rectangle edges in pixels of a picture `size` wide or high, from a
// fraction clamped to 0..1: CropX is truncate(size x x + 1) rounded down to a
// multiple of 4, CropY the same rounded down to an even number; neither lies
// beyond the last whole multiple inside the picture.
int CropX(int width, double x);
int CropY(int height, double y);

// One plane's scaling (16.16 fixed point): destination rows first_row up to
// end_row (exclusive) hold the picture, the others the fill value. Output
// column i samples source column (x_start + i x x_step) >> 16 of the row
// (y_start + (k - first_row) x y_step) >> 16, counted from source_offset.
struct PlaneScaleSetup {
    double source_width = 0, source_height = 0;  // used source size of this plane
    double dest_width_f = 0, dest_height_f = 0;
    int32_t dest_width = 0, dest_height = 0;
    int32_t source_stride = 0;
    int32_t source_rows = 0;     // rows readable from source_offset on
    int32_t source_columns = 0;  // columns readable from source_offset on
    int32_t first_row = 0, end_row = 0;
    int32_t x_start = 0, x_step = 0, y_start = 0, y_step = 0;
    int64_t source_offset = 0;  // bytes
};

// One plane as the scaler reads or writes it.
struct PlaneRef {
    uint8_t* data = nullptr;
    int32_t width = 0, height = 0, stride = 0;
};
struct ConstPlaneRef {
    const uint8_t* data = nullptr;
    int32_t width = 0, height = 0, stride = 0;
};

// Chroma plane sizes of a width x height picture: (width + 1) / 2 wide unless
// 4:4:4, (height + 1) / 2 high for 4:2:0 (chroma format 1 4:2:0, 2 4:2:2, 3 4:4:4).
int ChromaWidth(int width, int chromaFormat);
int ChromaHeight(int height, int chromaFormat);

// The part of a pictureWidth x pictureHeight picture that an aspect treatment
// scales: the crop rectangle for kRatioCrop, else the whole picture.
struct PictureArea {
    int left = 0, top = 0, width = 0, height = 0;
};
PictureArea UsedArea(int pictureWidth, int pictureHeight, int ratio, const PreviewOptions& options);

// BuildScaleFilter: the setup of one plane of a pictureWidth x pictureHeight
// picture (`source` is the whole plane) to a destWidth x destHeight picture
// with the aspect treatment; sizes are luma sizes, halved here for chroma as
// the chroma format halves the planes.
PlaneScaleSetup BuildScaleFilter(const ConstPlaneRef& source, bool chroma, int chromaFormat, int pictureWidth,
                                 int pictureHeight, int destWidth, int destHeight, int ratio,
                                 const PreviewOptions& options);

// Per-column taps of a setup: the source columns each destination pixel
// reads, already kept inside the row, and the horizontal fraction or weights.
struct ColumnTaps {
    std::vector<int32_t> nearest;    // one column per pixel
    std::vector<int32_t> bilinear;   // X, X + 1 per pixel
    std::vector<uint16_t> fraction;  // w per pixel
    std::vector<int32_t> bspline;    // X - 1 .. X + 2 per pixel
    std::vector<uint16_t> weights;   // B-spline weights of those columns
};
ColumnTaps BuildColumnTaps(const PlaneScaleSetup& setup);

// The kernels over one destination row; every source index they get is
// inside its row. rows[] are the source rows the kernel needs. The portable
// kernels are the reference; processor variants (x86/preview_kernels_*.cpp)
// give exactly their bytes for any input.
struct ScaleRoutines {
    void (*NearestRow)(const uint8_t* row, const int32_t* columns, uint8_t* out, int width);
    // p(X) x (65536 - w) + p(X + 1) x w on both rows, mixed by (65536 - u) and u.
    void (*BilinearRow)(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const uint16_t* fraction,
                        uint32_t u, uint8_t* out, int width);
    // 4 x 4 pixels, each weighted by (horizontal x vertical weight) >> 16.
    void (*BSplineRow)(const uint8_t* const rows[4], const int32_t* columns, const uint16_t* weights,
                       const uint16_t vertical[4], uint8_t* out, int width);
};
const ScaleRoutines& ScaleRoutinesReference();
// The portable kernels, then the variants that `features` (CpuFeature bits,
// platform/cpu_features.h) allow.
void ScaleRoutinesInit(ScaleRoutines& table, uint32_t features);
// x86/preview_kernels_sse2.cpp and x86/preview_kernels_avx2.cpp: the variants
// over table (nothing in a build without them).
void ScaleRoutinesInitSse2(ScaleRoutines& table);
void ScaleRoutinesInitAvx2(ScaleRoutines& table);
// The kernels in use, filled once with the processor's features;
// ScaleRoutinesSelect fills them again with an explicit mask (tests, benchmark).
const ScaleRoutines& ScaleRoutinesTable();
void ScaleRoutinesSelect(uint32_t features);

// The four B-spline weights of a fraction (0..65535): columns or rows
// X - 1, X, X + 1, X + 2 at distances 1 + f, f, 1 - f, 2 - f.
void BSplineWeights(uint32_t fraction, uint16_t weights[4]);

// The kernel a filter type uses on a plane; chroma in one pass takes the
// bilinear kernel for the B-spline types 5 and 6.
enum class ScaleKernel { kNearest, kBilinear, kBSpline };
ScaleKernel KernelOfFilter(int filter, bool chroma);
bool IsTwoPassFilter(int filter);

// ScalePreviewPlane: bands := fill value, picture rows by the kernel.
void ScalePreviewPlane(const ConstPlaneRef& source, const PlaneRef& destination, const PlaneScaleSetup& setup,
                       const ColumnTaps& taps, ScaleKernel kernel, uint8_t fill);
// The plain copy: bands filled, the rows between copied from the offset.
void CopyPlaneRows(const ConstPlaneRef& source, const PlaneRef& destination, const PlaneScaleSetup& setup,
                   uint8_t fill);

// The scaler of one source geometry and preview size: Plan sets it up once
// (setups, taps and the intermediate picture of the two-pass filters), Scale
// applies it to each picture without allocating.
class PreviewScaler {
public:
    enum class PlanResult {
        kPlanned,
        kNoPreviewSize,  // preview width or height 0: nothing planned
        kNoSource,       // source of no pixels, or a crop of no pixels: bands only
    };
    // Where the picture lands and which source pixels feed each preview
    // pixel. previewWidth x previewHeight is the destination size.
    // Planning the geometry in force again changes nothing and allocates nothing.
    PlanResult Plan(const PreviewOptions& options, int sourceWidth, int sourceHeight, int chromaFormat,
                    int previewWidth, int previewHeight);
    // Scales the picture (of the planned geometry) into the
    // planes, which are sized here when they are not yet; the chroma planes
    // take the source's chroma format (planes.chroma_format). A picture of
    // another geometry is planned again first.
    void Scale(const SourcePicture& picture, PreviewPlanes& planes);

    bool planned() const { return planned_; }
    bool plain_copy() const { return plain_copy_; }
    bool two_pass() const { return two_pass_; }
    // Specs of the first (or only) pass and of the second pass: [0] luma, [1] chroma.
    const PlaneScaleSetup& first_pass(int plane) const { return pass_[0][plane ? 1 : 0].setup; }
    const PlaneScaleSetup& second_pass(int plane) const { return pass_[1][plane ? 1 : 0].setup; }
    int intermediate_width() const { return mid_width_; }
    int intermediate_height() const { return mid_height_; }

private:
    struct Pass {
        PlaneScaleSetup setup;
        ColumnTaps taps;
        ScaleKernel kernel = ScaleKernel::kBilinear;
    };
    void ScalePlane(int plane, const ConstPlaneRef& source, const PlaneRef& destination);
    void FillPlanes(PreviewPlanes& planes) const;

    PlanResult PlanAgain(const PreviewOptions& options, int sourceWidth, int sourceHeight, int chromaFormat,
                         int previewWidth, int previewHeight);

    PreviewOptions requested_;  // as given
    PreviewOptions options_;    // with unknown ratio and filter values replaced
    PlanResult result_ = PlanResult::kNoPreviewSize;
    int source_width_ = 0, source_height_ = 0, chroma_format_ = 1;
    int preview_width_ = 0, preview_height_ = 0;
    bool planned_ = false, plain_copy_ = false, two_pass_ = false, no_source_ = false;
    Pass pass_[2][2];  // [pass][luma, chroma]
    int mid_width_ = 0, mid_height_ = 0;
    std::vector<uint8_t> mid_[3];  // the intermediate picture of the two-pass filters
    uint8_t luma_fill_ = 16;
};

// Scales the three planes of `picture` to width x height with a filter and an
// aspect treatment (full picture by default): the entry point for tools that
// scale a title to another size. The result's chroma planes keep the source's
// chroma format. False for a zero size.
bool ScaleYuvPlanes(const SourcePicture& picture, int width, int height, PreviewPlanes* out,
                    int filter = kFilterBilinear, int ratio = kRatioFull);
