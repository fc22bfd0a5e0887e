// What the runs show on the main window and what the operator does there:
// the sections' buttons and the valve toggles go to the control stage, its
// state comes back as the phase text, the duty, the volumes and the lamps.
#pragma once

struct AlarmModel;

// Control numbers of the runs' part of the main window.
enum RunControl : int {
    RunDutyField = 21,     // "ШИМ": the duty of the valve in use
    RunHeadsSpin = 23,     // heads to take, tens of ml
    RunHeadsToggle = 24,
    RunSpiritField = 26,   // the body to take, ml
    RunSpiritToggle = 27,
    RunTailsToggle = 29,
    RunRectStart = 30,
    RunRectPause = 31,
    RunRectStop = 32,
    RunRectSkip = 33,
    RunHeadsTaken = 34,
    RunSpiritTaken = 35,
    RunPhaseLabel = 36,
    RunHeadsLamp = 37,
    RunSpiritLamp = 38,
    RunTailsLamp = 39,
    RunDistStart = 46,
    RunDistStop = 47,
    RunWashStart = 56,
    RunWashStop = 57,
};

constexpr const char* ToggleClosedText = "Закр.";
constexpr const char* ToggleOpenText = "Откр.";

// The main window's events of the runs' controls; false for any other.
bool RunControlEvent(int control);
// Texts, field and lamps as the runs are now: after each tick and press.
void ShowRuns();
// The toggles, spin 23 and field 26 as the runs hold them: after a restart
// resumed the runs of a crash record.
void ShowRunHand();
