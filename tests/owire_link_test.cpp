// The 1-Wire link on the in-memory port: exact slot bytes, time limits,
// error codes and what is left in the input after a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "SimMemoryPort.h"
#include "bus/OWire_Module.h"

namespace {

// Drives the driver's public calls on a simulated port and compares the recorded port events,
// return values and error codes with exact expectations. A test builds its own SimMemoryBus before
// the first driver call, attaches devices and opens the port, mostly through OpenQuiet, so that
// the event list starts with the operation under test. Faults are then set on the bus, through a
// filter on the echoes, or by flags such as failBaud and vanished. Time is simulated: nowUs moves
// with the waits, which lets durations be checked to the microsecond. OW_LastError and
// OW_SearchState are globals that outlive a test, so tests preset or reset them where an old value
// could mislead.
constexpr int Port = OW_SensorPortId;

// The first byte of a Rom is the family code: 0x28 and 0x10 select different temperature layouts
// in OW_DecodeTemperature, so tests that decode need one of each.
const owsim::Rom RomB20 = owsim::MakeRom(0x28, 0x0000A1B2C3D4);
const owsim::Rom RomS20 = owsim::MakeRom(0x10, 0x000055667788);

// The temperature is given in tenths of a degree: the default 250 is 25.0, and 251 is 25.1.
owsim::DeviceSpec Device(const owsim::Rom& rom, int tenths = 250)
{
    owsim::DeviceSpec d;
    d.rom = rom;
    d.tenths = tenths;
    return d;
}

// Opens port 2 on the memory bus and forgets the open's own traffic.
void OpenQuiet(SimMemoryBus& mem)
{
    // An ASSERT macro needs a function returning void, and its failure leaves this helper, not the
    // test that called it.
    ASSERT_NE(OW_Open("COM1", Port), 0);
    // The filters further down count writes from here: write 0 is the first one after this call,
    // not one of the open's idle slots.
    mem.ClearEvents();
}

// Keeps the order of the events and drops their values, so that a whole sequence can be compared
// in one expectation.
std::vector<PortEvent::Kind> Kinds(const std::vector<PortEvent>& events)
{
    std::vector<PortEvent::Kind> k;
    for (const PortEvent& e : events)
        k.push_back(e.kind);
    return k;
}

// Data bytes of a block's slot bytes (LSB first; 0xFF is a 1).
std::vector<uint8_t> FromSlots(const std::vector<uint8_t>& slots)
{
    // The slots must come in whole groups of eight, since a leftover slot would index past the end
    // of the result; a longer burst is cut before it is passed in. Example: FF 00 FF 00 FF 00 FF
    // 00 sets bits 0, 2, 4 and 6, which is 0x55.
    std::vector<uint8_t> out(slots.size() / 8, 0);
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == 0xFF)
            out[i / 8] |= uint8_t(1 << (i % 8));
    return out;
}

TEST(OWireLink, OpenRefusesIdsOutsideTheRange)
{
    for (int id : {1000, -1, 5000}) {
        SimMemoryBus mem;
        // Cleared for each id, so that the argument error has to come from this call and not from
        // the id before it.
        OW_LastError = 0;
        EXPECT_EQ(OW_Open("COM1", id), 0) << id;
        EXPECT_EQ(OW_LastError, OW_ErrArgument) << id;
        EXPECT_TRUE(mem.events.empty()) << id;
    }
    // Both ends of the range, 0 and 999, are accepted, and the second open succeeds while the
    // first port is still open.
    SimMemoryBus mem;
    EXPECT_NE(OW_Open("COM1", 999), 0);
    EXPECT_NE(OW_Open("COM1", 0), 0);
}

TEST(OWireLink, OpenAsksLowLatencyRaisesDtrThenRtsSettlesAndSendsEightIdleSlots)
{
    // A port that refuses low latency (a pty, a plain UART) opens all the same.
    for (bool accepted : {false, true}) {
    SimMemoryBus mem;
    mem.lowLatency = accepted;
    mem.bus.AddDevice(Device(RomB20));
    intptr_t handle = OW_Open("COM7", Port);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    // Guards the fixed indexes 0 to 4 used below; the sixth event is the first idle slot.
    ASSERT_GE(mem.events.size(), 6u);
    EXPECT_EQ(mem.events[0].kind, PortEvent::Open);
    EXPECT_EQ(mem.events[0].name, "COM7");
    EXPECT_EQ(mem.events[0].value, 115200);
    EXPECT_EQ(mem.events[1].kind, PortEvent::LowLatency);
    EXPECT_EQ(mem.events[1].result, accepted);
    EXPECT_EQ(mem.events[2].kind, PortEvent::Dtr);
    EXPECT_EQ(mem.events[2].value, 1);
    EXPECT_EQ(mem.events[3].kind, PortEvent::Rts);
    EXPECT_EQ(mem.events[3].value, 1);
    EXPECT_EQ(mem.events[4].kind, PortEvent::Sleep);
    EXPECT_EQ(mem.events[4].value, 20);
    // A refusal is not retried: the request is made once whether or not the port accepts it.
    EXPECT_EQ(mem.Of(PortEvent::LowLatency).size(), 1u);
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 8u);
    for (const PortEvent& w : writes)
        EXPECT_EQ(w.bytes, std::vector<uint8_t>{0xFF});
    // The discard comes last, so no echo of an idle slot is left to be taken for the answer to the
    // first real exchange.
    EXPECT_EQ(mem.events.back().kind, PortEvent::Discard);
    EXPECT_EQ(mem.baud, 115200);
    EXPECT_TRUE(mem.dtr && mem.rts);
    }
}

TEST(OWireLink, OpenSucceedsWithNothingAttached)
{
    SimMemoryBus mem;
    mem.bus.SetFaults({.noAdapter = true});
    EXPECT_NE(OW_Open("COM1", Port), 0);
    // The idle slot's missing echo is not reported as an error: an open succeeds once the port
    // itself is there, and a silent adapter shows up in later calls.
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    // The first idle slot got no echo, so no further slot was sent.
    EXPECT_EQ(mem.Of(PortEvent::Write).size(), 1u);
}

TEST(OWireLink, OpenFailureIsError1)
{
    SimMemoryBus mem;
    mem.failOpen = true;
    EXPECT_EQ(OW_Open("COM1", Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // A failed open must not leave the id registered, or later calls would work on a port that
    // does not exist.
    EXPECT_FALSE(OW_CheckPort(Port));
}

TEST(OWireLink, CloseDropsDtrThenRtsAndOnlyOnce)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    EXPECT_TRUE(OW_Close(Port));
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    ASSERT_EQ(mem.events.size(), 3u);
    // Both modem lines are dropped while the port is still open; after the close there would be
    // nothing to set them on.
    EXPECT_EQ(Kinds(mem.events), (std::vector{PortEvent::Dtr, PortEvent::Rts, PortEvent::Close}));
    EXPECT_EQ(mem.events[0].value, 0);
    EXPECT_EQ(mem.events[1].value, 0);

    mem.ClearEvents();
    // The first close gave the id up, so a second one finds no port, reports that and touches
    // nothing.
    EXPECT_FALSE(OW_Close(Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_TRUE(mem.events.empty());
    EXPECT_FALSE(OW_Close(-1));
    EXPECT_FALSE(OW_Close(1000));
}

TEST(OWireLink, TheFirstAndLastIdsWorkAsAnyOther)
{
    // Every operation looks its port up by id: the ends of the range must
    // reach the port that was opened there, and nothing beyond them.
    for (int id : {0, 999}) {
        SCOPED_TRACE(id);
        SimMemoryBus mem;
        ASSERT_TRUE(mem.bus.AddDevice(Device(RomB20)));
        ASSERT_NE(OW_Open("COM1", id), 0);
        EXPECT_TRUE(OW_CheckPort(id));
        EXPECT_TRUE(OW_Reset(id));
        EXPECT_TRUE(OW_Select(SimSn(RomB20), id));
        EXPECT_TRUE(OW_Close(id));
        EXPECT_FALSE(OW_CheckPort(id));
    }
    for (int id : {-1, 1000}) {
        SCOPED_TRACE(id);
        SimMemoryBus mem;
        // An id outside the range counts here as a port that is not open, with OW_ErrPort; OW_Open
        // answers the same ids with OW_ErrArgument.
        EXPECT_FALSE(OW_CheckPort(id));
        EXPECT_EQ(OW_LastError, OW_ErrPort);
        EXPECT_FALSE(OW_Close(id));
        EXPECT_EQ(OW_LastError, OW_ErrPort);
        EXPECT_FALSE(OW_Reset(id));
        EXPECT_TRUE(mem.events.empty());
    }
}

TEST(OWireLink, CheckPortTellsAndDiscards)
{
    SimMemoryBus mem;
    EXPECT_FALSE(OW_CheckPort(Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    OpenQuiet(mem);
    OW_WriteBit(1, Port, 0x01);  // leaves its echo pending
    EXPECT_EQ(mem.Pending(), 1);
    // The call does two jobs: it says whether the port is open and empties its input. A caller
    // that still wants a pending echo must take it first.
    EXPECT_TRUE(OW_CheckPort(Port));
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    EXPECT_EQ(mem.Pending(), 0);
    EXPECT_FALSE(OW_CheckPort(3));
}

// One row of the reset table: whether a device is attached, the faults set after the open, and the
// answer and error code the reset must give.
struct ResetCase {
    const char* name;
    bool device;
    owsim::BusFaults faults;
    bool presence;
    int error;
};

TEST(OWireLink, ResetAnswersAndAlwaysReturnsTo115200)
{
    // At 9600 baud the start bit and the four low zero bits of 0xF0 hold the line low for 5 x 104
    // = 521 us, the reset pulse. A device answers by pulling the line low during the high bits,
    // which changes the echo. So 0xF0 coming back unchanged means nobody is there, while no byte
    // or two bytes mean that the exchange itself failed.
    const ResetCase cases[] = {
        {"presence", true, {}, true, OW_ErrNone},
        {"empty bus: echo exactly 0xF0", false, {}, false, OW_ErrNoPresence},
        {"devices silent", true, {.noPresence = true}, false, OW_ErrNoPresence},
        {"no echo", true, {.noAdapter = true}, false, OW_ErrExchange},
        {"two echo bytes", true, {.extraEchoes = 1}, false, OW_ErrExchange},
    };
    for (const ResetCase& c : cases) {
        SimMemoryBus mem;
        if (c.device)
            mem.bus.AddDevice(Device(RomB20));
        OpenQuiet(mem);
        // The faults are set after the open, so its idle slots are echoed normally and the events
        // below belong to the reset alone.
        mem.bus.SetFaults(c.faults);
        EXPECT_EQ(OW_Reset(Port), c.presence) << c.name;
        EXPECT_EQ(OW_LastError, c.error) << c.name;
        auto bauds = mem.Of(PortEvent::Baud);
        // The speed goes back on the failing rows too. Data slots are timed for 115200; left at
        // 9600, a later one would hold the line low far too long.
        ASSERT_EQ(bauds.size(), 2u) << c.name;
        EXPECT_EQ(bauds[0].value, 9600) << c.name;
        EXPECT_EQ(bauds[1].value, 115200) << c.name;
        EXPECT_EQ(mem.baud, 115200) << c.name;
        auto writes = mem.Of(PortEvent::Write);
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0xF0}) << c.name;
        // The reset waits for its echo itself, never past 32 ms, and idles
        // nowhere else.
        EXPECT_TRUE(mem.Of(PortEvent::Sleep).empty()) << c.name;
        auto waits = mem.Of(PortEvent::Wait);
        ASSERT_EQ(waits.size(), 1u) << c.name;
        EXPECT_EQ(waits[0].value, 1) << c.name;
        EXPECT_EQ(waits[0].limitUs, 32000) << c.name;
        // The modem lines stay as the open left them: no control transfers.
        EXPECT_TRUE(mem.Of(PortEvent::Dtr).empty()) << c.name;
        EXPECT_TRUE(mem.Of(PortEvent::Rts).empty()) << c.name;
        // On the row with two echo bytes this shows that the surplus byte is thrown away and
        // cannot answer the next exchange.
        EXPECT_EQ(mem.Pending(), 0) << c.name;
    }
}

TEST(OWireLink, ResetWithoutEchoWaitsItsFullLimit)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    mem.bus.SetFaults({.noAdapter = true});
    const int64_t start = mem.nowUs;
    EXPECT_FALSE(OW_Reset(Port));
    // Writes and speed changes cost nothing on the simulated clock, so the difference is the wait
    // alone.
    EXPECT_EQ(mem.nowUs - start, 32000);
}

TEST(OWireLink, ResetEndsWhenItsEchoArrives)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    const int64_t start = mem.nowUs;
    EXPECT_TRUE(OW_Reset(Port));
    // One byte at 9600 baud takes 10 bit times (1041 us); nothing idles after.
    EXPECT_EQ(mem.nowUs - start, 1041);
}

TEST(OWireLink, ResetThatCannotSwitchBaudIsError4)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    // Set after the open, which has already put the port at 115200.
    mem.failBaud = true;
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_EQ(OW_LastError, OW_ErrBaud);
    // Nothing may be sent if the change to 9600 failed: at 115200 the 0xF0 would hold the line low
    // for about 43 us, a data slot rather than a reset.
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
}

TEST(OWireLink, ResetOnClosedPortIsError1)
{
    SimMemoryBus mem;
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_TRUE(mem.events.empty());
}

TEST(OWireLink, SetBaudOnUnknownPortLeavesTheError)
{
    SimMemoryBus mem;
    // A marker: an unknown id makes OW_SetBaud return false without writing the error code, so the
    // old code must still be there afterwards.
    OW_LastError = OW_ErrSearchBits;
    EXPECT_FALSE(OW_SetBaud(7, 9600));
    EXPECT_EQ(OW_LastError, OW_ErrSearchBits);
}

TEST(OWireLink, ReadBitWithoutEchoIsOneWithError3)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    mem.bus.SetFaults({.noAdapter = true});
    // An idle line reads as 1, so the result of a failed read looks like a real 1 bit.
    // OW_LastError tells the two apart.
    EXPECT_EQ(OW_ReadBit(Port, 7), 1);
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    auto waits = mem.Of(PortEvent::Wait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].limitUs, 36000);
}

TEST(OWireLink, ReadBitModes)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // Mode 0 only takes an echo that is already there: none is, error 3.
    EXPECT_EQ(OW_ReadBit(Port, 0), 1);
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // Mode 0 starts no slot of its own; it depends on an earlier write having left an echo.
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
    // A write-0 slot leaves its echo 0x00: mode 0 reads it as 0.
    OW_WriteBit(0, Port, 0x01);
    EXPECT_EQ(OW_ReadBit(Port, 0), 0);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    // Mode 2 discards the pending echo first, so mode 2 alone finds nothing.
    OW_WriteBit(0, Port, 0x01);
    // The pending echo was 0x00, which would have read as 0; the 1 with an error shows that it was
    // dropped.
    EXPECT_EQ(OW_ReadBit(Port, 2), 1);
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // Mode 7 sends its own read slot: an idle bus reads 1.
    EXPECT_EQ(OW_ReadBit(Port, 7), 1);
    EXPECT_EQ(OW_LastError, OW_ErrNone);
}

TEST(OWireLink, WriteBitWithMode3TakesTheEcho)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    OW_WriteBit(1, Port, 0x03);
    // Mode 3 consumes the echo within the call, whereas mode 1 below leaves it for a later read,
    // which must collect or discard it.
    EXPECT_EQ(mem.Pending(), 0);
    OW_WriteBit(0, Port, 0x01);
    EXPECT_EQ(mem.Pending(), 1);
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 2u);
    // One byte at 115200 baud is one slot. 0xFF is low for the start bit alone, about 8.7 us, and
    // writes a 1; 0x00 is low for nine bit times, about 78 us, and writes a 0.
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(writes[1].bytes, std::vector<uint8_t>{0x00});
}

TEST(OWireLink, TouchByteSendsLeastSignificantBitFirst)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    EXPECT_EQ(OW_TouchByte(0xA5, Port), 0xA5);  // nobody drives: the bits come back
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    std::vector<uint8_t> sent;
    for (const PortEvent& w : mem.Of(PortEvent::Write)) {
        // Each bit is a write of its own here, unlike the blocks, which send all their slots at
        // once.
        ASSERT_EQ(w.bytes.size(), 1u);
        sent.push_back(w.bytes[0]);
    }
    // 0xA5 is 1010 0101, sent from the right: 1, 0, 1, 0, 0, 1, 0, 1.
    EXPECT_EQ(sent, (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF}));
}

TEST(OWireLink, TouchByteStopsAtTheFourthSlotWithoutEcho)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // The index starts at 0, so write 3 is the fourth slot.
    mem.filter = [](int write, std::vector<TimedByte>& echoes) {
        if (write == 3)
            echoes.clear();
    };
    // The three zero bits already read are not handed back as a partial byte. As 0xFF is also a
    // valid answer, the caller has to look at OW_LastError.
    EXPECT_EQ(OW_TouchByte(0x00, Port), 0xFF);
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    EXPECT_EQ(mem.Of(PortEvent::Write).size(), 4u);
    for (const PortEvent& w : mem.Of(PortEvent::Wait))
        EXPECT_EQ(w.limitUs, 36000);
}

TEST(OWireLink, WriteBlockIsOneWriteAndOneRead)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    const uint8_t data[2] = {0x55, 0x81};
    EXPECT_TRUE(OW_WriteBlock(data, 2, Port));
    EXPECT_EQ(OW_LastError, OW_ErrNone);
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes,
              (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                    0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}));
    auto waits = mem.Of(PortEvent::Wait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].value, 16);
    // The block limit is 2 ms per byte plus 36 ms: 40 ms for these two bytes, 38 ms for one and 54
    // ms for nine.
    EXPECT_EQ(waits[0].limitUs, 2 * 2000 + 36000);
    EXPECT_EQ(mem.Pending(), 0);
    EXPECT_TRUE(OW_WriteByte(0x44, Port));
    EXPECT_EQ(FromSlots(mem.Of(PortEvent::Write).back().bytes), std::vector<uint8_t>{0x44});
}

TEST(OWireLink, BlockArgumentsOutsideTheRangeSendNothing)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    uint8_t buf[16] = {};
    // The last row pairs the null buffer with a valid count, so that the pointer alone is the
    // reason for the refusal.
    struct {
        uint8_t* buffer;
        int64_t count;
    } cases[] = {{buf, 0}, {buf, -1}, {buf, 1000000}, {nullptr, 1}};
    for (const auto& c : cases) {
        OW_LastError = 0;
        EXPECT_FALSE(OW_WriteBlock(c.buffer, c.count, Port)) << c.count;
        EXPECT_EQ(OW_LastError, OW_ErrArgument) << c.count;
        // Cleared again, since the write above has just set the same code.
        OW_LastError = 0;
        EXPECT_FALSE(OW_ReadBlock(c.buffer, c.count, Port)) << c.count;
        EXPECT_EQ(OW_LastError, OW_ErrArgument) << c.count;
    }
    // The arguments are checked before the port is touched: not even a discard is recorded.
    EXPECT_TRUE(mem.events.empty());
}

TEST(OWireLink, BlocksOnClosedPortAreError1)
{
    SimMemoryBus mem;
    uint8_t buf[9];
    EXPECT_FALSE(OW_WriteBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // On a closed port the answer is 0, while a missing echo gives 0xFF; neither value marks a
    // failure without OW_LastError.
    EXPECT_EQ(OW_TouchByte(0xFF, Port), 0);
    EXPECT_EQ(OW_LastError, OW_ErrPort);
}

TEST(OWireLink, ShortWriteIsError3AndEmptiesTheInput)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // The port takes 5 of the eight slot bytes, so a full set of echoes can no longer come.
    mem.acceptLimit = 5;
    EXPECT_FALSE(OW_WriteByte(0x55, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // The slots that were accepted may still be echoed; the discard keeps those echoes out of the
    // next exchange.
    EXPECT_EQ(mem.events.back().kind, PortEvent::Discard);
    uint8_t buf[1];
    EXPECT_FALSE(OW_ReadBlock(buf, 1, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
}

TEST(OWireLink, ReadBlockOfNineWith71EchoesFailsAndEmptiesTheInput)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // Nine bytes are 72 slots; dropping the last echo leaves 71, and the wait for 72 runs out.
    mem.filter = [](int, std::vector<TimedByte>& echoes) { echoes.pop_back(); };
    uint8_t buf[9];
    // A pattern that shows whether a failed read has written into the caller's buffer.
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // Counts bytes that have arrived and bytes still on their way, so nothing can turn up after
    // the failure.
    EXPECT_EQ(mem.Pending() + mem.InFlight(), 0);
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>(72, 0xFF));
    auto waits = mem.Of(PortEvent::Wait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].value, 72);
    EXPECT_EQ(waits[0].limitUs, 54000);
    EXPECT_FALSE(waits[0].result);
    EXPECT_EQ(buf[0], 0xAB);  // untouched
}

TEST(OWireLink, ReadBlockWithAnExtraEchoFails)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    mem.uartTiming = false;  // the extra byte comes with the others, not after the wait ended
    mem.bus.SetFaults({.extraEchoes = 1});
    uint8_t buf[9];
    // The wait for 72 echoes is met, but a 73rd byte makes the read fail: with one too many there
    // is no telling which bits have shifted.
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    EXPECT_EQ(mem.Pending(), 0);
}

TEST(OWireLink, ReadBlockDecodesEchoesLeastSignificantFirst)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // Echoes that a device drove: 0 for the bits of 0x3C, 0xA5.
    const uint8_t want[2] = {0x3C, 0xA5};
    // An echo other than 0xFF decodes as 0; 0xFC is what comes back when a device holds the line
    // low a little longer than the start bit. For 0x3C the first eight echoes are FC FC FF FF FF
    // FF FC FC.
    mem.filter = [&](int, std::vector<TimedByte>& echoes) {
        for (size_t i = 0; i < echoes.size(); ++i)
            if (!(want[i / 8] >> (i % 8) & 1))
                echoes[i].byte = 0xFC;
    };
    uint8_t buf[2] = {};
    EXPECT_TRUE(OW_ReadBlock(buf, 2, Port));
    EXPECT_EQ(buf[0], 0x3C);
    EXPECT_EQ(buf[1], 0xA5);
}

TEST(OWireLink, LateEchoesAreDiscardedByTheNextOperation)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    mem.filter = [](int write, std::vector<TimedByte>& echoes) {
        if (write == 0)
            for (TimedByte& t : echoes)
                t.atUs += 40000;  // past the 38 ms limit of a one-byte block
    };
    EXPECT_FALSE(OW_WriteByte(0xCC, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // The wait gave up after 38 ms, and the last echo is due at about 40.7 ms, so 5 ms more brings
    // all eight in.
    mem.nowUs += 5000;  // the late echoes arrive
    EXPECT_EQ(mem.Pending(), 8);
    // If the eight stale bytes were kept, sixteen echoes would answer eight slots and this write
    // would fail as well.
    EXPECT_TRUE(OW_WriteByte(0xCC, Port));
    EXPECT_EQ(OW_LastError, OW_ErrNone);
}

TEST(OWireLink, PurgeReadsEverythingPending)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // Echoes then arrive at once, so both are pending without the clock being moved.
    mem.uartTiming = false;
    OW_WriteBit(1, Port, 0x01);
    OW_WriteBit(1, Port, 0x01);
    EXPECT_EQ(mem.Pending(), 2);
    OW_Purge(Port);
    EXPECT_EQ(mem.Pending(), 0);
}

TEST(OWireLink, VanishedPortIsError1AndNeverWaits)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    mem.vanished = true;
    const int64_t start = mem.nowUs;
    uint8_t buf[9];
    OW_SN code;
    EXPECT_FALSE(OW_Reset(Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_FALSE(OW_ReadBlock(buf, 9, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    EXPECT_FALSE(OW_Select(SimSn(RomB20), Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // The search state is global: left at the last device by an earlier search, it would refuse
    // the next pass before the port was looked at.
    OW_SearchReset();
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrPort);
    // Four failed operations take no simulated time; waiting out the limits would cost 54 ms for
    // the read block alone.
    EXPECT_EQ(mem.nowUs, start);
    // Closing still succeeds after the port has gone, which is how the id is given up.
    EXPECT_TRUE(OW_Close(Port));
}

TEST(OWireLink, PortVanishingInTheMiddleOfASearchIsAnExchangeFailure)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    mem.filter = [&](int write, std::vector<TimedByte>&) {
        if (write == 20)
            mem.vanished = true;
    };
    OW_SN code;
    OW_SearchReset();
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    // The port was there when the pass began, so its loss shows as an echo that did not come, not
    // as OW_ErrPort.
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // A complete pass takes 66 writes.
    EXPECT_LT(mem.Of(PortEvent::Write).size(), 30u);  // stopped at once
}

TEST(OWireLink, SelectSendsResetThenMatchRomWithTheCodeInOneWrite)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    EXPECT_TRUE(OW_Select(SimSn(RomB20), Port));
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0xF0});
    std::vector<uint8_t> want{0x55};
    want.insert(want.end(), RomB20.begin(), RomB20.end());
    EXPECT_EQ(FromSlots(writes[1].bytes), want);
    // The block rule for nine bytes: 2 x 9 + 36 ms.
    auto waits = mem.Of(PortEvent::Wait);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].value, 72);
    EXPECT_EQ(waits[1].limitUs, 54000);
    // The simulated device recognised its own code, so the order of bytes and bits is right for
    // the receiver too.
    EXPECT_EQ(mem.bus.GetCounters().matches, 1);
}

TEST(OWireLink, SelectWithItsFunctionIsTheResetAndOneWrite)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20, 251));
    OpenQuiet(mem);
    std::vector<uint8_t> match{0x55};
    match.insert(match.end(), RomB20.begin(), RomB20.end());

    ASSERT_TRUE(OW_SelectAndConvertT(SimSn(RomB20), Port));
    auto writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>{0xF0});
    std::vector<uint8_t> want = match;
    want.push_back(0x44);
    EXPECT_EQ(FromSlots(writes[1].bytes), want);
    EXPECT_EQ(mem.bus.GetCounters().converts, 1);

    mem.ClearEvents();
    uint8_t sp[9];
    // The reading is there because of the conversion started above; a scratchpad read does not
    // start one itself.
    ASSERT_TRUE(OW_SelectAndReadScratchpad(SimSn(RomB20), sp, Port));
    EXPECT_EQ(OW_DecodeTemperature(0x28, sp), 251);
    EXPECT_TRUE(OW_ScratchpadSound(sp));
    writes = mem.Of(PortEvent::Write);
    ASSERT_EQ(writes.size(), 2u);
    // 72 slots of match command and code, 8 of the read command, 72 read slots for nine bytes and
    // the closing slot: 153 in one write.
    ASSERT_EQ(writes[1].bytes.size(), 72u + 8 + 72 + 1);
    want = match;
    want.push_back(0xBE);
    EXPECT_EQ(FromSlots({writes[1].bytes.begin(), writes[1].bytes.begin() + 80}), want);
    EXPECT_EQ(std::vector<uint8_t>(writes[1].bytes.begin() + 80, writes[1].bytes.end() - 1),
              std::vector<uint8_t>(72, 0xFF)) << "the read slots";
    EXPECT_EQ(writes[1].bytes.back(), 0x00) << "a write-0 slot last";
    // The time limit of the burst: 153 slots, 2 ms per eight and 36 ms.
    auto waits = mem.Of(PortEvent::Wait);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].value, 153);
    // The division is in whole numbers: 153 / 4 is 38, and with 36 that makes 74 ms.
    EXPECT_EQ(waits[1].limitUs, (153 / 4 + 36) * 1000);

    mem.ClearEvents();
    EXPECT_FALSE(OW_SelectAndReadScratchpad(SimSn(RomB20), nullptr, Port));
    EXPECT_EQ(OW_LastError, OW_ErrArgument);
    // The missing buffer is noticed before the reset, so the bus sees nothing of the call.
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
}

// Input is emptied only before a reset, where a late echo would be taken for
// the presence answer, and after a failed exchange; the speed changes only
// at a reset, once each way.
TEST(OWireLink, InputEmptiedOnlyBeforeAResetAndTheSpeedSetOncePerChange)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    mem.bus.AddDevice(Device(RomS20));
    OpenQuiet(mem);
    uint8_t sp[9];
    OW_SN code;
    // The last column is the number of resets an operation makes. One discard and two speed
    // changes are expected per reset, so the search of two, with a reset per pass, must show 2
    // discards and 4 changes.
    const struct {
        const char* name;
        std::function<bool()> op;
        size_t resets;
    } cases[] = {
        {"select", [] { return OW_Select(SimSn(RomB20), Port); }, 1},
        {"select and convert", [] { return OW_SelectAndConvertT(SimSn(RomS20), Port); }, 1},
        {"select and read", [&] { return OW_SelectAndReadScratchpad(SimSn(RomS20), sp, Port); }, 1},
        {"select, then convert", [] { return OW_Select(SimSn(RomB20), Port) && OW_ConvertT(0, Port); }, 1},
        {"select, then read", [&] { return OW_Select(SimSn(RomB20), Port) && OW_ReadScratchpad(sp, Port); }, 1},
        {"a search of two", [&] { OW_SearchReset(); return OW_SearchNext(&code, Port) && OW_SearchNext(&code, Port); }, 2},
    };
    for (const auto& c : cases) {
        mem.ClearEvents();
        EXPECT_TRUE(c.op()) << c.name;
        EXPECT_EQ(mem.Of(PortEvent::Discard).size(), c.resets) << c.name;
        const auto bauds = mem.Of(PortEvent::Baud);
        ASSERT_EQ(bauds.size(), 2 * c.resets) << c.name;
        for (size_t i = 0; i < bauds.size(); ++i) EXPECT_EQ(bauds[i].value, i % 2 ? 115200 : 9600) << c.name;
    }
    // A speed the port is at is not set again.
    mem.ClearEvents();
    EXPECT_TRUE(OW_SetBaud(Port, 115200));
    EXPECT_TRUE(mem.Of(PortEvent::Baud).empty());
    // After a change that failed the driver no longer knows the speed: the
    // next reset asks for both.
    mem.failBaud = true;
    EXPECT_FALSE(OW_Reset(Port));
    mem.failBaud = false;
    mem.ClearEvents();
    EXPECT_TRUE(OW_Reset(Port));
    EXPECT_EQ(mem.Of(PortEvent::Baud).size(), 2u);
}

TEST(OWireLink, SelectWithoutPresenceStopsAfterTheReset)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    EXPECT_FALSE(OW_Select(SimSn(RomB20), Port));
    EXPECT_EQ(OW_LastError, OW_ErrNoPresence);
    // The match command and the code are not sent to a bus on which nobody answered.
    EXPECT_EQ(mem.Of(PortEvent::Write).size(), 1u);
}

TEST(OWireLink, ConvertAndScratchpadRoundTripOnBothFamilies)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20, 251));
    mem.bus.AddDevice(Device(RomS20, -105));
    OpenQuiet(mem);
    struct {
        owsim::Rom rom;
        int16_t tenths;
    } cases[] = {{RomB20, 251}, {RomS20, -105}};
    for (const auto& c : cases) {
        ASSERT_TRUE(OW_Select(SimSn(c.rom), Port));
        ASSERT_TRUE(OW_ConvertT(0, Port));
        // The device has to be addressed again: each function command follows its own reset and
        // select, and with two sensors attached the read must reach the one that converted.
        ASSERT_TRUE(OW_Select(SimSn(c.rom), Port));
        uint8_t sp[9];
        ASSERT_TRUE(OW_ReadScratchpad(sp, Port));
        EXPECT_EQ(OW_CRC8(sp, 8), sp[8]);
        EXPECT_EQ(OW_DecodeTemperature(c.rom[0], sp), c.tenths);
    }
}

TEST(OWireLink, ConvertWaitsOnlyWhenAsked)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    // No device is attached, yet the call succeeds: it checks that the slots were echoed, not that
    // a sensor took the command.
    EXPECT_TRUE(OW_ConvertT(0, Port));
    EXPECT_TRUE(mem.Of(PortEvent::Sleep).empty());
    EXPECT_TRUE(OW_ConvertT(750, Port));
    auto sleeps = mem.Of(PortEvent::Sleep);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0].value, 750);
}

TEST(OWireLink, ReadScratchpadWithoutBufferSendsNothing)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    EXPECT_FALSE(OW_ReadScratchpad(nullptr, Port));
    EXPECT_EQ(OW_LastError, OW_ErrArgument);
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
}

TEST(OWireLink, SearchOfTwoCodesDifferingAtPosition5)
{
    SimMemoryBus mem;
    // 0x28 and 0x38 differ first in bit 4 of the family byte: position 5.
    const owsim::Rom low = owsim::MakeRom(0x28, 0x123456);
    const owsim::Rom high = owsim::MakeRom(0x38, 0x123456);
    // The higher code is attached first, so the order in which they are found comes from the
    // search and not from the order of attachment.
    mem.bus.AddDevice(Device(high));
    mem.bus.AddDevice(Device(low));
    OpenQuiet(mem);
    OW_SN code;
    ASSERT_TRUE(OW_SearchReset());
    ASSERT_TRUE(OW_SearchNext(&code, Port));
    EXPECT_EQ(SimRom(code), low);
    // Both bit values were present at position 5 and the pass took the 0. The position is kept so
    // that the next pass takes the 1 there; 0 means that no branch is left.
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 5);
    EXPECT_EQ(OW_SearchState.LastDevice, 0);
    ASSERT_TRUE(OW_SearchNext(&code, Port));
    EXPECT_EQ(SimRom(code), high);
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 0);
    EXPECT_EQ(OW_SearchState.LastDevice, 1);
    // Per pass: the reset, the command with the first two read slots, 63
    // bursts of a direction and the next two read slots, the last direction.
    EXPECT_EQ(mem.Of(PortEvent::Write).size(), 2u * 66);

    mem.ClearEvents();
    // After the last device a further call ends without even a reset on the bus; OW_SearchReset
    // has to come before a new search.
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrLastDevice);
    EXPECT_TRUE(mem.Of(PortEvent::Write).empty());
}

TEST(OWireLink, SearchWithoutRecordOrOnAnEmptyBus)
{
    SimMemoryBus mem;
    OpenQuiet(mem);
    OW_SearchReset();
    EXPECT_FALSE(OW_SearchNext(nullptr, Port));
    EXPECT_EQ(OW_LastError, OW_ErrArgument);
    EXPECT_TRUE(mem.events.empty());
    OW_SN code;
    EXPECT_FALSE(OW_Search(&code, nullptr, Port, 0xF0));
    EXPECT_EQ(OW_LastError, OW_ErrArgument);
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrNoPresence);
    // An empty bus does not count as the end of a search, so the next call tries again.
    EXPECT_EQ(OW_SearchState.LastDevice, 0);
}

TEST(OWireLink, SearchWhereNobodyAnswersIsError5AndKeepsTheState)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    OW_SearchReset();
    // A marker that a failed pass must leave alone, so that the search can be repeated from where
    // it stood.
    OW_SearchState.LastDiscrepancy = 17;
    // From the first read slot on, every read slot reads 1: bit and
    // complement. A write-0 slot still echoes 0x00: the host holds the line.
    mem.filter = [](int write, std::vector<TimedByte>& echoes) {
        if (write >= 2)
            for (TimedByte& t : echoes)
                if (t.byte != 0x00)
                    t.byte = 0xFF;
    };
    OW_SN code;
    // The caller's record is filled when a pass succeeds; this value shows that the failed one did
    // not write to it.
    code.Type = 0x77;
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrSearchBits);
    EXPECT_EQ(OW_SearchState.LastDiscrepancy, 17);
    EXPECT_EQ(OW_SearchState.LastDevice, 0);
    EXPECT_EQ(code.Type, 0x77);
}

TEST(OWireLink, SearchStopsOnAMissingEcho)
{
    SimMemoryBus mem;
    mem.bus.AddDevice(Device(RomB20));
    OpenQuiet(mem);
    mem.filter = [](int write, std::vector<TimedByte>& echoes) {
        if (write == 41)  // write 0 is the reset, 1 the command, n the burst after position n - 1
            echoes.clear();
    };
    OW_SN code;
    OW_SearchReset();
    EXPECT_FALSE(OW_SearchNext(&code, Port));
    EXPECT_EQ(OW_LastError, OW_ErrExchange);
    // Writes 0 to 41 make 42: the pass stops at the burst whose echoes are missing and sends
    // nothing after it.
    EXPECT_EQ(mem.Of(PortEvent::Write).size(), 42u);
    EXPECT_EQ(OW_SearchState.LastDevice, 0);
}

}  // namespace
