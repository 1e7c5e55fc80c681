// Options reset, output container, video and audio streams, closing.
#include "app/core/transcode_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "app/psp/psp_thumbnail.h"
#include "engine/engine.h"

namespace {

// A qscale multiplied by this gives the lambda the encoder takes as global_quality: a video qscale
// of 3 becomes 354.
constexpr int kLambdaPerQp = FF_QP2LAMBDA;  // 118
// Used only when the configured context has no positive width or height of its own.
constexpr int kTrialSize = 64;              // picture size of a rate trial when none is set
// Added to the trial context's log level offset, so even its error lines fall below the level that
// gets printed.
constexpr int kQuietLogOffset = 100;        // moves a trial's log lines below every log level

// Sets a private option of the encoder when it has one; encoders without it
// ignore the value.
void SetPrivate(AVCodecContext* ctx, const char* name, const std::string& value)
{
    // A context made for a stream copy has no encoder and so no private data; the guard skips it,
    // and an option the encoder lacks makes av_opt_set fail quietly.
    if (ctx->priv_data)
        av_opt_set(ctx->priv_data, name, value.c_str(), 0);
}
void SetPrivate(AVCodecContext* ctx, const char* name, double value)
{
    if (ctx->priv_data)
        av_opt_set_double(ctx->priv_data, name, value, 0);
}
void SetPrivateInt(AVCodecContext* ctx, const char* name, int64_t value)
{
    if (ctx->priv_data)
        av_opt_set_int(ctx->priv_data, name, value, 0);
}

// The motion estimation methods by the old numbering (1 zero, 5 EPZS, 6 X1)
// onto the encoders' "motion_est" choice.
const char* MotionEstName(int method)
{
    // Every other number, 5 and unknown values alike, maps to EPZS.
    switch (method) {
    case 1:
        return "zero";
    case 6:
        return "xone";
    default:
        return "epzs";
    }
}

// A new stream with its encoder context; null when either cannot be made.
OutputEncoder* AddStream(AVFormatContext* container, OutputEncoders& encoders, AVMediaType type, const AVCodec* codec)
{
    // The stream belongs to the container and is freed with it.
    AVStream* stream = avformat_new_stream(container, nullptr);
    if (!stream)
        return nullptr;
    // The id is the stream's index: the first stream gets 0, the second 1.
    stream->id = static_cast<int>(container->nb_streams) - 1;
    // For a stream copy the codec is null and the context is allocated without an encoder.
    AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return nullptr;
    ctx->codec_type = type;
    OutputEncoder e;
    e.stream = stream;
    e.codec = codec;
    e.type = type;
    e.context = std::move(ctx);
    // The returned pointer points into the vector, so a later push_back can move the element and
    // leave this pointer dangling: use it before the next stream is added.
    encoders.streams.push_back(std::move(e));
    return &encoders.streams.back();
}

// AV_CODEC_ID_NONE is answered with null without a lookup.
const AVCodec* EncoderForId(AVCodecID id) { return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id); }

// The codec id (the container's default for the file name, or the record's
// choice), its encoder, and a new stream with its context and codec tag.
// Null with error_code 3 when the stream cannot be made.
OutputEncoder* BeginStream(OPT_BLOCK& record, AVFormatContext* container, OutputEncoders& encoders, AVMediaType type,
                           int codecId, int streamCopy, int codecTag, AVCodecID& id, const AVCodec*& codec)
{
    // Starts from the container's default codec for this media type and file name; a nonzero
    // record choice replaces it.
    id = av_guess_codec(container->oformat, nullptr, container->url, nullptr, type);
    if (codecId)
        id = static_cast<AVCodecID>(codecId);
    // A stream copy looks up no encoder, so the new context has no private options.
    codec = streamCopy ? nullptr : EncoderForId(id);
    OutputEncoder* out = AddStream(container, encoders, type, codec);
    if (!out) {
        record.error_code = kOptErrNewStream;
        return nullptr;
    }
    // A tag of 0 leaves the choice of tag to the muxer.
    if (codecTag)
        out->context->codec_tag = codecTag;
    return out;
}

bool SetContainerUrl(AVFormatContext* container, const std::string& url)
{
    // The new copy is made before the old URL is freed, so a failed allocation leaves the
    // container's URL as it was.
    char* copy = av_strdup(url.c_str());
    if (!copy)
        return false;
    av_free(container->url);
    container->url = copy;
    return true;
}

// Opens the container's file for the output path: a temporary file beside it,
// renamed over it when the job completes; a device or FIFO that is there is
// written directly (nothing to keep, nothing to rename). Every name goes
// through the file protocol.
bool OpenOutputTarget(const std::string& path, AVFormatContext* container, PendingFile& file,
                      const PartsAtStart* atStart, std::string* error)
{
    // A folder, a block device or a read-only file is refused here.
    if (!file.Create(path, error, atStart))
        return false;
    // Leftovers only produce a warning; the open goes on.
    if (!file.Leftovers().empty())
        HostLogWarning(file.Leftovers().c_str());
    const std::string target = file.TempPath();
    int ret = 0;
    // The avio result is kept in ret, so the error text below can give the library's reason even
    // when PendingFile reports none.
    const auto open = [&](const std::string& name) {
        return (ret = avio_open(&container->pb, LocalFileUrl(name).c_str(), AVIO_FLAG_WRITE)) >= 0;
    };
    std::string why;
    // A reason from PendingFile is passed on as it stands; with no reason, the avio result decides
    // below.
    if (!file.Open(open, &why) && !why.empty()) {
        *error = why;
        file.Discard();
        return false;
    }
    // The container's URL becomes the temporary path, the file actually being written; a failed
    // URL copy is reported as ENOMEM.
    if (ret < 0 || !SetContainerUrl(container, LocalFileUrl(target))) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(ret < 0 ? ret : AVERROR(ENOMEM), reason, sizeof reason);
        *error = "Could not open the output file \"" + path + "\": " + reason + ".";
        // Every failure path discards the pending file so no temporary file is left behind.
        file.Discard();
        return false;
    }
    return true;
}

}  // namespace

// The input holds red in its low byte and blue in the third. Its full-range BT.601 luma and chroma
// are in 1/1024 fixed point (306 + 601 + 117 = 1024). White 0xFFFFFF gives {255, 128, 128}. Pure
// red 0x0000FF gives y = 78542 >> 10 = 76, cb = (-43604 >> 10) + 128 = 85 and cr = (131071 >> 10)
// + 128 = 255.
std::array<int, 3> PadColorFromRgb(uint32_t rgb)
{
    const int r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    // Right shifts of negative values round toward minus infinity here (C++20).
    const int y = (306 * r + 601 * g + 117 * b + 512) >> 10;
    const int cb = ((512 * b - 173 * r - 339 * g + 511) >> 10) + 128;
    const int cr = ((512 * r - 429 * g - 83 * b + 511) >> 10) + 128;
    return {clamp(y), clamp(cb), clamp(cr)};
}

// Parses groups of "start,end,q" separated by '/'. A positive q is a fixed qscale; zero or a
// negative q is a quality factor of -q/100. So "0,99,2/100,199,-50" gives {0, 99, qscale 2, factor
// 1.0} and {100, 199, qscale 0, factor 0.5}. Empty text succeeds with no groups. A bad group
// returns false, leaving the groups parsed before it in the vector.
bool ParseRcOverride(const std::string& text, std::vector<RcOverrideGroup>& groups)
{
    groups.clear();
    const char* p = text.c_str();
    while (p && *p) {
        int start = 0, end = 0, q = 0;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
            return false;
        RcOverrideGroup g{start, end, 0, 1.0f};
        if (q > 0)
            g.qscale = q;
        else
            g.quality_factor = -q / 100.0f;
        groups.push_back(g);
        // Anything after the third number up to the next '/' is skipped; a trailing '/' ends the
        // loop at the terminating zero.
        p = std::strchr(p, '/');
        if (p)
            ++p;
    }
    return true;
}

// The list ends at {0, 0}; a null or empty list returns the wanted rate unchanged. The rates are
// ordered by their absolute distance from the wanted one, and the first that accepts takes is
// returned; with no acceptor, or none accepting, the nearest is returned. Wanting 25/1 from 24/1
// and 26/1 gives 24/1.
AVRational NearestListedRate(const AVRational* rates, AVRational want, const std::function<bool(AVRational)>& accepts)
{
    if (!rates || (!rates->num && !rates->den))
        return want;
    auto distance = [want](AVRational r) {
        // av_sub_q reduces to a positive denominator, so flipping the numerator's sign is enough
        // for an absolute distance.
        AVRational d = av_sub_q(r, want);
        d.num = std::abs(d.num);
        return d;
    };
    std::vector<AVRational> byDistance;
    for (const AVRational* r = rates; r->num || r->den; ++r)
        byDistance.push_back(*r);
    // Stable: of two rates as near, the first listed comes first.
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [&](AVRational a, AVRational b) { return av_cmp_q(distance(a), distance(b)) < 0; });
    if (accepts)
        for (AVRational r : byDistance)
            if (accepts(r))
                return r;
    return byDistance.front();
}

// Answers by actually opening a throwaway context of this encoder at the rate, copying the
// configured size, format, compliance and bit rate. Success means the encoder accepts it. The
// trial context is freed on return.
bool EncoderTakesRate(const AVCodec* codec, const AVCodecContext* configured, AVRational rate,
                      const AVDictionary* options)
{
    if (!codec || rate.num <= 0 || rate.den <= 0)
        return false;
    AVCodecContextPtr trial(avcodec_alloc_context3(codec));
    if (!trial)
        return false;
    trial->width = configured->width > 0 ? configured->width : kTrialSize;
    trial->height = configured->height > 0 ? configured->height : kTrialSize;
    trial->pix_fmt = configured->pix_fmt;
    trial->time_base = av_inv_q(rate);
    trial->framerate = rate;
    trial->strict_std_compliance = configured->strict_std_compliance;
    trial->bit_rate = configured->bit_rate;
    // Refusals are the expected answer here, not news for the log.
    trial->log_level_offset = kQuietLogOffset;
    AVDictionary* copy = nullptr;
    // avcodec_open2 removes the entries it uses, so it is given a copy and the caller's dictionary
    // stays whole; a partial copy is freed on failure.
    if (av_dict_copy(&copy, options, 0) < 0) {
        av_dict_free(&copy);
        return false;
    }
    const bool opened = avcodec_open2(trial.get(), codec, &copy) >= 0;
    av_dict_free(&copy);
    return opened;
}

// Unknown codes get a generic text carrying the number: 99 gives "Conversion failed (code 99).".
std::string OutputErrorText(int code)
{
    switch (code) {
    case kOptErrNone:
        return "";
    case kOptErrNoOutputFile:
        return "No output file name.";
    case kOptErrNoFormat:
        return "No output format matches the file name.";
    case kOptErrNewStream:
        return "Could not add a stream to the output file.";
    case kOptErrRcOverride:
        return "Bad rate-control override text.";
    case kOptErrNoStreams:
        return "The output file would have no stream.";
    case kOptErrNeedNumber:
        return "The output format writes one file per picture: the file name needs a number pattern such as %03d "
               "(still%03d.jpg gives still001.jpg, still002.jpg ...).";
    case kOptErrOpenFile:
        return "Could not open the output file.";
    case kOptErrParameters:
        return "The output format refused its parameters.";
    case kOptErrOutputIsInput:
        return "The output file is one of the input files.";
    case kOptErrTooManyOutputs:
        return "Too many output files.";
    case kOptErrPassLog:
        return "Can't create log filename.";
    case kOptErrPassLogMemory:
        return "Could not allocate log buffer";
    case kOptErrNoEncoder:
        return "No encoder for the codec.";
    case kOptErrOpenEncoder:
        return "Error while opening codec.";
    case kOptErrWriteHeader:
        return "Could not write header for output file (incorrect codec parameters ?)";
    case kOptErrResampler:
        return "Can't resample.  Aborting.";
    case kOptErrInputEndedEarly:
        return "The input ended early.";
    case kOptErrInputDamaged:
        return "The input was damaged: parts of it are missing from the output.";
    case kOptErrNothingRead:
        return "No picture could be read from the input: nothing was written.";
    default:
        return "Conversion failed (code " + std::to_string(code) + ").";
    }
}

// Prepares the record for a new run: it clears the error code, derives the pad colour from its RGB
// value, reparses both quantiser matrices, reapplies the expert options and zeroes the size and
// frame counters.
void ResetEncoderOptions(OPT_BLOCK& record)
{
    record.error_code = 0;
    record.padcolor = PadColorFromRgb(record.pad_color_rgb);
    struct MatrixField {
        const std::string* text;
        std::optional<QuantMatrix>* matrix;
    };
    for (MatrixField m : {MatrixField{&record.intra_matrix_text, &record.intra_matrix},
                          MatrixField{&record.inter_matrix_text, &record.inter_matrix}}) {
        // An empty text leaves that matrix field as it already is.
        if (m.text->empty())
            continue;
        QuantMatrix matrix{};
        // Cleared before the parse so error_flag reflects this matrix alone, and cleared again
        // after so no parse error leaks into the run.
        ClearOptError(record);
        // A bad matrix text is dropped without a message.
        if (ParseMatrix(record, matrix, m.text->c_str()) && !record.error_flag)
            *m.matrix = matrix;
        else
            m.matrix->reset();
        ClearOptError(record);
    }
    // The expert options in list order; a refused one is ignored. Options of an
    // earlier run are emptied first so that the lists do not grow run after run.
    ApplyExpertOptions(record);
    record.video_size = record.audio_size = record.extra_size = 0;
    record.nb_frames_dup = record.nb_frames_drop = 0;
}

// Checks the name and file count, builds the container, adds the video then the audio stream, sets
// metadata, checks for a number pattern, opens the output and stores the muxer options. Only then
// are the file and container appended to the lists. Any failure sets error_code, removes the
// streams this call added and frees the container.
void OpenOutputFile(OPT_BLOCK& record, OutputEncoders& encoders, const std::vector<std::string>& inputs,
                    const PartsAtStart* atStart)
{
    encoders.error_text.clear();
    if (record.output_file.empty()) {
        record.error_code = kOptErrNoOutputFile;
        return;
    }
    if (record.nb_output_files >= kMaxOutputFiles) {
        record.error_code = kOptErrTooManyOutputs;
        return;
    }
    const AVOutputFormat* format = record.file_oformat;
    // A format set on the record wins; otherwise one is guessed from the file name.
    if (!format)
        format = av_guess_format(nullptr, record.output_file.c_str(), nullptr);
    if (!format) {
        record.error_code = kOptErrNoFormat;
        return;
    }
    AVFormatContext* raw = nullptr;
    // The context's file name is cut to 1023 characters.
    if (avformat_alloc_output_context2(&raw, format, nullptr, record.output_file.substr(0, 1023).c_str()) < 0 || !raw) {
        record.error_code = kOptErrNoFormat;
        return;
    }
    // Owned from here, so every early return frees the container.
    AVOutputContextPtr container(raw);

    // Video is added when the format has a default video codec or the record asks for a copy or a
    // codec; an audio-only format with neither gets none.
    const bool videoWanted =
        format->video_codec != AV_CODEC_ID_NONE || record.video_stream_copy || record.video_codec_id != 0;
    const bool audioWanted =
        format->audio_codec != AV_CODEC_ID_NONE || record.audio_stream_copy || record.audio_codec_id != 0;
    // Streams added before this call stay; only those after this index are removed on failure.
    const size_t firstEncoder = encoders.streams.size();
    auto fail = [&](int code) {
        record.error_code = code;
        encoders.streams.resize(firstEncoder);
    };
    if (videoWanted && !record.video_disable) {
        NewVideoStream(record, container.get(), encoders);
        // A stream step reports failure only through error_code, so this needs error_code at 0 on
        // entry, as ResetEncoderOptions leaves it.
        if (record.error_code) {
            fail(record.error_code);
            return;
        }
    }
    if (audioWanted && !record.audio_disable) {
        NewAudioStream(record, container.get(), encoders);
        if (record.error_code) {
            fail(record.error_code);
            return;
        }
    }
    // Reached when neither stream was wanted, or both were disabled.
    if (container->nb_streams == 0) {
        fail(kOptErrNoStreams);
        return;
    }

    // The timestamp is read as seconds since the epoch and written in UTC with six zero
    // microsecond digits; 0 or less writes no creation time.
    if (record.rec_timestamp > 0) {
        time_t t = static_cast<time_t>(record.rec_timestamp);
        struct tm tmv {};
        char when[64];
        if (gmtime_r(&t, &tmv) && std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000000Z", &tmv))
            av_dict_set(&container->metadata, "creation_time", when, 0);
    }
    const std::pair<const char*, const std::string*> texts[] = {{"title", &record.str_title},
                                                                {"author", &record.str_author},
                                                                {"copyright", &record.str_copyright},
                                                                {"comment", &record.str_comment}};
    // Empty texts are skipped; the others are cut to 511 bytes.
    for (const auto& [key, text] : texts)
        if (!text->empty())
            av_dict_set(&container->metadata, key, text->substr(0, 511).c_str(), 0);

    // The image muxer writes one file per picture and, without a number in the
    // name, fails at the second picture: refused here, before anything is written.
    const bool filePerPicture = (format->flags & AVFMT_NEEDNUMBER) || std::strcmp(format->name, "image2") == 0;
    if (filePerPicture && !av_filename_number_test(container->url)) {
        fail(kOptErrNeedNumber);
        return;
    }
    PendingFile file;
    // A format that opens its own files skips the input check and the temporary file; its default
    // PendingFile is still appended below.
    if (!(format->flags & AVFMT_NOFILE)) {
        // Never replace a file the job reads from (nor one of its title set).
        if (!SourceFileRefusal(record.output_file, inputs).empty()) {
            fail(kOptErrOutputIsInput);
            return;
        }
        // The reason text goes to encoders.error_text, while the record gets only the code.
        if (!OpenOutputTarget(record.output_file, container.get(), file, atStart, &encoders.error_text)) {
            fail(kOptErrOpenFile);
            return;
        }
    } else if (!SetContainerUrl(container.get(), LocalFileUrl(record.output_file))) {
        // A muxer that opens its own files (one per picture) opens them by this name.
        fail(kOptErrOpenFile);
        return;
    }

    // Container parameters, handed to avformat_write_header; a format that has
    // no such option leaves the entry unused.
    AVDictionary* options = nullptr;
    // Zero or negative packet size and mux rate are left to the format's own defaults.
    if (record.mux_packet_size > 0)
        av_dict_set_int(&options, "packetsize", record.mux_packet_size, 0);
    if (record.mux_rate > 0)
        av_dict_set_int(&options, "muxrate", record.mux_rate, 0);
    // Preload and max delay are given in seconds and converted to microseconds: 0.5 becomes
    // 500000. Preload is set even when it is 0.
    av_dict_set_int(&options, "preload", static_cast<int64_t>(record.mux_preload * 1000000), 0);
    container->max_delay = static_cast<int>(record.mux_max_delay * 1000000);
    // Owned by the encoders until the header is written.
    encoders.muxer_options.reset(options);

    // File and container are appended together, so the n-th pending file goes with the n-th output
    // container.
    encoders.files.push_back(std::move(file));
    record.output_files.files[record.nb_output_files++] = std::move(container);
}

// Fills the video encoder context from the record. A stream copy stops after the header flags.
void NewVideoStream(OPT_BLOCK& record, AVFormatContext* container, OutputEncoders& encoders)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* codec = nullptr;
    OutputEncoder* out = BeginStream(record, container, encoders, AVMEDIA_TYPE_VIDEO, record.video_codec_id,
                                     record.video_stream_copy, record.video_codec_tag, id, codec);
    if (!out)
        return;
    AVCodecContext* c = out->context.get();
    // Bit 1 of video_global_header forces a global header, and a value of 0 follows the
    // container's flag. Bit 2 asks for local headers too: a value of 2 gives local headers and no
    // global header even when the container wants one.
    const bool globalHeader = (record.video_global_header & 1) ||
                              (record.video_global_header == 0 && (container->oformat->flags & AVFMT_GLOBALHEADER));
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (record.video_global_header & 2)
        c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    // A copied stream gets only its media type; no encoder setting applies.
    if (record.video_stream_copy) {
        out->stream_copy = true;
        out->stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        return;
    }
    c->codec_id = id;

    c->bit_rate = record.video_bit_rate;
    c->bit_rate_tolerance = record.video_bit_rate_tolerance;
    // The coded size includes the padding: a 704-wide frame with 8 pixels padded on each side
    // encodes 720 wide.
    c->width = record.frame_width + record.frame_padleft + record.frame_padright;
    c->height = record.frame_height + record.frame_padtop + record.frame_padbottom;
    // The sample aspect ratio depends on the source's shape as well: the run
    // sets it once the source is known (SetUpVideoStream).

    AVPixelFormat pix = record.frame_pix_fmt.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(record.frame_pix_fmt.c_str());
    if (codec && codec->pix_fmts) {
        bool listed = false;
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            listed |= *p == pix;
        if (!listed)
            pix = codec->pix_fmts[0];
    }
    c->pix_fmt = pix == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : pix;
    c->strict_std_compliance = record.strict;
    // A base of 0 or less counts as 1, and a rate of 0 or less becomes 25/1; 30000 over 1001 stays
    // 30000/1001.
    AVRational rate{record.frame_rate, record.frame_rate_base > 0 ? record.frame_rate_base : 1};
    if (rate.num <= 0)
        rate = {25, 1};
    // An encoder that lists its rates gets the nearest one it takes as configured.
    if (codec && codec->supported_framerates) {
        // Each candidate rate is tried with the options the encoder will really get, so one
        // refused only under those options is passed over.
        const AVDictionaryPtr options = CollectEncoderOptions(record, codec, {});
        rate = NearestListedRate(codec->supported_framerates, rate,
                                 [&](AVRational r) { return EncoderTakesRate(codec, c, r, options.get()); });
    }
    // The time base is the inverse rate: 30000/1001 gives 1001/30000.
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    c->gop_size = record.intra_only ? 0 : record.gop_size;
    // same_quality with a qscale of 0 still sets the flag, with a global quality of 0.
    if (record.video_qscale != 0 || record.same_quality) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        out->quality = record.video_qscale * kLambdaPerQp;
        c->global_quality = static_cast<int>(out->quality);
    }
    // The context frees its matrices and overrides itself: give it copies.
    auto copyMatrix = [](const std::optional<QuantMatrix>& m) -> uint16_t* {
        if (!m)
            return nullptr;
        // av_malloc matches the library's own freeing; a failed allocation leaves the field null.
        auto* block = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64));
        if (block)
            std::memcpy(block, m->data(), sizeof(uint16_t) * 64);
        return block;
    };
    c->intra_matrix = copyMatrix(record.intra_matrix);
    c->inter_matrix = copyMatrix(record.inter_matrix);
    SetPrivateInt(c, "mepre", record.pre_me);
    if (record.b_frames) {
        c->max_b_frames = record.b_frames;
        SetPrivateInt(c, "b_strategy", record.b_strategy);
        c->b_quant_factor = 2.0f;
    }
    c->qmin = record.video_qmin;
    c->qmax = record.video_qmax;
    SetPrivateInt(c, "lmin", record.video_lmin);
    SetPrivateInt(c, "lmax", record.video_lmax);
    SetPrivate(c, "qsquish", record.video_qsquish);
    c->mb_lmin = record.video_mb_lmin;
    c->mb_lmax = record.video_mb_lmax;
    c->max_qdiff = record.video_qdiff;
    c->qblur = record.video_qblur;
    c->qcompress = record.video_qcomp;
    SetPrivate(c, "rc_eq", record.video_rc_eq.empty() ? std::string("tex^qComp") : record.video_rc_eq);
    c->workaround_bugs = record.workaround_bugs;
    c->thread_count = record.thread_count;

    // A failure returns with the stream still in the list; OpenOutputFile's cleanup removes it.
    std::vector<RcOverrideGroup> groups;
    if (!ParseRcOverride(record.video_rc_override_string, groups)) {
        record.error_code = kOptErrRcOverride;
        return;
    }
    if (!groups.empty()) {
        // On a failed allocation no override is set and the count stays 0.
        c->rc_override = static_cast<RcOverride*>(av_calloc(groups.size(), sizeof(RcOverride)));
        if (c->rc_override) {
            for (size_t i = 0; i < groups.size(); ++i) {
                c->rc_override[i].start_frame = groups[i].start_frame;
                c->rc_override[i].end_frame = groups[i].end_frame;
                c->rc_override[i].qscale = groups[i].qscale;
                c->rc_override[i].quality_factor = groups[i].quality_factor;
            }
            c->rc_override_count = static_cast<int>(groups.size());
        }
    }
    c->rc_max_rate = record.video_rc_max_rate;
    c->rc_min_rate = record.video_rc_min_rate;
    c->rc_buffer_size = record.video_rc_buffer_size;
    // The buffer starts three quarters full, computed in 64 bits: 1835008 bits gives 1376256.
    c->rc_initial_buffer_occupancy = static_cast<int>(record.video_rc_buffer_size * 3LL / 4);
    SetPrivate(c, "rc_buf_aggressivity", record.video_rc_buffer_aggressivity);
    SetPrivate(c, "rc_init_cplx", record.video_rc_initial_cplx);
    c->i_quant_factor = record.video_i_qfactor;
    c->b_quant_factor = record.video_b_qfactor;
    c->i_quant_offset = record.video_i_qoffset;
    c->b_quant_offset = record.video_b_qoffset;
    // The record gives the DC precision in bits and the context takes it relative to 8: 10 bits
    // becomes 2.
    c->intra_dc_precision = record.intra_dc_precision - 8;
    SetPrivateInt(c, "error_rate", record.error_rate);
    SetPrivateInt(c, "sc_threshold", record.sc_threshold);
    c->me_range = record.me_range;
    SetPrivateInt(c, "mepc", record.me_penalty_compensation);
    SetPrivateInt(c, "skip_threshold", record.frame_skip_threshold);
    SetPrivateInt(c, "skip_factor", record.frame_skip_factor);
    SetPrivateInt(c, "skip_exp", record.frame_skip_exp);
    if (record.packet_size)
        SetPrivateInt(c, "ps", record.packet_size);
    if (record.do_psnr)
        c->flags |= AV_CODEC_FLAG_PSNR;
    SetPrivate(c, "motion_est", std::string(MotionEstName(record.me_method)));
    // Pass 1 writes first-pass statistics; any other nonzero pass counts as the second.
    if (record.do_pass == 1)
        c->flags |= AV_CODEC_FLAG_PASS1;
    else if (record.do_pass)
        c->flags |= AV_CODEC_FLAG_PASS2;
    // The stream starts with the encoder's time base; the muxer may change it when the header is
    // written.
    out->stream->time_base = c->time_base;
}

// Fills the audio encoder context; unlike video, a stream copy still gets its channel layout,
// sample rate and time base.
void NewAudioStream(OPT_BLOCK& record, AVFormatContext* container, OutputEncoders& encoders)
{
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* codec = nullptr;
    OutputEncoder* out = BeginStream(record, container, encoders, AVMEDIA_TYPE_AUDIO, record.audio_codec_id,
                                     record.audio_stream_copy, record.audio_codec_tag, id, codec);
    if (!out)
        return;
    AVCodecContext* c = out->context.get();
    // Audio has no record override: it follows the container's flag alone.
    if (container->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int channels = record.audio_channels;
    if (record.audio_stream_copy) {
        out->stream_copy = true;
        out->stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    } else {
        c->codec_id = id;
        c->bit_rate = record.audio_bit_rate;
        if (record.audio_qscale > kAudioQscaleUnset) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            out->quality = record.audio_qscale * kLambdaPerQp;
            c->global_quality = static_cast<int>(out->quality);
        }
        c->strict_std_compliance = record.strict;
        c->thread_count = record.thread_count;
        // Encoded audio beyond stereo is cut to 2 channels except for AC-3 and DTS; copied audio
        // keeps its count.
        if (channels > 2 && id != AV_CODEC_ID_AC3 && id != AV_CODEC_ID_DTS)
            channels = 2;
    }
    // Both paths then clamp the count to 1 through 8.
    if (channels < 1)
        channels = 1;
    if (channels > 8)
        channels = 8;
    // The old layout is released before the default one for the count is written in.
    av_channel_layout_uninit(&c->ch_layout);
    av_channel_layout_default(&c->ch_layout, channels);
    // When the encoder lists layouts and the default is not among them, the first listed layout
    // with the same count is used; with none, the default stays.
    if (codec && codec->ch_layouts) {
        bool listed = false;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
            listed |= av_channel_layout_compare(l, &c->ch_layout) == 0;
        if (!listed)
            for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
                if (l->nb_channels == channels) {
                    av_channel_layout_copy(&c->ch_layout, l);
                    break;
                }
    }
    // A rate of 0 or less means 44100. Ties keep the earlier listed rate: wanting 22050 from 48000
    // and 32000 gives 32000.
    int rate = record.audio_sample_rate > 0 ? record.audio_sample_rate : 44100;
    if (codec && codec->supported_samplerates) {
        // An encoder that lists its rates gets the nearest listed one.
        int best = codec->supported_samplerates[0];
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (std::abs(*r - rate) < std::abs(best - rate))
                best = *r;
        rate = best;
    }
    c->sample_rate = rate;
    c->time_base = {1, rate};
    // The encoder's first listed sample format; with no list the context keeps what allocation
    // gave it.
    if (codec && codec->sample_fmts)
        c->sample_fmt = codec->sample_fmts[0];
    out->stream->time_base = c->time_base;
    // The language is cut to three characters: "english" becomes "eng".
    if (!record.audio_language.empty())
        av_dict_set(&out->stream->metadata, "language", record.audio_language.substr(0, 3).c_str(), 0);
}

// A code of 0 or more gives the generic sentence alone; a negative one adds the file name and the
// library's text for it.
std::string WriteFailureText(const std::string& file, int averror)
{
    std::string text = "Could not write to the output file.";
    if (averror >= 0)
        return text;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, reason, sizeof reason);
    return text + " " + file + ": " + reason;
}

// Flushes and closes every container that writes its own file and checks both the stream's pending
// error and the close. The first failure returns before CommitActive, so nothing is moved into
// place. Only after all close cleanly are the pending files committed, with replace deciding about
// files that appeared meanwhile.
bool CommitOutputFiles(OPT_BLOCK& record, OutputEncoders& encoders, bool replace, std::string* error)
{
    for (int i = 0; i < record.nb_output_files; ++i) {
        AVFormatContext* container = record.output_files.files[static_cast<size_t>(i)].get();
        if (!container || !container->pb || (container->oformat->flags & AVFMT_NOFILE))
            continue;
        avio_flush(container->pb);
        const int pending = container->pb->error;
        const int closed = avio_closep(&container->pb);
        // A pending write error is reported in preference to the close result, since it happened
        // first.
        if (closed < 0 || pending < 0) {
            *error = WriteFailureText(record.output_file, pending < 0 ? pending : closed);
            return false;
        }
    }
    return CommitActive(encoders.files, replace, error);
}

void CloseOutputFiles(OPT_BLOCK& record, OutputEncoders& encoders)
{
    // The encoders are cleared before their containers are closed.
    encoders.Clear();
    // Read before the outputs are closed, so it records whether anything was open to finish.
    const bool closedFile = record.nb_output_files > 0;
    CloseOptBlockOutputs(record);
    // A finished PSP video gets its 160 x 120 thumbnail beside it; a close
    // with nothing open (before a run) leaves an older file's alone. A video
    // without a decodable picture simply has none.
    if (closedFile && record.psp_thumbnail)
        WriteThumbnailFile(record.output_file, {}, kThumbnailWidth, kThumbnailHeight);
}
