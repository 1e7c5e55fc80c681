// What the clip-and-convert window opens but does not build itself: the
// output setting dialog (Option > Output Setting), the file chooser of
// File > Open, and the built-in writers of split mode 6. The default seams
// say in a box that the dialog is not there yet, use Qt's file dialog and
// have no writer; tests record the calls.
#pragma once

#include <string>

#include "app/core/cell_list_job.h"
#include "app/core/codec_log.h"
#include "app/core/job.h"
#include "app/gui/main_window/main_window_seams.h"

class QWidget;

class ConversionWindowSeams {
public:
    virtual ~ConversionWindowSeams() = default;
    // TPivroOutputSettingForm on the window's output settings, modal.
    virtual void RunOutputSetting(QWidget* parent, OutputSettings& output);
    // A VOB or other stream file to open instead of the job's source; "" when cancelled.
    virtual std::string ChooseSourceFile(QWidget* parent);
    // The built-in MPEG and AVI writers for split mode 6; null while they are not built.
    virtual CellSegmentWriter* SegmentWriter();
};

// The clip-and-convert window on `job`, modal: MainWindowSeams::RunConversion.
// With `batch` it loads, converts the checked clips and closes by itself (a
// stopped run leaves it open); lines of the transcoding library go to
// `codecLog`. Null seams: the defaults.
ConversionOutcome RunConversionWindow(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog,
                                      ConversionWindowSeams* seams = nullptr);
