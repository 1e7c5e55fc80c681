// Pixel routines of the frame store, reached through one table: line
// interpolation, chroma upsampling, the luminance filter and the rows of the
// packed RGB32, RGB24 and YUY2 conversions (engine/output/frame_convert.h).
//
// Every routine works on one row (or one run of pixels) and exists as a
// portable reference in frame_convert.cpp; processor variants live in
// x86/frame_convert_sse2.cpp and replace table entries only where they
// implement them, when the processor has their instructions
// (platform/cpu_features.h). The table in use is chosen once, on first use.
#pragma once

#include <cstdint>

struct FrameRoutines {
    // out[i] = (a[i] + b[i]) >> 1, for n bytes.
    void (*AverageRows)(const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
    // out[i] = (a[i] + b[i] + 1) >> 1, for n bytes.
    void (*AverageRowsRounded)(const uint8_t* a, const uint8_t* b, uint8_t* out, int n);
    // out[i] = a[i] and mid[i] = (a[i] + b[i]) >> 1, for n bytes: an even
    // line kept and the odd line under it interpolated in one pass.
    void (*KeepAndAverageRows)(const uint8_t* a, const uint8_t* b, uint8_t* out, uint8_t* mid, int n);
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

// Portable routines, then the variants that `features` (CpuFeature bits) allow.
void FrameRoutinesInit(FrameRoutines& table, uint32_t features);
void FrameRoutinesInitReference(FrameRoutines& table);
// The portable routines themselves (the variants finish the pixels of a row
// past their last whole step with them).
const FrameRoutines& FrameRoutinesReference();
// x86/frame_convert_sse2.cpp: the SSE2 variants over table (nothing in a
// build without them).
void FrameRoutinesInitSse2(FrameRoutines& table);
// x86/frame_convert_avx2.cpp: the AVX2 variants (likewise).
void FrameRoutinesInitAvx2(FrameRoutines& table);
// The routines in use, filled once with the processor's features;
// FrameRoutinesSelect fills them again with an explicit mask (tests, benchmark).
const FrameRoutines& FrameRoutinesTable();
void FrameRoutinesSelect(uint32_t features);

// Plane-level helpers built on the active routines.
// Fills the odd lines of a plane by averaging the even lines around them
// (truncated); an odd line without a line below copies the line above.
void InterpolateOddLines(uint8_t* plane, int width, int height);
// The same into another plane: the even lines of source, and odd lines
// interpolated from them.
void InterpolateOddLinesFrom(const uint8_t* source, uint8_t* plane, int width, int height);
