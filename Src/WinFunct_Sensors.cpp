/*
 * The window and table calls do nothing, and SensorIdText returns empty text.
 */
#include "WinFunct.h"

void OpenSensorsWindow() {}
void RefreshSensorTable() {}
std::string SensorIdText(const OW_SN&) { return {}; }
