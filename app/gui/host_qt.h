// The real host services of the windowed program: boxes are shown on the GUI
// thread (a caller on another thread waits for the answer), the message pump
// runs the GUI thread's events, and the status bar's gauge and label take the
// engine's progress from any thread.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include "engine/engine.h"

class QtHostServices : public QObject, public HostServices {
public:
    // Must be made on the GUI thread.
    explicit QtHostServices(QObject* parent = nullptr);

    int MessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags) override;
    HostWindow ActiveWindow() override;
    void PumpMessages() override;

private:
    int ShowBox(HostWindow owner, const QString& text, const QString& caption, unsigned flags);
};

// The gauge of a scan or load on a progress bar. Calls from another thread
// are queued to the bar's thread; the bar may go away meanwhile.
class QtGauge : public HostGauge {
public:
    explicit QtGauge(QProgressBar* bar) : bar_(bar) {}
    void SetRange(int minimum, int maximum) override;
    void SetValue(int value) override;
    void SetProgressText(const char* text) override;
    void SetShowPercent(bool on) override;

private:
    QPointer<QProgressBar> bar_;
};

class QtLabel : public HostLabel {
public:
    explicit QtLabel(QLabel* label) : label_(label) {}
    void SetText(const char* text) override;

private:
    QPointer<QLabel> label_;
};
