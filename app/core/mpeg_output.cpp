// The built-in MPEG path of the conversion window: writer options from the
// output settings, scaled pictures into the writer, and split mode 6 (one
// numbered file per segment of chapters).
#include "app/core/mpeg_output.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/core/clip_model.h"
#include "app/core/transcode_job.h"

MpegWriterOptions MpegOptionsFromSettings(const OutputSettings& output, const std::string& path, int width, int height,
                                          double frameRate, int chromaFormat)
{
    MpegWriterOptions o;
    o.path = path;
    o.type = output.MpegStream;
    o.width = width;
    o.height = height;
    o.searchLevel = output.MotionSearch;
    o.cpuKind = output.Cpu;
    o.idctKind = output.Dct;
    o.vbvBufferSize = output.Vbv;
    o.chromaFormat = chromaFormat;
    o.videoKbps = output.VideoBitRate;
    o.maxVideoKbps = output.MaxVideoBitRate;
    o.audioBitrateIndex = output.AudioBitRate;
    o.frameRate = frameRate;
    o.paddMin = output.PaddMin;
    o.paddMax = output.PaddMax;
    o.muxRateFactor = output.MuxRate * 0.01 + 1;
    o.overWrite = output.OverWrite;
    o.pulldown = output.Pulldown;
    o.flatNonIntraMatrix = output.QuantMat;
    return o;
}

MpegPictureFeed::MpegPictureFeed(const PreviewOptions& options, int width, int height)
    : options_(options), width_(width), height_(height)
{
}

int MpegPictureFeed::Write(const SourcePicture& picture, const int16_t* pcm, int pcmCount)
{
    scaler_.Plan(options_, picture.width, picture.height, picture.chroma_format, width_, height_);
    scaler_.Scale(picture, planes_);
    QueuedFrame frame;
    frame.Y = planes_.y.data();
    frame.U = planes_.u.data();
    frame.V = planes_.v.data();
    frame.Width = width_;
    frame.Height = height_;
    return MpegWriterWriteFrame(frame, width_, height_, pcm, pcmCount);
}

namespace {

struct CellRun {
    CellListJob& job;
    CellListResult result;
    MpegPictureFeed feed;
    int total_frames = 0;
};

double FrameRateOf(int index)
{
    const AVRational rate = JobFrameRate(index);
    return static_cast<double>(rate.num) / rate.den;
}

bool StopAsked(CellRun& run)
{
    if (run.job.source->WriterStopSet() || (run.job.view && run.job.view->StopRequested()))
        run.result.stopped = true;
    return run.result.stopped;
}

void Report(CellRun& run)
{
    ConversionView* view = run.job.view;
    if (!view)
        return;
    const int done = run.result.frames;
    if (run.job.render > 0 && done % run.job.render == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Converting frame %d / %d", done, run.total_frames);
        view->ShowPreview(run.feed.planes(), text);
    }
    const int track = static_cast<int>(int64_t{done} * kTrackBarRange / std::max(run.total_frames, 1));
    view->SetProgress(done, std::clamp(track, 0, kTrackBarRange));
}

// Seeks the source to a sector, opening it again first when it has ended.
void SeekSource(CellRun& run, int64_t sector)
{
    CellListJob& job = run.job;
    if (sector < 0) {
        job.engine_state = 0;
        return;
    }
    if (!job.engine_state) {
        job.source->LogInfo("Reinitialising decoder...");
        job.engine_state = job.source->Reinit();
    }
    if (!job.engine_state)
        return;
    job.source->SetStreamMode(1);
    job.engine_state = job.source->Seek(static_cast<uint32_t>(sector));
    job.source->SetBuffered(1);
}

// The pictures of one chapter into the open writer; false when the output
// ended (stop, failure) or the source did.
bool WriteChapter(CellRun& run, int program)
{
    CellListJob& job = run.job;
    const int frames = SecondsToFrames(ChapterSeconds(*job.title, program), job.frame_rate_index);
    for (int j = 0; j < frames; ++j) {
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int pcmCount = 0;
        job.engine_state = job.source->NextFrame(picture, &pcm, &pcmCount);
        if (!job.engine_state)
            return false;
        if (!run.feed.Write(picture, pcm, pcmCount))
            return false;
        ++run.result.frames;
        Report(run);
        if (StopAsked(run))
            return false;
    }
    return true;
}

// OpenOutputSegment and the segment's chapters; the file is closed after them.
void WriteSegment(CellRun& run, const std::vector<int>& programs, int segment)
{
    CellListJob& job = run.job;
    const std::string name = SegmentFileName(job.output->LastOutput, segment, false);
    MpegWriterOptions options = MpegOptionsFromSettings(*job.output, name, job.width, job.height,
                                                        FrameRateOf(job.frame_rate_index), job.chroma_format);
    options.protectedFiles = job.input_files;
    if (!MpegWriterOpen(options))
        return;
    SeekSource(run, CellToChapter(*job.title, programs.front()));
    bool running = job.engine_state != 0;
    for (size_t k = 0; k < programs.size() && running; ++k) {
        if (k > 0 && programs[k] != programs[k - 1] + 1)
            SeekSource(run, CellToChapter(*job.title, programs[k]));
        running = job.engine_state && WriteChapter(run, programs[k]);
    }
    StopAsked(run);
    // Stopped or out of pictures, the file is closed complete; a writer that
    // ended by itself (the engine's stop flag) has already closed it.
    if (MpegWriterIsOpen() && !MpegWriterClose())
        run.result.failed = true;
    if (MpegWriterFailed())
        run.result.failed = true;
    else if (std::error_code error; std::filesystem::exists(MpegWriterCurrentPath(), error))
        run.result.files.push_back(MpegWriterCurrentPath());  // a segment without pictures writes no file
}

}  // namespace

CellListResult ConvertCellListMpeg(CellListJob& job)
{
    CellRun run{job, {}, MpegPictureFeed(job.scaling, job.width, job.height)};
    if (!job.output || !job.title || !job.source || job.output->MpegStream > kMpegWriterSvcdNoPadding) {
        run.result.failed = true;
        return run.result;
    }
    const std::vector<std::vector<int>> segments = CellSegments(*job.output, *job.title);
    for (const std::vector<int>& programs : segments)
        for (int program : programs)
            run.total_frames += SecondsToFrames(ChapterSeconds(*job.title, program), job.frame_rate_index);
    if (job.view)
        job.view->SetProgressMax(run.total_frames);
    for (size_t s = 0; s < segments.size() && !run.result.stopped; ++s) {
        if (segments[s].empty() || StopAsked(run))
            continue;
        WriteSegment(run, segments[s], static_cast<int>(s));
    }
    job.source->SetBuffered(0);
    run.result.engine_state = job.engine_state;
    return run.result;
}
