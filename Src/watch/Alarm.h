// Threshold alarms: the comparison of each role's reading with its
// thresholds once a second after the display, and what the operator sees
// (lamps, red field texts, the title), reads (messages) and hears for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConstStruct.h"
#include "SensorRoles.h"

class AlarmSound;

// An alarm ends only when the reading is back inside its threshold by this
// much. A DS18B20 near a steady temperature wanders by one or two of its
// 1/16 degree steps, that is 0.1 °C either way of the shown value; 0.3 °C is
// clear of that and still well inside anything an operator acts on.
constexpr int16_t AlarmHysteresis = 3;  // tenths of a degree

// A role of the emergency section that has had a reading and then shows
// "Ошибка" or "Нет данных" this long in a row is an alarm of its own: the
// station has gone blind there. Other roles give one message.
constexpr int64_t BlindAlarmMs = 5000;
// Ticks come one period apart give or take the scheduler: a tick a few
// milliseconds early must not put the alarm off by a whole second.
constexpr int64_t BlindClockSlackMs = 100;

// The lamps the alarms light (image 1) and put out (image 0).
enum AlarmLamp : int {
    LampEmergency = 10,  // the emergency section: vent tube, condenser
    LampColumn = 13,
    LampStill = 48,
    LampWashHigh = 59,
    LampWashLow = 60,
};
inline constexpr int AlarmLamps[] = {LampEmergency, LampColumn, LampStill, LampWashHigh, LampWashLow};

constexpr int ThresholdCount = 6;  // ThresholdDefs
// The lamp of each threshold, in ThresholdDefs order.
inline constexpr int ThresholdLamps[ThresholdCount] = {LampEmergency, LampEmergency, LampColumn,
                                                       LampStill,     LampWashHigh,  LampWashLow};

// Vent tube and emergency condenser: their alarms are emergencies (the
// repeating sound, the title, messages at MsgError).
bool IsEmergencyRole(uint8_t role);

// The state of every alarm; all clear when zero-initialised.
struct AlarmModel {
    bool threshold[ThresholdCount] = {};  // in ThresholdDefs order
    // Per role 1..5; index 0 unused.
    bool hadReading[RoleCount + 1] = {};  // a value was shown in this run
    bool blind[RoleCount + 1] = {};       // showing "Ошибка" or "Нет данных" since blindSinceMs
    int64_t blindSinceMs[RoleCount + 1] = {};
    bool blindRaised[RoleCount + 1] = {};  // the alarm (emergency roles) or the one message
};

struct AlarmNote {
    std::string text;  // UTF-8
    uint8_t level;     // MsgInfo, MsgWarning, MsgError
};

struct AlarmStepResult {
    std::vector<AlarmNote> notes;  // in the order they are to be posted
    bool emergencyStarted = false;
    bool processStarted = false;
};

// Thresholds a run works with, bit i for ThresholdDefs[i]: while a run is
// under way they are its control points (a phase change, an output
// switched), not alarms. The emergency section's are never among them.
using ThresholdMask = uint8_t;
constexpr ThresholdMask ThresholdBit(int index) { return static_cast<ThresholdMask>(1u << index); }

// One comparison. shown[r] is what the field of role r shows (index 0 is
// ignored), limits the thresholds as they are now, nowMs a monotonic clock.
// A threshold in controlPoints raises nothing, and an alarm of it that was
// on goes without a word (the run shows on the lamp now).
// Only a shown value is compared; an alarm stays while its role shows no
// value (an error says nothing about the temperature), and ends when the
// role is no longer assigned ("Не выбран").
AlarmStepResult AlarmStep(AlarmModel& m, const RoleShown (&shown)[RoleCount + 1], const WinMainSettings& limits,
                          int64_t nowMs, ThresholdMask controlPoints = 0);

bool LampRed(const AlarmModel& m, int lamp);
// The field of the role shows its text in red.
bool RoleAlarmed(const AlarmModel& m, uint8_t role);
bool EmergencyActive(const AlarmModel& m);

// Message texts.
std::string ThresholdAlarmText(const ThresholdDef& def, int16_t tenths, int16_t limit);
std::string BackToNormalText(uint8_t role, int16_t tenths);
std::string AlarmUnassignedText(uint8_t role);
std::string BlindText(uint8_t role, FieldShows shows);
std::string ReadingsBackText(uint8_t role, int16_t tenths);
constexpr const char* SoundFailedText = "Не удалось воспроизвести звук тревоги";

// --- The program's alarms: the model above on the main window ------------

// Called by MainTick after the display (and the other consumers of the
// readings): compares, posts the messages, sets lamps, field colours and
// the title, and starts or stops the sounds.
void AlarmTick();
// Lamp 10 clicked or Esc in the main window: the emergency sound stops
// until a new emergency alarm starts; lamps and title stay.
void SilenceAlarmSound();
const AlarmModel& CurrentAlarms();
// The control points of the runs under way, from the control stage after
// each of its steps; the next AlarmTick compares with them.
void SetControlPoints(ThresholdMask points);
ThresholdMask ControlPoints();
// The process chime once: a run has ended.
void PlayProcessChime();
// Back to no alarm and no sound (tests; the window shows it at the next tick).
void ResetAlarms();

// The sound the alarms use; nullptr: the Qt Multimedia one, made on first
// use. Returns the previous one set (nullptr when none was).
AlarmSound* SetAlarmSound(AlarmSound* sound);
// The clock of the blindness rule; nullptr: the monotonic clock.
using AlarmClockFn = int64_t (*)();
void SetAlarmClock(AlarmClockFn clock);
