// The stream and muxer threads of a pipelined encode job, and the hand-over
// of each source frame to a slot (the source's own planes where it keeps
// them, else a copy).
#include "app/core/transcode_pipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Slots of decoded frames between the job's thread and the streams. The
// decoder and the slowest stream (the AAC encoder, or MPEG-2 at DVD size)
// take about the same time on average but not frame by frame (I pictures,
// audio frames, sector reads come in bursts): 16 slots ride over those so
// that neither waits on the other's burst. 8 left the slowest stream idle a
// fifth of the run (bench/transcode_bench.sh: 20% more wall time); 32 gained
// little more. A kept DVD picture is 620 KB.
constexpr int kFrameSlots = 16;
// Entries of each stream's channel to the muxer, which reads them frame by
// frame: room for a packet and a frame's mark for every slot and half as
// much again, so that a fast stream is held back by the slots, not by the
// muxer waiting on a slower one.
constexpr int kChannelEntries = 48;
// Macroblocks of a picture per slice thread of its encoder: a DVD picture
// (1350 to 1620 macroblocks) takes 2, which brings the encoder of a DVD
// profile near the decoder's pace; a 320x240 picture (300) takes one.
// More cost processor time in the threads' hand-overs on every picture for
// little time (bench/transcode_bench.sh, DVD profile, medians of 7: 1 thread
// 2.45 s, 2 threads 2.05 s, 3 threads 1.95 s with 5% more processor time).
constexpr int kMacroblocksPerEncoderThread = 600;

// Bytes of a plane row and the rows of a plane of the source picture: the
// luma plane, then the chroma planes by the chroma format.
struct PlaneShape {
    size_t row;
    size_t rows;
};
PlaneShape SourcePlaneShape(const SourcePicture& picture, int k)
{
    const int wShift = k && picture.chroma_format != 3 ? 1 : 0;
    const int hShift = k && picture.chroma_format == 1 ? 1 : 0;
    return {static_cast<size_t>(-((-picture.width) >> wShift)), static_cast<size_t>(-((-picture.height) >> hShift))};
}

// The picture's planes copied into the slot's own memory, one after another.
void CopyPicture(const SourcePicture& picture, FrameSlot& slot)
{
    size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const PlaneShape shape = SourcePlaneShape(picture, k);
        total += shape.row * shape.rows;
    }
    slot.pixels.resize(total);  // the slot keeps its memory from frame to frame
    slot.picture = picture;
    uint8_t* at = slot.pixels.data();
    for (int k = 0; k < 3; ++k) {
        const PlaneShape shape = SourcePlaneShape(picture, k);
        std::memcpy(at, picture.plane[k], shape.row * shape.rows);
        slot.picture.plane[k] = at;
        at += shape.row * shape.rows;
    }
}

}  // namespace

int VideoEncoderThreads(const AVCodec* codec, int width, int height, int runThreads)
{
    if (!codec || !(codec->capabilities & (AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_FRAME_THREADS)))
        return 1;
    const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
    // The decoder's thread, the picture preparation's and the audio stream's
    // keep theirs.
    const int spare = std::max(runThreads - 3, 1);
    return std::clamp(macroblocks / kMacroblocksPerEncoderThread, 1, spare);
}

TranscodePipeline::TranscodePipeline(JobRun& run) : run_(run)
{
    for (auto& state : run.states)
        if (StreamTakesFrames(*state))
            streams_.push_back(state.get());
}

TranscodePipeline::~TranscodePipeline()
{
    if (!threads_.empty()) {
        queues_->Abort();
        JoinThreads();
    }
}

// A video stream whose pictures are scaled, cropped, padded or deinterlaced
// prepares them on a thread of its own, a frame ahead of its encoder.
bool TranscodePipeline::PreparesApart(const OutputStreamState& s) const
{
    return s.encoder->type == AVMEDIA_TYPE_VIDEO && run_.threads > 2 &&
           (s.work_format != AV_PIX_FMT_NONE || run_.record.do_deinterlace);
}

bool TranscodePipeline::Start()
{
    if (streams_.empty())
        return false;
    // Each stream's stage takes the job's slots, or the slots its picture
    // preparation has finished with.
    std::vector<int> after;
    std::vector<int> prepareStage(streams_.size(), -1);
    for (size_t k = 0; k < streams_.size(); ++k) {
        OutputStreamState& s = *streams_[k];
        int feeder = -1;
        if (PreparesApart(s)) {
            prepareStage[k] = feeder = static_cast<int>(after.size());
            after.push_back(-1);
        }
        s.stage = static_cast<int>(after.size());
        after.push_back(feeder);
        copy_pictures_ = copy_pictures_ || s.encoder->type == AVMEDIA_TYPE_VIDEO;
    }
    queues_ = std::make_unique<PipelineQueues>(kFrameSlots, after, kChannelEntries);
    if (!queues_->Valid()) {
        for (OutputStreamState* s : streams_)
            s->stage = -1;
        return false;
    }
    run_.queues = queues_.get();
    try {
        for (size_t k = 0; k < streams_.size(); ++k) {
            OutputStreamState* s = streams_[k];
            if (prepareStage[k] >= 0) {
                threads_.emplace_back([this, s, stage = prepareStage[k]] { RunPreparation(*s, stage); });
                threads_.emplace_back([this, s] { RunEncoder(*s); });
            } else {
                threads_.emplace_back([this, s] { RunStream(*s); });
            }
        }
        threads_.emplace_back([this] { RunMuxer(); });
    } catch (const std::system_error&) {
        // No thread to be had: the threads started stop, and the run goes on alone.
        queues_->Abort();
        JoinThreads();
        return false;
    }
    return true;
}

void TranscodePipeline::JoinThreads()
{
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    for (FrameSlot& slot : queues_->SlotsWhenAlone())
        ReleaseKept(slot);
    // The streams write their packets themselves again (the drain of a run
    // that did not start its threads, the trailer).
    for (OutputStreamState* s : streams_)
        s->stage = -1;
    run_.queues = nullptr;
}

// The source's planes a slot kept go back to the source (on the job's thread,
// once every stream is done with the slot).
void TranscodePipeline::ReleaseKept(FrameSlot& slot)
{
    if (slot.kept)
        run_.job.source->ReleasePicture(slot.picture);
    slot.kept = false;
}

bool TranscodePipeline::Convert(const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    FrameSlot* slot = queues_->AcquireSlot();
    if (!slot)
        return false;
    ReleaseKept(*slot);
    slot->frame_index = run_.frame_index;
    // The picture is the streams' to read without a copy when the source can
    // keep its planes until they are done.
    if (copy_pictures_ && run_.job.source->KeepPicture()) {
        slot->picture = picture;
        slot->kept = true;
    } else if (copy_pictures_) {
        CopyPicture(picture, *slot);
    }
    if (pcm && pcmCount > 0)
        slot->pcm.assign(pcm, pcm + pcmCount);
    else
        slot->pcm.clear();
    queues_->PublishSlot();
    return !run_.failure;
}

void TranscodePipeline::Finish()
{
    if (run_.failure)
        queues_->Abort();
    queues_->CloseFrames();
    JoinThreads();
}

void TranscodePipeline::Fail(int code)
{
    run_.NoteFailure(code);
    queues_->Abort();
}

void TranscodePipeline::RunStream(OutputStreamState& s)
{
    PipelineQueues& q = *queues_;
    while (const FrameSlot* slot = q.NextFrame(s.stage)) {
        s.source_frame = slot->frame_index;
        ConvertStreamFrame(run_, s, slot->picture, slot->pcm.data(), static_cast<int>(slot->pcm.size()));
        if (run_.failure)
            return Fail(run_.failure);
        if (!q.EndFrame(s.stage))
            return;
    }
    EndStream(s);
}

void TranscodePipeline::RunPreparation(OutputStreamState& s, int stage)
{
    PipelineQueues& q = *queues_;
    while (FrameSlot* slot = q.NextFrame(stage)) {
        s.source_frame = slot->frame_index;
        PrepareVideoFrame(run_, s, slot->picture, slot->video);
        if (run_.failure)
            return Fail(run_.failure);
        if (!q.FrameDone(stage))
            return;
    }
}

void TranscodePipeline::RunEncoder(OutputStreamState& s)
{
    PipelineQueues& q = *queues_;
    while (const FrameSlot* slot = q.NextFrame(s.stage)) {
        EncodeVideoFrame(run_, s, slot->video);
        if (run_.failure)
            return Fail(run_.failure);
        if (!q.EndFrame(s.stage))
            return;
    }
    EndStream(s);
}

// After the stream's last frame: its encoder drained, then the end mark.
void TranscodePipeline::EndStream(OutputStreamState& s)
{
    if (queues_->Aborted())
        return;
    DrainStream(run_, s);
    if (run_.failure)
        return Fail(run_.failure);
    queues_->EndStream(s.stage);
}

void TranscodePipeline::RunMuxer()
{
    PipelineQueues& q = *queues_;
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return Fail(kOptErrWriteFailed);
    std::vector<bool> ended(streams_.size(), false);
    size_t open = streams_.size();
    // Frame by frame, each stream's packets in stream order; after the last
    // frame each stream's drained packets, again in stream order.
    while (open > 0) {
        for (size_t k = 0; k < streams_.size(); ++k) {
            if (ended[k])
                continue;
            for (;;) {
                const MuxerEntry entry = q.Take(streams_[k]->stage, packet.get());
                if (entry == MuxerEntry::kAborted)
                    return;
                if (entry == MuxerEntry::kPacket) {
                    if (!MuxPacket(run_, packet.get()))
                        return Fail(kOptErrWriteFailed);
                    continue;
                }
                if (entry == MuxerEntry::kStreamEnd) {
                    ended[k] = true;
                    --open;
                }
                break;
            }
        }
    }
}
