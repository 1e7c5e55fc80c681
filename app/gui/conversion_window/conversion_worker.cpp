// The conversion worker (see conversion_worker.h).
#include "app/gui/conversion_window/conversion_worker.h"

#include <time.h>

ConversionWorker::ConversionWorker(WorkerChannel& channel, ConversionWindowView& window)
    : channel_(channel),
      window_(window),
      view_(channel, window)
{}

ConversionWorker::~ConversionWorker() { Join(); }

void ConversionWorker::Start(const ConversionRunSetup& setup)
{
    // Joined first because assigning a new thread to a still-joinable std::thread calls
    // std::terminate; after a served end this returns at once, since Main has nothing left to do.
    Join();
    setup_ = setup;
    // The job sends its messages through the queued view, so each one crosses to the window
    // thread; the pointer is set on the worker's own copy of the setup, which lives as long as the
    // worker.
    setup_.encode.view = &view_;
    setup_.cells.view = &view_;
    // Cleared before the thread starts, so nothing held from the last run is sent and the first
    // progress of this run goes at once.
    view_.Reset();
    thread_ = std::thread([this] { Main(); });
}

void ConversionWorker::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void ConversionWorker::Main()
{
    // The window learns the run has begun before the job does any work.
    view_.SetConvertState(2, "&Stop");
    ConversionRunResult result = RunJob();
    // The last held progress goes before any box or the end message, so the gauge ends on the last
    // picture.
    view_.FlushProgress();
    // A job that failed without a box of its own (its output file did not
    // open) says why once.
    if (result.failed && !result.reported && view_.messages_shown == 0 && !result.text.empty())
        view_.ShowMessage(result.text, "ERROR");
    // Only this thread's processor time is counted; if the clock call fails, worker_cpu_seconds
    // stays 0.
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        result.worker_cpu_seconds = static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9;
    // The end message is always the worker's last; Call waits for it, so the result captured by
    // reference outlives the call, and afterwards the thread only returns and can be joined.
    channel_.Call([&] {
        window_.RunEnded(result);
        return 0;
    });
}

ConversionRunResult ConversionWorker::RunJob()
{
    ConversionRunResult result;
    if (setup_.split_by_cells) {
        const CellListResult cells = ConvertCellList(setup_.cells);
        // A damaged input is reported as the encode job reports it: the
        // files are written, the run is not a clean success.
        result.failed = cells.failed || InputDamageCode(cells.damage) != 0;
        result.stopped = cells.stopped;
        result.text = cells.text;
        result.reported = cells.reported;
        result.frames = cells.frames;
        result.engine_state = cells.engine_state;
        return result;
    }
    const EncodeJobResult job = RunEncodeJob(setup_.encode);
    // Any nonzero job code is a failure; reported stays false here, so Main may show the job's
    // text once.
    result.failed = job.code != 0;
    result.stopped = job.stopped;
    result.text = job.text;
    result.frames = job.frames;
    // The engine state is read from the setup's encode job after the run, not from the job result.
    result.engine_state = setup_.encode.engine_state;
    return result;
}

void ConversionWorker::QueuedView::Reset()
{
    // Zeroed per run, so Main's fallback box looks only at this run's messages.
    messages_shown = 0;
    progress_held_ = false;
    next_progress_ = {};
}

void ConversionWorker::QueuedView::FlushProgress()
{
    if (progress_held_)
        SendProgress(held_frames_, held_track_);
}

void ConversionWorker::QueuedView::ShowPreview(const PreviewPlanes& planes, const std::string& text)
{
    // Flushed first so the window gets the held progress before the preview, in the order the job
    // sent them.
    FlushProgress();
    channel_.Call([&] {
        window_.ShowPreview(planes, text);
        return 0;
    });
}

void ConversionWorker::QueuedView::SetProgress(int framesDone, int trackPosition)
{
    // next_progress_ starts at the clock's epoch, so the first call sends. Inside the interval
    // only the newest values are kept: at 300 pictures a second about 30 arrive per 100 ms, and
    // just the last of them is sent.
    if (std::chrono::steady_clock::now() < next_progress_) {
        progress_held_ = true;
        held_frames_ = framesDone;
        held_track_ = trackPosition;
        return;
    }
    SendProgress(framesDone, trackPosition);
}

void ConversionWorker::QueuedView::SendProgress(int framesDone, int trackPosition)
{
    progress_held_ = false;
    channel_.Call([&] {
        window_.SetProgress(framesDone, trackPosition);
        return 0;
    });
    // The deadline counts from when the window finished the call, not from when it was asked.
    next_progress_ = std::chrono::steady_clock::now() + kProgressInterval;
}

void ConversionWorker::QueuedView::SetProgressMax(int totalFrames)
{
    FlushProgress();
    channel_.Call([&] {
        window_.SetProgressMax(totalFrames);
        return 0;
    });
}

void ConversionWorker::QueuedView::SetConvertState(int state, const std::string& text)
{
    FlushProgress();
    channel_.Call([&] {
        window_.SetConvertState(state, text);
        return 0;
    });
}

int ConversionWorker::QueuedView::ShowMessage(const std::string& text, const std::string& caption)
{
    FlushProgress();
    // Counted before the call, so Main sees that a box was shown even for this one.
    ++messages_shown;
    return channel_.Call([&] { return window_.ShowMessage(text, caption); });
}
