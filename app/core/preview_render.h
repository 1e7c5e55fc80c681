// The conversion preview as the window draws it: the preview planes converted
// to an RGB32 picture (the window wraps it in a QImage without copying), the
// rectangles it is drawn into, and PreviewPainter::Paint's choice of what to show.
// Nothing here touches a widget; the window paints the scene it gets.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/preview_scaler.h"

// A picture top-down, one 0xFFRRGGBB word per pixel (QImage::Format_RGB32).
struct Rgb32Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// ConvertPreviewPlanes: the planes (laid out by their chroma format) to RGB32
// with the engine's colour conversion. False, with the image left as it was,
// when the planes are empty or smaller than their size says.
bool ConvertPreviewPlanes(const PreviewPlanes& planes, Rgb32Image* image);
// The same for a source picture at its own size.
bool ConvertPictureRgb32(const SourcePicture& picture, Rgb32Image* image);

struct PreviewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PreviewRect&) const = default;
};

// Where a picture is drawn inside the preview area (stretched to `picture`
// with smooth scaling), the areas filled with a black diagonal-cross hatch,
// and whether a solid frame of kPreviewFrameColour goes around the area.
struct PreviewLayout {
    PreviewRect picture;
    std::vector<PreviewRect> hatch;
    bool frame = false;
};
constexpr uint32_t kPreviewFrameColour = 0xFFE40400;  // red 228, green 4, blue 0

// The y of the picture's top (which 0) or bottom (which 1) edge inside an area
// from top to bottom: truncate(h x f) + 2 with h = bottom - top and f = 0 and
// 1 with fullFrame, else 1/6 and 5/6.
int LetterboxBand(int top, int bottom, int which, bool fullFrame);

// The placement of a width x height preview picture (ShowPlanes) in an
// area: with the crop treatment centred at its own size when it fits, else
// scaled down keeping its proportions, hatch around it; otherwise stretched
// over the whole area.
PreviewLayout RenderLayout(int ratio, int width, int height, int areaWidth, int areaHeight);
// The crop view (a whole source picture while the crop rectangle applies):
// over the area inset by 2 pixels with fullFrame, else between the letterbox
// bands with hatched bands above and below; framed in red.
PreviewLayout CropViewLayout(bool fullFrame, int areaWidth, int areaHeight);

// What PreviewPainter::Paint needs of the window and the engine.
struct PaintInputs {
    bool engine_usable = false;                                       // EngineState
    EngineStreamMode stream_mode = EngineStreamMode::kVideoAndAudio;  // audio only: no picture
    bool live_preview = false;                                        // LivePreview
    // The engine's current picture (EngineCurrentPicture), or null.
    const SourcePicture* current = nullptr;
    PreviewOptions options;
    bool crop_in_use = false;                   // OutputSettings CropInUse
    bool full_frame = false;                    // OutputSettings PreviewFullFrame
    int preview_width = 0, preview_height = 0;  // the preview size (OutputCopy Width, Height)
    int area_width = 0, area_height = 0;        // the preview area (VideoShow)
    bool minimised = false;                     // the window is minimised: nothing is drawn
};

// What the window draws: the picture (null: nothing has been drawn yet, the
// area keeps what it shows) at its layout.
struct PreviewScene {
    const Rgb32Image* image = nullptr;
    PreviewLayout layout;
};

// The preview of one conversion window: the scaler planned for the current
// geometry, the planes and the last picture, kept between paints so that a
// paint allocates nothing once the geometry is set.
class PreviewPainter {
public:
    // The engine's current picture scaled to the preview size
    // when the live preview is on and the engine has one, else the picture
    // drawn last. A zero preview size reports the error text 9 through the
    // host (once while it lasts) and shows nothing new.
    PreviewScene Paint(const PaintInputs& in);
    // Shows a picture the worker sent (UM_PREVIEW) at its layout.
    PreviewScene ShowPlanes(const PreviewPlanes& planes, int ratio, int areaWidth, int areaHeight);
    // The crop treatment in force when the picture was made (CropInUse is
    // cleared unless the ratio is the crop rectangle).
    bool crop_in_use() const { return crop_view_; }

private:
    PreviewScene LastScene(int areaWidth, int areaHeight) const;

    PreviewScaler scaler_;
    PreviewPlanes planes_;
    Rgb32Image image_;
    bool has_image_ = false;
    bool crop_view_ = false;
    bool full_frame_ = false;
    int ratio_ = kRatioFull;
};

// The engine's current picture (the frame at the head of its queue); false
// when the engine has none.
bool EngineCurrentPicture(SourcePicture* picture);
