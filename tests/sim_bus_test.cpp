// The emulator's own pieces: line model, ROM codes, device behaviour,
// descriptions and control commands.
#include <gtest/gtest.h>

#include "OwSimControl.h"

namespace {

using owsim::Bus;
using owsim::DeviceSpec;
using owsim::Rom;

// A UART byte leaves as a low start bit and then the data bits, lowest first, so a slot's low time
// is (1 + trailing zero bits) bit times. 0xF0 at 9600 baud gives 5 x 104 us = 521 us, and 0xFE at
// 115200 gives 2 x 8.7 us = 17 us. The baud rate matters as much as the byte: 0xFF is the shortest
// pulse at 115200 but already a written 0 at 9600.
TEST(SimLine, BytesByHowLongTheyHoldTheLineLow)
{
    struct {
        uint8_t byte;
        int baud;
        owsim::SlotKind kind;
    } cases[] = {
        {0xF0, 9600, owsim::SlotKind::Reset},     // 521 us
        {0xE0, 9600, owsim::SlotKind::Reset},
        {0xF8, 9600, owsim::SlotKind::Write0},    // 417 us: too short for a reset
        {0xFF, 115200, owsim::SlotKind::Write1},  // 8.7 us
        {0xFE, 115200, owsim::SlotKind::Write1},  // 17 us, released before the sample
        {0xF8, 115200, owsim::SlotKind::Write0},  // 35 us
        {0x00, 115200, owsim::SlotKind::Write0},
        {0xF0, 115200, owsim::SlotKind::Write0},
        {0xFF, 9600, owsim::SlotKind::Write0},    // 104 us at the wrong speed
    };
    // The int cast prints the byte as a number and not as a character. std::hex sticks to the
    // stream, so std::dec has to come back before the baud rate.
    for (const auto& c : cases)
        EXPECT_EQ(owsim::ClassifyByte(c.byte, c.baud), c.kind) << std::hex << int(c.byte) << " at " << std::dec << c.baud;
}

// On the wired bus a low level wins, so a device can only clear bits in the byte the host sent,
// never set them.
TEST(SimLine, Echoes)
{
    EXPECT_EQ(owsim::EchoOf(0xF0, 9600, false), 0xF0);  // no presence
    // The host releases the line at data bit 4, the first 1 in 0xF0. The presence pulse pulls just
    // that bit low, which leaves 0xE0.
    EXPECT_EQ(owsim::EchoOf(0xF0, 9600, true), 0xE0);   // presence pulse after the release
    EXPECT_EQ(owsim::EchoOf(0xFF, 115200, false), 0xFF);
    // The UART samples in the middle of each bit: data bits 0, 1 and 2 fall at about 13, 22 and 30
    // us. A hold of 28 us covers the first two, hence 0xFC.
    EXPECT_EQ(owsim::EchoOf(0xFF, 115200, true), 0xFC);  // a device holds the read slot 28 us
    EXPECT_EQ(owsim::EchoOf(0x00, 115200, false), 0x00);
}

TEST(SimRom, ParseAndPrint)
{
    // The serial number is stored lowest byte first, so 0xA1B2C3D4 appears as D4 C3 B2 A1 after
    // the family code, padded with two zero bytes.
    const Rom r = owsim::MakeRom(0x28, 0x0000A1B2C3D4);
    EXPECT_TRUE(owsim::RomCrcOk(r));
    // Fourteen digits are the family code and the six serial bytes. The CRC digits after them are
    // covered by RomCrcOk above and by the round trip below.
    EXPECT_EQ(owsim::RomText(r).substr(0, 14), "28D4C3B2A10000");
    EXPECT_EQ(owsim::ParseRom(owsim::RomText(r)), r);
    EXPECT_EQ(owsim::ParseRom("28D4C3B2A10000"), r);  // CRC appended
    EXPECT_EQ(owsim::ParseRom("28-D4C3B2A10000"), r);
    EXPECT_EQ(owsim::ParseRom("28:d4:c3:b2:a1:00:00"), r);
    // A wrong CRC byte given in full stays wrong.
    auto bad = owsim::ParseRom("28D4C3B2A1000000");
    // The parser accepts a full code whatever its CRC says, so checking it is up to the caller.
    // The assertion also guards the dereference below.
    ASSERT_TRUE(bad);
    EXPECT_FALSE(owsim::RomCrcOk(*bad));
    // Refused are wrong lengths (0, 2, 12 and 17 digits), a digit that is not hexadecimal, and a
    // space as separator, though '-' and ':' are accepted.
    for (const char* text : {"", "28", "28D4C3B2A100", "28D4C3B2A10000000", "ZZD4C3B2A10000", "28 D4C3B2A10000"})
        EXPECT_FALSE(owsim::ParseRom(text)) << text;
}

// Bytes of a slot block for `data`, sent at 115200 baud through the model.
std::vector<uint8_t> Slots(Bus& bus, const std::vector<uint8_t>& data)
{
    // Each data bit costs one UART byte: 0xFF writes a 1, 0x00 writes a 0. A written 1 is also a
    // read slot, so passing 0xFF bytes as data reads from the bus.
    std::vector<uint8_t> echo;
    for (uint8_t byte : data)
        for (int bit = 0; bit < 8; ++bit)
            bus.Transfer((byte >> bit) & 1 ? 0xFF : 0x00, 115200, echo);
    std::vector<uint8_t> out(data.size(), 0);
    // Echo i belongs to bit i % 8 of byte i / 8, which needs one echo per byte sent. Echo 10, for
    // example, is bit 2 of byte 1. An untouched 0xFF counts as 1; a slot held by a device comes
    // back as 0xFC and counts as 0.
    for (size_t i = 0; i < echo.size(); ++i)
        if (echo[i] == 0xFF)
            out[i / 8] |= uint8_t(1 << (i % 8));
    return out;
}

// True when the single echo differs from 0xF0, as with the 0xE0 of a presence pulse. A line held
// low echoes 0x00 and so also counts as presence; a lost echo gives false.
bool Reset(Bus& bus)
{
    std::vector<uint8_t> echo;
    bus.Transfer(0xF0, 9600, echo);
    return echo.size() == 1 && echo[0] != 0xF0;
}

// Reads the nine scratchpad bytes of one device, after a conversion if asked. Nothing waits for
// the conversion to end, so a test that sets a long conversion time can't use this with `convert`.
std::vector<uint8_t> Scratchpad(Bus& bus, const Rom& rom, bool convert)
{
    if (convert) {
        Reset(bus);
        // 0x55 is Match ROM: the eight code bytes after it pick the one device that obeys the
        // function command, here 0x44, Convert T.
        std::vector<uint8_t> cmd{0x55};
        cmd.insert(cmd.end(), rom.begin(), rom.end());
        cmd.push_back(0x44);
        Slots(bus, cmd);
    }
    // A device takes a new ROM command only after a reset, so the read needs its own reset and its
    // own addressing.
    Reset(bus);
    std::vector<uint8_t> cmd{0x55};
    cmd.insert(cmd.end(), rom.begin(), rom.end());
    cmd.push_back(0xBE);
    Slots(bus, cmd);
    // After 0xBE the device drives the read slots: 72 of them for eight data bytes and their CRC.
    return Slots(bus, std::vector<uint8_t>(9, 0xFF));
}

// Checks both readings of a DS18S20: the half-degree register alone, and the finer value that
// readers derive with COUNT_REMAIN. For 25.1 degrees only register 50 with COUNT_REMAIN 10 fits
// both bounds: 25 - 0.25 + 6/16 = 25.125.
TEST(SimDevice, Ds18s20CountRemainGivesTheFineTemperature)
{
    // T = (register >> 1) - 0.25 + (16 - COUNT_REMAIN) / 16, as DS18S20 readers compute it.
    for (int tenths : {251, 250, -105, -550, 1250, 0, 3, -7}) {
        Bus bus;
        const Rom rom = owsim::MakeRom(0x10, 0x99);
        DeviceSpec d;
        d.rom = rom;
        d.tenths = tenths;
        bus.AddDevice(d);
        auto sp = Scratchpad(bus, rom, true);
        // Running the CRC over the data and its own CRC byte gives 0 when they agree.
        EXPECT_EQ(owsim::Crc8(sp.data(), 9), 0) << tenths;
        // The low byte comes first, and the cast restores the sign: 0xFF92 is -110 half degrees,
        // or -55.0.
        const int16_t reg = int16_t(sp[0] | sp[1] << 8);
        EXPECT_EQ(sp[7], 0x10);
        // The shift drops the half-degree bit and rounds down, for negative values too. At -0.7
        // degrees the register is -1, the shift keeps -1, and -1 - 0.25 + 9/16 = -0.6875.
        const double fine = (reg >> 1) - 0.25 + (16.0 - sp[6]) / 16.0;
        // The fine value has steps of 1/16 degree, so rounding may miss by half a step, 1/32. The
        // register's steps are 1/2 degree, hence 0.25 on the next line.
        EXPECT_NEAR(fine, tenths / 10.0, 1.0 / 32 + 1e-9) << tenths;
        EXPECT_NEAR(reg / 2.0, tenths / 10.0, 0.25 + 1e-9) << tenths;
    }
}

TEST(SimDevice, PowerOnScratchpadsAreTheDatasheetOnes)
{
    Bus bus;
    const Rom b20 = owsim::MakeRom(0x28, 1), s20 = owsim::MakeRom(0x10, 2);
    bus.AddDevice({.rom = b20});
    bus.AddDevice({.rom = s20});
    // Read without a conversion, which would replace the power-on value. Both parts start at 85.0
    // degrees: 0x0550 is 1360 sixteenths, and the 0x00AA below is 170 halves.
    EXPECT_EQ(Scratchpad(bus, b20, false), (std::vector<uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
    auto sp = Scratchpad(bus, s20, false);
    EXPECT_EQ(std::vector<uint8_t>(sp.begin(), sp.begin() + 8),
              (std::vector<uint8_t>{0xAA, 0x00, 0x4B, 0x46, 0xFF, 0xFF, 0x0C, 0x10}));
}

TEST(SimDevice, ConversionKeepsReadSlotsLowWhileBusy)
{
    Bus bus;
    const Rom rom = owsim::MakeRom(0x28, 3);
    bus.AddDevice({.rom = rom});
    // Long enough that the read slots below surely fall inside the conversion.
    bus.SetConversionMs(5000);
    Reset(bus);
    // 0xCC is Skip ROM: it addresses whatever is on the bus without a code, which is enough with
    // one device.
    std::vector<uint8_t> cmd{0xCC, 0x44};
    Slots(bus, cmd);
    EXPECT_EQ(Slots(bus, {0xFF}), std::vector<uint8_t>{0x00});
    // With no conversion time the new Convert T is done before the first read slot, so the device
    // leaves the line alone and the slots read 1.
    bus.SetConversionMs(0);
    Reset(bus);
    Slots(bus, cmd);
    EXPECT_EQ(Slots(bus, {0xFF}), std::vector<uint8_t>{0xFF});
}

TEST(SimDevice, ReadRomAndFlakyDevice)
{
    Bus bus;
    const Rom rom = owsim::MakeRom(0x28, 0x123456789A);
    // The device ignores every third reset, as the presence pattern below shows.
    bus.AddDevice({.rom = rom, .flakyEvery = 3});
    std::vector<bool> presence;
    for (int i = 0; i < 6; ++i)
        presence.push_back(Reset(bus));
    EXPECT_EQ(presence, (std::vector<bool>{true, true, false, true, true, false}));
    // The seventh reset opens a new round of three, so the device answers it and is ready for a
    // ROM command.
    ASSERT_TRUE(Reset(bus));
    // 0x33, Read ROM, carries no address, so it suits a bus with a single device. Several would
    // answer at once and their bits would merge.
    Slots(bus, {0x33});
    auto got = Slots(bus, std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(got, std::vector<uint8_t>(rom.begin(), rom.end()));
}

TEST(SimDevice, WriteScratchpadSetsAlarmBoundsAndResolution)
{
    Bus bus;
    const Rom rom = owsim::MakeRom(0x28, 4);
    bus.AddDevice({.rom = rom, .tenths = 251});
    Reset(bus);
    Slots(bus, {0xCC, 0x4E, 0x30, 0xF6, 0x1F});  // TH 48, TL -10, 9-bit
    // A conversion is needed for the new resolution to show in the temperature. 25.1 degrees is
    // about 401 sixteenths; dropping the low three bits gives 400.
    auto sp = Scratchpad(bus, rom, true);
    EXPECT_EQ(sp[2], 0x30);
    EXPECT_EQ(sp[3], 0xF6);
    EXPECT_EQ(sp[4], 0x1F);
    EXPECT_EQ(sp[0] & 0x07, 0);  // 9 bits: the low three bits are dropped
    EXPECT_EQ(int16_t(sp[0] | sp[1] << 8), 400);  // 25.0
}

// The configuration register as the chips keep it: a start resolution from
// the EEPROM, Write Scratchpad (only R1 R0 written), Copy Scratchpad into
// the EEPROM image, counted, Recall E2 from it; a clone that keeps its
// configuration; Read Power Supply by supply. Each by the options of the
// description line, the JSON and the fault channel.
TEST(SimDevice, ConfigurationRegisterEepromAndSupply)
{
    // A whole Emulator and not a bare Bus, because descriptions and commands act on it.
    owsim::Emulator emu;
    std::string error;
    ASSERT_TRUE(owsim::LoadDescription(emu,
                                       "28000000000001 251 bits=10 parasite\n"
                                       "28000000000002 251 bits=9 noconfig\n",
                                       &error))
        << error;
    // A second description adds to the first: the devices loaded above are still addressed below.
    ASSERT_TRUE(owsim::LoadDescription(emu, R"({"devices": [{"rom": "10000000000003", "parasite": true},
                                                            {"rom": "28000000000004", "bits": 11}]})",
                                       &error))
        << error;
    Bus& bus = emu.bus;
    const Rom a = *owsim::ParseRom("28000000000001"), k = *owsim::ParseRom("28000000000002");
    const Rom s20 = *owsim::ParseRom("10000000000003"), d = *owsim::ParseRom("28000000000004");
    // Sends a function command and its data to one device in a single transaction, so the other
    // devices ignore it.
    auto select = [&bus](const Rom& rom, std::vector<uint8_t> then) {
        Reset(bus);
        std::vector<uint8_t> cmd{0x55};
        cmd.insert(cmd.end(), rom.begin(), rom.end());
        cmd.insert(cmd.end(), then.begin(), then.end());
        Slots(bus, cmd);
    };
    // The two resolution bits sit at bits 5 and 6 above five fixed ones: 9 bits give 0x1F, 10 give
    // 0x3F, 11 give 0x5F and 12 give 0x7F.
    EXPECT_EQ(Scratchpad(bus, a, true)[4], 0x3F) << "10 bit from its EEPROM";
    EXPECT_EQ(Scratchpad(bus, k, true)[4], 0x1F);
    EXPECT_EQ(Scratchpad(bus, d, true)[4], 0x5F);
    EXPECT_EQ(Scratchpad(bus, a, true)[0] & 0x03, 0) << "10 bit: the low two bits stay 0";

    // Write Scratchpad takes TH, TL and the configuration. Of the 0xFF written just R1 and R0 are
    // kept, so it reads back as 0x7F.
    for (const Rom& rom : {a, k}) select(rom, {0x4E, 0x12, 0x34, 0xFF});  // 12 bit; bit 7 and the low bits fixed
    EXPECT_EQ(Scratchpad(bus, a, false)[4], 0x7F);
    EXPECT_EQ(Scratchpad(bus, k, false)[4], 0x1F) << "the clone keeps it";
    EXPECT_EQ(Scratchpad(bus, k, false)[2], 0x12) << "but takes TH and TL";
    EXPECT_EQ(bus.State(a)->eeConfig, 0x3F) << "the EEPROM only by Copy Scratchpad";
    select(a, {0x48});
    EXPECT_EQ(bus.State(a)->eeConfig, 0x7F);
    EXPECT_EQ(bus.State(a)->copies, 1);
    EXPECT_EQ(bus.State(k)->copies, 0);
    // rfind with position 0 looks at the start alone, so this is a prefix test.
    EXPECT_EQ(emu.Command("copies 28000000000001").rfind("ok 1 config=0x7F eeprom=0x7F", 0), 0u);
    // Puts 9 bits in the scratchpad without copying them. The recall that follows must then bring
    // back 0x7F from the EEPROM image, not 0x1F.
    select(a, {0x4E, 0x00, 0x00, 0x1F});
    select(a, {0xB8});
    EXPECT_EQ(Scratchpad(bus, a, false)[4], 0x7F) << "Recall E2 brings the copy back";

    // Read Power Supply: the read slot after it.
    struct {
        Rom rom;
        // 0 for a parasite-powered device, which pulls the slot low, and 1 for one with its own
        // supply.
        uint8_t slot;
    } power[] = {{a, 0x00}, {k, 0x01}, {s20, 0x00}, {d, 0x01}};
    for (const auto& p : power) {
        select(p.rom, {0xB4});
        std::vector<uint8_t> echo;
        bus.Transfer(0xFF, 115200, echo);
        EXPECT_EQ(echo.at(0) == 0xFF ? 1 : 0, p.slot) << owsim::RomText(p.rom);
    }
    EXPECT_EQ(bus.GetCounters().powerReads, 4);
    EXPECT_EQ(emu.Command("fault parasite 28000000000002 on"), "ok");
    EXPECT_EQ(emu.Command("fault noconfig 28000000000001 on"), "ok");
    // Devices() keeps the order of loading, so index 1 is the clone and index 0 the first 10-bit
    // sensor.
    EXPECT_TRUE(bus.Devices()[1].parasite);
    EXPECT_TRUE(bus.Devices()[0].ignoresConfig);
    const std::string list = emu.Command("list");
    // The list shows the resolution from the description: still bits=10, although Copy Scratchpad
    // has put 12 bits in the EEPROM image.
    EXPECT_NE(list.find(owsim::RomText(a) + " 251 bits=10 noconfig parasite"), std::string::npos) << list;
    for (const char* bad : {"add 28000000000005 bits=13", "add 28000000000005 bits=8", "add 28000000000005 bits=x",
                            "copies 28000000000009", "fault parasite 28000000000001 maybe"})
        EXPECT_EQ(emu.Command(bad).rfind("err ", 0), 0u) << bad;
    // A fresh emulator, so that the refusal comes from bits=13 and not from a ROM code already
    // present.
    owsim::Emulator other;
    EXPECT_FALSE(owsim::LoadDescription(other, R"({"devices": [{"rom": "28000000000001", "bits": 13}]})", &error));
}

TEST(SimDevice, FaultsOnTheBus)
{
    Bus bus;
    bus.AddDevice({.rom = owsim::MakeRom(0x28, 5)});
    std::vector<uint8_t> echo;
    // Two of the three echoes below are swallowed and one arrives. Transfer appends to `echo`,
    // which is why it is cleared between the cases.
    bus.SetFaults({.dropEchoes = 2});
    for (int i = 0; i < 3; ++i)
        bus.Transfer(0xFF, 115200, echo);
    EXPECT_EQ(echo.size(), 1u);
    echo.clear();
    bus.SetFaults({.extraEchoes = 1});
    bus.Transfer(0xFF, 115200, echo);
    bus.Transfer(0xFF, 115200, echo);
    EXPECT_EQ(echo.size(), 3u);
    // The comma operator sets the fault before the reset within one expression.
    EXPECT_FALSE((bus.SetFaults({.noPresence = true}), Reset(bus)));
    echo.clear();
    bus.SetFaults({.noAdapter = true});
    bus.Transfer(0xF0, 9600, echo);
    EXPECT_TRUE(echo.empty());
}

TEST(SimDevice, ALineHeldLowReadsAllZerosAndSilencesTheDevices)
{
    Bus bus;
    const Rom rom = owsim::MakeRom(0x28, 6);
    bus.AddDevice({.rom = rom, .tenths = 251});
    const std::vector<uint8_t> before = Scratchpad(bus, rom, true);
    ASSERT_EQ(owsim::Crc8(before.data(), 9), 0);

    // Starts the counters from zero, so the totals below cover just the time the line is held low.
    bus.ClearLog();
    bus.SetFaults({.holdLow = true});
    std::vector<uint8_t> echo;
    bus.Transfer(0xF0, 9600, echo);
    EXPECT_EQ(echo, std::vector<uint8_t>{0x00}) << "no 1 bit comes back: to the host it looks like presence";
    // Nine zero bytes also pass the CRC, since the CRC of zeros is 0. A reader can't tell a
    // shorted line by the CRC alone.
    EXPECT_EQ(Scratchpad(bus, rom, false), std::vector<uint8_t>(9, 0x00));
    // Search ROM: bit and complement both read 0.
    Reset(bus);
    Slots(bus, {0xF0});
    EXPECT_EQ(Slots(bus, {0xFF}), std::vector<uint8_t>{0x00});
    const owsim::Counters c = bus.GetCounters();
    EXPECT_EQ(c.resets, 3);
    // Ten bytes for Match ROM, the code and Read Scratchpad, then 72 read slots, the search
    // command and one byte read after it.
    EXPECT_EQ(c.slots, 8 * 10 + 72 + 8 + 8);
    EXPECT_EQ(c.presences, 0) << "no device answered";
    EXPECT_EQ(c.matches + c.scratchpadReads + c.searches, 0) << "the devices heard no command";

    // Released: the device answers again after a reset, with what it held.
    bus.SetFaults({});
    EXPECT_EQ(Scratchpad(bus, rom, false), before);
}

TEST(SimDescription, DeviceLines)
{
    struct {
        const char* line;
        bool ok;
        int tenths = 0;
        bool crc = false, poweron = false;
        int flaky = 0;
        // Rows that must fail give just the first two fields; the rest take these defaults and
        // aren't compared. A line without a temperature gives 250, and raw= leaves that value
        // alone.
        std::optional<int> raw{};
    } cases[] = {
        {"28D4C3B2A10000", true, 250, false, false, 0, {}},
        {"28D4C3B2A10000 -105", true, -105, false, false, 0, {}},
        {"28D4C3B2A10000 251 scratchcrc poweron flaky=4", true, 251, true, true, 4, {}},
        {"28D4C3B2A10000 raw=0xFF5E", true, 250, false, false, 0, int16_t(0xFF5E)},
        {"28D4C3B2A10000 1251", false},
        {"28D4C3B2A10000 -551", false},
        {"28D4C3B2A10000 25.1", false},
        {"28D4C3B2A10000 251 loud", false},
        {"28D4C3B2A10000 flaky=-1", false},
        {"28D4C3B2A10000 raw=0x10000", false},
        {"nonsense 251", false},
    };
    for (const auto& c : cases) {
        DeviceSpec d;
        std::string error;
        EXPECT_EQ(owsim::ParseDeviceLine(c.line, &d, &error), c.ok) << c.line;
        // A message must be there exactly when the line is refused.
        EXPECT_EQ(error.empty(), c.ok) << c.line << ": " << error;
        if (!c.ok)
            continue;
        EXPECT_EQ(d.tenths, c.tenths) << c.line;
        EXPECT_EQ(d.badScratchpadCrc, c.crc) << c.line;
        EXPECT_EQ(d.powerOnValue, c.poweron) << c.line;
        EXPECT_EQ(d.flakyEvery, c.flaky) << c.line;
        EXPECT_EQ(d.raw, c.raw) << c.line;
    }
}

TEST(SimDescription, TextWithCommentsAndCommands)
{
    owsim::Emulator emu;
    std::string error;
    ASSERT_TRUE(owsim::LoadDescription(emu,
                                       "# column sensors\n"
                                       "28D4C3B2A10000 251   # still\n"
                                       "\n"
                                       "10AABBCCDDEE01 -55\n"
                                       "timing on\n"
                                       "convtime 750\n",
                                       &error))
        << error;
    auto devices = emu.bus.Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].tenths, 251);
    EXPECT_EQ(devices[1].tenths, -55);
    EXPECT_TRUE(emu.server.UartTiming());

    owsim::Emulator other;
    EXPECT_FALSE(owsim::LoadDescription(other, "28D4C3B2A10000\nfault loud on\n10AABBCCDDEE01\n", &error));
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    EXPECT_EQ(other.bus.Devices().size(), 1u);  // nothing after the bad line
}

TEST(SimDescription, Json)
{
    owsim::Emulator emu;
    std::string error;
    ASSERT_TRUE(owsim::LoadDescription(emu, R"({
        "timing": true, "conversion_ms": 10,
        "devices": [
            {"rom": "28D4C3B2A10000", "tenths": 251},
            {"rom": "10AABBCCDDEE01", "tenths": -55, "scratchcrc": true, "flaky": 3},
            {"rom": "28000000000001", "raw": "0x0550", "poweron": false}
        ]})",
                                       &error))
        << error;
    auto devices = emu.bus.Devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].tenths, -55);
    EXPECT_TRUE(devices[1].badScratchpadCrc);
    EXPECT_EQ(devices[1].flakyEvery, 3);
    EXPECT_EQ(devices[2].raw, 0x0550);
    EXPECT_TRUE(emu.server.UartTiming());

    const char* bad[] = {
        "[1, 2]",
        "{\"devices\": 5}",
        "{\"devices\": [{\"tenths\": 5}]}",
        "{\"devices\": [{\"rom\": \"28D4C3B2A10000\", \"tenths\": \"hot\"}]}",
        "{\"devices\": [{\"rom\": \"28D4C3B2A10000\", \"tenths\": 3000}]}",
        "{\"devices\": [{\"rom\": \"28D4C3B2A10000\", \"poweron\": 1}]}",
        "{\"devices\": [{\"rom\": \"28D4C3B2A10000\", \"flaky\": -2}]}",
        "{\"devices\": [{\"rom\": \"28D4C3B2A10000\"}, {\"rom\": \"28D4C3B2A10000\"}]}",
        "{\"timing\": \"yes\"}",
        "{\"devices\": [",
    };
    // A new emulator for each text keeps one case from failing because of devices an earlier one
    // had loaded.
    for (const char* text : bad) {
        owsim::Emulator e;
        error.clear();
        EXPECT_FALSE(owsim::LoadDescription(e, text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The rows run in order on one emulator, so many depend on earlier ones: the second add fails as a
// duplicate, and the second remove finds nothing.
TEST(SimCommands, RepliesAndEffects)
{
    owsim::Emulator emu;
    const std::string rom = "28D4C3B2A10000";
    const std::string full = owsim::RomText(*owsim::ParseRom(rom));
    struct {
        const char* command;
        const char* reply;  // prefix
    } cases[] = {
        {"add 28D4C3B2A10000 251", "ok"},
        {"add 28D4C3B2A10000 251", "err "},
        {"temp 28D4C3B2A10000 -101", "ok"},
        {"temp 28D4C3B2A10000 2000", "err "},
        {"temp 10AABBCCDDEE01 100", "err "},
        {"raw 28D4C3B2A10000 0x0191", "ok"},
        {"fault nopresence on", "ok"},
        {"fault nopresence maybe", "err "},
        {"fault holdlow on", "ok"},
        {"fault holdlow 2", "err "},
        {"fault delay 40", "ok"},
        {"fault dropecho -1", "err "},
        {"fault scratchcrc 28D4C3B2A10000 on", "ok"},
        {"fault flaky 28D4C3B2A10000 5", "ok"},
        {"fault poweron 28D4C3B2A10000 off", "ok"},
        {"fault clear", "ok"},
        {"convtime 750", "ok"},
        {"convtime -5", "err "},
        {"timing on", "ok"},
        {"list", "ok 1; "},
        {"counters", "ok exchanges="},
        {"frobnicate", "err "},
        {"remove 28D4C3B2A10000", "ok"},
        {"remove 28D4C3B2A10000", "err "},
        {"vanish", "err "},  // not started
    };
    for (const auto& c : cases) {
        std::string reply = emu.Command(c.command);
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.command << " -> " << reply;
        const std::string command = c.command;
        if (command == "temp 28D4C3B2A10000 -101") {
            EXPECT_EQ(emu.bus.Devices()[0].tenths, -101);
        } else if (command == "fault holdlow on") {
            EXPECT_TRUE(emu.bus.Faults().holdLow);
            EXPECT_TRUE(emu.bus.Faults().noPresence) << "the faults set before stay";
        } else if (command == "fault delay 40") {
            EXPECT_EQ(emu.bus.Faults().delayMs, 40);
        } else if (command == "fault flaky 28D4C3B2A10000 5") {
            EXPECT_EQ(emu.bus.Devices()[0].flakyEvery, 5);
        } else if (command == "list") {
            // The list comes after "fault clear" and still shows scratchcrc and flaky=5: that
            // command ends the faults of the bus, not those of a device.
            EXPECT_NE(reply.find(full + " -101 raw=0x0191 scratchcrc flaky=5"), std::string::npos) << reply;
        }
    }
    EXPECT_TRUE(emu.bus.Devices().empty());
    EXPECT_FALSE(emu.bus.Faults().noPresence);
    EXPECT_FALSE(emu.bus.Faults().holdLow) << "fault clear ends it too";
}

}  // namespace
