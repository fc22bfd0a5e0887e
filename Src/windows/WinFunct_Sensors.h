// Window 3 "Настройки датчиков температуры": opening it, its sensor table,
// apply and revert, its handler, its modal boxes and the sensor search.
#pragma once

#include <QString>
#include <string>

#include "ConstStruct.h"

struct WinEvent;

// Opens the window, or brings it up when it is open (pending roles stay).
void OpenSensorsWindow();
void FillSensorsWindow();
// One row per live sensor: its code, its pending role, its reading.
void RefreshSensorTable();
// The box of the selected sensor: its counts, the age of its last good
// reading, its resolution and supply, and whether the 12-bit write is
// offered. RefreshSensorTable calls it, and a change of selection.
void RefreshSensorDetails();
// The 12-bit write on the selected sensor (the button of the box), with
// its message; a sensor that does not take it is told once a run.
void SetSelectedTo12Bit();
void UpdateRemoveButton();
void ApplySensorSettings();
void RevertSensorSet();
void SensorsWindowHandler(const WinEvent& e);
// Row i's pending role, or -1 when the window or the row does not exist.
int PendingRole(int row);

// Modal boxes of window 3, titled with its title; safe when the window
// goes away while the box is up. Yes/No: true for Yes.
void SensorsNotice(const QString& text);
bool SensorsQuestion(const QString& text);

// Lists the bus (a wait cursor and the count so far in the title), says how
// many devices answered and merges them into the live set
// (MergeFoundSensors); with no port open, only a box says so.
void SearchSensors();

// "TT-SSSSSSSSSSSS-CC" in hex: the family, the six bytes of the serial
// number from the highest, the CRC.
std::string SensorIdText(const OW_SN& code);
