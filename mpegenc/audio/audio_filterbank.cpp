// Polyphase analysis filter bank: 32 new samples in, 32 subband samples out
// per granule, 36 granules per frame.
//
// The matrixing s[k] = sum over i of M[k][i] y[i], M[k][i] =
// cos((2k + 1)(16 - i) pi / 64), uses the symmetries of M: columns i and
// 32 - i are equal, columns i and 96 - i (i = 33..47) opposite, column 16 is
// all ones and column 48 all zeros. The 64 y values fold into 32 terms
// first, and the products run k-innermost over a transposed matrix so that
// independent sums vectorise without reordering any sum.
#include <cmath>
#include <cstring>

#include "mpegenc/audio/audio_internal.h"

namespace {

// Term t of the folded y and the column of M it multiplies:
// t = 0..15: y[t] + y[32 - t], column t; t = 16: y[16], column 16;
// t = 17..31: y[t + 16] - y[80 - t], column t + 16.
int FoldedColumn(int t) { return t <= 16 ? t : t + 16; }

}  // namespace

double AudioMatrixValue(int k, int i)
{
    // Rounded to nine decimals, as the standard's encoder tables are.
    const double m = std::cos((2 * k + 1) * (16 - i) * M_PI / 64.0);
    return std::round(m * 1e9) / 1e9;
}

void AudioAnalysisMatrixInit(AudioBuffers& b)
{
    for (int t = 0; t < kAudioSubbands; t++)
        for (int k = 0; k < kAudioSubbands; k++)
            b.matrix[t][k] = AudioMatrixValue(k, FoldedColumn(t));
    for (int i = 0; i < 512; i++)
        b.window[i] = AudioAnalysisWindow(i);
}

void AudioFilterReset(AudioEncState& s)
{
    std::memset(s.buffers->x, 0, sizeof s.buffers->x);
    for (int& offset : s.xOffset)
        offset = 0;
}

void AudioWindowSubband(AudioBuffers& b, int channel, int* offset, const double* in32, double* y64)
{
    // x is the circular buffer of the last 512 samples, newest lowest, kept
    // twice over (x[n] = x[n + 512]) so that every window read is one run.
    double* x = b.x[channel];
    const int o = *offset;
    for (int i = 0; i < 32; i++) {
        const int n = (31 - i + o) & 511;
        x[n] = x[n + 512] = in32[i];
    }
    // y[i] = sum over j of x[i + 64 j + o] C[i + 64 j].
    const double* xo = x + o;
    for (int i = 0; i < 64; i++)
        y64[i] = xo[i] * b.window[i];
    for (int j = 1; j < 8; j++) {
        const double* xj = xo + 64 * j;
        const double* cj = b.window + 64 * j;
        for (int i = 0; i < 64; i++)
            y64[i] += xj[i] * cj[i];
    }
    *offset = (o + 480) & 511;
}

void AudioFilterSubband(const AudioBuffers& b, const double* y64, double* subband32)
{
    double folded[kAudioSubbands];
    folded[0] = y64[0] + y64[32];
    for (int t = 1; t < 16; t++)
        folded[t] = y64[t] + y64[32 - t];
    folded[16] = y64[16];
    for (int t = 17; t < 32; t++)
        folded[t] = y64[t + 16] - y64[80 - t];
    for (int k = 0; k < kAudioSubbands; k++)
        subband32[k] = b.matrix[0][k] * folded[0];
    for (int t = 1; t < kAudioSubbands; t++) {
        const double* m = b.matrix[t];
        const double f = folded[t];
        for (int k = 0; k < kAudioSubbands; k++)
            subband32[k] += m[k] * f;
    }
}

void AudioFilterFrame(AudioEncState& s)
{
    AudioBuffers& b = *s.buffers;
    double in32[32];
    double y64[64];
    for (int ch = 0; ch < s.params.channels; ch++)
        for (int granule = 0; granule < kAudioParts * kAudioGranules; granule++) {
            const double* pcm = s.pcm[ch] + 32 * granule;
            for (int i = 0; i < 32; i++)
                in32[i] = pcm[i] * (1.0 / 32768.0);
            AudioWindowSubband(b, ch, &s.xOffset[ch], in32, y64);
            AudioFilterSubband(b, y64, b.sbSample[ch][granule / kAudioGranules][granule % kAudioGranules]);
        }
}
