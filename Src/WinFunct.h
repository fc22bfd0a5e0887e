// Window handlers and the operations the windows offer each other.
#pragma once

#include <string>

#include "ConstStruct.h"

#include "NetworkTab.h"
#include "WinFunct_Sensors.h"
#include "WinFunct_Settings.h"
#include "WinNumbers.h"

// Main window
void BuildMainWindow();
void MainWindowHandler(const struct WinEvent& e);
void FillLimits();
void ShowTemperatures();

// LPT window
void OpenLptWindow();
