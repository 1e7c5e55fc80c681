// The picture loop: which picture comes next in coding order (I0 P3 B1 B2
// P6 B4 B5 ... with an I-picture at every 15th display number), groups of
// pictures and repeated sequence headers, the per-picture pipeline, time
// stamps and the hand-over of each coded picture to the unit sink.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "mpegenc/video/encoder_state.h"

namespace {

constexpr int N = kEncGopSize;
constexpr int M = kEncAnchorDistance;

// What the next picture in coding order is.
struct PicturePlan {
    int type;
    int display;   // f
    int distance;  // display distance from the anchor before it
    int slot;      // ring slot holding it
};

PicturePlan NextPicture()
{
    const MpegEncState& st = EncState();
    if (st.pendingB < st.lastAnchor) {
        const int f = st.pendingB;
        return {kPictureB, f, f - st.prevAnchor, f - st.prevAnchor - 1};
    }
    const int distance = st.lastAnchor < 0 ? 1 : std::min(st.ringFill, M);
    const int f = st.lastAnchor + distance;
    return {f % N == 0 ? kPictureI : kPictureP, f, distance, distance - 1};
}

// 3:2 pulldown: (top_field_first, repeat_first_field) of display picture f;
// progressive_frame equals repeat_first_field.
void PulldownFlags(int f, int* tff, int* rff)
{
    static constexpr int kTff[4] = {1, 0, 0, 1}, kRff[4] = {1, 0, 1, 0};
    *tff = kTff[f % 4];
    *rff = kRff[f % 4];
}

// Presentation time of display picture f, 27 MHz ticks, one frame (or under
// pulldown two fields) after the first decoding time. Under pulldown every
// picture lasts two fields plus its repeated field.
int64_t PresentationTicks(int f)
{
    const MpegEncSettings& s = MpegEncConfig();
    if (!s.Pulldown)
        return int64_t(std::llround((f + 1) * 27000000.0 / EncCodedFrameRate(s.FrameRateCode)));
    const int64_t fields = 5 * int64_t(f / 2) + ((f & 1) ? 3 : 0);  // fields shown before picture f
    return (fields + 2) * kPulldownFieldTicks;
}

// Decoding time of coded picture i: the presentation time of display picture i - 1.
int64_t DecodingTicks(int i) { return i == 0 ? 0 : PresentationTicks(i - 1); }

void RotateAnchors(MpegEncState& st)
{
    std::swap(st.oldRef, st.newRef);
    std::swap(st.oldOrg, st.newOrg);
}

void StartUnitWithHeaders(MpegEncState& st)
{
    BitWriterAlign(EncBits());
    st.unitStartBytes = std::ceil(BitWriterCount(EncBits()) / 8);
    st.headersCounted = true;
    EncWriteSequenceHeader();
    if (MpegEncConfig().StreamKind != 1) {
        EncWriteSequenceExtension();
        EncWriteSequenceDisplayExtension();
    }
}

// An I-picture opens a group: budget, repeated sequence header, GOP header.
void StartGroup(MpegEncState& st, const PicturePlan& plan)
{
    const MpegEncSettings& s = MpegEncConfig();
    const int first = plan.display == 0 ? 0 : st.lastAnchor + 1;
    st.groupFirst = first;
    // I-pictures fall on multiples of N, which are multiples of M: a group
    // always opens with a full anchor distance (or the first picture).
    const int n = std::min(plan.display == 0 ? N - (M - 1) : N, std::max(1, s.FrameLimit - first));
    const int np = plan.display == 0 ? (n + 2 * (M - 1)) / M - 1 : (n + M - 1) / M - 1;
    RateCtlInitGop(np, n - np - 1);
    if (plan.display > 0)
        StartUnitWithHeaders(st);
    EncWriteGopHeader(first, plan.display == 0 ? 1 : 0);
}

void UseRanges(MpegEncState& st, const PicturePlan& plan)
{
    const MotionRange& m = st.ranges[std::clamp(plan.distance, 1, M)];
    st.fCode[0][0] = st.fCode[0][1] = st.fCode[1][0] = st.fCode[1][1] = 15;
    if (plan.type == kPictureI)
        return;
    st.fCode[0][0] = m.forwardHorFCode;
    st.fCode[0][1] = m.forwardVertFCode;
    st.horRange[0] = m.forwardHorRange;
    st.vertRange[0] = m.forwardVertRange;
    if (plan.type != kPictureB)
        return;
    st.fCode[1][0] = m.backwardHorFCode;
    st.fCode[1][1] = m.backwardVertFCode;
    st.horRange[1] = m.backwardHorRange;
    st.vertRange[1] = m.backwardVertRange;
}

void SetPictureFlags(MpegEncState& st, int f)
{
    const MpegEncSettings& s = MpegEncConfig();
    if (!s.Pulldown) {
        st.topFieldFirst = s.TopFieldFirst;
        st.repeatFirstField = s.RepeatFirstField;
        st.progressiveFrame = s.ProgressiveFrame;
        return;
    }
    PulldownFlags(f, &st.topFieldFirst, &st.repeatFirstField);
    st.progressiveFrame = st.repeatFirstField;
}

int Fail(int f)
{
    char text[80];
    std::snprintf(text, sizeof text, "MPEGEnc: Video encoding error at frame %d.", f);
    HostShowError(text);
    MpegEncFree();
    return 0;
}

// Moves the ring and anchor bookkeeping past the picture just read.
void AdvanceOrder(MpegEncState& st, const PicturePlan& plan)
{
    if (plan.type == kPictureB) {
        st.pendingB++;
        return;
    }
    st.ringFill -= plan.distance;
    st.prevAnchor = st.lastAnchor;
    st.lastAnchor = plan.display;
    st.pendingB = st.prevAnchor + 1;
}

// Codes the planned picture and hands its unit to the sink.
int CodePicture(MpegEncState& st, const PicturePlan& plan)
{
    const bool anchor = plan.type != kPictureB;
    if (anchor) {
        RotateAnchors(st);
        if (plan.type == kPictureI)
            StartGroup(st, plan);
        else if (plan.distance < M)
            RateCtlSetRemaining(1, plan.distance - 1);
    }
    st.pictureType = plan.type;
    st.displayNumber = plan.display;
    st.temporalReference = plan.display - st.groupFirst;
    UseRanges(st, plan);
    SetPictureFlags(st, plan.display);
    EncFrame& cur = anchor ? st.newOrg : st.auxOrg;
    const EncFrame& recon = anchor ? st.newRef : st.aux;
    if (!MpegEncReadFrame(cur, plan.slot))
        return Fail(plan.display);
    if (anchor)
        EncComputeBlockSums(cur);
    AdvanceOrder(st, plan);
    EncMotionEstimate(cur);
    EncPredictPicture(st.oldRef, st.newRef, st.pred);
    if (!st.headersCounted)
        st.unitStartBytes = std::ceil(BitWriterCount(EncBits()) / 8);
    st.previousDts = st.dts;
    st.dts = DecodingTicks(st.pictureIndex);
    st.nextDts = DecodingTicks(st.pictureIndex + 1);
    st.pts = PresentationTicks(plan.display);
    if (!EncCodeSlices(cur, recon))
        return Fail(plan.display);
    VideoUnit unit;
    unit.length = uint32_t(std::ceil(BitWriterCount(EncBits()) / 8) - st.unitStartBytes);
    unit.pictureType = plan.type;
    unit.dts = st.dts;
    unit.pts = st.pts;
    st.headersCounted = false;
    st.pictureIndex++;
    if (st.sink && !st.sink(st.sinkContext, unit))
        return 0;
    return 1;
}

}  // namespace

int MpegEncEncodeFrame()
{
    MpegEncState& st = EncState();
    if (!st.ready)
        return 0;
    if (EncBits().full) {
        MpegEncFree();
        HostShowError("MPEGEnc: The coded video waiting for the multiplexer filled its buffer.");
        return 0;
    }
    const PicturePlan plan = NextPicture();
    if (plan.type != kPictureB && st.ringFill == 0)
        return 1;  // nothing waiting
    return CodePicture(st, plan);
}

int MpegEncFeedPicture(const EncPicture& picture)
{
    MpegEncState& st = EncState();
    if (!st.ready || !MpegEncPutFrame(picture, st.picturesFed))
        return 0;
    const int n = st.picturesFed++;
    if (n == 0)
        return MpegEncEncodeFrame();
    if (n % M != 0)
        return 1;
    for (int k = 0; k < M; k++)
        if (!MpegEncEncodeFrame())
            return 0;
    return 1;
}

int MpegEncFinish()
{
    MpegEncState& st = EncState();
    if (!st.ready)
        return 1;
    // Pictures put after the last anchor are coded too: the last becomes an
    // anchor, the others B-pictures before it.
    bool coded = true;
    while (coded && st.ready && (st.ringFill > 0 || st.pendingB < st.lastAnchor))
        coded = MpegEncEncodeFrame() != 0;
    if (st.ready)
        EncWriteSequenceEnd();
    MpegEncFree();
    char text[64];
    if (st.vbvOverflows) {
        std::snprintf(text, sizeof text, "Warning VBV delay overflows = %d", st.vbvOverflows);
        HostLogWarning(text);
    }
    if (st.vbvUnderflows) {
        std::snprintf(text, sizeof text, "Warning VBV delay underflows = %d", st.vbvUnderflows);
        HostLogWarning(text);
    }
    if (st.rc.oversizedPictures) {
        std::snprintf(text, sizeof text, "Warning VBV buffer: %d pictures larger than it allows",
                      st.rc.oversizedPictures);
        HostLogWarning(text);
    }
    HostLogInfo("Video encoding done.");
    return coded ? 1 : 0;
}
