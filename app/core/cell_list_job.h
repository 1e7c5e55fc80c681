// Split mode 6 (by cells): a title converted chapter by chapter into numbered
// files by the built-in writers (the MPEG writer, or the AVI writer when
// MpegStream is above 1) instead of the transcoding driver. Each segment is a
// list of programs (chapters); CellSegments gives them (every chapter one
// segment when the settings name none) and SegmentFileName their files.
//
// The writers are reached through CellSegmentWriter, so that the loop runs
// without them: a run with no writer says so in a box and writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/preview_scaler.h"
#include "engine/engine.h"

// One file of a segment, as the writer opens it.
struct SegmentOpen {
    std::string file_name;
    bool avi = false;       // MpegStream above 1: the AVI writer, else the MPEG writer
    int pass = 0;           // 0 or 1
    int passes = 1;         // 2: two-pass AVI video
    int audio_mode = 0;     // AVI: DoAviAudio for a one-pass run or the second pass, else 0
    int width = 0, height = 0;  // the pictures' size: OutputSettings Width x Height
    int frame_rate_index = 2;   // InputSettings FrameRate
    const OutputSettings* settings = nullptr;  // bit rates, codec state, ExportYUV ...
};

// The built-in writers as split mode 6 uses them: MpegWriterOpen or
// AVIInitEnc, MpegWriterWriteFrame or AVIWriteFrame (the AVI writer converts
// the planes by ExportYUV itself), MpegWriterClose or AVIEndEnc.
class CellSegmentWriter {
public:
    virtual ~CellSegmentWriter() = default;
    // False when the file cannot be written (the writer has said why).
    virtual bool Open(const SegmentOpen& segment) = 0;
    // One picture (planes of the segment's size, in their chroma format) with
    // the PCM due with it; false ends the segment.
    virtual bool WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount) = 0;
    virtual void Close() = 0;
};

// The box of a run with no writer.
constexpr const char* kNoSegmentWriterText =
    "The built-in MPEG and AVI writers are not part of this build: a title cannot be split by chapters yet.";

struct CellListJob {
    const OutputSettings* output = nullptr;  // the window's OutputCopy
    const TitleInfo* title = nullptr;        // the title the engine has open
    FrameSource* source = nullptr;
    ConversionView* view = nullptr;
    CellSegmentWriter* writer = nullptr;     // null: no writer is built
    int frame_rate_index = 2;
    int engine_state = 1;                    // the window's EngineState at the start
    int render = 0;                          // preview every render frames; 0 none
    PreviewOptions preview_options;          // how pictures are scaled to the segment size
};

struct CellListResult {
    int segments = 0;      // segment files opened (each pass counts)
    int frames = 0;        // pictures handed to the writer
    bool stopped = false;  // the user stopped the run
    bool failed = false;   // a file did not open, a write failed, or no writer
    std::string text;      // why it failed
    int engine_state = 0;  // EngineState afterwards
};

// ConvertCellList: every segment (and pass) into its file, the programs of a
// segment in their order, a program that does not follow the one before
// sought first, each program's seconds of pictures taken from the source.
CellListResult ConvertCellList(CellListJob& job);
