// The display shape of an output's picture (see picture_shape.h).
#include "app/core/picture_shape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The sample aspect ratio that shows a width x height frame at num:den.
AVRational FrameShown(int num, int den, int width, int height)
{
    return av_mul_q(AVRational{num, den}, AVRational{height, width});
}

// An even size near `size`, at least 2 and at most `limit`.
int EvenSize(double size, int limit)
{
    const int even = 2 * static_cast<int>(std::lround(size / 2));
    return std::clamp(even, 2, std::max(limit & ~1, 2));
}

}  // namespace

ShapeRule OutputShapeRule(const char* muxerName, bool squarePixels, int frameWidth, int frameHeight)
{
    ShapeRule rule;
    if (frameWidth <= 0 || frameHeight <= 0)
        return rule;
    const char* muxer = muxerName ? muxerName : "";
    auto shown = [&](int num, int den) { return FrameShown(num, den, frameWidth, frameHeight); };
    if (std::strcmp(muxer, "dvd") == 0 || std::strcmp(muxer, "svcd") == 0)
        rule.sample_aspects = {shown(4, 3), shown(16, 9)};
    else if (std::strcmp(muxer, "vcd") == 0)
        rule.sample_aspects = {shown(4, 3)};
    else if (squarePixels)
        rule.sample_aspects = {AVRational{1, 1}};
    return rule;
}

PictureShape FitPictureShape(const PictureGeometry& g, const ShapeRule& rule)
{
    PictureShape shape;
    const int croppedWidth = g.source_width - g.crop_left - g.crop_right;
    const int croppedHeight = g.source_height - g.crop_top - g.crop_bottom;
    if (croppedWidth <= 0 || croppedHeight <= 0 || g.frame_width <= 0 || g.frame_height <= 0)
        return shape;
    const double pictureSize = static_cast<double>(g.frame_height) / g.frame_width;
    // The display aspect of what is left of the source after cropping, or
    // the one the user set.
    const double sourceSample = g.source_aspect > 0 ? g.source_aspect * g.source_height / g.source_width : 1.0;
    const double shown = g.set_aspect > 0 ? g.set_aspect : sourceSample * croppedWidth / croppedHeight;
    const double ideal = shown * pictureSize;
    if (rule.sample_aspects.empty()) {
        shape.sample_aspect = av_d2q(ideal, 255);
        return shape;
    }
    auto distance = [ideal](AVRational r) { return std::fabs(std::log(av_q2d(r) / ideal)); };
    shape.sample_aspect = *std::min_element(rule.sample_aspects.begin(), rule.sample_aspects.end(),
                                            [&](AVRational a, AVRational b) { return distance(a) < distance(b); });
    // The display aspect of the picture area at that ratio.
    const double area = av_q2d(shape.sample_aspect) / pictureSize;
    if (std::fabs(std::log(shown / area)) <= std::log1p(kShapeTolerance))
        return shape;
    if (shown > area) {
        const int height = EvenSize(g.frame_height * area / shown, g.frame_height);
        shape.bar_top = ((g.frame_height - height) / 2) & ~1;
        shape.bar_bottom = g.frame_height - height - shape.bar_top;
    } else {
        const int width = EvenSize(g.frame_width * shown / area, g.frame_width);
        shape.bar_left = ((g.frame_width - width) / 2) & ~1;
        shape.bar_right = g.frame_width - width - shape.bar_left;
    }
    return shape;
}
