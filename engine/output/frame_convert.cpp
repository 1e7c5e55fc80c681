// Portable reference of the frame store's pixel routines, the dispatch table
// and the whole-frame conversions built on it.
#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"

#include <cstdlib>
#include <cstring>

#include "engine/output/frame_store.h"
#include "platform/cpu_features.h"

namespace {

// BT.601 factors 1.402, 0.344, 0.714 and 1.772 in 13-bit fixed point.
constexpr int kCoefRv = 11485;
constexpr int kCoefGu = 2819;
constexpr int kCoefGv = 5850;
constexpr int kCoefBu = 14516;

inline uint8_t Clamp255(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// One pixel to B, G, R with luma offset already applied.
inline void PixelBgr(int y, int u, int v, uint8_t* out)
{
    // Worked example for Rgb32Row: stored luma 16 (0 after the offset) with u = v = 128 gives u =
    // v = 0, base 4096, and every channel (4096 >> 13) = 0; stored luma 235 gives 219 in each
    // channel.
    u -= 128;
    v -= 128;
    // Adding 4096, half of 8192, makes each >> 13 round to nearest instead of truncating.
    int base = 8192 * y + 4096;
    out[0] = Clamp255((base + kCoefBu * u) >> 13);
    out[1] = Clamp255((base - kCoefGu * u - kCoefGv * v) >> 13);
    out[2] = Clamp255((base + kCoefRv * v) >> 13);
}

// The truncated mean is used by the 4:2:0 chroma rows of RGB output, by both line interpolations
// and by YUY2 unless the rounded average is chosen.
void AverageRowsC(const uint8_t* a, const uint8_t* b, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
}

void AverageRowsRoundedC(const uint8_t* a, const uint8_t* b, uint8_t* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void KeepAndAverageRowsC(const uint8_t* a, const uint8_t* b, uint8_t* out, uint8_t* mid, int n)
{
    // The even line is copied unchanged and the mean goes to mid, so the caller gets the kept line
    // and the line under it in one call.
    std::memcpy(out, a, static_cast<std::size_t>(n));
    AverageRowsC(a, b, mid, n);
}

void UpsampleRowC(const uint8_t* c, uint8_t* out, int outWidth)
{
    // last is the index of the final chroma sample. For outWidth 6, last = 2 and out[5] = (c[2] +
    // c[2]) >> 1 = c[2]. For outWidth 5 the loop stops after out[4] = c[2] and reads no c[3].
    int last = (outWidth + 1) / 2 - 1;
    for (int i = 0; 2 * i < outWidth; ++i) {
        out[2 * i] = c[i];
        if (2 * i + 1 < outWidth) {
            int next = i < last ? c[i + 1] : c[i];
            out[2 * i + 1] = static_cast<uint8_t>((c[i] + next) >> 1);
        }
    }
}

void Rgb32RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    for (int i = 0; i < width; ++i, out += 4) {
        PixelBgr(y[i] - 16, u[i], v[i], out);
        out[3] = 0;
    }
}

void Rgb24RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    for (int i = 0; i < width; ++i, out += 3)
        PixelBgr(y[i], u[i], v[i], out);
}

void Yuy2RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width)
{
    for (int i = 0; i < width; ++i) {
        out[2 * i] = y[i];
        // Even pixels carry U and odd pixels V of the shared chroma sample: pixels 2 and 3 give Y2
        // U1 Y3 V1. An odd width ends with a Y U pair.
        out[2 * i + 1] = (i & 1) ? v[i / 2] : u[i / 2];
    }
}

void AdjustLuminanceC(const uint8_t* src, uint8_t* dst, int count, int gain, int offset)
{
    // Both values are cut to 16 bits, so a negative offset wraps and subtracts through unsigned
    // addition.
    const auto g = static_cast<uint16_t>(gain);
    const auto o = static_cast<uint16_t>(offset);
    for (int i = 0; i < count; ++i) {
        // With gain 128, (y * 128 + 64) >> 7 returns y unchanged. Products above 65535 wrap before
        // the shift.
        auto scaled = static_cast<uint16_t>(static_cast<uint16_t>(src[i] * g + 64) >> 7);
        // Reading the 16-bit sum as signed turns a wrapped subtraction negative. With scaled 5 and
        // offset -10 the sum is 65531, read as -5, and clamps to 0.
        auto sum = static_cast<int16_t>(static_cast<uint16_t>(scaled + o));
        dst[i] = Clamp255(sum);
    }
}

// The entries are listed in the declaration order of the FrameRoutines members, which aggregate
// initialisation requires.
constexpr FrameRoutines kReference = {
    AverageRowsC, AverageRowsRoundedC, KeepAndAverageRowsC, UpsampleRowC, Rgb32RowC, Rgb24RowC,
    Yuy2RowC,     AdjustLuminanceC,
};

// Scratch rows of one conversion, taken once per frame.
struct ScratchRows {
    uint8_t* block = nullptr;
    // At least one byte is asked for, so a null block only means the allocation failed.
    explicit ScratchRows(int bytes) : block(static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1))) {}
    ~ScratchRows() { std::free(block); }
    // Copying is deleted, so the block is freed exactly once, by the one owner.
    ScratchRows(const ScratchRows&) = delete;
    ScratchRows& operator=(const ScratchRows&) = delete;
};

// Full-resolution chroma rows of one plane (4:4:4 from 4:2:0 or 4:2:2): the
// rows of the chroma plane upsampled across, the odd rows of 4:2:0 the
// truncated mean of the upsampled rows above and below. Each chroma row is
// upsampled once; the two last ones are kept.
struct ChromaRows {
    const uint8_t* plane;
    int width, height, stride, chromaFormat;  // stride: bytes from one chroma row to the next
    uint8_t* rows[2];                         // upsampled chroma rows
    int tags[2];                              // chroma row held by each, -1 none
    uint8_t* mean;                            // odd 4:2:0 rows
    // Returns the cached upsampled copy of chroma row k if one of the two slots holds it.
    // Otherwise it upsamples row k into a slot.
    const uint8_t* Upsampled(const FrameRoutines& f, int k)
    {
        for (int i = 0; i < 2; ++i)
            if (tags[i] == k)
                return rows[i];
        // The slot that does not hold row k - 1 is overwritten. For 4:2:0, image row 1 fills {0,
        // 1}, row 3 fills {2, 1} and row 5 fills {2, 3}, so each chroma row is upsampled once.
        int slot = (tags[0] == k - 1) ? 1 : 0;  // keep the row above
        f.UpsampleRow(plane + static_cast<std::size_t>(k) * stride, rows[slot], width);
        tags[slot] = k;
        return rows[slot];
    }
    const uint8_t* Row(const FrameRoutines& f, int r)
    {
        // 4:4:4 rows are already full width and are returned straight from the plane. 4:2:2 has
        // one chroma row per image row.
        if (chromaFormat == 3)
            return plane + static_cast<std::size_t>(r) * stride;
        if (chromaFormat == 2)
            return Upsampled(f, r);
        const uint8_t* above = Upsampled(f, r / 2);
        // Even rows use their chroma row directly. The last row of an even height has no chroma
        // row below: with height 4, row 3 uses chroma row 1 alone.
        if ((r & 1) == 0 || r + 1 >= height)
            return above;
        const uint8_t* below = Upsampled(f, r / 2 + 1);
        f.AverageRows(above, below, mean, width);
        return mean;
    }
};

using RgbRowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);

// A region of width x height fits planes of these strides.
bool RegionFits(const FramePlanes& p, int width, int height)
{
    // Only the strides and positive sizes are checked. The caller must supply planes with enough
    // rows.
    return width > 0 && height > 0 && p.lumaStride >= width && p.chromaStride >= ChromaWidthOf(width, p.chromaFormat);
}

bool ConvertFrameRgb(const FramePlanes& p, int width, int height, uint8_t* out, int bytesPerPixel, RgbRowFn rowFn)
{
    if (!RegionFits(p, width, height))
        return false;
    const FrameRoutines& f = FrameRoutinesTable();
    // Six rows of width bytes: per plane two upsampled rows and one mean row, U first and then V.
    ScratchRows scratch(6 * width);
    if (!scratch.block)
        return false;
    uint8_t* b = scratch.block;
    const int cs = p.chromaStride, format = p.chromaFormat;
    ChromaRows cu{p.u, width, height, cs, format, {b, b + width}, {-1, -1}, b + 2 * width};
    ChromaRows cv{p.v, width, height, cs, format, {b + 3 * width, b + 4 * width}, {-1, -1}, b + 5 * width};
    const std::size_t imageRow = static_cast<std::size_t>(width) * bytesPerPixel;
    // Rows run top to bottom so the chroma cache advances one chroma row at a time.
    for (int r = 0; r < height; ++r) {
        const uint8_t* ur = cu.Row(f, r);
        const uint8_t* vr = cv.Row(f, r);
        // Images are stored bottom-up.
        rowFn(p.y + static_cast<std::size_t>(r) * p.lumaStride, ur, vr, out + (height - 1 - r) * imageRow, width);
    }
    return true;
}

}  // namespace

void FrameRoutinesInitReference(FrameRoutines& table) { table = kReference; }

const FrameRoutines& FrameRoutinesReference() { return kReference; }

// Each step overwrites only the entries it implements. Entries it leaves keep the portable
// routine, and AVX2 comes last so it takes precedence over SSE2.
void FrameRoutinesInit(FrameRoutines& table, uint32_t features)
{
    FrameRoutinesInitReference(table);
    if (features & kCpuSse2)
        FrameRoutinesInitSse2(table);
    if (features & kCpuAvx2)
        FrameRoutinesInitAvx2(table);
}

using FrameRoutinesDispatch = CpuDispatch<FrameRoutines, FrameRoutinesInit>;

const FrameRoutines& FrameRoutinesTable() { return FrameRoutinesDispatch::Active(); }

void FrameRoutinesSelect(uint32_t features) { FrameRoutinesDispatch::Select(features); }

void InterpolateOddLines(uint8_t* plane, int width, int height)
{
    const FrameRoutines& f = FrameRoutinesTable();
    // A negative width is treated as zero bytes per row.
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int line = 1; line < height; line += 2) {
        uint8_t* above = plane + (line - 1) * w;
        if (line + 1 < height)
            f.AverageRows(above, above + 2 * w, above + w, width);
        else
            std::memcpy(above + w, above, w);
    }
}

void InterpolateOddLinesFrom(const uint8_t* source, uint8_t* plane, int width, int height)
{
    const FrameRoutines& f = FrameRoutinesTable();
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int line = 0; line < height; line += 2) {
        const uint8_t* even = source + line * w;
        uint8_t* out = plane + line * w;
        if (line + 2 < height)
            f.KeepAndAverageRows(even, even + 2 * w, out, out + w, width);
        else if (line + 1 < height)
            f.KeepAndAverageRows(even, even, out, out + w, width);  // the mean of a line with itself
        else
            std::memcpy(out, even, w);
    }
}

bool ConvertFrameRgb32(const FramePlanes& planes, int width, int height, uint8_t* out)
{
    return ConvertFrameRgb(planes, width, height, out, 4, FrameRoutinesTable().Rgb32Row);
}

bool ConvertFrameRgb24(const FramePlanes& planes, int width, int height, uint8_t* out)
{
    return ConvertFrameRgb(planes, width, height, out, 3, FrameRoutinesTable().Rgb24Row);
}

bool ConvertFrameYuy2(const FramePlanes& planes, int width, int height, bool roundedVertical, uint8_t* out)
{
    if (!RegionFits(planes, width, height))
        return false;
    const FrameRoutines& f = FrameRoutinesTable();
    // half is the chroma width of a YUY2 row. Width 5 gives 3, matching the U and V of pixels 0-1,
    // 2-3 and 4.
    const int half = (width + 1) / 2;
    ScratchRows scratch(2 * half);
    if (!scratch.block)
        return false;
    uint8_t* ur = scratch.block;
    uint8_t* vr = ur + half;
    const uint8_t* y = planes.y;
    const uint8_t* u = planes.u;
    const uint8_t* v = planes.v;
    const int chromaFormat = planes.chromaFormat;
    const int cw = planes.chromaStride;
    // The rounded average adds 1 before halving, so (10 + 11) gives 11 instead of 10.
    auto average = roundedVertical ? f.AverageRowsRounded : f.AverageRows;
    for (int r = 0; r < height; ++r) {
        const uint8_t* uRow;
        const uint8_t* vRow;
        if (chromaFormat == 1) {
            // 4:2:2 from 4:2:0: odd rows are the average of the chroma rows around them.
            std::size_t k = static_cast<std::size_t>(r / 2) * cw;
            uRow = u + k;
            vRow = v + k;
            // Odd rows with a chroma row below are interpolated into scratch. Even rows, and the
            // last odd row of an even height, read chroma row r / 2 in place.
            if ((r & 1) && r + 1 < height) {
                average(u + k, u + k + cw, ur, half);
                average(v + k, v + k + cw, vr, half);
                uRow = ur;
                vRow = vr;
            }
        } else if (chromaFormat == 2) {
            uRow = u + static_cast<std::size_t>(r) * cw;
            vRow = v + static_cast<std::size_t>(r) * cw;
        } else {
            // 4:4:4: every second sample.
            const uint8_t* us = u + static_cast<std::size_t>(r) * cw;
            const uint8_t* vs = v + static_cast<std::size_t>(r) * cw;
            for (int i = 0; i < half; ++i) {
                ur[i] = us[2 * i];
                vr[i] = vs[2 * i];
            }
            uRow = ur;
            vRow = vr;
        }
        // Unlike RGB, YUY2 rows are stored top-down, 2 * width bytes each.
        f.Yuy2Row(y + static_cast<std::size_t>(r) * planes.lumaStride, uRow, vRow,
                  out + static_cast<std::size_t>(r) * 2 * width, width);
    }
    return true;
}

namespace {

using ConvertFn = bool (*)(const FramePlanes&, int, int, uint8_t*);

// Allocates bytes for the image and converts the frame into it. The planes
// hold the frame's coded size (the store's for a frame that does not carry
// one): their rows lie that far apart, and nothing beyond them is read.
void MakeImage(const QueuedFrame& frame, uint8_t** result, int width, int height, int bytesPerPixel, int spare,
               ConvertFn convert)
{
    *result = nullptr;
    // On each early return, *result stays null, as set above.
    if (width <= 0 || height <= 0 || !frame.Y || !frame.U || !frame.V)
        return;
    const FrameStoreState& fs = FrameStore();
    // A frame without its own positive size takes the store's size, so its plane rows lie Width
    // bytes apart.
    const bool ownSize = frame.Width > 0 && frame.Height > 0;
    const int planeWidth = ownSize ? frame.Width : fs.Width;
    const int planeHeight = ownSize ? frame.Height : fs.Height;
    if (planeWidth <= 0 || width > planeWidth || height > planeHeight)
        return;
    // The luma stride is the plane width. The chroma stride follows the store's chroma format,
    // also for frames with their own size.
    const FramePlanes planes{frame.Y,        frame.U, frame.V, planeWidth, ChromaWidthOf(planeWidth, fs.ChromaFormat),
                             fs.ChromaFormat};
    // spare bytes are allocated after the image and zeroed below. For example, 320 x 240 in RGB24
    // with 20 spare is 230420 bytes.
    std::size_t bytes = static_cast<std::size_t>(width) * height * bytesPerPixel + spare;
    auto* image = static_cast<uint8_t*>(std::malloc(bytes));
    if (!image)
        return;
    if (!convert(planes, width, height, image)) {
        std::free(image);
        return;
    }
    std::memset(image + bytes - spare, 0, spare);
    *result = image;
}

bool ConvertYuy2ForStore(const FramePlanes& planes, int width, int height, uint8_t* out)
{
    // The rounded vertical chroma average is used only when the store's IDCT choice is
    // kIdctAp922ByteAverage.
    return ConvertFrameYuy2(planes, width, height, FrameStore().IdctChoice == kIdctAp922ByteAverage, out);
}

}  // namespace

void MakeRgb32Frame(const QueuedFrame& frame, uint8_t** result, int width, int height)
{
    MakeImage(frame, result, width, height, 4, 0, static_cast<ConvertFn>(ConvertFrameRgb32));
}

void MakeRgb24Frame(const QueuedFrame& frame, uint8_t** result, int width, int height)
{
    // RGB24 images get 20 zeroed spare bytes. FillRgb32Frame gets 16 and MakeRgb32Frame none.
    MakeImage(frame, result, width, height, 3, 20, static_cast<ConvertFn>(ConvertFrameRgb24));
}

void MakeYuy2Frame(const QueuedFrame& frame, uint8_t** result, int width, int height)
{
    MakeImage(frame, result, width, height, 2, 0, ConvertYuy2ForStore);
}

void FillRgb32Frame(const QueuedFrame& frame, uint8_t** result, int width, int height)
{
    MakeImage(frame, result, width, height, 4, 16, static_cast<ConvertFn>(ConvertFrameRgb32));
}

void FillRgb24Frame(const QueuedFrame& frame, uint8_t** result, int width, int height)
{
    MakeImage(frame, result, width, height, 3, 20, static_cast<ConvertFn>(ConvertFrameRgb24));
}
