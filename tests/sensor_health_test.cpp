// Sensor health: the correction per sensor (its [Sensors] group in
// Control.ini, and the polling step that adds it to each reading before any
// consumer sees it), and the counts of what went wrong with each sensor,
// on the emulator's bus model behind the in-memory port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SimMemoryPort.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "control/ControlSettings.h"
#include "records/Log.h"
#include "watch/Alarm.h"

namespace {

// ROM codes with their CRC, as the window shows them.
const owsim::Rom RomA = owsim::MakeRom(0x28, 0x00A1B2C3D4E5);
const owsim::Rom RomB = owsim::MakeRom(0x10, 0x000000123456);

std::string Key(const owsim::Rom& rom) { return SensorKey(SnToId(SimSn(rom))); }
int64_t Id(const owsim::Rom& rom) { return SnToId(SimSn(rom)); }
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One or more devices on the in-memory bus, their records in the live set,
// the port open; globals reset on both ends.
class Rig {
public:
    SimMemoryBus mem;

    explicit Rig(std::vector<owsim::DeviceSpec> devices)
    {
        ProgVar.Sensors = {};
        ProgSetting.Sensor.Serial = 0;
        ProgSetting.SensorsWindowOpen = 0;
        ControlSettings = {};
        for (const owsim::DeviceSpec& d : devices) {
            EXPECT_TRUE(mem.bus.AddDevice(d));
            SensorParam s;
            s.SN = SimSn(d.rom);
            s.Use = RoleColumn;
            s.Flag = FlagThermometer;
            ProgVar.Sensors.Sensor.push_back(s);
        }
        ProgVar.Sensors.PortID = OpenSensorPort(1);
        EXPECT_NE(ProgVar.Sensors.PortID, 0);
    }
    ~Rig()
    {
        OW_CloseAll();
        ProgVar.Sensors = {};
        ControlSettings = {};
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void Step()
    {
        mem.nowUs += 1000000;
        PollStep();
    }
    // The opening step starts only; the next reads.
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) Step();
    }
    SensorParam& S(size_t i) { return ProgVar.Sensors.Sensor.at(i); }
};

owsim::DeviceSpec Device(const owsim::Rom& rom, int tenths)
{
    owsim::DeviceSpec d;
    d.rom = rom;
    d.tenths = tenths;
    return d;
}

// --- The correction in Control.ini ----------------------------------------

TEST(SensorCorrection, ReadFromTheSensorsGroupByRomCode)
{
    const std::string a = Key(RomA), b = Key(RomB);
    struct {
        const char* name;
        std::string text;
        std::map<int64_t, int16_t> want;
        std::vector<std::string> bad;
    } cases[] = {
        {"no group: no correction", "[Run]\r\nMargin = 3\r\n", {}, {}},
        {"positive and negative", "[Sensors]\r\n" + a + " = 12\r\n" + b + " = -7\r\n",
         {{Id(RomA), 12}, {Id(RomB), -7}}, {}},
        {"the limits", "[sensors]\r\n" + a + "=50\r\n" + b + "=-50\r\n", {{Id(RomA), 50}, {Id(RomB), -50}}, {}},
        {"lower-case hex is the same code", "[Sensors]\r\n" + Lower(a) + " = 3\r\n", {{Id(RomA), 3}}, {}},
        {"zero keeps nothing", "[Sensors]\r\n" + a + " = 0\r\n", {}, {}},
        {"past the limits: no correction, one warning each",
         "[Sensors]\r\n" + a + " = 51\r\n" + b + " = -51\r\n", {}, {"[Sensors] " + a, "[Sensors] " + b}},
        {"a fraction, a plus, text, nothing", "[Sensors]\r\n" + a + " = 1.5\r\n" + b + " = +2\r\n", {},
         {"[Sensors] " + a, "[Sensors] " + b}},
        {"one bad: the other kept", "[Sensors]\r\n" + a + " = x\r\n" + b + " = 4\r\n", {{Id(RomB), 4}},
         {"[Sensors] " + a}},
        {"not a ROM code, a wrong CRC", "[Sensors]\r\nProbe = 5\r\n28-00A1B2C3D4E5-00 = 5\r\n", {},
         {"[Sensors] probe", "[Sensors] 28-00a1b2c3d4e5-00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bad;
        const ControlSettingsRecord r = ReadControlText(c.text, &bad);
        EXPECT_EQ(r.Corrections, c.want);
        std::vector<std::string> wantBad = c.bad;
        std::sort(wantBad.begin(), wantBad.end());
        std::sort(bad.begin(), bad.end());
        EXPECT_EQ(bad, wantBad);
    }
}

TEST(SensorCorrection, WrittenByRomCodeAndReadBack)
{
    ControlSettingsRecord r;
    r.Corrections = {{Id(RomA), -15}, {Id(RomB), 50}};
    const std::string text = WriteControlText(r);
    EXPECT_NE(text.find("[Sensors]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Key(RomA) + " = -15\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Key(RomB) + " = 50\r\n"), std::string::npos) << text;
    std::vector<std::string> bad;
    EXPECT_EQ(ReadControlText(text, &bad).Corrections, r.Corrections);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(WriteControlText(ControlSettingsRecord{}).find("[Sensors]"), std::string::npos)
        << "no corrections, no group";
}

TEST(SensorCorrection, ThroughTheFileOneWarningForABadValueAndNoCorrection)
{
    ScratchFolder dir(true);
    ProgVar = {};
    ProgVar.LogInfo_FileName = dir / "Log/run.log";
    ProgSetting.Log = {1, 1, 1, 1, 1, 1};
    ControlSettings = {};
    ControlSettings.Corrections[Id(RomA)] = 8;
    ASSERT_TRUE(SaveControlSettings());
    ControlSettings = {};
    LoadControlSettings();
    EXPECT_EQ(SensorCorrection(Id(RomA)), 8) << "stored and read back by its ROM code";
    EXPECT_EQ(SensorCorrection(Id(RomB)), 0);

    WriteFileBytes(ControlFileName, "[Sensors]\r\n" + Key(RomA) + " = 9.5\r\n");
    LoadControlSettings();
    EXPECT_EQ(SensorCorrection(Id(RomA)), 0);
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    const std::string warn = "Файл Control.ini: недопустимое значение [Sensors] " + Key(RomA) +
                             ", взято значение по умолчанию";
    size_t lines = 0;
    for (size_t at = log.find(warn); at != std::string::npos; at = log.find(warn, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    ControlSettings = {};
    ProgVar = {};
    ProgSetting.Log = {};
}

// --- The correction on the readings ---------------------------------------

TEST(SensorCorrection, AddedToEachReadingTheRawValueKept)
{
    struct {
        const char* name;
        int tenths;
        int16_t correction;
        int16_t want;
    } cases[] = {
        {"none", 253, 0, 253},
        {"positive", 253, 12, 265},
        {"negative", 253, -7, 246},
        {"upper limit", 1000, 50, 1050},
        {"lower limit", 1000, -50, 950},
        {"below zero", -55, -5, -60},
        {"across zero", 3, -5, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({Device(RomA, c.tenths)});
        if (c.correction) ControlSettings.Corrections[Id(RomA)] = c.correction;
        rig.Steps(2);
        EXPECT_EQ(rig.S(0).ReadCount, 1u);
        EXPECT_EQ(rig.S(0).Termo, c.want);
        EXPECT_EQ(rig.S(0).RawTermo, c.tenths);
    }
    EXPECT_EQ(CorrectedTenths(100, 80), 150) << "held to its bounds";
    EXPECT_EQ(CorrectedTenths(100, -80), 50);
}

// The power-on rule looks at the raw value: a real 85.0 right next to the
// last raw reading is believed however far the correction moved the shown
// one, and a power-on 85.0 far from the raw reading is refused however near
// the shown one is.
TEST(SensorCorrection, ThePowerOnRuleLooksAtTheRawValue)
{
    {
        Rig rig({Device(RomA, 846)});
        ControlSettings.Corrections[Id(RomA)] = -40;  // shown 80.6: near 85.0 only raw
        rig.Steps(2);
        ASSERT_EQ(rig.S(0).Termo, 806);
        rig.mem.bus.SetTemperature(RomA, 850);  // a real 85.0 next to the last raw reading
        rig.Steps(2);  // each step reads the conversion started a step earlier
        EXPECT_EQ(rig.S(0).ReadCount, 3u);
        EXPECT_EQ(rig.S(0).Termo, 810);
        EXPECT_EQ(rig.S(0).PowerOnRefused, 0u);
    }
    {
        Rig rig({Device(RomA, 800)});
        ControlSettings.Corrections[Id(RomA)] = 46;  // shown 84.6, raw far from 85.0
        rig.Steps(2);
        ASSERT_EQ(rig.S(0).Termo, 846);
        rig.mem.bus.SetDeviceFault(RomA, "poweron", 1);
        rig.Steps(2);
        EXPECT_EQ(rig.S(0).ReadCount, 2u) << "the power-on 85.0 is refused";
        EXPECT_EQ(rig.S(0).PowerOnRefused, 1u);
        EXPECT_EQ(rig.S(0).CountErr, 1);
        EXPECT_EQ(rig.S(0).Termo, 846);
    }
}

// A reading just under a threshold that the correction lifts over it: the
// alarm follows the corrected value, and without the correction stays off.
TEST(SensorCorrection, TheAlarmFollowsTheCorrectedValue)
{
    const int16_t limit = 780;  // column threshold, 78.0
    struct {
        const char* name;
        int tenths;
        int16_t correction;
        bool alarm;
    } cases[] = {
        {"78.0 raw, no correction: at the limit, no alarm", 780, 0, false},
        {"77.8 raw, +0.3: 78.1 shown, the alarm", 778, 3, true},
        {"78.2 raw, no correction: the alarm", 782, 0, true},
        {"78.2 raw, -0.3: 77.9 shown, no alarm", 782, -3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({Device(RomA, c.tenths)});
        if (c.correction) ControlSettings.Corrections[Id(RomA)] = c.correction;
        rig.Steps(2);
        const SensorParam& s = rig.S(0);
        ASSERT_EQ(s.ReadCount, 1u);
        RoleShown shown[RoleCount + 1] = {};
        for (RoleShown& r : shown) r.shows = FieldShows::NotChosen;
        shown[RoleColumn] = RoleShown{FieldShows::Value, s.Termo, s.ReadCount, s.LastGoodMs};
        WinMainSettings limits{};
        limits.d1_Limit = limits.d2_Limit = 1000;
        limits.d3_Limit = limit;
        limits.d4_Limit = limits.d5_LimitMax = 1000;
        limits.d5_LimitMin = -500;
        AlarmModel m;
        AlarmStep(m, shown, limits, 1000);
        EXPECT_EQ(RoleAlarmed(m, RoleColumn), c.alarm) << "shown " << s.Termo;
    }
}

// --- What each sensor has been doing ---------------------------------------

struct Counts {
    uint32_t reads, crc, noAnswer, powerOn;
    bool operator==(const Counts&) const = default;
};
Counts CountsOf(const SensorParam& s) { return {s.ReadCount, s.CrcErrors, s.NoAnswer, s.PowerOnRefused}; }
void PrintTo(const Counts& c, std::ostream* os)
{
    *os << "{reads " << c.reads << ", crc " << c.crc << ", no answer " << c.noAnswer << ", power-on " << c.powerOn
        << "}";
}

// Two sensors, B always sound; each fault the emulator injects on A for
// three steps is counted once per step in its own count, and nothing else
// moves: B keeps reading, A's good readings stop and then go on.
TEST(SensorCounts, EachInjectedFaultCountedOncePerStepInItsOwnCount)
{
    struct {
        const char* name;
        std::function<void(Rig&, bool on)> fault;
        Counts want;  // A after two good readings, three faulty steps, two more steps
    } cases[] = {
        // The fault spoils each read while it is on.
        {"scratchpad CRC", [](Rig& r, bool on) { r.mem.bus.SetDeviceFault(RomA, "scratchcrc", on); },
         {4, 3, 0, 0}},
        // The first faulty step reads the conversion started before the
        // fault; the first step after it, one started during it.
        {"power-on value", [](Rig& r, bool on) { r.mem.bus.SetDeviceFault(RomA, "poweron", on); }, {4, 0, 0, 3}},
        // Gone, its reads are nine bytes of ones. A device that comes back
        // has been without power: its first read is the power-on value.
        {"silence: the device gone from the bus",
         [](Rig& r, bool on) {
             if (on)
                 r.mem.bus.RemoveDevice(RomA);
             else
                 r.mem.bus.AddDevice(Device(RomA, 250));
         },
         {3, 0, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({Device(RomA, 250), Device(RomB, 300)});
        rig.Steps(3);  // the opening step, two readings
        ASSERT_EQ(CountsOf(rig.S(0)), (Counts{2, 0, 0, 0}));
        c.fault(rig, true);
        rig.Steps(3);
        c.fault(rig, false);
        rig.Steps(2);
        EXPECT_EQ(CountsOf(rig.S(0)), c.want);
        EXPECT_EQ(CountsOf(rig.S(1)), (Counts{7, 0, 0, 0})) << "the other sensor untouched";
    }
}

// No presence at all: the first step's read fails, then each step's start;
// each failed step counts once, in the step after a failed start.
TEST(SensorCounts, NoPresenceIsOneNoAnswerPerStep)
{
    Rig rig({Device(RomA, 250), Device(RomB, 300)});
    rig.Steps(2);
    owsim::BusFaults f;
    f.noPresence = true;
    rig.mem.bus.SetFaults(f);
    rig.Steps(3);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CountsOf(rig.S(i)), (Counts{1, 0, 3, 0}));
    }
    rig.mem.bus.SetFaults({});
    rig.Steps(2);  // the failed start's count with a new start, then a reading
    EXPECT_EQ(CountsOf(rig.S(0)), (Counts{2, 0, 4, 0}));
}

TEST(SensorCounts, TheLastGoodReadingIsStampedFailedOnesLeaveIt)
{
    Rig rig({Device(RomA, 250)});
    rig.Steps(2);
    const int64_t stepStart = (rig.mem.nowUs - 1000000) / 1000;
    const int64_t good = rig.S(0).LastGoodMs;
    EXPECT_GE(good, stepStart);
    EXPECT_LE(good, rig.mem.nowUs / 1000);
    rig.mem.bus.SetDeviceFault(RomA, "scratchcrc", 1);
    rig.Steps(3);
    EXPECT_EQ(rig.S(0).LastGoodMs, good);
    const int64_t age = rig.mem.nowUs / 1000 - rig.S(0).LastGoodMs;
    EXPECT_GE(age, 3000) << "its age: three seconds and the bus time of a step";
    EXPECT_LT(age, 3100);
}

// --- Resolution and supply ---------------------------------------------------

owsim::DeviceSpec Chip(const owsim::Rom& rom, int bits, bool ignoresConfig = false, bool parasite = false)
{
    owsim::DeviceSpec d = Device(rom, 253);
    d.startBits = bits;
    d.ignoresConfig = ignoresConfig;
    d.parasite = parasite;
    return d;
}

const owsim::Rom RomC = owsim::MakeRom(0x28, 0x0000000C0C0C);

// The resolution each reading brings in byte 4: a DS18B20 at 9 to 12 bit,
// none for a DS18S20; the conversion keeps only the bits it has.
TEST(SensorResolution, DecodedFromEachReading)
{
    struct {
        owsim::DeviceSpec device;
        int bits;
        int16_t raw;  // 25.3 to the resolution's step
    } cases[] = {
        {Chip(RomA, 9), 9, 250}, {Chip(RomA, 10), 10, 252}, {Chip(RomA, 11), 11, 252},
        {Chip(RomA, 12), 12, 253}, {Device(RomB, 253), 0, 255},  // DS18S20: half degrees and "-"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Rig rig({c.device});
        EXPECT_EQ(rig.S(0).Resolution, c.bits) << "from the scratchpad the opening reads with the supply";
        rig.S(0).Resolution = 99;
        rig.Steps(2);
        ASSERT_EQ(rig.S(0).ReadCount, 1u);
        EXPECT_EQ(rig.S(0).Resolution, c.bits);
        EXPECT_EQ(rig.S(0).RawTermo, c.raw);
    }
}

// The operator's 12-bit write, on the emulator's chips: a 10-bit device
// takes it, is read back at 12 and copied to its EEPROM exactly once; a
// clone that keeps its configuration is refused every time and never
// copied; a 12-bit device and a DS18S20 get nothing written at all.
TEST(SensorResolution, SetTo12BitReadBackAndCopiedOnceOnlyWhenTaken)
{
    struct {
        const char* name;
        owsim::DeviceSpec device;
        Resolution12 first, second;
        int64_t copies, writes;
        uint8_t config, eeConfig;
        int shownAfter;
    } cases[] = {
        {"10 bit", Chip(RomA, 10), Resolution12::Done, Resolution12::Already, 1, 1, 0x7F, 0x7F, 12},
        {"a clone that keeps its 10 bit", Chip(RomA, 10, true), Resolution12::NotTaken, Resolution12::NotTaken, 0,
         2, 0x3F, 0x3F, 10},
        {"already 12 bit", Chip(RomA, 12), Resolution12::Already, Resolution12::Already, 0, 0, 0x7F, 0x7F, 12},
        {"DS18S20", Device(RomB, 253), Resolution12::NotDS18B20, Resolution12::NotDS18B20, 0, 0, 0xFF, 0xFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({c.device});
        rig.Steps(2);
        // Alarm bounds someone set before: the write keeps them.
        const bool b20 = c.device.rom[0] == 0x28;
        if (b20) {
            ASSERT_TRUE(OW_SelectAndWriteScratchpad(SimSn(c.device.rom), 0x55, 0x11,
                                                    owsim::ConfigOfBits(c.device.startBits), true, OW_SensorPortId));
        }
        rig.mem.bus.ClearLog();  // the counters from here
        EXPECT_EQ(SetResolution12(rig.S(0)), c.first);
        EXPECT_EQ(SetResolution12(rig.S(0)), c.second) << "asked twice";
        const owsim::DeviceState st = *rig.mem.bus.State(c.device.rom);
        EXPECT_EQ(st.copies, c.copies);
        EXPECT_EQ(rig.mem.bus.GetCounters().copies, c.copies);
        EXPECT_EQ(rig.mem.bus.GetCounters().scratchpadWrites, c.writes);
        EXPECT_EQ(st.config, c.config);
        EXPECT_EQ(st.eeConfig, c.eeConfig);
        if (b20) {
            EXPECT_EQ(st.th, 0x55);
            EXPECT_EQ(st.tl, 0x11);
        }
        rig.Steps(2);  // the polling reads it back
        EXPECT_EQ(rig.S(0).Resolution, c.shownAfter);
        EXPECT_EQ(rig.S(0).CrcErrors + rig.S(0).NoAnswer, 0u) << "the polling went on unharmed";
    }
}

// A device that does not answer: nothing is written, nothing copied.
TEST(SensorResolution, NoAnswerWritesNothing)
{
    Rig rig({Chip(RomA, 10)});
    rig.Steps(2);
    rig.mem.bus.SetDeviceFault(RomA, "scratchcrc", 1);
    rig.mem.bus.ClearLog();
    EXPECT_EQ(SetResolution12(rig.S(0)), Resolution12::NoAnswer);
    EXPECT_EQ(rig.mem.bus.GetCounters().scratchpadWrites, 0);
    EXPECT_EQ(rig.mem.bus.GetCounters().copies, 0);
}

// Read Power Supply, once per sensor when the port opens: parasite power
// by device, a DS18S20 too; the polling never asks again, a new opening
// does.
TEST(SensorSupply, AskedOncePerSensorWhenThePortOpens)
{
    owsim::DeviceSpec s20 = Device(RomB, 300);
    s20.parasite = true;
    Rig rig({Chip(RomA, 12, false, true), s20, Chip(RomC, 12)});
    const int8_t want[] = {1, 1, 0};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rig.S(i).Parasite, want[i]) << i;
    rig.Steps(4);
    for (const owsim::Rom& rom : {RomA, RomB, RomC}) EXPECT_EQ(rig.mem.bus.State(rom)->powerReads, 1);
    EXPECT_EQ(rig.S(0).ReadCount, 3u) << "a parasite sensor reads as any other here";

    rig.mem.bus.SetDeviceFault(RomC, "parasite", 1);
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    EXPECT_EQ(rig.S(2).Parasite, 1) << "asked anew at the next opening";
    EXPECT_EQ(rig.mem.bus.State(RomC)->powerReads, 2);

    // Gone at the opening (its slot reads 1, as a sensor's own supply
    // would): not known, and asked by a step once it reads again.
    rig.mem.bus.RemoveDevice(RomC);
    ProgVar.Sensors.PortID = OpenSensorPort(1);
    EXPECT_EQ(rig.S(2).Parasite, -1);
    EXPECT_EQ(rig.S(0).Parasite, 1);
    rig.Steps(3);
    EXPECT_EQ(rig.S(2).Parasite, -1) << "not asked while it does not read";
    rig.mem.bus.AddDevice(Chip(RomC, 11, false, true));
    rig.Steps(3);
    EXPECT_EQ(rig.S(2).Parasite, 1);
    EXPECT_EQ(rig.S(2).Resolution, 11) << "its scratchpad came with the answer";
    EXPECT_EQ(rig.mem.bus.State(RomA)->powerReads, 3) << "the others, known, not asked again";
}

}  // namespace
