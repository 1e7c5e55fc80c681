// A second pass's encoder open tried in a child process: the first-pass log
// that ffmpeg writes over noise is refused at a low bit rate (an open in this
// process would free the rate control's memory twice, which the sanitizer
// reports) and opens at a high one, after which the real open succeeds; the
// tried context stays unopened with its statistics as they were. Only the
// encoders on the shared rate control, in a second pass, are tried.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "mpegenc/common/ffmpeg_holders.h"
#include "mpegenc/common/pass2_probe.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(60);
constexpr int kWidth = 176, kHeight = 144;

// The pass-1 statistics ffmpeg's own encoder writes for 4 s of noise with
// two B pictures, or "" when ffmpeg fails.
std::string FirstPassLog(const TempFolder& dir, const std::string& codec)
{
    const std::string base = dir / codec;
    std::string ignored;
    const bool ran = RunTool({"ffmpeg", "-nostdin", "-v",
                              "error",  "-y",       "-f",
                              "lavfi",  "-i",       "nullsrc=s=176x144:r=25:d=4,geq=lum='random(1)*255':cb=128:cr=128",
                              "-c:v",   codec,      "-bf",
                              "2",      "-b:v",     "200k",
                              "-pass",  "1",        "-passlogfile",
                              base,     "-an",      "-f",
                              "null",   "-"},
                             &ignored);
    std::ifstream in(base + "-0.log", std::ios::binary);
    return ran ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : "";
}

// A second-pass context like the first pass's at `bitRate`, reading `stats`
// (which the caller keeps).
AVCodecContextPtr PassTwoContext(const AVCodec* codec, int64_t bitRate, std::string& stats)
{
    AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return ctx;
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->bit_rate = bitRate;
    ctx->max_b_frames = 2;
    ctx->flags |= AV_CODEC_FLAG_PASS2;
    ctx->stats_in = stats.data();
    return ctx;
}

TEST(PassTwoProbe, RefusedLogIsReportedAndAnAcceptedOneOpensForReal)
{
    TempFolder dir;
    for (const char* name : {"mpeg4", "mpeg1video", "mpeg2video"}) {
        SCOPED_TRACE(name);
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        ASSERT_NE(codec, nullptr);
        const std::string log = FirstPassLog(dir, name);
        ASSERT_NE(log.find("in:0"), std::string::npos);
        struct Case {
            int64_t bit_rate;
            PassTwoOpen expected;
        } cases[] = {{200000, PassTwoOpen::kRefused}, {20000000, PassTwoOpen::kOpens}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bit_rate);
            std::string stats = log;
            AVCodecContextPtr ctx = PassTwoContext(codec, c.bit_rate, stats);
            ASSERT_TRUE(ctx);
            ASSERT_TRUE(PassTwoOpenNeedsProbe(codec, ctx.get()));
            AVDictionaryPtr options;
            EXPECT_EQ(ProbePassTwoOpen(ctx.get(), codec, options.get(), kLimit), c.expected);
            EXPECT_FALSE(avcodec_is_open(ctx.get()));
            EXPECT_TRUE(stats == log) << "the probe changed the statistics";
            if (c.expected == PassTwoOpen::kOpens) {
                EXPECT_GE(avcodec_open2(ctx.get(), codec, nullptr), 0);
            }
        }
    }
}

TEST(PassTwoProbe, OnlySecondPassesOfTheSharedRateControlAreTried)
{
    struct Case {
        const char* encoder;
        int flags;
        bool tried;
    } cases[] = {
        {"mpeg4", AV_CODEC_FLAG_PASS2, true},    {"msmpeg4", AV_CODEC_FLAG_PASS2, true},
        {"wmv2", AV_CODEC_FLAG_PASS2, true},     {"mpeg2video", AV_CODEC_FLAG_PASS2, true},
        {"mpeg4", AV_CODEC_FLAG_PASS1, false},   {"mpeg4", 0, false},
        {"libxvid", AV_CODEC_FLAG_PASS2, false}, {"libx264", AV_CODEC_FLAG_PASS2, false},
        {"aac", AV_CODEC_FLAG_PASS2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
        if (!codec)
            continue;
        AVCodecContextPtr ctx(avcodec_alloc_context3(codec));
        ASSERT_TRUE(ctx);
        ctx->flags |= c.flags;
        EXPECT_EQ(PassTwoOpenNeedsProbe(codec, ctx.get()), c.tried);
    }
}

}  // namespace
