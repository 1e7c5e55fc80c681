// Split mode 6 (by cells) into AVI files: a title converted segment by
// segment (each a list of chapters, CellSegments) into one numbered AVI file
// (and WAV file) per segment by the AVI writer, when MpegStream is above 1.
// The pictures are scaled to the output size (OutputSettings Width x Height)
// and converted to the writer's input format (ExportYUV); the PCM goes with
// them. Two-pass video runs each segment twice, the first pass measuring.
//
// AviSegmentWriter is the writer as the conversion window's segment loop
// opens, feeds and closes it; ConvertCellListAvi is that loop for AVI output
// with preview, progress and stop through the conversion view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/preview_scaler.h"
#include "engine/engine.h"

// One segment file as the writer opens it.
struct AviSegmentRequest {
    std::string file_name;
    int pass = 0;               // 0 or 1
    int passes = 1;             // 2: two-pass video
    int audio_mode = 0;         // DoAviAudio for a one-pass run or the second pass, else 0
    int width = 0, height = 0;  // the pictures' size
    int frame_rate_index = 2;   // InputSettings FrameRate
    const OutputSettings* settings = nullptr;  // OverWrite, DoAviVideo, ExportYUV, the compressor and its states
};

// The AVI writer over planar pictures: Open is AVIInitEnc, WriteFrame
// converts the planes by ExportYUV and calls AVIWriteFrame, Close is
// AVIEndEnc. A false result has shown its box (or the user declined to
// replace a file); AviWriterErrorText says why.
class AviSegmentWriter {
public:
    bool Open(const AviSegmentRequest& request);
    // Planes of the segment's size in their chroma format (ignored without
    // video) with the PCM due with them; false ends the file (stopped, or
    // failed when AviWriterFailed()).
    bool WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount);
    // Completes the file; false when it could not be completed.
    bool Close();

private:
    std::vector<uint8_t> picture_;
    int input_format_ = 1;
    int width_ = 0, height_ = 0;
    bool video_ = false;
};

struct AviCellListJob {
    const OutputSettings* output = nullptr;  // the window's OutputCopy
    const TitleInfo* title = nullptr;        // the title the engine has open
    FrameSource* source = nullptr;
    ConversionView* view = nullptr;
    int frame_rate_index = 2;
    int engine_state = 1;                    // the window's EngineState at the start
    int render = 0;                          // preview every render pictures; 0 none
    PreviewOptions preview_options;          // how pictures are scaled to the output size
};

struct AviCellListResult {
    int files = 0;         // segment files opened (each pass counts)
    int frames = 0;        // pictures written
    bool stopped = false;  // the user stopped the run
    bool failed = false;   // a file was refused or a write failed: the run ended there
    std::string text;      // why it failed
    int engine_state = 0;  // EngineState afterwards
};

// ConvertCellList for AVI output: every segment (and pass) into its file, the
// chapters of a segment in their order, a chapter that does not follow the
// one before sought first, each chapter's seconds of pictures taken from the
// source. A refusal or failure of the writer stops the whole run.
AviCellListResult ConvertCellListAvi(AviCellListJob& job);
