// The built-in MPEG path as the application drives it: the MPEG writer's
// options from the output settings, and pictures scaled to the output size
// by the preview scaler and handed to the writer with their PCM (the
// mpeg_write tool, and split mode 6 through MpegSegmentWriter).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/preview_scaler.h"
#include "engine/engine.h"
#include "mpegenc/mpeg_writer.h"

// The writer's options as the conversion window opens it: stream type,
// motion search, CPU kind, IDCT, VBV size, bit rates, audio bitrate index,
// padding range, mux rate (MuxRate x 0.01 + 1), OverWrite, pulldown and
// quantiser matrix from the output settings; the rest as given.
MpegWriterOptions MpegOptionsFromSettings(const OutputSettings& output, const std::string& path, int width, int height,
                                          double frameRate, int chromaFormat);

// How pictures scaled with `scaling` from a source shown at `sourceAspect`
// (display width / height, 0 unknown) are shown, whatever size they are
// scaled to: the whole picture, or the crop of it, keeps its shape (0 when
// the source's is unknown); the banded treatments (letterbox, medium,
// pan-scan) make 4:3 pictures.
double ScaledPicturesAspect(const PreviewOptions& scaling, double sourceAspect);
// Whether such pictures are anamorphic 16:9 rather than 4:3: the whole
// picture of a 16:9 source, or a crop of it that keeps about that shape, is
// squeezed into the output size and must be shown at 16:9.
bool MpegPicturesWidescreen(const PreviewOptions& scaling, double sourceAspect);

// Bars around the picture in a frame, in luma samples; even.
struct FrameBars {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// How the writer's width x height frame shows pictures scaled with `scaling`
// from a source shown at `sourceAspect` (0 unknown): a Super VideoCD says
// 16:9 for pictures of about that shape (MpegPicturesWidescreen), else 4:3;
// a VideoCD always says 4:3, and pictures of another shape are scaled
// between bars that keep it, as the "VideoCD Format" profile does (a 16:9
// title into 352x288: 352x216 between bars of 36 rows).
struct MpegFrameShape {
    bool widescreen = false;
    FrameBars bars;
};
MpegFrameShape MpegWriterFrameShape(int32_t writerType, const PreviewOptions& scaling, double sourceAspect, int width,
                                    int height);

// MpegWriterWriteFrame of planes at the size of the open: 1 taken, 0 the
// output ended.
int MpegWriterWritePlanes(const PreviewPlanes& planes, const int16_t* pcm, int pcmCount);

// Scales each picture to the output size (one plan for the whole title),
// or to what the bars leave of it, and hands it to the open MPEG writer.
class MpegPictureFeed {
public:
    MpegPictureFeed(const PreviewOptions& options, int width, int height, const FrameBars& bars = {});
    // MpegWriterWriteFrame of the scaled picture: 1 taken, 0 the output ended.
    int Write(const SourcePicture& picture, const int16_t* pcm, int pcmCount);
    // The last picture as written (for the preview).
    const PreviewPlanes& planes() const { return planes_; }

private:
    PreviewOptions options_;
    PreviewScaler scaler_;
    PreviewPlanes planes_;
    PreviewPlanes picture_;  // the scaled picture that goes between the bars
    FrameBars bars_;
    int width_, height_;
};
