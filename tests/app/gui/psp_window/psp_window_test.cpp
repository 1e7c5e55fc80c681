// The PSP video transfer window driven offscreen through its real widgets,
// over a fake sysfs tree and mount table whose player is a temporary folder:
// finding the player, copying a video converted with the PSP profile under
// the player's names with its thumbnail, copying back beside a local file of
// the same name, cancelling a copy half way, deleting, failures, a window
// without a player, and the drive box following the mount table. A picture
// of the window with both lists filled goes to the build tree's screens/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/gui/psp_window/mount_watch.h"
#include "app/gui/psp_window/psp_window.h"
#include "app/psp/psp_names.h"
#include "app/psp/psp_thumbnail.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/fake_removable.h"
#include "tests/support/file_contents.h"
#include "tests/support/profile_convert.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_oracle.h"

namespace fs = std::filesystem;

namespace {

// Every QTRY wait in this file allows 20000 ms, that is 20 seconds.
constexpr int kWaitMs = 20000;

class PspWindowTest : public ::testing::Test {
protected:
    // Three disks are faked: a fixed disk, a removable card reader and the player's disk; the
    // mount table maps partitions to folders by the number pairs given here.
    void SetUp() override
    {
        HostClearLastError();
        local = home / "Videos";
        psp = home / "psp";
        card = home / "card";
        player = psp + "/MP_ROOT/100MNV01";
        fs::create_directories(local);
        fs::create_directories(psp);
        fs::create_directories(card);
        system.AddDisk({"sda", false, "ATA     ", "Fast Disk       ", "8:0", {{"sda1", "8:1"}}});
        system.AddDisk({"sdb", true, "Generic ", "Card Reader     ", "8:16", {{"sdb1", "8:17"}}});
        system.AddDisk(PspDisk("sdc", "8:32", "8:33"));
        PlugPlayer(true);
        // The window is given the fake system's roots when it is first built, so any change to
        // setup has to come before Window().
        setup.roots = system.roots;
    }
    void TearDown() override
    {
        // The copy hook in the cancel test loops while release is false, so release is set before
        // the window is destroyed; otherwise that wait could still be running when the window
        // goes.
        release = true;
        window.reset();
    }

    void PlugPlayer(bool plugged)
    {
        // The card reader's partition is always mounted at card, and the player's partition at psp
        // only when plugged; a window that is already open sees the new table only after its watch
        // is triggered.
        std::vector<FakeMount> mounts = {{"8:17", card, "/dev/sdb1"}};
        if (plugged)
            mounts.push_back({"8:33", psp, "/dev/sdc1"});
        system.SetMounts(mounts);
    }

    // A second of pictures converted with the PSP profile into the local
    // folder, with the thumbnail the driver writes beside it.
    std::string ConvertedVideo(const std::string& name)
    {
        OPT_BLOCK record;
        const std::string file = local + "/" + name;
        // The conversion must succeed and leave a thumbnail file beside the video.
        const EncodeJobResult result = ConvertWithProfile(ProfileNamed("PSP Video Format"), file, record);
        EXPECT_EQ(result.code, 0) << result.text;
        EXPECT_TRUE(fs::exists(ThumbnailPathOf(file)));
        return file;
    }

    TPSPVideoForm& Window()
    {
        // The window is built on first use, so a test can change folders, mounts and setup before
        // it exists; the first call shows it and waits until it is idle.
        if (!window) {
            window = std::make_unique<TPSPVideoForm>(local, setup);
            window->show();
            WaitIdle();
        }
        return *window;
    }
    // QTRY_VERIFY_WITH_TIMEOUT processes events while it polls Idle() and fails the test after
    // kWaitMs.
    void WaitIdle() { QTRY_VERIFY_WITH_TIMEOUT(window->Idle(), kWaitMs); }

    template <typename T> T* Find(const char* name)
    {
        // Going through Window() builds the window if it does not exist yet.
        T* widget = Window().findChild<T*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    QListWidget* LocalList() { return Find<QListWidget>("PSPVideoListBox"); }
    QListWidget* PlayerList() { return Find<QListWidget>("OnPSPListBox"); }
    QComboBox* DriveBox() { return Find<QComboBox>("PSPDriveComboBox"); }
    QPushButton* Button(const char* name) { return Find<QPushButton>(name); }

    std::vector<std::string> Texts(QListWidget* list)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list->count(); ++row)
            texts.push_back(list->item(row)->text().toStdString());
        return texts;
    }
    void Select(QListWidget* list, const std::vector<std::string>& names)
    {
        // Every row whose text is in `names` ends up selected; names not in the list are ignored,
        // and selecting a name twice selects the same row.
        list->clearSelection();
        for (int row = 0; row < list->count(); ++row)
            for (const std::string& name : names)
                if (list->item(row)->text().toStdString() == name)
                    list->item(row)->setSelected(true);
    }
    void Click(const char* button)
    {
        // Waiting for idle after the click lets the next check see the finished action and not one
        // still running.
        QTest::mouseClick(Button(button), Qt::LeftButton);
        WaitIdle();
    }
    // The cancel button's visibility is taken as the sign that the progress area is shown.
    bool ProgressShown() { return Find<QPushButton>("CancelBtn")->isVisible(); }

    TempFolder home;
    // system takes home in its initializer, so home has to be declared before it.
    FakeSystem system{home};
    std::string local, psp, card, player;
    PspWindowSetup setup;
    RecordingHost host;
    std::atomic<bool> release{false};
    // window is declared last and so destroyed first, before release, host and setup, which it may
    // still use.
    std::unique_ptr<TPSPVideoForm> window;
};

TEST_F(PspWindowTest, CopiesAConvertedVideoUnderThePlayersNamesWithItsThumbnail)
{
    const std::string clip = ConvertedVideo("clip.mp4");
    fs::copy_file(FixturePath("psp/thumb_delay.mp4"), local + "/holiday.mp4");

    EXPECT_EQ(Window().windowTitle(), "PSP Video Transfer");
    EXPECT_EQ(Window().PlayerDrive(), psp);
    EXPECT_EQ(DriveBox()->currentText().toStdString(), "SONY PSP (" + psp + ")");
    // The box lists two drives, the card reader and the player, and not the fixed disk.
    EXPECT_EQ(DriveBox()->count(), 2);  // the card reader can be picked by hand
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"clip.mp4", "holiday.mp4"}));
    EXPECT_TRUE(Texts(PlayerList()).empty());
    EXPECT_TRUE(Find<QCheckBox>("GenThumCheckBox")->isChecked());
    EXPECT_FALSE(ProgressShown());
    EXPECT_FALSE(Button("CopyToBtn")->isEnabled());  // nothing chosen yet

    Select(LocalList(), {"clip.mp4"});
    EXPECT_TRUE(Button("CopyToBtn")->isEnabled());
    Click("CopyToBtn");
    // The first copy is named M4V00001.MP4, gets M4V00001.thm beside it, and its bytes match the
    // local video's exactly.
    EXPECT_EQ(NamesIn(player), (std::vector<std::string>{"M4V00001.MP4", "M4V00001.thm"}));
    EXPECT_EQ(ReadBytes(player + "/M4V00001.MP4"), ReadBytes(clip));
    QImage thumbnail;
    ASSERT_TRUE(thumbnail.load(QString::fromStdString(player + "/M4V00001.thm"), "JPG"));
    // The thumbnail must load as a 160 by 120 JPEG whose PsnrAgainstFfmpeg score against the
    // copied video is 25 or more.
    EXPECT_EQ(thumbnail.size(), QSize(160, 120));
    EXPECT_GE(PsnrAgainstFfmpeg(thumbnail, player + "/M4V00001.MP4"), 25.0);

    // The second copy takes the next name; a video without a thumbnail gets
    // one made on the player.
    Select(LocalList(), {"clip.mp4", "holiday.mp4"});
    Click("CopyToBtn");
    // With M4V00001 taken, the two new copies get 00002 and 00003 in list order, each with its
    // .thm.
    EXPECT_EQ(NamesIn(player), (std::vector<std::string>{"M4V00001.MP4", "M4V00001.thm", "M4V00002.MP4", "M4V00002.thm",
                                                         "M4V00003.MP4", "M4V00003.thm"}));
    ASSERT_TRUE(thumbnail.load(QString::fromStdString(player + "/M4V00003.thm"), "JPG"));
    EXPECT_GE(PsnrAgainstFfmpeg(thumbnail, player + "/M4V00003.MP4"), 25.0);
    EXPECT_EQ(Texts(PlayerList()), (std::vector<std::string>{"M4V00001.MP4", "M4V00002.MP4", "M4V00003.MP4"}));
    // An empty box list means that no error and no question was shown during either copy.
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(ProgressShown());

    // A row is chosen in each list before the picture, so the saved screen shows both selections.
    Select(LocalList(), {"holiday.mp4"});
    Select(PlayerList(), {"M4V00002.MP4"});
    SaveScreen(&Window(), "psp_window");
}

TEST_F(PspWindowTest, CopyingBackNeverReplacesALocalFile)
{
    fs::create_directories(player);
    fs::copy_file(FixturePath("psp/thumb_420.mp4"), player + "/M4V00001.MP4");
    ASSERT_EQ(WriteThumbnailFile(player + "/M4V00001.MP4"), "");
    // A local file of the same name that is not a video is written first, to show that its content
    // stays as it was.
    std::ofstream(local + "/M4V00001.MP4") << "my own video";

    Select(PlayerList(), {"M4V00001.MP4"});
    Click("CopyFromBtn");
    EXPECT_EQ(ReadBytes(local + "/M4V00001.MP4"), "my own video");
    // The copy back gets " (2)" before the extension, and its thumbnail follows the same name.
    EXPECT_EQ(ReadBytes(local + "/M4V00001 (2).MP4"), ReadBytes(player + "/M4V00001.MP4"));
    EXPECT_EQ(ReadBytes(local + "/M4V00001 (2).thm"), ReadBytes(player + "/M4V00001.thm"));
    // The local list is in byte order: " (2)" sorts before ".MP4" because a space comes before a
    // dot.
    EXPECT_EQ(Texts(LocalList()), (std::vector<std::string>{"M4V00001 (2).MP4", "M4V00001.MP4"}));
}

TEST_F(PspWindowTest, CancelHalfWayLeavesNeitherVideoNorThumbnail)
{
    ConvertedVideo("clip.mp4");
    fs::copy_file(FixturePath("psp/thumb_delay.mp4"), local + "/holiday.mp4");
    // The copy waits after its first block until the test lets it go on.
    std::atomic<bool> started{false};
    // A 4096-byte block splits the copy into several blocks; the hook lets through calls where
    // done is 0 and holds the first later call for up to 2000 × 5 ms = 10 seconds, or until
    // release is set.
    setup.transfer.block_size = 4096;
    setup.copy_block_hook = [&](int64_t done, int64_t) {
        if (done == 0)
            return;
        started = true;
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    Window();
    Select(LocalList(), {"clip.mp4", "holiday.mp4"});
    // A plain mouse click is used, not Click, because Click would wait for an idle window that the
    // held copy keeps busy.
    QTest::mouseClick(Button("CopyToBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>("TextStatusStdLabel")->text(), QString("Copy clip.mp4"), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Find<QProgressBar>("CopyGauge")->value() > 0, kWaitMs);
    EXPECT_TRUE(ProgressShown());
    EXPECT_FALSE(Find<QCheckBox>("GenThumCheckBox")->isVisible());
    EXPECT_FALSE(Button("bsSkinButton1")->isEnabled());  // no closing while a copy runs
    EXPECT_FALSE(Button("CopyToBtn")->isEnabled());

    QTest::mouseClick(Button("CancelBtn"), Qt::LeftButton);
    // release is set only after Cancel has been clicked, so the held copy sees the cancel before
    // it can go on.
    release = true;
    WaitIdle();
    // Neither the half-copied clip nor its thumbnail, nor the second video still waiting, may
    // remain on the player.
    EXPECT_TRUE(NamesIn(player).empty());
    EXPECT_TRUE(PlayerList()->count() == 0);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(ProgressShown());
    EXPECT_TRUE(Find<QCheckBox>("GenThumCheckBox")->isVisible());
    EXPECT_TRUE(Button("bsSkinButton1")->isEnabled());
}

TEST_F(PspWindowTest, DeleteAsksOnceAndRemovesVideosWithTheirThumbnails)
{
    fs::create_directories(player);
    for (const char* name : {"M4V00001.MP4", "M4V00002.MP4", "M4V00003.MP4"}) {
        fs::copy_file(FixturePath("psp/thumb_420.mp4"), player + "/" + name);
        ASSERT_EQ(WriteThumbnailFile(player + "/" + name), "");
    }
    Window();

    // Cancel in the question: nothing goes.
    host.answers = {IDCANCEL};
    Select(PlayerList(), {"M4V00001.MP4", "M4V00003.MP4"});
    Click("bsSkinButton5");
    // The two chosen videos and their thumbnails give six files, and all six are still there after
    // Cancel.
    EXPECT_EQ(NamesIn(player).size(), 6u);

    host.answers = {IDOK};
    Select(PlayerList(), {"M4V00001.MP4", "M4V00003.MP4"});
    Click("bsSkinButton5");
    // Two boxes in all means one question for each click, not one for each chosen video.
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].text, "Do you realy want to delete video file?");
    EXPECT_EQ(host.boxes[1].caption, "Query");
    // Each deleted video's thumbnail goes with it, so only video 2 and its .thm remain.
    EXPECT_EQ(NamesIn(player), (std::vector<std::string>{"M4V00002.MP4", "M4V00002.thm"}));
    EXPECT_EQ(Texts(PlayerList()), std::vector<std::string>{"M4V00002.MP4"});
}

TEST_F(PspWindowTest, EachCopyFailureIsShownAndTheOthersGoOn)
{
    ConvertedVideo("clip.mp4");
    fs::copy_file(FixturePath("psp/thumb_420.mp4"), local + "/gone.mp4");
    Window();
    // The file is removed after the list was built, so the window still offers it for copying.
    fs::remove(local + "/gone.mp4");  // taken away after the list was made
    Select(LocalList(), {"clip.mp4", "gone.mp4"});
    Click("CopyToBtn");
    ASSERT_EQ(host.boxes.size(), 1u);
    // The error box names the file and gives the system's text for the failure, and the other
    // chosen video is still copied as M4V00001.
    EXPECT_EQ(host.boxes[0].text, "Cannot copy gone.mp4: No such file or directory");
    EXPECT_EQ(host.boxes[0].caption, "ERROR");
    EXPECT_EQ(NamesIn(player), (std::vector<std::string>{"M4V00001.MP4", "M4V00001.thm"}));

    // A player whose MP_ROOT is a file cannot take videos.
    fs::remove_all(psp + "/MP_ROOT");
    // Turning MP_ROOT into a plain file makes the player's folder impossible to create, and the
    // second error box says so.
    std::ofstream(psp + "/MP_ROOT") << "not a folder";
    Select(LocalList(), {"clip.mp4"});
    Click("CopyToBtn");
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].text, "Can't move file to PSP!");
    EXPECT_EQ(host.boxes[1].caption, "ERROR");
}

TEST_F(PspWindowTest, WithoutAPlayerThePlayerSideIsEmptyAndTheCopyButtonsSayWhy)
{
    PlugPlayer(false);
    // A card that holds player folders is not taken for the player.
    fs::create_directories(card + "/MP_ROOT/100MNV01");
    fs::copy_file(FixturePath("psp/thumb_420.mp4"), card + "/MP_ROOT/100MNV01/M4V00001.MP4");
    ConvertedVideo("clip.mp4");

    EXPECT_EQ(Window().PlayerDrive(), "");
    // With no player, the drive box has nothing chosen (index -1) and shows its placeholder.
    EXPECT_EQ(DriveBox()->currentIndex(), -1);
    EXPECT_EQ(DriveBox()->placeholderText(), "No PSP found");
    EXPECT_EQ(PlayerList()->count(), 0);
    EXPECT_EQ(LocalList()->count(), 1);
    // Both copy buttons are off, and each tooltip contains the same "No PSP found" reason.
    for (const char* name : {"CopyToBtn", "CopyFromBtn"}) {
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
        EXPECT_NE(Button(name)->toolTip().indexOf("No PSP found"), -1) << name;
    }
    SaveScreen(&Window(), "psp_window_no_player");

    // Picking the card by hand lists its player folders.
    DriveBox()->setCurrentIndex(0);
    WaitIdle();
    EXPECT_EQ(Texts(PlayerList()), std::vector<std::string>{"M4V00001.MP4"});
    Select(LocalList(), {"clip.mp4"});
    EXPECT_TRUE(Button("CopyToBtn")->isEnabled());
    EXPECT_EQ(Button("CopyToBtn")->toolTip(), "Copy to PSP");
}

// With no player and no video, every control that cannot act is off and the
// drive box says that no player was found; the left Delete comes on once a
// video is chosen with the mouse.
TEST_F(PspWindowTest, WithNothingToActOnItsControlsAreOff)
{
    // With an empty mount table, the drive box has no entries and is off, and only the local
    // refresh button and the close button stay on.
    system.SetMounts({});  // not even the card reader
    Window();
    EXPECT_EQ(DriveBox()->count(), 0);
    EXPECT_FALSE(DriveBox()->isEnabled());
    for (const char* name : {"CopyToBtn", "CopyFromBtn", "bsSkinButton3", "bsSkinButton5", "OnPSPRefreshBtn"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
    for (const char* name : {"PSPVideoRefreshBtn", "bsSkinButton1"})
        EXPECT_TRUE(Button(name)->isEnabled()) << name;
    // The box draws its "No PSP found": its picture is not that of the box
    // without a placeholder.
    const QImage said = DriveBox()->grab().toImage();
    DriveBox()->setPlaceholderText("");
    const QImage blank = DriveBox()->grab().toImage();
    DriveBox()->setPlaceholderText("No PSP found");
    EXPECT_NE(said, blank);
    SaveScreen(&Window(), "psp_window_nothing_to_act_on");
    // Clicking the disabled Delete button must not ask any question.
    QTest::mouseClick(Button("bsSkinButton3"), Qt::LeftButton);
    WaitIdle();
    EXPECT_TRUE(host.boxes.empty());

    ConvertedVideo("clip.mp4");
    Click("PSPVideoRefreshBtn");
    ASSERT_EQ(Texts(LocalList()), std::vector<std::string>{"clip.mp4"});
    // Loading the list leaves no row chosen, so Delete stays off until the row is clicked.
    EXPECT_FALSE(Button("bsSkinButton3")->isEnabled());
    ClickRow(LocalList(), LocalList()->model()->index(0, 0));
    EXPECT_TRUE(Button("bsSkinButton3")->isEnabled());
    EXPECT_FALSE(Button("CopyToBtn")->isEnabled());  // still no player
    SaveScreen(&Window(), "psp_window_no_player_video_chosen");
    // Answering Cancel to the one question must keep the file.
    host.answers = {IDCANCEL};
    Click("bsSkinButton3");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Do you realy want to delete video file?");
    EXPECT_TRUE(fs::exists(local + "/clip.mp4"));
}

// A folder and a drive too long for their fields are cut in the middle and
// whole in their tooltips; a row chosen with the mouse and Delete clicked
// ask with a real box, whose Cancel (clicked) deletes nothing.
TEST_F(PspWindowTest, LongTextsAndARealDeleteQuestion)
{
    // The deep local path and the 560 by 360 window make the folder text wider than its field,
    // which the font metrics check shows.
    local = home / "Videos/converted for the portable player/this summer at the lake/every clip";
    fs::create_directories(local);
    fs::create_directories(player);
    fs::copy_file(FixturePath("psp/thumb_420.mp4"), player + "/M4V00001.MP4");
    Window().resize(560, 360);
    QApplication::processEvents();
    QLineEdit* folder = Find<QLineEdit>("OutputDirectoryEdit");
    EXPECT_EQ(folder->text().toStdString(), local);
    EXPECT_GT(folder->fontMetrics().horizontalAdvance(folder->text()), folder->width()) << "the folder is cut";
    EXPECT_EQ(ShowTooltip(folder, folder->rect().center(), &Window(), "psp_window_folder_tooltip").toStdString(),
              local);
    // The drive box must have an entry chosen for its tooltip to be compared with its current
    // text.
    ASSERT_GE(DriveBox()->currentIndex(), 0);
    EXPECT_EQ(ShowTooltip(DriveBox(), DriveBox()->rect().center(), &Window(), "psp_window_drive_tooltip"),
              DriveBox()->currentText());

    ASSERT_EQ(PlayerList()->count(), 1);
    ClickRow(PlayerList(), PlayerList()->model()->index(0, 0));
    EXPECT_TRUE(PlayerList()->item(0)->isSelected());
    {
        // While boxes is in scope, questions appear as real message boxes and are answered with
        // Cancel; the empty host.boxes afterwards shows that the question did not go through the
        // recording host.
        RealBoxes boxes("psp_window_delete", QMessageBox::Cancel);
        Click("bsSkinButton5");
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Do you realy want to delete video file?");
    }
    EXPECT_EQ(NamesIn(player), std::vector<std::string>{"M4V00001.MP4"});
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(PspWindowTest, MountTableChangesRefreshTheDriveBox)
{
    PlugPlayer(false);
    // The player's folder already exists under psp, but with the player unplugged it is not
    // listed.
    fs::create_directories(player);
    fs::copy_file(FixturePath("psp/thumb_420.mp4"), player + "/M4V00001.MP4");
    EXPECT_EQ(Window().PlayerDrive(), "");
    EXPECT_EQ(PlayerList()->count(), 0);

    PlugPlayer(true);
    // After the mount table changes, Trigger makes the window read it again, and WaitIdle lets the
    // refresh finish.
    Window().Watch()->Trigger();
    WaitIdle();
    EXPECT_EQ(Window().PlayerDrive(), psp);
    EXPECT_EQ(Texts(PlayerList()), std::vector<std::string>{"M4V00001.MP4"});
    Select(PlayerList(), {"M4V00001.MP4"});
    EXPECT_TRUE(Button("CopyFromBtn")->isEnabled());

    PlugPlayer(false);
    Window().Watch()->Trigger();
    WaitIdle();
    EXPECT_EQ(Window().PlayerDrive(), "");
    // After unplugging, the card reader is the only drive left in the box, the player list is
    // emptied and copying back is off.
    EXPECT_EQ(DriveBox()->count(), 1);
    EXPECT_EQ(PlayerList()->count(), 0);
    EXPECT_FALSE(Button("CopyFromBtn")->isEnabled());
}

TEST(PspWindowOpening, TheMainWindowsSeamOpensItModallyAtTheOutputFolder)
{
    TempFolder folder;
    std::string shownFolder;
    bool modal = false;
    // ShowPspWindow blocks in the window's modal loop, so the checks run from a zero-delay timer
    // that fires inside that loop; clicking bsSkinButton1 closes the window and lets ShowPspWindow
    // return.
    QTimer::singleShot(0, [&] {
        auto* window = qobject_cast<TPSPVideoForm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(window);
        modal = window->isModal();
        shownFolder = window->findChild<QLineEdit*>("OutputDirectoryEdit")->text().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(window->Idle(), kWaitMs);
        QTest::mouseClick(window->findChild<QPushButton*>("bsSkinButton1"), Qt::LeftButton);
    });
    MainWindowSeams seams;
    seams.ShowPspWindow(nullptr, folder.path());
    EXPECT_TRUE(modal);
    EXPECT_EQ(shownFolder, folder.path());
}

// A process of our own kept in a mount namespace of its own, so that a test
// mount there touches nothing else on the machine.
class PrivateMountNamespace {
public:
    PrivateMountNamespace()
    {
        // unshare starts sleep in a new mount namespace with private propagation, so mounts made
        // there are not seen elsewhere; if spawning fails, pid_ stays 0 and Ready is false.
        const char* argv[] = {"unshare", "--mount", "--propagation", "private", "sleep", "60", nullptr};
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = 0;
    }
    ~PrivateMountNamespace()
    {
        // The sleep process is ended and reaped.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The mount table of the sleeping process once it is in its namespace.
    std::string MountInfo() const { return "/proc/" + std::to_string(pid_) + "/mountinfo"; }
    bool Ready() const
    {
        if (pid_ <= 0)
            return false;
        // readlink does not end its result with a NUL, so the buffers are zeroed and given one
        // byte less than their size.
        char own[64] = {}, theirs[64] = {};
        const std::string mine = "/proc/self/ns/mnt", other = "/proc/" + std::to_string(pid_) + "/ns/mnt";
        // Ready is true only once the process's namespace differs from this one and its name is
        // already sleep; until unshare has run sleep, it may still be in this namespace.
        return ::readlink(mine.c_str(), own, sizeof own - 1) > 0 &&
               ::readlink(other.c_str(), theirs, sizeof theirs - 1) > 0 && std::string(own) != theirs &&
               ReadBytes("/proc/" + std::to_string(pid_) + "/comm") == "sleep\n";
    }
    bool Mount(const std::string& folder) const
    {
        std::string out;
        // nsenter enters the sleeping process's mount namespace and mounts an empty tmpfs on the
        // folder; the result is whatever RunTool reports.
        return RunTool({"nsenter", "-t", std::to_string(pid_), "-m", "mount", "-t", "tmpfs", "none", folder}, &out);
    }

private:
    pid_t pid_ = 0;
};

TEST(MountTableWatch, TheKernelsMarkOnAMountReachesTheWatch)
{
    // A watch can be made on this process's own mount table, but not on a path that does not
    // exist.
    EXPECT_TRUE(MountTableWatch("/proc/self/mountinfo").Watching());
    EXPECT_FALSE(MountTableWatch("/nonexistent/mountinfo").Watching());

    PrivateMountNamespace space;
    // The namespace is waited for up to 200 × 10 ms = 2 seconds.
    for (int i = 0; i < 200 && !space.Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!space.Ready())
        GTEST_SKIP() << "no private mount namespace here (unshare needs privileges)";
    MountTableWatch watch(space.MountInfo());
    ASSERT_TRUE(watch.Watching());
    QSignalSpy changed(&watch, &MountTableWatch::Changed);
    // A 50 ms quiet wait checks that the watch sends no Changed signal before anything is mounted.
    QTest::qWait(50);
    EXPECT_EQ(changed.count(), 0);
    TempFolder folder;
    // The temporary folder is visible inside the other namespace too, because only mounts are
    // separated there, so it can serve as the mount point.
    if (!space.Mount(folder.path()))
        GTEST_SKIP() << "mounting is not allowed here";
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kWaitMs);
}

}  // namespace
