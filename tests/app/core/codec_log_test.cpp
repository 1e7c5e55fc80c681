// The codec log: messages of the library's objects reach the list as whole
// prefixed lines, through the library's own av_log; lines end where the
// printed text ends them; codec threads logging at once give whole lines; an
// encoder's warning during a job arrives prefixed and the callback the
// library had is back afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/codec_log.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "tests/support/driver_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

// The prefix of a library object's lines, built here from its class record.
std::string PrefixOf(void* object)
{
    const AVClass* record = *static_cast<const AVClass* const*>(object);
    char text[160];
    std::snprintf(text, sizeof text, "[%s @ %p]", record->item_name(object), static_cast<const void*>(record));
    return text;
}

class CodecLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCodecLogTarget(&list_);
        guard_.Install(CodecLogCallback, av_log_default_callback);
        context_ = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MPEG4));
        ASSERT_NE(context_, nullptr);
    }
    void TearDown() override
    {
        guard_.Restore();
        SetCodecLogTarget(nullptr);
        avcodec_free_context(&context_);
    }
    std::vector<std::string> Lines() const { return list_.LinesFrom(0); }

    CodecLogList list_;
    LogCallbackGuard guard_;
    AVCodecContext* context_ = nullptr;
};

TEST_F(CodecLog, PiecesOfOneObjectMakeOnePrefixedLine)
{
    av_log(context_, AV_LOG_WARNING, "abc");
    EXPECT_EQ(list_.Size(), 0u) << "the line is not finished yet";
    av_log(context_, AV_LOG_WARNING, "def\n");
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], PrefixOf(context_) + "abcdef\n");
    EXPECT_EQ(lines[0].rfind("[mpeg4 @ 0x", 0), 0u) << lines[0];
}

TEST_F(CodecLog, EveryLevelAndNullContexts)
{
    av_log(nullptr, AV_LOG_ERROR, "no object %d\n", 7);
    av_log(context_, AV_LOG_TRACE, "trace\n");
    av_log(context_, AV_LOG_DEBUG, "debug %s\n", "text");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"no object 7\n", PrefixOf(context_) + "trace\n",
                                                 PrefixOf(context_) + "debug text\n"}));
}

// The line breaks that count are the printed ones: one inside an argument
// ends the line, one in the middle of a piece ends one line and starts the next.
TEST_F(CodecLog, LinesEndWherePrintedTextEndsThem)
{
    av_log(context_, AV_LOG_INFO, "%s", "from an argument\n");
    av_log(context_, AV_LOG_INFO, "first\nsecond");
    av_log(context_, AV_LOG_INFO, " continued\n");
    const std::string prefix = PrefixOf(context_);
    EXPECT_EQ(Lines(), (std::vector<std::string>{prefix + "from an argument\n", prefix + "first\n",
                                                 prefix + "second continued\n"}));
}

// Pieces far longer than any fixed buffer stay whole.
TEST_F(CodecLog, LongPiecesAreKeptWhole)
{
    const std::string longText(20000, 'x');
    av_log(context_, AV_LOG_INFO, "%s|%s\n", longText.c_str(), longText.c_str());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], PrefixOf(context_) + longText + "|" + longText + "\n");
}

// Threads that log lines in pieces at the same time give whole lines, each
// thread's in its own order.
TEST_F(CodecLog, ThreadsLoggingAtOnceGiveWholeLines)
{
    constexpr int kThreads = 6, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, this] {
            for (int n = 0; n < kLines; ++n) {
                av_log(context_, AV_LOG_DEBUG, "thread %d ", t);
                av_log(context_, AV_LOG_DEBUG, "line %d", n);
                av_log(context_, AV_LOG_DEBUG, "\n");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(std::regex_replace(PrefixOf(context_), std::regex(R"([\[\]\.])"), R"(\$&)") +
                           "thread (\\d) line (\\d+)\n");
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
    }
}

TEST(CodecLogList, NewLinesAndSink)
{
    CodecLogList list;
    EXPECT_TRUE(list.LinesFrom(0).empty());
    list.Append("one\n");
    list.Sink()("two");
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.LinesFrom(1), std::vector<std::string>{"two\n"});
    EXPECT_TRUE(list.LinesFrom(2).empty());
    EXPECT_TRUE(list.LinesFrom(9).empty());
}

// A job whose video encoder warns while it opens (a minimum rate other than
// the maximum): the warning reaches the list, prefixed with the encoder's
// name; after the job the library's callback is back.
TEST(CodecLogJob, EncoderWarningArrivesPrefixed)
{
    CodecLogList list;
    SetCodecLogTarget(&list);
    const std::string folder = ::testing::TempDir() + "kestomar_codec_log";
    std::filesystem::create_directories(folder);
    _OPT_BLOCK record;
    InitOptBlock(record);
    RunProfileApply(*FindOutputProfile("MPEG-1 Video Format"), &record);
    record.output_file = folder + "/warn.mpg";
    record.video_rc_max_rate = 2000000;
    record.video_rc_min_rate = 500000;
    SyntheticFrameSource source(176, 144, 25, 1, 10);
    RecordingView view;
    EncodeJob job;
    job.record = &record;
    job.source = &source;
    job.view = &view;
    job.title_seconds = 0.4;
    job.ranges = {ClipRange{0, 0, 0.4}};
    job.codec_log = CodecLogCallback;
    job.saved_log = av_log_default_callback;
    const EncodeJobResult result = RunEncodeJob(job);
    ASSERT_EQ(result.code, 0) << result.text;

    bool found = false;
    for (const std::string& line : list.LinesFrom(0))
        if (line.find("min_rate") != std::string::npos) {
            found = true;
            EXPECT_EQ(line.rfind("[mpeg1video @ 0x", 0), 0u) << line;
            EXPECT_EQ(line.back(), '\n');
        }
    EXPECT_TRUE(found) << "the encoder's warning about its minimum rate";
    const size_t lines = list.Size();
    av_log(nullptr, AV_LOG_QUIET, "after the job\n");
    EXPECT_EQ(list.Size(), lines) << "the saved callback is back";
    SetCodecLogTarget(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
