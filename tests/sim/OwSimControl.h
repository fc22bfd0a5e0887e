// Device descriptions and control commands of the emulator (see README.md).
#pragma once

#include <string>
#include <string_view>

#include "OwSimServer.h"

namespace owsim {

// "<rom> [tenths] [raw=<word>] [scratchcrc] [poweron] [flaky=<n>]"
bool ParseDeviceLine(std::string_view line, DeviceSpec* out, std::string* error);

// A description is either JSON (an object, see README) or text: one device
// line or control command per line, '#' starts a comment. Devices are added
// and commands run in order; on error nothing further is applied and
// `error` names the line.
bool LoadDescription(Emulator& emu, const std::string& text, std::string* error);

}  // namespace owsim
