// Subpicture decoder: gathers the units of the chosen subpicture stream from
// its packets, decodes each complete unit into a frame-sized overlay with a
// display window, and blends the overlay onto the frames shown in the window.
//
// Every size and offset of a unit is checked against the unit: a hostile unit
// draws at most what lies inside it and never reads or writes out of bounds.
#pragma once

#include <cstdint>

constexpr int kSpuUnitBufferSize = 65536;
constexpr int kSpuFrameMargin = 10;    // subtitles stay this many rows from the frame edges
constexpr double kSpuDateUnit = 88.0;  // control dates tick 1024/90000 s, about 1/88 s
constexpr double kSpuStopExtra = 0.3;  // seconds added to the stop date
// Earlier units kept while the pictures of their display window are still
// queued: the multiplexer sends video about half a second ahead of the
// subpictures of the same time, so a unit is often decoded after the next one
// was read and before its own pictures are delivered.
constexpr int kSpuPendingUnits = 3;

// The decoded overlay of the current unit.
struct SubpictureOverlay {
    // Frame-sized planes: Y, U (Cb), V (Cr), alpha; null before SpuAllocOverlay.
    uint8_t* Y = nullptr;
    uint8_t* U = nullptr;
    uint8_t* V = nullptr;
    uint8_t* Alpha = nullptr;
    int32_t Width = 0;  // frame (coded) size of the planes
    int32_t Height = 0;
    int32_t ChromaFormat = 1;
    // Display area of the unit (from the area command) and the drawing position in it.
    int32_t AreaX = 0;
    int32_t AreaY = 0;
    int32_t AreaWidth = 0;
    int32_t AreaHeight = 0;
    int32_t Column = 0;
    int32_t Row = 0;
    uint8_t ColorIndex[4] = {};   // palette entry of pixel values 0..3
    uint8_t Contrast[4] = {};     // 0 transparent .. 15 opaque
    uint8_t Palette[16][3] = {};  // Y, Cr, Cb
    double StartTime = 0;         // display window, seconds on the engine's time line
    double StopTime = -1;
    int32_t FirstVisibleRow = 0;  // frame rows holding a pixel with contrast above 0
    int32_t LastVisibleRow = -1;
    int32_t FieldDone = 0;
};

struct SpuState {
    uint8_t Unit[kSpuUnitBufferSize];  // bytes of the unit being gathered
    int32_t FillCount = 0;             // bytes held
    int32_t ParsePos = 0;              // read position; 0 while no unit header was read
    int32_t HalfByte = 0;              // the high half of Unit[ParsePos] was read
    int32_t UnitSize = 0;              // SPDSZ: bytes of the whole unit
    int32_t ControlOffset = 0;         // SP_DCSQTA: offset of the first control sequence
    int32_t ReadLimit = 0;             // reads stop here (the unit size, or a field's data end)
    int32_t Overrun = 0;               // a read hit ReadLimit
    SubpictureOverlay Overlay;         // the unit decoded last
    int32_t OverlayHeld = 0;           // Overlay holds a decoded unit
    // Earlier decoded units, each owning planes of the overlay's size that
    // SpuAllocOverlay allocates once; slots are swapped with Overlay, never copied.
    SubpictureOverlay Pending[kSpuPendingUnits];
    int32_t PendingHeld[kSpuPendingUnits] = {};
    // Settings stored by engine control at open.
    int32_t SubColor = 0;    // 1: the title's palette; 0: black and white
    int32_t SubOffset = 0;   // rows to move the subtitle down (negative: up)
    int32_t TitleIndex = 0;  // title whose palette SubColor takes
    // Time base of a completed unit: cell time base + packet time stamp in
    // seconds (installed by engine control; default 0).
    double (*TimeBase)() = nullptr;
    int32_t UnitsDecoded = 0;
    // The frame store's picture geometry, which it hands over whenever it
    // changes (SpuSetPictureGeometry): the overlay is made at this size and
    // blended in this chroma format. Kept by SpuReset, as the frame store's.
    int32_t PictureWidth = 0;
    int32_t PictureHeight = 0;
    int32_t PictureChromaFormat = 1;
};

SpuState& Spu();
// The frame store's picture geometry (width and height 0: none).
void SpuSetPictureGeometry(int width, int height, int chromaFormat);
// Frees the overlay and returns every field to its start value (tests).
void SpuReset();

// Allocates the overlay planes at the frame store's size (Y and alpha 0, U and
// V 128) and empties the unit buffer. Returns 1, or 0 without a picture size
// or memory (the overlay is then absent and nothing is blended).
int SpuAllocOverlay();
void SpuFreeOverlay();
// Appends payload bytes of the chosen stream and decodes every unit completed.
int SpuAddPacket(const uint8_t* data, int count);
// Sets palette, colour indexes and contrasts, clears the alpha plane and
// positions drawing at the area's top left.
void SpuSetPalette(int x, int y, int width, int height, uint16_t contrast, uint16_t color);
// Reads the control sequences of the unit in the buffer and draws both fields.
void SpuParseControl();
// True when the overlay exists and t lies in the display window.
bool SpuOverlayShows(double t);
// Blends the overlay onto a frame of the frame store's geometry.
void SpuBlendOverlay(uint8_t* y, uint8_t* u, uint8_t* v);
// Blends onto a frame of time t (planes of width x height) the unit showing
// at t (of those shown at t, the one started last) and releases the kept
// units that no frame from t on can show. Frames are handed to it in time
// order. A unit made at another picture size is not blended. Returns true if
// blended.
bool SpuBlendAt(double t, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height);
// SpuBlendAt in two steps, for a caller that must prepare the planes first:
// the unit to blend onto a frame of time t and that size (null: none; the
// units no later frame shows are released as by SpuBlendAt), then the blend.
const SubpictureOverlay* SpuUnitAt(double t, int width, int height);
void SpuBlendUnitOnto(const SubpictureOverlay& unit, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height);
