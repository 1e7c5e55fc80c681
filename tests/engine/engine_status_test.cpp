/*
 * Checks EngineSetStatus against a table of before, code and after values: read errors, decode
 * errors and end of input stay in place against later nonzero codes, a read error replaces end of
 * input, and zero clears a stored code.
 */
#include <gtest/gtest.h>

#include "engine/engine_api.h"

TEST(EngineStatus, StopCodesAreNotHiddenByLaterCodes)
{
    struct { int32_t before, code, after; } cases[] = {
        {0, 7, 7},
        {7, 0, 0},
        {kStatusDecodeError, 7, kStatusDecodeError},
        {kStatusEndOfInput, 12, kStatusEndOfInput},
        {kStatusReadError, kStatusEndOfInput, kStatusReadError},
        {kStatusDecodeError, kStatusEndOfInput, kStatusDecodeError},
        {kStatusEndOfInput, kStatusReadError, kStatusReadError},
        {kStatusReadError, 0, 0},  // open and seek start again
    };
    for (const auto& c : cases) {
        Engine().EngineStatus = c.before;
        EngineSetStatus(c.code);
        EXPECT_EQ(Engine().EngineStatus, c.after) << c.before << " then " << c.code;
    }
}
