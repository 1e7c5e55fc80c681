// Host services over Qt (see host_qt.h).
#include "app/gui/host_qt.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>

namespace {

// True when the calling thread is the one the object lives on, whose event loop runs its queued
// calls.
bool OnThreadOf(const QObject* object) { return QThread::currentThread() == object->thread(); }

// Runs `work` on the object's thread: at once when already there, else queued.
template <typename Work> void RunOn(QObject* object, Work work)
{
    // A null object drops the work; RunOnWidget passes null once its widget is gone.
    if (!object)
        return;
    // On the object's own thread the work runs at once; otherwise it is queued and this call
    // returns before it runs, so the work must hold copies rather than references to the caller's
    // locals.
    if (OnThreadOf(object))
        work();
    else
        QMetaObject::invokeMethod(object, work, Qt::QueuedConnection);
}

// Runs `work` on a widget on its thread, if the widget still exists then.
template <typename Widget, typename Work> void RunOnWidget(const QPointer<Widget>& widget, Work work)
{
    // The widget is checked twice: here when the call is made, and again inside the queued lambda,
    // since it may be deleted while the call waits in the queue.
    RunOn(widget.data(), [widget, work] {
        if (widget)
            work(widget.data());
    });
}

QMessageBox::Icon BoxIcon(unsigned flags)
{
    // The icon comes from the high nibble of flags and the buttons from the low nibble, so
    // MB_YESNO | MB_ICONQUESTION gives Yes and No buttons with a question icon.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons BoxButtons(unsigned flags)
{
    // Button kinds other than OK/Cancel and Yes/No fall back to a single OK button.
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

int BoxResult(int button)
{
    // Ok and any button not listed map to IDOK.
    switch (button) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

}  // namespace

QtHostServices::QtHostServices(QObject* parent) : QObject(parent) {}

int QtHostServices::ShowBox(HostWindow owner, const QString& text, const QString& caption, unsigned flags)
{
    // HostWindow is taken as a QWidget pointer; with no owner the box is parented to the active
    // window, which may itself be null.
    QWidget* parent = static_cast<QWidget*>(owner);
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(BoxIcon(flags), caption, text, BoxButtons(flags), parent);
    return BoxResult(box.exec());
}

int QtHostServices::MessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags)
{
    const QString boxText = QString::fromUtf8(text ? text : "");
    const QString boxCaption = QString::fromUtf8(caption ? caption : "");
    if (OnThreadOf(this))
        return ShowBox(owner, boxText, boxCaption, flags);
    // Another thread: the box is the GUI thread's; this thread waits for the button.
    int result = IDCANCEL;
    // BlockingQueuedConnection makes this thread wait until the GUI thread has shown the box and
    // stored the button, so the captured references to these locals stay valid for the whole call.
    QMetaObject::invokeMethod(
        this, [&] { result = ShowBox(owner, boxText, boxCaption, flags); }, Qt::BlockingQueuedConnection);
    return result;
}

HostWindow QtHostServices::ActiveWindow()
{
    // Windows are the GUI thread's; another thread's boxes get no owner.
    return OnThreadOf(this) ? QApplication::activeWindow() : nullptr;
}

void QtHostServices::PumpMessages()
{
    // From another thread nothing is pumped, since processEvents would serve that thread's events,
    // not the window's.
    if (OnThreadOf(this))
        QCoreApplication::processEvents();
}

void QtGauge::SetRange(int minimum, int maximum)
{
    RunOnWidget(bar_, [minimum, maximum](QProgressBar* bar) { bar->setRange(minimum, maximum); });
}

void QtGauge::SetValue(int value)
{
    RunOnWidget(bar_, [value](QProgressBar* bar) { bar->setValue(value); });
}

void QtGauge::SetProgressText(const char* text)
{
    // The text is converted before queuing so the lambda owns a copy; the bar shows it followed by
    // the percentage, e.g. "Scanning " shows as "Scanning 42%".
    RunOnWidget(bar_,
                [format = QString::fromUtf8(text ? text : "")](QProgressBar* bar) { bar->setFormat(format + "%p%"); });
}

void QtGauge::SetShowPercent(bool on)
{
    RunOnWidget(bar_, [on](QProgressBar* bar) { bar->setTextVisible(on); });
}

void QtLabel::SetText(const char* text)
{
    RunOnWidget(label_, [value = QString::fromUtf8(text ? text : "")](QLabel* label) { label->setText(value); });
}
