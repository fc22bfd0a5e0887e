/*
 * Turns tenths of a degree into text by integer arithmetic and puts threshold text into a spin
 * box.
 */
#include "DegreeText.h"

#include <cstdlib>

#include "platform/Controls.h"

std::string TenthsText(int16_t tenths)
{
    const int v = tenths;  // int: the magnitude of -32768 fits
    const int magnitude = std::abs(v);
    // The sign is written apart: -5 / 10 is 0 and would lose it.
    return std::string(v < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

std::string LimitText(int16_t value) { return TenthsText(value); }

void SetLimitText(int window, int control, int16_t value, bool setPosition)
{
    auto* spin = Control<LimitSpinBox>(window, control);
    if (!spin) return;
    spin->setText(QString::fromStdString(LimitText(value)));
    if (setPosition) spin->setPosition(value);
}

std::string TemperatureText(int16_t tenths) { return TenthsText(tenths) + " °C"; }
