// The polling cycle on the emulator's bus model behind the in-memory port:
// which sensors each PollStep reads and starts (from the bus's own log), the
// flags and counts it leaves, the 85 degree power-on value, a doubled echo
// in a read, and how long a
// step may hold the thread when the bus fails (on the port's virtual clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimMemoryPort.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"

namespace {

struct Def {
    const char* name;
    uint8_t family;
    uint8_t use;
    int tenths = 250;
    bool genuine = false;  // a DS18B20 whose byte 6 follows its readings
};

// A bus with devices and the live set holding their records, in order, on
// the in-memory port; the globals are reset on both ends.
class Rig {
public:
    SimMemoryBus mem;

    explicit Rig(const std::vector<Def>& defs, bool sequential = false, bool window = false)
    {
        ProgVar.Sensors = {};
        ProgSetting.Sensor.Serial = sequential;
        ProgSetting.SensorsWindowOpen = window;
        for (const Def& d : defs) Add(d);
    }
    ~Rig()
    {
        OW_CloseAll();
        ProgVar.Sensors = {};
        ProgSetting.Sensor.Serial = 0;
        ProgSetting.SensorsWindowOpen = 0;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A device on the bus and its record at the end of the live set.
    void Add(const Def& d)
    {
        const owsim::Rom rom = owsim::MakeRom(d.family, 0x5000 + romOf.size() * 0x1111);
        owsim::DeviceSpec desc;
        desc.rom = rom;
        desc.tenths = d.tenths;
        desc.genuineByte6 = d.genuine;
        EXPECT_TRUE(mem.bus.AddDevice(desc));
        nameOf[owsim::RomText(rom)] = d.name;
        romOf[d.name] = rom;
        SensorParam s;
        s.SN = SimSn(rom);
        s.Use = d.use;
        if (IsThermometer(&s.SN)) s.Flag |= FlagThermometer;
        ProgVar.Sensors.Sensor.push_back(s);
    }
    bool Open()
    {
        ProgVar.Sensors.PortID = OpenSensorPort(1);
        return ProgVar.Sensors.PortID != 0;
    }
    SensorParam& S(const std::string& name)
    {
        for (SensorParam& s : ProgVar.Sensors.Sensor)
            if (SimRom(s.SN) == romOf.at(name)) return s;
        throw std::runtime_error("no sensor " + name);
    }
    const owsim::Rom& RomOf(const std::string& name) const { return romOf.at(name); }

    // One tick: the port's clock moves on by the timer period, then one
    // PollStep. Returns what the bus saw of it: "read A B; start A B".
    std::string Step(bool* result = nullptr)
    {
        mem.nowUs += TickUs;
        mem.bus.ClearLog();
        const int64_t t0 = mem.nowUs;
        const bool r = PollStep();
        lastStepUs = mem.nowUs - t0;
        if (result) *result = r;
        std::string read, start;
        matched.clear();
        for (const std::string& line : mem.bus.Log()) {
            for (const auto& [rom, name] : nameOf) {
                if (line.ends_with("read scratchpad " + rom)) read += (read.empty() ? "" : " ") + name;
                if (line.ends_with("convert " + rom)) start += (start.empty() ? "" : " ") + name;
                if (line.ends_with("match " + rom)) matched.push_back(name);
            }
        }
        std::string out;
        if (!read.empty()) out = "read " + read;
        if (!start.empty()) out += (out.empty() ? "" : "; ") + std::string("start ") + start;
        return out;
    }

    static constexpr int64_t TickUs = 1000000;  // timer 0
    std::vector<std::string> matched;  // devices a Match ROM addressed in the last step
    int64_t lastStepUs = 0;            // virtual time the last step took

private:
    std::map<std::string, std::string> nameOf;  // ROM text -> name
    std::map<std::string, owsim::Rom> romOf;
};

const uint8_t E = FlagError, N = FlagNewTermo, C = FlagConverting, T = FlagThermometer;

// --- Rhythms --------------------------------------------------------------

TEST(Poll, NoPortNoStepAndNoChange)
{
    Rig rig({{"A", 0x28, 3}, {"B", 0x28, 0}});
    ProgVar.Sensors.Flags = RestartCycle;
    ProgVar.Sensors.CurrentSensor = 1;
    rig.S("A").Flag |= FlagConverting;
    const struct Sensors before = ProgVar.Sensors;
    bool result = true;
    EXPECT_EQ(rig.Step(&result), "");
    EXPECT_FALSE(result);
    EXPECT_TRUE(rig.mem.events.empty()) << "no port call at all";
    EXPECT_EQ(ProgVar.Sensors.Flags, before.Flags);
    EXPECT_EQ(ProgVar.Sensors.CurrentSensor, before.CurrentSensor);
    for (size_t i = 0; i < before.Sensor.size(); ++i) {
        EXPECT_EQ(ProgVar.Sensors.Sensor[i].Flag, before.Sensor[i].Flag);
        EXPECT_EQ(ProgVar.Sensors.Sensor[i].Termo, before.Sensor[i].Termo);
        EXPECT_EQ(ProgVar.Sensors.Sensor[i].CountErr, before.Sensor[i].CountErr);
    }
}

TEST(Poll, RhythmsOfTheTwoModes)
{
    const struct {
        const char* name;
        bool sequential;
        bool window;
        std::vector<Def> sensors;
        std::vector<std::string> steps;
    } cases[] = {
        {"simultaneous: every step reads and starts all",
         false, false,
         {{"A", 0x28, 3}, {"B", 0x10, 4}, {"C", 0x28, 5}},
         {"start A B C", "read A B C; start A B C", "read A B C; start A B C"}},
        {"sequential A, B, C: read one, start the next",
         true, false,
         {{"A", 0x28, 3}, {"B", 0x10, 4}, {"C", 0x28, 5}},
         {"start A", "read A; start B", "read B; start C", "read C; start A", "read A; start B"}},
        {"simultaneous: a 0x22 device with a role between thermometers is skipped",
         false, false,
         {{"A", 0x28, 3}, {"X", 0x22, 4}, {"B", 0x28, 5}},
         {"start A B", "read A B; start A B", "read A B; start A B"}},
        {"sequential: A and a 0x22 device, A read every second step",
         true, false,
         {{"A", 0x28, 3}, {"X", 0x22, 4}},
         {"start A", "read A", "start A", "read A", "start A"}},
        {"sequential: a 0x22 device first",
         true, false,
         {{"X", 0x22, 1}, {"A", 0x28, 3}, {"B", 0x28, 4}},
         {"start A", "read A; start B", "read B; start A", "read A; start B"}},
        {"simultaneous, sensors window closed: no role, no polling",
         false, false,
         {{"A", 0x28, 3}, {"N", 0x28, 0}},
         {"start A", "read A; start A", "read A; start A"}},
        {"simultaneous, sensors window open: role-less sensors too",
         false, true,
         {{"A", 0x28, 3}, {"N", 0x28, 0}, {"X", 0x22, 0}},
         {"start A N", "read A N; start A N"}},
        {"sequential, window closed: a role-less sensor in between is passed over",
         true, false,
         {{"A", 0x28, 3}, {"N", 0x28, 0}, {"B", 0x28, 4}},
         {"start A", "read A; start B", "read B; start A"}},
        {"sequential, window open: every thermometer in turn",
         true, true,
         {{"A", 0x28, 3}, {"N", 0x10, 0}},
         {"start A", "read A; start N", "read N; start A"}},
        {"nothing eligible: nothing is addressed",
         false, false,
         {{"N", 0x28, 0}, {"X", 0x22, 2}},
         {"", "", ""}},
        {"no sensors at all",
         true, true,
         {},
         {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.sensors, c.sequential, c.window);
        ASSERT_TRUE(rig.Open());
        std::vector<std::string> seen;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            seen.push_back(rig.Step());
            for (const std::string& m : rig.matched)
                EXPECT_TRUE(IsThermometer(&rig.S(m).SN)) << m << " addressed in step " << i;
        }
        EXPECT_EQ(seen, c.steps);
        EXPECT_EQ(ProgVar.Sensors.Flags & RestartCycle, 0);
    }
}

TEST(Poll, ReadingsReachTheRecords)
{
    Rig rig({{"A", 0x28, 3, 251}, {"B", 0x10, 4, -105}, {"C", 0x28, 5, -101}});
    ASSERT_TRUE(rig.Open());
    rig.Step();
    for (const char* s : {"A", "B", "C"}) {
        EXPECT_EQ(rig.S(s).Flag, T | C) << s << ": started, nothing read yet";
        EXPECT_EQ(rig.S(s).Termo, 0);
    }
    rig.Step();
    EXPECT_EQ(rig.S("A").Termo, 251);
    EXPECT_EQ(rig.S("B").Termo, -105) << "a DS18S20 in half degrees";
    EXPECT_EQ(rig.S("C").Termo, -101);
    for (const char* s : {"A", "B", "C"}) {
        EXPECT_EQ(rig.S(s).Flag, T | N | C) << s;
        EXPECT_EQ(rig.S(s).CountErr, 0);
    }
    // A new temperature is taken by the next conversion and read a step later.
    rig.mem.bus.SetTemperature(rig.RomOf("A"), 784);
    rig.Step();
    EXPECT_EQ(rig.S("A").Termo, 251);
    rig.Step();
    EXPECT_EQ(rig.S("A").Termo, 784);
}

// Consumers after the display tell a new reading by its count and time.
TEST(Poll, EachGoodReadingIsCountedAndStampedFailedOnesAreNot)
{
    Rig rig({{"A", 0x28, 3, 251}});
    ASSERT_TRUE(rig.Open());
    rig.Step();
    EXPECT_EQ(rig.S("A").ReadCount, 0u) << "started, nothing read";
    for (uint32_t n = 1; n <= 3; ++n) {
        rig.mem.nowUs += 1000000;
        rig.Step();
        EXPECT_EQ(rig.S("A").ReadCount, n);
        // The time of the read, on the port's clock: within the step.
        EXPECT_GE(rig.S("A").LastGoodMs, (rig.mem.nowUs - rig.lastStepUs) / 1000);
        EXPECT_LE(rig.S("A").LastGoodMs, rig.mem.nowUs / 1000);
    }
    const int64_t lastGood = rig.S("A").LastGoodMs;
    rig.mem.bus.SetDeviceFault(rig.RomOf("A"), "scratchcrc", 1);
    rig.mem.nowUs += 1000000;
    rig.Step();
    EXPECT_EQ(rig.S("A").ReadCount, 3u) << "a failed read is no reading";
    EXPECT_EQ(rig.S("A").LastGoodMs, lastGood);
}

TEST(Poll, TheFirstStepAfterOpeningReadsNothing)
{
    Rig rig({{"A", 0x28, 3}, {"B", 0x28, 4}});
    ASSERT_TRUE(rig.Open());
    rig.Step();
    rig.Step();
    EXPECT_EQ(rig.S("A").Termo, 250);
    // Reopening the port (as the sensors window does) starts over: the
    // conversions begun on the old port are not read.
    rig.mem.bus.SetTemperature(rig.RomOf("A"), 300);
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.Step(), "start A B");
    EXPECT_EQ(rig.S("A").Termo, 250);
    EXPECT_EQ(rig.Step(), "read A B; start A B");
    EXPECT_EQ(rig.S("A").Termo, 300);

    // Sequential after a reopening starts at the first eligible sensor.
    ProgSetting.Sensor.Serial = 1;
    rig.Step();
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.Step(), "start A");
    EXPECT_EQ(rig.Step(), "read A; start B");
}

TEST(Poll, RoleLessSensorOnlyWhileTheSensorsWindowIsOpen)
{
    Rig rig({{"A", 0x28, 3, 250}, {"R", 0x28, 0, 200}});
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.Step(), "start A");
    EXPECT_EQ(rig.Step(), "read A; start A");
    ProgSetting.SensorsWindowOpen = 1;
    EXPECT_EQ(rig.Step(), "read A; start A R") << "the first step with the window open starts it";
    EXPECT_EQ(rig.S("R").CountErr, 0);
    EXPECT_EQ(rig.Step(), "read A R; start A R") << "the second reads it";
    EXPECT_EQ(rig.S("R").Termo, 200);

    ProgSetting.SensorsWindowOpen = 0;
    EXPECT_EQ(rig.Step(), "read A; start A");
    // While the window is closed the sensor warms up; its scratchpad still
    // holds the conversion started when the window was last open.
    rig.mem.bus.SetTemperature(rig.RomOf("R"), 330);
    EXPECT_EQ(rig.Step(), "read A; start A");
    rig.S("R").Flag &= static_cast<uint8_t>(~FlagNewTermo);

    ProgSetting.SensorsWindowOpen = 1;
    EXPECT_EQ(rig.Step(), "read A; start A R") << "an old conversion is not read as new";
    EXPECT_EQ(rig.S("R").Termo, 200);
    EXPECT_EQ(rig.S("R").Flag & FlagNewTermo, 0);
    EXPECT_EQ(rig.Step(), "read A R; start A R");
    EXPECT_EQ(rig.S("R").Termo, 330);
}

// --- Failures -------------------------------------------------------------

TEST(Poll, CountErrCountsFailedStepsUpToFiveThenAGoodReadingClearsIt)
{
    // Each fault strikes after one good reading (25.0) and ends before the
    // tenth step, when the sensor reads 30.0.
    const struct {
        const char* name;
        std::function<void(Rig&, bool on)> fault;
        uint8_t flagAfterFailedStep;  // simultaneous: what the main window then sees
    } cases[] = {
        {"scratchpad CRC mismatch",
         [](Rig& r, bool on) { r.mem.bus.SetDeviceFault(r.RomOf("A"), "scratchcrc", on); }, T | C},
        {"the device stops answering (others still there)",
         [](Rig& r, bool on) {
             if (on) {
                 r.mem.bus.RemoveDevice(r.RomOf("A"));
             } else {
                 owsim::DeviceSpec d;
                 d.rom = r.RomOf("A");
                 d.tenths = 300;
                 r.mem.bus.AddDevice(d);
             }
         },
         T | C},
        {"no device answers the reset: the start fails",
         [](Rig& r, bool on) {
             owsim::BusFaults f;
             f.noPresence = on;
             r.mem.bus.SetFaults(f);
         },
         T | E},
        {"the adapter gives no echoes",
         [](Rig& r, bool on) {
             owsim::BusFaults f;
             f.noAdapter = on;
             r.mem.bus.SetFaults(f);
         },
         T | E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({{"A", 0x28, 3, 250}, {"B", 0x28, 4, 260}});
        ASSERT_TRUE(rig.Open());
        rig.Step();
        rig.Step();
        ASSERT_EQ(rig.S("A").Termo, 250);
        rig.S("A").Flag &= static_cast<uint8_t>(~FlagNewTermo);  // shown
        c.fault(rig, true);
        std::vector<int> counts;
        for (int step = 0; step < 7; ++step) {
            rig.Step();
            counts.push_back(rig.S("A").CountErr);
            EXPECT_EQ(rig.S("A").Termo, 250) << "kept through failures";
            EXPECT_EQ(rig.S("A").Flag, c.flagAfterFailedStep) << "step " << step;
        }
        EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 5, 5}));
        if (c.flagAfterFailedStep & FlagError) {
            EXPECT_EQ(rig.S("B").CountErr, 5) << "the whole bus is down";
        } else {
            EXPECT_EQ(rig.S("B").CountErr, 0) << "the neighbour reads on";
            EXPECT_EQ(rig.S("B").Termo, 260);
        }

        c.fault(rig, false);
        rig.mem.bus.SetTemperature(rig.RomOf("A"), 300);
        rig.Step();  // a failed start still counts, in the next read phase
        rig.Step();
        EXPECT_EQ(rig.S("A").CountErr, 0);
        EXPECT_EQ(rig.S("A").Termo, 300);
        EXPECT_EQ(rig.S("A").Flag, T | N | C);
    }
}

TEST(Poll, ACrcMismatchKeepsTermoAndSetsNoNewTermo)
{
    Rig rig({{"A", 0x28, 3, 612}});
    ASSERT_TRUE(rig.Open());
    rig.Step();
    rig.Step();
    ASSERT_EQ(rig.S("A").Termo, 612);
    rig.S("A").Flag &= static_cast<uint8_t>(~FlagNewTermo);  // shown
    rig.mem.bus.SetTemperature(rig.RomOf("A"), 700);
    rig.mem.bus.SetDeviceFault(rig.RomOf("A"), "scratchcrc", 1);
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(rig.Step(), "read A; start A");
        EXPECT_EQ(rig.S("A").Termo, 612) << "the scratchpad held 70.0, but its CRC was wrong";
        EXPECT_EQ(rig.S("A").Flag & FlagNewTermo, 0);
        // Simultaneous: the restart in the same step cleared the error.
        EXPECT_EQ(rig.S("A").Flag & FlagError, 0);
        EXPECT_EQ(rig.S("A").CountErr, step + 1);
    }
}

TEST(Poll, ALineHeldLowIsAFailedReadNotZeroDegrees)
{
    // Every read slot comes back low: each scratchpad reads as nine 0x00
    // bytes, whose CRC matches. The starts look sound (written slots are not
    // compared), so it shows only in the reads.
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "simultaneous");
        Rig rig({{"A", 0x28, 3, 784}, {"B", 0x10, 4, 925}}, sequential);
        ASSERT_TRUE(rig.Open());
        for (int step = 0; step < 4; ++step) rig.Step();
        ASSERT_EQ(rig.S("A").Termo, 784);
        ASSERT_EQ(rig.S("B").Termo, 925);
        for (const char* s : {"A", "B"}) rig.S(s).Flag &= static_cast<uint8_t>(~FlagNewTermo);  // shown

        rig.mem.bus.SetFaults({.holdLow = true});
        for (int step = 0; step < 12; ++step) {
            rig.Step();
            for (const char* s : {"A", "B"}) {
                EXPECT_EQ(rig.S(s).Termo, s[0] == 'A' ? 784 : 925) << s << " step " << step;
                EXPECT_EQ(rig.S(s).Flag & FlagNewTermo, 0) << s << " step " << step;
            }
        }
        EXPECT_EQ(rig.S("A").CountErr, MaxCountErr);
        EXPECT_EQ(rig.S("B").CountErr, MaxCountErr);

        rig.mem.bus.SetFaults({});
        for (int step = 0; step < 4; ++step) rig.Step();
        EXPECT_EQ(rig.S("A").CountErr, 0);
        EXPECT_EQ(rig.S("B").CountErr, 0);
        EXPECT_EQ(rig.S("A").Flag & FlagNewTermo, N);
    }
}

TEST(Poll, SequentialReadFailureStaysVisibleUntilItsNextTurn)
{
    Rig rig({{"A", 0x28, 3}, {"B", 0x28, 4}, {"C", 0x28, 5}}, true);
    ASSERT_TRUE(rig.Open());
    rig.mem.bus.SetDeviceFault(rig.RomOf("A"), "scratchcrc", 1);
    EXPECT_EQ(rig.Step(), "start A");
    EXPECT_EQ(rig.Step(), "read A; start B");
    EXPECT_TRUE(rig.S("A").Flag & FlagError);
    EXPECT_EQ(rig.Step(), "read B; start C");
    EXPECT_TRUE(rig.S("A").Flag & FlagError);
    EXPECT_EQ(rig.S("A").CountErr, 1) << "counted once per turn";
    EXPECT_EQ(rig.Step(), "read C; start A");
    EXPECT_FALSE(rig.S("A").Flag & FlagError);
    EXPECT_EQ(rig.Step(), "read A; start B");
    EXPECT_EQ(rig.S("A").CountErr, 2);
}

TEST(Poll, AFailedStartSkipsTheReadAndCountsIt)
{
    Rig rig({{"A", 0x28, 3}, {"B", 0x28, 4}});
    ASSERT_TRUE(rig.Open());
    // The write that selects B and starts it loses its echoes: only B fails.
    // B heard its command, but the program cannot know it did.
    rig.mem.filter = [&](int, std::vector<TimedByte>& echoes) {
        const auto log = rig.mem.bus.Log();
        if (!log.empty() && log.back().ends_with("convert " + owsim::RomText(rig.RomOf("B")))) echoes.clear();
    };
    EXPECT_EQ(rig.Step(), "start A B");
    EXPECT_EQ(rig.S("B").Flag, T | E);
    EXPECT_EQ(rig.S("B").CountErr, 0) << "counted by the next read phase";
    rig.mem.filter = nullptr;
    EXPECT_EQ(rig.Step(), "read A; start A B") << "B is not read after a failed start";
    EXPECT_EQ(rig.S("B").CountErr, 1);
    EXPECT_EQ(rig.Step(), "read A B; start A B");
    EXPECT_EQ(rig.S("B").CountErr, 0);
}

// --- A doubled echo -------------------------------------------------------

// A doubled echo (noise, a USB chip sending a byte twice) shifts the rest of
// its burst by one slot. Taken as the expected number of echoes, the burst
// then holds the scratchpad one slot off, and about one such pad in a
// hundred passes its CRC. Every temperature of both families, each read with
// the echo of one of its bytes on the wire doubled, in turn every byte from
// the reset to past the end: the read fails, or it gives the temperature the
// sensor holds.
TEST(Poll, ADoubledEchoAnywhereInAReadNeverGivesAnotherTemperature)
{
    const struct {
        uint8_t family;
        int fromRaw, toRaw;  // the register words of -55..125 degC
    } families[] = {{0x28, -55 * 16, 125 * 16}, {0x10, -55 * 2, 125 * 2}};
    constexpr int16_t Unread = 32000;  // no temperature, and far from 85.0
    constexpr int64_t BytesPast = 160;  // a reset and 153 slots, and some
    for (const auto& f : families) {
        SCOPED_TRACE(f.family == 0x28 ? "DS18B20" : "DS18S20");
        Rig rig({{"A", f.family, 3}});
        ASSERT_TRUE(rig.Open());
        const owsim::Rom rom = rig.RomOf("A");
        SensorParam& s = rig.S("A");
        int64_t doubled = 0, clean = 0, cleanTaken = 0, wrong = 0;
        std::string examples;
        for (int raw = f.fromRaw; raw <= f.toRaw; ++raw) {
            rig.mem.bus.SetRaw(rom, raw);
            rig.mem.byteFilter = nullptr;
            ASSERT_TRUE(OW_Select(SimSn(rom), OW_SensorPortId) && OW_ConvertT(0, OW_SensorPortId));
            const uint8_t word[9] = {uint8_t(raw & 0xFF), uint8_t((raw >> 8) & 0xFF)};
            const int16_t want = OW_DecodeTemperature(f.family, word);
            for (int64_t at = 0; at <= BytesPast; ++at) {
                s.Termo = Unread;
                s.Flag = T | C;
                s.CountErr = 0;
                rig.mem.nowUs += 100000;  // a step later: the last read's echoes are all in
                rig.mem.ClearEvents();
                bool hit = false;
                rig.mem.byteFilter = [at, &hit](int64_t byte, std::vector<TimedByte>& e) {
                    if (byte != at || e.empty()) return;
                    e.push_back(e.back());
                    hit = true;
                };
                ReadTemperatures(ProgVar.Sensors, true, false);
                (hit ? doubled : clean) += 1;
                if (s.Flag & FlagError) continue;
                if (!hit) ++cleanTaken;
                if (s.Termo == want) continue;
                if (++wrong <= 10)
                    examples += " raw " + std::to_string(raw) + " byte " + std::to_string(at) + ": " +
                                std::to_string(s.Termo) + " for " + std::to_string(want) + ";";
            }
            rig.mem.bus.ClearLog();
        }
        EXPECT_EQ(wrong, 0) << "of " << doubled << " reads with a doubled echo;" << examples;
        EXPECT_GT(doubled, 0);
        // Without a doubled echo every read but those of 85.0 goes through.
        EXPECT_GE(cleanTaken, clean - (BytesPast + 1)) << clean;
    }
}

// --- The 85 degree power-on value -----------------------------------------

// What a sensor converts, one value per second: a temperature in tenths, P
// for a brown-out that leaves the 85.0 power-on scratchpad (byte 6 0x0C, a
// good CRC), X for a read whose scratchpad has a wrong CRC. Each value is
// read one step after its conversion; `termo` and `countErr` are the record
// after each read.
constexpr int P = -1000, X = -2000;

struct PowerOnCase {
    const char* name;
    uint8_t family;
    bool genuine;  // a DS18B20 whose byte 6 follows its readings
    std::vector<int> converted;
    std::vector<int> termo;
    std::vector<int> countErr;
    int carried = 0;  // Termo the record brought (a crash record), no reading of this run
};

void RunPowerOnCase(const PowerOnCase& c)
{
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.termo.size(), c.converted.size());
    ASSERT_EQ(c.countErr.size(), c.converted.size());
    Rig rig({{"A", c.family, 3, 250, c.genuine}});
    rig.S("A").Termo = static_cast<int16_t>(c.carried);
    const owsim::Rom rom = rig.RomOf("A");
    const auto convert = [&](int v) {
        rig.mem.bus.SetDeviceFault(rom, "poweron", v == P);
        if (v >= 0) rig.mem.bus.SetTemperature(rom, v);
    };
    ASSERT_TRUE(rig.Open());
    convert(c.converted[0]);
    rig.Step();  // starts the first conversion
    std::vector<int> termo, countErr;
    for (size_t i = 0; i < c.converted.size(); ++i) {
        rig.S("A").Flag &= static_cast<uint8_t>(~FlagNewTermo);  // shown
        // The conversion started in this step's start phase takes the next value.
        if (i + 1 < c.converted.size()) convert(c.converted[i + 1]);
        rig.mem.bus.SetDeviceFault(rom, "scratchcrc", c.converted[i] == X);  // spoils this read
        rig.Step();
        const SensorParam& s = rig.S("A");
        termo.push_back(s.Termo);
        countErr.push_back(s.CountErr);
        EXPECT_EQ(s.Flag & FlagNewTermo, s.CountErr == 0 ? N : 0) << "read " << i;
    }
    EXPECT_EQ(termo, c.termo);
    EXPECT_EQ(countErr, c.countErr);
}

// A still at 86.5 degC whose sensor keeps browning out: its power-on 85.0 is
// never taken for a reading, however long it lasts, and after five failed
// reads the field shows "Ошибка", which the blind-sensor alarm hears.
TEST(Poll, AStillAt86_5WhoseSensorAnswersItsPowerOnValueNeverReads85)
{
    const struct {
        const char* name;
        uint8_t family;
        bool genuine;
    } sensors[] = {{"a DS18B20 whose byte 6 follows its readings", 0x28, true},
                   {"a DS18B20 whose byte 6 stays 0x0C", 0x28, false},
                   {"a DS18S20", 0x10, false}};
    for (const auto& k : sensors) {
        RunPowerOnCase({k.name, k.family, k.genuine,
                        {865, 865, 865, 865, 865, P, P, P, P, 866},
                        {865, 865, 865, 865, 865, 865, 865, 865, 865, k.family == 0x10 ? 865 : 866},
                        {0, 0, 0, 0, 0, 1, 2, 3, 4, 0}});
        RunPowerOnCase({k.name, k.family, k.genuine,
                        {865, 865, 865, P, P, P, P, P, P, P, P},
                        {865, 865, 865, 865, 865, 865, 865, 865, 865, 865, 865},
                        {0, 0, 0, 1, 2, 3, 4, 5, 5, 5, 5}});
    }
}

TEST(Poll, PowerOnValueBelievedByByte6OrRightNextToTheLastReading)
{
    const PowerOnCase cases[] = {
        {"no reading yet: never believed", 0x28, false, {P, P, P, P, P, P}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 5}},
        {"no reading yet, DS18S20", 0x10, false, {P, P}, {0, 0}, {1, 2}},
        {"86.0 carried over a restart, no reading of this run", 0x28, false, {P, 862}, {860, 862}, {1, 0}, 860},
        // A sensor whose byte 6 does not tell (a DS18S20, most clones).
        {"0.4 below", 0x28, false, {846, P}, {846, 850}, {0, 0}},
        {"exactly 0.5 below", 0x28, false, {845, P}, {845, 850}, {0, 0}},
        {"0.6 below: never, however long it goes on", 0x28, false, {844, P, P, P}, {844, 844, 844, 844}, {0, 1, 2, 3}},
        {"exactly 0.5 above", 0x28, false, {855, P}, {855, 850}, {0, 0}},
        {"0.6 above", 0x28, false, {856, P}, {856, 856}, {0, 1}},
        {"a failed read between widens nothing", 0x28, false, {842, X, P}, {842, 842, 842}, {0, 1, 2}},
        {"DS18S20 half a degree below", 0x10, false, {845, P}, {845, 850}, {0, 0}},
        {"DS18S20 a degree below", 0x10, false, {840, P}, {840, 840}, {0, 1}},
        {"a real 85.0 comes through the values around it",
         0x28, false,
         {842, 846, 850, 850, 850, 853, 850},
         {842, 846, 850, 850, 850, 853, 850},
         {0, 0, 0, 0, 0, 0, 0}},
        {"byte 6 stays 0x0C: a jump to 85.0 is refused", 0x28, false, {800, 801, 802, 850}, {800, 801, 802, 802},
         {0, 0, 0, 1}},
        // A DS18B20 whose byte 6 has followed its readings three times.
        {"byte 6 follows: a real 85.0 is believed after any jump", 0x28, true, {800, 801, 802, 850},
         {800, 801, 802, 850}, {0, 0, 0, 0}},
        {"byte 6 follows: the power-on value right next to the last reading is refused", 0x28, true,
         {851, 852, 853, P, 852}, {851, 852, 853, 853, 852}, {0, 0, 0, 1, 0}},
        {"byte 6 followed only twice so far: as for the others", 0x28, true, {848, 849, P}, {848, 849, 850},
         {0, 0, 0}},
    };
    for (const PowerOnCase& c : cases) RunPowerOnCase(c);

    // A sensor that began to brown out right next to 85.0 must not show
    // 85.0 for ever, whatever the column does: an unbroken row of 85.0 with
    // byte 6 as at power-on ends after 30 readings. A DS18S20 that holds a
    // real 85.0 says so in COUNT_REMAIN (85.1: 0x0A) and reads on.
    PowerOnCase alike{"85.0 as at power-on, right next: 30 readings in a row", 0x28, false, {846}, {846}, {0}};
    PowerOnCase real{"DS18S20 at 85.1 for a while", 0x10, false, {845}, {845}, {0}};
    for (int i = 0; i < 33; ++i) {
        alike.converted.push_back(P);
        alike.termo.push_back(850);
        alike.countErr.push_back(std::max(0, i - 29));
        real.converted.push_back(851);
        real.termo.push_back(850);
        real.countErr.push_back(0);
    }
    RunPowerOnCase(alike);
    RunPowerOnCase(real);
}

TEST(Poll, PowerLostBetweenStartAndReadIsAFailedRead)
{
    Rig rig({{"A", 0x28, 3, 251}, {"B", 0x10, 4, 400}});
    ASSERT_TRUE(rig.Open());
    rig.Step();
    rig.Step();
    ASSERT_EQ(rig.S("A").Termo, 251);
    // A loses power after its start: it comes back with 85.0 in its
    // scratchpad (and a good CRC) until its next conversion.
    rig.mem.bus.RemoveDevice(rig.RomOf("A"));
    owsim::DeviceSpec d;
    d.rom = rig.RomOf("A");
    d.tenths = 252;
    rig.mem.bus.AddDevice(d);
    rig.S("A").Flag &= static_cast<uint8_t>(~FlagNewTermo);
    EXPECT_EQ(rig.Step(), "read A B; start A B");
    EXPECT_EQ(rig.S("A").Termo, 251);
    EXPECT_EQ(rig.S("A").CountErr, 1);
    EXPECT_EQ(rig.S("A").Flag & FlagNewTermo, 0);
    EXPECT_EQ(rig.Step(), "read A B; start A B");
    EXPECT_EQ(rig.S("A").Termo, 252);
    EXPECT_EQ(rig.S("A").CountErr, 0);
    EXPECT_EQ(rig.S("A").Flag & FlagNewTermo, N);
}

// --- Time limits ----------------------------------------------------------

TEST(Poll, ABrokenBusHoldsAStepOnlyForItsTimeLimits)
{
    // Virtual time of the port: a reset that gets no echo gives up after
    // 32 ms (looking every 2 ms), and a select goes no further. A sensor is
    // selected at most twice a step (read, start); once its start has failed,
    // the next step skips its read.
    constexpr int64_t ResetGiveUpUs = 34000;
    const struct {
        const char* name;
        std::function<void(Rig&)> fault;
        int64_t perSensorUs;
    } cases[] = {
        {"no adapter (no echoes)", [](Rig& r) { owsim::BusFaults f; f.noAdapter = true; r.mem.bus.SetFaults(f); },
         ResetGiveUpUs},
        {"the port vanished", [](Rig& r) { r.mem.vanished = true; }, 0},
        {"no presence", [](Rig& r) { owsim::BusFaults f; f.noPresence = true; r.mem.bus.SetFaults(f); }, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Def> defs;
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i) defs.push_back({names[i], 0x28, uint8_t(i + 1), 200 + i});
        Rig rig(defs);
        ASSERT_TRUE(rig.Open());
        rig.Step();
        rig.Step();
        c.fault(rig);
        for (int step = 0; step < 3; ++step) {
            bool result = false;
            EXPECT_EQ(rig.Step(&result), "");
            EXPECT_TRUE(result) << "the port is still the program's";
            const int selects = step == 0 ? 2 : 1;
            EXPECT_LE(rig.lastStepUs, 5 * selects * c.perSensorUs) << "step " << step;
            for (const char* s : names) {
                EXPECT_EQ(rig.S(s).Flag & FlagError, FlagError) << s;
                EXPECT_EQ(rig.S(s).Termo, 200 + (s[0] - 'A')) << s;
            }
        }
    }
}
}  // namespace
