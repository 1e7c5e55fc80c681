// GUI suites: one QApplication for the whole test program (offscreen), the
// recording fakes of the windows the main window opens and of its file
// dialogs, and saving window pictures into the build tree's screens/ folder.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/host_qt.h"
#include "app/gui/main_window/main_window_seams.h"
#include "app/gui/skins.h"

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        InitGui();
    }
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};
inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);

// Saves a picture of the widget as screens/<name>.png in the build tree.
inline void SaveScreen(QWidget* widget, const std::string& name)
{
    QApplication::processEvents();
    QDir().mkpath(KESTOMAR_SCREENS);
    const QString path = QString(KESTOMAR_SCREENS) + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// A left click of the mouse on the middle of a view's row (item views
// take their clicks on the viewport).
inline void ClickRow(QAbstractItemView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
}

// Rests the mouse over `target` at `at` until its tooltip shows (the help
// event the pause sends); returns the tooltip's text. With a name, the
// picture of `window` with the tooltip over it goes to screens/<name>.png.
inline QString ShowTooltip(QWidget* target, QPoint at, QWidget* window = nullptr, const std::string& name = {})
{
    QToolTip::hideText();
    QApplication::processEvents();
    QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &help);
    QApplication::processEvents();
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    if (window && !name.empty()) {
        QPixmap picture = window->grab();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QTipLabel")) {
                QPainter painter(&picture);
                painter.drawPixmap(top->pos() - window->mapToGlobal(QPoint(0, 0)), top->grab());
            }
        }
        QDir().mkpath(KESTOMAR_SCREENS);
        EXPECT_TRUE(picture.save(QString(KESTOMAR_SCREENS) + "/" + QString::fromStdString(name) + ".png"));
    }
    QToolTip::hideText();
    return text;
}

// A left click of the mouse on a button.
inline void ClickButton(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

// The program's real boxes (QMessageBox through the Qt host services) while
// this lives, each running its modal loop until a timer finds it as the
// active modal widget, saves its picture (screens/<name>_box<n>.png when a
// name is given), notes its text and clicks its button: `press` when the box
// has it, else its default or first button.
class RealBoxes {
public:
    explicit RealBoxes(std::string screens = {}, QMessageBox::StandardButton press = QMessageBox::Ok)
        : screens_(std::move(screens)),
          press_(press),
          previous_(HostContext().services)
    {
        HostInstall(&host_);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(5);
    }
    ~RealBoxes() { HostInstall(previous_); }
    RealBoxes(const RealBoxes&) = delete;
    RealBoxes& operator=(const RealBoxes&) = delete;

    std::vector<QString> texts, captions;

private:
    void Answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts.push_back(box->text());
        captions.push_back(box->windowTitle());
        if (!screens_.empty())
            SaveScreenOf(box, screens_ + "_box" + std::to_string(texts.size()));
        QAbstractButton* button = box->button(press_);
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().front();
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
    }
    static void SaveScreenOf(QWidget* widget, const std::string& name)
    {
        QDir().mkpath(KESTOMAR_SCREENS);
        widget->grab().save(QString(KESTOMAR_SCREENS) + "/" + QString::fromStdString(name) + ".png");
    }

    std::string screens_;
    QMessageBox::StandardButton press_;
    HostServices* previous_;
    QtHostServices host_;
    QTimer timer_;
};

struct WizardCall {
    std::string source;
    FocusControl focus;
};
struct ConversionCall {
    std::string source;
    bool batch;
    std::string output;  // the job's output file when it was converted
};

// Records what the main window opens and answers from a script.
class RecordingSeams : public MainWindowSeams {
public:
    bool RunOptionsWizard(QWidget*, VobInfo& job, FocusControl focus) override
    {
        wizard_calls.push_back({job.source_path, focus});
        const bool ok = !wizard_answers.empty() && wizard_answers.front();
        if (!wizard_answers.empty())
            wizard_answers.pop_front();
        if (ok && wizard_edit)
            wizard_edit(job);
        return ok;
    }
    ConversionOutcome RunConversion(QWidget*, VobInfo& job, bool batch, CodecLogList&) override
    {
        conversions.push_back({job.source_path, batch, job.opt_block.output_file});
        if (outcomes.empty())
            return {};
        ConversionOutcome outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
    void ShowCodecLog(QWidget*, CodecLogList&) override { ++codec_log_shown; }
    void ShowPspWindow(QWidget*, const std::string& folder) override { psp_folders.push_back(folder); }
    void ShowAbout(QWidget*) override { ++about_shown; }

    std::vector<WizardCall> wizard_calls;
    std::deque<bool> wizard_answers;            // none left: Cancel
    std::function<void(VobInfo&)> wizard_edit;  // what an accepted wizard changed
    std::vector<ConversionCall> conversions;
    std::deque<ConversionOutcome> outcomes;  // none left: converted
    int codec_log_shown = 0;
    std::vector<std::string> psp_folders;
    int about_shown = 0;
};

// File dialogs that answer at once; "" is Cancel.
class ScriptedDialogs : public MainWindowDialogs {
public:
    std::string ChooseSourceFile(QWidget*) override { return source; }
    std::string ChooseOutputFile(QWidget*, const std::string& current) override
    {
        output_started_at = current;
        return output;
    }
    std::string ChooseFolder(QWidget*, const std::string& current) override
    {
        folder_started_at = current;
        return folder;
    }
    std::string source, output, folder;
    std::string output_started_at, folder_started_at;
};
