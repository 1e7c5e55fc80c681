// The real host services: a box asked for on the GUI thread or on a worker
// thread is shown by the GUI thread with the flags' icon and buttons, and the
// worker waits for the button; progress from a worker reaches the status bar
// controls on the GUI thread; the message pump runs the GUI thread's events.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/gui/host_qt.h"
#include "tests/app/gui/gui_test_support.h"

namespace {

struct SeenBox {
    bool seen = false;
    bool on_gui_thread = false;
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next modal box with `button`, noting what it showed and where.
void AnswerNextBox(QMessageBox::StandardButton button, SeenBox* seen)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->on_gui_thread = QThread::currentThread() == qApp->thread();
        seen->text = box->text();
        seen->caption = box->windowTitle();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        box->button(button)->click();
    });
    timer->start(5);
}

TEST(QtHost, BoxesOfEveryThreadAreShownByTheGuiThread)
{
    QtHostServices host;
    const struct {
        unsigned flags;
        QMessageBox::StandardButton press;
        int result;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } cases[] = {
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK, QMessageBox::Critical, QMessageBox::Ok},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {MB_YESNO, QMessageBox::Yes, IDYES, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No},
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL, QMessageBox::Warning,
         QMessageBox::Ok | QMessageBox::Cancel},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK, QMessageBox::Information, QMessageBox::Ok},
    };
    for (bool fromWorker : {false, true}) {
        for (const auto& c : cases) {
            SeenBox seen;
            AnswerNextBox(c.press, &seen);
            int result = 0;
            if (fromWorker) {
                std::atomic<bool> done{false};
                std::thread worker([&] {
                    result = host.MessageBox(nullptr, "Your DVD may be damaged", "Larnith Error", c.flags);
                    done = true;
                });
                while (!done)
                    QApplication::processEvents(QEventLoop::AllEvents, 5);
                worker.join();
            } else {
                result = host.MessageBox(nullptr, "Your DVD may be damaged", "Larnith Error", c.flags);
            }
            ASSERT_TRUE(seen.seen);
            EXPECT_TRUE(seen.on_gui_thread);
            EXPECT_EQ(result, c.result) << c.flags << " worker " << fromWorker;
            EXPECT_EQ(seen.text, "Your DVD may be damaged");
            EXPECT_EQ(seen.caption, "Larnith Error");
            EXPECT_EQ(seen.icon, c.icon);
            EXPECT_EQ(seen.buttons, c.buttons);
        }
    }
}

TEST(QtHost, ProgressFromAWorkerReachesTheStatusBar)
{
    QProgressBar bar;
    QLabel label;
    QtGauge gauge(&bar);
    QtLabel text(&label);
    HostRegisterProgress(&gauge, &text);
    std::thread worker([] {
        HostProgressBegin("Scanning input stream");
        HostProgressStep("Scanning 1/1 clip.mpg [50]", 42);
    });
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(bar.value(), 42);
    EXPECT_TRUE(bar.isTextVisible());
    EXPECT_EQ(bar.format(), "Scan... %p%");
    EXPECT_EQ(label.text(), "Scanning 1/1 clip.mpg [50]");

    HostProgressEnd();  // on the GUI thread: at once
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(bar.isTextVisible());
    EXPECT_EQ(label.text(), "");
    HostRegisterProgress(nullptr, nullptr);
}

TEST(QtHost, ControlsThatAreGoneAreLeftAlone)
{
    auto* bar = new QProgressBar;
    QtGauge gauge(bar);
    std::thread worker([&] { gauge.SetValue(10); });
    worker.join();
    delete bar;
    QApplication::processEvents();  // the queued call finds no bar
    gauge.SetRange(0, 100);
}

TEST(QtHost, PumpRunsTheGuiThreadsEvents)
{
    QtHostServices host;
    HostInstall(&host);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    HostPumpMessages();
    EXPECT_TRUE(ran);
    std::thread worker([] { HostPumpMessages(); });  // another thread's pump does nothing
    worker.join();
    HostInstall(nullptr);
}

}  // namespace
