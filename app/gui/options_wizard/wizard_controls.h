// The option controls of the wizard's notebook as tables: which field or
// expert option each control writes, how it converts and checks the value,
// and what it stores when its check box is cleared. The model applies a row
// to the record; the form finds the row's widgets by their names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/core/opt_block.h"

// A number field of the record.
struct NumberField {
    int OPT_BLOCK::*whole = nullptr;
    float OPT_BLOCK::*real = nullptr;
};

// A spin edit, alone or paired with the check box that enables it.
//   stored = x * scale (truncated toward zero for a whole field)
//   shown  = stored / scale (integer division for a whole field)
// The check box is checked on load when the field is not `off`; unchecking it
// stores `off`. A stored value outside [low, high] is refused with `message`
// (its "%d" filled with `message_arg`) and the field keeps its value.
struct NumberControl {
    const char* check;  // enabler check box, null for a spin edit alone
    const char* spin;   // QSpinBox (whole) or QDoubleSpinBox (real)
    NumberField field;
    double scale = 1;
    double off = 0;
    double low = -2147483648.0, high = 2147483647.0;
    const char* message = nullptr;
    int message_arg = 0;
    bool zero_is_off = false;  // a stored 0 means "not set" and passes the range check
};

// A check box that stores 1 or 0.
struct FlagControl {
    const char* check;
    int OPT_BLOCK::*field;
};

// A check box that adds or removes a flag expert option (empty value).
struct ExpertFlagControl {
    const char* check;
    const char* option;
};

// A check box with a spin edit that adds or removes a valued expert option:
// "%f" of the value for a real spin edit, "%d" of its whole part otherwise.
struct ExpertValueControl {
    const char* prefix;  // <prefix>CheckBox and <prefix>SpinEdit
    const char* option;
    bool real;
};

// The tables, in the order of the notebook's tabs.
std::span<const NumberControl> NumberControls();
std::span<const FlagControl> FlagControls();
std::span<const ExpertFlagControl> ExpertFlagControls();
std::span<const ExpertValueControl> ExpertValueControls();

// The row of a spin edit, or null.
const NumberControl* FindNumberControl(const std::string& spin);

// Applying a row to a record, and what a row shows for a record.
bool NumberIsSet(const NumberControl& c, const OPT_BLOCK& record);
double NumberShown(const NumberControl& c, const OPT_BLOCK& record);
// The value `enabled` and x would store; false with the message when refused.
bool NumberToStore(const NumberControl& c, bool enabled, double x, double* stored, std::string* message);
void StoreNumber(const NumberControl& c, OPT_BLOCK& record, double stored);
double NumberValue(const NumberControl& c, const OPT_BLOCK& record);
