// The wizard's option lists (see option_lists.h).
#include "app/gui/options_wizard/option_lists.h"

#include <cstring>
#include <map>
#include <set>

namespace {

// What a family names: container formats, targets, encoders by codec id.
struct FamilyRecipe {
    // Container short names, looked up one by one among the registered muxers; BuildPage drops any
    // name this FFmpeg lacks.
    std::vector<const char*> formats;
    // Target names copied as text; an empty list makes the form disable its target list.
    std::vector<const char*> targets;
    // Copied to the page as is; only the two audio-only families set it.
    bool video_disabled;
    // Codec ids tried in this order; an id with no encoder adds no entry.
    std::vector<AVCodecID> video;
    std::vector<AVCodecID> audio;
    bool riff_codecs;        // the encoders of the AVI container's codec tag tables
    bool mpeg1_audio_rates;  // audio bit rates stop at 320 kbit/s
};

// Maps each family to a fixed recipe. A value outside the seven cases gets a value-initialized
// recipe, so its page has no formats, targets or encoders, video stays enabled and the audio rates
// go up to 448.
FamilyRecipe RecipeOf(OptionPageFamily family)
{
    switch (family) {
    case OptionPageFamily::kMpeg1:
        return {{"mpeg", "vcd"},
                {"pal-vcd", "ntsc-vcd", "film-vcd"},
                false,
                {AV_CODEC_ID_MPEG1VIDEO},
                {AV_CODEC_ID_MP2},
                false,
                true};
    case OptionPageFamily::kMpeg2:
        return {{"vob", "svcd", "dvd"},
                {"pal-svcd", "ntsc-svcd", "film-svcd", "pal-dvd", "ntsc-dvd", "film-dvd"},
                false,
                {AV_CODEC_ID_MPEG2VIDEO},
                {AV_CODEC_ID_MP2, AV_CODEC_ID_AC3},
                false,
                false};
    case OptionPageFamily::kAvi:
        // AVI names no codec ids of its own; riff_codecs fills both encoder lists from the RIFF
        // tables instead.
        return {{"avi", "asf"}, {}, false, {}, {}, true, false};
    case OptionPageFamily::kRealMedia:
        return {{"rm"}, {}, false, {AV_CODEC_ID_RV10, AV_CODEC_ID_RV20}, {AV_CODEC_ID_AC3}, false, false};
    case OptionPageFamily::kMpeg4:
        return {{"mp4", "psp", "3gp", "3g2", "mov"},
                {},
                false,
                {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_H264, AV_CODEC_ID_H263,
                 AV_CODEC_ID_H263P, AV_CODEC_ID_H261, AV_CODEC_ID_MJPEG},
                {AV_CODEC_ID_AAC, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_AC3,
                 AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_AMR_NB,
                 AV_CODEC_ID_AMR_WB},
                false,
                false};
    case OptionPageFamily::kAudio:
        // rm and asf also head other families' pages, so one muxer can appear in more than one
        // family.
        return {{"mp4", "mp3", "mp2", "ac3", "ogg", "rm", "asf"},
                {},
                true,
                {},
                {AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_VORBIS},
                false,
                false};
    case OptionPageFamily::kWav:
        return {{"wav"}, {}, true, {}, {AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U16LE}, false, false};
    }
    return {};
}

// The first registered output format with exactly that name.
const AVOutputFormat* FindOutputFormat(const char* name)
{
    // Opaque cursor for av_muxer_iterate; nullptr starts at the first registered muxer.
    void* it = nullptr;
    while (const AVOutputFormat* f = av_muxer_iterate(&it))
        if (std::strcmp(f->name, name) == 0)
            return f;
    // nullptr when no muxer has the name, and BuildPage then leaves the format out.
    return nullptr;
}

std::string FormatLabel(const AVOutputFormat* f)
{
    // A format without a long name still gets the separator, e.g. "wav - ".
    return std::string(f->name) + " - " + (f->long_name ? f->long_name : "");
}

// Encoders for the ids, in order, each id once; ids without one are left out.
void AddEncoders(const std::vector<AVCodecID>& ids, std::vector<EncoderEntry>& out)
{
    // Seeded with the ids already in out, so a second call (the RIFF codecs after the recipe's)
    // adds no duplicate of the first.
    std::set<AVCodecID> seen;
    for (const EncoderEntry& e : out)
        seen.insert(e.encoder->id);
    for (AVCodecID id : ids) {
        // An id is marked seen even when it has no encoder, so repeating it later adds nothing
        // either.
        if (!seen.insert(id).second)
            continue;
        // The encoder FFmpeg finds first for the id; its name becomes the label.
        if (const AVCodec* encoder = avcodec_find_encoder(id))
            out.push_back({encoder->name, encoder});
    }
}

// The codecs of a codec tag table that this FFmpeg can encode, in the order
// of its encoders (the table itself is opaque), each codec once.
std::vector<AVCodecID> TaggedCodecs(const AVCodecTag* const* tables, AVMediaType type)
{
    std::vector<AVCodecID> ids;
    std::set<AVCodecID> seen;
    void* it = nullptr;
    // Walks every registered codec, so the result follows registration order, not the table's.
    while (const AVCodec* codec = av_codec_iterate(&it))
        if (unsigned tag = 0; av_codec_is_encoder(codec) && codec->type == type &&
                              av_codec_get_tag2(tables, codec->id, &tag) && seen.insert(codec->id).second)
            ids.push_back(codec->id);
    return ids;
}

OptionPageLists BuildPage(OptionPageFamily family)
{
    const FamilyRecipe recipe = RecipeOf(family);
    OptionPageLists page;
    // Formats keep recipe order, with missing muxers closed up.
    for (const char* name : recipe.formats)
        if (const AVOutputFormat* f = FindOutputFormat(name))
            page.formats.push_back({FormatLabel(f), f});
    for (const char* target : recipe.targets)
        page.targets.emplace_back(target);
    page.video_disabled = recipe.video_disabled;
    AddEncoders(recipe.video, page.video_encoders);
    AddEncoders(recipe.audio, page.audio_encoders);
    if (recipe.riff_codecs) {
        // Each array is a null-terminated list of tables, as av_codec_get_tag2 expects.
        const AVCodecTag* const video[] = {avformat_get_riff_video_tags(), nullptr};
        const AVCodecTag* const audio[] = {avformat_get_riff_audio_tags(), nullptr};
        AddEncoders(TaggedCodecs(video, AVMEDIA_TYPE_VIDEO), page.video_encoders);
        AddEncoders(TaggedCodecs(audio, AVMEDIA_TYPE_AUDIO), page.audio_encoders);
    }
    // Every page gets these fourteen rates in kbit/s; pages outside MPEG-1 end with a fifteenth,
    // 448.
    page.audio_bitrates = {"32", "40", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320"};
    if (!recipe.mpeg1_audio_rates)
        page.audio_bitrates.emplace_back("448");
    return page;
}

}  // namespace

// Builds a family's page the first time it is asked for and returns the stored one after that;
// std::map nodes do not move, so references already returned stay valid while other families are
// added.
const OptionPageLists& OptionPageFor(OptionPageFamily family)
{
    // Built the first time a family is shown and kept for the program's run.
    static std::map<OptionPageFamily, OptionPageLists> built;
    auto it = built.find(family);
    if (it == built.end())
        it = built.emplace(family, BuildPage(family)).first;
    return it->second;
}

std::string ProfileLabel(const OutputProfile& profile)
{
    // A profile named DVD with extension vob is shown as "DVD (*.vob)".
    return std::string(profile.name) + " (*." + profile.extension + ")";
}

const std::vector<FormatEntry>& AllOutputFormats()
{
    // The lambda runs once, on the first call; later calls return the same vector.
    static const std::vector<FormatEntry> formats = [] {
        // Each name once, sorted by its bytes; the first registered of a name wins.
        std::map<std::string, const AVOutputFormat*> byName;
        void* it = nullptr;
        while (const AVOutputFormat* f = av_muxer_iterate(&it))
            byName.emplace(f->name, f);
        std::vector<FormatEntry> list;
        // Map order is std::string order, which compares bytes, so uppercase names sort before
        // lowercase ones.
        for (const auto& [name, f] : byName)
            list.push_back({FormatLabel(f), f});
        return list;
    }();
    return formats;
}

const std::vector<std::string>& AllTargets()
{
    static const std::vector<std::string> targets = {"pal-vcd",   "ntsc-vcd",  "film-vcd", "pal-svcd",
                                                     "ntsc-svcd", "film-svcd", "pal-dvd",  "ntsc-dvd",
                                                     "film-dvd",  "pal-dv",    "ntsc-dv",  "film-dv"};
    return targets;
}

std::string TargetPrefix(int frameRate, int frameRateBase)
{
    // A zero or negative base gives no prefix instead of dividing by it.
    if (frameRateBase <= 0)
        return "";
    // Truncated to thousandths: 30000/1001 gives 29970.03, so 29970; 24000/1001 gives 23976.02, so
    // 23976; 25/1 gives exactly 25000.
    const long long milli = static_cast<long long>(frameRate * 1000.0 / frameRateBase);
    if (milli == 25000)
        return "pal-";
    if (milli == 29970)
        return "ntsc-";
    if (milli == 23976)
        return "film-";
    // e.g. 30/1 gives 30000 and so no prefix.
    return "";
}

const std::vector<std::string>& VideoBitrateList()
{
    static const std::vector<std::string> list = {"1150", "2040", "6000"};
    return list;
}

const std::vector<RateEntry>& FrameRateList()
{
    // value is the same quotient LoadVideoTab computes from a record's integers, so the two can be
    // compared for equality.
    static const std::vector<RateEntry> list = {
        {"25 - PAL", "25", 25.0},
        {"29.97 - NTSC", "30000/1001", 30000.0 / 1001},
        {"23.98 - FILM", "24000/1001", 24000.0 / 1001},
    };
    return list;
}

const std::vector<SizeEntry>& FrameSizeList()
{
    // size holds WxH text or a size abbreviation; LoadVideoTab parses each with
    // av_parse_video_size to match the record, and when several entries share a size the first one
    // listed wins.
    static const std::vector<SizeEntry> list = {
        {"352x288 - VCD compliant PAL", "352x288"},
        {"352x240 - VCD compliant NTSC", "352x240"},
        {"480x576 - SVCD compliant PAL", "480x576"},
        {"480x480 - SVCD compliant NTSC", "480x480"},
        {"720x576 - DVD compliant PAL", "720x576"},
        {"720x480 - DVD compliant NTSC", "720x480"},
        {"768x576 - square pixel PAL", "spal"},
        {"640x480 - square pixel NTSC", "sntsc"},
        {"352x240 - FILM", "film"},
        {"352x240 - NTSC FILM", "ntsc-film"},
        {"128x96 - sqcif", "sqcif"},
        {"176x144 - qcif", "qcif"},
        {"352x288 - cif", "cif"},
        {"704x576 - 4cif", "4cif"},
    };
    return list;
}

const std::vector<std::string>& SampleRateList()
{
    static const std::vector<std::string> list = {"22050", "32000", "44100", "48000", "96000"};
    return list;
}

const std::vector<ChannelEntry>& ChannelList()
{
    // The 5.1 entry carries 6, the channel count the record stores.
    static const std::vector<ChannelEntry> list = {{"1 (Mono)", 1}, {"2 (Stereo)", 2}, {"5.1 (5.1)", 6}};
    return list;
}

const std::vector<std::string>& PixelFormatList()
{
    static const std::vector<std::string> list = {"yuv420p", "yuvj420p"};
    return list;
}

const std::vector<std::string>& MotionEstimationList()
{
    // LoadCodecTabs maps list index i to me_method i + 1.
    static const std::vector<std::string> list = {"zero", "full", "log", "phods", "epzs", "x1"};
    return list;
}

int IndexOfText(const std::vector<std::string>& list, const std::string& text)
{
    // The first exact match wins; an empty list gives -1.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == text)
            return static_cast<int>(i);
    return -1;
}
