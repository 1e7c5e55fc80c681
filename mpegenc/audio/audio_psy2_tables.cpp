// Tables of psychoacoustic model 2 for one sampling rate: the FFT window,
// the threshold in quiet per line, the partitions of about a third of a
// bark, the spreading function between partitions and the tonality floors.
#include <algorithm>
#include <cmath>

#include "mpegenc/audio/audio_internal.h"

namespace {

// Critical band edges in Hz: band j spans edge[j] to edge[j + 1].
constexpr double kBandEdge[27] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080,  1270,  1480,  1720, 2000,
                                  2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

// Least required SNR of a partition in dB, by its centre rounded to a bark.
constexpr double kMinSnr[27] = {20,  20,  20,  20,  20,  17,  15,  10,  7,   4.4, 4.5, 4.5, 4.5, 4.5,
                                4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 3.5, 3.5, 3.5};

// Bark value of a frequency, linear between the band edges.
double LineBark(double f)
{
    int j = 1;
    while (j < 26 && kBandEdge[j] <= f)
        j++;
    return j - 1 + (f - kBandEdge[j - 1]) / (kBandEdge[j] - kBandEdge[j - 1]);
}

// Spreading of a masker at bark distance dz = masked - masker (upward
// masking reaches further than downward).
double Spreading(double dz)
{
    const double t = dz * 1.05;
    const double x = (t >= 0.5 && t <= 2.5) ? 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5)) : 0.0;
    const double u = t + 0.474;
    const double y = 15.811389 + 7.5 * u - 17.5 * std::sqrt(1.0 + u * u);
    return y <= -100.0 ? 0.0 : std::pow(10.0, (x + y) / 10.0);
}

void BuildPartitions(Psy2Tables& t, int samplingRate)
{
    double bark[kAudioFftLines];
    for (int i = 0; i < kAudioFftLines; i++)
        bark[i] = LineBark(i * static_cast<double>(samplingRate) / kAudioFftSize);
    int p = 0;
    t.firstLine[0] = 0;
    t.width[0] = 0;
    double barkSum[kPsy2MaxPartitions] = {};
    for (int i = 0; i < kAudioFftLines; i++) {
        const bool opens = i > 0 && bark[i] - bark[t.firstLine[p]] > 0.33 && p + 1 < kPsy2MaxPartitions;
        if (opens) {
            p++;
            t.firstLine[p] = i;
            t.width[p] = 0;
        }
        t.partitionOf[i] = p;
        t.width[p]++;
        barkSum[p] += bark[i];
    }
    t.partitions = p + 1;
    for (int b = 0; b < t.partitions; b++)
        t.centre[b] = barkSum[b] / t.width[b];
}

void BuildSpreading(Psy2Tables& t)
{
    for (int i = 0; i < t.partitions; i++) {
        t.rowSum[i] = 0.0;
        t.spreadFirst[i] = t.partitions;
        t.spreadLast[i] = -1;
        for (int j = 0; j < t.partitions; j++) {
            const double v = Spreading(t.centre[i] - t.centre[j]);
            t.spread[i][j] = v;
            t.rowSum[i] += v;
            if (v != 0.0) {
                t.spreadFirst[i] = std::min(t.spreadFirst[i], j);
                t.spreadLast[i] = j;
            }
        }
        t.tmn[i] = std::max(15.5 + t.centre[i], 24.5);
        t.bmax[i] = kMinSnr[std::min(26, static_cast<int>(t.centre[i] + 0.5))];
    }
}

}  // namespace

double Psy2AbsThreshold(double frequencyHz, double offsetDb)
{
    // Threshold in quiet after Terhardt, in dB SPL, on the energy scale of
    // the model's spectrum: a full-scale sine at a line gives (32768 x 512 /
    // 2)^2 = 2^46, and that level is taken as 96 dB SPL. Terhardt's fit
    // climbs with f^4 above 15 kHz (160 dB at 20 kHz); it is held at 70 dB
    // SPL, so treble louder than that is never taken for inaudible.
    constexpr double kFullScaleDb = 96.0;
    constexpr double kCeilingDb = 70.0;
    const double toEnergyDb = 10.0 * std::log10(std::exp2(46.0)) - kFullScaleDb;
    double db = kCeilingDb;
    if (frequencyHz > 0.0) {
        const double k = frequencyHz / 1000.0;
        db = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
        db = std::min(db, kCeilingDb);
    }
    return std::pow(10.0, (db + toEnergyDb + offsetDb) / 10.0);
}

void Psy2TablesInit(Psy2Tables& t, int samplingRate, int kbpsPerChannel)
{
    // With 96 kbit/s or more per channel there are bits to code 12 dB below
    // the threshold in quiet (the same rule as model 1's): louder playback
    // than the assumed 96 dB for full scale stays clean.
    const double offset = kbpsPerChannel >= 96 ? -12.0 : 0.0;
    for (int i = 0; i < kAudioFftSize; i++)
        t.window[i] = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i - 0.5) / kAudioFftSize));
    for (int i = 0; i < kAudioFftLines; i++)
        t.absThreshold[i] = Psy2AbsThreshold(i * static_cast<double>(samplingRate) / kAudioFftSize, offset);
    BuildPartitions(t, samplingRate);
    BuildSpreading(t);
}
