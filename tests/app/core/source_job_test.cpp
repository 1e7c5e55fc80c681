// Opening sources into jobs: which files are IFO files, the title set's VOB
// list (case-insensitive, bounded), default output names, row texts, the
// optical discs of a mount table, and whole jobs from the fixture DVD and
// program streams checked against lsdvd and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/disc_roots.h"
#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "platform/keystore.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

// Only the text after the file name's last dot decides the kind, compared without case. A folder
// named "folder.ifo" or a trailing ".bak" therefore gives kStream, and so does a name with no
// extension.
TEST(SourceKind, IfoByExtensionInAnyCaseEverythingElseIsAStream)
{
    const struct {
        const char* path;
        SourceKind kind;
    } cases[] = {
        {"/d/VIDEO_TS/VTS_01_0.IFO", SourceKind::kIfo},
        {"/d/a.Ifo", SourceKind::kIfo},
        {"/d/VIDEO_TS/VTS_01_1.VOB", SourceKind::kStream},
        {"/d/clip.mpg", SourceKind::kStream},
        {"/d/no_extension", SourceKind::kStream},
        {"/d/folder.ifo/clip", SourceKind::kStream},
        {"/d/x.ifo.bak", SourceKind::kStream},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceKindOf(c.path), c.kind) << c.path;
}

// Given VTS_03_0.IFO, the list holds VTS_03_1, _2, … .VOB of the same title set, matched without
// case and counted up until the first number with no file. Here 1 to 3 exist and 4 does not, so 5
// is never reached. The _0 menu VOB and title set 04 are never taken.
TEST(TitleFileList, NumbersFromOneIgnoringCaseUpToTheFirstGap)
{
    TempFolder dir;
    const std::string ifo = dir.Write("VIDEO_TS/VTS_03_0.IFO");
    dir.Write("VIDEO_TS/VTS_03_0.VOB");  // the menu file never belongs to the title
    dir.Write("VIDEO_TS/vts_03_1.vob");
    dir.Write("VIDEO_TS/VTS_03_2.VOB");
    dir.Write("VIDEO_TS/Vts_03_3.Vob");
    dir.Write("VIDEO_TS/VTS_03_5.VOB");  // after the gap at 4: not read
    dir.Write("VIDEO_TS/VTS_04_1.VOB");  // another title set
    const TitleFileList list = BuildTitleFileList(ifo);
    // Each entry keeps the spelling found on disk, such as "vts_03_1.vob", not the upper case of
    // the IFO's name.
    EXPECT_EQ(list.files, (std::vector<std::string>{dir / "VIDEO_TS/vts_03_1.vob", dir / "VIDEO_TS/VTS_03_2.VOB",
                                                    dir / "VIDEO_TS/Vts_03_3.Vob"}));
    EXPECT_FALSE(list.truncated);
}

TEST(TitleFileList, StopsAtTheEngineLimitAndSaysSo)
{
    TempFolder dir;
    const std::string ifo = dir.Write("VTS_01_0.IFO");
    // This writes kInputFileLimit + 2 files, so two numbered VOBs lie past the limit.
    for (int n = 1; n <= kInputFileLimit + 2; ++n)
        dir.Write("VTS_01_" + std::to_string(n) + ".VOB");
    const TitleFileList list = BuildTitleFileList(ifo);
    // The list is cut at the limit and keeps the lowest numbers; its last entry is number
    // kInputFileLimit.
    ASSERT_EQ(list.files.size(), static_cast<std::size_t>(kInputFileLimit));
    EXPECT_EQ(list.files.back(), dir / ("VTS_01_" + std::to_string(kInputFileLimit) + ".VOB"));
    EXPECT_TRUE(list.truncated);

    // Exactly at the limit nothing is left out.
    TempFolder full;
    const std::string fullIfo = full.Write("VTS_01_0.IFO");
    for (int n = 1; n <= kInputFileLimit; ++n)
        full.Write("VTS_01_" + std::to_string(n) + ".VOB");
    // `truncated` is set only when a file past the limit exists, not merely because the list is
    // full.
    EXPECT_FALSE(BuildTitleFileList(fullIfo).truncated);
}

// Indexes 0 to 14 map to the listed kbit/s times 1000, with index 0 giving 0. Index 11 gives
// 224000, which AddSource relies on below. Indexes outside 0 to 14, such as -1 or 15, give 0 and
// do not fail.
TEST(LayerIIBitRate, IndexesOfTheLayerIITable)
{
    const int expected[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    for (int index = 0; index < 15; ++index)
        EXPECT_EQ(LayerIIBitRate(index), expected[index] * 1000) << index;
    EXPECT_EQ(LayerIIBitRate(-1), 0);
    EXPECT_EQ(LayerIIBitRate(15), 0);
}

// The built-in writers' default output: named after the source, in the
// output folder whatever folder or disc the source is in.
TEST(OutputFileName, NamedAfterTheSourceInTheOutputFolder)
{
    // The source folder is always replaced by the output folder. Only the file name's last
    // extension is swapped: "a.b.c" becomes "a.b.mpg", and a dot in a folder name such as "u.v" is
    // ignored. A name without an extension gets one appended.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/home/u/clip.MPG", "/out/videos/clip.mpg"},
        {"/home/u/clip.mpg", "/out/videos/clip.mpg"},
        {"/home/u/movie.vob", "/out/videos/movie.mpg"},
        {"/home/u/no_extension", "/out/videos/no_extension.mpg"},
        {"/home/u.v/name", "/out/videos/name.mpg"},
        {"/home/u/a.b.c", "/out/videos/a.b.mpg"},
        {"relative.vob", "/out/videos/relative.mpg"},
        {"/media/cdrom/VIDEO_TS/VTS_01_0.IFO", "/out/videos/VTS_01_0.mpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildOutputFileName(c.path, ".mpg", "/out/videos"), c.expected) << c.path;
    // A trailing slash on the output folder does not produce a doubled slash.
    EXPECT_EQ(BuildOutputFileName("/media/cdrom/VIDEO_TS/VTS_01_0.IFO", ".mpg", "/out/"), "/out/VTS_01_0.mpg");
}

TEST(FormatHms, WholeSecondsAsHoursMinutesSeconds)
{
    // Seconds are truncated, not rounded: 59.99 gives 00:00:59, and 3661.5 = 3600 + 60 + 1.5 gives
    // 01:01:01. Hours can exceed two digits, so 360000 s gives 100:00:00.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {59.99, "00:00:59"}, {60, "00:01:00"}, {3661.5, "01:01:01"}, {360000, "100:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatHms(c.seconds), c.text) << c.seconds;
}

TEST(ItemCaption, RowTextsOfAJob)
{
    VobInfo job;
    job.source_path = "/home/u/films/clip.MPG";
    job.opt_block.profile_name = "DivX Video Format";
    job.opt_block.output_file = "/home/u/Videos/clip.avi";
    job.input_settings.TitleSeconds = 3725.9;
    // The caption is the source's file name and the target is the profile name. A duration of
    // 3725.9 s truncates to 3725 = 3600 + 120 + 5, giving 01:02:05. The destination is the output
    // file's name alone.
    RowTexts row = ItemCaption(job);
    EXPECT_EQ(row.caption, "clip.MPG");
    EXPECT_EQ(row.target, "DivX Video Format");
    EXPECT_EQ(row.duration, "01:02:05");
    EXPECT_EQ(row.destination, "clip.avi");

    // A length of 0 shows "N/A". A non-empty source_disc adds the disc folder's last part in
    // parentheses. An empty output file gives an empty destination.
    job.input_settings.TitleSeconds = 0;
    job.source_path = "/media/u/KESTOMAR_PAL/VIDEO_TS/VTS_01_0.IFO";
    job.source_disc = "/media/u/KESTOMAR_PAL";
    job.opt_block.output_file.clear();
    row = ItemCaption(job);
    EXPECT_EQ(row.caption, "VTS_01_0.IFO (KESTOMAR_PAL)");
    EXPECT_EQ(row.duration, "N/A");
    EXPECT_EQ(row.destination, "");
}

// A mount table with two optical discs (a drive and a loop-mounted image), a
// hard disk partition and a non-optical mount inside an optical one.
class MountTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.Write("discA/VIDEO_TS/VTS_02_0.IFO");
        dir.Write("discA/VIDEO_TS/VTS_01_0.IFO");
        dir.Write("discA/VIDEO_TS/VIDEO_TS.IFO");
        dir.Write("discA/VIDEO_TS/VTS_01_1.VOB");
        // This is a folder whose name looks like a title-set IFO; TitleSetIfos must leave it out.
        std::filesystem::create_directories(dir / "discA/VIDEO_TS/VTS_09_0.IFO");  // a folder, skipped
        dir.Write("disc b/video_ts/vts_01_0.ifo");
        dir.Write("disk/VIDEO_TS/VTS_01_0.IFO");
        dir.Write("discA/inner/VIDEO_TS/VTS_01_0.IFO");
        // These lines follow the mountinfo layout: ID, parent ID, device, root, mount point,
        // options, "-", filesystem type and source. "\040" is the octal escape for a space, so the
        // loop image is mounted at "disc b". The last line is malformed and must be skipped
        // without failing the parse.
        roots.mountInfo = dir.Write("mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                                 "40 22 11:0 / " +
                                                     dir / "discA" +
                                                     " ro,relatime shared:2 - udf /dev/sr0 ro\n"
                                                     "41 22 7:0 / " +
                                                     dir.path() +
                                                     "/disc\\040b ro - iso9660 /dev/loop0 ro\n"
                                                     "42 22 8:2 / " +
                                                     dir / "disk" +
                                                     " rw - ext4 /dev/sda2 rw\n"
                                                     "43 40 8:3 / " +
                                                     dir / "discA/inner" +
                                                     " rw - ext4 /dev/sda3 rw\n"
                                                     "not a mount line\n");
    }
    TempFolder dir;
    // The roots point mountInfo at the file written above, not at the system's own table.
    SystemRoots roots;
};

TEST_F(MountTable, OpticalMountsAreDrivesAndDiscImages)
{
    // Only the udf and iso9660 mounts count as optical, and the result is sorted: "disc b" comes
    // before "discA" because a space sorts before 'A'. A mount table that cannot be read gives an
    // empty list, not an error.
    EXPECT_EQ(OpticalMountPoints(roots), (std::vector<std::string>{dir / "disc b", dir / "discA"}));
    SystemRoots none;
    none.mountInfo = dir / "missing";
    EXPECT_TRUE(OpticalMountPoints(none).empty());
}

TEST_F(MountTable, TitleSetsOfADiscIgnoreCaseAndSkipFolders)
{
    // Only VTS_nn_0.IFO files are returned, sorted and matched without case. VIDEO_TS.IFO, the VOB
    // and the folder named like an IFO are left out. A root that does not exist gives an empty
    // list.
    EXPECT_EQ(TitleSetIfos(dir / "discA"),
              (std::vector<std::string>{dir / "discA/VIDEO_TS/VTS_01_0.IFO", dir / "discA/VIDEO_TS/VTS_02_0.IFO"}));
    EXPECT_EQ(TitleSetIfos(dir / "disc b"), (std::vector<std::string>{dir / "disc b/video_ts/vts_01_0.ifo"}));
    EXPECT_TRUE(TitleSetIfos(dir / "nowhere").empty());
}

TEST_F(MountTable, APathIsOnADiscWhenItsDeepestMountIsOptical)
{
    EXPECT_EQ(OpticalDiscOf(dir / "discA/VIDEO_TS/VTS_01_0.IFO", roots), dir / "discA");
    EXPECT_EQ(OpticalDiscOf(dir / "disc b/video_ts/vts_01_0.ifo", roots), dir / "disc b");
    // "inner" is an ext4 mount inside the optical discA. The deepest mount decides, so a path
    // there is not on a disc.
    EXPECT_EQ(OpticalDiscOf(dir / "discA/inner/VIDEO_TS/VTS_01_0.IFO", roots), "");
    EXPECT_EQ(OpticalDiscOf(dir / "disk/VIDEO_TS/VTS_01_0.IFO", roots), "");
    // The ".." is resolved before mounts are matched, so a path that merely begins with discA's
    // mount point is placed on the ext4 "disk" instead.
    EXPECT_EQ(OpticalDiscOf(dir / "discA/../disk/x", roots), "");
}

// Whole jobs from the fixtures, through the engine.
class AddSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key store is switched before the settings are loaded, so the Load calls below read
        // from it.
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&context.input);
        LoadOutputSettings(&context.output);
        // Default output names are built in this folder, which the tests compare output paths
        // against.
        OutputNameContext().OutputFolder = out.path();
    }
    // The engine is closed after every test so that no opened source carries into the next one.
    void TearDown() override { EngineClose(); }

    // The host records every message box, which the tests read through host.boxes.
    RecordingHost host;
    TempFolder out;
    SourceOpenContext context;
};

// The title's length as lsdvd reports it, hh:mm:ss.
std::string LsdvdTitleLength(const std::string& dvd, int title)
{
    std::string text;
    // Failures return readable strings rather than times, so a mismatch in EXPECT_EQ shows what
    // went wrong.
    if (!RunTool({"lsdvd", dvd}, &text))
        return "lsdvd failed";
    char key[32];
    // %02d pads the title number, so title 1 gives "Title: 01, Length: ".
    std::snprintf(key, sizeof key, "Title: %02d, Length: ", title);
    const std::size_t at = text.find(key);
    // The 8 characters after the key are hh:mm:ss; anything lsdvd prints after them is dropped.
    return at == std::string::npos ? "no title" : text.substr(at + std::strlen(key), 8);
}

TEST_F(AddSource, TitleSetGivesOneJobWithItsFilesLengthAndProfile)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    const std::string ifo = dvd + "/VIDEO_TS/VTS_01_0.IFO";
    const OutputProfile& profile = *FindOutputProfile("MPEG-2 Video Format");  // keeps the job's audio bit rate
    // Index 11 stands for 224 kbit/s, which reaches the job as 224000 bits per second.
    context.output.AudioBitRate = 11;                                          // the layer II index of 224 kbit/s
    std::unique_ptr<VobInfo> job = AddSourceJob(context, ifo, &profile);
    ASSERT_TRUE(job);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(job->source_kind, SourceKind::kIfo);
    EXPECT_EQ(job->source_path, ifo);
    // Both program chains of the title set are kept in one job.
    EXPECT_EQ(job->title_table.Titles.size(), 2u);  // both chains, in one job
    // The titles live in the job's own table, and the engine's table is left empty.
    EXPECT_TRUE(EngineTitleTable().Titles.empty());
    ASSERT_EQ(context.input.FileCount, 1);
    EXPECT_EQ(context.input.FileNames[0], dvd + "/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_EQ(context.input.SourcePath, ifo);

    const RowTexts row = ItemCaption(*job);
    EXPECT_EQ(row.caption, "VTS_01_0.IFO");
    EXPECT_EQ(row.target, profile.name);
    EXPECT_EQ(row.duration, LsdvdTitleLength(dvd, 1));
    EXPECT_EQ(job->opt_block.output_file, out / (std::string("VTS_01_0.") + profile.extension));
    EXPECT_EQ(row.destination, std::string("VTS_01_0.") + profile.extension);
    EXPECT_EQ(job->opt_block.source_file, ifo);
    EXPECT_EQ(job->opt_block.audio_bit_rate, 224000);
    EXPECT_EQ(job->output_settings.LastOutput, out / "VTS_01_0.mpg") << "beside the job's output, not in the DVD";
    ReleaseJob(std::move(job));
}

TEST_F(AddSource, SecondChainByPgcAndNoLengthBeyondTheChains)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    // Pgc counts from 0, so 1 picks the second chain, whose length is lsdvd's title 2.
    context.input.Pgc = 1;
    std::unique_ptr<VobInfo> job = AddSourceJob(context, dvd + "/VIDEO_TS/VTS_01_0.IFO", nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(ItemCaption(*job).duration, LsdvdTitleLength(dvd, 2));
    EXPECT_EQ(job->opt_block.profile_name, OutputProfileTable[0].name);  // no profile: the first
    ReleaseJob(std::move(job));

    // A chain number past the two that exist still gives a job, but one without a length.
    context.input.Pgc = 7;
    job = AddSourceJob(context, dvd + "/VIDEO_TS/VTS_01_0.IFO", nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(ItemCaption(*job).duration, "N/A");
    ReleaseJob(std::move(job));
}

TEST_F(AddSource, StreamFileIsScannedAsOneTitle)
{
    std::string mpg;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &mpg);
    std::string probed;
    // "csv=p=0" makes ffprobe print the bare duration, which std::stod reads below.
    ASSERT_TRUE(
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", mpg}, &probed));
    std::unique_ptr<VobInfo> job = AddSourceJob(context, mpg, &OutputProfileTable[0]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->source_kind, SourceKind::kStream);
    ASSERT_EQ(job->title_table.Titles.size(), 1u);
    EXPECT_EQ(context.input.FileCount, 1);
    EXPECT_EQ(context.input.FileNames[0], mpg);
    EXPECT_EQ(ItemCaption(*job).duration, FormatHms(std::stod(probed)));
    EXPECT_EQ(ItemCaption(*job).caption, "ps_mpeg2.mpg");
    ReleaseJob(std::move(job));
}

TEST_F(AddSource, UnreadableSourcesMakeNoJobAndTheEngineSaysWhy)
{
    const std::string text = out.Write("notes.txt", "not a video at all\n");
    // A file of 4096 'x' bytes carries an IFO's name but not an IFO's content.
    const std::string badIfo = out.Write("VTS_01_0.IFO", std::string(4096, 'x'));
    for (const std::string& path : {text, badIfo, out / "missing.mpg"}) {
        // The boxes and the last error are cleared for each path, so every failure must show its
        // own message.
        host.boxes.clear();
        HostClearLastError();
        EXPECT_FALSE(AddSourceJob(context, path, nullptr)) << path;
        EXPECT_FALSE(host.boxes.empty()) << path;
    }
    EXPECT_TRUE(EngineTitleTable().Titles.empty() || EngineTitleTable().Titles.size() == 1u);
}

TEST_F(AddSource, TitleSetWithTooManyVobFilesWarnsAndReadsTheFirstOnes)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    TempFolder set;
    // Every numbered VOB links to the one real VOB, which gives kInputFileLimit + 1 readable
    // files.
    const std::string ifo = set.Link("VTS_01_0.IFO", dvd + "/VIDEO_TS/VTS_01_0.IFO");
    for (int n = 1; n <= kInputFileLimit + 1; ++n)
        set.Link("VTS_01_" + std::to_string(n) + ".VOB", dvd + "/VIDEO_TS/VTS_01_1.VOB");
    std::unique_ptr<VobInfo> job = AddSourceJob(context, ifo, nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(context.input.FileCount, kInputFileLimit);
    ASSERT_FALSE(host.boxes.empty());
    // The warning is the first box shown, and the job is still made from the first kInputFileLimit
    // files.
    EXPECT_EQ(host.boxes.front().caption, "WARNING");
    EXPECT_NE(host.boxes.front().text.find("more than 20 VOB files"), std::string::npos);
    ReleaseJob(std::move(job));
}

TEST_F(AddSource, TitleSetWithoutVobFilesStillGivesAJobWithoutLength)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    TempFolder set;
    // Only the IFO is linked, so the title set has no VOB files: the job is made with no files and
    // no length.
    const std::string ifo = set.Link("VTS_01_0.IFO", dvd + "/VIDEO_TS/VTS_01_0.IFO");
    std::unique_ptr<VobInfo> job = AddSourceJob(context, ifo, nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(context.input.FileCount, 0);
    EXPECT_EQ(ItemCaption(*job).duration, "N/A");
    ReleaseJob(std::move(job));
}

TEST_F(AddSource, DiscSourceWritesToTheOutputFolder)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    TempFolder disc;
    disc.Link("VIDEO_TS", dvd + "/VIDEO_TS");
    // The table marks the temp folder as a udf mount, so the job records it as the source disc.
    context.roots.mountInfo = disc.Write("mountinfo", "40 22 11:0 / " + disc.path() + " ro - udf /dev/sr0 ro\n");
    std::unique_ptr<VobInfo> job = AddSourceJob(context, disc / "VIDEO_TS/VTS_01_0.IFO", nullptr);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->source_disc, disc.path());
    EXPECT_EQ(job->output_settings.LastOutput, out / "VTS_01_0.mpg");
    // rfind at position 0 tests for a prefix: the output file lies inside the output folder, not
    // on the disc.
    EXPECT_EQ(job->opt_block.output_file.rfind(out.path(), 0), 0u);
    ReleaseJob(std::move(job));
}

// Both kinds of source are opened and released three times, each with a clip list attached.
// ReleaseJob must free the clip list, and the engine must open again after each release.
TEST_F(AddSource, OpenAndReleaseManyTimes)
{
    std::string dvd, mpg;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    ASSERT_FIXTURE("ps_mpeg1.mpg", &mpg);
    for (int round = 0; round < 3; ++round) {
        for (const std::string& path : {dvd + "/VIDEO_TS/VTS_01_0.IFO", mpg}) {
            std::unique_ptr<VobInfo> job = AddSourceJob(context, path, nullptr);
            ASSERT_TRUE(job);
            job->saved_clips = std::make_unique<ClipList>(2);
            ReleaseJob(std::move(job));
        }
    }
}

}  // namespace
