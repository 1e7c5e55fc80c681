// 1024-point complex FFT of the psychoacoustic models: radix 2, decimation
// in frequency, then the bit-reversal permutation into natural order.
#include <cmath>
#include <utility>

#include "mpegenc/audio/audio_internal.h"

// Prepares and runs the 1024-point transform of the psychoacoustic models. AudioFftInit fills
// cosine and sine tables over half a period and the bit-reversal indexes, and it must run before
// AudioFft. AudioFft works in place on f.re and f.im with butterflies of halving length, then
// reorders the output.
void AudioFftInit(AudioFftState& f)
{
    for (int i = 0; i < kAudioFftSize / 2; i++) {
        f.cosTable[i] = std::cos(2.0 * M_PI * i / kAudioFftSize);
        f.sinTable[i] = std::sin(2.0 * M_PI * i / kAudioFftSize);
    }
    int bits = 0;
    // bits is 10 for 1024, so index 1 reverses to 512.
    while ((1 << bits) < kAudioFftSize)
        bits++;
    for (int i = 0; i < kAudioFftSize; i++) {
        int r = 0;
        for (int b = 0; b < bits; b++)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        f.bitReverse[i] = static_cast<uint16_t>(r);
    }
}

void AudioFft(AudioFftState& f)
{
    double* re = f.re;
    double* im = f.im;
    for (int len = kAudioFftSize; len >= 2; len >>= 1) {
        const int half = len / 2;
        // Since j is below len/2 and step is N/len, j*step stays below N/2, the size of the
        // tables.
        const int step = kAudioFftSize / len;
        for (int start = 0; start < kAudioFftSize; start += len)
            for (int j = 0; j < half; j++) {
                const int a = start + j;
                const int b = a + half;
                const double tr = re[a] - re[b];
                const double ti = im[a] - im[b];
                re[a] += re[b];
                im[a] += im[b];
                const double c = f.cosTable[j * step];
                const double s = f.sinTable[j * step];
                re[b] = tr * c + ti * s;  // (tr + i ti) e^(-i 2 pi j step / N)
                im[b] = ti * c - tr * s;
            }
    }
    for (int i = 0; i < kAudioFftSize; i++) {
        const int r = f.bitReverse[i];
        // Swapping only when r > i exchanges each pair once.
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
}
