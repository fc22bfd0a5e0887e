// The bus port watch on the in-memory port: a lost adapter is opened again
// once a tick, quietly, with one message when it goes and one when it is
// back; the operator's openings end the attempts; a silent port is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SimMemoryPort.h"
#include "bus/OWire_Module.h"
#include "bus/PortWatch.h"
#include "bus/Sensor.h"
#include "records/Log.h"

namespace {

class PortWatch : public ::testing::Test {
protected:
    ScratchFolder dir;
    SimMemoryBus mem;

    void SetUp() override
    {
        ProgVar = {};
        ProgVar.LogInfo_FileName = dir / "Log/run.log";
        ProgSetting.Log = {1, 1, 1, 1, 1, 1};
        ResetPortWatch();
        owsim::DeviceSpec d;
        d.rom = owsim::MakeRom(0x28, 0x4242);
        d.tenths = 784;
        ASSERT_TRUE(mem.bus.AddDevice(d));
        SensorParam s;
        s.SN = SimSn(d.rom);
        s.Use = RoleColumn;
        s.Flag = FlagThermometer;
        ProgVar.Sensors.Sensor.push_back(s);
        ProgVar.Sensors.PortID = OpenSensorPort(3);
        ASSERT_TRUE(BusPortOpen());
    }
    void TearDown() override
    {
        ResetPortWatch();
        ProgVar = {};
        ProgSetting.Log = {};
    }

    // One tick as MainTick makes it, for the bus part.
    void Tick()
    {
        PortWatchTick();
        PollStep();
    }
    // Message lines of the log file, without their time stamps.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        std::string text = ReadFileBytes(ProgVar.LogInfo_FileName);
        size_t at = 0;
        while ((at = text.find("]  ", at)) != std::string::npos) {
            const size_t end = text.find("\r\n", at);
            out.push_back(text.substr(at + 3, end - at - 3));
            at = end;
        }
        return out;
    }
    size_t Opens() const { return mem.Of(PortEvent::Open).size(); }
};

TEST_F(PortWatch, ALostAdapterIsOpenedAgainOnceATickUntilItIsBack)
{
    Tick();
    Tick();
    ASSERT_EQ(ProgVar.Sensors.Sensor[0].Termo, 784);
    EXPECT_TRUE(Messages().empty());

    // Unplugged: the device is gone, and opening its name fails (its node is
    // gone, or another program holds it by now).
    mem.vanished = true;
    mem.failOpen = true;
    mem.ClearEvents();
    for (int t = 0; t < 30; ++t) Tick();
    EXPECT_EQ(Opens(), 30u) << "one quiet attempt per tick";
    EXPECT_TRUE(PortWatchReconnecting());
    EXPECT_EQ(ProgVar.Sensors.PortID, 3) << "the fields go on as for a dead port";
    EXPECT_TRUE(BusPortLost());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Потеряна связь с адаптером COM3"});

    mem.vanished = false;
    mem.failOpen = false;
    mem.bus.SetTemperature(owsim::MakeRom(0x28, 0x4242), 801);
    Tick();  // back: opened, conversions started, nothing read yet
    EXPECT_FALSE(BusPortLost());
    EXPECT_FALSE(PortWatchReconnecting());
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 784);
    Tick();
    EXPECT_EQ(ProgVar.Sensors.Sensor[0].Termo, 801) << "readings return within two ticks";
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Потеряна связь с адаптером COM3",
                                                    "Связь с адаптером COM3 восстановлена"}));
    EXPECT_EQ(mem.Of(PortEvent::Open).back().name, "COM3");

    mem.ClearEvents();
    for (int t = 0; t < 3; ++t) Tick();
    EXPECT_EQ(Opens(), 0u) << "no attempts once it is back";
}

TEST_F(PortWatch, TheOperatorsOpeningEndsTheAttempts)
{
    const struct {
        const char* name;
        int choice;     // the port the operator opens while the adapter is away
        bool opens;     // that port opens
        intptr_t portAfter;
    } cases[] = {
        {"another port that opens", 5, true, 5},
        {"the same port, still away", 3, false, 0},
        {"\"Не выбран\"", 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgVar.Sensors.PortID = OpenSensorPort(3);
        mem.vanished = true;
        mem.failOpen = true;
        Tick();
        Tick();
        ASSERT_TRUE(PortWatchReconnecting());
        mem.vanished = false;

        mem.failOpen = !c.opens;
        ProgVar.Sensors.PortID = OpenSensorPort(c.choice);
        mem.ClearEvents();
        mem.failOpen = false;  // the old port would open now
        for (int t = 0; t < 3; ++t) Tick();
        EXPECT_EQ(Opens(), 0u) << "the choice stays in charge";
        EXPECT_FALSE(PortWatchReconnecting());
        EXPECT_EQ(ProgVar.Sensors.PortID, c.portAfter);
    }
}

TEST_F(PortWatch, ASilentPortIsABusFaultNotALostOne)
{
    const struct {
        const char* name;
        std::function<void(int, std::vector<TimedByte>&)> filter;
    } cases[] = {
        {"no echoes", [](int, std::vector<TimedByte>& e) { e.clear(); }},
        {"echoes but no presence", [](int, std::vector<TimedByte>& e) {
             for (TimedByte& b : e) b.byte = 0xF0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mem.filter = c.filter;
        mem.ClearEvents();
        for (int t = 0; t < 5; ++t) Tick();
        EXPECT_EQ(Opens(), 0u);
        EXPECT_FALSE(BusPortLost());
        EXPECT_TRUE(Messages().empty());
        EXPECT_NE(ProgVar.Sensors.Sensor[0].Flag & FlagError, 0) << "the reads fail";
    }
}

TEST_F(PortWatch, TheOperatorLeavingALostPortEndsTheAttemptsUntilTheNextOpening)
{
    // Confirmed while nothing is lost: a later loss is watched all the same.
    EndPortWatchAttempts();
    mem.vanished = true;
    mem.failOpen = true;
    Tick();
    Tick();
    ASSERT_TRUE(PortWatchReconnecting());

    // Left as it is while away: no attempts, no second loss message, the
    // port stays the program's and dead, even once the adapter is back.
    EndPortWatchAttempts();
    EXPECT_FALSE(PortWatchReconnecting());
    mem.ClearEvents();
    for (int t = 0; t < 3; ++t) Tick();
    mem.vanished = false;
    mem.failOpen = false;
    for (int t = 0; t < 3; ++t) Tick();
    EXPECT_EQ(Opens(), 0u);
    EXPECT_FALSE(PortWatchReconnecting());
    EXPECT_EQ(ProgVar.Sensors.PortID, 3);
    EXPECT_TRUE(BusPortLost());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Потеряна связь с адаптером COM3"});

    // Chosen again, then lost again: that loss is the watch's once more.
    ProgVar.Sensors.PortID = OpenSensorPort(3);
    ASSERT_FALSE(BusPortLost());
    Tick();
    mem.vanished = true;
    mem.failOpen = true;
    Tick();
    Tick();
    EXPECT_TRUE(PortWatchReconnecting());
    mem.vanished = false;
    mem.failOpen = false;
    Tick();
    EXPECT_FALSE(BusPortLost());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Потеряна связь с адаптером COM3", "Потеряна связь с адаптером COM3",
                                                    "Связь с адаптером COM3 восстановлена"}));
}

}  // namespace
