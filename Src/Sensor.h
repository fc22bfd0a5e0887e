// Bus port opening, bus listing and the polling cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "ConstStruct.h"

intptr_t OpenSensorPort(int portNumber);
void ScanBus(std::vector<OW_SN>& list);
bool PollStep();
void ReadTemperatures(struct Sensors& sensors, bool simultaneous, bool all);
void StartConversions(struct Sensors& sensors, bool simultaneous, bool all);
