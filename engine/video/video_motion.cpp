// Motion vectors of a macroblock (ISO/IEC 13818-2 7.6.3): motion codes,
// residuals, prediction from PMV with wrap-around, dual-prime differentials.
#include "engine/common/status.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_vlc.h"

// Table B.10 with its sign bit; an invalid code gives 0 and EngineStatus 10.
static int DecMotionCode(VideoBitReader& r)
{
    if (BitsPeek(r, 1)) {
        BitsSkip(r, 1);
        return 0;
    }
    uint32_t code = BitsPeek(r, 10);
    if (code < 12) {                                 // below 0000001100: no such code
        EngineSetStatus(kFaultSliceSyntax);
        return 0;
    }
    const VlcEntry& e = VideoVlc().motionCode[code];
    BitsSkip(r, e.length);
    return BitsRead(r, 1) ? -e.value : e.value;
}

// Table B.11.
static int DecDualPrimeDelta(VideoBitReader& r)
{
    if (!BitsRead(r, 1)) return 0;
    return BitsRead(r, 1) ? -1 : 1;
}

int DecMotionDelta(int predictor, int code, int residual, int size, bool fullPel)
{
    int limit = 16 << size;
    int vector = fullPel ? predictor >> 1 : predictor;
    if (code > 0) {
        vector += ((code - 1) << size) + residual + 1;
        if (vector >= limit) vector -= 2 * limit;
    } else if (code < 0) {
        vector -= ((-code - 1) << size) + residual + 1;
        if (vector < -limit) vector += 2 * limit;
    }
    return fullPel ? vector * 2 : vector;
}

void DecMotionVector(int32_t* pmv, int32_t* dmvector, int hSize, int vSize, bool dualPrime, bool scaleVertical,
                     bool fullPel)
{
    VideoBitReader& r = VideoBits();
    // f_code 0 (forbidden) would give a negative size: read as size 0.
    hSize = hSize < 0 ? 0 : hSize;
    vSize = vSize < 0 ? 0 : vSize;
    int code = DecMotionCode(r);                     // motion_code[r][s][0]
    int residual = hSize && code ? int(BitsRead(r, hSize)) : 0;  // motion_residual
    pmv[0] = DecMotionDelta(pmv[0], code, residual, hSize, fullPel);
    if (dualPrime) dmvector[0] = DecDualPrimeDelta(r);
    code = DecMotionCode(r);                         // motion_code[r][s][1]
    residual = vSize && code ? int(BitsRead(r, vSize)) : 0;
    int predictor = scaleVertical ? pmv[1] >> 1 : pmv[1];
    predictor = DecMotionDelta(predictor, code, residual, vSize, fullPel);
    pmv[1] = scaleVertical ? predictor * 2 : predictor;
    if (dualPrime) dmvector[1] = DecDualPrimeDelta(r);
}

void DecReadMotionVectors(VideoMacroblock& mb, int s, int vectorCount, bool fieldFormat, int hSize, int vSize,
                          bool dualPrime, bool scaleVertical)
{
    VideoBitReader& r = VideoBits();
    if (vectorCount == 1) {
        if (fieldFormat && !dualPrime)
            mb.motion_vertical_field_select[0][s] = mb.motion_vertical_field_select[1][s] = int32_t(BitsRead(r, 1));
        DecMotionVector(mb.PMV[0][s], mb.dmvector, hSize, vSize, dualPrime, scaleVertical, false);
        mb.PMV[1][s][0] = mb.PMV[0][s][0];
        mb.PMV[1][s][1] = mb.PMV[0][s][1];
    } else {
        mb.motion_vertical_field_select[0][s] = int32_t(BitsRead(r, 1));
        DecMotionVector(mb.PMV[0][s], mb.dmvector, hSize, vSize, false, scaleVertical, false);
        mb.motion_vertical_field_select[1][s] = int32_t(BitsRead(r, 1));
        DecMotionVector(mb.PMV[1][s], mb.dmvector, hSize, vSize, false, scaleVertical, false);
    }
}

// r(a, m) of the derived vectors: (m a + (a > 0)) >> 1.
static int DualPrimeScale(int a, int m) { return (m * a + (a > 0 ? 1 : 0)) >> 1; }

void DecDualPrimeVectors(int mvx, int mvy, const int32_t dmvector[2], int pictureStructure, int topFieldFirst,
                         int dmv[2][2])
{
    if (pictureStructure == kFramePicture) {
        int m0 = topFieldFirst ? 1 : 3, m1 = topFieldFirst ? 3 : 1;
        dmv[0][0] = DualPrimeScale(mvx, m0) + dmvector[0];
        dmv[0][1] = DualPrimeScale(mvy, m0) + dmvector[1] - 1;
        dmv[1][0] = DualPrimeScale(mvx, m1) + dmvector[0];
        dmv[1][1] = DualPrimeScale(mvy, m1) + dmvector[1] + 1;
    } else {
        dmv[0][0] = DualPrimeScale(mvx, 1) + dmvector[0];
        dmv[0][1] = DualPrimeScale(mvy, 1) + dmvector[1] + (pictureStructure == kTopField ? -1 : 1);
        dmv[1][0] = dmv[0][0];
        dmv[1][1] = dmv[0][1];
    }
}
