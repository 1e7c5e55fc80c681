// Internal interfaces between the stages of the video decoder.
#pragma once

#include <cstdint>

#include "engine/common/engine_state.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_dsp.h"

// Scans: position in the block's coefficient order -> raster index.
extern const uint8_t kZigZagScan[64];
extern const uint8_t kAlternateScan[64];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order

// Slices of one picture (video_slice.cpp); sets lastMacroblockDone when the
// picture's last macroblock was reached.
void DecDecodePictureData();

// Motion vector arithmetic: the new vector from its predictor, motion_code
// and motion_residual, wrapped into the range of f_code (size = f_code - 1);
// MPEG-1 full-sample vectors keep the predictor in half samples.
inline int DecMotionDelta(int predictor, int code, int residual, int size, bool fullPel)
{
    int limit = 16 << size;
    int vector = fullPel ? predictor >> 1 : predictor;
    if (code > 0) {
        vector += ((code - 1) << size) + residual + 1;
        if (vector >= limit)
            vector -= 2 * limit;
    } else if (code < 0) {
        vector -= ((-code - 1) << size) + residual + 1;
        if (vector < -limit)
            vector += 2 * limit;
    }
    return fullPel ? vector * 2 : vector;
}
// The derived vectors of dual-prime prediction (video_motion.cpp).
void DecDualPrimeVectors(int mvx, int mvy, const int32_t dmvector[2], int pictureStructure, int topFieldFirst,
                         int dmv[2][2]);

// Routines chosen by IdctChoice.
struct VideoRoutines {
    int idctChoice = kIdctAp922;
    void (*idct)(int16_t*) = nullptr;
    bool byteAverage = false;  // prediction family: false exact, true byte-average
};
VideoRoutines& VideoActiveRoutines();

// What reconstruction needs of one picture, taken once before its slices:
// the prediction routines of the family in force and the block writers.
struct VideoPictureRoutines {
    const PredictFn (*predict)[8];  // [0] 16 wide, [1] 8 wide, by routine index
    BlockWriteFn intraWrite;        // transform (when fused) and put with the 128 offset
    BlockWriteFn addWrite;          // transform (when fused) and add to the prediction
    IdctFn idct;                    // null: the writers transform (and clear) themselves
    BlockPairWriteFn intraPair;     // when fused: intraWrite / addWrite of two blocks at once
    BlockPairWriteFn addPair;
};
VideoPictureRoutines DecPictureRoutines();

// Reconstruction of the macroblock at (x, y) (luminance samples, in the
// picture's own rows) into the current picture (video_mc.cpp). Clears the
// coefficient blocks it used.
void DecReconstructMacroblock(const VideoPictureRoutines& routines, const VideoMacroblock& mb, int x, int y);
