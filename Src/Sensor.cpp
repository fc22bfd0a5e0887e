#include "Sensor.h"

// Not connected yet: the bus arrives with its own issue.
intptr_t OpenSensorPort(int) { return 0; }
void ScanBus(std::vector<OW_SN>& list) { list.clear(); }
bool PollStep() { return false; }
void ReadTemperatures(struct Sensors&, bool, bool) {}
void StartConversions(struct Sensors&, bool, bool) {}
