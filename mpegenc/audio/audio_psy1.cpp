// Psychoacoustic model 1: one 1024-point spectrum per frame, split into
// tonal and noise-like maskers whose spread thresholds add to the threshold
// in quiet; each subband's SMR is its level over the least threshold in it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpegenc/audio/audio_internal.h"

namespace {

constexpr double kFloorDb = -200.0;  // level of a line with no energy
constexpr int kMaxMaskers = kPsy1Lines;

// Where the frame's window starts in the history: 1024 samples centred on
// the input that the frame's subband samples stem from (the filter bank
// delays by about 225 samples, the frame's middle is sample 576).
constexpr int kWindowStart = kPsy1Keep - (512 - (576 - 225));

double Terhardt(double f)
{
    const double k = f / 1000.0;
    return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
}

struct Masker {
    int line;
    double level;  // dB
    bool tonal;
};

// Neighbourhood in which a tonal line must stand 7 dB above the rest.
int TonalReach(int k)
{
    if (k < 63)
        return 2;
    if (k < 127)
        return 3;
    if (k < 255)
        return 6;
    return 12;
}

double Power(double db) { return std::pow(10.0, db / 10.0); }

// Tonal maskers: local maxima 7 dB above their neighbourhood, their level
// the sum of three lines; the lines they cover take no further part.
int FindTonal(double* x, int top, Masker* out)
{
    int count = 0;
    for (int k = 3; k <= top && k < kPsy1Lines - 12; k++) {
        if (!(x[k] > x[k - 1] && x[k] >= x[k + 1]))
            continue;
        const int reach = TonalReach(k);
        bool tonal = true;
        for (int j = 2; j <= reach && tonal; j++)
            tonal = x[k] - x[k - j] >= 7.0 && x[k] - x[k + j] >= 7.0;
        if (!tonal)
            continue;
        out[count++] = {k, 10.0 * std::log10(Power(x[k - 1]) + Power(x[k]) + Power(x[k + 1])), true};
        for (int j = -reach; j <= reach; j++)
            x[k + j] = kFloorDb;
    }
    return count;
}

// One noise-like masker per critical band: the power left in the band,
// placed at the line nearest the band's geometric mean.
int FindNoise(const Psy1Tables& t, const double* x, Masker* out)
{
    int count = 0;
    for (int band = 0; band < t.bands; band++) {
        double sum = 0.0;
        for (int k = t.bandFirst[band]; k <= t.bandLast[band]; k++)
            if (x[k] > kFloorDb)
                sum += Power(x[k]);
        if (sum <= 0.0)
            continue;
        const int centre = static_cast<int>(std::lround(std::sqrt(double(t.bandFirst[band]) * t.bandLast[band])));
        out[count++] = {std::clamp(centre, t.bandFirst[band], t.bandLast[band]), 10.0 * std::log10(sum), false};
    }
    return count;
}

// Drops maskers below the threshold in quiet and the weaker of two tonal
// maskers closer than half a bark.
int Decimate(const Psy1Tables& t, Masker* m, int count)
{
    std::sort(m, m + count, [](const Masker& a, const Masker& b) { return a.line < b.line; });
    int kept = 0;
    int lastTonal = -1;
    for (int i = 0; i < count; i++) {
        if (m[i].level < t.absThresholdDb[m[i].line])
            continue;
        if (m[i].tonal && lastTonal >= 0 && t.bark[m[i].line] - t.bark[m[lastTonal].line] < 0.5) {
            if (m[i].level <= m[lastTonal].level)
                continue;
            m[lastTonal] = m[i];
            continue;
        }
        m[kept] = m[i];
        if (m[kept].tonal)
            lastTonal = kept;
        kept++;
    }
    return kept;
}

// Masking function at bark distance dz from a masker of level x dB.
double MaskingFunction(double dz, double x)
{
    if (dz < -1.0)
        return 17.0 * (dz + 1.0) - (0.4 * x + 6.0);
    if (dz < 0.0)
        return (0.4 * x + 6.0) * dz;
    if (dz < 1.0)
        return -17.0 * dz;
    return -(dz - 1.0) * (17.0 - 0.15 * x) - 17.0;
}

// Global masking threshold in dB at every line up to top.
void GlobalThreshold(const Psy1Tables& t, const Masker* m, int count, double* out)
{
    for (int i = 1; i <= t.topLine; i++) {
        double sum = Power(t.absThresholdDb[i]);
        for (int j = 0; j < count; j++) {
            const double zj = t.bark[m[j].line];
            const double dz = t.bark[i] - zj;
            if (dz < -3.0 || dz >= 8.0)
                continue;
            const double index = m[j].tonal ? -1.525 - 0.275 * zj - 4.5 : -1.525 - 0.175 * zj - 0.5;
            sum += Power(m[j].level + index + MaskingFunction(dz, m[j].level));
        }
        out[i] = 10.0 * std::log10(sum);
    }
}

}  // namespace

void Psy1TablesInit(Psy1Tables& t, int samplingRate, int sblimit, int kbpsPerChannel)
{
    for (int i = 0; i < kAudioFftSize; i++)
        t.window[i] = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i - 0.5) / kAudioFftSize));
    // The higher bit rates afford coding 12 dB below the threshold in quiet.
    const double offset = kbpsPerChannel >= 96 ? -12.0 : 0.0;
    t.bands = 0;
    for (int k = 0; k < kPsy1Lines; k++) {
        const double f = k * static_cast<double>(samplingRate) / kAudioFftSize;
        t.bark[k] = 13.0 * std::atan(0.76 * f / 1000.0) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
        t.absThresholdDb[k] = k == 0 ? 96.0 : std::min(Terhardt(f), 96.0) + offset;
        const int band = std::min(kPsy1MaxBands - 1, static_cast<int>(t.bark[k]));
        if (k == 0 || band != t.bandOf[k - 1]) {
            t.bands = band + 1;
            t.bandFirst[band] = k;
        }
        t.bandOf[k] = band;
        t.bandLast[band] = k;
    }
    t.topLine = std::min(kPsy1Lines - 1, 16 * sblimit - 1);
}

void Psy1Reset(AudioBuffers& b) { std::memset(b.psy1, 0, sizeof b.psy1); }

void PsychoModel1(AudioEncState& s, int channel)
{
    AudioBuffers& b = *s.buffers;
    const Psy1Tables& t = b.psy1Tables;
    double* history = b.psy1[channel].history;
    std::memmove(history, history + kAudioFrameSamples, kPsy1Keep * sizeof(double));
    std::memcpy(history + kPsy1Keep, s.pcm[channel], kAudioFrameSamples * sizeof(double));
    for (int i = 0; i < kAudioFftSize; i++) {
        b.fft.re[i] = history[kWindowStart + i] * t.window[i];
        b.fft.im[i] = 0.0;
    }
    AudioFft(b.fft);

    // Levels in dB with a full-scale sine at a line as 96 dB (energy 2^46).
    const double reference = 96.0 - 10.0 * std::log10(std::exp2(46.0));
    double x[kPsy1Lines];
    for (int k = 0; k < kPsy1Lines; k++) {
        const double e = b.fft.re[k] * b.fft.re[k] + b.fft.im[k] * b.fft.im[k];
        x[k] = e > 0.0 ? 10.0 * std::log10(e) + reference : kFloorDb;
    }
    double level[kAudioSubbands];
    for (int sb = 0; sb < s.params.sblimit; sb++) {
        double peak = x[16 * sb];
        for (int k = 16 * sb + 1; k < 16 * sb + 16; k++)
            peak = std::max(peak, x[k]);
        const int index =
            std::min({s.scalefactor[channel][0][sb], s.scalefactor[channel][1][sb], s.scalefactor[channel][2][sb]});
        level[sb] = std::max(peak, 20.0 * std::log10(kAudioScaleFactor[index] * 32768.0) - 10.0);
    }

    Masker maskers[kMaxMaskers];
    int count = FindTonal(x, t.topLine, maskers);
    count += FindNoise(t, x, maskers + count);
    count = Decimate(t, maskers, count);
    double global[kPsy1Lines];
    GlobalThreshold(t, maskers, count, global);

    for (int sb = 0; sb < kAudioSubbands; sb++) {
        if (sb >= s.params.sblimit) {
            s.smr[channel][sb] = 0.0;
            continue;
        }
        double least = global[std::max(1, 16 * sb)];
        for (int k = std::max(1, 16 * sb); k < 16 * sb + 16; k++)
            least = std::min(least, global[k]);
        s.smr[channel][sb] = level[sb] - least;
    }
}
