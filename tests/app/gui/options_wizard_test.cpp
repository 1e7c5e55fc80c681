// The expert options wizard driven offscreen through its real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "platform/keystore.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

// Each test starts from an in-memory key store, settings loaded into the context, output names
// pointing into a temporary folder, and skin 0.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&context.input);
        LoadOutputSettings(&context.output);
        LoadAviCodecSettings(&context.output);
        OutputNameContext().OutputFolder = out.path();
        ApplySkin(0);
    }
    void TearDown() override { EngineClose(); }

    // Opens the fixture's VTS_01_0.IFO on the named profile; the caller checks that a job came
    // back.
    std::unique_ptr<VobInfo> DvdJob(const char* profile)
    {
        std::string dvd;
        EXPECT_TRUE(FixtureExists("dvd_pal"));
        dvd = FixturePath("dvd_pal");
        return AddSourceJob(context, dvd + "/VIDEO_TS/VTS_01_0.IFO", FindOutputProfile(profile));
    }

    RecordingHost host;
    TempFolder out;
    SourceOpenContext context;
};

// The form is walked page by page by setting the stack and tab indices directly, not through the
// wizard's buttons, except for the one Next click, and a picture is saved of each view.
TEST_F(WizardTest, Screens)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    TSarnevoOutputOptionForm form(*job);
    form.show();
    // Events are processed once after show so that the form is laid out before the first picture
    // is taken.
    QApplication::processEvents();
    SaveScreen(&form, "wizard_page0");
    auto* stack = form.findChild<QStackedWidget*>("OptionPageControl");
    auto* tabs = form.findChild<QTabWidget*>("OutputPageControl");
    form.findChild<QPushButton*>("NextBtn")->click();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        SaveScreen(&form, "wizard_tab" + std::to_string(i));
    }
    stack->setCurrentIndex(2);
    SaveScreen(&form, "wizard_page2");
    // Clicking the AVI radio box changes page 2 in place, so it is taken once before and once
    // after the click.
    form.findChild<QRadioButton*>("AVIRadioBox")->click();
    SaveScreen(&form, "wizard_page2_avi");
    stack->setCurrentIndex(3);
    SaveScreen(&form, "wizard_page3");
    // The skin is changed on the form already open, so the last three pictures show skin 4 applied
    // to a live window.
    ApplySkin(4);
    stack->setCurrentIndex(1);
    tabs->setCurrentIndex(1);
    SaveScreen(&form, "wizard_dark_tab1");
    tabs->setCurrentIndex(4);
    SaveScreen(&form, "wizard_dark_tab4");
    stack->setCurrentIndex(0);
    SaveScreen(&form, "wizard_dark_page0");
}

}  // namespace
