// Constants of the AP-922 integer inverse transform, shared by its portable
// and SSE2 forms.
#pragma once

#include <cstdint>

// M[r][k][j]: output k of row r from coefficient j, in units of 2^-14,
// including the row scale that the column pass expects; rounder[r] is added
// before the row's shift by 11.
struct Ap922Tables {
    int16_t M[8][8][8];
    int32_t rounder[8];
};
const Ap922Tables& Ap922();

constexpr int16_t kAp922T1 = 13036;   // tan(pi/16) x 65536
constexpr int16_t kAp922T2 = 27146;   // tan(2 pi/16) x 65536
constexpr int16_t kAp922T3 = -21746;  // (tan(3 pi/16) - 1) x 65536
constexpr int16_t kAp922C4 = 23170;   // cos(pi/4) x 32768
