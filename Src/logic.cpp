#include "logic.h"

#include "Alarm.h"
#include "Crash.h"
#include "GraphPlot.h"
#include "Log.h"
#include "Mqtt.h"
#include "PortWatch.h"
#include "Sensor.h"
#include "Settings.h"
#include "TermoLog.h"
#include "WebPanel.h"
#include "WinFunct.h"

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
    // display reads what the display shows (ShownOfRole), and keeps its own
    // last-seen ReadCount, so none can take a reading from another.
    ShowTemperatures();
    const LogTime tickTime = LogClockNow();  // one instant for the graph and the record
    GraphTick(tickTime);
    TermoLogTick(tickTime);
    AlarmTick();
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

namespace {
RoleShown Shown[RoleCount + 1];
}  // namespace

const RoleDef* RoleDefOf(uint8_t role)
{
    for (const auto& d : RoleDefs)
        if (d.role == role) return &d;
    return nullptr;
}

const ThresholdDef* ThresholdDefOfSpin(int spin)
{
    for (const auto& t : ThresholdDefs)
        if (t.spin == spin) return &t;
    return nullptr;
}

const RoleShown& ShownOfRole(uint8_t role)
{
    static const RoleShown none;
    return role >= 1 && role <= RoleCount ? Shown[role] : none;
}

void SetShownOfRole(uint8_t role, const RoleShown& shown)
{
    if (role >= 1 && role <= RoleCount) Shown[role] = shown;
}

void ResetShownRoles()
{
    for (auto& s : Shown) s = RoleShown{};
}

SensorParam* FindSensorByRole(uint8_t role)
{
    for (auto& s : ProgVar.Sensors.Sensor)
        if (s.Use == role) return &s;
    return nullptr;
}

bool CheckPinsUnique(const uint8_t values[LptFunctionCount])
{
    for (int i = 0; i < LptFunctionCount; ++i)
        for (int j = i + 1; j < LptFunctionCount; ++j)
            if (values[i] == values[j]) return false;
    return true;
}
