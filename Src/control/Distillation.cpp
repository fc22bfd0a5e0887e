/*
 * Steps two independent state machines, the distillation's heater and the wash band, from state,
 * readings, thresholds and buttons to a mask of wanted functions, notes and perhaps a refusal.
 * Nothing is switched here: the caller applies the mask. Both take stop first, then start, then
 * the checks that hold or end the run, so the call that starts a run can already ask for its
 * function. They share one blindness check, which lets a run go on through a short gap in the
 * readings.
 */
#include "control/Distillation.h"

// Asked for at a start or a resume only; once under way, the step itself reads just RoleStill.
const uint8_t DistNeededRoles[3] = {RoleVent, RoleCondenser, RoleStill};

namespace {

const uint8_t WashNeededRoles[1] = {RoleWash};

// A needed role blind for RunBlindHoldMs holds a run; true while it does.
// One message each way.
bool Hold(bool& hold, int64_t& lastReadMs, bool valid, const RunContext& ctx, std::vector<RunNote>& notes,
          const char* held, const char* resumed)
{
    if (!valid) {
        // A negative time means no reading yet: the blind time is then counted from this step.
        if (lastReadMs < 0) lastReadMs = ctx.nowMs;
        // Until the time is up the result stays false, and the caller goes on as if the sensor
        // were read.
        if (!hold && ctx.nowMs - lastReadMs >= RunBlindHoldMs) {
            hold = true;
            notes.push_back(RunNote{held, MsgWarning});
        }
    } else {
        lastReadMs = ctx.nowMs;
        if (hold) {
            hold = false;
            notes.push_back(RunNote{resumed, MsgInfo});
        }
    }
    return hold;
}

}  // namespace

DistStep DistillationStep(DistState& s, const RunReadings& r, int16_t stillLimit, const StartStop& b,
                          const RunContext& ctx, bool otherRun)
{
    DistStep out;
    if (b.stop) {
        if (s.on) out.notes.push_back(RunNote{"Дистиляция: остановлена оператором", MsgInfo});
        s = DistState{};
        return out;
    }
    // While a run is on, start matters only after an emergency, as a resume; otherwise the press
    // does nothing.
    if (b.start && (!s.on || s.emergency)) {
        if (otherRun)
            out.refusal = "Идёт ректификация: дистиляцию нельзя запустить, пока она не остановлена.";
        else
            out.refusal = StartRefusal(ctx, r, DistNeededRoles, 3);
        if (out.refusal.empty()) {
            out.notes.push_back(RunNote{s.on ? "Дистиляция: возобновлена" : "Дистиляция: нагрев", MsgInfo});
            if (!s.on) s = DistState{};
            s.on = true;
            s.emergency = false;
        }
    }
    if (!s.on) return out;
    // The flag latches: the heater stays off after the alarm has gone, until start is accepted or
    // stop clears the run.
    if (ctx.emergency && !s.emergency) {
        s.emergency = true;
        out.notes.push_back(RunNote{"Дистиляция: авария, нагрев выключен", MsgError});
    }
    if (s.emergency) {
        s.out = 0;
        return out;
    }
    // Without the still's reading the end cannot be seen: the heater waits.
    const RunReading& still = r.of(RoleStill);
    if (Hold(s.hold, s.lastReadMs, still.valid, ctx, out.notes,
             "Дистиляция: нет показаний датчика куба, нагрев выключен",
             "Дистиляция: датчик куба снова читается, нагрев включён")) {
        s.out = 0;
        return out;
    }
    // Strictly above: with a limit of 985, 985 keeps heating and 986 ends the run. A blind sensor
    // not yet held skips this test, and the heater stays on.
    if (still.valid && still.tenths > stillLimit) {
        out.notes.push_back(RunNote{"Дистиляция: завершена", MsgInfo});
        out.chime = true;
        s = DistState{};
        return out;
    }
    s.out = RunBit(LptDistillation);
    out.on = s.out;
    return out;
}

WashResult WashBandStep(WashState& s, const RunReadings& r, int16_t lowTenths, int16_t highTenths,
                        const StartStop& b, const RunContext& ctx)
{
    WashResult out;
    if (b.stop) {
        if (s.on) out.notes.push_back(RunNote{"Температура браги: остановлено оператором", MsgInfo});
        s = WashState{};
        return out;
    }
    if (b.start && !s.on) {
        // The emergency is the still's: the wash tank may be kept during it.
        RunContext washCtx = ctx;
        washCtx.emergency = false;
        out.refusal = StartRefusal(washCtx, r, WashNeededRoles, 1);
        if (out.refusal.empty() && lowTenths >= highTenths)
            out.refusal = "Нижний порог браги не ниже верхнего: задайте нижний порог меньше верхнего.";
        if (out.refusal.empty()) {
            s = WashState{};
            s.on = true;
            out.notes.push_back(RunNote{"Температура браги: поддержание включено", MsgInfo});
        }
    }
    if (!s.on) return out;
    const RunReading& wash = r.of(RoleWash);
    if (Hold(s.hold, s.lastReadMs, wash.valid, ctx, out.notes,
             "Температура браги: нет показаний датчика, нагрев и охлаждение выключены",
             "Температура браги: датчик снова читается")) {
        // The flags are cleared, not paused: with a band of 250 to 300, a wash that reads 260
        // after the hold stays unheated until it falls below 250.
        s.heating = s.cooling = false;
        return out;
    }
    if (wash.valid) {
        // The middle of the band, rounded down: the heater stops at or above it.
        const int mid = (lowTenths + highTenths) / 2;
        // The flags give the band its hysteresis. With 250 and 300 the middle is 275: heating
        // starts at 249, goes on through 260 and stops at 275; cooling starts at 301 and stops at
        // 275.
        if (wash.tenths < lowTenths) s.heating = true;
        if (s.heating && wash.tenths >= mid) s.heating = false;
        if (wash.tenths > highTenths) s.cooling = true;
        if (s.cooling && wash.tenths <= mid) s.cooling = false;
        if (s.heating && s.cooling) s.cooling = false;  // cannot happen with low < high; never both
    }
    // In a blind spell shorter than the hold the flags keep their last values, so the same
    // functions are asked for again.
    out.on = static_cast<FunctionMask>((s.heating ? RunBit(LptWashLow) : 0) |
                                       (s.cooling ? RunBit(LptWashHigh) : 0));
    return out;
}
