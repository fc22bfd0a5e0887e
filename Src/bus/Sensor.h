// Bus port opening, bus listing and the polling cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "ConstStruct.h"

// Closes the bus port and opens "COM" + portNumber (none for 0). Returns the
// port number when it opened, 0 otherwise; the caller keeps it in PortID.
intptr_t OpenSensorPort(int portNumber);
// How many times OpenSensorPort has run: tells one caller's opening from
// another's.
uint32_t SensorPortOpenings();
// A bus port is open (its device may have gone away since).
bool BusPortOpen();
// The bus port is open, but its device went away (adapter unplugged, EIO,
// hang-up): nothing on it can work until it is opened again.
bool BusPortLost();
// `progress`, when given, hears the count found so far before the first
// pass and after each one.
void ScanBus(std::vector<OW_SN>& list, void (*progress)(int found) = nullptr);
// Search passes ScanBus makes at most: a noisy bus can make codes up
// without end.
constexpr int MaxScanPasses = 64;
bool PollStep();
// A reading with a sensor's correction added (held to its bounds).
int16_t CorrectedTenths(int16_t raw, int16_t correction);
void ReadTemperatures(struct Sensors& sensors, bool simultaneous, bool all);
void StartConversions(struct Sensors& sensors, bool simultaneous, bool all);
