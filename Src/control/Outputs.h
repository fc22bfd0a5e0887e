// The program's outputs: the column's eight functions on the device chosen
// in Control.ini, through the pin table LPT.Pin, and the safe state.
//
// Every output is off (byte 0) at start-up before anything else is written,
// at a normal exit, when the device is chosen anew, and for the still's
// functions from the tick that sees an emergency alarm until the operator
// starts again. The fatal-error handler writes the off state on its own.
// The station never switches a function on by itself: only a run the
// operator started does, and the pulse, which is the station's sign of life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ConstStruct.h"
#include "control/ControlSettings.h"
#include "control/OutputDevice.h"
#include "control/SafeState.h"

// Start-up, first of all that writes anything: Control.ini, the device it
// names, every output off.
void StartOutputs();
// From MainTick after the alarms: the emergency first, then the pulse.
void ControlTick();
// From MainTick after ControlTick: the functions' byte to the device.
void OutputTick();
// The normal exit: every output off, the device closed.
void StopOutputs();

// ControlSettings.Output, LPT.Adr or LPT.Pin changed (the LPT window's
// "ОК"): every output off on the old device, the new one opened with every
// output off. Nothing happens when none of them changed.
void ApplyOutputChoice();

// The run's switch of a function (the pulse is not a run's). The control
// stage turns functions on and off through it; no run exists yet, so only
// tests call it. A still's function stays off while an emergency alarm is
// active (false). The change is written at once.
bool SetRunFunction(LptFunction function, bool on);

// What the outputs are now, as the station commands them.
uint8_t OutputState();
bool FunctionOutputOn(LptFunction function);
// A function's name in the web state and in MQTT topics: "pulse",
// "rectification", "valve_heads", ... "wash_low".
const char* OutputFunctionName(LptFunction function);
// The device as chosen ("Нет" for none) and whether it answers.
std::string OutputDeviceText();
bool OutputDeviceChosen();
bool OutputDeviceAnswers();
// Lamp 11: green with no device chosen (as ever), else green only while the
// pulse's output is on and its device answers.
bool PulseLampGreen();

// Tests: the device the choice makes (nullptr: the real ones), the clock of
// the refresh and the retries (nullptr: the monotonic clock).
using OutputDeviceMaker = std::unique_ptr<OutputDevice> (*)(const OutputSettings& choice, uint16_t lptBase);
void SetOutputDeviceMaker(OutputDeviceMaker maker);
using OutputClock = int64_t (*)();  // milliseconds
void SetOutputClock(OutputClock clock);
std::unique_ptr<OutputDevice> MakeOutputDevice(const OutputSettings& choice, uint16_t lptBase);
