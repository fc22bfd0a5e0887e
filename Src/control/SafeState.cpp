/*
 * Takes the still's functions off in an emergency, toggles the pulse otherwise, and folds the
 * states into one output byte. ControlStep alters the model, ControlFunctions copies it out, and
 * OutputByte maps the copy through the pin table.
 */
#include "control/SafeState.h"

#include "control/OutputDevice.h"

bool IsStillFunction(int function)
{
    switch (function) {
    case LptRectification:
    case LptDistillation:
    case LptValveHeads:
    case LptValveSpirit:
    case LptValveTails:
        return true;
    default:
        return false;
    }
}

FunctionStates ControlFunctions(const ControlModel& m)
{
    FunctionStates s;
    for (int f = 0; f < LptFunctionCount; ++f) s.on[f] = m.run[f];
    // The pulse lives in its own field, so whatever run[LptPulse] holds is overwritten.
    s.on[LptPulse] = m.pulse;
    return s;
}

FunctionStates ControlStep(ControlModel& m, bool emergency)
{
    if (emergency) {
        for (int f = 0; f < LptFunctionCount; ++f)
            if (IsStillFunction(f)) m.run[f] = false;
        m.pulse = false;
    } else {
        m.pulse = !m.pulse;
    }
    return ControlFunctions(m);
}

bool PinTableUsable(const uint8_t (&pin)[LptFunctionCount])
{
    unsigned seen = 0;
    for (uint8_t p : pin) {
        // Numbers outside the range claim no bit, so several functions may share 0.
        if (p < 1 || p > OutputCount) continue;
        const unsigned bit = 1u << (p - 1);
        if (seen & bit) return false;
        seen |= bit;
    }
    return true;
}

uint8_t FunctionBit(int function, const uint8_t (&pin)[LptFunctionCount])
{
    const uint8_t p = pin[function];
    return p >= 1 && p <= OutputCount ? OutputBit(p) : 0;
}

uint8_t OutputByte(const FunctionStates& functions, const uint8_t (&pin)[LptFunctionCount])
{
    if (!PinTableUsable(pin)) return 0;
    uint8_t state = 0;
    // Functions on at pins 1 and 4 give 0x09.
    for (int f = 0; f < LptFunctionCount; ++f)
        if (functions.on[f]) state = static_cast<uint8_t>(state | FunctionBit(f, pin));
    return state;
}
