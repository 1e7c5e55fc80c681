// Split mode 6: opening each segment's file, taking each program's pictures
// from the source, scaling them to the segment size and handing them to the
// writer; stops, failures and the end of the input end the run.
#include "app/core/cell_list_job.h"

#include <algorithm>
#include <cstdio>

#include "app/core/clip_model.h"
#include "app/core/mpeg_output.h"
#include "app/core/transcode_job.h"
#include "platform/stop_signals.h"

namespace {

// What one run keeps between segments.
struct CellRun {
    explicit CellRun(CellListJob& j) : job(j), protected_files(WithTitleSetFiles(j.input_files)) {}
    CellListJob& job;
    std::vector<std::string> protected_files;  // the source's files and the rest of their title sets
    CellListResult result;
    PreviewScaler scaler;
    PreviewPlanes planes;
    std::string file_name;  // of the open segment
    EngineStreamMode stream_mode = EngineStreamMode::kVideoAndAudio;
    int total_frames = 0;
    bool running = true;  // RangeRunning
};

// The Stop button, the writers' stop flags the button sets, or SIGINT,
// SIGTERM or SIGHUP (the program is asked to end).
bool StopAsked(CellRun& run)
{
    if (run.job.source->WriterStopSet() || (run.job.view && run.job.view->StopRequested()) || StopSignalled())
        run.result.stopped = true;
    return run.result.stopped;
}

// Ends the run with a failure the writer has shown its box for.
void FailRun(CellRun& run, const std::string& text)
{
    run.result.failed = true;
    run.result.reported = true;
    run.result.text = text;
    run.running = false;
}

// The engine's stream mode for a segment; kNone when the file takes neither
// pictures nor sound (no mode change, no seek).
EngineStreamMode SegmentStreamMode(const OutputSettings& output, bool avi, int audioMode)
{
    if (!avi)
        return EngineStreamMode::kVideoAndAudio;
    const bool video = output.DoAviVideo != 0, audio = audioMode != 0;
    return video && audio ? EngineStreamMode::kVideoAndAudio
           : video        ? EngineStreamMode::kVideoOnly
           : audio        ? EngineStreamMode::kAudioOnly
                          : EngineStreamMode::kNone;
}

// What the input lost since it was last positioned, added to the run's
// total; taken before every seek, which starts the source's count afresh.
void CollectDamage(CellRun& run) { AddInputDamage(run.result.damage, run.job.source->Damage()); }

// Positions the input at the sector: a closed engine is opened again first.
// An input that cannot be opened or positioned there ended early at it.
void SeekTo(CellRun& run, uint32_t sector)
{
    FrameSource& source = *run.job.source;
    CollectDamage(run);
    if (!run.result.engine_state) {
        source.LogInfo("Reinitialising decoder...");
        run.result.engine_state = source.Reinit();
    }
    if (run.result.engine_state) {
        run.result.engine_state = source.Seek(sector);
        source.SetBuffered(true);
    }
    if (!run.result.engine_state && run.result.damage.EarlyEndSector < 0)
        run.result.damage.EarlyEndSector = sector;
}

SegmentOpen SegmentToOpen(const CellRun& run, int passes, int pass, int segment)
{
    const CellListJob& job = run.job;
    const OutputSettings& output = *job.output;
    SegmentOpen open;
    open.avi = output.MpegStream >= kMpegStreamAvi;
    open.file_name = SegmentFileName(output.LastOutput, segment, open.avi);
    open.pass = pass;
    open.passes = passes;
    open.audio_mode = open.avi && (passes == 1 || pass == 1) ? output.DoAviAudio : 0;
    open.width = output.Width;
    open.height = output.Height;
    open.frame_rate_index = job.frame_rate_index;
    open.chroma_format = job.chroma_format;
    open.pcm_rate = job.source->PcmRate();
    open.pcm_channels = job.source->PcmChannels();
    open.protected_files = &run.protected_files;
    open.settings = &output;
    return open;
}

// OpenOutputSegment: the engine at the segment's first sector, the segment's
// file open for one pass. False when a stop is asked, the engine is not
// usable or the writer did not open the file.
bool OpenOutputSegment(CellRun& run, int passes, int pass, int segment, int64_t sector)
{
    if (StopAsked(run))
        return false;
    SegmentOpen open = SegmentToOpen(run, passes, pass, segment);
    run.stream_mode = SegmentStreamMode(*run.job.output, open.avi, open.audio_mode);
    if (run.stream_mode != EngineStreamMode::kNone) {
        run.job.source->SetStreamMode(run.stream_mode);
        if (sector >= 0)
            SeekTo(run, static_cast<uint32_t>(sector));
        else
            run.result.engine_state = 0;
    }
    if (!run.result.engine_state)
        return false;
    // The engine has read the title's sequence header by now (also when it was opened again).
    open.display_aspect = ScaledPicturesAspect(run.job.preview_options, run.job.source->DisplayAspect());
    open.widescreen = MpegPicturesWidescreen(run.job.preview_options, run.job.source->DisplayAspect());
    if (!run.job.writer->Open(open)) {
        FailRun(run, "Could not open the output file \"" + open.file_name + "\".");
        return false;
    }
    run.file_name = open.file_name;
    ++run.result.segments;
    return true;
}

// Progress before the preview: a preview sends the progress held back first,
// and the window must never be shown a count behind the pictures written when
// its Stop is read.
void ShowProgress(CellRun& run, int index)
{
    ConversionView* view = run.job.view;
    if (!view)
        return;
    const int64_t track = int64_t{run.result.frames} * kTrackBarRange / std::max(run.total_frames, 1);
    view->SetProgress(run.result.frames, static_cast<int>(std::clamp<int64_t>(track, 0, kTrackBarRange)));
    if (run.job.render > 0 && run.stream_mode != EngineStreamMode::kAudioOnly && index % run.job.render == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Converting frame %d / %d", run.result.frames, run.total_frames);
        view->ShowPreview(run.planes, text);
    }
}

// One picture, scaled to the segment size, to the writer; false ends the file.
bool WriteOnePicture(CellRun& run, const SourcePicture& picture, const int16_t* pcm, int pcmCount, int index)
{
    const CellListJob& job = run.job;
    if (run.stream_mode != EngineStreamMode::kAudioOnly &&
        run.scaler.Plan(job.preview_options, picture.width, picture.height, picture.chroma_format, job.output->Width,
                        job.output->Height) != PreviewScaler::PlanResult::kNoPreviewSize)
        run.scaler.Scale(picture, run.planes);
    if (!job.writer->WriteFrame(run.planes, pcm, pcmCount)) {
        if (job.writer->Failed())
            FailRun(run, "Could not write to the output file \"" + run.file_name + "\".");
        else
            run.result.stopped = true;  // the writer's stop flag: the file is complete
        return false;
    }
    ++run.result.frames;
    ShowProgress(run, index);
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
        run.running = WriteOnePicture(run, picture, pcm, pcmCount, j) && !StopAsked(run);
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

// The segment's file completed (also after a stop); a failed file is gone.
void CloseSegment(CellRun& run, bool lastPass)
{
    if (run.result.failed)
        return;
    if (!run.job.writer->Close()) {
        FailRun(run, "Could not complete the output file \"" + run.file_name + "\".");
        return;
    }
    if (lastPass)
        run.result.files.push_back(run.file_name);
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
    CellRun run(job);
    run.result.engine_state = job.engine_state;
    if (!job.output || !job.title || !job.source || !job.writer) {
        run.result.failed = true;
        run.result.text = "Nothing to split: no title, source or writer.";
        return run.result;
    }
    const OutputSettings& output = *job.output;
    const bool twoPassAvi = output.MpegStream >= kMpegStreamAvi && output.DoAviVideo;
    const int passes = twoPassAvi ? std::clamp(output.Enable2Pass, 0, 1) + 1 : 1;
    const std::vector<std::vector<int>> segments = CellSegments(output, *job.title);
    run.total_frames = TotalFrames(job, segments, passes);
    if (job.view)
        job.view->SetProgressMax(run.total_frames);

    for (size_t s = 0; s < segments.size() && run.running; ++s) {
        const std::vector<int>& programs = segments[s];
        const int64_t sector = programs.empty() ? -1 : CellToChapter(*job.title, programs.front());
        for (int pass = 0; pass < passes && run.running && run.result.engine_state; ++pass) {
            if (!OpenOutputSegment(run, passes, pass, static_cast<int>(s), sector)) {
                run.running = false;
                break;
            }
            ConvertSegmentPrograms(run, programs);
            CloseSegment(run, pass == passes - 1);
        }
    }
    CollectDamage(run);
    job.source->SetBuffered(false);
    // The files are complete with what could be read; the message says what
    // is missing, so a damaged input never passes for a whole conversion.
    if (!run.result.failed && InputDamageCode(run.result.damage)) {
        run.result.text = InputDamageText(run.result.damage);
        if (job.view)
            job.view->ShowMessage(run.result.text, "WARNING");
    }
    // A run that did not fail has its files complete, also when it was stopped.
    if (job.view && !run.result.failed)
        job.view->SetConvertState(1, "Convert complete");
    return run.result;
}
