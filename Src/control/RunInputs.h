// What the three runs (rectification, distillation, the wash band) read and
// give each step. The runs are pure: the tick hands them what the fields
// show, the settings, the buttons and the clock, and turns what they give
// into outputs, lamps, texts and messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConstStruct.h"
#include "SensorRoles.h"
#include "records/Log.h"

// The functions a run wants on, bit f for LptFunction f (the output layer
// maps them to pins).
using FunctionMask = uint8_t;
constexpr FunctionMask RunBit(LptFunction f) { return static_cast<FunctionMask>(1u << f); }
constexpr FunctionMask HeatingFunctions = RunBit(LptRectification) | RunBit(LptDistillation);
constexpr FunctionMask ValveFunctions =
    RunBit(LptValveHeads) | RunBit(LptValveSpirit) | RunBit(LptValveTails);
constexpr FunctionMask WashFunctions = RunBit(LptWashHigh) | RunBit(LptWashLow);

// A role's reading as its field shows it: a value, or none ("Ошибка",
// "Нет данных", "Не выбран", nothing yet).
struct RunReading {
    bool valid = false;
    int16_t tenths = 0;
};
struct RunReadings {
    RunReading role[RoleCount + 1];  // by role 1..5
    const RunReading& of(uint8_t r) const { return role[r <= RoleCount ? r : 0]; }
};
// From what the display published this tick.
RunReadings RunReadingsOfShown();

// The station around a run.
struct RunContext {
    int64_t nowMs = 0;         // monotonic
    bool deviceReady = false;  // an output device is chosen and answers
    bool emergency = false;    // the emergency alarm is active
};

struct RunNote {
    std::string text;
    MsgLevel level = MsgInfo;
    bool operator==(const RunNote&) const = default;
};

// A needed role that reads nothing for this long holds the run.
constexpr int64_t RunBlindHoldMs = 5000;

// Why "Пуск" is refused, or empty: the device, the emergency and the roles
// the run needs, in that order.
std::string StartRefusal(const RunContext& ctx, const RunReadings& r, const uint8_t* roles, int roleCount);

// Minutes and seconds, "1:42".
std::string MinutesSeconds(int64_t ms);
