#include "WinFunct.h"

void OpenSensorsWindow() {}
void RefreshSensorTable() {}
std::string SensorIdText(const OW_SN&) { return {}; }
void SearchSensors() {}
std::string PluralForm(int32_t, const std::string&, const std::string& , const std::string& many) { return many; }
