// The numbers of the station's windows, by which the control registry, the
// handlers and the tests know them.
#pragma once

enum : int { WinMainNo = 0, WinSettingsNo = 1, WinLptNo = 2, WinSensorsNo = 3 };
