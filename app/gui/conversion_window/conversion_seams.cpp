// The conversion window's built-in seams and its entry point (see conversion_seams.h).
#include "app/gui/conversion_window/conversion_seams.h"

#include <QFile>
#include <QFileDialog>

#include "app/gui/conversion_window/conversion_window.h"
#include "app/gui/output_setting/output_setting.h"

void ConversionWindowSeams::RunOutputSetting(QWidget* parent, OutputSettings& output)
{
    TPivroOutputSettingForm dialog(parent, output);
    dialog.exec();
}

std::string ConversionWindowSeams::ChooseSourceFile(QWidget* parent)
{
    // File names as the file system spells them (the locale's encoding).
    return QFile::encodeName(QFileDialog::getOpenFileName(parent, "Open", QString(), "*.vob(*.vob *.VOB);;*.*(*)"))
        .toStdString();
}

CellSegmentWriter* ConversionWindowSeams::SegmentWriter(const OutputSettings& output) { return &writers_.For(output); }

ConversionOutcome RunConversionWindow(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog,
                                      ConversionWindowSeams* seams)
{
    TPivrocastForm window(parent, job, batch, codecLog, seams);
    window.exec();
    return window.Outcome();
}
