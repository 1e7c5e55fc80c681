// The preview picture in RGB32, its placement in the preview area, and
// PreviewPainter::Paint's choice between the engine's current picture and the picture
// drawn last.
#include "app/core/preview_render.h"

#include <algorithm>
#include <cmath>

#include "engine/common/lang_ids.h"
#include "engine/engine.h"

namespace {

// Both factors are widened to size_t before the product, so a large size such as 40000 x 40000
// does not overflow int.
size_t PlaneBytes(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// The engine's conversion writes rows bottom-up with a zero fourth byte; the
// picture is kept top-down with an opaque fourth byte, as QImage reads it.
bool ConvertRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height, int chromaFormat,
                  Rgb32Image* image)
{
    std::vector<uint32_t>& pixels = image->pixels;
    // One 32-bit word per pixel; ConvertFrameRgb32 writes into this storage through a byte
    // pointer, four bytes per pixel.
    pixels.resize(PlaneBytes(width, height));
    if (!ConvertFrameRgb32(y, u, v, width, height, chromaFormat, reinterpret_cast<uint8_t*>(pixels.data())))
        return false;
    const auto row = [&](int r) { return pixels.begin() + static_cast<std::ptrdiff_t>(r) * width; };
    // Swaps row pairs from the outside in until they meet. With 5 rows it swaps 0 with 4 and 1
    // with 3, and row 2 stays. A single row is never swapped.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(row(top), row(top) + width, row(bottom));
    // Sets the fourth byte of every pixel to 0xFF.
    for (uint32_t& pixel : pixels)
        pixel |= 0xFF000000u;
    // The size is recorded only after the conversion has succeeded.
    image->width = width;
    image->height = height;
    return true;
}

// Chroma formats 1, 2 and 3 (4:2:0, 4:2:2, 4:4:4). Any other value is refused before any plane
// size is worked out.
bool ChromaFormatKnown(int format) { return format >= 1 && format <= 3; }

// The area outside `inner`, as up to four rectangles: above, below, left, right.
std::vector<PreviewRect> AreaAround(const PreviewRect& inner, int areaWidth, int areaHeight)
{
    std::vector<PreviewRect> out;
    // Above and below span the whole width. Left and right cover only the rows of `inner`, so the
    // parts never overlap.
    const PreviewRect parts[] = {{0, 0, areaWidth, inner.top},
                                 {0, inner.bottom, areaWidth, areaHeight},
                                 {0, inner.top, inner.left, inner.bottom},
                                 {inner.right, inner.top, areaWidth, inner.bottom}};
    // Empty parts are dropped. A picture as tall as the area leaves only the left and right parts.
    for (const PreviewRect& r : parts)
        if (r.width() > 0 && r.height() > 0)
            out.push_back(r);
    return out;
}

}  // namespace

bool ConvertPreviewPlanes(const PreviewPlanes& planes, Rgb32Image* image)
{
    const int w = planes.width, h = planes.height, format = planes.chroma_format;
    if (w <= 0 || h <= 0 || !ChromaFormatKnown(format))
        return false;
    // For example, 4:2:0 at 352 x 288 needs 176 x 144 = 25344 bytes per chroma plane.
    const size_t chroma = PlaneBytes(ChromaWidth(w, format), ChromaHeight(h, format));
    // Only too-small planes are refused. PreviewScaler::Scale only ever grows its vectors, so any
    // bytes past the size are ignored.
    if (planes.y.size() < PlaneBytes(w, h) || planes.u.size() < chroma || planes.v.size() < chroma)
        return false;
    return ConvertRgb32(planes.y.data(), planes.u.data(), planes.v.data(), w, h, format, image);
}

bool ConvertPictureRgb32(const SourcePicture& picture, Rgb32Image* image)
{
    // A SourcePicture carries bare plane pointers, so only their presence can be checked here, not
    // their length.
    if (picture.width <= 0 || picture.height <= 0 || !ChromaFormatKnown(picture.chroma_format) || !picture.plane[0] ||
        !picture.plane[1] || !picture.plane[2])
        return false;
    return ConvertRgb32(picture.plane[0], picture.plane[1], picture.plane[2], picture.width, picture.height,
                        picture.chroma_format, image);
}

int LetterboxBand(int top, int bottom, int which, bool fullFrame)
{
    // With an area of 0..600 and no full frame: which 0 gives trunc(600 / 6) + 2 = 102, and which
    // 1 gives trunc(600 x 5 / 6) + 2 = 502.
    const double f = fullFrame ? (which ? 1.0 : 0.0) : (which ? 5.0 / 6 : 1.0 / 6);
    return static_cast<int>(std::trunc((bottom - top) * f)) + 2;
}

PreviewLayout RenderLayout(int ratio, int width, int height, int areaWidth, int areaHeight)
{
    PreviewLayout layout;
    // Any empty size returns the default layout: an empty picture rectangle, no hatch and no
    // frame.
    if (width <= 0 || height <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return layout;
    // Every ratio other than the crop rectangle is stretched over the whole area, with nothing
    // hatched.
    if (ratio != kRatioCrop) {
        layout.picture = {0, 0, areaWidth, areaHeight};
        return layout;
    }
    int w = width, h = height;
    if (w > areaWidth || h > areaHeight) {
        // Scaled down to the side that limits it, proportions kept.
        if (static_cast<int64_t>(w) * areaHeight > static_cast<int64_t>(h) * areaWidth) {
            h = static_cast<int>(static_cast<int64_t>(h) * areaWidth / w);
            w = areaWidth;
        } else {
            w = static_cast<int>(static_cast<int64_t>(w) * areaHeight / h);
            h = areaHeight;
        }
    }
    // An odd remainder goes right and down. 400 - 375 = 25 gives left 12 and leaves 13 pixels on
    // the right.
    const int left = (areaWidth - w) / 2, top = (areaHeight - h) / 2;
    layout.picture = {left, top, left + w, top + h};
    layout.hatch = AreaAround(layout.picture, areaWidth, areaHeight);
    return layout;
}

PreviewLayout CropViewLayout(bool fullFrame, int areaWidth, int areaHeight)
{
    PreviewLayout layout;
    if (areaWidth <= 0 || areaHeight <= 0)
        return layout;
    layout.frame = true;
    // Clamped at 2, so a tiny area gives a picture width of 0 rather than a negative one.
    const int right = std::max(areaWidth - 2, 2);
    if (fullFrame) {
        layout.picture = {2, 2, right, std::max(areaHeight - 2, 2)};
        return layout;
    }
    const int top = std::min(LetterboxBand(0, areaHeight, 0, false), areaHeight);
    // The bottom is kept between the top and the area height, so the picture height is never
    // negative.
    const int bottom = std::clamp(LetterboxBand(0, areaHeight, 1, false), top, areaHeight);
    layout.picture = {2, top, right, bottom};
    // The inner rectangle spans the full width, so only the bands above and below are hatched.
    layout.hatch = AreaAround({0, top, areaWidth, bottom}, areaWidth, areaHeight);
    return layout;
}

PreviewScene PreviewPainter::LastScene(int areaWidth, int areaHeight) const
{
    // Until a picture has been converted, the scene has a null image and the window keeps what it
    // shows.
    if (!has_image_)
        return {};
    // The layout is recomputed from the area on each call, so a resize with no new picture reuses
    // the stored crop, frame and ratio choices.
    return {&image_, crop_view_ ? CropViewLayout(full_frame_, areaWidth, areaHeight)
                                : RenderLayout(ratio_, image_.width, image_.height, areaWidth, areaHeight)};
}

PreviewScene PreviewPainter::Paint(const PaintInputs& in)
{
    // A minimised window gets an empty scene: a null image, as before the first picture.
    if (in.minimised)
        return {};
    // With no usable current picture, the last picture is shown again at the current area size.
    if (!in.engine_usable || in.stream_mode == EngineStreamMode::kAudioOnly || !in.live_preview || !in.current)
        return LastScene(in.area_width, in.area_height);
    const SourcePicture& picture = *in.current;
    // The crop view converts the whole source picture at its own size, without the scaler.
    if (in.crop_in_use && in.options.ratio == kRatioCrop) {
        // The whole picture, so that the crop rectangle can be judged on it.
        if (!ConvertPictureRgb32(picture, &image_))
            return LastScene(in.area_width, in.area_height);
        // ratio_ is left as it was, because LastScene uses CropViewLayout while crop_view_ is set.
        has_image_ = crop_view_ = true;
        full_frame_ = in.full_frame;
        return LastScene(in.area_width, in.area_height);
    }
    // Plan returns its cached result when the options, source and preview geometry are unchanged.
    const auto planned = scaler_.Plan(in.options, picture.width, picture.height, picture.chroma_format,
                                      in.preview_width, in.preview_height);
    // PlanAgain plans nothing for this result, so Plan runs again on each paint while the size
    // stays zero.
    if (planned == PreviewScaler::PlanResult::kNoPreviewSize) {
        HostShowError(LangText(kLangErrorSection, kLangInvalidDimension));
        return LastScene(in.area_width, in.area_height);
    }
    // kNoSource still goes through Scale, which fills the planes with the band values.
    scaler_.Scale(picture, planes_);
    if (!ConvertPreviewPlanes(planes_, &image_))
        return LastScene(in.area_width, in.area_height);
    has_image_ = true;
    crop_view_ = false;
    ratio_ = in.options.ratio;
    return LastScene(in.area_width, in.area_height);
}

PreviewScene PreviewPainter::ShowPlanes(const PreviewPlanes& planes, int ratio, int areaWidth, int areaHeight)
{
    // If the conversion fails, the previous picture and its mode stay in force.
    if (ConvertPreviewPlanes(planes, &image_)) {
        has_image_ = true;
        crop_view_ = false;
        ratio_ = ratio;
    }
    return LastScene(areaWidth, areaHeight);
}

bool EngineCurrentPicture(SourcePicture* picture)
{
    QueuedFrame frame;
    int width = 0, height = 0;
    // Every plane pointer must be present. On false, `picture` is left untouched.
    if (!EngineCurrentFrame(&frame, &width, &height) || !frame.Y || !frame.U || !frame.V)
        return false;
    picture->plane[0] = frame.Y;
    picture->plane[1] = frame.U;
    picture->plane[2] = frame.V;
    picture->width = width;
    picture->height = height;
    // The chroma format is read from the engine separately from the frame.
    picture->chroma_format = EngineGetChromaFormat();
    return true;
}
