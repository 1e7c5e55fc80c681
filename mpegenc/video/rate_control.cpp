// Rate control in the manner of MPEG-2 Test Model 5 (group budget, picture
// targets from complexity weights, macroblock quantisers from a virtual
// buffer modulated by spatial activity) over a model of the decoder's video
// buffering verifier: vbv_delay, limits on each picture's size, stuffing of
// pictures that came out too small, counts of overflows and underflows.
#include <algorithm>
#include <cmath>

#include "mpegenc/video/encoder_state.h"

namespace {

RateControlState& Rc() { return EncState().rc; }
double Bits() { return BitWriterCount(EncBits()); }

int32_t InitialWeight(double factor) { return int32_t(std::floor(factor * MpegEncConfig().BitRate / 115.0 + 0.5)); }

// Variance of an 8x8 block from its sum and sum of squares.
double BlockVariance(int sum, int squares)
{
    const double mean = sum / 64.0;
    return squares / 64.0 - mean * mean;
}

// 1 + the smallest variance of the macroblock's luminance blocks (frame
// blocks, and for interlaced sequences the field blocks too).
double MacroblockActivity(const EncDsp& dsp, const uint8_t* mb, int stride, bool fields)
{
    double smallest = 1e30;
    // Frame blocks: the top and bottom 8 rows; field blocks: the 8 rows of each parity.
    const int pairs = fields ? 4 : 2;
    for (int k = 0; k < pairs; k++) {
        int sums[2], squares[2];
        if (k < 2) dsp.moments(mb + 8 * k * stride, stride, sums, squares);
        else dsp.moments(mb + (k - 2) * stride, 2 * stride, sums, squares);
        for (int half = 0; half < 2; half++) smallest = std::min(smallest, BlockVariance(sums[half], squares[half]));
    }
    return double(1.0f + float(smallest));
}

// Counts a violation once per picture counter value.
void CountOnce(int32_t& count, int32_t& countedAt)
{
    if (MpegEncConfig().VbvDelayUnknown) return;
    const int32_t counter = Rc().pictureCounter;
    if (countedAt == counter) return;
    count++;
    countedAt = counter;
}

}  // namespace

void RateCtlInit()
{
    const MpegEncSettings& s = MpegEncConfig();
    RateControlState& rc = Rc();
    rc = RateControlState{};
    rc.r = int32_t(std::floor(2.0 * s.BitRate / s.FrameRate + 0.5));
    rc.Xi = InitialWeight(160);
    rc.Xp = InitialWeight(60);
    rc.Xb = InitialWeight(42);
    // The virtual buffers start once per sequence.
    rc.d0i = int32_t(std::floor(rc.r * 10.0 / 31.0 + 0.5));
    rc.d0p = rc.d0b = 0;
    rc.bufferTime = s.VbvBufferSize * 16384.0 * 90000.0 / s.BitRate;
}

void RateCtlInitGop(int np, int nb)
{
    RateControlState& rc = Rc();
    const MpegEncSettings& s = MpegEncConfig();
    if (rc.R > 0) rc.R = 0;
    rc.R += std::floor((1 + np + nb) * s.BitRate / s.FrameRate + 0.5);
    rc.Np = np;
    rc.Nb = nb;
}

void RateCtlSetRemaining(int np, int nb)
{
    RateControlState& rc = Rc();
    const MpegEncSettings& s = MpegEncConfig();
    rc.Np = np;
    rc.Nb = nb;
    rc.R = std::min(rc.R, std::floor((np + nb) * s.BitRate / s.FrameRate + 0.5));
}

void RateCtlVbvDelay(double bitsAfterStartCode)
{
    const MpegEncSettings& s = MpegEncConfig();
    MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    const double R = s.BitRate;
    // The decoder buffer starts seven eighths full; later pictures are
    // decoded one decoding-time step (from the time stamps) apart.
    double delay = double(st.dts - st.previousDts) / 300.0;
    if (rc.decodingTime == 0) delay = (s.VbvBufferSize * 16384.0 * 7.0 / 8.0) * 90000.0 / R;
    if (rc.decodingTime < rc.endOfPictureBits * 90000.0 / R) CountOnce(st.vbvUnderflows, rc.underflowCountedAt);
    rc.decodingTime += delay;
    rc.pictureCounter++;
    if (std::floor(rc.decodingTime - rc.endOfPictureBits * 90000.0 / R) > rc.bufferTime)
        CountOnce(st.vbvOverflows, rc.overflowCountedAt);
    double vbvDelay = std::floor(rc.decodingTime - bitsAfterStartCode * 90000.0 / R);
    rc.Tmin = std::max(0.0, 8.0 * std::floor((((vbvDelay - rc.bufferTime) / 90000.0 + 0.1) * R + 7.0) / 8.0));
    rc.Tmax = 8.0 * std::floor((rc.decodingTime / 90000.0 * R - bitsAfterStartCode) / 8.0) - 200.0;
    if (vbvDelay < 0) {
        CountOnce(st.vbvUnderflows, rc.underflowCountedAt);
        vbvDelay = 0;
    } else if (vbvDelay > 65535) {
        CountOnce(st.vbvOverflows, rc.overflowCountedAt);
        vbvDelay = 65535;
    }
    MpegEncConfig().VbvDelay = int32_t(vbvDelay);
}

void RateCtlInitPicture(const uint8_t* sourceY)
{
    MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    // The limits belong to this picture: its start code follows at the next byte.
    RateCtlVbvDelay(std::ceil(Bits() / 8.0) * 8.0 + 32.0);
    if (rc.Xi == 0) rc.Xi = InitialWeight(160);
    if (rc.Xp == 0) rc.Xp = InitialWeight(60);
    if (rc.Xb == 0) rc.Xb = InitialWeight(42);
    switch (st.pictureType) {
    case kPictureI:
        rc.T = std::floor(float(rc.R) / (1.0f + float(rc.Np) * float(rc.Xp) / (float(rc.Xi) * 1.0f) +
                                         float(rc.Nb) * float(rc.Xb) / (float(rc.Xi) * 1.4f)) +
                          0.5f);
        rc.d = rc.d0i;
        break;
    case kPictureP:
        rc.T = std::floor(rc.R / (rc.Np + rc.Nb * rc.Xb * 1.0 / (rc.Xp * 1.4) + 0.01) + 0.5);
        rc.d = rc.d0p;
        break;
    default:
        rc.T = std::floor(rc.R / (rc.Nb + rc.Np * rc.Xp * 1.4 / (rc.Xb * 1.0) + 0.01) + 0.5);
        rc.d = rc.d0b;
        break;
    }
    rc.T = std::max(std::min(rc.T, rc.Tmax), rc.Tmin);
    rc.S = Bits();
    rc.activitySum = 0;
    rc.quantSum = 0;
    const bool fields = MpegEncConfig().ProgressiveSequence == 0;
    for (int j = 0; j < st.mbHeight; j++)
        for (int i = 0; i < st.mbWidth; i++)
            st.mbInfo[size_t(j) * st.mbWidth + i].activity =
                MacroblockActivity(st.dsp, sourceY + 16 * j * st.codedWidth + 16 * i, st.codedWidth, fields);
}

int RateCtlStartMacroblocks()
{
    RateControlState& rc = Rc();
    rc.startQuant = std::clamp(2 * int(std::floor(rc.d * 31.0 / rc.r + 0.5)), 2, 62);
    return rc.startQuant;
}

int RateCtlMacroblockQuant(int k)
{
    const MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    const double dj = rc.d + (Bits() - rc.S) - k * (rc.T / st.mbCount);
    const double Qj = dj * 31.0 / rc.r;
    const double a = st.mbInfo[size_t(k)].activity;
    rc.activitySum += a;
    const float N = float(2.0 * a + rc.averageActivity) / float(a + 2.0 * rc.averageActivity);
    int mquant = std::clamp(2 * int(std::floor(Qj * N + 0.5)), 2, 62);
    if (mquant >= 8 && std::abs(mquant - rc.startQuant) <= 4) mquant = rc.startQuant;
    rc.quantSum += mquant;
    return mquant;
}

void RateCtlUpdatePicture()
{
    MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    BitWriter& w = EncBits();
    const double X = Bits() - rc.S;
    if (X < rc.Tmin) {
        const int words = int(std::ceil((rc.Tmin - X) / 32.0));
        for (int n = 0; n < words; n++) BitWriterPut(w, 0, 32);
        BitWriterAlign(w);
    }
    rc.S = Bits() - rc.S;  // from here on the picture's size, stuffing included
    const double S = rc.S;
    rc.R -= S;
    rc.d = rc.d + S - rc.T;
    rc.averageActivity = rc.activitySum / st.mbCount;
    const int32_t weight = int32_t(std::floor(S * (0.5 * rc.quantSum / st.mbCount) + 0.5));
    switch (st.pictureType) {
    case kPictureI:
        rc.Xi = weight;
        rc.d0i = int32_t(rc.d);
        break;
    case kPictureP:
        rc.Xp = weight;
        rc.d0p = int32_t(rc.d);
        rc.Np--;
        break;
    default:
        rc.Xb = weight;
        rc.d0b = int32_t(rc.d);
        rc.Nb--;
        break;
    }
    // The next picture's VBV checks see every bit of this one, stuffing included.
    rc.endOfPictureBits = std::ceil(Bits() / 8.0) * 8.0;
}
