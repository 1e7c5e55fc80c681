// The peak limiter that holds decoded sound below full scale where a gain
// (the Volume setting on AC-3) or a filter would take it past: where a block
// of samples sets it off, the gain falls within the block just far enough
// that the block's largest sample meets the ceiling, reaching that value no
// later than each sample needs it; afterwards it returns to the full gain
// exponentially in dB, never above what a block allows. A block that does
// not set it off once the gain is back is scaled by the full gain exactly.
// The AC-3 decoder limits its mix at the Volume gain; the resampler holds the
// same ceiling on what it makes of that sound at 44.1 kHz, where the filter
// lifts some peaks above it.
#pragma once

#include <algorithm>
#include <cmath>

// The level a limited passage is brought to: -1 dBFS, as a fraction of full
// scale, so that lossy encoders keep below full scale too.
constexpr double kPeakLimitCeiling = 0.891250938;
// The time constant (seconds) of the gain's return to the full gain in dB:
// after 0.5 s a reduction is down to 1/150 of its dB (8 dB to 0.05 dB).
constexpr double kPeakLimitRelease = 0.1;

struct PeakLimiter {
    double full = 1.0;                   // the gain where nothing is limited (its size)
    double ceiling = kPeakLimitCeiling;  // the level a limited block's peak meets, in the samples' unit
    // A block sets the limiter off where its peak times the full gain times
    // `scale` reaches `threshold` (the AC-3 mix: where a sample would round
    // past the largest 16-bit value).
    double scale = 1.0;
    double threshold = kPeakLimitCeiling;
    double gain = 1.0;  // the gain at the last sample limited
};

// The gain for each of the `count` samples of a block of left and right
// (at most l.full), at `rate` samples a second; false when the block takes
// the full gain throughout.
inline bool PeakLimitGains(PeakLimiter& l, const double* left, const double* right, int count, double rate,
                           double* gains)
{
    const double full = l.full;
    double peak = 0.0;
    for (int n = 0; n < count; n++)
        peak = std::max(peak, std::max(std::fabs(left[n]), std::fabs(right[n])));
    // The highest gain this block allows anywhere: the full gain unless the
    // block sets the limiter off.
    const bool trips = peak * full * l.scale >= l.threshold;
    const double cap = trips ? l.ceiling / peak : full;
    const double start = l.gain;
    if (start >= full && !trips)
        return false;
    double end;
    if (start <= cap) {
        // Release: the reduction in dB shrinks by the factor of one block's
        // time, but the gain never passes what this block allows.
        const double keep = std::exp(-static_cast<double>(count) / (kPeakLimitRelease * rate));
        end = std::min(cap, full * std::pow(start / full, keep));
        if (end > full * (1.0 - 1e-9))
            end = full;  // back at the full gain: exact scaling again
        for (int n = 0; n < count; n++)
            gains[n] = start + (end - start) * (n + 1) / static_cast<double>(count);
    } else {
        // Attack: a straight fall from the gain in force to cap, at sample
        // `reach`, late enough to be gentle and early enough that no sample
        // before it passes the ceiling: sample n with a need of need(n) < start
        // asks reach <= n (start - cap) / (start - need(n)).
        end = cap;
        double reach = static_cast<double>(count);
        for (int n = 0; n < count; n++) {
            const double v = std::max(std::fabs(left[n]), std::fabs(right[n]));
            if (v * start <= l.ceiling)
                continue;
            const double need = l.ceiling / v;
            reach = std::min(reach, std::floor(n * (start - cap) / (start - need)));
        }
        for (int n = 0; n < count; n++)
            gains[n] = n < reach ? start + (cap - start) * n / reach : cap;
    }
    l.gain = end;
    return true;
}
