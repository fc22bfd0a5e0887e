// In-memory serial port for driver tests where timing must be exact: a
// virtual microsecond clock that moves only when the driver waits or
// sleeps, echoes from the emulator's bus model (owsim::Bus), a hook to drop,
// add or delay echoes of any write, and a trace of every call.
//
//   SimMemoryBus mem;                 // installs itself as the port factory
//   mem.bus.AddDevice(desc);
//   OW_Open("COM1", 2);
//   mem.filter = [](int write, auto& echoes) { if (write == 3) echoes.clear(); };
//
// Also here: SimRecordingPorts, which wraps the real POSIX port and records
// the same trace (line changes, bauds) for tests on the emulator's pty.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ConstStruct.h"
#include "OwSimBus.h"
#include "platform/SerialPort.h"

// ROM code of the emulator <-> the program's record.
OW_SN SimSn(const owsim::Rom& rom);
owsim::Rom SimRom(const OW_SN& sn);
// Order in which the ROM search meets codes: bit positions 1..64 in bus
// order, the 0 branch first.
uint64_t SimTreeKey(const owsim::Rom& rom);

struct PortEvent {
    enum Kind { Open, Close, Baud, Dtr, Rts, Write, Wait, Read, Discard, Sleep, LowLatency };
    PortEvent(Kind k = Open) : kind(k) {}
    Kind kind;
    int64_t atUs = 0;       // virtual time of the call (memory port)
    int64_t value = 0;      // baud, line state, byte count, wait count, ms
    int64_t limitUs = 0;    // Wait: deadline - time of the call; Write: accepted
    bool result = true;
    std::vector<uint8_t> bytes;  // Write: the bytes accepted
    std::string name;            // Open
};

struct TimedByte {
    uint8_t byte;
    int64_t atUs;  // virtual arrival time
};

class SimMemoryBus {
public:
    SimMemoryBus();   // becomes the driver's port factory
    ~SimMemoryBus();  // closes every driver port and restores the default factory
    SimMemoryBus(const SimMemoryBus&) = delete;
    SimMemoryBus& operator=(const SimMemoryBus&) = delete;

    owsim::Bus bus;

    // Knobs.
    bool failOpen = false;
    bool failBaud = false;
    int64_t acceptLimit = -1;   // bytes a write accepts (-1: all)
    bool vanished = false;      // the device went away: everything fails
    bool uartTiming = true;     // echo i of a write arrives (i + 1) byte times later
    // Called with the index of each write (0 = first since construction or
    // ClearEvents) and its echoes, which it may change.
    std::function<void(int write, std::vector<TimedByte>& echoes)> filter;
    // Called for each byte accepted, with its index (0 = first since
    // construction or ClearEvents) and its echoes, before `filter`: a fault
    // on the n-th byte on the wire, however the driver groups its writes.
    std::function<void(int64_t byte, std::vector<TimedByte>& echoes)> byteFilter;
    // USB adapter: echoes reach the host only at the ends of frames of this
    // length (0: at once), after the UART timing.
    int64_t frameUs = 0;
    bool lowLatency = false;    // the port accepts the low-latency request

    // State and trace.
    int64_t nowUs = 0;
    int baud = 0;
    bool dtr = false, rts = false;
    bool open = false;
    std::vector<PortEvent> events;

    void ClearEvents();
    std::vector<PortEvent> Of(PortEvent::Kind kind) const;
    int64_t Pending() const;     // arrived, unread
    int64_t InFlight() const;    // not yet arrived

private:
    friend class SimMemoryPort;
    std::deque<TimedByte> input_;
    int writeIndex_ = 0;
    int64_t byteIndex_ = 0;
};

class SimRecordingPorts {
public:
    SimRecordingPorts();   // the driver's ports become recording POSIX ports
    ~SimRecordingPorts();  // closes every driver port, default factory back
    std::vector<PortEvent> events;
    std::vector<PortEvent> Of(PortEvent::Kind kind) const;
};
