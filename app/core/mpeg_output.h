// The built-in MPEG path as the application drives it: the MPEG writer's
// options from the output settings, pictures of a title scaled to the output
// size by the preview scaler and handed to the writer with their PCM, and the
// split mode by cells, in which every segment of a title (by default every
// chapter) becomes one numbered VCD or SVCD file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Scales each picture to the output size (one plan for the whole title) and
// hands it to the open MPEG writer.
class MpegPictureFeed {
public:
    MpegPictureFeed(const PreviewOptions& options, int width, int height);
    // MpegWriterWriteFrame of the scaled picture: 1 taken, 0 the output ended.
    int Write(const SourcePicture& picture, const int16_t* pcm, int pcmCount);
    // The last picture as written (for the preview).
    const PreviewPlanes& planes() const { return planes_; }

private:
    PreviewOptions options_;
    PreviewScaler scaler_;
    PreviewPlanes planes_;
    int width_, height_;
};

// Split mode 6, MPEG branch (OutputSettings MpegStream 0 or 1): what the
// conversion window hands its worker.
struct CellListJob {
    const OutputSettings* output = nullptr;  // the window's OutputCopy (LastOutput names the first file)
    const TitleInfo* title = nullptr;        // the title the engine has open
    FrameSource* source = nullptr;
    ConversionView* view = nullptr;          // preview, progress and Stop; may be null
    int frame_rate_index = 2;                // InputSettings FrameRate
    int chroma_format = 1;                   // of the engine's pictures
    int width = 0, height = 0;               // picture size of the files (multiples of 16)
    PreviewOptions scaling;                  // how pictures reach that size
    int render = 0;                          // a preview every this many pictures; 0 none
    int engine_state = 1;                    // the window's EngineState at the start
    std::vector<std::string> input_files;    // the source's files, never replaced
};

struct CellListResult {
    std::vector<std::string> files;  // the files completed, in segment order
    int frames = 0;                  // pictures handed to the writer
    bool stopped = false;            // the user stopped the run (the current file is complete)
    bool failed = false;             // a file failed (its message was shown; it was not put in place)
    int engine_state = 0;            // the engine state at the end
};

// ConvertCellList: for every segment of CellSegments (by default each chapter)
// the engine is sought to the segment's first chapter, SecondsToFrames of each
// chapter's length in pictures are taken, scaled and written into the
// segment's file (SegmentFileName: LastOutput, then "_02.mpg", "_03.mpg" ...),
// which is closed after its last chapter. Progress counts the pictures of all
// segments; Stop (the view's, or the engine's MpegWriterStop) ends the run
// with the current file complete. A segment whose file the writer refuses is
// skipped and the next one tried.
CellListResult ConvertCellListMpeg(CellListJob& job);
