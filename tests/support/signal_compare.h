// Comparisons of decoded output with an oracle's decoding of the same
// stream: pictures by PSNR, PCM by the SNR after the lag between the two is found.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// PSNR of an 8-bit plane region, excluding the rectangle `skip` (x0, y0, x1, y1).
inline double Psnr(const uint8_t* a, const uint8_t* b, int width, int height, const int skip[4] = nullptr)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (skip && x >= skip[0] && x < skip[2] && y >= skip[1] && y < skip[3])
                continue;
            const double e = double(a[y * width + x]) - b[y * width + x];
            sum += e * e;
            ++n;
        }
    if (sum == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / n));
}

// SNR of the left channel of `ours` against `theirs` (both 48 kHz, no
// resampling on either side), in the worst 0.1 s block. The fixture tones are
// pure sines that repeat exactly every 0.05 s, and so does much of the coding
// noise: lags 0.05 s apart fit a short piece equally well, and only the whole
// window tells the true lag by the noise that differs. So the lag is searched sample by sample over a
// second either way on a short piece by the smallest residual (gain fitted:
// the AC-3 output gain is a setting), then the whole window (half a second
// off each end) is compared block by block, so that a single dropped or
// doubled sample (a phase step of 2 pi f / rate, -22 dB at 440 Hz) shows.
// Two decoders of the same frames agree to the 16-bit rounding (60 dB and
// more); 50 dB leaves room for a different rounding of the downmix.
inline double ToneSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs, int rate)
{
    const long ourCount = static_cast<long>(ours.size() / 2);
    const long theirCount = static_cast<long>(theirs.size() / 2);
    const long start = rate / 2;
    const long length = std::min(ourCount, theirCount) - rate;
    if (length < rate / 2)
        return -1;
    auto left = [](const std::vector<int16_t>& v, long i) { return double(v[std::size_t(2 * i)]); };
    auto residual = [&](long lag, long from, long count, double* gain) {
        double ab = 0, bb = 0, aa = 0;
        for (long i = from; i < from + count; ++i) {
            const double a = left(ours, start + i), b = left(theirs, start + lag + i);
            ab += a * b, bb += b * b, aa += a * a;
        }
        *gain = bb > 0 ? ab / bb : 0;
        return aa - *gain * ab;  // sum of (a - gain b)^2
    };
    // Lags that fit a short piece well are candidates (with a periodic tone
    // and periodic coding noise several do); the whole window decides.
    const long piece = 512, middle = length / 2;
    std::vector<std::pair<double, long>> fits;
    double gain = 0;
    for (long lag = -rate; lag <= rate; ++lag) {
        if (start + lag < 0 || start + lag + length > theirCount)
            continue;
        fits.push_back({residual(lag, middle, piece, &gain), lag});
    }
    if (fits.empty())
        return -1;
    const double smallest = std::min_element(fits.begin(), fits.end())->first;
    long bestLag = 0;
    double bestResidual = 1e300;
    for (const auto& [r, lag] : fits) {
        if (r > 4 * smallest + piece)
            continue;
        const double whole = residual(lag, 0, length, &gain);
        if (whole < bestResidual)
            bestResidual = whole, bestLag = lag;
    }
    residual(bestLag, 0, length, &gain);
    double worst = 99;
    const long block = rate / 10;
    for (long b0 = 0; b0 + block <= length; b0 += block) {
        double sig = 0, err = 0;
        for (long i = b0; i < b0 + block; ++i) {
            const double a = left(ours, start + i), b = left(theirs, start + bestLag + i);
            sig += a * a, err += (a - gain * b) * (a - gain * b);
        }
        if (err > 0)
            worst = std::min(worst, 10 * std::log10(sig / err));
    }
    return worst;
}
