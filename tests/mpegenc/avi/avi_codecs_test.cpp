// The AVI compressor table against this FFmpeg (ffmpeg -encoders and ffmpeg
// encoding a picture are the oracles), the compressors' settings as versioned
// option strings in tracked settings blocks, configuring a compressor through
// an editor, and the AVI audio choice.
#include "mpegenc/avi/avi_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "mpegenc/avi/avi_audio_choice.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
}

namespace {

// The encoder names `ffmpeg -encoders` lists.
std::set<std::string> FfmpegEncoders()
{
    std::string text;
    std::set<std::string> names;
    // If ffmpeg cannot be run, the set comes back empty, and the first test then fails on its
    // single "mpeg4" check instead of on every row.
    if (!RunTool({"ffmpeg", "-hide_banner", "-encoders"}, &text))
        return names;
    std::istringstream lines(text);
    std::string line;
    // The listing opens with a legend of flag letters, so table stays false until the separator
    // row starting with " ------" is seen; the legend's words are never taken as encoder names.
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind(" ------", 0) == 0) {
            table = true;
            continue;
        }
        std::istringstream words(line);
        std::string flags, name;
        // Each table line is a flags column followed by the encoder name, so only the second word
        // is kept and the description after it is ignored; a line with fewer than two words adds
        // nothing.
        if (table && words >> flags >> name)
            names.insert(name);
    }
    return names;
}

// Whether the ffmpeg program encodes one 24-bit RGB picture of that size with
// the encoder (converted to the encoder's nearest pixel format).
bool FfmpegEncodes(const std::string& encoder, int width, int height)
{
    // The size goes into the lavfi color source as WIDTHxHEIGHT, e.g. 351 and 287 give "351x287".
    // A 0.04 s clip at 25 frames/s is exactly one picture, and format=bgr24 makes it the 24-bit
    // RGB input the listing is asked about.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string out;
    // The answer is the ffmpeg exit status alone: the output goes to the null muxer, so an encoder
    // that refuses the size or the picture makes this false.
    return RunTool({"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i",
                    "color=c=gray:s=" + size + ":r=25:d=0.04,format=bgr24", "-c:v", encoder, "-frames:v", "1", "-f",
                    "null", "-"},
                   &out);
}

const AviVideoCodec* Row(const char* fourcc)
{
    // The four characters are packed in their order by AviFourCC; the result is null when no table
    // row has that handler code.
    return AviFindVideoCodec(AviFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
}

TEST(AviCodecTable, RowsMapToTheEncodersThisFfmpegHas)
{
    // The encoders this FFmpeg reports are the oracle for every installed row.
    const std::set<std::string> encoders = FfmpegEncoders();
    ASSERT_TRUE(encoders.count("mpeg4")) << "ffmpeg -encoders gave no list";
    // Handler codes are collected so that a code used by two rows fails the insert.
    std::set<uint32_t> codes;
    for (const AviVideoCodec& codec : AviVideoCodecTable()) {
        SCOPED_TRACE(codec.description);
        EXPECT_EQ(codec.fcc_type, kAviVideoCompressorType);
        EXPECT_TRUE(codes.insert(codec.fcc_handler).second) << "handler code twice";
        // A row counts as installed exactly when it names an encoder; only installed rows are
        // checked against the list.
        EXPECT_EQ(codec.installed, !codec.encoder.empty());
        if (codec.installed) {
            EXPECT_TRUE(encoders.count(codec.encoder)) << codec.encoder;
        }
    }
    // The compressors that must be present and installed, each with the encoders it may map to;
    // XVID allows two because its choice depends on this FFmpeg, checked just below.
    const struct {
        const char* fourcc;
        std::set<std::string> encoders;
    } kRequired[] = {
        {"XVID", {"libxvid", "mpeg4"}}, {"DIVX", {"mpeg4"}}, {"FMP4", {"mpeg4"}}, {"MP42", {"msmpeg4v2"}},
        {"MP43", {"msmpeg4"}},          {"MJPG", {"mjpeg"}}, {"WMV2", {"wmv2"}},  {"DIB ", {"rawvideo"}},
    };
    for (const auto& required : kRequired) {
        const AviVideoCodec* codec = Row(required.fourcc);
        ASSERT_TRUE(codec) << required.fourcc;
        EXPECT_EQ(AviFourCCText(codec->fcc_handler), required.fourcc);
        ASSERT_TRUE(codec->installed) << required.fourcc;
        EXPECT_TRUE(required.encoders.count(codec->encoder)) << required.fourcc << " -> " << codec->encoder;
    }
    // Xvid's own encoder is preferred when this FFmpeg has it.
    EXPECT_EQ(Row("XVID")->encoder, encoders.count("libxvid") ? "libxvid" : "mpeg4");
    // A code with no row gives null rather than some default row.
    EXPECT_EQ(AviFindVideoCodec(AviFourCC('N', 'O', 'N', 'E')), nullptr);
}

TEST(AviCodecTable, ListsTheCompressorsWhoseEncoderTakesThePictureSize)
{
    // The even size and an odd one: at both, the listing must match the ffmpeg program's answer
    // row by row.
    for (const auto& [width, height] : {std::pair{352, 288}, std::pair{351, 287}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<AviVideoCodec> listed = AviListVideoCodecs(width, height, kAviInputRgb24);
        std::vector<std::string> expected, got;
        // The expected list keeps the table's order, so the comparison also checks that the
        // listing keeps that order.
        for (const AviVideoCodec& codec : AviVideoCodecTable())
            if (codec.installed && FfmpegEncodes(codec.encoder, width, height))
                expected.push_back(codec.description);
        for (const AviVideoCodec& codec : listed)
            got.push_back(codec.description);
        EXPECT_EQ(got, expected);
        if (width == 352) {
            // At 352x288 at least the eight required rows must take the picture.
            EXPECT_GE(got.size(), 8u);
        }
    }
    // A zero width lists no compressor at all.
    EXPECT_TRUE(AviListVideoCodecs(0, 288, kAviInputRgb24).empty());
}

TEST(AviCodecTable, ListHasNoFixedBound)
{
    // Sixty installed copies of one row plus one default row: all 60 must be listed, so no
    // fixed-size list caps the count, and the default row, naming no encoder, is skipped.
    std::vector<AviVideoCodec> many;
    while (many.size() < 60)
        many.push_back(*Row("MJPG"));
    many.push_back(AviVideoCodec{});  // not installed
    EXPECT_EQ(AviListVideoCodecs(many, 176, 144, kAviInputRgb24).size(), 60u);
}

TEST(AviCodecState, TextRoundTripAndRefusals)
{
    // The text is a versioned header line, the fourcc line, then one name=value line per option in
    // insertion order.
    const AviCodecState state{AviFourCC('X', 'V', 'I', 'D'), {{"b", "800000"}, {"g", "15"}, {"flags", "+qpel"}}};
    const std::string text = AviFormatCodecState(state);
    EXPECT_EQ(text, "KestomarAviCodec 1\nfourcc=XVID\nb=800000\ng=15\nflags=+qpel\n");
    AviCodecState back;
    std::string error;
    ASSERT_TRUE(AviParseCodecState(text, &back, &error)) << error;
    EXPECT_EQ(back.fcc_handler, state.fcc_handler);
    EXPECT_EQ(back.options, state.options);

    // kAviCodecOptionLimit + 1 options, one more than the parser accepts.
    std::string many = "KestomarAviCodec 1\nfourcc=XVID\n";
    for (int i = 0; i <= kAviCodecOptionLimit; ++i)
        many += "g=1\n";
    const struct {
        std::string text;
        // A null error means the text must parse; otherwise parsing must fail with a reason
        // containing that phrase.
        const char* error;  // null: read
    } kCases[] = {
        {"KestomarAviCodec 1\nfourcc=MJPG\n", nullptr},
        {"KestomarAviCodec 1\nfourcc=MJPG", nullptr},
        {"KestomarAviCodec 2\nfourcc=MJPG\n", "another program or version"},
        {"", "do not name their codec"},
        {"KestomarAviCodec 1\n", "do not name their codec"},
        {"KestomarAviCodec 1\nb=1\n", "do not name their codec"},
        {"KestomarAviCodec 1\nfourcc=MJPEG\n", "do not name their codec"},
        {"KestomarAviCodec 1\nfourcc=MJPG\ng 15\n", "no \"=\""},
        {"KestomarAviCodec 1\nfourcc=MJPG\nb-x=1\n", "cannot be read"},
        {"KestomarAviCodec 1\nfourcc=MJPG\n=1\n", "cannot be read"},
        {"KestomarAviCodec 1\nfourcc=MJPG\nb=" + std::string(300, '1') + "\n", "cannot be read"},
        {"KestomarAviCodec 1\nfourcc=MJPG\nb=1\t2\n", "cannot be read"},
        {many, "too many options"},
        {"KestomarAviCodec 1\nfourcc=MJPG\n" + std::string(kAviCodecStateLimit, '\n'), "too long"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        AviCodecState read;
        std::string why;
        // The parse result must agree with whether an error was expected; the reason is checked
        // only on refusal.
        EXPECT_EQ(AviParseCodecState(c.text, &read, &why), c.error == nullptr);
        if (c.error) {
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
        }
    }
}

TEST(AviCodecState, BlocksHoldTheTextWithItsRecordedSize)
{
    RecordingHost host;
    const std::string text = "KestomarAviCodec 1\nfourcc=MJPG\nq=3\n";
    SettingsBlock block = AviMakeStateBlock(text);
    ASSERT_TRUE(block);
    // The recorded size counts a terminating byte: this 35-character text gives 36.
    EXPECT_EQ(HostAlignedSize(block.get()), static_cast<int>(text.size() + 1));
    std::string back;
    ASSERT_TRUE(AviStateBlockText(block, &back));
    EXPECT_EQ(back, text);

    // A binary block of another program (no terminator), a block the tracked
    // allocator did not make, and no block at all hold no text.
    auto* raw = static_cast<uint8_t*>(HostAlignedAlloc(8));
    // Eight 'A' bytes with no zero byte: a block from the tracked allocator that still holds no
    // terminated text.
    std::memset(raw, 'A', 8);
    SettingsBlock binary(raw, [](uint8_t* p) { HostAlignedFree(p); });
    EXPECT_FALSE(AviStateBlockText(binary, &back));
    // This memory holds a terminated string but did not come from the tracked allocator, so it is
    // refused as well.
    auto* heap = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(heap, "abc", 4);
    SettingsBlock untracked(heap, [](uint8_t* p) { std::free(p); });
    EXPECT_FALSE(AviStateBlockText(untracked, &back));
    EXPECT_FALSE(AviStateBlockText(nullptr, &back));
    // One byte over the state limit makes no block, matching the parser's "too long" refusal.
    EXPECT_FALSE(AviMakeStateBlock(std::string(kAviCodecStateLimit + 1, 'x')));
}

TEST(AviCodecState, ConfiguringKeepsTheConfirmedOptionsInTheSlot)
{
    RecordingHost host;
    const AviVideoCodec& mp43 = *Row("MP43");
    SettingsBlock slot;
    std::vector<std::vector<AviCodecOption>> seen;
    bool confirm = true;
    std::vector<AviCodecOption> answer = {{"b", "900000"}, {"g", "12"}};
    // The editor records the options it was shown, replaces them with answer only when confirming,
    // and returns the confirm or cancel choice.
    const AviCodecEditor editor = [&](const AviVideoCodec& codec, std::vector<AviCodecOption>& options) {
        EXPECT_EQ(codec.fcc_handler, mp43.fcc_handler);
        seen.push_back(options);
        if (confirm)
            options = answer;
        return confirm;
    };

    // With an empty slot the editor is shown no options, and confirming stores answer in the slot.
    ASSERT_TRUE(AviConfigureVideoCodec(mp43, slot, editor));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].empty());
    std::vector<AviCodecOption> stored;
    std::string error;
    ASSERT_TRUE(AviCodecStateOptions(slot, mp43, &stored, &error)) << error;
    EXPECT_EQ(stored, answer);

    // The next visit starts from the stored options; Cancel leaves the block alone.
    confirm = false;
    // The block's address is kept to show that cancelling neither rewrote nor replaced it.
    const uint8_t* before = slot.get();
    EXPECT_FALSE(AviConfigureVideoCodec(mp43, slot, editor));
    EXPECT_EQ(seen[1], answer);
    EXPECT_EQ(slot.get(), before);

    // Settings of another compressor are not shown to this one, and the
    // writer refuses them for it.
    EXPECT_FALSE(AviCodecStateOptions(slot, *Row("MJPG"), &stored, &error));
    // The slot holds MP43 settings, so reading them for MJPG fails with this reason.
    EXPECT_NE(error.find("another codec"), std::string::npos);
    confirm = true;
    answer = {{"q", "4"}};
    const AviCodecEditor mjpegEditor = [&](const AviVideoCodec&, std::vector<AviCodecOption>& options) {
        seen.push_back(options);
        options = answer;
        return true;
    };
    // Configuring MJPG over MP43's settings starts the editor from empty options, not from the
    // other codec's.
    ASSERT_TRUE(AviConfigureVideoCodec(*Row("MJPG"), slot, mjpegEditor));
    EXPECT_TRUE(seen.back().empty());

    // Uncompressed frames have nothing to configure.
    const std::size_t visits = seen.size();
    // The uncompressed row returns false without calling the editor, so the visit count stays the
    // same.
    EXPECT_FALSE(AviConfigureVideoCodec(*Row("DIB "), slot, mjpegEditor));
    EXPECT_EQ(seen.size(), visits);
}

TEST(AviCodecState, OptionsAreCheckedAgainstTheEncoder)
{
    const struct {
        const char* fourcc;
        std::vector<AviCodecOption> options;
        const char* error;  // null: accepted
    } kCases[] = {
        {"MP43", {{"b", "900000"}, {"g", "12"}}, nullptr},
        {"FMP4", {{"bf", "2"}, {"flags", "+qpel"}}, nullptr},
        {"FMP4", {{"nosuch", "1"}}, "has no option \"nosuch\""},
        {"FMP4", {{"g", "twelve"}}, "does not take the value \"twelve\""},
        {"FMP4", {{"b-x", "1"}}, "is no option name"},
        {"MJPG", {{"bf", "2"}}, "does not work with these settings"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.fourcc) + " " + (c.options.empty() ? "" : c.options[0].name));
        std::string error;
        // Each list is checked at 352x288 against its row's encoder; the reason is checked only
        // when a refusal is expected.
        EXPECT_EQ(AviCheckCodecOptions(*Row(c.fourcc), c.options, 352, 288, &error), c.error == nullptr) << error;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// The stored options drive the encoder: a key frame every g pictures.
TEST(AviCodecState, StoredOptionsDriveTheEncoder)
{
    RecordingHost host;
    const AviVideoCodec& fmp4 = *Row("FMP4");
    SettingsBlock slot;
    // g=5 with no B-frames: of 20 pictures, 0, 5, 10 and 15 become key frames, and each picture
    // comes out as one packet.
    ASSERT_TRUE(AviConfigureVideoCodec(fmp4, slot, [](const AviVideoCodec&, std::vector<AviCodecOption>& o) {
        o = {{"g", "5"}, {"bf", "0"}};
        return true;
    }));
    std::vector<AviCodecOption> options;
    std::string error;
    ASSERT_TRUE(AviCodecStateOptions(slot, fmp4, &options, &error)) << error;
    // Every stored option goes into the dictionary; avcodec_open2 removes each one the encoder
    // consumes, so a count above zero afterwards names options it did not take.
    AVDictionary* dict = nullptr;
    for (const AviCodecOption& o : options)
        av_dict_set(&dict, o.name.c_str(), o.value.c_str(), 0);

    const AVCodec* encoder = avcodec_find_encoder_by_name(fmp4.encoder.c_str());
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->width = 64;
    c->height = 48;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 25};
    ASSERT_GE(avcodec_open2(c, encoder, &dict), 0);
    EXPECT_EQ(av_dict_count(dict), 0) << "options the encoder did not take";
    av_dict_free(&dict);
    AVFrame* frame = av_frame_alloc();
    frame->width = 64;
    frame->height = 48;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    int keys = 0, packets = 0;
    // Twenty pictures and then a null frame at i == 20 to flush the encoder; packets are drained
    // after each send.
    for (int i = 0; i <= 20; ++i) {
        if (i < 20) {
            ASSERT_GE(av_frame_make_writable(frame), 0);
            // A ramp moving by two levels a picture: P-frames predict it well.
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x * 3 + y * 2 + i * 2);
            for (int p = 1; p < 3; ++p)
                std::memset(frame->data[p], 128, static_cast<size_t>(frame->linesize[p]) * 24);
            frame->pts = i;
        }
        ASSERT_GE(avcodec_send_frame(c, i < 20 ? frame : nullptr), 0);
        while (avcodec_receive_packet(c, packet) >= 0) {
            ++packets;
            keys += (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            av_packet_unref(packet);
        }
    }
    EXPECT_EQ(packets, 20);
    // Twenty packets, and with g=5 four of them are key frames.
    EXPECT_EQ(keys, 4);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
}

TEST(AviAudioChoice, Mp3ValuesAreKeptUntilTheNextChoice)
{
    // The five values must read back in the order they were given.
    AviChooseAudioFormat(kAviAudioMp3, 192, 3, 1, 16000, -1);
    int v[5] = {};
    AviGetLameSettings(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{192, 3, 1, 16000, -1}));
    // The choice is kept between calls, so the order of these calls matters; chosen is true only
    // after the MP3 choice.
    EXPECT_TRUE(AviAudioChoiceContext().chosen);
    // Choosing WAV changes the kind and clears chosen but keeps the stored MP3 values.
    AviChooseAudioFormat(kAviAudioWav, 0, 0, 0, 0, 0);
    EXPECT_FALSE(AviAudioChoiceContext().chosen);
    EXPECT_EQ(AviAudioChoiceContext().kind, kAviAudioWav);
    AviGetLameSettings(&v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(v[0], 192);  // the MP3 values stay for the dialog's next visit
    // Choosing a codec also leaves chosen false.
    AviChooseAudioFormat(kAviAudioCodec, 1, 1, 1, 1, 1);
    EXPECT_FALSE(AviAudioChoiceContext().chosen);
}

}  // namespace
