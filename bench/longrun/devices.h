// The emulated thermometers as the bench knows them, and the Setting.ini and
// emulator arguments that name them.
#pragma once

// Before Qt, whose "slots" keyword would eat a member of the same name: every
// unit that includes this one does so ahead of Qt's headers.
#include "OwSimBus.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "ConstStruct.h"

namespace longrun {

struct Device {
    owsim::Rom rom;
    int64_t id = 0;
    uint8_t role = RoleNone;
    int tenths = 0;
    int64_t changedUs = 0;  // last temperature change
    bool onBus = true;
    std::bitset<512> had;   // temperatures it had, by (tenths + 550) / 5

    void Set(int t)
    {
        tenths = t;
        had.set(size_t((t + 550) / 5));
    }
    bool Had(int t) const { return t % 5 == 0 && t >= -550 && t <= 1250 && had.test(size_t((t + 550) / 5)); }
};

int64_t RomId(const owsim::Rom& rom);

// Ten thermometers, DS18B20 and DS18S20 mixed, roles on five of them.
std::vector<Device> TenThermometers();

// COM1, every log level shown and written, the devices with their roles.
std::string SettingIni(const std::vector<Device>& devices);

// UART timing, the link at `link`, every device at its temperature.
std::vector<std::string> OwsimArgs(const std::vector<Device>& devices, const std::string& link);

}  // namespace longrun
