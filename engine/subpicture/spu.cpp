// Subpicture units: assembly from packets, control sequences, run-length
// decoding of both fields into the overlay, and the blend onto frames.
#include "engine/subpicture/spu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/disc/title.h"

namespace {

// Subpicture control commands (the first byte of each command).
constexpr int kCmdSetColor = 0x03;     // SET_COLOR: 4 nibbles of palette entries
constexpr int kCmdSetContrast = 0x04;  // SET_CONTR: 4 nibbles of contrast
constexpr int kCmdSetArea = 0x05;      // SET_DAREA: x1, x2, y1, y2 of 12 bits
constexpr int kCmdSetOffsets = 0x06;   // SET_DSPXA: top and bottom field data offsets
constexpr int kCmdChangeColor = 0x07;  // CHG_COLCON: a size word, then its own data
constexpr int kCmdEnd = 0xFF;          // CMD_END

constexpr int kUnitHeaderBytes = 4;  // SPDSZ and SP_DCSQTA

// --- readers: every read stops at ReadLimit and marks the overrun ----------

int SpuReadByte(SpuState& s)
{
    s.HalfByte = 0;
    if (s.ParsePos >= s.ReadLimit) {
        s.Overrun = 1;
        return 0;
    }
    return s.Unit[s.ParsePos++];
}

int SpuReadWord(SpuState& s)
{
    int high = SpuReadByte(s);
    return (high << 8) | SpuReadByte(s);
}

int SpuReadNibble(SpuState& s)
{
    if (s.ParsePos >= s.ReadLimit) {
        s.Overrun = 1;
        return 0;
    }
    if (!s.HalfByte) {
        s.HalfByte = 1;
        return s.Unit[s.ParsePos] >> 4;
    }
    s.HalfByte = 0;
    return s.Unit[s.ParsePos++] & 0x0F;
}

void SpuAlignNibble(SpuState& s)
{
    if (s.HalfByte) {
        s.HalfByte = 0;
        ++s.ParsePos;
    }
}

// --- drawing -----------------------------------------------------------------

void SpuNextLine(SpuState& s)
{
    SubpictureOverlay& o = s.Overlay;
    SpuAlignNibble(s);
    o.Row += 2;
    if (o.Row >= o.AreaHeight)
        o.FieldDone = 1;
}

// Sets n pixels of value k from the current column of the current row, clipped to the frame.
void SpuSetPixels(SpuState& s, int n, int k)
{
    SubpictureOverlay& o = s.Overlay;
    int frameRow = o.AreaY + o.Row;
    if (n <= 0 || frameRow < 0 || frameRow >= o.Height)
        return;
    int from = o.AreaX + o.Column;
    int to = from + n;
    if (from < 0)
        from = 0;
    if (to > o.Width)
        to = o.Width;
    if (from >= to)
        return;
    const uint8_t* entry = o.Palette[o.ColorIndex[k]];
    const uint8_t alpha = static_cast<uint8_t>(o.Contrast[k] * 16);
    std::size_t at = static_cast<std::size_t>(frameRow) * o.Width + from;
    std::size_t count = static_cast<std::size_t>(to - from);
    std::memset(o.Alpha + at, alpha, count);
    std::memset(o.Y + at, entry[0], count);
    std::memset(o.U + at, entry[2], count);  // Cb
    std::memset(o.V + at, entry[1], count);  // Cr
    if (alpha > 0) {
        if (frameRow < o.FirstVisibleRow)
            o.FirstVisibleRow = frameRow;
        if (frameRow > o.LastVisibleRow)
            o.LastVisibleRow = frameRow;
    }
}

// A run of n pixels of value k. A run past the area's right edge is cut there
// and its remainder skipped at the start of the next line of the field.
void SpuDrawRun(SpuState& s, int n, int k)
{
    SubpictureOverlay& o = s.Overlay;
    if (o.Row >= o.AreaHeight || !o.Alpha)
        return;
    int avail = o.AreaWidth - o.Column;
    if (n < avail) {
        SpuSetPixels(s, n, k);
        o.Column += n;
        return;
    }
    SpuSetPixels(s, avail, k);
    SpuNextLine(s);
    o.Column = n - (avail > 0 ? avail : 0);
    if (o.Column > o.AreaWidth)
        o.Column = o.AreaWidth;
}

// One run-length code: 1 to 4 nibbles, run = code >> 2, pixel value = code & 3.
// Run 0 fills the rest of the line with the pixel value and ends it.
void SpuDrawCode(SpuState& s)
{
    int code = SpuReadNibble(s);
    if (code < 0x4) {
        code = (code << 4) | SpuReadNibble(s);
        if (code < 0x10) {
            code = (code << 4) | SpuReadNibble(s);
            if (code < 0x040)
                code = (code << 4) | SpuReadNibble(s);
        }
    }
    if (s.Overrun)
        return;
    int run = code >> 2;
    int k = code & 3;
    SubpictureOverlay& o = s.Overlay;
    if (run == 0) {
        if (o.Row < o.AreaHeight)
            SpuSetPixels(s, o.AreaWidth - o.Column, k);
        SpuNextLine(s);
        o.Column = 0;
        return;
    }
    SpuDrawRun(s, run, k);
}

// Draws one field from its data offset, rows firstRow, firstRow + 2, ...
void SpuDrawField(SpuState& s, int offset, int firstRow)
{
    SubpictureOverlay& o = s.Overlay;
    if (offset < kUnitHeaderBytes || offset >= s.UnitSize)
        return;
    // Pixel data ends at the control sequences when it lies before them.
    s.ReadLimit = offset < s.ControlOffset ? s.ControlOffset : s.UnitSize;
    s.ParsePos = offset;
    s.HalfByte = 0;
    s.Overrun = 0;
    o.Row = firstRow;
    o.Column = 0;
    o.FieldDone = o.Row >= o.AreaHeight;
    while (!o.FieldDone && !s.Overrun && s.ParsePos < s.ReadLimit)
        SpuDrawCode(s);
}

// What the control sequences of a unit set.
struct ControlValues {
    int x1 = 0, x2 = -1, y1 = 0, y2 = -1;
    uint16_t color = 0;
    uint16_t contrast = 0;
    int topOffset = 0;
    int bottomOffset = 0;
};

// Reads the commands of one sequence up to CMD_END or the limit.
void SpuReadCommands(SpuState& s, ControlValues& c, int limit)
{
    s.ReadLimit = limit;
    s.Overrun = 0;
    for (;;) {
        int command = SpuReadByte(s);
        if (s.Overrun || command == kCmdEnd)
            return;
        switch (command) {
        case kCmdSetColor: {
            int w = SpuReadWord(s);
            if (!s.Overrun)
                c.color = static_cast<uint16_t>(w);
            break;
        }
        case kCmdSetContrast: {
            int w = SpuReadWord(s);
            if (!s.Overrun)
                c.contrast = static_cast<uint16_t>(w);
            break;
        }
        case kCmdSetArea: {
            int b[6];
            for (int& v : b)
                v = SpuReadByte(s);
            if (s.Overrun)
                break;
            c.x1 = (b[0] << 4) | (b[1] >> 4);
            c.x2 = ((b[1] & 0x0F) << 8) | b[2];
            c.y1 = (b[3] << 4) | (b[4] >> 4);
            c.y2 = ((b[4] & 0x0F) << 8) | b[5];
            break;
        }
        case kCmdSetOffsets: {
            int top = SpuReadWord(s);
            int bottom = SpuReadWord(s);
            if (s.Overrun)
                break;
            c.topOffset = top;
            c.bottomOffset = bottom;
            break;
        }
        case kCmdChangeColor: {
            // The size counts from the size word itself; skip the whole command.
            int size = SpuReadWord(s);
            if (s.Overrun)
                break;
            int skip = size > 2 ? size - 2 : 0;
            if (skip > s.ReadLimit - s.ParsePos) {
                s.ParsePos = s.ReadLimit;
                s.Overrun = 1;
            } else {
                s.ParsePos += skip;
            }
            break;
        }
        default:  // start/stop display and codes without operands
            break;
        }
        if (s.Overrun)
            return;
    }
}

void SpuFillPlanes(SubpictureOverlay& o)
{
    std::size_t n = static_cast<std::size_t>(o.Width) * o.Height;
    std::memset(o.Y, 0, n);
    std::memset(o.Alpha, 0, n);
    std::memset(o.U, 128, n);
    std::memset(o.V, 128, n);
}

void FreeUnitPlanes(SubpictureOverlay& o)
{
    std::free(o.Y);
    std::free(o.U);
    std::free(o.V);
    std::free(o.Alpha);
    o.Y = o.U = o.V = o.Alpha = nullptr;
    o.Width = o.Height = 0;
    o.StartTime = 0;
    o.StopTime = -1;
}

// Gives o planes of width x height, keeping those it has at that size.
// False (and no planes) without memory.
bool AllocUnitPlanes(SubpictureOverlay& o, int width, int height)
{
    if (o.Y && o.Width == width && o.Height == height)
        return true;
    FreeUnitPlanes(o);
    std::size_t n = static_cast<std::size_t>(width) * height;
    o.Y = static_cast<uint8_t*>(std::malloc(n));
    o.U = static_cast<uint8_t*>(std::malloc(n));
    o.V = static_cast<uint8_t*>(std::malloc(n));
    o.Alpha = static_cast<uint8_t*>(std::malloc(n));
    if (!o.Y || !o.U || !o.V || !o.Alpha) {
        FreeUnitPlanes(o);
        return false;
    }
    o.Width = width;
    o.Height = height;
    return true;
}

// Before a new unit is drawn into the overlay, the unit it holds moves to a
// free kept slot (the slot's planes become the overlay's), so that its frames
// still queued get it. With every slot held the unit that started first gives
// way: it is the one the queued frames have left behind.
void SpuKeepLastUnit(SpuState& s)
{
    if (!s.OverlayHeld || !s.Overlay.Alpha)
        return;
    int slot = -1;
    for (int k = 0; k < kSpuPendingUnits; ++k) {
        if (!s.Pending[k].Alpha || s.Pending[k].Width != s.Overlay.Width || s.Pending[k].Height != s.Overlay.Height)
            continue;
        if (!s.PendingHeld[k]) {
            slot = k;
            break;
        }
        if (slot < 0 || s.Pending[k].StartTime < s.Pending[slot].StartTime)
            slot = k;
    }
    if (slot < 0)
        return;
    std::swap(s.Overlay, s.Pending[slot]);
    s.PendingHeld[slot] = 1;
    s.OverlayHeld = 0;
}

// Blends unit o onto a frame of width x height in the frame store's chroma
// format. The overlay was made at the picture size of its time; a frame of
// another size (the title changed its picture size) gets no blend.
void SpuBlendUnit(const SpuState& s, const SubpictureOverlay& o, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                  int height)
{
    if (!o.Alpha || !y || !u || !v || o.FirstVisibleRow > o.LastVisibleRow)
        return;
    if (o.Width != width || o.Height != height || width <= 0 || height <= 0)
        return;
    const int w = o.Width;
    const int h = o.Height;
    const int chromaWidth = s.PictureChromaFormat == 3 ? w : (w + 1) / 2;
    const int chromaHeight = s.PictureChromaFormat == 1 ? (h + 1) / 2 : h;
    const int first = o.FirstVisibleRow;
    const int last = o.LastVisibleRow;
    // Keep the subtitle between rows 10 and H - 10; the top limit wins.
    int shift = s.SubOffset;
    if (last + shift >= h - kSpuFrameMargin)
        shift = h - kSpuFrameMargin - last;
    if (first + shift <= kSpuFrameMargin)
        shift = kSpuFrameMargin - first;
    const int chromaTop = (first + shift) / 2;
    for (int r = first; r <= last; ++r) {
        const int frameRow = r + shift;
        if (frameRow < 0 || frameRow >= h)
            continue;
        const std::size_t src = static_cast<std::size_t>(r) * w;
        uint8_t* yRow = y + static_cast<std::size_t>(frameRow) * w;
        int chromaRow = -1;
        if (s.PictureChromaFormat == 1) {
            if (((r - first) & 1) == 0)
                chromaRow = chromaTop + (r - first) / 2;
        } else {
            chromaRow = frameRow;
        }
        if (chromaRow >= chromaHeight)
            chromaRow = -1;
        for (int c = 0; c < w; ++c) {
            const int a = o.Alpha[src + c];
            if (a == 0)
                continue;
            const float f = a / 255.0f;
            yRow[c] = static_cast<uint8_t>(f * o.Y[src + c] + (1.0f - f) * yRow[c]);
            if (chromaRow < 0)
                continue;
            int chromaCol = c;
            if (s.PictureChromaFormat != 3) {
                if (s.PictureChromaFormat == 1 && (c & 1))
                    continue;
                chromaCol = c / 2;
            }
            std::size_t at = static_cast<std::size_t>(chromaRow) * chromaWidth + chromaCol;
            u[at] = static_cast<uint8_t>(f * o.U[src + c] + (1.0f - f) * u[at]);
            v[at] = static_cast<uint8_t>(f * o.V[src + c] + (1.0f - f) * v[at]);
        }
    }
}

}  // namespace

SpuState& Spu()
{
    static SpuState state;
    return state;
}

void SpuSetPictureGeometry(int width, int height, int chromaFormat)
{
    SpuState& s = Spu();
    s.PictureWidth = width;
    s.PictureHeight = height;
    s.PictureChromaFormat = chromaFormat;
}

void SpuReset()
{
    SpuState& s = Spu();
    SpuFreeOverlay();
    s.FillCount = s.ParsePos = s.HalfByte = s.UnitSize = s.ControlOffset = s.ReadLimit = s.Overrun = 0;
    s.Overlay = SubpictureOverlay{};
    for (SubpictureOverlay& kept : s.Pending)
        kept = SubpictureOverlay{};
    s.SubColor = s.SubOffset = s.TitleIndex = 0;
    s.TimeBase = nullptr;
    s.UnitsDecoded = 0;
}

void SpuFreeOverlay()
{
    SpuState& s = Spu();
    FreeUnitPlanes(s.Overlay);
    s.OverlayHeld = 0;
    for (int k = 0; k < kSpuPendingUnits; ++k) {
        FreeUnitPlanes(s.Pending[k]);
        s.PendingHeld[k] = 0;
    }
}

int SpuAllocOverlay()
{
    SpuState& s = Spu();
    SubpictureOverlay& o = s.Overlay;
    s.FillCount = s.ParsePos = s.HalfByte = 0;
    if (s.PictureWidth <= 0 || s.PictureHeight <= 0) {
        SpuFreeOverlay();
        return 0;
    }
    if (!AllocUnitPlanes(o, s.PictureWidth, s.PictureHeight)) {
        SpuFreeOverlay();
        return 0;
    }
    // Without memory for a kept unit a new unit simply replaces the last one.
    for (SubpictureOverlay& kept : s.Pending)
        AllocUnitPlanes(kept, s.PictureWidth, s.PictureHeight);
    s.OverlayHeld = 0;
    for (int32_t& held : s.PendingHeld)
        held = 0;
    // Overlay first, then every kept slot.
    for (int k = -1; k < kSpuPendingUnits; ++k) {
        SubpictureOverlay& u = k < 0 ? o : s.Pending[k];
        if (!u.Alpha)
            continue;
        u.ChromaFormat = s.PictureChromaFormat;
        SpuFillPlanes(u);
        u.StartTime = 0;
        u.StopTime = -1;
        u.FirstVisibleRow = u.Height;
        u.LastVisibleRow = -1;
    }
    return 1;
}

int SpuAddPacket(const uint8_t* data, int count)
{
    SpuState& s = Spu();
    if (!data || count <= 0)
        return 1;
    while (count > 0) {
        int take = kSpuUnitBufferSize - s.FillCount;
        if (take > count)
            take = count;
        std::memcpy(s.Unit + s.FillCount, data, static_cast<std::size_t>(take));
        s.FillCount += take;
        data += take;
        count -= take;
        // Decode every unit now complete; each one consumes its bytes.
        for (;;) {
            if (s.ParsePos == 0) {
                if (s.FillCount < kUnitHeaderBytes)
                    break;
                s.UnitSize = (s.Unit[0] << 8) | s.Unit[1];
                s.ControlOffset = (s.Unit[2] << 8) | s.Unit[3];
                s.ParsePos = kUnitHeaderBytes;
                if (s.UnitSize < kUnitHeaderBytes) {
                    // Not a unit header: nothing held can be decoded.
                    s.FillCount = s.ParsePos = 0;
                    break;
                }
            }
            if (s.FillCount < s.UnitSize)
                break;
            s.HalfByte = 0;
            SpuParseControl();
            s.FillCount -= s.UnitSize;
            std::memmove(s.Unit, s.Unit + s.UnitSize, static_cast<std::size_t>(s.FillCount));
            s.ParsePos = 0;
        }
    }
    return 1;
}

void SpuSetPalette(int x, int y, int width, int height, uint16_t contrast, uint16_t color)
{
    SpuState& s = Spu();
    SubpictureOverlay& o = s.Overlay;
    for (int k = 0; k < 4; ++k) {
        o.ColorIndex[k] = static_cast<uint8_t>((color >> (4 * k)) & 0x0F);
        o.Contrast[k] = static_cast<uint8_t>((contrast >> (4 * k)) & 0x0F);
    }
    const auto& titles = EngineTitleTable().Titles;
    if (s.SubColor) {
        bool known = s.TitleIndex >= 0 && s.TitleIndex < static_cast<int>(titles.size());
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                o.Palette[i][c] = known ? titles[s.TitleIndex].Palette[i][c] : 0;
    } else {
        for (int i = 0; i < 16; ++i) {
            o.Palette[i][0] = i == 0 ? 0 : 255;
            o.Palette[i][1] = 128;
            o.Palette[i][2] = 128;
        }
    }
    if (o.Alpha)
        std::memset(o.Alpha, 0, static_cast<std::size_t>(o.Width) * o.Height);
    o.AreaX = x;
    o.AreaY = y;
    o.AreaWidth = width > 0 ? width : 0;
    o.AreaHeight = height > 0 ? height : 0;
    o.Column = 0;
    o.Row = 0;
    o.FirstVisibleRow = o.Height;
    o.LastVisibleRow = -1;
}

void SpuParseControl()
{
    SpuState& s = Spu();
    SubpictureOverlay& o = s.Overlay;
    if (s.UnitSize > s.FillCount || s.UnitSize > kSpuUnitBufferSize)
        return;
    // The control sequences need their date and link words inside the unit.
    if (s.ControlOffset < kUnitHeaderBytes || s.ControlOffset + 4 > s.UnitSize)
        return;
    ++s.UnitsDecoded;
    const double base = s.TimeBase ? s.TimeBase() : 0.0;

    ControlValues c;
    int sequence = s.ControlOffset;
    s.ReadLimit = s.UnitSize;
    s.ParsePos = sequence;
    int date = SpuReadWord(s);  // SP_DCSQ_STM: delay of this sequence
    int next = SpuReadWord(s);  // SP_NXT_DCSQ_SA: offset of the next sequence
    double start = base + date / kSpuDateUnit;
    // A unit whose only sequence points at itself shows until the next unit replaces it.
    double stop = HUGE_VAL;
    for (;;) {
        // A sequence's commands end where the next sequence begins.
        SpuReadCommands(s, c, next > sequence ? next : s.UnitSize);
        // Links must move forward inside the unit; anything else ends the walk.
        if (next <= sequence || next + 4 > s.UnitSize)
            break;
        sequence = next;
        s.ReadLimit = s.UnitSize;
        s.ParsePos = sequence;
        date = SpuReadWord(s);
        next = SpuReadWord(s);
        stop = base + date / kSpuDateUnit + kSpuStopExtra;
        // The last sequence (linked to itself) only gives the stop date.
        if (next == sequence)
            break;
    }

    SpuKeepLastUnit(s);
    s.OverlayHeld = 1;
    o.StartTime = start;
    o.StopTime = stop;
    SpuSetPalette(c.x1, c.y1, c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, c.contrast, c.color);
    if (!o.Alpha || o.AreaWidth <= 0 || o.AreaHeight <= 0)
        return;
    SpuDrawField(s, c.topOffset, 0);
    SpuDrawField(s, c.bottomOffset, 1);
    s.ReadLimit = s.UnitSize;
}

bool SpuOverlayShows(double t)
{
    const SubpictureOverlay& o = Spu().Overlay;
    return o.Alpha && o.StartTime <= t && t <= o.StopTime;
}

void SpuBlendOverlay(uint8_t* y, uint8_t* u, uint8_t* v)
{
    const SpuState& s = Spu();
    SpuBlendUnit(s, s.Overlay, y, u, v, s.PictureWidth, s.PictureHeight);
}

const SubpictureOverlay* SpuUnitAt(double t, int width, int height)
{
    SpuState& s = Spu();
    const SubpictureOverlay* best = nullptr;
    auto consider = [&](const SubpictureOverlay& o) {
        if (o.Alpha && o.StartTime <= t && t <= o.StopTime && (!best || o.StartTime >= best->StartTime))
            best = &o;
    };
    if (s.OverlayHeld)
        consider(s.Overlay);
    for (int k = 0; k < kSpuPendingUnits; ++k)
        if (s.PendingHeld[k])
            consider(s.Pending[k]);
    // Kept units that ended before t, or that a unit started later replaces
    // by t, show on no later frame.
    for (int k = 0; k < kSpuPendingUnits; ++k) {
        const SubpictureOverlay& o = s.Pending[k];
        if (s.PendingHeld[k] && (o.StopTime < t || (best && &o != best && o.StartTime <= best->StartTime)))
            s.PendingHeld[k] = 0;
    }
    if (best && (best->Width != width || best->Height != height))
        return nullptr;
    return best;
}

void SpuBlendUnitOnto(const SubpictureOverlay& unit, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height)
{
    SpuBlendUnit(Spu(), unit, y, u, v, width, height);
}

bool SpuBlendAt(double t, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height)
{
    const SubpictureOverlay* unit = SpuUnitAt(t, width, height);
    if (!unit)
        return false;
    SpuBlendUnitOnto(*unit, y, u, v, width, height);
    return true;
}
