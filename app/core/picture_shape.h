// The display shape of an output's picture: the sample aspect ratio its
// stream says, chosen among those the output can say, and the bars that fit
// the source picture into the frame when none of them matches it, so that
// what is square on the source's display is square on the output's.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

// Where the picture comes from and where it goes: the source picture, the
// crop bands cut from it and the picture size inside the pad bands.
struct PictureGeometry {
    int source_width = 0, source_height = 0;
    double source_aspect = 0;  // display width / height of the whole source picture; 0: square samples
    int crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
    int frame_width = 0, frame_height = 0;
    double set_aspect = 0;  // the display aspect the user set for the picture; 0: none
};

// What an output's stream can say of its shape: the sample aspect ratios it
// can take; empty when it says any ratio exactly.
struct ShapeRule {
    std::vector<AVRational> sample_aspects;
};

// The output as far as its shape goes.
struct ShapeOutput {
    const char* muxer = nullptr;  // the container's short name ("dvd", "vcd", "avi" ...)
    const char* codec = nullptr;  // the video encoder's name ("mpeg1video" ...)
    bool square_pixels = false;   // for players that ignore the aspect field
};

// The shape of the encoded frame and where the picture lies in it.
struct PictureShape {
    AVRational sample_aspect{1, 1};
    // Bars inside the picture size (within the pads), on each side; even.
    int bar_left = 0, bar_top = 0, bar_right = 0, bar_bottom = 0;
};

// A picture of this shape is stretched rather than given bars: its display
// aspect and the nearest one the output can say differ by this fraction at most.
constexpr double kShapeTolerance = 0.03;

// The rule of an output: DVD and Super VideoCD show their frame at 4:3 or
// 16:9, VideoCD at 4:3; otherwise square samples for players that ignore
// the aspect field; else what the stream's codes can say: an MPEG-1 stream
// the sample shapes of its 14 pel aspect codes, an MPEG-2 stream square
// samples or its frame at 4:3, 16:9 or 2.21:1; else any ratio.
// frameWidth x frameHeight is the encoder's frame, pads included.
ShapeRule OutputShapeRule(const ShapeOutput& output, int frameWidth, int frameHeight);

// The shape of the frame: the sample aspect ratio of the rule nearest to
// the one that shows the picture at its shape (the cropped source's, or the
// display aspect the user set), and bars (letterbox or pillarbox) that keep
// that shape when the nearest is more than kShapeTolerance away.
PictureShape FitPictureShape(const PictureGeometry& geometry, const ShapeRule& rule);

// The width of a frame that takes the source's size (no size is set for it)
// inside pads of padWidth x padHeight: its own width when the output can say
// the picture's shape at it (FitPictureShape needs no bars), else the even
// width nearest to it at which one of the output's ratios shows the picture
// at its shape, so that the picture is scaled rather than shown squeezed
// (a half-width 16:9 title, 352x576 in 32:11 samples, is wider than any
// MPEG-1 code: it becomes 690x576 at the widest code, 0.6735).
int SourceSizedFrameWidth(const PictureGeometry& geometry, const ShapeOutput& output, int padWidth, int padHeight);
