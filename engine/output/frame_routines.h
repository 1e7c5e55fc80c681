// Pixel routines of the frame store, reached through one table: line
// interpolation, chroma upsampling, the luminance filter and the rows of the
// packed RGB32, RGB24 and YUY2 conversions (engine/output/frame_convert.h).
//
// Every routine works on one row (or one run of pixels) and exists as a
// portable reference in frame_convert.cpp; processor variants live in
// x86/frame_convert_sse2.cpp and replace table entries only where they
// implement them. The table is chosen once, on first use.
#pragma once

#include <cstdint>

// Processor features a variant needs.
constexpr uint32_t kFrameAccelSse2 = 1u << 0;

struct FrameRoutines {
    // out[i] = (a[i] + b[i]) >> 1, for n bytes.
    void (*AverageRows)(const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
    // out[i] = (a[i] + b[i] + 1) >> 1, for n bytes.
    void (*AverageRowsRounded)(const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
    // One chroma row of (outWidth + 1) / 2 samples to outWidth samples:
    // out[2i] = c[i], out[2i + 1] = (c[i] + c[i + 1]) >> 1, the last sample repeated.
    void (*UpsampleRow)(const uint8_t* c, uint8_t* out, int outWidth);
    // One row of width pixels with full-width chroma rows to B, G, R, 0 (luma less 16).
    void (*Rgb32Row)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width);
    // The same to B, G, R without padding (luma taken as it is).
    void (*Rgb24Row)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width);
    // One row of width pixels with half-width chroma rows to Y0 U Y1 V.
    void (*Yuy2Row)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width);
    // count pixels: clamp((((y * gain + 64) mod 65536) >> 7) + offset) in 16-bit lanes.
    // src and dst may be the same plane.
    void (*AdjustLuminance)(const uint8_t* src, uint8_t* dst, int count, int gain, int offset);
};

// The portable reference routines.
const FrameRoutines& FrameRoutinesReference();
// Replaces the entries that the SSE2 variant implements; false when this
// build has no SSE2 variant.
bool FrameRoutinesSse2(FrameRoutines& table);
// The processor features of this machine that a variant may use.
uint32_t FrameCpuAccel();
// The routines in use: the reference overridden by the variants that accel allows.
// Filled once on first use with FrameCpuAccel(); FrameRoutinesInit chooses again (tests).
const FrameRoutines& ActiveFrameRoutines();
void FrameRoutinesInit(uint32_t accel);

// Plane-level helpers built on the active routines.
// Fills the odd lines of a plane by averaging the even lines around them
// (truncated); an odd line without a line below copies the line above.
void InterpolateOddLines(uint8_t* plane, int width, int height);
