// The built-in MPEG path: writer options from the output settings, scaled
// pictures into the writer.
#include "app/core/mpeg_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/core/picture_shape.h"

namespace {

// The settings' MpegStream and the writer's stream type are numbered apart
// (the settings' 2 is AVI, the writer's 2 an SVCD without padding range), so
// they are matched by name. The AVI values get a type the writer refuses: it
// has no AVI stream.
int32_t MpegWriterTypeFor(int32_t mpegStream)
{
    switch (mpegStream) {
    case kMpegStreamVcd:
        return kMpegWriterVcd;
    case kMpegStreamSvcd:
        return kMpegWriterSvcd;
    default:
        return -1;
    }
}

bool HasBars(const FrameBars& bars) { return bars.left || bars.top || bars.right || bars.bottom; }

// `picture` copied into `frame` (width x height) between the bars. The frame
// is sized, and its bars filled, only when its size or chroma format changes.
void PlaceBetweenBars(const PreviewPlanes& picture, const FrameBars& bars, int width, int height, uint8_t lumaFill,
                      PreviewPlanes& frame)
{
    const int format = picture.chroma_format;
    const int chromaWidth = ChromaWidth(width, format), chromaHeight = ChromaHeight(height, format);
    if (frame.width != width || frame.height != height || frame.chroma_format != format || frame.y.empty()) {
        frame.width = width;
        frame.height = height;
        frame.chroma_format = format;
        frame.y.assign(static_cast<size_t>(width) * height, lumaFill);
        frame.u.assign(static_cast<size_t>(chromaWidth) * chromaHeight, 128);
        frame.v.assign(frame.u.size(), 128);
    }
    const std::vector<uint8_t>* from[3] = {&picture.y, &picture.u, &picture.v};
    std::vector<uint8_t>* to[3] = {&frame.y, &frame.u, &frame.v};
    for (int plane = 0; plane < 3; ++plane) {
        const bool chroma = plane > 0;
        const int rows = chroma ? ChromaHeight(picture.height, format) : picture.height;
        const int columns = chroma ? ChromaWidth(picture.width, format) : picture.width;
        const int stride = chroma ? chromaWidth : width;
        const int top = chroma ? ChromaHeight(bars.top, format) : bars.top;
        const int left = chroma ? ChromaWidth(bars.left, format) : bars.left;
        for (int y = 0; y < rows; ++y)
            std::memcpy(to[plane]->data() + static_cast<size_t>(top + y) * stride + left,
                        from[plane]->data() + static_cast<size_t>(y) * columns, columns);
    }
}

}  // namespace

MpegFrameShape MpegWriterFrameShape(int32_t writerType, const PreviewOptions& scaling, double sourceAspect, int width,
                                    int height)
{
    MpegFrameShape shape;
    if (writerType != kMpegWriterVcd) {
        shape.widescreen = MpegPicturesWidescreen(scaling, sourceAspect);
        return shape;
    }
    // Pictures of unknown shape fill the frame, as before.
    const double aspect = ScaledPicturesAspect(scaling, sourceAspect);
    if (!(aspect > 0))
        return shape;
    PictureGeometry g;
    g.source_width = g.frame_width = width;
    g.source_height = g.frame_height = height;
    g.source_aspect = aspect;
    const PictureShape fitted = FitPictureShape(g, OutputShapeRule(ShapeOutput{"vcd", "mpeg1video"}, width, height));
    shape.bars = FrameBars{fitted.bar_left, fitted.bar_top, fitted.bar_right, fitted.bar_bottom};
    return shape;
}

MpegWriterOptions MpegOptionsFromSettings(const OutputSettings& output, const std::string& path, int width, int height,
                                          double frameRate, int chromaFormat)
{
    MpegWriterOptions o;
    o.path = path;
    o.type = MpegWriterTypeFor(output.MpegStream);
    o.width = width;
    o.height = height;
    o.searchLevel = output.MotionSearch;
    o.cpuKind = output.Cpu;
    o.idctKind = output.Dct;
    o.vbvBufferSize = output.Vbv;
    o.chromaFormat = chromaFormat;
    o.videoKbps = output.VideoBitRate;
    o.maxVideoKbps = output.MaxVideoBitRate;
    o.audioBitrateIndex = output.AudioBitRate;
    o.frameRate = frameRate;
    o.paddMin = output.PaddMin;
    o.paddMax = output.PaddMax;
    o.muxRateFactor = output.MuxRate * 0.01 + 1;
    o.overWrite = output.OverWrite;
    o.pulldown = output.Pulldown;
    o.flatNonIntraMatrix = output.QuantMat;
    return o;
}

double ScaledPicturesAspect(const PreviewOptions& scaling, double sourceAspect)
{
    if (scaling.ratio != kRatioFull && scaling.ratio != kRatioCrop)
        return 4.0 / 3;
    if (!(sourceAspect > 0))
        return 0;
    if (scaling.ratio == kRatioFull)
        return sourceAspect;
    const double width = std::clamp(scaling.crop_x2, 0.0, 1.0) - std::clamp(scaling.crop_x1, 0.0, 1.0);
    const double height = std::clamp(scaling.crop_y2, 0.0, 1.0) - std::clamp(scaling.crop_y1, 0.0, 1.0);
    return width > 0 && height > 0 ? sourceAspect * width / height : 0;
}

bool MpegPicturesWidescreen(const PreviewOptions& scaling, double sourceAspect)
{
    // The nearer of the two display shapes the formats have (the geometric
    // middle of 4:3 and 16:9).
    return ScaledPicturesAspect(scaling, sourceAspect) >= std::sqrt(4.0 / 3 * 16.0 / 9);
}

int MpegWriterWritePlanes(const PreviewPlanes& planes, const int16_t* pcm, int pcmCount)
{
    // The writer reads the planes only; QueuedFrame carries them as the engine hands them.
    QueuedFrame frame;
    frame.Y = const_cast<uint8_t*>(planes.y.data());
    frame.U = const_cast<uint8_t*>(planes.u.data());
    frame.V = const_cast<uint8_t*>(planes.v.data());
    frame.Width = planes.width;
    frame.Height = planes.height;
    return MpegWriterWriteFrame(frame, planes.width, planes.height, pcm, pcmCount);
}

MpegPictureFeed::MpegPictureFeed(const PreviewOptions& options, int width, int height, const FrameBars& bars)
    : options_(options),
      bars_(bars),
      width_(width),
      height_(height)
{}

int MpegPictureFeed::Write(const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    // What the bars leave of the frame (all of it without bars).
    scaler_.Plan(options_, picture.width, picture.height, picture.chroma_format, width_ - bars_.left - bars_.right,
                 height_ - bars_.top - bars_.bottom);
    if (HasBars(bars_)) {
        scaler_.Scale(picture, picture_);
        PlaceBetweenBars(picture_, bars_, width_, height_, LumaFillValue(options_), planes_);
    } else {
        scaler_.Scale(picture, planes_);
    }
    return MpegWriterWritePlanes(planes_, pcm, pcmCount);
}
