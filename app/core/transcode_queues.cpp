// Frame slots and packet channels of a pipelined encode job (see the header
// for who waits on whom).
//
// Wake-ups come in batches: a thread that ran dry sleeps until half a ring's
// worth is there for it (half the slots free, half the slots filled, half a
// channel filled or emptied), so that a conversion of 1500 frames costs a few
// hundred wake-ups rather than several thousand. A thread that is about to
// sleep first wakes whoever waits on what it has already done, and a stream
// whose feeder waits takes what is there: no thread ever sleeps on a batch
// that cannot come.
#include "app/core/transcode_queues.h"

#include <algorithm>

PipelineQueues::PipelineQueues(int slots, const std::vector<int>& after, int packets)
    : slots_(static_cast<size_t>(std::max(slots, 1))),
      channels_(after.size())
{
    frame_batch_ = std::max<int64_t>(static_cast<int64_t>(slots_.size()) / 2, 1);
    for (size_t k = 0; k < channels_.size(); ++k) {
        Channel& c = channels_[k];
        // A stream takes its slots from the job's thread or from a stream before it.
        c.after = after[k] >= 0 && static_cast<size_t>(after[k]) < k ? after[k] : -1;
        c.entries.resize(static_cast<size_t>(std::max(packets, 1)));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            c.packets.emplace_back(av_packet_alloc());
            valid_ = valid_ && c.packets.back();
        }
        c.capacity = static_cast<int64_t>(c.entries.size());
        c.batch = std::max<int64_t>(c.capacity / 2, 1);
    }
}

int64_t PipelineQueues::FreeSlots() const
{
    int64_t slowest = published_;
    for (const Channel& c : channels_)
        slowest = std::min(slowest, c.frames_done);
    return static_cast<int64_t>(slots_.size()) - (published_ - slowest);
}

int64_t PipelineQueues::Available(const Channel& c) const
{
    const int64_t fed = c.after < 0 ? published_ : channels_[static_cast<size_t>(c.after)].frames_done;
    return fed - c.frames_done;
}

bool PipelineQueues::SourceEnded(const Channel& c) const
{
    return closed_ && (c.after < 0 || channels_[static_cast<size_t>(c.after)].frames_done == published_);
}

bool PipelineQueues::SourceWaits(const Channel& c) const
{
    return c.after < 0 ? producer_waits_ : channels_[static_cast<size_t>(c.after)].waits_for_frame;
}

void PipelineQueues::WakeStreamsFedBy(int source)
{
    for (const Channel& c : channels_)
        if (c.after == source && c.waits_for_frame && Available(c) > 0) {
            frame_ready_.notify_all();
            return;
        }
}

void PipelineQueues::WakeMuxerFor(int stream)
{
    const Channel& c = channels_[static_cast<size_t>(stream)];
    if (muxer_waits_on_ == stream && c.written > c.read)
        entry_ready_.notify_one();
}

FrameSlot* PipelineQueues::AcquireSlot()
{
    std::unique_lock lock(mutex_);
    if (!aborted_ && FreeSlots() == 0) {
        // Every slot is taken: the streams, whatever batch they wait for,
        // take what is there, and this thread waits for half the slots.
        producer_waits_ = true;
        WakeStreamsFedBy(-1);
        slot_free_.wait(lock, [&] { return aborted_ || FreeSlots() >= frame_batch_; });
        producer_waits_ = false;
    }
    if (aborted_)
        return nullptr;
    return &slots_[static_cast<size_t>(published_ % static_cast<int64_t>(slots_.size()))];
}

void PipelineQueues::PublishSlot()
{
    std::lock_guard lock(mutex_);
    ++published_;
    for (const Channel& c : channels_)
        if (c.after < 0 && c.waits_for_frame && Available(c) >= frame_batch_) {
            frame_ready_.notify_all();
            break;
        }
}

void PipelineQueues::CloseFrames()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    frame_ready_.notify_all();
}

FrameSlot* PipelineQueues::NextFrame(int stream)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    if (!aborted_ && Available(c) == 0 && !SourceEnded(c)) {
        // Ran dry: what this stream did goes on now (its packets to the
        // muxer, its slots to the streams it feeds), and it sleeps until a
        // batch of slots is there, or its feeder waits, or ends.
        WakeMuxerFor(stream);
        WakeStreamsFedBy(stream);
        c.waits_for_frame = true;
        frame_ready_.wait(lock, [&] {
            const int64_t available = Available(c);
            return aborted_ || SourceEnded(c) || available >= frame_batch_ || (available > 0 && SourceWaits(c));
        });
        c.waits_for_frame = false;
    }
    if (aborted_)
        return nullptr;
    if (Available(c) == 0) {
        // The stream has had every frame: the streams it feeds end too.
        frame_ready_.notify_all();
        return nullptr;
    }
    return &slots_[static_cast<size_t>(c.frames_done % static_cast<int64_t>(slots_.size()))];
}

// The stream has finished with its oldest slot: the job's thread may fill it
// again once every stream has, and the streams it feeds may take it.
void PipelineQueues::FinishFrame(int stream)
{
    Channel& c = channels_[static_cast<size_t>(stream)];
    ++c.frames_done;
    if (producer_waits_ && FreeSlots() >= frame_batch_)
        slot_free_.notify_one();
    for (const Channel& fed : channels_)
        if (fed.after == stream && fed.waits_for_frame && Available(fed) >= frame_batch_) {
            frame_ready_.notify_all();
            break;
        }
}

bool PipelineQueues::FrameDone(int stream)
{
    std::lock_guard lock(mutex_);
    if (aborted_)
        return false;
    FinishFrame(stream);
    return true;
}

bool PipelineQueues::Post(int stream, MuxerEntry entry, AVPacket* packet)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    if (!aborted_ && c.written - c.read == c.capacity) {
        // Full: the muxer must read this channel before anything more fits;
        // the wait is for half of it.
        WakeMuxerFor(stream);
        c.waits_for_room = true;
        c.room.wait(lock, [&] { return aborted_ || c.capacity - (c.written - c.read) >= c.batch; });
        c.waits_for_room = false;
    }
    if (aborted_)
        return false;
    const size_t at = static_cast<size_t>(c.written % c.capacity);
    c.entries[at] = entry;
    if (packet)
        av_packet_move_ref(c.packets[at].get(), packet);
    ++c.written;
    if (entry == MuxerEntry::kStreamEnd || c.written - c.read >= c.batch)
        WakeMuxerFor(stream);
    if (entry == MuxerEntry::kFrameEnd)
        FinishFrame(stream);
    return true;
}

bool PipelineQueues::PostPacket(int stream, AVPacket* packet) { return Post(stream, MuxerEntry::kPacket, packet); }

bool PipelineQueues::EndFrame(int stream) { return Post(stream, MuxerEntry::kFrameEnd, nullptr); }

bool PipelineQueues::EndStream(int stream) { return Post(stream, MuxerEntry::kStreamEnd, nullptr); }

MuxerEntry PipelineQueues::Take(int stream, AVPacket* packet)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    if (!aborted_ && c.read == c.written) {
        muxer_waits_on_ = stream;
        entry_ready_.wait(lock, [&] { return aborted_ || c.read < c.written; });
        muxer_waits_on_ = -1;
    }
    if (aborted_)
        return MuxerEntry::kAborted;
    const size_t at = static_cast<size_t>(c.read % c.capacity);
    const MuxerEntry entry = c.entries[at];
    if (entry == MuxerEntry::kPacket)
        av_packet_move_ref(packet, c.packets[at].get());
    ++c.read;
    if (c.waits_for_room && c.capacity - (c.written - c.read) >= c.batch)
        c.room.notify_one();
    return entry;
}

void PipelineQueues::Abort()
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    slot_free_.notify_all();
    frame_ready_.notify_all();
    entry_ready_.notify_all();
    for (Channel& c : channels_)
        c.room.notify_all();
}

bool PipelineQueues::Aborted()
{
    std::lock_guard lock(mutex_);
    return aborted_;
}
