// The queues of a pipelined encode job. The job's thread decodes into a ring
// of frame slots; the stream threads take every slot in order, each stream
// reading the slots either as the job's thread publishes them or as another
// stream finishes with them (a video stream's encoder after its picture
// preparation); what an encoder gives goes into its stream's channel of
// packets; the muxer thread reads the channels frame by frame in stream order,
// so that the container gets the packets in the order a single thread would
// give them.
//
// Every wait is bounded by the others' progress and ends at once on Abort:
// - the job's thread waits for a slot that every stream has finished with;
// - a stream waits for its next slot, or for room in its channel;
// - the muxer waits for the next entry of the channel it reads.
// A stream that waits for a slot has finished every frame it can have, so the
// muxer, which reads frame by frame, never waits on a stream that waits on
// it; and while the muxer waits on one stream, no other stream's channel
// holds a whole frame it has not read, so none is full.
// All counters live under one lock; the slots' and packets' contents are
// handed over through it (written before a publish, read after the take).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/core/frame_source.h"
#include "app/core/transcode_picture.h"
#include "mpegenc/common/ffmpeg_run_holders.h"

// One source frame on its way to the stream threads: the picture and the PCM
// copied out of the source (whose planes live only until its next frame).
struct FrameSlot {
    int64_t frame_index = 0;      // source frames before this one in the run
    SourcePicture picture;        // planes point into `pixels`; none when no stream takes pictures
    std::vector<uint8_t> pixels;  // Y, U, V one after the other, rows without padding
    std::vector<int16_t> pcm;     // interleaved PCM due with the picture
    bool kept = false;            // the planes are the source's own, kept until released
    VideoPicture video;           // the video stream's picture prepared from it
};

// What the muxer finds in a stream's channel.
enum class MuxerEntry {
    kPacket,     // an encoded packet
    kFrameEnd,   // the stream has sent everything of one source frame
    kStreamEnd,  // the stream has drained its encoder: nothing more comes
    kAborted,    // the run failed: stop where you are
};

class PipelineQueues {
public:
    // `slots` frame slots shared by the streams, each with a channel of
    // `packets` entries. after[k] says where stream k takes its slots: -1 as
    // the job's thread publishes them, j once stream j has finished with them.
    PipelineQueues(int slots, const std::vector<int>& after, int packets);
    PipelineQueues(const PipelineQueues&) = delete;
    PipelineQueues& operator=(const PipelineQueues&) = delete;
    // False when a packet could not be allocated.
    bool Valid() const { return valid_; }

    // The job's thread. AcquireSlot waits until every stream has finished
    // with the next slot; null once aborted. PublishSlot hands the filled slot
    // to the streams; CloseFrames says no more will come.
    FrameSlot* AcquireSlot();
    void PublishSlot();
    void CloseFrames();

    // Stream `stream`'s thread. NextFrame waits for the stream's next slot;
    // null when the frames are closed and all taken, or once aborted. The slot
    // stays valid until EndFrame, which marks the frame's end in the channel,
    // or FrameDone, which only says the stream has finished with it (a stream
    // that writes no packets). PostPacket moves the packet's reference into
    // the channel. All return false (or null) once aborted.
    FrameSlot* NextFrame(int stream);
    bool PostPacket(int stream, AVPacket* packet);
    bool EndFrame(int stream);
    bool FrameDone(int stream);
    bool EndStream(int stream);

    // The muxer thread: the next entry of a stream's channel, waiting for it;
    // a packet is moved into `packet`.
    MuxerEntry Take(int stream, AVPacket* packet);

    // Any thread: the run failed; every wait ends now and nothing more is taken.
    void Abort();
    bool Aborted();

    // Every slot, for the job's thread once no other thread runs.
    std::vector<FrameSlot>& SlotsWhenAlone() { return slots_; }

private:
    struct Channel {
        std::vector<AVPacketPtr> packets;
        std::vector<MuxerEntry> entries;
        int64_t capacity = 1;
        int64_t batch = 1;  // entries that wake the muxer, or free room that wakes the stream
        int64_t written = 0;
        int64_t read = 0;
        int after = -1;           // the stream whose finished slots it takes, -1 the job's thread's
        int64_t frames_done = 0;  // slots this stream has finished with
        bool waits_for_frame = false;
        bool waits_for_room = false;
        std::condition_variable room;
    };

    bool Post(int stream, MuxerEntry entry, AVPacket* packet);
    void FinishFrame(int stream);
    // Slots that every stream has finished with.
    int64_t FreeSlots() const;
    // Slots the stream may take now, and whether no more will come to it.
    int64_t Available(const Channel& c) const;
    bool SourceEnded(const Channel& c) const;
    // Whoever feeds the stream (the job's thread or another stream) waits.
    bool SourceWaits(const Channel& c) const;
    // The streams fed by `source` (-1 the job's thread) that wait while
    // slots are there for them.
    void WakeStreamsFedBy(int source);
    void WakeMuxerFor(int stream);

    std::mutex mutex_;
    std::condition_variable slot_free_;    // the job's thread waits here
    std::condition_variable frame_ready_;  // streams wait here for the next slot
    std::condition_variable entry_ready_;  // the muxer waits here
    std::vector<FrameSlot> slots_;
    std::vector<Channel> channels_;
    int64_t frame_batch_ = 1;  // slots that wake the job's thread or a stream that ran dry
    int64_t published_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
    bool valid_ = true;
    bool producer_waits_ = false;
    int muxer_waits_on_ = -1;  // the channel the muxer waits on, -1 none
};
