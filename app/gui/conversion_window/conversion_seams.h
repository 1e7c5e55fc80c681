// What the clip-and-convert window opens but does not build itself: the
// output setting dialog (Option > Output Setting), the file chooser of
// File > Open, and the built-in writers of split mode 6. The defaults are the
// program's own (the dialog, Qt's file dialog, the MPEG and AVI writers);
// tests record the calls.
#pragma once

#include <string>

#include "app/core/cell_list_job.h"
#include "app/core/codec_log.h"
#include "app/core/job.h"
#include "app/core/segment_writers.h"
#include "app/gui/conversion_window/conversion_outcome.h"

class QWidget;

class ConversionWindowSeams {
public:
    virtual ~ConversionWindowSeams() = default;
    // TPivroOutputSettingForm on the window's output settings, modal.
    virtual void RunOutputSetting(QWidget* parent, OutputSettings& output);
    // A VOB or other stream file to open instead of the job's source; "" when cancelled.
    virtual std::string ChooseSourceFile(QWidget* parent);
    // The built-in writer split mode 6 writes with: the MPEG writer for
    // MpegStream 0 and 1, the AVI writer above.
    virtual CellSegmentWriter* SegmentWriter(const OutputSettings& output);

private:
    BuiltInSegmentWriters writers_;
};

// The clip-and-convert window on `job`, modal: MainWindowSeams::RunConversion.
// With `batch` it loads, converts the checked clips and closes by itself (a
// stopped run leaves it open); lines of the transcoding library go to
// `codecLog`. Null seams: the defaults.
ConversionOutcome RunConversionWindow(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog,
                                      ConversionWindowSeams* seams = nullptr);
