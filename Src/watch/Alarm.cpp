// Threshold alarms: the comparison and its edge on the main window.
#include "watch/Alarm.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>

#include "DegreeText.h"
#include "records/Log.h"
#include "watch/AlarmSound.h"

namespace {

std::string label(uint8_t role)
{
    const RoleDef* d = RoleDefOf(role);
    return d ? d->label : "";
}

bool blindShows(FieldShows s) { return s == FieldShows::Error || s == FieldShows::NoData; }

bool outside(const ThresholdDef& def, int tenths, int limit) { return def.above ? tenths > limit : tenths < limit; }

// Back inside by the hysteresis; int: a limit of -550 minus it still fits.
bool backInside(const ThresholdDef& def, int tenths, int limit)
{
    return def.above ? tenths <= limit - AlarmHysteresis : tenths >= limit + AlarmHysteresis;
}

uint8_t startLevel(uint8_t role) { return IsEmergencyRole(role) ? MsgError : MsgWarning; }

// The blindness rule of one role.
void watchBlindness(AlarmModel& m, uint8_t role, const RoleShown& shown, int64_t nowMs, AlarmStepResult& r)
{
    const bool emergency = IsEmergencyRole(role);
    if (shown.shows == FieldShows::Value) {
        if (m.blindRaised[role] && emergency)
            r.notes.push_back({ReadingsBackText(role, shown.tenths), MsgInfo});
        m.hadReading[role] = true;
        m.blind[role] = m.blindRaised[role] = false;
        return;
    }
    if (shown.shows == FieldShows::NotChosen) {
        // The operator took the role away: nothing is watched there.
        if (m.blindRaised[role] && emergency) r.notes.push_back({AlarmUnassignedText(role), MsgInfo});
        m.blind[role] = m.blindRaised[role] = false;
        return;
    }
    // A role that never had a reading (no adapter while the station is
    // being set up) raises nothing.
    if (!blindShows(shown.shows) || !m.hadReading[role]) return;
    if (!m.blind[role]) {
        m.blind[role] = true;
        m.blindSinceMs[role] = nowMs;
    }
    if (m.blindRaised[role] || nowMs - m.blindSinceMs[role] < BlindAlarmMs - BlindClockSlackMs) return;
    m.blindRaised[role] = true;
    r.notes.push_back({BlindText(role, shown.shows), startLevel(role)});
    if (emergency) r.emergencyStarted = true;
}

void compareThreshold(AlarmModel& m, int index, const RoleShown& shown, const WinMainSettings& limits,
                      ThresholdMask controlPoints, AlarmStepResult& r)
{
    const ThresholdDef& def = ThresholdDefs[index];
    bool& active = m.threshold[index];
    if ((controlPoints & ThresholdBit(index)) && !IsEmergencyRole(def.role)) {
        active = false;
        return;
    }
    if (shown.shows == FieldShows::NotChosen) {
        if (active) r.notes.push_back({AlarmUnassignedText(def.role), MsgInfo});
        active = false;
        return;
    }
    if (shown.shows != FieldShows::Value) return;  // only a reading counts
    const int16_t limit = limits.*(def.value);
    if (!active && outside(def, shown.tenths, limit)) {
        active = true;
        r.notes.push_back({ThresholdAlarmText(def, shown.tenths, limit), startLevel(def.role)});
        (IsEmergencyRole(def.role) ? r.emergencyStarted : r.processStarted) = true;
    } else if (active && backInside(def, shown.tenths, limit)) {
        active = false;
        r.notes.push_back({BackToNormalText(def.role, shown.tenths), MsgInfo});
    }
}

}  // namespace

static_assert(std::size(ThresholdDefs) == ThresholdCount);

bool IsEmergencyRole(uint8_t role) { return role == RoleVent || role == RoleCondenser; }

AlarmStepResult AlarmStep(AlarmModel& m, const RoleShown (&shown)[RoleCount + 1], const WinMainSettings& limits,
                          int64_t nowMs, ThresholdMask controlPoints)
{
    AlarmStepResult r;
    // Role by role in window order, so that the messages of one role stay
    // together: its blindness first, then its thresholds.
    for (const RoleDef& rd : RoleDefs) {
        watchBlindness(m, rd.role, shown[rd.role], nowMs, r);
        for (int i = 0; i < ThresholdCount; ++i)
            if (ThresholdDefs[i].role == rd.role) compareThreshold(m, i, shown[rd.role], limits, controlPoints, r);
    }
    return r;
}

bool LampRed(const AlarmModel& m, int lamp)
{
    for (int i = 0; i < ThresholdCount; ++i)
        if (ThresholdLamps[i] == lamp && m.threshold[i]) return true;
    if (lamp == LampEmergency)
        for (uint8_t role : {RoleVent, RoleCondenser})
            if (m.blindRaised[role]) return true;
    return false;
}

bool RoleAlarmed(const AlarmModel& m, uint8_t role)
{
    if (role < 1 || role > RoleCount) return false;
    for (int i = 0; i < ThresholdCount; ++i)
        if (ThresholdDefs[i].role == role && m.threshold[i]) return true;
    return IsEmergencyRole(role) && m.blindRaised[role];
}

bool EmergencyActive(const AlarmModel& m) { return LampRed(m, LampEmergency); }

std::string ThresholdAlarmText(const ThresholdDef& def, int16_t tenths, int16_t limit)
{
    return std::string(def.above ? "Превышен порог: " : "Ниже порога: ") + label(def.role) + " " +
           TemperatureText(tenths) + " (порог " + LimitText(limit) + " °C)";
}

std::string BackToNormalText(uint8_t role, int16_t tenths)
{
    return "В норме: " + label(role) + " " + TemperatureText(tenths);
}

std::string AlarmUnassignedText(uint8_t role) { return "Тревога снята: " + label(role) + " не выбран"; }

std::string BlindText(uint8_t role, FieldShows shows)
{
    return "Нет показаний: " + label(role) + (shows == FieldShows::NoData ? " (Нет данных)" : " (Ошибка)");
}

std::string ReadingsBackText(uint8_t role, int16_t tenths)
{
    return "Показания восстановлены: " + label(role) + " " + TemperatureText(tenths);
}

// --- The edge --------------------------------------------------------------

namespace {

AlarmModel model;
bool sirenOn = false;
bool silenced = false;
bool soundFailureTold = false;

AlarmSound* soundSet = nullptr;
QPointer<QObject> qtSoundOwner;  // the Qt one, once made; gone with the application
AlarmSound* qtSound = nullptr;

AlarmClockFn clockHook = nullptr;
ThresholdMask controlPointsNow = 0;

int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

AlarmSound* sound()
{
    if (soundSet) return soundSet;
    if (!qtSoundOwner) {
        if (!QCoreApplication::instance()) return nullptr;
        qtSound = MakeQtAlarmSound(QCoreApplication::instance());
        qtSoundOwner = dynamic_cast<QObject*>(qtSound);
    }
    return qtSound;
}

void tellSoundFailure()
{
    if (soundFailureTold) return;
    soundFailureTold = true;  // once a run: the operator knows, and the list stays readable
    AddMessage(SoundFailedText, MsgWarning);
}

void playAlarms(const AlarmStepResult& r)
{
    if (r.emergencyStarted) silenced = false;  // a new alarm sounds again
    const bool wantSiren = EmergencyActive(model) && !silenced;
    bool failed = false;
    // A failure told since the last tick (a sound that would not load, a
    // device gone) may be the siren's: while it is wanted it counts as not
    // playing and is asked for again below, which costs nothing should it
    // play after all. One no longer wanted is still stopped.
    AlarmSound* made = soundSet ? soundSet : qtSoundOwner ? qtSound : nullptr;
    if (made && made->takeFailure()) {
        failed = true;
        if (wantSiren) sirenOn = false;
    }
    // Sounds are only asked for when an alarm needs one: a machine that
    // never raises one never opens the sound system.
    if (wantSiren != sirenOn || r.processStarted) {
        if (AlarmSound* s = sound()) {
            if (wantSiren && !sirenOn) {
                s->startSiren();
                // On only when it plays: until then it is asked for each tick
                // (no sound device yet at autostart, one plugged in later).
                sirenOn = !s->takeFailure();
                failed = failed || !sirenOn;
            } else if (!wantSiren && sirenOn) {
                s->stopSiren();
                sirenOn = false;
            }
            if (r.processStarted) {
                s->chime();
                failed = s->takeFailure() || failed;
            }
        }
    }
    if (failed) tellSoundFailure();
}

}  // namespace

void AlarmTick()
{
    RoleShown shown[RoleCount + 1];
    for (const RoleDef& rd : RoleDefs) shown[rd.role] = ShownOfRole(rd.role);
    const AlarmStepResult r = AlarmStep(model, shown, ProgSetting.WinMain, clockHook ? clockHook() : monotonicMs(),
                                        controlPointsNow);
    for (const AlarmNote& n : r.notes) AddMessage(n.text, n.level);
    playAlarms(r);
}

void SilenceAlarmSound()
{
    // Also while the siren cannot play yet: it must not start later, when a
    // sound device comes, for an alarm the operator has silenced.
    if (silenced || !EmergencyActive(model)) return;
    silenced = true;
    if (!sirenOn) return;
    if (AlarmSound* s = sound()) s->stopSiren();
    sirenOn = false;
}

const AlarmModel& CurrentAlarms() { return model; }

void SetControlPoints(ThresholdMask points) { controlPointsNow = points; }
ThresholdMask ControlPoints() { return controlPointsNow; }

void PlayProcessChime()
{
    AlarmSound* s = sound();
    if (!s) return;
    s->chime();
    if (s->takeFailure()) tellSoundFailure();
}

void ResetAlarms()
{
    if (sirenOn)
        if (AlarmSound* s = sound()) s->stopSiren();
    model = AlarmModel{};
    sirenOn = silenced = soundFailureTold = false;
}

AlarmSound* SetAlarmSound(AlarmSound* s)
{
    AlarmSound* old = soundSet;
    soundSet = s;
    return old;
}

void SetAlarmClock(AlarmClockFn clock) { clockHook = clock; }
