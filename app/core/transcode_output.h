// The set-up half of the transcoding driver: preparing the options record for
// a run, creating the output container with its video and audio streams and
// their encoder contexts, opening the file, and closing everything again.
// Failures only set the record's error_code; nothing here shows a message.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/core/opt_block.h"
#include "app/core/transcode_file.h"
#include "mpegenc/common/ffmpeg_holders.h"

// Codes of this driver beyond the record's own list.
constexpr int kOptErrOutputIsInput = 9;    // the output file is one of the job's input files
constexpr int kOptErrTooManyOutputs = 10;  // the record's list of output files is full
constexpr int kOptErrWriteFailed = 11;     // writing the output failed
// A job that read a damaged input still writes its file with what could be
// read; its code says what was lost.
constexpr int kOptErrInputEndedEarly = 12;  // the input ended before the end of its title
constexpr int kOptErrInputDamaged = 13;  // damaged sectors or cells of the input were skipped, or its video was damaged
// No picture could be read (the input was gone by the time it was read): no
// file is put in place.
constexpr int kOptErrNothingRead = 34;

// One stream of the output container with the encoder context that feeds it.
struct OutputEncoder {
    AVStream* stream = nullptr;
    const AVCodec* codec = nullptr;  // null for a stream-copy stream or an unknown id
    AVCodecContextPtr context;
    enum AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    bool stream_copy = false;
    float quality = 0;  // the stream's fixed quality (lambda), 0 when none
};

// What OpenOutputFile builds beside the container: the encoder contexts of
// its streams, the container options for avformat_write_header, and the
// temporary files the containers write until CommitOutputFiles.
struct OutputEncoders {
    std::vector<OutputEncoder> streams;
    AVDictionaryPtr muxer_options;
    std::vector<PendingFile> files;
    std::string error_text;  // what OpenOutputFile's last failure was, when it knows more than the code
    // Forgets everything; files not committed are removed.
    void Clear()
    {
        streams.clear();
        muxer_options.reset();
        files.clear();
    }
};

// One rate-control override group.
struct RcOverrideGroup {
    int start_frame;
    int end_frame;
    int qscale;
    float quality_factor;
};

// Y, Cb, Cr of an RGB colour (red in bits 0-7, green 8-15, blue 16-23).
std::array<int, 3> PadColorFromRgb(uint32_t rgb);
// "start,end,q" groups joined by "/"; false when a group lacks a number.
bool ParseRcOverride(const std::string& text, std::vector<RcOverrideGroup>& groups);
// The listed rate (ended by {0,0}) nearest to want that `accepts` takes; the
// first listed wins a tie. When it takes none, the nearest listed rate.
AVRational NearestListedRate(const AVRational* rates, AVRational want,
                             const std::function<bool(AVRational)>& accepts = {});
// Whether the encoder opens at this frame rate as the context is configured
// (strictness, picture size, pixel format) with the record's encoder options:
// a listed rate may still need a lower strictness (MPEG-1's 5, 10, 12 and 15
// frames per second are unofficial).
bool EncoderTakesRate(const AVCodec* codec, const AVCodecContext* configured, AVRational rate,
                      const AVDictionary* options);
// A line of text for a driver error code ("" for 0).
std::string OutputErrorText(int code);

void ResetEncoderOptions(OPT_BLOCK& record);
// Creates the container for record.output_file with its streams, opens a
// temporary file beside it (a device or FIFO is written directly) and
// collects the container options. inputs: every file of the job's source,
// which the output never replaces. The existing output is left untouched.
// With `atStart` the file the commit may replace is the one the record holds
// for the output (a record made when the run began, before its source was
// read), not the one at the name when the file is opened.
void OpenOutputFile(OPT_BLOCK& record, OutputEncoders& encoders, const std::vector<std::string>& inputs = {},
                    const PartsAtStart* atStart = nullptr);
void NewVideoStream(OPT_BLOCK& record, AVFormatContext* container, OutputEncoders& encoders);
void NewAudioStream(OPT_BLOCK& record, AVFormatContext* container, OutputEncoders& encoders);
// The message of a failed write of `file`: the catalogue's text, then the
// file and the system's reason for `averror` (an AVERROR; 0 when none is
// known: the text alone).
std::string WriteFailureText(const std::string& file, int averror);
// Closes every container's file (its last bytes written) and renames the
// temporary files over the output names, together (CommitTogether: a file
// at an output's name is replaced only with `replace` and only when it was
// there when the output was opened). False with the reason in *error.
bool CommitOutputFiles(OPT_BLOCK& record, OutputEncoders& encoders, bool replace, std::string* error);
// Frees the encoders, closes and frees every container of the record; a file
// not committed is removed and the file it would have replaced stays as it was.
void CloseOutputFiles(OPT_BLOCK& record, OutputEncoders& encoders);
