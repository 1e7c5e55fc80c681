// Mix of the decoded channels of one AC-3 block to 16-bit stereo: the
// matrix by channel layout, with the Dolby-compatible form that puts the
// low-passed surround signal into both sides with opposite signs, then the
// gain from the Volume setting with a peak limiter, and rounding.
//
// The Volume gain (3.0 by default) lifts quiet tracks but would push loud
// ones past full scale, and so can a downmix at any gain. The limiter acts
// only there: where a sample of a block would pass full scale at the Volume
// gain, the gain falls within the block just far enough that its largest
// sample meets the ceiling (-1 dBFS), reaching that value no later than each
// sample needs it; afterwards it returns to the Volume gain exponentially in
// dB. A block none of whose samples would pass full scale is scaled exactly
// as without the limiter once the gain is back, so that at gain 1 a track
// that does not clip keeps every sample the decoder gives.
//
// The transform is linear, so the decoder mixes the channels' coefficients
// first and transforms only the two or three mixed signals: channels that
// share a block size share one transform. Ac3MixToStereo is the reference
// that mixes the time samples of separately transformed channels.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/audio/ac3/ac3_dsp.h"

namespace {

constexpr double kCentreMix[4] = {0.2928, 0.2468, 0.2071, 0.2468};  // by cmixlev
constexpr double kSurroundMix[4] = {0.2928, 0.2071, 0.0, 0.2071};   // by surmixlev

[[maybe_unused]] inline int16_t ToSample(double v)
{
    v = v < -32768.0 ? -32768.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
#if defined(__SSE2__)
    return static_cast<int16_t>(_mm_cvtsd_si32(_mm_set_sd(v)));  // to nearest, halves to even
#else
    return static_cast<int16_t>(std::lrint(v));  // to nearest, halves to even
#endif
}

// Second-order low-pass of the surround signal (unity gain at 0 Hz, corner
// at 7 kHz for 48 kHz); its history runs across blocks and frames.
struct SurroundHistory {
    double x1, x2, y1, y2;
    double Next(double x0)
    {
        double y = 0.12531781 * (x0 + 2.0 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Interleaves left and right scaled by g into 16-bit samples, rounded to
// nearest (halves to even) and limited.
void Store(const double* left, const double* right, double g, int16_t* out)
{
#if defined(__SSE2__)
    const __m128d gain = _mm_set1_pd(g);
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    for (int n = 0; n < 256; n += 4) {
        __m128d l0 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(left + n), gain), lo), hi);
        __m128d l1 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(left + n + 2), gain), lo), hi);
        __m128d r0 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(right + n), gain), lo), hi);
        __m128d r1 = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(right + n + 2), gain), lo), hi);
        __m128i l = _mm_unpacklo_epi64(_mm_cvtpd_epi32(l0), _mm_cvtpd_epi32(l1));  // l0 l1 l2 l3
        __m128i r = _mm_unpacklo_epi64(_mm_cvtpd_epi32(r0), _mm_cvtpd_epi32(r1));
        __m128i lr0 = _mm_unpacklo_epi32(l, r);  // l0 r0 l1 r1
        __m128i lr1 = _mm_unpackhi_epi32(l, r);  // l2 r2 l3 r3
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * n), _mm_packs_epi32(lr0, lr1));
    }
#else
    for (int n = 0; n < 256; n++) {
        out[2 * n] = ToSample(g * left[n]);
        out[2 * n + 1] = ToSample(g * right[n]);
    }
#endif
}

// The size of the gain for each sample of the block (at most |s.gain|): the
// full gain, or where a sample would round past the largest 16-bit value at
// it, a gain that keeps every sample of left and right within the limiter's
// ceiling; false when the block takes the full gain throughout.
bool LimitGains(Ac3DecoderState& s, const double* left, const double* right, double* gains)
{
    PeakLimiter limiter{std::fabs(s.gain), kAc3LimitCeiling, 32767.0, 32767.5, s.limitGain};
    const double rate = s.sampleRate > 0 ? s.sampleRate : 48000;
    const bool limited = PeakLimitGains(limiter, left, right, kAc3BlockSamples, rate, gains);
    s.limitGain = limiter.gain;
    return limited;
}

// left = a - k S', right = b + k S', scaled to 16 bits with the limited gain.
void Finish(Ac3DecoderState& s, const double* a, const double* b, const double* sur, double k, int16_t* out)
{
    double left[256], right[256];
    if (k != 0.0) {
        SurroundHistory h{s.surroundX1, s.surroundX2, s.surroundY1, s.surroundY2};
        for (int n = 0; n < 256; n++) {
            double f = k * h.Next(sur[n]);
            left[n] = a[n] - f;
            right[n] = b[n] + f;
        }
        s.surroundX1 = h.x1, s.surroundX2 = h.x2, s.surroundY1 = h.y1, s.surroundY2 = h.y2;
        a = left;
        b = right;
    }
    double gains[256];
    if (!LimitGains(s, a, b, gains)) {
        Store(a, b, s.gain * 32767.0, out);
        return;
    }
    for (int n = 0; n < 256; n++) {
        left[n] = a[n] * gains[n];
        right[n] = b[n] * gains[n];
    }
    Store(left, right, std::copysign(32767.0, s.gain), out);
}

}  // namespace

double Ac3SurroundFilter(Ac3DecoderState& s, double x0)
{
    SurroundHistory h{s.surroundX1, s.surroundX2, s.surroundY1, s.surroundY2};
    double y = h.Next(x0);
    s.surroundX1 = h.x1, s.surroundX2 = h.x2, s.surroundY1 = h.y1, s.surroundY2 = h.y2;
    return y;
}

Ac3MixWeights Ac3MixMatrix(const Ac3DecoderState& s)
{
    Ac3MixWeights m{};
    const double kc = kCentreMix[s.bsi.cmixlev & 3];
    const double ks = kSurroundMix[s.bsi.surmixlev & 3];
    const bool dolby = s.dolby != 0;
    double(*w)[6] = m.w;  // w[0] left part, w[1] right part, w[2] surround
    switch (s.bsi.acmod) {
    case 0:  // 1+1: the first channel on both sides
    case 1:  // 1/0
        w[0][0] = w[1][0] = 0.7071;
        break;
    case 2:  // 2/0: L R
        w[0][0] = w[1][1] = 1.0;
        break;
    case 3:  // 3/0: L C R
        w[0][0] = w[1][2] = 0.4143;
        w[0][1] = w[1][1] = kc;
        break;
    case 4:  // 2/1: L R S
        if (dolby) {
            w[0][0] = w[1][1] = 0.5857;
            w[2][2] = 1.0;
            m.surround = 0.4143;
        } else {
            w[0][0] = w[1][1] = 0.4143;
            w[0][2] = w[1][2] = ks;
        }
        break;
    case 5:  // 3/1: L C R S
        if (dolby) {
            w[0][0] = w[1][2] = 0.4143;
            w[0][1] = w[1][1] = 0.2928;
            w[2][3] = 1.0;
            m.surround = 0.2928;
        } else {
            w[0][0] = w[1][2] = 0.4143;
            w[0][1] = w[1][1] = kc;
            w[0][3] = w[1][3] = ks;
        }
        break;
    case 6:  // 2/2: L R Ls Rs
        w[0][0] = w[1][1] = 0.4143;
        if (dolby) {
            w[2][2] = w[2][3] = 1.0;
            m.surround = 0.2928;
        } else {
            w[0][2] = w[1][3] = ks;
        }
        break;
    default:  // 3/2: L C R Ls Rs, the LFE joins the centre
        if (dolby) {
            w[0][0] = w[1][2] = 0.3204;
            w[0][1] = w[1][1] = 0.2265;
            w[2][3] = w[2][4] = 1.0;
            m.surround = 0.2265;
        } else {
            w[0][0] = w[1][2] = 0.4143;
            w[0][1] = w[1][1] = kc;
            w[0][3] = w[1][4] = ks;
        }
        if (s.bsi.lfeon)
            w[0][kAc3LfeChannel] = w[1][kAc3LfeChannel] = w[0][1];
        break;
    }
    return m;
}

void Ac3MixToStereo(Ac3DecoderState& s, int16_t* out)
{
    const Ac3MixWeights m = Ac3MixMatrix(s);
    double mixed[3][256];
    for (int k = 0; k < 3; k++) {
        for (int n = 0; n < 256; n++) {
            double v = 0.0;
            for (int ch = 0; ch < 6; ch++)
                v += m.w[k][ch] * s.blockPcm[ch][n];
            mixed[k][n] = v;
        }
    }
    Finish(s, mixed[0], mixed[1], mixed[2], m.surround, out);
}

void Ac3MixAndTransform(Ac3DecoderState& s, int16_t* out)
{
    const Ac3MixWeights m = Ac3MixMatrix(s);
    const int acmod = s.bsi.acmod;
    const bool mono = acmod < 2;  // both sides carry the same signal
    const int signals = m.surround != 0.0 ? 3 : (mono ? 1 : 2);
    const Ac3MixAddFunction mixAdd = Ac3TransformDspTable().mixAdd;
    for (int k = 0; k < signals; k++) {
        // Sum the coefficients of the channels by block size, each up to the
        // last bin it can carry (the rest of its array is 0).
        double X[2][256];
        bool used[2] = {false, false};
        for (int ch = 0; ch < 6; ch++) {
            double wt = m.w[k][ch];
            if (wt == 0.0)
                continue;
            int g = ch == kAc3LfeChannel ? 0 : s.blk.blksw[ch];
            int end = ch == kAc3LfeChannel ? 7 : s.blk.endmant[ch];
            if (ch != kAc3LfeChannel && s.blk.cplinu && s.blk.chincpl[ch])
                end = s.blk.cplendmant;
            const double* c = s.coeffs[ch];
            double* x = X[g];
            if (!used[g]) {
                std::memset(x, 0, sizeof X[g]);
                used[g] = true;
            }
            mixAdd(x, c, wt, end);
        }
        double* delay = s.mixDelay[k];
        double* pcm = s.mixPcm[k];
        if (used[0] || used[1]) {
            bool add = false;
            for (int g = 0; g < 2; g++) {
                if (!used[g])
                    continue;
                Ac3TransformOverlap(s.tables, X[g], g, delay, pcm, add);
                add = true;
            }
        } else {
            for (int n = 0; n < 256; n++)
                pcm[n] = 2.0 * delay[n];
            std::memset(delay, 0, sizeof s.mixDelay[k]);
        }
    }
    Finish(s, s.mixPcm[0], s.mixPcm[mono ? 0 : 1], s.mixPcm[2], m.surround, out);
}
