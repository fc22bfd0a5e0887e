// Tenths of a degree as the windows and the messages write them, and a
// threshold spin showing them.
#pragma once

#include <cstdint>
#include <string>

// Tenths of a degree with one decimal and a point: 783 -> "78.3", -5 -> "-0.5".
std::string TenthsText(int16_t tenths);
// Threshold text of tenths of a degree: 900 -> "90.0", -5 -> "-0.5".
std::string LimitText(int16_t value);
// A reading: 251 -> "25.1 °C", -5 -> "-0.5 °C".
std::string TemperatureText(int16_t tenths);
// The text of the LimitSpinBox control of window, and its position too when
// setPosition is set; nothing when there is no such spin.
void SetLimitText(int window, int control, int16_t value, bool setPosition);
