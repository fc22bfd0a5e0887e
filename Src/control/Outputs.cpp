/*
 * Turns the on/off state of the column's functions into one byte for the single output layer,
 * which owns the device. ControlTick works out the functions from the control model and the
 * alarms; OutputTick then maps them through the pin table and passes the byte on. SetRunFunction
 * does both in one call, without waiting for a tick. StartOutputs has to run before these, because
 * it loads the settings and makes the device.
 */
#include "control/Outputs.h"

#include <optional>

#include "control/OutputLayer.h"
#include "control/Parport.h"
#include "control/UsbRelay.h"
#include "platform/FatalHook.h"
#include "platform/SerialPort.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "watch/Alarm.h"

namespace {

// The texts of the LPT window's rows, as the messages name the functions.
const char* const FunctionNames[LptFunctionCount] = {
    "Пульсирующий сигнал", "Ректификация",         "Клапан 'Г. фракция'",  "Клапан 'Спирт'",
    "Клапан 'Т. фракция'", "Дистиляция",           "Брага, верхний порог", "Брага, нижний порог",
};

// Indexed by LptFunction like FunctionNames, so both tables must keep the same order.
const char* const FunctionTopics[LptFunctionCount] = {
    "pulse", "rectification", "valve_heads", "valve_spirit", "valve_tails", "distillation", "wash_high", "wash_low",
};

OutputDeviceMaker deviceMaker = nullptr;
ControlModel model;
FunctionStates functions;
// What the device in use was made from; nullopt before start-up.
std::optional<OutputSettings> chosen;
// Copies that ApplyOutputChoice compares with ProgSetting to notice a change.
uint16_t chosenBase = 0;
uint8_t chosenPins[LptFunctionCount] = {};

int64_t MonotonicMs() { return MonotonicUs() / 1000; }
OutputClock clockMs = MonotonicMs;
int64_t NowMs() { return clockMs(); }

// Reads the pin table when the message is made; the lowest function on the output wins. With only
// Pin[3] at 7, output 7 gives "Выход 7 (Клапан 'Спирт')".
std::string OutputLabel(int output)
{
    std::string label = "Выход " + std::to_string(output);
    for (int f = 0; f < LptFunctionCount; ++f)
        if (ProgSetting.LPT.Pin[f] == output) return label + " (" + FunctionNames[f] + ")";
    return label;
}

OutputLayer& Layer()
{
    static OutputLayer layer(AddMessage, FatalSetOffWrite);
    return layer;
}

void PutFunctions() { Layer().Put(OutputByte(functions, ProgSetting.LPT.Pin), NowMs()); }

void ChooseFromSettings()
{
    chosen = ControlSettings.Output;
    chosenBase = ProgSetting.LPT.Adr;
    for (int f = 0; f < LptFunctionCount; ++f) chosenPins[f] = ProgSetting.LPT.Pin[f];
    // A new device or pin table starts from nothing on: a run's functions
    // would land on other lines than the operator wired.
    model = ControlModel{};
    functions = FunctionStates{};
    Layer().SetOutputLabel(OutputLabel);
    // Set before Choose, whose opening write and published off write already use this mask.
    Layer().SetUrgent(static_cast<uint8_t>(FunctionBit(LptRectification, ProgSetting.LPT.Pin) |
                                           FunctionBit(LptDistillation, ProgSetting.LPT.Pin)));
    Layer().Choose(MakeOutputDevice(*chosen, chosenBase), NowMs());
    if (chosen->Device != OutputKind::None && !PinTableUsable(ProgSetting.LPT.Pin))
        AddMessage("Выходы не включаются: одному или более выводу LPT порта назначено несколько функций", MsgError);
}

}  // namespace

std::unique_ptr<OutputDevice> MakeOutputDevice(const OutputSettings& choice, uint16_t lptBase)
{
    if (deviceMaker) return deviceMaker(choice, lptBase);
    switch (choice.Device) {
    case OutputKind::Parallel:
        return std::make_unique<ParallelPortOutput>(lptBase);
    case OutputKind::UsbRelay:
        return std::make_unique<UsbRelayOutput>(choice.Port, choice.Relays);
    case OutputKind::None:
        break;
    }
    return nullptr;
}

void SetOutputDeviceMaker(OutputDeviceMaker maker) { deviceMaker = maker; }
void SetOutputClock(OutputClock clock) { clockMs = clock ? clock : MonotonicMs; }

void StartOutputs()
{
    LoadControlSettings();
    ChooseFromSettings();
}

void ControlTick()
{
    functions = ControlStep(model, EmergencyActive(CurrentAlarms()));
}

// Needed on every tick, even with nothing changed: the layer refreshes the device and retries a
// lost one inside Put.
void OutputTick() { PutFunctions(); }

// No OutputTick may follow: the layer keeps the closed device and Put would open it again.
void StopOutputs()
{
    model = ControlModel{};
    functions = FunctionStates{};
    Layer().Shut();
}

void ApplyOutputChoice()
{
    // Before start-up `chosen` is empty, which counts as a change; testing it first also guards
    // the dereference.
    bool same = chosen && *chosen == ControlSettings.Output && chosenBase == ProgSetting.LPT.Adr;
    for (int f = 0; f < LptFunctionCount; ++f) same = same && chosenPins[f] == ProgSetting.LPT.Pin[f];
    if (!same) ChooseFromSettings();
}

bool SetRunFunction(LptFunction function, bool on)
{
    if (function == LptPulse || function >= LptFunctionCount) return false;
    // Only switching on is refused, so a run can still switch its functions off during an
    // emergency.
    if (on && IsStillFunction(function) && EmergencyActive(CurrentAlarms())) return false;
    model.run[function] = on;
    functions = ControlFunctions(model);
    PutFunctions();
    // True means the switch was accepted, not that the device took the write.
    return true;
}

uint8_t OutputState() { return Layer().State(); }

const char* OutputFunctionName(LptFunction function)
{
    return function < LptFunctionCount ? FunctionTopics[function] : "";
}

bool FunctionOutputOn(LptFunction function)
{
    // The layer's state leaves out outputs the board lacks: a function on output 7 of a four-relay
    // board reads off.
    const uint8_t bit = FunctionBit(function, ProgSetting.LPT.Pin);
    return (Layer().State() & bit) != 0;
}

bool OutputDeviceChosen() { return Layer().HasDevice(); }
bool OutputDeviceAnswers() { return Layer().DeviceAnswers(); }
std::string OutputDeviceText() { return Layer().HasDevice() ? Layer().DeviceName() : "Нет"; }

bool PulseLampGreen()
{
    if (!Layer().HasDevice()) return true;
    // The commanded state survives the loss of the device, so the pulse bit alone would not show
    // that it answers.
    return Layer().DeviceAnswers() && FunctionOutputOn(LptPulse);
}
