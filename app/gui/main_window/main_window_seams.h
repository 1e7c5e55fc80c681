// What the main window opens but does not build itself: the options wizard,
// the clip-and-convert window, the codec log window, the PSP window and the
// about box. The defaults open the program's own windows (the one place that
// names them); tests give the main window seams that record the calls.
// Also the file and folder choosers the main window asks, so tests can answer
// them without a modal dialog.
#pragma once

#include <string>

#include "app/core/codec_log.h"
#include "app/core/job.h"
#include "app/core/job_list.h"
#include "app/gui/conversion_window/conversion_outcome.h"

class QWidget;

class MainWindowSeams {
public:
    virtual ~MainWindowSeams() = default;
    // The options wizard on `job`, modal. `focus` opens it on the page of that
    // setting. True when the user accepted (the job's options, input and output
    // settings were rewritten); false leaves the job as it was.
    virtual bool RunOptionsWizard(QWidget* parent, VobInfo& job, FocusControl focus);
    // The clip-and-convert window on `job`, modal. With `batch` it converts
    // the job's checked clips at once and closes itself; without, the user
    // edits the clip list and converts from it. Lines of the transcoding
    // library go to `codecLog`.
    virtual ConversionOutcome RunConversion(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog);
    // The codec log window, shown without blocking; made once and kept (as a
    // child of `parent`, so it goes with the main window). It follows `codecLog`.
    virtual void ShowCodecLog(QWidget* parent, CodecLogList& codecLog);
    // The PSP video transfer window, modal, starting at the output folder.
    virtual void ShowPspWindow(QWidget* parent, const std::string& outputFolder);
    // The about box, modal.
    virtual void ShowAbout(QWidget* parent);
};

class MainWindowDialogs {
public:
    virtual ~MainWindowDialogs() = default;
    // A source file to open; "" when cancelled.
    virtual std::string ChooseSourceFile(QWidget* parent);
    // An output file name starting at `current`, asking before overwriting; "" when cancelled.
    virtual std::string ChooseOutputFile(QWidget* parent, const std::string& current);
    // A folder starting at `current`; "" when cancelled.
    virtual std::string ChooseFolder(QWidget* parent, const std::string& current);
};
