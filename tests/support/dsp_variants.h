// One harness for the tests of every processor-variant table (the video
// decoder's block routines, frame conversion, the resampler, the AC-3
// transform, layer II synthesis, the encoder, the preview kernels). A table
// is a struct of function pointers filled by Init(table, features): the
// portable routines first, then what each variant the feature mask allows
// replaces (platform/cpu_features.h).
//
// A test names the table and its variants once:
//
//     using VideoDspVariants = DspVariantTest<VideoDsp, VideoDspInit>;
//     const DspVariant kVideoDspVariants[] = {
//         {"Sse2", kCpuSse2},
//         {"Avx2", kCpuSse2 | kCpuAvx2},
//     };
//     INSTANTIATE_TEST_SUITE_P(Variants, VideoDspVariants, ::testing::ValuesIn(kVideoDspVariants),
//                              DspVariantName);
//
// and each TEST_P checks entries of `variant` against `reference` on the
// same random and edge inputs. A variant the processor cannot run, or one
// this build does not hold (the table comes out as the portable one), is
// skipped with the reason; a new variant is tested by adding its line.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cpu_features.h"

// One variant of a table: its name in the test's name and the feature mask
// that selects it.
struct DspVariant {
    const char* name;
    uint32_t features;
};

inline std::string DspVariantName(const ::testing::TestParamInfo<DspVariant>& info) { return info.param.name; }
inline void PrintTo(const DspVariant& v, std::ostream* os) { *os << v.name; }

// The portable table and the variant's, filled before each test.
template <typename Table, void (*Init)(Table&, uint32_t features)>
class DspVariantTest : public ::testing::TestWithParam<DspVariant> {
protected:
    void SetUp() override
    {
        const DspVariant& v = GetParam();
        if (!CpuHas(v.features))
            GTEST_SKIP() << v.name << " does not run on this processor";
        Init(reference, 0);
        Init(variant, v.features);
        if (std::memcmp(&reference, &variant, sizeof(Table)) == 0)
            GTEST_SKIP() << "no " << v.name << " variant in this build";
    }

    Table reference{};
    Table variant{};
};

// For a test that runs several tables side by side: the tables of `variants`
// that this processor runs, each with its name (a variant with the mask 0 is
// the portable table itself).
template <typename Table, void (*Init)(Table&, uint32_t features), std::size_t N>
std::vector<std::pair<std::string, Table>> DspTablesThatRun(const DspVariant (&variants)[N])
{
    std::vector<std::pair<std::string, Table>> tables;
    for (const DspVariant& v : variants) {
        if (!CpuHas(v.features))
            continue;
        Table table{};
        Init(table, v.features);
        tables.emplace_back(v.name, table);
    }
    return tables;
}
