// Frame conversions: the planar pictures of the frame store to packed RGB32,
// RGB24 and YUY2 images, for the preview and the writers. The row routines
// they use are chosen by processor (engine/output/frame_routines.h).
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <cstdint>

#include "engine/output/queued_frame.h"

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
