/*
 * Builds the fixed list of ten emulated thermometers and derives from it both the program's
 * settings and the emulator's arguments, so that the IDs in the one match the ROMs in the other.
 */
#include "devices.h"

namespace longrun {

// Packs the ROM with rom[0] in the lowest byte: the loop starts at rom[7] and each shift moves it
// further up. Bytes 28 01 followed by zeros would give 0x128; a rom[7] of 0x80 or more makes the
// ID negative.
int64_t RomId(const owsim::Rom& rom)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | rom[size_t(i)];
    return static_cast<int64_t>(v);
}

std::vector<Device> TenThermometers()
{
    std::vector<Device> devices;
    const uint8_t families[10] = {0x28, 0x10, 0x28, 0x28, 0x10, 0x28, 0x10, 0x28, 0x28, 0x10};
    const uint8_t roles[10] = {RoleVent, RoleNone, RoleCondenser, RoleNone, RoleColumn,
                               RoleNone, RoleStill, RoleNone,     RoleWash,  RoleNone};
    for (int i = 0; i < 10; ++i) {
        Device d;
        d.rom = owsim::MakeRom(families[i], 0x0000A1B2C300ULL + uint64_t(i) * 0x010101ULL + 7);
        d.id = RomId(d.rom);
        d.role = roles[i];
        // 200 to 650 tenths, all multiples of 5, the only values Had can confirm.
        d.Set(200 + 50 * i);
        devices.push_back(d);
    }
    return devices;
}

std::string SettingIni(const std::vector<Device>& devices)
{
    std::string s = "\xEF\xBB\xBF";
    s += "[Log]\r\nInfoShow = 1\r\nInfoFile = 1\r\nWarnShow = 1\r\nWarnFile = 1\r\nErrShow = 1\r\nErrFile = 1\r\n";
    s += "[Sensor]\r\nNumPort = 1\r\nSerial = 0\r\nSensorsCount = " + std::to_string(devices.size()) + "\r\n";
    for (size_t i = 0; i < devices.size(); ++i) {
        s += "ID_" + std::to_string(i + 1) + " = " + std::to_string(devices[i].id) + "\r\n";
        s += "Use_" + std::to_string(i + 1) + " = " + std::to_string(devices[i].role) + "\r\n";
    }
    return s;
}

std::vector<std::string> OwsimArgs(const std::vector<Device>& devices, const std::string& link)
{
    std::vector<std::string> args{"--timing", "--link", link};
    for (const Device& d : devices) {
        args.push_back("--device");
        args.push_back(owsim::RomText(d.rom) + " " + std::to_string(d.tenths));
    }
    return args;
}

}  // namespace longrun
