// Portable block routines of the video decoder (the reference for every
// processor variant) and the table that dispatches to them.
#include "engine/video/video_dsp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/cpu_features.h"

namespace {

// Rounds halves up: Avg(3, 4) = (3 + 4 + 1) >> 1 = 4.
inline int Avg(int u, int v) { return (u + v + 1) >> 1; }

// Prediction with the rounding of ISO/IEC 13818-2 (one-step forms).
template <int W, int Index> void PredictExact(uint8_t* dst, const uint8_t* src, int stride, int h)
{
    // The template index splits as the header's routine index: bit 2 is half-x, bit 1 is half-y,
    // bit 4 is averaging with dst. For example, index 6 interpolates horizontally and averages.
    // Half-sample forms read one column right (src[i + 1]) or one row below (src[i + stride]), so
    // those samples must exist.
    constexpr bool halfX = Index & 2, halfY = Index & 1, average = Index & 4;
    for (int row = 0; row < h; row++, src += stride, dst += stride)
        for (int i = 0; i < W; i++) {
            int a = src[i];
            int v;
            if (!halfX && !halfY)
                v = average ? (a + dst[i] + 1) >> 1 : a;
            else if (!halfX)
                v = average ? (a + src[i + stride] + 2 * dst[i] + 3) >> 2 : (a + src[i + stride] + 1) >> 1;
            else if (!halfY)
                v = average ? (a + src[i + 1] + 2 * dst[i] + 3) >> 2 : (a + src[i + 1] + 1) >> 1;
            else {
                int sum = a + src[i + 1] + src[i + stride] + src[i + stride + 1];
                // The four samples and twice-weighted dst are rounded once. For samples 0, 0, 0, 1
                // with dst 0: (1 + 0 + 6) >> 3 = 0.
                v = average ? (sum + 4 * dst[i] + 6) >> 3 : (sum + 2) >> 2;
            }
            dst[i] = uint8_t(v);
        }
}

// Prediction by cascaded rounding byte averages.
template <int W, int Index> void PredictByteAverage(uint8_t* dst, const uint8_t* src, int stride, int h)
{
    constexpr bool halfX = Index & 2, halfY = Index & 1, average = Index & 4;
    for (int row = 0; row < h; row++, src += stride, dst += stride)
        for (int i = 0; i < W; i++) {
            int v = src[i];
            // Rounds at every step. With the same samples 0, 0, 0, 1 and dst 0: Avg(0, 0) = 0,
            // Avg(0, 1) = 1, Avg(0, 1) = 1, then Avg(1, 0) = 1. The exact form gives 0 here.
            if (halfX && halfY)
                v = Avg(Avg(v, src[i + 1]), Avg(src[i + stride], src[i + stride + 1]));
            else if (halfX)
                v = Avg(v, src[i + 1]);
            else if (halfY)
                v = Avg(v, src[i + stride]);
            if (average)
                v = Avg(v, dst[i]);
            dst[i] = uint8_t(v);
        }
}

// Saturates per sample: dst 250 with residual 10 gives 255, and residual -300 gives 0.
void AddBlockReference(const int16_t* block, uint8_t* dst, int stride)
{
    for (int row = 0; row < 8; row++, dst += stride, block += 8)
        for (int i = 0; i < 8; i++)
            dst[i] = uint8_t(std::clamp(dst[i] + block[i], 0, 255));
}

// Intra residuals are centred on 0. A coefficient output of -128 becomes 0, and 127 becomes 255.
void PutBlockReference(const int16_t* block, uint8_t* dst, int stride)
{
    for (int row = 0; row < 8; row++, dst += stride, block += 8)
        for (int i = 0; i < 8; i++)
            dst[i] = uint8_t(std::clamp(block[i] + 128, 0, 255));
}

void Ap922AddReference(const int16_t* block, uint8_t* dst, int stride)
{
    // The transform and the clearing write into the caller's block, so the memory behind the const
    // pointer must be writable.
    int16_t* coefficients = const_cast<int16_t*>(block);
    DecIdctAp922Reference(coefficients);
    AddBlockReference(coefficients, dst, stride);
    // Clearing comes after the write, so the pixels are taken from the transformed values.
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
}

void Ap922PutReference(const int16_t* block, uint8_t* dst, int stride)
{
    int16_t* coefficients = const_cast<int16_t*>(block);
    DecIdctAp922Reference(coefficients);
    PutBlockReference(coefficients, dst, stride);
    std::memset(coefficients, 0, 64 * sizeof(int16_t));
}

// Instantiated with the single-block routines, so each block goes through transform, write and
// clear, a first, then b.
template <BlockWriteFn Write>
void Ap922PairReference(int16_t* a, uint8_t* dstA, int strideA, int16_t* b, uint8_t* dstB, int strideB)
{
    Write(a, dstA, strideA);
    Write(b, dstB, strideB);
}

template <int W, int... I>
void FillPredict(PredictFn (&exact)[8], PredictFn (&byteAverage)[8], std::integer_sequence<int, I...>)
{
    ((exact[I] = PredictExact<W, I>), ...);
    ((byteAverage[I] = PredictByteAverage<W, I>), ...);
}

}  // namespace

void VideoDspInitReference(VideoDsp& dsp)
{
    FillPredict<16>(dsp.exact[0], dsp.byteAverage[0], std::make_integer_sequence<int, 8>{});
    FillPredict<8>(dsp.exact[1], dsp.byteAverage[1], std::make_integer_sequence<int, 8>{});
    dsp.ap922 = DecIdctAp922Reference;
    dsp.addBlock = AddBlockReference;
    dsp.putBlock = PutBlockReference;
    dsp.ap922Add = Ap922AddReference;
    dsp.ap922Put = Ap922PutReference;
    dsp.ap922AddPair = Ap922PairReference<Ap922AddReference>;
    dsp.ap922PutPair = Ap922PairReference<Ap922PutReference>;
}

void VideoDspInit(VideoDsp& dsp, uint32_t features)
{
    // The portable routines go in first, so every slot is set even when a variant replaces only
    // some. AVX2 runs after SSE2, so where both implement a routine, the AVX2 one stays.
    VideoDspInitReference(dsp);
    if (features & kCpuSse2)
        VideoDspInitSse2(dsp);
    if (features & kCpuAvx2)
        VideoDspInitAvx2(dsp);
}

using VideoDspDispatch = CpuDispatch<VideoDsp, VideoDspInit>;

const VideoDsp& VideoDspTable() { return VideoDspDispatch::Active(); }

void VideoDspSelect(uint32_t features) { VideoDspDispatch::Select(features); }
