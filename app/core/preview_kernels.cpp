// The scaler's filter kernels over one destination row, and the cubic
// B-spline weight table they read. Every source column comes from a tap table
// that BuildColumnTaps kept inside the row, so the kernels never test bounds.
#include <algorithm>
#include <array>

#include "app/core/preview_scaler.h"
#include "platform/cpu_features.h"

namespace {

// B(x) = ((x+2)^3 - 4 (x+1)^3 + 6 x^3 - 4 (x-1)^3) / 6, each power taken only
// when its base is above 0. Beyond x = 2 the missing (x-2)^3 term makes the
// sum negative; those entries are clamped at 0 rather than wrapped.
double BSplineAt(double x)
{
    auto cube = [](double base) { return base > 0 ? base * base * base : 0.0; };
    return (cube(x + 2) - 4 * cube(x + 1) + 6 * cube(x) - 4 * cube(x - 1)) / 6;
}

struct BSplineWeightTable {
    std::array<uint16_t, kBSplineTableSize> entries{};
    BSplineWeightTable()
    {
        for (int i = 0; i < kBSplineTableSize; ++i) {
            const double weight = BSplineAt(i / 32768.0 - 2) * 65536;
            entries[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp(weight, 0.0, 65535.0));
        }
    }
};

// Table index of a distance given as 16.16 fixed point (0 .. 2.0):
// (distance + 2) x 32768.
inline uint32_t BSplineIndex(uint32_t distance) { return (131072u + distance) >> 1; }

void NearestRowC(const uint8_t* row, const int32_t* columns, uint8_t* out, int width)
{
    for (int i = 0; i < width; ++i)
        out[i] = row[columns[i]];
}

// Each row interpolated horizontally to 16 fractional bits, the two mixed by
// (65536 - u) and u with each product cut to 16 fractional bits, the sum
// rounded half up.
void BilinearRowC(const uint8_t* row0, const uint8_t* row1, const int32_t* columns, const uint16_t* fraction,
                  uint32_t u, uint8_t* out, int width)
{
    const uint64_t above = 65536u - u;
    for (int i = 0; i < width; ++i) {
        const int32_t x0 = columns[2 * i], x1 = columns[2 * i + 1];
        const uint32_t w = fraction[i], left = 65536u - w;
        const uint64_t h0 = row0[x0] * left + row0[x1] * w;
        const uint64_t h1 = row1[x0] * left + row1[x1] * w;
        const uint64_t sum = ((h0 * above) >> 16) + ((h1 * u) >> 16);
        out[i] = static_cast<uint8_t>((sum + 32768) >> 16);
    }
}

// 4 x 4 source pixels, each weighted by (horizontal x vertical) >> 16; the
// truncated weights sum to at most 65536, so the result fits a byte.
void BSplineRowC(const uint8_t* const rows[4], const int32_t* columns, const uint16_t* weights,
                 const uint16_t vertical[4], uint8_t* out, int width)
{
    for (int i = 0; i < width; ++i) {
        const int32_t* c = columns + 4 * i;
        const uint16_t* h = weights + 4 * i;
        uint32_t sum = 0;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                sum += rows[r][c[k]] * ((static_cast<uint32_t>(h[k]) * vertical[r]) >> 16);
        out[i] = static_cast<uint8_t>(std::min<uint32_t>((sum + 32768) >> 16, 255));
    }
}

constexpr ScaleRoutines kReference = {NearestRowC, BilinearRowC, BSplineRowC};

}  // namespace

const uint16_t* BSplineTable()
{
    static const BSplineWeightTable table;
    return table.entries.data();
}

void InitBSplineTable() { BSplineTable(); }

void BSplineWeights(uint32_t fraction, uint16_t weights[4])
{
    const uint16_t* table = BSplineTable();
    fraction &= 0xFFFF;
    weights[0] = table[BSplineIndex(65536u + fraction)];
    weights[1] = table[BSplineIndex(fraction)];
    weights[2] = table[BSplineIndex(65536u - fraction)];
    weights[3] = table[BSplineIndex(131072u - fraction)];
}

const ScaleRoutines& ScaleRoutinesReference() { return kReference; }

void ScaleRoutinesInit(ScaleRoutines& table, uint32_t features)
{
    table = kReference;
    if (features & kCpuSse2)
        ScaleRoutinesInitSse2(table);
    if (features & kCpuAvx2)
        ScaleRoutinesInitAvx2(table);
}

using ScaleRoutinesDispatch = CpuDispatch<ScaleRoutines, ScaleRoutinesInit>;

const ScaleRoutines& ScaleRoutinesTable() { return ScaleRoutinesDispatch::Active(); }

void ScaleRoutinesSelect(uint32_t features) { ScaleRoutinesDispatch::Select(features); }

ScaleKernel KernelOfFilter(int filter, bool chroma)
{
    switch (filter) {
    case 0:
        return ScaleKernel::kNearest;
    case 5:
    case 6:
        return chroma ? ScaleKernel::kBilinear : ScaleKernel::kBSpline;
    case 11:
    case 12:
        return ScaleKernel::kBSpline;
    default:
        return ScaleKernel::kBilinear;
    }
}

bool IsTwoPassFilter(int filter) { return filter >= kFilterTwoPassFirst && filter <= kFilterLast; }
