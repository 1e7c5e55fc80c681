// The job list without widgets: the menus' enables, marks and range repairs
// for no, one and two selected rows; the audio and subtitle entries; profile,
// properties and single-setting copies on the selected rows only; free names
// for a later row writing an earlier row's file; the batch plan that leaves
// out a second job writing the same file; the batch's closing box; deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/job_list.h"
#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "tests/support/temp_folder.h"

namespace {

// A job as AddSourceJob leaves it, without reading a source: one title with
// two audio streams and one subpicture stream, the first profile applied (the
// one that stands when none is chosen).
std::unique_ptr<VobInfo> MakeJob(const std::string& source)
{
    auto job = std::make_unique<VobInfo>();
    job->source_path = source;
    TitleInfo title;
    title.AudioCount = 2;
    title.AudioNames[0] = "English AC-3 2ch";
    title.AudioNames[1] = "Deutsch LPCM 2ch";
    title.SubpictureCount = 1;
    title.SubpictureNames[0] = "English";
    job->title_table.Titles.push_back(title);
    // FrameRate 2 is a value the menu repair keeps; in the range-repair cases below, -1 and 5 are
    // both put back to 2.
    job->input_settings.FrameRate = 2;
    job->output_settings.SplitMode = 0;
    InitOptBlock(job->opt_block);
    job->opt_block.source_file = source;
    // The first table entry stands for the profile a job has when none is chosen; later tests
    // compare untouched rows against this profile and against a fresh MakeJob.
    RunProfileApply(OutputProfileTable[0], &job->opt_block);
    return job;
}

// Each test starts with three rows, a.vob, b.vob and c.vob at indexes 0, 1 and 2, all under a
// temporary folder. The tests refer to the rows by these indexes.
class JobListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This is set before any row is added, so the fixture's rows are added with the temporary
        // folder as the output folder.
        OutputNameContext().OutputFolder = out.path();
        for (const char* name : {"a.vob", "b.vob", "c.vob"})
            jobs.Add(MakeJob(out / name));
    }
    TempFolder out;
    JobList jobs;
};

// No selection turns everything off. One row turns on both the job entries and the audio and
// subtitle submenus. Two rows keep the job entries but not the track menus, whose audio list is
// then empty.
TEST_F(JobListTest, MenuEnablesFollowTheSelection)
{
    const struct {
        std::vector<int> selected;
        bool job_entries;
        bool track_menus;
    } cases[] = {
        {{}, false, false},
        {{1}, true, true},
        {{0, 2}, true, false},
    };
    for (const auto& c : cases) {
        // Selecting -1 clears the selection, so no case inherits rows selected by the one before
        // it.
        jobs.SelectOnly(-1);
        for (int row : c.selected)
            jobs.SetSelected(row, true);
        const JobMenuState state = jobs.VobPopupMenuPopup();
        EXPECT_EQ(state.job_entries, c.job_entries) << c.selected.size();
        EXPECT_EQ(state.track_menus, c.track_menus) << c.selected.size();
        EXPECT_EQ(state.audio.empty(), !c.track_menus);
        // The selected rows come back in ascending row order, matching each case's list.
        EXPECT_EQ(jobs.CollectSelectedItems(), c.selected);
    }
}

// AudioTrack 1 marks the second audio entry. The subtitle menu has a "None" entry in front of the
// title's one subpicture stream, so Subtitle 1 marks "English" at position 1.
TEST_F(JobListTest, TrackMenusListTheChosenTitlesStreamsWithTheirMarks)
{
    jobs.SelectOnly(1);
    jobs.job(1)->input_settings.AudioTrack = 1;
    jobs.job(1)->input_settings.Subtitle = 1;
    JobMenuState state = jobs.VobPopupMenuPopup();
    ASSERT_EQ(state.audio.size(), 2u);
    EXPECT_EQ(state.audio[0].caption, "English AC-3 2ch");
    EXPECT_FALSE(state.audio[0].checked);
    EXPECT_TRUE(state.audio[1].checked);
    ASSERT_EQ(state.subtitles.size(), 2u);
    EXPECT_EQ(state.subtitles[0].caption, "None");
    EXPECT_FALSE(state.subtitles[0].checked);
    EXPECT_EQ(state.subtitles[1].caption, "English");
    EXPECT_TRUE(state.subtitles[1].checked);

    // Pgc beyond the titles: the submenus stay empty, the entries still work.
    jobs.job(1)->input_settings.Pgc = 1;
    state = jobs.VobPopupMenuPopup();
    EXPECT_TRUE(state.track_menus);
    EXPECT_TRUE(state.audio.empty());
    EXPECT_TRUE(state.subtitles.empty());
}

// The title has two audio streams, so audio positions 0 and 1 are taken and 2 and -1 are refused.
// Subtitles count "None" at position 0, so positions 0 and 1 are taken and 2 is refused.
TEST_F(JobListTest, AudioAndSubtitleChoicesStayInsideTheTitle)
{
    jobs.SelectOnly(0);
    VobInfo& job = *jobs.job(0);
    const struct {
        bool audio;
        int position;
        bool taken;
    } cases[] = {{true, 1, true},  {true, 2, false}, {true, -1, false},
                 {false, 0, true}, {false, 1, true}, {false, 2, false}};
    for (const auto& c : cases) {
        // Both values are set to 9 first, so a refused call shows up as the value still being 9.
        job.input_settings.AudioTrack = job.input_settings.Subtitle = 9;
        const bool taken = c.audio ? jobs.SetAudioTrack(c.position) : jobs.SetSubtitle(c.position);
        EXPECT_EQ(taken, c.taken) << c.audio << " " << c.position;
        const int value = c.audio ? job.input_settings.AudioTrack : job.input_settings.Subtitle;
        EXPECT_EQ(value, c.taken ? c.position : 9);
    }
    // With no selected row there is no job to change, and the call reports false.
    jobs.SelectOnly(-1);
    EXPECT_FALSE(jobs.SetAudioTrack(0));
}

// Worked case {3, -1, 5, 5}: MpegStream 3 becomes 0, FrameRate -1 becomes 2, SplitMode 5 becomes 3
// and Ratio 5 becomes 0. The menu marks always equal the repaired values. SplitMode 6 and Ratio 4
// are kept, and SplitMode 7 becomes 3.
TEST_F(JobListTest, OpeningAMenuPutsTheSelectedJobsValuesBackInRange)
{
    const struct {
        int mpeg_stream, frame_rate, split_mode, ratio;
        int want_mpeg_stream, want_frame_rate, want_split_mode, want_ratio;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},    {2, 4, 4, 3, 2, 4, 4, 3},
        {3, -1, 5, 5, 0, 2, 3, 0},                              // SplitMode 5 (the stored default) becomes 3
        {0, 2, 3, 4, 0, 2, 3, 4},                               // the crop rectangle (Ratio 4) stays
        {-1, 5, -1, -1, 0, 2, 3, 0}, {0, 2, 6, 0, 0, 2, 6, 0},  // split by chapters stays
        {0, 2, 7, 0, 0, 2, 3, 0},
    };
    for (const auto& c : cases) {
        // The repair acts only on the selected job, so row 2 is selected again on every pass.
        jobs.SelectOnly(2);
        VobInfo& job = *jobs.job(2);
        job.output_settings.MpegStream = c.mpeg_stream;
        job.input_settings.FrameRate = c.frame_rate;
        job.output_settings.SplitMode = c.split_mode;
        job.output_settings.Ratio = c.ratio;
        const JobMenuState state = jobs.VobPopupMenuPopup();
        EXPECT_EQ(job.output_settings.MpegStream, c.want_mpeg_stream);
        EXPECT_EQ(job.input_settings.FrameRate, c.want_frame_rate);
        EXPECT_EQ(job.output_settings.SplitMode, c.want_split_mode);
        EXPECT_EQ(job.output_settings.Ratio, c.want_ratio);
        EXPECT_EQ(state.frame_rate_mark, c.want_frame_rate);
        EXPECT_EQ(state.split_mode_mark, c.want_split_mode);
        EXPECT_EQ(state.ratio_mark, c.want_ratio);
    }
    // Without a selection nothing is touched.
    jobs.SelectOnly(-1);
    // A selected row would have SplitMode 5 changed to 3, so seeing 5 afterwards shows the
    // unselected row was left alone.
    jobs.job(2)->output_settings.SplitMode = 5;
    jobs.VobPopupMenuPopup();
    EXPECT_EQ(jobs.job(2)->output_settings.SplitMode, 5);
}

// profile_mark is the profile's index in OutputProfileTable, checked here by pointer difference. A
// lower-cased name still matches, and an unknown name gives -1.
TEST_F(JobListTest, ProfileMarkFollowsTheJobsProfileIgnoringCase)
{
    jobs.SelectOnly(0);
    // The mark is the profile's place in the menu, which lists the table in order.
    const OutputProfile* dvd = FindOutputProfile("DVD Video Format");
    const OutputProfile* vcd = FindOutputProfile("VideoCD Format");
    ASSERT_TRUE(dvd && vcd);
    jobs.job(0)->opt_block.profile_name = dvd->name;
    EXPECT_EQ(jobs.VobPopupMenuPopup().profile_mark, dvd - OutputProfileTable);
    // Each char is cast to unsigned char first, because std::tolower is undefined for negative
    // values other than EOF.
    std::string lower = vcd->name;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    jobs.job(0)->opt_block.profile_name = lower;
    EXPECT_EQ(jobs.VobPopupMenuPopup().profile_mark, vcd - OutputProfileTable);
    jobs.job(0)->opt_block.profile_name = "no such profile";
    EXPECT_EQ(jobs.VobPopupMenuPopup().profile_mark, -1);
}

// With nothing selected, no row changes and the returned list is empty. Otherwise the list holds
// the changed rows, and each one's output file takes the profile's extension.
TEST_F(JobListTest, ProfileAppliesToTheSelectedRowsOnly)
{
    const OutputProfile& profile = *FindOutputProfile("MPEG-1 Video Format");
    EXPECT_TRUE(jobs.ApplyProfileToSelected(profile).empty());
    jobs.SetSelected(0, true);
    jobs.SetSelected(2, true);
    EXPECT_EQ(jobs.ApplyProfileToSelected(profile), (std::vector<int>{0, 2}));
    for (int row : {0, 2}) {
        EXPECT_EQ(jobs.job(row)->opt_block.profile_name, profile.name);
        EXPECT_EQ(std::filesystem::path(jobs.job(row)->opt_block.output_file).extension(),
                  std::string(".") + profile.extension);
    }
    EXPECT_EQ(jobs.job(1)->opt_block.profile_name, OutputProfileTable[0].name);  // MakeJob's
}

// The copy takes the first selected row's options, including expert options and bit rate. Each row
// keeps its own source, and its output name keeps its own stem with the new profile's extension.
TEST_F(JobListTest, PropertiesCopyTheFirstJobsOptionsKeepingOwnFiles)
{
    VobInfo& first = *jobs.job(0);
    const OutputProfile& svcd = *FindOutputProfile("Super VideoCD Format");
    RunProfileApply(svcd, &first.opt_block);
    first.opt_block.video_bit_rate = 1234000;
    SetExpertOption(first.opt_block, "g", "25");
    jobs.SetSelected(0, true);
    jobs.SetSelected(1, true);
    EXPECT_EQ(jobs.CopyPropertiesFromFirst(), (std::vector<int>{0, 1}));
    const OPT_BLOCK& copy = jobs.job(1)->opt_block;
    EXPECT_EQ(copy.profile_name, svcd.name);
    EXPECT_EQ(copy.video_bit_rate, 1234000);
    EXPECT_EQ(copy.expert_options.items, first.opt_block.expert_options.items);
    EXPECT_EQ(copy.source_file, out / "b.vob");
    EXPECT_EQ(copy.output_file, out / (std::string("b.") + svcd.extension));
    // Row 2 is not selected, so its bit rate still equals a freshly made job's.
    EXPECT_EQ(jobs.job(2)->opt_block.video_bit_rate, MakeJob(out / "c.vob")->opt_block.video_bit_rate);
}

// Each focused copy brings over only the fields of one control, to every selected row. The
// snapshot shows the other fields stay as they were.
TEST_F(JobListTest, FocusedCopiesTakeOnlyTheirSetting)
{
    VobInfo& first = *jobs.job(0);
    first.opt_block.frame_width = 352;
    first.opt_block.frame_height = 288;
    first.opt_block.frame_rate = 30000;
    first.opt_block.frame_rate_base = 1001;
    first.opt_block.audio_sample_rate = 22050;
    first.opt_block.video_bit_rate = 999;
    jobs.SetSelected(0, true);
    jobs.SetSelected(1, true);
    jobs.SetSelected(2, true);
    // An immediately called lambda fills the snapshot, so it can be const.
    const OPT_BLOCK before = [&] {
        OPT_BLOCK copy;
        DuplicateOptBlockData(copy, jobs.job(1)->opt_block);
        return copy;
    }();

    jobs.CopyFocusedSetting(FocusControl::kFrameSize);
    EXPECT_EQ(jobs.job(1)->opt_block.frame_width, 352);
    EXPECT_EQ(jobs.job(2)->opt_block.frame_height, 288);
    EXPECT_EQ(jobs.job(1)->opt_block.frame_rate, before.frame_rate);
    jobs.CopyFocusedSetting(FocusControl::kFrameRate);
    EXPECT_EQ(jobs.job(1)->opt_block.frame_rate, 30000);
    EXPECT_EQ(jobs.job(1)->opt_block.frame_rate_base, 1001);
    EXPECT_EQ(jobs.job(1)->opt_block.audio_sample_rate, before.audio_sample_rate);
    jobs.CopyFocusedSetting(FocusControl::kSampleRate);
    EXPECT_EQ(jobs.job(2)->opt_block.audio_sample_rate, 22050);
    EXPECT_EQ(jobs.job(2)->opt_block.video_bit_rate, before.video_bit_rate);
}

// SetOutputFile writes both LastOutput and the option block's output file, and returns the rows it
// changed.
TEST_F(JobListTest, OutputFileAndItsFolder)
{
    jobs.SelectOnly(1);
    EXPECT_EQ(jobs.SetOutputFile("/data/out/film.avi"), std::vector<int>{1});
    EXPECT_EQ(jobs.job(1)->output_settings.LastOutput, "/data/out/film.avi");
    EXPECT_EQ(jobs.job(1)->opt_block.output_file, "/data/out/film.avi");

    const struct {
        const char* output;
        const char* folder;
    } cases[] = {{"/data/out/film.avi", "/data/out"}, {"/film.avi", "/"}, {"film.avi", "."}, {"", ""}};
    for (const auto& c : cases) {
        jobs.job(1)->opt_block.output_file = c.output;
        EXPECT_EQ(JobList::OutputFolderOf(*jobs.job(1)), c.folder) << c.output;
    }
}

// Rows 0, 1 and 2 name one file through three spellings: direct, through the link with ".." and
// ".", and through the link alone. Row 4 also names it but is unchecked, so it appears neither in
// rows nor in skipped. That leaves rows 0 and 3, with rows 1 and 2 each skipped in favour of row
// 0.
TEST_F(JobListTest, BatchLeavesOutALaterJobWritingTheSameFile)
{
    std::filesystem::create_directories(out / "sub");
    std::filesystem::create_directory_symlink(out / "sub", out / "linked");
    jobs.job(0)->opt_block.output_file = out / "sub/film.mp4";
    jobs.job(1)->opt_block.output_file = out / "linked/../sub/./film.mp4";
    jobs.job(2)->opt_block.output_file = out / "linked/film.mp4";
    jobs.Add(MakeJob(out / "d.vob"));
    jobs.job(3)->opt_block.output_file = out / "sub/other.mp4";
    jobs.Add(MakeJob(out / "e.vob"));
    jobs.job(4)->opt_block.output_file = out / "sub/film.mp4";
    jobs.SetChecked(4, false);  // unchecked rows are not part of the batch

    const BatchPlan plan = jobs.PlanBatch();
    EXPECT_EQ(plan.rows, (std::vector<int>{0, 3}));
    ASSERT_EQ(plan.skipped.size(), 2u);
    EXPECT_EQ(plan.skipped[0].row, 1);
    EXPECT_EQ(plan.skipped[0].earlier_row, 0);
    EXPECT_EQ(plan.skipped[1].row, 2);
    // The skip message quotes both source names and gives the file as the earlier row spells it.
    EXPECT_NE(plan.skipped[0].message.find("\"b.vob\""), std::string::npos) << plan.skipped[0].message;
    EXPECT_NE(plan.skipped[0].message.find("\"a.vob\""), std::string::npos);
    EXPECT_NE(plan.skipped[0].message.find(out / "sub/film.mp4"), std::string::npos);
}

// Two rows never write one file: a job added with the output of an earlier
// row (the same title twice, the first title set of two discs into one
// folder, a spelling through a link) gets the first numbered name no row
// uses, for the converted file and the built-in writers' file alike; names
// made equal after the rows were added are made free again.
TEST_F(JobListTest, ALaterRowWritingAnEarlierRowsFileGetsAFreeName)
{
    // Trace: row 1 repeats row 0, so both of its names get _2. Row 2 reaches the same folder
    // through the link and gets _3 because _2 is taken, keeping its linked spelling; its other.mpg
    // clashes with nothing and stays. A name without an extension gets the suffix at its end, so
    // film becomes film_2.
    std::filesystem::create_directory_symlink(out.path(), out / "linked");
    const std::string mp4 = out / "VTS_01_0.mp4", mpg = out / "VTS_01_0.mpg";
    JobList list;
    const struct {
        std::string output, last;
        std::string expectedOutput, expectedLast;
    } rows[] = {
        {mp4, mpg, mp4, mpg},
        {mp4, mpg, out / "VTS_01_0_2.mp4", out / "VTS_01_0_2.mpg"},
        {out / "linked/VTS_01_0.mp4", out / "other.mpg", out / "linked/VTS_01_0_3.mp4", out / "other.mpg"},
        {out / "film", "", out / "film", ""},
        {out / "film", "", out / "film_2", ""},
    };
    for (const auto& r : rows) {
        auto job = MakeJob(out / "VTS_01_0.IFO");
        job->opt_block.output_file = r.output;
        job->output_settings.LastOutput = r.last;
        const int index = list.Add(std::move(job));
        EXPECT_EQ(list.job(index)->opt_block.output_file, r.expectedOutput) << index;
        EXPECT_EQ(list.job(index)->output_settings.LastOutput, r.expectedLast) << index;
    }
    // Add already made every name free, so nothing is left to change.
    EXPECT_TRUE(list.GiveFreeOutputNames().empty());

    // The user gives the third row the first row's name again, and the first
    // the name the third had: before a conversion only the later row moves.
    list.job(2)->opt_block.output_file = mp4;
    list.job(0)->opt_block.output_file = out / "VTS_01_0_3.mp4";
    EXPECT_EQ(list.GiveFreeOutputNames(), std::vector<int>{});
    // Now row 2 repeats row 0. Only the later row moves, to the next free name after its own:
    // VTS_01_0_3_2.mp4.
    list.job(2)->opt_block.output_file = out / "VTS_01_0_3.mp4";
    EXPECT_EQ(list.GiveFreeOutputNames(), std::vector<int>{2});
    EXPECT_EQ(list.job(0)->opt_block.output_file, out / "VTS_01_0_3.mp4");
    EXPECT_EQ(list.job(2)->opt_block.output_file, out / "VTS_01_0_3_2.mp4");
    EXPECT_TRUE(list.PlanBatch().skipped.empty());
}

TEST_F(JobListTest, BatchStopsAtAStoppedJob)
{
    const BatchPlan plan = jobs.PlanBatch();
    ASSERT_EQ(plan.rows, (std::vector<int>{0, 1, 2}));
    std::vector<int> converted;
    // The callback marks row 1 as stopped. The batch runs no row after it, and each result records
    // the row it came from.
    const auto results = RunBatch(plan, [&](int row) {
        converted.push_back(row);
        return BatchJobResult{0, row == 1, false, {}};
    });
    EXPECT_EQ(converted, (std::vector<int>{0, 1}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].row, 1);
    EXPECT_TRUE(results[1].stopped);
}

// "Converting Done!" with the caption "Information" appears only when every planned row converted
// and none was skipped. A failure lists the failed job's source name with its text and leaves out
// the jobs that converted.
TEST_F(JobListTest, BatchReportSaysDoneOnlyWhenEveryJobConverted)
{
    const BatchJobResult ok0{0, false, false, {}}, ok1{1, false, false, {}}, ok2{2, false, false, {}};
    const BatchJobResult failed1{1, false, true, "Could not open the output file"};
    const BatchJobResult stopped1{1, true, false, {}};
    BatchPlan all;
    all.rows = {0, 1, 2};
    BatchPlan withSkip = all;
    withSkip.skipped.push_back({2, 0, "\"c.vob\" is not converted: same file"});

    BatchReport r = jobs.ReportBatch(all, {ok0, ok1, ok2});
    EXPECT_TRUE(r.show);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.text, "Converting Done!");
    EXPECT_EQ(r.caption, "Information");

    r = jobs.ReportBatch(all, {ok0, failed1, ok2});
    EXPECT_TRUE(r.show);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.text.find("Converting Done!"), std::string::npos);
    EXPECT_NE(r.text.find("b.vob: Could not open the output file"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("a.vob"), std::string::npos);

    // A stopped batch shows no box, even though row 2 never ran.
    r = jobs.ReportBatch(all, {ok0, stopped1});
    EXPECT_FALSE(r.show);

    r = jobs.ReportBatch(withSkip, {ok0, ok1});
    EXPECT_TRUE(r.show);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.text.find("same file"), std::string::npos);

    // An empty plan with no results shows no box.
    EXPECT_FALSE(jobs.ReportBatch(BatchPlan{}, {}).show);
}

TEST_F(JobListTest, DeleteReleasesTheSelectedRows)
{
    // Row 1 owns a clip list, so the deletion also has to release owned clip data.
    jobs.job(1)->saved_clips = std::make_unique<ClipList>(3);
    jobs.SetSelected(0, true);
    jobs.SetSelected(1, true);
    jobs.DeleteSelected();
    // After rows 0 and 1 go, c.vob moves up to row 0, unselected, and no job counts as selected.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.job(0)->source_path, out / "c.vob");
    EXPECT_FALSE(jobs.row(0).selected);
    EXPECT_EQ(jobs.SelectedJob(), nullptr);
    jobs.DeleteSelected();  // nothing selected: nothing goes
    EXPECT_EQ(jobs.size(), 1);
}

}  // namespace
