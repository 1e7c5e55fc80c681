// The built-in MPEG path: writer options from the output settings, scaled
// pictures into the writer.
#include "app/core/mpeg_output.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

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

MpegPictureFeed::MpegPictureFeed(const PreviewOptions& options, int width, int height)
    : options_(options),
      width_(width),
      height_(height)
{}

int MpegPictureFeed::Write(const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    scaler_.Plan(options_, picture.width, picture.height, picture.chroma_format, width_, height_);
    scaler_.Scale(picture, planes_);
    return MpegWriterWritePlanes(planes_, pcm, pcmCount);
}
