#include "logic.h"

#include "bus/PortWatch.h"
#include "bus/Sensor.h"
#include "control/ControlStage.h"
#include "control/Outputs.h"
#include "records/Crash.h"
#include "records/Log.h"
#include "records/Settings.h"
#include "records/TermoLog.h"
#include "remote/Mqtt.h"
#include "remote/WebPanel.h"
#include "watch/Alarm.h"
#include "windows/AlarmDisplay.h"
#include "windows/GraphPlot.h"
#include "windows/MainControls.h"
#include "windows/RunDisplay.h"
#include "windows/WinFunct_Main.h"
#include "windows/WinFunct_Sensors.h"

namespace {
SaveFunction thresholdSaver = SaveSettings;
}  // namespace

SaveFunction SetThresholdSaver(SaveFunction save)
{
    SaveFunction old = thresholdSaver;
    thresholdSaver = save ? save : SaveSettings;
    return old;
}

void SaveThresholds() { thresholdSaver(); }

void MainTick()
{
    // A tick runs to its end before the next: should a step ever wait in a
    // nested event loop, the timer's next shot is dropped, not stacked.
    static bool running = false;
    if (running) return;
    running = true;
    CrashRefresh();  // the fatal-error handler's time-zone offset and log paths
    AutoSaveTick();
    PortWatchTick();
    PollStep();
    // The consumers of the readings, in this order: each one after the
    // display reads what the display shows (ShownOfRole: the field's state
    // and value, with the reading's count and time), which no consumer
    // clears, so none can take a reading from another.
    ShowTemperatures();
    const LogTime tickTime = LogClockNow();  // one instant for the graph and the record
    GraphTick(tickTime);
    TermoLogTick(tickTime);
    AlarmTick();
    ShowAlarms(CurrentAlarms());
    // The runs step on this tick's readings and alarms, so an emergency seen
    // now takes the heater off in this tick; the outputs write it below.
    RunsTick();
    ShowRuns();
    // The safe state is decided in the tick that sees the alarm, and the
    // outputs get it before anything else of the tick runs.
    ControlTick();
    OutputTick();
    SetLampImage(MainPulseLamp, PulseLampGreen() ? 2 : 0);  // image 2 green, 0 grey
    WebPanelTick();
    MqttTick();
    if (ProgSetting.SensorsWindowOpen == 1) RefreshSensorTable();
    running = false;
}

void FastTick() {}

void AutoSaveTick()
{
    if (ProgSetting.SaveCounter > SaveDueAt) return;
    if (ProgSetting.SaveCounter == SaveDueAt) SaveThresholds();
    ProgSetting.SaveCounter += 1;
}
