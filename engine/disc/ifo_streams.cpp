// Audio and subpicture streams of a program chain and their descriptions.
#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/disc/ifo_internal.h"

namespace {

// Subpicture slots: slot s holds 1 + the attribute index of the stream numbered s, 0 when empty.
struct Slots {
    uint8_t value[kIfoMaxSubpictures] = {};
    int size = 0;
    int Count() const
    {
        int n = 0;
        for (int s = 0; s < size; ++s)
            n += value[s] != 0;
        return n;
    }
    // The stream number of the n-th filled slot, or -1.
    int Nth(int n) const
    {
        for (int s = 0; s < size; ++s)
            if (value[s] && n-- == 0)
                return s;
        return -1;
    }
};

// The coding mode of audio attribute i of the title set.
int AudioCodingMode(const IfoFile* file, int i) { return file->vtsiMat[kVtsiAudioAttributes + 8 * i] >> 5; }

// The audio tracks of a chain: one per stream number and coding family, each
// with the attribute index of the last available control that declared it (a
// later control replaces an earlier one of the same number and family).
struct AudioTracks {
    struct Track {
        int number = 0;     // stream number 0..7
        int attribute = 0;  // index of its audio attributes
    };
    std::array<Track, kIfoMaxAudio> track{};
    int count = 0;
};

bool ListAudioTracks(const IfoFile* file, int title, AudioTracks* tracks)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc)
        return false;
    const int streams = IfoVtsAudioCount(file);
    for (int i = 0; i < streams; ++i) {
        const uint8_t control = pgc[kPgcAudioControl + 2 * i];
        if (!(control & 0x80))
            continue;  // not available
        const int number = control & 0x07;
        const int family = AudioCodingFamily(AudioCodingMode(file, i));
        int k = 0;
        while (k < tracks->count && !(tracks->track[k].number == number &&
                                      AudioCodingFamily(AudioCodingMode(file, tracks->track[k].attribute)) == family))
            ++k;
        if (k == tracks->count)
            ++tracks->count;  // at most one track per control: never past the array
        tracks->track[k] = {number, i};
    }
    // Listed by stream number; tracks of one number in the order of their attributes.
    std::sort(tracks->track.begin(), tracks->track.begin() + tracks->count, [](const auto& a, const auto& b) {
        return a.number != b.number ? a.number < b.number : a.attribute < b.attribute;
    });
    return true;
}

bool SubpictureSlots(const IfoFile* file, int title, Slots* slots)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc)
        return false;
    slots->size = kIfoMaxSubpictures;
    const uint8_t video = file->vtsiMat[kVtsiVideoAttributes];
    const int streams = IfoVtsSubpictureCount(file);
    for (int i = 0; i < streams; ++i) {
        const uint8_t* control = pgc + kPgcSubpictureControl + 4 * i;
        if (!(control[0] & 0x80))
            continue;  // not available
        const uint8_t value = static_cast<uint8_t>(i + 1);
        if (video & 0x01) {
            slots->value[control[0] & 0x1F] = value;  // 4:3 stream number
        } else {
            slots->value[control[2] & 0x1F] = value;  // letterbox
            slots->value[control[1] & 0x1F] = value;  // wide
            if (!(video & 0x02))
                slots->value[control[3] & 0x1F] = value;  // pan-scan
        }
    }
    return true;
}

}  // namespace

int IfoAudioCount(const IfoFile* file, int title)
{
    AudioTracks tracks;
    return ListAudioTracks(file, title, &tracks) ? tracks.count : 0;
}

int IfoSubpictureCount(const IfoFile* file, int title)
{
    Slots slots;
    return SubpictureSlots(file, title, &slots) ? slots.Count() : 0;
}

const char* IfoAudioDescription(const IfoFile* file, int n, int title, int32_t* coding, int32_t* stream,
                                int32_t* format)
{
    AudioTracks tracks;
    if (!ListAudioTracks(file, title, &tracks) || n < 0 || n >= tracks.count)
        return nullptr;
    const int number = tracks.track[static_cast<std::size_t>(n)].number;
    const uint8_t* a = &file->vtsiMat[kVtsiAudioAttributes + 8 * tracks.track[static_cast<std::size_t>(n)].attribute];
    const int mode = a[0] >> 5;              // audio coding mode
    const int channels = (a[1] & 0x07) + 1;  // number of audio channels - 1
    char text[128];
    std::snprintf(text, sizeof text, "%s %s %dch (%s)", LanguageName(a + 2), CodingModeName(mode), channels,
                  AudioStreamIdText(mode, number).c_str());
    if (coding)
        *coding = mode;
    if (stream)
        *stream = number;
    if (format)
        *format = a[1];  // quantisation, sample frequency, channels
    return (IfoState().DescriptionText = text).c_str();
}

const char* IfoSubpictureDescription(const IfoFile* file, int n, int title, int32_t* stream,
                                     std::array<std::array<uint8_t, 3>, 16>* palette)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc)
        return nullptr;
    if (palette) {
        for (int k = 0; k < 16; ++k) {
            const uint8_t* c = pgc + kPgcColourTable + 4 * k;  // 0, Y, Cr, Cb
            (*palette)[k] = {c[1], c[2], c[3]};
        }
    }
    Slots slots;
    SubpictureSlots(file, title, &slots);
    const int number = slots.Nth(n);
    if (number < 0)
        return nullptr;
    const uint8_t* s = &file->vtsiMat[kVtsiSubpictureAttributes + 6 * (slots.value[number] - 1)];
    char text[64];
    std::snprintf(text, sizeof text, "%s (0x%02X)", LanguageName(s + 2), 0x20 + number);
    if (stream)
        *stream = number;
    return (IfoState().DescriptionText = text).c_str();
}
