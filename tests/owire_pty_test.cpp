// The driver on the real POSIX serial layer, talking to the emulator over a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sys/stat.h>

#include "SimMemoryPort.h"
#include "SimPty.h"
#include "bus/OWire_Module.h"

namespace {

// Checks the driver's calls against what an emulated bus saw and answered. A bus test describes
// its devices as text, starts a SimPty with it, opens the driver on the emulator's path, and
// changes devices or provokes faults with text commands. Outcomes are read from the return value,
// from OW_LastError and from the emulator's counters. The tests share one port number and the
// driver's global search state, so loops over several buses close the port before the next one is
// opened. The naming tests need no emulator and check how COM names become device paths.
constexpr int Port = OW_SensorPortId;

// One device per line, so a bus of several is described by joining the results. Temperatures are
// in tenths of a degree: the default 250 is 25.0.
std::string Line(const owsim::Rom& rom, int tenths = 250) { return owsim::RomText(rom) + " " + std::to_string(tenths) + "\n"; }

// Every code of a search, until it fails; the error it ended with.
std::vector<owsim::Rom> SearchAll(int* endError)
{
    std::vector<owsim::Rom> found;
    OW_SearchReset();
    OW_SN code;
    // The limit of 100 ends a search that would never finish; the largest bus searched here has 20
    // devices. The error is copied right after the failing call, before another driver call can
    // change it.
    while (OW_SearchNext(&code, Port) && found.size() < 100)
        found.push_back(SimRom(code));
    *endError = OW_LastError;
    return found;
}

// Gives the order a search must report: bits are compared as they travel, lowest bit of the first
// byte first, and the 0 branch is taken before the 1 branch.
std::vector<owsim::Rom> TreeOrder(std::vector<owsim::Rom> roms)
{
    std::sort(roms.begin(), roms.end(),
              [](const owsim::Rom& a, const owsim::Rom& b) { return SimTreeKey(a) < SimTreeKey(b); });
    return roms;
}

std::vector<owsim::Rom> RandomRoms(int count, unsigned seed)
{
    // The fixed seed gives a run the same codes each time, so a failing bus can be reproduced.
    std::mt19937_64 rng(seed);
    std::vector<owsim::Rom> roms;
    while (int(roms.size()) < count) {
        // The mask keeps 48 bits, the six serial bytes that sit between the family code and the
        // CRC.
        owsim::Rom r = owsim::MakeRom(rng() & 1 ? 0x28 : 0x10, rng() & 0xFFFFFFFFFFFFull);
        // A repeated code is drawn again: two identical devices answer as one, and the search
        // could not return as many codes as the list holds.
        if (std::find(roms.begin(), roms.end(), r) == roms.end())
            roms.push_back(r);
    }
    return roms;
}

// TearDown also runs after a failed ASSERT has left the test body, so a port left open does not
// reach the next test. By then the test's local SimPty is already destroyed, so OW_CloseAll has to
// cope with a port whose other end is gone.
class OWirePty : public ::testing::Test {
protected:
    void SetUp() override { OW_Init(); }
    void TearDown() override { OW_CloseAll(); }
};

TEST_F(OWirePty, OpenAndCloseDriveTheLinesInOrder)
{
    SimPty sim(Line(owsim::MakeRom(0x28, 1)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // Must exist before OW_Open, or the opening events checked below would be missed.
    SimRecordingPorts rec;
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    EXPECT_EQ(sim.Server().HostBaud(), 115200);
    // An ASSERT, because the next lines index events 0 to 3 and would read past the end of a
    // shorter list.
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[0].kind, PortEvent::Open);
    EXPECT_TRUE(rec.events[0].result);
    // The driver asks for low latency; a pty refuses, and the open goes on.
    EXPECT_EQ(rec.events[1].kind, PortEvent::LowLatency);
    EXPECT_FALSE(rec.events[1].result);
    EXPECT_EQ(rec.events[2].kind, PortEvent::Dtr);
    EXPECT_EQ(rec.events[2].value, 1);
    EXPECT_TRUE(rec.events[2].result);  // a pty has no modem lines: tolerated
    EXPECT_EQ(rec.events[3].kind, PortEvent::Rts);
    EXPECT_EQ(rec.events[3].value, 1);
    EXPECT_EQ(rec.Of(PortEvent::Write).size(), 8u);  // the idle slots

    // Speed changes leave the modem lines alone.
    rec.events.clear();
    EXPECT_TRUE(OW_Reset(Port));
    // One change to the reset speed and one back to 115200.
    EXPECT_EQ(rec.Of(PortEvent::Baud).size(), 2u);
    EXPECT_TRUE(rec.Of(PortEvent::Dtr).empty());
    EXPECT_TRUE(rec.Of(PortEvent::Rts).empty());

    rec.events.clear();
    EXPECT_TRUE(OW_Close(Port));
    // The exact count matters as well as the order: both lines are lowered while the port is still
    // open, and nothing follows the close.
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[0].kind, PortEvent::Dtr);
    EXPECT_EQ(rec.events[0].value, 0);
    EXPECT_EQ(rec.events[1].kind, PortEvent::Rts);
    EXPECT_EQ(rec.events[1].value, 0);
    EXPECT_EQ(rec.events[2].kind, PortEvent::Close);
    // Closed for real: the port opens again (the exclusive flag was released).
    EXPECT_NE(OW_Open(sim.Path().c_str(), Port), 0);
}

TEST_F(OWirePty, OpenOfAMissingDeviceIsError1)
{
    SimTempDir dir;
    EXPECT_EQ(OW_Open((dir.Path() + "nothing").c_str(), Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // Not a terminal.
    ASSERT_TRUE(dir.Write("plain", "x"));
    // The system itself would open a regular file, so the refusal has to come from the driver's
    // terminal setup.
    EXPECT_EQ(OW_Open(dir.File("plain").c_str(), Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);
}

TEST_F(OWirePty, OpenWithNothingAttachedSucceeds)
{
    SimPty sim("fault noadapter on\n");
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    // Opening does not insist on echoes for its idle slots. A missing adapter therefore shows only
    // at the first exchange, as the "no echo" reset case does with OW_ErrExchange.
    EXPECT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
}

struct PtyResetCase {
    const char* name;
    // An emulator command sent after the port is open; empty means a healthy bus.
    const char* setup;
    bool presence;
    int error;
};

TEST_F(OWirePty, ResetAnswersAndTheHostIsBackAt115200)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0xABCDEF);
    // A device shows presence by pulling the line low, which alters the echoed reset byte. An
    // unchanged echo is a working adapter with nobody there; no echo, a late one or one too many
    // is a failed exchange. The driver must keep these two errors apart.
    const PtyResetCase cases[] = {
        {"presence", "", true, OW_ErrNone},
        {"echo of exactly 0xF0", "remove all", false, OW_ErrNoPresence},
        {"devices silent", "fault nopresence on", false, OW_ErrNoPresence},
        {"no echo", "fault noadapter on", false, OW_ErrExchange},
        {"echo too late", "fault delay 40", false, OW_ErrExchange},
        {"two echo bytes", "fault extraecho 1", false, OW_ErrExchange},
    };
    for (const PtyResetCase& c : cases) {
        // A new emulator for each case, so a fault set in one does not carry over to the next.
        SimPty sim(Line(rom));
        ASSERT_TRUE(sim.Ok()) << sim.Error();
        ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0) << c.name;
        if (*c.setup) {
            ASSERT_EQ(sim.Command(c.setup), "ok") << c.name;
        }
        // Also zeroes the counters, so the byte count below covers the reset alone.
        sim.Bus().ClearLog();
        EXPECT_EQ(OW_Reset(Port), c.presence) << c.name;
        EXPECT_EQ(OW_LastError, c.error) << c.name;
        // Checked on the failing cases too: if an error path left the line at the reset speed, the
        // data slots that follow would have the wrong length.
        EXPECT_EQ(sim.Server().HostBaud(), 115200) << c.name;
        EXPECT_EQ(sim.Bus().GetCounters().bytes, 1) << c.name;  // the one reset byte
        OW_Close(Port);
    }
}

TEST_F(OWirePty, LateEchoIsDiscardedAndTheBusRecovers)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x42);
    SimPty sim(Line(rom));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    ASSERT_EQ(sim.Command("fault delay 45"), "ok");
    EXPECT_FALSE(OW_WriteByte(0xCC, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    ASSERT_EQ(sim.Command("fault delay 0"), "ok");
    usleep(200000);  // the late echoes (due 45 ms after the write) are in the input now
    // The stale echoes must be thrown away before the new exchange starts. Otherwise they would be
    // counted as answers to the select, and the replies after them would be shifted.
    EXPECT_TRUE(OW_Select(SimSn(rom), Port));
    EXPECT_EQ(OW_LastError, OW_ErrNone);
}

TEST_F(OWirePty, SearchReturnsEveryCodeOnceInTreeOrder)
{
    std::vector<std::vector<owsim::Rom>> buses = {
        {owsim::MakeRom(0x28, 0x0102030405)},
        {owsim::MakeRom(0x38, 0x777), owsim::MakeRom(0x28, 0x777)},  // differ first at position 5
        RandomRoms(3, 7),
        RandomRoms(20, 11),
    };
    for (const auto& roms : buses) {
        std::string desc;
        for (const owsim::Rom& r : roms)
            desc += Line(r);
        SimPty sim(desc);
        ASSERT_TRUE(sim.Ok()) << sim.Error();
        ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
        int endError = 0;
        // Comparing whole vectors catches a missing code, a repeated one and a wrong order at
        // once.
        EXPECT_EQ(SearchAll(&endError), TreeOrder(roms)) << roms.size() << " devices";
        EXPECT_EQ(endError, OW_ErrLastDevice) << roms.size() << " devices";
        // One pass per device, although SearchAll makes one call more: with 20 devices the 21st
        // call has to fail from the stored state, without another pass on the bus.
        EXPECT_EQ(sim.Bus().GetCounters().searches, int64_t(roms.size()));
        OW_Close(Port);
    }
}

TEST_F(OWirePty, SearchOfTwoCodesDifferingAtPosition5KeepsItsState)
{
    const owsim::Rom low = owsim::MakeRom(0x28, 0x777), high = owsim::MakeRom(0x38, 0x777);
    // The higher code is listed first, so the order found below cannot simply be the order of the
    // description.
    SimPty sim(Line(high) + Line(low));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    OW_SN code;
    OW_SearchReset();
    ASSERT_TRUE(OW_SearchNext(&code, Port));
    EXPECT_EQ(SimRom(code), low);
    // Positions count from 1, lowest bit first. 0x28 is 0010 1000 and 0x38 is 0011 1000; they
    // differ in bit 4, which is position 5. The first pass took 0 there, and the next one must
    // return to it and take 1.
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 5);
    ASSERT_TRUE(OW_SearchNext(&code, Port));
    EXPECT_EQ(SimRom(code), high);
    // No untried branch is left after the second code, which makes a further OW_SearchNext fail
    // with OW_ErrLastDevice.
    EXPECT_EQ(OW_SearchState.LastDevice, 1);
}

TEST_F(OWirePty, SearchReturnsACodeWithABadCrc)
{
    owsim::Rom bad = owsim::MakeRom(0x28, 0x5555);
    // Byte 7 is the CRC over the seven bytes before it, so flipping some of its bits makes the
    // code invalid without touching family or serial.
    bad[7] ^= 0x5A;
    const owsim::Rom good = owsim::MakeRom(0x10, 0x6666);
    SimPty sim(Line(bad) + Line(good));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    int endError = 0;
    auto found = SearchAll(&endError);
    EXPECT_EQ(found, TreeOrder({bad, good}));
    EXPECT_EQ(endError, OW_ErrLastDevice);
    OW_SN sn = SimSn(bad);
    // The search hands the code over as it was read, and checking the CRC is left to the caller.
    // Passing &sn.Type with a length of 7 relies on the fields of OW_SN lying in bus order without
    // gaps.
    EXPECT_NE(OW_CRC8(&sn.Type, 7), sn.CRC);
}

TEST_F(OWirePty, SearchOnAnEmptyBusIsError2)
{
    SimPty sim;
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    int endError = 0;
    EXPECT_TRUE(SearchAll(&endError).empty());
    // Differs from OW_ErrLastDevice, so a caller can tell an empty bus from a search that has run
    // to its end.
    EXPECT_EQ(endError, OW_ErrNoPresence);
}

// Select, start a conversion, select again and read: the polling sequence.
bool ReadTemperature(const owsim::Rom& rom, int16_t* tenths, bool* crcOk)
{
    uint8_t sp[9];
    // A device takes one function command per selection, hence the second select before the read.
    // The chain stops at the first failure, which leaves that step's error in OW_LastError and
    // both outputs unwritten.
    if (!OW_Select(SimSn(rom), Port) || !OW_ConvertT(0, Port) || !OW_Select(SimSn(rom), Port) ||
        !OW_ReadScratchpad(sp, Port))
        return false;
    *crcOk = OW_CRC8(sp, 8) == sp[8];
    *tenths = OW_DecodeTemperature(rom[0], sp);
    // True means only that the exchanges worked. With a bad CRC the decoded value is still stored,
    // so callers must look at crcOk as well.
    return true;
}

TEST_F(OWirePty, ConvertAndReadRoundTripOnBothFamilies)
{
    const owsim::Rom b20 = owsim::MakeRom(0x28, 0x1001), s20 = owsim::MakeRom(0x10, 0x2002);
    SimPty sim(Line(b20, 251) + Line(s20, -105));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    struct {
        owsim::Rom rom;
        int tenths;
        // Equal to the temperature set, except where the sensor cannot express it: 25.2 lies
        // between the half degrees 25.0 and 25.5 and is read as 25.0.
        int16_t expect;
    } cases[] = {
        {b20, 251, 251}, {s20, -105, -105}, {b20, -101, -101}, {s20, 250, 250},
        {b20, 1250, 1250}, {b20, -550, -550}, {s20, 1250, 1250}, {s20, -550, -550},
        {s20, 252, 250},  // half degrees only
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim.Command("temp " + owsim::RomText(c.rom) + " " + std::to_string(c.tenths)), "ok");
        int16_t got = 0;
        bool crcOk = false;
        ASSERT_TRUE(ReadTemperature(c.rom, &got, &crcOk)) << OW_LastError;
        EXPECT_TRUE(crcOk);
        EXPECT_EQ(got, c.expect) << owsim::RomText(c.rom) << " " << c.tenths;
    }
}

TEST_F(OWirePty, RawWordsDecodeOverTheBus)
{
    const owsim::Rom b20 = owsim::MakeRom(0x28, 0x3003), s20 = owsim::MakeRom(0x10, 0x4004);
    SimPty sim(Line(b20) + Line(s20));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    // Family 0x28 counts sixteenths of a degree: 0x0191 is 401, or 25.0625 degrees, giving 251
    // tenths. Ties go to the even tenth: 0x0004 is 2.5 tenths and gives 2, 0x000C is 7.5 and gives
    // 8. Negative words are two's complement: 0xFF5E is -162, or -10.125 degrees, giving -101.
    // Family 0x10 counts halves, so 0x0032 is 50 halves, or 25.0.
    struct {
        owsim::Rom rom;
        const char* raw;
        int16_t tenths;
    } cases[] = {
        {b20, "0x0191", 251}, {b20, "0x0004", 2},     {b20, "0x000C", 8},   {b20, "0xFF5E", -101},
        {b20, "0x07D0", 1250}, {b20, "0xFC90", -550}, {b20, "0x0550", 850}, {s20, "0x0032", 250},
        {s20, "0xFFFF", -5},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim.Command("raw " + owsim::RomText(c.rom) + " " + c.raw), "ok");
        int16_t got = 0;
        bool crcOk = false;
        ASSERT_TRUE(ReadTemperature(c.rom, &got, &crcOk)) << c.raw;
        EXPECT_TRUE(crcOk) << c.raw;
        EXPECT_EQ(got, c.tenths) << c.raw;
    }
}

TEST_F(OWirePty, PowerOnValueAndBadScratchpadCrc)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x5005);
    SimPty sim(Line(rom, 200));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    uint8_t sp[9];
    // Never converted: the 85 degree reset value, with a sound CRC.
    ASSERT_TRUE(OW_Select(SimSn(rom), Port));
    ASSERT_TRUE(OW_ReadScratchpad(sp, Port));
    EXPECT_EQ(OW_CRC8(sp, 8), sp[8]);
    // The bus is set to 20.0 degrees, yet 85.0 is read because no conversion has run. The CRC
    // cannot reveal this, and the word 0x0550 of a real 85.0 decodes to the same 850.
    EXPECT_EQ(OW_DecodeTemperature(0x28, sp), 850);

    ASSERT_EQ(sim.Command("fault scratchcrc " + owsim::RomText(rom) + " on"), "ok");
    int16_t got = 0;
    // Starts as true, so the false expected below must have been written by ReadTemperature.
    bool crcOk = true;
    ASSERT_TRUE(ReadTemperature(rom, &got, &crcOk));
    EXPECT_FALSE(crcOk);
}

TEST_F(OWirePty, ExchangesPerOperation)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x6006);
    SimPty sim(Line(rom));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    // The order matters: all steps run on one bus, and both the convert and the scratchpad read
    // need the select just before them.
    struct {
        const char* name;
        std::function<bool()> op;
        // A select is the reset plus one block with command and code. A search pass covers 64 code
        // bits in 66 exchanges, reset included, so there is no room for separate round trips to
        // read a bit and to send its direction.
        int64_t exchanges;
    } cases[] = {
        {"reset", [] { return OW_Reset(Port); }, 1},
        {"select", [&] { return OW_Select(SimSn(rom), Port); }, 2},
        {"convert", [] { return OW_ConvertT(0, Port); }, 1},
        {"select", [&] { return OW_Select(SimSn(rom), Port); }, 2},
        {"scratchpad", [] { uint8_t sp[9]; return OW_ReadScratchpad(sp, Port); }, 1},
        {"search pass", [] { OW_SN code; OW_SearchReset(); return OW_SearchNext(&code, Port); }, 66},
        {"block of 9", [] { uint8_t b[9] = {}; return OW_WriteBlock(b, 9, Port); }, 1},
    };
    for (const auto& c : cases) {
        sim.Bus().ClearLog();
        EXPECT_TRUE(c.op()) << c.name;
        EXPECT_EQ(sim.Bus().GetCounters().exchanges, c.exchanges) << c.name;
    }
}

TEST_F(OWirePty, MissingEchoInABlockIsError3)
{
    SimPty sim(Line(owsim::MakeRom(0x28, 0x7007)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    ASSERT_EQ(sim.Command("fault dropecho 1"), "ok");
    uint8_t buf[9];
    // Nine bytes are 72 slots with one echo each; with one lost, the count falls short and the
    // whole block fails.
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // The fault is used up by then, and the same open port must work again without being reopened.
    EXPECT_TRUE(OW_ReadBlock(buf, 9, Port));
}

TEST_F(OWirePty, LongBlockGoesThroughOneWrite)
{
    SimPty sim;
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    // 16 000 slot bytes: more than the pty holds, so the write waits for room
    // while the echoes are taken in.
    std::vector<uint8_t> data(2000, 0x5A);
    EXPECT_TRUE(OW_WriteBlock(data.data(), int64_t(data.size()), Port)) << OW_LastError;
    // Filled with 0, so every 0xFF compared below must come from the read.
    std::vector<uint8_t> back(2000, 0);
    EXPECT_TRUE(OW_ReadBlock(back.data(), int64_t(back.size()), Port)) << OW_LastError;
    EXPECT_EQ(back, std::vector<uint8_t>(2000, 0xFF));  // idle bus
}

TEST_F(OWirePty, VanishingPortFailsFastAndReturnsThroughTheLink)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x8008);
    SimPty sim(Line(rom));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::string folder = sim.ProgramFolderWithCom(1);
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    const std::string com = ResolvePortName("COM1", folder);
    // A COM1 link in the program folder is preferred to the built-in device name.
    ASSERT_EQ(com, folder + "COM1");
    ASSERT_NE(OW_Open(com.c_str(), Port), 0);
    ASSERT_TRUE(OW_Reset(Port));

    ASSERT_EQ(sim.Command("vanish"), "ok");
    uint8_t buf[9];
    OW_SN code;
    EXPECT_FALSE(OW_Reset(Port));
    // The first call after the loss may report it either way; the calls after it must settle on
    // OW_ErrPort.
    EXPECT_TRUE(OW_LastError == OW_ErrPort || OW_LastError == OW_ErrExchange) << OW_LastError;
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    OW_SearchReset();
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // This call returns the byte itself and so has no separate failure value: a dead port gives 0,
    // where an idle bus would echo 0xFF.
    EXPECT_EQ(OW_TouchByte(0xFF, Port), 0);
    EXPECT_TRUE(OW_Close(Port));
    // The link is still there but leads nowhere: COM1 is not silently
    // taken to be the built-in /dev/ttyS0.
    EXPECT_EQ(ResolvePortName("COM1", folder), folder + "COM1");
    EXPECT_EQ(OW_Open(com.c_str(), Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);

    // The device path in the reply can vary, so only its beginning is compared; rfind with
    // position 0 is a prefix test.
    ASSERT_EQ(sim.Command("return").rfind("ok /dev/", 0), 0u);
    // The path is the same as before the loss: the link leads to the port again, so the caller
    // needs no new name.
    ASSERT_NE(OW_Open(com.c_str(), Port), 0);
    EXPECT_TRUE(OW_Reset(Port));
    EXPECT_TRUE(OW_Select(SimSn(rom), Port));
}

// The folder source is handed over as a plain function, which can capture nothing, so the folder
// reaches it through this global.
std::string LinkFolder;
std::string LinkFolderSource() { return LinkFolder; }

TEST_F(OWirePty, Com1OpensThroughTheProgramFolderLink)
{
    const owsim::Rom rom = owsim::MakeRom(0x28, 0x9009);
    SimPty sim(Line(rom));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    LinkFolder = sim.ProgramFolderWithCom(1);
    SetPortFolderSource(LinkFolderSource);
    EXPECT_NE(OW_Open("COM1", Port), 0);
    EXPECT_TRUE(OW_Select(SimSn(rom), Port));
    OW_Close(Port);
    // Clears the source so that later tests do not resolve names through this folder. The checks
    // since it was set are EXPECTs, which do not leave the test early, so this line is reached
    // even when one fails.
    SetPortFolderSource(nullptr);
}

TEST(SerialPortNames, ComResolution)
{
    SimTempDir dir;
    ASSERT_EQ(symlink("/dev/null", dir.File("COM4").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("gone").c_str(), dir.File("COM12").c_str()), 0);  // dangling
    const std::string f = dir.Path();
    // A link counts by its own presence, even when its target is missing, as with COM12. Without
    // one, COMn becomes ttyS(n-1), so COM1 is ttyS0. COM0 has no such device and gives an empty
    // path. The digit limit counts characters, not value: COM0000001 has seven and stays a file
    // name.
    struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"COM4", f + "COM4"},
        {"com4", f + "COM4"},
        {"COM12", f + "COM12"},
        {"COM1", "/dev/ttyS0"},
        {"COM3", "/dev/ttyS2"},
        {"COM255", "/dev/ttyS254"},
        {"COM999999", "/dev/ttyS999998"},  // six digits at most
        {"COM1000000", "COM1000000"},      // seven: a file name, not a port number
        {"COM0000001", "COM0000001"},
        {"COM0", ""},
        {"COM", "COM"},
        {"COM1x", "COM1x"},
        {"COM-1", "COM-1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePortName(c.name, f), c.path) << c.name;
}

TEST(SerialPortNames, Com0NeverOpens)
{
    // This test does not use the OWirePty fixture, so it has to initialise the driver itself.
    OW_Init();
    EXPECT_EQ(OW_Open("COM0", Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);
}

TEST_F(OWirePty, UsbModelHandsEchoesOverOnlyAtFrameEnds)
{
    SimPty sim(Line(owsim::MakeRom(0x28, 0x8008)));
    ASSERT_TRUE(sim.Ok()) << sim.Error();
    ASSERT_EQ(sim.Command("usb 4"), "ok");
    ASSERT_NE(OW_Open(sim.Path().c_str(), Port), 0);
    constexpr int64_t FrameUs = 4000;
    for (int i = 0; i < 6; ++i) {
        const int64_t sent = MonotonicUs();
        EXPECT_EQ(OW_ReadBit(Port, 7), 1);
        EXPECT_EQ(OW_LastError, OW_ErrNone);
        // Not before the end of the frame the slot was sent in: the wait
        // for one slot costs a frame, however short the slot.
        EXPECT_GE(MonotonicUs(), (sent / FrameUs + 1) * FrameUs) << i;
    }
    ASSERT_EQ(sim.Command("usb 0"), "ok");
    ASSERT_EQ(sim.Command("usb x"), "err expected a frame of 0..1000 ms");
}

}  // namespace
