// Psychoacoustic model 2: signal-to-mask ratio of every subband from two
// 1024-point spectra per frame and channel, with tonality measured by how
// well each line's magnitude and phase follow from the two spectra before.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpegenc/audio/audio_internal.h"

namespace {

constexpr double kEnergyFloor = 0.0005;  // lines below count as this quiet: no log of 0

// Energies into b.energy and unpredictability per line into c; updates the
// channel's spectrum history. Each channel keeps its own ages, so it always
// predicts from its own two previous passes.
void SpectrumAndUnpredictability(AudioBuffers& b, Psy2Channel& ch, const double (&spectrum)[2][kAudioFftLines],
                                 double* c)
{
    const double* re = spectrum[0];
    const double* im = spectrum[1];
    const int fresh = ch.age;  // new: overwritten here, holds the oldest until read
    const int old = 1 - ch.age;
    for (int i = 0; i < kAudioFftLines; i++) {
        double e = re[i] * re[i] + im[i] * im[i];
        double r, cosP, sinP;
        if (i < kAudioFftLines - 1 && e <= kEnergyFloor) {
            e = kEnergyFloor;
            r = std::sqrt(kEnergyFloor);
            cosP = 1.0;
            sinP = 0.0;
        } else if (e == 0.0) {
            r = 0.0;
            cosP = 1.0;
            sinP = 0.0;
        } else {
            r = std::sqrt(e);
            cosP = re[i] / r;
            sinP = im[i] / r;
        }
        b.energy[i] = e;
        // Predicted r' = 2 r(old) - r(oldest) and phase 2 p(old) - p(oldest),
        // its cosine and sine from the stored phasors.
        const double rPred = 2.0 * ch.r[old][i] - ch.r[fresh][i];
        const double cOld = ch.cosPhase[old][i], sOld = ch.sinPhase[old][i];
        const double cOldest = ch.cosPhase[fresh][i], sOldest = ch.sinPhase[fresh][i];
        const double cos2 = cOld * cOld - sOld * sOld;
        const double sin2 = 2.0 * sOld * cOld;
        const double cosPred = cos2 * cOldest + sin2 * sOldest;
        const double sinPred = sin2 * cOldest - cos2 * sOldest;
        const double dx = r * cosP - rPred * cosPred;
        const double dy = r * sinP - rPred * sinPred;
        const double denominator = r + std::fabs(rPred);
        c[i] = denominator != 0.0 ? std::sqrt(dx * dx + dy * dy) / denominator : 0.0;
        ch.r[fresh][i] = r;
        ch.cosPhase[fresh][i] = cosP;
        ch.sinPhase[fresh][i] = sinP;
    }
    ch.age = old;
}

// Noise level allowed per line of each partition, from the spread energy
// and the tonality of the partition.
void PartitionNoiseLevels(const Psy2Tables& t, const double* energy, const double* c, double* nb)
{
    double e[kPsy2MaxPartitions] = {};
    double cw[kPsy2MaxPartitions] = {};
    for (int i = 0; i < kAudioFftLines; i++) {
        e[t.partitionOf[i]] += energy[i];
        cw[t.partitionOf[i]] += energy[i] * c[i];
    }
    for (int i = 0; i < t.partitions; i++) {
        double ecb = 0.0, ct = 0.0;
        const double* row = t.spread[i];
        for (int j = t.spreadFirst[i]; j <= t.spreadLast[i]; j++) {
            ecb += row[j] * e[j];
            ct += row[j] * cw[j];
        }
        double cb = ecb != 0.0 ? ct / ecb : 0.0;
        cb = std::clamp(cb, 0.05, 0.5);
        const double tb = -0.434294482 * std::log(cb) - 0.301029996;  // tonality 0 (noise) .. 1 (tone)
        const double snr = std::max(t.tmn[i] * tb + 5.5 * (1.0 - tb), t.bmax[i]);
        const double bc = std::pow(10.0, -snr / 10.0);
        const double norm = t.rowSum[i] * t.width[i];
        nb[i] = (ecb != 0.0 && norm != 0.0) ? ecb * bc / norm : 0.0;
    }
}

// SMR of the 32 subbands from line energies and thresholds (17 lines each:
// 16k to 16k + 16); the lower 13 against their least threshold, the upper
// against the summed thresholds.
void SubbandSmr(const double* energy, const double* thr, double* smr)
{
    for (int k = 0; k < kAudioSubbands; k++) {
        double sumE = 0.0, sumT = 0.0, minT = thr[16 * k];
        for (int i = 16 * k; i <= 16 * k + 16; i++) {
            sumE += energy[i];
            sumT += thr[i];
            minT = std::min(minT, thr[i]);
        }
        smr[k] = k <= 12 ? 10.0 * std::log10(sumE / (17.0 * minT)) : 10.0 * std::log10(sumE / sumT);
    }
}

}  // namespace

void Psy2Reset(AudioBuffers& b)
{
    for (Psy2Channel& ch : b.psy2) {
        std::memset(&ch, 0, sizeof ch);
        for (int slot = 0; slot < 2; slot++)
            for (int i = 0; i < kAudioFftLines; i++)
                ch.cosPhase[slot][i] = 1.0;
    }
}

namespace {

// Spectra of both passes from one complex FFT: the first pass's windowed
// samples as the real part, the second's as the imaginary part, then
// X1[k] = (Z[k] + conj Z[N - k]) / 2 and X2[k] = (Z[k] - conj Z[N - k]) / 2i.
void TwoPassSpectra(AudioBuffers& b, const Psy2Channel& ch)
{
    const double* w = b.psy2Tables.window;
    AudioFftState& f = b.fft;
    for (int i = 0; i < kAudioFftSize; i++) {
        f.re[i] = ch.history[i] * w[i];
        f.im[i] = ch.history[kPsy2Step + i] * w[i];
    }
    AudioFft(f);
    for (int k = 0; k < kAudioFftLines; k++) {
        const int n = (kAudioFftSize - k) & (kAudioFftSize - 1);
        b.spectrum[0][0][k] = 0.5 * (f.re[k] + f.re[n]);
        b.spectrum[0][1][k] = 0.5 * (f.im[k] - f.im[n]);
        b.spectrum[1][0][k] = 0.5 * (f.im[k] + f.im[n]);
        b.spectrum[1][1][k] = 0.5 * (f.re[n] - f.re[k]);
    }
}

}  // namespace

void PsychoModel2(AudioEncState& s, int channel)
{
    AudioBuffers& b = *s.buffers;
    const Psy2Tables& t = b.psy2Tables;
    Psy2Channel& ch = b.psy2[channel];
    std::memmove(ch.history, ch.history + kAudioFrameSamples, kPsy2Keep * sizeof(double));
    std::memcpy(ch.history + kPsy2Keep, s.pcm[channel], kAudioFrameSamples * sizeof(double));
    TwoPassSpectra(b, ch);
    double c[kAudioFftLines];
    double nb[kPsy2MaxPartitions];
    double smr[kAudioSubbands];
    for (int pass = 0; pass < 2; pass++) {
        SpectrumAndUnpredictability(b, ch, b.spectrum[pass], c);
        PartitionNoiseLevels(t, b.energy, c, nb);
        for (int i = 0; i < kAudioFftLines; i++)
            b.threshold[i] = std::max(nb[t.partitionOf[i]], t.absThreshold[i]);
        SubbandSmr(b.energy, b.threshold, smr);
        for (int k = 0; k < kAudioSubbands; k++)
            s.smr[channel][k] = pass == 0 ? smr[k] : std::max(s.smr[channel][k], smr[k]);
    }
}
