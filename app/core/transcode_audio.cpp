// Audio output: drift handling against the video clock, resampling from the
// source's PCM rate and channel count to the encoder's rate, layout and sample
// format, framing through a FIFO into encoder frames, encoding and writing.
#include <algorithm>
#include <cmath>

#include "app/core/transcode_state.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

constexpr int kFifoStartSamples = 65536;     // grows as needed
constexpr int kVariableFrameSamples = 4096;  // block size for encoders without a frame size
// The cap on silence inserted at the start is counted in bytes of 16-bit input. For stereo this is
// 131072 / 4 = 32768 samples per channel, including the block itself.
constexpr int kMaxStartSilenceBytes = 131072;

// A frame_size of 0 or 1 means the encoder has no fixed frame, so blocks of 4096 samples are sent.
int FrameSamples(const AVCodecContext* enc) { return enc->frame_size > 1 ? enc->frame_size : kVariableFrameSamples; }

bool EnsureResampledCapacity(OutputStreamState& s, const AVCodecContext* enc, int samples)
{
    // The buffer only grows, to at least 8192 samples. The planes share one allocation at
    // resampled[0], which is freed before the pointer array. If allocation fails, the capacity
    // stays 0.
    if (samples <= s.resampled_capacity)
        return true;
    if (s.resampled)
        av_freep(&s.resampled[0]);
    av_freep(&s.resampled);
    s.resampled_capacity = 0;
    const int capacity = std::max(samples, 8192);
    if (av_samples_alloc_array_and_samples(&s.resampled, nullptr, enc->ch_layout.nb_channels, capacity, enc->sample_fmt,
                                           0) < 0)
        return false;
    s.resampled_capacity = capacity;
    return true;
}

// Sends every whole encoder frame in the FIFO; with `last`, also the rest,
// padded with silence for encoders that take whole frames only.
int EncodeFifo(JobRun& run, OutputStreamState& s, bool last)
{
    AVCodecContext* enc = s.encoder->context.get();
    const int frameSamples = FrameSamples(enc);
    // Variable-size encoders take a short last frame as it is, so no padding is needed.
    const bool variable = enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    AVFrame* frame = s.audio_frame.get();
    for (;;) {
        const int available = av_audio_fifo_size(s.fifo.get());
        // Without `last`, a partial frame stays in the FIFO for the next call. With `last`, the
        // loop drains it.
        if (available <= 0 || (available < frameSamples && !last))
            return 0;
        const int take = std::min(available, frameSamples);
        // The full frame size is set before av_frame_make_writable, so any buffer it reallocates
        // holds a whole frame.
        frame->nb_samples = frameSamples;
        if (av_frame_make_writable(frame) < 0)
            return -1;
        if (av_audio_fifo_read(s.fifo.get(), reinterpret_cast<void**>(frame->data), take) != take)
            return -1;
        int send = take;
        if (take < frameSamples && !variable) {
            // The last partial frame: the rest of it is silence.
            av_samples_set_silence(frame->data, take, frameSamples - take, enc->ch_layout.nb_channels, enc->sample_fmt);
            send = frameSamples;
        }
        frame->nb_samples = send;
        // The pts is the running count of samples sent at the encoder rate, and padding samples
        // are counted too.
        frame->pts = s.sync_counter;
        int bytes = 0;
        if (EncodeAndWrite(run, s, frame, &bytes) < 0)
            return -1;
        run.record.audio_size += bytes;
        s.sync_counter += send;
    }
}

}  // namespace

int SetUpAudioStream(JobRun& run, OutputStreamState& s)
{
    AVCodecContext* enc = s.encoder->context.get();
    s.input_rate = run.job.source->PcmRate();
    s.input_channels = run.job.source->PcmChannels();
    // A source rate of 0 or less, or a channel count outside 1..8, is refused with -1, before any
    // resampler exists.
    if (s.input_rate <= 0 || s.input_channels < 1 || s.input_channels > 8)
        return -1;
    AVChannelLayout in{};
    av_channel_layout_default(&in, s.input_channels);
    SwrContext* swr = nullptr;
    // The input is always packed signed 16-bit at the source's rate and default layout. The output
    // is the encoder's layout, format and rate.
    const int ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in,
                                        AV_SAMPLE_FMT_S16, s.input_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    // The context is owned before the check, so it is freed even when swr_init fails.
    s.resampler.reset(swr);
    if (ret < 0 || !swr || swr_init(swr) < 0)
        return -1;
    s.audio_resample = 1;
    s.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, kFifoStartSamples));
    s.packet.reset(av_packet_alloc());
    // -2 marks an allocation failure, and -1 marks a resampler that cannot be set up.
    if (!s.fifo || !s.packet)
        return -2;
    return 0;
}

// After the encoder is open (its frame size known): the frame that carries samples to it.
static int PrepareAudioFrame(OutputStreamState& s)
{
    // The frame is made once, on the first write or flush, because the encoder's frame size is
    // known only after it opens.
    if (s.audio_frame)
        return 0;
    AVCodecContext* enc = s.encoder->context.get();
    s.audio_frame.reset(av_frame_alloc());
    if (!s.audio_frame)
        return -1;
    AVFrame* f = s.audio_frame.get();
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    f->nb_samples = FrameSamples(enc);
    if (av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0)
        return -1;
    return 0;
}

void WriteAudioFrame(JobRun& run, OutputStreamState& s, const int16_t* samples, int values)
{
    OPT_BLOCK& r = run.record;
    AVCodecContext* enc = s.encoder->context.get();
    if (PrepareAudioFrame(s) < 0) {
        run.NoteFailure(kOptErrWriteFailed);
        return;
    }
    const int inChannels = s.input_channels;
    // `values` counts interleaved 16-bit values. Dividing by the channel count gives samples per
    // channel.
    int inSamples = values > 0 ? values / inChannels : 0;
    const int rate = enc->sample_rate;
    const int64_t fifoSamples = av_audio_fifo_size(s.fifo.get());
    const int16_t* data = samples;
    if (r.audio_sync_method) {
        // The gap is the number of samples the video clock expects minus those already sent and
        // still queued. For example, 2.0 s at 48000 Hz gives 96000, minus 95000 sent and 500
        // queued, which is a delta of 500.
        const double delta = run.SyncTimeSeconds(s.source_frame) * rate - static_cast<double>(s.sync_counter) -
                             static_cast<double>(fifoSamples);
        // Gaps of 50 samples or fewer are left alone.
        if (std::fabs(delta) > 50) {
            // The same gap counted in source samples.
            int64_t inDelta =
                static_cast<int64_t>(static_cast<int64_t>(delta) * static_cast<double>(s.input_rate) / rate);
            if (s.audio_start) {
                if (inDelta < 0) {
                    // The drop is capped at this block, and start handling ends after it even if
                    // part of the gap remains.
                    const int drop = static_cast<int>(std::min<int64_t>(-inDelta, inSamples));
                    data += static_cast<ptrdiff_t>(drop) * inChannels;
                    inSamples -= drop;
                    s.audio_start = 0;
                    if (inSamples == 0)
                        return;
                } else if (inDelta > 0) {
                    const int64_t room = kMaxStartSilenceBytes / (2 * inChannels) - inSamples;
                    // When the gap exceeds the room, only the room is filled with silence and
                    // audio_start stays set, so the next block can pad the rest.
                    if (inDelta > room)
                        inDelta = std::max<int64_t>(room, 0);
                    else
                        s.audio_start = 0;
                    const size_t silence = static_cast<size_t>(inDelta) * inChannels;
                    s.padding.assign(silence, 0);
                    s.padding.insert(s.padding.end(), data, data + static_cast<ptrdiff_t>(inSamples) * inChannels);
                    data = s.padding.data();
                    inSamples += static_cast<int>(inDelta);
                }
            } else if (r.audio_sync_method > 1) {
                const int limit = r.audio_sync_method;
                // After the start, a sync method above 1 is the limit in samples. The resampler
                // stretches or shrinks by up to that many samples over one second of output. For
                // example, a method of 100 and a delta of 500 gives 100.
                const int comp = static_cast<int>(std::clamp<double>(delta, -limit, limit));
                swr_set_compensation(s.resampler.get(), comp, rate);
            }
        }
    } else {
        // Without a sync method, the sample counter is moved to the video clock, less the queued
        // samples, before every block.
        s.sync_counter = std::llround(run.SyncTimeSeconds(s.source_frame) * rate) - fifoSamples;
    }
    if (inSamples <= 0)
        return;
    // swr_get_out_samples gives the upper bound on output, including samples buffered inside the
    // resampler.
    const int outMax = swr_get_out_samples(s.resampler.get(), inSamples);
    if (outMax < 0 || !EnsureResampledCapacity(s, enc, outMax)) {
        run.NoteFailure(kOptErrWriteFailed);
        return;
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(data)};
    const int got = swr_convert(s.resampler.get(), s.resampled, s.resampled_capacity, in, inSamples);
    // A FIFO write shorter than `got` is counted as a failure.
    if (got < 0 || (got > 0 && av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(s.resampled), got) < got)) {
        run.NoteFailure(kOptErrWriteFailed);
        return;
    }
    if (EncodeFifo(run, s, false) < 0)
        run.NoteFailure(kOptErrWriteFailed);
}

void FlushAudioStream(JobRun& run, OutputStreamState& s)
{
    // Nothing is flushed when the audio stream was never set up.
    if (!s.resampler || !s.fifo || PrepareAudioFrame(s) < 0)
        return;
    AVCodecContext* enc = s.encoder->context.get();
    // The resampler's tail.
    for (;;) {
        // Null input drains the samples still held in the resampler, until it reports none left.
        const int outMax = std::max(swr_get_out_samples(s.resampler.get(), 0), 0);
        if (outMax == 0 || !EnsureResampledCapacity(s, enc, outMax))
            break;
        const int got = swr_convert(s.resampler.get(), s.resampled, s.resampled_capacity, nullptr, 0);
        if (got <= 0)
            break;
        if (av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(s.resampled), got) < got)
            break;
    }
    if (EncodeFifo(run, s, true) < 0)
        run.NoteFailure(kOptErrWriteFailed);
    int bytes = 0;
    // A null frame flushes the encoder's delayed packets. Their bytes are added to audio_size as
    // well.
    if (EncodeAndWrite(run, s, nullptr, &bytes) < 0)
        run.NoteFailure(kOptErrWriteFailed);
    run.record.audio_size += bytes;
}
