// The built-in seams: boxes that say which window is not there yet, and the
// Qt file dialogs.
#include "app/gui/main_window/main_window_seams.h"

#include <QFile>
#include <QFileDialog>

#include "engine/engine.h"

namespace {

// File names as the file system spells them (the locale's encoding).
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString DisplayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

void SayNotBuilt(QWidget* parent, const char* window)
{
    const std::string text = std::string("The ") + window + " is not built yet.";
    HostMessageBox(parent, text.c_str(), "Vantrelo", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

bool MainWindowSeams::RunOptionsWizard(QWidget* parent, VobInfo&, FocusControl)
{
    SayNotBuilt(parent, "options wizard");
    return false;
}

ConversionOutcome MainWindowSeams::RunConversion(QWidget* parent, VobInfo&, bool, CodecLogLines&)
{
    SayNotBuilt(parent, "conversion window");
    return ConversionOutcome{true, false, {}};
}

void MainWindowSeams::ShowCodecLog(QWidget* parent, CodecLogLines&) { SayNotBuilt(parent, "codec log window"); }

void MainWindowSeams::ShowPspWindow(QWidget* parent, const std::string&)
{
    SayNotBuilt(parent, "PSP video transfer window");
}

void MainWindowSeams::ShowAbout(QWidget* parent) { SayNotBuilt(parent, "about box"); }

std::string MainWindowDialogs::ChooseSourceFile(QWidget* parent)
{
    return LocalPath(QFileDialog::getOpenFileName(parent, "Open", QString(),
                                                  "IFO file(*.ifo *.IFO);;VOB file(*.vob *.VOB);;*.*(*)"));
}

std::string MainWindowDialogs::ChooseOutputFile(QWidget* parent, const std::string& current)
{
    return LocalPath(QFileDialog::getSaveFileName(parent, "Save As", DisplayPath(current), "All Files(*.*)(*)"));
}

std::string MainWindowDialogs::ChooseFolder(QWidget* parent, const std::string& current)
{
    return LocalPath(QFileDialog::getExistingDirectory(parent, "Select folder", DisplayPath(current)));
}
