// Window handlers and the operations the windows offer each other.
#pragma once

#include <string>

#include "ConstStruct.h"

#include "NetworkTab.h"
#include "WinFunct_Settings.h"
#include "WinNumbers.h"

// Main window
void BuildMainWindow();
void MainWindowHandler(const struct WinEvent& e);
void FillLimits();
void ShowTemperatures();

// LPT window
void OpenLptWindow();

// Sensors window
void OpenSensorsWindow();
void RefreshSensorTable();
std::string SensorIdText(const OW_SN& code);

// Sensor search and merge
void SearchSensors();
std::string PluralForm(int32_t count, const std::string& one, const std::string& few,
                       const std::string& many);
