// The program's windows behind the main window's seams, and the Qt file dialogs.
#include "app/gui/main_window/main_window_seams.h"

#include <QFile>
#include <QFileDialog>

#include "app/gui/about_box/about_box.h"
#include "app/gui/codec_log_window/codec_log_window.h"
#include "app/gui/conversion_window/conversion_seams.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "app/gui/psp_window/psp_window.h"

namespace {

// File names as the file system spells them (the locale's encoding).
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
// Turns a stored file-system name back into a QString, the inverse of LocalPath, so a dialog can
// start at the current path.
QString DisplayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

}  // namespace

bool MainWindowSeams::RunOptionsWizard(QWidget* parent, VobInfo& job, FocusControl focus)
{
    TSarnevoOutputOptionForm wizard(job, parent);
    wizard.SetFocusControl(focus);
    // Any result but accept, including closing the wizard, gives false.
    return wizard.exec() == 1;
}

ConversionOutcome MainWindowSeams::RunConversion(QWidget* parent, VobInfo& job, bool batch, CodecLogList& codecLog)
{
    return RunConversionWindow(parent, job, batch, codecLog);
}

void MainWindowSeams::ShowCodecLog(QWidget* parent, CodecLogList& codecLog) { ShowCodecLogWindow(parent, codecLog); }

void MainWindowSeams::ShowPspWindow(QWidget* parent, const std::string& outputFolder)
{
    ShowPspVideoWindow(parent, outputFolder);
}

void MainWindowSeams::ShowAbout(QWidget* parent)
{
    TAboutForm about(parent);
    about.exec();
}

std::string MainWindowDialogs::ChooseSourceFile(QWidget* parent)
{
    // A cancelled dialog gives an empty QString, which LocalPath turns into "", the cancel value
    // callers test for. IFO files come first in the filter list, so the dialog starts with that
    // filter.
    return LocalPath(QFileDialog::getOpenFileName(parent, "Open", QString(),
                                                  "IFO file(*.ifo *.IFO);;VOB file(*.vob *.VOB);;*.*(*)"));
}

std::string MainWindowDialogs::ChooseOutputFile(QWidget* parent, const std::string& current)
{
    // With Qt's default options the save dialog asks before overwriting an existing file.
    return LocalPath(QFileDialog::getSaveFileName(parent, "Save As", DisplayPath(current), "All Files(*.*)(*)"));
}

std::string MainWindowDialogs::ChooseFolder(QWidget* parent, const std::string& current)
{
    // Qt's default options for this dialog list folders only.
    return LocalPath(QFileDialog::getExistingDirectory(parent, "Select folder", DisplayPath(current)));
}
