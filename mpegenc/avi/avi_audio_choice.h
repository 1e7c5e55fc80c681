// The audio choice of the AVI output as the options wizard makes it: the kind
// of audio (none, a separate WAV file, MP3, a chosen audio codec) and the five
// MP3 values. Process-wide, like the rest of the AVI writer's state: the
// choice outlives one output.
#pragma once

// The wizard's AVI audio list: "Disable", "Store to WAV", "Use Lame", "Use ACM".
enum AviAudioKind : int { kAviAudioNone = 0, kAviAudioWav = 1, kAviAudioMp3 = 2, kAviAudioCodec = 3 };

// The MP3 values, in the order the writer keeps them.
struct AviLameSettings {
    int bitrate = 0;       // kbit/s
    int quality = 0;       // 1 best .. 8 poorest
    int channel_mode = 0;  // 0 stereo, 1 joint stereo
    int lowpass = 0;       // Hz, -1 off
    int highpass = 0;      // Hz, -1 off
    bool operator==(const AviLameSettings&) const = default;
};

struct AviAudioChoiceState {
    AviLameSettings lame;  // 0 until chosen
    bool chosen = false;   // a format for the chosen kind was picked
    int kind = kAviAudioNone;
};
AviAudioChoiceState& AviAudioChoiceContext();

// The five MP3 values as they stand.
void AviGetLameSettings(int* bitrate, int* quality, int* channelMode, int* lowpass, int* highpass);
// Forgets the earlier choice, then takes the new one: kind 2 keeps the five MP3
// values and counts as chosen; kinds 0 and 1 need no format. Kind 3 (a codec
// picked from a list) has no chooser yet and stays unchosen.
void AviChooseAudioFormat(int kind, int bitrate, int quality, int channelMode, int lowpass, int highpass);
