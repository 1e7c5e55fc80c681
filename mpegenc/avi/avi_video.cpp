// The AVI output's video stream: the compressor of the codec table opened
// with its stored settings, the pictures converted to what it takes, the
// two-pass statistics (see avi_writer.h).
//
// The frame store makes its RGB pictures bottom-up with the full-range BT.601
// matrix over the decoder's own (studio-range) luma, 32-bit RGB with the
// luma less 16. Converting back with the same matrix gives the decoded
// picture's YUV again, so the AVI keeps the DVD's levels; a compressor that
// takes RGB gets properly scaled RGB made from that YUV.
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "engine/common/lang_ids.h"
#include "mpegenc/avi/avi_writer_state.h"
#include "mpegenc/common/pass2_probe.h"

namespace {

constexpr int kKeyFrameInterval = 15;   // a key frame every 15 pictures unless the settings say otherwise
constexpr long kStatsLimit = 1L << 30;  // bytes of first-pass statistics read at most
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// Options that set a rate or a quality: with any of them the default
// quantiser is not used.
bool SetsRateOrQuality(const std::vector<AviCodecOption>& options)
{
    static const char* const kNames[] = {"b", "global_quality", "qscale", "crf", "qp", "q"};
    for (const AviCodecOption& o : options) {
        for (const char* name : kNames)
            if (o.name == name)
                return true;
        if (o.name == "flags" && o.value.find("qscale") != std::string::npos)
            return true;
    }
    return false;
}

// The stored settings for the compressor. A state that does not fit (of
// another compressor, version or program) asks whether to go on with the
// compressor's defaults; the answer holds for the later parts.
bool StoredOptions(AviWriterState& s, const AviVideoCodec& codec, std::vector<AviCodecOption>* options)
{
    options->clear();
    if (!s.params.codec_state || s.default_state)
        return true;
    std::string why;
    if (AviCodecStateOptions(s.params.codec_state, codec, options, &why))
        return true;
    options->clear();
    const char* question = LangText(kLangErrorSection, kLangWrongAviSettings);
    if (HostMessageBox(HostActiveWindow(), question, "Warning", MB_YESNO | MB_ICONWARNING) == IDYES) {
        s.default_state = true;
        return true;
    }
    s.failed = true;
    s.error_text = why;
    return false;
}

bool ApplyOptions(AviWriterState& s, AVCodecContext* c, const std::vector<AviCodecOption>& options)
{
    for (const AviCodecOption& o : options)
        if (av_opt_set(c, o.name.c_str(), o.value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
            return AviFailLang(s, kLangVideoInitFailed,
                               "The compressor does not take the setting " + o.name + "=" + o.value + ".");
    return true;
}

// The first pass writes its statistics (renamed into place when the pass
// completes); the second reads them.
bool SetUpPasses(AviWriterState& s, AVCodecContext* c)
{
    AviVideoStream& v = s.video;
    if (s.params.passes >= 2)
        c->flags |= s.params.pass == 0 ? AV_CODEC_FLAG_PASS1 : AV_CODEC_FLAG_PASS2;
    const std::string name = s.params.pass_log.empty() ? AviPassLogName(s.base_path) : s.params.pass_log;
    if (c->flags & AV_CODEC_FLAG_PASS1) {
        std::string why;
        const auto open = [&v](const std::string& path) {
            return (v.stats_out = std::fopen(path.c_str(), "w")) != nullptr;
        };
        if (!v.stats_file.Create(name, &why) || !v.stats_file.Open(open, &why))
            return AviFail(s, "Cannot write the first pass's statistics \"" + name + "\".\n" + why);
    }
    if (!(c->flags & AV_CODEC_FLAG_PASS2))
        return true;
    const std::string missing = "Cannot read the first pass's statistics \"" + name + "\": run the first pass first.";
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return AviFail(s, missing);
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::rewind(f);
    if (size <= 0 || size > kStatsLimit) {
        std::fclose(f);
        return AviFail(s, missing);
    }
    v.stats_in.reset(static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1)));
    const size_t got = v.stats_in ? std::fread(v.stats_in.get(), 1, static_cast<size_t>(size), f) : 0;
    std::fclose(f);
    if (got != static_cast<size_t>(size))
        return AviFail(s, missing);
    v.stats_in.get()[got] = 0;
    c->stats_in = v.stats_in.get();
    return true;
}

AviCodecPtr MakeEncoder(AviWriterState& s, const AviVideoCodec& codec, const std::vector<AviCodecOption>& options)
{
    const AviOutputParams& p = s.params;
    AviCodecPtr c(avcodec_alloc_context3(s.video.codec));
    if (!c)
        return c;
    const AVRational rate = av_d2q(p.frame_rate, 1001000);
    c->width = p.width;
    c->height = p.height;
    if (p.display_aspect > 0 && p.width > 0 && p.height > 0)
        c->sample_aspect_ratio = av_d2q(p.display_aspect * p.height / p.width, 255);
    c->framerate = rate;
    c->time_base = av_inv_q(rate);
    c->pix_fmt = AviEncoderPixelFormat(s.video.codec, p.input_format);
    c->gop_size = kKeyFrameInterval;
    if (codec.default_quantiser > 0 && p.passes < 2 && !SetsRateOrQuality(options)) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = codec.default_quantiser * FF_QP2LAMBDA;
    }
    return c;
}

bool IsRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

bool IsFullRangeYuv(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

AVPixelFormat PlainLayout(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// A scaler between two formats of one size. Its source is studio-range YUV
// or RGB; `fullRange` asks for full-range YUV out (for RGB in: the levels of
// the full-range matrix).
AviSwsPtr MakeScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, bool fullRange)
{
    AviSwsPtr s(sws_alloc_context());
    if (!s)
        return s;
    SwsContext* c = s.get();
    const bool set = av_opt_set_int(c, "srcw", width, 0) >= 0 && av_opt_set_int(c, "srch", height, 0) >= 0 &&
                     av_opt_set_int(c, "src_format", from, 0) >= 0 && av_opt_set_int(c, "dstw", width, 0) >= 0 &&
                     av_opt_set_int(c, "dsth", height, 0) >= 0 && av_opt_set_int(c, "dst_format", to, 0) >= 0 &&
                     av_opt_set_int(c, "sws_flags", kScaleFlags, 0) >= 0 &&
                     av_opt_set_int(c, "src_range", IsRgb(from) ? 1 : 0, 0) >= 0 &&
                     av_opt_set_int(c, "dst_range", fullRange ? 1 : 0, 0) >= 0;
    // Ranges are fixed when the scaler is made: set later they are not applied.
    if (!set || sws_init_context(c, nullptr, nullptr) < 0)
        s.reset();
    return s;
}

AviFramePtr MakePicture(AVPixelFormat format, int width, int height)
{
    AviFramePtr f(av_frame_alloc());
    if (!f)
        return f;
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        f.reset();
    return f;
}

// The conversions from the input pictures to what the encoder takes.
bool SetUpConversion(AviWriterState& s)
{
    AviVideoStream& v = s.video;
    const AviOutputParams& p = s.params;
    const AVPixelFormat input = AviInputPixelFormat(p.input_format);
    const AVPixelFormat target = v.encoder->pix_fmt;
    const int w = p.width, h = p.height;
    v.frame = MakePicture(target, w, h);
    if (!v.frame)
        return false;
    v.bottom_up = v.codec->id == AV_CODEC_ID_RAWVIDEO && IsRgb(target);
    AVPixelFormat from = input;
    if (IsRgb(input)) {
        // RGB back to the YUV it was made from: the same matrix, full range
        // on both sides (luma less 16 for 32-bit RGB is lifted after).
        v.lift_luma = p.input_format == kAviInputRgb32;
        v.to_source = MakeScaler(w, h, input, AV_PIX_FMT_YUV420P, true);
        if (!v.to_source)
            return false;
        from = AV_PIX_FMT_YUV420P;
        if (target != AV_PIX_FMT_YUV420P && !(v.source = MakePicture(from, w, h)))
            return false;
    }
    if (from != target) {
        // Studio-range YUV to what the encoder takes: RGB scaled to full
        // range, the full-range ("J") formats as their plain layouts with
        // full-range levels.
        v.to_encoder = MakeScaler(w, h, from, PlainLayout(target), IsFullRangeYuv(target));
        if (!v.to_encoder)
            return false;
    }
    return true;
}

// The stream in the container, with the compressor's code in its headers.
bool AddStream(AviWriterState& s, const AviVideoCodec& codec)
{
    AviVideoStream& v = s.video;
    AVCodecContext* c = v.encoder.get();
    v.stream = avformat_new_stream(s.container.get(), nullptr);
    if (!v.stream || avcodec_parameters_from_context(v.stream->codecpar, c) < 0)
        return false;
    v.stream->time_base = c->time_base;
    v.stream->avg_frame_rate = c->framerate;
    // The muxer writes the display shape (vprp) from the stream's ratio.
    v.stream->sample_aspect_ratio = c->sample_aspect_ratio;
    // Uncompressed frames take the format's own code (BI_RGB, YUY2).
    if (v.codec->id != AV_CODEC_ID_RAWVIDEO)
        v.stream->codecpar->codec_tag = codec.fcc_handler;
    if (v.bottom_up) {
        // The classic DIB: rows bottom-up, a positive height in the header.
        static const char kBottomUp[] = "BottomUp";
        AVCodecParameters* par = v.stream->codecpar;
        av_freep(&par->extradata);
        par->extradata = static_cast<uint8_t*>(av_mallocz(sizeof kBottomUp + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, kBottomUp, sizeof kBottomUp);
        par->extradata_size = sizeof kBottomUp;
    }
    return true;
}

// Luma made from 32-bit RGB lacks the 16 the frame store took off.
void LiftLuma(AVFrame* f, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(row[x] > 239 ? 255 : row[x] + 16);
    }
}

// The encoder's picture rows, bottom-up when the stream keeps them so.
void TargetRows(const AviVideoStream& v, int height, uint8_t* rows[4], int strides[4])
{
    for (int i = 0; i < 4; ++i) {
        rows[i] = v.frame->data[i];
        strides[i] = v.frame->linesize[i];
    }
    if (v.bottom_up) {
        rows[0] += static_cast<ptrdiff_t>(height - 1) * strides[0];
        strides[0] = -strides[0];
    }
}

bool ConvertPicture(AviVideoStream& v, const AviOutputParams& p, const uint8_t* picture)
{
    const int w = p.width, h = p.height;
    const AVPixelFormat input = AviInputPixelFormat(p.input_format);
    const int stride = static_cast<int>(AviPictureBytes(p.input_format, w, 1));
    // RGB pictures are stored bottom-up: read from the last row upwards.
    const bool rgb = IsRgb(input);
    const uint8_t* src[4] = {rgb ? picture + static_cast<ptrdiff_t>(h - 1) * stride : picture};
    const int srcStride[4] = {rgb ? -stride : stride};
    uint8_t* dst[4];
    int dstStride[4];
    TargetRows(v, h, dst, dstStride);
    if (v.to_source) {
        AVFrame* yuv = v.source ? v.source.get() : v.frame.get();
        if (sws_scale(v.to_source.get(), src, srcStride, 0, h, yuv->data, yuv->linesize) != h)
            return false;
        if (v.lift_luma)
            LiftLuma(yuv, w, h);
        return !v.to_encoder || sws_scale(v.to_encoder.get(), yuv->data, yuv->linesize, 0, h, dst, dstStride) == h;
    }
    if (v.to_encoder)
        return sws_scale(v.to_encoder.get(), src, srcStride, 0, h, dst, dstStride) == h;
    av_image_copy(dst, dstStride, src, srcStride, input, w, h);
    return true;
}

}  // namespace

bool AviOpenVideo(AviWriterState& s)
{
    const AviOutputParams& p = s.params;
    AviVideoStream& v = s.video;
    const AviVideoCodec* codec = AviFindVideoCodec(p.fcc_handler);
    if (!codec || !codec->installed || p.fcc_type != kAviVideoCompressorType)
        return AviFailLang(s, kLangVideoNotSelected,
                           "No compressor \"" + AviFourCCText(p.fcc_handler) + "\" is installed.");
    if (p.input_format != kAviInputRgb32 && p.input_format != kAviInputRgb24 && p.input_format != kAviInputYuy2)
        return AviFailLang(s, kLangVideoInitFailed);
    if (p.input_format == kAviInputYuy2 && p.width % 2)
        return AviFailLang(s, kLangVideoInitFailed, "YUY2 pictures need an even width.");
    std::vector<AviCodecOption> options;
    if (!StoredOptions(s, *codec, &options))
        return false;
    v.codec = avcodec_find_encoder_by_name(codec->encoder.c_str());
    if (!v.codec)
        return AviFailLang(s, kLangVideoNotSelected);
    v.encoder = MakeEncoder(s, *codec, options);
    v.packet.reset(av_packet_alloc());
    if (!v.encoder || !v.packet)
        return AviFailLang(s, kLangVideoInitFailed, "Out of memory.");
    AVCodecContext* c = v.encoder.get();
    if (!ApplyOptions(s, c, options) || !SetUpPasses(s, c))
        return false;
    // A second pass whose statistics the rate control refuses would crash
    // inside the library's open (it frees them twice): tried in a child first.
    if (PassTwoOpenNeedsProbe(v.codec, c) &&
        ProbePassTwoOpen(c, v.codec, nullptr, kPassTwoProbeLimit) != PassTwoOpen::kOpens)
        return AviFailLang(s, kLangVideoInitFailed, kPassTwoRefusedText);
    if (const int ret = avcodec_open2(c, v.codec, nullptr); ret < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, reason, sizeof reason);
        return AviFailLang(s, kLangVideoInitFailed, codec->description + ": " + reason);
    }
    if (!SetUpConversion(s))
        return AviFailLang(s, kLangVideoInitFailed, "The pictures cannot be converted for the compressor.");
    if (s.container && !AddStream(s, *codec))
        return AviFailLang(s, kLangAviHeaderFailed, s.avi_name);
    v.next_pts = 0;
    return true;
}

bool AviWriteVideo(AviWriterState& s, const uint8_t* picture)
{
    AviVideoStream& v = s.video;
    AVFrame* f = v.frame.get();
    if (av_frame_make_writable(f) < 0)
        return AviFailLang(s, kLangVideoWriteFailed, "Out of memory.");
    if (!ConvertPicture(v, s.params, picture))
        return AviFailLang(s, kLangVideoWriteFailed, "The picture cannot be converted for the compressor.");
    f->pts = v.next_pts++;
    f->pict_type = AV_PICTURE_TYPE_NONE;
    // A constant quantiser is taken from each picture's quality.
    f->quality = (v.encoder->flags & AV_CODEC_FLAG_QSCALE) ? v.encoder->global_quality : 0;
    if (!AviEncodeAndWrite(s, v.encoder.get(), v.stream, v.packet.get(), f, &s.video_bytes, v.stats_out))
        return AviFailLang(s, kLangVideoWriteFailed, AviWriteFailure(s, s.avi_name));
    return true;
}

bool AviFinishVideo(AviWriterState& s)
{
    AviVideoStream& v = s.video;
    if (!AviEncodeAndWrite(s, v.encoder.get(), v.stream, v.packet.get(), nullptr, &s.video_bytes, v.stats_out))
        return AviFailLang(s, kLangVideoWriteFailed, AviWriteFailure(s, s.avi_name));
    if (!v.stats_out)
        return true;
    const bool written = std::fflush(v.stats_out) == 0 && !std::ferror(v.stats_out);
    const bool closed = std::fclose(v.stats_out) == 0;
    v.stats_out = nullptr;
    std::string why;
    if (!written || !closed || !v.stats_file.Commit(&why))
        return AviFail(s, "Cannot write the first pass's statistics \"" + v.stats_file.FinalPath() + "\".\n" + why);
    return true;
}

void AviReleaseVideo(AviVideoStream& v)
{
    if (v.stats_out)
        std::fclose(v.stats_out);
    v.stats_out = nullptr;
    v.stats_file.Discard();
    v.encoder.reset();  // before its statistics text
    v.stats_in.reset();
    v.packet.reset();
    v.to_source.reset();
    v.to_encoder.reset();
    v.source.reset();
    v.frame.reset();
    v.stream = nullptr;
    v.codec = nullptr;
    v.lift_luma = v.bottom_up = false;
    v.next_pts = 0;
}
