// Reading the motion vectors of a macroblock (ISO/IEC 13818-2 7.6.3): motion
// codes, residuals and dual-prime differentials, with the prediction from
// PMV (DecMotionDelta, video_internal.h). Inline: the macroblock decoder keeps
// its reader in registers (engine/video/video_slice_bits.h).
#pragma once

#include "engine/common/status.h"
#include "engine/video/video_internal.h"
#include "engine/video/video_slice_bits.h"
#include "engine/video/video_vlc.h"

// Table B.10 with its sign bit; an invalid code gives 0 and EngineStatus 10.
[[gnu::always_inline]] inline int DecMotionCode(SliceBits& b, const VideoVlcTables& vlc)
{
    b.Refill();
    if (b.Peek(1)) {
        b.Skip(1);
        return 0;
    }
    uint32_t code = b.Peek(10);
    if (code < 12) {  // below 0000001100: no such code
        EngineSetStatus(kFaultSliceSyntax);
        return 0;
    }
    const VlcEntry& e = vlc.motionCode[code];
    const bool negative = (b.window << e.length) >> 63;
    b.Skip(e.length + 1u);
    return negative ? -e.value : e.value;
}

// Table B.11.
[[gnu::always_inline]] inline int DecDualPrimeDelta(SliceBits& b)
{
    b.Refill();
    if (!b.Peek(1)) {
        b.Skip(1);
        return 0;
    }
    const int value = b.Peek(2) & 1 ? -1 : 1;
    b.Skip(2);
    return value;
}

// One motion vector: pmv updated from its horizontal and vertical codes.
[[gnu::always_inline]] inline void DecMotionVector(SliceBits& b, const VideoVlcTables& vlc, int32_t* pmv,
                                                   int32_t* dmvector, int hSize, int vSize, bool dualPrime,
                                                   bool scaleVertical, bool fullPel)
{
    // f_code 0 (forbidden) would give a negative size: read as size 0.
    hSize = hSize < 0 ? 0 : hSize;
    vSize = vSize < 0 ? 0 : vSize;
    int code = DecMotionCode(b, vlc);                                 // motion_code[r][s][0]
    int residual = hSize && code ? int(b.Read(uint32_t(hSize))) : 0;  // motion_residual
    pmv[0] = DecMotionDelta(pmv[0], code, residual, hSize, fullPel);
    if (dualPrime)
        dmvector[0] = DecDualPrimeDelta(b);
    code = DecMotionCode(b, vlc);  // motion_code[r][s][1]
    residual = vSize && code ? int(b.Read(uint32_t(vSize))) : 0;
    int predictor = scaleVertical ? pmv[1] >> 1 : pmv[1];
    predictor = DecMotionDelta(predictor, code, residual, vSize, fullPel);
    pmv[1] = scaleVertical ? predictor * 2 : predictor;
    if (dualPrime)
        dmvector[1] = DecDualPrimeDelta(b);
}

// The vectors of direction s (0 forward, 1 backward) of an MPEG-2 macroblock.
[[gnu::always_inline]] inline void DecReadMotionVectors(SliceBits& b, const VideoVlcTables& vlc, VideoMacroblock& mb,
                                                        int s, int vectorCount, bool fieldFormat, int hSize, int vSize,
                                                        bool dualPrime, bool scaleVertical)
{
    if (vectorCount == 1) {
        if (fieldFormat && !dualPrime)
            mb.motion_vertical_field_select[0][s] = mb.motion_vertical_field_select[1][s] = int32_t(b.Read(1));
        DecMotionVector(b, vlc, mb.PMV[0][s], mb.dmvector, hSize, vSize, dualPrime, scaleVertical, false);
        mb.PMV[1][s][0] = mb.PMV[0][s][0];
        mb.PMV[1][s][1] = mb.PMV[0][s][1];
    } else {
        mb.motion_vertical_field_select[0][s] = int32_t(b.Read(1));
        DecMotionVector(b, vlc, mb.PMV[0][s], mb.dmvector, hSize, vSize, false, scaleVertical, false);
        mb.motion_vertical_field_select[1][s] = int32_t(b.Read(1));
        DecMotionVector(b, vlc, mb.PMV[1][s], mb.dmvector, hSize, vSize, false, scaleVertical, false);
    }
}
