// Split mode 6 into AVI files: the segment writer over the AVI writer and the
// segment loop (see avi_cell_list.h).
#include "app/core/avi_cell_list.h"

#include <algorithm>
#include <cstdio>

#include "app/core/clip_model.h"
#include "app/core/transcode_job.h"
#include "mpegenc/avi/avi_writer.h"

bool AviSegmentWriter::Open(const AviSegmentRequest& request)
{
    if (!request.settings)
        return false;
    const OutputSettings& o = *request.settings;
    AviOutputParams p;
    p.path = request.file_name;
    p.width = request.width;
    p.height = request.height;
    const AVRational rate = JobFrameRate(request.frame_rate_index);
    p.frame_rate = static_cast<double>(rate.num) / rate.den;
    p.overwrite = o.OverWrite;
    p.audio_mode = request.audio_mode;
    p.video = o.DoAviVideo;
    p.input_format = o.ExportYUV;
    p.pass = request.pass;
    p.passes = request.passes;
    p.fcc_type = static_cast<uint32_t>(o.AvifccType);
    p.fcc_handler = static_cast<uint32_t>(o.AvifccHandler);
    p.codec_state = request.pass == 1 ? o.AviVideoP2Settings : o.AviVideoP1Settings;
    video_ = o.DoAviVideo != 0;
    input_format_ = o.ExportYUV;
    width_ = request.width;
    height_ = request.height;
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
        const bool sized = picture.width == width_ && picture.height == height_ && !picture_.empty();
        const FramePlanes planes =
            TightPlanes(picture.y.data(), picture.u.data(), picture.v.data(), picture.width, picture.chroma_format);
        // A picture that cannot be converted reaches the writer as none, and
        // the writer ends the file with its message.
        if (sized && AviMakePicture(planes, width_, height_, input_format_, picture_.data()))
            image = picture_.data();
    }
    return AVIWriteFrame(image, width_, height_, pcm, pcmCount) != 0;
}

bool AviSegmentWriter::Close() { return AviWriterIsOpen() && AVIEndEnc() != 0; }

namespace {

struct AviCellRun {
    AviCellListJob& job;
    AviCellListResult result;
    AviSegmentWriter writer;
    PreviewScaler scaler;
    PreviewPlanes planes;
    int stream_mode = 1;
    int total_frames = 0;
    bool running = true;  // RangeRunning
};

bool StopAsked(const AviCellRun& run)
{
    return run.job.source->WriterStopSet() || (run.job.view && run.job.view->StopRequested());
}

// Ends the run with the writer's reason (its box has been shown).
void FailRun(AviCellRun& run)
{
    run.result.failed = true;
    run.result.text = AviWriterErrorText();
    run.running = false;
}

// The engine's stream mode for a file: 1 video and audio, 2 video only, 3
// audio only; 0 when it takes neither.
int SegmentStreamMode(const OutputSettings& output, int audioMode)
{
    const bool video = output.DoAviVideo != 0, audio = audioMode != 0;
    return video && audio ? 1 : video ? 2 : audio ? 3 : 0;
}

// Positions the input at the sector: a closed engine is opened again first.
void SeekTo(AviCellRun& run, uint32_t sector)
{
    FrameSource& source = *run.job.source;
    if (!run.result.engine_state) {
        source.LogInfo("Reinitialising decoder...");
        run.result.engine_state = source.Reinit();
        if (!run.result.engine_state)
            return;
    }
    run.result.engine_state = source.Seek(sector);
    source.SetBuffered(1);
}

// OpenOutputSegment: the segment's file for one pass and the engine at the
// segment's first sector. False when a stop is asked, the engine is not
// usable or the writer refused the file.
bool OpenSegment(AviCellRun& run, int passes, int pass, int segment, int64_t sector)
{
    if (StopAsked(run)) {
        run.result.stopped = true;
        return false;
    }
    const OutputSettings& output = *run.job.output;
    AviSegmentRequest request;
    request.file_name = SegmentFileName(output.LastOutput, segment, true);
    request.pass = pass;
    request.passes = passes;
    request.audio_mode = passes == 1 || pass == 1 ? output.DoAviAudio : 0;
    request.width = output.Width;
    request.height = output.Height;
    request.frame_rate_index = run.job.frame_rate_index;
    request.settings = &output;
    run.stream_mode = SegmentStreamMode(output, request.audio_mode);
    if (run.stream_mode) {
        run.job.source->SetStreamMode(run.stream_mode);
        if (sector >= 0)
            SeekTo(run, static_cast<uint32_t>(sector));
        else
            run.result.engine_state = 0;
    }
    if (!run.result.engine_state)
        return false;
    if (!run.writer.Open(request)) {
        FailRun(run);
        return false;
    }
    ++run.result.files;
    return true;
}

void ShowProgress(AviCellRun& run, int index)
{
    const AviCellListJob& job = run.job;
    if (!job.view)
        return;
    if (job.render > 0 && run.stream_mode != 3 && index % job.render == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Converting frame %d / %d", run.result.frames, run.total_frames);
        job.view->ShowPreview(run.planes, text);
    }
    job.view->SetProgress(run.result.frames, static_cast<int>(static_cast<int64_t>(run.result.frames) *
                                                              kTrackBarRange / std::max(run.total_frames, 1)));
}

// One picture, scaled to the output size, to the writer.
bool WritePicture(AviCellRun& run, const SourcePicture& picture, const int16_t* pcm, int pcmCount, int index)
{
    const AviCellListJob& job = run.job;
    if (run.stream_mode != 3 &&
        run.scaler.Plan(job.preview_options, picture.width, picture.height, picture.chroma_format,
                        job.output->Width, job.output->Height) != PreviewScaler::PlanResult::kNoPreviewSize)
        run.scaler.Scale(picture, run.planes);
    if (!run.writer.WriteFrame(run.planes, pcm, pcmCount)) {
        if (AviWriterFailed())
            FailRun(run);
        else
            run.result.stopped = true;
        return false;
    }
    ++run.result.frames;
    ShowProgress(run, index);
    return true;
}

// The pictures of one chapter: its seconds at the job's frame rate.
void ConvertProgram(AviCellRun& run, int program)
{
    const int frames = SecondsToFrames(ChapterSeconds(*run.job.title, program), run.job.frame_rate_index);
    for (int j = 0; j < frames && run.running && run.result.engine_state; ++j) {
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int pcmCount = 0;
        run.result.engine_state = run.job.source->NextFrame(picture, &pcm, &pcmCount);
        if (!run.result.engine_state)
            break;
        run.running = WritePicture(run, picture, pcm, pcmCount, j);
        if (run.running && run.job.view && run.job.view->StopRequested()) {
            run.result.stopped = true;
            run.running = false;
        }
    }
}

// The chapters of a segment in their order; one that does not follow the
// chapter before it is sought first.
void ConvertSegmentPrograms(AviCellRun& run, const std::vector<int>& programs)
{
    int previous = -2;
    for (int program : programs) {
        if (!run.running || !run.result.engine_state)
            break;
        if (previous >= 0 && program != previous + 1) {
            const int64_t sector = CellToChapter(*run.job.title, program);
            if (sector < 0)
                run.result.engine_state = 0;
            else
                SeekTo(run, static_cast<uint32_t>(sector));
        }
        ConvertProgram(run, program);
        previous = program;
    }
}

int TotalFrames(const AviCellListJob& job, const std::vector<std::vector<int>>& segments, int passes)
{
    int64_t total = 0;
    for (const std::vector<int>& programs : segments)
        for (int program : programs)
            total += SecondsToFrames(ChapterSeconds(*job.title, program), job.frame_rate_index);
    return static_cast<int>(std::min<int64_t>(total * passes, 2147483647));
}

}  // namespace

AviCellListResult ConvertCellListAvi(AviCellListJob& job)
{
    AviCellRun run{job, {}, {}, {}, {}};
    run.result.engine_state = job.engine_state;
    if (!job.output || !job.title || !job.source)
        return run.result;
    const OutputSettings& output = *job.output;
    // The writer takes the PCM at the rate the source delivers it.
    AviSetSampleRate(job.source->PcmRate());
    const int passes = output.DoAviVideo ? std::clamp(output.Enable2Pass, 0, 1) + 1 : 1;
    const std::vector<std::vector<int>> segments = CellSegments(output, *job.title);
    run.total_frames = TotalFrames(job, segments, passes);
    if (job.view)
        job.view->SetProgressMax(run.total_frames);

    for (size_t s = 0; s < segments.size() && run.running; ++s) {
        for (int pass = 0; pass < passes && run.running && run.result.engine_state; ++pass) {
            const std::vector<int>& programs = segments[s];
            const int64_t sector = programs.empty() ? -1 : CellToChapter(*job.title, programs.front());
            if (!OpenSegment(run, passes, pass, static_cast<int>(s), sector)) {
                run.running = false;
                break;
            }
            ConvertSegmentPrograms(run, programs);
            // A file that ended by a stop is complete; one that failed is gone.
            if (AviWriterIsOpen() && !run.writer.Close())
                FailRun(run);
        }
    }
    job.source->SetBuffered(0);
    if (job.view && !run.result.failed && !run.result.stopped)
        job.view->SetConvertState(1, "Convert complete");
    return run.result;
}
