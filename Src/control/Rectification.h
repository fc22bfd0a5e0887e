// The rectification run: heating, stabilisation at total reflux, heads by a
// pulsed valve, the body by start-stop on the column temperature, tails to
// an end temperature. A pure step: (state, readings, settings, buttons,
// clock) -> (state, functions on, messages).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control/RunInputs.h"

enum class RectPhase : uint8_t {
    Idle,
    Heating,      // "Разгон": heater on until the column passes its threshold
    Stabilising,  // "Стабилизация": total reflux for the stabilisation time
    Heads,        // "Головы": heads valve pulsed until the heads volume
    Spirit,       // "Спирт": spirit valve open while the column holds
    SpiritPause,  // "Пауза спирта": closed until the column is back and has held
    Tails,        // "Хвосты": tails valve pulsed until the end temperature
    Done,         // "Завершено"
};

struct RectSettings {
    int32_t performanceMlPerHour = 10;  // Logic.Performance
    int32_t stableMinutes = 2;          // Logic.TimeStable
    uint8_t headsDuty = 100;            // Logic.Valve1_PWM, percent
    int32_t spiritStableMinutes = 4;    // Logic.Valve2_Stable
    uint8_t tailsDuty = 50;             // Logic.Valve3_PWM, percent
    int16_t endTenths = 900;            // Logic.Valve3_Termo
    int16_t columnLimit = 900;          // WinMain.d3_Limit: end of heating
    int16_t marginTenths = 2;           // start-stop margin above the working temperature
    int32_t valvePeriodMs = 10000;      // one period of a pulsed valve
    int closingsToEnd = 3;              // start-stop closings in a row that end the body
};

// What the operator does: the buttons are this step's presses, the toggles
// and fields their present state.
struct RectButtons {
    bool start = false, pause = false, stop = false, skip = false;
    bool handHeads = false, handSpirit = false, handTails = false;  // toggles 24, 27, 29 pressed
    int headsTensOfMl = 0;  // spin 23: heads to take, tens of ml; 0 skips heads
    int32_t spiritMl = 0;   // field 26: body to take; 0 until the tails begin
};

// lastMs before the first step.
constexpr int64_t NoStepYet = INT64_MIN;

struct RectState {
    RectPhase phase = RectPhase::Idle;
    bool paused = false;     // "Пауза": valves closed, heater on, timers stopped
    bool emergency = false;  // stopped by an emergency; "Пуск" resumes the phase
    bool hold = false;       // a needed sensor is blind: valves closed until it reads
    int64_t lastReadMs = -1;  // the last step with a reading of the needed role
    int64_t phaseMs = 0;  // time the phase has run (not paused, not held)
    bool haveWorking = false;
    int16_t workingTenths = 0;  // the column at the end of stabilisation
    double headsMl = 0, spiritMl = 0, tailsMl = 0;
    int64_t backWithinMs = 0;  // spirit pause: time the column has been back within the margin
    int64_t openForMs = 0;     // spirit: time open since the valve last opened
    int closings = 0;          // start-stop closings in a row
    FunctionMask on = 0;       // what the last step gave
    int64_t lastMs = NoStepYet;  // clock of the last step
    bool operator==(const RectState&) const = default;
};

struct RectStep {
    FunctionMask on = 0;
    std::vector<RunNote> notes;
    std::string refusal;  // "Пуск" refused: the message box's text
    bool chime = false;   // the run has ended
};

// The roles a rectification needs to start.
extern const uint8_t RectNeededRoles[3];

// One step at ctx.nowMs. otherRun: a distillation is under way.
RectStep RectificationStep(RectState& s, const RunReadings& r, const RectSettings& cfg, const RectButtons& b,
                           const RunContext& ctx, bool otherRun);

// Under way: started and neither ended nor stopped (paused, held or stopped
// by an emergency count).
bool RectUnderWay(const RectState& s);
// Text 36: "Разгон", "Стабилизация 1:42", "Головы 35 мл", ...
std::string RectPhaseText(const RectState& s, const RectSettings& cfg);
// The duty of the valve in use, for field 21 ("0%" while none is).
int RectDutyShown(const RectState& s, const RectSettings& cfg);
// The phase's name for messages, the record and the graph.
const char* RectPhaseName(RectPhase p);
