// The output layer without a device of the machine: the byte the pin table
// gives, the tick's safe-state step, when the layer writes (a double device
// on a simulated clock), and Control.ini's reading rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "control/ControlSettings.h"
#include "control/OutputLayer.h"
#include "control/SafeState.h"
#include "records/Log.h"
#include "records/Settings.h"

namespace {

using Pins = uint8_t[LptFunctionCount];

// The index goes straight into on[], so it must be one of the Lpt function numbers. A fresh
// FunctionStates has everything off: the byte test below expects 0 from one.
FunctionStates Only(int function)
{
    FunctionStates s;
    s.on[function] = true;
    return s;
}

FunctionStates All()
{
    FunctionStates s;
    for (bool& on : s.on) on = true;
    return s;
}

TEST(OutputByte, EachFunctionAloneOnTheDefaultAndAPermutedTable)
{
    // A table is indexed by function and holds output numbers counted from 1; output n is bit n -
    // 1 of the byte. In the permuted table LptPulse (index 0) has output 8, so 0x80, and
    // LptRectification (index 1) has output 3, so 0x04. Only LptDistillation has the same output
    // in both tables, so code that ignored the table would fail on the others.
    const Pins defaults = {1, 2, 3, 4, 5, 6, 7, 8};
    const Pins permuted = {8, 3, 1, 7, 2, 6, 4, 5};
    struct {
        int function;
        uint8_t byDefault, byPermuted;
    } cases[] = {
        {LptPulse, 0x01, 0x80},        {LptRectification, 0x02, 0x04}, {LptValveHeads, 0x04, 0x01},
        {LptValveSpirit, 0x08, 0x40},  {LptValveTails, 0x10, 0x02},    {LptDistillation, 0x20, 0x20},
        {LptWashHigh, 0x40, 0x08},     {LptWashLow, 0x80, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(OutputByte(Only(c.function), defaults), c.byDefault);
        EXPECT_EQ(OutputByte(Only(c.function), permuted), c.byPermuted);
    }
    EXPECT_EQ(OutputByte(FunctionStates{}, defaults), 0);
    EXPECT_EQ(OutputByte(All(), permuted), 0xFF);
    // The bits of functions that are on together are joined: output 3 gives 0x04 and output 7
    // gives 0x40, together 0x44.
    FunctionStates heat;
    heat.on[LptRectification] = heat.on[LptValveSpirit] = true;
    EXPECT_EQ(OutputByte(heat, permuted), 0x44);
}

TEST(OutputByte, ATableThatSharesAnOutputSwitchesNothing)
{
    // A number outside 1 to 8 takes out just its own function, but two functions on one real
    // output make the whole byte 0, the others included. In the last row outputs 3 to 7 remain:
    // 0x04 + 0x08 + 0x10 + 0x20 + 0x40 = 0x7C.
    struct {
        const char* name;
        Pins pins;
        uint8_t allOn;
    } cases[] = {
        {"pulse and heater on output 2", {2, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"all on output 1", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"a number past 8: that function has no output", {1, 2, 3, 4, 5, 6, 7, 9}, 0x7F},
        {"0: no output", {0, 2, 3, 4, 5, 6, 7, 8}, 0xFE},
        {"two functions without an output share nothing", {0, 0, 3, 4, 5, 6, 7, 200}, 0x7C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutputByte(All(), c.pins), c.allOn);
        // With every function on, a byte of 0 in these rows means the table was refused, so the
        // same column also gives the expected answer of PinTableUsable.
        EXPECT_EQ(PinTableUsable(c.pins), c.allOn != 0);
    }
}

TEST(ControlStep, ThePulseChangesEveryTickAndStopsOnAnEmergency)
{
    ControlModel m;
    const bool levels[] = {true, false, true, false};
    for (bool level : levels) EXPECT_EQ(ControlStep(m, false).on[LptPulse], level);
    m.pulse = true;
    // Two emergency steps in a row are needed: a pulse that went on alternating would be true in
    // one of them.
    EXPECT_FALSE(ControlStep(m, true).on[LptPulse]);
    EXPECT_FALSE(ControlStep(m, true).on[LptPulse]) << "no pulse while the emergency lasts";
    EXPECT_TRUE(ControlStep(m, false).on[LptPulse]) << "it goes on when the emergency is over";
}

TEST(ControlStep, AnEmergencyTakesTheStillsFunctionsOffUntilTheyAreStartedAgain)
{
    ControlModel m;
    for (bool& on : m.run) on = true;
    const FunctionStates before = ControlStep(m, false);
    // The loop starts at 1 because index 0 is LptPulse, which alternates by its own rule whatever
    // the run flags say.
    for (int f = 1; f < LptFunctionCount; ++f) EXPECT_TRUE(before.on[f]) << f;

    // The emergency must leave its mark in the model and not just mask this one result: the next
    // step without it still has the still's functions off, until a run flag is set again. The two
    // wash functions run on through it.
    const FunctionStates during = ControlStep(m, true);
    struct {
        int function;
        bool stays;
    } cases[] = {{LptPulse, false},       {LptRectification, false}, {LptValveHeads, false}, {LptValveSpirit, false},
                 {LptValveTails, false},  {LptDistillation, false},  {LptWashHigh, true},    {LptWashLow, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // The pulse also goes off in an emergency but is not a still function, since it comes back
        // by itself afterwards; hence the extra condition.
        EXPECT_EQ(IsStillFunction(c.function), !c.stays && c.function != LptPulse);
        EXPECT_EQ(during.on[c.function], c.stays);
    }
    // Over: the still's functions stay off, nothing turns them on again.
    const FunctionStates after = ControlStep(m, false);
    for (int f = 1; f < LptFunctionCount; ++f) EXPECT_EQ(after.on[f], !IsStillFunction(f)) << f;
    m.run[LptDistillation] = true;  // the operator starts again
    EXPECT_TRUE(ControlStep(m, false).on[LptDistillation]);
}

// A device that records what it is given and fails on demand.
struct DoubleDevice final : OutputDevice {
    struct Written {
        uint8_t state, changed;
    };
    // The layer owns the device and may drop it, so the record and the switches live in the
    // fixture and are reached by pointer. Several doubles can share them.
    std::vector<Written>* writes;
    std::vector<std::string>* opens;  // "ok" or "fail"
    bool* failOpen;
    bool* failWrite;
    // Bit n - 1 set means the device has output n; 0xFF is all eight.
    uint8_t outputs = 0xFF;
    bool open = false, lost = false;

    DoubleDevice(std::vector<Written>* w, std::vector<std::string>* o, bool* fo, bool* fw)
        : writes(w), opens(o), failOpen(fo), failWrite(fw)
    {
    }
    std::string Name() const override { return "Тест"; }
    bool Open(std::string& reason) override
    {
        // The attempt is noted whatever its outcome, so the size of opens is the number of
        // attempts.
        opens->push_back(*failOpen ? "fail" : "ok");
        if (*failOpen) {
            reason = "нет его";
            return false;
        }
        open = true;
        lost = false;
        return true;
    }
    void Close() override { open = lost = false; }
    bool IsOpen() const override { return open; }
    // A failed write sets lost but leaves open true. From then on every write is refused, even
    // with failWrite cleared, until an Open succeeds. Refused writes are not recorded, so the
    // record holds only what the device took.
    bool Write(uint8_t state, uint8_t changed, uint8_t) override
    {
        if (!open || lost) return false;
        if (*failWrite) {
            lost = true;
            return false;
        }
        writes->push_back({state, changed});
        return true;
    }
    bool Lost() const override { return lost; }
    uint8_t Outputs() const override { return outputs; }
    FatalOffWrite OffWrite(uint8_t) const override { return {}; }
};

class LayerTest : public ::testing::Test {
protected:
    std::vector<DoubleDevice::Written> writes;
    std::vector<std::string> opens, messages;
    bool failOpen = false, failWrite = false;
    // Declared last and so destroyed first: the message callback and the devices the layer holds
    // point into the members above, which must outlive it.
    OutputLayer layer{[this](const std::string& text, uint8_t) { messages.push_back(text); }};

    std::unique_ptr<DoubleDevice> Device() { return std::make_unique<DoubleDevice>(&writes, &opens, &failOpen, &failWrite); }
    // Each entry is state/changed in hex: state 0x01 with every output marked changed reads "01/FF
    // ". The record is emptied, so a call shows only what was written since the one before.
    std::string Writes()
    {
        std::string s;
        char text[16];
        for (const auto& w : writes) {
            std::snprintf(text, sizeof text, "%02X/%02X ", w.state, w.changed);
            s += text;
        }
        writes.clear();
        return s;
    }
};

TEST_F(LayerTest, WritesAtStartOnChangeAndOnceASecond)
{
    layer.Choose(Device(), 0);
    EXPECT_EQ(Writes(), "00/FF ") << "every output off first, all of them";
    // A tick every second, the states of a table: what each one writes.
    struct {
        int64_t ms;
        uint8_t state;
        const char* writes;
    } ticks[] = {
        {100, 0x00, ""},           // same state, refresh not due
        {950, 0x00, "00/FF "},     // refresh: a second after the last write, less the slack
        {1000, 0x01, "01/01 "},    // a change: only the changed output
        {1400, 0x01, ""},          //
        {1600, 0x03, "03/02 "},    //
        {1700, 0x02, "02/01 "},    //
        {2600, 0x02, "02/FF "},    // refresh from the last write
        {2650, 0x02, ""},          //
        {3650, 0x02, "02/FF "},    //
    };
    // A partial write restarts the refresh clock too: after the change at 1700 the refresh comes
    // at 2600, 900 ms later, which is within the slack. A mask of FF tells a refresh from a
    // change.
    for (const auto& t : ticks) {
        layer.Put(t.state, t.ms);
        EXPECT_EQ(Writes(), t.writes) << "at " << t.ms << " ms";
        EXPECT_EQ(layer.State(), t.state);
    }
    layer.Shut();
    EXPECT_EQ(Writes(), "00/FF ") << "exit";
    EXPECT_TRUE(messages.empty());
}

TEST_F(LayerTest, ChoosingAnewPutsEveryOutputOffOnTheOldAndTheNewDevice)
{
    layer.Choose(Device(), 0);
    // Against all off the changed mask equals the new state: 0x23 switches outputs 1, 2 and 6.
    layer.Put(0x23, 10);
    EXPECT_EQ(Writes(), "00/FF 23/23 ");
    // Both doubles write into the same record, so the two entries are one from each. The new
    // device does not inherit 0x23.
    layer.Choose(Device(), 20);
    EXPECT_EQ(Writes(), "00/FF 00/FF ") << "the old device off, then the new one";
    EXPECT_EQ(layer.State(), 0);
    layer.Choose(nullptr, 30);
    EXPECT_EQ(Writes(), "00/FF ");
    layer.Put(0x05, 40);
    EXPECT_EQ(layer.State(), 0x05) << "kept and shown without a device";
    EXPECT_EQ(Writes(), "");
}

TEST_F(LayerTest, ADeviceThatCannotBeOpenedIsSaidOnceAndTriedOnceASecond)
{
    failOpen = true;
    layer.Choose(Device(), 0);
    ASSERT_EQ(messages, std::vector<std::string>{"Не удалось открыть устройство вывода Тест: нет его"});
    EXPECT_FALSE(layer.DeviceAnswers());
    // 500 and 1500 come too early, 500 and 550 ms after the last attempt; 950 and 1900 are let
    // through by the slack.
    const int64_t ticks[] = {500, 950, 1500, 1900, 2900};
    for (int64_t ms : ticks) layer.Put(0x01, ms);
    EXPECT_EQ(opens, (std::vector<std::string>{"fail", "fail", "fail", "fail"})) << "at 0, 950, 1900, 2900 ms";
    EXPECT_EQ(messages.size(), 1u) << "quietly";
    EXPECT_EQ(Writes(), "");
    failOpen = false;
    layer.Put(0x01, 3900);
    EXPECT_TRUE(layer.DeviceAnswers());
    EXPECT_EQ(Writes(), "01/FF ") << "the current state at once, all of it";
    // A device that never worked is reported as opened; one that was lost gets the other text,
    // that the link is restored.
    EXPECT_EQ(messages.back(), "Устройство вывода Тест открыто");
}

TEST_F(LayerTest, ADeviceLostWhileRunningIsSaidOnceAndGetsTheStateWhenBack)
{
    layer.Choose(Device(), 0);
    // A full second after Choose the refresh is due as well, so the change goes out with mask FF
    // and not 01.
    layer.Put(0x01, 1000);
    EXPECT_EQ(Writes(), "00/FF 01/FF ");
    failWrite = true;
    layer.Put(0x03, 1200);
    EXPECT_EQ(messages, std::vector<std::string>{"Потеряна связь с устройством вывода Тест"});
    EXPECT_FALSE(layer.DeviceAnswers());
    // The double stays lost until it is opened again, so from here failOpen alone keeps it away.
    failOpen = true;
    failWrite = false;
    // The ticks fall at 1300, 1800, 2300 and so on, so after the loss at 1200 the retries land on
    // 2300, 3300, 4300 and 5300. The first open is the one in Choose.
    for (int64_t ms = 1300; ms <= 5300; ms += 500) layer.Put(0x03, ms);
    EXPECT_EQ(opens.size(), 1u + 4u) << "one attempt a second: 2200, 3200, 4200, 5200";
    EXPECT_EQ(messages.size(), 1u) << "quietly";
    failOpen = false;
    layer.Put(0x02, 6200);
    EXPECT_EQ(Writes(), "02/FF ");
    EXPECT_EQ(messages.back(), "Связь с устройством вывода Тест восстановлена");
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(LayerTest, ADeviceThatOpensButTakesNothingIsSaidOnce)
{
    failWrite = true;
    // Open succeeds but the first write, all off, fails, so the loss is reported here. Each of the
    // five ticks then opens and fails again, 1 + 5 = 6 attempts. Only a write that succeeds counts
    // as being back, otherwise every tick would give two messages.
    layer.Choose(Device(), 0);
    for (int64_t ms = 1000; ms <= 5000; ms += 1000) layer.Put(0x01, ms);
    EXPECT_EQ(opens.size(), 6u) << "opened again once a second";
    EXPECT_EQ(messages, std::vector<std::string>{"Потеряна связь с устройством вывода Тест"})
        << "neither back nor lost again each second";
    failWrite = false;
    layer.Put(0x01, 6000);
    EXPECT_EQ(Writes(), "01/FF ");
    EXPECT_EQ(messages.back(), "Связь с устройством вывода Тест восстановлена");
}

TEST_F(LayerTest, AnOutputTheDeviceLacksStaysOffAndIsSaidOnce)
{
    auto d = Device();
    // Set before the device is moved into the layer, which owns it from then on.
    d->outputs = 0x0F;  // four relays
    layer.Choose(std::move(d), 0);
    layer.SetOutputLabel([](int n) { return "Выход " + std::to_string(n) + " (Дистиляция)"; });
    // 0x41 asks for outputs 1 and 7; 0x41 & 0x0F leaves 0x01. The label callback gets the number
    // counted from 1, so bit 6 is output 7.
    layer.Put(0x41, 100);
    EXPECT_EQ(Writes(), "00/FF 01/01 ");
    EXPECT_EQ(layer.State(), 0x01) << "nothing pretends output 7 is on";
    layer.Put(0x41, 200);
    // The requested state changes, but output 7 has already been reported, so no second message
    // comes.
    layer.Put(0x40, 300);
    EXPECT_EQ(messages, std::vector<std::string>{"Выход 7 (Дистиляция) не включён: на плате Тест только 4 реле"});
}

// --- Control.ini -----------------------------------------------------------

TEST(ControlText, ValuesAndTheirDefaults)
{
    // A missing key takes its default silently; a key with a bad value takes it too but is also
    // listed, as group and key. An empty want stands for no device, port 1 and 8 relays.
    struct {
        const char* name;
        const char* text;
        OutputSettings want;
        std::vector<std::string> bad;
    } cases[] = {
        {"missing file", "", {}, {}},
        {"the relay board", "[Output]\r\nDevice = 2\r\nPort = 12\r\nRelays = 4\r\n", {OutputKind::UsbRelay, 12, 4}, {}},
        {"the parallel port, names in any case", "[output]\r\ndevice=1\r\n", {OutputKind::Parallel, 1, 8}, {}},
        {"each bad value: its default, the others kept",
         "[Output]\r\nDevice = 3\r\nPort = 2\r\nRelays = 9\r\n",
         {OutputKind::None, 2, 8},
         {"[Output] Device", "[Output] Relays"}},
        {"no port 0, no sign, no text", "[Output]\r\nDevice = 2\r\nPort = 0\r\nRelays = -4\r\n",
         {OutputKind::UsbRelay, 1, 8}, {"[Output] Port", "[Output] Relays"}},
        {"nothing after the digits", "[Output]\r\nDevice = 2x\r\nPort = 256\r\nRelays = \r\n", {},
         {"[Output] Device", "[Output] Port", "[Output] Relays"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bad;
        EXPECT_EQ(ReadControlText(c.text, &bad).Output, c.want);
        EXPECT_EQ(bad, c.bad);
    }
    ControlSettingsRecord r;
    r.Output = {OutputKind::UsbRelay, 3, 2};
    r.Run = {5, 20, 4};
    // The text starts with a UTF-8 byte order mark and an empty line, and the reader has to get
    // past both for the round trip below.
    EXPECT_EQ(WriteControlText(r), "\xEF\xBB\xBF\r\n[Output]\r\nDevice = 2\r\nPort = 3\r\nRelays = 2\r\n"
                                   "[Run]\r\nMargin = 5\r\nPeriod = 20\r\nClosings = 4\r\n");
    EXPECT_EQ(ReadControlText(WriteControlText(r), nullptr).Output, r.Output);
    EXPECT_EQ(ReadControlText(WriteControlText(r), nullptr).Run, r.Run);
}

TEST(ControlText, TheRunsGroupAndItsDefaults)
{
    // Margin is a whole number of tenths of a degree, so the default 2 is 0.2 degrees. Each value
    // is judged alone: 51 is refused where 50 passes, and a bad Period leaves Margin and Closings
    // as read.
    struct {
        const char* name;
        const char* text;
        RunSettings want;
        std::vector<std::string> bad;
    } cases[] = {
        {"missing group: 0.2 degrees, 10 s, three closings", "[Output]\r\nDevice = 1\r\n", {2, 10, 3}, {}},
        {"all three set", "[Run]\r\nMargin = 4\r\nPeriod = 30\r\nClosings = 5\r\n", {4, 30, 5}, {}},
        {"the edges", "[run]\r\nmargin=50\r\nperiod=1\r\nclosings=20\r\n", {50, 1, 20}, {}},
        {"zero of each is bad", "[Run]\r\nMargin = 0\r\nPeriod = 0\r\nClosings = 0\r\n", {2, 10, 3},
         {"[Run] Margin", "[Run] Period", "[Run] Closings"}},
        {"past the top, a fraction, a sign", "[Run]\r\nMargin = 51\r\nPeriod = 1.5\r\nClosings = -3\r\n",
         {2, 10, 3}, {"[Run] Margin", "[Run] Period", "[Run] Closings"}},
        {"one bad: the others kept", "[Run]\r\nMargin = 3\r\nPeriod = 121\r\nClosings = 2\r\n", {3, 10, 2},
         {"[Run] Period"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bad;
        EXPECT_EQ(ReadControlText(c.text, &bad).Run, c.want);
        EXPECT_EQ(bad, c.bad);
    }
}

TEST(ControlFile, BadValuesGiveOneWarningEachAndTheFileStaysAsItIs)
{
    ScratchFolder dir(true);
    ProgVar = {};
    // The log's path and switches must be set before loading, because the warnings are read back
    // from that file.
    ProgVar.LogInfo_FileName = dir / "Log/run.log";
    ProgSetting.Log = {1, 1, 1, 1, 1, 1};
    const std::string text =
        "[Output]\r\nDevice = relay\r\nPort = 5\r\nRelays = 0\r\n[Run]\r\nOther = 1\r\nMargin = 0.2\r\nPeriod = 15\r\n";
    WriteFileBytes(ControlFileName, text);
    LoadControlSettings();
    EXPECT_EQ(ControlSettings.Output, (OutputSettings{OutputKind::None, 5, 8}));
    const std::string log = ReadFileBytes(ProgVar.LogInfo_FileName);
    const std::string warn = "Файл Control.ini: недопустимое значение ";
    const std::string tail = ", взято значение по умолчанию";
    EXPECT_NE(log.find(warn + "[Output] Device" + tail), std::string::npos) << log;
    EXPECT_NE(log.find(warn + "[Output] Relays" + tail), std::string::npos) << log;
    EXPECT_NE(log.find(warn + "[Run] Margin" + tail), std::string::npos) << log;
    // Margin = 0.2 is refused as a fraction and becomes 2, Period is kept, and the absent Closings
    // becomes 3 without a warning.
    EXPECT_EQ(ControlSettings.Run, (RunSettings{2, 15, 3}));
    size_t lines = 0;
    for (size_t at = log.find(warn); at != std::string::npos; at = log.find(warn, at + 1)) ++lines;
    // Three bad values, three warnings: the unknown key Other and the missing Closings add none.
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(ReadFileBytes(ControlFileName), text) << "reading writes nothing";

    ControlSettings.Output.Device = OutputKind::UsbRelay;
    ASSERT_TRUE(SaveControlSettings());
    LoadControlSettings();
    // Port 5 and the default of 8 relays come back from the file, so saving wrote the whole record
    // and not only the changed Device.
    EXPECT_EQ(ControlSettings.Output, (OutputSettings{OutputKind::UsbRelay, 5, 8}));
    // These are globals shared by all tests in the program, so they are put back to their
    // defaults.
    ControlSettings = {};
    ProgVar = {};
    ProgSetting.Log = {};
}

}  // namespace
