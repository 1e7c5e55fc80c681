// The clip-and-convert window's model: the clip list of the fixture DVD's PAL
// title (chapter times from lsdvd), merging as a table, the refusals of clip
// creation and deletion with their texts, the seconds-to-sector search
// checked by decoding at the sector found, the enable rules, the Convert
// button, split segments, and two chapter clips converted end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "platform/keystore.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/picture_compare.h"
#include "tests/support/recording_host.h"
#include "tests/support/seek_oracle.h"

namespace {

// A title of cells with the given seconds, one program per cell unless
// given, 1000 sectors per cell.
TitleInfo TitleOf(const std::vector<double>& seconds, const std::vector<int>& programs = {})
{
    TitleInfo t;
    uint32_t sector = 0;
    for (size_t i = 0; i < seconds.size(); ++i) {
        CellEntry cell;
        cell.FirstSector = sector;
        cell.LastSector = sector + 999;
        cell.PlaybackSeconds = seconds[i];
        cell.ProgramIndex = programs.empty() ? static_cast<int>(i) + 1 : programs[i];
        t.Cells.push_back(cell);
        t.TotalSeconds += seconds[i];
        sector += 1000;
    }
    return t;
}

CLIP_INFO Clip(uint32_t start, uint32_t end, bool checked = true)
{
    CLIP_INFO c;
    c.start_second = start;
    c.end_second = end;
    c.checked = checked ? 1 : 0;
    return c;
}

TEST(ClipTimes, FormatAndParse)
{
    EXPECT_EQ(FormatHms(0), "00:00:00");
    EXPECT_EQ(FormatHms(3725), "01:02:05");
    EXPECT_EQ(FormatHms(360000), "100:00:00");
    EXPECT_EQ(FormatHms(-5), "00:00:00");
    const std::pair<const char*, int64_t> texts[] = {
        {"00:00:00", 0}, {"01:02:05", 3725}, {" 1:02:05", 3725}, {"  :  :  ", 0}, {"10:59:59", 39599},
        {"1:2", -1},     {"1:2:3:4", -1},    {"a:00:00", -1},    {"", -1},
    };
    for (const auto& [text, seconds] : texts)
        EXPECT_EQ(ParseHms(text), seconds) << '"' << text << '"';
}

// Rows per cell: the running whole-second total gives each start, each end is
// the cell's last whole second.
TEST(ClipList, RowsOfATitle)
{
    const ClipList clips = BuildClipList(TitleOf({30.6, 20.2, 10.0}), true);
    ASSERT_EQ(clips.size(), 4u);
    const struct {
        uint32_t start, end;
        const char* caption;
        uint8_t checked;
    } expected[] = {
        {0, 60, "Convert All", 1}, {0, 29, "Chapter #0 ", 0}, {30, 49, "Chapter #1 ", 0}, {50, 59, "Chapter #2 ", 0}};
    for (size_t i = 0; i < clips.size(); ++i) {
        EXPECT_EQ(clips[i].start_second, expected[i].start) << i;
        EXPECT_EQ(clips[i].end_second, expected[i].end) << i;
        EXPECT_EQ(clips[i].caption, expected[i].caption) << i;
        EXPECT_EQ(clips[i].checked, expected[i].checked) << i;
    }
    EXPECT_EQ(clips[2].start_sector, 1000u);
    EXPECT_EQ(clips[2].end_sector, 1999u);
    // Row 0 ends at the sector a second before the title's end: 59.8 s lies
    // 9 s into the 10 s cell.
    EXPECT_EQ(clips[0].end_sector, 2000u + static_cast<uint32_t>(999 * (59.8 - 50.8) / 10.0));

    // Cells shorter than a second never end before they start; a closed engine gives no sectors.
    const ClipList short_cells = BuildClipList(TitleOf({0.0, 0.4, 2.0}), false);
    for (const CLIP_INFO& row : short_cells)
        EXPECT_LE(row.start_second, row.end_second) << row.caption;
    EXPECT_EQ(short_cells[0].end_sector, kNoSector);
}

struct MergeCase {
    const char* name;
    std::vector<CLIP_INFO> rows;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

TEST(MergeClipRanges, Table)
{
    const TitleInfo title = TitleOf({30, 30, 30});
    CLIP_INFO all = Clip(0, 90);
    const MergeCase cases[] = {
        {"overlapping", {Clip(10, 20), Clip(15, 30)}, {{10, 30}}},
        {"a later clip joins two", {Clip(10, 20), Clip(40, 50), Clip(15, 45)}, {{10, 50}}},
        {"a clip swallows an earlier range", {Clip(10, 20), Clip(5, 30)}, {{5, 30}}},
        {"row 0 takes the whole title", {all, Clip(10, 20), Clip(40, 50)}, {{0, 90}}},
        {"converted in time order", {Clip(50, 60), Clip(10, 20)}, {{10, 20}, {50, 60}}},
        {"touching seconds overlap", {Clip(10, 20), Clip(20, 25)}, {{10, 25}}},
        {"next seconds stay apart", {Clip(10, 20), Clip(21, 25)}, {{10, 20}, {21, 25}}},
        {"unchecked rows are left out", {Clip(10, 20, false), Clip(30, 40)}, {{30, 40}}},
        {"nothing checked", {Clip(10, 20, false)}, {}},
        {"a clip inside another", {Clip(70, 80), Clip(5, 85), Clip(40, 41)}, {{5, 85}}},
    };
    for (const MergeCase& c : cases) {
        const ClipList merged = MergeClipRanges(c.rows, title, true);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const CLIP_INFO& r : merged)
            got.emplace_back(r.start_second, r.end_second);
        EXPECT_EQ(got, c.ranges) << c.name;
        for (const CLIP_INFO& r : merged) {
            EXPECT_EQ(r.start_sector, static_cast<uint32_t>(SecondsToSector(title, true, r.start_second))) << c.name;
            EXPECT_EQ(r.end_sector, static_cast<uint32_t>(SecondsToSector(title, true, r.end_second))) << c.name;
        }
    }
}

// A range converts its seconds up to the end of its end second, never past
// the title: "Convert All" covers the title, a clip its whole seconds, both
// sought by their start time.
TEST(MergeClipRanges, JobRangesCoverWholeSeconds)
{
    const TitleInfo title = TitleOf({2.0, 2.0, 2.0});
    const std::vector<ClipRange> whole = JobRanges(BuildClipList(title, true), title, true);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].start_second, 0.0);
    EXPECT_EQ(whole[0].end_second, 6.0);
    const std::vector<ClipRange> clip = JobRanges({Clip(1, 2)}, title, true);
    ASSERT_EQ(clip.size(), 1u);
    EXPECT_EQ(clip[0].start_second, 1.0);
    EXPECT_EQ(clip[0].end_second, 3.0);
    EXPECT_EQ(clip[0].start_sector, static_cast<uint32_t>(SecondsToSector(title, true, 1)));
    EXPECT_TRUE(whole[0].by_time);
    EXPECT_TRUE(clip[0].by_time);
    // A kept clip that starts past the title (a list kept for another source) is left out.
    EXPECT_TRUE(JobRanges({Clip(70, 80)}, title, true).empty());
}

// Chapter rows convert their cells exactly, whatever whole seconds the rows
// show: cells of 2.8, 3.6, 2.0 and 3.6 s start at 0, 2.8, 6.4 and 8.4 s
// (the rows show 0, 2, 5 and 7 s), sought at their own sectors; a range that
// a clip starts is sought by its time.
TEST(MergeClipRanges, ChapterRowsConvertTheirCells)
{
    const TitleInfo title = TitleOf({2.8, 3.6, 2.0, 3.6});
    const struct {
        const char* name;
        std::vector<int> rows;  // checked rows: the title's list, then row 5, a clip 6-9 s
        std::vector<std::pair<double, double>> spans;
        std::vector<int64_t> sectors;
        bool byTime;
    } cases[] = {
        {"the last chapter reaches the title's end", {4}, {{8.4, 12.0}}, {3000}, false},
        {"a middle chapter", {2}, {{2.8, 6.4}}, {1000}, false},
        {"two chapters apart", {1, 3}, {{0, 2.8}, {6.4, 8.4}}, {0, 2000}, false},
        {"a clip 6-9 s joins chapter #2 and ends on its whole seconds",
         {3, 5},
         {{6.0, 10.0}},
         {SecondsToSector(title, true, 6)},
         true},
    };
    for (const auto& c : cases) {
        ClipList clips = BuildClipList(title, true);
        clips.push_back(Clip(6, 9, false));
        clips[5].start_sector = static_cast<uint32_t>(SecondsToSector(title, true, 6));
        for (CLIP_INFO& row : clips)
            row.checked = 0;
        for (int row : c.rows)
            clips[static_cast<size_t>(row)].checked = 1;
        const std::vector<ClipRange> ranges = JobRanges(clips, title, true);
        ASSERT_EQ(ranges.size(), c.spans.size()) << c.name;
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_NEAR(ranges[i].start_second, c.spans[i].first, 1e-9) << c.name;
            EXPECT_NEAR(ranges[i].end_second, c.spans[i].second, 1e-9) << c.name;
            EXPECT_EQ(ranges[i].start_sector, c.sectors[i]) << c.name;
            EXPECT_EQ(ranges[i].by_time, c.byTime) << c.name;
        }
        EXPECT_EQ(SecondsToFrames(ranges.back().end_second - ranges.back().start_second, 2),
                  static_cast<int>(std::lround((c.spans.back().second - c.spans.back().first) * 25)))
            << c.name;
    }
}

TEST(TitleSearch, SecondsToSectorAndChapters)
{
    const TitleInfo title = TitleOf({10, 5, 5}, {1, 1, 2});
    EXPECT_EQ(SecondsToSector(title, true, 0), 0);
    EXPECT_EQ(SecondsToSector(title, true, 5), 499);            // half way through the first cell
    EXPECT_EQ(SecondsToSector(title, true, 12.5), 1000 + 499);  // half way through the second
    EXPECT_EQ(SecondsToSector(title, true, 20), 2999);          // the title's end: its last sector
    EXPECT_EQ(SecondsToSector(title, true, 20.5), -1);
    EXPECT_EQ(SecondsToSector(title, true, -1), -1);
    EXPECT_EQ(SecondsToSector(title, false, 5), -1);
    EXPECT_EQ(SecondsToSector(TitleInfo{}, true, 0), -1);
    EXPECT_EQ(ChapterSeconds(title, 1), 15);
    EXPECT_EQ(ChapterSeconds(title, 2), 5);
    EXPECT_EQ(ChapterSeconds(title, 3), 0);
    EXPECT_EQ(CellToChapter(title, 2), 2000);
    EXPECT_EQ(CellToChapter(title, 1), 0);
    EXPECT_EQ(CellToChapter(title, 7), -1);
}

TEST(ClipEditing, CreationChecksWithTheirTexts)
{
    const TitleInfo title = TitleOf({30, 30});
    const struct {
        int64_t start, end;
        const char* refusal;  // null: added
    } cases[] = {
        {20, 10, "Ending time of clip is earlier than beginning time of clip!"},
        {10, 61, "Ending time is larger than total video play time!"},
        {10, 20, nullptr},
        {15, 15, nullptr},  // end equal to start
        {0, 60, nullptr},   // up to the title's end
        {59, 60, nullptr},
    };
    ClipList clips = BuildClipList(title, true);
    for (const auto& c : cases) {
        const size_t before = clips.size();
        const std::optional<ClipMessage> box = CreateClip(clips, title, title.TotalSeconds, c.start, c.end);
        if (c.refusal) {
            ASSERT_TRUE(box.has_value()) << c.start << "-" << c.end;
            EXPECT_EQ(box->text, c.refusal);
            EXPECT_EQ(box->caption, "ERROR");
            EXPECT_EQ(box->flags, MB_OK);
            EXPECT_EQ(clips.size(), before);
        } else {
            EXPECT_FALSE(box.has_value()) << c.start << "-" << c.end << ": " << box->text;
            ASSERT_EQ(clips.size(), before + 1);
            EXPECT_EQ(clips.back().caption, FormatHms(c.start) + " - " + FormatHms(c.end));
            EXPECT_EQ(clips.back().checked, 0);
            EXPECT_EQ(clips.back().start_sector, static_cast<uint32_t>(SecondsToSector(title, true, c.start)));
        }
    }
    // A title that claims more seconds than its cells hold: the time past the
    // cells lies at no sector.
    TitleInfo longer = title;
    longer.TotalSeconds = 90;
    const std::optional<ClipMessage> box = CreateClip(clips, longer, 90, 70, 80);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "Invalid range of clip time!");
}

TEST(ClipEditing, DeletionKeepsConvertAll)
{
    ClipList clips = BuildClipList(TitleOf({2, 2}), true);
    std::optional<ClipMessage> refusal;
    EXPECT_FALSE(DeleteClip(clips, 0, &refusal));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text, "Can't delete 'convert all' item!");
    EXPECT_EQ(refusal->caption, "ERROR");
    EXPECT_EQ(clips.size(), 3u);
    EXPECT_FALSE(DeleteClip(clips, 3, &refusal));
    EXPECT_FALSE(DeleteClip(clips, -1, &refusal));
    EXPECT_FALSE(refusal.has_value());
    EXPECT_TRUE(DeleteClip(clips, 1, &refusal));
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[1].caption, "Chapter #1 ");
    EXPECT_EQ(ClipCaptionText(clips, 1), "Clip: From 00:00:02 to 00:00:03");
    EXPECT_EQ(ClipCaptionText(clips, -1), "");
}

TEST(ClipEditing, MarksAndTrackBar)
{
    ClipList clips = {Clip(0, 60), Clip(30, 45), Clip(10, 10), Clip(50, 55, false)};
    const std::vector<PreviewRect> marks = ClipMarks(clips, 60, 404, 20);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], (PreviewRect{2, 2, 400, 19}));
    EXPECT_EQ(marks[1], (PreviewRect{202, 2, 300, 19}));
    EXPECT_TRUE(ClipMarks(clips, 0, 404, 20).empty());
    EXPECT_DOUBLE_EQ(TrackSeconds(250, 60), 30);
    EXPECT_EQ(TrackPosition(30, 60), 250);
    EXPECT_EQ(TrackPosition(60, 60), 500);
    EXPECT_EQ(TrackPosition(5, 0), 0);
}

TEST(WindowState, EnableRules)
{
    ClipWindowState s;
    SetEngineState(s, 1);
    EXPECT_EQ(s.controls, (ClipControls{true, true}));
    EXPECT_TRUE(s.repaint_marks);
    SetConvertingControls(s, true);
    EXPECT_EQ(s.controls, (ClipControls{false, true})) << "Convert is the Stop button";
    s.repaint_marks = false;
    SetEngineState(s, 0);  // the input ended during the run
    EXPECT_EQ(s.controls, (ClipControls{false, true}));
    SetEngineState(s, 1);
    EXPECT_EQ(s.controls, (ClipControls{false, true}));
    EXPECT_FALSE(s.repaint_marks);
    SetConvertingControls(s, false);
    EXPECT_EQ(s.controls, (ClipControls{true, true}));
    SetEngineState(s, 0);
    EXPECT_EQ(s.controls, (ClipControls{false, false}));
    // Unchanged values change nothing.
    s.controls = {true, false};
    SetEngineState(s, 0);
    SetConvertingControls(s, false);
    EXPECT_EQ(s.controls, (ClipControls{true, false}));
}

TEST(WindowState, ConvertButton)
{
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    ClipWindowState s;
    OutputSettings output;
    ClipList clips = {Clip(0, 60, false), Clip(10, 20, false)};
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kNothing) << "no open engine";
    s.engine_state = 1;
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kAskConvertAll);
    EXPECT_EQ(ConvertAllQuery().text, "No clip is selected,do you want to convert all?");
    EXPECT_EQ(ConvertAllQuery().caption, "QUERY");
    EXPECT_EQ(ConvertAllQuery().flags, MB_OKCANCEL);
    clips[0].checked = 1;  // OK
    output.SplitMode = 3;
    output.Enable2Pass = 1;
    output.MpegStream = 2;
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kRefuseSplitTwoPass);
    EXPECT_EQ(SplitTwoPassRefusal().text.rfind("Size splitting doesn't work", 0), 0u);
    EXPECT_EQ(SplitTwoPassRefusal().caption, LangSectionTitle(kLangErrorSection));
    EXPECT_EQ(SplitTwoPassRefusal().flags, MB_ICONERROR);
    output.MpegStream = 1;
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kStart);

    // From the start of a run to its reported end, Convert only stops, even
    // before the worker set Converting and while the engine is closed.
    BeginRun(s);
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kStop);
    s.engine_state = 0;
    EXPECT_EQ(ConvertBtnAction(s, output, clips), ConvertAction::kStop);
    SetConvertingControls(s, true);
    StopRun(s);
    EXPECT_TRUE(s.user_stop.load());
    EXPECT_EQ(Engine().InputStop, 1);
    EXPECT_EQ(Engine().MpegWriterStop, 1);
    EXPECT_EQ(Engine().AviWriterStop, 1);
    s.auto_convert = true;
    EXPECT_FALSE(EndRun(s)) << "a stopped batch run leaves the window open";
    EXPECT_EQ(Engine().InputStop, 0) << "the Stop ended its run, not the seeks after it";
    EXPECT_FALSE(s.run_active);
    EXPECT_FALSE(s.converting);
    BeginRun(s);
    EXPECT_FALSE(s.user_stop.load());
    EXPECT_EQ(Engine().InputStop, 0);
    EXPECT_TRUE(EndRun(s)) << "an unstopped batch run closes the window";
}

TEST(SplitByCells, SegmentsAndFileNames)
{
    const TitleInfo title = TitleOf({2, 2, 2, 2}, {1, 1, 2, 3});
    OutputSettings output;
    output.SplitMode = 6;
    EXPECT_EQ(CellSegments(output, title), (std::vector<std::vector<int>>{{1}, {2}, {3}}))
        << "no segment list: one segment per chapter";
    output.SplitCellCount = 2;
    output.SplitCells.assign(2 * 102, 0);
    output.SplitCells[0] = 2;
    output.SplitCells[1] = 1;
    output.SplitCells[2] = 2;
    output.SplitCells[102] = 500;  // a count past the block is cut to the block
    output.SplitCells[103] = 3;
    const auto segments = CellSegments(output, title);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], (std::vector<int>{1, 2}));
    EXPECT_EQ(segments[1].size(), 101u);
    output.SplitCellCount = 40;  // more blocks than the list holds
    EXPECT_EQ(CellSegments(output, title).size(), 2u);
    output.SplitMode = 5;
    EXPECT_TRUE(CellSegments(output, title).empty());

    EXPECT_EQ(SegmentFileName("/home/a.b/out", 0, false), "/home/a.b/out");
    EXPECT_EQ(SegmentFileName("/home/a.b/out", 1, false), "/home/a.b/out_02.mpg");
    EXPECT_EQ(SegmentFileName("/home/a.b/movie.mpg", 2, false), "/home/a.b/movie_03.mpg");
    EXPECT_EQ(SegmentFileName("/v/film.avi", 9, true), "/v/film_10.avi");
}

// The model on the fixture DVD.
class ClipWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&input_);
        LoadOutputSettings(&output_);
        input_.FrameRate = 2;
    }
    void TearDown() override { EngineClose(); }

    ClipJobSource PalTitle()
    {
        ClipJobSource job;
        job.source_kind = 0;
        job.source_path = FixturePath("dvd_pal/VIDEO_TS/VTS_01_0.IFO");
        return job;
    }

    RecordingHost host_;
    InputSettings input_;
    OutputSettings output_;
};

// "Convert All" and one row per chapter, with lsdvd's chapter lengths.
TEST_F(ClipWindow, ClipListOfThePalTitle)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS"));
    const std::vector<double> chapters = LsdvdChapterSeconds(FixturePath("dvd_pal"), 1);
    ASSERT_EQ(chapters.size(), 3u);
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(PalTitle()));
    EXPECT_TRUE(model.EngineUsable());
    EXPECT_EQ(model.state.controls, (ClipControls{true, true}));
    EXPECT_TRUE(model.state.live_preview);
    EXPECT_EQ(model.input.FileCount, 1);
    EXPECT_NEAR(model.input.TitleSeconds, chapters[0] + chapters[1] + chapters[2], 0.01);
    EXPECT_EQ(model.total_time_text, "/ 00:00:06");
    EXPECT_EQ(model.state.seek_sector, model.title.Cells.front().FirstSector);

    ASSERT_EQ(model.clips.size(), 4u);
    EXPECT_EQ(model.clips[0].caption, "Convert All");
    EXPECT_EQ(model.clips[0].end_second, 6u);
    EXPECT_EQ(model.clips[0].checked, 1);
    double start = 0;
    for (size_t i = 0; i < 3; ++i) {
        const CLIP_INFO& row = model.clips[i + 1];
        EXPECT_EQ(row.caption, "Chapter #" + std::to_string(i) + " ");
        EXPECT_EQ(row.start_second, static_cast<uint32_t>(start));
        EXPECT_EQ(row.end_second, static_cast<uint32_t>(start + chapters[i] - 1));
        EXPECT_EQ(row.checked, 0);
        start += chapters[i];
    }
    EXPECT_TRUE(host_.boxes.empty());
}

// The seek to a time delivers ffmpeg's picture of that time: at each
// chapter's first second (sought at the chapter's first sector), and inside
// groups of pictures.
TEST_F(ClipWindow, SeekToATimeDecodesItsPicture)
{
    input_.Deinterlace = 0;
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(PalTitle()));
    std::string grey;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", model.input.FileNames[0], "-map", "0:v:0", "-frames:v", "150",
                         "-vf", "extractplanes=y", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                        &grey));
    const size_t frameBytes = 720 * 576;
    ASSERT_EQ(grey.size(), 150 * frameBytes);
    for (double seconds : {2.0, 4.0, 1.36, 5.2}) {
        ASSERT_TRUE(model.SeekToSeconds(seconds));
        if (seconds == 2.0 || seconds == 4.0) {
            EXPECT_EQ(model.state.seek_sector, model.title.Cells[static_cast<size_t>(seconds / 2)].FirstSector);
        }
        EngineFrameSource frames;
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int count = 0;
        ASSERT_TRUE(frames.NextFrame(picture, &pcm, &count));
        const char* expected = grey.data() + static_cast<size_t>(std::lround(seconds * 25)) * frameBytes;
        EXPECT_GE(PlanePsnr(picture.plane[0], expected, frameBytes), 40.0) << seconds << " s";
    }
    EXPECT_FALSE(model.SeekToSeconds(6.5));
    EXPECT_EQ(model.state.seek_sector, kNoSector);
}

// Reopening the window for the job shows the clips of the earlier visit,
// check marks included; a clip up to the title's end is accepted.
TEST_F(ClipWindow, SavedClipsComeBack)
{
    ClipList saved;
    {
        ClipWindowModel model(input_, output_);
        ASSERT_TRUE(model.LoadSourceAndClips(PalTitle()));
        EXPECT_FALSE(model.CreateClip(1, 6).has_value());
        model.clips.back().checked = 1;
        model.clips[0].checked = 0;
        saved = model.clips;
    }
    ClipJobSource job = PalTitle();
    job.saved_clips = &saved;
    ClipWindowModel again(input_, output_);
    ASSERT_TRUE(again.LoadSourceAndClips(job));
    EXPECT_EQ(again.clips, saved);
    EXPECT_EQ(again.clips.back().caption, "00:00:01 - 00:00:06");
}

// The segment list of the settings is kept when a source loads.
TEST_F(ClipWindow, LoadKeepsTheSplitSegments)
{
    output_.SplitMode = 6;
    output_.SplitCellCount = 1;
    output_.SplitCells.assign(102, 0);
    output_.SplitCells[0] = 1;
    output_.SplitCells[1] = 2;
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(PalTitle()));
    EXPECT_EQ(model.output.SplitCellCount, 1);
    EXPECT_EQ(CellSegments(model.output, model.title), (std::vector<std::vector<int>>{{2}}));
}

// A stream file is scanned as a title of one cell.
TEST_F(ClipWindow, StreamFile)
{
    ClipJobSource job;
    job.source_kind = 1;
    job.source_path = FixturePath("ps_mpeg2.mpg");
    ASSERT_TRUE(FixtureExists("ps_mpeg2.mpg"));
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(job));
    EXPECT_TRUE(model.input.SourcePath.empty());
    EXPECT_EQ(model.input.FileNames[0], job.source_path);
    ASSERT_EQ(model.clips.size(), 2u);
    EXPECT_EQ(model.clips[1].caption, "Chapter #0 ");
    EXPECT_NEAR(model.input.TitleSeconds, 3.0, 0.1);
}

// A title set whose VOB files are missing: the engine stays closed with the
// program's text; an IFO that does not open leaves the window without a source.
TEST_F(ClipWindow, MissingVobFiles)
{
    const std::filesystem::path folder = ::testing::TempDir() + "kestomar_clip_novob";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(FixturePath("dvd_pal/VIDEO_TS/VTS_01_0.IFO"), folder / "VTS_01_0.IFO",
                               std::filesystem::copy_options::overwrite_existing);
    ClipJobSource job;
    job.source_path = (folder / "VTS_01_0.IFO").string();
    ClipWindowModel model(input_, output_);
    EXPECT_TRUE(model.LoadSourceAndClips(job));
    EXPECT_FALSE(model.EngineUsable());
    ASSERT_FALSE(host_.boxes.empty());
    EXPECT_EQ(host_.boxes[0].text, "No corresponding vob file found.");
    EXPECT_EQ(model.state.controls, (ClipControls{false, false}));
    EXPECT_EQ(model.clips.size(), 4u) << "the rows are there, with no sectors to seek";
    EXPECT_EQ(model.clips[0].end_sector, kNoSector);

    job.source_path = (folder / "missing.IFO").string();
    ClipWindowModel none(input_, output_);
    EXPECT_FALSE(none.LoadSourceAndClips(job));
    EXPECT_TRUE(none.clips.empty());
    std::filesystem::remove_all(folder);
}

class ClipConversion : public ClipWindow {
protected:
    // The model's checked rows converted with a profile.
    EncodeJobResult Convert(const ClipWindowModel& model, const OutputProfile& profile, const std::string& name)
    {
        const std::vector<ClipRange> ranges = model.JobRanges();
        std::filesystem::create_directories(folder_);
        InitOptBlock(record_);
        RunProfileApply(profile, &record_);
        record_.output_file = folder_ + "/" + name + "." + profile.extension;
        EngineFrameSource frames;
        RecordingView view;
        EncodeJob job;
        job.record = &record_;
        job.source = &frames;
        job.view = &view;
        job.frame_rate_index = model.input.FrameRate;
        job.title_seconds = model.title.TotalSeconds;
        job.input_files = {model.input.FileNames[0]};
        job.ranges = ranges;
        job.engine_state = model.state.engine_state;
        return RunEncodeJob(job);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder_);
        ClipWindow::TearDown();
    }

    // The PSNR of the converted file's first picture against picture
    // `index` of the source as ffmpeg decodes it.
    double FirstPicturePsnr(const std::string& source, int index)
    {
        const int w = record_.frame_width, h = record_.frame_height;
        const std::string want = FfmpegLuma(source, index, w, h);
        const std::string got = FfmpegLuma(record_.output_file, 0, w, h);
        EXPECT_EQ(want.size(), static_cast<size_t>(w) * h);
        EXPECT_EQ(got.size(), want.size());
        if (want.empty() || got.size() != want.size())
            return 0;
        return PlanePsnr(reinterpret_cast<const uint8_t*>(want.data()), got.data(), want.size());
    }

    OPT_BLOCK record_;
    const std::string folder_ = ::testing::TempDir() + "kestomar_clip_job";
};

// Chapters 2 and 3 (rows 2 and 3) converted with the PSP profile: the
// file holds the two chapters' pictures at the profile's rate, within one,
// and its first picture is the second chapter's first picture.
TEST_F(ClipConversion, TwoChapterClipsConverted)
{
    input_.Deinterlace = 0;
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(PalTitle()));
    model.clips[0].checked = 0;
    model.clips[2].checked = model.clips[3].checked = 1;
    ASSERT_EQ(model.JobRanges().size(), 2u);
    const EncodeJobResult result = Convert(model, *FindOutputProfile("PSP Video Format"), "clips");
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, 100);
    const double rate = static_cast<double>(record_.frame_rate) / record_.frame_rate_base;
    EXPECT_NEAR(ProbeFrameCount(record_.output_file, "v:0"), 4.0 * rate, 1.0);
    EXPECT_GE(FirstPicturePsnr(model.input.FileNames[0], 50), 30.0);
}

// A title whose chapters start between whole seconds (0, 2.8, 6.4, 8.4 s of
// 12 s): "Chapter #3 " converts its own 90 pictures, 8.4 s to the title's
// end, as ffmpeg decodes them from the VOB (pictures 210 to 299), where the
// whole seconds of the rows (7 to 9 s) would start 1.4 s early and stop 2 s
// short.
TEST_F(ClipConversion, ChapterBetweenWholeSecondsConvertsItsPictures)
{
    input_.Deinterlace = 0;
    ClipJobSource title;
    title.source_path = FixturePath("dvd_uneven/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_TRUE(FixtureExists("dvd_uneven/VIDEO_TS/VTS_01_0.IFO"));
    ClipWindowModel model(input_, output_);
    ASSERT_TRUE(model.LoadSourceAndClips(title));
    ASSERT_EQ(model.clips.size(), 5u);
    EXPECT_EQ(model.clips[4].caption, "Chapter #3 ");
    EXPECT_EQ(model.clips[4].start_second, 7u) << "the rows show the running whole seconds";
    model.clips[0].checked = 0;
    model.clips[4].checked = 1;
    const std::vector<ClipRange> ranges = model.JobRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_NEAR(ranges[0].start_second, 8.4, 1e-6);
    EXPECT_NEAR(ranges[0].end_second, 12.0, 1e-6);

    const std::string vob = model.input.FileNames[0];
    const int sourcePictures = ProbeFrameCount(vob, "v:0");
    ASSERT_EQ(sourcePictures, 300);
    const int chapterPictures = sourcePictures - 210;
    // The MPEG-4 profile keeps the source's 25 pictures a second.
    const EncodeJobResult result = Convert(model, *FindOutputProfile("MPEG-4 Video Format"), "chapter3");
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(result.frames, chapterPictures);
    EXPECT_EQ(ProbeFrameCount(record_.output_file, "v:0"), chapterPictures);
    const double first = FirstPicturePsnr(vob, 210);
    EXPECT_GE(first, 30.0);
    // The picture the whole seconds would have started with is another one.
    EXPECT_LT(FirstPicturePsnr(vob, 175), first - 6) << "pictures 1.4 s apart must differ";
}

}  // namespace
