// Internal interfaces between the stages of the video decoder.
#pragma once

#include <cstdint>

#include "engine/video/video.h"
#include "engine/video/video_bits.h"

// Scans: position in the block's coefficient order -> raster index.
extern const uint8_t kZigZagScan[64];
extern const uint8_t kAlternateScan[64];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order


// Slices of one picture (video_slice.cpp).
void DecDecodePictureData();

// Motion vectors (video_motion.cpp). Each reads from the decoder's bit reader.
void DecReadMotionVectors(VideoMacroblock& mb, int s, int vectorCount, bool fieldFormat, int hSize, int vSize,
                          bool dualPrime, bool scaleVertical);
void DecMotionVector(int32_t* pmv, int32_t* dmvector, int hSize, int vSize, bool dualPrime, bool scaleVertical,
                     bool fullPel);
// Motion vector arithmetic (also used by tests).
int DecMotionDelta(int predictor, int code, int residual, int size, bool fullPel);
void DecDualPrimeVectors(int mvx, int mvy, const int32_t dmvector[2], int pictureStructure, int topFieldFirst,
                         int dmv[2][2]);

// Reconstruction of one macroblock into the current picture (video_mc.cpp).
void DecReconstructMacroblock(const VideoMacroblock& mb);
// Writes the residual blocks of a macroblock at (x, y) whose bits are set in
// pattern (block 0 in the highest of blockCount bits) (video_mc.cpp).
void DecAddBlocks(int blockCount, int x, int y, int dctType, bool add, int pattern);

// Routines chosen by IdctChoice.
struct VideoRoutines {
    int idctChoice = 1;
    void (*idct)(int16_t*) = nullptr;
    bool byteAverage = false;  // prediction family: false exact, true byte-average
};
VideoRoutines& VideoActiveRoutines();
