// Audio and subpicture streams of a program chain and their descriptions.
#include <cstdio>

#include "engine/ifo_internal.h"

namespace {

// Slot s holds 1 + the attribute index of the stream numbered s, 0 when empty.
struct Slots {
    // Indexed by stream number; slots past size stay zero, so Count and Nth look only at the first
    // size slots.
    uint8_t value[kIfoMaxSubpictures] = {};
    int size = 0;
    int Count() const
    {
        int n = 0;
        for (int s = 0; s < size; ++s) n += value[s] != 0;
        return n;
    }
    // The stream number of the n-th filled slot, or -1.
    int Nth(int n) const
    {
        // Scans in ascending stream number, so n counts filled slots in that order.
        for (int s = 0; s < size; ++s)
            if (value[s] && n-- == 0) return s;
        return -1;
    }
};

// Fills one slot per available stream from the program chain's two-byte audio control entries;
// when two entries name one stream number, the later one wins. E.g. entries 0x81 then 0x80 give
// slot 1 = 1 and slot 0 = 2, so Count is 2 and Nth(0) is 0.
bool AudioSlots(const IfoFile* file, int title, Slots* slots)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc) return false;
    slots->size = kIfoMaxAudio;
    const int streams = IfoVtsAudioCount(file);
    for (int i = 0; i < streams; ++i) {
        const uint8_t control = pgc[kPgcAudioControl + 2 * i];
        if (control & 0x80) slots->value[control & 0x07] = static_cast<uint8_t>(i + 1);  // available; stream number
    }
    return true;
}

// One attribute entry can fill up to three slots here, so counts are of stream numbers, not
// attribute entries; entries naming the same number share one slot.
bool SubpictureSlots(const IfoFile* file, int title, Slots* slots)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc) return false;
    slots->size = kIfoMaxSubpictures;
    const uint8_t video = file->vtsiMat[kVtsiVideoAttributes];
    const int streams = IfoVtsSubpictureCount(file);
    for (int i = 0; i < streams; ++i) {
        const uint8_t* control = pgc + kPgcSubpictureControl + 4 * i;
        if (!(control[0] & 0x80)) continue;  // not available
        const uint8_t value = static_cast<uint8_t>(i + 1);
        if (video & 0x01) {
            slots->value[control[0] & 0x1F] = value;  // 4:3 stream number
        } else {
            slots->value[control[2] & 0x1F] = value;  // letterbox
            slots->value[control[1] & 0x1F] = value;  // wide
            if (!(video & 0x02)) slots->value[control[3] & 0x1F] = value;  // pan-scan
        }
    }
    return true;
}

}  // namespace

// Zero when the title has no program chain.
int IfoAudioCount(const IfoFile* file, int title)
{
    Slots slots;
    return AudioSlots(file, title, &slots) ? slots.Count() : 0;
}

int IfoSubpictureCount(const IfoFile* file, int title)
{
    Slots slots;
    return SubpictureSlots(file, title, &slots) ? slots.Count() : 0;
}

// n is zero-based among filled slots; the returned text lives in shared state that the next
// description call replaces, and stream receives the slot number rather than the attribute index.
const char* IfoAudioDescription(const IfoFile* file, int n, int title, int32_t* coding, int32_t* stream)
{
    Slots slots;
    if (!AudioSlots(file, title, &slots)) return nullptr;
    const int number = slots.Nth(n);
    if (number < 0) return nullptr;
    // Attribute entries are eight bytes each; the slot holds the index plus one.
    const uint8_t* a = &file->vtsiMat[kVtsiAudioAttributes + 8 * (slots.value[number] - 1)];
    const int mode = a[0] >> 5;             // audio coding mode
    const int channels = (a[1] & 0x07) + 1; // number of audio channels - 1
    char text[128];
    std::snprintf(text, sizeof text, "%s %s %dch (%s)", LanguageName(a + 2), CodingModeName(mode), channels,
                  AudioStreamIdText(mode, number).c_str());
    if (coding) *coding = mode;
    if (stream) *stream = number;
    return (IfoState().DescriptionText = text).c_str();
}

const char* IfoSubpictureDescription(const IfoFile* file, int n, int title, int32_t* stream,
                                     std::array<std::array<uint8_t, 3>, 16>* palette)
{
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc) return nullptr;
    // The palette is filled whenever the chain exists, even when n names no stream; each four-byte
    // entry skips its first byte.
    if (palette) {
        for (int k = 0; k < 16; ++k) {
            const uint8_t* c = pgc + kPgcColourTable + 4 * k;  // 0, Y, Cr, Cb
            (*palette)[k] = {c[1], c[2], c[3]};
        }
    }
    Slots slots;
    // The result is not checked: IfoPgc already succeeded above for the same title.
    SubpictureSlots(file, title, &slots);
    const int number = slots.Nth(n);
    if (number < 0) return nullptr;
    const uint8_t* s = &file->vtsiMat[kVtsiSubpictureAttributes + 6 * (slots.value[number] - 1)];
    char text[64];
    // Stream number 2, for example, prints as 0x22.
    std::snprintf(text, sizeof text, "%s (0x%02X)", LanguageName(s + 2), 0x20 + number);
    if (stream) *stream = number;
    return (IfoState().DescriptionText = text).c_str();
}
