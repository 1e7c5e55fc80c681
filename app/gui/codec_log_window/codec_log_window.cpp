// The codec log window (see codec_log_window.h).
#include "app/gui/codec_log_window/codec_log_window.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "ui_codec_log_window.h"

namespace {
constexpr int kTimerInterval = 500;  // ms
}

TZorvikVideoLogForm::TZorvikVideoLogForm(CodecLogList& lines, QWidget* owner)
    : QDialog(owner),
      ui_(std::make_unique<Ui::TZorvikVideoLogForm>()),
      lines_(lines)
{
    ui_->setupUi(this);
    setObjectName("TZorvikVideoLogForm");
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerInterval);
    connect(timer_, &QTimer::timeout, this, &TZorvikVideoLogForm::Timer1Timer);
    timer_->start();
    // FormCreate: the memo holds the whole list as soon as the window exists.
    Timer1Timer();
}

TZorvikVideoLogForm::~TZorvikVideoLogForm() = default;

QString TZorvikVideoLogForm::MemoText() const { return ui_->VideoCodecMemo->toPlainText(); }

void TZorvikVideoLogForm::Timer1Timer()
{
    const std::vector<std::string> fresh = lines_.LinesFrom(shown_);
    if (fresh.empty())
        return;
    // One append of all new lines, each without its own line break (the memo
    // starts a line for each).
    QString text;
    for (size_t i = 0; i < fresh.size(); ++i) {
        const std::string& line = fresh[i];
        const size_t length = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
        if (shown_ > 0 || i > 0)
            text += '\n';
        text += QString::fromUtf8(line.data(), static_cast<qsizetype>(length));
    }
    QPlainTextEdit* memo = ui_->VideoCodecMemo;
    memo->setUpdatesEnabled(false);
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    shown_ += fresh.size();
    // The caret at the start of the last line scrolls the memo to the end.
    QTextCursor last(memo->document()->lastBlock());
    memo->setTextCursor(last);
    memo->setUpdatesEnabled(true);
    memo->ensureCursorVisible();
}

TZorvikVideoLogForm* ShowCodecLogWindow(QWidget* parent, CodecLogList& lines)
{
    static QPointer<TZorvikVideoLogForm> orphan;  // a window without a main window
    TZorvikVideoLogForm* window =
        parent ? parent->findChild<TZorvikVideoLogForm*>(QString(), Qt::FindDirectChildrenOnly) : orphan.data();
    if (!window) {
        window = new TZorvikVideoLogForm(lines, parent);
        if (!parent)
            orphan = window;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
