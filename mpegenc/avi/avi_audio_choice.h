// The audio choice of the AVI output as the options wizard makes it: the kind
// of audio (none, a separate WAV file, MP3, a chosen audio codec), the five
// MP3 values and the chosen codec of the audio codec table. Process-wide, like
// the rest of the AVI writer's state: the choice outlives one output.
#pragma once

#include <string>
#include <vector>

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

// The audio codecs that compress the AVI's audio stream in place of the
// platform's audio compression manager: libavcodec encoders by name.
struct AviAudioCodec {
    const char* name;         // what a choice names ("pcm", "mp2", "ac3")
    const char* description;  // what a list shows
    const char* encoder;      // the libavcodec encoder
    int default_bit_rate;     // kbit/s when the choice gives none (0: the codec has no rate)
};
// Every codec of the table, installed or not.
const std::vector<AviAudioCodec>& AviAudioCodecTable();
// The table entry of that name, or null.
const AviAudioCodec* AviFindAudioCodec(const std::string& name);
// Whether this FFmpeg has the codec's encoder.
bool AviAudioCodecInstalled(const AviAudioCodec& codec);

struct AviAudioChoiceState {
    AviLameSettings lame;  // 0 until chosen
    bool chosen = false;   // a format for the chosen kind was picked
    int kind = kAviAudioNone;
    std::string codec;  // kind 3: the name of the chosen codec of the table
    int bit_rate = 0;   // kind 3: kbit/s, 0 for the codec's default
};
AviAudioChoiceState& AviAudioChoiceContext();

// The five MP3 values as they stand.
void AviGetLameSettings(int* bitrate, int* quality, int* channelMode, int* lowpass, int* highpass);
// Forgets the earlier choice, then takes the new one: kind 2 keeps the five MP3
// values and counts as chosen; kinds 0 and 1 need no format. Kind 3 (a codec
// picked from a list) stays unchosen here: AviChooseAudioCodec picks it.
void AviChooseAudioFormat(int kind, int bitrate, int quality, int channelMode, int lowpass, int highpass);
// Kind 3 with a codec of the table at a bit rate (kbit/s, 0: its default).
// False, and nothing chosen, when the table has no installed codec of that name.
bool AviChooseAudioCodec(const std::string& name, int bitRate);
