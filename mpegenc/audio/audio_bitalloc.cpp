// Bit allocation: bits go one step at a time to the channel and subband
// whose mask-to-noise ratio is worst, until no further step fits the frame.
#include "mpegenc/audio/audio_internal.h"

namespace {

constexpr int kScfsiBits = 2;
constexpr int kScaleFactorBits = 6;
constexpr int kScaleFactorsSent[4] = {3, 2, 1, 2};  // by scfsi

struct AllocSearch {
    double mnr[kAudioMaxChannels][kAudioSubbands];
    bool full[kAudioMaxChannels][kAudioSubbands];
};

// The channel and subband with the smallest MNR that can still grow; ties
// go to the lower subband, then to channel 0. False when none is left.
bool WorstMnr(const AllocSearch& a, int channels, int sblimit, int* bestCh, int* bestSb)
{
    double smallest = 999999.0;
    bool found = false;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            if (!a.full[ch][sb] && a.mnr[ch][sb] < smallest) {
                smallest = a.mnr[ch][sb];
                *bestCh = ch;
                *bestSb = sb;
                found = true;
            }
    return found;
}

// Bits of the next allocation step of a subband: samples, and for its first
// step the selection information and scale factors.
int StepBits(const AudioEncState& s, int ch, int sb)
{
    const AudioAllocTable& table = *s.params.table;
    const int code = s.allocation[ch][sb];
    int bits = kAudioGranules * kAudioQuantClass[table.classes[sb][code]].triple;
    if (code > 0)
        return bits - kAudioGranules * kAudioQuantClass[table.classes[sb][code - 1]].triple;
    return bits + kScfsiBits + kScaleFactorBits * kScaleFactorsSent[s.scfsi[ch][sb]];
}

}  // namespace

int AudioBitAllocation(AudioEncState& s, int bitsAvailable)
{
    const int channels = s.params.channels;
    const int sblimit = s.params.sblimit;
    const AudioAllocTable& table = *s.params.table;
    bitsAvailable -= table.bitAllocBits * channels + 32 + (s.header.errorProtection ? 16 : 0);

    AllocSearch a;
    for (int ch = 0; ch < kAudioMaxChannels; ch++)
        for (int sb = 0; sb < kAudioSubbands; sb++) {
            s.allocation[ch][sb] = 0;
            a.mnr[ch][sb] = kAudioSnr[0] - s.smr[ch][sb];
            a.full[ch][sb] = false;
        }

    int used = 0;
    int ch = 0, sb = 0;
    while (WorstMnr(a, channels, sblimit, &ch, &sb)) {
        const int bits = StepBits(s, ch, sb);
        if (used + bits > bitsAvailable) {
            a.full[ch][sb] = true;
            continue;
        }
        const int code = ++s.allocation[ch][sb];
        used += bits;
        a.mnr[ch][sb] = kAudioSnr[table.classes[sb][code - 1] + 1] - s.smr[ch][sb];
        if (code == (1 << table.nbal[sb]) - 1)
            a.full[ch][sb] = true;
    }
    return bitsAvailable - used;
}
