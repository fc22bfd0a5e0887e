// Control.ini: the settings of the column's outputs, in a file of their own
// beside Setting.ini (which keeps its form), in the same INI form and by the
// same reading rules as Remote.ini, saved the same atomic way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* ControlFileName = "Control.ini";

// The value of [Output] Device.
enum class OutputKind : uint8_t {
    None = 0,      // the state is kept and shown, nothing is written
    Parallel = 1,  // the parallel port at LPT.Adr, through ppdev
    UsbRelay = 2,  // a CH340 relay board on "COM" + Port
};

struct OutputSettings {
    OutputKind Device = OutputKind::None;
    uint8_t Port = 1;    // n of "COM" + n, the relay board's port (1 to 255)
    uint8_t Relays = 8;  // relays on the board (1 to 8); the boards answer nothing, so it cannot be asked
    bool operator==(const OutputSettings&) const = default;
};

// The values of [Run]: the rectification's own numbers that Setting.ini
// has no key for.
struct RunSettings {
    uint8_t Margin = 2;   // start-stop margin above the working temperature, tenths of a degree (1 to 50)
    uint8_t Period = 10;  // one period of a pulsed valve, seconds (1 to 120)
    uint8_t Closings = 3; // start-stop closings in a row that end the body (1 to 20)
    bool operator==(const RunSettings&) const = default;
};

struct ControlSettingsRecord {
    OutputSettings Output;
    RunSettings Run;
};

extern ControlSettingsRecord ControlSettings;

// The settings in the text: a missing key or group has its default; a bad
// value has its default too, and the name of the key ("[Output] Port",
// "[Run] Margin")
// goes into bad.
ControlSettingsRecord ReadControlText(std::string_view text, std::vector<std::string>* bad);
std::string WriteControlText(const ControlSettingsRecord& s);

// Control.ini of the current directory into ControlSettings; a missing or
// unreadable file gives the defaults; one warning per bad value. The file
// is not written.
void LoadControlSettings();
// ControlSettings into Control.ini; false (and a warning) when the file
// could not be written, the old one then kept whole.
bool SaveControlSettings();
