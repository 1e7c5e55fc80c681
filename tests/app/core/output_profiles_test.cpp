// The output profiles: what each writes into a fresh job record, that the
// linked FFmpeg opens its container and encoders with those settings (checked
// by encoding a few frames and reading the file back with ffprobe), and that one
// profile leaves nothing behind that changes the next one.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "app/core/opt_block.h"
#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"

namespace {

// A job record as the job creator makes it.
void NewJobRecord(OPT_BLOCK& r)
{
    // The 720x480 size is what the audio-only rows of kProfiles expect to find afterwards, since
    // those profiles set no frame size. The source name "movie.vob" is what gives the expected
    // "movie.<extension>" output names in EachProfileOnAFreshRecord.
    InitOptBlock(r);
    r.frame_width = 720;
    r.frame_height = 480;
    r.source_file = "/discs/title/movie.vob";
}

// What each profile gives, in the order the lists show the profiles. A new
// profile gets its row here, in its place.
struct ProfileCase {
    const char* name;
    const char* extension;
    const char* format;         // muxer name
    const char* video_encoder;  // what libavcodec picks for the id; null: video disabled
    const char* audio_encoder;
    // The frame rate is the fraction rate_num/rate_den, so 30000/1001 is about 29.97 frames per
    // second. The audio-only rows repeat the values left in a fresh record, such as 720x480 from
    // NewJobRecord, because EachProfileOnAFreshRecord checks these fields for every row.
    int width, height, rate_num, rate_den;
    int video_bit_rate, audio_bit_rate, audio_sample_rate;
    const char* probe_video;  // codec names as ffprobe reads the file back
    const char* probe_audio;
};

// The rows must follow OutputProfileTable's order, because TableOrderNamesAndLookup compares the
// two name lists element by element. The probe columns can differ from the encoder names: msmpeg4
// reads back as msmpeg4v3, libmp3lame as mp3 and libvorbis as vorbis.
const ProfileCase kProfiles[] = {
    {"MPEG-4 Video Format", "mp4", "mp4", "mpeg4", "aac", 320, 240, 25, 1, 652000, 128000, 44100, "mpeg4", "aac"},
    {"PSP Video Format", "mp4", "psp", "mpeg4", "aac", 320, 240, 30000, 1001, 652000, 64000, 24000, "mpeg4", "aac"},
    {"iPod MPEG-4 Movie", "mp4", "mp4", "mpeg4", "aac", 320, 240, 25, 1, 652000, 128000, 44100, "mpeg4", "aac"},
    {"VideoCD Format", "mpg", "vcd", "mpeg1video", "mp2", 352, 240, 30000, 1001, 1150000, 224000, 44100, "mpeg1video",
     "mp2"},
    {"MPEG-1 Video Format", "mpg", "mpeg", "mpeg1video", "mp2", 720, 480, 25, 1, 1150000, 192000, 44100, "mpeg1video",
     "mp2"},
    {"MPEG-2 Video Format", "vob", "vob", "mpeg2video", "mp2", 720, 480, 25, 1, 6000000, 64000, 44100, "mpeg2video",
     "mp2"},
    {"Super VideoCD Format", "vob", "svcd", "mpeg2video", "mp2", 480, 480, 30000, 1001, 2040000, 224000, 44100,
     "mpeg2video", "mp2"},
    {"DVD Video Format", "vob", "dvd", "mpeg2video", "ac3", 720, 480, 30000, 1001, 6000000, 448000, 48000, "mpeg2video",
     "ac3"},
    {"Archos AV500/GMini402", "avi", "avi", "mpeg4", "libmp3lame", 480, 272, 25, 1, 1200000, 128000, 44100, "mpeg4",
     "mp3"},
    {"Archos AV700", "avi", "avi", "mpeg4", "libmp3lame", 720, 480, 25, 1, 2000000, 128000, 44100, "mpeg4", "mp3"},
    {"AVI - Audio-Video Interleaved", "avi", "avi", "msmpeg4", "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100,
     "msmpeg4v3", "mp3"},
    {"Creative Zen Vision", "avi", "avi", "mpeg4", "libmp3lame", 640, 480, 25, 1, 200000, 128000, 44100, "mpeg4",
     "mp3"},
    {"iRiver RMP-100", "avi", "avi", "mpeg4", "libmp3lame", 640, 480, 25, 1, 200000, 128000, 44100, "mpeg4", "mp3"},
    {"DivX Movie", "avi", "avi", "msmpeg4", "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100, "msmpeg4v3", "mp3"},
    {"WMV Windows Media Video", "wmv", "asf", "wmv2", "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100, "wmv2",
     "mp3"},
    {"ASF - Advanced Streaming Format", "asf", "asf", "msmpeg4", "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100,
     "msmpeg4v3", "mp3"},
    {"RM - RealPlayer Video Format", "rm", "rm", "rv10", "ac3", 320, 240, 25, 1, 384000, 128000, 48000, "rv10", "ac3"},
    {"3GPP - 3rd Generation Partnership Project", "3gp", "3gp", "mpeg4", "aac", 320, 240, 25, 1, 200000, 128000, 44100,
     "mpeg4", "aac"},
    {"3GPP2 - 3rd Generation Partnership Project 2", "3g2", "3g2", "mpeg4", "aac", 320, 240, 25, 1, 200000, 128000,
     44100, "mpeg4", "aac"},
    {"MOV - QuickTime", "mov", "mov", "mpeg4", "aac", 320, 240, 25, 1, 200000, 128000, 44100, "mpeg4", "aac"},
    {"MP3 - MPEG Layer-3 Audio", "mp3", "mp3", nullptr, "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100, nullptr,
     "mp3"},
    {"MP2 - MPEG Layer-2 Audio", "mp2", "mp2", nullptr, "mp2", 720, 480, 25, 1, 200000, 224000, 44100, nullptr, "mp2"},
    {"M4A - MPEG-4 Audio", "m4a", "mp4", nullptr, "aac", 720, 480, 25, 1, 200000, 224000, 44100, nullptr, "aac"},
    {"WMA - Windows Media Audio", "wma", "asf", nullptr, "libmp3lame", 720, 480, 25, 1, 200000, 128000, 44100, nullptr,
     "mp3"},
    {"AC3 - Dobly Digital AC-3", "ac3", "ac3", nullptr, "ac3", 720, 480, 25, 1, 200000, 224000, 44100, nullptr, "ac3"},
    {"OGG - Ogg Vorbis Audio", "ogg", "ogg", nullptr, "libvorbis", 720, 480, 25, 1, 200000, 224000, 44100, nullptr,
     "vorbis"},
    {"RA - RealAudio", "ra", "rm", nullptr, "ac3", 720, 480, 25, 1, 200000, 224000, 44100, nullptr, "ac3"},
    {"WAV Format", "wav", "wav", nullptr, "pcm_s16le", 720, 480, 25, 1, 200000, 64000, 44100, nullptr, "pcm_s16le"},
};

// The profile of that name; a failure and the table's end record, which
// applies nothing, when there is none.
const OutputProfile& Profile(const char* name)
{
    // ADD_FAILURE is non-fatal, so a missing name fails the test but lets the caller go on with
    // the end record instead of dereferencing null.
    const OutputProfile* profile = FindOutputProfile(name);
    if (!profile)
        ADD_FAILURE() << "no profile " << name;
    return profile ? *profile : OutputProfileTable[kOutputProfileCount];  // the end record applies nothing
}

// Walks the table up to its end record, whose name is null, and checks that each name finds its
// own record. It then checks that the names match kProfiles in order and count, that lookup
// ignores case but needs the whole name, and that a null name finds nothing.
TEST(OutputProfiles, TableOrderNamesAndLookup)
{
    std::vector<std::string> names, expected;
    for (const OutputProfile* p = OutputProfileTable; p->name; ++p) {
        names.push_back(p->name);
        // Compares pointers, so lookup must return the table entry itself, not a copy.
        EXPECT_EQ(FindOutputProfile(p->name), p);
    }
    for (const ProfileCase& c : kProfiles) {
        expected.push_back(c.name);
        EXPECT_STREQ(Profile(c.name).extension, c.extension) << c.name;
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(static_cast<int>(names.size()), kOutputProfileCount);
    EXPECT_EQ(OutputProfileTable[0].name, std::string("MPEG-4 Video Format"));  // the one that stands by default
    // Lookup ignores letter case, yet "DVD" alone matches nothing, so a prefix is not enough.
    EXPECT_EQ(FindOutputProfile("dvd video FORMAT"), &Profile("DVD Video Format"));
    EXPECT_EQ(FindOutputProfile("DVD"), nullptr);
    EXPECT_EQ(FindOutputProfile(nullptr), nullptr);
    // Profiles sharing a preset share one apply function (the iPod's has its
    // own: its players ignore the aspect field, the MPEG-4 profile's do not).
    EXPECT_EQ(Profile("AVI - Audio-Video Interleaved").apply, Profile("DivX Movie").apply);
    EXPECT_EQ(Profile("Creative Zen Vision").apply, Profile("iRiver RMP-100").apply);
    EXPECT_NE(Profile("MPEG-4 Video Format").apply, Profile("PSP Video Format").apply);
    EXPECT_NE(Profile("MPEG-4 Video Format").apply, Profile("iPod MPEG-4 Movie").apply);
    // A null record is left alone.
    RunProfileApply(OutputProfileTable[0], nullptr);
}

TEST(OutputProfiles, EachProfileOnAFreshRecord)
{
    // OutputNameContext is shared by all tests, so this folder stays set until a later test
    // changes or clears it. It has no trailing slash, and the expected names below show that a
    // separator is inserted, giving "/home/user/Videos/movie.mp4".
    OutputNameContext().OutputFolder = "/home/user/Videos";
    for (const ProfileCase& c : kProfiles) {
        SCOPED_TRACE(c.name);
        OPT_BLOCK r;
        NewJobRecord(r);
        RunProfileApply(Profile(c.name), &r);
        EXPECT_EQ(r.error_flag, 0) << r.error_text;
        EXPECT_EQ(r.profile_name, c.name);
        EXPECT_EQ(r.output_file, std::string("/home/user/Videos/movie.") + c.extension);
        ASSERT_NE(r.file_oformat, nullptr);
        EXPECT_STREQ(r.file_oformat->name, c.format);
        EXPECT_EQ(r.video_disable, c.video_encoder ? 0 : 1);
        // avcodec_find_encoder returns the encoder libavcodec registers for the record's codec id.
        // That is why the table lists encoder names such as libmp3lame rather than codec names.
        const AVCodec* video = avcodec_find_encoder(static_cast<AVCodecID>(r.video_codec_id));
        const AVCodec* audio = avcodec_find_encoder(static_cast<AVCodecID>(r.audio_codec_id));
        ASSERT_NE(audio, nullptr);
        EXPECT_STREQ(audio->name, c.audio_encoder);
        ASSERT_NE(video, nullptr);  // the audio presets name "mpeg4" too
        if (c.video_encoder) {
            EXPECT_STREQ(video->name, c.video_encoder);
        }
        // The container knows both codecs (1), or cannot tell (the MPEG muxers).
        EXPECT_NE(avformat_query_codec(r.file_oformat, audio->id, FF_COMPLIANCE_NORMAL), 0);
        if (c.video_encoder) {
            EXPECT_NE(avformat_query_codec(r.file_oformat, video->id, FF_COMPLIANCE_NORMAL), 0);
        }
        AVFormatContext* oc = nullptr;
        // This proves only that the muxer accepts the chosen format and file name; the context is
        // freed at once and no file is opened.
        ASSERT_GE(avformat_alloc_output_context2(&oc, r.file_oformat, nullptr, r.output_file.c_str()), 0);
        avformat_free_context(oc);

        EXPECT_EQ(r.frame_width, c.width);
        EXPECT_EQ(r.frame_height, c.height);
        EXPECT_EQ(r.frame_rate, c.rate_num);
        EXPECT_EQ(r.frame_rate_base, c.rate_den);
        EXPECT_EQ(r.video_bit_rate, c.video_bit_rate);
        EXPECT_EQ(r.audio_bit_rate, c.audio_bit_rate);
        EXPECT_EQ(r.audio_sample_rate, c.audio_sample_rate);
        // Exactly one profile turns on the PSP thumbnail, and exactly one adds the "scan_offset"
        // expert option.
        EXPECT_EQ(r.psp_thumbnail, std::string(c.name) == "PSP Video Format" ? 1 : 0);
        EXPECT_EQ(HasExpertOption(r, "scan_offset"), std::string(c.name) == "Super VideoCD Format" ? 1 : 0);
    }
}

// Applies several profiles one after another to a single record. Each later check therefore also
// proves that the earlier profile's value was overwritten, for example the DVD buffer size 1835008
// giving way to VCD's 327680.
TEST(OutputProfiles, DiscPresetDetails)
{
    OPT_BLOCK r;
    NewJobRecord(r);
    RunProfileApply(*FindOutputProfile("DVD Video Format"), &r);
    EXPECT_EQ(r.gop_size, 18);
    EXPECT_EQ(r.video_rc_max_rate, 9000000);
    EXPECT_EQ(r.video_rc_buffer_size, 1835008);
    EXPECT_EQ(r.mux_packet_size, 2048);
    EXPECT_EQ(r.mux_rate, 10080000);
    EXPECT_EQ(r.frame_pix_fmt, "yuv420p");

    RunProfileApply(*FindOutputProfile("VideoCD Format"), &r);
    EXPECT_EQ(r.video_rc_min_rate, 1150000);
    EXPECT_EQ(r.video_rc_buffer_size, 327680);
    EXPECT_EQ(r.mux_packet_size, 2324);
    EXPECT_EQ(r.mux_rate, 1411200);
    // The preload is in seconds; EncodeAndMux multiplies it by 1000000, so 0.44 becomes a
    // "preload" of 440000 microseconds.
    EXPECT_FLOAT_EQ(r.mux_preload, 0.44f);

    RunProfileApply(*FindOutputProfile("PSP Video Format"), &r);
    // An empty pixel format makes OpenEncoder fall back to the first format the encoder lists.
    EXPECT_EQ(r.frame_pix_fmt, "");  // the encoder's first format
    EXPECT_EQ(r.psp_thumbnail, 1);
    RunProfileApply(*FindOutputProfile("MPEG-4 Video Format"), &r);
    // Applying the MPEG-4 profile clears the thumbnail flag and sets yuv420p again, both of which
    // the PSP profile had changed.
    EXPECT_EQ(r.psp_thumbnail, 0);
    EXPECT_EQ(r.frame_pix_fmt, "yuv420p");

    // A profile applied after the wizard keeps the wizard's other choices.
    r.audio_channels = 1;
    r.str_title = "mine";
    SetExpertOption(r, "cmp", "2");
    RunProfileApply(*FindOutputProfile("AVI - Audio-Video Interleaved"), &r);
    EXPECT_EQ(r.audio_channels, 1);
    EXPECT_EQ(r.str_title, "mine");
    EXPECT_EQ(HasExpertOption(r, "cmp"), 1);
    EXPECT_EQ(r.frame_width, 320);  // the MPEG-4 size stays: AVI names none
}

// ---- Field-by-field comparison of two records ----

// One field after another, as the record lists them.
// clang-format off
#define KESTOMAR_OPT_FIELDS(X)                                                                                    \
    X(file_oformat) X(frame_width) X(frame_height) X(frame_aspect_ratio) X(frame_pix_fmt) X(frame_padtop)        \
    X(frame_padbottom) X(frame_padleft) X(frame_padright) X(pad_color_rgb) X(frame_topBand) X(frame_bottomBand)   \
    X(frame_leftBand) X(frame_rightBand) X(max_frames) X(frame_rate) X(frame_rate_base) X(video_bit_rate)          \
    X(video_bit_rate_tolerance) X(video_qscale) X(video_qmin) X(video_qmax) X(video_lmin) X(video_lmax)            \
    X(video_mb_lmin) X(video_mb_lmax) X(video_qdiff) X(video_qblur) X(video_qsquish) X(video_qcomp)                \
    X(intra_matrix) X(intra_matrix_text) X(inter_matrix) X(inter_matrix_text) X(video_rc_override_string)           \
    X(video_rc_eq) X(video_rc_buffer_size) X(video_rc_buffer_aggressivity) X(video_rc_max_rate)                    \
    X(video_rc_min_rate) X(video_rc_initial_cplx) X(video_b_qfactor) X(video_b_qoffset) X(video_i_qfactor)         \
    X(video_i_qoffset) X(video_intra_quant_bias) X(video_inter_quant_bias) X(me_method) X(video_disable)           \
    X(video_codec_id) X(video_codec_tag) X(same_quality) X(b_frames) X(b_strategy) X(pre_me) X(do_deinterlace)     \
    X(workaround_bugs) X(packet_size) X(error_rate) X(strict) X(top_field_first) X(sc_threshold) X(me_threshold)   \
    X(mb_threshold) X(intra_dc_precision) X(me_penalty_compensation) X(frame_skip_threshold) X(frame_skip_factor) \
    X(frame_skip_exp) X(loop_output) X(genpts) X(gop_size) X(intra_only) X(audio_sample_rate) X(audio_bit_rate)    \
    X(audio_qscale) X(audio_disable) X(audio_channels) X(audio_codec_id) X(audio_codec_tag) X(audio_language)      \
    X(mux_rate) X(mux_packet_size) X(mux_preload) X(mux_max_delay) X(recording_time) X(start_time)                 \
    X(rec_timestamp) X(file_overwrite) X(str_title) X(str_author) X(str_copyright) X(str_comment) X(do_psnr)       \
    X(do_vstats) X(do_pass) X(pass_logfilename) X(audio_stream_copy) X(video_stream_copy) X(video_sync_method)     \
    X(audio_sync_method) X(video_global_header) X(audio_volume) X(using_vhook) X(thread_count) X(me_range)         \
    X(limit_filesize) X(opt_names) X(bit_buffer_size) X(error_flag) X(error_text) X(profile_name) X(output_file)   \
    X(source_file) X(error_code) X(psp_thumbnail) X(square_pixels)
// clang-format on

std::vector<std::string> DifferentFields(const OPT_BLOCK& a, const OPT_BLOCK& b)
{
    // The KESTOMAR_CMP expansion tests each field named in KESTOMAR_OPT_FIELDS with operator== and
    // records the names of unequal ones, in list order. The expert options are compared by their
    // items and reported last. Callers compare the result as an ordered vector, so any expected
    // list must keep this order.
    std::vector<std::string> out;
#define KESTOMAR_CMP(f)                                                                                                \
    if (!(a.f == b.f))                                                                                                 \
        out.push_back(#f);
    KESTOMAR_OPT_FIELDS(KESTOMAR_CMP)
#undef KESTOMAR_CMP
    if (!(a.expert_options.items == b.expert_options.items))
        out.push_back("expert_options");
    return out;
}

// For each pair, one record gets the first profile and then the second, while a fresh record gets
// only the second. Any field that then differs was set by the first profile and left untouched by
// the second. An empty list means the second profile overwrites everything the first one wrote.
TEST(OutputProfiles, NothingLeaksIntoTheNextProfile)
{
    const struct {
        const char* first;
        const char* second;
        // This list must follow the field order of KESTOMAR_OPT_FIELDS, because EXPECT_EQ compares
        // it with DifferentFields' output as a vector.
        std::vector<std::string> differ;  // fields the first sets and the second leaves alone
    } cases[] = {
        {"MP3 - MPEG Layer-3 Audio", "DVD Video Format", {}},
        {"Super VideoCD Format", "DVD Video Format", {}},
        {"VideoCD Format", "MPEG-2 Video Format", {"frame_width", "frame_height", "audio_bit_rate"}},
        {"PSP Video Format", "MPEG-4 Video Format", {"frame_rate", "frame_rate_base"}},
        {"DVD Video Format",
         "MP3 - MPEG Layer-3 Audio",
         {"frame_pix_fmt", "frame_rate", "frame_rate_base", "video_bit_rate", "gop_size"}},
        {"Super VideoCD Format", "RM - RealPlayer Video Format", {"frame_rate", "frame_rate_base", "gop_size"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        OPT_BLOCK both, fresh;
        NewJobRecord(both);
        NewJobRecord(fresh);
        RunProfileApply(*FindOutputProfile(c.first), &both);
        RunProfileApply(*FindOutputProfile(c.second), &both);
        RunProfileApply(*FindOutputProfile(c.second), &fresh);
        EXPECT_EQ(DifferentFields(both, fresh), c.differ);
    }
    // The wizard's own "scan_offset" stays while the SVCD profile is re-applied.
    OPT_BLOCK r;
    NewJobRecord(r);
    RunProfileApply(*FindOutputProfile("Super VideoCD Format"), &r);
    RunProfileApply(*FindOutputProfile("Super VideoCD Format"), &r);
    // Applying the SVCD profile twice still leaves a single expert option, so re-applying replaces
    // the "scan_offset" entry instead of adding a second one.
    EXPECT_EQ(r.expert_options.count(), 1);
}

TEST(OutputProfiles, OutputFileNames)
{
    // This folder ends in a slash, and the first expected name shows that no second separator is
    // added.
    OutputNameContext().OutputFolder = "/home/user/Videos/";
    const OutputProfile& mp4 = Profile("MPEG-4 Video Format");
    const struct {
        const char* output;
        const char* source;
        const char* result;
    } cases[] = {
        {"", "/discs/a/VTS_01_1.VOB", "/home/user/Videos/VTS_01_1.mp4"},
        {"/out/movie.mpg", "/discs/a/x.vob", "/out/movie.mp4"},
        {"movie", "/x.vob", "movie.mp4"},                    // no folder, no separator
        {"/srv/a.b/movie", "/x.vob", "/srv/a.b/movie.mp4"},  // a folder's dot is no extension
        {"/movie.mpg", "/x.vob", "/movie.mp4"},
        {"", "source.tar.gz", "/home/user/Videos/source.tar.mp4"},
    };
    for (const auto& c : cases) {
        OPT_BLOCK r;
        r.output_file = c.output;
        r.source_file = c.source;
        MakeOutputFileName(r, mp4);
        EXPECT_EQ(r.output_file, c.result) << c.output << " / " << c.source;
    }
    // Clears the shared folder so later tests do not inherit it. With no folder set, an empty
    // output becomes the source's bare base name.
    OutputNameContext().OutputFolder.clear();
    OPT_BLOCK r;
    r.source_file = "/discs/a/VTS_01_1.VOB";
    MakeOutputFileName(r, mp4);
    EXPECT_EQ(r.output_file, "VTS_01_1.mp4");
}

// ---- Encoding a few frames with the record's settings ----

struct EncodedStream {
    // The context is owned through AVCodecContextPtr, while the stream belongs to the format
    // context it was added to and is freed with it.
    AVCodecContextPtr ctx;
    AVStream* stream = nullptr;
};

// Opens the encoder for one stream kind as the driver will: the record's
// fields, the codec options meant for this encoder, nothing left unused.
bool OpenEncoder(const OPT_BLOCK& r, AVFormatContext* oc, AVMediaType type, EncodedStream& out,
                 std::vector<std::string>& log)
{
    const bool video = type == AVMEDIA_TYPE_VIDEO;
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(video ? r.video_codec_id : r.audio_codec_id));
    if (!codec)
        return false;
    out.ctx.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = out.ctx.get();
    if (video) {
        c->width = r.frame_width;
        c->height = r.frame_height;
        AVRational rate{r.frame_rate, r.frame_rate_base};
        // Encoders with a fixed list of rates get the listed rate nearest to the record's rate in
        // place of the record's own rate.
        if (codec->supported_framerates)
            rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
        // The time base is the inverse of the rate, for example 1001/30000 for 30000/1001, so one
        // pts step is one frame; EncodeFewFrames counts video pts this way.
        c->time_base = av_inv_q(rate);
        c->framerate = rate;
        // The record's named format is used only if the encoder lists it or lists no formats at
        // all. An empty name, an unknown name or an unlisted name falls back to the encoder's
        // first format.
        AVPixelFormat pix = r.frame_pix_fmt.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(r.frame_pix_fmt.c_str());
        bool listed = !codec->pix_fmts;
        for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
            listed |= *p == pix;
        c->pix_fmt = (pix == AV_PIX_FMT_NONE || !listed) ? codec->pix_fmts[0] : pix;
        c->bit_rate = r.video_bit_rate;
        c->rc_max_rate = r.video_rc_max_rate;
        c->rc_min_rate = r.video_rc_min_rate;
        c->rc_buffer_size = r.video_rc_buffer_size;
        // The starting buffer fill is three quarters of the buffer: DVD's 1835008 gives 1376256,
        // and a zero buffer gives zero.
        c->rc_initial_buffer_occupancy = r.video_rc_buffer_size * 3 / 4;
        c->gop_size = r.gop_size;
    } else {
        // The audio encoder gets its first listed sample format and the default layout for the
        // record's channel count. Its time base is one sample, so audio pts count samples.
        c->sample_fmt = codec->sample_fmts[0];
        c->sample_rate = r.audio_sample_rate;
        av_channel_layout_default(&c->ch_layout, r.audio_channels);
        c->bit_rate = r.audio_bit_rate;
        c->time_base = {1, r.audio_sample_rate};
    }
    // Muxers flagged AVFMT_GLOBALHEADER want codec headers in the stream parameters rather than in
    // the packets, so the encoder is told to produce them at open time.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // avcodec_open2 takes out the options the encoder consumes and leaves the unused ones in the
    // dictionary. They must be reported after the open and before the dictionary is freed, and
    // EncodeAndMux treats any reported line as a failure.
    CodecLogSink sink = [&](const std::string& line) { log.push_back(line); };
    AVDictionary* opts = CollectEncoderOptions(r, codec, sink).release();
    int ret = avcodec_open2(c, codec, &opts);
    ReportUnusedEncoderOptions(opts, codec, sink);
    av_dict_free(&opts);
    if (ret < 0)
        return false;
    // The stream is created only after the encoder opens, so its parameters, including any global
    // header, come from the opened context.
    out.stream = avformat_new_stream(oc, nullptr);
    if (!out.stream || avcodec_parameters_from_context(out.stream->codecpar, c) < 0)
        return false;
    out.stream->time_base = c->time_base;
    return true;
}

// Sends one frame, or null to flush, then writes every packet the encoder hands back. Timestamps
// are rescaled from the codec's time base to the stream's, which the muxer may have changed while
// writing the header. The function succeeds only when receiving ends with EAGAIN (more input
// needed) or EOF (flushed).
bool Drain(AVFormatContext* oc, EncodedStream& s, const AVFrame* frame)
{
    if (avcodec_send_frame(s.ctx.get(), frame) < 0)
        return false;
    AVPacket* pkt = av_packet_alloc();
    int ret;
    while ((ret = avcodec_receive_packet(s.ctx.get(), pkt)) >= 0) {
        av_packet_rescale_ts(pkt, s.ctx->time_base, s.stream->time_base);
        pkt->stream_index = s.stream->index;
        if (av_interleaved_write_frame(oc, pkt) < 0) {
            av_packet_free(&pkt);
            return false;
        }
    }
    av_packet_free(&pkt);
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF;
}

bool EncodeFewFrames(EncodedStream& s, AVFormatContext* oc, int count)
{
    AVCodecContext* c = s.ctx.get();
    AVFrame* f = av_frame_alloc();
    bool ok = true;
    // A video frame has the encoder's size and format. An audio frame holds the encoder's fixed
    // frame size, or 1024 samples when frame_size is 0 because the encoder takes any length.
    if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
    } else {
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        f->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    }
    ok = av_frame_get_buffer(f, 0) >= 0;
    int64_t pts = 0;
    for (int i = 0; ok && i < count; ++i) {
        // The encoder may still hold a reference to the last buffer; making the frame writable
        // gives a private copy before it is overwritten.
        ok = av_frame_make_writable(f) >= 0;
        // Audio is filled with zeros. For video, every buffer after the first is set to 128 and
        // the first buffer's bytes change with each frame: (i*40)&0x7f gives 0, 40, 80, 120 for
        // frames 0 to 3.
        for (int p = 0; ok && p < AV_NUM_DATA_POINTERS && f->buf[p]; ++p)
            memset(f->buf[p]->data,
                   c->codec_type != AVMEDIA_TYPE_VIDEO ? 0
                   : p > 0                             ? 128
                                                       : (i * 40) & 0x7f,
                   f->buf[p]->size);  // grey pictures that change, and silence
        f->pts = pts;
        // Video pts advance by one frame and audio pts by the samples in the frame, matching the
        // time bases OpenEncoder set.
        pts += c->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : f->nb_samples;
        ok = ok && Drain(oc, s, f);
    }
    av_frame_free(&f);
    // The flush with a null frame runs only if every frame went through.
    return ok && Drain(oc, s, nullptr);
}

// ffprobe's view of the streams, started without a shell (posix_spawn does not
// copy the sanitizer's large address space as fork would).
std::string Probe(const std::string& path)
{
    // The child's stdout and stderr both go into the pipe, and the child closes the read end. The
    // parent must close its write end before reading, or read would never see end of file. It
    // returns an empty string when the pipe cannot be made or ffprobe cannot be started, and it
    // waits only for a child that was actually started.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // "-of default=nw=1" prints bare key=value lines without section wrappers, which is the form
    // the expected strings are built in.
    const char* argv[] = {
        "ffprobe", "-v",           "error",      "-show_entries", "stream=codec_name,width,height,sample_rate",
        "-of",     "default=nw=1", path.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    return out;
}

// Writes a short file with the record's container and encoders, as the driver
// will: a few frames of each stream, header and trailer.
void EncodeAndMux(OPT_BLOCK& r)
{
    // The format context is handed straight to r.output_files, which owns it until
    // CloseOptBlockOutputs runs at the end.
    ApplyExpertOptions(r);
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, r.file_oformat, nullptr, r.output_file.c_str()), 0);
    r.output_files.files[0].reset(raw);
    r.nb_output_files = 1;
    AVFormatContext* oc = raw;
    std::vector<std::string> log;
    EncodedStream video, audio;
    if (!r.video_disable) {
        // Both encoders are opened before the header is written, because the muxer needs all its
        // streams when writing the header.
        ASSERT_TRUE(OpenEncoder(r, oc, AVMEDIA_TYPE_VIDEO, video, log));
    }
    ASSERT_TRUE(OpenEncoder(r, oc, AVMEDIA_TYPE_AUDIO, audio, log));
    // gtest evaluates the streamed message only when the expectation fails, which is exactly when
    // log has a first line.
    EXPECT_TRUE(log.empty()) << log[0];

    AVDictionary* mux = nullptr;
    // The packet size and mux rate are passed only when the profile set them. The preload is
    // always passed, converted from seconds to microseconds.
    if (r.mux_packet_size)
        av_dict_set_int(&mux, "packetsize", r.mux_packet_size, 0);
    if (r.mux_rate)
        av_dict_set_int(&mux, "muxrate", r.mux_rate, 0);
    av_dict_set_int(&mux, "preload", static_cast<int64_t>(r.mux_preload * 1000000), 0);
    // The file is opened before writing the header, because the header is the first thing written
    // to it.
    ASSERT_GE(avio_open(&oc->pb, r.output_file.c_str(), AVIO_FLAG_WRITE), 0);
    int header = avformat_write_header(oc, &mux);
    av_dict_free(&mux);
    ASSERT_GE(header, 0);
    if (video.ctx) {
        ASSERT_TRUE(EncodeFewFrames(video, oc, 3));
    }
    ASSERT_TRUE(EncodeFewFrames(audio, oc, 4));
    ASSERT_GE(av_write_trailer(oc), 0);
    CloseOptBlockOutputs(r);
}

// Skips when ffprobe is not on the PATH, since ffprobe prints "ffprobe version" for -version.
// Otherwise it encodes a short file for every profile and compares what ffprobe reads back with
// the table's codecs, frame size and sample rate.
TEST(OutputProfiles, EveryProfileEncodesAndMuxes)
{
    if (Probe("-version").find("ffprobe version") == std::string::npos)
        GTEST_SKIP() << "ffprobe not installed";
    char dir_template[] = "/tmp/kestomar-profiles-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so dir_template afterwards holds the new
    // directory's path.
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    av_log_set_level(AV_LOG_ERROR);
    int n = 0;
    for (const ProfileCase& c : kProfiles) {
        SCOPED_TRACE(c.name);
        OPT_BLOCK r;
        NewJobRecord(r);
        // A numbered source name gives each profile its own output name. With the folder cleared
        // just below, that name is the source's base name with the profile's extension.
        r.source_file = dir + "/profile" + std::to_string(n++) + ".vob";
        OutputNameContext().OutputFolder.clear();
        RunProfileApply(Profile(c.name), &r);

        ASSERT_NO_FATAL_FAILURE(EncodeAndMux(r));
        std::string probed = Probe(r.output_file);
        // The DVD muxer adds its navigation packet stream.
        const std::string nav = "codec_name=dvd_nav_packet\n";
        // rfind with position 0 is a starts-with test, so the navigation stream is removed only
        // when it is listed first.
        if (probed.rfind(nav, 0) == 0)
            probed.erase(0, nav.size());
        std::string expect;
        if (c.probe_video)
            expect += "codec_name=" + std::string(c.probe_video) + "\nwidth=" + std::to_string(c.width) +
                      "\nheight=" + std::to_string(c.height) + "\n";
        std::string audio_part =
            "codec_name=" + std::string(c.probe_audio) + "\nsample_rate=" + std::to_string(c.audio_sample_rate) + "\n";
        // The MPEG muxers may write audio first; compare as a set of the two blocks.
        EXPECT_TRUE(probed == expect + audio_part || probed == audio_part + expect) << probed;
    }
    std::filesystem::remove_all(dir);
}

// The DV target gives streams that the dv muxer takes.
TEST(OutputProfiles, DvTargetMuxes)
{
    if (Probe("-version").find("ffprobe version") == std::string::npos)
        GTEST_SKIP() << "ffprobe not installed";
    char dir_template[] = "/tmp/kestomar-dv-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    av_log_set_level(AV_LOG_ERROR);
    for (const char* target : {"pal-dv", "ntsc-dv"}) {
        SCOPED_TRACE(target);
        OPT_BLOCK r;
        NewJobRecord(r);
        // The MPEG-4 profile is applied first so that SetTarget must replace codecs the dv muxer
        // would refuse.
        RunProfileApply(*FindOutputProfile("MPEG-4 Video Format"), &r);  // codecs the dv muxer refuses
        SetTarget(r, target);
        ASSERT_EQ(r.error_flag, 0) << r.error_text;
        // The output path is set directly after SetTarget, so the file lands in the temporary
        // directory with a .dv name.
        r.output_file = dir + "/" + target + ".dv";
        ASSERT_NO_FATAL_FAILURE(EncodeAndMux(r));
        // Only "pal-dv" starts with 'p'; PAL expects 576 lines, NTSC 480, and both expect 48000 Hz
        // 16-bit PCM audio.
        const bool pal = target[0] == 'p';
        EXPECT_EQ(Probe(r.output_file), std::string("codec_name=dvvideo\nwidth=720\nheight=") + (pal ? "576" : "480") +
                                            "\ncodec_name=pcm_s16le\nsample_rate=48000\n");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
