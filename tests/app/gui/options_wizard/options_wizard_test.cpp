// The expert options wizard driven offscreen through its real widgets: jobs of
// every profile round-trip exactly through an untouched "Finish", "&Cancel"
// after edits leaves the job alone, each tab's controls take and refuse what
// they should (a table of typed values per tab), the first page's choices and
// the hidden pages reach the job's settings on "Finish", the focus shortcuts
// open on their tab, profile and target choices refill and reload the lists,
// and the rectangle, MP3 and codec dialogs hand their values over. Pictures
// of every page and tab go to the build tree's screens/ folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QAction>
#include <QUrl>

#include <ctime>
#include <set>
#include <sstream>

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "app/core/transcode_job.h"
#include "app/core/user_settings.h"
#include "app/gui/about_box/about_box.h"
#include "app/gui/host_qt.h"
#include "app/gui/lame_dialog/lame_dialog.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/options_wizard/codec_config_dialog.h"
#include "app/gui/options_wizard/option_lists.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "app/gui/rect_dialog/rect_dialog.h"
#include "mpegenc/avi/avi_audio_choice.h"
#include "platform/keystore.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

using namespace wizard_test;

// Records the addresses the wizard hands to the desktop.
class FolderRecorder : public QObject {
    Q_OBJECT
public:
    // Every address handed to Open, in arrival order. The folder test reads back() for the folder
    // just opened and compares size() before and after a click to show that an empty name opened
    // nothing.
    std::vector<QUrl> urls;
public slots:
    // The slot is found by the name "Open" that QDesktopServices::setUrlHandler receives as a
    // string, so renaming it breaks the routing of file URLs to this recorder. Q_OBJECT and the
    // moc include at the end of the file are what make it callable by name.
    void Open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// Fixture shared by every wizard test. It owns the recording host that collects message boxes, a
// temporary output folder, the source context that jobs are added through, and the form under
// test. Each Open call replaces the form, and TearDown drops it first.
class WizardTest : public ::testing::Test {
protected:
    // Resets the process-wide state each test starts from. That covers the key store kept in
    // memory, the language, the host copy routine, the input, output and AVI codec settings loaded
    // into context, the default output folder, and skin 0.
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&context.input);
        LoadOutputSettings(&context.output);
        LoadAviCodecSettings(&context.output);
        // Output names the wizard builds land in this test's temporary folder, which is why
        // expectations are written as out / "name".
        OutputNameContext().OutputFolder = out.path();
        // The skin is applied without a form, so it is global state. PicturesOfEveryPageAndTab
        // switches to a dark skin, and resetting here keeps that choice from reaching later tests.
        ApplySkin(0);
    }
    // The wizard is destroyed first, while the engine is still open, and only then is the engine
    // closed.
    void TearDown() override
    {
        form.reset();
        EngineClose();
    }

    // A job of the PAL fixture DVD (two titles, three audio tracks, one subtitle).
    std::unique_ptr<VobInfo> DvdJob(const char* profile)
    {
        // EXPECT rather than ASSERT: gtest's ASSERT macros return void and cannot be used in a
        // function that returns a value. Callers check the returned job with ASSERT_TRUE instead.
        EXPECT_TRUE(FixtureExists("dvd_pal"));
        // Looks the profile up by its short name ("DVD Video Format"), not by the "(*.vob)" label
        // the profile list shows. An unknown name gives null, which the EXPECT reports before it
        // is handed to AddSourceJob.
        const OutputProfile* p = FindOutputProfile(profile);
        EXPECT_TRUE(p) << profile;
        return AddSourceJob(context, FixturePath("dvd_pal") + "/VIDEO_TS/VTS_01_0.IFO", p);
    }
    // Builds a new wizard over the job, dropping any earlier one. The focus request is set before
    // show() because the wizard acts on it when first shown. processEvents lets the show and
    // activation events run before any assertion looks at pages, titles or focus.
    TSarnevoOutputOptionForm& Open(VobInfo& job, FocusControl focus = FocusControl::kNone)
    {
        form = std::make_unique<TSarnevoOutputOptionForm>(job);
        form->SetFocusControl(focus);
        form->show();
        form->activateWindow();
        QApplication::processEvents();
        return *form;
    }
    // Finds a child of the current form by object name. A missing name fails the test through
    // EXPECT but still returns null, so callers that dereference it stop there. The template
    // argument picks the widget type, and the default QWidget is used for focus and enabled
    // checks.
    template <typename T = QWidget> T* W(const char* name)
    {
        T* widget = form->findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    QStackedWidget* Pages() { return W<QStackedWidget>("OptionPageControl"); }
    QTabWidget* Tabs() { return W<QTabWidget>("OutputPageControl"); }
    // The model's working copy of the options. Edits write here at once, while the job itself
    // changes only on "Finish", as the Cancel and hidden-page tests show.
    OPT_BLOCK& Working() { return form->Model().WorkingOptBlock(); }
    // A picture of the wizard once a page or tab just shown has its layout.
    void Picture(const std::string& name)
    {
        // Events run and the layout is activated before the grab, so a page or tab switched to a
        // moment ago is drawn with its final geometry.
        QApplication::processEvents();
        form->layout()->activate();
        SaveScreen(form.get(), name);
    }
    // Shows page 1 and one of its tabs.
    void ShowTab(int tab)
    {
        // Only page 0 is left with "Next". On page 1 this just switches tab, and on the hidden
        // pages 2 and 3 the stack is not moved at all, so callers there change pages themselves.
        if (Pages()->currentIndex() == 0)
            Click(W<QPushButton>("NextBtn"));
        Tabs()->setCurrentIndex(tab);
    }
    // Presses "Finish"; true when the wizard closed with 1.
    bool Finish()
    {
        Click(W<QPushButton>("FinishBtn"));
        // Both conditions are needed, because a refused Finish leaves the form visible. Cancel, as
        // the Cancel tests check, closes with result 2.
        return !form->isVisible() && form->result() == 1;
    }
    // Every field edit of the notebook and of the first page: focused and
    // confirmed with Return without typing, which must write nothing.
    void TouchEveryControl()
    {
        // Page 0 has no notebook, so its inner loop runs once. It selects tab 0 of the hidden
        // notebook while walking page 0's own fields. Page 1 is walked tab by tab.
        for (int page : {0, 1}) {
            Pages()->setCurrentIndex(page);
            for (int tab = 0; tab < (page ? Tabs()->count() : 1); ++tab) {
                Tabs()->setCurrentIndex(tab);
                QApplication::processEvents();
                // findChildren returns the controls of every page and tab. The visibility and
                // enabled filter narrows them to what the user can reach on the page and tab just
                // shown.
                for (QWidget* w : form->findChildren<QWidget*>()) {
                    if (!w->isVisible() || !w->isEnabled())
                        continue;
                    // Edits, editable lists (through their edit) and spin edits.
                    QWidget* target = w;
                    // An editable list is confirmed through its line edit. A list that is not
                    // editable has no line edit, so target becomes null and it is skipped below.
                    if (auto* box = qobject_cast<QComboBox*>(w))
                        target = box->lineEdit();
                    else if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                        continue;  // the edit inside a spin edit
                    else if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
                        continue;
                    if (!target)
                        continue;
                    target->setFocus();
                    // Return without typing is the confirmation the round-trip tests rely on. Each
                    // confirm runs the control's check and write path on the text the wizard put
                    // there, and the job must come out unchanged.
                    QTest::keyClick(target, Qt::Key_Return);
                }
            }
        }
    }

    // Collects each message box the wizard raises as a text and caption, in order, instead of
    // showing it. Tests compare its size before and after an edit to tell a refusal from an
    // accepted value.
    RecordingHost host;
    TempFolder out;
    // Holds the settings loaded in SetUp. AddSourceJob reads the profile and settings from it when
    // a fixture job is built.
    SourceOpenContext context;
    std::unique_ptr<TSarnevoOutputOptionForm> form;
};

// ---- pictures --------------------------------------------------------------------

TEST_F(WizardTest, PicturesOfEveryPageAndTab)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    Picture("wizard_page0_input");
    Click(W<QPushButton>("NextBtn"));
    // One picture name per notebook tab, in tab order. The loop below indexes it by tab number.
    static const char* const kTabs[] = {"generial", "video", "audio", "advance_video", "codec1", "codec2", "codec3"};
    for (int i = 0; i < Tabs()->count(); ++i) {
        Tabs()->setCurrentIndex(i);
        Picture(std::string("wizard_page1_") + kTabs[i]);
    }
    // The two pages no navigation shows, with each of the output kinds' panels.
    Pages()->setCurrentIndex(2);
    Picture("wizard_page2_mpeg");
    Click(W<QRadioButton>("AVIRadioBox"));
    Picture("wizard_page2_avi");
    Pages()->setCurrentIndex(3);
    Picture("wizard_page3_split");
    // A dark skin draws every field readable.
    ApplySkin(FindStoredSkin("X Factor"));
    Pages()->setCurrentIndex(1);
    for (int i : {1, 4}) {
        Tabs()->setCurrentIndex(i);
        Picture(std::string("wizard_xfactor_") + kTabs[i]);
    }
    Pages()->setCurrentIndex(0);
    Picture("wizard_xfactor_page0_input");
}

// ---- opening, navigation, the lists ----------------------------------------------

TEST_F(WizardTest, OpensOnTheInputPageAndNavigates)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "DVD Output Wizard - Inputting options");
    EXPECT_FALSE(W<QPushButton>("BackBtn")->isEnabled());
    EXPECT_TRUE(W<QPushButton>("NextBtn")->isEnabled());
    // The first page lists the titles and the first title's tracks (lsdvd: 3 audio, 1 subtitle).
    EXPECT_EQ(W<QComboBox>("SegmentComboBox")->count(), 2);
    EXPECT_EQ(W<QComboBox>("TrackComboBox")->count(), 3);
    EXPECT_EQ(W<QComboBox>("SubTitleComboBox")->count(), 2);
    EXPECT_EQ(W<QComboBox>("SubTitleComboBox")->itemText(0).toStdString(), "None");

    Click(W<QPushButton>("NextBtn"));
    EXPECT_EQ(Pages()->currentIndex(), 1);
    EXPECT_EQ(form->windowTitle().toStdString(), "DVD Output Wizard - Outputting options");
    // On page 1 "Next" is disabled, because navigation moves only between pages 0 and 1.
    EXPECT_FALSE(W<QPushButton>("NextBtn")->isEnabled());
    EXPECT_TRUE(W<QPushButton>("BackBtn")->isEnabled());
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(W<QComboBox>("OutputProfileComboBox")->currentText().toStdString(), "DVD Video Format (*.vob)");
    QComboBox* formats = W<QComboBox>("VideoFormatComboBox");
    // The DVD profile's family offers three formats, in the order vob, svcd, dvd, and the job's
    // own format is "dvd". Labels are "name - description", so only the prefix is compared.
    ASSERT_EQ(formats->count(), 3);
    EXPECT_TRUE(formats->itemText(0).startsWith("vob - "));
    EXPECT_TRUE(formats->itemText(1).startsWith("svcd - "));
    EXPECT_TRUE(formats->currentText().startsWith("dvd - "));
    EXPECT_EQ(W<QComboBox>("TargetComboBox")->currentText().toStdString(), "ntsc-dvd");  // 30000/1001: 29970
    EXPECT_EQ(W<QComboBox>("FrameRateComboBox")->currentText().toStdString(), "29.97 - NTSC");
    EXPECT_EQ(W<QComboBox>("FrameSizeComboBox")->currentText().toStdString(), "720x480 - DVD compliant NTSC");

    Click(W<QPushButton>("BackBtn"));
    EXPECT_EQ(Pages()->currentIndex(), 0);
    EXPECT_EQ(form->windowTitle().toStdString(), "DVD Output Wizard - Inputting options");
    EXPECT_FALSE(W<QPushButton>("BackBtn")->isEnabled());
    // The hidden pages have the captions of their own (the last none).
    Pages()->setCurrentIndex(2);
    EXPECT_EQ(form->windowTitle().toStdString(), "DVD Output Wizard");
    Pages()->setCurrentIndex(3);
    EXPECT_EQ(form->windowTitle().toStdString(), "");
}

// Values no entry stands for are shown as text, or leave the list unselected.
TEST_F(WizardTest, ShowsValuesThatNoEntryHas)
{
    // Each case puts a frame rate as rate/base and a frame size into the job, then names the text
    // each list must show. For 15/1 and 400x300 no entry exists, so the plain value "15.00" and
    // "400x300" is shown. 24000/1001 ≈ 23.976 matches the "23.98 - FILM" entry.
    const struct {
        int rate, base, width, height;
        const char* rate_text;
        const char* size_text;
    } kCases[] = {
        {25, 1, 352, 288, "25 - PAL", "352x288 - VCD compliant PAL"},  // not "352x288 - cif"
        {30000, 1001, 640, 480, "29.97 - NTSC", "640x480 - square pixel NTSC"},
        {15, 1, 400, 300, "15.00", "400x300"},
        {24000, 1001, 352, 240, "23.98 - FILM", "352x240 - VCD compliant NTSC"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.size_text);
        // A fresh job per case, since the rate and size are read when the wizard opens.
        std::unique_ptr<VobInfo> job = DvdJob("MPEG-4 Video Format");
        ASSERT_TRUE(job);
        job->opt_block.frame_rate = c.rate;
        job->opt_block.frame_rate_base = c.base;
        job->opt_block.frame_width = c.width;
        job->opt_block.frame_height = c.height;
        Open(*job);
        EXPECT_EQ(W<QComboBox>("FrameRateComboBox")->currentText().toStdString(), c.rate_text);
        EXPECT_EQ(W<QComboBox>("FrameSizeComboBox")->currentText().toStdString(), c.size_text);
        // The form is dropped here, while the job it was opened on still exists. The job goes at
        // the end of the iteration, after this line.
        form.reset();
    }
}

// Each profile family fills the lists with its formats, targets and encoders.
TEST_F(WizardTest, ProfileChoiceRefillsTheListsOfItsFamily)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    ShowTab(1);
    // formats holds the names before " - " in list order. targets is whether the target list is
    // enabled. video_locked means the "disable video" box is checked and greyed, no video codec is
    // listed and the working copy has video_disable 1. last_audio_rate is the last entry of the
    // audio bit rate list, and extension is the ending of the output name.
    const struct {
        const char* profile;
        std::vector<std::string> formats;  // names, in list order
        bool targets;
        bool video_locked;
        const char* last_audio_rate;
        const char* extension;
    } kCases[] = {
        {"VideoCD Format (*.mpg)", {"mpeg", "vcd"}, true, false, "320", ".mpg"},
        {"Super VideoCD Format (*.vob)", {"vob", "svcd", "dvd"}, true, false, "448", ".vob"},
        {"AVI - Audio-Video Interleaved (*.avi)", {"avi", "asf"}, false, false, "448", ".avi"},
        {"RM - RealPlayer Video Format (*.rm)", {"rm"}, false, false, "448", ".rm"},
        {"MOV - QuickTime (*.mov)", {"mp4", "psp", "3gp", "3g2", "mov"}, false, false, "448", ".mov"},
        {"MP3 - MPEG Layer-3 Audio (*.mp3)",
         {"mp4", "mp3", "mp2", "ac3", "ogg", "rm", "asf"},
         false,
         true,
         "448",
         ".mp3"},
        {"WAV Format (*.wav)", {"wav"}, false, true, "448", ".wav"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.profile);
        Choose(W<QComboBox>("OutputProfileComboBox"), c.profile);
        QComboBox* formats = W<QComboBox>("VideoFormatComboBox");
        std::vector<std::string> names;
        for (int i = 0; i < formats->count(); ++i)
            names.push_back(formats->itemText(i).section(" - ", 0, 0).toStdString());
        EXPECT_EQ(names, c.formats);
        EXPECT_EQ(W<QComboBox>("TargetComboBox")->isEnabled(), c.targets);
        // The target list stays visible for families that do not use it; it is only disabled.
        EXPECT_TRUE(W<QComboBox>("TargetComboBox")->isVisible());
        QCheckBox* dv = W<QCheckBox>("DVCheckBox");
        EXPECT_EQ(!dv->isEnabled(), c.video_locked);
        if (c.video_locked) {
            EXPECT_TRUE(dv->isChecked());
            EXPECT_EQ(W<QComboBox>("VideoCodecComboBox")->count(), 0);
            EXPECT_EQ(Working().video_disable, 1);
        }
        QComboBox* rates = W<QComboBox>("AudioBitrateComboBox");
        EXPECT_EQ(rates->itemText(rates->count() - 1).toStdString(), c.last_audio_rate);
        // The profile's preset and output name went into the working copy only.
        const OutputProfile* applied = FindOutputProfile(Working().profile_name.c_str());
        ASSERT_TRUE(applied);
        EXPECT_EQ(ProfileLabel(*applied), c.profile);
        EXPECT_TRUE(Working().output_file.ends_with(c.extension)) << Working().output_file;
        EXPECT_EQ(job->opt_block.profile_name, "DVD Video Format");
    }
    // The MPEG-1 family stops its audio bit rates at 320 kbit/s.
    Choose(W<QComboBox>("OutputProfileComboBox"), "MPEG-1 Video Format (*.mpg)");
    QComboBox* rates = W<QComboBox>("AudioBitrateComboBox");
    EXPECT_EQ(rates->itemText(rates->count() - 1).toStdString(), "320");
}

// The encoders a family offers are those this FFmpeg has (ffmpeg -encoders),
// each codec once.
TEST_F(WizardTest, FamilyEncodersAreThoseOfThisFfmpeg)
{
    std::string text;
    // Parses `ffmpeg -encoders`. Its table lines start with a six-character flag column followed
    // by the encoder name, for example "V....D libx264 ...". Lines whose first word is not six
    // characters long, such as the heading, add nothing.
    ASSERT_TRUE(RunTool({"ffmpeg", "-hide_banner", "-encoders"}, &text));
    std::set<std::string> encoders;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string flags, name;
        if (words >> flags >> name && flags.size() == 6)
            encoders.insert(name);
    }
    for (OptionPageFamily family :
         {OptionPageFamily::kMpeg1, OptionPageFamily::kMpeg2, OptionPageFamily::kAvi, OptionPageFamily::kRealMedia,
          OptionPageFamily::kMpeg4, OptionPageFamily::kAudio, OptionPageFamily::kWav}) {
        const OptionPageLists& page = OptionPageFor(family);
        // Asking twice must give the same object, so each family's lists are built once and
        // reused.
        EXPECT_EQ(&page, &OptionPageFor(family)) << "built once";
        std::set<int> ids;
        // Ids are collected across a family's video and audio encoders together, so one codec
        // offered under two labels fails the insert.
        for (const auto* list : {&page.video_encoders, &page.audio_encoders})
            for (const EncoderEntry& e : *list) {
                // Each label must be an encoder name this FFmpeg printed.
                EXPECT_TRUE(encoders.count(e.label)) << e.label;
                EXPECT_TRUE(ids.insert(e.encoder->id).second) << e.label << " twice";
            }
    }
    // MPEG-4: no AMR encoder here; AVI: the RIFF codecs with encoders.
    for (const EncoderEntry& e : OptionPageFor(OptionPageFamily::kMpeg4).audio_encoders)
        EXPECT_EQ(e.label.find("amr"), std::string::npos);
    // The AVI family must offer at least these encoders.
    std::set<std::string> avi;
    for (const EncoderEntry& e : OptionPageFor(OptionPageFamily::kAvi).video_encoders)
        avi.insert(e.label);
    for (const char* name : {"mpeg4", "msmpeg4", "msmpeg4v2", "wmv2", "mjpeg", "huffyuv", "ffv1", "rawvideo"})
        EXPECT_TRUE(avi.count(name)) << name;
    // The audio-only family has no video encoders.
    EXPECT_TRUE(OptionPageFor(OptionPageFamily::kAudio).video_encoders.empty());
}

// The full format list: every muxer of `ffmpeg -muxers`, each name once, sorted.
// The names of a `ffmpeg -muxers` or `-devices` list that can write.
std::set<std::string> WritingNames(const char* list)
{
    // Returns the names of the writing entries of an ffmpeg listing. If the tool fails, the set
    // comes back empty, which the caller's sanity check then catches.
    std::string text;
    std::set<std::string> names;
    if (!RunTool({"ffmpeg", "-hide_banner", list}, &text))
        return names;
    std::istringstream lines(text);
    bool table = false;
    for (std::string line; std::getline(lines, line);) {
        // rfind(" --", 0) == 0 is a starts-with test. Lines before the " --" separator are the
        // legend, and only lines after it are table rows.
        if (line.rfind(" --", 0) == 0) {
            table = true;
            continue;
        }
        // The flag column sits at index 2. A row is kept only when that character is 'E', the
        // writing flag, and the name starts at index 3.
        if (!table || line.size() < 4 || line[2] != 'E')
            continue;
        std::istringstream words(line.substr(3));
        std::string name;
        words >> name;
        // Splits a comma-joined name into its parts. For "stream_segment,ssegment": at 0 the comma
        // is found at 14, giving "stream_segment". At 15 no comma is found, so comma becomes the
        // size (23) and "ssegment" is taken. Then at 24 > 23 the loop ends. The `at <= size` bound
        // is what lets the last piece through.
        for (std::size_t at = 0, comma; at <= name.size(); at = comma + 1) {
            comma = name.find(',', at);
            if (comma == std::string::npos)
                comma = name.size();
            names.insert(name.substr(at, comma - at));
        }
    }
    return names;
}

// The full format list: every muxer of `ffmpeg -muxers` that is no device,
// each name once, sorted.
TEST_F(WizardTest, FullFormatListHoldsEveryMuxerOnceSorted)
{
    // The "dvd" check shows that ffmpeg ran and listed muxers. Device outputs are then removed,
    // because the wizard's list leaves them out.
    std::set<std::string> muxers = WritingNames("-muxers");
    ASSERT_TRUE(muxers.count("dvd"));
    for (const std::string& device : WritingNames("-devices"))
        muxers.erase(device);
    std::vector<std::string> listed;
    std::set<std::string> names;  // one muxer is named "stream_segment,ssegment"
    for (const FormatEntry& f : AllOutputFormats()) {
        // The list's name is the label up to " - ". Sorting and uniqueness are checked on these
        // whole names.
        listed.push_back(f.label.substr(0, f.label.find(" - ")));
        QString name = QString::fromStdString(listed.back());
        for (const QString& part : name.split(','))
            names.insert(part.toStdString());
    }
    // The names must be in ascending order, with no duplicates, and their comma-split parts must
    // equal the muxer set exactly: nothing missing and nothing extra.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
    EXPECT_EQ(names, muxers);
    // A record whose profile is no profile keeps the full lists of the start.
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    job->opt_block.profile_name = "No such profile";
    Open(*job);
    // A profile name that matches no table entry leaves the profile list unselected (-1). The
    // format list stays the full muxer list and the target list holds 12 entries.
    EXPECT_EQ(W<QComboBox>("OutputProfileComboBox")->currentIndex(), -1);
    EXPECT_EQ(W<QComboBox>("VideoFormatComboBox")->count(), static_cast<int>(listed.size()));
    EXPECT_EQ(W<QComboBox>("TargetComboBox")->count(), 12);
    // With no matching profile, the wizard's selected profile is the first table entry.
    EXPECT_EQ(&form->SelectedProfile(), &OutputProfileTable[0]);
}

// ---- Finish and Cancel -----------------------------------------------------------

class ProfileRoundTrip : public WizardTest, public ::testing::WithParamInterface<int> {};

// A job of each profile, the wizard opened, every field entered and left
// without a change, "Finish": the job is what it was, field by field.
TEST_P(ProfileRoundTrip, UntouchedFinishChangesNothing)
{
    // The parameter indexes the profile table, so each profile gets its own instance of this test.
    std::unique_ptr<VobInfo> job = DvdJob(OutputProfileTable[GetParam()].name);
    ASSERT_TRUE(job);
    // Taken before the wizard opens. Changes() returns an empty string when the job matches the
    // snapshot field by field, and otherwise lists the differences.
    const JobSnapshot before(*job);
    Open(*job);
    TouchEveryControl();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(before.Changes(*job), "");
    // gtest evaluates the streamed message only when the check fails, that is when a box exists,
    // so boxes[0] is read only then.
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
}

// Range is half-open, giving 0 to kOutputProfileCount - 1, one instance per table entry, each
// named through ProfileTestName.
INSTANTIATE_TEST_SUITE_P(AllProfiles, ProfileRoundTrip, ::testing::Range(0, kOutputProfileCount), ProfileTestName);

// Values that the controls can only show rounded or not at all survive an
// untouched "Finish": an aspect of 16:9 shown as 1.78, a volume of 1.2345
// shown as 1.23, bit rates that are no whole kbit/s, lambdas that are no whole
// quantiser, settings no radio or list entry stands for.
TEST_F(WizardTest, UntouchedFinishKeepsValuesTheControlsRound)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    // Each value below is one the controls cannot show exactly. 10000/1001 ≈ 9.99 shows as "9.99".
    // 1150001 bit/s is no whole kbit/s. 3659 / 118 ≈ 31.01 and 237 / 118 ≈ 2.01 are no whole
    // quantiser, using the 118 per step seen in AdvanceVideoTab. 1000 is no whole multiple of 1024
    // for the buffer size. The out-of-list settings have no radio or list entry.
    OPT_BLOCK& r = job->opt_block;
    SetAspectRatio(r, "16:9");
    r.frame_rate = 10000;
    r.frame_rate_base = 1001;
    r.frame_width = 400;
    r.frame_height = 300;
    r.video_bit_rate = 1150001;
    r.audio_bit_rate = 192500;
    r.audio_channels = 4;
    r.video_rc_min_rate = 1234567;
    r.video_rc_buffer_size = 1000;
    r.video_lmax = 3659;
    r.video_mb_lmin = 237;
    r.video_qscale = 2.345f;
    r.video_b_qfactor = 1.2345678f;
    r.me_method = 9;
    r.audio_qscale = 3.14159f;
    r.frame_pix_fmt = "yuv411p";
    r.pad_color_rgb = 0x123456;
    r.rec_timestamp = 1700000000;
    r.start_time = 1500000;
    r.recording_time = 61500000;
    r.do_pass = 1;
    SetExpertOption(r, "lumi_mask", "0.123456789");
    SetExpertOption(r, "cmp", "2x");
    r.video_rc_override_string = "0,10,5";
    r.str_title = "A title";
    InputSettings& in = job->input_settings;
    in.Volume = 1.2345;
    in.Dolby = 5;
    in.Deinterlace = 7;
    in.FrameRate = 9;
    in.AVSynch = 2;
    OutputSettings& o = job->output_settings;
    o.MpegStream = 4;
    o.AudioBitRate = 0;
    o.MotionSearch = 9;
    o.DoAviVideo = 0;
    o.DoAviAudio = 0;
    o.Ratio = 7;
    o.SplitMode = 6;
    o.Width = 721;
    const JobSnapshot before(*job);
    Open(*job);
    // 16:9 = 1.777… is shown rounded to two decimals, so a confirm that wrote the shown text back
    // would change the stored aspect.
    EXPECT_EQ(W<QLineEdit>("AspectEdit")->text().toStdString(), "1.78");
    EXPECT_EQ(W<QComboBox>("FrameRateComboBox")->currentText().toStdString(), "9.99");
    TouchEveryControl();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(before.Changes(*job), "");
}

TEST_F(WizardTest, CancelAfterEditsLeavesTheJobAlone)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    const JobSnapshot before(*job);
    Open(*job);
    Click(W<QCheckBox>("DolbyCheckBox"));
    Choose(W<QComboBox>("SegmentComboBox"), W<QComboBox>("SegmentComboBox")->itemText(1).toStdString());
    ShowTab(1);
    TypeInto(W("BitrateComboBox"), "2500");
    Choose(W<QComboBox>("TargetComboBox"), "pal-svcd");
    Choose(W<QComboBox>("OutputProfileComboBox"), "AVI - Audio-Video Interleaved (*.avi)");
    ShowTab(6);
    Click(W<QCheckBox>("CMPCheckBox"));
    Pages()->setCurrentIndex(2);
    Click(W<QRadioButton>("AVIRadioBox"));
    // Replaces the codec settings dialog with a function. It sets the option list to g=5 and
    // returns true as an accepted dialog, so the "AVIBtn" click stores pass-1 settings in the
    // model without a modal window.
    form->SetCodecEditor([](const AviVideoCodec&, std::vector<AviCodecOption>& o) {
        o = {{"g", "5"}};
        return true;
    });
    W<QComboBox>("AVIComboBox")->setCurrentIndex(0);
    Click(W<QPushButton>("AVIBtn"));
    // Pass-1 settings now exist in the model and the working copy differs from the snapshot, so
    // the Cancel below has real edits to throw away.
    EXPECT_NE(form->Model().PassSettings(1), nullptr);
    EXPECT_NE(Compare(before.opt, Working()).Text(), "");
    Click(W<QPushButton>("CancelBtn"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), 2);
    EXPECT_EQ(before.Changes(*job), "");
}

TEST_F(WizardTest, FinishWithoutAnOutputNameStaysOpen)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    const JobSnapshot before(*job);
    Open(*job);
    ShowTab(1);
    // An edit made before the failed Finish. The later successful Finish shows it survived the
    // refusal.
    Click(W<QCheckBox>("SQCheckBox"));
    ShowTab(0);
    // An empty output name is accepted into the working copy. The check on it happens only at
    // Finish.
    TypeInto(W("OutputVideoFileEdit"), "");
    EXPECT_EQ(Working().output_file, "");
    EXPECT_FALSE(Finish());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "The output filename is empty. Please input the output filename!");
    EXPECT_EQ(host.boxes[0].caption, "ERROR");
    // The refused Finish moves the user to page 1, tab 0, and focuses the output name edit, while
    // the job stays as it was.
    EXPECT_EQ(Pages()->currentIndex(), 1);
    EXPECT_EQ(Tabs()->currentIndex(), 0);
    EXPECT_EQ(form->focusWidget(), W("OutputVideoFileEdit"));
    EXPECT_EQ(before.Changes(*job), "");
    // With a name the same edits reach the job.
    TypeInto(W("OutputVideoFileEdit"), out / "film.vob");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->opt_block.same_quality, 1);
    EXPECT_EQ(job->opt_block.output_file, out / "film.vob");
}

// ---- the shortcuts ---------------------------------------------------------------

TEST_F(WizardTest, FocusShortcutsOpenOnTheirTab)
{
    // Each focus request, the tab it must open on, and the control that must hold the focus.
    const struct {
        FocusControl focus;
        int tab;
        const char* control;
    } kCases[] = {
        {FocusControl::kFrameSize, 1, "FrameSizeComboBox"},
        {FocusControl::kFrameRate, 1, "FrameRateComboBox"},
        {FocusControl::kSampleRate, 2, "SampleRateComboBox"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.control);
        std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
        ASSERT_TRUE(job);
        Open(*job, c.focus);
        EXPECT_EQ(Pages()->currentIndex(), 1);
        EXPECT_EQ(Tabs()->currentIndex(), c.tab);
        EXPECT_EQ(form->windowTitle().toStdString(), "DVD Output Wizard - Outputting options");
        QWidget* focus = form->focusWidget();
        // The focus may sit in the combobox's inner edit instead of the combobox, so an ancestor
        // check is accepted as well.
        EXPECT_TRUE(focus && (focus == W(c.control) || W(c.control)->isAncestorOf(focus)));
        EXPECT_FALSE(W<QPushButton>("NextBtn")->isEnabled());
        EXPECT_TRUE(W<QPushButton>("BackBtn")->isEnabled());
        if (c.focus == FocusControl::kFrameSize)
            Picture("wizard_focus_frame_size");
        // Shown again, the wizard does not jump back: the focus request was used up.
        Click(W<QPushButton>("BackBtn"));
        form->hide();
        form->show();
        QApplication::processEvents();
        EXPECT_EQ(Pages()->currentIndex(), 0);
        form.reset();
    }
}

// ---- edits, tab by tab -----------------------------------------------------------

// One edit: what is typed, chosen ("pick:" + entry text) or clicked ("on",
// "off") in a control, and what the working copy holds afterwards, or the
// box's text when the value is refused (the copy then is as it was). An edit
// with both a text and an expected value is taken with a warning.
struct EditCase {
    // Object name of the control looked up with W.
    const char* control;
    // Text to type, "pick:" followed by an entry's text, or "on" or "off" for a button.
    std::string input;
    // Turns the working copy into the text compared with expected. It may be null for refused
    // cases, which never call it.
    std::function<std::string(const OPT_BLOCK&)> read;
    // Expected text of read. If it is empty and an error is set, the value is refused and the
    // record must stay as it was.
    std::string expected;
    // If set, exactly one new box must appear whose text starts with it, captioned "ERROR". If
    // expected is set as well, the value is taken with a warning, as in "351x288" stored as
    // "350x288".
    std::string error = "";  // a prefix of the box's text
};

// Reads an int field through a pointer to member, so one helper serves every integer field.
std::function<std::string(const OPT_BLOCK&)> Int(int OPT_BLOCK::*f)
{
    return [f](const OPT_BLOCK& r) { return std::to_string(r.*f); };
}
// Float fields go through the support function Show, the same one Float uses to build expected
// strings, so both sides are formatted alike.
std::function<std::string(const OPT_BLOCK&)> Real(float OPT_BLOCK::*f)
{
    return [f](const OPT_BLOCK& r) { return Show(r.*f); };
}
std::function<std::string(const OPT_BLOCK&)> Str(std::string OPT_BLOCK::*f)
{
    return [f](const OPT_BLOCK& r) { return r.*f; };
}
// Shown as "rate/base", for example "30000/1001" for NTSC.
std::string Rate(const OPT_BLOCK& r) { return std::to_string(r.frame_rate) + "/" + std::to_string(r.frame_rate_base); }
std::string Size(const OPT_BLOCK& r) { return std::to_string(r.frame_width) + "x" + std::to_string(r.frame_height); }
// Left;top;right;bottom, the order the pad edit takes and the rectangle dialog's spin boxes hold.
std::string Pads(const OPT_BLOCK& r)
{
    return std::to_string(r.frame_padleft) + ";" + std::to_string(r.frame_padtop) + ";" +
           std::to_string(r.frame_padright) + ";" + std::to_string(r.frame_padbottom);
}
std::string Bands(const OPT_BLOCK& r)
{
    return std::to_string(r.frame_leftBand) + ";" + std::to_string(r.frame_topBand) + ";" +
           std::to_string(r.frame_rightBand) + ";" + std::to_string(r.frame_bottomBand);
}
// Each expert option as "name=value " in stored order, with a trailing space. An option without a
// value gives "trell= ".
std::string Experts(const OPT_BLOCK& r)
{
    std::string text;
    for (const ExpertOption& o : r.expert_options.items)
        text += o.name + "=" + o.value + " ";
    return text;
}
// Empty when no output format is set.
std::string Format(const OPT_BLOCK& r) { return r.file_oformat ? r.file_oformat->name : ""; }
std::string VideoCodecName(const OPT_BLOCK& r) { return avcodec_get_name(static_cast<AVCodecID>(r.video_codec_id)); }
std::string AudioCodecName(const OPT_BLOCK& r) { return avcodec_get_name(static_cast<AVCodecID>(r.audio_codec_id)); }
// Builds expected float text with the same formatting as Real, for example Float(16.0f / 9) for an
// aspect of 16:9.
std::string Float(float v) { return Show(v); }

class WizardEdits : public WizardTest {
protected:
    void Drive(QWidget* control, const std::string& input)
    {
        // A button is clicked only when its state differs from the one asked for, so "on" on a box
        // already checked does nothing and writes nothing.
        if (auto* check = qobject_cast<QAbstractButton*>(control)) {
            if ((input == "on") != check->isChecked())
                Click(check);
        } else if (input.rfind("pick:", 0) == 0) {
            // substr(5) drops the "pick:" prefix, leaving the entry text to choose.
            Choose(qobject_cast<QComboBox*>(control), input.substr(5));
        } else {
            TypeInto(control, input);
        }
    }
    // Runs the edits of one tab in order.
    void Run(int tab, const std::vector<EditCase>& cases)
    {
        // Runs the cases in order on one tab; later cases depend on the state earlier ones leave,
        // such as a box checked before its spin edit is typed into.
        ShowTab(tab);
        for (const EditCase& c : cases) {
            SCOPED_TRACE(std::string(c.control) + " <- " + c.input);
            QWidget* control = W(c.control);
            ASSERT_TRUE(control);
            OPT_BLOCK before;
            // A deep copy of the working copy before the edit, so a refused value can be shown to
            // have changed nothing.
            DuplicateOptBlockData(before, Working());
            const std::size_t boxes = host.boxes.size();
            // What the control shows, to put back after a refusal as the user would.
            std::string shown;
            if (auto* edit = qobject_cast<QLineEdit*>(control))
                shown = edit->text().toStdString();
            else if (auto* box = qobject_cast<QComboBox*>(control))
                shown = box->currentText().toStdString();
            else if (auto* spin = qobject_cast<QSpinBox*>(control))
                shown = std::to_string(spin->value());
            else if (auto* real = qobject_cast<QDoubleSpinBox*>(control))
                shown = QString::number(real->value()).toStdString();
            Drive(control, c.input);
            if (c.error.empty()) {
                // The streamed text is read only on failure, when the count has grown, so back()
                // then names the unexpected box.
                EXPECT_EQ(host.boxes.size(), boxes) << host.boxes.back().text;
            } else {
                ASSERT_EQ(host.boxes.size(), boxes + 1);
                EXPECT_EQ(host.boxes.back().text.rfind(c.error, 0), 0u) << host.boxes.back().text;
                EXPECT_EQ(host.boxes.back().caption, "ERROR");
            }
            // A value is read back when the case expects one or when no error is expected; only
            // pure refusals fall through to the checks below.
            if (!c.expected.empty() || c.error.empty()) {
                EXPECT_EQ(c.read(Working()), c.expected);
                continue;
            }
            EXPECT_EQ(Compare(before, Working()).Text(), "") << "a refused value changed the record";
            // Buttons have no text to restore, so the focus and re-typing checks apply only to
            // fields.
            if (qobject_cast<QAbstractButton*>(control))
                continue;
            // The focus is back in the control; the user puts the shown value back, which writes nothing.
            QWidget* focus = form->focusWidget();
            EXPECT_TRUE(focus == control || control->isAncestorOf(focus));
            // Re-typing what was shown before the refused edit must raise no further box and
            // change nothing. That is the user's way back out of a refused field.
            TypeInto(control, shown);
            EXPECT_EQ(host.boxes.size(), boxes + 1) << host.boxes.back().text << " shown " << shown;
            EXPECT_EQ(Compare(before, Working()).Text(), "");
        }
    }
};

TEST_F(WizardEdits, GeneralTab)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // Builds the local time the time stamp case types, field by field. tm_mon counts from 0, and
    // tm_isdst = -1 lets mktime decide daylight saving. stamp is the expected rec_timestamp as
    // decimal seconds.
    struct tm when {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    const std::string stamp = std::to_string(static_cast<long long>(std::mktime(&when)));
    auto timestamp = [](const OPT_BLOCK& r) { return std::to_string(r.rec_timestamp); };
    Run(0, {
               {"OutputVideoFileEdit", out / "movie.mpg", Str(&OPT_BLOCK::output_file), out / "movie.mpg"},
               {"VideoFormatComboBox", "pick:svcd - MPEG-2 PS (SVCD)", Format, "svcd"},
               {"TitileEdit", "My film", Str(&OPT_BLOCK::str_title), "My film"},
               {"AuthorEdit", "Me", Str(&OPT_BLOCK::str_author), "Me"},
               {"CopyrightEdit", "(c) 2024", Str(&OPT_BLOCK::str_copyright), "(c) 2024"},
               {"CommentEdit", "first cut", Str(&OPT_BLOCK::str_comment), "first cut"},
               {"TitileEdit", "", Str(&OPT_BLOCK::str_title), ""},
               {"TimeStampTimeEdit", "2024-05-06 07:08:09", timestamp, stamp},
               {"TimeStampTimeEdit", "", timestamp, "0"},
               {"FSCheckBox", "on", Int(&OPT_BLOCK::limit_filesize), "0"},
               {"FSSpinEdit", "700", Int(&OPT_BLOCK::limit_filesize), "700"},
               {"FSCheckBox", "off", Int(&OPT_BLOCK::limit_filesize), "0"},
           });
    EXPECT_FALSE(W("FSSpinEdit")->isEnabled());
    // The time stamp is shown as the user typed it, read back from the record.
    TypeInto(W("TimeStampTimeEdit"), "2024-05-06 07:08:09");
    EXPECT_EQ(W<QLineEdit>("TimeStampTimeEdit")->text().toStdString(), "2024-05-06 07:08:09");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->opt_block.str_author, "Me");
    EXPECT_EQ(std::to_string(job->opt_block.rec_timestamp), stamp);
    EXPECT_EQ(Format(job->opt_block), "svcd");
}

TEST_F(WizardEdits, VideoTab)
{
    // The AVI profile by its short name. Its codec list holds mpeg4 and msmpeg4v2, which the first
    // cases pick.
    std::unique_ptr<VobInfo> job = DvdJob("AVI - Audio-Video Interleaved");
    ASSERT_TRUE(job);
    // A 720x576 job, so the closing pick of "720x576 - DVD compliant PAL" matches what was stored.
    job->opt_block.frame_width = 720;
    job->opt_block.frame_height = 576;
    Open(*job);
    auto rate = [](const OPT_BLOCK& r) { return Rate(r); };
    auto size = [](const OPT_BLOCK& r) { return Size(r); };
    // Bit rates are typed in kbit/s and stored ×1000: 2500 gives 2500000. A typed 12.5 frame rate
    // becomes 25/2. 351x288 is taken as 350x288 with a warning. A buffer size of 224 is stored as
    // 224 × 1024 = 229376.
    Run(1, {
               {"VideoCodecComboBox", "pick:mpeg4", VideoCodecName, "mpeg4"},
               {"VideoCodecComboBox", "pick:msmpeg4v2", VideoCodecName, "msmpeg4v2"},
               {"BitrateComboBox", "2500", Int(&OPT_BLOCK::video_bit_rate), "2500000"},
               {"BitrateComboBox", "pick:6000", Int(&OPT_BLOCK::video_bit_rate), "6000000"},
               {"BitrateComboBox", "abc", nullptr, "", "Invalid Video Bitrate!"},
               {"BitrateComboBox", "0", nullptr, "", "Invalid Video Bitrate!"},
               {"BitrateComboBox", "3000000", nullptr, "", "Invalid Video Bitrate!"},
               // A chosen entry gives its rate, not its label's "29.97".
               {"FrameRateComboBox", "pick:29.97 - NTSC", rate, "30000/1001"},
               {"FrameRateComboBox", "pick:23.98 - FILM", rate, "24000/1001"},
               {"FrameRateComboBox", "15", rate, "15/1"},
               {"FrameRateComboBox", "12.5", rate, "25/2"},
               {"FrameRateComboBox", "junk", nullptr, "", "Incorrect frame rate(junk).\n"},
               {"FrameSizeComboBox", "pick:352x288 - VCD compliant PAL", size, "352x288"},
               {"FrameSizeComboBox", "pick:768x576 - square pixel PAL", size, "768x576"},
               {"FrameSizeComboBox", "400x300", size, "400x300"},
               {"FrameSizeComboBox", "351x288", size, "350x288", "Frame size must be a multiple of 2(351x288).\n"},
               {"FrameSizeComboBox", "junk", nullptr, "", "Incorrect frame size(junk).\n"},
               {"FrameSizeComboBox", "pick:720x576 - DVD compliant PAL", size, "720x576"},
               {"MBCheckBox", "on", Int(&OPT_BLOCK::video_rc_min_rate), "0"},
               {"MBSpinEdit", "500", Int(&OPT_BLOCK::video_rc_min_rate), "500000"},
               {"MBCheckBox", "off", Int(&OPT_BLOCK::video_rc_min_rate), "0"},
               {"MaxbrCheckBox", "on", Int(&OPT_BLOCK::video_rc_max_rate), "0"},
               {"MaxbrSpinEdit", "8000", Int(&OPT_BLOCK::video_rc_max_rate), "8000000"},
               {"ToleranceSpinEdit", "3000", Int(&OPT_BLOCK::video_bit_rate_tolerance), "3000000"},
               {"BufSizeCheckBox", "on", Int(&OPT_BLOCK::video_rc_buffer_size), "0"},
               {"BufSizeSpinEdit", "224", Int(&OPT_BLOCK::video_rc_buffer_size), "229376"},
               {"AspectCheckBox", "on", Real(&OPT_BLOCK::frame_aspect_ratio), "0"},
               {"AspectEdit", "16:9", Real(&OPT_BLOCK::frame_aspect_ratio), Float(16.0f / 9)},
               {"AspectEdit", "0:9", nullptr, "", "Incorrect aspect ratio specification.\n"},
               {"AspectEdit", "1.85", Real(&OPT_BLOCK::frame_aspect_ratio), Float(1.85f)},
               {"AspectCheckBox", "off", Real(&OPT_BLOCK::frame_aspect_ratio), "0"},
               {"PadEdit", "8;16;8;16", Pads, "8;16;8;16"},
               {"PadEdit", "8;16;8", nullptr, "", "Invalidate Pad value!"},
               {"PadEdit", "7;0;0;0", nullptr, "", "Invalidate Pad value! Each band must be even"},
               // Pads go around the picture: wider than it is fine, past what a buffer holds is not.
               {"PadEdit", "400;0;400;0", Pads, "400;0;400;0"},
               {"PadEdit", "40000;40000;40000;40000", nullptr, "", "Invalidate Pad value!"},
               {"PadEdit", "8;16;8;16", Pads, "8;16;8;16"},
               {"CropEdit", "16;0;16;0", Bands, "16;0;16;0"},
               {"CropEdit", "x", nullptr, "", "Invalidate Crop value!"},
               {"CropEdit", "0;-2;0;0", nullptr, "", "Invalidate Crop value!"},
               {"PadColorComboBox", "pick:Navy", [](const OPT_BLOCK& r) { return Show(r.pad_color_rgb); },
                std::to_string(0x800000)},
               {"PassSpinEdit", "2", Int(&OPT_BLOCK::do_pass), "2"},
               {"PassSpinEdit", "0", Int(&OPT_BLOCK::do_pass), "0"},
               {"DVCheckBox", "on", Int(&OPT_BLOCK::video_disable), "1"},
               {"DVCheckBox", "off", Int(&OPT_BLOCK::video_disable), "0"},
               {"SQCheckBox", "on", Int(&OPT_BLOCK::same_quality), "1"},
           });
    // Unchecking a box greys its field again: the minimum bit rate and the aspect edit.
    EXPECT_FALSE(W("MBSpinEdit")->isEnabled());
    EXPECT_FALSE(W("AspectEdit")->isEnabled());
    EXPECT_EQ(W<QComboBox>("FrameSizeComboBox")->currentText().toStdString(), "720x576 - DVD compliant PAL");
    // The taken odd size shows as what was stored.
    TypeInto(W("FrameSizeComboBox"), "351x288");
    EXPECT_EQ(W<QComboBox>("FrameSizeComboBox")->currentText().toStdString(), "350x288");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Pads(job->opt_block), "8;16;8;16");
    // Finish carries the frame size to the output settings' Width and Height as well.
    EXPECT_EQ(job->output_settings.Width, 350);  // the built-in encoder's size follows
    EXPECT_EQ(job->output_settings.Height, 288);
}

// A target applies its preset and every control shows it at once.
TEST_F(WizardEdits, TargetAppliesItsPresetAndReloads)
{
    std::unique_ptr<VobInfo> job = DvdJob("Super VideoCD Format");
    ASSERT_TRUE(job);
    Open(*job);
    // Picking pal-svcd sets size and rate at once, 480x576 at 25/1, which the size, rate and
    // target lists then show.
    Run(1, {{"TargetComboBox", "pick:pal-svcd", [](const OPT_BLOCK& r) { return Size(r) + "@" + Rate(r); },
             "480x576@25/1"}});
    EXPECT_EQ(W<QComboBox>("FrameSizeComboBox")->currentText().toStdString(), "480x576 - SVCD compliant PAL");
    EXPECT_EQ(W<QComboBox>("FrameRateComboBox")->currentText().toStdString(), "25 - PAL");
    EXPECT_EQ(W<QComboBox>("TargetComboBox")->currentText().toStdString(), "pal-svcd");
    // A second target replaces the first preset entirely. The bit rate, maximum rate box, spin
    // value and format list all reload from it.
    Run(1, {{"TargetComboBox", "pick:ntsc-dvd", [](const OPT_BLOCK& r) { return Size(r) + "@" + Rate(r); },
             "720x480@30000/1001"}});
    EXPECT_EQ(W<QComboBox>("BitrateComboBox")->currentText().toStdString(), "6000");
    EXPECT_EQ(W<QSpinBox>("MaxbrSpinEdit")->value(), 9000);
    EXPECT_TRUE(W<QCheckBox>("MaxbrCheckBox")->isChecked());
    EXPECT_EQ(W<QComboBox>("VideoFormatComboBox")->currentText().section(" - ", 0, 0).toStdString(), "dvd");
}

TEST_F(WizardEdits, AudioTab)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // mp2 refuses 96000 but takes 32000 typed with a leading space. A picked "5.1 (5.1)" stores 6
    // channels. Unchecking quality stores -99999 as the audio quality.
    Run(2, {
               {"AudioComboBox", "pick:mp2", AudioCodecName, "mp2"},
               {"AudioBitrateComboBox", "256", Int(&OPT_BLOCK::audio_bit_rate), "256000"},
               {"AudioBitrateComboBox", "pick:448", Int(&OPT_BLOCK::audio_bit_rate), "448000"},
               {"AudioBitrateComboBox", "", nullptr, "", "Invalid Audio Bitrate!"},
               {"SampleRateComboBox", "pick:22050", Int(&OPT_BLOCK::audio_sample_rate), "22050"},
               {"SampleRateComboBox", "96000", nullptr, "", "Sample rate 96000 is not one the mp2 encoder takes"},
               {"SampleRateComboBox", "0", nullptr, "", "Incorrect sample rate(0).\n"},
               {"SampleRateComboBox", " 32000", Int(&OPT_BLOCK::audio_sample_rate), "32000"},
               {"AudioComboBox", "pick:ac3", AudioCodecName, "ac3"},
               {"SampleRateComboBox", "pick:48000", Int(&OPT_BLOCK::audio_sample_rate), "48000"},
               {"ChannelComboBox", "pick:5.1 (5.1)", Int(&OPT_BLOCK::audio_channels), "6"},
               {"ChannelComboBox", "1", Int(&OPT_BLOCK::audio_channels), "1"},
               {"ChannelComboBox", "0", nullptr, "", "Invalid channel count!"},
               {"QualityCheckBox", "on", Real(&OPT_BLOCK::audio_qscale), "0"},
               {"QualitySpinEdit", "2.5", Real(&OPT_BLOCK::audio_qscale), "2.5"},
               {"QualityCheckBox", "off", Real(&OPT_BLOCK::audio_qscale), "-99999"},
               {"VolumeSpinEdit", "512", Int(&OPT_BLOCK::audio_volume), "512"},
               {"DACheckBox", "on", Int(&OPT_BLOCK::audio_disable), "1"},
           });
    // The typed "1" is shown as the matching list entry.
    EXPECT_EQ(W<QComboBox>("ChannelComboBox")->currentText().toStdString(), "1 (Mono)");
    // The sample rate list has 22050 but no 22500 entry.
    EXPECT_EQ(W<QComboBox>("SampleRateComboBox")->findText("22500"), -1);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->opt_block.audio_sample_rate, 48000);
    EXPECT_EQ(job->opt_block.audio_volume, 512);
}

TEST_F(WizardEdits, AdvanceVideoTab)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // Lambda spin edits store the typed value × 118: 30 → 3540, 3 → 354, 277 → 32686, 2 → 236. The
    // squish value must lie between 0 and 99. A scale of 0 is stored as 0 and shown as "Off".
    Run(3, {
               {"IntraFrameCheckBox", "on", Int(&OPT_BLOCK::intra_only), "1"},
               {"PFCheckBox", "off", Str(&OPT_BLOCK::frame_pix_fmt), ""},
               {"PFCheckBox", "on", Str(&OPT_BLOCK::frame_pix_fmt), "yuv420p"},
               {"PFComboBox", "pick:yuvj420p", Str(&OPT_BLOCK::frame_pix_fmt), "yuvj420p"},
               {"GOPSpinEdit", "25", Int(&OPT_BLOCK::gop_size), "25"},
               {"GOPCheckBox", "off", Int(&OPT_BLOCK::gop_size), "0"},
               {"SquishCheckBox", "on", Real(&OPT_BLOCK::video_qsquish), "0"},
               {"SquishSpinEdit", "-1", nullptr, "", "quantiser must be >= 0.0 and <= 99.0\n"},
               {"SquishSpinEdit", "12.5", Real(&OPT_BLOCK::video_qsquish), "12.5"},
               {"MaxScaleSpinEdit", "20", Int(&OPT_BLOCK::video_qmax), "20"},
               {"MinScaleSpinEdit", "3", Int(&OPT_BLOCK::video_qmin), "3"},
               {"ScaleSpinEdit", "4.5", Real(&OPT_BLOCK::video_qscale), "4.5"},
               {"ScaleSpinEdit", "0", Real(&OPT_BLOCK::video_qscale), "0"},
               {"MaxDiffSpinEdit", "5", Int(&OPT_BLOCK::video_qdiff), "5"},
               {"BlurSpinEdit", "0.25", Real(&OPT_BLOCK::video_qblur), "0.25"},
               {"CompressionSpinEdit", "0.75", Real(&OPT_BLOCK::video_qcomp), "0.75"},
               {"MaxLFSpinEdit", "30", Int(&OPT_BLOCK::video_lmax), "3540"},
               {"MinLFSpinEdit", "3", Int(&OPT_BLOCK::video_lmin), "354"},
               {"MaxMQSSpinEdit", "277", Int(&OPT_BLOCK::video_mb_lmax), "32686"},
               {"MinMQSSpinEdit", "2", Int(&OPT_BLOCK::video_mb_lmin), "236"},
           });
    // Unchecking the GOP box greys its spin edit, and a scale of 0 shows the spin box's "Off"
    // text.
    EXPECT_FALSE(W("GOPSpinEdit")->isEnabled());
    EXPECT_EQ(W<QDoubleSpinBox>("ScaleSpinEdit")->text().toStdString(), "Off");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->opt_block.video_mb_lmax, 32686);
}

TEST_F(WizardEdits, Codec1Tab)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // A full 8×8 matrix as 64 comma-separated values, typed into both matrix edits and expected
    // back unchanged.
    const std::string matrix = "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,"
                               "34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,"
                               "29,35,38,46,56,69,83";
    // Unchecking the bias boxes stores 999999. Motion estimation picks store 2 for "full" and 6
    // for "x1". Checking B-frames with the spin still at 0 is refused, so the count is typed
    // before it is accepted.
    Run(4, {
               {"ComplexitySpinEdit", "1.5", Real(&OPT_BLOCK::video_rc_initial_cplx), "1.5"},
               {"BQFactorSpinEdit", "1.5", Real(&OPT_BLOCK::video_b_qfactor), "1.5"},
               {"IQFactorSpinEdit", "-0.5", Real(&OPT_BLOCK::video_i_qfactor), "-0.5"},
               {"BQOffsetSpinEdit", "1", Real(&OPT_BLOCK::video_b_qoffset), "1"},
               {"IQOffsetSpinEdit", "0.5", Real(&OPT_BLOCK::video_i_qoffset), "0.5"},
               {"IBiasCheckBox", "on", Int(&OPT_BLOCK::video_intra_quant_bias), "0"},
               {"IBiasSpinEdit", "64", Int(&OPT_BLOCK::video_intra_quant_bias), "64"},
               {"IBiasCheckBox", "off", Int(&OPT_BLOCK::video_intra_quant_bias), "999999"},
               {"PBiasCheckBox", "on", Int(&OPT_BLOCK::video_inter_quant_bias), "0"},
               {"PBiasSpinEdit", "-64", Int(&OPT_BLOCK::video_inter_quant_bias), "-64"},
               {"RCEQEdit", "tex^0.6", Str(&OPT_BLOCK::video_rc_eq), "tex^0.6"},
               {"RCEQEdit", "", Str(&OPT_BLOCK::video_rc_eq), ""},
               {"RCOverrideCheckBox", "on", Str(&OPT_BLOCK::video_rc_override_string), ""},
               {"RCOverrideEdit", "0,100,4", Str(&OPT_BLOCK::video_rc_override_string), "0,100,4"},
               {"RCOverrideCheckBox", "off", Str(&OPT_BLOCK::video_rc_override_string), ""},
               {"MEComboBox", "pick:full", Int(&OPT_BLOCK::me_method), "2"},
               {"MEComboBox", "pick:x1", Int(&OPT_BLOCK::me_method), "6"},
               // B-frames: 0 with the box checked is refused like any value outside 1 to 8.
               {"BFramesCheckBox", "on", nullptr, "", "Number of B frames must be >= 1 and <= 8"},
               {"BFramesSpinEdit", "2", Int(&OPT_BLOCK::b_frames), "2"},
               {"BFramesCheckBox", "off", Int(&OPT_BLOCK::b_frames), "0"},
               {"PreMECheckBox", "on", Int(&OPT_BLOCK::pre_me), "0"},
               {"PreMESpinEdit", "1", Int(&OPT_BLOCK::pre_me), "1"},
               {"SCThresholdCheckBox", "on", Int(&OPT_BLOCK::sc_threshold), "0"},
               {"SCThresholdSpinEdit", "-100", Int(&OPT_BLOCK::sc_threshold), "-100"},
               {"MERangeCheckBox", "on", Int(&OPT_BLOCK::me_range), "0"},
               {"MERangeSpinEdit", "1023", Int(&OPT_BLOCK::me_range), "1023"},
               {"DeinterlaceCheckBox", "on", Int(&OPT_BLOCK::do_deinterlace), "1"},
               {"CalcPSNRCheckBox", "on", Int(&OPT_BLOCK::do_psnr), "1"},
               {"IntrMaxtrixCheckBox", "on", Str(&OPT_BLOCK::intra_matrix_text), ""},
               {"IntrMaxtrixEdit", matrix, Str(&OPT_BLOCK::intra_matrix_text), matrix},
               {"InterMatrixCheckBox", "on", Str(&OPT_BLOCK::inter_matrix_text), ""},
               {"InterMatrixEdit", matrix, Str(&OPT_BLOCK::inter_matrix_text), matrix},
               {"InterMatrixCheckBox", "off", Str(&OPT_BLOCK::inter_matrix_text), ""},
           });
    // Options this FFmpeg no longer has: disabled, saying so, and a click writes nothing.
    for (const char* name :
         {"METhresholdCheckBox", "METhresholdSpinEdit", "MBThresholdCheckBox", "MBThresholdSpinEdit"}) {
        // Each disabled control names its missing option in its tooltip. The first two letters of
        // its object name, lowercased ("ME", "MB" → "me", "mb"), give "no me_threshold option" and
        // "no mb_threshold option".
        SCOPED_TRACE(name);
        QWidget* control = W(name);
        EXPECT_FALSE(control->isEnabled());
        EXPECT_NE(control->toolTip().indexOf("no " + QString(name).left(2).toLower() + "_threshold option"), -1)
            << control->toolTip().toStdString();
        // A click on a disabled control must reach nothing, so both thresholds stay 0.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(6, control->height() / 2));
    }
    EXPECT_EQ(Working().me_threshold, 0);
    EXPECT_EQ(Working().mb_threshold, 0);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->opt_block.intra_matrix_text, matrix);
    EXPECT_EQ(job->opt_block.me_method, 6);
}

TEST_F(WizardEdits, Codec2And3Tabs)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // Expert options are kept in the order they were set. Turning trell off removes it, and
    // turning it on again appends it after qpel.
    Run(5, {
               {"DCSpinEdit", "9", Int(&OPT_BLOCK::intra_dc_precision), "9"},
               {"MEPCSpinEdit", "128", Int(&OPT_BLOCK::me_penalty_compensation), "128"},
               {"SkipThresholdCheckBox", "on", Int(&OPT_BLOCK::frame_skip_threshold), "0"},
               {"SkipThresholdSpinEdit", "5", Int(&OPT_BLOCK::frame_skip_threshold), "5"},
               {"SkipFactorCheckBox", "on", Int(&OPT_BLOCK::frame_skip_factor), "0"},
               {"SkipFactorSpinEdit", "2", Int(&OPT_BLOCK::frame_skip_factor), "2"},
               {"SkipExpCheckBox", "on", Int(&OPT_BLOCK::frame_skip_exp), "0"},
               {"SkipExpSpinEdit", "1", Int(&OPT_BLOCK::frame_skip_exp), "1"},
               {"GPTSCheckBox", "on", Int(&OPT_BLOCK::genpts), "1"},
               {"TRELLCheckBox", "on", Experts, "trell= "},
               {"QPELCheckBox", "on", Experts, "trell= qpel= "},
               {"TRELLCheckBox", "off", Experts, "qpel= "},
               {"TRELLCheckBox", "on", Experts, "qpel= trell= "},
           });
    // Each checkbox adds its option with a default: cmp=0 and lumi_mask=0.000000, with lumi_mask
    // written with six decimals. A spin edit then replaces only that option's value. nssew is
    // removed again when unchecked.
    Run(6, {
               {"CMPCheckBox", "on", Experts, "qpel= trell= cmp=0 "},
               {"CMPSpinEdit", "2", Experts, "qpel= trell= cmp=2 "},
               {"LUMIMaskCheckBox", "on", Experts, "qpel= trell= cmp=2 lumi_mask=0.000000 "},
               {"LUMIMaskSpinEdit", "0.5", Experts, "qpel= trell= cmp=2 lumi_mask=0.500000 "},
               {"NSSEWCheckBox", "on", Experts, "qpel= trell= cmp=2 lumi_mask=0.500000 nssew=0 "},
               {"NSSEWCheckBox", "off", Experts, "qpel= trell= cmp=2 lumi_mask=0.500000 "},
               {"VLCCheckBox", "on", Experts, "qpel= trell= cmp=2 lumi_mask=0.500000 vlc= "},
           });
    // With nssew unchecked, its spin edit is greyed.
    EXPECT_FALSE(W("NSSEWSpinEdit")->isEnabled());
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Experts(job->opt_block), "qpel= trell= cmp=2 lumi_mask=0.500000 vlc= ");
    // The scan offset flag that the SVCD target sets shows checked.
    job->opt_block.profile_name = "Super VideoCD Format";
    RunProfileApply(*FindOutputProfile("Super VideoCD Format"), &job->opt_block);
    Open(*job);
    EXPECT_TRUE(W<QCheckBox>("ScanOffsetCheckBox")->isChecked());
    EXPECT_TRUE(W<QCheckBox>("CMPCheckBox")->isChecked());
    EXPECT_EQ(W<QSpinBox>("CMPSpinEdit")->value(), 2);
    EXPECT_DOUBLE_EQ(W<QDoubleSpinBox>("LUMIMaskSpinEdit")->value(), 0.5);
}

// The first page's choices reach the job's input settings on "Finish".
TEST_F(WizardEdits, InputPageChoices)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    QComboBox* segments = W<QComboBox>("SegmentComboBox");
    // The title choice stays in the wizard until Finish: Pgc is still 0 right after it.
    Choose(segments, segments->itemText(1).toStdString());
    EXPECT_EQ(job->input_settings.Pgc, 0) << "written on Finish only";
    Choose(W<QComboBox>("TrackComboBox"), W<QComboBox>("TrackComboBox")->itemText(2).toStdString());
    Choose(W<QComboBox>("SubTitleComboBox"), W<QComboBox>("SubTitleComboBox")->itemText(1).toStdString());
    // Each checkbox click toggles its box from the state the loaded input settings gave, which is
    // why Dolby ends at 0 and AVSynch at 1.
    Choose(W<QComboBox>("AngleComboBox"), "3");
    Choose(W<QComboBox>("FrameRateComboBox1"), "29.97 (NTSC)");
    Click(W<QCheckBox>("DolbyCheckBox"));
    Click(W<QCheckBox>("AVSYNCHCheckBox"));
    Click(W<QCheckBox>("Detect23fpsCheckBox"));
    TypeInto(W("VolumeSpinEdit2"), "2.5");
    Click(W<QRadioButton>("OddRadioBox"));
    ASSERT_TRUE(Finish());
    const InputSettings& in = job->input_settings;
    EXPECT_EQ(in.Pgc, 1);
    EXPECT_EQ(in.AudioTrack, 2);
    EXPECT_EQ(in.Subtitle, 1);
    EXPECT_EQ(in.Angle, 3);
    // The list choice "29.97 (NTSC)" is stored as FrameRate 3, and the "Odd" radio as Deinterlace
    // 1.
    EXPECT_EQ(in.FrameRate, 3);
    EXPECT_EQ(in.Dolby, 0);
    EXPECT_EQ(in.AVSynch, 1);
    EXPECT_EQ(in.Detect24Fps, 0);
    EXPECT_DOUBLE_EQ(in.Volume, 2.5);  // the fraction stays
    EXPECT_EQ(in.Deinterlace, 1);
}

// A title index past the table shows the first title and becomes it.
TEST_F(WizardEdits, TitleIndexPastTheTableBecomesTheFirst)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    // Title 7 with two titles in the fixture. The wizard shows the first title and its three
    // tracks, while the job keeps 7 until Finish writes 0.
    job->input_settings.Pgc = 7;
    Open(*job);
    EXPECT_EQ(W<QComboBox>("SegmentComboBox")->currentIndex(), 0);
    EXPECT_EQ(W<QComboBox>("TrackComboBox")->count(), 3);
    EXPECT_EQ(job->input_settings.Pgc, 7);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(job->input_settings.Pgc, 0);
}

// ---- the hidden pages ------------------------------------------------------------

TEST_F(WizardEdits, HiddenPagesCarryTheAviChoices)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    // Page 2 is reached by index. The AVI radio shows the AVI panel in place of the MPEG one and
    // gives the output name an .avi ending.
    Pages()->setCurrentIndex(2);
    Click(W<QRadioButton>("AVIRadioBox"));
    EXPECT_FALSE(W("MPEGPanel")->isVisible());
    EXPECT_TRUE(W("AVIPanel")->isVisible());
    EXPECT_TRUE(W<QLineEdit>("OutputFileEdit")->text().endsWith(".avi"));
    QComboBox* compressors = W<QComboBox>("AVIComboBox");
    ASSERT_GE(compressors->findText("Motion JPEG"), 0);
    Choose(compressors, "Motion JPEG");
    // "Pass 1 Settings" through the real settings dialog: 900 kbit/s, a key frame every 10.
    WhenModal<AviCodecConfigDialog>([](AviCodecConfigDialog* d) {
        d->findChild<QSpinBox*>("BitRateSpinEdit")->setValue(900);
        d->findChild<QSpinBox*>("KeyFrameSpinEdit")->setValue(10);
        Click(d->findChild<QPushButton*>("OkBtn"));
    });
    Click(W<QPushButton>("AVIBtn"));
    std::vector<AviCodecOption> options;
    std::string error;
    // Reads the model's pass-1 state for the MJPG codec back as options. The job's own settings
    // stay null until Finish.
    ASSERT_TRUE(AviCodecStateOptions(form->Model().PassSettings(1), *AviFindVideoCodec(AviFourCC('M', 'J', 'P', 'G')),
                                     &options, &error))
        << error;
    EXPECT_EQ(options, (std::vector<AviCodecOption>{{"b", "900000"}, {"g", "10"}}));
    EXPECT_EQ(job->output_settings.AviVideoP1Settings, nullptr) << "the job changes on Finish only";
    // "Enable 2nd" enables "Pass 2 Settings".
    EXPECT_FALSE(W("AVI2ndBtn")->isEnabled());
    Click(W<QCheckBox>("Check2ndCheckBox"));
    EXPECT_TRUE(W("AVI2ndBtn")->isEnabled());
    // MP3 audio through the MP3 dialog.
    Choose(W<QComboBox>("AVIAudioComboBox"), "Use Lame");
    EXPECT_EQ(W<QPushButton>("AVIAudioBtn")->text().toStdString(), "Audio Lame");
    // Sets the audio choice state the MP3 dialog opens with, before the dialog is shown.
    AviChooseAudioFormat(kAviAudioMp3, 128, 5, 1, -1, -1);
    WhenModal<TPivroLameForm>([](TPivroLameForm* d) {
        Choose(d->findChild<QComboBox*>("BitrateComboBox"), "192 KBits");
        Choose(d->findChild<QComboBox*>("QualityComboBox"), "Q2");
        Click(d->findChild<QPushButton*>("OKBtn"));
    });
    Click(W<QPushButton>("AVIAudioBtn"));
    // The dialog's picks reach the shared audio choice state: bit rate 192, quality 2, and the
    // other three values as they were set above.
    EXPECT_EQ(AviAudioChoiceContext().lame, (AviLameSettings{192, 2, 1, -1, -1}));
    // Storing to WAV needs no settings, so the audio button greys.
    Choose(W<QComboBox>("AVIAudioComboBox"), "Store to WAV");
    EXPECT_FALSE(W("AVIAudioBtn")->isEnabled());
    Pages()->setCurrentIndex(3);
    // "Custom size" enables the volume size spin, and 650 typed there reaches Volume on Finish.
    Choose(W<QComboBox>("VolumeComboBox"), "Custom size");
    EXPECT_TRUE(W("VolumeSizeSpinEdit")->isEnabled());
    TypeInto(W("VolumeSizeSpinEdit"), "650");
    Picture("wizard_page3_custom_size");
    ASSERT_TRUE(Finish());
    const OutputSettings& o = job->output_settings;
    // Finish writes the AVI choices to the job: output kind 2, the compressor name and its
    // four-character codes, the pass-1 settings as text, two-pass on, AVI audio on, and split mode
    // 5 with a 650 volume.
    EXPECT_EQ(o.MpegStream, 2);
    EXPECT_EQ(o.AviVideoC1, "Motion JPEG");
    EXPECT_EQ(o.AvifccType, static_cast<int32_t>(kAviVideoCompressorType));
    EXPECT_EQ(o.AvifccHandler, static_cast<int32_t>(AviFourCC('M', 'J', 'P', 'G')));
    EXPECT_EQ(Show(o.AviVideoP1Settings), "KestomarAviCodec 1\nfourcc=MJPG\nb=900000\ng=10\n");
    EXPECT_EQ(o.Enable2Pass, 1);
    EXPECT_EQ(o.DoAviAudio, 1);
    EXPECT_EQ(o.SplitMode, 5);
    EXPECT_EQ(o.Volume, 650);
    EXPECT_TRUE(o.LastOutput.ends_with(".avi"));
}

TEST_F(WizardEdits, DiscKindsSetTheirMultiplexRate)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    // Starts from kind 2, so the SVCD radio is a real change of disc kind.
    job->output_settings.MpegStream = 2;
    Open(*job);
    Pages()->setCurrentIndex(2);
    // The SVCD radio fills its preset into the page: a video rate of 2376, audio 224, and a height
    // of 576.
    Click(W<QRadioButton>("SVCDRadioBox"));
    EXPECT_EQ(W<QSpinBox>("VBRSpinEdit")->value(), 2376);
    EXPECT_EQ(W<QComboBox>("ABRComboBox")->currentText().toStdString(), "224");
    EXPECT_EQ(W<QSpinBox>("VideoHeightSpinEdit")->value(), 576);
    ASSERT_TRUE(Finish());
    // Finish stores kind 1, with the disc kind's multiplex rate 5.6, a Vbv of 112, an audio
    // setting of 11, and an .mpg output name.
    EXPECT_EQ(job->output_settings.MpegStream, 1);
    EXPECT_DOUBLE_EQ(job->output_settings.MuxRate, 5.6);
    EXPECT_EQ(job->output_settings.Vbv, 112);
    EXPECT_EQ(job->output_settings.AudioBitRate, 11);
    EXPECT_TRUE(job->output_settings.LastOutput.ends_with(".mpg"));
}

// ---- the button dialogs of the notebook ------------------------------------------

TEST_F(WizardEdits, PadAndCropButtonsUseTheRectangleDialog)
{
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    ShowTab(1);
    // The dialog opens on the values in the edit. OK writes the edited values both to the edit's
    // text and to the working copy, with no confirm in the edit needed.
    TypeInto(W("PadEdit"), "2;4;6;8");
    // The dialog shows the edit's four values; OK writes them at once.
    std::vector<int> shown;
    WhenModal<TZorvikRectForm>([&shown](TZorvikRectForm* d) {
        for (const char* name : {"LeftSpinEdit", "TopSpinEdit", "RightSpinEdit", "BottomSpinEdit"})
            shown.push_back(d->findChild<QSpinBox*>(name)->value());
        d->findChild<QSpinBox*>("LeftSpinEdit")->setValue(8);
        d->findChild<QSpinBox*>("TopSpinEdit")->setValue(16);
        d->findChild<QSpinBox*>("RightSpinEdit")->setValue(8);
        d->findChild<QSpinBox*>("BottomSpinEdit")->setValue(16);
        Click(d->findChild<QPushButton*>("OkButton"));
    });
    Click(W<QAbstractButton>("PadEditButton"));
    EXPECT_EQ(shown, (std::vector<int>{2, 4, 6, 8}));
    EXPECT_EQ(W<QLineEdit>("PadEdit")->text().toStdString(), "8;16;8;16");
    EXPECT_EQ(Pads(Working()), "8;16;8;16");
    // A crop text that is no rectangle opens the dialog at zeros; Cancel changes nothing.
    TypeInto(W("CropEdit"), "none");
    ASSERT_EQ(host.boxes.size(), 1u);
    shown.clear();
    WhenModal<TZorvikRectForm>([&shown](TZorvikRectForm* d) {
        for (const char* name : {"LeftSpinEdit", "TopSpinEdit", "RightSpinEdit", "BottomSpinEdit"})
            shown.push_back(d->findChild<QSpinBox*>(name)->value());
        Click(d->findChild<QPushButton*>("CancelButton"));
    });
    Click(W<QAbstractButton>("CropEditButton"));
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Bands(Working()), "0;0;0;0");
    // Bands that are no crop are refused when the dialog confirms them.
    WhenModal<TZorvikRectForm>([](TZorvikRectForm* d) {
        d->findChild<QSpinBox*>("LeftSpinEdit")->setValue(7);
        d->findChild<QSpinBox*>("RightSpinEdit")->setValue(30);
        Click(d->findChild<QPushButton*>("OkButton"));
    });
    Click(W<QAbstractButton>("CropEditButton"));
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].text.rfind("Invalidate Crop value!", 0), 0u);
    EXPECT_EQ(Bands(Working()), "0;0;0;0");
}

TEST_F(WizardEdits, GoToFolderOpensTheOutputFolder)
{
    FolderRecorder recorder;
    // File URLs the wizard hands to QDesktopServices now go to the recorder's "Open" slot instead
    // of a desktop program.
    QDesktopServices::setUrlHandler("file", &recorder, "Open");
    std::unique_ptr<VobInfo> job = DvdJob("DVD Video Format");
    ASSERT_TRUE(job);
    Open(*job);
    ShowTab(0);
    for (const auto& [file, folder] :
         {std::pair<std::string, std::string>{out / "movie.vob", out.path()}, {"/movie.vob", "/"}}) {
        TypeInto(W("OutputVideoFileEdit"), file);
        Click(W<QPushButton>("GotoFolderBtn"));
        ASSERT_FALSE(recorder.urls.empty());
        EXPECT_EQ(recorder.urls.back().toLocalFile().toStdString(), folder);
    }
    const std::size_t opened = recorder.urls.size();
    // With an empty name, clicking the folder button opens nothing: the recorded count does not
    // grow.
    TypeInto(W("OutputVideoFileEdit"), "");
    Click(W<QPushButton>("GotoFolderBtn"));
    EXPECT_EQ(recorder.urls.size(), opened);
    QDesktopServices::unsetUrlHandler("file");
}

// ---- real boxes, mouse and keyboard ----------------------------------------------

// The wizard with the program's own message boxes (each runs its modal loop
// and is answered by a mouse click), driven by mouse clicks into fields and
// by keys, so that the focus moves as it does for a user.
class WizardRealInput : public WizardTest {
protected:
    // Installs the Qt host, so that message boxes are real and modal, watched by the BoxWatcher.
    void SetUp() override
    {
        WizardTest::SetUp();
        HostInstall(&qt_host);
    }
    // The recording host is put back before the base TearDown runs.
    void TearDown() override
    {
        HostInstall(&host);
        WizardTest::TearDown();
    }
    // A job of a 720x576 source on a profile, with its output in the test's folder.
    std::unique_ptr<VobInfo> PlainJob(const char* profile)
    {
        // A job built without a source fixture: default options, a 720x576 source, the profile's
        // preset applied, an .mp4 output in the temporary folder, and a built-in encoder size of
        // 352x288.
        auto job = std::make_unique<VobInfo>();
        InitOptBlock(job->opt_block);
        job->opt_block.frame_width = 720;
        job->opt_block.frame_height = 576;
        job->opt_block.source_file = out / "source.vob";
        RunProfileApply(*FindOutputProfile(profile), &job->opt_block);
        job->opt_block.output_file = out / "film.mp4";
        job->output_settings.Width = 352;
        job->output_settings.Height = 288;
        return job;
    }
    // The edit a user types into: the control itself or the edit inside it.
    QWidget* EditOf(QWidget* control)
    {
        // An editable list is typed into through its line edit, and a spin box through the
        // QLineEdit inside it.
        if (auto* box = qobject_cast<QComboBox*>(control))
            return box->lineEdit();
        if (qobject_cast<QAbstractSpinBox*>(control))
            return control->findChild<QLineEdit*>();
        return control;
    }
    // Clicks into a field and types over its text; nothing confirms it yet.
    void ClickAndType(const char* name, const std::string& text)
    {
        QWidget* edit = EditOf(W(name));
        ASSERT_TRUE(edit) << name;
        // Events are settled before the click so that a box closed just before has handed
        // activation back to the wizard. Otherwise the click might not give the field focus.
        Settle();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        Settle();
        ASSERT_TRUE(edit->hasFocus()) << name;
        // Ctrl+A selects the whole field, so the typed text replaces it. Nothing confirms it;
        // leaving the field or pressing a key does.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    // Lets the events of a box just closed run (the wizard active again).
    void Settle()
    {
        // Three rounds let a closed box, the reactivation of the wizard and any focus change each
        // be handled.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    void ClickTab(int tab)
    {
        QTabBar* bar = Tabs()->tabBar();
        // Clicks the tab's centre, as a user would, and checks the tab was actually reached.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        ASSERT_EQ(Tabs()->currentIndex(), tab);
    }
    void ClickButton(const char* name)
    {
        auto* button = W<QAbstractButton>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // The notebook shown on its tab with the mouse.
    void ShowTabByMouse(int tab)
    {
        if (Pages()->currentIndex() == 0)
            ClickButton("NextBtn");
        ClickTab(tab);
    }
    std::string Shown(const char* name) { return W<QComboBox>(name)->currentText().toStdString(); }
    // Encodes the job from synthetic input for the given number of frames, so the probe below sees
    // a real file.
    EncodeJobResult Convert(VobInfo& job, int frames) { return wizard_test::ConvertSynthetic(job, frames); }

    // The real host the wizard uses while this fixture runs.
    QtHostServices qt_host;
    // Records each box shown, with its text and caption. stacked counts boxes seen while another
    // was open, and on_show runs while a box is up.
    BoxWatcher boxes;
};

// A refused value that stays on screen is checked again when it is left once
// the record changed, and on "Finish"; a codec change is checked against the
// rate and the channels; the file made from the job has the rate the wizard
// showed.
TEST_F(WizardRealInput, AudioChoicesReachTheFileAsShown)
{
    std::unique_ptr<VobInfo> job = PlainJob("MPEG-4 Video Format");
    Open(*job);
    ShowTabByMouse(2);
    Choose(W<QComboBox>("AudioComboBox"), "mp2");
    ASSERT_EQ(AudioCodecName(Working()), "mp2");
    // The rate before the refused edit; the working copy must still hold it afterwards.
    const int rate = Working().audio_sample_rate;

    // 96000 is refused for mp2 and stays on screen.
    boxes.on_show = [this](QMessageBox* box) {
        QImage picture = WindowWithBox(form.get(), box);
        QDir().mkpath(KESTOMAR_SCREENS);
        picture.save(QString(KESTOMAR_SCREENS) + "/wizard_refused_sample_rate.png");
    };
    ClickAndType("SampleRateComboBox", "96000");
    // Tab leaves the field, which runs the check. The refused text stays shown, the record stays,
    // and the focus returns to the field.
    QTest::keyClick(EditOf(W("SampleRateComboBox")), Qt::Key_Tab);
    Settle();
    boxes.on_show = nullptr;
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[0].caption, "ERROR");
    EXPECT_EQ(boxes.seen[0].text.rfind("Sample rate 96000 is not one the mp2 encoder takes", 0), 0u);
    EXPECT_EQ(Working().audio_sample_rate, rate);
    EXPECT_EQ(Shown("SampleRateComboBox"), "96000");
    EXPECT_TRUE(EditOf(W("SampleRateComboBox"))->hasFocus());

    // "Finish" checks what the field shows: the same box, and the wizard stays.
    ClickButton("FinishBtn");
    Settle();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.seen.size(), 2u) << boxes.Texts();
    EXPECT_TRUE(EditOf(W("SampleRateComboBox"))->hasFocus());
    EXPECT_EQ(boxes.seen[1].text, boxes.seen[0].text);

    // aac takes 96000: leaving the field now writes it, without a box.
    Choose(W<QComboBox>("AudioComboBox"), "aac");
    ASSERT_EQ(AudioCodecName(Working()), "aac");
    QWidget* rateEdit = EditOf(W("SampleRateComboBox"));
    QTest::mouseClick(rateEdit, Qt::LeftButton, {}, QPoint(6, rateEdit->height() / 2));
    ASSERT_TRUE(rateEdit->hasFocus());
    QTest::keyClick(rateEdit, Qt::Key_Tab);
    Settle();
    EXPECT_EQ(boxes.seen.size(), 2u) << boxes.Texts();
    EXPECT_EQ(Working().audio_sample_rate, 96000);

    // mp2 cannot take 96000: leaving the codec list says so and puts the focus
    // on the rate, and "Finish" refuses the pair; aac again is taken.
    auto* codecs = W<QComboBox>("AudioComboBox");
    // Going back to mp2 makes the shown rate invalid. Leaving the codec list checks the pair,
    // raises the rate's refusal and puts the focus on the rate field.
    Choose(codecs, "mp2");
    QTest::mouseClick(rateEdit, Qt::LeftButton, {}, QPoint(6, rateEdit->height() / 2));
    Settle();
    ASSERT_EQ(boxes.seen.size(), 3u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[2].text.rfind("Sample rate 96000 is not one the mp2 encoder takes", 0), 0u);
    EXPECT_TRUE(rateEdit->hasFocus());
    ClickButton("FinishBtn");
    Settle();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.seen.size(), 4u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[3].text, boxes.seen[2].text);
    // aac is taken again, and the shown rate of 96000 was kept.
    Choose(codecs, "aac");
    EXPECT_EQ(AudioCodecName(Working()), "aac");
    EXPECT_EQ(Shown("SampleRateComboBox"), "96000");

    // aac makes stereo of 5.1: refused, the channels stay two.
    auto* channels = W<QComboBox>("ChannelComboBox");
    ASSERT_EQ(channels->currentText().toStdString(), "2 (Stereo)");
    channels->setFocus();
    // Down moves the list to "5.1 (5.1)". aac is refused 6 channels, so the record keeps 2 while
    // the list shows 5.1. stacked 0 shows that no box opened on top of another.
    QTest::keyClick(channels, Qt::Key_Down);
    Settle();
    ASSERT_EQ(boxes.seen.size(), 5u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[4].text.rfind("The aac encoder cannot keep 6 channels", 0), 0u) << boxes.seen[4].text;
    EXPECT_EQ(Working().audio_channels, 2);
    EXPECT_EQ(boxes.stacked, 0);

    // Back to two channels by the keyboard, and "Finish": the job holds what is shown.
    EXPECT_EQ(channels->currentText().toStdString(), "5.1 (5.1)");
    // Up puts the list back on stereo without a box, so Finish closes with result 1 and no further
    // box.
    QTest::keyClick(channels, Qt::Key_Up);
    ClickButton("FinishBtn");
    Settle();
    ASSERT_FALSE(form->isVisible()) << boxes.Texts();
    ASSERT_EQ(form->result(), 1);
    EXPECT_EQ(boxes.seen.size(), 5u) << boxes.Texts();
    EXPECT_EQ(job->opt_block.audio_sample_rate, 96000);
    EXPECT_EQ(AudioCodecName(job->opt_block), "aac");

    // Encodes 50 frames. The probe must report aac, 96000 and 2 channels, the values the wizard
    // showed.
    const EncodeJobResult result = Convert(*job, 50);
    ASSERT_EQ(result.code, 0) << result.text;
    std::map<std::string, std::string> probe = ProbeAll(job->opt_block.output_file);
    EXPECT_EQ(probe["audio.codec_name"], "aac");
    EXPECT_EQ(probe["audio.sample_rate"], "96000");
    EXPECT_EQ(probe["audio.channels"], "2");
}

// "&Cancel" and Escape discard what a field shows without checking it.
TEST_F(WizardRealInput, CancelAndEscapeCheckNothing)
{
    // Runs once with the Cancel button and once with Escape on the field holding an invalid bit
    // rate. Both close with result 2, show no box and leave the job as it was.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        std::unique_ptr<VobInfo> job = PlainJob("MPEG-4 Video Format");
        const JobSnapshot before(*job);
        Open(*job);
        ShowTabByMouse(1);
        ClickAndType("BitrateComboBox", "abc");
        if (escape)
            QTest::keyClick(EditOf(W("BitrateComboBox")), Qt::Key_Escape);
        else
            ClickButton("CancelBtn");
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), 2);
        EXPECT_TRUE(boxes.seen.empty()) << boxes.Texts();
        EXPECT_EQ(before.Changes(*job), "");
    }
}

// Two refused fields show their boxes one after the other, never two at once,
// and the wizard answers afterwards.
TEST_F(WizardRealInput, OneBoxAtATime)
{
    std::unique_ptr<VobInfo> job = PlainJob("MPEG-4 Video Format");
    Open(*job);
    ShowTabByMouse(1);
    ClickAndType("BitrateComboBox", "abc");
    // Return confirms "abc", giving the first refusal.
    QTest::keyClick(EditOf(W("BitrateComboBox")), Qt::Key_Return);
    Settle();
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.Texts();
    ClickButton("SQCheckBox");
    Settle();  // a write: the refused bit rate is checked again when left
    EXPECT_EQ(Working().same_quality, 1);
    // Junk is typed in the frame rate field. The click into the bit rate field then leaves the
    // frame rate field, raising its refusal, and may run the bit rate's check again. That is why
    // two or three boxes are allowed, but never two at once.
    ClickAndType("FrameRateComboBox", "junk");
    // Leaving the frame rate for the bit rate: both are refused in turn.
    QWidget* bitrate = EditOf(W("BitrateComboBox"));
    QTest::mouseClick(bitrate, Qt::LeftButton, {}, QPoint(6, bitrate->height() / 2));
    Settle();
    Settle();
    EXPECT_EQ(boxes.stacked, 0) << boxes.Texts();
    ASSERT_GE(boxes.seen.size(), 2u) << boxes.Texts();
    EXPECT_LE(boxes.seen.size(), 3u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[1].text, "Incorrect frame rate(junk).\n");
    // The form still answers: a valid rate is taken, a valid bit rate too.
    ClickAndType("FrameRateComboBox", "25");
    QTest::keyClick(EditOf(W("FrameRateComboBox")), Qt::Key_Return);
    Settle();
    ClickAndType("BitrateComboBox", "900");
    QTest::keyClick(EditOf(W("BitrateComboBox")), Qt::Key_Return);
    Settle();
    EXPECT_EQ(Rate(Working()), "25/1");
    EXPECT_EQ(Working().video_bit_rate, 900000);
    EXPECT_EQ(boxes.stacked, 0) << boxes.Texts();
    for (const BoxWatcher::Seen& seen : boxes.seen)
        EXPECT_EQ(seen.caption, "ERROR");
}

// On the MPEG-4 profile (320x240) from a 720x576 source: crop bands are held to
// the source they cut, not to the output; pads go around the output picture.
TEST_F(WizardRealInput, CropCutsTheSourceAndPadsGoAroundThePicture)
{
    std::unique_ptr<VobInfo> job = PlainJob("MPEG-4 Video Format");
    Open(*job);
    ShowTabByMouse(1);
    // The MPEG-4 profile sets 320x240, while the source is 720x576.
    ASSERT_EQ(Size(Working()), "320x240");
    // Bands of 200 each side leave 720 - 400 = 320 of the source width, so the crop is checked
    // against the source and accepted. Pads of 400 each side around the 320-wide picture are
    // accepted as well.
    ClickAndType("CropEdit", "200;0;200;0");
    QTest::keyClick(W("CropEdit"), Qt::Key_Tab);
    ClickAndType("PadEdit", "400;0;400;0");
    QTest::keyClick(W("PadEdit"), Qt::Key_Tab);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.Texts();
    EXPECT_EQ(Bands(Working()), "200;0;200;0");
    EXPECT_EQ(Pads(Working()), "400;0;400;0");
    // MPEG-4 codes at most 8191 a side.
    ClickAndType("PadEdit", "4000;0;4000;0");
    QTest::keyClick(W("PadEdit"), Qt::Key_Tab);
    Settle();
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.Texts();
    EXPECT_EQ(boxes.seen[0].text.rfind("Invalidate Pad value!", 0), 0u);
    EXPECT_EQ(Pads(Working()), "400;0;400;0");
    // The pads are set back to zero before Finish, so the run below checks the crop alone.
    ClickAndType("PadEdit", "0;0;0;0");
    QTest::keyClick(W("PadEdit"), Qt::Key_Tab);
    ClickButton("FinishBtn");
    Settle();
    ASSERT_FALSE(form->isVisible()) << boxes.Texts();
    EXPECT_EQ(Bands(job->opt_block), "200;0;200;0");

    // The run cuts the source: 320x576 of it, scaled to 320x240.
    const EncodeJobResult result = Convert(*job, 10);
    ASSERT_EQ(result.code, 0) << result.text;
    std::map<std::string, std::string> probe = ProbeAll(job->opt_block.output_file);
    EXPECT_EQ(probe["video.width"], "320");
    EXPECT_EQ(probe["video.height"], "240");
    // Bands that leave nothing of this source are refused by the run.
    ASSERT_TRUE(SetCropBands(job->opt_block, "360;0;360;0"));
    const EncodeJobResult refused = Convert(*job, 10);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.text.find("720x576 source"), std::string::npos) << refused.text;
}

// ---- the main window with the real wizard ----------------------------------------

// The main window with the program's seams: a new source opens the wizard;
// Properties on two rows: the wizard edits the first job, the second takes
// its options and keeps its own output name; "About" opens the about box.
TEST_F(WizardTest, PropertiesOnTwoRowsCopiesTheOptions)
{
    // A main window built on the program's own seams and scripted dialogs, with an empty mount
    // list and a default output folder in the temporary folder.
    MainWindowSeams seams;  // the program's own windows
    ScriptedDialogs dialogs;
    MainWindowSetup setup;
    setup.seams = &seams;
    setup.dialogs = &dialogs;
    setup.default_output_folder = out / "Videos";
    setup.tick = 0;
    setup.roots.mountInfo = out.Write("mountinfo", "");
    TPivroDVDMainForm window(setup);
    window.show();
    QApplication::processEvents();
    for (const char* source : {"ps_mpeg2.mpg", "ps_mpeg1.mpg"}) {
        ASSERT_TRUE(FixtureExists(source));
        // Registered before OpenSource, because opening a source shows the wizard modally. The
        // handler presses Finish so each source becomes a job.
        WhenModal<TSarnevoOutputOptionForm>(
            [](TSarnevoOutputOptionForm* w) { Click(w->findChild<QPushButton*>("FinishBtn")); });
        ASSERT_GE(window.OpenSource(FixturePath(source)), 0);
    }
    auto* list = window.findChild<QTreeWidget*>("VobListView");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The second job's output name is taken before Properties, to show it is kept.
    const std::string second = window.Jobs().job(1)->opt_block.output_file;
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    // Properties on both rows opens the wizard on the first job. The size and bit rate typed here
    // are copied to the second job, which keeps its own output name.
    WhenModal<TSarnevoOutputOptionForm>([](TSarnevoOutputOptionForm* w) {
        Click(w->findChild<QPushButton*>("NextBtn"));
        w->findChild<QTabWidget*>("OutputPageControl")->setCurrentIndex(1);
        TypeInto(w->findChild<QComboBox*>("FrameSizeComboBox"), "480x272");
        TypeInto(w->findChild<QComboBox*>("BitrateComboBox"), "900");
        Click(w->findChild<QPushButton*>("FinishBtn"));
    });
    window.findChild<QAction*>("PropertiesMenuItem")->trigger();
    for (int row : {0, 1}) {
        const OPT_BLOCK& r = window.Jobs().job(row)->opt_block;
        EXPECT_EQ(Size(r), "480x272") << row;
        EXPECT_EQ(r.video_bit_rate, 900000) << row;
    }
    EXPECT_EQ(window.Jobs().job(1)->opt_block.output_file, second);
    EXPECT_NE(window.Jobs().job(0)->opt_block.output_file, second);

    // "About" shows the about box.
    bool shown = false;
    // The about box's title is checked while it is open, then it is closed, and the trigger
    // returns once it has closed.
    WhenModal<TAboutForm>([&shown](TAboutForm* about) {
        shown = about->windowTitle() == "Vantrelo";
        Click(about->findChild<QPushButton*>("CloseBtn"));
    });
    window.findChild<QAction*>("About1")->trigger();
    EXPECT_TRUE(shown);
}

}  // namespace

#include "options_wizard_test.moc"
