// Split mode 6: opening each segment's file, taking each program's pictures
// from the source, scaling them to the segment size and handing them to the
// writer; stops, failures and the end of the input end the run.
#include "app/core/cell_list_job.h"

#include <algorithm>
#include <cstdio>

#include "app/core/clip_model.h"

namespace {

// What one run keeps between segments.
struct CellRun {
    CellListJob& job;
    CellListResult result;
    PreviewScaler scaler;
    PreviewPlanes planes;
    int stream_mode = 1;
    int total_frames = 0;
    bool running = true;  // RangeRunning
};

bool WriterStopSet(CellRun& run) { return run.job.source->WriterStopSet(); }

bool StopAsked(CellRun& run) { return run.job.view && run.job.view->StopRequested(); }

// The engine's stream mode for a segment: 1 video and audio, 2 video only, 3
// audio only; 0 when the file takes neither (no mode change, no seek).
int SegmentStreamMode(const OutputSettings& output, bool avi, int audioMode)
{
    if (!avi)
        return 1;
    const bool video = output.DoAviVideo != 0, audio = audioMode != 0;
    return video && audio ? 1 : video ? 2 : audio ? 3 : 0;
}

// Positions the input at the sector: a closed engine is opened again first.
void SeekTo(CellRun& run, uint32_t sector)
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

// OpenOutputSegment: the segment's file for one pass, the engine at the
// segment's first sector. False when the writer's stop is set, the file does
// not open or the engine is not usable.
bool OpenOutputSegment(CellRun& run, int passes, int pass, int segment, int64_t sector)
{
    if (WriterStopSet(run) || StopAsked(run))
        return false;
    const OutputSettings& output = *run.job.output;
    SegmentOpen open;
    open.avi = output.MpegStream > 1;
    open.file_name = SegmentFileName(output.LastOutput, segment, open.avi);
    open.pass = pass;
    open.passes = passes;
    open.audio_mode = open.avi && (passes == 1 || pass == 1) ? output.DoAviAudio : 0;
    open.width = output.Width;
    open.height = output.Height;
    open.frame_rate_index = run.job.frame_rate_index;
    open.settings = &output;
    run.stream_mode = SegmentStreamMode(output, open.avi, open.audio_mode);
    if (run.stream_mode) {
        run.job.source->SetStreamMode(run.stream_mode);
        if (sector >= 0)
            SeekTo(run, static_cast<uint32_t>(sector));
        else
            run.result.engine_state = 0;
    }
    if (!run.result.engine_state)
        return false;
    if (!run.job.writer->Open(open)) {
        run.result.failed = true;
        run.result.text = "Could not open the output file \"" + open.file_name + "\".";
        return false;
    }
    ++run.result.segments;
    return true;
}

// One picture to the writer, and to the window every render pictures.
bool WriteOnePicture(CellRun& run, const SourcePicture& picture, const int16_t* pcm, int pcmCount, int index)
{
    const CellListJob& job = run.job;
    if (run.stream_mode != 3 &&
        run.scaler.Plan(job.preview_options, picture.width, picture.height, picture.chroma_format,
                        job.output->Width, job.output->Height) != PreviewScaler::PlanResult::kNoPreviewSize)
        run.scaler.Scale(picture, run.planes);
    if (!job.writer->WriteFrame(run.planes, pcm, pcmCount)) {
        run.result.failed = !WriterStopSet(run);
        if (run.result.failed)
            run.result.text = "Could not write to the output file.";
        return false;
    }
    ++run.result.frames;
    if (job.view && job.render > 0 && run.stream_mode != 3 && index % job.render == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Converting frame %d / %d", run.result.frames, run.total_frames);
        job.view->ShowPreview(run.planes, text);
    }
    if (job.view)
        job.view->SetProgress(run.result.frames,
                              static_cast<int>(static_cast<int64_t>(run.result.frames) * kTrackBarRange /
                                               std::max(run.total_frames, 1)));
    return true;
}

// The pictures of one program: its seconds at the job's frame rate.
void ConvertProgram(CellRun& run, int program)
{
    const int frames = SecondsToFrames(ChapterSeconds(*run.job.title, program), run.job.frame_rate_index);
    for (int j = 0; j < frames && run.running && run.result.engine_state; ++j) {
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int pcmCount = 0;
        run.result.engine_state = run.job.source->NextFrame(picture, &pcm, &pcmCount);
        if (!run.result.engine_state)
            break;
        run.running = WriteOnePicture(run, picture, pcm, pcmCount, j);
        if (StopAsked(run)) {
            run.result.stopped = true;
            run.running = false;
        }
    }
}

// The programs of a segment in their order; one that does not follow the
// program before it is sought first.
void ConvertSegmentPrograms(CellRun& run, const std::vector<int>& programs)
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

int TotalFrames(const CellListJob& job, const std::vector<std::vector<int>>& segments, int passes)
{
    int64_t total = 0;
    for (const std::vector<int>& programs : segments)
        for (int program : programs)
            total += SecondsToFrames(ChapterSeconds(*job.title, program), job.frame_rate_index);
    return static_cast<int>(std::min<int64_t>(total * passes, 2147483647));
}

}  // namespace

CellListResult ConvertCellList(CellListJob& job)
{
    CellRun run{job, {}, {}, {}};
    run.result.engine_state = job.engine_state;
    if (!job.output || !job.title || !job.source)
        return run.result;
    if (!job.writer) {
        run.result.failed = true;
        run.result.text = kNoSegmentWriterText;
        if (job.view)
            job.view->ShowMessage(run.result.text, "ERROR");
        return run.result;
    }
    const OutputSettings& output = *job.output;
    const int passes = output.MpegStream > 1 && output.DoAviVideo ? std::clamp(output.Enable2Pass, 0, 1) + 1 : 1;
    const std::vector<std::vector<int>> segments = CellSegments(output, *job.title);
    run.total_frames = TotalFrames(job, segments, passes);
    if (job.view)
        job.view->SetProgressMax(run.total_frames);

    for (size_t s = 0; s < segments.size() && run.running; ++s) {
        for (int pass = 0; pass < passes && run.running && run.result.engine_state; ++pass) {
            const std::vector<int>& programs = segments[s];
            const int64_t sector = programs.empty() ? -1 : CellToChapter(*job.title, programs.front());
            if (!OpenOutputSegment(run, passes, pass, static_cast<int>(s), sector)) {
                run.running = false;
                run.result.stopped = run.result.stopped || StopAsked(run) || WriterStopSet(run);
                break;
            }
            ConvertSegmentPrograms(run, programs);
            job.writer->Close();
        }
    }
    job.source->SetBuffered(0);
    if (run.result.failed && job.view)
        job.view->ShowMessage(run.result.text, "ERROR");
    if (job.view)
        job.view->SetConvertState(1, "Convert complete");
    return run.result;
}
