// A user's whole story through the program's own windows, offscreen: the main
// window with the program's seams opens the fixture DVD, the options wizard
// takes the title, Clip & Convert converts one chapter into the job's MPEG-4
// file, the codec log window shows what the encoders said, the PSP window and
// the skin chooser open, and the new skin reaches the conversion window. Then,
// started again with split mode 6 in the machine settings, the title is split
// by chapters into VideoCD files. Each file is read by ffprobe; a picture of
// every window goes to screens/user_story_*.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

#include "app/core/user_settings.h"
#include "app/gui/codec_log_window/codec_log_window.h"
#include "app/gui/conversion_window/conversion_window.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "app/gui/psp_window/psp_window.h"
#include "app/gui/skin_chooser/skin_chooser.h"
#include "app/gui/skins.h"
#include "platform/keystore.h"
#include "tests/app/gui/conversion_test_support.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

using wizard_test::Click;
using wizard_test::WhenModal;

class UserStory : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        HostClearLastError();
        setup.dialogs = &dialogs;  // the program's own windows, scripted file choosers
        setup.default_output_folder = home / "Videos";
        setup.tick = 0;
        setup.roots.mountInfo = home.Write("mountinfo", "");
    }
    void TearDown() override
    {
        window.reset();
        EngineClose();
    }

    // The main window as the program starts it (settings read now).
    void Start()
    {
        window = std::make_unique<TPivroDVDMainForm>(setup);
        window->resize(760, 420);
        window->show();
        QApplication::processEvents();
    }
    QAction* Action(const char* name) { return window->findChild<QAction*>(name); }

    // File > Open of the PAL title set; the wizard that opens for it is finished as shown.
    void OpenPalTitleSet(const char* picture)
    {
        ASSERT_TRUE(FixtureExists("dvd_pal"));
        dialogs.source = FixturePath("dvd_pal") + "/VIDEO_TS/VTS_01_0.IFO";
        bool wizard = false;
        WhenModal<TSarnevoOutputOptionForm>([&](TSarnevoOutputOptionForm* w) {
            wizard = true;
            SaveScreen(w, picture);
            Click(w->findChild<QPushButton*>("FinishBtn"));
        });
        Action("Open1")->trigger();
        EXPECT_TRUE(wizard);
        auto* list = window->findChild<QTreeWidget*>("VobListView");
        ASSERT_EQ(list->topLevelItemCount(), 1);
        list->topLevelItem(0)->setSelected(true);
    }

    // Clip & Convert with the given clip rows checked: converts, then closes
    // the window. False when the run did not end.
    bool ClipAndConvert(const std::vector<int>& rows, const char* picture, ConversionRunResult* run)
    {
        bool ended = false;
        WhenModal<TPivrocastForm>([&](TPivrocastForm* conversion) {
            if (!WaitUntil([&] { return conversion->Model().EngineUsable(); })) {
                static_cast<QDialog*>(conversion)->reject();
                return;
            }
            auto* clips = conversion->findChild<QListWidget*>("ClipListBox");
            for (int i = 0; i < clips->count(); ++i)
                clips->item(i)->setCheckState(std::count(rows.begin(), rows.end(), i) ? Qt::Checked : Qt::Unchecked);
            bool finished = false;
            QObject::connect(conversion, &TPivrocastForm::RunFinished, [&finished] { finished = true; });
            conversion->findChild<QPushButton*>("ConvertBtn")->click();
            ended = WaitUntil([&] { return finished; });
            *run = conversion->LastRun();
            SaveScreen(conversion, picture);
            static_cast<QDialog*>(conversion)->reject();
        });
        Action("ClipMenuItem")->trigger();
        return ended;
    }

    RecordingHost host;
    TempFolder home;
    ScriptedDialogs dialogs;
    MainWindowSetup setup;
    std::unique_ptr<TPivroDVDMainForm> window;
};

TEST_F(UserStory, OpenConvertLookAroundThenSplitByChapters)
{
    Start();
    SaveScreen(window.get(), "user_story_1_start");
    ASSERT_NO_FATAL_FAILURE(OpenPalTitleSet("user_story_2_wizard"));
    SaveScreen(window.get(), "user_story_3_job");
    const VobInfo& job = *window->Jobs().job(0);
    const std::string output = job.opt_block.output_file;
    EXPECT_EQ(std::filesystem::path(output).parent_path(), std::filesystem::path(home / "Videos"));

    // Chapter #1 (row 2: the title's second two seconds) into the job's file.
    ConversionRunResult run;
    ASSERT_TRUE(ClipAndConvert({2}, "user_story_4_converted", &run));
    EXPECT_FALSE(run.failed) << run.text;
    EXPECT_EQ(run.frames, 50);
    EXPECT_NEAR(ProbeFrameCount(output, "v:0"), 50, 2) << output;

    // The codec log window follows what the encoders said.
    Action("ViewCodecLogs1")->trigger();
    auto* log = window->findChild<TZorvikVideoLogForm*>();
    ASSERT_NE(log, nullptr);
    EXPECT_GT(window->CodecLog().Size(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return log->LinesShown() == window->CodecLog().Size(); }, 3000));
    SaveScreen(log, "user_story_5_codec_log");
    log->hide();

    bool psp = false;
    WhenModal<TPSPVideoForm>([&](TPSPVideoForm* w) {
        psp = true;
        SaveScreen(w, "user_story_6_psp");
        static_cast<QDialog*>(w)->reject();
    });
    Action("PSPVideoTransfer1")->trigger();
    EXPECT_TRUE(psp);

    // A new skin changes every window, the conversion window included, and is kept.
    WhenModal<TZorvikSelSkinForm>([&](TZorvikSelSkinForm* chooser) {
        auto* list = chooser->findChild<QListWidget*>("SkinListBox");
        QListWidgetItem* item = list->item(FindStoredSkin("Sport"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        SaveScreen(chooser, "user_story_7_skin");
        chooser->accept();
    });
    Action("Skin1")->trigger();
    EXPECT_EQ(CurrentSkin(), FindStoredSkin("Sport"));
    KeyValue stored;
    ASSERT_TRUE(RegQueryValue(Hive::User, kUserSettingsKey, kSkinNameValue, &stored));
    EXPECT_EQ(stored.data, "Sport");
    ASSERT_TRUE(ClipAndConvert({1}, "user_story_8_converted_in_new_skin", &run));
    EXPECT_FALSE(run.failed) << run.text;
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
    window.reset();
    ApplySkin(0);

    // Started again with split mode 6 in the machine settings: the title is
    // split by chapters into VideoCD files named after the job's output.
    KeyStoreHive(Hive::Machine).Set(std::string(kOutputSettingKey) + "SplitMode", "", {false, "6"});
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenPalTitleSet("user_story_9_wizard"));
    const std::string first = window->Jobs().job(0)->output_settings.LastOutput;
    EXPECT_EQ(first, home / "Videos/VTS_01_0.mpg") << "beside the job's output, never in the source's folder";
    EXPECT_EQ(window->Jobs().job(0)->output_settings.SplitMode, kSplitByCells) << "kept through the selection";
    ASSERT_TRUE(ClipAndConvert({0}, "user_story_10_split", &run));
    EXPECT_FALSE(run.failed) << run.text;
    EXPECT_EQ(run.frames, 150);
    const std::string base = first.substr(0, first.rfind('.'));
    int pictures = 0;
    for (const std::string& file : {first, base + "_02.mpg", base + "_03.mpg"}) {
        EXPECT_EQ(ProbeEntry(file, "v:0", "stream=codec_name"), "mpeg1video") << file;
        pictures += ProbeFrameCount(file, "v:0");
    }
    EXPECT_EQ(pictures, 150);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
}

}  // namespace
