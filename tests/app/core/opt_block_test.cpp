// The options record's life cycle, its expert option list and the codec options
// by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "app/core/opt_block.h"

namespace {

// InitOptBlock has to reset a record that was already changed, not only fill a new one. The record
// gets a non-zero frame_width and one expert option first, so every expectation below shows a
// value put back by the call. An emptied expert list still keeps its grow step of 20, and no codec
// option is left in avctx_opts.
TEST(OptBlock, FreshRecordDefaults)
{
    OPT_BLOCK r;
    r.frame_width = 5;
    SetExpertOption(r, "cmp", "2");
    InitOptBlock(r);
    EXPECT_EQ(r.frame_width, 0);
    EXPECT_EQ(r.frame_rate, 25);
    EXPECT_EQ(r.frame_rate_base, 1);
    EXPECT_EQ(r.video_bit_rate, 200000);
    EXPECT_EQ(r.gop_size, 12);
    EXPECT_EQ(r.audio_sample_rate, 44100);
    EXPECT_EQ(r.audio_bit_rate, 64000);
    EXPECT_EQ(r.audio_channels, 2);
    EXPECT_FLOAT_EQ(r.audio_qscale, -99999.0f);
    EXPECT_EQ(r.expert_options.count(), 0);
    EXPECT_EQ(r.expert_options.grow_step, 20);
    EXPECT_EQ(r.video_rc_eq, "tex^qComp");
    EXPECT_EQ(r.video_lmin, 236);
    EXPECT_EQ(r.video_mb_lmax, 3658);
    EXPECT_EQ(r.frame_pix_fmt, "");
    // max_frames starts at the largest 32-bit int, 2147483647.
    EXPECT_EQ(r.max_frames[0], 2147483647);
    EXPECT_EQ(r.bit_buffer_size, 262144);
    EXPECT_EQ(r.avctx_opts.Count(), 0);
}

// A record with every owned part filled.
void FillOwnedParts(OPT_BLOCK& r)
{
    r.video_rc_eq = "tex^qComp*2";
    r.intra_matrix_text = "8,16";
    r.intra_matrix.emplace();
    r.intra_matrix->fill(16);
    r.inter_matrix.emplace();
    r.inter_matrix->fill(17);
    r.video_rc_override_string = "0,100,5/200,300,-50";
    r.audio_language = "eng";
    r.str_title = "title";
    r.pass_logfilename = "/tmp/pass";
    r.output_file = "/out/a.vob";
    r.source_file = "/in/a.vob";
    SetExpertOption(r, "cmp", "2");
    // A null value is kept in the list as an empty string, as the copy test below expects for
    // scan_offset.
    SetExpertOption(r, "scan_offset", nullptr);
    // Only this name goes through ApplyCodecOption, so it alone reaches avctx_opts and opt_names.
    // SetExpertOption only lists a name; it applies nothing.
    ASSERT_EQ(ApplyCodecOption(r, "cmp", "2"), 0);
}

// Runs twice. CopyOptBlock keeps the target's own output_file and source_file.
// DuplicateOptBlockData takes them from the source. Both give the copy its own strings, matrices,
// expert list and codec options.
TEST(OptBlock, DeepCopyThenFreeOfTheSource)
{
    for (bool keep_paths : {false, true}) {
        // The source is on the heap so that reset ends its life. The checks after that can then
        // pass only on what the copy holds itself.
        auto source = std::make_unique<OPT_BLOCK>();
        FillOwnedParts(*source);
        OPT_BLOCK copy;
        copy.output_file = "/mine/out.mp4";
        copy.source_file = "/mine/in.vob";
        if (keep_paths)
            CopyOptBlock(copy, *source);
        else
            DuplicateOptBlockData(copy, *source);
        // Change and free the source: the copy keeps its own parts.
        source->video_rc_override_string[0] = 'X';
        // Each change to the source after copying (matrix set to 99, an 'X' in the override
        // string, cmp set to 3, a new subcmp) would show up in the copy if a part were shared.
        source->intra_matrix->fill(99);
        SetExpertOption(*source, "cmp", "3");
        ApplyCodecOption(*source, "subcmp", "1");
        FreeOptBlock(*source);
        source.reset();

        EXPECT_EQ(copy.video_rc_eq, "tex^qComp*2");
        EXPECT_EQ(copy.video_rc_override_string, "0,100,5/200,300,-50");
        ASSERT_TRUE(copy.intra_matrix);
        EXPECT_EQ((*copy.intra_matrix)[63], 16);
        EXPECT_EQ((*copy.inter_matrix)[0], 17);
        EXPECT_EQ(copy.audio_language, "eng");
        EXPECT_EQ(copy.pass_logfilename, "/tmp/pass");
        // The null-valued scan_offset comes back as an empty string, and list order is kept.
        ASSERT_EQ(copy.expert_options.count(), 2);
        EXPECT_EQ(copy.expert_options.items[0], (ExpertOption{"cmp", "2"}));
        EXPECT_EQ(copy.expert_options.items[1], (ExpertOption{"scan_offset", ""}));
        EXPECT_STREQ(copy.avctx_opts.Get("cmp"), "2");
        EXPECT_EQ(copy.avctx_opts.Get("subcmp"), nullptr);
        // opt_names lists only the cmp applied through ApplyCodecOption, not the expert-only
        // scan_offset.
        EXPECT_EQ(copy.opt_names, std::vector<std::string>{"cmp"});
        EXPECT_EQ(copy.output_file, keep_paths ? "/mine/out.mp4" : "/out/a.vob");
        EXPECT_EQ(copy.source_file, keep_paths ? "/mine/in.vob" : "/in/a.vob");
        // FreeOptBlock empties the codec options, names and expert list, and the record can still
        // be queried afterwards.
        FreeOptBlock(copy);
        EXPECT_EQ(copy.avctx_opts.Count(), 0);
        EXPECT_EQ(copy.opt_name_count(), 0);
        EXPECT_EQ(copy.expert_options.count(), 0);
    }
}

// CopyOptBlock leaves the target's open output containers and their count alone, even when the
// source has none. The "null" muxer gives a context with no file behind it.
TEST(OptBlock, CopyLeavesTheTargetsOpenContainers)
{
    OPT_BLOCK source, target;
    FillOwnedParts(source);
    AVFormatContext* ctx = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&ctx, nullptr, "null", nullptr), 0);
    target.output_files.files[0].reset(ctx);
    target.nb_output_files = 1;
    source.nb_output_files = 0;
    CopyOptBlock(target, source);
    EXPECT_EQ(target.output_files.files[0].get(), ctx);
    EXPECT_EQ(target.nb_output_files, 1);
    FreeOptBlock(target);  // closes it
    // After the free, the slot is empty and the count is back to 0.
    EXPECT_EQ(target.output_files.files[0].get(), nullptr);
    EXPECT_EQ(target.nb_output_files, 0);
}

// Setting a name that is already listed drops the old entry and appends the new one. The list
// holds 20 entries before it grows.
TEST(OptBlock, ExpertListOrderAndGrowth)
{
    OPT_BLOCK r;
    SetExpertOption(r, "a", "1");
    SetExpertOption(r, "b", nullptr);
    SetExpertOption(r, "a", "2");  // replaced and moved to the end
    ASSERT_EQ(r.expert_options.count(), 2);
    EXPECT_EQ(r.expert_options.items[0], (ExpertOption{"b", ""}));
    EXPECT_EQ(r.expert_options.items[1], (ExpertOption{"a", "2"}));
    EXPECT_EQ(r.expert_options.capacity, 20);
    SetExpertOption(r, "A", "3");  // names compare case-sensitively
    EXPECT_EQ(r.expert_options.count(), 3);

    // b, a and A plus these 17 make exactly 20, which fills the first capacity without growing it.
    for (int i = 0; i < 17; ++i)
        SetExpertOption(r, ("opt" + std::to_string(i)).c_str(), "1");
    EXPECT_EQ(r.expert_options.count(), 20);
    EXPECT_EQ(r.expert_options.capacity, 20);
    // The 21st entry takes capacity from 20 to 40.
    SetExpertOption(r, "opt20", "1");
    EXPECT_EQ(r.expert_options.capacity, 40);

    std::string value;
    // Get returns 1 and fills value on a hit, 0 on a miss. Remove returns 1 only when something
    // was removed.
    EXPECT_EQ(GetExpertOption(r, "a", value), 1);
    EXPECT_EQ(value, "2");
    EXPECT_EQ(GetExpertOption(r, "zz", value), 0);
    EXPECT_EQ(HasExpertOption(r, "A"), 1);
    EXPECT_EQ(RemoveExpertOption(r, "A"), 1);
    EXPECT_EQ(RemoveExpertOption(r, "A"), 0);
    EXPECT_EQ(r.expert_options.count(), 20);

    // Indices below 0 or at count and above are ignored.
    RemoveExpertOptionAt(r.expert_options, -1);
    RemoveExpertOptionAt(r.expert_options, 20);
    EXPECT_EQ(r.expert_options.count(), 20);
    // Removing index 0 drops "b", so "a" moves to the front. Removing the last index drops opt20,
    // so opt16 ends the list.
    RemoveExpertOptionAt(r.expert_options, 0);
    EXPECT_EQ(r.expert_options.items[0].name, "a");
    RemoveExpertOptionAt(r.expert_options, r.expert_options.count() - 1);
    EXPECT_EQ(r.expert_options.items.back().name, "opt16");
}

// A 300-byte name and a 5000-byte value come back whole through Get and through
// DuplicateOptBlockData.
TEST(OptBlock, ExpertOptionsOfAnyLengthAreKept)
{
    av_log_set_level(AV_LOG_QUIET);  // the refused values below are reported by the library
    OPT_BLOCK r;
    const std::string name(300, 'n');
    const std::string value(5000, 'v');
    SetExpertOption(r, name.c_str(), value.c_str());
    std::string got;
    ASSERT_EQ(GetExpertOption(r, name.c_str(), got), 1);
    EXPECT_EQ(got, value);
    OPT_BLOCK copy;
    DuplicateOptBlockData(copy, r);
    EXPECT_EQ(copy.expert_options.items[0].value.size(), 5000u);
    // Unknown to every encoder: refused by name, and nothing is stored.
    EXPECT_EQ(ApplyCodecOption(r, name.c_str(), value.c_str()), -1);
    EXPECT_EQ(r.avctx_opts.Count(), 0);
    // cmp is known but takes a number, and 5000 'v's are none, so the call returns -1.
    EXPECT_EQ(ApplyCodecOption(r, "cmp", value.c_str()), -1);
}

// The wizard's option names of the older library and what they become.
TEST(OptBlock, CodecOptionRenames)
{
    // Each old name and value maps to the key stored in avctx_opts. An empty value acts as a
    // switch: a numeric option gets "1", a flag option gets "+" and its constant.
    const struct {
        const char* name;
        const char* value;
        const char* key;
        const char* stored;
    } cases[] = {
        {"scan_offset", "", "scan_offset", "1"},
        {"cbp", "", "mpv_flags", "+cbp_rd"},
        {"trell", "", "trellis", "1"},
        {"qns", "2", "quantizer_noise_shaping", "2"},
        {"slice", "", "structured_slices", "1"},
        {"part", "", "data_partitioning", "1"},
        {"alt", "", "alternate_scan", "1"},
        {"ilme", "", "flags", "+ilme"},  // a constant of the codec flags
        {"mv4", "", "flags", "+mv4"},
        {"cgop", "", "flags", "+cgop"},
        {"aic", "", "flags", "+aic"},
        {"lumi_mask", "0.500000", "lumi_mask", "0.500000"},
        {"cmp", "2", "cmp", "2"},
        {"dct", "1", "dct", "1"},
        {"ec", "1", "ec", "1"},
        {"vlc", "", "coder", "vlc"},
        {"gmc", "", "gmc", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OPT_BLOCK r;
        // A fresh record for each case, so opt_names holds just the renamed key.
        ASSERT_EQ(ApplyCodecOption(r, c.name, c.value), 0);
        EXPECT_STREQ(r.avctx_opts.Get(c.key), c.stored);
        EXPECT_EQ(r.opt_names, std::vector<std::string>{c.key});
    }
    OPT_BLOCK r;
    // Refusals: an unknown name, a non-numeric value, an empty value for cmp, which needs one, and
    // an empty name. Each returns -1 and adds no name.
    EXPECT_EQ(ApplyCodecOption(r, "nosuchoption", "1"), -1);
    EXPECT_EQ(ApplyCodecOption(r, "cmp", "notanumber"), -1);
    EXPECT_EQ(ApplyCodecOption(r, "cmp", ""), -1);
    EXPECT_EQ(ApplyCodecOption(r, "", "1"), -1);
    EXPECT_EQ(r.opt_name_count(), 0);
    // Flags add up.
    ASSERT_EQ(ApplyCodecOption(r, "ilme", ""), 0);
    ASSERT_EQ(ApplyCodecOption(r, "mv4", ""), 0);
    // qprd and cbp both go into mpv_flags as "+qp_rd" and "+cbp_rd", in the order they are
    // applied.
    ASSERT_EQ(ApplyCodecOption(r, "qprd", ""), 0);
    ASSERT_EQ(ApplyCodecOption(r, "cbp", ""), 0);
    EXPECT_STREQ(r.avctx_opts.Get("flags"), "+ilme+mv4");
    EXPECT_STREQ(r.avctx_opts.Get("mpv_flags"), "+qp_rd+cbp_rd");
}

// Applying the list twice leaves two names, not four. After cmp is taken off the list and the list
// is applied again, cmp is gone from avctx_opts as well.
TEST(OptBlock, ExpertOptionsAppliedAgainFromTheList)
{
    OPT_BLOCK r;
    SetExpertOption(r, "cmp", "2");
    SetExpertOption(r, "scan_offset", nullptr);
    ApplyExpertOptions(r);
    ApplyExpertOptions(r);
    EXPECT_EQ(r.opt_name_count(), 2);
    RemoveExpertOption(r, "cmp");
    ApplyExpertOptions(r);
    EXPECT_EQ(r.avctx_opts.Get("cmp"), nullptr);
    EXPECT_STREQ(r.avctx_opts.Get("scan_offset"), "1");
}

TEST(OptBlock, EncoderOptionsAndTheCodecLog)
{
    OPT_BLOCK r;
    for (const char* name : {"scan_offset", "cmp", "part", "ec", "trell"})
        ASSERT_EQ(ApplyCodecOption(r, name, name[0] == 'c' ? "2" : (name[0] == 'e' ? "1" : "")), 0) << name;
    ASSERT_EQ(ApplyCodecOption(r, "ab", "96000"), 0);  // an audio option

    std::vector<std::string> log;
    CodecLogSink sink = [&](const std::string& line) { log.push_back(line); };

    const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    // CollectEncoderOptions keeps only the options this encoder has, under their renamed keys. It
    // logs each one it drops through the sink.
    AVDictionaryPtr opts = CollectEncoderOptions(r, mpeg2, sink);
    EXPECT_STREQ(av_dict_get(opts.get(), "scan_offset", nullptr, 0)->value, "1");
    EXPECT_STREQ(av_dict_get(opts.get(), "cmp", nullptr, 0)->value, "2");
    EXPECT_STREQ(av_dict_get(opts.get(), "trellis", nullptr, 0)->value, "1");
    EXPECT_EQ(av_dict_get(opts.get(), "data_partitioning", nullptr, 0), nullptr);
    // The audio option ab is left out without a log line, unlike data_partitioning and ec.
    EXPECT_EQ(av_dict_get(opts.get(), "ab", nullptr, 0), nullptr);
    EXPECT_EQ(av_dict_get(opts.get(), "ec", nullptr, 0), nullptr);
    // Exactly two lines, in the order the options were applied.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Encoder 'mpeg2video' has no option 'data_partitioning'; it is ignored.");
    EXPECT_EQ(log[1], "Option 'ec' applies only to decoding; encoder 'mpeg2video' ignores it.");

    // The options open the encoder, and none is left unused.
    AVCodecContextPtr ctx(avcodec_alloc_context3(mpeg2));
    ctx->width = 64;
    ctx->height = 48;
    ctx->time_base = {1, 25};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // release hands the dictionary to raw. avcodec_open2 takes out the entries it uses and leaves
    // the rest, and raw is freed below.
    AVDictionary* raw = opts.release();
    ASSERT_EQ(avcodec_open2(ctx.get(), mpeg2, &raw), 0);
    log.clear();
    ReportUnusedEncoderOptions(raw, mpeg2, sink);
    av_dict_free(&raw);
    EXPECT_TRUE(log.empty());
    int64_t scan = 0;
    // scan_offset is a private option of the encoder, read from priv_data. trellis is a field of
    // the context itself.
    ASSERT_GE(av_opt_get_int(ctx->priv_data, "scan_offset", 0, &scan), 0);
    EXPECT_EQ(scan, 1);
    EXPECT_EQ(ctx->trellis, 1);

    // The audio encoder takes the audio option and hears nothing of the video ones.
    log.clear();
    const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
    AVDictionaryPtr audio = CollectEncoderOptions(r, mp2, sink);
    // mp2 gets ab and trellis, and the video-only options are dropped without a log line.
    EXPECT_EQ(av_dict_count(audio.get()), 2);
    EXPECT_STREQ(av_dict_get(audio.get(), "ab", nullptr, 0)->value, "96000");
    EXPECT_STREQ(av_dict_get(audio.get(), "trellis", nullptr, 0)->value, "1");  // audio encoders have it too
    EXPECT_TRUE(log.empty());

    // A value that another encoder took but this one refuses is left out and logged.
    OPT_BLOCK coder;
    ASSERT_EQ(ApplyCodecOption(coder, "vlc", ""), 0);  // libx264 takes "vlc", ffv1 does not
    log.clear();
    // ffv1 has a coder option but refuses the value vlc, so nothing is passed on and one line is
    // logged.
    AVDictionaryPtr ffv1 = CollectEncoderOptions(coder, avcodec_find_encoder(AV_CODEC_ID_FFV1), sink);
    EXPECT_EQ(av_dict_count(ffv1.get()), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Encoder 'ffv1' refuses the value 'vlc' of option 'coder'; it is ignored.");
    log.clear();

    // Options left over after opening are reported, not dropped in silence.
    AVDictionary* left = nullptr;
    // A dictionary built by hand stands for what an open left over. Each leftover entry is logged
    // with its name and value.
    av_dict_set(&left, "scan_offset", "1", 0);
    ReportUnusedEncoderOptions(left, mpeg2, sink);
    av_dict_free(&left);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Encoder 'mpeg2video' did not take option 'scan_offset' = '1'.");
}

TEST(OptBlock, DebugOptionRaisesTheLogLevel)
{
    // The log level is process-wide, so it is saved here and put back at the end. A non-zero debug
    // value raises it to AV_LOG_DEBUG, while "0" leaves it as it was.
    const int saved = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    OPT_BLOCK r;
    ASSERT_EQ(ApplyCodecOption(r, "debug", "0"), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
    ASSERT_EQ(ApplyCodecOption(r, "debug", "pict"), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    av_log_set_level(saved);
}

}  // namespace
