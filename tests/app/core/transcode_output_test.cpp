// Output set-up: pad colour, rate-control overrides, listed frame rates,
// channel counts, error codes, replacing an existing file, refusing an input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>

#include "app/core/output_profiles.h"
#include "app/core/transcode_output.h"
#include "tests/support/driver_test_support.h"

namespace {

// Folders made by the tests, removed when the program ends.
struct MadeFolders {
    // Each folder TempFolder made; the destructor removes each one with everything inside it.
    std::vector<std::string> paths;
    ~MadeFolders()
    {
        for (const std::string& p : paths)
            std::filesystem::remove_all(p);
    }
};
// Global, so its destructor runs once after every test has finished, and folders made by one test
// last until then.
MadeFolders g_folders;

// Makes a fresh, uniquely named folder under the test framework's temporary directory. If mkdtemp
// fails it returns "/tmp", which is not added to g_folders and so is never removed.
std::string TempFolder()
{
    std::string pattern = ::testing::TempDir() + "kestomar_out_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own characters.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    if (!made)
        return "/tmp";
    // Recorded before returning so the global's destructor deletes it at exit.
    g_folders.paths.emplace_back(made);
    return made;
}

// Gives a test a record as a named profile sets it up, writing to `output`.
void ApplyProfile(OPT_BLOCK& record, const char* name, const std::string& output)
{
    InitOptBlock(record);
    const OutputProfile* p = FindOutputProfile(name);
    // An ASSERT inside a void helper ends only this helper. The calling test keeps running with a
    // record that was reset but has no profile applied.
    ASSERT_NE(p, nullptr) << name;
    RunProfileApply(*p, &record);
    record.output_file = output;
    // A profile that leaves the width at 0 gets 352x288, so stream set-up always has a picture
    // size. The height is only set together with the width.
    if (record.frame_width == 0) {
        record.frame_width = 352;
        record.frame_height = 288;
    }
}

// Each case pairs an RGB value with the Y, U, V triple expected from it. By the cases' own labels,
// red is in the low byte and blue in the high byte.
TEST(PadColor, FromRgb)
{
    struct Case {
        uint32_t rgb;
        std::array<int, 3> yuv;
    } cases[] = {
        {0x000000, {0, 128, 128}},
        {0xFFFFFF, {255, 128, 128}},
        {0x0000FF, {76, 85, 255}},   // red
        {0xFF0000, {29, 255, 107}},  // blue
    };
    for (const Case& c : cases)
        EXPECT_EQ(PadColorFromRgb(c.rgb), c.yuv) << std::hex << c.rgb;
    // ResetEncoderOptions must derive padcolor from pad_color_rgb, giving the same triple as the
    // direct call for red.
    OPT_BLOCK record;
    record.pad_color_rgb = 0x0000FF;
    ResetEncoderOptions(record);
    EXPECT_EQ(record.padcolor, (std::array<int, 3>{76, 85, 255}));
}

TEST(RcOverride, GroupsAndErrors)
{
    std::vector<RcOverrideGroup> groups;
    // Groups are separated by '/', and each is start, end, value. A positive value (5) becomes
    // qscale with quality factor 1.0. A negative one (-50) gives qscale 0 and quality factor 0.5.
    ASSERT_TRUE(ParseRcOverride("0,100,5/200,300,-50", groups));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].start_frame, 0);
    EXPECT_EQ(groups[0].end_frame, 100);
    EXPECT_EQ(groups[0].qscale, 5);
    EXPECT_FLOAT_EQ(groups[0].quality_factor, 1.0f);
    EXPECT_EQ(groups[1].start_frame, 200);
    EXPECT_EQ(groups[1].qscale, 0);
    EXPECT_FLOAT_EQ(groups[1].quality_factor, 0.5f);
    // A group of fewer than three numbers is refused, whether it is the only group or follows a
    // good one, as "7" does here.
    EXPECT_FALSE(ParseRcOverride("0,100", groups));
    EXPECT_FALSE(ParseRcOverride("0,100,5/7", groups));

    // Through the video stream: the context gets both, a bad text gives code 4.
    const std::string dir = TempFolder();
    OPT_BLOCK record;
    ApplyProfile(record, "MPEG-4 Video Format", dir + "/o.mp4");
    record.video_rc_override_string = "0,100,5/200,300,-50";
    // The override text set on the record only reaches the video context after ResetEncoderOptions
    // runs again.
    ResetEncoderOptions(record);
    OutputEncoders encoders;
    OpenOutputFile(record, encoders);
    ASSERT_EQ(record.error_code, 0);
    // streams[0] is the video stream. Both parsed groups must be copied into its codec context.
    ASSERT_EQ(encoders.streams[0].context->rc_override_count, 2);
    EXPECT_FLOAT_EQ(encoders.streams[0].context->rc_override[1].quality_factor, 0.5f);
    // Closed before the record and encoders are reused for the failing case below.
    CloseOutputFiles(record, encoders);

    // After a bad override, the open reports kOptErrRcOverride and leaves nothing behind: no
    // output file counted and no streams kept.
    record.video_rc_override_string = "0,100";
    ResetEncoderOptions(record);
    OpenOutputFile(record, encoders);
    EXPECT_EQ(record.error_code, kOptErrRcOverride);
    EXPECT_EQ(record.nb_output_files, 0);
    EXPECT_TRUE(encoders.streams.empty());
}

TEST(ListedRate, NearestWins)
{
    // The {0, 0} entry ends the list for NearestListedRate.
    const AVRational listed[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {0, 0}};
    // 26 is nearest to 25. 29 is nearer to 30000/1001 (about 29.97) than to 30. An exact match is
    // kept as it is.
    EXPECT_EQ(av_cmp_q(NearestListedRate(listed, {26, 1}), AVRational{25, 1}), 0);
    EXPECT_EQ(av_cmp_q(NearestListedRate(listed, {29, 1}), AVRational{30000, 1001}), 0);
    EXPECT_EQ(av_cmp_q(NearestListedRate(listed, {30, 1}), AVRational{30, 1}), 0);
    // A tie goes to the first listed.
    EXPECT_EQ(av_cmp_q(NearestListedRate(listed, {49, 2}), AVRational{24, 1}), 0);

    // MPEG-1 lists its rates: a record at 26 frames per second gets 25.
    const std::string dir = TempFolder();
    OPT_BLOCK record;
    ApplyProfile(record, "MPEG-1 Video Format", dir + "/o.mpg");
    // The rate is frame_rate / frame_rate_base, here 26/1. The time base checked below is the
    // inverse of the listed rate chosen, 1/25.
    record.frame_rate = 26;
    record.frame_rate_base = 1;
    ResetEncoderOptions(record);
    OutputEncoders encoders;
    OpenOutputFile(record, encoders);
    ASSERT_EQ(record.error_code, 0);
    EXPECT_EQ(av_cmp_q(encoders.streams[0].context->time_base, AVRational{1, 25}), 0);
    CloseOutputFiles(record, encoders);
}

// MPEG-1 lists 5, 10, 12 and 15 frames per second but takes them only at the
// unofficial strictness: at the record's normal strictness the stream gets the
// nearest rate the encoder takes, which then opens; a record that allows
// unofficial streams keeps the rate it asked for.
TEST(ListedRate, OnlyRatesTheEncoderTakesAtTheRecordsStrictness)
{
    const std::string dir = TempFolder();
    struct Case {
        const char* profile;
        int rate;
        int strict;
        AVRational expected;
        // Only the last case sets it. The other cases leave it null, so SetExpertOption is skipped
        // for them.
        const char* strictOption = nullptr;  // the expert option "strict"
    } cases[] = {
        {"MPEG-1 Video Format", 5, 0, {24000, 1001}},  {"MPEG-1 Video Format", 10, 0, {24000, 1001}},
        {"MPEG-1 Video Format", 12, 0, {24000, 1001}}, {"MPEG-1 Video Format", 15, 0, {24000, 1001}},
        {"VideoCD Format", 5, 0, {24000, 1001}},       {"VideoCD Format", 15, 0, {24000, 1001}},
        {"VideoCD Format", 12, 1, {24000, 1001}},      {"MPEG-1 Video Format", 15, -1, {15, 1}},
        {"VideoCD Format", 10, -1, {10, 1}},           {"MPEG-2 Video Format", 15, 0, {15, 1}},
        {"MPEG-1 Video Format", 12, 0, {12, 1}, "-1"},  // unofficial through the encoder options
    };
    // Each case reuses one output name, closing its files before the next case opens it again.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " at " + std::to_string(c.rate) + " fps, strict " +
                     std::to_string(c.strict));
        OPT_BLOCK record;
        ApplyProfile(record, c.profile, dir + "/rate.mpg");
        record.frame_rate = c.rate;
        record.frame_rate_base = 1;
        record.strict = c.strict;
        if (c.strictOption)
            SetExpertOption(record, "strict", c.strictOption);
        ResetEncoderOptions(record);
        OutputEncoders encoders;
        OpenOutputFile(record, encoders);
        ASSERT_EQ(record.error_code, 0);
        AVCodecContext* ctx = encoders.streams[0].context.get();
        // The context's time base must be the inverse of the expected rate, for example 1001/24000
        // for 24000/1001.
        EXPECT_EQ(av_cmp_q(ctx->time_base, av_inv_q(c.expected)), 0) << ctx->time_base.num << "/" << ctx->time_base.den;
        // The encoder is opened with the options a run would pass. release hands the dictionary to
        // raw because avcodec_open2 may replace it with the options it did not use, and
        // av_dict_free then frees whatever is left.
        AVDictionaryPtr options = CollectEncoderOptions(record, encoders.streams[0].codec, {});
        AVDictionary* raw = options.release();
        EXPECT_EQ(avcodec_open2(ctx, encoders.streams[0].codec, &raw), 0) << "the encoder takes the rate";
        av_dict_free(&raw);
        CloseOutputFiles(record, encoders);
    }
}

// The number of channels asked for is kept or lowered per profile. The MP3 case asks for 6 and
// gets 2; the AC3 cases keep 6 and 1.
TEST(AudioStream, ChannelCountRules)
{
    const std::string dir = TempFolder();
    struct Case {
        const char* profile;
        const char* file;
        int asked;
        int expected;
    } cases[] = {
        {"MP3 - MPEG Layer-3 Audio", "a.mp3", 6, 2},
        {"AC3 - Dobly Digital AC-3", "a.ac3", 6, 6},
        {"AC3 - Dobly Digital AC-3", "b.ac3", 1, 1},
        {"MP2 - MPEG Layer-2 Audio", "a.mp2", 2, 2},
    };
    for (const Case& c : cases) {
        OPT_BLOCK record;
        ApplyProfile(record, c.profile, dir + "/" + c.file);
        record.audio_channels = c.asked;
        ResetEncoderOptions(record);
        OutputEncoders encoders;
        OpenOutputFile(record, encoders);
        ASSERT_EQ(record.error_code, 0) << c.profile;
        ASSERT_EQ(encoders.streams.size(), 1u) << c.profile;
        EXPECT_EQ(encoders.streams[0].context->ch_layout.nb_channels, c.expected) << c.profile;
        CloseOutputFiles(record, encoders);
    }
}

TEST(OutputFile, ErrorCodes)
{
    const std::string dir = TempFolder();
    struct Case {
        const char* name;
        std::string output;
        bool disableBoth;
        int code;
    } cases[] = {
        {"empty name", "", false, kOptErrNoOutputFile},
        {"unknown extension", dir + "/x.zzqq", false, kOptErrNoFormat},
        {"no streams", dir + "/x.mp4", true, kOptErrNoStreams},
        {"unwritable folder", dir + "/missing/folder/x.mp4", false, kOptErrOpenFile},
    };
    for (const Case& c : cases) {
        OPT_BLOCK record;
        ApplyProfile(record, "MPEG-4 Video Format", c.output);
        // Cleared in every case, so no output format set by the profile is carried into the open.
        record.file_oformat = nullptr;
        if (c.disableBoth)
            record.video_disable = record.audio_disable = 1;
        ResetEncoderOptions(record);
        OutputEncoders encoders;
        OpenOutputFile(record, encoders);
        EXPECT_EQ(record.error_code, c.code) << c.name;
        EXPECT_EQ(record.nb_output_files, 0) << c.name;
        EXPECT_TRUE(encoders.streams.empty()) << c.name;
        EXPECT_FALSE(OutputErrorText(c.code).empty());
        // For each failure the output name must not exist afterwards. The check is skipped for the
        // empty name.
        struct stat st {};
        if (!c.output.empty()) {
            EXPECT_NE(stat(c.output.c_str(), &st), 0) << c.name << ": no file is left";
        }
    }
}

// An existing output is neither changed nor deleted while the file is open:
// the container writes a temporary file beside it, which replaces the old
// file when committed, keeping its permissions, and is removed when not. A
// read-only one is refused for every user, the superuser too, and kept.
TEST(OutputFile, ExistingFileKeptUntilCommittedButNeverAnInput)
{
    const std::string dir = TempFolder();
    const std::string output = dir + "/old.mp4";
    {
        std::ofstream(output) << "old contents";
    }
    // Read-only (0444) for everyone, so the first open below must be refused.
    ASSERT_EQ(chmod(output.c_str(), 0444), 0);
    OPT_BLOCK record;
    ApplyProfile(record, "MPEG-4 Video Format", output);
    {
        ResetEncoderOptions(record);
        OutputEncoders encoders;
        OpenOutputFile(record, encoders);
        EXPECT_EQ(record.error_code, kOptErrOpenFile);
        EXPECT_NE(encoders.error_text.find("is read-only"), std::string::npos) << encoders.error_text;
        CloseOutputFiles(record, encoders);
        // Even after a refused open, CloseOutputFiles is called, and the folder must still hold
        // only the old file with its old contents.
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"old.mp4"});
        EXPECT_EQ(FileBytes(output), "old contents");
    }
    // Made writable (0640), so the loop's opens succeed. The same mode must survive both a plain
    // close and a commit.
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    // Runs a plain close first and then a commit, with the same record.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "closed without commit");
        ResetEncoderOptions(record);
        OutputEncoders encoders;
        OpenOutputFile(record, encoders);
        ASSERT_EQ(record.error_code, 0);
        EXPECT_EQ(record.nb_output_files, 1);
        EXPECT_EQ(FileBytes(output), "old contents");
        struct stat st {};
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // While the file is open, the folder holds old.mp4 and the temporary file written beside
        // it.
        EXPECT_EQ(FolderNames(dir).size(), 2u) << "a temporary file beside it";
        std::string error;
        if (commit) {
            EXPECT_TRUE(CommitOutputFiles(record, encoders, true, &error)) << error;
        }
        CloseOutputFiles(record, encoders);
        EXPECT_EQ(FolderNames(dir), std::vector<std::string>{"old.mp4"});
        // The old contents remain only when nothing was committed.
        EXPECT_EQ(FileBytes(output) == "old contents", !commit);
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }

    // The same file reached through another name is one of the inputs: refused, kept.
    const std::string input = dir + "/input.vob";
    {
        std::ofstream(input) << "source bytes";
    }
    const std::string link = dir + "/link.mp4";
    // link.mp4 is another name for input.vob.
    ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
    OPT_BLOCK second;
    ApplyProfile(second, "MPEG-4 Video Format", link);
    ResetEncoderOptions(second);
    OutputEncoders encoders;
    // The input is named as dir/./input.vob, so the match cannot come from comparing the two names
    // as text. Both lead to the same file, and the output is refused with kOptErrOutputIsInput.
    OpenOutputFile(second, encoders, {dir + "/./input.vob"});
    EXPECT_EQ(second.error_code, kOptErrOutputIsInput);
    EXPECT_EQ(second.nb_output_files, 0);
    std::ifstream in(input);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "source bytes");
}

TEST(OutputFile, ListNeverOverflows)
{
    const std::string dir = TempFolder();
    OPT_BLOCK record;
    ApplyProfile(record, "MP3 - MPEG Layer-3 Audio", dir + "/a.mp3");
    ResetEncoderOptions(record);
    OutputEncoders encoders;
    // The same output name is opened kMaxOutputFiles times, and each open is counted.
    for (int i = 0; i < kMaxOutputFiles; ++i) {
        OpenOutputFile(record, encoders);
        ASSERT_EQ(record.error_code, 0) << i;
    }
    EXPECT_EQ(record.nb_output_files, kMaxOutputFiles);
    // One open past the limit fails without changing the count. CloseOutputFiles then closes all
    // of them and brings the count back to 0.
    OpenOutputFile(record, encoders);
    EXPECT_EQ(record.error_code, kOptErrTooManyOutputs);
    EXPECT_EQ(record.nb_output_files, kMaxOutputFiles);
    CloseOutputFiles(record, encoders);
    EXPECT_EQ(record.nb_output_files, 0);
}

TEST(ResetEncoderOptions, MatricesCountersAndExpertOptions)
{
    OPT_BLOCK record;
    std::string good;
    // Builds "16,17,...,79": 64 values, so the last entry is 16 + 63 = 79.
    for (int i = 0; i < 64; ++i)
        good += (i ? "," : "") + std::to_string(16 + i);
    record.intra_matrix_text = good;
    // Three values where 64 are needed: the inter matrix stays empty and error_flag stays 0.
    record.inter_matrix_text = "1,2,3";  // too short: dropped without a message
    record.video_size = 5;
    record.nb_frames_dup = 3;
    SetExpertOption(record, "g", "30");
    ResetEncoderOptions(record);
    // A second run checks that repeating ResetEncoderOptions clears the counters again and does
    // not add the "g" option a second time.
    ResetEncoderOptions(record);
    ASSERT_TRUE(record.intra_matrix.has_value());
    EXPECT_EQ((*record.intra_matrix)[63], 79);
    EXPECT_FALSE(record.inter_matrix.has_value());
    EXPECT_EQ(record.error_flag, 0);
    EXPECT_EQ(record.video_size, 0);
    EXPECT_EQ(record.nb_frames_dup, 0);
    EXPECT_EQ(record.opt_name_count(), 1) << "a second run does not add the option again";
}

}  // namespace
