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

// The sample shapes of MPEG-1's pel aspect codes 1 to 14: the height of a
// sample over its width, in ten-thousandths.
constexpr int kMpeg1PelHeights[] = {10000, 6735, 7031,  7615,  8055,  8437,  8935,
                                    9157,  9815, 10255, 10695, 10950, 11575, 12015};

// The widest frame SourceSizedFrameWidth gives: what MPEG's 12-bit size
// field holds.
constexpr int kWidestFrame = 4095;

// The display aspect of the picture: what the crop leaves of the source, or
// the one the user set; 0 when the crop leaves nothing.
double PictureAspect(const PictureGeometry& g)
{
    const int croppedWidth = g.source_width - g.crop_left - g.crop_right;
    const int croppedHeight = g.source_height - g.crop_top - g.crop_bottom;
    if (croppedWidth <= 0 || croppedHeight <= 0)
        return 0;
    if (g.set_aspect > 0)
        return g.set_aspect;
    const double sourceSample = g.source_aspect > 0 ? g.source_aspect * g.source_height / g.source_width : 1.0;
    return sourceSample * croppedWidth / croppedHeight;
}

bool HasBars(const PictureShape& shape)
{
    return shape.bar_left || shape.bar_top || shape.bar_right || shape.bar_bottom;
}

}  // namespace

ShapeRule OutputShapeRule(const ShapeOutput& output, int frameWidth, int frameHeight)
{
    ShapeRule rule;
    if (frameWidth <= 0 || frameHeight <= 0)
        return rule;
    const char* muxer = output.muxer ? output.muxer : "";
    const char* codec = output.codec ? output.codec : "";
    auto shown = [&](int num, int den) { return FrameShown(num, den, frameWidth, frameHeight); };
    if (std::strcmp(muxer, "dvd") == 0 || std::strcmp(muxer, "svcd") == 0) {
        rule.sample_aspects = {shown(4, 3), shown(16, 9)};
    } else if (std::strcmp(muxer, "vcd") == 0) {
        rule.sample_aspects = {shown(4, 3)};
    } else if (output.square_pixels) {
        rule.sample_aspects = {AVRational{1, 1}};
    } else if (std::strcmp(codec, "mpeg1video") == 0) {
        for (const int height : kMpeg1PelHeights)
            rule.sample_aspects.push_back(height == 10000 ? AVRational{1, 1} : AVRational{10000, height});
    } else if (std::strcmp(codec, "mpeg2video") == 0) {
        rule.sample_aspects = {AVRational{1, 1}, shown(4, 3), shown(16, 9), shown(221, 100)};
    }
    return rule;
}

PictureShape FitPictureShape(const PictureGeometry& g, const ShapeRule& rule)
{
    PictureShape shape;
    const double shown = PictureAspect(g);
    if (shown <= 0 || g.frame_width <= 0 || g.frame_height <= 0)
        return shape;
    const double pictureSize = static_cast<double>(g.frame_height) / g.frame_width;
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

int SourceSizedFrameWidth(const PictureGeometry& g, const ShapeOutput& output, int padWidth, int padHeight)
{
    auto fits = [&](int width) {
        PictureGeometry at = g;
        at.frame_width = width;
        return !HasBars(FitPictureShape(at, OutputShapeRule(output, width + padWidth, g.frame_height + padHeight)));
    };
    const double shown = PictureAspect(g);
    if (shown <= 0 || g.frame_width <= 0 || g.frame_height <= 0 || fits(g.frame_width))
        return g.frame_width;
    // Each ratio the output can say shows the picture at its shape at one
    // width. Ratios that follow the frame's width (MPEG-2's 4:3 and 16:9)
    // show every width at their own shape, so they never fit here.
    int best = g.frame_width;
    double bestChange = HUGE_VAL;
    const ShapeRule rule = OutputShapeRule(output, g.frame_width + padWidth, g.frame_height + padHeight);
    for (const AVRational ratio : rule.sample_aspects) {
        const int width = EvenSize(shown * g.frame_height / av_q2d(ratio), kWidestFrame);
        const double change = std::fabs(std::log(static_cast<double>(width) / g.frame_width));
        if (change < bestChange && fits(width)) {
            best = width;
            bestChange = change;
        }
    }
    return best;
}
