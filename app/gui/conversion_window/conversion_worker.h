// The conversion worker: one thread per run that drives the encode job (or,
// in split mode 6, the chapter-by-chapter writers) and talks to the window
// only through the six worker messages, each a call queued to the window
// thread that the worker waits for (WorkerChannel). The worker never touches
// a control: the engine state it ends with comes to the window in the last
// message.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "app/core/cell_list_job.h"
#include "app/core/conversion_view.h"
#include "app/core/transcode_job.h"
#include "app/gui/conversion_window/worker_channel.h"

// How a run ended, as the last message tells the window.
struct ConversionRunResult {
    bool failed = false;            // the output was not written as asked
    bool stopped = false;           // the user stopped the run
    std::string text;               // why it failed
    bool reported = false;          // the failure's box has been shown (by the writer)
    int frames = 0;                 // pictures converted
    int engine_state = 0;           // EngineState after the run (SetEngineState)
    double worker_cpu_seconds = 0;  // processor time of the worker thread
};

// The window's side of the messages, run on the window thread.
class ConversionWindowView : public ConversionView {
public:
    // UM_CONVERT_STATE(0, "Convert"): the run has ended.
    virtual void RunEnded(const ConversionRunResult& result) = 0;
};

// What one run converts: the encode job, or the cell list of split mode 6.
struct ConversionRunSetup {
    bool split_by_cells = false;
    EncodeJob encode;
    CellListJob cells;
};

class ConversionWorker {
public:
    ConversionWorker(WorkerChannel& channel, ConversionWindowView& window);
    ~ConversionWorker();
    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Starts the thread of a run (the thread of the previous run must have
    // been joined). The setup's view is set here.
    void Start(const ConversionRunSetup& setup);
    // Waits for the thread; it has nothing left to do once RunEnded ran.
    void Join();
    bool Running() const { return thread_.joinable(); }

private:
    // The worker thread's body: runs the job, then reports its end.
    void Main();
    ConversionRunResult RunJob();

    // The window's view as the job calls it on the worker thread: every
    // message a call queued to the window thread that the worker waits for;
    // StopRequested reads the window's atomic stop byte directly.
    //
    // Progress comes with every picture, hundreds a second: it goes to the
    // window at most every kProgressInterval, ten times a second (waking the
    // window thread for each picture costs more than the gauge shows), and
    // the latest is always sent before any other message, so the window ends
    // on the last picture.
    class QueuedView : public ConversionView {
    public:
        QueuedView(WorkerChannel& channel, ConversionWindowView& window) : channel_(channel), window_(window) {}
        void ShowPreview(const PreviewPlanes& planes, const std::string& text) override;
        void SetProgress(int framesDone, int trackPosition) override;
        void SetProgressMax(int totalFrames) override;
        void SetConvertState(int state, const std::string& text) override;
        int ShowMessage(const std::string& text, const std::string& caption) override;
        bool StopRequested() override { return window_.StopRequested(); }
        // The progress held back, sent now.
        void FlushProgress();
        // A new run: nothing held back, the first progress goes at once.
        void Reset();
        int messages_shown = 0;

        static constexpr std::chrono::milliseconds kProgressInterval{100};

    private:
        void SendProgress(int framesDone, int trackPosition);

        WorkerChannel& channel_;
        ConversionWindowView& window_;
        std::chrono::steady_clock::time_point next_progress_{};
        bool progress_held_ = false;
        int held_frames_ = 0, held_track_ = 0;
    };

    WorkerChannel& channel_;
    ConversionWindowView& window_;
    QueuedView view_;
    ConversionRunSetup setup_;
    std::thread thread_;
};
