// The MPEG and AVI writers as split mode 6 opens, feeds and closes them (see
// segment_writers.h).
#include "app/core/segment_writers.h"

#include "app/core/codec_log.h"
#include "app/core/mpeg_output.h"
#include "app/core/transcode_job.h"
#include "mpegenc/avi/avi_writer.h"

namespace {

double FrameRateOf(int index)
{
    const AVRational rate = JobFrameRate(index);
    return static_cast<double>(rate.num) / rate.den;
}

bool PlanesOfSize(const PreviewPlanes& picture, int width, int height, int chromaFormat)
{
    return picture.width == width && picture.height == height && picture.chroma_format == chromaFormat &&
           !picture.y.empty();
}

}  // namespace

bool MpegSegmentWriter::Open(const SegmentOpen& segment)
{
    refused_ = true;
    if (!segment.settings)
        return false;
    // VideoCD and Super VideoCD carry 44.1 kHz stereo: other PCM would play
    // at the wrong speed.
    if (segment.pcm_rate != 44100 || segment.pcm_channels != 2) {
        HostShowError("MPEGEnc: VideoCD and Super VideoCD audio is 44100 Hz stereo; the source gives " +
                      std::to_string(segment.pcm_rate) + " Hz audio. Choose 44.1 kHz output in the input settings.");
        return false;
    }
    MpegWriterOptions options =
        MpegOptionsFromSettings(*segment.settings, segment.file_name, segment.width, segment.height,
                                FrameRateOf(segment.frame_rate_index), segment.chroma_format);
    if (segment.protected_files)
        options.protectedFiles = *segment.protected_files;
    options.widescreen = segment.widescreen ? 1 : 0;
    width_ = segment.width;
    height_ = segment.height;
    chroma_format_ = segment.chroma_format;
    refused_ = false;
    warnings_seen_ = HostContext().HostMessageList.size();
    return MpegWriterOpen(options) != 0;
}

void MpegSegmentWriter::ForwardWarnings()
{
    const std::vector<std::string>& warnings = HostContext().HostMessageList;
    CodecLogList* log = CodecLogTarget();
    for (; warnings_seen_ < warnings.size(); ++warnings_seen_)
        if (log)
            log->Append("[MPEGEnc] " + warnings[warnings_seen_] + "\n");
}

bool MpegSegmentWriter::WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount)
{
    if (!MpegWriterIsOpen())
        return false;
    // A picture the writer cannot read ends the file with the writer's own message.
    const PreviewPlanes none;
    const bool taken = MpegWriterWritePlanes(PlanesOfSize(picture, width_, height_, chroma_format_) ? picture : none,
                                             pcm, pcmCount) != 0;
    if (!taken)
        ForwardWarnings();
    return taken;
}

bool MpegSegmentWriter::Close()
{
    // A writer that ended by itself (its stop flag) has closed the file already.
    if (!MpegWriterIsOpen()) {
        ForwardWarnings();
        return !MpegWriterFailed();
    }
    const bool closed = MpegWriterClose() != 0;
    ForwardWarnings();
    return closed;
}

bool MpegSegmentWriter::Failed() const { return refused_ || MpegWriterFailed(); }

bool AviSegmentWriter::Open(const SegmentOpen& segment)
{
    refused_ = true;
    if (!segment.settings)
        return false;
    const OutputSettings& o = *segment.settings;
    refused_ = false;
    // The writer takes the PCM at the rate the source delivers it.
    AviSetSampleRate(segment.pcm_rate);
    AviOutputParams p;
    p.path = segment.file_name;
    p.width = segment.width;
    p.height = segment.height;
    p.display_aspect = segment.display_aspect;
    p.frame_rate = FrameRateOf(segment.frame_rate_index);
    p.overwrite = o.OverWrite;
    p.audio_mode = segment.audio_mode;
    p.video = o.DoAviVideo;
    p.input_format = o.ExportYUV;
    p.pass = segment.pass;
    p.passes = segment.passes;
    p.fcc_type = static_cast<uint32_t>(o.AvifccType);
    p.fcc_handler = static_cast<uint32_t>(o.AvifccHandler);
    p.codec_state = segment.pass == 1 ? o.AviVideoP2Settings : o.AviVideoP1Settings;
    lastPass_ = segment.passes < 2 || segment.pass == 1;
    if (segment.passes == 2) {
        if (segment.pass == 0) {
            passLog_.Discard();
            std::string why;
            if (!passLog_.Create(AviPassLogName(AviBasePath(segment.file_name)), &why)) {
                HostShowError("The statistics file of the first pass cannot be made: " + why);
                refused_ = true;
                return false;
            }
        }
        if (!passLog_.Active()) {
            refused_ = true;
            return false;
        }
        p.pass_log = passLog_.TempPath();
    }
    // Every part and WAV file is checked against the source by the writer.
    if (segment.protected_files)
        p.protected_files = *segment.protected_files;
    video_ = o.DoAviVideo != 0;
    input_format_ = o.ExportYUV;
    width_ = segment.width;
    height_ = segment.height;
    // The picture buffer is sized once per file, not per picture.
    picture_.assign(video_ ? AviPictureBytes(input_format_, width_, height_) : 0, 0);
    return AVIInitEnc(p) != 0;
}

bool AviSegmentWriter::WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount)
{
    if (!AviWriterIsOpen())
        return false;
    const uint8_t* image = nullptr;
    if (video_) {
        const bool sized = PlanesOfSize(picture, width_, height_, picture.chroma_format) && !picture_.empty();
        const FramePlanes planes =
            TightPlanes(picture.y.data(), picture.u.data(), picture.v.data(), picture.width, picture.chroma_format);
        // A picture that cannot be converted reaches the writer as none, and
        // the writer ends the file with its message.
        if (sized && AviMakePicture(planes, width_, height_, input_format_, picture_.data()))
            image = picture_.data();
    }
    return AVIWriteFrame(image, width_, height_, pcm, pcmCount) != 0;
}

bool AviSegmentWriter::Close()
{
    // A writer that ended by itself (its stop flag) has completed the files already.
    const bool closed = AviWriterIsOpen() ? AVIEndEnc() != 0 : !AviWriterFailed();
    if (lastPass_ || !closed)
        passLog_.Discard();
    return closed;
}

bool AviSegmentWriter::Failed() const { return refused_ || AviWriterFailed(); }

CellSegmentWriter& BuiltInSegmentWriters::For(const OutputSettings& output)
{
    if (output.MpegStream >= kMpegStreamAvi)
        return avi_;
    return mpeg_;
}
