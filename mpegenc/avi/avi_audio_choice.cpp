// The AVI output's audio choice (see avi_audio_choice.h).
#include "mpegenc/avi/avi_audio_choice.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// Built on the first call and kept for the process. PCM's default_bit_rate of 0 makes AviOpenAudio
// leave the bit rate unset.
const std::vector<AviAudioCodec>& AviAudioCodecTable()
{
    static const std::vector<AviAudioCodec> table = {
        {"pcm", "PCM (uncompressed)", "pcm_s16le", 0},
        {"mp2", "MPEG Layer-2", "mp2", 224},
        {"ac3", "Dolby AC-3", "ac3", 192},
    };
    return table;
}

// Exact, case-sensitive match. The returned pointer points into the static table and stays valid.
const AviAudioCodec* AviFindAudioCodec(const std::string& name)
{
    for (const AviAudioCodec& codec : AviAudioCodecTable())
        if (name == codec.name)
            return &codec;
    return nullptr;
}

// The encoder pointer converts to bool: true when the linked libavcodec knows an encoder of that
// name.
bool AviAudioCodecInstalled(const AviAudioCodec& codec) { return avcodec_find_encoder_by_name(codec.encoder); }

// One state for the whole process, created on first use.
AviAudioChoiceState& AviAudioChoiceContext()
{
    static AviAudioChoiceState state;
    return state;
}

// A null pointer skips that value, so callers ask only for what they need.
void AviGetLameSettings(int* bitrate, int* quality, int* channelMode, int* lowpass, int* highpass)
{
    const AviLameSettings& s = AviAudioChoiceContext().lame;
    if (bitrate)
        *bitrate = s.bitrate;
    if (quality)
        *quality = s.quality;
    if (channelMode)
        *channelMode = s.channel_mode;
    if (lowpass)
        *lowpass = s.lowpass;
    if (highpass)
        *highpass = s.highpass;
}

// The MP3 values are written only for kind 2. Any other kind leaves the earlier lame values in
// place.
void AviChooseAudioFormat(int kind, int bitrate, int quality, int channelMode, int lowpass, int highpass)
{
    AviAudioChoiceState& s = AviAudioChoiceContext();
    s.chosen = false;
    s.kind = kind;
    s.codec.clear();
    s.bit_rate = 0;
    if (kind == kAviAudioMp3) {
        s.lame = AviLameSettings{bitrate, quality, channelMode, lowpass, highpass};
        s.chosen = true;
    }
}

// Resets first, so a name that is unknown or not installed leaves kind 3 unchosen with no codec. A
// negative bit rate is stored as 0, the codec's default.
bool AviChooseAudioCodec(const std::string& name, int bitRate)
{
    AviChooseAudioFormat(kAviAudioCodec, 0, 0, 0, 0, 0);
    const AviAudioCodec* codec = AviFindAudioCodec(name);
    if (!codec || !AviAudioCodecInstalled(*codec))
        return false;
    AviAudioChoiceState& s = AviAudioChoiceContext();
    s.codec = name;
    s.bit_rate = bitRate > 0 ? bitRate : 0;
    s.chosen = true;
    return true;
}
