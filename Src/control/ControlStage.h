// The control stage: the three runs (rectification, distillation, the wash
// band) behind the main window's buttons, stepped once a tick on what the
// fields show, switching the column's functions through the outputs. The
// runs themselves are pure (Rectification.h, Distillation.h); this unit
// keeps their state, takes the operator's presses and hands the functions
// to the output layer.
#pragma once

#include <cstdint>
#include <string>

#include "control/Distillation.h"
#include "control/Rectification.h"
#include "control/RunsState.h"

// The runs' state as the window, the records and the remote watchers read it.
const RunsState& CurrentRuns();

// What the operator does in the main window. A press runs a step at once
// (the heater goes on with "Пуск", not a second later); a refusal comes
// back as the text of the message box to show, empty when none.
enum class RunButton : uint8_t {
    RectStart,
    RectPause,
    RectStop,
    RectSkip,
    DistStart,
    DistStop,
    WashStart,
    WashStop,
};
std::string PressRunButton(RunButton button);
// Toggles 24, 27, 29 (heads, spirit, tails), spin 23 and field 26.
void SetRunHandValves(bool heads, bool spirit, bool tails);
void SetRunTargets(int headsTensOfMl, int32_t spiritMl);

// From MainTick after the alarms and before the outputs' tick.
void RunsTick();

// The rectification's settings as they stand now (Logic.*, WinMain.d3_Limit
// and Control.ini's group of the run).
RectSettings CurrentRectSettings();

// The phase as text 36 shows it, "" when idle.
std::string RunPhaseText();

// Back to idle with nothing on (exit, tests).
void ResetRuns();
// A restarted copy takes the runs over from the crash record.
void RestoreRuns(const RunsState& runs);

// The functions the runs want on now (the outputs may have fewer: an
// emergency the layer has seen first).
FunctionMask RunFunctionsWanted();

// Tests: the runs' clock (nullptr: the monotonic clock), milliseconds.
using RunClock = int64_t (*)();
void SetRunClock(RunClock clock);
