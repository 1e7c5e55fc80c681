// The main window driven offscreen through its real widgets: opening the
// fixture DVD, program streams, files that are no source, optical discs of a
// fake mount table and dropped files; the menus' enables and marks for no,
// one and two selected rows; profile, properties and single-setting changes
// on the selected rows; deleting; batch conversion with failures and stops;
// free names for two rows of one output file; clip, help, folders and the
// other windows.
// Pictures of the window go to the build tree's screens/ folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/user_settings.h"
#include "app/gui/about_box/about_box.h"
#include "app/gui/codec_log_window/codec_log_window.h"
#include "app/gui/conversion_window/conversion_window.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "app/gui/output_setting/output_setting.h"
#include "app/gui/psp_window/psp_window.h"
#include "platform/keystore.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

// Records the addresses the window hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every address handed to Open, in call order; tests compare its size and entries after
    // triggering Help, Support, Home and the output folder.
    std::vector<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by its name "Open" with one QUrl, so it must
    // stay a public slot with exactly this name and signature.
    void Open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// The warning Clip gives when no row is selected; compared against the last recorded box.
const char* const kNoSelectionText =
    "There is no selected DVD video item to clip and convert! Please select DVD video item!";

// lsdvd's report of a title: its length (hh:mm:ss) and its stream counts.
struct LsdvdTitle {
    // Eight characters cut from the title line, as hh:mm:ss; stays empty when lsdvd cannot run or
    // has no line for the title, which callers assert against.
    std::string length;
    // Stays -1 when the count cannot be read, so a later size assertion fails rather than passing
    // on zero.
    int audio = -1;
    int subpictures = -1;
};
// Runs lsdvd on the disc folder, finds the line that starts with the two-digit title key, and
// reads the length and stream counts from that one line; for title 1 the key is "Title: 01,
// Length: ".
LsdvdTitle ReadLsdvdTitle(const std::string& dvd, int title)
{
    LsdvdTitle result;
    std::string text;
    // Without the tool or its output the result keeps its defaults: an empty length and -1 counts.
    if (!RunTool({"lsdvd", dvd}, &text))
        return result;
    // The key is at most about twenty characters for a two-digit title, well inside 32 bytes.
    char key[32];
    std::snprintf(key, sizeof key, "Title: %02d, Length: ", title);
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return result;
    // The line ends at the next newline, so counts are read only from this title's line and not
    // from the ones that follow.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The length starts right after the key text and is taken as exactly eight characters.
    result.length = line.substr(std::strlen(key), 8);
    // Each count is scanned from where its label starts on the line.
    std::sscanf(line.c_str() + line.find("Audio streams:"), "Audio streams: %d", &result.audio);
    std::sscanf(line.c_str() + line.find("Subpictures:"), "Subpictures: %d", &result.subpictures);
    return result;
}

// Each test gets a fresh temporary home, recording host, seams, scripted dialogs and URL recorder;
// the window is built lazily by Window(), so a test can change setup (mount table, seams) before
// the first call.
class MainWindowTest : public ::testing::Test {
protected:
    // Runs before any window exists, so everything the window reads at construction (settings,
    // cache folder, mount table) already points into the temporary home.
    void SetUp() override
    {
        KeyStoreUseMemory();
        HostClearLastError();
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        // The window gets the recording seams and scripted dialogs through setup;
        // TheProgramsOwnWindowsOpen clears seams to get the program's own windows.
        setup.seams = &seams;
        setup.dialogs = &dialogs;
        setup.default_output_folder = home / "Videos";
        // A fixed tick makes the clock-chosen first-start skin repeatable; the empty-window test
        // expects skin 0.
        setup.tick = 0;
        // An empty mount table means no optical disc; tests that need discs overwrite mountInfo
        // before calling Window().
        setup.roots.mountInfo = home.Write("mountinfo", "");
        // Addresses of these three schemes go to the recorder's Open slot instead of a desktop
        // program.
        for (const char* scheme : {"file", "mailto", "https"})
            QDesktopServices::setUrlHandler(scheme, &urls, "Open");
    }
    // The window is destroyed first, while the URL handlers and the engine are still in place for
    // anything it does on the way out.
    void TearDown() override
    {
        window.reset();
        // QDesktopServices keeps a pointer to the recorder, which dies with the fixture, so the
        // handlers must be removed here.
        for (const char* scheme : {"file", "mailto", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
        EngineClose();
    }

    // Builds, shows and lays out the window on first use; processEvents lets the widgets settle
    // before tests look them up. Later calls return the same window.
    TPivroDVDMainForm& Window()
    {
        if (!window) {
            window = std::make_unique<TPivroDVDMainForm>(setup);
            window->show();
            QApplication::processEvents();
        }
        return *window;
    }
    // Widgets and actions are found by object name, so renaming them in the window breaks these
    // lookups.
    QTreeWidget* List() { return Window().findChild<QTreeWidget*>("VobListView"); }
    QComboBox* Profiles() { return Window().findChild<QComboBox*>("OutputProfileComboBox"); }
    // The place of the named profile in the table, which the profile box and
    // the output type menu list in order.
    int ProfileRow(const char* name)
    {
        // An unknown name records a failure and gives -1.
        const OutputProfile* profile = FindOutputProfile(name);
        EXPECT_TRUE(profile) << name;
        // The row is the pointer distance from the table's start, which matches the combo box
        // index and the output type menu's action index.
        return profile ? static_cast<int>(profile - OutputProfileTable) : -1;
    }
    QAction* Action(const char* name)
    {
        // A missing action records a failure naming it.
        QAction* action = Window().findChild<QAction*>(name);
        EXPECT_TRUE(action) << name;
        return action;
    }
    QMenu* Menu(const char* name) { return Window().findChild<QMenu*>(name); }
    int Rows() { return List()->topLevelItemCount(); }
    // The four columns are file name, target profile, duration and destination file name.
    std::vector<std::string> RowTexts(int row)
    {
        std::vector<std::string> texts;
        for (int column = 0; column < 4; ++column)
            texts.push_back(List()->topLevelItem(row)->text(column).toStdString());
        return texts;
    }
    // Opens a file through File, Open ..., as the file dialog answers.
    void OpenFile(const std::string& path)
    {
        // The scripted file dialog answers with this path; an empty path stands for a cancelled
        // dialog.
        dialogs.source = path;
        Action("Open1")->trigger();
    }
    void Select(std::initializer_list<int> rows)
    {
        // Clearing first makes the selection exactly the given rows.
        List()->clearSelection();
        for (int row : rows)
            List()->topLevelItem(row)->setSelected(true);
    }
    std::string Fixture(const std::string& name)
    {
        // A missing fixture records a failure but still yields its path.
        EXPECT_TRUE(FixtureExists(name));
        return FixturePath(name);
    }
    std::string PalIfo() { return Fixture("dvd_pal") + "/VIDEO_TS/VTS_01_0.IFO"; }
    // Opens the PAL title set and the two program streams.
    void OpenThree()
    {
        OpenFile(Fixture("ps_mpeg2.mpg"));
        OpenFile(Fixture("ps_mpeg1.mpg"));
        OpenFile(PalIfo());
        ASSERT_EQ(Rows(), 3);
    }
    // Only valid once at least one box has been recorded.
    const std::string& LastBoxText() { return host.boxes.back().text; }
    // Drags local files or folders onto the window and drops them.
    void Drop(const std::vector<std::string>& paths)
    {
        // The mime data outlives both events, which only borrow it.
        QMimeData mime;
        QList<QUrl> dropped;
        for (const std::string& path : paths)
            dropped.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        mime.setUrls(dropped);
        // The drag must be accepted at enter, or the window would not get the drop.
        QDragEnterEvent enter(QPoint(20, 80), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Window(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(20, 80), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Window(), &drop);
        // Lets any work the drop queued finish before the test checks the rows.
        QApplication::processEvents();
    }

    // The host records boxes instead of showing them, except where a test installs RealBoxes.
    RecordingHost host;
    TempFolder home;
    RecordingSeams seams;
    ScriptedDialogs dialogs;
    UrlRecorder urls;
    // setup holds pointers to seams and dialogs; declaring it after them means it is destroyed
    // first.
    MainWindowSetup setup;
    // Declared last, so destroyed first even if TearDown did not run.
    std::unique_ptr<TPivroDVDMainForm> window;
};

TEST_F(MainWindowTest, EmptyWindowAtFirstStart)
{
    // The first call builds the window with the first-start settings of SetUp.
    TPivroDVDMainForm& w = Window();
    EXPECT_EQ(w.windowTitle(), "Vantrelo");
    QTreeWidget* list = List();
    ASSERT_TRUE(list);
    const char* columns[] = {"DVD File name", "Target", "Duration", "Destination File name"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(list->headerItem()->text(c).toStdString(), columns[c]);
    // Extended selection lets tests pick several rows for Delete, Properties and the menus.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    QComboBox* profiles = Profiles();
    // One combo entry per profile table row, in the same order, and the output type menu mirrors
    // it.
    ASSERT_EQ(profiles->count(), kOutputProfileCount);
    EXPECT_EQ(profiles->itemText(0), "MPEG-4 Video Format (*.mp4)");
    EXPECT_EQ(profiles->currentIndex(), 0);
    EXPECT_EQ(Menu("OutputTypeMenu")->actions().size(), kOutputProfileCount);

    // With no rows, Delete and Properties are off while Open stays on.
    EXPECT_FALSE(Action("DeleteBtn")->isEnabled());
    EXPECT_FALSE(Action("PropertyBtn")->isEnabled());
    EXPECT_FALSE(Action("BurnVCDBtn")->isVisible());
    EXPECT_TRUE(Action("bsSkinButton1")->isEnabled());
    // Each of the three option entries must exist and be hidden; the found flag tells a missing
    // entry apart from a hidden one.
    for (const char* hidden : {"Choose output frame rate", "Choose Split mode", "Choose Convert Ratio"}) {
        bool found = false;
        for (QAction* entry : Menu("Option1")->actions())
            if (entry->text() == hidden) {
                found = true;
                EXPECT_FALSE(entry->isVisible()) << hidden;
            }
        EXPECT_TRUE(found) << hidden;
    }

    // First start: the skin by the clock, written back; the output folder made.
    KeyValue skin;
    // First start writes the chosen skin back to the user settings key.
    ASSERT_TRUE(RegQueryValue(Hive::User, kUserSettingsKey, kSkinNameValue, &skin));
    EXPECT_EQ(skin.data, "Morden");
    EXPECT_EQ(CurrentSkin(), 0);
    EXPECT_EQ(w.OutputFolder(), home / "Videos");
    // The default output folder is created at start, not at first conversion.
    EXPECT_TRUE(std::filesystem::is_directory(home / "Videos"));
    EXPECT_EQ(OutputNameContext().OutputFolder, home / "Videos");

    // Hints go to the status bar's first panel.
    QStatusTipEvent tip("Open DVD Video Files ...");
    // A status tip sent to the window lands in the status bar's first panel.
    QApplication::sendEvent(&w, &tip);
    EXPECT_EQ(w.findChild<QLabel*>("TotalStatusPanel")->text(), "Open DVD Video Files ...");
    ASSERT_TRUE(w.findChild<QProgressBar*>("MainGauge"));
    ASSERT_TRUE(w.findChild<QLabel*>("CapacityText"));

    // No optical disc mounted: "Open DVD Root" adds nothing and says why.
    Action("bsSkinButton2")->trigger();
    EXPECT_EQ(Rows(), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "WARNING");
    // Cleared so later checks in this test see only new boxes.
    host.boxes.clear();
    EXPECT_TRUE(seams.wizard_calls.empty());
    EXPECT_TRUE(profiles->isVisible());  // the box fits on the tool bar
    SaveScreen(&w, "main_window_empty");
}

TEST_F(MainWindowTest, OpeningTheFixtureTitleSetGivesOneRow)
{
    // lsdvd's title length is the reference for the Duration column.
    const std::string dvd = Fixture("dvd_pal");
    const LsdvdTitle title = ReadLsdvdTitle(dvd, 1);
    ASSERT_FALSE(title.length.empty());
    const int vcd = ProfileRow("VideoCD Format");
    // With no rows the profile change touches no job, but the next opened job takes this profile,
    // as its Target and extension show.
    Profiles()->setCurrentIndex(vcd);  // no row: changes no job
    // The wizard is answered once with OK, and the edit is applied to the job, so the job ends
    // with audio track 1.
    seams.wizard_answers = {true};
    seams.wizard_edit = [](VobInfo& job) { job.input_settings.AudioTrack = 1; };

    // Opening a source runs the wizard on the new job with no control focused, then adds a
    // checked, selected row.
    OpenFile(PalIfo());
    ASSERT_EQ(Rows(), 1);
    const OutputProfile& profile = OutputProfileTable[vcd];
    EXPECT_EQ(RowTexts(0), (std::vector<std::string>{"VTS_01_0.IFO", profile.name, title.length,
                                                     std::string("VTS_01_0.") + profile.extension}));
    EXPECT_EQ(List()->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_TRUE(List()->topLevelItem(0)->isSelected());
    ASSERT_EQ(seams.wizard_calls.size(), 1u);
    EXPECT_EQ(seams.wizard_calls[0].source, PalIfo());
    EXPECT_EQ(seams.wizard_calls[0].focus, FocusControl::kNone);
    EXPECT_EQ(Window().Jobs().job(0)->input_settings.AudioTrack, 1);
    // The engine reads the title set's VOB files from number 1.
    const InputSettings& engineFiles = Window().OpenContext().input;
    ASSERT_EQ(engineFiles.FileCount, 1);
    EXPECT_EQ(engineFiles.FileNames[0], dvd + "/VIDEO_TS/VTS_01_1.VOB");
    // The progress controls are unregistered once the open finishes.
    EXPECT_EQ(HostContext().gauge, nullptr);
    EXPECT_EQ(HostContext().label, nullptr);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(Action("DeleteBtn")->isEnabled());
}

TEST_F(MainWindowTest, StreamFileGivesOneRowAndANonSourceNone)
{
    // ffprobe's container duration, formatted as hh:mm:ss, is the reference for the row's
    // duration.
    const std::string mpg = Fixture("ps_mpeg2.mpg");
    std::string probed;
    ASSERT_TRUE(
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mpg}, &probed));
    OpenFile(mpg);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(RowTexts(0)[0], "ps_mpeg2.mpg");
    EXPECT_EQ(RowTexts(0)[2], FormatHms(std::stod(probed)));
    EXPECT_EQ(RowTexts(0)[3], "ps_mpeg2.mp4");

    // A text file is no source: no row is added, the engine shows its own box and the wizard is
    // not run again.
    const std::string notes = home.Write("notes.txt", "shopping list\n");
    OpenFile(notes);
    EXPECT_EQ(Rows(), 1);
    EXPECT_FALSE(host.boxes.empty());  // the engine's own box
    EXPECT_EQ(seams.wizard_calls.size(), 1u);
    EXPECT_EQ(HostContext().gauge, nullptr);
    EXPECT_EQ(HostContext().label, nullptr);

    // An empty answer from the file dialog adds nothing.
    dialogs.source.clear();  // the file dialog cancelled
    Action("Open1")->trigger();
    EXPECT_EQ(Rows(), 1);
}

TEST_F(MainWindowTest, OpenDvdRootAddsTheTitleSetsOfEveryOpticalDisc)
{
    const std::string pal = Fixture("dvd_pal") + "/VIDEO_TS/";
    const std::string ntsc = Fixture("dvd_ntsc") + "/VIDEO_TS/";
    // discA has two title sets, both linked to the PAL fixture, each with one VOB.
    home.Link("discA/VIDEO_TS/VTS_01_0.IFO", pal + "VTS_01_0.IFO");
    home.Link("discA/VIDEO_TS/VTS_01_1.VOB", pal + "VTS_01_1.VOB");
    home.Link("discA/VIDEO_TS/VTS_02_0.IFO", pal + "VTS_01_0.IFO");
    home.Link("discA/VIDEO_TS/VTS_02_1.VOB", pal + "VTS_01_1.VOB");
    // discB uses lower-case names, so the search must not depend on case.
    home.Link("discB/video_ts/vts_01_0.ifo", ntsc + "VTS_01_0.IFO");
    home.Link("discB/video_ts/vts_01_1.vob", ntsc + "VTS_01_1.VOB");
    // disk holds a title set but is mounted as ext4, so it must not be opened.
    home.Link("disk/VIDEO_TS/VTS_01_0.IFO", pal + "VTS_01_0.IFO");
    // Four mounts: the root and disk as ext4, discA as udf and discB as iso9660; only the udf and
    // iso9660 mounts are expected to count as optical discs.
    setup.roots.mountInfo = home.Write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                    "40 22 11:0 / " +
                                                        home / "discA" +
                                                        " ro - udf /dev/sr0 ro\n"
                                                        "41 22 11:1 / " +
                                                        home / "discB" +
                                                        " ro - iso9660 /dev/sr1 ro\n"
                                                        "42 22 8:2 / " +
                                                        home / "disk" + " rw - ext4 /dev/sda2 rw\n");
    const OutputProfile& chosen = *FindOutputProfile("DVD Video Format");
    seams.wizard_answers = {true, true};
    // The edit applies a profile and a bit rate on each disc's first job; the test then expects
    // them on that disc's other jobs.
    seams.wizard_edit = [&](VobInfo& job) {
        RunProfileApply(chosen, &job.opt_block);
        job.opt_block.video_bit_rate = 1111000;
    };

    Action("OpenDVDRoot1")->trigger();
    ASSERT_EQ(Rows(), 3);
    // Three jobs but two wizard runs: one per disc, on its first title set.
    ASSERT_EQ(seams.wizard_calls.size(), 2u);  // once per disc, on its first job
    EXPECT_EQ(seams.wizard_calls[0].source, home / "discA/VIDEO_TS/VTS_01_0.IFO");
    EXPECT_EQ(seams.wizard_calls[1].source, home / "discB/video_ts/vts_01_0.ifo");
    // Disc rows carry the mount folder's name in parentheses.
    EXPECT_EQ(RowTexts(0)[0], "VTS_01_0.IFO (discA)");
    EXPECT_EQ(RowTexts(1)[0], "VTS_02_0.IFO (discA)");
    EXPECT_EQ(RowTexts(2)[0], "vts_01_0.ifo (discB)");
    // The disc's other jobs carry the first one's options with their own output names.
    const VobInfo& second = *Window().Jobs().job(1);
    EXPECT_EQ(second.opt_block.profile_name, chosen.name);
    EXPECT_EQ(second.opt_block.video_bit_rate, 1111000);
    // The copied options keep the job's own source name with the chosen profile's extension.
    EXPECT_EQ(second.opt_block.output_file, home / (std::string("Videos/VTS_02_0.") + chosen.extension));
    EXPECT_EQ(second.output_settings.LastOutput, home / "Videos/VTS_02_0.mpg");
    EXPECT_EQ(RowTexts(1)[1], chosen.name);
    // The selection is the last disc's rows.
    EXPECT_EQ(Window().Jobs().CollectSelectedItems(), std::vector<int>{2});
    EXPECT_TRUE(host.boxes.empty());
    SaveScreen(&Window(), "main_window_three_jobs");
}

TEST_F(MainWindowTest, OpenDvdRootCancelledKeepsEachJobsOwnOptions)
{
    const std::string pal = Fixture("dvd_pal") + "/VIDEO_TS/";
    home.Link("disc/VIDEO_TS/VTS_01_0.IFO", pal + "VTS_01_0.IFO");
    home.Link("disc/VIDEO_TS/VTS_02_0.IFO", pal + "VTS_01_0.IFO");
    setup.roots.mountInfo = home.Write("mountinfo", "40 22 11:0 / " + home / "disc" + " ro - udf /dev/sr0 ro\n");
    // Cancelling the wizard is expected to keep the edit off the disc's other job and leave
    // nothing selected.
    seams.wizard_answers = {false};
    seams.wizard_edit = [](VobInfo& job) { job.opt_block.video_bit_rate = 1; };
    Action("OpenDVDRoot1")->trigger();
    ASSERT_EQ(Rows(), 2);
    EXPECT_NE(Window().Jobs().job(1)->opt_block.video_bit_rate, 1);
    EXPECT_TRUE(Window().Jobs().CollectSelectedItems().empty());
    // No title set's VOB files: no length.
    EXPECT_EQ(RowTexts(0)[2], "N/A");
}

TEST_F(MainWindowTest, DroppingThreeFilesOpensTheFirst)
{
    // Three dropped paths open only the first.
    Drop({Fixture("ps_mpeg2.mpg"), Fixture("ps_mpeg1.mpg"), PalIfo()});
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(RowTexts(0)[0], "ps_mpeg2.mpg");
    EXPECT_EQ(seams.wizard_calls.size(), 1u);

    QMimeData text;
    text.setText("not a file");
    QDragEnterEvent refused(QPoint(20, 80), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts refused, so accepted afterwards would mean the window took plain text.
    refused.setAccepted(false);
    QApplication::sendEvent(&Window(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// A folder dropped on the window opens as a disc: a VIDEO_TS folder, or the
// folder that holds one, gives a job per title set (before, "Unable to read
// from .../VIDEO_TS"); a folder without title sets says so.
TEST_F(MainWindowTest, DroppedFoldersOpenTheirTitleSets)
{
    const std::string pal = Fixture("dvd_pal") + "/VIDEO_TS/";
    home.Link("copy/VIDEO_TS/VTS_01_0.IFO", pal + "VTS_01_0.IFO");
    home.Link("copy/VIDEO_TS/VTS_01_1.VOB", pal + "VTS_01_1.VOB");
    home.Link("copy/VIDEO_TS/VTS_02_0.IFO", pal + "VTS_01_0.IFO");
    home.Link("copy/VIDEO_TS/VTS_02_1.VOB", pal + "VTS_01_1.VOB");
    home.Write("empty/notes.txt", "no disc here");
    seams.wizard_answers = {true, true};
    // Dropping the VIDEO_TS folder itself gives one row per title set and one wizard run.
    Drop({home / "copy/VIDEO_TS"});
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(RowTexts(0)[0], "VTS_01_0.IFO");
    EXPECT_EQ(RowTexts(1)[0], "VTS_02_0.IFO");
    EXPECT_EQ(Window().Jobs().job(1)->source_path, home / "copy/VIDEO_TS/VTS_02_0.IFO");
    EXPECT_EQ(seams.wizard_calls.size(), 1u) << "the wizard runs once, on the first title set";
    // Dropping the folder that holds VIDEO_TS opens the same two sets again, so rows go from 2 to
    // 4 with no box.
    Drop({home / "copy/"});
    EXPECT_EQ(Rows(), 4);
    // The streamed box text is only evaluated when the expectation fails, when at least one box
    // exists.
    EXPECT_TRUE(host.boxes.empty()) << LastBoxText();

    // A folder without title sets adds no row and gives exactly one box naming the folder.
    Drop({home / "empty"});
    EXPECT_EQ(Rows(), 4);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(LastBoxText(), "There is no DVD video title set (VIDEO_TS/VTS_xx_0.IFO) in " + home / "empty" + "!");
}

// Open Disc without a disc, Convert without a checked row and Help without a
// browser each say why in a box, shown for real and answered with the mouse;
// the buttons are clicked with the mouse.
TEST_F(MainWindowTest, ActionsThatCannotRunSayWhy)
{
    QToolBar* tools = Window().findChild<QToolBar*>("ToolBar");
    ASSERT_TRUE(tools);
    // Boxes are shown for real and answered; their texts and captions are kept in order.
    RealBoxes boxes("main_window_says_why");
    // Clicking the widget the tool bar made for the action goes through the same path as a user
    // click.
    ClickButton(tools->widgetForAction(Action("bsSkinButton2")));
    ClickButton(tools->widgetForAction(Action("ConvertWizBtn")));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "There is no DVD disc in the drives! Please insert a DVD video disc, or open a copied "
                              "disc's VIDEO_TS folder by dropping it on this window.");
    EXPECT_EQ(boxes.texts[1], "There is no checked DVD video item to convert! Please check DVD video item!");
    EXPECT_EQ(boxes.captions[1], "WARNING");
    EXPECT_TRUE(seams.conversions.empty());

    // No program takes the help page: no handler, and no xdg-open on the path.
    for (const char* scheme : {"file", "mailto", "https"})
        QDesktopServices::unsetUrlHandler(scheme);
    // PATH is saved, or empty if unset, so it can be put back.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (home / "nothing").c_str(), 1);
    Action("Help2")->trigger();
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_TRUE(boxes.texts[2].startsWith("No program could be started to open ")) << boxes.texts[2].toStdString();
    EXPECT_TRUE(boxes.texts[2].contains("kestomar-help.html"));
}

// Long texts are cut in the middle, whole in their tooltips: the Target
// column, the profile box (whose list shows 16 entries at a time).
TEST_F(MainWindowTest, LongTextsAreCutInTheMiddleWithWholeTooltips)
{
    // A long profile name gives a Target text to elide.
    Profiles()->setCurrentIndex(ProfileRow("AVI - Audio-Video Interleaved"));
    OpenFile(Fixture("ps_mpeg2.mpg"));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(RowTexts(0)[1], "AVI - Audio-Video Interleaved");
    EXPECT_EQ(List()->textElideMode(), Qt::ElideMiddle);
    const QRect target = List()->visualItemRect(List()->topLevelItem(0));
    // Twenty pixels into the Target column, on the first row's centre line.
    const int column = List()->header()->sectionPosition(1) + 20;
    EXPECT_EQ(
        ShowTooltip(List()->viewport(), QPoint(column, target.center().y()), &Window(), "main_window_target_tooltip"),
        "AVI - Audio-Video Interleaved");

    EXPECT_EQ(ShowTooltip(Profiles(), Profiles()->rect().center(), &Window(), "main_window_profile_tooltip"),
              "AVI - Audio-Video Interleaved (*.avi)");
    Profiles()->showPopup();
    QApplication::processEvents();
    QAbstractItemView* popup = Profiles()->view();
    // Visible entries are the viewport height divided by one row's height; a 320-pixel viewport
    // with 20-pixel rows gives 16.
    const int shown = popup->viewport()->height() / popup->sizeHintForRow(0);
    EXPECT_EQ(shown, 16) << "of " << Profiles()->count();
    // The open list shows every name whole.
    for (int i = 0; i < Profiles()->count(); ++i)
        EXPECT_LE(popup->fontMetrics().horizontalAdvance(Profiles()->itemText(i)), popup->viewport()->width() - 8)
            << Profiles()->itemText(i).toStdString();
    SaveScreen(popup->window(), "main_window_profile_list");
    Profiles()->hidePopup();
}

TEST_F(MainWindowTest, MenusFollowTheSelection)
{
    OpenFile(PalIfo());
    OpenFile(Fixture("ps_mpeg1.mpg"));
    const LsdvdTitle title = ReadLsdvdTitle(Fixture("dvd_pal"), 1);
    // Actions that need a selected row; each case checks them against the selection.
    const char* jobEntries[] = {"DeleteMenuItem",      "OutputFileMenuItem",  "PropertiesMenuItem",
                                "Setoutputframesize1", "Setoutputframerate1", "Setoutputaudisosmaplesrate1",
                                "Gotooutputfolder1",   "ClipMenuItem"};
    const struct {
        std::vector<int> selected;
        bool job_entries;
        bool track_menus;
    } cases[] = {{{}, false, false}, {{0}, true, true}, {{0, 1}, true, false}};
    for (const auto& c : cases) {
        List()->clearSelection();
        for (int row : c.selected)
            List()->topLevelItem(row)->setSelected(true);
        // Runs the menu rules without showing the popup.
        Window().VobPopupMenuPopup();
        for (const char* name : jobEntries)
            EXPECT_EQ(Action(name)->isEnabled(), c.job_entries) << name << " " << c.selected.size();
        EXPECT_EQ(Menu("OutputTypeMenu")->menuAction()->isEnabled(), c.job_entries);
        EXPECT_EQ(Menu("AudioMenu")->menuAction()->isEnabled(), c.track_menus);
        EXPECT_EQ(Menu("SubtitleMenu")->menuAction()->isEnabled(), c.track_menus);
        EXPECT_TRUE(Action("AddFile1")->isEnabled());
        EXPECT_TRUE(Action("ConvertMenuItem")->isEnabled());
        // Add File and Convert stay on in every case, Delete follows the selection.
        EXPECT_EQ(Action("DeleteBtn")->isEnabled(), !c.selected.empty());
    }

    // One row of the title set: its streams as lsdvd counts them, the first marked.
    Select({0});
    VobInfo& job = *Window().Jobs().job(0);
    // Out-of-range split mode and frame rate are set before the popup opens; opening it is
    // expected to bring them to 3 and 2.
    job.output_settings.SplitMode = 5;
    job.input_settings.FrameRate = -1;
    QMenu* popup = Window().VobPopupMenu();
    popup->popup(Window().mapToGlobal(QPoint(60, 120)));  // opening runs the menu rules
    SaveScreen(popup, "main_window_popup");
    popup->hide();
    EXPECT_EQ(job.output_settings.SplitMode, 3);
    EXPECT_EQ(job.input_settings.FrameRate, 2);
    const QList<QAction*> audio = Menu("AudioMenu")->actions();
    const QList<QAction*> subtitles = Menu("SubtitleMenu")->actions();
    ASSERT_EQ(audio.size(), title.audio);
    // One subtitle entry per subpicture plus a leading None, which starts checked.
    ASSERT_EQ(subtitles.size(), title.subpictures + 1);
    EXPECT_EQ(subtitles[0]->text(), "None");
    EXPECT_TRUE(subtitles[0]->isChecked());
    for (int i = 0; i < title.audio; ++i) {
        // Audio entries are the title's audio names in order, the first one checked.
        EXPECT_EQ(audio[i]->text().toStdString(), job.title_table.Titles[0].AudioNames[i]);
        EXPECT_EQ(audio[i]->isChecked(), i == 0);
    }
    const QList<QAction*> profiles = Menu("OutputTypeMenu")->actions();
    for (int i = 0; i < profiles.size(); ++i)
        EXPECT_EQ(profiles[i]->isChecked(), i == 0) << i;

    // Picking audio 2 and subtitle 1 writes the job's tracks; reopening the option menu must keep
    // them checked.
    audio[2]->trigger();
    subtitles[1]->trigger();
    EXPECT_EQ(job.input_settings.AudioTrack, 2);
    EXPECT_EQ(job.input_settings.Subtitle, 1);
    Menu("Option1")->popup(Window().mapToGlobal(QPoint(60, 20)));
    SaveScreen(Menu("Option1"), "main_window_option_menu");
    Menu("Option1")->hide();
    EXPECT_TRUE(Menu("AudioMenu")->actions()[2]->isChecked());
    EXPECT_TRUE(Menu("SubtitleMenu")->actions()[1]->isChecked());
}

TEST_F(MainWindowTest, ProfileChangesApplyToTheSelectedRowsOnly)
{
    OpenFile(Fixture("ps_mpeg2.mpg"));
    OpenFile(Fixture("ps_mpeg1.mpg"));
    // The first table profile is what every new job gets.
    const std::string first = OutputProfileTable[0].name;  // what a new job gets

    List()->clearSelection();
    // With no row selected, changing the box changes no row.
    Profiles()->setCurrentIndex(ProfileRow("MPEG-1 Video Format"));  // no selection: no job changes
    EXPECT_EQ(RowTexts(0)[1], first);
    EXPECT_EQ(RowTexts(1)[1], first);

    Select({1});
    const OutputProfile& mpeg2 = *FindOutputProfile("MPEG-2 Video Format");
    Profiles()->setCurrentIndex(ProfileRow(mpeg2.name));
    EXPECT_EQ(RowTexts(0)[1], first);
    EXPECT_EQ(RowTexts(1)[1], mpeg2.name);
    // The selected row's destination takes the new profile's extension.
    EXPECT_EQ(RowTexts(1)[3], std::string("ps_mpeg1.") + mpeg2.extension);

    Select({0, 1});
    const int boxBefore = Profiles()->currentIndex();
    const OutputProfile& archos = *FindOutputProfile("Archos AV700");
    // The output type menu applies to every selected row.
    Menu("OutputTypeMenu")->actions()[ProfileRow(archos.name)]->trigger();
    EXPECT_EQ(RowTexts(0)[1], archos.name);
    EXPECT_EQ(RowTexts(1)[1], archos.name);
    EXPECT_EQ(Profiles()->currentIndex(), boxBefore);  // the menus leave the box alone

    // Selecting a row moves the box to its profile without applying anything.
    Window().Jobs().job(0)->opt_block.profile_name = "iPod MPEG-4 Movie";
    Select({0});
    EXPECT_EQ(Profiles()->currentIndex(), ProfileRow("iPod MPEG-4 Movie"));
    EXPECT_EQ(Window().Jobs().job(1)->opt_block.profile_name, archos.name);
    EXPECT_EQ(Window().Jobs().job(0)->opt_block.output_file,
              home / (std::string("Videos/ps_mpeg2.") + archos.extension));
}

TEST_F(MainWindowTest, PropertiesCopyTheFirstJobsOptionsToTheOtherSelectedJobs)
{
    OpenFile(Fixture("ps_mpeg2.mpg"));
    OpenFile(Fixture("ps_mpeg1.mpg"));
    OpenFile(PalIfo());
    const OutputProfile& profile = *FindOutputProfile("Archos AV500/GMini402");
    // Properties runs the wizard on the first selected job and copies the result to the other
    // selected jobs.
    Select({0, 2});
    seams.wizard_answers = {true};
    seams.wizard_edit = [&](VobInfo& job) {
        RunProfileApply(profile, &job.opt_block);
        job.opt_block.video_bit_rate = 2345000;
    };
    Action("PropertyBtn")->trigger();
    // Three wizard runs from opening plus one for Properties, on row 0's source.
    ASSERT_EQ(seams.wizard_calls.size(), 4u);
    EXPECT_EQ(seams.wizard_calls.back().source, Fixture("ps_mpeg2.mpg"));
    JobList& jobs = Window().Jobs();
    EXPECT_EQ(jobs.job(2)->opt_block.profile_name, profile.name);
    EXPECT_EQ(jobs.job(2)->opt_block.video_bit_rate, 2345000);
    // The copy keeps each job's own source file and destination name.
    EXPECT_EQ(jobs.job(2)->opt_block.source_file, PalIfo());
    EXPECT_EQ(RowTexts(2)[3], std::string("VTS_01_0.") + profile.extension);
    EXPECT_EQ(RowTexts(0)[1], profile.name);
    EXPECT_NE(jobs.job(1)->opt_block.video_bit_rate, 2345000);  // not selected

    // Cancel changes nothing; a single setting copies only that setting.
    seams.wizard_answers = {false};
    Action("PropertiesMenuItem")->trigger();
    EXPECT_EQ(jobs.job(2)->opt_block.video_bit_rate, 2345000);
    seams.wizard_answers = {true};
    // The edit changes frame size and bit rate, but the frame size entry is expected to copy only
    // the size.
    seams.wizard_edit = [](VobInfo& job) {
        job.opt_block.frame_width = 352;
        job.opt_block.frame_height = 288;
        job.opt_block.video_bit_rate = 7;
    };
    Action("Setoutputframesize1")->trigger();
    // Each single-setting entry opens the wizard focused on its own control.
    EXPECT_EQ(seams.wizard_calls.back().focus, FocusControl::kFrameSize);
    EXPECT_EQ(jobs.job(2)->opt_block.frame_width, 352);
    EXPECT_EQ(jobs.job(2)->opt_block.frame_height, 288);
    EXPECT_EQ(jobs.job(2)->opt_block.video_bit_rate, 2345000);
    Action("Setoutputaudisosmaplesrate1")->trigger();
    EXPECT_EQ(seams.wizard_calls.back().focus, FocusControl::kSampleRate);
    Action("Setoutputframerate1")->trigger();
    EXPECT_EQ(seams.wizard_calls.back().focus, FocusControl::kFrameRate);
}

TEST_F(MainWindowTest, DeleteReleasesTheSelectedJobs)
{
    // Three rounds of opening and deleting everything check that the jobs are released and the
    // list can be filled again.
    for (int round = 0; round < 3; ++round) {
        OpenFile(PalIfo());
        OpenFile(Fixture("ps_mpeg1.mpg"));
        Select({0, 1});
        Action("DeleteBtn")->trigger();
        ASSERT_EQ(Rows(), 0);
        ASSERT_EQ(Window().Jobs().size(), 0);
    }
    OpenThree();
    Select({0, 2});
    // Deleting rows 0 and 2 leaves the middle row with its own job.
    Action("DeleteMenuItem")->trigger();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(RowTexts(0)[0], "ps_mpeg1.mpg");
    EXPECT_EQ(Window().Jobs().job(0)->source_path, Fixture("ps_mpeg1.mpg"));
    // With no row left, Delete and Properties turn off again.
    EXPECT_FALSE(Action("DeleteBtn")->isEnabled());
    EXPECT_FALSE(Action("PropertyBtn")->isEnabled());
}

TEST_F(MainWindowTest, BatchSaysDoneOnlyWhenEveryJobConverted)
{
    OpenThree();
    // Every checked row is converted as a batch, then one information box says done.
    Action("ConvertWizBtn")->trigger();
    ASSERT_EQ(seams.conversions.size(), 3u);
    for (const ConversionCall& call : seams.conversions)
        EXPECT_TRUE(call.batch);
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(LastBoxText(), "Converting Done!");
    EXPECT_EQ(host.boxes.back().caption, "Information");

    // A failure is named with its reason.
    seams.conversions.clear();
    // The second outcome carries a failure reason; the final box must name the file and reason and
    // not say done.
    seams.outcomes = {{}, {false, true, "Could not open the output file"}, {}};
    Action("ConvertMenuItem")->trigger();
    EXPECT_EQ(seams.conversions.size(), 3u);
    EXPECT_EQ(LastBoxText().find("Converting Done!"), std::string::npos);
    EXPECT_NE(LastBoxText().find("ps_mpeg1.mpg: Could not open the output file"), std::string::npos) << LastBoxText();

    // Stopped at the second job: the third is not converted and nothing is said.
    seams.conversions.clear();
    const std::size_t boxes = host.boxes.size();
    // The second outcome stops the batch, so the third job is not converted and no box is added.
    seams.outcomes = {{}, {true, false, {}}};
    Action("ConvertWizBtn")->trigger();
    EXPECT_EQ(seams.conversions.size(), 2u);
    EXPECT_EQ(host.boxes.size(), boxes);

    // Unchecked rows are left out; no checked row: nothing converted, and a box says why.
    seams.conversions.clear();
    // Unchecked rows are skipped, so the second conversion is the title set of row 2.
    List()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    Action("ConvertWizBtn")->trigger();
    ASSERT_EQ(seams.conversions.size(), 2u);
    EXPECT_EQ(seams.conversions[1].source, PalIfo());
    for (int row : {0, 2})
        List()->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
    seams.conversions.clear();
    const std::size_t before = host.boxes.size();
    // No checked row: nothing converts and a warning says why.
    Action("ConvertWizBtn")->trigger();
    EXPECT_TRUE(seams.conversions.empty());
    ASSERT_EQ(host.boxes.size(), before + 1);
    EXPECT_EQ(LastBoxText(), "There is no checked DVD video item to convert! Please check DVD video item!");
}

// The same title set opened twice: the second row gets a free name when it
// is added; when the user gives it the first row's name again, Convert gives
// it a free name once more and both rows convert, each into a file of its
// own; Clip & Convert checks the row as well. The buttons and the row are
// clicked with the mouse; pictures in screens/.
TEST_F(MainWindowTest, TwoRowsNeverConvertIntoOneFile)
{
    QToolBar* tools = Window().findChild<QToolBar*>("ToolBar");
    ASSERT_TRUE(tools);
    dialogs.source = PalIfo();
    // Two clicks on the open button add the same title set twice.
    for (int i = 0; i < 2; ++i)
        ClickButton(tools->widgetForAction(Action("bsSkinButton1")));
    ASSERT_EQ(Rows(), 2);
    // The second row gets the first name with "_2" added before the extension.
    const std::string first = home / "Videos/VTS_01_0.mp4", second = home / "Videos/VTS_01_0_2.mp4";
    EXPECT_EQ(Window().Jobs().job(0)->opt_block.output_file, first);
    EXPECT_EQ(Window().Jobs().job(1)->opt_block.output_file, second);
    EXPECT_EQ(RowTexts(0)[3], "VTS_01_0.mp4");
    EXPECT_EQ(RowTexts(1)[3], "VTS_01_0_2.mp4");
    SaveScreen(&Window(), "main_window_same_title_twice");

    // Clicks row 1 with the mouse, checks that it alone is selected, then names its output the
    // same as row 0.
    const auto nameSecondRowAsFirst = [&] {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                          List()->visualItemRect(List()->topLevelItem(1)).center());
        ASSERT_EQ(Window().Jobs().CollectSelectedItems(), std::vector<int>{1});
        dialogs.output = first;
        Action("OutputFileMenuItem")->trigger();
        EXPECT_EQ(RowTexts(1)[3], "VTS_01_0.mp4");
    };
    nameSecondRowAsFirst();
    // Convert gives row 1 its free name again, so the two conversions write different files.
    ClickButton(tools->widgetForAction(Action("ConvertWizBtn")));
    ASSERT_EQ(seams.conversions.size(), 2u);
    EXPECT_EQ(seams.conversions[0].output, first);
    EXPECT_EQ(seams.conversions[1].output, second);
    EXPECT_EQ(RowTexts(1)[3], "VTS_01_0_2.mp4");
    EXPECT_EQ(LastBoxText(), "Converting Done!");
    SaveScreen(&Window(), "main_window_free_name_at_convert");

    nameSecondRowAsFirst();
    seams.conversions.clear();
    // Clip on the selected row is expected to free the name the same way before converting.
    ClickButton(tools->widgetForAction(Action("ClipBtn")));
    ASSERT_EQ(seams.conversions.size(), 1u);
    EXPECT_EQ(seams.conversions[0].output, second);
    EXPECT_EQ(RowTexts(1)[3], "VTS_01_0_2.mp4");
}

TEST_F(MainWindowTest, ClipConvertsTheSelectedRowAlone)
{
    OpenThree();
    // With no selection, Clip shows the warning and converts nothing.
    List()->clearSelection();
    Action("ClipBtn")->trigger();
    ASSERT_FALSE(host.boxes.empty());
    EXPECT_EQ(LastBoxText(), kNoSelectionText);
    EXPECT_EQ(host.boxes.back().caption, "WARNING");
    EXPECT_TRUE(seams.conversions.empty());

    Select({1, 2});
    // With two rows selected only the first, row 1, converts, not as a batch, and the selection
    // narrows to it.
    Action("ClipMenuItem")->trigger();
    ASSERT_EQ(seams.conversions.size(), 1u);
    EXPECT_EQ(seams.conversions[0].source, Fixture("ps_mpeg1.mpg"));
    EXPECT_FALSE(seams.conversions[0].batch);
    EXPECT_EQ(Window().Jobs().CollectSelectedItems(), std::vector<int>{1});
}

TEST_F(MainWindowTest, OutputFileAndDefaultOutputFolder)
{
    OpenFile(Fixture("ps_mpeg2.mpg"));
    Select({0});
    dialogs.output = home / "out/film.avi";
    // The output dialog starts at the job's current destination; the answer becomes the row's name
    // and LastOutput.
    Action("OutputFileMenuItem")->trigger();
    EXPECT_EQ(dialogs.output_started_at, home / "Videos/ps_mpeg2.mp4");
    EXPECT_EQ(RowTexts(0)[3], "film.avi");
    EXPECT_EQ(Window().Jobs().job(0)->output_settings.LastOutput, home / "out/film.avi");

    dialogs.folder = home / "films";
    // The folder dialog starts at the current default folder; the new folder is stored in user
    // settings and used for later jobs.
    Action("Choosedefaultoutputdirectory1")->trigger();
    EXPECT_EQ(dialogs.folder_started_at, home / "Videos");
    EXPECT_EQ(Window().OutputFolder(), home / "films");
    KeyValue stored;
    ASSERT_TRUE(RegQueryValue(Hive::User, kUserSettingsKey, kOutputFolderValue, &stored));
    EXPECT_EQ(stored.data, home / "films");
    OpenFile(Fixture("ps_mpeg1.mpg"));
    EXPECT_EQ(Window().Jobs().job(1)->opt_block.output_file, home / "films/ps_mpeg1.mp4");
}

TEST_F(MainWindowTest, HelpFoldersAndAddressesGoToTheDesktop)
{
    // Help, Support and Home each hand one address to the desktop: a local help page, a mailto and
    // an https address.
    Action("Help2")->trigger();
    Action("Support1")->trigger();
    Action("Home1")->trigger();
    // With no job, opening the output folder hands nothing over.
    Action("Gotooutputfolder1")->trigger();  // no job: nothing
    ASSERT_EQ(urls.urls.size(), 3u);
    ASSERT_TRUE(urls.urls[0].isLocalFile());
    QFile help(urls.urls[0].toLocalFile());
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    EXPECT_TRUE(help.readAll().contains("Open DVD Root"));
    EXPECT_EQ(urls.urls[1].scheme(), "mailto");
    EXPECT_EQ(urls.urls[2].scheme(), "https");

    OpenFile(Fixture("ps_mpeg2.mpg"));
    Select({0});
    // With a selected job it opens the default output folder.
    Action("Gotooutputfolder1")->trigger();
    ASSERT_EQ(urls.urls.size(), 4u);
    EXPECT_EQ(urls.urls[3], QUrl::fromLocalFile(QString::fromStdString(home / "Videos")));
}

TEST_F(MainWindowTest, OtherWindowsOpenThroughTheSeams)
{
    // Each action is expected to reach its seam exactly once, the PSP window with the output
    // folder.
    Action("ViewCodecLogs1")->trigger();
    Action("PSPVideoTransfer1")->trigger();
    Action("About1")->trigger();
    EXPECT_EQ(seams.codec_log_shown, 1);
    EXPECT_EQ(seams.psp_folders, std::vector<std::string>{home / "Videos"});
    EXPECT_EQ(seams.about_shown, 1);
}

// The program's own seams (no seams given, as main.cpp starts the window):
// a new source opens the options wizard, Clip & Convert the conversion
// window with the source loaded (and its Output Setting the dialog), and the
// Tools and Help menus the codec log window, the PSP window and the about
// box; no window says it is missing.
// A picture of each goes to screens/.
TEST_F(MainWindowTest, TheProgramsOwnWindowsOpen)
{
    // Without seams the window uses the program's own dialogs.
    setup.seams = nullptr;
    Window();
    std::vector<std::string> shown;
    // Notes the dialog's name, saves a picture and rejects it so the call that opened it returns.
    auto close = [&shown](QDialog* dialog, const char* name) {
        shown.push_back(name);
        SaveScreen(dialog, std::string("program_") + name);
        dialog->reject();
    };
    // Registered before the open, since the wizard is modal and the open waits for it.
    wizard_test::WhenModal<TSarnevoOutputOptionForm>([&](TSarnevoOutputOptionForm* wizard) {
        shown.push_back("options_wizard");
        SaveScreen(wizard, "program_options_wizard");
        wizard_test::Click(wizard->findChild<QPushButton*>("FinishBtn"));
    });
    OpenFile(PalIfo());
    ASSERT_EQ(Rows(), 1);

    Select({0});
    // The conversion window's handler itself registers the output setting handler, so the nested
    // dialog is answered before the window is closed.
    wizard_test::WhenModal<TPivrocastForm>([&](TPivrocastForm* conversion) {
        // The source loads once the window shows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return conversion->Model().EngineUsable(); }, 20000));
        // Its Option > Output Setting opens the dialog.
        wizard_test::WhenModal<TPivroOutputSettingForm>(
            [&](TPivroOutputSettingForm* d) { close(d, "output_setting"); });
        conversion->findChild<QAction*>("OutputSetting1")->trigger();
        close(conversion, "conversion_window");
    });
    Action("ClipMenuItem")->trigger();

    wizard_test::WhenModal<TPSPVideoForm>([&](TPSPVideoForm* psp) { close(psp, "psp_window"); });
    Action("PSPVideoTransfer1")->trigger();
    wizard_test::WhenModal<TAboutForm>([&](TAboutForm* about) { close(about, "about_box"); });
    Action("About1")->trigger();
    EXPECT_EQ(shown, (std::vector<std::string>{"options_wizard", "output_setting", "conversion_window", "psp_window",
                                               "about_box"}));

    // A log line is added so the codec log window has content to show.
    Window().CodecLog().Append("[mpeg1video @ 0x1] a line of the encoder\n");
    Action("ViewCodecLogs1")->trigger();
    // The codec log window is expected as a child of the main window and visible, not modal.
    auto* log = Window().findChild<TZorvikVideoLogForm*>();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    SaveScreen(log, "program_codec_log_window");
    // Any recorded box here means some window reported a problem, so each one fails the test.
    for (const RecordedBox& box : host.boxes)
        ADD_FAILURE() << box.text;
}

}  // namespace

#include "main_window_test.moc"
