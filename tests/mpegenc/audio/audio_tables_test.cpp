// Tables of the layer II encoder against values printed in ISO/IEC 11172-3
// and against the formulas they come from, evaluated here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mpegenc/audio/audio_internal.h"

namespace {

TEST(AudioTables, ScaleFactorsAreTheStandardsTable)
{
    // Printed values (table B.1) and the ratio of 2^(-1/3) between neighbours.
    EXPECT_DOUBLE_EQ(kAudioScaleFactor[0], 2.0);
    EXPECT_NEAR(kAudioScaleFactor[1], 1.58740105196820, 1e-14);
    EXPECT_NEAR(kAudioScaleFactor[2], 1.25992104989487, 1e-14);
    EXPECT_DOUBLE_EQ(kAudioScaleFactor[3], 1.0);
    EXPECT_NEAR(kAudioScaleFactor[20], 0.01968626640460, 1e-14);
    EXPECT_NEAR(kAudioScaleFactor[62], 1.20155435e-06, 1e-14);
    for (int i = 1; i < kAudioScaleFactors; i++)
        EXPECT_NEAR(kAudioScaleFactor[i] / kAudioScaleFactor[i - 1], std::cbrt(0.5), 1e-14);
}

TEST(AudioTables, AnalysisWindowMatchesPrintedValuesAndPrototype)
{
    struct Point {
        int i;
        double c;  // as printed, nine decimals
    };
    const Point printed[] = {{0, 0.0},           {1, -0.000000477},  {7, -0.000000954}, {64, 0.000101566},
                             {128, 0.000971317}, {256, 0.035780907}, {511, 0.000000477}};
    for (const Point& p : printed)
        EXPECT_NEAR(AudioAnalysisWindow(p.i), p.c, 0.5e-9) << "C[" << p.i << "]";

    // The window is a prototype low-pass h with the sign of every odd block
    // of 64 turned; h is symmetric about 256, sums to 2 (the DC gain of the
    // bank) and its energy is 1/16 (power complementary 32-band bank).
    double sum = 0.0, energy = 0.0;
    for (int n = 0; n < 512; n++) {
        const double h = AudioAnalysisWindow(n) * ((n / 64) % 2 ? -1.0 : 1.0);
        if (n > 0) {
            EXPECT_EQ(h, AudioAnalysisWindow(512 - n) * (((512 - n) / 64) % 2 ? -1.0 : 1.0)) << n;
        }
        sum += h;
        energy += h * h;
    }
    EXPECT_NEAR(sum, 2.0, 1e-4);
    EXPECT_NEAR(energy, 1.0 / 16.0, 1e-6);
}

TEST(AudioTables, AnalysisMatrixFollowsItsFormula)
{
    for (int k = 0; k < 32; k += 5)
        for (int i = 0; i < 64; i += 7) {
            const double exact = std::cos((2 * k + 1) * (16 - i) * M_PI / 64.0);
            EXPECT_NEAR(AudioMatrixValue(k, i), exact, 0.5e-9);
            EXPECT_EQ(std::round(AudioMatrixValue(k, i) * 1e9), AudioMatrixValue(k, i) * 1e9);
        }
}

// The standard's layer II quantiser, written out: A x + B with the printed
// coefficients, the N most significant bits, the first one inverted.
uint32_t StandardQuantise(double x, int klass)
{
    static const double a[17] = {0.750000000, 0.625000000, 0.875000000, 0.562500000, 0.937500000, 0.968750000,
                                 0.984375000, 0.992187500, 0.996093750, 0.998046875, 0.999023438, 0.999511719,
                                 0.999755859, 0.999877930, 0.999938965, 0.999969482, 0.999984741};
    static const double b[17] = {-0.250000000, -0.375000000, -0.125000000, -0.437500000, -0.062500000, -0.031250000,
                                 -0.015625000, -0.007812500, -0.003906250, -0.001953125, -0.000976563, -0.000488281,
                                 -0.000244141, -0.000122070, -0.000061035, -0.000030518, -0.000015259};
    int n = 0;
    while ((1 << n) < kAudioQuantClass[klass].steps)
        n++;
    double q = a[klass] * x + b[klass];
    uint32_t sign = 1;
    if (q < 0) {
        q += 1.0;
        sign = 0;
    }
    return static_cast<uint32_t>(std::floor(q * (1 << (n - 1)))) | (sign << (n - 1));
}

TEST(AudioTables, QuantiserEqualsTheStandardsProcedure)
{
    // Away from the level boundaries (where the printed coefficients'
    // rounding decides) both give the same code for every class.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(-0.9999, 0.9999);
    for (int klass = 0; klass < kAudioQuantClasses; klass++) {
        const int steps = kAudioQuantClass[klass].steps;
        int compared = 0;
        for (int trial = 0; trial < 4000; trial++) {
            const double x = any(rng);
            const double position = (x + 1.0) * 0.5 * steps;
            if (std::fabs(position - std::round(position)) < 1e-3 * steps / 65535.0 + 1e-9 * steps)
                continue;
            ASSERT_EQ(AudioQuantize(x * 0.5, 0.5, steps), StandardQuantise(x, klass))
                << "class " << klass << " x " << x;
            compared++;
        }
        EXPECT_GT(compared, 3000);
        // Overload clips to the outermost levels; no code reaches 2^n - 1 when
        // steps is 2^n - 1 (the all-ones code is forbidden).
        EXPECT_EQ(AudioQuantize(1.7, 1.0, steps), static_cast<uint32_t>(steps - 1));
        EXPECT_EQ(AudioQuantize(-1.7, 1.0, steps), 0u);
        EXPECT_EQ(AudioQuantize(1.0, 1.0, steps), static_cast<uint32_t>(steps - 1));
    }
}

TEST(AudioTables, QuantiserClassesHaveTheirCodewordSizes)
{
    for (int klass = 0; klass < kAudioQuantClasses; klass++) {
        const AudioQuantClass& q = kAudioQuantClass[klass];
        if (q.grouped) {
            // One codeword for three samples: the bits to hold steps^3 values.
            EXPECT_EQ(q.bits, static_cast<int>(std::ceil(std::log2(std::pow(q.steps, 3)))));
            EXPECT_EQ(q.triple, q.bits);
        } else {
            EXPECT_EQ(q.steps, (1 << q.bits) - 1);
            EXPECT_EQ(q.triple, 3 * q.bits);
        }
        // 2 x 3 x 5 x 9 levels are grouped, the rest are 2^n - 1.
        EXPECT_EQ(q.grouped == 1, q.steps == 3 || q.steps == 5 || q.steps == 9) << klass;
    }
}

TEST(AudioTables, AllocationTablesAsPrinted)
{
    struct Row {
        int table, subband, nbal;
        int steps[15];  // steps of codes 1..2^nbal - 1
    };
    const Row rows[] = {
        {0, 0, 4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
        {0, 3, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
        {0, 11, 3, {3, 5, 7, 9, 15, 31, 65535}},
        {0, 22, 3, {3, 5, 7, 9, 15, 31, 65535}},
        {0, 26, 2, {3, 5, 65535}},
        {1, 29, 2, {3, 5, 65535}},
        {1, 10, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
        {2, 1, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
        {2, 7, 3, {3, 5, 9, 15, 31, 63, 127}},
        {3, 0, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
        {3, 11, 3, {3, 5, 9, 15, 31, 63, 127}},
    };
    for (const Row& r : rows) {
        const AudioAllocTable& t = AudioAllocTableAt(r.table);
        ASSERT_EQ(t.nbal[r.subband], r.nbal) << "table " << r.table << " sb " << r.subband;
        for (int code = 1; code < (1 << r.nbal); code++)
            EXPECT_EQ(kAudioQuantClass[t.classes[r.subband][code - 1]].steps, r.steps[code - 1])
                << "table " << r.table << " sb " << r.subband << " code " << code;
    }
    const int sblimit[4] = {27, 30, 8, 12};
    const int allocationBits[4] = {88, 94, 26, 38};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(AudioAllocTableAt(i).sblimit, sblimit[i]);
        EXPECT_EQ(AudioAllocTableAt(i).bitAllocBits, allocationBits[i]);
        for (int sb = sblimit[i]; sb < 32; sb++)
            EXPECT_EQ(AudioAllocTableAt(i).nbal[sb], 0);
    }
}

TEST(AudioTables, AllocationTableChoiceBySamplingRateAndBitRate)
{
    struct Case {
        int rate, kbps, channels, table;
    };
    const Case cases[] = {
        {48000, 224, 2, 0}, {48000, 112, 2, 0}, {48000, 384, 2, 0}, {48000, 56, 1, 0},  {48000, 192, 1, 0},
        {44100, 224, 2, 1}, {44100, 384, 2, 1}, {44100, 192, 2, 1}, {44100, 96, 1, 1},  {44100, 160, 2, 0},
        {44100, 112, 2, 0}, {44100, 64, 2, 2},  {44100, 96, 2, 2},  {44100, 48, 1, 2},  {48000, 64, 2, 2},
        {32000, 64, 2, 3},  {32000, 96, 2, 3},  {32000, 48, 1, 3},  {32000, 128, 2, 0}, {32000, 192, 2, 1},
        {32000, 96, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioPickAllocTable(c.rate, c.kbps / c.channels), c.table) << c.rate << " Hz " << c.kbps << " kbit/s";
}

TEST(AudioTables, BitRatesAllowedPerMode)
{
    const int kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    for (int i = 1; i <= 14; i++) {
        EXPECT_EQ(AudioBitrateKbps(i), kbps[i - 1]);
        EXPECT_EQ(AudioBitrateAllowed(i, kAudioModeMono), kbps[i - 1] <= 192) << kbps[i - 1];
        const bool stereoOk = kbps[i - 1] != 32 && kbps[i - 1] != 48 && kbps[i - 1] != 56 && kbps[i - 1] != 80;
        EXPECT_EQ(AudioBitrateAllowed(i, kAudioModeStereo), stereoOk) << kbps[i - 1];
    }
    for (int bad : {0, 15, -1, 16}) {
        EXPECT_EQ(AudioBitrateKbps(bad), 0);
        EXPECT_FALSE(AudioBitrateAllowed(bad, kAudioModeStereo));
    }
}

TEST(AudioTables, ThresholdInQuietFollowsTerhardt)
{
    // 3.64 (f/kHz)^-0.8 - 6.5 exp(-0.6 (f/kHz - 3.3)^2) + 1e-3 (f/kHz)^4 dB,
    // at most 70 dB, with 96 dB at the level of a full-scale line (2^46).
    for (double f : {43.0, 100.0, 1000.0, 3300.0, 8000.0, 15000.0, 18000.0, 22000.0}) {
        const double k = f / 1000.0;
        const double db = std::fmin(70.0, 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) +
                                              1e-3 * std::pow(k, 4));
        EXPECT_NEAR(10.0 * std::log10(Psy2AbsThreshold(f, 0.0) / std::exp2(46.0)) + 96.0, db, 1e-9) << f;
        EXPECT_NEAR(Psy2AbsThreshold(f, -12.0) / Psy2AbsThreshold(f, 0.0), std::pow(10.0, -1.2), 1e-12);
    }
    EXPECT_NEAR(10.0 * std::log10(Psy2AbsThreshold(0.0, 0.0) / std::exp2(46.0)), 70.0 - 96.0, 1e-9);
}

TEST(AudioTables, Model2PartitionsAndSpreading)
{
    static Psy2Tables t;
    for (int rate : {32000, 44100, 48000}) {
        Psy2TablesInit(t, rate, 64);
        ASSERT_LE(t.partitions, kPsy2MaxPartitions);
        EXPECT_GE(t.partitions, 55) << rate;
        int lines = 0;
        for (int b = 0; b < t.partitions; b++) {
            lines += t.width[b];
            EXPECT_GE(t.width[b], 1);
            if (b > 0) {
                EXPECT_GT(t.centre[b], t.centre[b - 1]);
                EXPECT_EQ(t.firstLine[b], t.firstLine[b - 1] + t.width[b - 1]);
            }
            EXPECT_DOUBLE_EQ(t.tmn[b], std::fmax(15.5 + t.centre[b], 24.5));
        }
        EXPECT_EQ(lines, kAudioFftLines);
        EXPECT_EQ(t.partitionOf[kAudioFftLines - 1], t.partitions - 1);
        // Critical bands: 1 kHz is bark 8.5 by the band edges (920..1080 Hz).
        const int line1k = static_cast<int>(std::lround(1000.0 * 1024 / rate));
        const double f = line1k * static_cast<double>(rate) / 1024;
        EXPECT_NEAR(t.centre[t.partitionOf[line1k]], 8.0 + (f - 920.0) / 160.0, 0.34) << rate;
        // Spreading at sample distances, from the formula written here.
        for (int i = 0; i < t.partitions; i += 9)
            for (int j = 0; j < t.partitions; j += 4) {
                const double tt = (t.centre[i] - t.centre[j]) * 1.05;
                const double x = (tt >= 0.5 && tt <= 2.5) ? 8.0 * (std::pow(tt - 0.5, 2) - 2.0 * (tt - 0.5)) : 0.0;
                const double u = tt + 0.474;
                const double y = 15.811389 + 7.5 * u - 17.5 * std::sqrt(1.0 + u * u);
                const double expected = y <= -100.0 ? 0.0 : std::pow(10.0, (x + y) / 10.0);
                EXPECT_NEAR(t.spread[i][j], expected, 1e-12 + 1e-12 * expected);
            }
        // A masker spreads further upward than downward; the peak is its own partition.
        const int mid = t.partitions / 2;
        EXPECT_GT(t.spread[mid + 4][mid], t.spread[mid - 4][mid]);
        EXPECT_NEAR(t.spread[mid][mid], 1.0, 0.01);
    }
}

}  // namespace
