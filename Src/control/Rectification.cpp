#include "control/Rectification.h"

#include <algorithm>

const uint8_t RectNeededRoles[3] = {RoleVent, RoleCondenser, RoleColumn};

namespace {

constexpr int64_t MsPerMinute = 60000;
constexpr double MsPerHour = 3600000.0;

bool Running(RectPhase p) { return p != RectPhase::Idle && p != RectPhase::Done; }

void Note(RectStep& out, std::string text, MsgLevel level = MsgInfo)
{
    out.notes.push_back(RunNote{"Ректификация: " + std::move(text), level});
}

// A pulsed valve is open for the first duty percent of each period of the
// phase's own time, so a pause stops the rhythm with the phase.
bool PulseOpen(int64_t phaseMs, uint8_t duty, int32_t periodMs)
{
    if (duty == 0 || periodMs <= 0) return false;
    if (duty >= 100) return true;
    return phaseMs % periodMs < int64_t{periodMs} * duty / 100;
}

void Enter(RectState& s, RectPhase p, RectStep& out)
{
    s.phase = p;
    s.phaseMs = 0;
    switch (p) {
    case RectPhase::Heating: Note(out, "разгон"); break;
    case RectPhase::Stabilising: Note(out, "стабилизация"); break;
    case RectPhase::Heads: Note(out, "головы"); break;
    case RectPhase::Spirit:
        s.openForMs = 0;
        Note(out, "спирт");
        break;
    case RectPhase::SpiritPause:
        s.backWithinMs = 0;
        Note(out, "пауза спирта");
        break;
    case RectPhase::Tails: Note(out, "хвосты"); break;
    case RectPhase::Done:
        Note(out, "завершена");
        out.chime = true;
        break;
    case RectPhase::Idle: break;
    }
}

// The column at the end of stabilisation is the working temperature, taken
// again when the body begins: the light heads hold the head a few tenths
// low until they are out, and a body measured against that lower value
// would close at once. A skip with no reading keeps the one there is (or
// none: then the body has no start-stop until the operator starts again).
void TakeWorking(RectState& s, const RunReadings& r)
{
    const RunReading& c = r.of(RoleColumn);
    if (!c.valid) return;
    s.workingTenths = c.tenths;
    s.haveWorking = true;
}

void AfterStabilising(RectState& s, const RunReadings& r, const RectButtons& b, RectStep& out)
{
    TakeWorking(s, r);
    Enter(s, b.headsTensOfMl > 0 ? RectPhase::Heads : RectPhase::Spirit, out);
}

void Skip(RectState& s, const RunReadings& r, const RectButtons& b, RectStep& out)
{
    switch (s.phase) {
    case RectPhase::Heating: Enter(s, RectPhase::Stabilising, out); break;
    case RectPhase::Stabilising: AfterStabilising(s, r, b, out); break;
    case RectPhase::Heads:
        TakeWorking(s, r);
        Enter(s, RectPhase::Spirit, out);
        break;
    case RectPhase::Spirit:
    case RectPhase::SpiritPause: Enter(s, RectPhase::Tails, out); break;
    case RectPhase::Tails: Enter(s, RectPhase::Done, out); break;
    case RectPhase::Idle:
    case RectPhase::Done: break;
    }
}

// One closing's share of a row of closings: the stable time, a minute at least.
int64_t RowWindowMs(const RectSettings& cfg) { return std::max<int64_t>(1, cfg.spiritStableMinutes) * MsPerMinute; }

int64_t SpiritPauseLimitMs(const RectSettings& cfg) { return int64_t{cfg.closingsToEnd} * RowWindowMs(cfg); }

void Advance(RectState& s, const RunReadings& r, const RectSettings& cfg, const RectButtons& b, int64_t dt,
             RectStep& out)
{
    s.phaseMs += dt;
    const RunReading& column = r.of(RoleColumn);
    switch (s.phase) {
    case RectPhase::Heating:
        if (column.valid && column.tenths > cfg.columnLimit) Enter(s, RectPhase::Stabilising, out);
        break;
    case RectPhase::Stabilising:
        if (s.phaseMs >= int64_t{cfg.stableMinutes} * MsPerMinute) AfterStabilising(s, r, b, out);
        break;
    case RectPhase::Heads:
        if (s.headsMl >= b.headsTensOfMl * 10.0) {
            TakeWorking(s, r);
            Enter(s, RectPhase::Spirit, out);
        }
        break;
    case RectPhase::Spirit:
        s.openForMs += dt;
        if (b.spiritMl > 0 && s.spiritMl >= b.spiritMl) {
            Enter(s, RectPhase::Tails, out);
        } else if (s.haveWorking && column.valid && column.tenths > s.workingTenths + cfg.marginTenths) {
            // A closing soon after the last opening is one more in a row:
            // the column no longer recovers, and the body is over. "Soon" is
            // a minute at least, or with no stable time no row could form.
            s.closings = s.openForMs < RowWindowMs(cfg) ? s.closings + 1 : 1;
            if (s.closings >= cfg.closingsToEnd)
                Enter(s, RectPhase::Tails, out);
            else
                Enter(s, RectPhase::SpiritPause, out);
        }
        break;
    case RectPhase::SpiritPause:
        // Only a column back within the margin reopens, also with no
        // stabilisation time at all.
        if (column.valid && column.tenths <= s.workingTenths + cfg.marginTenths) {
            s.backWithinMs += dt;
            if (s.backWithinMs >= int64_t{cfg.spiritStableMinutes} * MsPerMinute) Enter(s, RectPhase::Spirit, out);
        } else {
            s.backWithinMs = 0;
        }
        // A column that does not come back at all would never close again:
        // a pause as long as a whole row of closings ends the body too.
        if (s.phase == RectPhase::SpiritPause && s.phaseMs >= SpiritPauseLimitMs(cfg)) {
            Note(out, "колонна не вернулась к рабочей температуре");
            Enter(s, RectPhase::Tails, out);
        }
        break;
    case RectPhase::Tails:
        if (column.valid && column.tenths > cfg.endTenths) Enter(s, RectPhase::Done, out);
        break;
    case RectPhase::Idle:
    case RectPhase::Done: break;
    }
}

// The valves the automatic control opens now.
FunctionMask AutoValves(const RectState& s, const RectSettings& cfg)
{
    if (s.paused || s.hold) return 0;
    switch (s.phase) {
    case RectPhase::Heads:
        return PulseOpen(s.phaseMs, cfg.headsDuty, cfg.valvePeriodMs) ? RunBit(LptValveHeads) : 0;
    case RectPhase::Spirit: return RunBit(LptValveSpirit);
    case RectPhase::Tails:
        return PulseOpen(s.phaseMs, cfg.tailsDuty, cfg.valvePeriodMs) ? RunBit(LptValveTails) : 0;
    default: return 0;
    }
}

FunctionMask HandValves(const RectButtons& b)
{
    return static_cast<FunctionMask>((b.handHeads ? RunBit(LptValveHeads) : 0) |
                                     (b.handSpirit ? RunBit(LptValveSpirit) : 0) |
                                     (b.handTails ? RunBit(LptValveTails) : 0));
}

// Each valve that was open since the last step let the plant's throughput
// into its receiver.
void CountTaken(RectState& s, const RectSettings& cfg, int64_t dt)
{
    const double ml = cfg.performanceMlPerHour * static_cast<double>(dt) / MsPerHour;
    if (s.on & RunBit(LptValveHeads)) s.headsMl += ml;
    if (s.on & RunBit(LptValveSpirit)) s.spiritMl += ml;
    if (s.on & RunBit(LptValveTails)) s.tailsMl += ml;
}

void Start(RectState& s, const RunReadings& r, const RunContext& ctx, bool otherRun, RectStep& out)
{
    if (otherRun) {
        out.refusal = "Идёт дистиляция: ректификацию нельзя запустить, пока она не остановлена.";
        return;
    }
    if (Running(s.phase) && !s.paused && !s.emergency) return;  // already under way
    out.refusal = StartRefusal(ctx, r, RectNeededRoles, 3);
    if (!out.refusal.empty()) return;
    if (!Running(s.phase)) {
        const int64_t last = s.lastMs;
        s = RectState{};
        s.lastMs = last;
        Enter(s, RectPhase::Heating, out);
        return;
    }
    if (s.emergency) Note(out, std::string("возобновлена, этап ") + RectPhaseName(s.phase));
    else Note(out, "продолжена");
    s.emergency = false;
    s.paused = false;
}

}  // namespace

bool RectUnderWay(const RectState& s) { return Running(s.phase); }

const char* RectPhaseName(RectPhase p)
{
    switch (p) {
    case RectPhase::Idle: return "";
    case RectPhase::Heating: return "Разгон";
    case RectPhase::Stabilising: return "Стабилизация";
    case RectPhase::Heads: return "Головы";
    case RectPhase::Spirit: return "Спирт";
    case RectPhase::SpiritPause: return "Пауза спирта";
    case RectPhase::Tails: return "Хвосты";
    case RectPhase::Done: return "Завершено";
    }
    return "";
}

RectStep RectificationStep(RectState& s, const RunReadings& r, const RectSettings& cfg, const RectButtons& b,
                           const RunContext& ctx, bool otherRun)
{
    RectStep out;
    // A clock that steps back gives no time, never negative volumes.
    const int64_t dt = s.lastMs == NoStepYet ? 0 : std::max<int64_t>(0, ctx.nowMs - s.lastMs);
    s.lastMs = ctx.nowMs;
    CountTaken(s, cfg, dt);

    if (b.stop && s.phase != RectPhase::Idle) {
        const bool wasRunning = Running(s.phase);
        const int64_t last = s.lastMs;
        s = RectState{};
        s.lastMs = last;
        if (wasRunning) Note(out, "остановлена оператором");
        return out;
    }
    if (b.start) Start(s, r, ctx, otherRun, out);
    if (!Running(s.phase)) {
        s.on = 0;
        return out;
    }
    if (ctx.emergency && !s.emergency) {
        s.emergency = true;
        Note(out, "авария, нагрев и клапаны выключены", MsgError);
    }
    if (s.emergency) {
        s.on = 0;
        out.on = 0;
        return out;
    }
    if (b.pause && !s.paused) {
        s.paused = true;
        Note(out, "пауза");
    }
    // The column is what every phase decides on; the vent tube and the
    // condenser blind are an emergency, above.
    if (!r.of(RoleColumn).valid) {
        if (s.lastReadMs < 0) s.lastReadMs = ctx.nowMs;
        if (!s.hold && ctx.nowMs - s.lastReadMs >= RunBlindHoldMs) {
            s.hold = true;
            Note(out, "нет показаний датчика колонны, клапаны закрыты", MsgWarning);
        }
    } else {
        s.lastReadMs = ctx.nowMs;
        if (s.hold) {
            s.hold = false;
            Note(out, "датчик колонны снова читается, работа продолжена");
        }
    }
    if (b.skip) Skip(s, r, b, out);
    if (Running(s.phase) && !s.paused && !s.hold) Advance(s, r, cfg, b, dt, out);
    if (!Running(s.phase)) {
        s.on = 0;
        return out;
    }
    s.on = static_cast<FunctionMask>(RunBit(LptRectification) | AutoValves(s, cfg) | HandValves(b));
    out.on = s.on;
    return out;
}

std::string RectPhaseText(const RectState& s, const RectSettings& cfg)
{
    if (s.phase == RectPhase::Idle) return "";
    if (s.emergency) return "Авария";
    std::string text = RectPhaseName(s.phase);
    switch (s.phase) {
    case RectPhase::Stabilising:
        text += " " + MinutesSeconds(std::max<int64_t>(0, int64_t{cfg.stableMinutes} * MsPerMinute - s.phaseMs));
        break;
    case RectPhase::Heads: text += " " + std::to_string(static_cast<int>(s.headsMl)) + " мл"; break;
    case RectPhase::Spirit: text += " " + std::to_string(static_cast<int>(s.spiritMl)) + " мл"; break;
    case RectPhase::SpiritPause:
        text += " " + MinutesSeconds(std::max<int64_t>(0, int64_t{cfg.spiritStableMinutes} * MsPerMinute - s.backWithinMs));
        break;
    default: break;
    }
    if (s.paused) return "Пауза: " + text;
    return text;
}

int RectDutyShown(const RectState& s, const RectSettings& cfg)
{
    if (s.emergency || s.paused || s.hold) return 0;
    switch (s.phase) {
    case RectPhase::Heads: return cfg.headsDuty;
    case RectPhase::Spirit: return 100;
    case RectPhase::Tails: return cfg.tailsDuty;
    default: return 0;
    }
}
