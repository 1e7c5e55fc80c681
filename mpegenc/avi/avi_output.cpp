// Opening an AVI output and its numbered parts, the frame call, completing a
// part and releasing everything (see avi_writer.h).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "engine/common/lang_ids.h"
#include "mpegenc/avi/avi_writer_state.h"

namespace {

constexpr const char* kErrorCaption = "Error";
constexpr const char* kWarningCaption = "Warning";

int ShowBox(const std::string& text, const char* caption, unsigned flags)
{
    return HostMessageBox(HostActiveWindow(), text.c_str(), caption, flags);
}

// The overwrite question for an existing file; true when the file may be
// replaced (it is replaced only when the new one is complete). A block device
// or a read-only file is never replaced.
bool MayReplace(AviWriterState& s, const std::string& name)
{
    const std::string refusal = OutputPathRefusal(name);
    if (!refusal.empty())
        return AviFail(s, refusal);
    if (!OutputReplacesFile(name))
        return true;
    // A file at a later part's name that was not there when the output
    // began was made during the run: never replaced, asked or not.
    if (s.part_number > 1 && !s.parts_at_start.Unchanged(name))
        return AviFail(s, "The output \"" + name + "\" appeared during the run; it was not replaced.");
    if (s.skip_exists)
        return true;
    const std::string question = name + " " + LangText(kLangErrorSection, kLangFileExists);
    if (HostAsk(HostQuestion::kReplaceFile, name, question, kWarningCaption, MB_YESNO | MB_ICONQUESTION) == IDYES)
        return true;
    s.failed = true;
    s.error_text = name + " already exists and was not replaced.";
    return false;
}

// A part's file that is one of the source's is refused, whichever part it is.
bool IsSourceFile(AviWriterState& s, const std::string& name)
{
    const std::string refusal = SourceFileRefusal(name, s.params.protected_files);
    return !refusal.empty() && !AviFail(s, refusal);
}

void ReleasePart(AviWriterState& s)
{
    AviReleaseVideo(s.video);
    AviReleaseAudio(s.audio);
    AviReleaseWav(s.wav);
    s.container.reset();
    s.avi_file.Discard();
}

void ReleaseOutput(AviWriterState& s)
{
    ReleasePart(s);
    s.open = false;
}

// An AVI file is written when it has a stream: video, or compressed audio
// (WAV audio alone makes only the WAV file).
bool HasAviStream(const AviWriterState& s)
{
    return s.params.video || s.params.audio_mode == kAviAudioMp3 || s.params.audio_mode == kAviAudioCodec;
}
bool WritesAvi(const AviWriterState& s) { return !s.measure_only && HasAviStream(s); }

bool WritesWav(const AviWriterState& s) { return s.params.audio_mode == kAviAudioWav && !s.measure_only; }
bool WritesCodedAudio(const AviWriterState& s)
{
    return (s.params.audio_mode == kAviAudioMp3 || s.params.audio_mode == kAviAudioCodec) && !s.measure_only;
}

// The checks of an output's parameters, before any file is touched.
bool CheckOutput(AviWriterState& s)
{
    const AviOutputParams& p = s.params;
    if (p.audio_mode < kAviAudioNone || p.audio_mode > kAviAudioCodec)
        return AviFailLang(s, kLangAudioCodecFailed);
    if (p.audio_mode == kAviAudioCodec &&
        !(AviAudioChoiceContext().chosen && AviAudioChoiceContext().kind == kAviAudioCodec))
        return AviFailLang(s, kLangAudioNotSelected);
    if (p.audio_mode == kAviAudioMp3 && !avcodec_find_encoder_by_name("libmp3lame"))
        return AviFailLang(s, kLangLameMissing);
    if (p.audio_mode == kAviAudioWav && s.sample_rate != 44100)
        return AviFailLang(s, kLangWav48k);
    if (!p.video && p.audio_mode == kAviAudioNone)
        return AviFail(s, "The AVI output has neither video nor audio to write.");
    if (!std::isfinite(p.frame_rate) || p.frame_rate < 1.0 || p.frame_rate > 1000.0) {
        char text[96];
        std::snprintf(text, sizeof text, "The frame rate %g cannot be written to an AVI file.", p.frame_rate);
        return AviFail(s, text);
    }
    if (p.video && (p.width <= 0 || p.height <= 0 || av_image_check_size(p.width, p.height, 0, nullptr) < 0)) {
        char text[96];
        std::snprintf(text, sizeof text, "The picture size %dx%d cannot be compressed.", p.width, p.height);
        return AviFailLang(s, kLangVideoInitFailed, text);
    }
    return true;
}

// The AVI container on its temporary file.
bool OpenContainer(AviWriterState& s)
{
    std::string why;
    if (!s.avi_file.Create(s.avi_name, &why, &s.parts_at_start))
        return AviFailLang(s, kLangCannotOpenAvi, why);
    if (!s.avi_file.Leftovers().empty())
        HostLogWarning(s.avi_file.Leftovers().c_str());
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "avi", nullptr) < 0 || !raw)
        return AviFailLang(s, kLangCannotOpenAvi);
    s.container.reset(raw);
    // The file protocol by name: a path never selects another protocol.
    const auto open = [&s](const std::string& name) {
        return avio_open(&s.container->pb, ("file:" + name).c_str(), AVIO_FLAG_WRITE) >= 0;
    };
    if (!s.avi_file.Open(open, &why))
        return AviFailLang(s, kLangCannotOpenAvi, why.empty() ? s.avi_name : why);
    return true;
}

// Opens the files and streams of the current part. On failure everything of
// the part is released and no existing file has changed.
bool OpenPart(AviWriterState& s)
{
    s.avi_name = AviPartFileName(s.base_path, s.part_number, ".avi");
    s.wav_name = AviPartFileName(s.base_path, s.part_number, ".wav");
    s.frame_index = 0;
    s.video_bytes = s.audio_bytes = 0;
    // A first pass asks already for the file its second pass writes.
    bool ok = !(HasAviStream(s) && IsSourceFile(s, s.avi_name)) && !(WritesWav(s) && IsSourceFile(s, s.wav_name));
    ok = ok && (!HasAviStream(s) || MayReplace(s, s.avi_name)) && (!WritesWav(s) || MayReplace(s, s.wav_name));
    ok = ok && (!WritesAvi(s) || OpenContainer(s));
    ok = ok && (!s.params.video || AviOpenVideo(s));
    ok = ok && (!WritesWav(s) || AviCreateWav(s));
    ok = ok && (!WritesCodedAudio(s) || AviOpenAudio(s));
    if (ok && s.container && avformat_write_header(s.container.get(), nullptr) < 0)
        ok = AviFailLang(s, kLangAviHeaderFailed, s.avi_name);
    if (!ok) {
        ReleaseOutput(s);
        return false;
    }
    s.open = true;
    return true;
}

// Drains the encoders, completes the files and gives them their names.
bool CompletePart(AviWriterState& s)
{
    bool ok = !s.params.video || AviFinishVideo(s);
    ok = ok && (!WritesCodedAudio(s) || AviFinishAudio(s));
    if (ok && s.container) {
        const int trailer = av_write_trailer(s.container.get());
        const int pending = s.container->pb->error;
        const int closed = avio_closep(&s.container->pb);
        if (trailer < 0 || pending < 0 || closed < 0) {
            s.write_error = pending < 0 ? pending : trailer < 0 ? trailer : closed;
            ok = AviFailLang(s, kLangAviCloseFailed, AviWriteFailure(s, s.avi_name));
        }
    }
    ok = ok && (!WritesWav(s) || AviFinishWav(s));
    std::string why;
    if (ok && s.params.hold_parts) {
        for (PendingFile* file : {&s.avi_file, &s.wav.pending})
            if (file->Active())
                s.held.push_back(std::move(*file));
    } else {
        if (ok && s.container && !s.avi_file.Commit(&why))
            ok = AviFail(s, why);
        if (ok && WritesWav(s) && !s.wav.pending.Commit(&why))
            ok = AviFail(s, why);
    }
    if (ok)
        s.finished_bytes += s.video_bytes + s.audio_bytes;
    return ok;
}

bool PictureSizeMatches(const AviWriterState& s, int width, int height)
{
    return (width == 0 && height == 0) || (width == s.params.width && height == s.params.height);
}

}  // namespace

AviWriterState& AviWriter()
{
    static AviWriterState state;
    return state;
}

bool AviFail(AviWriterState& s, const std::string& text)
{
    s.failed = true;
    s.error_text = text;
    ShowBox(text, kErrorCaption, MB_OK | MB_ICONERROR);
    return false;
}

bool AviFailLang(AviWriterState& s, LangErrorText id, const std::string& detail)
{
    std::string text = LangText(kLangErrorSection, id);
    if (!detail.empty())
        text += "\n" + detail;
    s.failed = true;
    s.error_text = text;
    ShowBox(text, LangSectionTitle(kLangErrorSection), MB_OK | MB_ICONERROR);
    return false;
}

std::string AviWriteFailure(const AviWriterState& s, const std::string& file)
{
    if (s.write_error >= 0)
        return file;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(s.write_error, reason, sizeof reason);
    return file + ": " + reason;
}

std::string AviBasePath(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot that starts the file name (".film") begins no extension.
    if (dot == std::string::npos || dot <= name)
        return path;
    return path.substr(0, dot);
}

std::string AviPartFileName(const std::string& base, int part, const char* extension)
{
    if (part <= 1)
        return base + extension;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", part);
    return base + suffix + extension;
}

std::string AviPassLogName(const std::string& base) { return base + "_2pass.log"; }

int AVIInitEnc(const AviOutputParams& params)
{
    AviWriterState& s = AviWriter();
    if (s.open)
        ReleaseOutput(s);  // an output never ended: its files are dropped
    HostLogInfo("AVIInitEnc entering...");
    s.params = params;
    if (s.params.fcc_type == 0)
        s.params.fcc_type = kAviVideoCompressorType;
    s.base_path = AviBasePath(params.path);
    if (params.parts_at_start)
        s.parts_at_start = *params.parts_at_start;
    else
        s.parts_at_start.Record([&](int n) {
            return std::vector<std::string>{AviPartFileName(s.base_path, n, ".avi"),
                                            AviPartFileName(s.base_path, n, ".wav")};
        });
    s.held.clear();  // parts of an output never put in place are dropped
    s.part_number = 1;
    s.frames_written = 0;
    s.finished_bytes = 0;
    s.failed = false;
    s.default_state = false;
    s.error_text.clear();
    s.write_error = 0;
    s.skip_exists = params.overwrite != 0 || params.pass >= 1;
    // The first of two passes only gathers the compressor's statistics.
    s.measure_only = params.passes >= 2 && params.pass == 0 && params.video;
    if (!CheckOutput(s) || !OpenPart(s))
        return 0;
    HostLogInfo("AVIInitEnc done...");
    return 1;
}

int AVIWriteFrame(const uint8_t* picture, int width, int height, const int16_t* pcm, int pcmCount)
{
    AviWriterState& s = AviWriter();
    if (!s.open)
        return 0;
    if (s.frames_written >= s.params.frame_limit || Engine().AviWriterStop.load()) {
        AVIEndEnc();
        return 0;
    }
    bool ok = true;
    if (s.params.video && (!picture || !PictureSizeMatches(s, width, height)))
        ok = AviFailLang(s, kLangVideoWriteFailed, "The picture does not have the size of the output.");
    else if (pcmCount < 0 || (pcmCount > 0 && !pcm) || pcmCount % 2)
        ok = AviFailLang(s, kLangAudioWriteFailed, "The PCM is not whole stereo samples.");
    if (!ok) {
        ReleaseOutput(s);
        return 0;
    }
    // A WAV file ends before its 32-bit sizes would overflow: the output goes
    // on in the next part.
    if (WritesWav(s) && s.frame_index > 0 &&
        s.wav.data_bytes + 2 * static_cast<uint64_t>(pcmCount) > s.wav_data_limit && !AVIOpenNextFile())
        return 0;
    ok = !s.params.video || AviWriteVideo(s, picture);
    if (ok && WritesWav(s))
        ok = AviWriteWav(s, pcm, pcmCount);
    if (ok && WritesCodedAudio(s))
        ok = AviWriteAudio(s, pcm, pcmCount);
    if (!ok) {
        ReleaseOutput(s);
        return 0;
    }
    ++s.frames_written;
    ++s.frame_index;
    return 1;
}

int AVIEndEnc()
{
    AviWriterState& s = AviWriter();
    if (!s.open)
        return 0;
    HostLogInfo("Entering AVIEndEnc...");
    HostProgressBegin("Releasing AVI file.");
    HostProgressStep("Releasing AVI file. Please wait and do not kill the application....", 100);
    HostPumpMessages();
    const bool ok = CompletePart(s);
    ReleaseOutput(s);
    HostProgressEnd();
    HostLogInfo("AVIEndEnc done...");
    return ok ? 1 : 0;
}

int AVIOpenNextFile()
{
    AviWriterState& s = AviWriter();
    if (!s.open)
        return 0;
    if (!CompletePart(s)) {
        ReleaseOutput(s);
        return 0;
    }
    ReleasePart(s);
    ++s.part_number;
    return OpenPart(s) ? 1 : 0;
}

double AVIBytesWrittenMB()
{
    const AviWriterState& s = AviWriter();
    return static_cast<double>(s.video_bytes + s.audio_bytes) * (1.0 / 1048576.0);
}

void AviSetSampleRate(int rate) { AviWriter().sample_rate = rate; }

bool AviWriterIsOpen() { return AviWriter().open; }
bool AviWriterFailed() { return AviWriter().failed; }
const std::string& AviWriterErrorText() { return AviWriter().error_text; }
uint64_t AviOutputBytes()
{
    const AviWriterState& s = AviWriter();
    return s.finished_bytes + (s.open ? s.video_bytes + s.audio_bytes : 0);
}
int AviPartNumber() { return AviWriter().part_number; }

void AviSetWavDataLimit(uint64_t bytes) { AviWriter().wav_data_limit = bytes ? bytes : kAviWavDataLimit; }

bool AviPutPartsInPlace(bool replace, std::string* error)
{
    AviWriterState& s = AviWriter();
    const bool placed = CommitActive(s.held, replace, error);
    s.held.clear();
    return placed;
}

void AviDropParts() { AviWriter().held.clear(); }

void AviWriterReset()
{
    AviWriterState& s = AviWriter();
    ReleaseOutput(s);
    s = AviWriterState{};
}

bool AviEncodeAndWrite(AviWriterState& s, AVCodecContext* encoder, AVStream* stream, AVPacket* packet,
                       const AVFrame* frame, uint64_t* bytes, std::FILE* stats)
{
    int ret = avcodec_send_frame(encoder, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return false;
    while ((ret = avcodec_receive_packet(encoder, packet)) >= 0) {
        if (stats && encoder->stats_out && std::fputs(encoder->stats_out, stats) < 0) {
            av_packet_unref(packet);
            return false;
        }
        *bytes += static_cast<uint64_t>(packet->size);
        if (!stream) {
            av_packet_unref(packet);
            continue;
        }
        // An AVI stream has no start time: audio that an encoder delays
        // (its first packets stamped before 0) starts at the file's start.
        if (encoder->codec_type == AVMEDIA_TYPE_AUDIO && encoder->initial_padding > 0) {
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += encoder->initial_padding;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += encoder->initial_padding;
        }
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // A failed write shows in the I/O context, not always in the result.
        const int written = av_interleaved_write_frame(s.container.get(), packet);
        if (written < 0 || s.container->pb->error < 0) {
            s.write_error = s.container->pb->error < 0 ? s.container->pb->error : written;
            return false;
        }
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
}
