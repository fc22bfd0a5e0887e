// Every window's operations in one include, for the tests and tools that
// drive several windows. The program's own units include the header of the
// window they use: this one sits above them all.
#pragma once

#include "NetworkTab.h"
#include "WinFunct_Lpt.h"
#include "WinFunct_Main.h"
#include "WinFunct_Sensors.h"
#include "WinFunct_Settings.h"
#include "WinNumbers.h"
