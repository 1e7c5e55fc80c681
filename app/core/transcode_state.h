// Per-stream and per-run state of the encode job, shared by the job loop and
// its video and audio output stages.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/core/transcode_job.h"
#include "app/core/transcode_picture.h"

struct OutputStreamState {
    OutputStreamState() = default;
    OutputStreamState(const OutputStreamState&) = delete;
    OutputStreamState& operator=(const OutputStreamState&) = delete;
    ~OutputStreamState()
    {
        if (log_file)
            std::fclose(log_file);
        if (resampled)
            av_freep(&resampled[0]);
        av_freep(&resampled);
    }

    int file_index = 0;
    int stream_index = 0;
    // The source frame being converted: its index since the start of the run
    // is the clock the stream keeps pace with (frames are dropped or repeated,
    // audio padded or trimmed against it).
    int64_t source_frame = 0;
    // Where the stream's packets go on a pipelined run: the stage's channel to
    // the muxer thread; -1 writes them to the container at once.
    int stage = -1;
    AVStream* stream = nullptr;
    OutputEncoder* encoder = nullptr;  // the stream's encoder context
    int encoding_needed = 0;
    int64_t frame_number = 0;  // video frames handed to the encoder
    int64_t sync_counter = 0;  // frames or samples produced, in encoder units
    AVPacketPtr packet;
    FILE* log_file = nullptr;  // pass-1 statistics, written to log_pending's temporary file
    PendingFile log_pending;
    AVBlockPtr stats_in;  // pass-2 statistics given to the encoder
    // Quality statistics of the last packet written (per-frame statistics).
    int last_quality = 0;
    int last_pict_type = 0;
    int64_t last_error = 0;

    // Video: the source region (crop bands) goes to the inner region of the
    // encoder picture (pad sizes); the rest is filled with the pad colour.
    int video_resample = 0, video_crop = 0, video_pad = 0;
    int top_band = 0, bottom_band = 0, left_band = 0, right_band = 0;
    // The picture size the bands were given for; a picture of another size
    // (the title changes its size) gets them scaled to its own.
    int band_width = 0, band_height = 0;
    int pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
    // The work picture's format when the picture is scaled, cropped or
    // padded (YUV 4:2:0 when padding, else the encoder's); none otherwise.
    AVPixelFormat work_format = AV_PIX_FMT_NONE;
    VideoPicture picture;  // where a run on one thread prepares each picture
    SwsContextPtr scaler;
    SwsContextPtr converter;
    int source_width = 0, source_height = 0;
    AVPixelFormat source_format = AV_PIX_FMT_NONE;
    AVFramePtr encode_copy;  // the reference to the prepared picture handed to the encoder
    // The frame-rate rule's count of frames sent and of their time stamp
    // (the encoder's own counts follow as it encodes them).
    int64_t planned_sync = 0;
    int64_t planned_frames = 0;

    // Audio: source PCM -> resampler -> FIFO of encoder samples -> frames.
    int audio_resample = 0;
    SwrContextPtr resampler;
    AVAudioFifoPtr fifo;
    AVFramePtr audio_frame;
    uint8_t** resampled = nullptr;  // av_samples_alloc'd planes
    int resampled_capacity = 0;     // samples per channel
    int input_rate = 0, input_channels = 0;
    std::vector<int16_t> padding;     // silence put in front of the first PCM
    int audio_start = 1;              // no PCM of this stream has been written yet
    std::vector<int16_t> pcm_volume;  // PCM with the volume applied
};

class PipelineQueues;

// Everything of one running job.
struct JobRun {
    EncodeJob& job;
    OPT_BLOCK& record;
    OutputEncoders encoders;
    AVFormatContext* container = nullptr;
    std::vector<std::unique_ptr<OutputStreamState>> states;
    AVRational frame_rate{25, 1};  // the job's source frame rate
    int64_t frame_index = 0;       // source frames since the start of the run
    bool range_running = false;
    // A failure after the header. Atomic: on a pipelined run any stream's
    // thread and the muxer's may fail while the others read it.
    std::atomic<int> failure{0};
    std::string failure_text;  // its message ("" for a failed write); the job's thread only
    // The reason (an AVERROR) of the first write of the file that failed, 0
    // when none did; set by whichever thread writes the file.
    std::atomic<int> write_error{0};
    bool source_sized = false;  // the picture size was taken from the source
    int threads = 1;            // threads the run may keep busy; above 1 it is pipelined
    // The queues between the decoding thread, the stream threads and the
    // muxer thread while a pipelined run converts frames; null otherwise.
    PipelineQueues* queues = nullptr;

    JobRun(EncodeJob& j, OPT_BLOCK& r) : job(j), record(r) {}
    // Keeps the first failure of the run (the one that stopped the others);
    // true when this was it.
    bool NoteFailure(int code)
    {
        int none = 0;
        return failure.compare_exchange_strong(none, code);
    }
    // Keeps the reason of the first failed write of the file.
    void NoteWriteError(int averror)
    {
        int none = 0;
        if (averror < 0)
            write_error.compare_exchange_strong(none, averror);
    }
    // The time of a source frame in seconds, from its index.
    double SyncTimeSeconds(int64_t frame) const { return static_cast<double>(frame) * frame_rate.den / frame_rate.num; }
};

// Sends one frame (null: drain) to the stream's encoder and writes every
// packet it gives; adds the written bytes to *bytes. Negative on failure.
int EncodeAndWrite(JobRun& run, OutputStreamState& state, const AVFrame* frame, int* bytes);
// Writes one encoded packet into the container (interleaved); false when the
// write failed. On a pipelined run only the muxer thread calls it.
bool MuxPacket(JobRun& run, AVPacket* packet);

// The streams the frame loop feeds: encoded video and audio, in stream order.
bool StreamTakesFrames(const OutputStreamState& state);
// One source frame (its index in state.source_frame) through one stream: the
// picture to a video stream, the PCM (volume applied) to an audio stream.
// Failures are left in run.failure.
void ConvertStreamFrame(JobRun& run, OutputStreamState& state, const SourcePicture& picture, const int16_t* pcm,
                        int pcmCount);
// Every frame and sample the stream still holds, encoded and written.
void DrainStream(JobRun& run, OutputStreamState& state);

// Video stage.
int SetUpVideoStream(JobRun& run, OutputStreamState& state, int sourceWidth, int sourceHeight);
// The pictures a VideoPicture needs for this stream, made when missing; false
// without memory.
bool EnsurePictureBuffers(const OutputStreamState& state, VideoPicture& into);
// Deinterlacing by blending the fields into the buffer of `into`; the
// picture's planes then point there.
void PreprocessVideoFrame(VideoPicture& into, SourcePicture& picture);
// The frame-rate rule for the source frame (state.source_frame) and, when it
// is sent, its picture deinterlaced, cropped, scaled and padded into `into`.
void PrepareVideoFrame(JobRun& run, OutputStreamState& state, const SourcePicture& picture, VideoPicture& into);
// Encodes and writes what PrepareVideoFrame made (its copies), and the
// per-frame statistics.
void EncodeVideoFrame(JobRun& run, OutputStreamState& state, const VideoPicture& prepared);
void WriteVideoStats(JobRun& run, OutputStreamState& state, int frameSize);
// Fills the pad bands of a YUV 4:2:0 picture with the colour.
void FillPadBorders(AVFrame* picture, const std::array<int, 3>& colour, int top, int bottom, int left, int right);

// Audio stage.
int SetUpAudioStream(JobRun& run, OutputStreamState& state);
void WriteAudioFrame(JobRun& run, OutputStreamState& state, const int16_t* samples, int values);
// Resampler tail, the last partial frame padded with silence, then the encoder drained.
void FlushAudioStream(JobRun& run, OutputStreamState& state);
