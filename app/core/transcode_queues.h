// The queues of a pipelined encode job. The job's thread decodes into a ring
// of frame slots; one thread per encoded stream takes every slot in order and
// sends what its encoder gives into that stream's channel of packets; the
// muxer thread reads the channels frame by frame in stream order, so that the
// container gets the packets in the order a single thread would give them.
//
// Every wait is bounded by the others' progress and ends at once on Abort:
// - the job's thread waits for a slot that every stream has finished with;
// - a stream waits for the next slot, or for room in its channel;
// - the muxer waits for the next entry of the channel it reads.
// A stream that waits for a slot has finished every published frame, so the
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

#include "app/core/ffmpeg_run_holders.h"
#include "app/core/frame_source.h"

// One source frame on its way to the stream threads: the picture and the PCM
// copied out of the source (whose planes live only until its next frame).
struct FrameSlot {
    int64_t frame_index = 0;        // source frames before this one in the run
    SourcePicture picture;          // planes point into `pixels`; none when no stream takes pictures
    std::vector<uint8_t> pixels;    // Y, U, V one after the other, rows without padding
    std::vector<int16_t> pcm;       // interleaved PCM due with the picture
    bool kept = false;              // the planes are the source's own, kept until released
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
    // `slots` frame slots shared by `streams` streams, each with a channel of
    // `packets` entries.
    PipelineQueues(int slots, int streams, int packets);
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

    // Stream `stream`'s thread. NextFrame waits for the next published slot;
    // null when the frames are closed and all taken, or once aborted. The slot
    // stays valid until EndFrame, which marks the frame's end in the channel.
    // PostPacket moves the packet's reference into the channel. All return
    // false (or null) once aborted.
    const FrameSlot* NextFrame(int stream);
    bool PostPacket(int stream, AVPacket* packet);
    bool EndFrame(int stream);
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
        int64_t batch = 1;        // entries that wake the muxer, or free room that wakes the stream
        int64_t written = 0;
        int64_t read = 0;
        int64_t frames_done = 0;  // slots this stream has finished with
        bool waits_for_frame = false;
        bool waits_for_room = false;
        std::condition_variable room;
    };

    bool Post(int stream, MuxerEntry entry, AVPacket* packet);
    // Slots that every stream has finished with.
    int64_t FreeSlots() const;
    void WakeStreamsWithFrames();
    void WakeMuxerFor(int stream);

    std::mutex mutex_;
    std::condition_variable slot_free_;    // the job's thread waits here
    std::condition_variable frame_ready_;  // streams wait here for the next slot
    std::condition_variable entry_ready_;  // the muxer waits here
    std::vector<FrameSlot> slots_;
    std::vector<Channel> channels_;
    int64_t frame_batch_ = 1;              // slots that wake the job's thread or a stream that ran dry
    int64_t published_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
    bool valid_ = true;
    bool producer_waits_ = false;
    int muxer_waits_on_ = -1;              // the channel the muxer waits on, -1 none
};
