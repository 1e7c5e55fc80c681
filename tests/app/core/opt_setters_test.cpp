// The option setters: accepted texts, their messages and what a failure leaves.
#include <gtest/gtest.h>

#include <string>

#include "app/core/opt_block.h"

namespace {

// An empty message means success. width and height are the fields after the call, which on a
// refusal are the 100x50 set before it.
struct SizeCase {
    const char* text;
    int width, height;  // after the call
    const char* message;
};

TEST(OptSetters, FrameSize)
{
    const SizeCase cases[] = {
        {"352x288", 352, 288, ""},
        {"320*240", 320, 240, ""},  // any single separator
        {"cif", 352, 288, ""},
        {"ntsc-film", 352, 240, ""},
        {"351x240", 350, 240, "Frame size must be a multiple of 2(351x240).\n"},
        {"352x287", 352, 286, "Frame size must be a multiple of 2(352x287).\n"},
        {"junk", 100, 50, "Incorrect frame size(junk).\n"},
        {"", 100, 50, "Incorrect frame size().\n"},
        {"0x240", 100, 50, "Incorrect frame size(0x240).\n"},
        {"-352x288", 100, 50, "Incorrect frame size(-352x288).\n"},
        {"352x288x", 100, 50, "Incorrect frame size(352x288x).\n"},
        {"1x1", 100, 50, "Incorrect frame size(1x1).\n"},  // would round to nothing
        {"99999x99999", 100, 50, "Incorrect frame size(99999x99999).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OPT_BLOCK r;
        r.frame_width = 100;
        r.frame_height = 50;
        SetFrameSize(r, c.text);
        EXPECT_EQ(r.frame_width, c.width);
        EXPECT_EQ(r.frame_height, c.height);
        EXPECT_EQ(r.error_text, c.message);
        // error_flag is 1 exactly when a message is expected.
        EXPECT_EQ(r.error_flag, *c.message ? 1 : 0);
    }
}

// A decimal rate keeps its digits as a fraction: 29.97 becomes 2997/100. Every refusal leaves the
// 7/3 set before the call.
TEST(OptSetters, FrameRate)
{
    const struct {
        const char* text;
        int num, den;
        bool ok;
    } cases[] = {
        {"25", 25, 1, true},         {"30000/1001", 30000, 1001, true},
        {"ntsc", 30000, 1001, true}, {"29.97", 2997, 100, true},
        {"0", 7, 3, false},          {"-25", 7, 3, false},
        {"abc", 7, 3, false},        {"", 7, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OPT_BLOCK r;
        r.frame_rate = 7;
        r.frame_rate_base = 3;
        SetFrameRate(r, c.text);
        EXPECT_EQ(r.frame_rate, c.num);
        EXPECT_EQ(r.frame_rate_base, c.den);
        EXPECT_EQ(r.error_text, c.ok ? "" : std::string("Incorrect frame rate(") + c.text + ").\n");
    }
}

TEST(OptSetters, AspectRatio)
{
    const struct {
        const char* text;
        float ratio;
        bool ok;
    } cases[] = {
        {"16:9", 16.0f / 9.0f, true}, {"4:3", 4.0f / 3.0f, true}, {"1.85", 1.85f, true},
        {"abc", 0.0f, true},  // no number: stored as "not set"
        {"0:9", 2.0f, false},         {"16:", 2.0f, false},       {"16:0", 2.0f, false},
        {"4.5:3", 2.0f, false},       {"-1.5", 2.0f, false},      {"inf", 2.0f, false},
        {"nan", 2.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OPT_BLOCK r;
        r.frame_aspect_ratio = 2.0f;
        SetAspectRatio(r, c.text);
        EXPECT_FLOAT_EQ(r.frame_aspect_ratio, c.ratio);
        EXPECT_EQ(r.error_text, c.ok ? "" : "Incorrect aspect ratio specification.\n");
    }
}

// A setter that refuses a name keeps the previous codec id. "copy" sets only that side's copy flag
// and keeps its id, and choosing a real codec later clears that flag. pgmyuv resolves to the
// image2 muxer.
TEST(OptSetters, CodecsAndFormat)
{
    OPT_BLOCK r;
    SetVideoCodec(r, "mpeg2video");
    EXPECT_EQ(r.video_codec_id, AV_CODEC_ID_MPEG2VIDEO);
    SetAudioCodec(r, "mp3");  // a decoder's name; the id is what counts
    EXPECT_EQ(r.audio_codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(r.error_flag, 0);

    SetVideoCodec(r, "mp2");  // an audio codec is no video codec
    EXPECT_EQ(r.video_codec_id, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(r.error_text, "Unknown codec 'mp2'\n");
    ClearOptError(r);
    SetAudioCodec(r, "MP2");  // names match exactly
    EXPECT_EQ(r.error_text, "Unknown codec 'MP2'\n");
    EXPECT_EQ(r.audio_codec_id, AV_CODEC_ID_MP3);

    ClearOptError(r);
    SetVideoCodec(r, "copy");
    SetAudioCodec(r, "copy");
    EXPECT_EQ(r.video_stream_copy, 1);
    EXPECT_EQ(r.audio_stream_copy, 1);
    EXPECT_EQ(r.video_codec_id, AV_CODEC_ID_MPEG2VIDEO);
    SetVideoCodec(r, "mpeg4");
    EXPECT_EQ(r.video_stream_copy, 0);
    EXPECT_EQ(r.audio_stream_copy, 1);

    SetOutputFormat(r, "dvd");
    ASSERT_NE(r.file_oformat, nullptr);
    EXPECT_STREQ(r.file_oformat->name, "dvd");
    SetOutputFormat(r, "pgmyuv");
    ASSERT_NE(r.file_oformat, nullptr);
    EXPECT_STREQ(r.file_oformat->name, "image2");
    EXPECT_EQ(r.error_flag, 0);
    SetOutputFormat(r, "nosuchformat");
    // An unknown format clears the format that was set before.
    EXPECT_EQ(r.file_oformat, nullptr);
    EXPECT_EQ(r.error_text, "Unknown output format: nosuchformat\n");
}

TEST(OptSetters, GopAndTimes)
{
    OPT_BLOCK r;
    SetGopSize(r, "18");
    EXPECT_EQ(r.gop_size, 18);
    // A gop beyond 32 bits is clamped to INT32_MAX rather than refused.
    SetGopSize(r, "99999999999999");
    EXPECT_EQ(r.gop_size, INT32_MAX);
    // Times are in microseconds: 00:01:02.5 is 62.5 s, which is 62500000, and 90 is 90000000.
    SetStartTime(r, "00:01:02.5");
    EXPECT_EQ(r.start_time, 62500000);
    SetRecordingTime(r, "90");
    EXPECT_EQ(r.recording_time, 90000000);
    // An unreadable time keeps the previous value and, as the final check shows, raises no error
    // flag.
    SetRecordingTime(r, "not a time");
    EXPECT_EQ(r.recording_time, 90000000);
    SetRecTimestamp(r, "2020-01-02T03:04:05Z");
    // rec_timestamp is in whole seconds since the Unix epoch.
    EXPECT_EQ(r.rec_timestamp, 1577934245);
    EXPECT_EQ(r.error_flag, 0);
}

// The frame rate before the call decides the norm when the target has no prefix. A null format
// means the call fails.
struct TargetCase {
    const char* target;
    int rate_num, rate_den;  // frame rate before the call
    const char* format;      // null: the call fails
    int width, height, fr_num, fr_den, gop;
    const char* message;
};

// With no prefix, 25 gives PAL, while 30000/1001 and 24000/1001 give NTSC. A VideoCD then goes to
// 352x240 at 30000/1001 with a gop of 18. A rate of 24/1 matches no norm. A prefix overrides the
// rate, as in pal-svcd at 15 giving 25. DV keeps the default gop of 12. A failure leaves no
// format, width 0 and gop 12.
TEST(OptSetters, Targets)
{
    const char* norm = "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
                       "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\nor set framerate directly.\n";
    const TargetCase cases[] = {
        {"vcd", 25, 1, "vcd", 352, 288, 25, 1, 15, ""},
        {"vcd", 30000, 1001, "vcd", 352, 240, 30000, 1001, 18, ""},
        {"vcd", 24000, 1001, "vcd", 352, 240, 30000, 1001, 18, ""},  // 23976 counts as NTSC
        {"vcd", 24, 1, nullptr, 0, 0, 24, 1, 12, norm},
        {"film-dvd", 25, 1, "dvd", 720, 480, 24000, 1001, 18, ""},
        {"pal-svcd", 15, 1, "svcd", 480, 576, 25, 1, 15, ""},
        {"ntsc-dvd", 25, 1, "dvd", 720, 480, 30000, 1001, 18, ""},
        {"ntsc-xyz", 25, 1, nullptr, 0, 0, 25, 1, 12, "Unknown target: xyz\n"},
        {"pal-dv", 30000, 1001, "dv", 720, 576, 25, 1, 12, ""},
        {"ntsc-dv", 25, 1, "dv", 720, 480, 30000, 1001, 12, ""},
        {"film-dv", 25, 1, nullptr, 0, 0, 25, 1, 12,
         "DV has no film frame rate: use the target \"pal-dv\" or \"ntsc-dv\".\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " at " + std::to_string(c.rate_num));
        OPT_BLOCK r;
        r.frame_rate = c.rate_num;
        r.frame_rate_base = c.rate_den;
        SetTarget(r, c.target);
        EXPECT_EQ(r.error_text, c.message);
        if (!c.format) {
            EXPECT_EQ(r.file_oformat, nullptr);
            EXPECT_EQ(r.frame_width, 0);
            EXPECT_EQ(r.gop_size, 12);
            continue;
        }
        ASSERT_NE(r.file_oformat, nullptr);
        EXPECT_STREQ(r.file_oformat->name, c.format);
        EXPECT_EQ(r.frame_width, c.width);
        EXPECT_EQ(r.frame_height, c.height);
        EXPECT_EQ(r.frame_rate, c.fr_num);
        EXPECT_EQ(r.frame_rate_base, c.fr_den);
        EXPECT_EQ(r.gop_size, c.gop);
    }
}

TEST(OptSetters, TargetPresetValues)
{
    OPT_BLOCK r;
    // pal-vcd sets both codecs, the rate control and the mux values as a whole.
    SetTarget(r, "pal-vcd");
    EXPECT_EQ(r.video_codec_id, AV_CODEC_ID_MPEG1VIDEO);
    EXPECT_EQ(r.audio_codec_id, AV_CODEC_ID_MP2);
    EXPECT_EQ(r.video_rc_min_rate, 1150000);
    EXPECT_EQ(r.video_rc_buffer_size, 327680);
    EXPECT_EQ(r.mux_packet_size, 2324);
    EXPECT_EQ(r.mux_rate, 1411200);
    EXPECT_FLOAT_EQ(r.mux_preload, 0.44f);

    OPT_BLOCK s;
    SetTarget(s, "pal-svcd");
    // pal-svcd adds scan_offset to the expert list with an empty value.
    ASSERT_EQ(s.expert_options.count(), 1);
    EXPECT_EQ(s.expert_options.items[0], (ExpertOption{"scan_offset", ""}));
    EXPECT_EQ(s.video_rc_max_rate, 2516000);

    // DV: the codecs and the pixel format that the dv muxer takes.
    for (const char* t : {"pal-dv", "ntsc-dv"}) {
        OPT_BLOCK d;
        d.video_codec_id = AV_CODEC_ID_MPEG4;
        // DV replaces a codec chosen earlier, uses PCM at 48000, and picks yuv420p for PAL and
        // yuv411p for NTSC.
        SetTarget(d, t);
        EXPECT_EQ(d.video_codec_id, AV_CODEC_ID_DVVIDEO) << t;
        EXPECT_EQ(d.audio_codec_id, AV_CODEC_ID_PCM_S16LE) << t;
        EXPECT_EQ(d.audio_sample_rate, 48000) << t;
        EXPECT_EQ(d.frame_pix_fmt, t[0] == 'p' ? "yuv420p" : "yuv411p") << t;
    }
}

TEST(OptSetters, Matrix)
{
    // values(n, v) builds n comma-separated numbers that cycle v, v+1, v+2.
    auto values = [](int n, int v) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "," : "") + std::to_string(v + i % 3);
        return s;
    };
    // 64 values. A text passes only with 64 values, each in 1..255. A failure names the
    // coefficient where it stopped.
    const std::string good = values(64, 8);
    const struct {
        std::string text;
        bool ok;
        int coeff;
    } cases[] = {
        {good, true, 0},
        {" 16, 17 ,18" + values(61, 20).insert(0, ","), true, 0},  // blanks before and after values
        {good + ",99,junk", true, 0},                              // text after the 64th value ignored
        {values(63, 8), false, 62},
        {values(10, 8) + ",0," + values(53, 8), false, 10},  // zero coefficient
        {values(5, 8) + ",256," + values(58, 8), false, 5},
        {values(5, 8) + ",-3," + values(58, 8), false, 5},
        {values(5, 8) + ",x," + values(58, 8), false, 5},  // no digits reads as 0
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OPT_BLOCK r;
        QuantMatrix m;
        m.fill(77);
        bool ok = ParseMatrix(r, m, c.text.c_str());
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.error_flag, 0);
            EXPECT_NE(m[0], 77);
            for (uint16_t v : m)
                EXPECT_TRUE(v >= 1 && v <= 255);
        } else {
            EXPECT_EQ(r.error_text,
                      "Syntax error in matrix \"" + c.text + "\" at coeff " + std::to_string(c.coeff) + "\n");
            for (uint16_t v : m)
                EXPECT_EQ(v, 77);  // a bad text leaves the matrix as it was
        }
    }
    OPT_BLOCK r;
    QuantMatrix m{};
    // good starts 8, 9, 10, and index 63 is 8 + 63 % 3 = 8.
    ASSERT_TRUE(ParseMatrix(r, m, good.c_str()));
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 9);
    EXPECT_EQ(m[63], 8);
}

TEST(OptSetters, PadCrop)
{
    int out[4] = {-7, -7, -7, -7};
    // ParsePadCrop needs four ';'-separated numbers. Fewer leaves out untouched. Leading digits
    // count ("8x" reads 8), and text after the fourth number is ignored.
    EXPECT_FALSE(ParsePadCrop("1;2;3", out));
    EXPECT_EQ(out[0], -7);
    ASSERT_TRUE(ParsePadCrop("16;8x;0;2;junk", out));
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 8);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 2);

    // A 352x288 MPEG-1 output picture: pads go around it up to the 4095 a side
    // MPEG-1 codes; crop bands cut a source whose size only the run knows.
    const struct {
        const char* text;
        bool pad, crop;
    } cases[] = {
        {"16;8;16;8", true, true},           {"0;0;0;0", true, true},
        {"1;0;0;0", false, false},  // odd
        {"-2;0;0;0", false, false},          {"0;0;352;0", true, true},
        {"176;0;176;0", true, true},         {"0;144;0;144", true, true},
        {"1870;0;1872;0", true, true},       {"1872;0;1872;0", false, true},
        {"0;1904;0;1902", true, true},       {"0;1904;0;1904", false, true},
        {"8192;0;8192;0", false, false},     {"2;2;2", false, false},
        {"99999999999;0;0;0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool crop : {false, true}) {
            OPT_BLOCK r;
            r.frame_width = 352;
            r.frame_height = 288;
            SetVideoCodec(r, "mpeg1video");
            const bool ok = crop ? c.crop : c.pad;
            EXPECT_EQ(crop ? SetCropBands(r, c.text) : SetPadBands(r, c.text), ok) << (crop ? "crop" : "pad");
            const int got[4] = {crop ? r.frame_leftBand : r.frame_padleft, crop ? r.frame_topBand : r.frame_padtop,
                                crop ? r.frame_rightBand : r.frame_padright,
                                crop ? r.frame_bottomBand : r.frame_padbottom};
            int want[4] = {0, 0, 0, 0};
            if (ok)
                ParsePadCrop(c.text, want);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(got[i], want[i]);
            // An accepted call stores the parsed bands and a refused one leaves all four at 0, so
            // the record stays valid either way.
            EXPECT_TRUE(PadCropBandsValid(r));
        }
    }
    // Pads that fitted MPEG-4 stop fitting when the codec becomes MPEG-1.
    OPT_BLOCK r;
    r.frame_width = 352;
    r.frame_height = 288;
    SetVideoCodec(r, "mpeg4");
    // 2000 + 352 + 2000 = 4352 fits MPEG-4. After the switch to MPEG-1, PadCropBandsValid checks
    // again against 4095 and fails.
    ASSERT_TRUE(SetPadBands(r, "2000;0;2000;0"));
    EXPECT_TRUE(PadCropBandsValid(r));
    SetVideoCodec(r, "mpeg1video");
    EXPECT_FALSE(PadCropBandsValid(r));
    // The run checks crop bands against the source they cut.
    ASSERT_TRUE(SetCropBands(r, "200;0;200;0"));
    EXPECT_TRUE(CropLeavesSource(r, 720, 576));
    EXPECT_FALSE(CropLeavesSource(r, 400, 576));
    EXPECT_FALSE(CropLeavesSource(r, 352, 288));
}

// Each message is capped at 1023 bytes but keeps its closing text. The utf8 text is 1100 'b's
// followed by three two-byte characters.
TEST(OptSetters, MessagesFromLongTextsAreBounded)
{
    const std::string huge(5000, 'a');
    const std::string utf8 = std::string(1100, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    OPT_BLOCK r;
    for (const std::string& text : {huge, utf8}) {
        SetVideoCodec(r, text.c_str());
        EXPECT_LE(r.error_text.size(), 1023u);
        EXPECT_EQ(r.error_text.rfind("Unknown codec '", 0), 0u);
        EXPECT_EQ(r.error_text.substr(r.error_text.size() - 2), "'\n");
        SetFrameSize(r, text.c_str());
        EXPECT_LE(r.error_text.size(), 1023u);
        EXPECT_EQ(r.error_text.substr(r.error_text.size() - 3), ").\n");
        SetTarget(r, ("pal-" + text).c_str());
        EXPECT_LE(r.error_text.size(), 1023u);
        QuantMatrix m{};
        ParseMatrix(r, m, text.c_str());
        EXPECT_LE(r.error_text.size(), 1023u);
        EXPECT_EQ(r.error_text.substr(r.error_text.size() - 13), "\" at coeff 0\n");
    }
    // A cut never leaves half of a two-byte character.
    SetVideoCodec(r, utf8.c_str());
    // The byte just before the closing "'\n" must not be the 0xC3 lead byte of a character that
    // was cut in two.
    std::size_t body = r.error_text.size() - 2;
    EXPECT_NE(static_cast<unsigned char>(r.error_text[body - 1]), 0xC3);
}

}  // namespace
