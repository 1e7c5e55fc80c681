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

// The row coefficients in the order of the SIMD forms' pairwise
// multiply-add. Outputs 7 - k equal outputs k with the odd coefficients'
// terms negated (the row cosines are symmetric), so only outputs 0..3 are
// formed, from an even part E and an odd part O: out[k] = E + O,
// out[7 - k] = E - O. For row r the words are, for k = 0..3: even[r][0]
// (M[k][0], M[k][2]), even[r][1] (M[k][4], M[k][6]), odd[r][0] (M[k][1],
// M[k][3]), odd[r][1] (M[k][5], M[k][7]).
struct Ap922PairedRows {
    int16_t even[8][2][8];
    int16_t odd[8][2][8];
};
Ap922PairedRows Ap922Paired();

constexpr int16_t kAp922T1 = 13036;   // tan(pi/16) x 65536
constexpr int16_t kAp922T2 = 27146;   // tan(2 pi/16) x 65536
constexpr int16_t kAp922T3 = -21746;  // (tan(3 pi/16) - 1) x 65536
constexpr int16_t kAp922C4 = 23170;   // cos(pi/4) x 32768
