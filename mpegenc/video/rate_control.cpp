// Rate control in the manner of MPEG-2 Test Model 5 (group budget, picture
// targets from complexity weights, macroblock quantisers from a virtual
// buffer modulated by spatial activity) over a model of the decoder's video
// buffering verifier: vbv_delay, limits on each picture's size, stuffing of
// pictures that came out too small, counts of overflows and underflows.
#include <algorithm>
#include <cmath>
#include <utility>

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
        if (k < 2)
            dsp.moments(mb + 8 * k * stride, stride, sums, squares);
        else
            dsp.moments(mb + (k - 2) * stride, 2 * stride, sums, squares);
        for (int half = 0; half < 2; half++)
            smallest = std::min(smallest, BlockVariance(sums[half], squares[half]));
    }
    return double(1.0f + float(smallest));
}

// Counts a violation once per picture counter value.
void CountOnce(int32_t& count, int32_t& countedAt)
{
    if (MpegEncConfig().VbvDelayUnknown)
        return;
    const int32_t counter = Rc().pictureCounter;
    if (countedAt == counter)
        return;
    count++;
    countedAt = counter;
}

// Bits a macroblock still takes when its coefficients are dropped: in an
// I-picture six DC differences (at most 20 bits each with its end of block)
// besides its type; in a P- or B-picture a skip, except the first and last
// macroblock of a slice, which send a zero vector.
constexpr int32_t kIntraFloorBits = 6 * 20 + 16;
constexpr int32_t kSkipFloorBits = 1;
constexpr int32_t kSliceEdgeBits = 2 * 16;
// What an I-picture of DC coefficients alone takes per macroblock, about.
constexpr int32_t kNextIntraBits = 64;
// A slice header with its byte alignment.
constexpr int32_t kSliceHeaderBits = 32 + 5 + 1 + 7;
// Room kept below the top of the decoder buffer for the model's rounding to
// whole bytes and ticks.
constexpr double kTminMarginBits = 2048;
// The quantiser floor falls while the projected picture stays below this
// share of its limit.
constexpr double kFloorReleaseShare = 0.8;
// The smallest guard kept above the reserve for the macroblock about to be coded.
constexpr double kMinimumGuardBits = 1024;

// The headers before the first slice of a group's I-picture, at most:
// sequence header with both matrices, extensions, group, picture and the
// SVCD scan information.
constexpr double kIntraHeaderBits = 4096;

// reserve[k]: the bits the macroblocks from k on need at the least.
void ComputeReserve(const MpegEncState& st, std::vector<int32_t>& reserve)
{
    const bool intra = st.pictureType == kPictureI;
    reserve[size_t(st.mbCount)] = 0;
    for (int k = st.mbCount - 1; k >= 0; k--)
        reserve[size_t(k)] = reserve[size_t(k) + 1] + (intra ? kIntraFloorBits : kSkipFloorBits) +
                             (k % st.mbWidth == 0 ? kSliceHeaderBits + (intra ? 0 : kSliceEdgeBits) : 0);
}

}  // namespace

double MpegEncSmallestIntraBits(int width, int height)
{
    const int mbWidth = (width + 15) / 16, mbHeight = (height + 15) / 16;
    return double(mbWidth) * mbHeight * kIntraFloorBits + double(mbHeight) * kSliceHeaderBits + kIntraHeaderBits;
}

void RateCtlInit()
{
    const MpegEncSettings& s = MpegEncConfig();
    RateControlState& rc = Rc();
    std::vector<int32_t> reserve = std::move(rc.reserve);
    std::vector<double> mbStartBits = std::move(rc.mbStartBits);
    rc = RateControlState{};
    rc.reserve = std::move(reserve);
    rc.mbStartBits = std::move(mbStartBits);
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
    // Bits a group left unused are still in the decoder buffer: the next
    // group spends them (a deficit carries over likewise), so that the
    // pictures use what the constant rate delivers instead of stuffing.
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
    // The decoder buffer starts seven eighths full (or as full as the start
    // delay lets it become); later pictures are
    // decoded one decoding-time step (from the time stamps) apart.
    double delay = double(st.dts - st.previousDts) / 300.0;
    if (rc.decodingTime == 0) {
        delay = (s.VbvBufferSize * 16384.0 * 7.0 / 8.0) * 90000.0 / R;
        // A multiplexer that decodes the first picture sooner sets the pace of every later one.
        if (s.VbvStartDelay > 0)
            delay = std::min(delay, s.VbvStartDelay * 90000.0);
    }
    if (rc.decodingTime < rc.endOfPictureBits * 90000.0 / R)
        CountOnce(st.vbvUnderflows, rc.underflowCountedAt);
    rc.decodingTime += delay;
    rc.pictureCounter++;
    if (std::floor(rc.decodingTime - rc.endOfPictureBits * 90000.0 / R) > rc.bufferTime)
        CountOnce(st.vbvOverflows, rc.overflowCountedAt);
    double vbvDelay = std::floor(rc.decodingTime - bitsAfterStartCode * 90000.0 / R);
    // The smallest picture that keeps the buffer from overflowing before the
    // next picture is decoded (and the next vbv_delay within its 16 bits):
    // the bits of this one against what arrives until then.
    const double nextStep = double(st.nextDts - st.dts) / 300.0;
    const double fullTime = std::min(rc.bufferTime, 65535.0);
    rc.Tmin = std::max(0.0, 8.0 * std::ceil(((vbvDelay + nextStep - fullTime) / 90000.0 * R + kTminMarginBits) / 8.0));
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
    if (rc.Xi == 0)
        rc.Xi = InitialWeight(160);
    if (rc.Xp == 0)
        rc.Xp = InitialWeight(60);
    if (rc.Xb == 0)
        rc.Xb = InitialWeight(42);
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
    // Tmax counts from the picture's start code, S from just before it.
    rc.pictureLimit = rc.Tmax;
    // A P- or B-picture also leaves room for the I-picture that opens the next
    // group: the bits that arrive until then must cover the pictures between
    // at their least and the I-picture at least with its DC coefficients.
    if (st.pictureType != kPictureI) {
        const int toCome = rc.Np + rc.Nb;  // this picture included
        const double perPicture = MpegEncConfig().BitRate / MpegEncConfig().FrameRate;
        const double smallest = st.mbHeight * (kSliceHeaderBits + kSliceEdgeBits) + st.mbCount * kSkipFloorBits;
        rc.pictureLimit += std::min(0.0, toCome * perPicture - (toCome - 1) * smallest - st.mbCount * kNextIntraBits);
    }
    rc.previousMbBits = rc.S;
    rc.largestMb = 0;
    rc.quantFloor = 2;
    rc.dropping = false;
    if (rc.reserve.size() == size_t(st.mbCount) + 1)
        ComputeReserve(st, rc.reserve);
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

// Holds the picture inside the limit. Once a row of macroblocks is coded,
// the pace of the last row projects the picture's size: while the projection
// passes the limit, the lowest quantiser allowed for the rest of the picture
// rises a step per macroblock, and it falls back a step while the projection
// stays well below the limit (the pace follows the quantiser, so the floor
// settles where the picture fits). Once the bits so far and the reserve of
// the macroblocks left leave less than about two macroblocks of room, the
// macroblocks left lose their coefficients.
void GuardPictureLimit(int k)
{
    const MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    const double now = Bits();
    if (k > 0)
        rc.largestMb = std::max(rc.largestMb, now - rc.previousMbBits);
    rc.previousMbBits = now;
    if (rc.dropping || rc.reserve.size() != size_t(st.mbCount) + 1 || rc.mbStartBits.size() != size_t(st.mbCount))
        return;
    rc.mbStartBits[size_t(k)] = now;
    const double used = now - rc.S;
    const double guard = std::max(kMinimumGuardBits, 2.0 * rc.largestMb);
    if (used + rc.reserve[size_t(k)] + guard > rc.pictureLimit) {
        rc.dropping = true;
        rc.quantFloor = 62;
        return;
    }
    if (k < st.mbWidth)
        return;
    const double pace = (now - rc.mbStartBits[size_t(k - st.mbWidth)]) / st.mbWidth;
    const double projected = used + pace * (st.mbCount - k);
    if (projected > rc.pictureLimit)
        rc.quantFloor = std::min(62, rc.quantFloor + 2);
    else if (projected < kFloorReleaseShare * rc.pictureLimit)
        rc.quantFloor = std::max(2, rc.quantFloor - 2);
}

int RateCtlMacroblockQuant(int k)
{
    const MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    GuardPictureLimit(k);
    const double dj = rc.d + (Bits() - rc.S) - k * (rc.T / st.mbCount);
    const double Qj = dj * 31.0 / rc.r;
    const double a = st.mbInfo[size_t(k)].activity;
    rc.activitySum += a;
    const float N = float(2.0 * a + rc.averageActivity) / float(a + 2.0 * rc.averageActivity);
    int mquant = std::clamp(2 * int(std::floor(Qj * N + 0.5)), 2, 62);
    if (mquant >= 8 && std::abs(mquant - rc.startQuant) <= 4)
        mquant = rc.startQuant;
    mquant = std::max(mquant, rc.quantFloor);
    rc.quantSum += mquant;
    return mquant;
}

bool RateCtlDropCoefficients() { return Rc().dropping; }

void RateCtlUpdatePicture()
{
    MpegEncState& st = EncState();
    RateControlState& rc = Rc();
    BitWriter& w = EncBits();
    const double X = Bits() - rc.S;
    if (X > rc.pictureLimit)
        rc.oversizedPictures++;
    if (X < rc.Tmin) {
        const int words = int(std::ceil((rc.Tmin - X) / 32.0));
        for (int n = 0; n < words; n++)
            BitWriterPut(w, 0, 32);
        BitWriterAlign(w);
    }
    rc.coded = X;
    rc.S = Bits() - rc.S;  // from here on the picture's size, stuffing included
    rc.R -= rc.S;
    // The virtual buffer and the complexity follow the coded bits: the zeros
    // that only keep the decoder buffer from overflowing say nothing about
    // how hard the picture was, and counting them held the quantiser coarse.
    rc.d = rc.d + X - rc.T;
    rc.averageActivity = rc.activitySum / st.mbCount;
    const int32_t weight = int32_t(std::floor(X * (0.5 * rc.quantSum / st.mbCount) + 0.5));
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
