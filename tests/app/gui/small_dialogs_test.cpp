// The small dialogs driven offscreen: the MP3 settings ("Audio Option") and
// the rectangle ("Set Rectangle") with tables of given and edited values, the
// output setting dialog, the about box against ffmpeg -version and the build's
// project version, and the AVI codec settings dialog. Pictures of each go to
// the build tree's screens/ folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/gui/about_box/about_box.h"
#include "app/gui/lame_dialog/lame_dialog.h"
#include "app/gui/options_wizard/codec_config_dialog.h"
#include "app/gui/output_setting/output_setting.h"
#include "app/gui/rect_dialog/rect_dialog.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

using namespace wizard_test;

namespace {

// Finds a child widget by its object name. A missing one is reported as a failed expectation that
// carries the name, and the pointer returned is then null.
template <typename T> T* Child(QWidget* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(name);
    EXPECT_TRUE(widget) << name;
    return widget;
}

// ---- "Audio Option" --------------------------------------------------------------

TEST(LameDialog, ShowsTheNearestEntryAndGivesBackWhatItShows)
{
    // The skin is program-wide state that other tests change and leave behind. Setting skin 0
    // first keeps the saved picture the same whatever order the tests run in.
    ApplySkin(0);
    // Each row gives the five values passed to the constructor, the texts the three combo boxes
    // must show, and the values the getters must give back after OK. For example, a bitrate of 100
    // shows "112 KBits" and comes back as 112, and a bitrate of 0 shows and returns 80.
    const struct {
        int bitrate, channel, quality, lowpass, highpass;
        const char* bitrate_text;
        const char* channel_text;
        const char* quality_text;
        int bitrate_back, channel_back, quality_back;
    } kCases[] = {
        {128, 1, 5, -1, -1, "128 KBits", "Join Stereo", "Q5 Medium", 128, 1, 5},
        {64, 0, 1, 16000, 20, "80 KBits", "Stereo", "Q1 Very High", 80, 0, 1},
        {100, 0, 3, 0, 0, "112 KBits", "Stereo", "Q3 High", 112, 0, 3},
        {320, 1, 8, 19000, -1, "320 KBits", "Join Stereo", "Q8 Poor", 320, 1, 8},
        // Values no entry has show (and give back) the nearest entry.
        {500, 1, 0, -1, -1, "320 KBits", "Join Stereo", "Q1 Very High", 320, 1, 1},
        {192, 7, 9, -1, -1, "192 KBits", "Join Stereo", "Q8 Poor", 192, 1, 8},
        {0, -1, -4, -1, -1, "80 KBits", "Stereo", "Q1 Very High", 80, 0, 1},
    };
    for (const auto& c : kCases) {
        // Labels each case by bitrate, channel and quality, for example "64/0/1", so a failure
        // names its row.
        SCOPED_TRACE(std::to_string(c.bitrate) + "/" + std::to_string(c.channel) + "/" + std::to_string(c.quality));
        TPivroLameForm dialog(nullptr, c.bitrate, c.channel, c.quality, c.lowpass, c.highpass);
        dialog.show();
        EXPECT_EQ(Child<QComboBox>(&dialog, "BitrateComboBox")->currentText().toStdString(), c.bitrate_text);
        EXPECT_EQ(Child<QComboBox>(&dialog, "ChannelComboBox")->currentText().toStdString(), c.channel_text);
        EXPECT_EQ(Child<QComboBox>(&dialog, "QualityComboBox")->currentText().toStdString(), c.quality_text);
        // The low-pass and high-pass values are shown as given, including -1 and 0, with no
        // rounding to an entry.
        EXPECT_EQ(Child<QSpinBox>(&dialog, "LowpassSpinEdit")->value(), c.lowpass);
        EXPECT_EQ(Child<QSpinBox>(&dialog, "HighpassSpinEdit")->value(), c.highpass);
        // Only the first row has a bitrate of 128, so exactly one picture of this dialog is saved.
        if (c.bitrate == 128)
            SaveScreen(&dialog, "dialog_audio_option");
        // The getters are read after OK closes the dialog, so they must hold what the controls
        // showed at that moment.
        Click(Child<QPushButton>(&dialog, "OKBtn"));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Bitrate(), c.bitrate_back);
        EXPECT_EQ(dialog.ChannelMode(), c.channel_back);
        EXPECT_EQ(dialog.Quality(), c.quality_back);
        EXPECT_EQ(dialog.Lowpass(), c.lowpass);
        EXPECT_EQ(dialog.Highpass(), c.highpass);
    }
}

TEST(LameDialog, EditsComeBackOnOkAndNotOnCancel)
{
    // A fresh dialog is used for each exit, so both cases start from the same values: 128, 1, 5,
    // -1 and -1.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        TPivroLameForm dialog(nullptr, 128, 1, 5, -1, -1);
        dialog.show();
        Choose(Child<QComboBox>(&dialog, "BitrateComboBox"), "256 KBits");
        Choose(Child<QComboBox>(&dialog, "ChannelComboBox"), "Stereo");
        // The quality entry is picked as "Q2", and the expected return value on OK is 2.
        Choose(Child<QComboBox>(&dialog, "QualityComboBox"), "Q2");
        QSpinBox* lowpass = Child<QSpinBox>(&dialog, "LowpassSpinEdit");
        lowpass->setFocus();
        // Selecting the spin box's text first makes the typed digits replace -1 instead of being
        // added to it.
        lowpass->selectAll();
        // No Enter key follows, so the OK path must take the typed text into the value it returns.
        // After Cancel, every getter still gives the constructor's values.
        QTest::keyClicks(lowpass, "16000");  // typed, not yet confirmed
        Click(Child<QPushButton>(&dialog, ok ? "OKBtn" : "CancelBtn"));
        EXPECT_EQ(dialog.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(dialog.Bitrate(), ok ? 256 : 128);
        // "Stereo" is channel mode 0 and "Join Stereo" is 1, matching the table above.
        EXPECT_EQ(dialog.ChannelMode(), ok ? 0 : 1);
        EXPECT_EQ(dialog.Quality(), ok ? 2 : 5);
        EXPECT_EQ(dialog.Lowpass(), ok ? 16000 : -1);
    }
    // Escape is Cancel.
    TPivroLameForm dialog(nullptr, 96, 0, 3, 1, 2);
    dialog.show();
    // Escape must close the dialog with the same rejected result as Cancel.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// ---- "Set Rectangle" -------------------------------------------------------------

TEST(RectDialog, ShowsTheFourValuesAndTakesAnyIntegers)
{
    ApplySkin(0);
    const struct {
        // The four values are in left, top, right, bottom order. A null entry in typed leaves that
        // spin box as given.
        int given[4];  // left, top, right, bottom
        const char* typed[4];
        int back[4];
    } kCases[] = {
        {{8, 16, 8, 16}, {nullptr, nullptr, nullptr, nullptr}, {8, 16, 8, 16}},
        {{0, 0, 0, 0}, {"32", "24", "32", "24"}, {32, 24, 32, 24}},
        {{2, 4, 6, 8}, {"-7", "0", "1000001", "3"}, {-7, 0, 1000001, 3}},
    };
    const char* const kSpins[] = {"LeftSpinEdit", "TopSpinEdit", "RightSpinEdit", "BottomSpinEdit"};
    for (const auto& c : kCases) {
        TZorvikRectForm dialog(nullptr, c.given[0], c.given[1], c.given[2], c.given[3]);
        dialog.show();
        for (int i = 0; i < 4; ++i) {
            QSpinBox* spin = Child<QSpinBox>(&dialog, kSpins[i]);
            EXPECT_EQ(spin->value(), c.given[i]) << kSpins[i];
            if (c.typed[i]) {
                spin->setFocus();
                // Selecting everything before typing makes the typed text replace the shown value.
                spin->selectAll();
                QTest::keyClicks(spin, c.typed[i]);
            }
        }
        // Only the first row starts with a left value of 8, so one picture of this dialog is
        // saved.
        if (c.given[0] == 8)
            SaveScreen(&dialog, "dialog_set_rectangle");
        Click(Child<QPushButton>(&dialog, "OkButton"));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const int back[4] = {dialog.Left(), dialog.Top(), dialog.Right(), dialog.Bottom()};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(back[i], c.back[i]) << kSpins[i];
    }
    // Cancel must discard an edit made through setValue: Left stays at the constructor's 1, not
    // 99.
    TZorvikRectForm dialog(nullptr, 1, 2, 3, 4);
    dialog.show();
    Child<QSpinBox>(&dialog, "LeftSpinEdit")->setValue(99);
    Click(Child<QPushButton>(&dialog, "CancelButton"));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Left(), 1);
}

// ---- "Output Setting" ------------------------------------------------------------

TEST(OutputSettingDialog, ShowsItsDesignAndOnlyCloses)
{
    ApplySkin(0);
    // Two fields are set to values the dialog must not show. The untouched copy in before is used
    // to prove the record is not written.
    OutputSettings settings;
    settings.VideoBitRate = 2222;
    settings.Width = 640;
    const OutputSettings before = settings;
    // Each pass builds a new dialog and closes it with a different button, so the checks run for
    // both OK and Cancel.
    for (const char* button : {"OkBtn", "CancelBtn"}) {
        TPivroOutputSettingForm dialog(nullptr, settings);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Output Setting");
        QComboBox* format = Child<QComboBox>(&dialog, "OutputFormatComboBox");
        // The format list holds a single entry.
        ASSERT_EQ(format->count(), 1);
        EXPECT_EQ(format->currentText().toStdString(), "Video CD (MPEG 1.0)");
        EXPECT_EQ(Child<QComboBox>(&dialog, "VolumeSizeComboBox")->count(), 7);
        EXPECT_EQ(Child<QComboBox>(&dialog, "VolumeSizeComboBox")->itemText(6).toStdString(), "Custom chapters");
        EXPECT_EQ(Child<QComboBox>(&dialog, "MotionSearchComboBox")->itemText(2).toStdString(), "High (Slow)");
        // The record is neither shown nor changed.
        EXPECT_NE(Child<QSpinBox>(&dialog, "VideoBitrateSpinEdit")->value(), 2222);
        if (std::string(button) == "OkBtn")
            SaveScreen(&dialog, "dialog_output_setting");
        // A changed width must not reach the record on either button.
        Child<QSpinBox>(&dialog, "WidthSpinEdit")->setValue(320);
        Click(Child<QPushButton>(&dialog, button));
        // The dialog ends with the codes 1 for OK and 2 for Cancel, and Escape below also gives 2.
        EXPECT_EQ(dialog.result(), std::string(button) == "OkBtn" ? 1 : 2);
        // An empty comparison text means no field of the record differs from the copy taken before
        // the dialog opened.
        EXPECT_EQ(Compare(before, settings).Text(), "");
    }
    TPivroOutputSettingForm dialog(nullptr, settings);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), 2);
}

// ---- the about box ---------------------------------------------------------------

// "libavcodec     59. 37.100 / 59. 37.100" of `ffmpeg -version`: the library
// as the program loads it (after the slash).
std::string FfmpegLibraryVersion(const std::string& text, const std::string& library)
{
    // The pattern reads the library name, then the first version triple and the slash, and
    // captures the triple after the slash. For example, "libavcodec     59. 37.100 / 59. 37.100"
    // gives "libavcodec 59.37.100", with the spaces after the dots dropped.
    std::smatch m;
    const std::regex line(library + R"(\s+\d+\.\s*\d+\.\s*\d+\s*/\s*(\d+)\.\s*(\d+)\.\s*(\d+))");
    // When no line names the library, an empty string is returned, and the test treats that as a
    // failure.
    if (!std::regex_search(text, m, line))
        return "";
    return library + " " + m[1].str() + "." + m[2].str() + "." + m[3].str();
}

TEST(AboutBox, ShowsTheNameVersionAndLibraries)
{
    ApplySkin(0);
    TAboutForm about;
    about.show();
    EXPECT_EQ(about.windowTitle().toStdString(), "Vantrelo");
    EXPECT_EQ(Child<QLabel>(&about, "fcLabel3")->text().toStdString(), "Vantrelo");
    // The version of the build: the project version of the top CMakeLists.txt.
    std::ifstream cmake(std::string(KESTOMAR_SOURCE_DIR) + "/CMakeLists.txt");
    // The whole top-level CMakeLists.txt is read into one string so a single regex search can find
    // the project line.
    std::stringstream lists;
    lists << cmake.rdbuf();
    std::smatch m;
    const std::string text = lists.str();
    // Captures the run of digits and dots after "project(Kestomar VERSION ".
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(project\(Kestomar VERSION ([0-9.]+))")));
    const std::string version = Child<QLabel>(&about, "fcLabel1")->text().toStdString();
    // rfind with a start position of 0 checks only for a prefix, so the label may carry more after
    // the version number.
    EXPECT_EQ(version.rfind("Version: " + m[1].str(), 0), 0u) << version;
    // The label must also equal the text AboutVersionText builds, character for character.
    EXPECT_EQ(version, AboutVersionText());

    std::string ffmpeg;
    // The test stops if ffmpeg cannot be run or gives no output.
    ASSERT_TRUE(RunTool({"ffmpeg", "-version"}, &ffmpeg));
    const std::string libraries = Child<QLabel>(&about, "LibrariesLabel")->text().toStdString();
    // Each of the five libraries must appear in the label in the "name major.minor.micro" form
    // that FfmpegLibraryVersion builds.
    for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample"}) {
        const std::string expected = FfmpegLibraryVersion(ffmpeg, library);
        ASSERT_FALSE(expected.empty()) << library;
        EXPECT_NE(libraries.find(expected), std::string::npos) << expected << " in\n" << libraries;
    }
    // The label must also name the Qt version loaded at run time.
    EXPECT_NE(libraries.find(std::string("Qt ") + qVersion()), std::string::npos);
    SaveScreen(&about, "dialog_about");
    // The close button must hide the about box.
    Click(Child<QPushButton>(&about, "CloseBtn"));
    EXPECT_FALSE(about.isVisible());
}

// ---- the AVI codec settings ------------------------------------------------------

TEST(CodecConfigDialog, ShowsTheOptionsAndRefusesWhatTheEncoderDoesNotTake)
{
    ApplySkin(0);
    // The error boxes the dialog raises are read back from host.boxes, which is why the host must
    // exist before the dialog is built.
    RecordingHost host;
    const AviVideoCodec& fmp4 = *AviFindVideoCodec(AviFourCC('F', 'M', 'P', '4'));
    // Starts from three options: bitrate, key-frame gap and a flags value with no spin box of its
    // own. The frame size is 352 by 288.
    AviCodecConfigDialog dialog(nullptr, fmp4, {{"b", "800000"}, {"g", "15"}, {"flags", "+qpel"}}, 352, 288);
    dialog.show();
    // The bitrate is shown in thousands: 800000 appears as 800.
    EXPECT_EQ(Child<QSpinBox>(&dialog, "BitRateSpinEdit")->value(), 800);
    EXPECT_EQ(Child<QSpinBox>(&dialog, "KeyFrameSpinEdit")->value(), 15);
    // No "bf" option was given, so the spin box holds -1, which it shows as "Codec default".
    EXPECT_EQ(Child<QSpinBox>(&dialog, "BFramesSpinEdit")->value(), -1);
    EXPECT_EQ(Child<QSpinBox>(&dialog, "BFramesSpinEdit")->text().toStdString(), "Codec default");
    // Options with no control of their own are shown as name=value text in the other-options
    // field.
    EXPECT_EQ(Child<QLineEdit>(&dialog, "OtherEdit")->text().toStdString(), "flags=+qpel");
    SaveScreen(&dialog, "dialog_codec_settings");

    const struct {
        const char* other;
        const char* error;  // a part of the box's text; null: accepted
    } kCases[] = {
        {"nosuch=1", "has no option \"nosuch\""},
        {"qpel", "is not of the form name=value"},
        {"g=x", "does not take the value \"x\""},
    };
    // Each bad text must raise an ERROR box whose text contains the expected part, and the dialog
    // must stay open so the user can correct it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.other);
        TypeInto(Child<QLineEdit>(&dialog, "OtherEdit"), c.other);
        Click(Child<QPushButton>(&dialog, "OkBtn"));
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_NE(host.boxes.back().text.find(c.error), std::string::npos) << host.boxes.back().text;
        EXPECT_EQ(host.boxes.back().caption, "ERROR");
        EXPECT_TRUE(dialog.isVisible());
    }
    // Several options in the field are separated by spaces.
    TypeInto(Child<QLineEdit>(&dialog, "OtherEdit"), "flags=+qpel mpeg_quant=1");
    Child<QSpinBox>(&dialog, "BFramesSpinEdit")->setValue(2);
    // With the key-frame spin box at 0, "g" is missing from the expected options, while a b-frame
    // count of 2 adds "bf".
    Child<QSpinBox>(&dialog, "KeyFrameSpinEdit")->setValue(0);
    Click(Child<QPushButton>(&dialog, "OkBtn"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Options(),
              (std::vector<AviCodecOption>{{"b", "800000"}, {"bf", "2"}, {"flags", "+qpel"}, {"mpeg_quant", "1"}}));
}

}  // namespace
