// The codec log window TZorvikVideoLogForm: the transcoding library's lines
// that the codec log gathered (CodecLogList), followed on a 500 ms timer that
// copies only the new lines. Made once as a child of the main window, shown
// without blocking; closing it only hides it, and the timer runs on while it
// is hidden.
#pragma once

#include <QDialog>

#include <cstddef>
#include <memory>

#include "app/core/codec_log.h"

class QTimer;
namespace Ui {
// The form of the codec log window; the class keeps the form's own name.
class TZorvikVideoLogForm;
}  // namespace Ui

class TZorvikVideoLogForm : public QDialog {
    Q_OBJECT

public:
    TZorvikVideoLogForm(CodecLogList& lines, QWidget* owner);
    ~TZorvikVideoLogForm() override;

    // The lines shown (the first ones of the list).
    std::size_t LinesShown() const { return shown_; }
    QString MemoText() const;

public slots:
    // Timer1Timer: the list's new lines appended to the memo, scrolled to the last.
    void Timer1Timer();

private:
    std::unique_ptr<Ui::TZorvikVideoLogForm> ui_;
    CodecLogList& lines_;
    QTimer* timer_ = nullptr;
    std::size_t shown_ = 0;
};

// ViewCodecLogs1Click: the window made the first time (a child of `parent`)
// and shown without blocking; later calls show the same window.
TZorvikVideoLogForm* ShowCodecLogWindow(QWidget* parent, CodecLogList& lines);
