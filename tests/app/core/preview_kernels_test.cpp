// The scaler's processor kernels (SSE2, and AVX2 over it) against the
// portable ones: the same bytes row by row, on the taps the scaler builds
// and on arbitrary ones, at every width around the variants' steps, with
// fractions, weights and pixels at their extremes; then whole planes of odd
// sizes through every filter, aspect treatment and chroma format. Rows lie
// against inaccessible pages, so a variant that reads outside a row faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "app/core/preview_scaler.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"
#include "tests/support/scaler_picture.h"

namespace {

// Pixel rows of one kind: random, all 255 (sums at the clamp), or 0 and 255
// alternating (the largest differences between neighbours).
std::vector<uint8_t> Row(std::mt19937& rng, int length, int kind)
{
    std::vector<uint8_t> row(static_cast<size_t>(length));
    for (int x = 0; x < length; ++x)
        row[static_cast<size_t>(x)] = kind == 1 ? 255 : kind == 2 ? ((x & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    return row;
}

// A row's bytes against an inaccessible page, before its first byte or after
// its last: a read outside the row faults, even one from a gather, which
// AddressSanitizer does not see.
class FencedRow {
public:
    FencedRow(const std::vector<uint8_t>& bytes, bool fenceBefore)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page - 1) / page * page + 2 * page;
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        base_ = static_cast<uint8_t*>(mapped);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + size_ - page, page, PROT_NONE);
        data_ = fenceBefore ? base_ + page : base_ + size_ - page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    ~FencedRow() { munmap(base_, size_); }
    FencedRow(const FencedRow&) = delete;
    FencedRow& operator=(const FencedRow&) = delete;
    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Taps of a setup over a row `length` columns long: x_start below zero and
// steps below and above one give clamped columns at both ends of the row.
ColumnTaps TapsOf(int length, int width, int32_t xStart, int32_t xStep)
{
    PlaneScaleSetup setup;
    setup.dest_width = width;
    setup.source_columns = length;
    setup.x_start = xStart;
    setup.x_step = xStep;
    return BuildColumnTaps(setup);
}

// Arbitrary columns inside the row, now neighbours and now not, and
// arbitrary fractions and weights (weights up to 65535 reach product
// weights that the variants cannot take in a pair multiply).
void Scramble(std::mt19937& rng, int length, bool anyWeights, ColumnTaps& taps)
{
    std::uniform_int_distribution<int> column(0, length - 1), coin(0, 3);
    for (size_t i = 0; i < taps.fraction.size(); ++i) {
        if (coin(rng) == 0)
            taps.bilinear[2 * i + coin(rng) % 2] = column(rng);
        if (coin(rng) == 0)
            taps.bspline[4 * i + coin(rng)] = column(rng);
        taps.fraction[i] = static_cast<uint16_t>(rng());
        if (anyWeights)
            for (int t = 0; t < 4; ++t)
                taps.weights[4 * i + t] = static_cast<uint16_t>(rng());
    }
}

class ScaleKernelVariants : public DspVariantTest<ScaleRoutines, ScaleRoutinesInit> {
protected:
    void TearDown() override { ScaleRoutinesSelect(CpuFeatures()); }

    // Both kernels of one set of taps over rows of one kind, every u of the list.
    void CompareRows(const ColumnTaps& taps, int length, int kind, const std::vector<uint32_t>& us)
    {
        const int width = static_cast<int>(taps.fraction.size());
        // Fenced before the first byte and after the last in turn; the
        // bilinear kernel reads the middle two.
        const FencedRow rows[4] = {{Row(rng, length, kind), true},
                                   {Row(rng, length, kind), false},
                                   {Row(rng, length, kind), true},
                                   {Row(rng, length, kind), false}};
        const uint8_t* const pointers[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
        std::vector<uint8_t> expected(static_cast<size_t>(width) + 1, 0xEE), got = expected;
        const ScaleRoutines& ref = ScaleRoutinesReference();
        for (uint32_t u : us) {
            SCOPED_TRACE("u " + std::to_string(u));
            ref.BilinearRow(pointers[1], pointers[2], taps.bilinear.data(), taps.fraction.data(), u, expected.data(),
                            width);
            variant.BilinearRow(pointers[1], pointers[2], taps.bilinear.data(), taps.fraction.data(), u, got.data(),
                                width);
            ASSERT_EQ(expected, got) << "bilinear";
            uint16_t vertical[4];
            BSplineWeights(u, vertical);
            ref.BSplineRow(pointers, taps.bspline.data(), taps.weights.data(), vertical, expected.data(), width);
            variant.BSplineRow(pointers, taps.bspline.data(), taps.weights.data(), vertical, got.data(), width);
            ASSERT_EQ(expected, got) << "B-spline";
        }
    }

    std::mt19937 rng{20240611};
    // Around the 8- and 16-pixel steps, odd ones, and the widths of VCD and DVD rows.
    const std::vector<int> widths{1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 63, 65, 176, 352, 719};
    // Vertical fractions: on a source row, at the sign bit of a word, at the
    // ends, and a few others.
    const std::vector<uint32_t> fractions{0, 1, 255, 12345, 32767, 32768, 32769, 50000, 65535};
};

// The taps the scaler builds: shrinking (to a half, a quarter and less), near
// one to one and enlarging, with the centred start below zero and the
// preview's start at 1 + 1/65536.
TEST_P(ScaleKernelVariants, RowsOfTheScalersTapsEqualReference)
{
    struct Geometry {
        int32_t start, step;
    };
    const Geometry geometries[] = {{-16384, 133693}, {65537, 134030}, {-100, 65536},    {65537, 60000}, {-24000, 29789},
                                   {70000, 31337},   {0, 65535},      {-30000, 262144}, {65537, 300000}};
    for (int width : widths)
        for (const Geometry& g : geometries) {
            const int length = std::max(1, static_cast<int>((g.start + static_cast<int64_t>(width) * g.step) >> 16));
            SCOPED_TRACE("width " + std::to_string(width) + " step " + std::to_string(g.step));
            const ColumnTaps taps = TapsOf(length, width, g.start, g.step);
            for (int kind = 0; kind < 3; ++kind)
                CompareRows(taps, length, kind, fractions);
        }
}

// Columns, fractions and weights of any value: the variants' edge handling
// and their way back to the reference for product weights of 32768 and more.
TEST_P(ScaleKernelVariants, RowsOfArbitraryTapsEqualReference)
{
    for (int width : widths)
        for (bool anyWeights : {false, true}) {
            SCOPED_TRACE("width " + std::to_string(width) + (anyWeights ? " any weights" : ""));
            const int length = 2 * width + 5;
            ColumnTaps taps = TapsOf(length, width, 65537, 2 * 65536);
            Scramble(rng, length, anyWeights, taps);
            for (int kind = 0; kind < 3; ++kind)
                CompareRows(taps, length, kind, fractions);
        }
    // Vertical weights above the table's: any row gets the reference's bytes.
    const ColumnTaps taps = TapsOf(64, 24, 65537, 2 * 65536);
    const std::vector<uint8_t> row = Row(rng, 64, 1);
    const uint8_t* const rows[4] = {row.data(), row.data(), row.data(), row.data()};
    for (const uint16_t big : {uint16_t{46340}, uint16_t{46341}, uint16_t{65535}}) {
        const uint16_t vertical[4] = {big, big, 0, 1};
        std::vector<uint8_t> expected(24), got(24);
        ScaleRoutinesReference().BSplineRow(rows, taps.bspline.data(), taps.weights.data(), vertical, expected.data(),
                                            24);
        variant.BSplineRow(rows, taps.bspline.data(), taps.weights.data(), vertical, got.data(), 24);
        EXPECT_EQ(expected, got) << "vertical weight " << big;
    }
}

// A picture of random bytes in a chroma format.
TestPicture NoisePicture(std::mt19937& rng, int width, int height, int format)
{
    TestPicture picture(width, height, format);
    for (int p = 0; p < 3; ++p)
        picture.Fill(p, [&](double, double) { return rng() % 256; });
    return picture;
}

PreviewPlanes ScaleWith(uint32_t features, const PreviewOptions& options, const TestPicture& picture, int width,
                        int height)
{
    ScaleRoutinesSelect(features);
    PreviewScaler scaler;
    scaler.Plan(options, picture.width, picture.height, picture.format, width, height);
    PreviewPlanes planes;
    scaler.Scale(picture.View(), planes);
    return planes;
}

// Whole planes: every filter (one and two passes), every aspect treatment,
// the preview's spans and the writers' centred pixels, all three chroma
// formats, at odd sizes; and the writers' DVD-to-VCD case.
TEST_P(ScaleKernelVariants, WholePlanesEqualReference)
{
    struct Case {
        int source_width, source_height, width, height;
    };
    const Case cases[] = {{35, 33, 17, 15}, {101, 37, 80, 64}, {61, 45, 97, 77}, {720, 576, 352, 288}};
    for (const Case& c : cases)
        for (int format = 1; format <= 3; ++format) {
            const TestPicture picture = NoisePicture(rng, c.source_width, c.source_height, format);
            const bool large = c.source_width > 200;
            for (int filter = 0; filter <= kFilterLast; ++filter)
                for (int ratio = kRatioLetterbox; ratio <= kRatioCrop; ++ratio)
                    for (bool centred : {false, true}) {
                        // The large picture only in the writers' scaling and the two-pass B-spline.
                        if (large && (format == 3 || ratio != kRatioFull || (filter != 5 && filter != 11)))
                            continue;
                        PreviewOptions options;
                        options.filter = filter;
                        options.ratio = ratio;
                        options.centred = centred;
                        options.crop_x1 = 0.1;
                        options.crop_y1 = 0.15;
                        options.crop_x2 = 0.93;
                        options.crop_y2 = 0.9;
                        const PreviewPlanes expected = ScaleWith(0, options, picture, c.width, c.height);
                        const PreviewPlanes got = ScaleWith(GetParam().features, options, picture, c.width, c.height);
                        const std::string where = std::to_string(c.source_width) + "x" +
                                                  std::to_string(c.source_height) + " format " +
                                                  std::to_string(format) + " filter " + std::to_string(filter) +
                                                  " ratio " + std::to_string(ratio) + (centred ? " centred" : "");
                        ASSERT_EQ(expected.y, got.y) << where;
                        ASSERT_EQ(expected.u, got.u) << where;
                        ASSERT_EQ(expected.v, got.v) << where;
                    }
        }
}

const DspVariant kScaleKernelVariants[] = {
    {"Sse2", kCpuSse2},
    {"Avx2", kCpuSse2 | kCpuAvx2},
};
INSTANTIATE_TEST_SUITE_P(Variants, ScaleKernelVariants, ::testing::ValuesIn(kScaleKernelVariants), DspVariantName);

}  // namespace
