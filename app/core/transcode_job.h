// The encode job: the checked clip ranges of the conversion window are taken
// from a frame source and encoded into the file that OpenOutputFile opened.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/codec_log_sink.h"
#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/opt_block.h"
#include "app/core/preview_scaler.h"
#include "app/core/transcode_output.h"
#include "mpegenc/common/ffmpeg_run_holders.h"

// One merged clip range: where the input is sought and the seconds it covers.
// A range by time is sought to its start second by the source's own clocks
// (the picture shown at that time comes first); any other range (a chapter's
// cells) at its start sector as it is.
struct ClipRange {
    uint32_t start_sector = 0;
    double start_second = 0;
    double end_second = 0;
    bool by_time = false;
};

// The job's frame rate by the input settings' FrameRate value: 0 = 23.976,
// 1 = 24, 2 = 25, 3 = 29.97, 4 = 30 (others: 25).
AVRational JobFrameRate(int frameRateIndex);
// seconds x the job's frame rate, truncated (a millionth of a frame below a
// whole number counts as that number).
int SecondsToFrames(double seconds, int frameRateIndex);

using LogCallback = void (*)(void*, int, const char*, va_list);

// What the conversion window hands to the worker for one job.
struct EncodeJob {
    OPT_BLOCK* record = nullptr;
    std::vector<ClipRange> ranges;  // already merged, in list order
    FrameSource* source = nullptr;
    ConversionView* view = nullptr;
    int frame_rate_index = 2;                                         // the input settings' FrameRate
    double title_seconds = 0;                                         // the title's length
    int engine_state = 1;                                             // the window's EngineState at the start
    EngineStreamMode stream_mode = EngineStreamMode::kVideoAndAudio;  // audio only: no preview
    int render = 0;                                                   // preview every render frames; 0 none
    int preview_width = 0, preview_height = 0;
    PreviewOptions preview_options;        // how the preview is scaled (PreviewOptionsFrom)
    std::vector<std::string> input_files;  // never replaced by the output
    // The codec log's callback, installed while encoders open and the header is
    // written; restored to the callback the library had before. Null: left alone.
    LogCallback codec_log = nullptr;
    LogCallback saved_log = nullptr;
    CodecLogSink option_log;  // reports of options an encoder ignores
    // Threads the conversion may keep busy: 0 as many as the machine has
    // cores; 1 converts on the calling thread alone. With more, the calling
    // thread decodes while each stream encodes on a thread of its own (a
    // scaled video stream prepares its pictures on another) and one more
    // writes the file: the same frames and samples, and the same file when
    // every encoder is single-threaded. A video encoder with slice threads
    // gets some of them for a large picture.
    int threads = 0;
    // A stop abandons the output: nothing is put in place and the temporary
    // files are removed (a program stopped by a signal). Otherwise a stopped
    // job keeps what it converted as a whole file.
    bool discard_when_stopped = false;
    // False: a file that appeared at the output's name while the job ran is
    // not replaced, and the job fails (a command-line run without --overwrite).
    bool replace_existing = true;
    // What was at the output's name when the run began, before its source
    // was read (null: what is there when the output is opened): a file that
    // takes the output's place meanwhile is not replaced.
    const PartsAtStart* output_at_start = nullptr;
};

// The job's code for it: kOptErrInputEndedEarly, kOptErrInputDamaged or 0.
int InputDamageCode(const InputDamage& damage);
// Adds what one stretch of reading lost to the run's total (the first
// skipped sector and the early end are those met first).
void AddInputDamage(InputDamage& total, const InputDamage& range);

struct EncodeJobResult {
    int code = 0;      // the record's error_code (0 on success)
    std::string text;  // the failure's text ("" on success)
    int frames = 0;    // source frames converted
    // What the output's video stream holds: the pictures written and their
    // rate (0/1 for an output without video).
    int64_t written_frames = 0;
    AVRational written_rate{0, 1};
    bool stopped = false;  // the user stopped the job
    bool trailer_written = false;
    InputDamage damage;  // what the input lost over all the ranges
    // A range by time started where the source's clocks could not place its
    // time: at the estimate from the sectors.
    bool estimated_start = false;
    // Pictures missing at the start of ranges by time: the first picture
    // that decodes where a range starts is shown after its start time (a
    // cell whose first pictures lean on a cell that does not play before it).
    int missing_start_pictures = 0;
};

EncodeJobResult RunEncodeJob(EncodeJob& job);

// -10 log10(x); infinity for 0.
double PsnrDb(double x);
