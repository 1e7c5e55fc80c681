// The AVI output's compressed audio stream: MP3 through LAME with the MP3
// dialog's values, or a codec of the audio codec table (see avi_writer.h).
//
// Each picture brings its own count of samples while the encoders take whole
// frames (1152 samples for MP3 and MP2, 1536 for AC-3): the samples wait in a
// FIFO, so what does not fill a frame is carried to the next picture instead
// of being lost. Time stamps count the samples sent. The last frame of a
// part is padded with silence when the encoder takes only whole frames.
#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "engine/common/lang_ids.h"
#include "mpegenc/avi/avi_writer_state.h"

namespace {

constexpr int kDefaultMp3BitRate = 128;  // kbit/s when the MP3 dialog set none
constexpr int kPcmChunk = 1152;          // samples per frame of an encoder that takes any count
constexpr int kStagingSamples = 8192;    // one picture's samples before the planes grow

// The sample format the encoder takes: 16-bit when it can, else its first.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec)
{
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P)
            return *f;
    return codec->sample_fmts[0];
}

// The MP3 dialog's values: bit rate, quality (1 best .. 8 poorest), joint
// stereo, lowpass in Hz (-1 off). LAME's highpass has no setting in
// libavcodec; it is left to LAME.
bool ApplyLameSettings(AVCodecContext* c)
{
    const AviLameSettings& lame = AviAudioChoiceContext().lame;
    c->bit_rate = static_cast<int64_t>(lame.bitrate > 0 ? lame.bitrate : kDefaultMp3BitRate) * 1000;
    if (lame.quality > 0)
        c->compression_level = lame.quality;
    if (lame.lowpass != 0)
        c->cutoff = lame.lowpass;
    return av_opt_set_int(c->priv_data, "joint_stereo", lame.channel_mode == 1 ? 1 : 0, 0) >= 0;
}

int ChunkSamples(const AviAudioStream& a) { return a.encoder->frame_size > 0 ? a.encoder->frame_size : kPcmChunk; }

bool TakesShortFrames(const AviAudioStream& a)
{
    return a.encoder->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
}

bool AllocStaging(AviAudioStream& a, int samples)
{
    if (a.staging) {
        av_freep(&a.staging[0]);
        av_freep(&a.staging);
    }
    a.staging_samples = 0;
    if (av_samples_alloc_array_and_samples(&a.staging, nullptr, 2, samples, a.encoder->sample_fmt, 0) < 0)
        return false;
    a.staging_samples = samples;
    return true;
}

// The buffers of the stream: converter, FIFO, frame and staging planes.
bool SetUpBuffers(AviAudioStream& a)
{
    AVCodecContext* c = a.encoder.get();
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &stereo, c->sample_fmt, c->sample_rate, &stereo, AV_SAMPLE_FMT_S16, c->sample_rate, 0,
                            nullptr) < 0)
        return false;
    a.convert.reset(swr);
    if (swr_init(swr) < 0)
        return false;
    const int chunk = ChunkSamples(a);
    a.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, 2, std::max(chunk, kStagingSamples) * 2));
    a.frame.reset(av_frame_alloc());
    a.packet.reset(av_packet_alloc());
    if (!a.fifo || !a.frame || !a.packet)
        return false;
    a.frame->format = c->sample_fmt;
    a.frame->nb_samples = chunk;
    a.frame->sample_rate = c->sample_rate;
    return av_channel_layout_copy(&a.frame->ch_layout, &c->ch_layout) >= 0 &&
           av_frame_get_buffer(a.frame.get(), 0) >= 0 && AllocStaging(a, kStagingSamples);
}

// Sends the FIFO's whole frames; at the end of a part (`last`) also what is
// left, padded to a whole frame with silence unless the encoder takes it short.
bool SendFrames(AviWriterState& s, bool last)
{
    AviAudioStream& a = s.audio;
    const int chunk = ChunkSamples(a);
    AVFrame* f = a.frame.get();
    for (int held; (held = av_audio_fifo_size(a.fifo.get())) >= chunk || (last && held > 0);) {
        const int take = std::min(held, chunk);
        if (av_frame_make_writable(f) < 0)
            return false;
        f->nb_samples = take < chunk && !TakesShortFrames(a) ? chunk : take;
        if (av_audio_fifo_read(a.fifo.get(), reinterpret_cast<void**>(f->data), take) != take)
            return false;
        if (f->nb_samples > take &&
            av_samples_set_silence(f->data, take, f->nb_samples - take, 2, a.encoder->sample_fmt) < 0)
            return false;
        f->pts = a.next_pts;
        a.next_pts += f->nb_samples;
        if (!AviEncodeAndWrite(s, a.encoder.get(), a.stream, a.packet.get(), f, &s.audio_bytes, nullptr))
            return false;
    }
    f->nb_samples = chunk;
    return true;
}

}  // namespace

bool AviOpenAudio(AviWriterState& s)
{
    AviAudioStream& a = s.audio;
    const bool mp3 = s.params.audio_mode == kAviAudioMp3;
    const AviAudioChoiceState& choice = AviAudioChoiceContext();
    const AviAudioCodec* entry = mp3 ? nullptr : AviFindAudioCodec(choice.codec);
    const AVCodec* codec = avcodec_find_encoder_by_name(mp3 ? "libmp3lame" : entry ? entry->encoder : "");
    const LangErrorText failure = mp3 ? kLangLameInitFailed : kLangAudioCodecFailed;
    if (!codec)
        return AviFailLang(s, mp3 ? kLangLameMissing : kLangAudioCodecFailed);
    a.encoder.reset(avcodec_alloc_context3(codec));
    if (!a.encoder)
        return AviFailLang(s, failure);
    AVCodecContext* c = a.encoder.get();
    c->sample_rate = s.sample_rate;
    c->sample_fmt = EncoderSampleFormat(codec);
    c->time_base = AVRational{1, s.sample_rate};
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (av_channel_layout_copy(&c->ch_layout, &stereo) < 0)
        return AviFailLang(s, failure);
    if (mp3 && !ApplyLameSettings(c))
        return AviFailLang(s, failure);
    if (!mp3 && entry->default_bit_rate > 0)
        c->bit_rate = static_cast<int64_t>(choice.bit_rate > 0 ? choice.bit_rate : entry->default_bit_rate) * 1000;
    if (const int ret = avcodec_open2(c, codec, nullptr); ret < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, reason, sizeof reason);
        return AviFailLang(s, failure, std::string(codec->name) + ": " + reason);
    }
    if (!SetUpBuffers(a))
        return AviFailLang(s, failure, "Out of memory.");
    a.stream = avformat_new_stream(s.container.get(), nullptr);
    if (!a.stream || avcodec_parameters_from_context(a.stream->codecpar, c) < 0)
        return AviFailLang(s, kLangAviHeaderFailed, s.avi_name);
    a.stream->time_base = c->time_base;
    a.next_pts = 0;
    return true;
}

bool AviWriteAudio(AviWriterState& s, const int16_t* pcm, int values)
{
    AviAudioStream& a = s.audio;
    const int samples = values / 2;
    if (samples <= 0)
        return true;
    // A picture with more samples than ever before grows the planes once.
    if (samples > a.staging_samples && !AllocStaging(a, samples))
        return AviFailLang(s, kLangAudioWriteFailed, "Out of memory.");
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
    const int got = swr_convert(a.convert.get(), a.staging, a.staging_samples, in, samples);
    if (got < 0 || av_audio_fifo_write(a.fifo.get(), reinterpret_cast<void**>(a.staging), got) != got ||
        !SendFrames(s, false))
        return AviFailLang(s, kLangAudioWriteFailed, AviWriteFailure(s, s.avi_name));
    return true;
}

bool AviFinishAudio(AviWriterState& s)
{
    AviAudioStream& a = s.audio;
    if (!SendFrames(s, true) ||
        !AviEncodeAndWrite(s, a.encoder.get(), a.stream, a.packet.get(), nullptr, &s.audio_bytes, nullptr))
        return AviFailLang(s, kLangAudioWriteFailed, AviWriteFailure(s, s.avi_name));
    return true;
}

void AviReleaseAudio(AviAudioStream& a)
{
    if (a.staging) {
        av_freep(&a.staging[0]);
        av_freep(&a.staging);
    }
    a.staging_samples = 0;
    a.encoder.reset();
    a.convert.reset();
    a.fifo.reset();
    a.frame.reset();
    a.packet.reset();
    a.stream = nullptr;
    a.next_pts = 0;
}
