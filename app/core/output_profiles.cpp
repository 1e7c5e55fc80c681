// The output profiles and their presets.
#include "app/core/output_profiles.h"

#include <strings.h>

#include <iterator>

#include "app/core/output_file_name.h"

namespace {

constexpr int kKeep = -1;  // the preset leaves this field alone

struct Preset {
    const char* video_codec;
    const char* audio_codec;
    const char* format;
    const char* size;    // null: keep the job's size
    const char* rate;    // null: keep the job's rate
    const char* gop;     // null: keep
    int video_bit_rate;  // kKeep or bits per second
    int rc_max_rate, rc_min_rate, rc_buffer_size;
    const char* pix_fmt;  // null: keep; "": the encoder's first format
    int audio_bit_rate;
    int audio_sample_rate;
    int mux_packet_size;  // kKeep: back to the fresh record's 0
    int mux_rate;         // kKeep: back to the fresh record's 0
    float mux_preload;    // below 0: back to the fresh record's 0.5
    int video_disable;
    int psp_thumbnail;
    bool scan_offset;    // SVCD: reserve the scan offset user data
    bool square_pixels;  // for players that ignore the aspect field
};

// Presets in the order of the enum below. Every encoder named here is present in
// Debian 12's FFmpeg 5.1; by id the library picks: mp3 -> libmp3lame, aac -> aac,
// vorbis -> libvorbis (the native one is experimental), ac3 -> ac3,
// msmpeg4 -> msmpeg4 (v3), rv10 -> rv10, wmv2 -> wmv2.
enum PresetId {
    kMpeg1,
    kVcd,
    kMpeg2,
    kSvcd,
    kDvd,
    kZen,
    kAvi,
    kArchos500,
    kArchos700,
    kWmv,
    kAsf,
    kPsp,
    kMpeg4,
    k3gp,
    k3g2,
    kMov,
    kMp3,
    kMp2,
    kM4a,
    kWma,
    kAc3,
    kOgg,
    kRa,
    kWav,
    kRm,
    kIpod,
    kPresetCount
};

const Preset kPresets[] = {
    // MPEG-1
    {"mpeg1video", "mp2",  "mpeg", nullptr, "25",  "18", 1150000, 0, 0,     0,
     "yuv420p",    192000, 44100,  kKeep,   kKeep, -1,   0,       0, false, false},
    // VCD
    {"mpeg1video", "mp2",  "vcd", "352x240", "30000/1001", "18",  1150000, 1150000, 1150000, 327680,
     "yuv420p",    224000, 44100, 2324,      1411200,      0.44f, 0,       0,       false,   false},
    // MPEG-2
    {"mpeg2video", "mp2", "vob", nullptr, "25",  "18", 6000000, 0, 0,     0,
     "yuv420p",    kKeep, kKeep, kKeep,   kKeep, -1,   0,       0, false, false},
    // SVCD
    {"mpeg2video", "mp2",  "svcd", "480x480", "30000/1001", "18", 2040000, 2516000, 0,    1835008,
     "yuv420p",    224000, 44100,  2324,      kKeep,        -1,   0,       0,       true, false},
    // DVD
    {"mpeg2video", "ac3",  "dvd", "720x480", "30000/1001", "18", 6000000, 9000000, 0,     1835008,
     "yuv420p",    448000, 48000, 2048,      10080000,     -1,   0,       0,       false, false},
    // Zen
    {"mpeg4",   "mp3",  "avi", "640x480", nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, kKeep, 0,         0,       -1,      0,     0, false, true},
    // AVI
    {"msmpeg4", "mp3",  "avi", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, 44100, 0,       0,       -1,      0,     0, false, false},
    // Archos AV500
    {"mpeg4",   "mp3",  "avi", "480x272", nullptr, nullptr, 1200000, 0, 0,     0,
     "yuv420p", 128000, kKeep, 0,         0,       -1,      0,       0, false, true},
    // Archos AV700
    {"mpeg4",   "mp3",  "avi", "720x480", nullptr, nullptr, 2000000, 0, 0,     0,
     "yuv420p", 128000, kKeep, 0,         0,       -1,      0,       0, false, true},
    // WMV
    {"wmv2",    "mp3",  "asf", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, 44100, 0,       0,       -1,      0,     0, false, false},
    // ASF
    {"msmpeg4", "mp3",  "asf", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr,   128000, 44100, 0,       0,       -1,      0,     0, false, false},
    // PSP
    {"mpeg4", "aac", "psp", "320*240", "30000/1001", nullptr, 652000, 0,     0,   0, "",
     64000,   24000, 0,     0,         -1,           0,       1,      false, true},
    // MPEG-4
    {"mpeg4",   "aac",  "mp4", "320*240", nullptr, nullptr, 652000, 0, 0,     0,
     "yuv420p", 128000, 44100, 0,         0,       -1,      0,      0, false, false},
    // 3GP
    {"mpeg4",   "aac",  "3gp", "320*240", nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, kKeep, 0,         0,       -1,      0,     0, false, true},
    // 3G2
    {"mpeg4",   "aac",  "3g2", "320*240", nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, kKeep, 0,         0,       -1,      0,     0, false, true},
    // MOV
    {"mpeg4",   "aac",  "mov", "320*240", nullptr, nullptr, kKeep, 0, 0,     0,
     "yuv420p", 128000, 44100, 0,         0,       -1,      0,     0, false, false},
    // MP3 and the other audio presets name a video codec too, but disable video.
    {"mpeg4", "mp3",  "mp3", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 128000, 44100, kKeep,   kKeep,   -1,      1,     0, false, false},
    // MP2
    {"mpeg4", "mp2",  "mp2", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 224000, kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // M4A
    {"mpeg4", "aac",  "mp4", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 224000, kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // WMA: MP3 audio in the ASF container
    {"mpeg4", "mp3",  "asf", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 128000, kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // AC3
    {"mpeg4", "ac3",  "ac3", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 224000, kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // OGG
    {"mpeg4", "vorbis", "ogg", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 224000,   kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // RA: AC-3 audio in the RealMedia container
    {"mpeg4", "ac3",  "rm",  nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, 224000, kKeep, kKeep,   kKeep,   -1,      1,     0, false, false},
    // WAV
    {"mpeg4", "pcm_s16le", "wav", nullptr, nullptr, nullptr, kKeep, 0, 0,     0,
     nullptr, kKeep,       44100, kKeep,   kKeep,   -1,      1,     0, false, false},
    // RM
    {"rv10",    "ac3",  "rm",  "320*240", nullptr, nullptr, 384000, 0, 0,     0,
     "yuv420p", 128000, 48000, kKeep,     kKeep,   -1,      0,      0, false, true},
    // iPod: the MPEG-4 preset for a player that ignores the aspect field
    {"mpeg4",   "aac",  "mp4", "320*240", nullptr, nullptr, 652000, 0, 0,     0,
     "yuv420p", 128000, 44100, 0,         0,       -1,      0,      0, false, true},
};
static_assert(std::size(kPresets) == kPresetCount, "one row of kPresets per PresetId, in the enum's order");

template <PresetId P> void ApplyPreset(const OutputProfile& profile, OPT_BLOCK* record)
{
    if (!record)
        return;
    const Preset& p = kPresets[P];
    OPT_BLOCK& r = *record;
    ClearOptError(r);
    SetVideoCodec(r, p.video_codec);
    SetAudioCodec(r, p.audio_codec);
    SetOutputFormat(r, p.format);
    if (p.size)
        SetFrameSize(r, p.size);
    if (p.rate)
        SetFrameRate(r, p.rate);
    if (p.gop)
        SetGopSize(r, p.gop);
    if (p.video_bit_rate != kKeep)
        r.video_bit_rate = p.video_bit_rate;
    r.video_rc_max_rate = p.rc_max_rate;
    r.video_rc_min_rate = p.rc_min_rate;
    r.video_rc_buffer_size = p.rc_buffer_size;
    if (p.pix_fmt)
        r.frame_pix_fmt = p.pix_fmt;
    if (p.audio_bit_rate != kKeep)
        r.audio_bit_rate = p.audio_bit_rate;
    if (p.audio_sample_rate != kKeep)
        r.audio_sample_rate = p.audio_sample_rate;
    // The container settings of one profile must not stay for the next one: a
    // profile that names none of them gets the fresh record's values.
    r.mux_packet_size = p.mux_packet_size != kKeep ? p.mux_packet_size : 0;
    r.mux_rate = p.mux_rate != kKeep ? p.mux_rate : 0;
    r.mux_preload = p.mux_preload >= 0 ? p.mux_preload : OPT_BLOCK{}.mux_preload;
    // Video profiles switch video back on after an audio-only one.
    r.video_disable = p.video_disable;
    if (p.psp_thumbnail)
        r.psp_thumbnail = 1;
    r.square_pixels = p.square_pixels;
    // The scan offset option goes into the expert list, where the wizard shows it
    // and where the next profile can take it away again.
    if (p.scan_offset)
        SetExpertOption(r, "scan_offset", nullptr);
    else
        RemoveExpertOption(r, "scan_offset");
    r.profile_name = profile.name;
}

}  // namespace

const OutputProfile OutputProfileTable[] = {
    {"MPEG-4 Video Format", "mp4", ApplyPreset<kMpeg4>, OptionPageFamily::kMpeg4},
    {"PSP Video Format", "mp4", ApplyPreset<kPsp>, OptionPageFamily::kMpeg4},
    {"iPod MPEG-4 Movie", "mp4", ApplyPreset<kIpod>, OptionPageFamily::kMpeg4},
    {"VideoCD Format", "mpg", ApplyPreset<kVcd>, OptionPageFamily::kMpeg1},
    {"MPEG-1 Video Format", "mpg", ApplyPreset<kMpeg1>, OptionPageFamily::kMpeg1},
    {"MPEG-2 Video Format", "vob", ApplyPreset<kMpeg2>, OptionPageFamily::kMpeg2},
    {"Super VideoCD Format", "vob", ApplyPreset<kSvcd>, OptionPageFamily::kMpeg2},
    {"DVD Video Format", "vob", ApplyPreset<kDvd>, OptionPageFamily::kMpeg2},
    {"Archos AV500/GMini402", "avi", ApplyPreset<kArchos500>, OptionPageFamily::kAvi},
    {"Archos AV700", "avi", ApplyPreset<kArchos700>, OptionPageFamily::kAvi},
    {"AVI - Audio-Video Interleaved", "avi", ApplyPreset<kAvi>, OptionPageFamily::kAvi},
    {"Creative Zen Vision", "avi", ApplyPreset<kZen>, OptionPageFamily::kAvi},
    {"iRiver RMP-100", "avi", ApplyPreset<kZen>, OptionPageFamily::kAvi},
    {"DivX Movie", "avi", ApplyPreset<kAvi>, OptionPageFamily::kAvi},
    {"WMV Windows Media Video", "wmv", ApplyPreset<kWmv>, OptionPageFamily::kAvi},
    {"ASF - Advanced Streaming Format", "asf", ApplyPreset<kAsf>, OptionPageFamily::kAvi},
    {"RM - RealPlayer Video Format", "rm", ApplyPreset<kRm>, OptionPageFamily::kRealMedia},
    {"3GPP - 3rd Generation Partnership Project", "3gp", ApplyPreset<k3gp>, OptionPageFamily::kMpeg4},
    {"3GPP2 - 3rd Generation Partnership Project 2", "3g2", ApplyPreset<k3g2>, OptionPageFamily::kMpeg4},
    {"MOV - QuickTime", "mov", ApplyPreset<kMov>, OptionPageFamily::kMpeg4},
    {"MP3 - MPEG Layer-3 Audio", "mp3", ApplyPreset<kMp3>, OptionPageFamily::kAudio},
    {"MP2 - MPEG Layer-2 Audio", "mp2", ApplyPreset<kMp2>, OptionPageFamily::kAudio},
    {"M4A - MPEG-4 Audio", "m4a", ApplyPreset<kM4a>, OptionPageFamily::kAudio},
    {"WMA - Windows Media Audio", "wma", ApplyPreset<kWma>, OptionPageFamily::kAudio},
    {"AC3 - Dobly Digital AC-3", "ac3", ApplyPreset<kAc3>, OptionPageFamily::kAudio},
    {"OGG - Ogg Vorbis Audio", "ogg", ApplyPreset<kOgg>, OptionPageFamily::kAudio},
    {"RA - RealAudio", "ra", ApplyPreset<kRa>, OptionPageFamily::kAudio},
    {"WAV Format", "wav", ApplyPreset<kWav>, OptionPageFamily::kWav},
    {nullptr, nullptr, nullptr, OptionPageFamily::kMpeg4},
};
const int kOutputProfileCount = static_cast<int>(std::size(OutputProfileTable)) - 1;

void RunProfileApply(const OutputProfile& profile, OPT_BLOCK* record)
{
    if (!profile.apply || !record)
        return;
    record->psp_thumbnail = 0;
    profile.apply(profile, record);
    MakeOutputFileName(*record, profile);
}

const OutputProfile* FindOutputProfile(const char* name)
{
    if (!name)
        return nullptr;
    for (const OutputProfile* p = OutputProfileTable; p->name; ++p)
        if (strcasecmp(p->name, name) == 0)
            return p;
    return nullptr;
}
