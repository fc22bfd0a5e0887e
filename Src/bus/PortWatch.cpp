#include "bus/PortWatch.h"

#include <optional>
#include <string>

#include "bus/Sensor.h"
#include "records/Log.h"

namespace {

int watchedPort = 0;       // n of "COM" + n being opened again; 0: none
uint32_t ownOpenings = 0;  // SensorPortOpenings() after the watch's last attempt
// SensorPortOpenings() when the operator left the lost port as it was: that
// loss is not the watch's to mend, until a port is opened again.
std::optional<uint32_t> leftLost;

std::string PortName(int n) { return "COM" + std::to_string(n); }

}  // namespace

void PortWatchTick()
{
    // An opening that was not the watch's own is the operator's choice.
    if (watchedPort != 0 && SensorPortOpenings() != ownOpenings) watchedPort = 0;
    if (leftLost && *leftLost != SensorPortOpenings()) leftLost.reset();
    if (watchedPort == 0) {
        if (!BusPortLost() || leftLost) return;
        watchedPort = static_cast<int>(ProgVar.Sensors.PortID);
        AddMessage("Потеряна связь с адаптером " + PortName(watchedPort), MsgError);
    }
    const bool back = OpenSensorPort(watchedPort) != 0;
    ownOpenings = SensorPortOpenings();
    // While it is away the port stays the program's, so the fields go on
    // saying what they say for a dead port.
    ProgVar.Sensors.PortID = watchedPort;
    if (!back) return;
    AddMessage("Связь с адаптером " + PortName(watchedPort) + " восстановлена", MsgInfo);
    watchedPort = 0;
}

void EndPortWatchAttempts()
{
    // Not trying, or an opening of the operator's has ended it already: no
    // loss is left standing, and a later one is watched as any other.
    if (watchedPort == 0 || SensorPortOpenings() != ownOpenings) {
        watchedPort = 0;
        return;
    }
    watchedPort = 0;
    leftLost = ownOpenings;
}

bool PortWatchReconnecting() { return watchedPort != 0; }

void ResetPortWatch()
{
    watchedPort = 0;
    ownOpenings = 0;
    leftLost.reset();
}
