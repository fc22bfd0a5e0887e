#include "logic.h"

SensorParam* FindSensorByRole(uint8_t role)
{
    for (auto& s : ProgVar.Sensors.Sensor)
        if (s.Use == role) return &s;
    return nullptr;
}

bool CheckPinsUnique(const uint8_t values[LptFunctionCount])
{
    for (int i = 0; i < LptFunctionCount; ++i)
        for (int j = i + 1; j < LptFunctionCount; ++j)
            if (values[i] == values[j]) return false;
    return true;
}
