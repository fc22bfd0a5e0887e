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
// Milliseconds since the sensor's last good reading on the bus port's
// clock; -1 before the first, or when it was in a run before a restart.
int64_t LastGoodAgeMs(const SensorParam& sensor);
// A reading with a sensor's correction added (held to its bounds).
int16_t CorrectedTenths(int16_t raw, int16_t correction);
void ReadTemperatures(struct Sensors& sensors, bool simultaneous, bool all);
void StartConversions(struct Sensors& sensors, bool simultaneous, bool all);

// Read Power Supply of each thermometer of the set whose supply is not yet
// known and that is not missing. OpenSensorPort asks it for the whole set;
// PollStep asks a sensor found later, one a step, once it has read.
void AskPowerSupplies(struct Sensors& sensors);
void AskPowerSupply(SensorParam& sensor);

// Sets a DS18B20 below 12 bit to 12 bit: Write Scratchpad (TH and TL as
// read, the configuration 0x7F), the scratchpad read back, and only when the
// device took it Copy Scratchpad, once, so that its EEPROM is not worn.
// Runs between polling steps, never inside one.
enum class Resolution12 {
    Done,        // taken and copied to the EEPROM
    Already,     // it was at 12 bit: nothing written
    NotTaken,    // written, but the read-back still shows the old resolution
    NoAnswer,    // no sound scratchpad, or a failed exchange: nothing known
    NotDS18B20,  // a DS18S20 or no thermometer: nothing to set
};
Resolution12 SetResolution12(SensorParam& sensor);
