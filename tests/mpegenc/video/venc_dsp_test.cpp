// The encoder's block routines: every processor variant against the
// portable reference bit for bit, the integer transforms against formulas
// written here (the IEEE 1180 accuracy procedure for the inverse DCT), and
// the quantisers and inverse quantisers against worked examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mpegenc/video/enc_dsp.h"
#include "mpegenc/video/encoder_state.h"
#include "platform/cpu_features.h"
#include "tests/support/dsp_variants.h"
#include "tests/support/recording_host.h"

namespace {

// Twenty rows of this stride give 960 samples per plane. A start shifted by at most 15, plus 16
// columns and a neighbour, reaches column 31, and 17 rows fit in the 20.
constexpr int kStride = 48;  // room for the half-sample neighbours of a 16x16 block

// a serves as the reference, b as the current block, and c as the second reference for averaging
// and bidirectional distances.
struct Planes {
    std::vector<uint8_t> a, b, c;
};

// Pictures of random samples, or of one extreme value, or of alternating extremes.
Planes MakePlanes(std::mt19937& rng, int pattern)
{
    Planes p;
    // In the alternating pattern b is out of phase with a and c by one sample, so every difference
    // between b and a is 255.
    for (auto* v : {&p.a, &p.b, &p.c}) {
        v->resize(kStride * 20);
        for (std::size_t i = 0; i < v->size(); i++) {
            if (pattern == 0)
                (*v)[i] = uint8_t(rng());
            else if (pattern == 1)
                (*v)[i] = 255;
            else
                (*v)[i] = ((i + (v == &p.b ? 1 : 0)) & 1) ? 255 : 0;
        }
    }
    return p;
}

// The encoder's table and its processor variants.
const DspVariant kEncDspVariants[] = {
    {"Sse2", kCpuSse2},
    {"Avx2", kCpuSse2 | kCpuAvx2},
};

// Every processor variant table this machine can run, each beside the reference.
class EncoderDspVariants : public ::testing::Test {
protected:
    // Each entry keeps the variant's name for traces and failure messages, plus its own copy of
    // the routine table.
    struct Variant {
        std::string name;
        EncDsp dsp;
    };
    void SetUp() override
    {
        // ref is always filled. The variants are the name and table pairs DspTablesThatRun yields
        // for kEncDspVariants with EncDspInit.
        EncDspInitReference(ref);
        for (const auto& [name, dsp] : DspTablesThatRun<EncDsp, EncDspInit>(kEncDspVariants))
            variants.push_back({name, dsp});
        // With no runnable variant there is nothing to compare against, so the test body does not
        // run.
        if (variants.empty())
            GTEST_SKIP() << "no SIMD variant runs on this processor";
    }
    EncDsp ref{};
    std::vector<Variant> variants;
    // The fixed seed makes every run draw the same inputs.
    std::mt19937 rng{1180};
};

TEST_F(EncoderDspVariants, DistancesAndPredictionsEqualTheReference)
{
    // The trials cycle through random, all-255 and alternating pictures.
    for (int trial = 0; trial < 600; trial++) {
        const Planes p = MakePlanes(rng, trial % 3);
        const int offset = int(rng() % 16);
        const uint8_t* r = p.a.data() + offset;
        const uint8_t* r2 = p.c.data() + (offset + 3) % 16;
        const uint8_t* cur = p.b.data();
        const int limit = int(rng() % 70000);
        // These draws happen before the variant loop, so every variant sees the same planes,
        // shifts, limit and flags.
        const int hx = int(rng() & 1), hy = int(rng() & 1), hx2 = int(rng() & 1), hy2 = int(rng() & 1);
        for (const Variant& v : variants) {
            // SCOPED_TRACE adds the variant's name to every failure reported in this iteration.
            SCOPED_TRACE(v.name);
            const EncDsp& d = v.dsp;
            // A 16x16 distance is at most 256 x 255 = 65280, so a limit drawn from 0..69999 is
            // sometimes below the true sum and sometimes above any sum.
            const int sadRef = ref.sad(r, cur, kStride, 16, limit), sad = d.sad(r, cur, kStride, 16, limit);
            // Above the limit a routine may stop early; both must say "above".
            if (sadRef <= limit)
                EXPECT_EQ(sad, sadRef);
            else
                EXPECT_GT(sad, limit);
            // No sum reaches 1 << 30, so the full distance must match.
            EXPECT_EQ(d.sad(r, cur, kStride, 16, 1 << 30), ref.sad(r, cur, kStride, 16, 1 << 30));
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(d.sadHalf[k](r, cur, kStride, 16), ref.sadHalf[k](r, cur, kStride, 16));
            // The nine refinement positions read one row and column around the block.
            int around[9], aroundRef[9];
            // Starting one row and one column into the plane leaves room for the positions that
            // reach a sample before the block. The nine results are compared position by position.
            d.sadAround(r + kStride + 1, cur, kStride, around);
            ref.sadAround(r + kStride + 1, cur, kStride, aroundRef);
            for (int k = 0; k < 9; k++)
                EXPECT_EQ(around[k], aroundRef[k]) << "position " << k;
            EXPECT_EQ(d.squared(r, cur, kStride, hx, hy, 16), ref.squared(r, cur, kStride, hx, hy, 16));
            EXPECT_EQ(d.biSquared(r, r2, cur, kStride, hx, hy, hx2, hy2, 16),
                      ref.biSquared(r, r2, cur, kStride, hx, hy, hx2, hy2, 16));
            EXPECT_EQ(d.variance(r, kStride), ref.variance(r, kStride));
            int sums[2], squares[2], sumsRef[2], squaresRef[2];
            // Each moments call covers eight rows and fills two sums and two sums of squares. With
            // a stride of 2 x kStride those eight rows are every second row of the block's first
            // sixteen.
            for (int stride : {kStride, 2 * kStride}) {  // frame rows, and the rows of one field
                d.moments(r, stride, sums, squares);
                ref.moments(r, stride, sumsRef, squaresRef);
                for (int k = 0; k < 2; k++) {
                    EXPECT_EQ(sums[k], sumsRef[k]);
                    EXPECT_EQ(squares[k], squaresRef[k]);
                }
            }
            // The moments of the two halves give the 16x16 variance (the search takes it so).
            int lower[2], lowerSquares[2];
            d.moments(r + 8 * kStride, kStride, lower, lowerSquares);
            // The stride loop last ran with 2 x kStride, so the upper rows are taken again with
            // kStride before the totals are formed.
            d.moments(r, kStride, sums, squares);
            // The arithmetic is unsigned because total x total can reach 65280 x 65280, about 4.26
            // x 10^9, which is beyond int but within 32-bit unsigned.
            const unsigned total = unsigned(sums[0] + sums[1] + lower[0] + lower[1]);
            const unsigned totalSquares = unsigned(squares[0] + squares[1] + lowerSquares[0] + lowerSquares[1]);
            // For a flat block of 255, total is 65280 and the squares sum to 256 x 65025 =
            // 16646400, which equals 65280 x 65280 / 256, so the variance is 0.
            EXPECT_EQ(int(totalSquares - total * total / 256), ref.variance(r, kStride));
            // Size 0 is 16x16 and size 1 is 8x8, as n shows. Only the n by n corner of each
            // stride-16 buffer is compared, since the rest stays uninitialised.
            for (int size = 0; size < 2; size++) {
                for (int index = 0; index < 4; index++) {
                    uint8_t outRef[16 * 16], out[16 * 16];
                    ref.predict[size][index](outRef, 16, r, kStride);
                    d.predict[size][index](out, 16, r, kStride);
                    const int n = size == 0 ? 16 : 8;
                    for (int row = 0; row < n; row++)
                        ASSERT_EQ(0, std::memcmp(outRef + 16 * row, out + 16 * row, size_t(n))) << size << index;
                    // average runs on buffers that still hold predictions just found equal, so a
                    // difference here comes from averaging alone.
                    ref.average[size](outRef, 16, r2, kStride);
                    d.average[size](out, 16, r2, kStride);
                    for (int row = 0; row < n; row++)
                        ASSERT_EQ(0, std::memcmp(outRef + 16 * row, out + 16 * row, size_t(n)));
                }
            }
            int16_t resRef[64], res[64];
            ref.subtract(r, cur, kStride, resRef);
            d.subtract(r, cur, kStride, res);
            ASSERT_EQ(0, std::memcmp(resRef, res, sizeof resRef));
            // Fresh residuals: one in three is any 16-bit value and the rest lie in -300..299, so
            // many sums with the prediction leave 0..255.
            for (int16_t& x : resRef)
                x = int16_t(rng() % 3 == 0 ? int(rng()) : int(rng() % 600) - 300);
            // Rows lie kStride apart over 8 rows, and only the first 8 bytes of each row are
            // compared.
            uint8_t addRef[8 * kStride], add[8 * kStride];
            ref.add(r, addRef, kStride, resRef);
            d.add(r, add, kStride, resRef);
            for (int row = 0; row < 8; row++)
                ASSERT_EQ(0, std::memcmp(addRef + kStride * row, add + kStride * row, 8));
        }
    }
}

// 8x8 block sums of a plane at every position that has a whole block.
std::vector<uint16_t> BlockSums(const std::vector<uint8_t>& plane, int stride, int rows)
{
    // Each sum is at most 64 x 255 = 16320, which fits uint16_t. Positions without a whole 8x8
    // block to their right and below stay 0, and the result is indexed like the plane, one entry
    // per sample.
    std::vector<uint16_t> sums(plane.size(), 0);
    for (int y = 0; y + 8 <= rows; y++)
        for (int x = 0; x + 8 <= stride; x++) {
            int sum = 0;
            for (int r = 0; r < 8; r++)
                for (int i = 0; i < 8; i++)
                    sum += plane[size_t((y + r) * stride + x + i)];
            sums[size_t(y * stride + x)] = uint16_t(sum);
        }
    return sums;
}

// A rectangle of candidates visited by a variant ends where the reference
// ends, with the same best: equal sums go to the candidate nearer the
// centre, a perfect match stops the search, and skipping candidates by
// their quadrant-sum bound changes nothing.
TEST_F(EncoderDspVariants, SearchRectanglesEqualTheReference)
{
    // The candidate plane is 96x64. The current block lives in a buffer of the same stride, 16
    // rows high.
    const int stride = 96, rows = 64;
    std::vector<uint8_t> org(size_t(stride * rows)), cur(size_t(stride * 16));
    std::vector<uint16_t> sums;
    bool twoLevels = false;
    for (int trial = 0; trial < 1500; trial++) {
        // Few distinct values make equal sums and perfect matches common.
        if (trial % 50 == 0) {
            // The plane and its sums are redrawn every 50 trials. Trials divisible by 100 use only
            // the values 0 and 9.
            twoLevels = trial % 100 == 0;
            for (auto& v : org)
                v = uint8_t(twoLevels ? (rng() & 1) * 9 : rng());
            sums = BlockSums(org, stride, rows);
        }
        const int step = 1 + int(rng() & 1);
        // The first candidate lies at x and y in 0..7, with 1..36 columns and 1..17 rows of
        // candidates spaced step apart.
        const SearchRect rect{int(rng() % 8), int(rng() % 8), 1 + int(rng() % 36), 1 + int(rng() % 17), step};
        // These are the last candidate's corner; x = 3 with 5 columns and step 2 gives 3 + 4 x 2 =
        // 11.
        const int lastX = rect.x + (rect.columns - 1) * step, lastY = rect.y + (rect.rows - 1) * step;
        // A rectangle is dropped when its last candidate's block would pass the right or bottom
        // edge; for example, lastX = 81 gives 97 > 96.
        if (lastX + 16 > stride || lastY + 16 > rows)
            continue;
        // The block is a candidate's own samples (a perfect match), or nearly them, or noise.
        const int fromX = rect.x + int(rng() % unsigned(lastX - rect.x + 1));
        const int fromY = rect.y + int(rng() % unsigned(lastY - rect.y + 1));
        for (int r = 0; r < 16; r++)
            for (int i = 0; i < 16; i++) {
                const int own = org[size_t((fromY + r) * stride + fromX + i)];
                // When trial % 5 is 0 the source is copied exactly. When it is 1, 0..2 is added
                // and capped at 255, so each sample stays at or above its source. Otherwise noise
                // is drawn from the plane's value set.
                cur[size_t(r * stride + i)] = trial % 5 == 0   ? uint8_t(own)
                                              : trial % 5 == 1 ? uint8_t(std::min(255, own + int(rng() % 3)))
                                                               : uint8_t(twoLevels ? (rng() & 1) * 9 : rng());
            }
        SearchBlock block{org.data(), sums.data(), cur.data(), stride, {}};
        // quadrant[q] sums one 8x8 quarter of the block: q >> 1 picks the lower half and q & 1 the
        // right half, so 0 is the top left and 3 the bottom right.
        for (int q = 0; q < 4; q++)
            for (int r = 0; r < 8; r++)
                for (int i = 0; i < 8; i++)
                    block.quadrant[q] += cur[size_t(((q >> 1) * 8 + r) * stride + (q & 1) * 8 + i)];
        // The same block with no sums serves as the unbounded search.
        SearchBlock unbounded = block;
        unbounded.sums = nullptr;
        // A starting best of a chosen distance lies outside the rectangle (a
        // best inside it carries its own distance, as in the encoder).
        int x0 = rect.x + int(rng() % 40), y0 = rect.y + int(rng() % 20);
        // The starting best sits 100 columns right of the centre, outside every rectangle. Its
        // distance is 65536, above any 16x16 sum, in odd trials and 0..19999 otherwise.
        SearchBest start{trial % 2 ? 65536 : int(rng() % 20000), x0 + 100, y0};
        if (trial % 5 == 1) {
            // The block lies on or above its own candidate, so that candidate's
            // distance equals its bound: a best of exactly that distance, held
            // far from the centre, must still give way to it.
            int own = 0;
            // Every term is nonnegative in these trials, so own equals the full distance of the
            // block from its source.
            for (int r = 0; r < 16; r++)
                for (int i = 0; i < 16; i++)
                    own += cur[size_t(r * stride + i)] - org[size_t((fromY + r) * stride + fromX + i)];
            x0 = fromX;
            y0 = fromY;
            start = {own, x0 + 100, y0};
        } else if (trial % 5 == 3) {
            // The best is one of the candidates, with its own distance (a refinement around it).
            const int bx = rect.x + int(rng() % unsigned(rect.columns)) * step;
            const int by = rect.y + int(rng() % unsigned(rect.rows)) * step;
            start = {ref.sad(org.data() + by * stride + bx, cur.data(), stride, 16, 1 << 30), bx, by};
        }
        // Both reference runs start from the same best. The bounded one gives the expected best
        // and return value, and the unbounded one must agree with it.
        SearchBest expected = start, plain = start;
        const int doneRef = ref.searchRect(block, rect, x0, y0, expected);
        ASSERT_EQ(ref.searchRect(unbounded, rect, x0, y0, plain), doneRef);
        ASSERT_EQ(plain.sad, expected.sad);
        ASSERT_EQ(plain.x, expected.x);
        ASSERT_EQ(plain.y, expected.y);
        // Each variant runs with and without sums from the same start. Each run must match the
        // reference's return value, distance and position.
        for (const Variant& v : variants)
            for (const SearchBlock* b : {&block, &unbounded}) {
                SearchBest got = start;
                ASSERT_EQ(v.dsp.searchRect(*b, rect, x0, y0, got), doneRef) << v.name;
                ASSERT_EQ(got.sad, expected.sad) << v.name;
                ASSERT_EQ(got.x, expected.x) << v.name;
                ASSERT_EQ(got.y, expected.y) << v.name;
            }
    }
}

// Coefficient blocks: residuals of pictures, sparse quantised blocks, and
// the whole 16-bit range (the variants must wrap and saturate alike).
std::vector<std::vector<int16_t>> TransformInputs(std::mt19937& rng)
{
    std::vector<std::vector<int16_t>> blocks;
    for (int kind = 0; kind < 5; kind++)
        for (int n = 0; n < 400; n++) {
            std::vector<int16_t> b(64, 0);
            for (int i = 0; i < 64; i++) {
                switch (kind) {
                case 0:
                    b[i] = int16_t(int(rng() % 511) - 255);
                    break;
                case 1:
                    b[i] = rng() % 8 == 0 ? int16_t(int(rng() % 4095) - 2047) : 0;
                    break;
                case 2:
                    b[i] = int16_t(rng());
                    break;
                case 3:
                    b[i] = (i + n) % 2 ? 32767 : -32768;
                    break;
                default:
                    b[i] = i == 0 ? int16_t(int(rng() % 4095) - 2047) : 0;
                    break;
                }
            }
            blocks.push_back(b);
        }
    return blocks;
}

TEST_F(EncoderDspVariants, TransformsEqualTheReference)
{
    // 2000 blocks of five kinds, drawn once for all variants.
    const auto inputs = TransformInputs(rng);
    for (std::size_t n = 0; n < inputs.size(); n++) {
        const auto& input = inputs[n];
        // other pairs each block with a different one; with 2000 blocks, n = 0 takes block 3 and n
        // = 1 takes block 10.
        const auto& other = inputs[(n * 7 + 3) % inputs.size()];
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            // Both in-place transforms run on two copies of the same block.
            for (TransformFn EncDsp::*fn : {&EncDsp::fdct, &EncDsp::idct}) {
                int16_t a[64], b[64];
                std::memcpy(a, input.data(), sizeof a);
                std::memcpy(b, input.data(), sizeof b);
                (ref.*fn)(a);
                (v.dsp.*fn)(b);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << (fn == &EncDsp::fdct ? "fdct" : "idct");
            }
            // Two blocks at once give what one block at a time gives.
            for (auto [pair, single] :
                 {std::pair{&EncDsp::fdctPair, &EncDsp::fdct}, std::pair{&EncDsp::idctPair, &EncDsp::idct}}) {
                // The pair routine runs on copies of both blocks. Its results must equal, bit for
                // bit, what the reference single-block routine gives on each.
                int16_t a[64], b[64], c[64], d[64];
                std::memcpy(a, input.data(), sizeof a);
                std::memcpy(b, other.data(), sizeof b);
                std::memcpy(c, input.data(), sizeof c);
                std::memcpy(d, other.data(), sizeof d);
                (v.dsp.*pair)(a, b);
                (ref.*single)(c);
                (ref.*single)(d);
                ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << (pair == &EncDsp::fdctPair ? "fdct pair" : "idct pair");
                ASSERT_EQ(0, std::memcmp(b, d, sizeof b)) << (pair == &EncDsp::fdctPair ? "fdct pair" : "idct pair");
            }
            // nonzeroMask is checked on the raw input, full-range blocks included.
            ASSERT_EQ(v.dsp.nonzeroMask(input.data()), ref.nonzeroMask(input.data()));
        }
    }
}

TEST_F(EncoderDspVariants, QuantisersEqualTheReferenceForEveryScale)
{
    const auto inputs = TransformInputs(rng);
    uint8_t weights[64];
    QuantMatrix matrix;
    for (int trial = 0; trial < 200; trial++) {
        // The first trial uses weights of 1 and the second weights of 255; the rest draw from
        // 1..255.
        for (int i = 0; i < 64; i++)
            weights[i] = trial == 0 ? 1 : trial == 1 ? 255 : uint8_t(1 + rng() % 255);
        EncBuildQuantMatrix(matrix, weights);
        const int16_t* in = inputs[rng() % inputs.size()].data();
        // Inverse quantisers take levels the quantisers can give: within -2047..2047.
        int16_t levels[64];
        // These levels are built once per trial and shared by every scale, limit and variant.
        for (int i = 0; i < 64; i++)
            levels[i] = int16_t(std::clamp(int(in[i]), -2047, 2047));
        // Every even scale from 2 to 62 runs with the MPEG-1 clip 255 and with 2047.
        for (int mquant = 2; mquant <= 62; mquant += 2)
            for (int limit : {255, 2047})
                for (const Variant& v : variants) {
                    SCOPED_TRACE(v.name);
                    const EncDsp& d = v.dsp;
                    int16_t a[64], b[64];
                    ref.quantIntra(in, a, matrix, mquant, limit);
                    d.quantIntra(in, b, matrix, mquant, limit);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "intra, scale " << mquant;
                    const int anyRef = ref.quantNonIntra(in, a, matrix, mquant, limit);
                    // The non-intra quantiser's return value must match the reference's too.
                    const int any = d.quantNonIntra(in, b, matrix, mquant, limit);
                    ASSERT_EQ(anyRef, any);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "non-intra, scale " << mquant;
                    // For MPEG-1 the intra inverse gets 0 as its fifth argument, and 1 otherwise.
                    for (int mpeg1 : {0, 1}) {
                        ref.inverseQuantIntra(levels, a, matrix, mquant, mpeg1 ? 0 : 1, mpeg1);
                        d.inverseQuantIntra(levels, b, matrix, mquant, mpeg1 ? 0 : 1, mpeg1);
                        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse intra, scale " << mquant;
                        ref.inverseQuantNonIntra(levels, a, matrix, mquant, mpeg1);
                        d.inverseQuantNonIntra(levels, b, matrix, mquant, mpeg1);
                        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "inverse non-intra, scale " << mquant;
                    }
                }
    }
}

// ---- accuracy of the transforms ---------------------------------------------------

// The 8x8 DCT of ISO/IEC 13818-2 Annex A, computed directly in doubles.
void ExactForward(const double in[64], double out[64])
{
    const double pi = std::acos(-1.0);
    // Each coefficient is a quarter of C(u) C(v) times the cosine-weighted sum of the samples,
    // with C(0) = sqrt(1/2).
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    sum += in[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            // A flat block of 300 gives a DC of 0.25 x 0.5 x 64 x 300 = 2400.
            out[8 * v + u] = 0.25 * cu * cv * sum;
        }
}

void ExactInverse(const double in[64], double out[64])
{
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double sum = 0;
            for (int v = 0; v < 8; v++)
                for (int u = 0; u < 8; u++) {
                    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    sum += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
                }
            // With C(u) C(v) inside the sum, a DC of 800 alone gives 0.25 x 0.5 x 800 = 100
            // everywhere.
            out[8 * y + x] = 0.25 * sum;
        }
}

// The random generator of the IEEE 1180 procedure.
struct Ieee1180Random {
    // A new generator always starts at 1, so every range draws the same sequence.
    long seed = 1;
    long Next(long L, long H)
    {
        static const double z = double(0x7fffffff);
        // The state is kept to 31 bits, so x lies in 0..1.
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const double x = double(seed) / z;
        // The result spans -L..H. For L = 256 and H = 255, x x 512 - 256 covers -256..255; for L =
        // H = 300 it covers -300..300.
        return long(x * (L + H + 1)) - L;
    }
};

// low and high become L and H of Next, and sign multiplies each sample.
struct IdctRange {
    long low, high;
    int sign;
};

TEST(EncoderTransforms, IntegerInverseDctMeetsIeee1180)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    // Each range runs once as drawn and once with every sample negated.
    for (const IdctRange range : {IdctRange{256, 255, 1}, IdctRange{5, 5, 1}, IdctRange{300, 300, 1},
                                  IdctRange{256, 255, -1}, IdctRange{5, 5, -1}, IdctRange{300, 300, -1}}) {
        // A fresh generator per range repeats the same draws, so the negated run mirrors the
        // positive one.
        Ieee1180Random random;
        double errorSum[64] = {}, squareSum[64] = {};
        int peak = 0;
        const int blocks = 2000;
        for (int n = 0; n < blocks; n++) {
            double pixels[64], coefficients[64], exact[64];
            for (double& v : pixels)
                v = double(random.Next(range.low, range.high) * range.sign);
            ExactForward(pixels, coefficients);
            int16_t block[64];
            for (int i = 0; i < 64; i++) {
                // Rounding and clamping to -2048..2047 give the exact and integer inverses the
                // same input.
                coefficients[i] = std::clamp(std::floor(coefficients[i] + 0.5), -2048.0, 2047.0);
                block[i] = int16_t(coefficients[i]);
            }
            ExactInverse(coefficients, exact);
            dsp.idct(block);
            for (int i = 0; i < 64; i++) {
                // Both results are clamped to -256..255 before their difference is taken.
                const int reference = int(std::clamp(std::floor(exact[i] + 0.5), -256.0, 255.0));
                const int error = std::clamp(int(block[i]), -256, 255) - reference;
                peak = std::max(peak, std::abs(error));
                errorSum[i] += error;
                squareSum[i] += error * error;
            }
        }
        double totalError = 0, totalSquare = 0;
        for (int i = 0; i < 64; i++) {
            // The thresholds are 0.015 mean error and 0.06 mean square error per position, then
            // 0.0015 and 0.02 overall, with a peak error of 1.
            EXPECT_LE(std::fabs(errorSum[i] / blocks), 0.015) << "mean error at " << i;
            EXPECT_LE(squareSum[i] / blocks, 0.06) << "mean square error at " << i;
            totalError += errorSum[i];
            totalSquare += squareSum[i];
        }
        EXPECT_LE(peak, 1);
        EXPECT_LE(std::fabs(totalError / (64.0 * blocks)), 0.0015);
        EXPECT_LE(totalSquare / (64.0 * blocks), 0.02);
    }
    // A zero block must stay zero.
    int16_t zero[64] = {};
    dsp.idct(zero);
    for (int16_t v : zero)
        EXPECT_EQ(v, 0);
}

TEST(EncoderTransforms, ForwardDctsFollowTheExactTransform)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    std::mt19937 rng(11);
    for (int n = 0; n < 300; n++) {
        int16_t block[64];
        double pixels[64], exact[64], aan[64];
        for (int i = 0; i < 64; i++) {
            // Every tenth block alternates +255 and -255; the rest are random in -255..255.
            block[i] = int16_t(n % 10 == 0 ? (i % 2 ? 255 : -255) : int(rng() % 511) - 255);
            pixels[i] = block[i];
        }
        ExactForward(pixels, exact);
        // EncFdctReference reads block before fdct overwrites it in place. Its double result must
        // match the exact transform within 1e-5, and fdct must fall within 1 of it.
        EncFdctReference(block, aan);
        dsp.fdct(block);
        for (int i = 0; i < 64; i++) {
            EXPECT_NEAR(aan[i], exact[i], 1e-5);
            EXPECT_LE(std::fabs(block[i] - exact[i]), 1.0) << "coefficient " << i;
        }
    }
}

TEST(EncoderTransforms, ReferenceInverseDctClampsToNineBits)
{
    // A DC-only block whose samples are all 300 (or -300) comes out clamped.
    for (const auto& [dc, expected] : {std::pair{2400, 255}, std::pair{-2400, -256}, std::pair{800, 100}}) {
        int16_t block[64] = {};
        block[0] = int16_t(dc);
        EncIdctReference(block);
        for (int16_t v : block)
            EXPECT_EQ(v, expected) << dc;
    }
}

// ---- quantisers --------------------------------------------------------------------

struct QuantCase {
    // q fills all weights, mquant is the scale, x is the input at index 5, and reference chooses
    // the double reference functions.
    const char* what;
    bool intra, reference;
    int q, mquant, x, expected;
};

TEST(EncoderQuantisers, WorkedExamples)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    // 2000 with weight 1 and scale 2 quantises past 255, so the limit decides. 9 with weight 16
    // and scale 10 stays below one step and gives 0.
    const QuantCase cases[] = {
        {"integer intra, MPEG-1", true, false, 16, 8, 100, 12},  // (3200 + 8) / 16 = 200; (200 + 6) / 16 = 12
        {"reference intra", true, true, 16, 8, 100, 12},         // trunc(1600 / 128 + 0.49999)
        {"integer non-intra", false, false, 16, 2, -40, -20},    // (1280 + 8) / 64
        {"reference non-intra", false, true, 16, 2, -40, -20},   // trunc(640 / 32)
        {"intra clipped to the MPEG-1 limit", true, false, 1, 2, 2000, 255},
        {"non-intra rounds down", false, false, 16, 10, 9, 0},
    };
    for (const QuantCase& c : cases) {
        uint8_t weights[64];
        std::fill(weights, weights + 64, uint8_t(c.q));
        QuantMatrix matrix;
        EncBuildQuantMatrix(matrix, weights);
        int16_t in[64] = {}, out[64] = {};
        // Index 5 keeps the value away from the intra DC at index 0.
        in[5] = int16_t(c.x);
        // The reference functions take doubles and the raw weights, not the built matrix.
        if (c.reference) {
            double d[64] = {};
            d[5] = c.x;
            if (c.intra)
                EncQuantIntraReference(d, out, weights, c.mquant, 0, 255);
            else
                EncQuantNonIntraReference(d, out, weights, c.mquant, 255);
        } else if (c.intra) {
            dsp.quantIntra(in, out, matrix, c.mquant, 255);
        } else {
            dsp.quantNonIntra(in, out, matrix, c.mquant, 255);
        }
        EXPECT_EQ(out[5], c.expected) << c.what;
    }
}

// level is the input, q fills all weights, mquant is the scale, and mpeg1 picks the standard's
// rules.
struct InverseCase {
    const char* what;
    bool intra, mpeg1;
    int level, q, mquant, expected;
};

TEST(EncoderQuantisers, InverseQuantisersFollowBothStandards)
{
    // The MPEG-2 case uses the first line's arithmetic: (2 x 3 + 1) x 16 x 2 / 32 = 7, signed as
    // -7.
    const InverseCase cases[] = {
        {"MPEG-1 non-intra, odd result kept", false, true, 3, 16, 2, 7},       // (7 x 16 x 2) / 32
        {"MPEG-1 non-intra level 2", false, true, 2, 16, 2, 5},                // (5 x 32) / 32
        {"MPEG-1 non-intra, even result made odd", false, true, 1, 16, 4, 5},  // 6 -> 5
        {"MPEG-1 intra oddification", true, true, 1, 16, 2, 1},                // 2 -> 1
        {"MPEG-1 negative made odd toward zero", true, true, -1, 16, 2, -1},
        {"saturated at 2047", true, false, 2047, 255, 62, 2047},
        {"MPEG-2 non-intra", false, false, -3, 16, 2, -7},
    };
    EncDsp dsp{};
    EncDspInitReference(dsp);
    for (const InverseCase& c : cases) {
        uint8_t weights[64];
        std::fill(weights, weights + 64, uint8_t(c.q));
        QuantMatrix matrix;
        EncBuildQuantMatrix(matrix, weights);
        int16_t in[64] = {}, out[64];
        // The level goes at index 1, off the intra DC.
        in[1] = int16_t(c.level);
        in[2] = 1;  // a second coefficient keeps the MPEG-2 sum odd where it matters
        if (c.intra)
            dsp.inverseQuantIntra(in, out, matrix, c.mquant, 0, c.mpeg1);
        else
            dsp.inverseQuantNonIntra(in, out, matrix, c.mquant, c.mpeg1);
        // Only index 1 is checked, so a correction placed elsewhere does not change the
        // expectation.
        EXPECT_EQ(out[1], c.expected) << c.what;
    }
}

TEST(EncoderQuantisers, Mpeg2MismatchControlMakesTheSumOdd)
{
    EncDsp dsp{};
    EncDspInitReference(dsp);
    uint8_t weights[64];
    std::fill(weights, weights + 64, uint8_t(16));
    QuantMatrix matrix;
    EncBuildQuantMatrix(matrix, weights);
    // DC values 8, 16, 24 and -32 are even, and nothing else is nonzero, so only the correction
    // can make the sum odd.
    for (int level : {1, 2, 3, -4}) {
        int16_t in[64] = {}, out[64];
        in[0] = int16_t(level);  // intra DC x 8: always even
        // The last argument 0 selects the MPEG-2 rules.
        dsp.inverseQuantIntra(in, out, matrix, 2, 0, 0);
        int sum = 0;
        for (int16_t v : out)
            sum += v;
        EXPECT_EQ(sum & 1, 1) << level;
        EXPECT_EQ(out[0], level * 8);
        EXPECT_EQ(std::abs(out[63]), 1) << "coefficient 63 carries the correction";
    }
}

// Unrecognised CPU and IDCT kinds must leave the state's table pointing at the same functions as a
// fresh reference table, with the reference family flag set.
TEST(EncoderDispatch, UnknownCpuKindAndIdctKindSelectTheReference)
{
    RecordingHost host;
    EncDsp reference{};
    EncDspInitReference(reference);
    MpegEncSettings& s = MpegEncConfig();
    MpegEncPreset(s, EncStreamType::Vcd, 64, 48, 25, 1150000);
    s.CpuKind = 7;
    s.IdctKind = 9;
    // Initialisation must report 1, and MpegEncFree at the end pairs with it.
    ASSERT_EQ(MpegEncInit(), 1);
    EXPECT_EQ(EncState().dsp.sad, reference.sad);
    EXPECT_EQ(EncState().dsp.fdct, reference.fdct);
    EXPECT_EQ(EncState().dsp.quantNonIntra, reference.quantNonIntra);
    EXPECT_TRUE(EncState().referenceFamily);
    EXPECT_FALSE(EncState().coarseSearch);
    MpegEncFree();
}

}  // namespace

namespace {

// The search as its rule reads, one candidate at a time with plain sums.
struct PlainSearch {
    // org supplies whole-sample candidates and ref the picture for half-sample interpolation. cur
    // is the block; all three use stride w, and x0, y0 is the centre.
    const uint8_t *org, *ref, *cur;
    int w, h, x0, y0;
    // The running best, plus whether a perfect match has ended the whole-sample stage.
    int bestSad = 0, bestX = 0, bestY = 0;
    bool done = false;

    // |source - cur| over the block at whole-sample (x, y) of org, or at
    // half-sample (X, Y) of ref interpolated as the standard does.
    int Sad(int x, int y) const
    {
        int sum = 0;
        for (int r = 0; r < 16; r++)
            for (int i = 0; i < 16; i++)
                sum += std::abs(org[(y + r) * w + x + i] - cur[r * w + i]);
        return sum;
    }
    // X and Y count half samples. For X = 5 and Y = 4 the taps are p0, p1, p0, p1, so v = (2 p0 +
    // 2 p1 + 2) >> 2, the rounded mean of two neighbours. With both even, v is p0 itself.
    int HalfSad(int X, int Y) const
    {
        int sum = 0;
        for (int r = 0; r < 16; r++)
            for (int i = 0; i < 16; i++) {
                const uint8_t* p = ref + ((Y >> 1) + r) * w + (X >> 1) + i;
                const int right = (X & 1) ? 1 : 0, down = (Y & 1) ? w : 0;
                const int v = (p[0] + p[right] + p[down] + p[right + down] + 2) >> 2;
                sum += std::abs(v - cur[r * w + i]);
            }
        return sum;
    }
    void Visit(int x, int y)
    {
        // After a perfect match no later candidate is looked at.
        if (done)
            return;
        const int t = Sad(x, y);
        const int d = (x - x0) * (x - x0) + (y - y0) * (y - y0);
        const int bestD = (bestX - x0) * (bestX - x0) + (bestY - y0) * (bestY - y0);
        // A candidate wins with a smaller distance, or an equal one nearer the centre by squared
        // distance. An equal distance no nearer keeps the earlier best.
        if (t < bestSad || (t == bestSad && d < bestD))
            bestSad = t, bestX = x, bestY = y;
        if (t == 0)
            done = true;
    }
    SearchResult Run(int range, bool coarse)
    {
        // The centre is the first best, and an exact match there skips every other candidate.
        bestSad = Sad(x0, y0), bestX = x0, bestY = y0, done = bestSad == 0;
        // inside requires the window to stay within 1..w-17 and 1..h-17, so the one-sample
        // refinement around the coarse best stays in 0..w-16. x0 = 16 with range 15 gives 1 and
        // 31, which is inside a 96-wide picture.
        const bool inside = x0 - range >= 1 && x0 + range < w - 16 && y0 - range >= 1 && y0 + range < h - 16;
        if (coarse && inside) {
            // The coarse pass visits every second position of the window, then the 3x3 around its
            // best.
            for (int y = y0 - range; y <= y0 + range; y += 2)
                for (int x = x0 - range; x <= x0 + range; x += 2)
                    Visit(x, y);
            const int cx = bestX, cy = bestY;
            for (int y = cy - 1; y <= cy + 1; y++)
                for (int x = cx - 1; x <= cx + 1; x++)
                    Visit(x, y);
        } else {
            // Otherwise every whole position of the window is visited, clipped to the picture; x0
            // = 0 with range 3 covers columns 0..3.
            for (int y = std::max(y0 - range, 0); y <= std::min(y0 + range, h - 16); y++)
                for (int x = std::max(x0 - range, 0); x <= std::min(x0 + range, w - 16); x++)
                    Visit(x, y);
        }
        // The stage starts at 65536, above any 16x16 distance of 65280, so the first position in
        // range always replaces it. The whole-sample best is doubled into half-sample units.
        SearchResult half{65536, 2 * bestX, 2 * bestY};
        for (int Y = 2 * bestY - 1; Y <= 2 * bestY + 1; Y++)
            for (int X = 2 * bestX - 1; X <= 2 * bestX + 1; X++) {
                // Positions outside 0..2(w-16) and 0..2(h-16) are skipped, so the block stays
                // within the picture.
                if (Y < 0 || X < 0 || Y > 2 * (h - 16) || X > 2 * (w - 16))
                    continue;
                const int t = HalfSad(X, Y);
                // Strict less-than keeps the earliest of equal distances, in row then column
                // order, and a zero distance returns at once.
                if (t < half.sad) {
                    half = {t, X, Y};
                    if (t == 0)
                        return half;
                }
            }
        return half;
    }
};

// Skipping candidates by their quadrant sums must never change what the
// search finds: the bound only removes candidates worse than the best.
TEST(EncoderMotion, BlockSumBoundLeavesTheSearchResultUnchanged)
{
    RecordingHost host;
    // A 96x80 picture holds 6 x 5 whole 16x16 blocks.
    const int w = 96, h = 80;
    MpegEncPreset(MpegEncConfig(), EncStreamType::Vcd, w, h, 25, 1150000);
    ASSERT_EQ(MpegEncInit(), 1);
    std::mt19937 rng(5);
    std::vector<uint8_t> org(size_t(w * h)), ref(size_t(w * h)), cur(size_t(w * h));
    std::vector<uint16_t> sums(size_t(w * h));
    std::vector<uint8_t> cells(size_t(w * h / 16));
    // Eight trials: six of waves or cells and two of checkerboards.
    for (int trial = 0; trial < 8; trial++) {
        // Smooth waves in some trials, blocks of 4x4 random samples in others
        // (their quadrant sums differ a lot, so the bound prunes often); the
        // last two are noiseless checkerboards of 32x32 and 8x8 squares, where equal
        // sums and perfect matches are everywhere (squares of 32 leave flat blocks too).
        const bool checkers = trial >= 6;
        for (auto& c : cells)
            c = uint8_t(rng());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int smooth = 128 + int(60 * std::sin(x * 0.21 + trial) * std::cos(y * 0.17));
                const int square = trial == 6 ? 32 : 8;
                // Checkers alternate 100 and 140; odd trials below 6 use the 4x4 cells, even ones
                // the waves.
                const int base = checkers    ? 100 + 40 * ((x / square + y / square) % 2)
                                 : trial % 2 ? cells[size_t((y / 4) * (w / 4) + x / 4)]
                                             : smooth;
                // rng() % 1 is always 0, so the checkerboards get no noise, though a value is
                // still drawn.
                org[size_t(y * w + x)] =
                    uint8_t(std::clamp(base + int(rng() % (checkers ? 1 : trial * 8 + 1)), 0, 255));
                // In checkerboard trials ref equals org exactly; otherwise it differs by -2..2.
                ref[size_t(y * w + x)] =
                    uint8_t(std::clamp(org[size_t(y * w + x)] + (checkers ? 0 : int(rng() % 5) - 2), 0, 255));
            }
        // cur is org moved by trial across and trial % 3 down, held at the edges, with noise of
        // -6..6 except in checkerboards.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                cur[size_t(y * w + x)] =
                    uint8_t(std::clamp(org[size_t(std::min(y + trial % 3, h - 1) * w + std::min(x + trial, w - 1))] +
                                           (checkers ? 0 : int(rng() % 13) - 6),
                                       0, 255));
        EncFrame frame;
        frame.plane[0] = org.data();
        frame.blockSums = sums.data();
        // The sums are computed from plane[0] before any search reads them.
        EncComputeBlockSums(frame);
        for (bool coarse : {true, false}) {
            // The mode is set through the encoder state and read back by PlainSearch's coarse
            // argument.
            EncState().coarseSearch = coarse;
            for (int range : {3, 9, 15})
                for (int y = 0; y + 16 <= h; y += 16)
                    for (int x = 0; x + 16 <= w; x += 16) {
                        const uint8_t* block = cur.data() + y * w + x;
                        // The same search runs without sums and with them, and both must give the
                        // same distance and position.
                        const SearchResult plain =
                            EncFullSearch(org.data(), nullptr, ref.data(), block, w, x, y, range, range, w, h);
                        const SearchResult bounded =
                            EncFullSearch(org.data(), sums.data(), ref.data(), block, w, x, y, range, range, w, h);
                        ASSERT_EQ(plain.sad, bounded.sad);
                        ASSERT_EQ(plain.x, bounded.x);
                        ASSERT_EQ(plain.y, bounded.y);
                        // And both find what the rule, followed candidate by candidate, finds.
                        PlainSearch rule{org.data(), ref.data(), block, w, h, x, y};
                        // Run uses the same range and mode as the encoder's search, so its result
                        // must equal the bounded search's.
                        const SearchResult expected = rule.Run(range, coarse);
                        ASSERT_EQ(expected.sad, bounded.sad) << x << "," << y << " range " << range;
                        ASSERT_EQ(expected.x, bounded.x) << x << "," << y << " range " << range;
                        ASSERT_EQ(expected.y, bounded.y) << x << "," << y << " range " << range;
                    }
        }
    }
    MpegEncFree();
}

}  // namespace
