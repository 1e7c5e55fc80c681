// Split mode 6 (by cells): a title converted chapter by chapter into numbered
// files by the built-in writers (the MPEG writer, or the AVI writer when
// MpegStream is above 1) instead of the transcoding driver. Each segment is a
// list of programs (chapters); CellSegments gives them (every chapter one
// segment when the settings name none) and SegmentFileName their files.
//
// The loop reaches the writers through CellSegmentWriter (segment_writers.h
// has the two real ones), so that tests can run it over a recording writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/preview_scaler.h"
#include "engine/engine.h"

// One file of a segment, as the writer opens it.
struct SegmentOpen {
    std::string file_name;
    bool avi = false;           // MpegStream above 1: the AVI writer, else the MPEG writer
    int pass = 0;               // 0 or 1
    int passes = 1;             // 2: two-pass AVI video
    int audio_mode = 0;         // AVI: DoAviAudio for a one-pass run or the second pass, else 0
    int width = 0, height = 0;  // the pictures' size: OutputSettings Width x Height
    int frame_rate_index = 2;   // InputSettings FrameRate
    int chroma_format = 1;      // of the pictures handed to WriteFrame (1 4:2:0, 3 4:4:4)
    int pcm_rate = 44100;       // the PCM handed to WriteFrame: its rate and channel count
    int pcm_channels = 2;
    bool widescreen = false;    // the pictures are anamorphic 16:9 (MpegPicturesWidescreen)
    double display_aspect = 0;  // how the pictures are shown (ScaledPicturesAspect); 0 unknown
    const std::vector<std::string>* protected_files = nullptr;  // the source's files: never replaced
    const OutputSettings* settings = nullptr;                   // bit rates, codec state, ExportYUV ...
};

// The built-in writers as split mode 6 uses them: MpegWriterOpen or
// AVIInitEnc, MpegWriterWriteFrame or AVIWriteFrame (the AVI writer converts
// the planes by ExportYUV itself), MpegWriterClose or AVIEndEnc. The writers
// tell the user why whenever they refuse or fail, so the loop adds no box.
class CellSegmentWriter {
public:
    virtual ~CellSegmentWriter() = default;
    // False when the file is not written: refused (the writer's box said why)
    // or the user declined to replace an existing file.
    virtual bool Open(const SegmentOpen& segment) = 0;
    // One picture (planes of the segment's size, in its chroma format; empty
    // planes without video) with the PCM due with it. False ends the file:
    // stopped by the writer's stop flag (the file is complete), or failed.
    virtual bool WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount) = 0;
    // Completes the file (nothing to do when the writer ended it itself);
    // false when it could not be completed.
    virtual bool Close() = 0;
    // Whether the file ended by a failure (its box was shown).
    virtual bool Failed() const = 0;
};

struct CellListJob {
    const OutputSettings* output = nullptr;  // the window's OutputCopy (LastOutput names the first file)
    const TitleInfo* title = nullptr;        // the title the engine has open
    FrameSource* source = nullptr;
    ConversionView* view = nullptr;        // preview, progress and Stop; may be null
    CellSegmentWriter* writer = nullptr;   // the writer of OutputSettings MpegStream
    int frame_rate_index = 2;              // InputSettings FrameRate
    int chroma_format = 1;                 // of the engine's pictures
    int engine_state = 1;                  // the window's EngineState at the start
    int render = 0;                        // preview every render pictures; 0 none
    PreviewOptions preview_options;        // how pictures are scaled to the segment size
    std::vector<std::string> input_files;  // the source's files, never replaced
};

struct CellListResult {
    int segments = 0;                // segment files opened (each pass counts)
    int frames = 0;                  // pictures handed to the writer
    std::vector<std::string> files;  // the files completed, in segment order
    bool stopped = false;            // the user (or the writer's stop flag) stopped the run; the file is complete
    bool failed = false;             // a file did not open, a write failed or a file was not completed
    bool reported = false;           // the failure's box was shown by the writer
    std::string text;                // why it failed, or what the input lost
    InputDamage damage;              // what the input lost over all segments (the text says it)
    int engine_state = 0;            // EngineState afterwards
};

// ConvertCellList: every segment (and pass) into its file, the programs of a
// segment in their order, a program that does not follow the one before
// sought first, each program's seconds of pictures taken from the source,
// scaled to the segment size and handed to the writer. Progress counts the
// pictures of all segments and passes. A stop ends the run with the current
// file complete; a file the writer refuses or fails ends the run.
CellListResult ConvertCellList(CellListJob& job);
