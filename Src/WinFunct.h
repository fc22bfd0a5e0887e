// Window handlers and the operations the windows offer each other.
#pragma once

#include <string>

#include "ConstStruct.h"

// Window numbers
enum : int { WinMainNo = 0, WinSettingsNo = 1, WinLptNo = 2, WinSensorsNo = 3 };

// Main window
void BuildMainWindow();
void MainWindowHandler(const struct WinEvent& e);
void FillLimits();
void ShowTemperatures();
// Threshold text of tenths of a degree: 900 -> "90.0", -5 -> "-0.5".
std::string LimitText(int16_t value);
void SetLimitText(int window, int control, int16_t value, bool setPosition);
std::string TemperatureText(int16_t tenths);

// Settings window; tab -1 means no tab choice
void OpenSettingsWindow(int tab);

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
