// The common USB relay boards with a CH340 serial chip (1, 2, 4 or 8
// relays): each relay is set by a frame of four bytes at 9600 baud,
//   A0 <relay 1..8> <00 off | 01 on> <sum of the first three bytes>,
// and the board answers nothing. Output n is relay n.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/OutputDevice.h"

class SerialPort;

constexpr int RelayBaud = 9600;
constexpr uint8_t RelayFrameStart = 0xA0;
constexpr int RelayFrameBytes = 4;
constexpr int MaxRelays = 8;

// The frame that puts relay (1 to 8) on or off.
std::array<uint8_t, RelayFrameBytes> RelayFrame(int relay, bool on);

class UsbRelayOutput final : public OutputDevice {
public:
    // The board on "COM" + comPort with `relays` relays (1 to 8); the port
    // is the POSIX serial port unless a test hands its own.
    UsbRelayOutput(int comPort, int relays, std::unique_ptr<SerialPort> port = nullptr);
    ~UsbRelayOutput() override;
    UsbRelayOutput(const UsbRelayOutput&) = delete;
    UsbRelayOutput& operator=(const UsbRelayOutput&) = delete;

    std::string Name() const override;
    bool Open(std::string& reason) override;
    void Close() override;
    bool IsOpen() const override;
    // Off frames before on frames, the urgent ones first: a frame takes
    // 4.2 ms on the wire, and the heater must not wait for the valves; a
    // function moved to another relay is never on twice for a moment.
    bool Write(uint8_t state, uint8_t changed, uint8_t urgent) override;
    bool Lost() const override;
    uint8_t Outputs() const override;
    FatalOffWrite OffWrite(uint8_t urgent) const override;

    int Relays() const { return relays_; }

private:
    int comPort_;
    int relays_;
    std::unique_ptr<SerialPort> port_;
    bool lost_ = false;
};
