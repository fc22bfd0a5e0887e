// Bus port opening, bus listing and the polling cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "ConstStruct.h"

intptr_t OpenSensorPort(int portNumber);
// `progress`, when given, hears the count found so far before the first
// pass and after each one.
void ScanBus(std::vector<OW_SN>& list, void (*progress)(int found) = nullptr);
// Search passes ScanBus makes at most: a noisy bus can make codes up
// without end.
constexpr int MaxScanPasses = 64;
bool PollStep();
void ReadTemperatures(struct Sensors& sensors, bool simultaneous, bool all);
void StartConversions(struct Sensors& sensors, bool simultaneous, bool all);
