// Codec options by name. The record keeps them in an AVDictionary under their
// current names; names of the older library (the wizard's flag and valued expert
// options) go through the one rename table below. A name is taken when a codec
// context option or a private option of some encoder accepts the value; which
// encoder gets it is decided when the driver opens the encoders.
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "app/core/opt_block.h"

namespace {

// Older option names and what they are now. A fixed value replaces the given
// one: the older names were flag constants that took no value.
struct CodecOptionRename {
    const char* old_name;
    const char* name;
    const char* fixed_value;  // null: the given value is kept
};

const CodecOptionRename kCodecOptionRenames[] = {
    {"aiv", "aiv", "1"},                  // h263p private switch
    {"umv", "umv", "1"},                  // h263p private switch
    {"slice", "structured_slices", "1"},  // h263p private switch
    {"obmc", "obmc", "1"},                // h263/h263p private switch
    {"cbp", "mpv_flags", "+cbp_rd"},      // mpegvideo encoders' flag set
    {"qprd", "mpv_flags", "+qp_rd"},
    {"mv0", "mpv_flags", "+mv0"},
    {"alt", "alternate_scan", "1"},       // mpeg2video/mpeg4 private switch
    {"part", "data_partitioning", "1"},   // mpeg4 private switch
    {"scan_offset", "scan_offset", "1"},  // mpeg1video/mpeg2video private switch
    {"gmc", "gmc", "1"},                  // only libxvid still has global motion compensation
    {"trell", "trellis", "1"},            // was a flag, now a level
    {"vlc", "coder", "vlc"},              // entropy coder choice, now private
    {"ac", "coder", "ac"},
    {"qns", "quantizer_noise_shaping", nullptr},  // mpegvideo encoders' private option
    {"er", "err_detect", nullptr},
};

const AVClass* const* CodecContextClass()
{
    static const AVClass* cls = avcodec_get_class();
    return &cls;
}

const AVOption* FindOption(const AVClass* const* cls, const char* name)
{
    return av_opt_find(const_cast<const AVClass**>(cls), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// The option of the flag set that owns a named constant ("ilme" -> "flags").
const AVOption* FindConstantOwner(const AVClass* const* cls, const char* name)
{
    const AVOption* o = nullptr;
    while ((o = av_opt_next(const_cast<const AVClass**>(cls), o)))
        if (o->type == AV_OPT_TYPE_CONST && o->unit && std::strcmp(o->name, name) == 0)
            break;
    if (!o)
        return nullptr;
    const AVOption* owner = nullptr;
    while ((owner = av_opt_next(const_cast<const AVClass**>(cls), owner)))
        if (owner->type == AV_OPT_TYPE_FLAGS && owner->unit && std::strcmp(owner->unit, o->unit) == 0)
            return owner;
    return nullptr;
}

// The first encoder of the given type that has a private option of that name.
const AVCodec* FindEncoderWithOption(const char* name, AVMediaType type)
{
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it)) {
        if (!av_codec_is_encoder(codec) || !codec->priv_class)
            continue;
        if (codec->type != type)
            continue;
        if (FindOption(&codec->priv_class, name))
            return codec;
    }
    return nullptr;
}

std::string Bounded(const char* text)
{
    std::string s(text ? text : "");
    if (s.size() > 200)
        s = s.substr(0, 200) + "...";
    return s;
}

}  // namespace

int ApplyCodecOption(OPT_BLOCK& record, const char* name, const char* value)
{
    if (!name || !*name)
        return -1;
    std::string key = name;
    std::string val = value ? value : "";
    for (const auto& r : kCodecOptionRenames)
        if (key == r.old_name) {
            key = r.name;
            if (r.fixed_value && val.empty())
                val = r.fixed_value;
            break;
        }

    const AVOption* option = FindOption(CodecContextClass(), key.c_str());
    if (!option && val.empty()) {
        // A named constant of a flag set switches that flag on.
        if (const AVOption* owner = FindConstantOwner(CodecContextClass(), key.c_str())) {
            val = "+" + key;
            key = owner->name;
            option = owner;
        }
    }

    AVCodecContextPtr scratch;
    if (option) {
        // Try the value on a context that already holds the record's options, so
        // that the flag values below are the ones that will be in force.
        scratch.reset(avcodec_alloc_context3(nullptr));
        if (!scratch)
            return -1;
        AVDictionaryPtr rest;
        {
            AVDictionary* copy = nullptr;
            av_dict_copy(&copy, record.avctx_opts.get(), 0);
            av_opt_set_dict(scratch.get(), &copy);
            rest.reset(copy);
        }
        if (av_opt_set(scratch.get(), key.c_str(), val.c_str(), 0) < 0)
            return -1;
    } else {
        // A private option: taken when some encoder that has it accepts the value.
        const AVCodec* owner = nullptr;
        void* it = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&it)) {
            if (!av_codec_is_encoder(codec) || !codec->priv_class)
                continue;
            const AVOption* o = FindOption(&codec->priv_class, key.c_str());
            if (!o)
                continue;
            std::string v = val.empty() && o->type == AV_OPT_TYPE_BOOL ? "1" : val;
            AVCodecContextPtr probe(avcodec_alloc_context3(codec));
            if (probe && probe->priv_data && av_opt_set(probe->priv_data, key.c_str(), v.c_str(), 0) >= 0) {
                owner = codec;
                option = o;
                val = v;
                break;
            }
        }
        if (!owner)
            return -1;
    }

    const bool relative = option->type == AV_OPT_TYPE_FLAGS && (val[0] == '+' || val[0] == '-');
    const int flags = relative && record.avctx_opts.Get(key.c_str()) ? AV_DICT_APPEND : 0;
    if (record.avctx_opts.Edit([&](AVDictionary** d) { return av_dict_set(d, key.c_str(), val.c_str(), flags); }) < 0)
        return -1;
    record.opt_names.push_back(key);

    if (scratch && scratch->debug)
        av_log_set_level(AV_LOG_DEBUG);
    return 0;
}

void ApplyExpertOptions(OPT_BLOCK& record)
{
    record.avctx_opts.Clear();
    record.opt_names.clear();
    for (const ExpertOption& e : record.expert_options.items)
        ApplyCodecOption(record, e.name.c_str(), e.value.c_str());
}

AVDictionaryPtr CollectEncoderOptions(const OPT_BLOCK& record, const AVCodec* encoder, const CodecLogSink& log)
{
    AVDictionary* out = nullptr;
    if (!encoder)
        return AVDictionaryPtr(out);
    const int media = encoder->type == AVMEDIA_TYPE_VIDEO   ? AV_OPT_FLAG_VIDEO_PARAM
                      : encoder->type == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM
                                                            : AV_OPT_FLAG_SUBTITLE_PARAM;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(record.avctx_opts.get(), "", e, AV_DICT_IGNORE_SUFFIX))) {
        bool take = false;
        if (const AVOption* o = FindOption(CodecContextClass(), e->key)) {
            if (!(o->flags & media))
                continue;  // an option of the other stream type
            take = (o->flags & AV_OPT_FLAG_ENCODING_PARAM) != 0;
            if (!take && log)
                log("Option '" + Bounded(e->key) + "' applies only to decoding; encoder '" + encoder->name +
                    "' ignores it.");
        } else if (encoder->priv_class && FindOption(&encoder->priv_class, e->key)) {
            // Another encoder accepted the value when it was set; this one must too,
            // or opening it would fail over an expert option.
            AVCodecContextPtr probe(avcodec_alloc_context3(encoder));
            take = probe && probe->priv_data && av_opt_set(probe->priv_data, e->key, e->value, 0) >= 0;
            if (!take && log)
                log("Encoder '" + std::string(encoder->name) + "' refuses the value '" + Bounded(e->value) +
                    "' of option '" + Bounded(e->key) + "'; it is ignored.");
        } else if (FindEncoderWithOption(e->key, encoder->type) && log) {
            log("Encoder '" + std::string(encoder->name) + "' has no option '" + Bounded(e->key) + "'; it is ignored.");
        }
        if (take)
            av_dict_set(&out, e->key, e->value, 0);
    }
    return AVDictionaryPtr(out);
}

void ReportUnusedEncoderOptions(const AVDictionary* left, const AVCodec* encoder, const CodecLogSink& log)
{
    if (!log)
        return;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(left, "", e, AV_DICT_IGNORE_SUFFIX)))
        log("Encoder '" + std::string(encoder ? encoder->name : "?") + "' did not take option '" + Bounded(e->key) +
            "' = '" + Bounded(e->value) + "'.");
}
