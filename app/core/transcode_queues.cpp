// Frame slots and packet channels of a pipelined encode job (see the header
// for who waits on whom). A waiter is woken only when what it waits for may
// have come: a thread that is not waiting costs no wake-up.
#include "app/core/transcode_queues.h"

#include <algorithm>

PipelineQueues::PipelineQueues(int slots, int streams, int packets)
    : slots_(static_cast<size_t>(std::max(slots, 1))), channels_(static_cast<size_t>(std::max(streams, 0)))
{
    for (Channel& c : channels_) {
        c.entries.resize(static_cast<size_t>(std::max(packets, 1)));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            c.packets.emplace_back(av_packet_alloc());
            valid_ = valid_ && c.packets.back();
        }
    }
}

int64_t PipelineQueues::SlowestStreamFrames() const
{
    int64_t slowest = published_;
    for (const Channel& c : channels_)
        slowest = std::min(slowest, c.frames_done);
    return slowest;
}

bool PipelineQueues::SlotFree() const
{
    return published_ - SlowestStreamFrames() < static_cast<int64_t>(slots_.size());
}

FrameSlot* PipelineQueues::AcquireSlot()
{
    std::unique_lock lock(mutex_);
    producer_waits_ = true;
    slot_free_.wait(lock, [&] { return aborted_ || SlotFree(); });
    producer_waits_ = false;
    if (aborted_)
        return nullptr;
    return &slots_[static_cast<size_t>(published_ % static_cast<int64_t>(slots_.size()))];
}

void PipelineQueues::PublishSlot()
{
    std::lock_guard lock(mutex_);
    ++published_;
    if (streams_waiting_)
        frame_ready_.notify_all();
}

void PipelineQueues::CloseFrames()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    frame_ready_.notify_all();
}

const FrameSlot* PipelineQueues::NextFrame(int stream)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    ++streams_waiting_;
    frame_ready_.wait(lock, [&] { return aborted_ || closed_ || c.frames_done < published_; });
    --streams_waiting_;
    if (aborted_ || c.frames_done >= published_)
        return nullptr;
    return &slots_[static_cast<size_t>(c.frames_done % static_cast<int64_t>(slots_.size()))];
}

bool PipelineQueues::Post(int stream, MuxerEntry entry, AVPacket* packet)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    const int64_t capacity = static_cast<int64_t>(c.entries.size());
    if (c.written - c.read == capacity) {
        // Full: the muxer must read this channel before anything more fits.
        if (muxer_waits_on_ == stream)
            entry_ready_.notify_one();
        c.waits_for_room = true;
        c.room.wait(lock, [&] { return aborted_ || c.written - c.read < capacity; });
        c.waits_for_room = false;
    }
    if (aborted_)
        return false;
    const size_t at = static_cast<size_t>(c.written % capacity);
    c.entries[at] = entry;
    if (packet)
        av_packet_move_ref(c.packets[at].get(), packet);
    ++c.written;
    // The muxer reads a frame's packets once the frame is complete, or sooner
    // when the channel is full; a packet alone does not wake it.
    const bool full = c.written - c.read == capacity;
    if (muxer_waits_on_ == stream && (entry != MuxerEntry::kPacket || full))
        entry_ready_.notify_one();
    if (entry == MuxerEntry::kFrameEnd) {
        // The stream is done with the slot: it may be filled again.
        ++c.frames_done;
        if (producer_waits_ && SlotFree())
            slot_free_.notify_one();
    }
    return true;
}

bool PipelineQueues::PostPacket(int stream, AVPacket* packet) { return Post(stream, MuxerEntry::kPacket, packet); }

bool PipelineQueues::EndFrame(int stream) { return Post(stream, MuxerEntry::kFrameEnd, nullptr); }

bool PipelineQueues::EndStream(int stream) { return Post(stream, MuxerEntry::kStreamEnd, nullptr); }

MuxerEntry PipelineQueues::Take(int stream, AVPacket* packet)
{
    std::unique_lock lock(mutex_);
    Channel& c = channels_[static_cast<size_t>(stream)];
    const int64_t capacity = static_cast<int64_t>(c.entries.size());
    // An empty channel is waited on until the stream ends a frame or fills
    // the channel (Post wakes the muxer only then).
    if (c.read == c.written) {
        muxer_waits_on_ = stream;
        entry_ready_.wait(lock, [&] { return aborted_ || c.read < c.written; });
        muxer_waits_on_ = -1;
    }
    if (aborted_)
        return MuxerEntry::kAborted;
    const size_t at = static_cast<size_t>(c.read % capacity);
    const MuxerEntry entry = c.entries[at];
    if (entry == MuxerEntry::kPacket)
        av_packet_move_ref(packet, c.packets[at].get());
    ++c.read;
    if (c.waits_for_room)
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
