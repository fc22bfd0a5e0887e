// Every window's operations in one include, for the tests and tools that
// drive several windows. The program's own units include the header of the
// window they use: this one sits above them all.
#pragma once

#include "windows/NetworkTab.h"
#include "windows/WinFunct_Lpt.h"
#include "windows/WinFunct_Main.h"
#include "windows/WinFunct_Sensors.h"
#include "windows/WinFunct_Settings.h"
#include "windows/WinNumbers.h"
