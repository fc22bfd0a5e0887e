// Control.ini: the settings of the column's outputs, in a file of their own
// beside Setting.ini (which keeps its form), in the same INI form and by the
// same reading rules as Remote.ini, saved the same atomic way.
#pragma once

#include <cstdint>
#include <map>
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

// [Sensors]: a correction per sensor, added to each reading, keyed by the
// ROM code as the sensors window shows it ("28-041691604CFF-9A = -12"), in
// tenths of a degree. Probes are calibrated in ice and boiling water; a
// clone more than 5 °C off is broken, not off.
constexpr int16_t MinCorrection = -50;
constexpr int16_t MaxCorrection = 50;

struct ControlSettingsRecord {
    OutputSettings Output;
    RunSettings Run;
    std::map<int64_t, int16_t> Corrections;  // by sensor ID; none stored for 0
};

extern ControlSettingsRecord ControlSettings;

// The settings in the text: a missing key or group has its default; a bad
// value has its default too, and the name of the key ("[Output] Port",
// "[Run] Margin", "[Sensors] 28-041691604CFF-9A") goes into bad.
ControlSettingsRecord ReadControlText(std::string_view text, std::vector<std::string>* bad);
std::string WriteControlText(const ControlSettingsRecord& s);

// The correction of a sensor in tenths (0 when it has none).
int16_t SensorCorrection(int64_t id);
// The ROM code of a [Sensors] key; false for anything that is not one
// (its CRC included).
bool ParseSensorKey(std::string_view key, int64_t& id);
std::string SensorKey(int64_t id);

// Control.ini of the current directory into ControlSettings; a missing or
// unreadable file gives the defaults; one warning per bad value. The file
// is not written.
void LoadControlSettings();
// ControlSettings into Control.ini; false (and a warning) when the file
// could not be written, the old one then kept whole.
bool SaveControlSettings();
