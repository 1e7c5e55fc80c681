// Block routines of the video encoder, reached through one table.
//
// EncDspInit fills the table with the portable reference routines first and
// then lets each processor variant replace the entries it implements. A
// variant must give exactly the numbers of its reference: integer arithmetic
// in the same order where it could overflow (the transforms wrap modulo 2^32
// like pmaddwd and saturate like packssdw), and the same rounding. Tests fill
// tables with an explicit feature mask and compare every entry.
#pragma once

#include <cstdint>

// 16-pixel-wide block distances. `ref` and `cur` are both read with `stride`
// between rows; h is the number of rows (16 here).
//
// sad: sum of |ref - cur| at a whole-sample position. When the sum exceeds
// `limit` the routine may stop early: it then returns some value above
// `limit` (callers only compare the result with the limit). h is a multiple of 4.
using SadFn = int (*)(const uint8_t* ref, const uint8_t* cur, int stride, int h, int limit);
// The same against the interpolated reference (no limit): index 0 half a
// sample right, 1 half a sample down, 2 both.
using SadHalfFn = int (*)(const uint8_t* ref, const uint8_t* cur, int stride, int h);
// The nine half-sample refinement distances at once: sads[3 (dy + 1) + dx + 1]
// is the sum of |interpolated reference - cur| with the reference moved by
// (dx, dy) half samples, dx and dy in -1..1, from the whole-sample position
// `ref`. Reads the reference from one row above to one row below the block
// and from one column left of it to one right.
using SadAroundFn = void (*)(const uint8_t* ref, const uint8_t* cur, int stride, int sads[9]);
// Sum of squared differences against the reference interpolated at (hx, hy).
using SquaredFn = int (*)(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h);
// Sum of squared differences against (forward + backward + 1) >> 1 of two
// interpolated references.
using BiSquaredFn = int (*)(const uint8_t* refF, const uint8_t* refB, const uint8_t* cur, int stride, int hxf, int hyf,
                            int hxb, int hyb, int h);
// 16x16: sum of squares - sum * sum / 256 (unsigned integer division).
using VarianceFn = int (*)(const uint8_t* block, int stride);
// Sums and sums of squares of the two 8x8 blocks side by side in 8 rows of
// 16 samples (rows `stride` apart): [0] the left block, [1] the right.
using MomentsFn = void (*)(const uint8_t* rows, int stride, int sums[2], int squares[2]);
// Prediction of one block (16x16 or 8x8) at half-sample flags given by the
// table index 2 x hx + hy.
using PredictFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride);
// dst := (dst + other + 1) >> 1 over one block (16x16 or 8x8); other has `otherStride`.
using AverageFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* other, int otherStride);

// 8x8 transforms of 64 coefficients in raster order, in place.
using TransformFn = void (*)(int16_t* block);
// The same transform of two blocks.
using TransformPairFn = void (*)(int16_t* a, int16_t* b);
// residual := src - pred (8x8, both with `stride`).
using SubtractFn = void (*)(const uint8_t* pred, const uint8_t* src, int stride, int16_t* residual);
// dst := clamp(pred + residual, 0, 255) (8x8).
using AddFn = void (*)(const uint8_t* pred, uint8_t* dst, int stride, const int16_t* residual);

// A quantiser matrix with what the integer quantisers divide by.
struct alignas(16) QuantMatrix {
    uint16_t weight[64];      // matrix entry q, raster order, 1..255
    uint16_t halfWeight[64];  // q / 2
    uint32_t reciprocal[64];  // floor(2^31 / q) + 1: floor(n / q) = (n * r) >> 31 for n < 2^23
    // Per quantiser scale code (m / 2): the largest |x| that the non-intra
    // quantiser takes to zero, (2 q m - q/2 - 1) / 32.
    int16_t zeroBound[32][64];
};
// floor(2^31 / (2 m)) + 1 for the quantiser scales m = 2..62 (index m).
const uint32_t* EncScaleReciprocals();
void EncBuildQuantMatrix(QuantMatrix& matrix, const uint8_t weights[64]);

// Integer quantisers of the fast family. Every coefficient is quantised as
// an AC coefficient (the caller replaces the intra DC); |result| <= limit.
//   intra:     y = (32|x| + q/2) / q;  y = (y + ((3m + 2) >> 2)) / (2m)
//   non-intra: y = (32|x| + q/2) / (2 q m)
// The non-intra routine returns 1 when any result is nonzero.
using QuantIntraFn = void (*)(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit);
using QuantNonIntraFn = int (*)(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant, int limit);

// Inverse quantisers of ISO/IEC 11172-2 (mpeg1 = 1: oddification) and
// 13818-2 (mismatch control on the sum), results saturated to -2048..2047;
// levels lie within -2047..2047, as the quantisers give them.
// Intra: DC = level x (8 >> dcPrecision), others (level q m) / 16; non-intra:
// ((2 level + sign) q m) / 32; quotients truncated toward zero.
using InverseQuantIntraFn = void (*)(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant,
                                     int dcPrecision, int mpeg1);
using InverseQuantNonIntraFn = void (*)(const int16_t* in, int16_t* out, const QuantMatrix& matrix, int mquant,
                                        int mpeg1);

// The best candidate of a whole-sample search so far (plane coordinates).
struct SearchBest {
    int sad, x, y;
};
// Takes candidate (x, y) whose distance t is exact when at most best.sad:
// a smaller distance wins, and so does an equal one nearer the search
// centre (x0, y0). Returns true for a perfect match, which ends the search.
inline bool SearchBestTake(SearchBest& best, int t, int x, int y, int x0, int y0)
{
    const int near = (x - x0) * (x - x0) + (y - y0) * (y - y0);
    const int bestNear = (best.x - x0) * (best.x - x0) + (best.y - y0) * (best.y - y0);
    // Selects rather than branches: whether a candidate wins is data, not a pattern.
    const bool take = (t < best.sad) | ((t == best.sad) & (near < bestNear));
    best.sad = take ? t : best.sad;
    best.x = take ? x : best.x;
    best.y = take ? y : best.y;
    return t == 0;
}

// Whole-sample candidates (x + i step, y + j step), i < columns, j < rows.
struct SearchRect {
    int x, y, columns, rows, step;
};
// What a search compares: the 16x16 block `cur` against `org` (both with
// `stride`). With `sums` (the 8x8 block sums of org at every position, same
// stride, values <= 16320) and `quadrant` (the sums of cur's four 8x8
// quadrants), |s(x,y) - q0| + |s(x+8,y) - q1| + |s(x,y+8) - q2| +
// |s(x+8,y+8) - q3| bounds a candidate's distance from below.
struct SearchBlock {
    const uint8_t* org;
    const uint16_t* sums;  // or null: no bound
    const uint8_t* cur;
    int stride;
    int quadrant[4];
};
// Visits the rectangle row by row, left to right, each candidate through
// SearchBestTake; a candidate whose bound exceeds best.sad when its turn
// comes cannot win and is skipped, and so is the best's own position (best.sad
// is the distance there: taking it again changes nothing). Returns 1 after a
// perfect match (the candidates after it are not visited), else 0.
// Candidates lie inside org.
using SearchRectFn = int (*)(const SearchBlock& block, const SearchRect& rect, int x0, int y0, SearchBest& best);
// Bit i set when coefficient i (raster order) is nonzero.
using NonzeroMaskFn = uint64_t (*)(const int16_t* block);

struct EncDsp {
    SadFn sad;
    SadHalfFn sadHalf[3];
    SadAroundFn sadAround;
    SquaredFn squared;
    BiSquaredFn biSquared;
    VarianceFn variance;
    MomentsFn moments;
    PredictFn predict[2][4];  // [0] 16x16, [1] 8x8; index 2 hx + hy
    AverageFn average[2];
    TransformFn fdct;  // integer forward DCT (Annex A normalisation)
    TransformFn idct;  // integer inverse DCT, results saturated to 16 bits
    TransformPairFn fdctPair;
    TransformPairFn idctPair;
    SubtractFn subtract;
    AddFn add;
    QuantIntraFn quantIntra;
    QuantNonIntraFn quantNonIntra;
    InverseQuantIntraFn inverseQuantIntra;
    InverseQuantNonIntraFn inverseQuantNonIntra;
    NonzeroMaskFn nonzeroMask;
    SearchRectFn searchRect;
};

// Portable routines, then the variants that `features` (CpuFeature bits) allow.
void EncDspInit(EncDsp& dsp, uint32_t features);
void EncDspInitReference(EncDsp& dsp);
void EncDspInitSse2(EncDsp& dsp);
void EncDspInitAvx2(EncDsp& dsp);

// Constants of the integer transforms: W[k][n] = round(2^15 c(k) cos((2n + 1) k pi / 16)),
// c(0) = 1 / (2 sqrt 2), c(k) = 1/2. Both passes multiply by them; the first
// keeps 4 fraction bits (shift 11), the second removes them (shift 19).
struct EncDctTable {
    int16_t W[8][8];
};
const EncDctTable& EncDctConstants();
constexpr int kDctFirstShift = 11;
constexpr int kDctSecondShift = 19;
