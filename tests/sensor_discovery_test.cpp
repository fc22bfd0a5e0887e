// Opening the bus port by number and listing the bus: OpenSensorPort and
// ScanBus on the in-memory port (exact call traces) and on the emulator's pty
// behind a "COM" link in a program folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SimMemoryPort.h"
#include "SimPty.h"
#include "bus/OWire_Module.h"
#include "bus/Sensor.h"
#include "platform/SerialPort.h"

namespace {

constexpr int Port = OW_SensorPortId;

owsim::DeviceSpec Device(const owsim::Rom& rom, int tenths = 250)
{
    owsim::DeviceSpec d;
    d.rom = rom;
    d.tenths = tenths;
    return d;
}

std::vector<owsim::Rom> Roms(const std::vector<OW_SN>& list)
{
    std::vector<owsim::Rom> out;
    for (const OW_SN& sn : list) out.push_back(SimRom(sn));
    return out;
}

std::vector<owsim::Rom> TreeOrder(std::vector<owsim::Rom> roms)
{
    std::sort(roms.begin(), roms.end(),
              [](const owsim::Rom& a, const owsim::Rom& b) { return SimTreeKey(a) < SimTreeKey(b); });
    return roms;
}

std::string Text(const std::vector<owsim::Rom>& roms)
{
    std::string s;
    for (const owsim::Rom& r : roms) s += owsim::RomText(r) + " ";
    return s;
}

class SensorDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgVar.Sensors = {};
        OW_Init();
    }
    void TearDown() override
    {
        OW_CloseAll();
        ProgVar.Sensors = {};
    }
};

// --- OpenSensorPort -------------------------------------------------------

TEST_F(SensorDiscovery, RestartsTheCycleWhateverHappens)
{
    const struct {
        const char* name;
        bool portOpenBefore;
        int number;
        bool failOpen;
        bool opened;
    } cases[] = {
        {"0 without a port", false, 0, false, false},
        {"0 closes the open port", true, 0, false, false},
        {"a port that opens", false, 4, false, true},
        {"a port that opens instead of the open one", true, 4, false, true},
        {"a port that cannot be opened", false, 4, true, false},
        {"a port that cannot be opened, the old one closed anyway", true, 4, true, false},
        {"a negative number is no port", true, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimMemoryBus mem;
        if (c.portOpenBefore) {
            ASSERT_NE(OW_Open("COM2", Port), 0);
        }
        ProgVar.Sensors.Flags = 0;
        ProgVar.Sensors.CurrentSensor = 3;
        mem.failOpen = c.failOpen;
        mem.ClearEvents();

        const intptr_t result = OpenSensorPort(c.number);
        EXPECT_EQ(result, c.opened ? c.number : 0) << "the number of the port opened";
        EXPECT_EQ(OW_CheckPort(Port), c.opened) << "only the new port may be open afterwards";
        EXPECT_EQ(ProgVar.Sensors.Flags & RestartCycle, RestartCycle);
        EXPECT_EQ(ProgVar.Sensors.CurrentSensor, 0);

        const auto opens = mem.Of(PortEvent::Open);
        if (c.number > 0) {
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].name, "COM" + std::to_string(c.number));
        } else {
            EXPECT_TRUE(opens.empty()) << "port number 0 opens nothing";
        }
        if (c.portOpenBefore) {
            // The old port goes first, its lines dropped before it is closed.
            ASSERT_GE(mem.events.size(), 3u);
            EXPECT_EQ(mem.events[0].kind, PortEvent::Dtr);
            EXPECT_EQ(mem.events[0].value, 0);
            EXPECT_EQ(mem.events[1].kind, PortEvent::Rts);
            EXPECT_EQ(mem.events[1].value, 0);
            EXPECT_EQ(mem.events[2].kind, PortEvent::Close);
        }
    }
}

TEST_F(SensorDiscovery, PortNumberInDecimalWithoutLeadingZeros)
{
    for (int n : {1, 9, 10, 42, 255}) {
        SimMemoryBus mem;
        ASSERT_NE(OpenSensorPort(n), 0);
        ASSERT_EQ(mem.Of(PortEvent::Open).size(), 1u);
        EXPECT_EQ(mem.Of(PortEvent::Open)[0].name, "COM" + std::to_string(n));
    }
}

// The port's state as the display, the reconnect and the alarms ask it:
// PortID holds the open port's number (no address), and a port whose device
// went away is open but lost.
TEST_F(SensorDiscovery, PortStateOpenLostAndClosed)
{
    SimMemoryBus mem;
    EXPECT_FALSE(BusPortOpen());
    EXPECT_FALSE(BusPortLost());
    ProgVar.Sensors.PortID = OpenSensorPort(7);
    EXPECT_EQ(ProgVar.Sensors.PortID, 7);
    EXPECT_TRUE(BusPortOpen());
    EXPECT_FALSE(BusPortLost());

    mem.vanished = true;  // unplugged: the next exchange finds it gone
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_TRUE(BusPortOpen()) << "still the program's port until it is reopened";
    EXPECT_TRUE(BusPortLost());

    mem.vanished = false;
    ProgVar.Sensors.PortID = OpenSensorPort(7);
    EXPECT_TRUE(BusPortOpen());
    EXPECT_FALSE(BusPortLost()) << "reopened: a new device";

    ProgVar.Sensors.PortID = OpenSensorPort(0);
    EXPECT_FALSE(BusPortOpen());
    EXPECT_FALSE(BusPortLost()) << "no port is not a dead port";
}

TEST_F(SensorDiscovery, TheBusPortIsPortId2)
{
    SimMemoryBus mem;
    ASSERT_NE(OpenSensorPort(1), 0);
    EXPECT_TRUE(OW_CheckPort(Port));
    EXPECT_FALSE(OW_CheckPort(1));
    EXPECT_TRUE(OW_Close(Port));
    EXPECT_FALSE(OW_CheckPort(Port));
}

// On the real serial layer: "COM" + n is the program folder's COMn link.
std::string linkFolder;
std::string LinkFolder() { return linkFolder; }

TEST_F(SensorDiscovery, OpensTheComLinkOfTheProgramFolderAndScansThroughIt)
{
    const owsim::Rom a = owsim::MakeRom(0x28, 0x0102030405), b = owsim::MakeRom(0x10, 0xAABBCC), c = owsim::MakeRom(0x22, 7);
    SimPty sim(owsim::RomText(a) + " 251\n" + owsim::RomText(b) + " -55\n" + owsim::RomText(c) + "\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    linkFolder = sim.ProgramFolderWithCom(4);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // A dangling link names a port that is gone: the open fails, no fallback.
    std::filesystem::create_symlink(linkFolder + "nothing-here", linkFolder + "COM6");
    SetPortFolderSource(LinkFolder);

    const intptr_t id = OpenSensorPort(4);
    EXPECT_NE(id, 0);
    EXPECT_EQ(sim.Server().HostBaud(), 115200);
    std::vector<OW_SN> list(1);
    ScanBus(list);
    EXPECT_EQ(Text(Roms(list)), Text(TreeOrder({a, b, c}))) << "every sound code, other families too";
    EXPECT_EQ(OW_LastError, OW_ErrLastDevice);

    EXPECT_EQ(OpenSensorPort(6), 0);
    EXPECT_FALSE(OW_CheckPort(Port)) << "COM4 was closed before COM6 was tried";
    ScanBus(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    SetPortFolderSource(nullptr);
}

// --- ScanBus --------------------------------------------------------------

TEST_F(SensorDiscovery, ScanDropsBadCodesAndKeepsSearchOrder)
{
    const owsim::Rom good1 = owsim::MakeRom(0x28, 0x111111), good2 = owsim::MakeRom(0x10, 0x222222),
                     good3 = owsim::MakeRom(0x28, 0x333333);
    owsim::Rom badCrc = owsim::MakeRom(0x28, 0x444444);
    badCrc[7] ^= 0x5A;
    // All zero: its CRC is right, but ID 0 is no sensor. It is what a line
    // held low reads, and the search meets it first (the 0 branch at every
    // position), so it ends the listing.
    const owsim::Rom zero{};
    const struct {
        const char* name;
        std::vector<owsim::Rom> bus;
        std::vector<owsim::Rom> kept;
        int searches;
        int error;
    } cases[] = {
        {"empty bus", {}, {}, 1, OW_ErrNoPresence},
        {"three sound codes", {good1, good2, good3}, {good1, good2, good3}, 3, OW_ErrLastDevice},
        {"a wrong ROM CRC is skipped, the search goes on", {good1, badCrc, good2}, {good1, good2}, 3, OW_ErrLastDevice},
        {"an all-zero code ends the listing", {zero, good3}, {}, 1, OW_ErrNone},
        {"an all-zero code with a wrong ROM CRC beside it", {badCrc, zero, good1}, {}, 1, OW_ErrNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimMemoryBus mem;
        for (const owsim::Rom& r : c.bus) ASSERT_TRUE(mem.bus.AddDevice(Device(r)));
        ASSERT_NE(OpenSensorPort(1), 0);
        mem.bus.ClearLog();
        std::vector<OW_SN> list(3);  // stale contents go
        ScanBus(list);
        EXPECT_EQ(Text(Roms(list)), Text(TreeOrder(c.kept)));
        EXPECT_EQ(OW_LastError, c.error);
        EXPECT_EQ(mem.bus.GetCounters().resets, c.searches) << "one reset per search pass";
    }
}

TEST_F(SensorDiscovery, ALineHeldLowEndsTheListingAfterItsFirstPass)
{
    // As the operator meets it: the port through its COM link on the
    // emulator, the line held low (a short, ringing on a long cable) while
    // the sensors window's search runs. Every bit and its complement read 0.
    const owsim::Rom a = owsim::MakeRom(0x28, 0x0A0B0C), b = owsim::MakeRom(0x10, 0x0D0E0F);
    SimPty sim(owsim::RomText(a) + " 251\n" + owsim::RomText(b) + " 784\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    linkFolder = sim.ProgramFolderWithCom(3);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    SetPortFolderSource(LinkFolder);
    ASSERT_NE(OpenSensorPort(3), 0);
    std::vector<OW_SN> list;
    ScanBus(list);
    ASSERT_EQ(Text(Roms(list)), Text(TreeOrder({a, b})));

    ASSERT_EQ(sim.Command("fault holdlow on"), "ok");
    sim.Bus().ClearLog();
    ScanBus(list);
    EXPECT_TRUE(list.empty()) << Text(Roms(list));
    const owsim::Counters held = sim.Bus().GetCounters();
    EXPECT_EQ(held.resets, 1) << "one search pass";
    EXPECT_EQ(held.slots, 8 + 3 * 64) << "the command byte and three slots per bit position, once";

    ASSERT_EQ(sim.Command("fault holdlow off"), "ok");
    ScanBus(list);
    EXPECT_EQ(Text(Roms(list)), Text(TreeOrder({a, b}))) << "the line released, the search finds both again";
    SetPortFolderSource(nullptr);
}

TEST_F(SensorDiscovery, ScanKeepsTheCodesFoundBeforeAnError)
{
    enum Fault { AllOnes, NoEchoes, NoPresence };
    const struct {
        const char* name;
        Fault fault;
        size_t after;  // devices found before the fault strikes
        int error;
    } cases[] = {
        {"bit and complement both 1", AllOnes, 2, OW_ErrSearchBits},
        {"the adapter stops echoing", NoEchoes, 2, OW_ErrExchange},
        {"nobody answers the reset", NoPresence, 1, OW_ErrNoPresence},
        {"an error before the first device", AllOnes, 0, OW_ErrSearchBits},
    };
    const std::vector<owsim::Rom> bus = {owsim::MakeRom(0x28, 0xA1), owsim::MakeRom(0x28, 0xB2),
                                         owsim::MakeRom(0x10, 0xC3), owsim::MakeRom(0x28, 0xD4)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimMemoryBus mem;
        for (const owsim::Rom& r : bus) mem.bus.AddDevice(Device(r));
        ASSERT_NE(OpenSensorPort(1), 0);
        mem.bus.ClearLog();
        // The fault strikes from the first write after the device found
        // last: the log says "found" during the write of its last slot.
        size_t foundBefore = 0;
        mem.filter = [&](int, std::vector<TimedByte>& echoes) {
            const size_t before = foundBefore;
            foundBefore = 0;
            for (const std::string& line : mem.bus.Log())
                if (line.find("search found") != std::string::npos) ++foundBefore;
            if (before < c.after) return;
            switch (c.fault) {
            case AllOnes:  // read slots read 1; the reset (presence) and write-0 slots keep what the host holds low
                for (TimedByte& e : echoes)
                    if (e.byte & 0x0F) e.byte = 0xFF;
                break;
            case NoEchoes: echoes.clear(); break;
            case NoPresence: for (TimedByte& e : echoes) e.byte = 0xF0; break;
            }
        };
        std::vector<OW_SN> list;
        ScanBus(list);
        const std::vector<owsim::Rom> first = TreeOrder(bus);
        EXPECT_EQ(Text(Roms(list)), Text({first.begin(), first.begin() + long(c.after)}));
        EXPECT_EQ(OW_LastError, c.error);
    }
}

TEST_F(SensorDiscovery, ScanOnAClosedPortReturnsAtOnceEmpty)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(owsim::MakeRom(0x28, 1)));
    std::vector<OW_SN> list(2);
    ScanBus(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
}

}  // namespace
