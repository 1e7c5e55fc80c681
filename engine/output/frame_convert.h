// Pixel routines of the frame store: line interpolation, chroma upsampling,
// the luminance filter and the packed RGB32, RGB24 and YUY2 conversions.
//
// Every routine works on one row (or one run of pixels) and exists as a
// portable reference in frame_convert.cpp; processor variants live in sibling
// files (frame_convert_sse2.cpp) and replace table entries only where they
// implement them. The table is chosen once, on first use.
#pragma once

#include <cstdint>

struct QueuedFrame;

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

// Conversions of the top left width x height pixels of a queued 4:2:0 frame
// (usually its whole coded size). The rows of its planes lie the frame's own
// width apart (the store's width for a frame without one), whatever width is
// asked. Make*: image from the C heap (release with std::free). Fill*: the
// preview's images, a few spare bytes larger, likewise released with
// std::free. The result pointer is null when memory is short or the size is
// unusable (larger than the frame's planes).
void MakeRgb32Frame(const QueuedFrame& frame, uint8_t** result, int width, int height);
void MakeRgb24Frame(const QueuedFrame& frame, uint8_t** result, int width, int height);
void MakeYuy2Frame(const QueuedFrame& frame, uint8_t** result, int width, int height);
void FillRgb32Frame(const QueuedFrame& frame, uint8_t** result, int width, int height);
void FillRgb24Frame(const QueuedFrame& frame, uint8_t** result, int width, int height);

// Chroma plane width for a luma width: half (rounded up) unless 4:4:4.
inline int ChromaWidthOf(int width, int chromaFormat) { return chromaFormat == 3 ? width : (width + 1) / 2; }

// The planes of a picture to convert. chromaFormat 1 is 4:2:0, 2 is 4:2:2,
// 3 is 4:4:4; chroma planes have half the rows for 4:2:0. The strides are
// the bytes from one row to the next; a region narrower than them can be
// converted.
struct FramePlanes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int lumaStride;
    int chromaStride;
    int chromaFormat;
};

// Conversions of the top left width x height pixels into a caller's buffer
// (the Make and Fill functions use them). roundedVertical chooses the rounded
// average for the 4:2:2 chroma of YUY2. False when the scratch rows cannot be
// allocated or a stride is narrower than the region.
bool ConvertFrameRgb32(const FramePlanes& planes, int width, int height, uint8_t* out);
bool ConvertFrameRgb24(const FramePlanes& planes, int width, int height, uint8_t* out);
bool ConvertFrameYuy2(const FramePlanes& planes, int width, int height, bool roundedVertical, uint8_t* out);

// The same for planes without padding: rows width (luma) and
// ChromaWidthOf(width) (chroma) bytes apart.
inline FramePlanes TightPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int chromaFormat)
{
    return FramePlanes{y, u, v, width, ChromaWidthOf(width, chromaFormat), chromaFormat};
}
inline bool ConvertFrameRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                              int chromaFormat, uint8_t* out)
{
    return ConvertFrameRgb32(TightPlanes(y, u, v, width, chromaFormat), width, height, out);
}
inline bool ConvertFrameRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                              int chromaFormat, uint8_t* out)
{
    return ConvertFrameRgb24(TightPlanes(y, u, v, width, chromaFormat), width, height, out);
}
inline bool ConvertFrameYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                             int chromaFormat, bool roundedVertical, uint8_t* out)
{
    return ConvertFrameYuy2(TightPlanes(y, u, v, width, chromaFormat), width, height, roundedVertical, out);
}
