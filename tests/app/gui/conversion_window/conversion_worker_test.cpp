// The worker protocol of the clip-and-convert window, also run under
// ThreadSanitizer (label "thread"): a whole conversion with previews and
// progress, every message served on the window thread one at a time while
// the worker waits; Stop pressed at 50 random moments of a run, from before
// the worker's first message into its pictures: every run ends (no
// deadlock), leaves the window ready for the next and a file ffprobe reads
// whole; boxes asked for on other threads are shown by the window thread;
// Convert clicked with the mouse just as runs end (between the end being
// served and the thread being joined, and in random bursts across run ends)
// never starts a second worker, and the window answers after each.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "tests/app/gui/conversion_test_support.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/driver_test_support.h"

namespace {

bool OnWindowThread() { return QThread::currentThread() == qApp->thread(); }

// Turns a frozen window thread into a failure: unless disarmed within
// `seconds`, the test program ends with a message (a frozen thread cannot be
// woken to fail the test in the ordinary way).
class FreezeWatch {
public:
    explicit FreezeWatch(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> hold(mutex_);
              if (!done_cv_.wait_for(hold, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "the window thread froze (no answer in %d s)\n", seconds);
                  std::_Exit(1);
              }
          })
    {}
    ~FreezeWatch()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class WorkerProtocol : public ConversionWindowTest {
protected:
    // The MPEG-1 stream of the fixtures (3 s at 25 fps), converted with the
    // small MPEG-4 profile, a preview every 5 pictures.
    std::unique_ptr<VobInfo> StreamJob(const std::string& output)
    {
        context_.output.Render = 5;
        return OpenJob("ps_mpeg1.mpg", "MPEG-4 Video Format", output);
    }
    // A clip of second 0 (one second), the only row checked: "Convert All",
    // "Chapter #0 ", then it.
    static void OneSecondClip(TPivrocastForm& window)
    {
        Find<QLineEdit>(window, "StartTimeEdit")->setText("00:00:00");
        Find<QLineEdit>(window, "EndTimeEdit")->setText("00:00:00");
        Find<QPushButton>(window, "CreateClipBtn")->click();
        CheckRows(window, {2});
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
    OneSecondClip(*window);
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

// A Convert click that comes after the window served the run's end and
// before it joined the run's thread (a click queued behind the end, as a
// hurried user's is) starts nothing: the run still belongs to the window.
// Before, it started a second worker whose thread the first run's join then
// waited for, while that worker waited for the window thread: frozen.
TEST_F(WorkerProtocol, ConvertClickedAsTheRunEndsStartsNoSecondWorker)
{
    auto job = StreamJob("ending.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    OneSecondClip(*window);
    QPushButton* convert = Find<QPushButton>(*window, "ConvertBtn");
    QPushButton* prev = Find<QPushButton>(*window, "PrevBtn");

    // PrevBtn comes back when the run's end is served; the click is queued then.
    class ClickWhenEnabled : public QObject {
    public:
        ClickWhenEnabled(QPushButton* convert, QPushButton* prev) : convert_(convert), prev_(prev) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (armed && watched == prev_ && event->type() == QEvent::EnabledChange && prev_->isEnabled()) {
                armed = false;
                QTimer::singleShot(0, convert_, [this] {
                    ++clicks;
                    QTest::mouseClick(convert_, Qt::LeftButton);
                });
            }
            return false;
        }
        bool armed = false;
        int clicks = 0;

    private:
        QPushButton* convert_;
        QPushButton* prev_;
    } clicker(convert, prev);
    prev->installEventFilter(&clicker);

    int runs = 0;
    QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&] { ++runs; });
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const FreezeWatch watch(120);
        clicker.armed = true;
        QTest::mouseClick(convert, Qt::LeftButton);
        ASSERT_TRUE(window->Converting());
        ASSERT_TRUE(WaitUntil([&] { return clicker.clicks == round && !window->Converting(); }, 120000));
        // The window answers: its events run, and the late click started nothing.
        bool answered = false;
        QTimer::singleShot(0, window.get(), [&] { answered = true; });
        ASSERT_TRUE(WaitUntil([&] { return answered; }, 120000));
        EXPECT_EQ(runs, round);
        EXPECT_FALSE(window->Converting());
        EXPECT_EQ(convert->text(), "Convert");
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    }
    prev->removeEventFilter(&clicker);
    EXPECT_TRUE(host_.boxes.empty());
}

// Bursts of ten mouse clicks on Convert, 25 to 150 ms apart, on a one-second
// clip: clicks start runs, stop them and fall on run ends. Every run ends, at
// most one worker runs at a time, and the window answers after each burst.
TEST_F(WorkerProtocol, BurstsOfClicksAcrossRunEnds)
{
    auto job = StreamJob("bursts.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    OneSecondClip(*window);
    QPushButton* convert = Find<QPushButton>(*window, "ConvertBtn");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(25, 150);
    int runs = 0;
    QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&] { ++runs; });
    int clicks = 0;
    for (int burst = 0; burst < 8; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        const FreezeWatch watch(120);
        for (int i = 0; i < 10; ++i) {
            QTest::mouseClick(convert, Qt::LeftButton);
            ++clicks;
            QTest::qWait(pause(random));
        }
        ASSERT_TRUE(WaitUntil([&] { return !window->Converting(); }, 120000)) << "the run did not end";
        bool answered = false;
        QTimer::singleShot(0, window.get(), [&] { answered = true; });
        ASSERT_TRUE(WaitUntil([&] { return answered; }, 120000));
        EXPECT_EQ(convert->text(), "Convert");
        EXPECT_TRUE(Find<QPushButton>(*window, "PrevBtn")->isEnabled());
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    }
    EXPECT_GT(runs, 0);
    EXPECT_LE(runs, clicks);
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
            other = std::thread(
                [&] { answer = HostMessageBox(nullptr, "Your DVD may be damaged", "Larnith Error", MB_OK); });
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
