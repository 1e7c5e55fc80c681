// The conversion window's built-in seams and its entry point (see conversion_seams.h).
#include "app/gui/conversion_window/conversion_seams.h"

#include <QFile>
#include <QFileDialog>

#include "app/gui/conversion_window/conversion_window.h"
#include "engine/engine.h"

void ConversionWindowSeams::RunOutputSetting(QWidget* parent, OutputSettings&)
{
    HostMessageBox(parent, "The output setting dialog is not built yet.", "Vantrelo", MB_OK | MB_ICONINFORMATION);
}

std::string ConversionWindowSeams::ChooseSourceFile(QWidget* parent)
{
    // File names as the file system spells them (the locale's encoding).
    return QFile::encodeName(QFileDialog::getOpenFileName(parent, "Open", QString(), "*.vob(*.vob *.VOB);;*.*(*)"))
        .toStdString();
}

CellSegmentWriter* ConversionWindowSeams::SegmentWriter() { return nullptr; }

ConversionOutcome RunConversionWindow(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog,
                                      ConversionWindowSeams* seams)
{
    TPivrocastForm window(parent, job, batch, codecLog, seams);
    window.exec();
    return window.Outcome();
}
