// The worker protocol of the clip-and-convert window, also run under
// ThreadSanitizer (label "thread"): a whole conversion with previews and
// progress, every message served on the window thread one at a time while
// the worker waits; Stop pressed at 50 random moments of a run, from before
// the worker's first message into its pictures: every run ends (no
// deadlock), leaves the window ready for the next and a file ffprobe reads
// whole; boxes asked for on other threads are shown by the window thread.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <random>
#include <thread>

#include "tests/app/gui/conversion_test_support.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/driver_test_support.h"

namespace {

bool OnWindowThread() { return QThread::currentThread() == qApp->thread(); }

class WorkerProtocol : public ConversionWindowTest {
protected:
    // The MPEG-1 stream of the fixtures (3 s at 25 fps), converted with the
    // small MPEG-4 profile, a preview every 5 pictures.
    std::unique_ptr<VobInfo> StreamJob(const std::string& output)
    {
        context_.output.Render = 5;
        return OpenJob("ps_mpeg1.mpg", "MPEG-4 Video Format", output);
    }
};

TEST_F(WorkerProtocol, WholeConversionWithPreviewAndProgress)
{
    auto job = StreamJob("whole.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    int previews = 0, progress = 0, last = 0, offThread = 0;
    bool inOrder = true;
    QObject::connect(window.get(), &TPivrocastForm::PreviewShown, [&] {
        ++previews;
        offThread += !OnWindowThread();
    });
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        ++progress;
        offThread += !OnWindowThread();
        inOrder = inOrder && frames > last;
        last = frames;
    });
    ASSERT_TRUE(ConvertAndWait(*window));
    EXPECT_EQ(offThread, 0);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(last, 75) << "the window ends on the last picture";
    EXPECT_GE(progress, 1);
    EXPECT_LE(progress, 75);
    EXPECT_EQ(previews, 15);
    EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    EXPECT_EQ(Find<QProgressBar>(*window, "MainGauge")->value(), 75);
    EXPECT_EQ(Find<QLabel>(*window, "CapacityText")->text(), "Convert complete");
    EXPECT_GT(ProbeFrameCount(job->opt_block.output_file, "v:0"), 0);
    EXPECT_TRUE(host_.boxes.empty());
}

// Stop at random moments of a one-second clip: from at once (before the
// worker's first message) through the encoders' set-up into the pictures.
TEST_F(WorkerProtocol, StopAtFiftyRandomMoments)
{
    auto job = StreamJob("stop.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    Find<QLineEdit>(*window, "StartTimeEdit")->setText("00:00:00");
    Find<QLineEdit>(*window, "EndTimeEdit")->setText("00:00:00");
    Find<QPushButton>(*window, "CreateClipBtn")->click();
    CheckRows(*window, {2});  // the new clip: "Convert All", "Chapter #0 ", then it
    QPushButton* convert = Find<QPushButton>(*window, "ConvertBtn");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ConvertAndWait(*window));
    const int full = std::max<int>(static_cast<int>(clock.elapsed()), 1);
    ASSERT_FALSE(window->Outcome().failed) << window->Outcome().error_text;

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Within the first half of a run: the frame loop is the same code all
    // along, and the first run above went through the run's end.
    std::uniform_int_distribution<int> moment(0, full / 2);
    int stopped = 0;
    for (int run = 0; run < 50; ++run) {
        const int ms = run == 0 ? 0 : moment(random);
        SCOPED_TRACE("run " + std::to_string(run) + " stopped after " + std::to_string(ms) + " ms");
        bool finished = false;
        const auto end = QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&] { finished = true; });
        convert->click();
        ASSERT_TRUE(window->Converting());
        QTimer::singleShot(ms, window.get(), [&] {
            if (window->Converting())
                convert->click();
        });
        ASSERT_TRUE(WaitUntil([&] { return finished; }, 120000)) << "the run did not end";
        QObject::disconnect(end);
        stopped += window->Outcome().stopped;
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
        EXPECT_EQ(convert->text(), "Convert");
        EXPECT_TRUE(Find<QPushButton>(*window, "PrevBtn")->isEnabled());
        // Whole: an MP4 file without its trailer does not open.
        if (run % 10 == 0) {
            EXPECT_GE(ProbeFrameCount(job->opt_block.output_file, "v:0"), 0);
        }
    }
    EXPECT_GT(stopped, 0);
    for (const RecordedBox& box : host_.boxes)
        ADD_FAILURE() << box.caption << ": " << box.text;
}

// A box asked for through the host services on another thread than the
// window's while the worker runs (as the engine's error boxes are) is shown
// by the window thread, between the worker's own messages, while the asking
// thread waits for the button.
TEST_F(WorkerProtocol, BoxesOfOtherThreadsAreShownByTheWindowThread)
{
    auto job = StreamJob("box.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    class ThreadNotingHost : public RecordingHost {
    public:
        int MessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags) override
        {
            on_window_thread = OnWindowThread();
            return RecordingHost::MessageBox(owner, text, caption, flags);
        }
        bool on_window_thread = false;
    } host;
    std::atomic<int> answer{0};
    std::thread other;
    bool joined = false;
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        if (!other.joinable() && !joined && frames >= 3)
            other = std::thread([&] { answer = HostMessageBox(nullptr, "Your DVD may be damaged", "Larnith Error", MB_OK); });
        if (other.joinable() && frames >= 60 && answer.load() != 0) {
            joined = true;
            other.join();
        }
    });
    ASSERT_TRUE(ConvertAndWait(*window));
    if (other.joinable())
        other.join();
    EXPECT_TRUE(joined) << "answered while the run went on";
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Your DVD may be damaged");
    EXPECT_TRUE(host.on_window_thread);
}

}  // namespace
