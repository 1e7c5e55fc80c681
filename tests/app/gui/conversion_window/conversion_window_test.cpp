// The clip-and-convert window driven offscreen through its real widgets on
// the fixture DVD: the loaded title with its chapters, navigation, clip
// creation and deletion with their boxes, check marks and the clip-mark
// panel, clips kept for the next visit; two chapters converted (ffprobe's
// frame count, the first picture against ffmpeg's); Stop halfway and a second
// Convert that only stops; batch mode closing itself and staying open when
// stopped; failed jobs with one box each; the query when nothing is checked;
// split by chapters into VCD and AVI files; the menus and the main window's
// hiding; the codec log window following the codec log; a clip made with the
// time fields on a title of uneven bit rate converting the picture of its
// time, which Jump to shows. Pictures of the windows go to the build tree's
// screens/ folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "app/gui/codec_log_window/codec_log_window.h"
#include "app/gui/output_setting/output_setting.h"
#include "mpegenc/avi/avi_writer.h"
#include "tests/app/gui/conversion_test_support.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/picture_compare.h"
#include "tests/support/seek_oracle.h"

namespace {

QString Label(QWidget& window, const char* name) { return Find<QLabel>(window, name)->text(); }

// Whether a pixel is (nearly) black.
bool Dark(QRgb pixel) { return qRed(pixel) < 24 && qGreen(pixel) < 24 && qBlue(pixel) < 24; }

TEST_F(ConversionWindowTest, LoadedWindowShowsTheTitleAndItsChapters)
{
    auto job = PalJob("MPEG-4 Video Format", "a.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    EXPECT_EQ(window->windowTitle(), "Vantrelo");
    QListWidget* list = Find<QListWidget>(*window, "ClipListBox");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), "Convert All");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(list->item(i)->text().toStdString(), "Chapter #" + std::to_string(i - 1) + " ");
        EXPECT_EQ(list->item(i)->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(Label(*window, "TotalTimeLabel"), "/ 00:00:06");
    for (const char* name : {"ConvertBtn", "PrevBtn", "NextBtn", "JumpToBtn", "CreateClipBtn", "SaveClipsBtn"})
        EXPECT_TRUE(Find<QPushButton>(*window, name)->isEnabled()) << name;
    EXPECT_FALSE(Find<QPushButton>(*window, "DelClipBtn")->isEnabled()) << "nothing is selected";
    EXPECT_FALSE(Find<QPushButton>(*window, "BeginOfBtn")->isVisible());
    EXPECT_EQ(Find<QSlider>(*window, "TrackBar1")->maximum(), 500);
    EXPECT_GT(window->PreviewWidth(), 0);
    EXPECT_EQ(window->PreviewWidth() % 16, 0);
    EXPECT_EQ(window->PreviewHeight() % 16, 0);

    // The first picture in letterbox: dark bands above and below, the picture between.
    const QImage shot = Find<QWidget>(*window, "VideoShow")->grab().toImage();
    EXPECT_TRUE(Dark(shot.pixel(shot.width() / 2, 2)));
    EXPECT_TRUE(Dark(shot.pixel(shot.width() / 2, shot.height() - 3)));
    EXPECT_FALSE(Dark(shot.pixel(shot.width() / 4, shot.height() / 2)));
    SaveScreen(window.get(), "conversion_window_loaded");
    EXPECT_TRUE(host_.boxes.empty());
}

// Jump, Prev, Next and the track bar move together; a time past the title is
// not sought; the preview shows the picture of the new time.
TEST_F(ConversionWindowTest, NavigationMovesTrackBarTimeAndPicture)
{
    auto job = PalJob("MPEG-4 Video Format", "a.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    QLineEdit* time = Find<QLineEdit>(*window, "JumpToTimeEdit");
    QSlider* track = Find<QSlider>(*window, "TrackBar1");
    QWidget* video = Find<QWidget>(*window, "VideoShow");
    const QImage before = video->grab().toImage();

    time->setText("00:00:04");
    Find<QPushButton>(*window, "JumpToBtn")->click();
    EXPECT_EQ(track->value(), 333);
    EXPECT_EQ(window->Model().state.seek_sector, window->Model().title.Cells.at(2).FirstSector);
    EXPECT_NE(video->grab().toImage(), before) << "the picture of second 4";

    track->setValue(250);
    EXPECT_EQ(time->text(), "00:00:03");
    Find<QPushButton>(*window, "PrevBtn")->click();
    EXPECT_EQ(time->text(), "00:00:02");
    EXPECT_EQ(track->value(), 166);
    Find<QPushButton>(*window, "NextBtn")->click();
    EXPECT_EQ(time->text(), "00:00:03");
    EXPECT_EQ(track->value(), 250);

    // Enter in the time edit jumps, and presses no other button.
    time->setText("00:00:05");
    QTest::keyClick(time, Qt::Key_Return);
    EXPECT_EQ(track->value(), 416);
    EXPECT_EQ(time->text(), "00:00:05");
    EXPECT_TRUE(window->isVisible());

    time->setText("00:00:07");
    Find<QPushButton>(*window, "JumpToBtn")->click();
    EXPECT_EQ(track->value(), 416) << "a time past the title is not sought";
    time->setText("00:00:06");
    Find<QPushButton>(*window, "NextBtn")->click();
    EXPECT_EQ(time->text(), "00:00:06") << "no second after the title's end";
}

// Clip creation with its refusals, deletion of row 0 refused, the status
// text of a selection, check marks on the clip-mark panel, a double click
// jumping to the clip, and the list back on the next visit.
TEST_F(ConversionWindowTest, ClipEditingThroughTheWidgets)
{
    auto job = PalJob("MPEG-4 Video Format", "a.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    QListWidget* list = Find<QListWidget>(*window, "ClipListBox");
    const struct {
        const char* start;
        const char* end;
        const char* refusal;  // "" accepted
        const char* row;
    } cases[] = {
        {"00:00:03", "00:00:02", "Ending time of clip is earlier than beginning time of clip!", ""},
        {"00:00:01", "00:00:07", "Ending time is larger than total video play time!", ""},
        {"00:00:02", "00:00:02", "", "00:00:02 - 00:00:02"},
        {"00:00:01", "00:00:06", "", "00:00:01 - 00:00:06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + std::string("-") + c.end);
        host_.boxes.clear();
        const int rows = list->count();
        Find<QLineEdit>(*window, "StartTimeEdit")->setText(c.start);
        Find<QLineEdit>(*window, "EndTimeEdit")->setText(c.end);
        Find<QPushButton>(*window, "CreateClipBtn")->click();
        if (*c.refusal) {
            ASSERT_EQ(host_.boxes.size(), 1u);
            EXPECT_EQ(host_.boxes[0].text, c.refusal);
            EXPECT_EQ(host_.boxes[0].caption, "ERROR");
            EXPECT_EQ(host_.boxes[0].flags, MB_OK);
            EXPECT_EQ(list->count(), rows);
        } else {
            EXPECT_TRUE(host_.boxes.empty());
            ASSERT_EQ(list->count(), rows + 1);
            EXPECT_EQ(list->item(rows)->text(), c.row);
            EXPECT_EQ(list->item(rows)->checkState(), Qt::Unchecked);
        }
    }

    host_.boxes.clear();
    list->setCurrentRow(0);
    QPushButton* del = Find<QPushButton>(*window, "DelClipBtn");
    EXPECT_TRUE(del->isEnabled());
    del->click();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, "Can't delete 'convert all' item!");
    EXPECT_EQ(host_.boxes[0].caption, "ERROR");
    EXPECT_EQ(list->count(), 6);
    list->setCurrentRow(4);
    EXPECT_EQ(Label(*window, "TotalStatusPanel"), "Clip: From 00:00:02 to 00:00:02");
    del->click();
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(window->Model().clips.size(), 5u);
    EXPECT_EQ(list->item(4)->text(), "00:00:01 - 00:00:06");

    // Chapters 1 and 2 checked (seconds 2 to 3 and 4 to 5): the panel marks
    // each from its start to its end second.
    CheckRows(*window, {2, 3});
    EXPECT_EQ(window->Model().clips[0].checked, 0);
    EXPECT_EQ(window->Model().clips[2].checked, 1);
    QWidget* panel = Find<QWidget>(*window, "ClipMarkPanel");
    const QImage marks = panel->grab().toImage();
    const int span = marks.width() - 4, y = marks.height() / 2;
    const QRgb mark = QColor::fromRgb(kClipMarkColour).rgb();
    for (int tenths : {25, 45})
        EXPECT_EQ(marks.pixel(2 + span * tenths / 60, y), mark) << tenths;
    for (int tenths : {10, 35, 55})
        EXPECT_NE(marks.pixel(2 + span * tenths / 60, y), mark) << tenths;

    list->setCurrentRow(3);
    emit list->itemDoubleClicked(list->item(3));
    EXPECT_EQ(Find<QLineEdit>(*window, "JumpToTimeEdit")->text(), "00:00:04");
    EXPECT_EQ(Find<QSlider>(*window, "TrackBar1")->value(), 333);
    SaveScreen(window.get(), "conversion_window_clips");

    // "Save Clips & Convert Later" closes; the next visit shows the same list.
    const ClipList kept = window->Model().clips;
    Find<QPushButton>(*window, "SaveClipsBtn")->click();
    EXPECT_FALSE(window->isVisible());
    window.reset();
    ASSERT_TRUE(job->saved_clips);
    EXPECT_EQ(*job->saved_clips, kept);
    auto again = ShowWindow(*job);
    QListWidget* relist = Find<QListWidget>(*again, "ClipListBox");
    ASSERT_EQ(relist->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(relist->item(i)->text().toStdString(), kept[static_cast<size_t>(i)].caption);
        EXPECT_EQ(relist->item(i)->checkState() == Qt::Checked, kept[static_cast<size_t>(i)].checked != 0);
    }
}

// The clip list with a real mouse: a click on a row shows its times and
// lets "Delete clip" delete it; row 0 is refused with a real box, run modally
// and answered with a click.
TEST_F(ConversionWindowTest, MouseClicksChooseTheClipToDelete)
{
    auto job = PalJob("MPEG-4 Video Format", "a.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    QListWidget* list = Find<QListWidget>(*window, "ClipListBox");
    QPushButton* del = Find<QPushButton>(*window, "DelClipBtn");
    ASSERT_EQ(list->count(), 4);
    EXPECT_FALSE(del->isEnabled());

    ClickRow(list, list->model()->index(2, 0));
    EXPECT_EQ(Label(*window, "TotalStatusPanel"), "Clip: From 00:00:02 to 00:00:03");
    EXPECT_TRUE(del->isEnabled());
    SaveScreen(window.get(), "conversion_window_row_clicked");
    ClickButton(del);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(window->Model().clips.size(), 3u);
    EXPECT_EQ(list->item(2)->text(), "Chapter #2 ");
    // The row that took its place is the one chosen now.
    EXPECT_EQ(Label(*window, "TotalStatusPanel"), "Clip: From 00:00:04 to 00:00:05");

    ClickRow(list, list->model()->index(0, 0));
    EXPECT_EQ(Label(*window, "TotalStatusPanel"), "Clip: From 00:00:00 to 00:00:06");
    {
        RealBoxes boxes("conversion_window_delete_all");
        ClickButton(del);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Can't delete 'convert all' item!");
        EXPECT_EQ(boxes.captions[0], "ERROR");
    }
    EXPECT_EQ(list->count(), 3);
    EXPECT_TRUE(host_.boxes.empty());
}

// The chapter rows of a title whose chapters start between whole seconds
// (0, 2.8, 6.4 and 8.4 s of 12 s), the last one clicked and converted: the
// file holds its 90 pictures, 8.4 s to the title's end.
TEST_F(ConversionWindowTest, ChapterRowsBetweenWholeSeconds)
{
    context_.input.Deinterlace = 0;
    auto job = OpenJob("dvd_uneven/VIDEO_TS/VTS_01_0.IFO", "MPEG-4 Video Format", "chapter3.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    QListWidget* list = Find<QListWidget>(*window, "ClipListBox");
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->item(4)->text(), "Chapter #3 ");
    ClickRow(list, list->model()->index(4, 0));
    EXPECT_TRUE(Find<QPushButton>(*window, "DelClipBtn")->isEnabled());
    CheckRows(*window, {4});
    SaveScreen(window.get(), "conversion_window_uneven_chapters");
    ASSERT_TRUE(ConvertAndWait(*window));
    EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    EXPECT_EQ(window->LastRun().frames, 90);
    EXPECT_EQ(ProbeFrameCount(job->opt_block.output_file, "v:0"), 90);
}

// Chapters 2 and 3 with the PSP profile through the window: the file holds the two
// chapters' pictures (ffprobe, within one) and begins with the second
// chapter's first picture (against ffmpeg's decoding of the source); while
// converting the controls are locked, Convert is Stop and closing is refused.
TEST_F(ConversionWindowTest, ConvertsTwoChaptersThroughTheWindow)
{
    const OutputProfile& psp = *FindOutputProfile("PSP Video Format");
    auto job = PalJob(psp.name, std::string("clips.") + psp.extension);
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    CheckRows(*window, {2, 3});
    int previews = 0, checks = 0;
    QObject::connect(window.get(), &TPivrocastForm::PreviewShown, [&] {
        if (previews++ == 2)  // half way
            SaveScreen(window.get(), "conversion_window_converting");
    });
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        if (checks > 0 || frames < 30)
            return;
        ++checks;
        EXPECT_EQ(Find<QPushButton>(*window, "ConvertBtn")->text(), "&Stop");
        EXPECT_TRUE(Find<QPushButton>(*window, "ConvertBtn")->isEnabled());
        EXPECT_FALSE(Find<QPushButton>(*window, "PrevBtn")->isEnabled());
        EXPECT_FALSE(Find<QListWidget>(*window, "ClipListBox")->isEnabled());
        EXPECT_FALSE(window->close()) << "closing is refused while converting";
        EXPECT_EQ(Find<QProgressBar>(*window, "MainGauge")->maximum(), 100);
    });
    ASSERT_TRUE(ConvertAndWait(*window));
    EXPECT_EQ(checks, 1);
    EXPECT_GE(previews, 4);
    EXPECT_EQ(Find<QPushButton>(*window, "ConvertBtn")->text(), "Convert");
    EXPECT_TRUE(Find<QPushButton>(*window, "PrevBtn")->isEnabled());
    EXPECT_EQ(Label(*window, "CapacityText"), "Convert complete");
    EXPECT_EQ(Find<QProgressBar>(*window, "MainGauge")->value(), 100);
    const ConversionOutcome outcome = window->Outcome();
    EXPECT_FALSE(outcome.failed) << outcome.error_text;
    EXPECT_FALSE(outcome.stopped);
    EXPECT_TRUE(host_.boxes.empty()) << host_.boxes.front().text;

    const OPT_BLOCK& record = job->opt_block;
    const std::string& file = record.output_file;
    const double rate = static_cast<double>(record.frame_rate) / record.frame_rate_base;
    EXPECT_NEAR(ProbeFrameCount(file, "v:0"), 4.0 * rate, 1.0);
    const int w = record.frame_width, h = record.frame_height;
    const std::string source = FfmpegLuma(FixturePath("dvd_pal/VIDEO_TS/VTS_01_1.VOB"), 50, w, h);
    std::string converted;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", "extractplanes=y", "-frames:v", "1", "-f",
                         "rawvideo", "-pix_fmt", "gray", "-"},
                        &converted));
    ASSERT_EQ(source.size(), static_cast<size_t>(w) * h);
    ASSERT_EQ(converted.size(), source.size());
    EXPECT_GE(PlanePsnr(reinterpret_cast<const uint8_t*>(source.data()), converted.data(), source.size()), 30.0);
}

// Stop halfway: the run ends at the next frame and the file is whole
// (trailer written). A second Convert before the run's first message only
// stops the one run.
TEST_F(ConversionWindowTest, StopHalfwayAndOneRunAtATime)
{
    auto job = PalJob("MPEG-4 Video Format", "stop.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    QPushButton* convert = Find<QPushButton>(*window, "ConvertBtn");
    int stoppedAt = 0;
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        if (stoppedAt || frames < 40)
            return;
        stoppedAt = frames;
        convert->click();
    });
    ASSERT_TRUE(ConvertAndWait(*window));
    EXPECT_TRUE(window->Outcome().stopped);
    EXPECT_FALSE(window->Outcome().failed);
    ASSERT_GE(stoppedAt, 40);
    ASSERT_LT(stoppedAt, 150);
    // The worker reads the stop flag before each picture: the run ends with the
    // picture it was at, or the one it had already begun when Stop came.
    const int stoppedFrames = window->LastRun().frames;
    EXPECT_GE(stoppedFrames, stoppedAt);
    EXPECT_LE(stoppedFrames, stoppedAt + 1);
    // Those source pictures (25 a second) in a file ffprobe reads whole: the trailer was written.
    const std::string& file = job->opt_block.output_file;
    const double seconds = stoppedFrames / 25.0;
    const double rate = static_cast<double>(job->opt_block.frame_rate) / job->opt_block.frame_rate_base;
    EXPECT_NEAR(ProbeFrameCount(file, "v:0"), seconds * rate, 2.0);
    EXPECT_NEAR(std::atof(ProbeEntry(file, "", "format=duration").c_str()), seconds, 0.15);
    EXPECT_TRUE(host_.boxes.empty());

    QObject::disconnect(window.get(), &TPivrocastForm::ProgressShown, nullptr, nullptr);
    int runs = 0;
    QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&] { ++runs; });
    convert->click();
    convert->click();
    ASSERT_TRUE(WaitUntil([&] { return runs > 0; }));
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(window->Outcome().stopped);
    EXPECT_FALSE(window->Outcome().failed);
    const int frames = ProbeFrameCount(file, "v:0");
    EXPECT_GE(frames, 0) << "a whole file";
    EXPECT_LE(frames, 2);

    // The Stop ended the run and no more: Jump to seeks afterwards.
    QWidget* video = Find<QWidget>(*window, "VideoShow");
    const QImage before = video->grab().toImage();
    QLineEdit* jump = Find<QLineEdit>(*window, "JumpToTimeEdit");
    jump->setText("00:00:04");
    QTest::keyClick(jump, Qt::Key_Return);
    QApplication::processEvents();
    QueuedFrame shown;
    int width = 0, height = 0;
    EXPECT_EQ(EngineCurrentFrame(&shown, &width, &height), 1);
    EXPECT_NE(video->grab().toImage(), before) << "the picture of second 4";
}

// Batch mode loads, converts the job's checked clips and closes by itself;
// a stopped batch run leaves the window open until the user closes it.
TEST_F(ConversionWindowTest, BatchClosesItselfUnlessStopped)
{
    auto job = PalJob("MPEG-4 Video Format", "batch.mp4");
    ASSERT_TRUE(job);
    {
        auto window = ShowWindow(*job);
        CheckRows(*window, {2});
        Find<QPushButton>(*window, "SaveClipsBtn")->click();
    }
    QWidget mainWindow;
    const ConversionOutcome outcome = RunConversionWindow(&mainWindow, *job, true, log_, &seams_);
    EXPECT_FALSE(outcome.failed) << outcome.error_text;
    EXPECT_FALSE(outcome.stopped);
    EXPECT_NEAR(ProbeFrameCount(job->opt_block.output_file, "v:0"),
                2.0 * job->opt_block.frame_rate / job->opt_block.frame_rate_base, 1.0);

    auto window = ShowWindow(*job, true);
    EXPECT_TRUE(window->Converting()) << "batch mode converts at once";
    bool finished = false;
    QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&] { finished = true; });
    bool stopped = false;
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        if (!stopped && frames >= 10) {
            stopped = true;
            Find<QPushButton>(*window, "ConvertBtn")->click();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    QTest::qWait(50);
    EXPECT_TRUE(window->isVisible()) << "a stopped batch stays open";
    EXPECT_TRUE(window->Outcome().stopped);
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// A job that fails says so in one box, whether the failure has a box of its
// own (a second pass without the first pass's log) or none (the output file does not
// open); the batch window closes and reports the failure.
TEST_F(ConversionWindowTest, FailedJobReportsOnce)
{
    const struct {
        const char* name;
        std::function<void(VobInfo&)> spoil;
        const char* text;  // "" any
    } cases[] = {
        {"no output folder",
         [this](VobInfo& job) { job.opt_block.output_file = (folder_ / "missing" / "x.mp4").string(); }, ""},
        {"second pass without the first",
         [this](VobInfo& job) {
             job.opt_block.do_pass = 2;
             job.opt_block.pass_logfilename = (folder_ / "none").string();
         },
         "Can't create log filename."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.boxes.clear();
        auto job = PalJob("MPEG-4 Video Format", "fail.mp4");
        ASSERT_TRUE(job);
        c.spoil(*job);
        const ConversionOutcome outcome = RunConversionWindow(nullptr, *job, true, log_, &seams_);
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.stopped);
        ASSERT_EQ(host_.boxes.size(), 1u);
        EXPECT_EQ(host_.boxes[0].caption, "ERROR");
        EXPECT_FALSE(host_.boxes[0].text.empty());
        if (*c.text) {
            EXPECT_EQ(host_.boxes[0].text, c.text);
        }
        EXPECT_EQ(outcome.error_text, host_.boxes[0].text);
    }
}

// Nothing checked: Convert asks; Cancel converts nothing, OK checks "Convert
// All" and converts.
TEST_F(ConversionWindowTest, NothingCheckedAsksToConvertAll)
{
    auto job = PalJob("MPEG-4 Video Format", "all.mp4");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    CheckRows(*window, {});
    host_.answers = {IDCANCEL};
    Find<QPushButton>(*window, "ConvertBtn")->click();
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, "No clip is selected,do you want to convert all?");
    EXPECT_EQ(host_.boxes[0].caption, "QUERY");
    EXPECT_EQ(host_.boxes[0].flags, MB_OKCANCEL);
    EXPECT_FALSE(window->Converting());
    EXPECT_EQ(Find<QListWidget>(*window, "ClipListBox")->item(0)->checkState(), Qt::Unchecked);

    host_.answers = {IDOK};
    bool stopped = false;
    QObject::connect(window.get(), &TPivrocastForm::ProgressShown, [&](int frames) {
        if (!stopped && frames >= 5) {
            stopped = true;
            Find<QPushButton>(*window, "ConvertBtn")->click();
        }
    });
    ASSERT_TRUE(ConvertAndWait(*window));
    EXPECT_EQ(host_.boxes.size(), 2u);
    EXPECT_EQ(Find<QListWidget>(*window, "ClipListBox")->item(0)->checkState(), Qt::Checked);
    EXPECT_GE(ProbeFrameCount(job->opt_block.output_file, "v:0"), 5);
}

// Split by chapters: the settings' MpegStream picks the writer. A recording
// writer gets one file per chapter with every picture; the program's own
// writers make three VCD files, then three AVI files with their WAV files,
// that ffprobe reads whole and whose pictures add up to the title's 150
// (6 seconds at 25 frames a second), without a box.
TEST_F(ConversionWindowTest, SplitByChaptersIntoVcdAndAviFiles)
{
    class CountingWriter : public CellSegmentWriter {
    public:
        bool Open(const SegmentOpen& segment) override
        {
            names.push_back(segment.file_name);
            return true;
        }
        bool WriteFrame(const PreviewPlanes&, const int16_t*, int) override
        {
            ++frames;
            return true;
        }
        bool Close() override { return true; }
        bool Failed() const override { return false; }
        std::vector<std::string> names;
        int frames = 0;
    };
    const std::string base = (folder_ / "split").string();
    {
        auto job = PalJob("MPEG-4 Video Format", "split.mp4");
        ASSERT_TRUE(job);
        job->output_settings.SplitMode = 6;
        job->output_settings.LastOutput = base + ".mpg";
        CountingWriter writer;
        seams_.writer = &writer;
        auto window = ShowWindow(*job);
        ASSERT_TRUE(ConvertAndWait(*window));
        EXPECT_TRUE(host_.boxes.empty());
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
        EXPECT_EQ(writer.names, (std::vector<std::string>{base + ".mpg", base + "_02.mpg", base + "_03.mpg"}));
        EXPECT_EQ(writer.frames, 150);
        seams_.writer = nullptr;
    }

    const struct {
        const char* name;
        int mpeg_stream;
        const char* extension;
        const char* codec;
    } formats[] = {{"VCD", 0, ".mpg", "mpeg1video"}, {"AVI", 2, ".avi", "mpeg4"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        auto job = PalJob("MPEG-4 Video Format", "split.mp4");
        ASSERT_TRUE(job);
        OutputSettings& out = job->output_settings;
        out.SplitMode = 6;
        out.MpegStream = f.mpeg_stream;
        out.LastOutput = base + f.extension;
        out.Width = 352;
        out.Height = 288;
        out.AvifccHandler = static_cast<int32_t>(AviFourCC('F', 'M', 'P', '4'));
        out.DoAviAudio = kAviAudioWav;
        auto window = ShowWindow(*job);
        ASSERT_TRUE(ConvertAndWait(*window));
        EXPECT_TRUE(host_.boxes.empty()) << host_.boxes.front().text;
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
        EXPECT_EQ(window->LastRun().frames, 150);
        EXPECT_EQ(Label(*window, "CapacityText"), "Convert complete");
        SaveScreen(window.get(), std::string("conversion_window_split_") + f.name);
        int pictures = 0;
        for (const char* part : {"", "_02", "_03"}) {
            const std::string file = base + part + f.extension;
            EXPECT_EQ(ProbeEntry(file, "v:0", "stream=codec_name"), f.codec) << file;
            EXPECT_EQ(ProbeEntry(file, "v:0", "stream=width"), "352") << file;
            const int count = ProbeFrameCount(file, "v:0");
            EXPECT_EQ(count, 50) << file;
            pictures += count;
            if (f.mpeg_stream == 0)
                EXPECT_EQ(ProbeEntry(file, "a:0", "stream=codec_name"), "mp2") << file;
            else
                EXPECT_EQ(ProbeEntry(base + part + ".wav", "a:0", "stream=sample_rate"), "44100") << file;
        }
        EXPECT_EQ(pictures, 150);
        EXPECT_FALSE(std::filesystem::exists(base + "_04" + f.extension));
    }
}

// Option > Output Setting opens the dialog on the window's settings;
// File > Open puts another stream file in place of the source, keeping the
// clips; "Hide main window" hides the owner until it is unchecked.
TEST_F(ConversionWindowTest, MenusAndTheMainWindow)
{
    auto job = PalJob("MPEG-4 Video Format", "menu.mp4");
    ASSERT_TRUE(job);
    QWidget mainWindow;
    mainWindow.show();
    TPivrocastForm window(&mainWindow, *job, false, log_, &seams_);
    bool loaded = false;
    QObject::connect(&window, &TPivrocastForm::SourceLoaded, [&](bool) { loaded = true; });
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return loaded; }));

    seams_.render_after_dialog = 7;
    Find<QAction>(window, "OutputSetting1")->trigger();
    EXPECT_EQ(seams_.output_settings, 1);
    EXPECT_EQ(window.Model().output.Render, 7);
    EXPECT_NE(job->output_settings.Render, 7) << "the job's settings are the window's copy's source only";

    seams_.source = FixturePath("ps_mpeg2.mpg");
    Find<QAction>(window, "Open1")->trigger();
    EXPECT_EQ(Label(window, "TotalTimeLabel"), "/ 00:00:03");
    EXPECT_TRUE(window.Model().EngineUsable());
    EXPECT_EQ(window.Model().input.FileNames[0], seams_.source);
    EXPECT_EQ(Find<QListWidget>(window, "ClipListBox")->count(), 4) << "the clip list is kept";

    QCheckBox* hide = Find<QCheckBox>(window, "MainHideCheckBox");
    hide->setChecked(true);
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_TRUE(window.isVisible()) << "the conversion window stays";
    hide->setChecked(false);
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(host_.boxes.empty());
}

// The codec log window follows the codec log: an encoder's warning during a
// conversion shows, prefixed; the window is made once; lines added while it
// is hidden appear at the next tick.
TEST_F(ConversionWindowTest, CodecLogWindowShowsTheEncodersWarning)
{
    auto job = PalJob("MPEG-1 Video Format", "warn.mpg");
    ASSERT_TRUE(job);
    job->opt_block.video_rc_max_rate = 2000000;
    job->opt_block.video_rc_min_rate = 500000;
    {
        auto window = ShowWindow(*job);
        CheckRows(*window, {1});
        ASSERT_TRUE(ConvertAndWait(*window));
        EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    }
    std::string warning;
    for (const std::string& line : log_.LinesFrom(0))
        if (line.find("min_rate") != std::string::npos)
            warning = line;
    ASSERT_FALSE(warning.empty()) << "the encoder's warning reached the codec log";
    EXPECT_EQ(warning.rfind("[mpeg1video @ 0x", 0), 0u) << warning;

    QWidget mainWindow;
    TZorvikVideoLogForm* logWindow = ShowCodecLogWindow(&mainWindow, log_);
    ASSERT_NE(logWindow, nullptr);
    EXPECT_EQ(logWindow->windowTitle(), "Codec Logs");
    const QFont font = logWindow->findChild<QWidget*>("VideoCodecMemo")->font();
    EXPECT_EQ(font.family(), "Arial");
    EXPECT_EQ(font.pointSize(), 14);
    EXPECT_EQ(logWindow->LinesShown(), log_.Size());
    const QStringList memo = logWindow->MemoText().split('\n');
    EXPECT_EQ(static_cast<size_t>(memo.size()), log_.Size());
    EXPECT_TRUE(memo.contains(QString::fromStdString(warning.substr(0, warning.size() - 1))));
    SaveScreen(logWindow, "codec_log_window");

    logWindow->hide();
    log_.Append("[test @ 0x1] a line while hidden\n");
    EXPECT_EQ(ShowCodecLogWindow(&mainWindow, log_), logWindow) << "made once";
    ASSERT_TRUE(WaitUntil([&] { return logWindow->LinesShown() == log_.Size(); }, 2000));
    EXPECT_TRUE(logWindow->MemoText().endsWith("[test @ 0x1] a line while hidden"));

    CodecLogList empty;
    QWidget other;
    EXPECT_TRUE(ShowCodecLogWindow(&other, empty)->MemoText().isEmpty());
}

// Types a time into a time field as a user does: a click into it, Home, the digits.
void TypeTime(QLineEdit* edit, const char* digits)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClicks(edit, digits);
}

// A click on the check box of a row of the clip list.
void ClickCheck(QListWidget* list, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(row));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

// On NTSC titles, a clip from a second to the next made with the time fields
// and converted alone (at the settings' 25 frames per second) begins with
// ffmpeg's picture of its start second, and holds its two seconds (the end
// second included); Jump to that second puts that picture in the preview.
// The titles: one of bars then grain (where a time taken in proportion to
// the sectors lies seconds later), and one of nine cells whose IFO times
// count 30 frames a second (the sum of them 0.1% behind the pictures: over
// two minutes, several pictures). Mouse clicks and keys all the way.
struct ClipByTimeCase {
    const char* ifo;
    const char* vob;
    const char* digits;  // the start second, typed into the time fields
    const char* shown;   // as the fields show it
    const char* end;     // the end second
    const char* row;     // the clip list's row
    double seconds;
    const char* screen;  // the screenshots' names, after "conversion_window_"
};

class ClipByTime : public ConversionWindowTest, public ::testing::WithParamInterface<ClipByTimeCase> {};

TEST_P(ClipByTime, AClipByTimeConvertsThePictureOfItsTime)
{
    const ClipByTimeCase& c = GetParam();
    context_.input.Deinterlace = 0;
    auto job = OpenJob(c.ifo, "MPEG-2 Video Format", "clip.vob");
    ASSERT_TRUE(job);
    auto window = ShowWindow(*job);
    OracleStretch source;
    source.file = FixturePath(c.vob);
    source.rate = 30000.0 / 1001;
    source.width = 352;
    source.height = 240;
    const int expected = source.IndexAt(c.seconds);
    for (int n = expected - 3; n <= expected + 3; ++n)
        source.wanted.push_back(n);
    ASSERT_TRUE(DecodeStretch(&source));

    // Jump to: the picture of the second comes next, and the preview shows it.
    QWidget* video = Find<QWidget>(*window, "VideoShow");
    const QImage before = video->grab().toImage();
    QLineEdit* jump = Find<QLineEdit>(*window, "JumpToTimeEdit");
    TypeTime(jump, c.digits);
    EXPECT_EQ(jump->text(), c.shown);
    QTest::keyClick(jump, Qt::Key_Return);
    QApplication::processEvents();
    QueuedFrame shown;
    int width = 0, height = 0;
    ASSERT_EQ(EngineCurrentFrame(&shown, &width, &height), 1);
    ASSERT_EQ(width, 352);
    PictureMatch match = BestMatch(source, shown.Y, expected);
    EXPECT_EQ(match.index, expected) << match.psnr << " dB";
    EXPECT_GE(match.psnr, 30.0);
    EXPECT_NE(video->grab().toImage(), before);
    SaveScreen(window.get(), std::string("conversion_window_jump_by_time") + c.screen);

    // The clip by the time fields, checked alone.
    QListWidget* list = Find<QListWidget>(*window, "ClipListBox");
    const int rows = list->count();
    TypeTime(Find<QLineEdit>(*window, "StartTimeEdit"), c.digits);
    TypeTime(Find<QLineEdit>(*window, "EndTimeEdit"), c.end);
    QTest::mouseClick(Find<QPushButton>(*window, "CreateClipBtn"), Qt::LeftButton);
    ASSERT_EQ(list->count(), rows + 1);
    EXPECT_EQ(list->item(rows)->text(), c.row);
    ClickCheck(list, 0);
    ClickCheck(list, rows);
    ASSERT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    ASSERT_EQ(list->item(rows)->checkState(), Qt::Checked);
    SaveScreen(window.get(), std::string("conversion_window_clip_by_time") + c.screen);
    bool finished = false;
    QObject::connect(window.get(), &TPivrocastForm::RunFinished, [&finished] { finished = true; });
    QTest::mouseClick(Find<QPushButton>(*window, "ConvertBtn"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_FALSE(window->Outcome().failed) << window->Outcome().error_text;
    EXPECT_TRUE(host_.boxes.empty()) << host_.boxes.front().text;

    // The file's first picture against the source's pictures about the
    // second, each scaled to the file's picture size as ffmpeg scales.
    const std::string& file = job->opt_block.output_file;
    const int w = std::atoi(ProbeEntry(file, "v:0", "stream=width").c_str());
    const int h = std::atoi(ProbeEntry(file, "v:0", "stream=height").c_str());
    std::string converted;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", "extractplanes=y", "-frames:v", "1", "-f",
                         "rawvideo", "-pix_fmt", "gray", "-"},
                        &converted));
    ASSERT_EQ(converted.size(), static_cast<size_t>(w) * h);
    match = {};
    for (int n = expected - 3; n <= expected + 3; ++n) {
        const std::string picture = FfmpegLuma(source.file, n, w, h);
        ASSERT_EQ(picture.size(), converted.size());
        const double psnr =
            PlanePsnr(reinterpret_cast<const uint8_t*>(picture.data()), converted.data(), picture.size());
        if (psnr > match.psnr)
            match = {n, psnr};
    }
    EXPECT_EQ(match.index, expected) << match.psnr << " dB";
    EXPECT_GE(match.psnr, 30.0);
    const OPT_BLOCK& record = job->opt_block;
    EXPECT_NEAR(ProbeFrameCount(file, "v:0"), 2.0 * record.frame_rate / record.frame_rate_base, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    NtscTitles, ClipByTime,
    ::testing::Values(ClipByTimeCase{"dvd_rate_ntsc/VIDEO_TS/VTS_01_0.IFO", "dvd_rate_ntsc/VIDEO_TS/VTS_01_1.VOB",
                                     "000003", "00:00:03", "000004", "00:00:03 - 00:00:04", 3.0, ""},
                      ClipByTimeCase{"dvd_cells_ntsc/VIDEO_TS/VTS_01_0.IFO", "dvd_cells_ntsc/VIDEO_TS/VTS_01_1.VOB",
                                     "000210", "00:02:10", "000211", "00:02:10 - 00:02:11", 130.0, "_cells"}),
    [](const ::testing::TestParamInfo<ClipByTimeCase>& param) {
        return std::string(param.param.screen).empty() ? std::string("bars_then_grain") : std::string("nine_cells");
    });

}  // namespace
