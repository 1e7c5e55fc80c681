// The AVI writer's state and the calls its files share (see avi_writer.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mpegenc/avi/avi_holders.h"
#include "mpegenc/avi/avi_writer.h"
#include "platform/pending_file.h"

// The video stream of one part.
struct AviVideoStream {
    const AVCodec* codec = nullptr;
    AviCodecPtr encoder;
    AVStream* stream = nullptr;  // null in a first pass of two (nothing is written)
    AviPacketPtr packet;
    // Picture conversion: RGB pictures go back to the YUV they were made from
    // (to_source into `source`), then to the encoder's format (to_encoder into
    // `frame`); a stage that changes nothing is left out.
    AviSwsPtr to_source;
    AviSwsPtr to_encoder;
    AviFramePtr source;      // 4:2:0 YUV of RGB pictures
    AviFramePtr frame;       // what the encoder takes
    bool lift_luma = false;  // 32-bit RGB was made with luma less 16
    bool bottom_up = false;  // the encoder's RGB rows are stored bottom-up
    int64_t next_pts = 0;
    // Two-pass statistics: written in the first pass, read in the second.
    std::FILE* stats_out = nullptr;
    PendingFile stats_file;
    AviBlockPtr stats_in;
};

// The compressed audio stream of one part (MP3 or a codec of the table).
struct AviAudioStream {
    AviCodecPtr encoder;
    AVStream* stream = nullptr;
    AviSwrPtr convert;  // interleaved 16-bit to the encoder's sample format
    AviFifoPtr fifo;    // samples waiting for a whole encoder frame
    AviFramePtr frame;
    AviPacketPtr packet;
    uint8_t** staging = nullptr;  // converted samples of one picture
    int staging_samples = 0;      // capacity of the staging planes
    int64_t next_pts = 0;         // samples sent to the encoder
};

// The WAV file of one part.
struct AviWavFile {
    std::FILE* file = nullptr;  // the temporary file
    PendingFile pending;
    uint64_t data_bytes = 0;
};

struct AviWriterState {
    // Of the open output.
    AviOutputParams params;
    std::string base_path;
    bool open = false;
    bool skip_exists = false;   // replace existing files without asking
    bool measure_only = false;  // the first pass of two: statistics, no files
    int part_number = 1;
    int frames_written = 0;    // across parts, compared with the frame limit
    int frame_index = 0;       // within the current part
    uint64_t video_bytes = 0;  // of the current part
    uint64_t audio_bytes = 0;
    uint64_t finished_bytes = 0;  // of the parts before it
    std::string avi_name, wav_name;
    AviContainerPtr container;
    PendingFile avi_file;
    AviVideoStream video;
    AviAudioStream audio;
    AviWavFile wav;
    std::vector<PendingFile> held;  // files of completed parts waiting to be put in place
    PartsAtStart parts_at_start;    // what was at the parts' names when the output began
    bool default_state = false;     // the stored state did not fit: the user chose the defaults
    bool failed = false;
    std::string error_text;
    // The system's reason (an AVERROR) of the last write of a file that
    // failed, 0 when none is known: said after the file's name.
    int write_error = 0;

    // Kept across outputs.
    int sample_rate = 44100;
    uint64_t wav_data_limit = kAviWavDataLimit;
};
AviWriterState& AviWriter();

// Shows a failure (caption "Error", or the language file's error caption for
// its texts) and records it as the output's error. Returns false.
bool AviFail(AviWriterState& s, const std::string& text);
bool AviFailLang(AviWriterState& s, LangErrorText id, const std::string& detail = {});
// The detail of a failed write of `file`: its name, and the system's reason
// where s.write_error holds one ("film.avi: No space left on device").
std::string AviWriteFailure(const AviWriterState& s, const std::string& file);

// The video stream: opened into the container (or alone in a measuring pass),
// fed one picture, drained at the end of the part, released.
bool AviOpenVideo(AviWriterState& s);
bool AviWriteVideo(AviWriterState& s, const uint8_t* picture);
bool AviFinishVideo(AviWriterState& s);
void AviReleaseVideo(AviVideoStream& v);

// The compressed audio stream.
bool AviOpenAudio(AviWriterState& s);
bool AviWriteAudio(AviWriterState& s, const int16_t* pcm, int values);
bool AviFinishAudio(AviWriterState& s);
void AviReleaseAudio(AviAudioStream& a);

// The WAV file.
bool AviCreateWav(AviWriterState& s);
bool AviWriteWav(AviWriterState& s, const int16_t* pcm, int values);
bool AviFinishWav(AviWriterState& s);
void AviReleaseWav(AviWavFile& w);

// Sends a frame (null: drains) to an encoder and writes every packet it gives
// into the stream (no stream: counted only); `bytes` grows by their sizes.
bool AviEncodeAndWrite(AviWriterState& s, AVCodecContext* encoder, AVStream* stream, AVPacket* packet,
                       const AVFrame* frame, uint64_t* bytes, std::FILE* stats);
