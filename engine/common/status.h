// Setting the status word (engine/common/engine_state.h), and the names of
// the recoverable faults the video decoder reports in it. A soft fault loses
// the rest of the current slice; decoding goes on at the next slice, and the
// fault is cleared when the next picture is handed out.
#pragma once

#include <cstdint>

#include "engine/common/engine_state.h"

constexpr int32_t kFaultCoefficient = 1;       // a DCT coefficient code of no table entry, or a run past 63
constexpr int32_t kFaultMacroblockType = 2;    // a macroblock_type code of no table entry
constexpr int32_t kFaultBlockPattern = 3;      // coded_block_pattern code 000000000
constexpr int32_t kFaultAddressIncrement = 4;  // a macroblock_address_increment code of no table entry
constexpr int32_t kFaultMotionType = 5;        // a motion type that allows no prediction
// A motion_code of no table entry, or a slice expected where another start code stands.
constexpr int32_t kFaultSliceSyntax = 10;

// Sets the status word. A soft fault (1..49) never overwrites a stop code
// (100+), and the end of the input never overwrites a decode or read error.
void EngineSetStatus(int32_t code);
