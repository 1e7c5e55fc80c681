// The encode job: output set-up, per-stream state, encoders, the frame loop
// over the clip ranges, draining, the trailer and the clean-up.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/core/codec_log.h"
#include "mpegenc/common/pass2_probe.h"
#include "app/core/transcode_pipeline.h"
#include "app/core/transcode_state.h"
#include "engine/engine.h"
#include "platform/stop_signals.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kSeekTries = 1000;
constexpr int kTrackBarRange = 500;

std::string BadPictureSizeText(int width, int height)
{
    return "The source picture size " + std::to_string(width) + "x" + std::to_string(height) + " cannot be converted.";
}

bool PictureSizeValid(int width, int height) { return av_image_check_size(width, height, 0, nullptr) >= 0; }

struct JobFailure {
    int code;
    std::string text;
};

// Message box with caption "ERROR"; the code goes to the record.
JobFailure Fail(JobRun& run, const std::string& text, int code)
{
    if (run.job.view)
        run.job.view->ShowMessage(text, "ERROR");
    if (code)
        run.record.error_code = code;
    return {run.record.error_code, text};
}

// Prepares the engine for the ranges (each range seeks its own start): not
// when a writer stop flag is set or the engine cannot be reopened.
void PrepareForEncoding(JobRun& run)
{
    FrameSource* source = run.job.source;
    if (source->WriterStopSet())
        return;
    if (!run.job.engine_state) {
        source->LogInfo("Reinitialising decoder...");
        run.job.engine_state = source->Reinit();
        if (!run.job.engine_state)
            return;
    }
    source->SetStreamMode(EngineStreamMode::kVideoAndAudio);
}

// What the encoder tells the muxer beside its parameters, as FFmpeg's own tool
// hands it on: the buffer size of its rate control (CPB properties) is what an
// MPEG program stream muxer declares in its system header and schedules
// packets against (a VCD's 46 KB video buffer, not the 230 KB default).
bool CopyCodedSideData(const AVCodecContext* ctx, AVStream* stream)
{
    for (int i = 0; i < ctx->nb_coded_side_data; ++i) {
        const AVPacketSideData& data = ctx->coded_side_data[i];
        uint8_t* copy = av_stream_new_side_data(stream, data.type, data.size);
        if (!copy)
            return false;
        std::memcpy(copy, data.data, data.size);
    }
    return true;
}

// The message of an encoder that does not open; it names the frame rate when
// that is what the encoder refuses (it opens at a common rate otherwise alike).
std::string OpenEncoderFailureText(const OPT_BLOCK& record, const OutputEncoder& e)
{
    char text[400];
    int used = std::snprintf(text, sizeof text,
                             "Error while opening codec \"%s\"  - maybe incorrect parameters such as bit_rate, rate, "
                             "width or height",
                             e.codec->name);
    const AVCodecContext* ctx = e.context.get();
    const AVRational rate = ctx->framerate;
    const AVDictionaryPtr options = CollectEncoderOptions(record, e.codec, {});
    if (e.type == AVMEDIA_TYPE_VIDEO && used > 0 && !EncoderTakesRate(e.codec, ctx, rate, options.get()) &&
        EncoderTakesRate(e.codec, ctx, AVRational{25, 1}, options.get()))
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used),
                      "\nThe encoder \"%s\" does not take the frame rate %d/%d.", e.codec->name, rate.num, rate.den);
    return text;
}

// A second pass whose encoder would free memory twice when its rate control
// refuses the log is tried in a child first; the real open follows only when
// the child's succeeded.
std::optional<JobFailure> CheckPassTwoOpens(JobRun& run, const OutputEncoder& e, const AVDictionary* options)
{
    if (!PassTwoOpenNeedsProbe(e.codec, e.context.get()))
        return std::nullopt;
    switch (ProbePassTwoOpen(e.context.get(), e.codec, options, kPassTwoProbeLimit)) {
    case PassTwoOpen::kOpens:
        return std::nullopt;
    case PassTwoOpen::kRefused:
        return Fail(run, kPassTwoRefusedText, kOptErrOpenEncoder);
    case PassTwoOpen::kNotTried:
        break;
    }
    return Fail(run, OpenEncoderFailureText(run.record, e), kOptErrOpenEncoder);
}

// Opens every stream's encoder, then the header. Returns 0 or the failure.
std::optional<JobFailure> OpenEncodersAndHeader(JobRun& run, LogCallbackGuard& logGuard)
{
    logGuard.Install(run.job.codec_log, run.job.saved_log);
    for (auto& state : run.states) {
        if (!state->encoding_needed)
            continue;
        OutputEncoder& e = *state->encoder;
        AVCodecContext* ctx = e.context.get();
        if (!e.codec && e.stream_copy)
            return Fail(run,
                        "Stream copy (\"copy\") is not available for DVD sources: the source is decoded and must "
                        "be encoded again. Choose an encoder.",
                        kOptErrNoEncoder);
        if (!e.codec) {
            char text[96];
            std::snprintf(text, sizeof text, "Can't found the codec \"%d\"", static_cast<int>(ctx->codec_id));
            return Fail(run, text, kOptErrNoEncoder);
        }
        ctx->debug = FF_DEBUG_PICT_INFO;
        // A pipelined run gives a video encoder with slice or frame threads
        // some of the cores, unless the record asks for a count (an encoder
        // option "threads" still overrides both).
        if (run.threads > 1 && e.type == AVMEDIA_TYPE_VIDEO && ctx->thread_count <= 1)
            ctx->thread_count = VideoEncoderThreads(e.codec, ctx->width, ctx->height, run.threads);
        AVDictionaryPtr options = CollectEncoderOptions(run.record, e.codec, run.job.option_log);
        if (auto failure = CheckPassTwoOpens(run, e, options.get()))
            return failure;
        AVDictionary* raw = options.release();
        const int ret = avcodec_open2(ctx, e.codec, &raw);
        options.reset(raw);
        if (ret < 0)
            return Fail(run, OpenEncoderFailureText(run.record, e), kOptErrOpenEncoder);
        ReportUnusedEncoderOptions(options.get(), e.codec, run.job.option_log);
        if (avcodec_parameters_from_context(e.stream->codecpar, ctx) < 0 || !CopyCodedSideData(ctx, e.stream))
            return Fail(run, "Could not initialize output stream!", kOptErrOpenEncoder);
        e.stream->time_base = ctx->time_base;
        e.stream->avg_frame_rate = ctx->framerate;
        run.record.extra_size += ctx->extradata_size;
    }
    AVDictionary* muxer = nullptr;
    av_dict_copy(&muxer, run.encoders.muxer_options.get(), 0);
    const int ret = avformat_write_header(run.container, &muxer);
    av_dict_free(&muxer);
    if (ret < 0)
        return Fail(run, "Could not write header for output file (incorrect codec parameters ?)", kOptErrWriteHeader);
    logGuard.Restore();
    return std::nullopt;
}

// The pass log of one stream: created for pass 1, read into the encoder for pass 2.
std::optional<JobFailure> SetUpPassLog(JobRun& run, OutputStreamState& s)
{
    AVCodecContext* ctx = s.encoder->context.get();
    if (!(ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        return std::nullopt;
    char name[1024];
    std::snprintf(name, sizeof name, "%s-%d.log",
                  run.record.pass_logfilename.empty() ? "ffmpeg2pass" : run.record.pass_logfilename.c_str(),
                  s.stream_index);
    if (ctx->flags & AV_CODEC_FLAG_PASS1) {
        // Written beside its name and renamed when the job completes, so that
        // a failed first pass leaves the log of an earlier one as it was.
        std::string ignored;
        const auto open = [&s](const std::string& path) {
            return (s.log_file = std::fopen(path.c_str(), "w")) != nullptr;
        };
        if (s.log_pending.Create(name, &ignored))
            s.log_pending.Open(open, &ignored);
        if (!s.log_file)
            return Fail(run, "Can't create log filename.", kOptErrPassLog);
        return std::nullopt;
    }
    FILE* f = std::fopen(name, "rb");
    if (!f)
        return Fail(run, "Can't create log filename.", kOptErrPassLog);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size < 0 || size > (1L << 30)) {
        std::fclose(f);
        return Fail(run, "Could not allocate log buffer", kOptErrPassLogMemory);
    }
    s.stats_in.reset(static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1)));
    if (!s.stats_in) {
        std::fclose(f);
        return Fail(run, "Could not allocate log buffer", kOptErrPassLogMemory);
    }
    const size_t got = std::fread(s.stats_in.get(), 1, static_cast<size_t>(size), f);
    std::fclose(f);
    s.stats_in.get()[got] = 0;
    ctx->stats_in = s.stats_in.get();
    return std::nullopt;
}

// Output set-up: record reset, container, per-stream state, encoders, header.
std::optional<JobFailure> SetUpJob(JobRun& run, LogCallbackGuard& logGuard)
{
    OPT_BLOCK& r = run.record;
    FrameSource* source = run.job.source;
    ResetEncoderOptions(r);
    if (!r.video_disable && !PictureSizeValid(source->Width(), source->Height()))
        return Fail(run, BadPictureSizeText(source->Width(), source->Height()), kOptErrParameters);
    // The crop bands cut the source, known only now; pads and codec may have
    // changed since the bands were set.
    if (!r.video_disable && (!CropLeavesSource(r, source->Width(), source->Height()) || !PadCropBandsValid(r)))
        return Fail(run,
                    "The crop bands " + std::to_string(r.frame_leftBand) + ";" + std::to_string(r.frame_topBand) + ";" +
                        std::to_string(r.frame_rightBand) + ";" + std::to_string(r.frame_bottomBand) +
                        " or the pad bands " + std::to_string(r.frame_padleft) + ";" + std::to_string(r.frame_padtop) +
                        ";" + std::to_string(r.frame_padright) + ";" + std::to_string(r.frame_padbottom) +
                        " do not fit the " + std::to_string(source->Width()) + "x" + std::to_string(source->Height()) +
                        " source and the output picture.",
                    kOptErrParameters);
    // A record without a picture size takes the source's size (after cropping)
    // for this run only.
    if (r.frame_width <= 0 || r.frame_height <= 0) {
        run.source_sized = true;
        r.frame_width = source->Width() - r.frame_leftBand - r.frame_rightBand;
        r.frame_height = source->Height() - r.frame_topBand - r.frame_bottomBand;
    }
    // Containers left by an earlier run are closed first: the list never overflows.
    CloseOutputFiles(r, run.encoders);
    std::vector<std::string> inputs = run.job.input_files;
    if (!r.source_file.empty())
        inputs.push_back(r.source_file);
    inputs = WithTitleSetFiles(inputs);
    OpenOutputFile(r, run.encoders, inputs, run.job.output_at_start);
    if (r.error_code || r.nb_output_files == 0) {
        if (!r.error_code)
            r.error_code = kOptErrOpenFile;
        // The box names the file; the job's failure says the same, so that
        // a program that prints both prints it once.
        if (r.error_code == kOptErrOutputIsInput) {
            const std::string text =
                "The output file \"" + r.output_file + "\" is one of the input files. Choose another output file.";
            if (run.job.view)
                run.job.view->ShowMessage(text, "ERROR");
            return JobFailure{r.error_code, text};
        }
        return JobFailure{r.error_code,
                          run.encoders.error_text.empty() ? OutputErrorText(r.error_code) : run.encoders.error_text};
    }
    run.container = r.output_files.files[r.nb_output_files - 1].get();

    for (size_t i = 0; i < run.encoders.streams.size(); ++i) {
        auto state = std::make_unique<OutputStreamState>();
        state->file_index = 0;
        state->stream_index = static_cast<int>(i);
        state->encoder = &run.encoders.streams[i];
        state->stream = state->encoder->stream;
        OutputStreamState& s = *state;
        run.states.push_back(std::move(state));
        switch (s.encoder->type) {
        case AVMEDIA_TYPE_AUDIO:
            if (s.encoder->stream_copy)
                break;
            if (const int ret = SetUpAudioStream(run, s); ret == -2)
                return JobFailure{kOptErrWriteFailed, "Can't alloc memory."};
            else if (ret < 0)
                return Fail(run, "Can't resample.  Aborting.\n", kOptErrResampler);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (s.encoder->stream_copy)
                break;
            if (const int ret = SetUpVideoStream(run, s, source->Width(), source->Height()); ret == -2)
                return Fail(run, "Can't alloc memory - 2.", kOptErrWriteFailed);
            else if (ret < 0)
                return Fail(run, "The crop and pad bands do not fit the picture.", kOptErrParameters);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            break;
        default:
            return JobFailure{kOptErrParameters, OutputErrorText(kOptErrParameters)};
        }
        s.encoding_needed = 1;
        if (!s.packet)
            s.packet.reset(av_packet_alloc());
        if (!s.encoder->stream_copy)
            if (auto failure = SetUpPassLog(run, s))
                return failure;
    }
    return OpenEncodersAndHeader(run, logGuard);
}

// The files of a job that completed (or was stopped) take their final names:
// the pass-1 statistics first, then the output. False with the reason.
bool CommitJobFiles(JobRun& run, std::string* error)
{
    for (auto& state : run.states) {
        OutputStreamState& s = *state;
        if (!s.log_file)
            continue;
        const bool written = std::ferror(s.log_file) == 0;
        const bool closed = std::fclose(s.log_file) == 0;
        s.log_file = nullptr;
        if (!written || !closed) {
            *error = "Could not write the pass log \"" + s.log_pending.FinalPath() + "\".";
            return false;
        }
        if (!s.log_pending.Commit(error))
            return false;
    }
    return CommitOutputFiles(run.record, run.encoders, run.job.replace_existing, error);
}

// Sends a picture's worth to every stream on the job's thread; false when the
// job must end.
bool ConvertOneFrame(JobRun& run, const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    for (auto& state : run.states) {
        OutputStreamState& s = *state;
        if (!StreamTakesFrames(s))
            continue;
        s.source_frame = run.frame_index;
        ConvertStreamFrame(run, s, picture, pcm, pcmCount);
        if (run.failure)
            return false;
    }
    return true;
}

// The PCM with the record's volume applied (in the stream's buffer); the PCM
// itself at the neutral volume.
const int16_t* PcmAtVolume(int volume, const int16_t* pcm, int pcmCount, std::vector<int16_t>& buffer)
{
    if (volume == 256)
        return pcm;
    buffer.assign(pcm, pcm + pcmCount);
    // In 64 bits: any volume (the record takes the whole int range) times a
    // sample fits, and the result saturates at the 16-bit limits.
    for (int16_t& v : buffer) {
        const int64_t scaled = (static_cast<int64_t>(v) * volume + 128) >> 8;
        v = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
    }
    return buffer.data();
}

// The threads a run may keep busy: the job's choice, else the machine's.
int RunThreads(const EncodeJob& job)
{
    if (job.threads > 0)
        return job.threads;
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace

// Each seek starts the source's count anew, so a run sums its stretches.
void AddInputDamage(InputDamage& total, const InputDamage& range)
{
    total.SkippedSectors += range.SkippedSectors;
    total.DamagedRuns += range.DamagedRuns;
    total.DroppedAudioFrames += range.DroppedAudioFrames;
    total.VideoDamage += range.VideoDamage;
    total.CutPictures += range.CutPictures;
    total.MissingPictures += range.MissingPictures;
    total.ConcealedRows += range.ConcealedRows;
    total.ConcealedPictures += range.ConcealedPictures;
    total.LostAudioFrames += range.LostAudioFrames;
    total.DamagedAudioPackets += range.DamagedAudioPackets;
    total.BadCells += range.BadCells;
    if (total.FirstBadCell < 0) {
        total.FirstBadCell = range.FirstBadCell;
        total.FirstBadCellFault = range.FirstBadCellFault;
    }
    if (total.FirstSkippedSector < 0)
        total.FirstSkippedSector = range.FirstSkippedSector;
    if (total.EarlyEndSector < 0)
        total.EarlyEndSector = range.EarlyEndSector;
}

int InputDamageCode(const InputDamage& d)
{
    if (d.EarlyEndSector >= 0)
        return kOptErrInputEndedEarly;
    const bool damaged = d.SkippedSectors > 0 || d.DroppedAudioFrames > 0 || d.VideoDamage > 0 || d.BadCells > 0 ||
                         d.CutPictures > 0 || d.MissingPictures > 0 || d.ConcealedRows > 0 || d.LostAudioFrames > 0 ||
                         d.DamagedAudioPackets > 0;
    return damaged ? kOptErrInputDamaged : 0;
}

AVRational JobFrameRate(int index)
{
    switch (index) {
    case kFrameRate23976:
        return {24000, 1001};
    case kFrameRate24:
        return {24, 1};
    case kFrameRate2997:
        return {30000, 1001};
    case kFrameRate30:
        return {30, 1};
    default:
        return {25, 1};
    }
}

namespace {

// The whole frames `seconds` hold at `rate`. A whole number of frames that
// the seconds' binary fraction puts a hair below (0.4 s at 25 fps is
// 9.9999...) still counts whole.
int FramesAt(double seconds, AVRational rate)
{
    const double frames = seconds * rate.num / rate.den + 1e-6;
    return frames <= 0 ? 0 : frames >= 2147483647.0 ? 2147483647 : static_cast<int>(frames);
}

}  // namespace

int SecondsToFrames(double seconds, int frameRateIndex) { return FramesAt(seconds, JobFrameRate(frameRateIndex)); }

bool StreamTakesFrames(const OutputStreamState& s)
{
    return s.encoding_needed && s.encoder->codec &&
           (s.encoder->type == AVMEDIA_TYPE_VIDEO || s.encoder->type == AVMEDIA_TYPE_AUDIO);
}

void ConvertStreamFrame(JobRun& run, OutputStreamState& s, const SourcePicture& picture, const int16_t* pcm,
                        int pcmCount)
{
    OPT_BLOCK& r = run.record;
    if (s.encoder->type == AVMEDIA_TYPE_VIDEO) {
        PrepareVideoFrame(run, s, picture, s.picture);
        EncodeVideoFrame(run, s, s.picture);
    } else if (pcm && pcmCount > 0) {
        WriteAudioFrame(run, s, PcmAtVolume(r.audio_volume, pcm, pcmCount, s.pcm_volume), pcmCount);
    }
}

void DrainStream(JobRun& run, OutputStreamState& s)
{
    if (s.encoder->type == AVMEDIA_TYPE_AUDIO) {
        FlushAudioStream(run, s);
        return;
    }
    int bytes = 0;
    if (EncodeAndWrite(run, s, nullptr, &bytes) < 0)
        run.NoteFailure(kOptErrWriteFailed);
    run.record.video_size += bytes;
}

bool MuxPacket(JobRun& run, AVPacket* pkt)
{
    // A failed write of the file shows in the I/O context, not always in the result.
    const int written = av_interleaved_write_frame(run.container, pkt);
    const int pending = run.container->pb ? run.container->pb->error : 0;
    if (written < 0 || pending < 0) {
        run.NoteWriteError(pending < 0 ? pending : written);
        av_packet_unref(pkt);
        return false;
    }
    return true;
}

int EncodeAndWrite(JobRun& run, OutputStreamState& s, const AVFrame* frame, int* bytes)
{
    AVCodecContext* enc = s.encoder->context.get();
    int ret = avcodec_send_frame(enc, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return ret;
    AVPacket* pkt = s.packet.get();
    while ((ret = avcodec_receive_packet(enc, pkt)) >= 0) {
        if (s.log_file && enc->stats_out)
            std::fputs(enc->stats_out, s.log_file);
        size_t statsSize = 0;
        if (const uint8_t* q = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize)) {
            if (statsSize >= 5) {
                s.last_quality =
                    static_cast<int>(q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24));
                s.last_pict_type = q[4];
            }
            if (statsSize >= 16)
                std::memcpy(&s.last_error, q + 8, sizeof s.last_error);
        }
        *bytes += pkt->size;
        av_packet_rescale_ts(pkt, enc->time_base, s.stream->time_base);
        pkt->stream_index = s.stream->index;
        // On a pipelined run the muxer thread writes it, in the single-thread order.
        const bool written = s.stage >= 0 ? run.queues->PostPacket(s.stage, pkt) : MuxPacket(run, pkt);
        if (!written) {
            av_packet_unref(pkt);
            return -1;
        }
    }
    if (!frame && s.log_file && enc->stats_out)
        std::fputs(enc->stats_out, s.log_file);
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : ret;
}

namespace {

// The frame loop of a run: where each frame goes, the preview the window is
// shown, and the counts the window is told.
struct FrameLoop {
    FrameLoop(JobRun& r, EncodeJobResult& res) : run(r), result(res) {}
    JobRun& run;
    EncodeJobResult& result;
    TranscodePipeline* pipeline = nullptr;  // null: every frame is converted on this thread
    PreviewScaler preview_scaler;           // planned once per picture geometry
    PreviewPlanes preview;
    int total_frames = 0;
    int title_frames = 1;
    int frames_done = 0;
    // The rate of the output's pictures, which the video stream converts the
    // source frames to (the job's own rate for an output without video).
    AVRational output_rate{25, 1};
};

// The output's video stream, which takes the source frames; null for an
// output without video.
const OutputStreamState* FramesVideoStream(const JobRun& run)
{
    for (const auto& state : run.states)
        if (StreamTakesFrames(*state) && state->encoder->type == AVMEDIA_TYPE_VIDEO)
            return state.get();
    return nullptr;
}

// The preview planes the window's size asks for, black until the first picture.
void PreparePreview(const EncodeJob& job, PreviewPlanes& preview)
{
    preview.width = std::max(job.preview_width, 0);
    preview.height = std::max(job.preview_height, 0);
    const size_t planeBytes = static_cast<size_t>(preview.width) * preview.height;
    preview.y.assign(planeBytes, 16);
    preview.u.assign(planeBytes, 128);
    preview.v.assign(planeBytes, 128);
}

// Stop, or SIGINT, SIGTERM or SIGHUP: the program is asked to end.
bool StopAsked(const EncodeJob& job) { return (job.view && job.view->StopRequested()) || StopSignalled(); }

// Positions the source at the range's start, reopening an input that ended
// with the previous range; up to kSeekTries seeks until one succeeds, all
// failing leave the engine state 0. A seek by time that finds no picture
// because the time lies past what the input holds is not tried again: its
// text goes to *pastInput and the sector the input ends in to *inputEnd; nor
// is one that failed because the input ended before a picture decoded (cut
// short or gone under the run): *inputEnd only. A stop asked for during a
// seek ends the tries (the source stays usable): true then. *shown: the
// seconds of the title at which the first picture is shown, by its own clock
// (-1 unknown).
bool SeekRange(EncodeJob& job, const ClipRange& range, double* shown, std::string* pastInput, int64_t* inputEnd)
{
    *shown = -1;
    pastInput->clear();
    *inputEnd = -1;
    if (!job.engine_state) {
        job.source->LogInfo("Reinitialising decoder...");
        job.engine_state = job.source->Reinit();
    }
    for (int tries = 0; job.engine_state && tries < kSeekTries; ++tries) {
        const int state = range.by_time ? job.source->SeekSeconds(range.start_second, range.start_sector, shown)
                                        : job.source->Seek(range.start_sector);
        job.source->SetBuffered(true);
        if (state)
            break;
        if (StopAsked(job))
            return true;
        if (range.by_time)
            *pastInput = job.source->SeekPastInput(inputEnd);
        if (tries + 1 == kSeekTries || !pastInput->empty() || *inputEnd >= 0)
            job.engine_state = 0;
    }
    return false;
}

// One frame of the source converted (on this thread or handed to the
// pipeline); false when the run must end.
bool ConvertFrame(FrameLoop& loop, const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    JobRun& run = loop.run;
    if (!PictureSizeValid(picture.width, picture.height) || !picture.plane[0] || !picture.plane[1] ||
        !picture.plane[2]) {
        if (run.NoteFailure(kOptErrParameters))
            run.failure_text = BadPictureSizeText(picture.width, picture.height);
        return false;
    }
    return loop.pipeline ? loop.pipeline->Convert(picture, pcm, pcmCount)
                         : ConvertOneFrame(run, picture, pcm, pcmCount);
}

// The source frames a range converts, from the picture shown at its start
// second: as many as its seconds hold. When the seek could only reach a
// later picture (the title's first pictures cannot be shown alone), the range
// still ends at its end second: the pictures it missed are not made up after
// it. An output of a higher picture rate than the source's (film at 23.976
// made 25 fps) repeats a frame only once it lags by one and a half, so the
// range takes the source frames that span its output pictures, the last one
// reaching past its end, rather than ending up to two output pictures short.
// A range that runs to the title's end takes at least every frame from the
// one shown at its start to the title's last: counted from its start, the
// seconds to the end would leave out the last picture whenever the start
// falls inside a picture.
int RangeFrames(const ClipRange& range, double shown, int frameRateIndex, AVRational outputRate, double titleSeconds)
{
    const AVRational source = JobFrameRate(frameRateIndex);
    const bool higher = av_cmp_q(outputRate, source) > 0;
    const AVRational rate = higher ? outputRate : source;
    int frames = FramesAt(range.end_second - range.start_second, rate);
    if (range.by_time && shown >= 0) {
        const int late = FramesAt(shown, rate) - FramesAt(range.start_second, rate);
        frames = std::max(frames - std::max(late, 0), 0);
    }
    if (higher) {
        const double sourceFrames = static_cast<double>(frames) * source.num * outputRate.den /
                                    (static_cast<double>(source.den) * outputRate.num);
        frames = static_cast<int>(std::ceil(sourceFrames - 1e-6));
    }
    if (titleSeconds > 0 && range.end_second >= titleSeconds) {
        const double first = range.by_time && shown >= 0 ? shown : range.start_second;
        frames = std::max(frames, FramesAt(titleSeconds, source) - FramesAt(first, source));
    }
    return frames;
}

// The frames of one range, with the preview and progress the window is shown;
// returns how many were converted.
int ConvertRange(FrameLoop& loop, const ClipRange& range, int rangeFrames)
{
    JobRun& run = loop.run;
    EncodeJob& job = run.job;
    ConversionView* view = job.view;
    const int rangeStart = SecondsToFrames(range.start_second, job.frame_rate_index);
    int j = 0;
    while (job.engine_state && run.range_running && j < rangeFrames) {
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int pcmCount = 0;
        job.engine_state = job.source->NextFrame(picture, &pcm, &pcmCount);
        if (!job.engine_state)
            break;
        // Only the pictures the window is shown are scaled for it.
        const bool previewDue =
            view && job.render > 0 && job.stream_mode != EngineStreamMode::kAudioOnly && j % job.render == 0;
        if (previewDue && loop.preview_scaler.Plan(job.preview_options, picture.width, picture.height,
                                                   picture.chroma_format, loop.preview.width,
                                                   loop.preview.height) != PreviewScaler::PlanResult::kNoPreviewSize)
            loop.preview_scaler.Scale(picture, loop.preview);
        if (!ConvertFrame(loop, picture, pcm, pcmCount))
            break;
        ++run.frame_index;
        ++loop.frames_done;
        ++j;
        // Progress before the preview: a preview sends the progress held
        // back first, and the window must never be shown a count behind
        // the pictures converted when its Stop is read.
        if (view)
            view->SetProgress(
                loop.frames_done,
                static_cast<int>(std::clamp<int64_t>(
                    static_cast<int64_t>(j + rangeStart) * kTrackBarRange / loop.title_frames, 0, kTrackBarRange)));
        if (previewDue) {
            char text[64];
            std::snprintf(text, sizeof text, "Converting frame %d / %d", loop.frames_done - 1, loop.total_frames);
            view->ShowPreview(loop.preview, text);
        }
        if (StopAsked(job)) {
            loop.result.stopped = true;
            break;
        }
    }
    return j;
}

// Every checked range in order, until the input fails, the run fails or the
// user stops it; the input's damage is summed over the ranges.
void ConvertRanges(FrameLoop& loop)
{
    JobRun& run = loop.run;
    EncodeJob& job = run.job;
    if (!job.engine_state || job.ranges.empty())
        return;
    run.range_running = true;
    PrepareForEncoding(run);
    for (size_t k = 0; k < job.ranges.size() && run.range_running; ++k) {
        const ClipRange& range = job.ranges[k];
        double shown = -1;
        std::string pastInput;
        int64_t inputEnd = -1;
        if (SeekRange(job, range, &shown, &pastInput, &inputEnd)) {
            loop.result.stopped = true;
            break;
        }
        if (!pastInput.empty()) {
            // Nothing of the range can be read: with pictures of earlier
            // ranges converted the input ended early, else there is no file
            // to make.
            if (loop.frames_done > 0) {
                InputDamage lost;
                lost.EarlyEndSector = inputEnd;
                AddInputDamage(loop.result.damage, lost);
            } else if (run.NoteFailure(kOptErrParameters)) {
                run.failure_text = pastInput;
            }
            break;
        }
        if (range.by_time && shown < 0 && job.engine_state)
            loop.result.estimated_start = true;
        if (range.by_time && shown >= 0)
            loop.result.missing_start_pictures +=
                std::max(SecondsToFrames(shown, job.frame_rate_index) -
                             SecondsToFrames(range.start_second, job.frame_rate_index),
                         0);
        const int rangeFrames = RangeFrames(range, shown, job.frame_rate_index, loop.output_rate, job.title_seconds);
        const int converted = ConvertRange(loop, range, rangeFrames);
        // What the input lost on the way; a range that could not be read
        // at all (the input does not open or seek there) ended early where
        // the seek found the input's end, else at its start.
        InputDamage lost = job.source->Damage();
        if (converted == 0 && rangeFrames > 0 && !job.engine_state && !run.failure && lost.EarlyEndSector < 0)
            lost.EarlyEndSector = inputEnd >= 0 ? inputEnd : range.start_sector;
        AddInputDamage(loop.result.damage, lost);
        if (run.failure || loop.result.stopped)
            break;
    }
}

// The end of a run that converted its frames: every encoder drained (on a
// pipelined run the stream threads did it), the trailer, the files committed.
void FinishOutput(JobRun& run, EncodeJobResult& result, bool drained)
{
    if (!drained)
        for (auto& state : run.states)
            if (StreamTakesFrames(*state))
                DrainStream(run, *state);
    const int trailer = run.failure ? 0 : av_write_trailer(run.container);
    if (!run.failure && trailer >= 0) {
        result.trailer_written = true;
    } else {
        if (!run.failure)
            run.NoteWriteError(run.container->pb && run.container->pb->error < 0 ? run.container->pb->error : trailer);
        run.NoteFailure(kOptErrWriteFailed);
    }
    if (!run.failure && !CommitJobFiles(run, &run.failure_text))
        run.NoteFailure(kOptErrWriteFailed);
}

}  // namespace

EncodeJobResult RunEncodeJob(EncodeJob& job)
{
    EncodeJobResult result;
    if (!job.record || !job.source) {
        result.code = kOptErrParameters;
        result.text = OutputErrorText(result.code);
        return result;
    }
    // The engine shows a repeated error only once; a new job starts afresh, so
    // that its errors are not hidden by the same text of an earlier job.
    HostClearLastError();
    OPT_BLOCK& r = *job.record;
    JobRun run(job, r);
    run.frame_rate = JobFrameRate(job.frame_rate_index);
    run.threads = RunThreads(job);
    LogCallbackGuard logGuard;
    ConversionView* view = job.view;
    FrameLoop loop(run, result);
    PreparePreview(job, loop.preview);

    auto cleanUp = [&]() {
        job.source->SetBuffered(false);
        run.states.clear();
        CloseOutputFiles(r, run.encoders);
        run.range_running = false;
        logGuard.Restore();
        if (run.source_sized)
            r.frame_width = r.frame_height = 0;
    };

    // Ranges that hold no whole frame would make a file without a picture,
    // which players refuse: nothing is made.
    int rangeFrames = 0;
    for (const ClipRange& range : job.ranges)
        rangeFrames += SecondsToFrames(range.end_second - range.start_second, job.frame_rate_index);
    if (!job.ranges.empty() && rangeFrames == 0) {
        result.code = r.error_code = kOptErrParameters;
        char text[160];
        std::snprintf(text, sizeof text,
                      "The chosen range is shorter than one frame (1/%g s): there is nothing to convert.",
                      av_q2d(run.frame_rate));
        result.text = text;
        if (view)
            view->ShowMessage(result.text, "ERROR");
        return result;
    }

    if (auto failure = SetUpJob(run, logGuard)) {
        result.code = failure->code ? failure->code : r.error_code;
        r.error_code = result.code;
        result.text = failure->text;
        cleanUp();
        return result;
    }

    double totalSeconds = 0;
    for (const ClipRange& range : job.ranges)
        totalSeconds += std::max(0.0, range.end_second - range.start_second);
    loop.total_frames = SecondsToFrames(totalSeconds, job.frame_rate_index);
    if (view)
        view->SetProgressMax(loop.total_frames);
    loop.title_frames = std::max(SecondsToFrames(job.title_seconds, job.frame_rate_index), 1);
    const OutputStreamState* video = FramesVideoStream(run);
    loop.output_rate = run.frame_rate;
    if (video && video->encoder->context->framerate.num > 0 && video->encoder->context->framerate.den > 0)
        loop.output_rate = video->encoder->context->framerate;
    run.frame_index = 0;

    // Decoding stays on this thread (the engine is not shared); the streams
    // and the muxer get threads of their own when the run may use them.
    TranscodePipeline pipeline(run);
    if (run.threads > 1 && pipeline.Start())
        loop.pipeline = &pipeline;
    ConvertRanges(loop);
    if (loop.pipeline)
        pipeline.Finish();
    result.frames = loop.frames_done;
    // A run that read no picture (its input gone after it was opened) has
    // nothing to put in place: it fails, saying what the input lost.
    if (loop.frames_done == 0 && !result.stopped && !run.failure) {
        run.NoteFailure(kOptErrNothingRead);
        const std::string lost = InputDamageText(result.damage);
        run.failure_text = OutputErrorText(kOptErrNothingRead) + (lost.empty() ? "" : " " + lost);
    }
    if (video) {
        result.written_frames = video->frame_number;
        result.written_rate = video->encoder->context->framerate;
    }
    if (result.stopped && job.discard_when_stopped && !run.failure) {
        cleanUp();
        return result;
    }

    if (run.failure) {
        // A failure after the header: the file is closed without a trailer.
        result.code = r.error_code = run.failure;
        result.text = !run.failure_text.empty()           ? run.failure_text
                      : run.failure == kOptErrWriteFailed ? WriteFailureText(r.output_file, run.write_error)
                                                          : OutputErrorText(run.failure);
        if (view)
            view->ShowMessage(result.text, "ERROR");
        cleanUp();
        return result;
    }
    // Every encoder is drained so that no frame or sample is lost.
    FinishOutput(run, result, loop.pipeline != nullptr);
    if (run.failure) {
        result.code = r.error_code = run.failure;
        result.text = run.failure_text.empty() ? WriteFailureText(r.output_file, run.write_error) : run.failure_text;
        if (view)
            view->ShowMessage(result.text, "ERROR");
    } else if (const int damaged = InputDamageCode(result.damage)) {
        // The file is complete with what could be read; the code and the
        // message say what is missing, so it never passes for a whole conversion.
        result.code = r.error_code = damaged;
        result.text = InputDamageText(result.damage);
        if (view)
            view->ShowMessage(result.text, "WARNING");
    }
    if (view)
        view->SetConvertState(1, "Convert complete");
    cleanUp();
    return result;
}
