// The small interface below the outputs: a device that takes the state of
// eight outputs as one byte. A parallel port (ppdev) and a USB relay board
// sit behind it, and so do the tests' doubles; the output layer never sees
// a file descriptor, except the one it hands to the fatal-error handler.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FatalHook.h"

// Output n (1 to 8) is bit n - 1 of the state byte: on a parallel port the
// data line D(n-1), pin n + 1 of its DB-25; on a relay board relay n.
constexpr int OutputCount = 8;
constexpr uint8_t OutputBit(int output) { return static_cast<uint8_t>(1u << (output - 1)); }

class OutputDevice {
public:
    virtual ~OutputDevice() = default;

    // The device as the operator knows it: "LPT (адрес 888)", "Реле USB (COM3)".
    virtual std::string Name() const = 0;

    // Opens the device; false with the reason in the operator's words.
    virtual bool Open(std::string& reason) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Puts the outputs into `state`. `changed` holds those that differ from
    // what the device was given last; a full write (start, refresh, back
    // after a loss) names them all. A device that sets its outputs one
    // after another puts those of `urgent` off first (the heater's). False
    // when the device is gone: it then reads Lost() until it is opened again.
    virtual bool Write(uint8_t state, uint8_t changed, uint8_t urgent) = 0;
    virtual bool Lost() const = 0;

    // The outputs the device has; a board with four relays has 1 to 4.
    virtual uint8_t Outputs() const { return 0xFF; }

    // What the fatal-error handler writes to put every output off, while
    // the device is open; those of `urgent` first.
    virtual FatalOffWrite OffWrite(uint8_t urgent) const = 0;
};
