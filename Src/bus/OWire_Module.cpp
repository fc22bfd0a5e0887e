#include "bus/OWire_Module.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/SerialPort.h"

int32_t OW_LastError = 0;
OW_SearchStateRec OW_SearchState;

namespace {

// Line speeds of the passive adapter: a reset is one byte at 9600 baud, a
// data slot one byte at 115200 baud.
constexpr int ResetBaud = 9600;
constexpr int SlotBaud = 115200;

// Slot bytes. Bits travel least significant first, after the start bit.
constexpr uint8_t ResetByte = 0xF0;  // start bit + four 0 bits hold the line 521 us
constexpr uint8_t Write0Byte = 0x00; // start bit + eight 0 bits: 78 us low
constexpr uint8_t Write1Byte = 0xFF; // start bit only: 8.7 us low; also the read slot
// The host holds the line low through the start bit and bits 0-3 of a reset
// byte, so they read 0 in its echo whatever the devices do; a byte with any
// of them set is a slot's echo that came late, not the reset's.
constexpr uint8_t ResetHeldBits = 0x0F;

// Time limits. The bytes themselves take 1.04 ms (reset) and 87 us (slot);
// the rest is room for the serial driver and the adapter.
constexpr int64_t ResetEchoLimitUs = 32000;
constexpr int64_t SlotEchoLimitUs = 36000;
// A block of n bytes is 8 n slots of 87 us: 0.7 ms per byte; allow 2.
constexpr int64_t BlockLimitUs(int64_t count) { return (2 * count + 36) * 1000; }
// The same rule for a burst of single slots: 2 ms per eight of them.
constexpr int64_t SlotsLimitUs(int64_t slots) { return (slots / 4 + 36) * 1000; }

// A burst that reads "nobody answered" looks this long for an echo pushed
// out of it by a doubled one: 20 slot times, well within a USB frame's reach
// once the echoes are in the host.
constexpr int64_t StragglerLookUs = 2000;
constexpr int OpenSettleMs = 20;  // the adapter charges from DTR and RTS
constexpr int64_t MaxBlockBytes = 999999;

// Mode bits of OW_WriteBit and OW_ReadBit.
constexpr int ModeWaitEcho = 0x01;
constexpr int ModeTakeEcho = 0x02;   // OW_WriteBit: take the echo out of the input
constexpr int ModeDiscard = 0x02;    // OW_ReadBit: discard pending input first
constexpr int ModeSendSlot = 0x04;   // OW_ReadBit: send the read slot

// 1-Wire command bytes.
constexpr uint8_t CmdSearchRom = 0xF0;
constexpr uint8_t CmdMatchRom = 0x55;
constexpr uint8_t CmdConvertT = 0x44;
constexpr uint8_t CmdReadScratchpad = 0xBE;
constexpr uint8_t CmdWriteScratchpad = 0x4E;
constexpr uint8_t CmdCopyScratchpad = 0x48;
constexpr uint8_t CmdReadPowerSupply = 0xB4;

constexpr int MaxPortId = 999;

// Scratchpad bytes that hold these values on the DS18B20 and the DS18S20
// alike (reserved and COUNT_PER_C).
constexpr uint8_t ScratchpadByte5 = 0xFF;
constexpr uint8_t ScratchpadByte7 = 0x10;

std::unique_ptr<SerialPort> Ports[MaxPortId + 1];
// The speed each port is at, as far as the driver set it: a change is asked
// for once, and only when it is one (0: unknown, after a failed change).
int Bauds[MaxPortId + 1];

void (*SearchProgress)() = nullptr;
constexpr int ProgressEvery = 16;  // positions: four times a pass

SerialPort* DefaultFactory() { return new (std::nothrow) PosixSerialPort; }
OW_PortFactory PortFactory = DefaultFactory;

SerialPort* PortOf(int id)
{
    if (id < 0 || id > MaxPortId)
        return nullptr;
    return Ports[id].get();
}

// Slot buffer of 8 bytes per data byte; nullptr when memory is short.
std::unique_ptr<uint8_t[]> SlotBuffer(int64_t count)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(count) * 8]);
}

// Slot bytes of `count` data bytes, least significant bit first.
void PutSlots(uint8_t* slots, const uint8_t* data, int count)
{
    for (int i = 0; i < count * 8; ++i)
        slots[i] = (data[i / 8] >> (i % 8)) & 1 ? Write1Byte : Write0Byte;
}

uint8_t FromSlots(const uint8_t* echoes)
{
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (echoes[bit] == Write1Byte)
            value |= uint8_t(1 << bit);
    return value;
}

// As OW_CheckPort, without the discard. Input is emptied only where
// something can be pending: before a reset, which every operation on a
// device begins with, and after a failed exchange. Anything else that comes
// in between (an extra echo) shows in the write-0 echoes of the next burst.
SerialPort* ReadyPort(int id)
{
    SerialPort* p = PortOf(id);
    if (!p || p->Lost()) {
        OW_LastError = OW_ErrPort;
        return nullptr;
    }
    OW_LastError = OW_ErrNone;
    return p;
}

// One exchange of `n` slot bytes: a single write, then the wait for exactly
// `n` echoes, which land in `echoes`. On a USB adapter an exchange costs a
// frame or more whatever its length, so slots that need no decision in
// between travel together. Error 3 on a short write or a wrong echo count,
// with the input emptied.
//
// An extra echo (noise, a byte the adapter sent twice) shifts the rest of
// the burst by one slot, and the echo it pushes out is usually not there yet
// when the count is complete. The write-0 slots tell: the host holds the
// line low through the whole byte, so their echo is 0x00 whatever the
// devices do, and anything else in that place is an echo moved up from the
// slot before. Error 3 too, then. A burst that must not be taken shifted
// ends in a write-0 slot.
bool SlotBurst(SerialPort* p, const uint8_t* slots, uint8_t* echoes, int64_t n)
{
    const int64_t deadline = p->NowUs() + SlotsLimitUs(n);
    if (p->Write(slots, n, deadline) != n) {
        p->Discard();
        OW_LastError = OW_ErrExchange;
        return false;
    }
    p->WaitPending(n, deadline);
    if (p->Pending() != n || p->Read(echoes, n) != n) {
        p->Discard();
        OW_LastError = OW_ErrExchange;
        return false;
    }
    for (int64_t i = 0; i < n; ++i)
        if (slots[i] == Write0Byte && echoes[i] != Write0Byte) {
            p->Discard();
            OW_LastError = OW_ErrExchange;
            return false;
        }
    return true;
}

uint8_t Crc8(const uint8_t* data, int64_t count)
{
    uint8_t crc = 0;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // x^8 + x^5 + x^4 + 1, reflected: 0x8C.
            bool mix = (crc ^ byte) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            byte >>= 1;
        }
    }
    return crc;
}

}  // namespace

void OW_SetSearchProgress(void (*hook)()) { SearchProgress = hook; }

void OW_Init()
{
    OW_LastError = OW_ErrNone;
    OW_SearchState = OW_SearchStateRec{};
}

void OW_SetPortFactory(OW_PortFactory factory) { PortFactory = factory ? factory : DefaultFactory; }

intptr_t OW_Open(const char* name, int id)
{
    if (id < 0 || id > MaxPortId) {
        OW_LastError = OW_ErrArgument;
        return 0;
    }
    OW_Close(id);
    std::unique_ptr<SerialPort> port(PortFactory());
    if (!port || !name || !port->Open(name, SlotBaud)) {
        OW_LastError = OW_ErrPort;
        return 0;
    }
    // Refused by ptys and plain UARTs; the port works all the same, only
    // slower on a USB adapter.
    port->SetLowLatency();
    // Raised once here and left alone: speed changes keep them.
    port->SetDtr(true);
    port->SetRts(true);
    port->SleepMs(OpenSettleMs);
    SerialPort* raw = port.get();
    Ports[id] = std::move(port);
    Bauds[id] = SlotBaud;
    // Eight idle slots wake the adapter; nobody need answer them.
    OW_TouchByte(Write1Byte, id);
    raw->Discard();
    OW_LastError = OW_ErrNone;
    return reinterpret_cast<intptr_t>(raw);
}

bool OW_Close(int id)
{
    SerialPort* port = PortOf(id);
    if (!port) {
        OW_LastError = OW_ErrPort;
        return false;
    }
    port->SetDtr(false);
    port->SetRts(false);
    port->Close();
    Ports[id].reset();
    Bauds[id] = 0;
    OW_LastError = OW_ErrNone;
    return true;
}

void OW_CloseAll()
{
    for (int id = 0; id <= MaxPortId; ++id)
        if (Ports[id])
            OW_Close(id);
}

void OW_CloseAllForExit()
{
    // From the fatal-error handler: the ports are closed, their objects kept,
    // since freeing them could touch a heap in the middle of an update.
    for (int id = 0; id <= MaxPortId; ++id)
        if (Ports[id]) {
            Ports[id]->SetDtr(false);
            Ports[id]->SetRts(false);
            Ports[id]->Close();
        }
}

bool OW_CheckPort(int id)
{
    SerialPort* port = PortOf(id);
    if (port)
        port->Discard();
    // A port whose device went away (adapter unplugged) is no longer open in
    // any useful sense: every later exchange would fail.
    if (!port || port->Lost()) {
        OW_LastError = OW_ErrPort;
        return false;
    }
    OW_LastError = OW_ErrNone;
    return true;
}

bool OW_PortLost(int id)
{
    SerialPort* port = PortOf(id);
    return !port || port->Lost();
}

int64_t OW_NowUs(int id)
{
    SerialPort* port = PortOf(id);
    return port ? port->NowUs() : MonotonicUs();
}

bool OW_SetBaud(int port, int baud)
{
    SerialPort* p = PortOf(port);
    if (!p)
        return false;
    if (Bauds[port] == baud)
        return true;  // a line change costs a control transfer on a USB adapter
    if (!p->SetBaud(baud)) {
        Bauds[port] = 0;
        // A vanished device is an exchange failure, not a settings problem.
        OW_LastError = p->Lost() ? OW_ErrExchange : OW_ErrBaud;
        return false;
    }
    Bauds[port] = baud;
    return true;
}

void OW_Purge(int port)
{
    SerialPort* p = PortOf(port);
    if (!p)
        return;
    uint8_t sink[256];
    while (p->Read(sink, sizeof sink) > 0) {
    }
}

bool OW_Reset(int port)
{
    // Emptied before the reset byte: an echo that came after the last
    // exchange ended would be taken for the presence answer.
    if (!OW_CheckPort(port))
        return false;
    SerialPort* p = PortOf(port);
    if (!OW_SetBaud(port, ResetBaud))
        return false;
    bool presence = false;
    const uint8_t reset = ResetByte;
    if (p->Write(&reset, 1, p->NowUs() + ResetEchoLimitUs) != 1) {
        OW_LastError = OW_ErrExchange;
    } else {
        const int64_t sent = p->NowUs();
        // The echo must be read here, at 9600 baud: it is the presence answer.
        // The wait ends the moment it is there (1.04 ms on the wire).
        p->WaitPending(1, sent + ResetEchoLimitUs);
        uint8_t echo = 0;
        if (p->Pending() == 1 && p->Read(&echo, 1) == 1 && (echo & ResetHeldBits) == 0) {
            presence = echo != ResetByte;
            if (!presence)
                OW_LastError = OW_ErrNoPresence;
        } else {
            OW_LastError = OW_ErrExchange;
            p->Discard();
        }
    }
    OW_SetBaud(port, SlotBaud);  // error 4 if it fails; the answer stands
    return presence;
}

void OW_WriteBit(int bit, int port, int mode)
{
    SerialPort* p = PortOf(port);
    if (!p)
        return;
    const uint8_t slot = (bit & 1) ? Write1Byte : Write0Byte;
    p->Write(&slot, 1, p->NowUs() + SlotEchoLimitUs);
    if (!(mode & ModeWaitEcho))
        return;
    p->WaitPending(1, p->NowUs() + SlotEchoLimitUs);
    if ((mode & ModeTakeEcho) && p->Pending() > 0) {
        uint8_t echo;
        p->Read(&echo, 1);
    }
}

int OW_ReadBit(int port, int mode)
{
    OW_LastError = OW_ErrNone;
    SerialPort* p = PortOf(port);
    if (!p) {
        OW_LastError = OW_ErrPort;
        return 1;
    }
    int result = 1;
    if (mode & ModeDiscard)
        p->Discard();
    if (mode & ModeSendSlot) {
        const uint8_t slot = Write1Byte;
        if (p->Write(&slot, 1, p->NowUs() + SlotEchoLimitUs) != 1) {
            OW_LastError = OW_ErrExchange;
            return 0;
        }
    }
    if (mode & ModeWaitEcho)
        p->WaitPending(1, p->NowUs() + SlotEchoLimitUs);
    uint8_t echo = 0;
    if (p->Pending() == 1 && p->Read(&echo, 1) == 1)
        result = echo == Write1Byte ? 1 : 0;
    else
        OW_LastError = OW_ErrExchange;  // the caller must not use the bit
    return result;
}

uint8_t OW_TouchByte(uint8_t value, int port)
{
    if (!OW_CheckPort(port))
        return 0;
    uint8_t result = 0;
    for (int slot = 0; slot < 8; ++slot) {
        OW_WriteBit(value & 1, port, ModeWaitEcho);
        value >>= 1;
        int bit = OW_ReadBit(port, 0);
        if (OW_LastError != OW_ErrNone)
            return 0xFF;  // no further slots
        result = uint8_t((result >> 1) | (bit ? 0x80 : 0));
    }
    return result;
}

bool OW_WriteBlock(const uint8_t* data, int64_t count, int port)
{
    if (!data || count < 1 || count > MaxBlockBytes) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (!OW_CheckPort(port))
        return false;
    SerialPort* p = PortOf(port);
    auto slots = SlotBuffer(count);
    if (!slots) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    const int64_t n = count * 8;
    for (int64_t i = 0; i < n; ++i)
        slots[i] = (data[i / 8] >> (i % 8)) & 1 ? Write1Byte : Write0Byte;
    // One write and one read for the whole block: one exchange with the
    // serial driver instead of one per bit.
    if (p->Write(slots.get(), n, p->NowUs() + BlockLimitUs(count)) != n) {
        p->Discard();
        OW_LastError = OW_ErrExchange;
        return false;
    }
    const int64_t written = p->NowUs();
    p->WaitPending(n, written + BlockLimitUs(count));
    if (p->Pending() != n) {
        p->Discard();
        OW_LastError = OW_ErrExchange;
        return false;
    }
    // Echoes of written bits are not compared with what was sent.
    if (p->Read(slots.get(), n) != n) {
        OW_LastError = OW_ErrExchange;
        return false;
    }
    return true;
}

bool OW_WriteByte(uint8_t value, int port) { return OW_WriteBlock(&value, 1, port); }

bool OW_ReadBlock(uint8_t* buffer, int64_t count, int port)
{
    if (!buffer || count < 1 || count > MaxBlockBytes) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (!OW_CheckPort(port))
        return false;
    SerialPort* p = PortOf(port);
    const int64_t start = p->NowUs();
    auto slots = SlotBuffer(count);
    if (!slots) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    const int64_t n = count * 8;
    std::memset(slots.get(), Write1Byte, size_t(n));
    const int64_t deadline = start + BlockLimitUs(count);
    if (p->Write(slots.get(), n, deadline) != n) {
        OW_LastError = OW_ErrExchange;
        return false;
    }
    p->WaitPending(n, deadline);
    if (p->Pending() != n) {
        p->Discard();
        OW_LastError = OW_ErrExchange;
        return false;
    }
    if (p->Read(slots.get(), n) != n) {
        OW_LastError = OW_ErrExchange;
        return false;
    }
    for (int64_t b = 0; b < count; ++b) {
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (slots[b * 8 + bit] == Write1Byte)
                value |= uint8_t(1 << bit);
        buffer[b] = value;
    }
    return true;
}

uint8_t OW_CRC8(const uint8_t* data, int64_t count)
{
    if (!data || count < 1) {
        OW_LastError = OW_ErrArgument;
        return 0;
    }
    OW_LastError = OW_ErrNone;
    return Crc8(data, count);
}

bool OW_SearchReset()
{
    OW_LastError = OW_ErrNone;
    OW_SearchState = OW_SearchStateRec{};
    return true;
}

bool OW_SearchNext(OW_SN* code, int port)
{
    if (!code) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (!ReadyPort(port))
        return false;
    return OW_Search(code, &OW_SearchState, port, CmdSearchRom);
}

bool OW_Search(OW_SN* code, OW_SearchStateRec* state, int port, uint8_t command)
{
    if (!code || !state) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    if (state->LastDevice) {
        OW_LastError = OW_ErrLastDevice;
        return false;
    }
    int position = 1;  // bus order: 1 is bit 0 of the family byte
    int lastZero = 0;
    int byteIndex = 0;
    uint8_t mask = 0x01;

    if (!OW_Reset(port))
        return false;  // error 2, 3 or 4 from the reset; state unchanged
    SerialPort* p = ReadyPort(port);
    if (!p)
        return false;

    // The slots on the wire are those of one slot per exchange: per position
    // a read slot, its complement, then the direction. But the direction is
    // known before it is sent, so it travels with the two read slots of the
    // next position, and the first two read slots with the command byte:
    // 66 exchanges per pass instead of 194. The price: the one-slot form
    // passes over a lost echo of a direction slot, this one fails the pass.
    uint8_t slots[10];
    uint8_t echoes[10];
    PutSlots(slots, &command, 1);
    slots[8] = slots[9] = Write1Byte;
    if (!SlotBurst(p, slots, echoes, 10))
        return false;
    int bit = echoes[8] == Write1Byte;
    int complement = echoes[9] == Write1Byte;
    for (;;) {
        if (bit && complement) {  // nobody took part in this slot
            // Unless an extra echo shifted the burst: its last echo then
            // comes just after.
            OW_LastError = p->WaitPending(1, p->NowUs() + StragglerLookUs) ? OW_ErrExchange : OW_ErrSearchBits;
            p->Discard();
            break;
        }
        int direction;
        if (bit != complement) {
            direction = bit;  // every remaining device agrees here
        } else {
            // Devices differ: follow the previous path below the last
            // discrepancy, take the 1 branch at it, the 0 branch above it.
            if (position < state->LastDiscrepancy)
                direction = (state->ROM[byteIndex] & mask) ? 1 : 0;
            else
                direction = position == state->LastDiscrepancy ? 1 : 0;
            if (direction == 0)
                lastZero = position;
        }
        if (direction)
            state->ROM[byteIndex] |= mask;
        else
            state->ROM[byteIndex] &= uint8_t(~mask);

        ++position;
        mask = uint8_t(mask << 1);
        if (mask == 0) {
            ++byteIndex;
            mask = 0x01;
        }
        if (SearchProgress && position % ProgressEvery == 1)
            SearchProgress();
        // Input before a burst is an extra echo of the one before: its bits
        // may be shifted by one, so the pass cannot be trusted.
        if (p->Pending() != 0) {
            p->Discard();
            OW_LastError = OW_ErrExchange;
            break;
        }
        slots[0] = direction ? Write1Byte : Write0Byte;
        if (byteIndex == 8) {
            // The last direction goes alone, and its echo must be the only
            // input: one more is the echo a doubled one pushed out of the
            // burst before.
            if (!SlotBurst(p, slots, echoes, 1))
                byteIndex = 7;
            break;
        }
        slots[1] = slots[2] = Write1Byte;
        if (!SlotBurst(p, slots, echoes, 3))
            break;
        bit = echoes[1] == Write1Byte;
        complement = echoes[2] == Write1Byte;
    }
    if (byteIndex < 8)
        return false;  // ROM bits written so far stay; the rest of the state too

    state->LastDiscrepancy = lastZero;
    if (lastZero == 0)
        state->LastDevice = 1;
    code->Type = state->ROM[0];
    std::memcpy(code->Number, state->ROM + 1, 6);
    code->CRC = state->ROM[7];
    return true;
}

namespace {

// Match ROM and the code as slots, in bus order: 72 bytes at `slots`.
void PutMatch(uint8_t* slots, const OW_SN& code)
{
    uint8_t bytes[9];
    bytes[0] = CmdMatchRom;
    bytes[1] = code.Type;
    std::memcpy(bytes + 2, code.Number, 6);
    bytes[8] = code.CRC;
    PutSlots(slots, bytes, 9);
}

// The Read Scratchpad command, its nine bytes of read slots and a write-0
// slot: 81 bytes at `slots`. The device has let go of the line by the last
// slot; its echo is there to show the read slots were not shifted.
constexpr int ReadSlots = 81;
void PutRead(uint8_t* slots)
{
    const uint8_t command = CmdReadScratchpad;
    PutSlots(slots, &command, 1);
    std::memset(slots + 8, Write1Byte, 72);
    slots[80] = Write0Byte;
}

void TakeScratchpad(uint8_t* buffer, const uint8_t* readEchoes)
{
    for (int b = 0; b < 9; ++b)
        buffer[b] = FromSlots(readEchoes + 8 + ptrdiff_t{8} * b);
}

// A reset, then the port to go on with; null when either failed.
SerialPort* ResetAndReady(int port)
{
    return OW_Reset(port) ? ReadyPort(port) : nullptr;
}

// Reset, then Match ROM, the code and up to four bytes of command and data
// in one burst with no read slot: the port on success, else null.
constexpr int MaxSentBytes = 4;
SerialPort* SelectAndSend(const OW_SN& code, const uint8_t* bytes, int count, int port)
{
    SerialPort* p = ResetAndReady(port);
    if (!p)
        return nullptr;
    uint8_t slots[72 + 8 * MaxSentBytes];
    uint8_t echoes[72 + 8 * MaxSentBytes];
    PutMatch(slots, code);
    PutSlots(slots + 72, bytes, count);
    return SlotBurst(p, slots, echoes, 72 + 8 * count) ? p : nullptr;
}

}  // namespace

bool OW_Select(const OW_SN& code, int port)
{
    // Match ROM and the code in one exchange: nothing is decided in between.
    return SelectAndSend(code, nullptr, 0, port) != nullptr;
}

bool OW_ConvertT(int waitMs, int port)
{
    SerialPort* p = ReadyPort(port);
    if (!p)
        return false;
    uint8_t slots[8];
    uint8_t echoes[8];
    const uint8_t command = CmdConvertT;
    PutSlots(slots, &command, 1);
    if (!SlotBurst(p, slots, echoes, 8))
        return false;
    if (waitMs > 0)
        p->SleepMs(waitMs);
    return true;
}

bool OW_ReadScratchpad(uint8_t* buffer, int port)
{
    SerialPort* p = ReadyPort(port);
    if (!p)
        return false;
    // Refuse before sending the command, so the bus is not left mid-read.
    if (!buffer) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    uint8_t slots[ReadSlots];
    uint8_t echoes[ReadSlots];
    PutRead(slots);
    if (!SlotBurst(p, slots, echoes, ReadSlots))
        return false;
    TakeScratchpad(buffer, echoes);
    return true;
}

bool OW_SelectAndConvertT(const OW_SN& code, int port)
{
    // Convert T ends in a write-0 slot (0x44, bit 7): the burst cannot be
    // taken shifted.
    const uint8_t command = CmdConvertT;
    return SelectAndSend(code, &command, 1, port) != nullptr;
}

bool OW_SelectAndReadScratchpad(const OW_SN& code, uint8_t* buffer, int port)
{
    if (!buffer) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    SerialPort* p = ResetAndReady(port);
    if (!p)
        return false;
    uint8_t slots[72 + ReadSlots];
    uint8_t echoes[72 + ReadSlots];
    PutMatch(slots, code);
    PutRead(slots + 72);
    if (!SlotBurst(p, slots, echoes, 72 + ReadSlots))
        return false;
    TakeScratchpad(buffer, echoes + 72);
    return true;
}

bool OW_SelectAndWriteScratchpad(const OW_SN& code, uint8_t th, uint8_t tl, uint8_t config, bool withConfig,
                                 int port)
{
    // Nothing is read: one burst. Its echoes are not used for a decision,
    // so a burst that ends in a write-1 slot (a TH or TL with bit 7 set and
    // no configuration) cannot mislead; the read-back tells what the device took.
    const uint8_t data[MaxSentBytes] = {CmdWriteScratchpad, th, tl, config};
    return SelectAndSend(code, data, withConfig ? 4 : 3, port) != nullptr;
}

bool OW_SelectAndCopyScratchpad(const OW_SN& code, int port)
{
    const uint8_t command = CmdCopyScratchpad;
    SerialPort* p = SelectAndSend(code, &command, 1, port);
    if (!p)
        return false;
    // Nothing is sent meanwhile: the adapter's TX idles high, so the line
    // stays up on its pull-up for the whole copy.
    p->SleepMs(OW_CopyScratchpadMs);
    return true;
}

bool OW_SelectAndReadPowerSupply(const OW_SN& code, bool* parasite, int port)
{
    if (!parasite) {
        OW_LastError = OW_ErrArgument;
        return false;
    }
    SerialPort* p = ResetAndReady(port);
    if (!p)
        return false;
    // The command, one read slot, and a write-0 slot whose echo shows the
    // read slot was not shifted by an extra echo.
    uint8_t slots[72 + 10];
    uint8_t echoes[72 + 10];
    const uint8_t command = CmdReadPowerSupply;
    PutMatch(slots, code);
    PutSlots(slots + 72, &command, 1);
    slots[80] = Write1Byte;
    slots[81] = Write0Byte;
    if (!SlotBurst(p, slots, echoes, 82))
        return false;
    *parasite = echoes[80] != Write1Byte;
    return true;
}

int OW_ScratchpadResolution(uint8_t family, const uint8_t scratchpad[9])
{
    if (!scratchpad || family == FamilyDS18S20)
        return 0;
    return 9 + ((scratchpad[4] >> 5) & 3);
}

bool OW_ScratchpadSound(const uint8_t scratchpad[9])
{
    return scratchpad && Crc8(scratchpad, 8) == scratchpad[8] && scratchpad[5] == ScratchpadByte5 &&
           scratchpad[7] == ScratchpadByte7;
}

int16_t OW_DecodeTemperature(uint8_t family, const uint8_t scratchpad[9])
{
    if (!scratchpad)
        return 0;
    const int raw = int16_t(uint16_t(scratchpad[0] | (scratchpad[1] << 8)));
    int tenths;
    if (family == FamilyDS18S20) {
        tenths = raw * 5;  // 1/2 degree units
    } else {
        // DS18B20 (and the other 1/16 degree families): raw * 10 / 16 to the
        // nearest integer, an exact half going to the even neighbour.
        const int scaled = raw * 10;
        int q = scaled >= 0 ? scaled / 16 : -((-scaled + 15) / 16);  // floor
        const int r = scaled - q * 16;                                // 0..15
        if (r > 8 || (r == 8 && (q & 1)))
            ++q;
        tenths = q;
    }
    // Only a garbage DS18S20 word can leave the 16-bit range; keep it in.
    return int16_t(std::clamp(tenths, -32768, 32767));
}
