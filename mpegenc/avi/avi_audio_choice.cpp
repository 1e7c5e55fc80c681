// The AVI output's audio choice (see avi_audio_choice.h).
#include "mpegenc/avi/avi_audio_choice.h"

AviAudioChoiceState& AviAudioChoiceContext()
{
    static AviAudioChoiceState state;
    return state;
}

void AviGetLameSettings(int* bitrate, int* quality, int* channelMode, int* lowpass, int* highpass)
{
    const AviLameSettings& s = AviAudioChoiceContext().lame;
    if (bitrate) *bitrate = s.bitrate;
    if (quality) *quality = s.quality;
    if (channelMode) *channelMode = s.channel_mode;
    if (lowpass) *lowpass = s.lowpass;
    if (highpass) *highpass = s.highpass;
}

void AviChooseAudioFormat(int kind, int bitrate, int quality, int channelMode, int lowpass, int highpass)
{
    AviAudioChoiceState& s = AviAudioChoiceContext();
    s.chosen = false;
    s.kind = kind;
    if (kind == kAviAudioMp3) {
        s.lame = AviLameSettings{bitrate, quality, channelMode, lowpass, highpass};
        s.chosen = true;
    }
}
