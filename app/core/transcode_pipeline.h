// The threads of a pipelined encode job: the job's thread keeps decoding and
// hands each frame with its PCM to a slot (Convert); one thread per encoded
// stream converts and encodes every slot in order (a video stream whose
// pictures are scaled has two: one prepares the pictures, one encodes them);
// the muxer thread writes the packets into the container in the order the
// single-thread loop would (see transcode_queues.h). The encoders, their settings and the frames they
// get are the same as on one thread, so a run gives the same frames and
// samples, and with single-threaded encoders the same file.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "app/core/transcode_queues.h"
#include "app/core/transcode_state.h"

class TranscodePipeline {
public:
    explicit TranscodePipeline(JobRun& run);
    ~TranscodePipeline();
    TranscodePipeline(const TranscodePipeline&) = delete;
    TranscodePipeline& operator=(const TranscodePipeline&) = delete;

    // Starts the stream and muxer threads once the encoders and the header
    // are ready. False, with nothing running, when they cannot be started:
    // the run then goes on on the job's thread alone.
    bool Start();
    // Copies the frame and its PCM into the next slot (waiting for one) and
    // hands it to the stream threads; run.frame_index is its index. False once
    // the run failed (run.failure says how).
    bool Convert(const SourcePicture& picture, const int16_t* pcm, int pcmCount);
    // No more frames. The streams drain their encoders and the muxer writes
    // the rest, unless the run failed: then everything stops where it is.
    // Returns when every thread has ended.
    void Finish();

private:
    bool PreparesApart(const OutputStreamState& state) const;
    void RunStream(OutputStreamState& state);
    void RunPreparation(OutputStreamState& state, int stage);
    void RunEncoder(OutputStreamState& state);
    void EndStream(OutputStreamState& state);
    void RunMuxer();
    void Fail(int code);
    void JoinThreads();
    void ReleaseKept(FrameSlot& slot);

    JobRun& run_;
    std::vector<OutputStreamState*> streams_;  // in stream order: the order the muxer reads their stages
    std::unique_ptr<PipelineQueues> queues_;
    std::vector<std::thread> threads_;
    bool copy_pictures_ = false;
};

// Slice or frame threads for a video encoder on a pipelined run: more the
// larger the picture, within the threads the run may use; 1 for an encoder
// without either.
int VideoEncoderThreads(const AVCodec* codec, int width, int height, int runThreads);
