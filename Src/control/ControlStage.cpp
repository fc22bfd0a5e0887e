/*
 * Advances three processes on one shared state and passes what they want to the outputs. A button
 * press and a tick go through the same step, a tick being a step with no button set. Each step
 * gathers the readings, settings and context, moves the rectification, the distillation and the
 * wash band on in that order, then posts their notes, switches the functions, sets the control
 * points and publishes the state for a restart. The hand valves and targets are only stored when
 * set and take effect at the next step.
 */
#include "control/ControlStage.h"

#include <chrono>

#include "control/ControlSettings.h"
#include "control/Outputs.h"
#include "records/Crash.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "watch/Alarm.h"

namespace {

RunsState runs;
RunClock clockHook = nullptr;

int64_t monotonicMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so the differences between steps
    // stay true.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t nowMs() { return clockHook ? clockHook() : monotonicMs(); }

struct Presses {
    RectButtons rect;
    StartStop dist, wash;
};

Presses pressOf(RunButton button)
{
    Presses p;
    switch (button) {
    case RunButton::RectStart: p.rect.start = true; break;
    case RunButton::RectPause: p.rect.pause = true; break;
    case RunButton::RectStop: p.rect.stop = true; break;
    case RunButton::RectSkip: p.rect.skip = true; break;
    case RunButton::DistStart: p.dist.start = true; break;
    case RunButton::DistStop: p.dist.stop = true; break;
    case RunButton::WashStart: p.wash.start = true; break;
    case RunButton::WashStop: p.wash.stop = true; break;
    }
    return p;
}

// Gives the index of the first threshold with this role and direction, or -1, which bitOf turns
// into an empty mask: a role without a threshold adds no control point.
int thresholdOf(uint8_t role, bool above)
{
    for (int i = 0; i < ThresholdCount; ++i)
        if (ThresholdDefs[i].role == role && ThresholdDefs[i].above == above) return i;
    return -1;
}

ThresholdMask bitOf(int index) { return index < 0 ? 0 : ThresholdBit(index); }

ThresholdMask controlPointsOf(const RunsState& s)
{
    ThresholdMask m = 0;
    if (RectUnderWay(s.rect)) m |= bitOf(thresholdOf(RoleColumn, true));
    if (s.dist.on) m |= bitOf(thresholdOf(RoleStill, true));
    if (s.wash.on) m = static_cast<ThresholdMask>(m | bitOf(thresholdOf(RoleWash, true)) | bitOf(thresholdOf(RoleWash, false)));
    return m;
}

FunctionMask maskOf(const RunsState& s)
{
    // The rectification and the distillation already keep masks; the wash band keeps two flags,
    // which become bits here.
    return static_cast<FunctionMask>(s.rect.on | s.dist.out | (s.wash.heating ? RunBit(LptWashLow) : 0) |
                                     (s.wash.cooling ? RunBit(LptWashHigh) : 0));
}

// Every function of the runs, on or off, every step: a function the output
// layer turned off behind a run (an emergency) is asked for again only when
// the run itself wants it.
void handOver(FunctionMask mask)
{
    for (int f = LptRectification; f < LptFunctionCount; ++f) {
        const auto function = static_cast<LptFunction>(f);
        SetRunFunction(function, (mask & RunBit(function)) != 0);
    }
}

void post(const std::vector<RunNote>& notes)
{
    for (const RunNote& n : notes) AddMessage(n.text, n.level);
}

std::string step(const Presses& p)
{
    const RunReadings r = RunReadingsOfShown();
    const RectSettings cfg = CurrentRectSettings();
    // The output counts as ready only when a device is chosen and answers; with none chosen it is
    // not asked.
    const RunContext ctx{nowMs(), OutputDeviceChosen() && OutputDeviceAnswers(), EmergencyActive(CurrentAlarms())};
    RectButtons rb = p.rect;
    // pressOf fills in buttons only, so the standing hand settings must be added at each step, or
    // a tick would read them as released.
    rb.handHeads = runs.hand.heads;
    rb.handSpirit = runs.hand.spirit;
    rb.handTails = runs.hand.tails;
    rb.headsTensOfMl = runs.hand.headsTensOfMl;
    rb.spiritMl = runs.hand.spiritMl;

    const RectStep rs = RectificationStep(runs.rect, r, cfg, rb, ctx, runs.dist.on);
    // The rectification has already stepped, so one that ended just now no longer blocks a start
    // here, while the rectification itself saw the distillation as the previous step left it.
    const DistStep ds = DistillationStep(runs.dist, r, ProgSetting.WinMain.d4_Limit, p.dist, ctx, RectUnderWay(runs.rect));
    const WashResult ws =
        WashBandStep(runs.wash, r, ProgSetting.WinMain.d5_LimitMin, ProgSetting.WinMain.d5_LimitMax, p.wash, ctx);
    post(rs.notes);
    post(ds.notes);
    post(ws.notes);
    handOver(static_cast<FunctionMask>(rs.on | ds.on | ws.on));
    // Worked out after all three steps, so a run that ended in this one gives up its thresholds at
    // once.
    SetControlPoints(controlPointsOf(runs));
    if (rs.chime || ds.chime) PlayProcessChime();
    // The fault handler's copy follows each step, so a restart resumes the
    // phase the outputs were last given, not the tick's first.
    CrashPublishRuns(runs);
    if (!rs.refusal.empty()) return rs.refusal;
    if (!ds.refusal.empty()) return ds.refusal;
    return ws.refusal;
}

}  // namespace

const RunsState& CurrentRuns() { return runs; }

std::string PressRunButton(RunButton button) { return step(pressOf(button)); }

void SetRunHandValves(bool heads, bool spirit, bool tails)
{
    runs.hand.heads = heads;
    runs.hand.spirit = spirit;
    runs.hand.tails = tails;
}

void SetRunTargets(int headsTensOfMl, int32_t spiritMl)
{
    // Held to 0..100 tens of millilitres, that is up to 1000 ml: 150 becomes 100 and -5 becomes 0.
    runs.hand.headsTensOfMl = headsTensOfMl < 0 ? 0 : headsTensOfMl > 100 ? 100 : headsTensOfMl;
    runs.hand.spiritMl = spiritMl < 0 ? 0 : spiritMl;
    // Published here too, so that a restart before the next step keeps the new targets.
    CrashPublishRuns(runs);
}


// The returned text is dropped: with no press there is no message box to show it in.
void RunsTick() { step(Presses{}); }

RectSettings CurrentRectSettings()
{
    RectSettings s;
    const LogicSettings& l = ProgSetting.Logic;
    s.performanceMlPerHour = l.Performance;
    s.stableMinutes = l.TimeStable;
    s.headsDuty = l.Valve1_PWM;
    s.spiritStableMinutes = l.Valve2_Stable;
    s.tailsDuty = l.Valve3_PWM;
    s.endTenths = l.Valve3_Termo;
    s.columnLimit = ProgSetting.WinMain.d3_Limit;
    s.marginTenths = ControlSettings.Run.Margin;
    // Seconds to milliseconds: a Period of 10 gives 10000.
    s.valvePeriodMs = int32_t{ControlSettings.Run.Period} * 1000;
    s.closingsToEnd = ControlSettings.Run.Closings;
    return s;
}

std::string RunPhaseText() { return RectPhaseText(runs.rect, CurrentRectSettings()); }

FunctionMask RunFunctionsWanted() { return maskOf(runs); }

void ResetRuns()
{
    // The state is cleared before the outputs, and the functions are turned off at once without
    // waiting for a tick.
    runs = RunsState{};
    handOver(0);
    SetControlPoints(0);
    CrashPublishRuns(runs);
}

void RestoreRuns(const RunsState& restored)
{
    runs = restored;
    // The time the copy was down is no time of the run: no volume, no phase time.
    runs.rect.lastMs = NoStepYet;
    // The control points are set at once, but the functions are not handed over here; the next
    // step does that.
    SetControlPoints(controlPointsOf(runs));
    CrashPublishRuns(runs);
}

void SetRunClock(RunClock clock) { clockHook = clock; }
