// What the alarms show on the main window: its lamps, the colour of the
// temperature fields and the title. The tick hands it the alarm model after
// each step; the alarms themselves never touch a window.
#pragma once

#include <QColor>

struct AlarmModel;

// A lamp: image 1 (red), 2 (green) or 0 (grey); unchanged when it shows it already.
void SetLampImage(int lamp, int image);
// A temperature field's text in red while its role is in alarm, else in
// the fields' own RGB(0, 128, 192).
void SetTemperatureFieldAlarm(int field, bool alarm);
QColor AlarmTextColour();
// The title with its alarm prefix while an emergency alarm is active.
constexpr const char* AlarmTitlePrefix = "АВАРИЯ - ";
void SetMainTitleAlarm(bool emergency);

// A lamp that both the alarms and the runs light: green (image 2) while
// its run is on, else red (1) in alarm, else grey (0).
int SharedLampImage(const AlarmModel& alarms, int lamp);

// Lamps, field colours and title as the model has them.
void ShowAlarms(const AlarmModel& model);
