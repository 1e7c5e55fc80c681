// Scale factors of the three parts of a frame and the selection
// information (scfsi) that lets parts share one.
#include <cmath>

#include "mpegenc/audio/audio_internal.h"

int AudioScaleFactorIndex(double peak)
{
    // The largest index whose scale factor still exceeds the peak, so every
    // normalised sample stays inside (-1, 1). The table falls with the
    // index; a peak of 2.0 or more (possible only for overloaded input)
    // takes index 0 and the quantiser clips.
    if (!(peak < kAudioScaleFactor[0]))
        return 0;
    int low = 0;                        // kAudioScaleFactor[low] > peak
    int high = kAudioScaleFactors - 1;  // candidate
    if (kAudioScaleFactor[high] > peak)
        return high;
    while (high - low > 1) {  // invariant: table[low] > peak >= table[high]
        const int mid = (low + high) / 2;
        if (kAudioScaleFactor[mid] > peak)
            low = mid;
        else
            high = mid;
    }
    return low;
}

void AudioScaleFactorCalc(AudioEncState& s)
{
    // Only the subbands below sblimit have scale factors: nothing above is
    // coded, and no index outside 0..62 is ever produced.
    const AudioBuffers& b = *s.buffers;
    for (int ch = 0; ch < s.params.channels; ch++)
        for (int part = 0; part < kAudioParts; part++)
            for (int sb = 0; sb < s.params.sblimit; sb++) {
                double peak = 0.0;
                for (int g = 0; g < kAudioGranules; g++)
                    peak = std::fmax(peak, std::fabs(b.sbSample[ch][part][g][sb]));
                s.scalefactor[ch][part][sb] = AudioScaleFactorIndex(peak);
            }
}

namespace {

// Class of a difference of two successive indices.
int DifferenceClass(int d)
{
    if (d <= -3)
        return 0;
    if (d < 0)
        return 1;
    if (d == 0)
        return 2;
    if (d < 3)
        return 3;
    return 4;
}

// Transmission patterns: which part's index each part uses (0, 1, 2 = the
// first, second, third index; 3 = the larger of the first and third scale
// factors) and the scfsi that sends them.
struct Pattern {
    int8_t use[3];
    int8_t scfsi;
};
constexpr Pattern k123 = {{0, 1, 2}, 0};
constexpr Pattern k122 = {{0, 1, 1}, 3};
constexpr Pattern k133 = {{0, 2, 2}, 3};
constexpr Pattern k113 = {{0, 0, 2}, 1};
constexpr Pattern k111 = {{0, 0, 0}, 2};
constexpr Pattern k222 = {{1, 1, 1}, 2};
constexpr Pattern k333 = {{2, 2, 2}, 2};
constexpr Pattern k444 = {{3, 3, 3}, 2};

// [class of index 1 - index 2][class of index 2 - index 3]
constexpr Pattern kPatterns[5][5] = {
    {k123, k122, k122, k133, k123}, {k113, k111, k111, k444, k113}, {k111, k111, k111, k333, k113},
    {k222, k222, k222, k333, k123}, {k123, k122, k122, k133, k123},
};

}  // namespace

int AudioSelectionInfo(int index[3])
{
    const Pattern& p = kPatterns[DifferenceClass(index[0] - index[1])][DifferenceClass(index[1] - index[2])];
    const int larger = index[0] < index[2] ? index[0] : index[2];  // smaller index = larger scale factor
    const int original[3] = {index[0], index[1], index[2]};
    for (int part = 0; part < 3; part++)
        index[part] = p.use[part] == 3 ? larger : original[p.use[part]];
    return p.scfsi;
}

void AudioTransmissionPattern(AudioEncState& s)
{
    for (int ch = 0; ch < s.params.channels; ch++)
        for (int sb = 0; sb < s.params.sblimit; sb++) {
            int index[3] = {s.scalefactor[ch][0][sb], s.scalefactor[ch][1][sb], s.scalefactor[ch][2][sb]};
            s.scfsi[ch][sb] = AudioSelectionInfo(index);
            for (int part = 0; part < 3; part++)
                s.scalefactor[ch][part][sb] = index[part];
        }
}
