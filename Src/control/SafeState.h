// What the column's functions are to be, decided once a tick with the
// emergency first, and the output byte they give through the pin table.
// Pure functions of plain values: the tests walk them through tables.
#pragma once

#include <cstdint>

#include "ConstStruct.h"

// The still's functions: the heating (rectification, distillation) and
// the three valves. An emergency takes them off; the wash band's
// functions are not the still's and stay as they are.
bool IsStillFunction(int function);

struct FunctionStates {
    bool on[LptFunctionCount] = {};
    bool operator==(const FunctionStates&) const = default;
};

// The functions' state from tick to tick; everything off when
// zero-initialised, as at start-up.
struct ControlModel {
    // What a run has switched on. Only a run the operator started sets a
    // function here; the pulse is the station's own and never read here.
    bool run[LptFunctionCount] = {};
    bool pulse = false;  // the pulse output's level
};

// One tick. An active emergency takes the still's functions out of the run
// (they stay off until the operator starts again) and stops the pulse;
// otherwise the pulse changes its level, a square wave of two ticks.
FunctionStates ControlStep(ControlModel& m, bool emergency);
// The functions as the model has them now, without a step.
FunctionStates ControlFunctions(const ControlModel& m);

// Every output number 1 to 8 at most once. A table that puts two functions
// on one output would let the pulse or a wash function switch the heater:
// it switches nothing.
bool PinTableUsable(const uint8_t (&pin)[LptFunctionCount]);
// The state byte: bit pin[f] - 1 set while function f is on. A function on
// a number outside 1 to 8 has no output; an unusable table gives 0.
uint8_t OutputByte(const FunctionStates& functions, const uint8_t (&pin)[LptFunctionCount]);
// The bit of function f's output; 0 when it has none.
uint8_t FunctionBit(int function, const uint8_t (&pin)[LptFunctionCount]);
