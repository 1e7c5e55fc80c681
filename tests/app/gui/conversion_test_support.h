// The clip-and-convert window in tests: a job opened from a fixture as the
// main window opens it, the window's widgets by name, waiting for the window
// thread to reach a state, and seams that record what the window opened.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "app/gui/conversion_window/conversion_window.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

// The window's widgets by their names.
template <typename Widget> Widget* Find(QWidget& window, const char* name)
{
    Widget* widget = window.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Runs the window thread's events until `ready` holds; false after `ms`.
// (An event loop that sleeps only while nothing is due, unlike
// QTest::qWaitFor, which sleeps 10 ms after each round of events.)
inline bool WaitUntil(const std::function<bool()>& ready, int ms = 60000)
{
    if (ready())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(ms);
    loop.exec();
    return ready();
}

class RecordingConversionSeams : public ConversionWindowSeams {
public:
    void RunOutputSetting(QWidget*, OutputSettings& output) override
    {
        ++output_settings;
        output.Render = render_after_dialog;
    }
    std::string ChooseSourceFile(QWidget*) override { return source; }
    // The recording writer when one is set, else the program's writers.
    CellSegmentWriter* SegmentWriter(const OutputSettings& output) override
    {
        return writer ? writer : ConversionWindowSeams::SegmentWriter(output);
    }

    int output_settings = 0;
    int render_after_dialog = 0;
    std::string source;
    CellSegmentWriter* writer = nullptr;
};

// The settings, language and a recording host every window test starts from,
// and a folder of its own for the output files.
class ConversionWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        HostClearLastError();
        LoadInputSettings(&context_.input);
        LoadOutputSettings(&context_.output);
        // A parameterised test's name holds a "/" ("Name/0"): one folder,
        // not a folder in a folder that TearDown would leave behind.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("kestomar_convwin_" + std::to_string(::getpid()) + "_" + test);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        EngineClose();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The job of a fixture source with a profile, converting into the test's folder.
    std::unique_ptr<VobInfo> OpenJob(const std::string& fixture, const char* profile, const std::string& output)
    {
        EXPECT_TRUE(FixtureExists(fixture));
        const OutputProfile* p = FindOutputProfile(profile);
        EXPECT_NE(p, nullptr) << profile;
        std::unique_ptr<VobInfo> job = AddSourceJob(context_, FixturePath(fixture), p);
        EXPECT_NE(job, nullptr) << fixture;
        if (job)
            job->opt_block.output_file = (folder_ / output).string();
        return job;
    }
    std::unique_ptr<VobInfo> PalJob(const char* profile, const std::string& output)
    {
        context_.input.Deinterlace = 0;
        return OpenJob("dvd_pal/VIDEO_TS/VTS_01_0.IFO", profile, output);
    }

    // A window made and shown as the main window shows it, its source loaded.
    std::unique_ptr<TPivrocastForm> ShowWindow(VobInfo& job, bool batch = false)
    {
        auto window = std::make_unique<TPivrocastForm>(nullptr, job, batch, log_, &seams_);
        bool loaded = false;
        QObject::connect(window.get(), &TPivrocastForm::SourceLoaded, [&loaded](bool) { loaded = true; });
        window->resize(860, 600);
        window->show();
        EXPECT_TRUE(WaitUntil([&] { return loaded; }));
        return window;
    }

    // Checks exactly the given rows of the clip list through its check boxes.
    static void CheckRows(QWidget& window, const std::vector<int>& rows)
    {
        QListWidget* list = Find<QListWidget>(window, "ClipListBox");
        for (int i = 0; i < list->count(); ++i) {
            const bool on = std::find(rows.begin(), rows.end(), i) != rows.end();
            list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }

    // Clicks Convert and runs the window thread until the run's end was served.
    static bool ConvertAndWait(TPivrocastForm& window)
    {
        bool finished = false;
        const auto connection =
            QObject::connect(&window, &TPivrocastForm::RunFinished, [&finished] { finished = true; });
        Find<QPushButton>(window, "ConvertBtn")->click();
        const bool ok = WaitUntil([&] { return finished; });
        QObject::disconnect(connection);
        return ok;
    }

    RecordingHost host_;
    SourceOpenContext context_;
    CodecLogList log_;
    RecordingConversionSeams seams_;
    std::filesystem::path folder_;
};
