// SetTarget: the standard disc formats as one preset of codecs, container,
// picture size, rate and bit rates, for PAL, NTSC or film.
#include <cstring>
#include <string>

#include "app/core/opt_block.h"
#include "app/core/opt_internal.h"

namespace {

enum Norm { kPal = 0, kNtsc = 1, kFilm = 2 };

const char* const kNormRate[3] = {"25", "30000/1001", "24000/1001"};

const char* const kNormMessage = "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
                                 "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
                                 "or set framerate directly.\n";

// The norm named by the prefix, else the one that the current frame rate gives;
// -1 when neither tells.
int TakeNorm(const OPT_BLOCK& record, const char*& name)
{
    static const struct {
        const char* prefix;
        Norm norm;
    } kPrefixes[] = {{"pal-", kPal}, {"ntsc-", kNtsc}, {"film-", kFilm}};
    for (const auto& p : kPrefixes) {
        std::size_t n = std::strlen(p.prefix);
        if (std::strncmp(name, p.prefix, n) == 0) {
            name += n;
            return p.norm;
        }
    }
    if (record.frame_rate_base <= 0 || record.frame_rate <= 0)
        return -1;
    int milli = static_cast<int>(record.frame_rate * 1000.0 / record.frame_rate_base);
    if (milli == 25000)
        return kPal;
    if (milli == 29970 || milli == 23976)
        return kNtsc;
    return -1;
}

}  // namespace

void SetTarget(OPT_BLOCK& record, const char* text)
{
    const char* name = text ? text : "";
    int norm = TakeNorm(record, name);
    if (norm < 0) {
        OptFail(record, kNormMessage);
        return;
    }
    const bool pal = norm == kPal;
    const char* rate = kNormRate[norm];

    // The disc targets: setters first, in this order, then the direct values.
    static const struct {
        const char* name;
        const char* video_codec;
        const char* audio_codec;
        const char* size[2];  // PAL, NTSC
        const char* gop[2];
    } kDiscTargets[] = {
        {"vcd", "mpeg1video", "mp2", {"352x288", "352x240"}, {"15", "18"}},
        {"svcd", "mpeg2video", "mp2", {"480x576", "480x480"}, {"15", "18"}},
        {"dvd", "mpeg2video", "ac3", {"720x576", "720x480"}, {"15", "18"}},
    };
    for (const auto& t : kDiscTargets) {
        if (std::strcmp(name, t.name) != 0)
            continue;
        SetVideoCodec(record, t.video_codec);
        SetAudioCodec(record, t.audio_codec);
        SetOutputFormat(record, t.name);
        SetFrameSize(record, t.size[pal ? 0 : 1]);
        SetFrameRate(record, rate);
        SetGopSize(record, t.gop[pal ? 0 : 1]);
        if (t.name[0] == 'v') {
            record.video_bit_rate = 1150000;
            record.video_rc_max_rate = 1150000;
            record.video_rc_min_rate = 1150000;
            record.video_rc_buffer_size = 327680;
            record.audio_bit_rate = 224000;
            record.audio_sample_rate = 44100;
            record.mux_packet_size = 2324;
            record.mux_rate = 1411200;
            record.mux_preload = 0.44f;
        } else if (t.name[0] == 's') {
            record.video_bit_rate = 2040000;
            record.video_rc_max_rate = 2516000;
            record.video_rc_min_rate = 0;
            record.video_rc_buffer_size = 1835008;
            SetExpertOption(record, "scan_offset", nullptr);
            record.audio_bit_rate = 224000;
            record.audio_sample_rate = 44100;
            record.mux_packet_size = 2324;
        } else {
            record.video_bit_rate = 6000000;
            record.video_rc_max_rate = 9000000;
            record.video_rc_min_rate = 0;
            record.video_rc_buffer_size = 1835008;
            record.mux_packet_size = 2048;
            record.mux_rate = 10080000;
            record.audio_bit_rate = 448000;
            record.audio_sample_rate = 48000;
        }
        return;
    }

    if (std::strcmp(name, "dv") == 0) {
        // The dv muxer takes only DV video at the PAL or NTSC rate with 16-bit PCM,
        // so the target chooses those codecs too; DV has no film rate.
        if (norm == kFilm) {
            OptFail(record, "DV has no film frame rate: use the target \"pal-dv\" or \"ntsc-dv\".\n");
            return;
        }
        SetVideoCodec(record, "dvvideo");
        SetAudioCodec(record, "pcm_s16le");
        SetOutputFormat(record, "dv");
        SetFrameSize(record, pal ? "720x576" : "720x480");
        SetFrameRate(record, rate);
        record.frame_pix_fmt = pal ? "yuv420p" : "yuv411p";
        record.audio_sample_rate = 48000;
        record.audio_channels = 2;
    } else {
        OptFail(record, "Unknown target: ", name, "\n");
    }
}
